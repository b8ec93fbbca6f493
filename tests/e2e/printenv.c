/* printenv.exe: prints the variables a child of the module inherits, one per
 * line as name=[value] with the value in the ANSI code page, or "name unset".
 *
 * The value is read with GetEnvironmentVariableW and converted here: Wine 8's
 * GetEnvironmentVariableA cuts a double-byte value to its length in UTF-16
 * units (11 bytes of code page 932 come back as 9), although the variable
 * itself is stored whole. */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

static void Show(const char* name, const wchar_t* wideName) {
  static wchar_t wide[32768];
  static char value[65536];
  DWORD n;
  int bytes;
  SetLastError(0);
  n = GetEnvironmentVariableW(wideName, wide, sizeof wide / sizeof wide[0]);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    printf("%s unset\n", name);
    return;
  }
  if (n >= sizeof wide / sizeof wide[0]) {
    printf("%s too long (%lu)\n", name, n);
    return;
  }
  bytes = WideCharToMultiByte(CP_ACP, 0, wide, (int)n, value, (int)sizeof value - 1, NULL, NULL);
  if (bytes == 0 && n != 0) {
    printf("%s not convertible (error %lu)\n", name, GetLastError());
    return;
  }
  value[bytes] = '\0';
  printf("%s=[%s]\n", name, value);
}

int main(void) {
  _setmode(_fileno(stdout), _O_BINARY); /* "\n", not "\r\n": scripts compare bytes */
  Show("sfxcmd", L"sfxcmd");
  Show("sfxname", L"sfxname");
  fflush(stdout);
  return 0;
}
