// The operating-system seam. Everything outside src/platform/ reaches the
// system through these functions only; src/platform/win32 implements them with
// the Win32 API (the module and zov.exe), src/platform/posix with POSIX (the
// native zov and the unit tests).
//
// The interface is named after what callers need, in Win32 terms where the
// core relies on a Win32 result:
//  - error numbers are Win32 error codes (2 file not found, 3 path not found,
//    5 access denied, 18 no more files, 183 already exists, ...); the POSIX
//    half maps errno onto them;
//  - attributes are Win32 attribute bits (0x1 read-only, 0x2 hidden,
//    0x4 system, 0x10 folder, 0x20 archive, 0x80 normal);
//  - file times are 64-bit counts of 100 ns since 1601-01-01 UTC (FILETIME).
//
// Names come as a narrow name (ANSI code page) plus an optional wide name
// (UTF-16). A function that takes both uses the wide name when it is non-null
// and non-empty, the narrow one otherwise; whether a wide name is passed at all
// (the NT-family rule) is the caller's decision. On POSIX the ANSI code page is
// UTF-8 and the OEM code page is DOS code page 437, and '\' in a name given to
// a file function is a separator like '/' (the core builds paths with '\').
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// <windows.h> defines several of the names below as macros (GetCommandLine ->
// GetCommandLineA, OemToAnsi -> OemToCharA, ...), which would rename the
// plat:: functions in files that include both. When <windows.h> comes first,
// the macros are dropped here (call the A or W functions by their full names);
// when it comes later, the forwarders at the end of this header catch the
// renamed calls.
#ifdef _WIN32
#undef GetCommandLine
#undef GetModuleFileName
#undef SetEnvironmentVariable
#undef GetEnvironmentVariable
#undef CreateDirectory
#undef DeleteFile
#undef MoveFile
#undef RemoveDirectory
#undef GetFileAttributes
#undef SetFileAttributes
#undef GetFullPathName
#undef GetTempPath
#undef SetCurrentDirectory
#undef GetCurrentDirectory
#undef OemToAnsi
#undef AnsiToOem
#undef OemToAnsiBuff
#undef AnsiToOemBuff
#endif

