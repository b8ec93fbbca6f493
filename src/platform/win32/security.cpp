// NT security descriptors, process privileges and the named-stream check of
// a volume on Win32.
#include <windows.h>

#include "platform/platform.h"

// The A/W macros of <windows.h> would rename the platform functions.
#undef SetFileSecurity
#undef GetFileSecurity

namespace plat {
namespace {

// An empty wide name counts as absent, so each caller falls back to the narrow name.
bool HasWide(const WChar* wide) { return wide != nullptr && wide[0] != 0; }
LPCWSTR AsWide(const WChar* wide) { return reinterpret_cast<LPCWSTR>(wide); }

// Enables one privilege in the token; true when the system really granted it
// (AdjustTokenPrivileges succeeds without granting, leaving an error set).
bool EnableOne(HANDLE token, const char* privilege) {
  TOKEN_PRIVILEGES tp;
  // TOKEN_PRIVILEGES has room for exactly one entry, so one privilege needs no larger buffer.
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!::LookupPrivilegeValueA(nullptr, privilege, &tp.Privileges[0].Luid)) return false;
  if (!::AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr)) return false;
  // Success is judged by the error code because AdjustTokenPrivileges can return nonzero even when
  // the privilege was not granted.
  return ::GetLastError() == ERROR_SUCCESS;
}

}  // namespace

// On Win32 this layer always reports that security descriptors can be read and written.
bool HasFileSecurity() { return true; }

bool EnableSecurityPrivileges() {
  HANDLE token;
  // Only TOKEN_ADJUST_PRIVILEGES is requested, because the previous privilege state is never asked
  // for.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  // Only the security privilege decides the result; the restore privilege is requested too, but
  // whether it was granted is dropped.
  const bool held = EnableOne(token, "SeSecurityPrivilege");
  (void)EnableOne(token, "SeRestorePrivilege");
  ::CloseHandle(token);
  return held;
}

bool SetFileSecurity(const char* name, const WChar* wide, uint32_t information, const void* descriptor) {
  // Win32 takes a non-const descriptor, so the const is cast away; `information` is the
  // SECURITY_INFORMATION bit mask.
  auto* sd = const_cast<PSECURITY_DESCRIPTOR>(descriptor);
  return HasWide(wide) ? ::SetFileSecurityW(AsWide(wide), information, sd) != 0
                       : ::SetFileSecurityA(name, information, sd) != 0;
}

bool VolumeHasNamedStreams(const char* name, const WChar* wide) {
  DWORD flags = 0;
  if (HasWide(wide)) {
    WCHAR full[2048];
    WCHAR root[2048];
    // GetFullPathName returns the size it needs when the buffer is too small, so n >= 2048 means
    // the path did not fit. GetVolumePathName then gives the volume's root, such as "C:\" for
    // "C:\dir\f.txt".
    const DWORD n = ::GetFullPathNameW(AsWide(wide), 2048, full, nullptr);
    if (n == 0 || n >= 2048 || !::GetVolumePathNameW(full, root, 2048)) return false;
    if (!::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
  } else {
    char full[2048];
    char root[2048];
    const DWORD n = ::GetFullPathNameA(name, 2048, full, nullptr);
    if (n == 0 || n >= 2048 || !::GetVolumePathNameA(full, root, 2048)) return false;
    if (!::GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
  }
  // Any failure above yields false, so the caller treats an unknown volume as one without named
  // streams.
  return (flags & FILE_NAMED_STREAMS) != 0;
}

}  // namespace plat

namespace plat {
namespace {

// FindFirstStreamW and FindNextStreamW came with Vista: looked up at run time.
struct StreamData {
  // Laid out like the system's stream record (a size, then a name of MAX_PATH + 36 characters), so
  // FindFirstStreamW and FindNextStreamW can fill it directly.
  LARGE_INTEGER size;
  WCHAR name[MAX_PATH + 36];
};
using FindFirstStreamFn = HANDLE(WINAPI*)(LPCWSTR, int, LPVOID, DWORD);
using FindNextStreamFn = BOOL(WINAPI*)(HANDLE, LPVOID);

template <typename Fn>
Fn Kernel32Function(const char* name) {
  // kernel32 is loaded in every Win32 process, so GetModuleHandleA is enough. The result is null
  // when the export is absent, and callers check for that.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), name)));
}

// Copies ":name" from ":name:$DATA"; false for the file's own data ("::$DATA").
bool TakeStream(const StreamData& d, WChar* streamName, uint64_t* size) {
  // For ":Zone.Identifier:$DATA" the loop copies ":Zone.Identifier". The `n == 0` test lets the
  // leading ':' through and stops at the second one. At most kStreamNameSize - 1 characters are
  // copied.
  if (d.name[0] != ':' || d.name[1] == ':') return false;
  size_t n = 0;
  while (d.name[n] != 0 && (n == 0 || d.name[n] != ':') && n + 1 < kStreamNameSize) {
    streamName[n] = d.name[n];
    n++;
  }
  streamName[n] = 0;
  *size = static_cast<uint64_t>(d.size.QuadPart);
  return true;
}

}  // namespace

uint32_t GetFileSecurity(const char* name, const WChar* wide, uint32_t information, void* buffer, uint32_t size) {
  DWORD needed = 0;
  const BOOL ok = HasWide(wide) ? ::GetFileSecurityW(AsWide(wide), information, buffer, size, &needed)
                                : ::GetFileSecurityA(name, information, buffer, size, &needed);
  // Success reports the bytes used; when `needed` is 0 or larger than the buffer, `size` is
  // reported instead.
  if (ok) return needed != 0 && needed <= size ? needed : size;
  // On a buffer that is too small, the size needed is returned, so the caller can allocate that
  // much and call again. Zero means any other failure.
  return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER ? needed : 0;
}

bool FindNextStream(FindId f, WChar* streamName, uint64_t* size) {
  const auto next = Kernel32Function<FindNextStreamFn>("FindNextStreamW");
  if (next == nullptr || f == kInvalidFind) return false;
  StreamData d;
  // The loop skips the file's own data stream; false means no further named stream, or an error.
  while (next(reinterpret_cast<HANDLE>(f), &d)) {
    if (TakeStream(d, streamName, size)) return true;
  }
  return false;
}

FindId FindFirstStream(const WChar* wide, WChar* streamName, uint64_t* size) {
  const auto first = Kernel32Function<FindFirstStreamFn>("FindFirstStreamW");
  if (first == nullptr || !HasWide(wide)) return kInvalidFind;
  StreamData d;
  // FindStreamInfoStandard is info level 0; the flags argument must be 0.
  const HANDLE h = first(AsWide(wide), 0 /* FindStreamInfoStandard */, &d, 0);
  if (h == INVALID_HANDLE_VALUE) return kInvalidFind;
  const FindId f = reinterpret_cast<FindId>(h);
  // The first record is often the file's own "::$DATA", so the search continues. With no named
  // stream the handle is closed here, and the caller owns only a handle that is actually returned.
  if (TakeStream(d, streamName, size) || FindNextStream(f, streamName, size)) return f;
  ::FindClose(h);
  return kInvalidFind;
}

void FindCloseStream(FindId f) {
  // Tolerates kInvalidFind, so callers may close without checking.
  if (f != kInvalidFind) (void)::FindClose(reinterpret_cast<HANDLE>(f));
}

}  // namespace plat
