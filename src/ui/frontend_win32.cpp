// The Win32 front-end: the message log in the start dialog's pane, the
// one-message pump, Finish, the write-error box, the progress bar, the replace,
// rename and next-volume questions with the file dialog, and the string
// resources.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>

#include <cstddef>

#include "app/install_settings.h"
#include "app/message_block.h"
#include "app/messages.h"
#include "app/ui_text.h"
#include "platform/platform.h"
#include "ui/resource_ids.h"
#include "ui/ui.h"
#include "util/memory.h"
#include "util/names.h"
#include "util/strings.h"

namespace ui {

namespace {

HWND StartDialog() { return State().startDialog; }

// ---- replace question (REPLACEFILEDLG) --------------------------------------------

// Result values of the dialog, as app::ReplaceChoice.
struct ReplaceQuestion {
  const char* name;
  uint32_t archivedSize;
  uint32_t archivedDosTime;
};

// The user's thousands separator, first character only, read once.
char ThousandsSeparator() {
  static bool read = false;
  static char separator = ',';
  if (!read) {
    char text[8] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, text, sizeof text) > 0) separator = text[0];
    read = true;
  }
  return separator;
}

// "modified on <date> <time>" of a calendar time into control `id`.
void ShowTime(HWND dialog, int id, const SYSTEMTIME& st) {
  char date[50] = {};
  char time[50] = {};
  GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &st, nullptr, time, sizeof time);
  char line[256];
  util::FormatText(line, sizeof line, "%s %s %s", app::GetText(app::MModifiedOn), date, time);
  SetDlgItemTextA(dialog, id, line);
}

// "<size> bytes" into control `id`; sizes are shown as signed 32-bit values.
void ShowSize(HWND dialog, int id, uint32_t size) {
  char number[app::kNumberTextSize];
  app::FormatNumber(static_cast<int32_t>(size), ThousandsSeparator(), number);
  char line[64];
  util::FormatText(line, sizeof line, "%s %s", number, app::GetText(app::MBytes));
  SetDlgItemTextA(dialog, id, line);
}

void InitReplaceDialog(HWND dialog, const ReplaceQuestion& q) {
  char name[util::FileNameLimit];
  util::CopyBounded(name, q.name, sizeof name - 1);
  name[sizeof name - 1] = '\0';
  util::SlashesToBackslashes(name, nullptr, 0);
  SetDlgItemTextA(dialog, IDC_REPLACE_NAME, name);

  SHFILEINFOA info = {};
  SHGetFileInfoA(name, 0, &info, sizeof info, SHGFI_ICON);
  SendDlgItemMessageA(dialog, IDC_REPLACE_EXISTING_ICON, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) return;  // only the name and the icon
  FILETIME local;
  SYSTEMTIME st;
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &st)) {
    ShowTime(dialog, IDC_REPLACE_EXISTING_TIME, st);
  }
  FindClose(search);
  const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!folder) ShowSize(dialog, IDC_REPLACE_EXISTING_SIZE, found.nFileSizeLow);
  SendDlgItemMessageA(dialog, IDC_REPLACE_ARCHIVED_ICON, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);

  // The archived time is shown as stored, without a time-zone conversion.
  FILETIME archived;
  if (DosDateTimeToFileTime(HIWORD(q.archivedDosTime), LOWORD(q.archivedDosTime), &archived) &&
      FileTimeToSystemTime(&archived, &st)) {
    ShowTime(dialog, IDC_REPLACE_ARCHIVED_TIME, st);
  }
  if (!folder || q.archivedSize != 0) ShowSize(dialog, IDC_REPLACE_ARCHIVED_SIZE, q.archivedSize);
}

