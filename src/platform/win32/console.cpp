// The console checks of the zov tool (own file: the module never links it).
#include <windows.h>
#include <io.h>

#include <cstdio>

#include "platform/platform.h"

namespace plat {

bool IsTerminal(StdStream stream) { return _isatty(_fileno(stream == StdStream::Input ? stdin : stderr)) != 0; }

bool SetInputEcho(bool on) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return false;
  mode = on ? (mode | ENABLE_ECHO_INPUT) : (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  return SetConsoleMode(input, mode) != 0;
}

}  // namespace plat
