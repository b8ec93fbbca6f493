// How a Setup or Presetup command of the script becomes a program to start:
// the file and its parameters, the verb, and where the file is taken from.
// Portable; the user interface starts the program (ui/script_host.cpp).
#pragma once

#include <cstddef>

#include "script/script_parser.h"
#include "util/files.h"

namespace script {

// What to hand to the shell.
struct SetupLaunch {
  char file[util::FileNameLimit];  // full path of the file in the destination
  char parameters[kLineSize];      // empty: none
  bool install;                    // a ".inf" file: the verb "Install"
  bool openedDocument;             // no ".exe": the program that opens it needs time to read it
};

// Looks a bare program name (no folder in it) up in the system's own
// folders, never in the folder the installer was started from; `out` holds
// util::FileNameLimit bytes. False when it is not there.
using SystemProgramLookup = bool (*)(const char* name, char* out);

// Splits `command` (as the script gives it, the current folder being the
// destination) into file and parameters and decides the file to start:
// - a quoted first part is the file; otherwise the file ends at the first
//   blank, or before a '/' that follows a character directly;
// - `setupParameters` (the command line's -sp), when not empty, replaces the
//   parameters;
// - a file that exists (relative to the destination, or a full path) is
//   started by its full path; a Presetup name without extension may name
//   "name.exe"; a bare name found nowhere else is looked up by `lookup`
//   (null: not at all). Anything else is not started (false), so that no
//   search path, and with it the folder the installer was downloaded to, is
//   ever asked for the program.
// False also for a command of 1014 characters or more.
bool PrepareSetup(const char* command, bool preSetup, const char* setupParameters, SystemProgramLookup lookup,
                  SetupLaunch* out);

}  // namespace script
