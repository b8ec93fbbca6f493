// The script's readers: lines, parameters, blocks, escapes, value names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "script/script_parser.h"
#include "util/memory.h"

namespace {

struct Line {
  std::string name;
  std::string value;
  bool hasEquals;
  bool overflow;
};

// Every line of `text`, read with a value buffer (or without) of `size` bytes.
std::vector<Line> Lines(const char* text, bool withValue = true, size_t size = script::kLineSize) {
  std::vector<Line> lines;
  std::vector<char> name(size), value(size);
  bool overflow = true, hasEquals = true;
  const char* p = text;
  while ((p = script::ReadScriptLine(p, name.data(), withValue ? value.data() : nullptr, size, &overflow,
                                     &hasEquals)) != nullptr) {
    lines.push_back({name.data(), withValue ? value.data() : "", hasEquals, overflow});
    if (lines.size() > 100) break;  // a reader that stops advancing
  }
  EXPECT_FALSE(overflow);
  EXPECT_FALSE(hasEquals);  // both cleared by the call that ends the text
  return lines;
}

TEST(ScriptLine, SplitsNameAndValueAtTheFirstEqualsOnly) {
  const auto lines = Lines("Path = C:\\x\r\nText=a=b\nSavePath\r\n=v\n");
  ASSERT_EQ(lines.size(), 4u);
  // Blanks are kept: 'Path ' is no command.
  EXPECT_EQ(lines[0].name, "Path ");
  EXPECT_EQ(lines[0].value, " C:\\x");
  EXPECT_TRUE(lines[0].hasEquals);
  EXPECT_EQ(lines[1].name, "Text");
  EXPECT_EQ(lines[1].value, "a=b");
  EXPECT_EQ(lines[2].name, "SavePath");
  EXPECT_EQ(lines[2].value, "");
  EXPECT_FALSE(lines[2].hasEquals);
  EXPECT_EQ(lines[3].name, "");
  EXPECT_EQ(lines[3].value, "v");
  EXPECT_TRUE(lines[3].hasEquals);
}

TEST(ScriptLine, LineBreaks) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"a\r\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      // CR swallows whatever follows it, not only LF.
      {"a\rxb", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      // A CR at the very end does not step past the terminator.
      {"a\r", {"a"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const auto lines = Lines(c.text);
    std::vector<std::string> names;
    for (const Line& l : lines) names.push_back(l.name);
    EXPECT_EQ(names, c.names) << "text: " << c.text;
  }
  bool overflow = true;
  char name[8];
  EXPECT_EQ(script::ReadScriptLine(nullptr, name, nullptr, sizeof name, &overflow, nullptr), nullptr);
  EXPECT_FALSE(overflow);
}

TEST(ScriptLine, WithoutValueBufferEqualsIsText) {
  const auto lines = Lines("Title=X\n", false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].name, "Title=X");
  EXPECT_FALSE(lines[0].hasEquals);
}

TEST(ScriptLine, LongLineOverflowsIntoTheNextLine) {
  // Buffers of 5 bytes hold 4 characters; the fifth starts the next line.
  const auto lines = Lines("abcdefg\nh", true, 5);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "abcd");
  EXPECT_TRUE(lines[0].overflow);
  EXPECT_EQ(lines[1].name, "efg");
  EXPECT_FALSE(lines[1].overflow);
  EXPECT_EQ(lines[2].name, "h");
  // The '=' takes no room, and the value is cut to the buffer too.
  const auto split = Lines("ab=cdefgh", true, 5);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].name, "ab");
  EXPECT_EQ(split[0].value, "cd");
  EXPECT_EQ(split[1].name, "efgh");
}

TEST(ScriptLine, ValueExpandsEnvironmentVariables) {
  ASSERT_TRUE(plat::SetEnvironmentVariable("ZOV_SCRIPT_TEST", "C:\\Dest"));
  const auto lines = Lines("Path=%ZOV_SCRIPT_TEST%\\Sub\nText=%ZOV_NOT_SET_ANYWHERE% 50%\n%ZOV_SCRIPT_TEST%=x");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].value, "C:\\Dest\\Sub");
  // Unknown variables and lone percent signs stay as written.
  EXPECT_EQ(lines[1].value, "%ZOV_NOT_SET_ANYWHERE% 50%");
  // Names are never expanded.
  EXPECT_EQ(lines[2].name, "%ZOV_SCRIPT_TEST%");
  (void)plat::SetEnvironmentVariable("ZOV_SCRIPT_TEST", nullptr);
}