namespace plat {

using WChar = char16_t;  // one UTF-16 unit; wchar_t on Windows has the same layout

// ---- process ---------------------------------------------------------------

// Restricts the DLL search to the system folder. Called first thing at process
// start, before anything loads a library. No-op on POSIX.
void HardenDllSearch();

// Loads a system library by its full path in the system folder ("riched20.dll"
// -> C:\windows\system32\riched20.dll). Returns null on failure or on POSIX.
void* LoadSystemLibrary(const char* dllName);

// Platform identifier and major version as GetVersionExA reports them.
// POSIX reports an NT-family system (platform 2, major 10).
struct VersionInfo {
  uint32_t platformId;
  uint32_t major;
  uint32_t minor;
};
VersionInfo GetVersion();

// The whole command line as the system gives it (GetCommandLineA). On POSIX it
// is rebuilt from /proc/self/cmdline, arguments with blanks quoted.
const char* GetCommandLine();

// Full path of the running executable; returns its length, 0 on failure.
uint32_t GetModuleFileName(char* buffer, uint32_t size);

// Environment variables of the process (inherited by child processes).
bool SetEnvironmentVariable(const char* name, const char* value);
// Copies the value into buffer; returns its length, 0 when the variable is
// absent; when the buffer is too small returns the size needed (terminator
// included) and leaves the buffer unspecified, as GetEnvironmentVariableA.
uint32_t GetEnvironmentVariable(const char* name, char* buffer, uint32_t size);
// Replaces every %NAME% of a variable that exists by its value; other text,
// and a reference to a variable that does not exist, stays as it is
// (ExpandEnvironmentStringsA, named apart from its macro). Returns the size
// needed, terminator included; when that exceeds `size` the buffer is
// unspecified. 0 on failure.
uint32_t ExpandEnvironment(const char* source, char* buffer, uint32_t size);

// Milliseconds since an arbitrary start, wrapping at 2^32 (GetTickCount).
uint32_t GetTickCount();

// Ends the process at once with the code; no destructors, no atexit handlers.
[[noreturn]] void ExitProcess(uint32_t code);

uint32_t GetLastError();
void SetLastError(uint32_t code);

// Whether the C library's stdin or stderr is a terminal (a console), not a
// file or a pipe. For the zov tool's prompts and progress bar.
enum class StdStream { Input, Error };
bool IsTerminal(StdStream stream);
// Turns the echo of typed characters on the console input on or off (for
// password prompts). False when the input is not a console.
bool SetInputEcho(bool on);

// Fills `p` with n bytes from the system's cryptographic random source
// (getrandom on Linux, RtlGenRandom on Windows); false when it fails. Never
// derived from the time.
[[nodiscard]] bool RandomBytes(void* p, size_t n);

// ---- memory (the process heap) -------------------------------------------------

void* HeapAlloc(size_t n);              // null on failure
void HeapFree(void* p);                 // p may be null
void* HeapReAlloc(void* p, size_t n);   // p must be non-null; null on failure, p kept

// ---- code pages -------------------------------------------------------------

enum class CodePage { Ansi, Oem };

// MultiByteToWideChar / WideCharToMultiByte over the whole string with its
// terminator (srcLen < 0) or over srcLen units. Return the units written (the
// terminator counted when converted), 0 on failure (buffer too small or bad
// input; the last error is set). dstSize 0 asks for the size needed.
int MultiByteToWide(CodePage cp, const char* src, int srcLen, WChar* dst, int dstSize);
int WideToMultiByte(CodePage cp, const WChar* src, int srcLen, char* dst, int dstSize);

// Lead bytes and the maximum character size of the ANSI code page.
bool IsDBCSLeadByte(uint8_t byte);
uint32_t AnsiMaxCharSize();  // GetCPInfo(CP_ACP).MaxCharSize
uint32_t AnsiCodePage();     // GetACP(); 65001 on POSIX
uint32_t OemCodePage();      // GetOEMCP(); 437 on POSIX

// OemToCharBuffA / CharToOemBuffA: converts n bytes; src and dst may be equal.
void OemToAnsiBuff(const char* src, char* dst, uint32_t n);
void AnsiToOemBuff(const char* src, char* dst, uint32_t n);
// OemToCharA / CharToOemA on a whole terminated string into dst of dstSize
// bytes (src and dst may be equal). On POSIX the ANSI form of a non-ASCII OEM
// character is a multi-byte UTF-8 sequence, which the byte-for-byte *Buff
// functions cannot produce (they pass bytes >= 0x80 through unchanged there);
// use these for names. False when the result does not fit (dst then empty).
bool OemToAnsi(const char* src, char* dst, uint32_t dstSize);
bool AnsiToOem(const char* src, char* dst, uint32_t dstSize);

// CharUpperA on a single character: the upper case of one ANSI byte.
uint8_t CharUpperByte(uint8_t c);

// CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, ...)
// over aLen and bLen bytes (-1 = up to the terminator). Returns -1, 0 or 1.
int CompareNoCase(const char* a, int aLen, const char* b, int bLen);

// wvsprintfA: formats into dst, at most min(dstSize - 1, 1023) characters,
// always terminated; returns the characters written. The Win32 half uses the
// system formatter (no C runtime printf in the module), so only its
// conversions are portable: %s %c %d %i %u %x %X %lu %ld with flags and width;
// no floating point, no 64-bit conversions.
int FormatV(char* dst, size_t dstSize, const char* format, va_list args);

// ---- files ------------------------------------------------------------------

using FileId = intptr_t;
constexpr FileId kInvalidFile = -1;

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };
enum class FileType { Unknown = 0, Disk = 1, Char = 2, Pipe = 3 };  // GetFileType values

// CreateFileA/W, open existing: read access, plus write when update; sharing
// read, plus write when shareWrite; sequential-scan hint.
FileId OpenExisting(const char* name, const WChar* wide, bool update, bool shareWrite);
// CreateFileA/W, create always: read and write access, sharing read.
FileId CreateAlways(const char* name, const WChar* wide);
// CreateFileA, open existing, generic write, sharing read and write, backup
// semantics, so that folders open too (used to set folder times).
FileId OpenForTimes(const char* name);

// ReadFile / WriteFile; *done receives the bytes moved, also on a partial failure.
bool ReadFile(FileId f, void* buffer, uint32_t count, uint32_t* done);
bool WriteFile(FileId f, const void* buffer, uint32_t count, uint32_t* done);
// SetFilePointer with a 64-bit distance; false on failure (the last error set).
bool SetFilePointer(FileId f, int64_t distance, SeekOrigin origin, int64_t* newPosition);
bool SetEndOfFile(FileId f);
bool CloseHandle(FileId f);
FileType GetFileType(FileId f);
// SetFileTime; a null pointer leaves that time unchanged.
bool SetFileTime(FileId f, const uint64_t* creation, const uint64_t* access, const uint64_t* write);

