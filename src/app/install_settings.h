// The process-wide install settings: the record through which the command
// line, the installer script, the dialogs and the extractor talk to each
// other. All fields are zero or empty at process start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

constexpr size_t kPathSize = 1024;      // every path buffer, terminator included
constexpr size_t kPasswordSize = 128;   // password buffers, terminator included

// Process handles are kept opaque: the core does not include <windows.h>;
// the front-end casts them back (HANDLE).
using ProcessHandle = void*;

struct InstallSettings {
  char destinationPath[kPathSize];        // -d; script Path; empty = not given
  char setupParameters[kPathSize];        // -sp
  char commandLinePassword[kPasswordSize];  // -p; every accepted prompt password
  char enteredPassword[kPasswordSize];    // last typed password; zeroed at the end
  int32_t silentMode;                     // 0 normal, 1 (-s, -s1), 2 (-s2)
  bool silentFromCommandLine;             // the silent mode came from the command line
  bool elevatedRun;                       // -el: this is the elevated second start
  bool tempMode;                          // extract into a temporary folder
  bool savePath;                          // remember the destination in the registry
  int32_t overwriteAll;                   // replace existing files without asking
  int32_t skipAllExisting;                // skip existing files without asking
  int32_t cancelState;                    // 0 running, 1 stop asked, 2 dialog closed
  // The archive comment (the installer script), NUL-terminated, allocated from
  // the process heap (util::AllocateBytes); freed at process end.
  char* archiveComment;
  int32_t archiveCommentLength;           // bytes; 0 = no comment
  char moduleFileName[kPathSize];         // full path of the running module
  ProcessHandle elevatedProcess;          // elevated copy started by the dialog
  bool messageLogUsed;                    // a line has been written to the log pane
  int32_t errorMessageCount;              // error lines shown so far
};

// The one process-wide instance.
InstallSettings& Settings();

// Frees the archive comment (when there is one) and clears its fields.
void FreeArchiveComment();

// Test support: every field back to zero (frees the comment first).
void ResetInstallSettingsForTest();

}  // namespace app
