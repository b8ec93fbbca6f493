// The front-end seam: how the core shows messages and asks the user.
//
// The core (error reporter, file layer, archive reader, extractor and the
// overwrite questions) formats its texts itself (GetText, LogMessage,
// LogError, ReportMessage in app/messages.h) and hands finished lines and
// questions to the current front-end, installed with SetFrontEnd. Three
// front-ends exist: the module's Win32 dialogs (src/ui/), the console of the
// zov tool (src/cli/) and a scripted fake for tests
// (tests/unit/fake_frontend.h). The core never shows a message box itself.
#pragma once

#include <cstdint>

namespace app {

// What a password is asked for: the headers of a whole archive (the shown
// name is the archive's) or one encrypted file (the file's name).
enum class PasswordKind : int32_t { File = 1, Archive = 2 };

// Results of the replace question (REPLACEFILEDLG), numbered as the dialog's
// results.
enum ReplaceChoice : int32_t {
  ReplaceNotShown = 0,  // the question could not be asked
  ReplaceYes = 1,
  ReplaceNo = 2,
  ReplaceYesToAll = 3,
  ReplaceRename = 4,
  ReplaceCancel = 5,
  ReplaceNoToAll = 6,
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Writes one line of the message log; error lines are shown as errors
  // (bold dark red in the dialog, on stderr in the console).
  virtual void LogLine(bool error, const char* text) = 0;

  // The write-error question: text is message 116 formatted with the file
  // name, caption "Error" (126). True when the user chose Retry.
  virtual bool AskRetryWrite(const char* text, const char* caption) = 0;

  // Takes at most one pending window message and handles it (no-op where
  // there is no message loop).
  virtual void PumpOne() = 0;

  // Progress of the packed data stream, called after every read of packed
  // data: the current archive volume's length and the position in it, the
  // entry's unpacked size and the bytes of it written so far. The dialog puts
  // Percent (low 32 bits of position, of length) on its bar and pumps one
  // message. The default shows nothing.
  virtual void ShowProgress(int64_t /*archiveLength*/, int64_t /*archivePosition*/, int64_t /*fileSize*/,
                            int64_t /*fileWritten*/) {}

  // The replace question for an output name that is taken (REPLACEFILEDLG):
  // `name` is the existing file or folder, archivedSize and archivedDosTime
  // (date in the high 16 bits) describe the archived file. Only asks: the core
  // (extract::AskReplace) answers from overwriteAll / skipAllExisting without
  // calling this, and acts on the choice itself (clearing attributes, setting
  // the "all" flags and cancelState, asking AskRename). The default cannot
  // ask (ReplaceNotShown), which the core takes as "skip this file".
  virtual ReplaceChoice AskReplace(const char* /*name*/, uint32_t /*archivedSize*/, uint32_t /*archivedDosTime*/) {
    return ReplaceNotShown;
  }
  // The rename question (RENAMEDLG): `name` (size bytes) shows the current
  // name and receives the new one; true when the user confirmed. On false the
  // core asks the replace question again.
  virtual bool AskRename(char* /*name*/, uint32_t /*size*/) { return false; }

  // The password question (GETPASSWORD1): shows `shownName` and puts what
  // the user typed into `password` (`size` bytes, terminated). False when the
  // user cancelled or nothing can be asked (the default). Only asks: the core
  // (app::AskPassword) decides whether to ask at all and keeps the answer.
  virtual bool AskPassword(PasswordKind /*kind*/, const char* /*shownName*/, char* /*password*/, uint32_t /*size*/) {
    return false;
  }

  // The next-volume question (ASKNEXTVOL): `name` (size bytes) shows the
  // volume looked for and receives the name to try, typed or browsed for;
  // true when the user confirmed, false on Cancel. The default cannot ask,
  // which counts as Cancel.
  virtual bool AskNextVolume(char* /*name*/, uint32_t /*size*/) { return false; }

  // Called by FatalExit before the process ends: lets the user read the log;
  // returns when the front-end is done (at once when there is nothing to show).
  virtual void Finish() = 0;

  // Loads string-table text `id` into buffer (size bytes, terminated); an id
  // the table does not hold gives an empty text. The default reads the
  // built-in English table (app/messages.cpp); the module overrides it with
  // its string resources and the localised text block.
  // Defined inline so that the class has no key function: the core is built
  // without RTTI, and front-ends built with it (tests) then emit the type
  // information of this base themselves.
  virtual void LoadText(uint32_t id, char* buffer, uint32_t size) { LoadBuiltInText(id, buffer, size); }

  // The built-in English text of `id` into buffer (size bytes, terminated;
  // empty for an unknown id).
  static void LoadBuiltInText(uint32_t id, char* buffer, uint32_t size);
};

// The process-wide front-end. Never null: until one is installed a silent
// front-end that shows nothing, answers Cancel and pumps nothing is in place.
FrontEnd& CurrentFrontEnd();
// Installs fe (or the silent default when null); returns the previous one.
FrontEnd* SetFrontEnd(FrontEnd* fe);

}  // namespace app
