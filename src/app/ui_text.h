// Portable text pieces of the installer front-end: the conversions of the
// HTML text view (plain text to a small HTML document, HTML to the plain text
// that a text control shows when no browser can display it) and the number
// format of the replace question. The Win32 front-end (src/ui/) uses them;
// they live in the core so that the native tests and the sanitizers see them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

// True when somewhere in the text a '<' is followed by '/' and a '>' stands 2
// to 19 characters after the '<'. Such a text is taken for HTML.
bool HasClosingTag(const char* text);

// The room TextToHtml needs for a text of `length` characters, terminator
// included: every character may become "&nbsp;", plus the style line.
constexpr size_t HtmlBufferSize(size_t length) { return length * 6 + 256; }

// Turns the plain text in `buffer` (bufferSize bytes, at least
// HtmlBufferSize of its length) into HTML in place: a style line for Arial 12
// in front, a run of n line breaks (CR LF, n >= 2) becomes n - 1 "<br>", and a
// blank after a blank becomes "&nbsp;". Single line breaks stay (the browser
// joins the lines). The buffer stays unchanged when it is too small or no
// memory for the conversion can be had.
void TextToHtml(char* buffer, size_t bufferSize);

// What the browser view's document adds around a text (terminators
// counted), and the room its document needs for a text of `length`
// characters: enough for TextToHtml over the whole document.
constexpr size_t kHtmlDocumentFrame = 100;
constexpr size_t HtmlDocumentSize(size_t length) { return HtmlBufferSize(length + kHtmlDocumentFrame); }

// Builds the document the browser view loads for `text` in `buffer`
// (bufferSize bytes, at least HtmlDocumentSize of the text's length):
// "<html>"; with `utf8` a head that declares the character set "utf-8"; then,
// when the text begins (after blanks) with "<html>" in any case, the rest of
// the text, which brings its own end, else the whole text and "</html>". A
// text without a closing tag then goes through TextToHtml, whose style line
// stands in front of "<html>". Returns the position of "utf-8" in the
// document (null without the head); null and the buffer untouched when it is
// too small.
char* MakeHtmlDocument(const char* text, bool utf8, char* buffer, size_t bufferSize);

// The plain text of an HTML (or plain) text, as a new string from the process
// heap that the caller frees with util::FreeBytes; null when no memory can be
// had. Tags vanish ("</p>" gives an empty line, "<br>" a line break, style
// blocks disappear whole); in a text with closing tags line breaks become
// blanks and entities vanish; runs of blanks shrink to one. The result is
// never longer than the text.
char* HtmlToText(const char* text);

// Characters of a FormatNumber result, terminator included.
constexpr size_t kNumberTextSize = 20;

// A signed decimal number grouped by three digits with `separator` ("1,234,567";
// no separator when it is '\0'), negative numbers in parentheses ("(1,234)"):
// the user-locale number format with no fraction digits and negative order 0.
// The Win32 front-end passes the first character of the user's thousands
// separator.
void FormatNumber(int32_t value, char separator, char out[kNumberTextSize]);

}  // namespace app
