// Code pages on Win32: the system's ANSI and OEM pages, no conversion flags
// (so unmappable characters take the page's default character, as the
// module has always done).
#include <windows.h>

#include "platform/platform.h"

namespace plat {
namespace {

static_assert(sizeof(WCHAR) == sizeof(WChar), "WChar and WCHAR must share their layout");

UINT PageOf(CodePage cp) { return cp == CodePage::Ansi ? CP_ACP : CP_OEMCP; }

}  // namespace

int MultiByteToWide(CodePage cp, const char* src, int srcLen, WChar* dst, int dstSize) {
  return ::MultiByteToWideChar(PageOf(cp), 0, src, srcLen, reinterpret_cast<LPWSTR>(dst), dstSize);
}

int WideToMultiByte(CodePage cp, const WChar* src, int srcLen, char* dst, int dstSize) {
  return ::WideCharToMultiByte(PageOf(cp), 0, reinterpret_cast<LPCWSTR>(src), srcLen, dst, dstSize, nullptr,
                               nullptr);
}

bool IsDBCSLeadByte(uint8_t byte) { return ::IsDBCSLeadByte(byte) != 0; }

uint32_t AnsiMaxCharSize() {
  CPINFO info;
  return ::GetCPInfo(CP_ACP, &info) ? info.MaxCharSize : 1;
}

uint32_t AnsiCodePage() { return ::GetACP(); }
uint32_t OemCodePage() { return ::GetOEMCP(); }

void OemToAnsiBuff(const char* src, char* dst, uint32_t n) { (void)::OemToCharBuffA(src, dst, n); }
void AnsiToOemBuff(const char* src, char* dst, uint32_t n) { (void)::CharToOemBuffA(src, dst, n); }

// On Windows both pages keep the byte length of a string (single-byte pages
// map byte to byte, and a double-byte system uses the same page for both), so
// the buffer functions do the whole job once the size is checked.
bool OemToAnsi(const char* src, char* dst, uint32_t dstSize) {
  const uint32_t len = static_cast<uint32_t>(::lstrlenA(src));
  if (len + 1 > dstSize) {
    if (dstSize != 0) dst[0] = 0;
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  (void)::OemToCharBuffA(src, dst, len);
  dst[len] = 0;
  return true;
}

bool AnsiToOem(const char* src, char* dst, uint32_t dstSize) {
  const uint32_t len = static_cast<uint32_t>(::lstrlenA(src));
  if (len + 1 > dstSize) {
    if (dstSize != 0) dst[0] = 0;
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  (void)::CharToOemBuffA(src, dst, len);
  dst[len] = 0;
  return true;
}

uint8_t CharUpperByte(uint8_t c) {
  if (c == 0) return 0;
  // With the high word of the pointer zero, CharUpperA converts the single
  // character in the low word and returns it the same way.
  const auto result = reinterpret_cast<uintptr_t>(::CharUpperA(reinterpret_cast<LPSTR>(static_cast<uintptr_t>(c))));
  return static_cast<uint8_t>(result & 0xFF);
}

int CompareNoCase(const char* a, int aLen, const char* b, int bLen) {
  const int r = ::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, aLen, b, bLen);
  // CSTR_LESS_THAN 1, CSTR_EQUAL 2, CSTR_GREATER_THAN 3; a failed call (0)
  // counts as "different", never as equal.
  if (r == CSTR_EQUAL) return 0;
  return r == CSTR_GREATER_THAN ? 1 : -1;
}


int FormatV(char* dst, size_t dstSize, const char* format, va_list args) {
  if (dstSize == 0) return 0;
  // wvsprintfA fills at most a 1024-byte buffer: 1023 characters and the
  // terminator. A smaller buffer gets the text through a full-size one, cut.
  // The length is measured, not taken from the return value, which Wine and
  // Windows disagree on for a cut text.
  constexpr size_t kSystemBuffer = 1024;
  char full[kSystemBuffer];
  char* out = dstSize >= kSystemBuffer ? dst : full;
  if (::wvsprintfA(out, format, args) < 0) out[0] = 0;
  out[kSystemBuffer - 1] = 0;
  size_t n = 0;
  while (out[n] != 0 && n < dstSize - 1) n++;
  if (out != dst) {
    for (size_t i = 0; i < n; i++) dst[i] = out[i];
  }
  dst[n] = 0;
  return static_cast<int>(n);
}

}  // namespace plat
