// The text view of the start dialog, plain-text path only: the hosted browser
// ("Shell.Explorer" in a window of its own over the text control) comes later,
// and until then every text is shown the way the view falls back when no
// browser can load it.
#include <ole2.h>

#include "app/ui_text.h"
#include "ui/ui.h"
#include "util/memory.h"
#include "util/strings.h"

namespace ui {

HtmlView::~HtmlView() {
  RemoveWindow();
  if (oleStarted_) OleUninitialize();
}

void HtmlView::Show(HINSTANCE /*module*/, HWND control, const char* text) {
  if (!oleStarted_) {
    // The browser and the folder browser's new dialog style need OLE on this
    // thread; a failure only matters to them.
    oleStarted_ = SUCCEEDED(OleInitialize(nullptr));
  }
  RemoveWindow();
  ShowWindow(control, SW_SHOW);
  // The fallback: a plain text goes through HTML first, so that line breaks
  // and blanks read the same as in the browser; then HTML becomes plain text.
  const size_t length = util::Length(text);
  const size_t size = app::HtmlBufferSize(length);
  char* buffer = static_cast<char*>(util::AllocateBytes(size));
  if (buffer == nullptr) return;  // the control keeps its former text
  util::CopyString(buffer, text);
  if (!app::HasClosingTag(buffer)) app::TextToHtml(buffer, size);
  char* plain = app::HtmlToText(buffer);
  if (plain != nullptr) {
    SetWindowTextA(control, plain);
    util::FreeBytes(plain);
  }
  util::FreeBytes(buffer);
}

void HtmlView::RemoveWindow() {
  if (window_ != nullptr) {
    DestroyWindow(window_);
    window_ = nullptr;
  }
}

}  // namespace ui
