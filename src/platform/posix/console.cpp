// The console checks of the zov tool.
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"

namespace plat {

bool IsTerminal(StdStream stream) { return isatty(stream == StdStream::Input ? STDIN_FILENO : STDERR_FILENO) != 0; }

bool SetInputEcho(bool on) {
  termios mode;
  // tcgetattr fails when standard input is a file or a pipe, so the function returns false there
  // without changing anything.
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return false;
  if (on) {
    mode.c_lflag |= ECHO;
  } else {
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  // TCSAFLUSH applies the new mode after pending output is written and discards typed input not
  // yet read.
  return tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode) == 0;
}

}  // namespace plat