// The standard handles (0 input, 1 output, 2 error) as files; never closed.
FileId StdHandle(int which);

// ---- NT security and named streams -----------------------------------------

// True where files carry NT security descriptors (Windows); false elsewhere,
// where the other three calls below do nothing and fail.
bool HasFileSecurity();
// Opens the process token, enables "SeSecurityPrivilege" and then
// "SeRestorePrivilege", closes the token. True when the security privilege
// was really granted (lookup and adjustment succeeded and the last error is 0).
bool EnableSecurityPrivileges();
// SetFileSecurityW (wide name given) or SetFileSecurityA with a self-relative
// descriptor; `information` is the SECURITY_INFORMATION mask.
bool SetFileSecurity(const char* name, const WChar* wide, uint32_t information, const void* descriptor);
// True when the volume that holds `name` keeps named streams
// (FILE_NAMED_STREAMS). Where it does not, "name:stream" would make a file of
// that name, so no stream may be written there.
bool VolumeHasNamedStreams(const char* name, const WChar* wide);
// The self-relative descriptor of `name` (the parts in `information`) into
// buffer: its size, which is larger than `size` when the buffer was too
// small (nothing written then), or 0 on failure.
uint32_t GetFileSecurity(const char* name, const WChar* wide, uint32_t information, void* buffer, uint32_t size);

// ---- names in the file system ----------------------------------------------

uint32_t GetFileAttributes(const char* name, const WChar* wide);  // 0xFFFFFFFF on failure
bool SetFileAttributes(const char* name, const WChar* wide, uint32_t attributes);
bool DeleteFile(const char* name, const WChar* wide);
bool MoveFile(const char* from, const WChar* wideFrom, const char* to, const WChar* wideTo);
// Renames `from` to `to`, replacing an existing `to` in one step (the tool's
// archive updates; MoveFileEx with MOVEFILE_REPLACE_EXISTING, rename).
bool MoveFileReplacing(const char* from, const char* to);
bool CreateDirectory(const char* name, const WChar* wide);
// Creates a new folder that only the current user can open (on NT from
// Windows 2000 a protected DACL with one inheritable ACE for the process's
// user; POSIX mode 0700; the older family has no security and creates a plain
// folder). Fails when the name exists already.
bool CreatePrivateDirectory(const char* name);
bool RemoveDirectory(const char* name, const WChar* wide);
// GetFullPathNameA: returns the length written (without terminator), or the
// size needed when the buffer is too small, 0 on failure.
uint32_t GetFullPathName(const char* name, char* buffer, uint32_t size);
// MoveFileEx(name, null, MOVEFILE_DELAY_UNTIL_REBOOT): the file is removed at
// the next system start. POSIX has no such thing and returns false.
bool DeleteAtReboot(const char* name);
// The folder for temporary files, with a trailing separator; returns its length.
uint32_t GetTempPath(char* buffer, uint32_t size);
// The process's current folder (relative names are made under it):
// SetCurrentDirectoryA, and GetCurrentDirectoryA, which returns the length
// written (without terminator), the size needed when the buffer is too small,
// 0 on failure.
bool SetCurrentDirectory(const char* name);
uint32_t GetCurrentDirectory(char* buffer, uint32_t size);

// ---- time --------------------------------------------------------------------

