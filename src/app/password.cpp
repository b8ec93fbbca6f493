/*
 * Supplies an archive password from the command line, from an answer typed earlier, or from the
 * front-end's question. Any non-empty result is copied back into commandLinePassword, so later
 * calls answer without asking. WipePasswords clears both settings copies and resets the codec's
 * key cache.
 */
#include "app/password.h"

#include "app/install_settings.h"
#include "codec/aes.h"
#include "codec/wipe.h"
#include "util/strings.h"

namespace app {

namespace {

void CopyPassword(char* out, uint32_t size, const char* from) {
  if (size == 0) return;
  uint32_t i = 0;
  // i + 1 < size keeps room for the terminator, and a longer source is cut short.
  for (; i + 1 < size && from[i] != 0; i++) out[i] = from[i];
  out[i] = 0;
}

}  // namespace

bool AskPassword(PasswordKind kind, const char* shownName, char* out, uint32_t size) {
  InstallSettings& s = Settings();
  if (size == 0) return false;
  if (s.commandLinePassword[0] != 0) {
    CopyPassword(out, size, s.commandLinePassword);
  } else if (s.enteredPassword[0] != 0 ||
             CurrentFrontEnd().AskPassword(kind, shownName, s.enteredPassword, sizeof s.enteredPassword)) {
    // Terminates the answer even when the front-end filled the whole buffer.
    s.enteredPassword[sizeof s.enteredPassword - 1] = 0;
    CopyPassword(out, size, s.enteredPassword);
  } else {
    codec::WipeSecret(out, size);
    // A non-zero cancelState makes ReportMessage stay silent from now on.
    s.cancelState = 1;
  }
  if (out[0] != 0) CopyPassword(s.commandLinePassword, sizeof s.commandLinePassword, out);
  return out[0] != 0;
}

void WipePasswords() {
  InstallSettings& s = Settings();
  codec::WipeSecret(s.enteredPassword, sizeof s.enteredPassword);
  codec::WipeSecret(s.commandLinePassword, sizeof s.commandLinePassword);
  codec::ResetKeyCache();
}

}  // namespace app
