/* launch.exe PROGRAM: starts PROGRAM with the exact command line read from
 * standard input (raw bytes in the ANSI code page, no terminator, nothing
 * stripped), waits for it, prints "exit=0x%08lx" with the full 32-bit exit
 * code and exits with that code.
 *
 * Wine (and the Windows C runtime) rebuild a command line from argv with
 * their own quoting, so a test cannot pass '-d"C:\My Files"', an unbalanced
 * quote or a tab through them; CreateProcessA can. The full exit code also
 * tells a crash (0xC0000005) from an exit status of 5, which the 8-bit Unix
 * exit status of wine cannot. Standard output and error are handed to the
 * child, so a console child's output reaches the test script. */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

static HANDLE Inheritable(DWORD which) {
  HANDLE h = GetStdHandle(which), dup = NULL;
  if (h == NULL || h == INVALID_HANDLE_VALUE) return NULL;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return NULL;
  return dup;
}

int main(int argc, char** argv) {
  static char line[65536];
  DWORD length = 0, got = 0, code = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;

  _setmode(_fileno(stdout), _O_BINARY);  /* "\n", not "\r\n": scripts compare bytes */
  if (argc != 2) {
    fprintf(stderr, "usage: launch.exe PROGRAM < command-line\n");
    return 120;
  }
  while (length < sizeof line - 1 &&
         ReadFile(in, line + length, (DWORD)(sizeof line - 1 - length), &got, NULL) && got > 0)
    length += got;
  if (length == sizeof line - 1) {
    fprintf(stderr, "launch.exe: command line too long\n");
    return 121;
  }
  line[length] = '\0';

  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = NULL;
  si.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
  si.hStdError = Inheritable(STD_ERROR_HANDLE);
  fflush(stdout);
  if (!CreateProcessA(argv[1], line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
    fprintf(stderr, "launch.exe: cannot start %s (error %lu)\n", argv[1], GetLastError());
    return 122;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  if (!GetExitCodeProcess(pi.hProcess, &code)) code = 123;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  printf("exit=0x%08lx\n", code);
  fflush(stdout);
  return (int)code;
}