std::vector<std::string> Params(const char* value) {
  std::vector<std::string> params;
  char out[script::kLineSize];
  const char* p = value;
  while ((p = script::NextParam(p, out)) != nullptr) {
    params.push_back(out);
    if (params.size() > 20) break;
  }
  EXPECT_STREQ(out, "");  // the call that finds nothing empties out
  return params;
}

TEST(ScriptParam, Splitting) {
  struct Case {
    const char* value;
    std::vector<std::string> params;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"P,app.exe,My Group,,Application", {"P", "app.exe", "My Group", "", "Application"}},
      // Blanks and tabs after a comma go; leading blanks of the first and
      // trailing blanks of any stay.
      {"  a ,  \tb  ", {"  a ", "b  "}},
      {"a,", {"a"}},
      {",a", {"", "a"}},
      // Quotes group commas and are dropped.
      {"\"a,b\",c", {"a,b", "c"}},
      {"x\"a,b\"y,c", {"xa,by", "c"}},
      // A doubled quote is one quote, inside quotes or inside a parameter.
      {"\"say \"\"hi\"\"\",b", {"say \"hi\"", "b"}},
      {"a\"\"b", {"a\"b"}},
      // Two quotes alone are an empty quoted parameter.
      {"\"\",b", {"", "b"}},
      {"\"\"", {""}},
      // At the start but not alone: one quote.
      {"\"\"x", {"\"x"}},
      // A quote with no partner after it is text.
      {"a\"b,c", {"a\"b", "c"}},
      // An unclosed quote that has a partner later swallows the commas.
      {"\"a,b\"", {"a,b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Params(c.value), c.params) << "value: " << c.value;
}

TEST(ScriptParam, NullSourceGivesNone) {
  char out[script::kLineSize] = "stale";
  EXPECT_EQ(script::NextParam(nullptr, out), nullptr);
  EXPECT_STREQ(out, "");
}

std::string Block(const char* text) {
  char* block = script::ReadScriptBlock(text);
  EXPECT_NE(block, nullptr);
  std::string s = block != nullptr ? block : "";
  util::FreeBytes(block);
  return s;
}

TEST(ScriptBlock, Gathering) {
  struct Case {
    const char* text;
    const char* block;
  } cases[] = {
      {"{\r\nline one   \r\nline two\r\n}\r\nTitle=after", "line one\r\nline two\r\n"},
      // Only leading '{' lines are skipped; '}' ends at once, its rest ignored.
      {"{\n{\nx\n{\n}rest\ny", "x\r\n{\r\n"},
      // Without '}', to the end of the script.
      {"{\na\nb", "a\r\nb\r\n"},
      // Empty lines are kept; '=' is text.
      {"{\na=b\n\nc\n}", "a=b\r\n\r\nc\r\n"},
      {"}", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Block(c.text), c.block) << "text: " << c.text;
}

TEST(ScriptBlock, LongLinesAndTheSizeLimit) {
  // A physical line longer than a line buffer is joined back without a break
  // at the cut.
  const std::string longLine(script::kLineSize + 10, 'x');
  EXPECT_EQ(Block(("{\n" + longLine + "\n}").c_str()), longLine + "\r\n");

  // Lines of 4000 characters: the block stops before the line that would
  // take it past 65,531 bytes, and never overruns its buffer.
  const std::string line(4000, 'y');
  std::string text = "{\n";
  for (int i = 0; i < 20; ++i) text += line + "\n";
  const std::string block = Block(text.c_str());
  ASSERT_EQ(block.size() % 4002, 0u);
  EXPECT_EQ(block.size() / 4002, 16u);  // a 17th would make 68,030
  // A cut line ending in blanks followed by more lines: the blanks count,
  // so filling up to the limit stays inside the buffer.
  std::string blanks(script::kLineSize - 1, ' ');
  std::string tricky = "{\n";
  for (int i = 0; i < 40; ++i) tricky += "z" + blanks + "\n";
  EXPECT_LE(Block(tricky.c_str()).size(), script::kBlockSize - 1);
}

TEST(ScriptEscapes, Decode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Install now?\\nSure", "Install now?\nSure"},
      {"a\\\\nb", "a\\nb"},  // the pair is taken first: "\\" then 'n'
      {"a\\\\\\nb", "a\\\nb"},
      {"trailing\\", "trailing\\"},
      {"\\x", "\\x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string buffer = c.in;
    script::DecodeEscapes(buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.out) << "in: " << c.in;
  }
}

TEST(ScriptValueName, ReplacesSeparators) {
  char out[64];
  script::MakeValueName("C:\\Tools", out);
  EXPECT_STREQ(out, "C%%Tools");
  script::MakeValueName("\\\\srv/share\\a b", out);
  EXPECT_STREQ(out, "%%srv%share%a b");
}

}  // namespace
