// Shared pieces of the POSIX half of the platform layer: the last-error cell,
// errno -> Win32 error mapping, UTF-8/UTF-16 helpers and the conversion of the
// core's names into POSIX paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace plat::posix {

// Win32 error codes the POSIX half reports.
enum : uint32_t {
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorNotSameDevice = 17,
  kErrorNoMoreFiles = 18,
  kErrorWriteProtect = 19,
  kErrorGenFailure = 31,
  kErrorHandleDiskFull = 39,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorNegativeSeek = 131,
  kErrorSeekOnDevice = 132,
  kErrorDirNotEmpty = 145,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorEnvVarNotFound = 203,
  kErrorFilenameExceedRange = 206,
  kErrorFileTooLarge = 223,
  kErrorDirectory = 267,
  kErrorIoDevice = 1117,
  kErrorNoUnicodeTranslation = 1113,
  kErrorCantResolveFilename = 1921,
};

// Maps errno onto a Win32 error code. ENOENT needs the path: Windows says 3
// (path not found) when a folder on the way is missing and 2 (file not found)
// when only the last component is; pass the path that failed.
uint32_t MapErrno(int err, const char* path);
// SetLastError(MapErrno(errno, path)).
void SetErrorFromErrno(const char* path = nullptr);

// ---- UTF-8 / UTF-16 ---------------------------------------------------------

// Decodes one UTF-8 sequence at p (n > 0 bytes available). Returns the bytes
// consumed (at least 1) and the code point in *cp. An ill-formed sequence
// consumes its longest valid prefix (at least the first byte) and gives
// *cp = kBadByteBase + first byte, so that callers can tell bad bytes apart.
constexpr uint32_t kBadByteBase = 0x110000;
size_t DecodeUtf8(const uint8_t* p, size_t n, uint32_t* cp);

// Whole-buffer conversions with Win32 counting rules: return the units
// written, or with dstSize 0 the units needed; 0 with error 122 when dst is too
// small. Bad UTF-8 becomes U+FFFD, unpaired surrogates become U+FFFD.
int Utf8ToUtf16(const char* src, size_t srcLen, WChar* dst, int dstSize);
int Utf16ToUtf8(const WChar* src, size_t srcLen, char* dst, int dstSize);

// Simple upper-case folding of one code point (ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic); other code points are returned unchanged.
uint32_t FoldUpper(uint32_t cp);

// ---- names ------------------------------------------------------------------

// Large enough for 1024 UTF-16 units in UTF-8 (3 bytes each at most, since a
// surrogate pair is 2 units for 4 bytes) plus the terminator.
constexpr size_t kPathBuffer = 4096;

// A core name as POSIX calls want it: the wide name (converted to UTF-8) when
// it is non-null and non-empty, the narrow one (already UTF-8) otherwise.
// The core builds paths with '\' as the separator (CreateFolderChain splits at
// '\' only), so every '\' becomes '/'; a Linux name holding a backslash cannot
// be reached through this layer, which is the price of running the Windows
// path logic unchanged.
class NativeName {
 public:
  NativeName(const char* narrow, const WChar* wide);
  NativeName(const NativeName&) = delete;
  NativeName& operator=(const NativeName&) = delete;
  // False when the name could not be formed (the last error is set then).
  bool ok() const { return ok_; }
  const char* path() const { return buffer_; }

 private:
  char buffer_[kPathBuffer];
  bool ok_ = false;
};

// The name part of a path (after the last '/', trailing '/' ignored) starts
// with '.' and is not "." or "..": the POSIX idea of a hidden name.
bool IsHiddenName(const char* path);

// What the core calls a file time, from a POSIX time.
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

// Attributes of a stat result and its name: 0x10 for folders, 0x20 for the
// rest; 0x1 when the owner has no write bit; 0x2 for hidden names.
uint32_t AttributesFromMode(uint32_t mode, const char* path);

}  // namespace plat::posix
