// The process start and end of the module, as portable functions; the
// platform's WinMain (src/platform/win32/module_main.cpp) only calls
// ModuleMain with the module's user interface.
#pragma once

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
  // inside it.
  virtual void RunDialog() = 0;
  // After the dialog: releases what Open acquired (views, libraries, icon,
  // picture).
  virtual void Close() = 0;
  // Waits for the elevated copy started by the dialog to end, keeping the
  // message queue drained. Returns that copy's exit code, or -1 when it cannot
  // be read.
  virtual int32_t WaitForProcess(ProcessHandle process) = 0;
};

// Fills the lead-byte table, parses the command line into the install
// settings and publishes it as "sfxcmd" (unchanged, program name and quotes
// included), then takes the module's own path into moduleFileName and
// publishes it as "sfxname". Child processes inherit both variables.
void ProcessStart();

// The end steps: releases the user interface (when given), wipes the typed
// password, frees the archive comment, turns a cancelled run with no kept
// status into 255, marks the dialog closed (cancelState 2), waits for an
// elevated copy and ends the process with the kept status.
[[noreturn]] void ProcessEnd(ModuleShell* shell = nullptr);

// The whole module: start, the start dialog (when a shell is given), end.
// Never returns.
int ModuleMain(ModuleShell* shell);

}  // namespace app
