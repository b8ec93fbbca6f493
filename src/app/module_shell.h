// The interface through which the module's process start (module/entry.h)
// drives its user interface; ui/ implements it with the Win32 start dialog.
#pragma once

#include <cstdint>

#include "app/install_settings.h"

namespace app {

// The user interface around the start dialog, supplied by the front-end
// (src/ui/ for the module). The entry calls it in this order: Open, RunDialog,
// Close, then WaitForProcess when an elevated copy was started.
class ModuleShell {
 public:
  virtual ~ModuleShell() = default;
  // Before the dialog: icon and picture, the rich edit and common-control
  // libraries, the text views, the front-end.
  virtual void Open() = 0;
  // Runs the start dialog modally; extraction and everything else happen
  // inside it. False when the dialog could not be shown at all (no display,
  // no resources): nothing was installed.
  virtual bool RunDialog() = 0;
  // After the dialog: removes the temporary folder of TempMode, releases
  // what Open acquired (views, libraries, icon, picture).
  virtual void Close() = 0;
  // Waits for the elevated copy started by the dialog to end, keeping the
  // message queue drained. Returns that copy's exit code, or -1 when it cannot
  // be read.
  virtual int32_t WaitForProcess(ProcessHandle process) = 0;
};

}  // namespace app
