// NT security descriptors, process privileges and the named-stream check of
// a volume on Win32.
#include <windows.h>

#include "platform/platform.h"

namespace plat {
namespace {

bool HasWide(const WChar* wide) { return wide != nullptr && wide[0] != 0; }
LPCWSTR AsWide(const WChar* wide) { return reinterpret_cast<LPCWSTR>(wide); }

// Enables one privilege in the token; true when the system really granted it
// (AdjustTokenPrivileges succeeds without granting, leaving an error set).
bool EnableOne(HANDLE token, const char* privilege) {
  TOKEN_PRIVILEGES tp;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!::LookupPrivilegeValueA(nullptr, privilege, &tp.Privileges[0].Luid)) return false;
  if (!::AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr)) return false;
  return ::GetLastError() == ERROR_SUCCESS;
}

}  // namespace

bool HasFileSecurity() { return true; }

bool EnableSecurityPrivileges() {
  HANDLE token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  const bool held = EnableOne(token, "SeSecurityPrivilege");
  (void)EnableOne(token, "SeRestorePrivilege");
  ::CloseHandle(token);
  return held;
}

bool SetFileSecurity(const char* name, const WChar* wide, uint32_t information, const void* descriptor) {
  auto* sd = const_cast<PSECURITY_DESCRIPTOR>(descriptor);
  return HasWide(wide) ? ::SetFileSecurityW(AsWide(wide), information, sd) != 0
                       : ::SetFileSecurityA(name, information, sd) != 0;
}

bool VolumeHasNamedStreams(const char* name, const WChar* wide) {
  DWORD flags = 0;
  if (HasWide(wide)) {
    WCHAR full[2048];
    WCHAR root[2048];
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
  return (flags & FILE_NAMED_STREAMS) != 0;
}

}  // namespace plat
