// entry_probe.exe: runs the module's own process start (sfx::ProcessStart:
// lead bytes, command line, "sfxcmd", "sfxname") on its real command line,
// prints the parsed settings, then starts printenv.exe from its own folder
// with CreateProcess so that what a child inherits is seen for real. Exits
// with the child's exit code (125 when it cannot be started).
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "app/install_settings.h"
#include "module/entry.h"

int main() {
  sfx::ProcessStart();
  _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n": scripts compare bytes
  const app::InstallSettings& s = app::Settings();
  std::printf("destinationPath=[%s]\n", s.destinationPath);
  std::printf("setupParameters=[%s]\n", s.setupParameters);
  std::printf("commandLinePassword=[%s]\n", s.commandLinePassword);
  std::printf("silentMode=%d\n", static_cast<int>(s.silentMode));
  std::printf("silentFromCommandLine=%d\n", s.silentFromCommandLine ? 1 : 0);
  std::printf("elevatedRun=%d\n", s.elevatedRun ? 1 : 0);
  std::printf("moduleFileName=[%s]\n", s.moduleFileName);
  std::fflush(stdout);

  char child[MAX_PATH + 16];
  DWORD n = GetModuleFileNameA(nullptr, child, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 125;
  char* slash = std::strrchr(child, '\\');
  if (slash == nullptr) return 125;
  std::strcpy(slash + 1, "printenv.exe");

  char commandLine[] = "printenv.exe";
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(child, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return 125;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 125;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
