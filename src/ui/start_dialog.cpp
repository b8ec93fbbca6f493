// The start dialog (STARTDLG) and the installation flow: initialisation,
// Install with the destination checks and the elevated restart, Cancel,
// Browse; the rich edit and common-control libraries; the folder browser and
// the auto-completion of the destination field.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include "app/error_reporter.h"
#include "app/file_handle.h"
#include "app/install_settings.h"
#include "app/messages.h"
#include "extract/comment.h"
#include "extract/extractor.h"
#include "platform/platform.h"
#include "script/script_runner.h"
#include "ui/elevation.h"
#include "ui/resource_ids.h"
#include "ui/ui.h"
#include "util/files.h"
#include "util/memory.h"
#include "util/platform_info.h"
#include "util/strings.h"

namespace ui {

namespace {

template <typename Fn>
Fn ProcOf(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

void EnableItem(HWND window, int id, bool enable) { EnableWindow(GetDlgItem(window, id), enable ? TRUE : FALSE); }

// The folder browser of the Browse button. True when a folder was chosen;
// `path` holds 1024 bytes.
bool BrowseForFolder(HWND owner, const char* title, char* path) {
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr) return false;
  // The new dialog style needs OLE on this thread; the text view may not have
  // started it (silent mode 2 shows no text).
  const bool oleStarted = SUCCEEDED(OleInitialize(nullptr));
  char displayName[MAX_PATH];
  BROWSEINFOA info = {};
  info.hwndOwner = owner;
  info.pszDisplayName = displayName;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;  // 0x41
  bool chosen = false;
  if (LPITEMIDLIST list = SHBrowseForFolderA(&info)) {
    chosen = SHGetPathFromIDListA(list, path) != FALSE;
    allocator->Free(list);
  }
  allocator->Release();
  if (oleStarted) OleUninitialize();
  return chosen;
}

// Auto-completion of folder names in the destination field, from NT 5 on,
// only when "shlwapi.dll" is already in the process (it is not loaded for
// this).
void EnableAutoComplete(HWND control) {
  if (util::NtMajorVersion() < 5) return;
  using AutoCompleteFn = HRESULT(WINAPI*)(HWND, DWORD);
  static bool looked = false;
  static AutoCompleteFn autoComplete = nullptr;
  if (!looked) {
    looked = true;
    if (HMODULE shlwapi = GetModuleHandleA("shlwapi.dll")) {
      autoComplete = ProcOf<AutoCompleteFn>(shlwapi, "SHAutoComplete");
    }
  }
  if (autoComplete == nullptr) return;
  char className[80] = {};
  GetClassNameA(control, className, sizeof className);
  HWND edit = control;
  if (lstrcmpiA(className, "EDIT") != 0) edit = FindWindowExA(control, nullptr, "EDIT", nullptr);
  if (edit != nullptr) autoComplete(edit, 0x10);  // file system only
}

// Replaces the placeholder edit 103 by a rich edit control of the same place
// and id. When the rich edit cannot be made, the placeholder stays.
void MakeRichEditPane(HWND dialog) {
  HWND placeholder = GetDlgItem(dialog, IDC_START_TEXT_PANE);
  RECT r;
  if (placeholder == nullptr || !GetWindowRect(placeholder, &r)) return;
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  // Child, visible, border, vertical scroll bar, tab stop, read-only,
  // auto-vertical-scroll, multi-line.
  HWND pane = CreateWindowExA(0, "RichEdit", "", 0x50A10844, r.left, r.top, r.right - r.left + 1,
                              r.bottom - r.top + 1, dialog, reinterpret_cast<HMENU>(IDC_START_TEXT_PANE),
                              ModuleInstance(), nullptr);
  if (pane == nullptr) return;
  SetWindowPos(pane, placeholder, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOOWNERZORDER);
  DestroyWindow(placeholder);
  if (HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0))) {
    SendMessageA(pane, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  }
  SendMessageA(pane, EM_EXLIMITTEXT, 0, 0x400000);
}

void ShowText(HWND dialog, const char* text) {
  if (HtmlView* view = State().startHtmlView) view->Show(ModuleInstance(), GetDlgItem(dialog, IDC_START_TEXT_PANE), text);
}

BOOL OnInitDialog(HWND dialog) {
  app::InstallSettings& s = app::Settings();
  UiState& ui = State();
  ui.startDialog = dialog;
  ui.messageOwner = dialog;
  if (ui.appIcon != nullptr) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ui.appIcon));
  if (ui.appBitmap != nullptr) {
    SendDlgItemMessageA(dialog, IDC_START_PICTURE, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(ui.appBitmap));
  }
  MakeRichEditPane(dialog);

  char folder[app::kPathSize];
  if (s.destinationPath[0] != '\0') {
    util::CopyString(folder, s.destinationPath);
  } else {
    const uint32_t n = plat::GetCurrentDirectory(folder, sizeof folder);
    if (n == 0 || n >= sizeof folder) folder[0] = '\0';
  }
  SetDlgItemTextA(dialog, IDC_START_DESTINATION, folder);
  EnableAutoComplete(GetDlgItem(dialog, IDC_START_DESTINATION));

  s.messageLogUsed = false;
  extract::ReadComment(s.moduleFileName);
  const bool hasScript = s.archiveCommentLength >= 1;
  DialogScriptHost host(dialog);
  if (hasScript) script::RunScript(host, s.archiveComment, script::PhaseStart);

  if (!s.messageLogUsed) {
    // The default text: the pieces 150..155, a blank before each.
    char text[(app::MHtmlIntro6 - app::MHtmlIntro1 + 1) * (app::kTextSize + 1)];
    text[0] = '\0';
    for (uint32_t id = app::MHtmlIntro1; id <= app::MHtmlIntro6; ++id) {
      util::AppendString(text, " ");
      util::AppendString(text, app::GetText(id));
    }
    if (s.silentMode == 0) ShowText(dialog, text);
  }
  if (hasScript) {
    script::RunScript(host, s.archiveComment, script::PhaseDialog);
    if (char* text = script::TakeScriptText()) {
      if (s.silentMode == 0) ShowText(dialog, text);
      util::FreeBytes(text);
    }
    if (s.silentMode != 1) {
      // A dialog that cannot be made is no acceptance either.
      if (DialogBoxParamA(ModuleInstance(), "LICENSEDLG", nullptr, LicenseDialogProc, 0) <= 0) {
        if (s.cancelState == 0) s.cancelState = 1;
        EndDialog(dialog, 1);
        return TRUE;
      }
    }
    script::RunScript(host, s.archiveComment, script::PhaseAfterLicense);
  }

  if (s.silentMode == 2) EnableItem(dialog, IDC_START_DESTINATION, false);
  if (s.tempMode) {
    EnableItem(dialog, IDC_START_BROWSE, false);
    EnableItem(dialog, IDC_START_DESTINATION, false);
  }
  if (s.silentMode != 0 && s.cancelState == 0) {
    if (s.silentMode == 1) {
      // The whole installation runs before the dialog first becomes visible.
      SendMessageA(dialog, WM_COMMAND, IDOK, 0);
      // Unless a run with errors keeps it open to show the log (closeMode),
      // the dialog has ended and is never shown. FALSE: no control gets the
      // focus either, which would activate the hidden dialog.
      if (!ui.closeMode) return FALSE;
    } else {
      PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    }
  }
  // The template is not visible, so that a dialog ended during this message
  // is never shown (Wine shows a visible template's dialog after
  // WM_INITDIALOG even when it has ended). It is shown here instead, before
  // a posted Install runs, unless the user has stopped (TempMode declined
  // ends the dialog; a dialog that goes on after a stop is shown by the
  // dialog loop once its queue is empty).
  if (s.cancelState != 0) return FALSE;
  ShowWindow(dialog, SW_SHOWNORMAL);
  return TRUE;
}

