// The process start and end of the module, as portable functions; the
// platform's WinMain (src/platform/win32/module_main.cpp) only calls
// ModuleMain.
#pragma once

namespace app {

// Fills the lead-byte table, parses the command line into the install
// settings and publishes it as "sfxcmd" (unchanged, program name and quotes
// included), then takes the module's own path into moduleFileName and
// publishes it as "sfxname". Child processes inherit both variables.
void ProcessStart();

// The end steps: wipes the typed password, frees the archive comment, turns a
// cancelled run with no kept status into 255, marks the dialog closed
// (cancelState 2) and ends the process with the kept status.
[[noreturn]] void ProcessEnd();

// The whole module: start, the start dialog, end. Never returns.
int ModuleMain();

}  // namespace app
