// Code pages on POSIX: the ANSI code page is UTF-8, the OEM code page is DOS
// code page 437 (a fixed table, so nothing depends on the host's locale).
#include <cstdio>
#include <cstring>

#include "platform/posix/posix_internal.h"

namespace plat {
namespace posix {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Code page 437, bytes 0x80..0xFF; 0x00..0x7F are ASCII (MultiByteToWideChar
// maps them to themselves, not to the DOS glyphs for control characters).
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

uint16_t Cp437ToUnicode(uint8_t b) { return b < 0x80 ? b : kCp437High[b - 0x80]; }

// '?' is what WideCharToMultiByte writes for a character the page lacks.
uint8_t UnicodeToCp437(uint32_t cp) {
  if (cp < 0x80) return static_cast<uint8_t>(cp);
  for (int i = 0; i < 128; ++i) {
    if (kCp437High[i] == cp) return static_cast<uint8_t>(0x80 + i);
  }
  return '?';
}

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Shared tail of the conversions: counts or stores one unit.
struct UnitSink16 {
  WChar* dst;
  int dstSize;
  int count = 0;
  bool overflow = false;
  void Put(uint32_t unit) {
    if (dstSize != 0) {
      if (count >= dstSize) {
        overflow = true;
        return;
      }
      dst[count] = static_cast<WChar>(unit);
    }
    ++count;
  }
};

struct ByteSink {
  char* dst;
  int dstSize;
  int count = 0;
  bool overflow = false;
  void Put(uint32_t byte) {
    if (dstSize != 0) {
      if (count >= dstSize) {
        overflow = true;
        return;
      }
      dst[count] = static_cast<char>(byte);
    }
    ++count;
  }
};

template <typename Sink>
int Finish(const Sink& sink) {
  if (sink.overflow) {
    SetLastError(kErrorInsufficientBuffer);
    return 0;
  }
  return sink.count;
}

// Reads one code point from UTF-16; an unpaired surrogate gives U+FFFD.
size_t DecodeUtf16(const WChar* p, size_t n, uint32_t* cp) {
  uint32_t u = p[0];
  if (u >= 0xD800 && u <= 0xDBFF && n >= 2 && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
    *cp = 0x10000 + ((u - 0xD800) << 10) + (p[1] - 0xDC00u);
    return 2;
  }
  *cp = (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u;
  return 1;
}

// The common checks of MultiByteToWideChar and WideCharToMultiByte.
bool ValidArguments(const void* src, int srcLen, const void* dst, int dstSize) {
  if (src == nullptr || srcLen == 0 || dstSize < 0 || (dstSize > 0 && dst == nullptr)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return true;
}

size_t WideLength(const WChar* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

size_t DecodeUtf8(const uint8_t* p, size_t n, uint32_t* cp) {
  const uint8_t b0 = p[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t need;
  uint32_t value;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    *cp = kBadByteBase + b0;
    return 1;
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= n) break;
    const uint8_t b = p[i];
    if (i == 1 ? (b < lo || b > hi) : !IsContinuation(b)) break;
    value = (value << 6) | (b & 0x3F);
  }
  if (i <= need) {  // cut short: the valid prefix makes one bad character
    *cp = kBadByteBase + b0;
    return i;
  }
  *cp = value;
  return need + 1;
}

int Utf8ToUtf16(const char* src, size_t srcLen, WChar* dst, int dstSize) {
  UnitSink16 sink{dst, dstSize};
  const auto* p = reinterpret_cast<const uint8_t*>(src);
  size_t pos = 0;
  while (pos < srcLen) {
    uint32_t cp;
    pos += DecodeUtf8(p + pos, srcLen - pos, &cp);
    if (cp >= kBadByteBase) cp = kReplacement;
    if (cp >= 0x10000) {
      sink.Put(0xD800 + ((cp - 0x10000) >> 10));
      sink.Put(0xDC00 + (cp & 0x3FF));
    } else {
      sink.Put(cp);
    }
    if (sink.overflow) break;
  }
  return Finish(sink);
}

int Utf16ToUtf8(const WChar* src, size_t srcLen, char* dst, int dstSize) {
  ByteSink sink{dst, dstSize};
  size_t pos = 0;
  while (pos < srcLen) {
    uint32_t cp;
    pos += DecodeUtf16(src + pos, srcLen - pos, &cp);
    if (cp < 0x80) {
      sink.Put(cp);
    } else if (cp < 0x800) {
      sink.Put(0xC0 | (cp >> 6));
      sink.Put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      sink.Put(0xE0 | (cp >> 12));
      sink.Put(0x80 | ((cp >> 6) & 0x3F));
      sink.Put(0x80 | (cp & 0x3F));
    } else {
      sink.Put(0xF0 | (cp >> 18));
      sink.Put(0x80 | ((cp >> 12) & 0x3F));
      sink.Put(0x80 | ((cp >> 6) & 0x3F));
      sink.Put(0x80 | (cp & 0x3F));
    }
    if (sink.overflow) break;
  }
  return Finish(sink);
}

uint32_t FoldUpper(uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
  if (c < 0x100) {
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    return c;
  }
  if (c <= 0x17F) {  // Latin Extended-A: upper/lower pairs
    if (c == 0x131) return 'I';
    if (c == 0x17F) return 'S';
    const bool odd = (c & 1) != 0;
    if ((c <= 0x12F || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && odd) return c - 1;
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && !odd) return c - 1;
    return c;
  }
  if (c >= 0x380 && c <= 0x3CF) {  // Greek
    if (c == 0x3C2) return 0x3A3;  // final sigma
    if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return c - 0x20;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    return c;
  }
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;  // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

}  // namespace posix

using namespace posix;

int MultiByteToWide(CodePage cp, const char* src, int srcLen, WChar* dst, int dstSize) {
  if (!ValidArguments(src, srcLen, dst, dstSize)) return 0;
  const size_t n = srcLen < 0 ? strlen(src) + 1 : static_cast<size_t>(srcLen);
  if (cp == CodePage::Ansi) return Utf8ToUtf16(src, n, dst, dstSize);
  UnitSink16 sink{dst, dstSize};
  for (size_t i = 0; i < n && !sink.overflow; ++i) sink.Put(Cp437ToUnicode(static_cast<uint8_t>(src[i])));
  return Finish(sink);
}

int WideToMultiByte(CodePage cp, const WChar* src, int srcLen, char* dst, int dstSize) {
  if (!ValidArguments(src, srcLen, dst, dstSize)) return 0;
  const size_t n = srcLen < 0 ? WideLength(src) + 1 : static_cast<size_t>(srcLen);
  if (cp == CodePage::Ansi) return Utf16ToUtf8(src, n, dst, dstSize);
  ByteSink sink{dst, dstSize};
  size_t pos = 0;
  while (pos < n && !sink.overflow) {
    uint32_t c;
    pos += DecodeUtf16(src + pos, n - pos, &c);
    sink.Put(UnicodeToCp437(c));
  }
  return Finish(sink);
}

// UTF-8 has no lead bytes in the double-byte sense: no byte of a multi-byte
// sequence is below 0x80, so a trail byte is never mistaken for '\', '/', ':'
// or '.'. The core's lead-byte walks are therefore not needed, and the page
// reports a maximum character size of 1 so that the core takes its plain
// single-byte paths (those walks are tested with a simulated table and under
// Wine with code page 932).
bool IsDBCSLeadByte(uint8_t) { return false; }
uint32_t AnsiMaxCharSize() { return 1; }
uint32_t AnsiCodePage() { return 65001; }
uint32_t OemCodePage() { return 437; }

// A non-ASCII character of either page has no one-byte form in the other
// (UTF-8 needs two or more bytes), so an in-place byte-for-byte conversion
// cannot carry it. Bytes >= 0x80 pass through unchanged: nothing is lost, and
// the OEM upper-casing round trip (OEM -> ANSI -> CharUpper -> OEM) leaves such
// a character as it was. Whole strings go through OemToAnsi/AnsiToOem.
void OemToAnsiBuff(const char* src, char* dst, uint32_t n) {
  if (src != dst) memmove(dst, src, n);
}
void AnsiToOemBuff(const char* src, char* dst, uint32_t n) {
  if (src != dst) memmove(dst, src, n);
}

namespace {
// OEM <-> ANSI through UTF-16, in pieces so that any length works.
bool ConvertString(CodePage from, CodePage to, const char* src, char* dst, uint32_t dstSize) {
  if (dstSize == 0) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  // src may equal dst and the result may be longer: convert from a copy.
  const size_t len = strlen(src);
  char* copy = static_cast<char*>(HeapAlloc(len + 1));
  if (copy == nullptr) {
    SetLastError(kErrorNotEnoughMemory);
    return false;
  }
  memcpy(copy, src, len + 1);
  WChar* wide = static_cast<WChar*>(HeapAlloc((len + 1) * sizeof(WChar)));
  bool ok = false;
  if (wide != nullptr) {
    const int units = MultiByteToWide(from, copy, -1, wide, static_cast<int>(len + 1));
    ok = units > 0 && WideToMultiByte(to, wide, units, dst, static_cast<int>(dstSize)) > 0;
  } else {
    SetLastError(kErrorNotEnoughMemory);
  }
  if (!ok) dst[0] = 0;
  HeapFree(wide);
  HeapFree(copy);
  return ok;
}
}  // namespace

bool OemToAnsi(const char* src, char* dst, uint32_t dstSize) {
  return ConvertString(CodePage::Oem, CodePage::Ansi, src, dst, dstSize);
}
bool AnsiToOem(const char* src, char* dst, uint32_t dstSize) {
  return ConvertString(CodePage::Ansi, CodePage::Oem, src, dst, dstSize);
}

// Bytes >= 0x80 are pieces of UTF-8 sequences and have no case of their own.
uint8_t CharUpperByte(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 0x20) : c; }

// Compares code point by code point after simple upper-case folding. Windows
// orders linguistically, so only equality and a consistent order are promised
// here; the core uses the result for equality and sorting of its own lists.
int CompareNoCase(const char* a, int aLen, const char* b, int bLen) {
  const size_t an = aLen < 0 ? strlen(a) : static_cast<size_t>(aLen);
  const size_t bn = bLen < 0 ? strlen(b) : static_cast<size_t>(bLen);
  const auto* pa = reinterpret_cast<const uint8_t*>(a);
  const auto* pb = reinterpret_cast<const uint8_t*>(b);
  size_t i = 0, j = 0;
  while (i < an && j < bn) {
    uint32_t ca, cb;
    i += DecodeUtf8(pa + i, an - i, &ca);
    j += DecodeUtf8(pb + j, bn - j, &cb);
    ca = FoldUpper(ca);
    cb = FoldUpper(cb);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (i < an) return 1;
  if (j < bn) return -1;
  return 0;
}

int FormatV(char* dst, size_t dstSize, const char* format, va_list args) {
  if (dstSize == 0) return 0;
  // The same cap as the system formatter on Windows: a 1024-byte buffer,
  // 1023 characters and the terminator.
  constexpr size_t kMaxChars = 1023;
  size_t cap = dstSize - 1 < kMaxChars ? dstSize - 1 : kMaxChars;
  int n = std::vsnprintf(dst, cap + 1, format, args);
  if (n < 0) {
    dst[0] = 0;
    return 0;
  }
  return static_cast<size_t>(n) > cap ? static_cast<int>(cap) : n;
}

}  // namespace plat
