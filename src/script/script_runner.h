// The installer script's interpreter: RunScript reads the whole script once
// per phase and carries out the commands that belong to that phase. What
// touches a window or the system goes through a ScriptHost, which the
// module's user interface implements (tests use a fake that records calls).
#pragma once

#include <cstddef>

#include "app/install_settings.h"

namespace script {

// The phases, in the order in which the dialogs run them; the values are
// the phases' numbers.
enum Phase : int {
  PhaseDialog = 0,        // start dialog: Text, Title, Path
  PhaseAfterLicense = 1,  // start dialog, after the licence: the TempMode question
  PhaseDelete = 2,        // Install, before extraction: Delete
  PhaseLicense = 3,       // licence dialog: License
  PhaseSetup = 4,         // Install, after a clean extraction: Setup
  PhasePresetup = 5,      // Install, before extraction: Presetup
  PhaseShortcuts = 6,     // Install, after extraction: Shortcut
  PhaseStart = 7,         // start dialog, right after the comment is read
};

// What the interpreter asks of the window it runs for and of the system.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // The caption of the window the phase runs for.
  virtual void SetCaption(const char* text) = 0;
  // The destination field of the start dialog, and its drop-down list.
  virtual void SetDestination(const char* folder) = 0;
  virtual void AddDestinationChoice(const char* folder) = 0;
  // A Yes/No question owned by the window; true only for Yes.
  virtual bool AskYesNo(const char* question, const char* title) = 0;
  // Ends the window's dialog with 1.
  virtual void EndDialog() = 0;
  // The Program Files folder (kPathSize bytes); false when it cannot be read.
  virtual bool ProgramFilesFolder(char* out) = 0;
  // The remembered destination under the value name (kPathSize bytes);
  // false when there is none.
  virtual bool ReadSavedPath(const char* valueName, char* out) = 0;
  // Remembers `destination` under the value name.
  virtual void WriteSavedPath(const char* valueName, const char* destination) = 0;
  // The system's folder for temporary files (kPathSize bytes); false when
  // there is none.
  virtual bool TempFolder(char* out) = 0;
  // Starts a Setup or Presetup command (the value; the host may change it).
  virtual void RunSetup(char* command, bool preSetup) = 0;
  // Deletes a folder with all its contents (the Delete command); no
  // questions, no messages.
  virtual void DeleteFolder(const char* path) = 0;
  // The user's special folder of the shell's number (2 programs, 7 start-up,
  // 11 start menu, 16 desktop) into `out` (kPathSize bytes); false when it
  // cannot be read.
  virtual bool SpecialFolder(int number, char* out) = 0;
  // Saves a shell link to `target`; description, arguments and icon may be
  // null. True when the link file was saved.
  virtual bool CreateShortcut(const char* target, const char* linkFile, const char* description,
                              const char* arguments, const char* icon) = 0;
  // Tells the shell that the folder's contents changed.
  virtual void FolderChanged(const char* folder) = 0;
};

// What the script leaves for the dialogs (process-wide, single instance).
struct ScriptState {
  char* scriptText;                       // Text commands joined by "<br>"; owned
  char* licenseText;                      // the License block; owned
  char scriptDestination[app::kPathSize];  // the Path folder before the registry lookup
  bool keepTempFolder;                    // the TempMode question was declined
};
ScriptState& State();

// Frees the texts and clears the state.
void ResetScriptState();
// Hands over the gathered text (the caller frees it with util::FreeBytes).
char* TakeScriptText();
char* TakeLicenseText();

// Whether a Delete command with `value` may act in the destination folder
// `current`: the value must name something inside it (no root, drive or
// ".." part), and wildcards are refused when the destination is the root of
// a drive or share.
bool DeleteAllowed(const char* current, const char* value);

// Runs every line of `script` (null does nothing) for `phase`.
void RunScript(ScriptHost& host, const char* script, Phase phase);

// Remembers the destination the user installed to, under the Path command's
// folder, when the script asked for it (SavePath) and had a Path.
void WriteSavedPath(ScriptHost& host, const char* destination);

}  // namespace script
