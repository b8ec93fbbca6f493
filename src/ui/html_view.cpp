// The text view: the system's browser control hosted in a window of its own
// over a dialog's text control, with the text loaded as an in-memory
// document; the plain text in the control itself when that fails.
#include <ole2.h>
#include <commctrl.h>
#include <exdisp.h>

#include "app/ui_text.h"
#include "platform/platform.h"
#include "ui/browser_site.h"
#include "ui/ui.h"
#include "util/memory.h"
#include "util/platform_info.h"
#include "util/strings.h"

namespace ui {

namespace {

constexpr char kClassName[] = "ZovHtmlClassName";
constexpr DWORD kDocumentWaitMs = 10000;

// "about:blank" as a string with its byte count in front, the way the browser
// reads its URL argument.
struct {
  UINT32 bytes;
  WCHAR text[12];
} const kAboutBlank = {22, L"about:blank"};

// The ANSI document from its fourth byte on as UTF-8, the byte-order mark in
// front. False when a conversion fails: the code page cannot be converted
// (the conversion then writes nothing, and the document stays ANSI) or no
// memory can be had. The buffer always has room: the document grew from a
// text of n characters to at most 6 n + 55 + the frame, and each of the text's
// characters adds at most 2 bytes in UTF-8 where it did not become "&nbsp;".
bool ConvertToUtf8(char* document, size_t size) {
  const int length = static_cast<int>(util::Length(document)) + 1;
  WCHAR* wide = static_cast<WCHAR*>(util::AllocateBytes(length * sizeof(WCHAR)));
  if (wide == nullptr) return false;
  const bool done = MultiByteToWideChar(CP_ACP, 0, document, length, wide, length) != 0 &&
                    WideCharToMultiByte(CP_UTF8, 0, wide, length, document + 3, static_cast<int>(size - 3),
                                        nullptr, nullptr) != 0;
  if (done) util::CopyBytes(document, "\xEF\xBB\xBF", 3);
  util::FreeBytes(wide);
  return done;
}

}  // namespace

HtmlView::~HtmlView() {
  RemoveWindow();
  if (oleStarted_) OleUninitialize();
}

void HtmlView::Show(HINSTANCE module, HWND control, const char* text) {
  if (!oleStarted_) {
    // Only a successful start is ended again (a failed one is tried anew by
    // the next Show).
    oleStarted_ = SUCCEEDED(OleInitialize(nullptr));
    InitCommonControls();
  }
  loaded_ = false;
  ShowWindow(control, SW_HIDE);
  WNDCLASSA windowClass = {};
  windowClass.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  windowClass.lpfnWndProc = Procedure;
  windowClass.hInstance = module;
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kClassName;
  RegisterClassA(&windowClass);  // fails harmlessly when repeated
  module_ = module;
  text_ = text;

  RECT r = {};
  GetWindowRect(control, &r);
  HWND parent = GetParent(control);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  RemoveWindow();
  // The window's creation hosts the browser and loads the document.
  window_ = CreateWindowExA(0, kClassName, nullptr, WS_CHILD, r.left + 1, r.top, r.right - r.left - 2,
                            r.bottom - r.top, parent, nullptr, module, this);
  if (window_ != nullptr) {
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
  }
  text_ = nullptr;
  if (loaded_) return;

  RemoveWindow();
  ShowWindow(control, SW_SHOW);
  // The fallback: a plain text goes through HTML first, so that line breaks
  // and blanks read the same as in the browser; then HTML becomes plain text.
  const size_t size = app::HtmlBufferSize(util::Length(text));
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

LRESULT CALLBACK HtmlView::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HtmlView* view = reinterpret_cast<HtmlView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrA(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
      break;
    case WM_CREATE:
      view->OnCreate(window);
      break;
    case WM_SIZE:
      if (view->site_ != nullptr) view->site_->SetRect(0, 0, LOWORD(lParam), HIWORD(lParam));
      break;
    case WM_DESTROY:
      if (view->browser_ != nullptr) view->browser_->Release();
      if (view->site_ != nullptr) {
        view->site_->Detach();
        view->site_->Release();
      }
      view->browser_ = nullptr;
      view->site_ = nullptr;
      view->window_ = nullptr;  // gone, also when its dialog took it along
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void HtmlView::OnCreate(HWND window) {
  // NT 4 and earlier get the plain text; the older family tries the browser.
  if (util::NtMajorVersion() - 1 < 4) return;
  window_ = window;
  BrowserSite* site = BrowserSite::Create(window);
  if (site == nullptr) return;
  site_ = site;

  CLSID id = {};
  CLSIDFromString(const_cast<LPOLESTR>(L"Shell.Explorer"), &id);
  CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                   reinterpret_cast<void**>(&site->browser));
  IUnknown* object = site->browser;
  if (object == nullptr) return;
  IOleObject* ole = nullptr;
  object->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole));
  if (ole != nullptr) ole->SetClientSite(site->ClientSite());
  IPersistStreamInit* persist;
  if (SUCCEEDED(object->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
    persist->InitNew();
    persist->Release();
  }
  if (ole != nullptr) {
    // In place, shown, then UI-active.
    static constexpr LONG kVerbs[] = {OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE};
    for (LONG verb : kVerbs) ole->DoVerb(verb, nullptr, site->ClientSite(), 0, window, &site->rect);
    ole->Release();
  }
  if (SUCCEEDED(object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser_)))) {
    browser_->put_Offline(1);  // never to the network
  }
  LoadDocument();
}

void HtmlView::LoadDocument() {
  if (browser_ == nullptr) return;
  VARIANT none = {};
  browser_->Navigate(const_cast<BSTR>(kAboutBlank.text), &none, &none, &none, &none);
  const size_t size = app::HtmlDocumentSize(util::Length(text_));
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (memory == nullptr) return;
  char* document = static_cast<char*>(GlobalLock(memory));
  // Not on Windows 95 (4.0, builds below 1998; Windows 98 is 4.10).
  const plat::VersionInfo version = plat::GetVersion();
  const bool utf8 = version.platformId != 1 || version.minor >= 10;
  char* charset = app::MakeHtmlDocument(text_, utf8, document, size);
  // Without UTF-8 the browser reads an invalid character set name and takes
  // its default.
  if (charset != nullptr && !ConvertToUtf8(document, size)) *charset = '_';
  GlobalUnlock(memory);
  IStream* stream;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return;
  }
  loaded_ = WaitAndLoad(stream);
  stream->Release();
}

bool HtmlView::WaitAndLoad(IStream* stream) {
  const DWORD start = GetTickCount();
  IDispatch* document;
  for (;;) {
    document = nullptr;
    if (SUCCEEDED(browser_->get_Document(&document)) && document != nullptr) break;
    if (GetTickCount() - start > kDocumentWaitMs) return false;
    MSG message;
    if (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
      GetMessageA(&message, nullptr, 0, 0);
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else {
      // Nothing to handle: wait a little for the browser's next message
      // instead of asking it again at once.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  bool loaded = false;
  IPersistStreamInit* persist;
  if (SUCCEEDED(document->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
    loaded = SUCCEEDED(persist->InitNew()) && SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  document->Release();
  return loaded;
}

}  // namespace ui
