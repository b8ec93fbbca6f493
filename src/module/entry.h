// The process start and end of the module, as portable functions; WinMain
// (module/win32/win_main.cpp) only calls ModuleMain with the module's user
// interface.
#pragma once

#include "app/module_shell.h"

namespace sfx {

// Installs the memory-error handler, fills the lead-byte table, parses the
// command line into the install settings and publishes it as "sfxcmd"
// (unchanged, program name and quotes included), then takes the module's own
// path into moduleFileName and publishes it as "sfxname". Child processes
// inherit both variables.
void ProcessStart();

// The end steps: releases the user interface (when given), wipes the typed
// password, frees the archive comment, turns a cancelled run with no kept
// status into 255, marks the dialog closed (cancelState 2), waits for an
// elevated copy and ends the process with the kept status.
[[noreturn]] void ProcessEnd(app::ModuleShell* shell = nullptr);

// The whole module: start, the start dialog (when a shell is given), end.
// Never returns.
int ModuleMain(app::ModuleShell* shell);

}  // namespace sfx
