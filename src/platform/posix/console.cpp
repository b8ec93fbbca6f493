// The console checks of the zov tool.
#include <unistd.h>

#include "platform/platform.h"

namespace plat {

bool IsTerminal(StdStream stream) { return isatty(stream == StdStream::Input ? STDIN_FILENO : STDERR_FILENO) != 0; }

}  // namespace plat
