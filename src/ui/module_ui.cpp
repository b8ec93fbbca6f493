// The module's user interface around the start dialog: what the entry opens
// before it, runs, and closes after it.
#include "app/install_settings.h"
#include "ui/elevation.h"
#include "ui/resource_ids.h"
#include "ui/ui.h"

namespace ui {

namespace {
UiState g_state;
}  // namespace

UiState& State() { return g_state; }

HINSTANCE ModuleInstance() { return GetModuleHandleA(nullptr); }

void ModuleShellWin32::Open() {
  UiState& ui = State();
  // The first copy of an elevated restart waits for this, so it comes first.
  ReceivePassword();
  ui.appIcon = LoadIconA(ModuleInstance(), MAKEINTRESOURCEA(IDI_ZOVSFX));
  ui.appBitmap = LoadBitmapA(ModuleInstance(), MAKEINTRESOURCEA(IDB_ZOVSFX));
  libraries_.Load();
  LoadMessageBlock(app::Settings().moduleFileName);
  ui.startHtmlView = &startView_;
  ui.licenseHtmlView = &licenseView_;
  app::SetFrontEnd(&frontEnd_);
}

bool ModuleShellWin32::RunDialog() {
  return DialogBoxParamA(ModuleInstance(), "STARTDLG", nullptr, StartDialogProc, 0) != -1;
}

void ModuleShellWin32::Close() {
  UiState& ui = State();
  // After the dialog, so that nothing in the folder is in use any more.
  if (app::Settings().tempMode) RemoveTempFolder();
  // The dialog has ended: nothing is shown in it or over it any more.
  ui.startDialog = nullptr;
  ui.messageOwner = nullptr;
  startView_.RemoveWindow();
  licenseView_.RemoveWindow();
  ui.startHtmlView = nullptr;
  ui.licenseHtmlView = nullptr;
  libraries_.Release();
  if (ui.appIcon != nullptr) DestroyIcon(ui.appIcon);
  if (ui.appBitmap != nullptr) DeleteObject(ui.appBitmap);
  ui.appIcon = nullptr;
  ui.appBitmap = nullptr;
}

int32_t ModuleShellWin32::WaitForProcess(app::ProcessHandle process) {
  HANDLE handle = static_cast<HANDLE>(process);
  WaitProcess(handle);
  DWORD code = 0;
  if (!GetExitCodeProcess(handle, &code) || code == STILL_ACTIVE) return -1;
  return static_cast<int32_t>(code);
}

void WaitProcess(HANDLE process) {
  while (WaitForSingleObject(process, 10) == WAIT_TIMEOUT) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
  }
}

}  // namespace ui
