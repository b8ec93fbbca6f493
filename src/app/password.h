// The password of an encrypted archive: given on the command line, or asked
// once and then kept for the whole run.
#pragma once

#include <cstdint>

#include "app/frontend.h"

namespace app {

// Puts the password into `out` (`size` bytes, terminated) and returns true
// when it is not empty. A password given on the command line, or one typed
// earlier in the run, answers without a question (also a wrong one: the
// caller reports the failure). Otherwise the front-end asks; a typed answer
// is kept in enteredPassword and commandLinePassword for every later
// question. A cancelled question empties `out` and sets cancelState to 1.
[[nodiscard]] bool AskPassword(PasswordKind kind, const char* shownName, char* out, uint32_t size);

// Wipes every password copy the process keeps (the install settings' two and
// the key cache), at process end.
void WipePasswords();

}  // namespace app
