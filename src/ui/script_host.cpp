// The installer script's host in the module: the dialog it runs for, the
// registry memory of destinations, the temporary folder; and the licence
// dialog (LICENSEDLG).
#include <windows.h>
#include <richedit.h>
#include <shellapi.h>
#include <shlobj.h>

#include "app/install_settings.h"
#include "platform/platform.h"
#include "script/script_runner.h"
#include "script/setup_command.h"
#include "ui/resource_ids.h"
#include "ui/ui.h"
#include "util/memory.h"
#include "util/names.h"
#include "util/strings.h"

namespace ui {

namespace {

constexpr char kSavedPathKey[] = "Software\\Korvex SFX";

// The shell link's class and interfaces, defined here: taking them from
// libuuid links in every GUID it holds (about 40 KiB).
constexpr GUID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A string value of the registry into `out` (kPathSize bytes), terminated
// whatever the registry holds.
bool ReadRegistryText(HKEY root, const char* key, const char* name, char* out) {
  HKEY handle;
  if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = app::kPathSize - 1;
  const bool ok = RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) ==
                      ERROR_SUCCESS &&
                  (type == REG_SZ || type == REG_EXPAND_SZ);
  RegCloseKey(handle);
  if (!ok) return false;
  out[size < app::kPathSize ? size : app::kPathSize - 1] = '\0';
  return true;
}

}  // namespace

void DialogScriptHost::SetCaption(const char* text) { SetWindowTextA(window_, text); }

void DialogScriptHost::SetDestination(const char* folder) {
  SetDlgItemTextA(window_, IDC_START_DESTINATION, folder);
}

void DialogScriptHost::AddDestinationChoice(const char* folder) {
  SendDlgItemMessageA(window_, IDC_START_DESTINATION, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(folder));
}

bool DialogScriptHost::AskYesNo(const char* question, const char* title) {
  return MessageBoxA(window_, question, title, MB_ICONQUESTION | MB_YESNO) == IDYES;
}

void DialogScriptHost::EndDialog() { ::EndDialog(window_, 1); }

bool DialogScriptHost::ProgramFilesFolder(char* out) {
  return ReadRegistryText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", out);
}

bool DialogScriptHost::ReadSavedPath(const char* valueName, char* out) {
  return ReadRegistryText(HKEY_CURRENT_USER, kSavedPathKey, valueName, out);
}

void DialogScriptHost::WriteSavedPath(const char* valueName, const char* destination) {
  HKEY handle;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSavedPathKey, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(handle, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(destination),
                 static_cast<DWORD>(util::Length(destination) + 1));
  RegCloseKey(handle);
}

bool DialogScriptHost::TempFolder(char* out) {
  const uint32_t n = plat::GetTempPath(out, app::kPathSize);
  return n != 0 && n < app::kPathSize;
}

namespace {

// A bare program name in the system folder or the Windows folder only.
bool FindSystemProgram(const char* name, char* out) {
  char folders[2 * MAX_PATH + 2];
  const UINT n = GetSystemDirectoryA(folders, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  folders[n] = ';';
  const UINT m = GetWindowsDirectoryA(folders + n + 1, MAX_PATH);
  if (m == 0 || m >= MAX_PATH) folders[n] = '\0';
  char* namePart = nullptr;
  const DWORD found = SearchPathA(folders, name, nullptr, util::FileNameLimit, out, &namePart);
  return found != 0 && found < util::FileNameLimit;
}

}  // namespace

void DialogScriptHost::RunSetup(char* command, bool preSetup) {
  const app::InstallSettings& s = app::Settings();
  script::SetupLaunch launch;
  if (!script::PrepareSetup(command, preSetup, s.setupParameters, &FindSystemProgram, &launch)) return;
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof info;  // 60
  // Keep the process handle, connect network drives, wait for DDE, no error
  // UI from the shell.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = launch.install ? "Install" : nullptr;
  info.lpFile = launch.file;
  info.lpParameters = launch.parameters[0] != '\0' ? launch.parameters : nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) {
    info.fMask &= ~SEE_MASK_FLAG_NO_UI;
    if (!ShellExecuteExA(&info)) return;  // no message
  }
  HWND dialog = State().startDialog;
  bool hidden = false;
  if (s.tempMode || preSetup) {
    if (dialog != nullptr && IsWindowVisible(dialog)) {
      ShowWindow(dialog, SW_HIDE);
      hidden = true;
    }
    if (info.hProcess != nullptr) {
      WaitForInputIdle(info.hProcess, 2000);
      WaitProcess(info.hProcess);
    }
  }
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  if (launch.openedDocument) {
    // The program that opens the document needs time to read it.
    Sleep(s.tempMode && !preSetup ? 7000 : preSetup ? 200 : 1000);
  }
  if (hidden) ShowWindow(dialog, SW_SHOWNORMAL);
}

