/*
 * Implements the narrow and wide string helpers (searches, copies, comparisons, decimal parsing
 * and formatting), handing case-insensitive comparison, formatting and OEM/ANSI conversion to the
 * platform layer. Only FindCharMb and FindLastCharMb step with NextChar, so their results depend
 * on LeadByteTable having been filled first; the other searches walk one byte or unit at a time.
 */
#include "util/strings.h"


#include "platform/platform.h"
#include "util/platform_info.h"

namespace util {

// ---- narrow ------------------------------------------------------------------

size_t Length(const char* s) {
  const char* p = s;
  while (*p != 0) p++;
  return static_cast<size_t>(p - s);
}

const char* FindByte(const char* s, char c) {
  for (; *s != 0; s++)
    if (*s == c) return s;
  return nullptr;
}

const char* FindLastByte(const char* s, char c) {
  const char* found = nullptr;
  for (; *s != 0; s++)
    if (*s == c) found = s;
  return found;
}

// Each byte of s is looked up in set with FindByte, which never matches the terminator, so an
// empty set finds nothing.
const char* FindAnyOf(const char* s, const char* set) {
  for (; *s != 0; s++)
    if (FindByte(set, *s) != nullptr) return s;
  return nullptr;
}

// NextChar jumps over a trail byte, so a trail byte equal to c is never reported; with the
// multi-byte flag clear this behaves as FindByte.
const char* FindCharMb(const char* s, char c) {
  for (; *s != 0; s = NextChar(s))
    if (*s == c) return s;
  return nullptr;
}

const char* FindLastCharMb(const char* s, char c) {
  const char* found = nullptr;
  for (; *s != 0; s = NextChar(s))
    if (*s == c) found = s;
  return found;
}

char* CopyString(char* dst, const char* src) {
  // The assignment in the test copies the terminator before the loop ends, leaving dst on it so a
  // caller can keep appending from there.
  while ((*dst = *src) != 0) {
    dst++;
    src++;
  }
  return dst;
}

void CopyBounded(char* dst, const char* src, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dst[i] = src[i];
    if (src[i] == 0) break;
  }
}

bool BytesEqual(const char* a, const char* b) {
  for (;; a++, b++) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

// Returns true once n bytes match or both strings end together; n 0 gives true without reading
// either string.
bool BytesEqualN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) break;
  }
  return true;
}

char* AppendString(char* dst, const char* src) {
  // dst must have room for its own length plus src and a terminator; the end of dst is found again
  // on every call.
  CopyString(dst + Length(dst), src);
  return dst;
}

int CompareNoCase(const char* a, const char* b) { return plat::CompareNoCase(a, -1, b, -1); }

// Over n characters of each string, but never past a terminator: the
// platform call is given the shorter of n and the string's length.
int CompareNoCaseN(const char* a, const char* b, size_t n) {
  // For a "abc" with n 5, len stops at 3, so 3 characters go to the platform rather than 5.
  auto bounded = [n](const char* s) {
    size_t len = 0;
    while (len < n && s[len] != 0) len++;
    return static_cast<int>(len);
  };
  return plat::CompareNoCase(a, bounded(a), b, bounded(b));
}

int FormatTextV(char* dst, size_t dstSize, const char* format, va_list args) {
  // The system formatter: at most 1023 characters, never beyond dstSize.
  return plat::FormatV(dst, dstSize, format, args);
}

int FormatText(char* dst, size_t dstSize, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatTextV(dst, dstSize, format, args);
  va_end(args);
  return n;
}

uint32_t ParseDecimal(const char* s) {
  uint32_t value = 0;
  // For "12;" the value goes 1, then 1 * 10 + 2 = 12, and the ';' ends the loop.
  for (; IsDigit(*s); s++) value = value * 10 + static_cast<uint32_t>(*s - '0');
  return value;
}

uint8_t UpperOemByte(uint8_t c) {
  char ch = static_cast<char>(c);
  // Each conversion reads and writes the same one-byte buffer ch.
  plat::OemToAnsiBuff(&ch, &ch, 1);
  ch = static_cast<char>(plat::CharUpperByte(static_cast<uint8_t>(ch)));
  plat::AnsiToOemBuff(&ch, &ch, 1);
  return static_cast<uint8_t>(ch);
}

// ---- wide --------------------------------------------------------------------

size_t Length(const WChar* s) {
  const WChar* p = s;
  while (*p != 0) p++;
  return static_cast<size_t>(p - s);
}

WChar* CopyString(WChar* dst, const WChar* src) {
  while ((*dst = *src) != 0) {
    dst++;
    src++;
  }
  return dst;
}

void CopyBoundedWide(WChar* dst, const WChar* src, size_t n) {
  size_t i = 0;
  // The do-while copies unit 0 before n is tested, which is why n 0 copies one unit.
  do {
    dst[i] = src[i];
    if (src[i] == 0) break;
  } while (++i < n);
}

WChar* AppendString(WChar* dst, const WChar* src) {
  CopyString(dst + Length(dst), src);
  return dst;
}

const WChar* FindUnit(const WChar* s, WChar c) {
  for (; *s != 0; s++)
    if (*s == c) return s;
  return nullptr;
}

const WChar* FindLastUnit(const WChar* s, WChar c) {
  const WChar* found = nullptr;
  for (; *s != 0; s++)
    if (*s == c) found = s;
  return found;
}

const WChar* FindAnyOf(const WChar* s, const WChar* set) {
  for (; *s != 0; s++)
    if (FindUnit(set, *s) != nullptr) return s;
  return nullptr;
}

uint32_t ParseDecimal(const WChar* s) {
  uint32_t value = 0;
  // The same digits-only rule on UTF-16 units; any unit outside '0'..'9' ends the number.
  for (; *s >= u'0' && *s <= u'9'; s++) value = value * 10 + static_cast<uint32_t>(*s - u'0');
  return value;
}

}  // namespace util
