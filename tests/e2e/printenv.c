/* printenv.exe: prints the variables a child of the module inherits, one per
 * line as name=[value] with the value's bytes unchanged, or "name unset". */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

static void Show(const char* name) {
  static char value[32768];
  DWORD n;
  SetLastError(0);
  n = GetEnvironmentVariableA(name, value, sizeof value);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
    printf("%s unset\n", name);
  else if (n >= sizeof value)
    printf("%s too long (%lu)\n", name, n);
  else
    printf("%s=[%s]\n", name, value);
}

int main(void) {
  _setmode(_fileno(stdout), _O_BINARY);  /* "\n", not "\r\n": scripts compare bytes */
  Show("sfxcmd");
  Show("sfxname");
  fflush(stdout);
  return 0;
}
