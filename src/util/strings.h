// Narrow (ANSI code page bytes) and wide (UTF-16 units) string routines.
// Plain byte routines unless said; the lead-byte aware searches are marked Mb.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "util/types.h"

namespace util {

// ---- narrow ------------------------------------------------------------------

size_t Length(const char* s);  // bytes before the terminator

// First / last byte equal to c, or null; the terminator is never found.
const char* FindByte(const char* s, char c);
const char* FindLastByte(const char* s, char c);
// First byte that occurs in `set`, or null.
const char* FindAnyOf(const char* s, const char* set);
inline char* FindByte(char* s, char c) { return const_cast<char*>(FindByte(static_cast<const char*>(s), c)); }
inline char* FindLastByte(char* s, char c) { return const_cast<char*>(FindLastByte(static_cast<const char*>(s), c)); }
inline char* FindAnyOf(char* s, const char* set) { return const_cast<char*>(FindAnyOf(static_cast<const char*>(s), set)); }

// Lead-byte aware: the first / last byte equal to c that starts a character
// (trail bytes skipped), or null. Meant for multi-byte code pages.
const char* FindCharMb(const char* s, char c);
const char* FindLastCharMb(const char* s, char c);
inline char* FindCharMb(char* s, char c) { return const_cast<char*>(FindCharMb(static_cast<const char*>(s), c)); }
inline char* FindLastCharMb(char* s, char c) { return const_cast<char*>(FindLastCharMb(static_cast<const char*>(s), c)); }

// Copies with the terminator; returns the position of the terminator in dst.
char* CopyString(char* dst, const char* src);
// Copies at most n bytes, stopping after a copied terminator. Nothing is
// written after that terminator; when n bytes are copied before a terminator,
// dst is left unterminated.
void CopyBounded(char* dst, const char* src, size_t n);
// True when the strings are equal byte for byte.
bool BytesEqual(const char* a, const char* b);
// The same over at most n bytes, stopping after equal terminators.
bool BytesEqualN(const char* a, const char* b, size_t n);
// Copies src to the end of dst; returns dst.
char* AppendString(char* dst, const char* src);

// Case-insensitive comparison in the user's locale (ignore case, string
// sort) of whole strings / of n characters of each; -1, 0 or 1.
int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, size_t n);

// wvsprintfA-style formatting into dst, at most min(dstSize - 1, 1023) characters
// and always a terminator (dstSize > 0). Returns the length written. Only the
// conversions of the system formatter are portable (see plat::FormatV).
int FormatText(char* dst, size_t dstSize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int FormatTextV(char* dst, size_t dstSize, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// Decimal digits from the start, stopping at the first non-digit; no sign, no
// spaces, 0 for none, no overflow test (wraps).
uint32_t ParseDecimal(const char* s);

// The upper case of one OEM-code-page character: OEM -> ANSI, upper case of
// that single character, back to OEM.
uint8_t UpperOemByte(uint8_t c);

// ---- wide --------------------------------------------------------------------

size_t Length(const WChar* s);
WChar* CopyString(WChar* dst, const WChar* src);
// Copies at least one unit and at most n (n 0 counts as 1), stopping after a
// copied terminator and writing nothing after it.
void CopyBoundedWide(WChar* dst, const WChar* src, size_t n);
WChar* AppendString(WChar* dst, const WChar* src);
const WChar* FindUnit(const WChar* s, WChar c);
const WChar* FindLastUnit(const WChar* s, WChar c);
const WChar* FindAnyOf(const WChar* s, const WChar* set);
inline WChar* FindUnit(WChar* s, WChar c) { return const_cast<WChar*>(FindUnit(static_cast<const WChar*>(s), c)); }
inline WChar* FindLastUnit(WChar* s, WChar c) { return const_cast<WChar*>(FindLastUnit(static_cast<const WChar*>(s), c)); }
inline WChar* FindAnyOf(WChar* s, const WChar* set) { return const_cast<WChar*>(FindAnyOf(static_cast<const WChar*>(s), set)); }
uint32_t ParseDecimal(const WChar* s);

}  // namespace util
