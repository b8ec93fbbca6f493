/*
 * Converts between ANSI-code-page text and UTF-16 through the platform, moves UTF-16 to and from
 * little-endian byte pairs, and decodes UTF-8 into UTF-16. ToWide and ToNarrow return false for
 * size 0 or a failed conversion, leaving an empty string after a failure. DecodeUtf8 stops at the
 * first malformed sequence or when the buffer is full, keeping what it decoded and always
 * terminating.
 */
#include "util/unicode.h"

#include <climits>

#include "platform/platform.h"

namespace util {

namespace {
// Sizes above INT_MAX are clamped because the platform calls take an int count.
int ClampSize(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }
}  // namespace

bool ToWide(const char* narrow, WChar* buffer, size_t size) {
  if (size == 0) return false;
  if (plat::MultiByteToWide(plat::CodePage::Ansi, narrow, -1, buffer, ClampSize(size)) != 0)
    return true;
  // Clearing the first unit turns whatever was partly written into an empty string.
  buffer[0] = 0;
  return false;
}

bool ToNarrow(const WChar* wide, char* buffer, size_t size) {
  if (size == 0) return false;
  if (plat::WideToMultiByte(plat::CodePage::Ansi, wide, -1, buffer, ClampSize(size)) != 0)
    return true;
  buffer[0] = 0;
  return false;
}

void PackUtf16(const WChar* wide, uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; i++) {
    // Low byte first: unit 0x0041 becomes 0x41, 0x00; a terminator is written as two zero bytes
    // before the loop stops.
    bytes[2 * i] = static_cast<uint8_t>(wide[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(wide[i] >> 8);
    if (wide[i] == 0) break;
  }
}

void UnpackUtf16(const uint8_t* bytes, WChar* wide, size_t n) {
  for (size_t i = 0; i < n; i++) {
    wide[i] = static_cast<WChar>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (wide[i] == 0) break;
  }
}

void DecodeUtf8(const char* text, WChar* buffer, size_t size) {
  if (size == 0) return;
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  size_t out = 0;
  const size_t room = size - 1;  // one unit stays for the terminator
  while (*in != 0) {
    uint32_t c = *in;
    int follow;
    if (c < 0x80) {
      follow = 0;
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F;
      follow = 1;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F;
      follow = 2;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07;
      follow = 3;
    } else {
      break;  // a continuation byte or 0xF8..0xFF where a character starts
    }
    bool complete = true;
    for (int i = 1; i <= follow; i++) {
      // A terminator is not a continuation byte, so this never reads past it.
      if ((in[i] & 0xC0) != 0x80) {
        complete = false;
        break;
      }
      // For E2 82 AC: c starts at 0x2, becomes 0x82, then 0x82 << 6 | 0x2C = 0x20AC.
      c = (c << 6) | (in[i] & 0x3F);
    }
    if (!complete || c > 0x10FFFF) break;
    if (c <= 0xFFFF) {
      // out never passes room, so the subtraction cannot wrap, and the slot for the terminator
      // stays free.
      if (room - out < 1) break;
      buffer[out++] = static_cast<WChar>(c);
    } else {
      if (room - out < 2) break;
      // For 0x1F600: 0xF600 >> 10 = 0x3D gives 0xD83D, and 0x1F600 & 0x3FF = 0x200 gives 0xDE00.
      buffer[out++] = static_cast<WChar>(0xD800 + ((c - 0x10000) >> 10));
      buffer[out++] = static_cast<WChar>(0xDC00 + (c & 0x3FF));
    }
    in += 1 + follow;
  }
  buffer[out] = 0;
}

}  // namespace util
