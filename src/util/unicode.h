// Conversions between the ANSI code page and UTF-16, the little-endian packing
// of UTF-16, and the UTF-8 decoder for archived names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/types.h"

namespace util {

// The whole narrow string with its terminator to UTF-16 (ANSI code page) into
// `size` units. True on success. On failure (buffer too small, bad input) the
// buffer is left empty, so that a caller that ignores the result falls back to
// the narrow name rather than reading an unterminated one.
[[nodiscard]] bool ToWide(const char* narrow, WChar* buffer, size_t size);
// The whole wide string with its terminator to the ANSI code page into `size`
// bytes (no default character). True on success; on failure the buffer is
// left empty.
[[nodiscard]] bool ToNarrow(const WChar* wide, char* buffer, size_t size);

// Writes each unit as two bytes, low byte first, for at most n units,
// stopping after the terminator unit.
void PackUtf16(const WChar* wide, uint8_t* bytes, size_t n);
// Reads units from byte pairs, low byte first, for at most n units, stopping
// after a zero unit.
void UnpackUtf16(const uint8_t* bytes, WChar* wide, size_t n);

// Decodes UTF-8 up to its first 0 byte into `size` units (size - 1 for the
// characters, one for the terminator; size > 0). Stops at the first bad lead
// byte, missing continuation byte, character above 0x10FFFF, or character
// that does not fit; the buffer is always terminated. Overlong forms and
// encoded surrogates are accepted.
void DecodeUtf8(const char* text, WChar* buffer, size_t size);

}  // namespace util
