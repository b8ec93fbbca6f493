// The module's command line: -d<folder>, -p<password>, -s, -s1, -s2,
// -sp<parameters> and -el, with '-' or '/' and in any letter case.
#pragma once

#include "app/install_settings.h"

namespace sfx {

// Fills the command-line fields of `settings` from `text` (the whole line,
// program name first). Switches apply in order, a later one overwriting an
// earlier one; unknown switches and plain tokens are ignored. `text` may be
// null (nothing happens).
void ParseCommandLine(const char* text, app::InstallSettings& settings);

// The same on the process-wide settings.
void ParseCommandLine(const char* text);

}  // namespace sfx