// The destination checks of Install. Returns whether the destination is the
// current folder and writable; sets `denied` when access was refused.
bool CheckDestination(const char* destination, bool& denied) {
  const app::InstallSettings& s = app::Settings();
  denied = false;
  if (!util::CreateFolderChain(destination, nullptr, false)) {
    // A folder that exists already also fails here, with another error.
    const uint32_t error = plat::GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND) denied = true;
  }
  bool ok = plat::SetCurrentDirectory(destination);
  if (!ok && plat::GetLastError() == ERROR_ACCESS_DENIED) denied = true;
  if (util::NtMajorVersion() != 0 && !s.elevatedRun && ok) {
    // The write-access probe: a file in the destination (the current folder
    // now), which the handle deletes again as it goes out of scope.
    char probe[64];
    util::FormatText(probe, sizeof probe, "__tmp_zov_sfx_access_check_%u", static_cast<unsigned>(GetTickCount()));
    app::FileHandle file;
    ok = file.Create(probe);
    if (!ok && plat::GetLastError() == ERROR_ACCESS_DENIED) denied = true;
  }
  return ok;
}

void OnInstall(HWND dialog) {
  app::InstallSettings& s = app::Settings();
  UiState& ui = State();
  char destination[app::kPathSize] = {};
  GetDlgItemTextA(dialog, IDC_START_DESTINATION, destination, sizeof destination);
  if (ui.closeMode) {
    if (ui.finishing) s.cancelState = 2;
    EndDialog(dialog, 1);
    return;
  }
  HWND pane = GetDlgItem(dialog, IDC_START_TEXT_PANE);
  if (s.errorMessageCount == 0) {
    SendMessageA(pane, EM_SETSEL, 0, -1);
    SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
  }
  // Silent mode 1 runs the whole installation inside WM_INITDIALOG, before
  // the dialog is shown: focusing a control of the hidden dialog activates it,
  // and Wine then maps it for a moment, a window a silent run must not show.
  if (IsWindowVisible(dialog)) SetFocus(pane);

  bool denied = false;
  // TempMode's folder is made new, for the current user only; one of that
  // name that someone else made in the meantime is never used. (An elevated
  // copy finds the one its first copy made.)
  const bool fresh = !s.tempMode || s.elevatedRun || plat::CreatePrivateDirectory(destination);
  const bool ok = fresh && CheckDestination(destination, denied);
  if (!ok) {
    if (s.elevatedRun) denied = false;  // an elevated copy never elevates again
    bool failed = !denied;
    if (denied) {
      HANDLE process = nullptr;
      if (RestartElevated(dialog, destination, &process)) {
        s.elevatedProcess = process;
      } else {
        failed = true;
      }
    }
    if (failed) {
      char text[app::kPathSize + app::kTextSize + 8];
      util::FormatText(text, sizeof text, "\"%s\"\n%s", destination, app::GetText(app::MFolderNotAccessible));
      app::SetErrorCode(app::ExitWarning);
      MessageBoxA(dialog, text, app::GetText(app::MError), MB_ICONEXCLAMATION | MB_OK);
      ++s.errorMessageCount;
    }
    EndDialog(dialog, 0);
    return;
  }

  DialogScriptHost host(dialog);
  script::WriteSavedPath(host, destination);
  ui.extractionRunning = true;
  EnableItem(dialog, IDC_START_BROWSE, false);
  EnableItem(dialog, IDC_START_DESTINATION, false);
  EnableItem(dialog, IDOK, false);
  script::RunScript(host, s.archiveComment, script::PhasePresetup);
  script::RunScript(host, s.archiveComment, script::PhaseDelete);
  extract::Extract(s.moduleFileName);
  // Also after a run the user stopped at the start of a file.
  script::RunScript(host, s.archiveComment, script::PhaseShortcuts);
  if (s.cancelState == 0 && s.errorMessageCount == 0 && s.elevatedProcess == nullptr) {
    DialogScriptHost noWindow(nullptr);
    script::RunScript(noWindow, s.archiveComment, script::PhaseSetup);
  }
  EnableItem(dialog, IDOK, true);
  ui.extractionRunning = false;

  if (s.errorMessageCount > 0 && s.cancelState == 0) {
    ui.closeMode = true;
    SetDlgItemTextA(dialog, IDOK, app::GetText(app::MClose));
    uint32_t message = app::MErrorsEncountered;
    if (app::Errors().exitCode == app::ExitCreate) message = app::MFilesNotCreated;
    if (app::Errors().exitCode == app::ExitCorrupt) message = app::MFilesCorrupt;
    // GetText's ring is reused by the next call: the caption is taken first
    // into a buffer of its own.
    char caption[app::kTextSize];
    util::CopyString(caption, app::GetText(app::MError));
    MessageBoxA(dialog, app::GetText(message), caption, MB_ICONEXCLAMATION | MB_OK);
    return;  // the dialog stays open, showing the log, until Close or Cancel
  }
  EndDialog(dialog, 1);
}

