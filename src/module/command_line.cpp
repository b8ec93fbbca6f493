#include "module/command_line.h"

#include <cstddef>

namespace sfx {

namespace {

// A token keeps at most 1026 characters: a switch of up to three and a whole
// value of kPathSize - 1, as an elevated copy gets "-d" and "-sp" with
// values of that length (a cut destination would name another folder).
constexpr size_t kTokenSize = app::kPathSize + 3;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Takes the next token from *cursor into token (terminated, at most
// kTokenSize - 1 characters; the rest of a longer token is skipped, not split
// off). A double
// quote toggles the quoted state and is dropped. Returns false when only
// blanks were left.
bool NextToken(const char** cursor, char (&token)[kTokenSize], size_t* length) {
  const char* p = *cursor;
  while (IsBlank(*p)) ++p;
  if (*p == '\0') {
    *cursor = p;
    return false;
  }
  bool quoted = false;
  size_t n = 0;
  for (; *p != '\0'; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && IsBlank(*p)) break;
    if (n < kTokenSize - 1) token[n++] = *p;
  }
  token[n] = '\0';
  *length = n;
  *cursor = p;
  return true;
}

// Copies the switch value (the token from `from` on) into dst of dstSize
// bytes, cut to dstSize - 1 characters and always terminated. An empty value
// stores an empty string.
void StoreValue(char* dst, size_t dstSize, const char* token, size_t length, size_t from) {
  size_t n = 0;
  if (from < length) {
    for (size_t i = from; i < length && n < dstSize - 1; ++i) dst[n++] = token[i];
  }
  dst[n] = '\0';
}

void ApplySwitch(const char* token, size_t length, app::InstallSettings& s) {
  // token[0] is '-' or '/'; only characters below `length` are looked at.
  const char letter = length > 1 ? UpperAscii(token[1]) : '\0';
  const char third = length > 2 ? UpperAscii(token[2]) : '\0';
  switch (letter) {
    case 'D':
      StoreValue(s.destinationPath, sizeof s.destinationPath, token, length, 2);
      break;
    case 'E':
      if (third == 'L' && length == 3) s.elevatedRun = true;
      break;
    case 'P':
      StoreValue(s.commandLinePassword, sizeof s.commandLinePassword, token, length, 2);
      break;
    case 'S':
      if (length == 2 || third == '1') {
        s.silentMode = 1;
        s.silentFromCommandLine = true;
      } else if (third == '2') {
        s.silentMode = 2;
        s.silentFromCommandLine = true;
      } else if (third == 'P') {
        StoreValue(s.setupParameters, sizeof s.setupParameters, token, length, 3);
      }
      break;
    default:
      break;
  }
}

}  // namespace

void ParseCommandLine(const char* text, app::InstallSettings& settings) {
  if (text == nullptr) return;
  char token[kTokenSize];
  size_t length = 0;
  const char* cursor = text;
  // The first token is the program name.
  if (!NextToken(&cursor, token, &length)) return;
  while (NextToken(&cursor, token, &length)) {
    if (length > 0 && (token[0] == '-' || token[0] == '/')) ApplySwitch(token, length, settings);
  }
}

void ParseCommandLine(const char* text) { ParseCommandLine(text, app::Settings()); }

}  // namespace sfx
