// The console checks of the zov tool (own file: the module never links it).
#include <io.h>

#include <cstdio>

#include "platform/platform.h"

namespace plat {

bool IsTerminal(StdStream stream) { return _isatty(_fileno(stream == StdStream::Input ? stdin : stderr)) != 0; }

}  // namespace plat