void OnCancel(HWND dialog) {
  app::InstallSettings& s = app::Settings();
  const UiState& ui = State();
  if (ui.extractionRunning && s.cancelState == 0) s.cancelState = 1;
  if (!ui.extractionRunning || s.errorMessageCount == 0) {
    s.cancelState = 2;
    EndDialog(dialog, 0);
  }
}

void OnBrowse(HWND dialog) {
  char title[app::kTextSize];
  util::CopyString(title, app::GetText(app::MSelectDestination));
  char path[app::kPathSize] = {};
  if (BrowseForFolder(dialog, title, path)) SetDlgItemTextA(dialog, IDC_START_DESTINATION, path);
}

}  // namespace

void UiLibraries::Load() {
  // From the system folder only: a planted "riched20.dll" beside a
  // downloaded installer must not be loaded.
  richEdit1_ = static_cast<HMODULE>(plat::LoadSystemLibrary("riched32.dll"));
  richEdit2_ = static_cast<HMODULE>(plat::LoadSystemLibrary("riched20.dll"));
  InitCommonControls();
  // comctl32 is already in the process (InitCommonControls is imported, and
  // the manifest binds it to version 6), so it is looked up, not loaded by
  // name.
  using InitExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  if (HMODULE comctl = GetModuleHandleA("comctl32.dll")) {
    if (auto initEx = ProcOf<InitExFn>(comctl, "InitCommonControlsEx")) {
      INITCOMMONCONTROLSEX classes = {};
      classes.dwSize = sizeof classes;  // 8
      classes.dwICC = 0x7FF;
      initEx(&classes);
    }
  }
}

void UiLibraries::Release() {
  if (richEdit1_ != nullptr) FreeLibrary(richEdit1_);
  if (richEdit2_ != nullptr) FreeLibrary(richEdit2_);
  richEdit1_ = nullptr;
  richEdit2_ = nullptr;
}

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  DialogHook(dialog, message, "STARTDLG");
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          OnInstall(dialog);
          return TRUE;
        case IDCANCEL:
          OnCancel(dialog);
          return TRUE;
        case IDC_START_BROWSE:
          OnBrowse(dialog);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace ui
