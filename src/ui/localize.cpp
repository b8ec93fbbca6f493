// Translation, scaling and mirroring of the module's dialogs from the
// translated-text block (app/message_block.h): every dialog procedure calls
// DialogHook first with its resource name.
#include "app/message_block.h"
#include "ui/ui.h"

namespace ui {

namespace {

constexpr int kDialogTextSize = static_cast<int>(app::kDialogOutSize);
constexpr int kMaxChildren = 512;

// Reads a window's text, translates it and sets it. An empty text is left
// alone: its key is the dialog's size entry.
void TranslateText(HWND window, const char* dialogName) {
  char text[app::kDialogOutSize];
  if (GetWindowTextA(window, text, kDialogTextSize) <= 0) return;
  app::Messages().Localize(text, text, app::TextKind::DialogText, dialogName);
  SetWindowTextA(window, text);
}

}  // namespace

void LocalizeDialog(HWND dialog, const char* name) {
  const app::DialogScale scale = app::Messages().GetScale(name);
  RECT r;
  RECT c;
  GetWindowRect(dialog, &r);
  GetClientRect(dialog, &c);
  const int32_t bw = (r.right - r.left) + 1 - c.right;
  int32_t bh = (r.bottom - r.top) + 1 - c.bottom;
  if (scale.scaling) {
    SetWindowPos(dialog, nullptr, 0, 0, c.right * scale.width / 100 + bw, c.bottom * scale.height / 100 + bh,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  }
  if (app::Messages().HasBlock()) TranslateText(dialog, name);
  bh -= GetSystemMetrics(SM_CYDLGFRAME);
  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  for (int i = 0; i < kMaxChildren && child != nullptr; i++) {
    if (app::Messages().HasBlock()) TranslateText(child, name);
    if (scale.scaling) {
      RECT w;
      GetWindowRect(child, &w);
      SetWindowPos(child, nullptr, (w.left - r.left - bw / 2) * scale.width / 100,
                   (w.top - r.top - bh) * scale.height / 100, (w.right - w.left + 1) * scale.width / 100,
                   (w.bottom - w.top + 1) * scale.height / 100, SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

void ApplyRtl(HWND window) {
  if (!app::Messages().Rtl()) return;
  SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
}

void DialogHook(HWND dialog, UINT message, const char* name) {
  // WM_SETFONT comes while the dialog is built, before its controls exist:
  // the mirrored layout then reaches them too.
  if (message == WM_SETFONT) ApplyRtl(dialog);
  if (message == WM_INITDIALOG) LocalizeDialog(dialog, name);
}

void LoadMessageBlock(const char* moduleFileName) {
  app::MessageBlock& block = app::Messages();
  block.LoadBlock(moduleFileName);
  block.DetectRtl(FindResourceA(ModuleInstance(), "RTL", MAKEINTRESOURCEA(5)) != nullptr);
}

}  // namespace ui
