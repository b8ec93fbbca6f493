// The module's Win32 user interface: the start dialog and the installation
// flow, the message log pane, the replace and rename questions and the text
// view. Windows only; the portable pieces it uses live in the core
// (app/ui_text.h, app/messages.h).
#pragma once

#include <windows.h>
#include <exdisp.h>

#include <cstdint>

#include "app/module_shell.h"
#include "app/frontend.h"
#include "script/script_runner.h"

namespace ui {

class BrowserSite;

// Shows a text over a dialog's text control: a child window of its own
// ("ZovHtmlClassName") hosts the system's browser control ("Shell.Explorer")
// and loads the text as an in-memory document, HTML unchanged, plain text
// after TextToHtml. When the browser cannot be hosted or loads no document,
// the window goes again and the control shows the text as plain text (a plain
// text goes through HTML first, so that both read the same).
class HtmlView {
 public:
  HtmlView() = default;
  ~HtmlView();
  HtmlView(const HtmlView&) = delete;
  HtmlView& operator=(const HtmlView&) = delete;

  // Shows `text` over (or, without a browser, in) `control`. The text is not
  // kept after the call. When no memory can be had the control keeps its
  // former text.
  void Show(HINSTANCE module, HWND control, const char* text);
  // Destroys the view's window, when there is one; the control stays hidden
  // and the caller shows it.
  void RemoveWindow();
  // Whether the last Show loaded its document into the browser.
  bool Loaded() const { return loaded_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnCreate(HWND window);
  void LoadDocument();
  bool WaitAndLoad(IStream* stream);

  HINSTANCE module_ = nullptr;
  HWND window_ = nullptr;
  BrowserSite* site_ = nullptr;
  IWebBrowser2* browser_ = nullptr;
  const char* text_ = nullptr;  // only during Show
  bool oleStarted_ = false;
  bool loaded_ = false;
};

// Front-end state of the start dialog (process-wide, single instance).
struct UiState {
  bool extractionRunning = false;  // the Install handler is running
  bool closeMode = false;          // the Install button reads "Close" and ends the dialog
  bool finishing = false;          // Finish runs: Close also sets cancelState 2
  HWND startDialog = nullptr;      // the start dialog while it exists
  HWND messageOwner = nullptr;     // owner of the file layer's message boxes
  HICON appIcon = nullptr;         // icon group IDI_ZOVSFX
  HBITMAP appBitmap = nullptr;     // bitmap IDB_ZOVSFX
  HtmlView* startHtmlView = nullptr;
  HtmlView* licenseHtmlView = nullptr;
};
UiState& State();

// The module's own instance (resources).
HINSTANCE ModuleInstance();

// The rich edit libraries, loaded from the system folder only, and the
// common controls.
class UiLibraries {
 public:
  UiLibraries() = default;
  ~UiLibraries() { Release(); }
  UiLibraries(const UiLibraries&) = delete;
  UiLibraries& operator=(const UiLibraries&) = delete;

  // Loads both rich edit libraries (a failed load leaves a null handle) and
  // registers the common control classes.
  void Load();
  // Frees the rich edit libraries that were loaded.
  void Release();

 private:
  HMODULE richEdit1_ = nullptr;  // "riched32.dll"
  HMODULE richEdit2_ = nullptr;  // "riched20.dll"
};

// The Win32 front-end: the log pane of the start dialog, the message pump,
// the questions, string resources.
class Win32FrontEnd final : public app::FrontEnd {
 public:
  void LogLine(bool error, const char* text) override;
  bool AskRetryWrite(const char* text, const char* caption) override;
  void PumpOne() override;
  void ShowProgress(int64_t archiveLength, int64_t archivePosition, int64_t fileSize,
                    int64_t fileWritten) override;
  app::ReplaceChoice AskReplace(const char* name, uint32_t archivedSize, uint32_t archivedDosTime) override;
  bool AskRename(char* name, uint32_t size) override;
  bool AskPassword(app::PasswordKind kind, const char* shownName, char* password, uint32_t size) override;
  bool AskNextVolume(char* name, uint32_t size) override;
  void Finish() override;
  void LoadText(uint32_t id, char* buffer, uint32_t size) override;
};

// What the installer script asks of a dialog (its caption, the destination
// field, questions, its end) and of the system (the registry, the
// temporary folder, programs to start).
class DialogScriptHost final : public script::ScriptHost {
 public:
  explicit DialogScriptHost(HWND window) : window_(window) {}
  void SetCaption(const char* text) override;
  void SetDestination(const char* folder) override;
  void AddDestinationChoice(const char* folder) override;
  bool AskYesNo(const char* question, const char* title) override;
  void EndDialog() override;
  bool ProgramFilesFolder(char* out) override;
  bool ReadSavedPath(const char* valueName, char* out) override;
  void WriteSavedPath(const char* valueName, const char* destination) override;
  bool TempFolder(char* out) override;
  void RunSetup(char* command, bool preSetup) override;
  void DeleteFolder(const char* path) override;
  bool SpecialFolder(int number, char* out) override;
  bool CreateShortcut(const char* target, const char* linkFile, const char* description, const char* arguments,
                      const char* icon) override;
  void FolderChanged(const char* folder) override;

 private:
  HWND window_;
};

// The licence dialog procedure (LICENSEDLG): ends with 1 when the licence
// was accepted or the script has none, 0 when it was declined.
INT_PTR CALLBACK LicenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The common file dialog: `path` (util::FileNameLimit bytes) gives the
// starting name and receives the chosen file. The filter offers `pattern`
// (or none) and "All files". True when a file was chosen.
bool FileDialog(HWND owner, const char* title, char* path, const char* pattern, bool save);

// The translated-text block: loaded once before the first dialog and text,
// with the layout direction (the block's, or a dialog resource "RTL").
void LoadMessageBlock(const char* moduleFileName);
// Resizes the dialog by its size entry and translates its caption and the
// texts of its controls (those of the resource; texts set later stay).
void LocalizeDialog(HWND dialog, const char* name);
// Adds the right-to-left layout to the window when the block asks for it.
void ApplyRtl(HWND window);
// Called first by every dialog procedure with every message and the dialog's
// resource name: mirrors the dialog on WM_SETFONT (while it is built) and
// translates and scales it on WM_INITDIALOG. Never consumes a message.
void DialogHook(HWND dialog, UINT message, const char* name);

// The start dialog procedure (STARTDLG).
INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The module's user interface for the entry (sfx::ModuleMain).
class ModuleShellWin32 final : public app::ModuleShell {
 public:
  void Open() override;
  bool RunDialog() override;
  void Close() override;
  int32_t WaitForProcess(app::ProcessHandle process) override;

 private:
  UiLibraries libraries_;
  HtmlView startView_;
  HtmlView licenseView_;
  Win32FrontEnd frontEnd_;
};

// Removes the current folder with its contents when it is the temporary
// extraction folder of TempMode: named "ZovSFX..." directly in the system's
// folder for temporary files, and not kept by a declined TempMode question.
void RemoveTempFolder();

// Waits for a process to end, taking one message off the queue (without
// handling it) after every 10 ms, so that the queue does not fill and the
// window is not reported as hung.
void WaitProcess(HANDLE process);

}  // namespace ui