INT_PTR CALLBACK ReplaceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "REPLACEFILEDLG");
  if (message == WM_INITDIALOG) {
    InitReplaceDialog(dialog, *reinterpret_cast<const ReplaceQuestion*>(lParam));
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  INT_PTR result;
  switch (LOWORD(wParam)) {
    case IDC_REPLACE_YES: result = app::ReplaceYes; break;
    case IDC_REPLACE_NO: result = app::ReplaceNo; break;
    case IDC_REPLACE_YES_TO_ALL: result = app::ReplaceYesToAll; break;
    case IDC_REPLACE_RENAME: result = app::ReplaceRename; break;
    case IDC_REPLACE_CANCEL:
    case IDCANCEL: result = app::ReplaceCancel; break;
    case IDC_REPLACE_NO_TO_ALL: result = app::ReplaceNoToAll; break;
    default: return FALSE;
  }
  // The icon came from the shell for this dialog; the archived file's icon control shows the same one.
  HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, IDC_REPLACE_EXISTING_ICON, STM_GETICON, 0, 0));
  if (icon != nullptr) DestroyIcon(icon);
  EndDialog(dialog, result);
  return TRUE;
}

// ---- rename question (RENAMEDLG) ----------------------------------------------

struct RenameQuestion {
  char* name;
  uint32_t size;
};