struct SystemTime {  // SYSTEMTIME
  uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
bool FileTimeToLocalFileTime(uint64_t utc, uint64_t* local);
bool LocalFileTimeToFileTime(uint64_t local, uint64_t* utc);
bool FileTimeToSystemTime(uint64_t fileTime, SystemTime* st);
bool SystemTimeToFileTime(const SystemTime& st, uint64_t* fileTime);

// ---- folder scans -----------------------------------------------------------

using FindId = intptr_t;
constexpr FindId kInvalidFind = -1;

// One entry of a scan: WIN32_FIND_DATAA/W with the names converted.
struct FindDataA {
  uint32_t attributes;
  uint64_t creationTime, accessTime, writeTime;
  uint64_t size;
  char name[260];
  char shortName[14];
};
struct FindDataW {
  uint32_t attributes;
  uint64_t creationTime, accessTime, writeTime;
  uint64_t size;
  WChar name[260];
  WChar shortName[14];
};
// FindFirstFileA/W over a mask whose name part may hold '*' and '?'.
// Return kInvalidFind with the last error set (2, 3 or 18 when nothing matched).
FindId FindFirstFileA(const char* mask, FindDataA* data);
FindId FindFirstFileW(const WChar* mask, FindDataW* data);
bool FindNextFileA(FindId f, FindDataA* data);   // false with error 18 at the end
bool FindNextFileW(FindId f, FindDataW* data);
void FindClose(FindId f);

// The named data streams of a file (FindFirstStreamW, where the system has
// it): each as ":name" (the ":$DATA" type dropped) and its size; the file's
// own data stream is passed over. kInvalidFind when there are none to show.
constexpr size_t kStreamNameSize = 300;  // ":name" with its terminator
FindId FindFirstStream(const WChar* wide, WChar* streamName, uint64_t* size);
bool FindNextStream(FindId f, WChar* streamName, uint64_t* size);
void FindCloseStream(FindId f);

// ---- threads (the zov tool only) ------------------------------------------

// The processors the system runs programs on (at least 1).
uint32_t ProcessorCount();

// A thread running fn(arg): nullptr when none could be started. JoinThread
// waits for fn to return and frees the handle.
struct Thread;
Thread* StartThread(void (*fn)(void*), void* arg);
void JoinThread(Thread* thread);

// A counting semaphore (nullptr when none could be had): PostSemaphore adds
// one, WaitSemaphore waits until the count is above zero and takes one. What
// a thread wrote before a post is seen by the thread whose wait it let through.
struct Semaphore;
Semaphore* NewSemaphore(uint32_t initial);
void FreeSemaphore(Semaphore* s);
void PostSemaphore(Semaphore* s);
void WaitSemaphore(Semaphore* s);

#ifdef _WIN32
// Targets of the <windows.h> macros (see the top of this header), for files
// that include <windows.h> after this header.
inline const char* GetCommandLineA() { return GetCommandLine(); }
inline uint32_t GetModuleFileNameA(char* buffer, uint32_t size) { return GetModuleFileName(buffer, size); }
inline bool SetEnvironmentVariableA(const char* name, const char* value) { return SetEnvironmentVariable(name, value); }
inline uint32_t GetEnvironmentVariableA(const char* name, char* buffer, uint32_t size) {
  return GetEnvironmentVariable(name, buffer, size);
}
inline uint32_t GetFileAttributesA(const char* name, const WChar* wide) { return GetFileAttributes(name, wide); }
inline bool SetFileAttributesA(const char* name, const WChar* wide, uint32_t attributes) {
  return SetFileAttributes(name, wide, attributes);
}
inline bool DeleteFileA(const char* name, const WChar* wide) { return DeleteFile(name, wide); }
inline bool MoveFileA(const char* from, const WChar* wideFrom, const char* to, const WChar* wideTo) {
  return MoveFile(from, wideFrom, to, wideTo);
}
inline bool CreateDirectoryA(const char* name, const WChar* wide) { return CreateDirectory(name, wide); }
inline bool RemoveDirectoryA(const char* name, const WChar* wide) { return RemoveDirectory(name, wide); }
inline uint32_t GetFullPathNameA(const char* name, char* buffer, uint32_t size) {
  return GetFullPathName(name, buffer, size);
}
inline uint32_t GetTempPathA(char* buffer, uint32_t size) { return GetTempPath(buffer, size); }
inline bool SetCurrentDirectoryA(const char* name) { return SetCurrentDirectory(name); }
inline uint32_t GetCurrentDirectoryA(char* buffer, uint32_t size) { return GetCurrentDirectory(buffer, size); }
inline bool OemToCharA(const char* src, char* dst, uint32_t dstSize) { return OemToAnsi(src, dst, dstSize); }
inline bool CharToOemA(const char* src, char* dst, uint32_t dstSize) { return AnsiToOem(src, dst, dstSize); }
inline void OemToCharBuffA(const char* src, char* dst, uint32_t n) { OemToAnsiBuff(src, dst, n); }
inline void CharToOemBuffA(const char* src, char* dst, uint32_t n) { AnsiToOemBuff(src, dst, n); }
#endif

}  // namespace plat
