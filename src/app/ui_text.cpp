#include "app/ui_text.h"

#include "util/memory.h"
#include "util/strings.h"

namespace app {

namespace {

constexpr char kStyleLine[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
static_assert(sizeof kStyleLine <= 256, "the style line must fit the spare room of HtmlBufferSize");

// ASCII case-insensitive "text begins with tag" (tag in lower case).
bool StartsWithTag(const char* text, const char* tag) {
  for (; *tag != '\0'; ++text, ++tag) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *tag) return false;  // also stops at the terminator
  }
  return true;
}

// The position after the first occurrence of `tag` (lower case, compared
// without regard to case) at or after p, or the end of the text.
const char* SkipPast(const char* p, const char* tag) {
  const size_t n = util::Length(tag);
  for (; *p != '\0'; ++p) {
    if (StartsWithTag(p, tag)) return p + n;
  }
  return p;
}

}  // namespace

bool HasClosingTag(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] != '<' || p[1] != '/') continue;
    // p[1] is '/', so the text goes on at least to p + 2; stop at its end.
    for (int k = 2; k <= 19 && p[k] != '\0'; ++k) {
      if (p[k] == '>') return true;
    }
  }
  return false;
}

void TextToHtml(char* buffer, size_t bufferSize) {
  const size_t length = util::Length(buffer);
  const size_t needed = HtmlBufferSize(length);
  if (bufferSize < needed) return;
  char* result = static_cast<char*>(util::AllocateBytes(needed));
  if (result == nullptr) return;  // the front-end's own memory: degrade quietly
  char* out = util::CopyString(result, kStyleLine);
  const char* p = buffer;
  while (*p != '\0') {
    if (p[0] == '\r' && p[1] == '\n' && p[2] == '\r' && p[3] == '\n') {
      // A run of n >= 2 line breaks: n - 1 "<br>".
      p += 4;
      out = util::CopyString(out, "<br>");
      while (p[0] == '\r' && p[1] == '\n') {
        p += 2;
        out = util::CopyString(out, "<br>");
      }
    } else if (*p == ' ' && p != buffer && p[-1] == ' ') {
      out = util::CopyString(out, "&nbsp;");
      ++p;
    } else {
      *out++ = *p++;
    }
  }
  *out = '\0';
  util::CopyString(buffer, result);
  util::FreeBytes(result);
}

char* MakeHtmlDocument(const char* text, bool utf8, char* buffer, size_t bufferSize) {
  static constexpr char kHead[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
  static constexpr char kCharset[] = "utf-8\"></head>";
  static_assert(sizeof "<html>" + sizeof kHead + sizeof kCharset + sizeof "</html>" <= kHtmlDocumentFrame);
  if (bufferSize < HtmlDocumentSize(util::Length(text))) return nullptr;
  char* out = util::CopyString(buffer, "<html>");
  char* charset = nullptr;
  if (utf8) {
    charset = util::CopyString(out, kHead);
    out = util::CopyString(charset, kCharset);
  }
  const char* p = text;
  while (*p == ' ') ++p;
  if (StartsWithTag(p, "<html>")) {
    util::CopyString(out, p + 6);
  } else {
    util::CopyString(util::CopyString(out, text), "</html>");
  }
  if (!HasClosingTag(text)) {
    // The head holds no line break and no two blanks in a row: it only moves
    // by the style line (unless no memory was to be had and the buffer stayed
    // as it was).
    TextToHtml(buffer, bufferSize);
    if (charset != nullptr && !StartsWithTag(buffer, "<html>")) charset += sizeof kStyleLine - 1;
  }
  return charset;
}

char* HtmlToText(const char* text) {
  char* result = static_cast<char*>(util::AllocateBytes(util::Length(text) + 1));
  if (result == nullptr) return nullptr;
  const bool html = HasClosingTag(text);
  char* out = result;
  // A blank that would follow a blank (or, for a line break turned into one,
  // stand first) is dropped.
  auto endsWithBlank = [&] { return out != result && out[-1] == ' '; };
  const char* p = text;
  while (*p != '\0') {
    if (*p == '<') {
      if (StartsWithTag(p, "</p>")) {
        out = util::CopyString(out, "\r\n\r\n");
        p += 4;
      } else if (StartsWithTag(p, "<br>")) {
        out = util::CopyString(out, "\r\n");
        p += 4;
      } else if (StartsWithTag(p, "<style>")) {
        p = SkipPast(p, "</style>");
      } else {
        p = SkipPast(p, ">");
      }
      continue;
    }
    const char c = *p;
    if (html && (c == '\r' || c == '\n')) {
      if (out != result && !endsWithBlank()) *out++ = ' ';
      ++p;
      continue;
    }
    if (html && c == '&') {
      const char* semicolon = nullptr;
      for (int k = 1; k <= 20 && p[k] != '\0'; ++k) {
        if (p[k] == ';') {
          semicolon = p + k;
          break;
        }
      }
      if (semicolon != nullptr) {
        p = semicolon + 1;
        continue;
      }
    }
    if (c == ' ' && endsWithBlank()) {
      ++p;
      continue;
    }
    *out++ = c;
    ++p;
  }
  *out = '\0';
  return result;
}

void FormatNumber(int32_t value, char separator, char out[kNumberTextSize]) {
  // Digits from the last, through the unsigned magnitude so that INT32_MIN
  // has one too.
  const bool negative = value < 0;
  uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char reversed[kNumberTextSize];
  size_t n = 0;
  int digits = 0;
  do {
    if (digits != 0 && digits % 3 == 0 && separator != '\0') reversed[n++] = separator;
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
    ++digits;
  } while (magnitude != 0);
  // At most 10 digits, 3 separators and the parentheses: 15 characters.
  size_t o = 0;
  if (negative) out[o++] = '(';
  while (n > 0) out[o++] = reversed[--n];
  if (negative) out[o++] = ')';
  out[o] = '\0';
}

}  // namespace app
