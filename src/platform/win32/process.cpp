// Process services on Win32: DLL search hardening, version, command line,
// module path, environment, tick count, exit, last error and the process heap.
// The build targets Windows XP (_WIN32_WINNT 0x0501), and the module must also
// start on the older family, so anything newer is looked up at run time.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace plat {
namespace {

// GetProcAddress result as a typed pointer; the detour through void(*)()
// is the cast GCC accepts between unrelated function types.
template <typename Fn>
Fn LoadProc(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace

void HardenDllSearch() {
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  // SetDefaultDllDirectories is missing on XP, and on Vista/7 without
  // KB2533623. LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800) is spelled out because the
  // XP headers do not define it.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  if (auto setDefault = LoadProc<SetDefaultDllDirectoriesFn>(kernel, "SetDefaultDllDirectories")) {
    (void)setDefault(0x800);
  }
  // An empty string takes the current folder out of the search order (XP SP1 and later).
  using SetDllDirectoryWFn = BOOL(WINAPI*)(LPCWSTR);
  if (auto setDllDirectory = LoadProc<SetDllDirectoryWFn>(kernel, "SetDllDirectoryW")) {
    (void)setDllDirectory(L"");
  }
}

void* LoadSystemLibrary(const char* dllName) {
  char path[MAX_PATH + 64];
  const UINT n = ::GetSystemDirectoryA(path, MAX_PATH);
  const size_t nameLen = strlen(dllName);
  if (n == 0 || n >= MAX_PATH || n + 1 + nameLen + 1 > sizeof path) return nullptr;
  path[n] = '\\';
  memcpy(path + n + 1, dllName, nameLen + 1);
  // With a full path, the altered search order looks for the library's own
  // dependencies next to it (in the system folder), not in the current one.
  return ::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

VersionInfo GetVersion() {
  OSVERSIONINFOA info;
  memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  // GetVersionExA is deprecated because Windows 8.1 and later report the
  // version the manifest claims; that reported version is what we want (the
  // platform id and the major version as the program sees them).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL ok = ::GetVersionExA(&info);
#pragma GCC diagnostic pop
  if (!ok) return VersionInfo{0, 0, 0};
  return VersionInfo{info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion};
}

const char* GetCommandLine() { return ::GetCommandLineA(); }

uint32_t GetModuleFileName(char* buffer, uint32_t size) { return ::GetModuleFileNameA(nullptr, buffer, size); }

bool SetEnvironmentVariable(const char* name, const char* value) {
  return ::SetEnvironmentVariableA(name, value) != 0;
}

uint32_t GetEnvironmentVariable(const char* name, char* buffer, uint32_t size) {
  return ::GetEnvironmentVariableA(name, buffer, size);
}

uint32_t ExpandEnvironment(const char* source, char* buffer, uint32_t size) {
  return ::ExpandEnvironmentStringsA(source, buffer, size);
}

uint32_t GetTickCount() { return ::GetTickCount(); }

void ExitProcess(uint32_t code) {
  // The console tool may have buffered output; the module has none, and the
  // flush costs it nothing.
  fflush(nullptr);
  ::ExitProcess(code);
}

uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t code) { ::SetLastError(code); }

void* HeapAlloc(size_t n) { return ::HeapAlloc(::GetProcessHeap(), 0, n); }
void HeapFree(void* p) {
  if (p != nullptr) ::HeapFree(::GetProcessHeap(), 0, p);
}
void* HeapReAlloc(void* p, size_t n) { return ::HeapReAlloc(::GetProcessHeap(), 0, p, n); }

}  // namespace plat