namespace {

// Deletes a folder with its contents, silently and without confirmation.
void DeleteWholeFolder(const char* path) {
  char from[util::FileNameLimit + 1];
  const size_t length = util::Length(path);
  if (length >= util::FileNameLimit) return;
  util::CopyBytes(from, path, length + 1);
  from[length + 1] = '\0';  // the list of sources ends in two terminators
  SHFILEOPSTRUCTA operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;  // 0x14
  SHFileOperationA(&operation);
}

}  // namespace

void DialogScriptHost::DeleteFolder(const char* path) { DeleteWholeFolder(path); }

bool DialogScriptHost::SpecialFolder(int number, char* out) {
  out[0] = '\0';
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, number, &list)) || list == nullptr) return false;
  char path[MAX_PATH] = {};
  const bool ok = SHGetPathFromIDListA(list, path) != FALSE;
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator != nullptr) {
    allocator->Free(list);
    allocator->Release();
  }
  if (ok) util::CopyString(out, path);
  return ok && out[0] != '\0';
}

bool DialogScriptHost::CreateShortcut(const char* target, const char* linkFile, const char* description,
                                      const char* arguments, const char* icon) {
  const bool oleStarted = SUCCEEDED(OleInitialize(nullptr));
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkA,
                              reinterpret_cast<void**>(&link)))) {
    if (oleStarted) OleUninitialize();
    return false;
  }
  link->SetPath(target);
  link->SetDescription(description != nullptr ? description : "");
  if (icon != nullptr) link->SetIconLocation(icon, 0);
  if (arguments != nullptr) link->SetArguments(arguments);
  char folder[util::FileNameLimit];
  util::CopyString(folder, target);
  util::StripNamePart(folder);
  if (folder[0] != '\0') link->SetWorkingDirectory(folder);
  bool saved = false;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(kIidPersistFile, reinterpret_cast<void**>(&file))) && file != nullptr) {
    WCHAR wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, linkFile, -1, wide, MAX_PATH) != 0) saved = SUCCEEDED(file->Save(wide, TRUE));
    file->Release();
  }
  link->Release();
  if (oleStarted) OleUninitialize();
  return saved;
}

void DialogScriptHost::FolderChanged(const char* folder) {
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, folder, nullptr);
}

void RemoveTempFolder() {
  char folder[app::kPathSize];
  const uint32_t n = plat::GetCurrentDirectory(folder, app::kPathSize);
  if (n == 0 || n >= app::kPathSize || script::State().keepTempFolder) return;
  const char* name = util::FindNamePart(folder);
  if (util::CompareNoCaseN(name, "ZovSFX", 6) != 0) return;
  // Only a folder right inside the temporary folder: a destination the user
  // happened to name "ZovSFX..." elsewhere is never removed.
  char temp[app::kPathSize];
  const uint32_t t = plat::GetTempPath(temp, sizeof temp);
  const size_t parentLength = static_cast<size_t>(name - folder);
  if (t == 0 || t >= sizeof temp || parentLength == 0) return;
  if (temp[t - 1] != '\\' && t + 1 < sizeof temp) util::AppendString(temp, "\\");
  char parent[app::kPathSize];
  util::CopyBytes(parent, folder, parentLength);
  parent[parentLength] = '\0';
  if (util::CompareNoCase(parent, temp) != 0) return;
  if (!plat::SetCurrentDirectory("..")) return;
  DeleteWholeFolder(folder);
  // A setup program that has just ended may still hold the folder for a
  // moment (its current folder): the empty folder is tried again briefly.
  for (int i = 0; i < 20 && GetFileAttributesA(folder) != INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(100);
    RemoveDirectoryA(folder);
  }
}

INT_PTR CALLBACK LicenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  DialogHook(dialog, message, "LICENSEDLG");
  switch (message) {
    case WM_INITDIALOG: {
      const UiState& ui = State();
      if (ui.appBitmap != nullptr) {
        SendDlgItemMessageA(dialog, IDC_LICENSE_PICTURE, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(ui.appBitmap));
      }
      if (ui.appIcon != nullptr) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ui.appIcon));
      // Rich edit requests; a plain edit control ignores both.
      SendDlgItemMessageA(dialog, IDC_LICENSE_TEXT, EM_EXLIMITTEXT, 0, 0x10000);
      SendDlgItemMessageA(dialog, IDC_LICENSE_TEXT, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
      DialogScriptHost host(dialog);
      script::RunScript(host, app::Settings().archiveComment, script::PhaseLicense);
      char* text = script::TakeLicenseText();
      if (text == nullptr) {
        ::EndDialog(dialog, 1);  // no licence: nothing to accept
        return TRUE;
      }
      if (HtmlView* view = ui.licenseHtmlView) view->Show(ModuleInstance(), GetDlgItem(dialog, IDC_LICENSE_TEXT), text);
      util::FreeBytes(text);
      // Accept has the focus, so the text is not shown selected.
      SetFocus(GetDlgItem(dialog, IDOK));
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          ::EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          ::EndDialog(dialog, 0);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace ui
