// The text conversions of the HTML view and the number format of the replace
// question: pure functions, checked against hand-worked results.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "app/ui_text.h"
#include "util/memory.h"

namespace {

const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

std::string ToHtml(const std::string& text) {
  std::vector<char> buffer(app::HtmlBufferSize(text.size()));
  std::copy(text.begin(), text.end(), buffer.begin());
  buffer[text.size()] = '\0';
  app::TextToHtml(buffer.data(), buffer.size());
  return buffer.data();
}

std::string ToText(const std::string& html) {
  char* text = app::HtmlToText(html.c_str());
  EXPECT_NE(text, nullptr);
  if (text == nullptr) return "<null>";
  std::string result = text;
  util::FreeBytes(text);
  EXPECT_LE(result.size(), html.size()) << "the result must fit where the text was";
  return result;
}

TEST(HtmlText, HasClosingTag) {
  struct Row {
    const char* text;
    bool expected;
  } rows[] = {
      {"", false},
      {"plain text", false},
      {"<b>bold", false},
      {"</b>", true},
      {"a</>b", true},                        // '>' 2 after '<'
      {"</aaaaaaaaaaaaaaaaa>", true},         // '>' 19 after '<'
      {"</aaaaaaaaaaaaaaaaaa>", false},       // 20 after: too far
      {"< /b>", false},                       // '/' must follow '<' at once
      {"</", false},                          // ends before any '>'
      {"</abc", false},
      {"x</a\0>", false},                     // not past the terminator
      {"<</b>", true},
  };
  for (const Row& r : rows) EXPECT_EQ(app::HasClosingTag(r.text), r.expected) << r.text;
}

TEST(HtmlText, TextToHtml) {
  struct Row {
    const char* text;
    std::string expected;  // after the style line
  } rows[] = {
      {"", ""},
      {"Line one\r\nLine two\r\n\r\nNext", "Line one\r\nLine two<br>Next"},
      {"a\r\n\r\n\r\n\r\nb", "a<br><br><br>b"},  // 4 line breaks: 3 <br>
      {"a\r\n\r\n\rb", "a<br>\rb"},               // a lone CR after the run stays
      {"a\n\nb", "a\n\nb"},                       // LF alone is no line break pair
      {"a   b", "a &nbsp;&nbsp;b"},
      {" x", " x"},                               // a first blank has none before it
      {"  x", " &nbsp;x"},
      {"<b>kept</b>", "<b>kept</b>"},
  };
  for (const Row& r : rows) EXPECT_EQ(ToHtml(r.text), kStyle + r.expected) << r.text;

  // Worst case for the room: every blank after the first becomes "&nbsp;".
  const std::string blanks(200, ' ');
  std::string expected = kStyle + " ";
  for (int i = 1; i < 200; ++i) expected += "&nbsp;";
  EXPECT_EQ(ToHtml(blanks), expected);

  // Too little room: unchanged rather than written past the end.
  char small[64] = "a  b";
  app::TextToHtml(small, sizeof small);
  EXPECT_STREQ(small, "a  b");
}

TEST(HtmlText, HtmlToText) {
  struct Row {
    const char* html;
    const char* expected;
  } rows[] = {
      {"", ""},
      // Plain text: line breaks and entities stay, blank runs shrink.
      {"Line\r\ntwo &amp; three  four", "Line\r\ntwo &amp; three four"},
      // With closing tags: tags go, line breaks become single blanks.
      {"<b>x</b>\r\ny", "x y"},
      {"\r\n<b>x</b> \r\n y", "x y"},  // nothing in front, no blank after a blank
      {"<p>One</p>Two<br>Three", "One\r\n\r\nTwo\r\nThree"},
      {"a</P>b<BR>c", "a\r\n\r\nb\r\nc"},
      {"<STYLE>p{color:red}</Style>Hi</b>", "Hi"},
      {"<style>never closed </b>", ""},
      {"A&amp;B&nbsp;C</b>", "ABC"},
      {"A & B</b>", "A & B"},                           // no ';' after '&'
      {"x&aaaaaaaaaaaaaaaaaaa;y</b>", "xy"},            // ';' 20 after '&'
      {"x&aaaaaaaaaaaaaaaaaaaa;y</b>", "x&aaaaaaaaaaaaaaaaaaaa;y"},  // 21: not an entity
      {"abc<def", "abc"},                               // a tag that never ends
      // The start dialog's default text, as its pieces are joined.
      {" <ul><li>Press <b>Install</b> button.</li><br><br> <li>Use it.</lI></ul>",
       " Press Install button.\r\n\r\n Use it."},
  };
  for (const Row& r : rows) EXPECT_EQ(ToText(r.html), r.expected) << r.html;
}

TEST(HtmlText, FallbackOfPlainText) {
  // What the text control shows for a plain text when no browser can: the
  // conversion to HTML and back.
  EXPECT_EQ(ToText(ToHtml("Line one\r\nLine two\r\n\r\nNext")), "Line one Line two\r\nNext");
  EXPECT_EQ(ToText(ToHtml("a   b")), "a b");
}

TEST(HtmlText, MakeHtmlDocument) {
  const std::string head = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
  struct Row {
    const char* text;
    bool utf8;
    std::string expected;
  } rows[] = {
      {"<b>x</b>", false, "<html><b>x</b></html>"},
      {"<b>x</b>", true, "<html>" + head + "<b>x</b></html>"},
      // A text that brings its own "<html>" (after blanks, in any case): no
      // second element and no end added.
      {"  <HTML><body>x</body></html>", false, "<html><body>x</body></html>"},
      {"<html>", true, kStyle + "<html>" + head},
      // Leading blanks stay when the text does not begin with "<html>".
      {"  x</b>", false, "<html>  x</b></html>"},
      {"<htm>x</b>", false, "<html><htm>x</b></html>"},
      // Without a closing tag the whole document goes through TextToHtml.
      {"a  b\r\n\r\nc", true, kStyle + "<html>" + head + "a &nbsp;b<br>c</html>"},
      {"  <html>Hi", false, kStyle + "<html>Hi"},
  };
  for (const Row& r : rows) {
    std::vector<char> buffer(app::HtmlDocumentSize(std::strlen(r.text)), '#');
    const char* charset = app::MakeHtmlDocument(r.text, r.utf8, buffer.data(), buffer.size());
    EXPECT_EQ(buffer.data(), r.expected) << r.text;
    if (!r.utf8) {
      EXPECT_EQ(charset, nullptr) << r.text;
    } else {
      // Where the conversion's failure turns "utf-8" into "_tf-8": also after
      // the style line moved the head.
      ASSERT_NE(charset, nullptr) << r.text;
      EXPECT_EQ(std::string(charset, 7), "utf-8\">") << r.text;
    }
  }

  // The worst case for the room: blanks that all become "&nbsp;".
  const std::string blanks(300, ' ');
  std::vector<char> buffer(app::HtmlDocumentSize(blanks.size()));
  ASSERT_NE(app::MakeHtmlDocument(blanks.c_str(), true, buffer.data(), buffer.size()), nullptr);
  EXPECT_EQ(std::string(buffer.data()).rfind("&nbsp;</html>"), std::strlen(buffer.data()) - 13);

  // Too little room: nothing written.
  char small[64] = "unchanged";
  EXPECT_EQ(app::MakeHtmlDocument("x", true, small, sizeof small), nullptr);
  EXPECT_STREQ(small, "unchanged");
}

TEST(FormatNumber, Cases) {
  struct Row {
    int32_t value;
    char separator;
    const char* expected;
  } rows[] = {
      {0, ',', "0"},
      {7, ',', "7"},
      {999, ',', "999"},
      {1000, ',', "1,000"},
      {1234567, ',', "1,234,567"},
      {1234567, '.', "1.234.567"},
      {1234567, '\0', "1234567"},
      {-5, ',', "(5)"},
      {-1234, ',', "(1,234)"},
      {INT32_MAX, ',', "2,147,483,647"},
      {INT32_MIN, ',', "(2,147,483,648)"},
  };
  for (const Row& r : rows) {
    char out[app::kNumberTextSize];
    app::FormatNumber(r.value, r.separator, out);
    EXPECT_STREQ(out, r.expected) << r.value;
  }
}

}  // namespace