INT_PTR CALLBACK RenameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "RENAMEDLG");
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    const auto* q = reinterpret_cast<const RenameQuestion*>(lParam);
    SetDlgItemTextA(dialog, IDC_RENAME_CURRENT, q->name);
    SetDlgItemTextA(dialog, IDC_RENAME_NEW, q->name);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  if (LOWORD(wParam) == IDOK) {
    auto* q = reinterpret_cast<RenameQuestion*>(GetWindowLongPtrA(dialog, DWLP_USER));
    // The whole buffer: the field holds the full path of the output, and a
    // path cut to a shorter limit would put the file somewhere else, even
    // outside the destination.
    GetDlgItemTextA(dialog, IDC_RENAME_NEW, q->name, static_cast<int>(q->size));
    EndDialog(dialog, 1);
    return TRUE;
  }
  if (LOWORD(wParam) == IDCANCEL) {
    EndDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

// ---- password question (GETPASSWORD1) ------------------------------------------------

struct PasswordQuestion {
  const char* shownName;
  char* password;
  uint32_t size;
};

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    SetDlgItemTextA(dialog, IDC_PASSWORD_NAME, reinterpret_cast<const PasswordQuestion*>(lParam)->shownName);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  if (LOWORD(wParam) == IDOK) {
    auto* q = reinterpret_cast<PasswordQuestion*>(GetWindowLongPtrA(dialog, DWLP_USER));
    GetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, q->password, static_cast<int>(q->size));
    // The edit control keeps its own copy of the text until the dialog goes.
    SetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, "");
    EndDialog(dialog, 1);
    return TRUE;
  }
  if (LOWORD(wParam) == IDCANCEL) {
    EndDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

// ---- next-volume question (ASKNEXTVOL) --------------------------------------------

struct VolumeQuestion {
  char* name;  // util::FileNameLimit bytes
  uint32_t size;
};

INT_PTR CALLBACK NextVolumeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "ASKNEXTVOL");
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    SetDlgItemTextA(dialog, IDC_NEXTVOL_PATH, reinterpret_cast<const VolumeQuestion*>(lParam)->name);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  auto* q = reinterpret_cast<VolumeQuestion*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (LOWORD(wParam)) {
    case IDOK:
      GetDlgItemTextA(dialog, IDC_NEXTVOL_PATH, q->name, static_cast<int>(q->size));
      EndDialog(dialog, 1);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
    case IDC_NEXTVOL_BROWSE: {
      // The filter shows files of the looked-for name first; the pattern is
      // copied, as the dialog overwrites the buffer it points into.
      char pattern[util::FileNameLimit];
      util::CopyString(pattern, util::FindNamePart(q->name));
      if (FileDialog(dialog, app::GetText(app::MNextVolume), q->name, pattern, false)) {
        SetDlgItemTextA(dialog, IDC_NEXTVOL_PATH, q->name);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

bool FileDialog(HWND owner, const char* title, char* path, const char* pattern, bool save) {
  // "pattern\0pattern\0All files\0*\0\0"
  char filter[2 * util::FileNameLimit + app::kTextSize + 8];
  char* f = filter;
  const auto add = [&f](const char* text) {
    const size_t n = util::Length(text) + 1;
    util::CopyBytes(f, text, n);
    f += n;
  };
  if (pattern != nullptr) {
    add(pattern);
    add(pattern);
  }
  add(app::GetText(app::MAllFiles));
  add("*");
  *f = 0;

  char currentFolder[util::FileNameLimit];
  OPENFILENAMEA ofn = {};
  // The structure without the later extension fields, which older systems
  // refuse: 76 bytes in the 32-bit module (the x86-64 build's pointers make
  // it longer, and a 32-bit size there fails the dialog).
  constexpr DWORD kOpenFileNameOldSize =
      offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(static_cast<OPENFILENAMEA*>(nullptr)->lpTemplateName);
  static_assert(sizeof(void*) != 4 || kOpenFileNameOldSize == 76, "the 32-bit structure without its extension");
  ofn.lStructSize = kOpenFileNameOldSize;
  ofn.hwndOwner = owner;
  ofn.hInstance = ModuleInstance();
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = path;
  ofn.nMaxFile = util::FileNameLimit;
  ofn.lpstrTitle = title;
  // Hide read-only, keep the current folder, the path must exist, no test
  // file creation.
  ofn.Flags = 0x1080C;
  if (util::FindNamePart(path) == path && GetCurrentDirectoryA(sizeof currentFolder, currentFolder) != 0) {
    ofn.lpstrInitialDir = currentFolder;
  }
  BOOL chosen = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
  constexpr DWORD kInvalidFileName = 0x3002;  // FNERR_INVALIDFILENAME (cderr.h)
  if (!chosen && CommDlgExtendedError() == kInvalidFileName) {
    // A name the dialog cannot start with: once more without it.
    path[0] = 0;
    chosen = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
  }
  return chosen != FALSE;
}

void Win32FrontEnd::LogLine(bool error, const char* text) {
  app::InstallSettings& s = app::Settings();
  HWND pane = GetDlgItem(StartDialog(), IDC_START_TEXT_PANE);
  if (pane == nullptr) return;
  if (!s.messageLogUsed) {
    // The first line: the pane turns from the introductory text into the log.
    if (State().startHtmlView != nullptr) State().startHtmlView->RemoveWindow();
    ShowWindow(pane, SW_SHOW);
    SendMessageA(pane, EM_SETSEL, 0, -1);
    SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    s.messageLogUsed = true;
  }
  constexpr LPARAM kEnd = 100000000;
  SendMessageA(pane, EM_SETSEL, kEnd, kEnd);
  CHARFORMATA format = {};
  static_assert(sizeof format == 60, "the rich edit 1.0 character format");
  format.cbSize = sizeof format;
  SendMessageA(pane, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  format.bPitchAndFamily = 0;
  format.dwMask = CFM_BOLD;
  if (error) {
    format.dwEffects &= ~CFE_AUTOCOLOR;
    format.dwEffects |= CFE_BOLD;
    format.crTextColor = RGB(160, 0, 0);
    format.dwMask |= CFM_COLOR;
  }
  SendMessageA(pane, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  SendMessageA(pane, EM_SETSEL, kEnd, kEnd);
  if (error) {
    // The line break and whatever follows in the default format.
    format.dwEffects |= CFE_AUTOCOLOR;
    format.dwEffects &= ~CFE_BOLD;
    SendMessageA(pane, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

bool Win32FrontEnd::AskRetryWrite(const char* text, const char* caption) {
  const DWORD lastError = GetLastError();
  const int answer = MessageBoxA(State().messageOwner, text, caption,
                                 MB_RETRYCANCEL | MB_ICONWARNING);
  SetLastError(lastError);
  return answer == IDRETRY;
}

void Win32FrontEnd::PumpOne() {
  MSG msg;
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

void Win32FrontEnd::ShowProgress(int64_t archiveLength, int64_t archivePosition, int64_t, int64_t) {
  const uint32_t percent =
      app::Percent(static_cast<uint32_t>(archivePosition), static_cast<uint32_t>(archiveLength));
  SendDlgItemMessageA(StartDialog(), IDC_START_PROGRESS, PBM_SETPOS, percent, 0);
  PumpOne();
}

app::ReplaceChoice Win32FrontEnd::AskReplace(const char* name, uint32_t archivedSize, uint32_t archivedDosTime) {
  const ReplaceQuestion q{name, archivedSize, archivedDosTime};
  const INT_PTR result = DialogBoxParamA(ModuleInstance(), "REPLACEFILEDLG", StartDialog(), ReplaceDialogProc,
                                         reinterpret_cast<LPARAM>(&q));
  if (result < app::ReplaceYes || result > app::ReplaceNoToAll) return app::ReplaceNotShown;
  return static_cast<app::ReplaceChoice>(result);
}

bool Win32FrontEnd::AskRename(char* name, uint32_t size) {
  RenameQuestion q{name, size};
  return DialogBoxParamA(ModuleInstance(), "RENAMEDLG", StartDialog(), RenameDialogProc,
                         reinterpret_cast<LPARAM>(&q)) > 0;
}

bool Win32FrontEnd::AskPassword(app::PasswordKind kind, const char* shownName, char* password, uint32_t size) {
  // The archive's question can come before the start dialog is shown (the
  // comment read of an archive with encrypted headers): it then has no owner.
  HWND owner = StartDialog();
  if (kind == app::PasswordKind::Archive && owner != nullptr && !IsWindowVisible(owner)) owner = nullptr;
  PasswordQuestion q{shownName != nullptr ? shownName : "", password, size};
  return DialogBoxParamA(ModuleInstance(), "GETPASSWORD1", owner, PasswordDialogProc,
                         reinterpret_cast<LPARAM>(&q)) > 0;
}

bool Win32FrontEnd::AskNextVolume(char* name, uint32_t size) {
  VolumeQuestion q{name, size};
  return DialogBoxParamA(ModuleInstance(), "ASKNEXTVOL", StartDialog(), NextVolumeDialogProc,
                         reinterpret_cast<LPARAM>(&q)) > 0;
}

void Win32FrontEnd::Finish() {
  UiState& ui = State();
  app::InstallSettings& s = app::Settings();
  HWND dialog = StartDialog();
  ui.closeMode = true;
  if (dialog != nullptr) {
    SetDlgItemTextA(dialog, IDOK, app::GetText(app::MClose));
    // A fatal exit inside the run finds the button disabled by Install; the
    // user is asked to press Close, so it must work.
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
  }
  ui.extractionRunning = false;
  ui.finishing = true;
  if (dialog != nullptr) {
    // Also when a silent mode kept it hidden: the user reads the log.
    ShowWindow(dialog, SW_SHOWNORMAL);
    if (s.archiveCommentLength == 0 && !s.messageLogUsed) SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    // Close and Cancel set cancelState to 2. Sleep in WaitMessage while the
    // queue is empty instead of spinning on it.
    while (s.cancelState != 2 && IsWindow(dialog)) {
      MSG msg;
      if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) WaitMessage();
      PumpOne();
    }
  }
  if (s.tempMode) RemoveTempFolder();
}

void Win32FrontEnd::LoadText(uint32_t id, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = '\0';
  if (LoadStringA(ModuleInstance(), id, buffer, static_cast<int>(size)) <= 0) buffer[0] = '\0';
  char translated[app::kMessageOutSize];
  app::Messages().Localize(buffer, translated, app::TextKind::MessageText, nullptr);
  uint32_t n = 0;
  for (; n + 1 < size && translated[n] != '\0'; n++) buffer[n] = translated[n];
  buffer[n] = '\0';
}

}  // namespace ui
