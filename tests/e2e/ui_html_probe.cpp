// ui_html_probe.exe: the text view's browser site and its plain-text
// fallback, run under Wine (tests/e2e/ui_html.sh).
//
//   ui_html_probe.exe [gtest flags]   the cases below
//   ui_html_probe.exe read TITLE ID   prints the text of control ID in the
//                                     visible top-level window titled TITLE
//                                     (CR and LF as \r and \n); exit 1 when
//                                     there is no such window or control
//
// The site is called through the system's interface declarations, so a slot
// in the wrong place or with the wrong argument size shows here.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "ui/browser_site.h"
#include "ui_html_fake_browser.h"
#include "ui/ui.h"
#include "util/platform_info.h"

namespace {

using ui::BrowserSite;

// A window to host things in; destroyed with the fixture.
struct Windows {
  HWND parent = CreateWindowExA(0, "STATIC", "probe", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  HWND edit = CreateWindowExA(0, "EDIT", "former text", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 10, 10, 300, 200,
                              parent, reinterpret_cast<HMENU>(103), GetModuleHandleA(nullptr), nullptr);
  ~Windows() { DestroyWindow(parent); }
};

// A browser object that records what the site does with it.
class FakeBrowser final : public IOleObject, public IOleInPlaceObject {
 public:
  std::string log;
  ULONG count = 1;
  RECT position = {}, clip = {};

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IOleObject) {
      *out = static_cast<IOleObject*>(this);
    } else if (iid == IID_IOleInPlaceObject) {
      *out = static_cast<IOleInPlaceObject*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ++count;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
  STDMETHODIMP_(ULONG) Release() override { return --count; }

  STDMETHODIMP SetClientSite(IOleClientSite* site) override {
    log += site == nullptr ? "SetClientSite(none) " : "SetClientSite ";
    return S_OK;
  }
  STDMETHODIMP Close(DWORD option) override {
    log += "Close(" + std::to_string(option) + ") ";
    return S_OK;
  }
  STDMETHODIMP InPlaceDeactivate() override {
    log += "InPlaceDeactivate ";
    return S_OK;
  }
  STDMETHODIMP UIDeactivate() override {
    log += "UIDeactivate ";
    return S_OK;
  }
  STDMETHODIMP SetObjectRects(LPCRECT p, LPCRECT c) override {
    position = *p;
    clip = *c;
    log += "SetObjectRects ";
    return S_OK;
  }

  // Not used by the site.
  STDMETHODIMP GetClientSite(IOleClientSite**) override { return Unexpected(); }
  STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return Unexpected(); }
  STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return Unexpected(); }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return Unexpected(); }
  STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return Unexpected(); }
  STDMETHODIMP GetClipboardData(DWORD, IDataObject**) override { return Unexpected(); }
  STDMETHODIMP DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override { return Unexpected(); }
  STDMETHODIMP EnumVerbs(IEnumOLEVERB**) override { return Unexpected(); }
  STDMETHODIMP Update() override { return Unexpected(); }
  STDMETHODIMP IsUpToDate() override { return Unexpected(); }
  STDMETHODIMP GetUserClassID(CLSID*) override { return Unexpected(); }
  STDMETHODIMP GetUserType(DWORD, LPOLESTR*) override { return Unexpected(); }
  STDMETHODIMP SetExtent(DWORD, SIZEL*) override { return Unexpected(); }
  STDMETHODIMP GetExtent(DWORD, SIZEL*) override { return Unexpected(); }
  STDMETHODIMP Advise(IAdviseSink*, DWORD*) override { return Unexpected(); }
  STDMETHODIMP Unadvise(DWORD) override { return Unexpected(); }
  STDMETHODIMP EnumAdvise(IEnumSTATDATA**) override { return Unexpected(); }
  STDMETHODIMP GetMiscStatus(DWORD, DWORD*) override { return Unexpected(); }
  STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return Unexpected(); }
  STDMETHODIMP GetWindow(HWND*) override { return Unexpected(); }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return Unexpected(); }
  STDMETHODIMP ReactivateAndUndo() override { return Unexpected(); }

 private:
  HRESULT Unexpected() {
    log += "unexpected ";
    return E_NOTIMPL;
  }
};

TEST(BrowserSite, QueryInterfaceGivesTheSameObjectsFacesAndCounts) {
  Windows w;
  BrowserSite* site = BrowserSite::Create(w.parent);
  ASSERT_NE(site, nullptr);
  void* const client = site->ClientSite();
  struct Row {
    const char* name;
    REFIID iid;
    void* expected;  // null: not offered
  } rows[] = {
      {"IUnknown", IID_IUnknown, client},
      {"IOleClientSite", IID_IOleClientSite, client},
      {"IOleInPlaceSite", IID_IOleInPlaceSite, site->InPlaceSite()},
      {"IOleInPlaceFrame", IID_IOleInPlaceFrame, site->Frame()},
      {"IDispatch", IID_IDispatch, site->Dispatch()},
      // Not offered, though the site's interfaces derive from them.
      {"IOleWindow", IID_IOleWindow, nullptr},
      {"IOleInPlaceUIWindow", IID_IOleInPlaceUIWindow, nullptr},
      // Same first field as IOleClientSite, another identifier.
      {"IOleObject", IID_IOleObject, nullptr},
      {"IPersistStreamInit", IID_IPersistStreamInit, nullptr},
  };
  IUnknown* faces[] = {site->ClientSite(), site->InPlaceSite(), site->Frame(), site->Dispatch()};
  ULONG count = 1;
  for (IUnknown* face : faces) {
    for (const Row& row : rows) {
      void* out = reinterpret_cast<void*>(1);
      const HRESULT hr = face->QueryInterface(row.iid, &out);
      EXPECT_EQ(out, row.expected) << row.name;
      EXPECT_EQ(hr, row.expected != nullptr ? S_OK : E_NOINTERFACE) << row.name;
      if (row.expected != nullptr) ++count;
    }
    EXPECT_EQ(face->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(face->AddRef(), ++count);
  }
  EXPECT_EQ(site->count, count);
  // Released through every face in turn, down to 1 and then the end.
  for (ULONG i = 0; count > 1; ++i) EXPECT_EQ(faces[i % 4]->Release(), --count);
  FakeBrowser browser;
  site->browser = static_cast<IOleObject*>(&browser);
  EXPECT_EQ(site->Dispatch()->Release(), 0u);
  EXPECT_EQ(browser.count, 0u) << "the last release releases the browser object";
}

TEST(BrowserSite, EveryOperationGivesItsResult) {
  Windows w;
  BrowserSite* site = BrowserSite::Create(w.parent);
  ASSERT_NE(site, nullptr);
  IOleClientSite* c = site->ClientSite();
  IOleInPlaceSite* s = site->InPlaceSite();
  IOleInPlaceFrame* f = site->Frame();
  IDispatch* d = site->Dispatch();
  RECT r = {};
  HWND window = nullptr;
  MSG message = {};
  IMoniker* moniker = nullptr;
  IOleContainer* container = reinterpret_cast<IOleContainer*>(1);
  UINT n = 0;
  ITypeInfo* info = nullptr;
  struct Row {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT expected;
  } rows[] = {
      {"SaveObject", [&] { return c->SaveObject(); }, E_NOTIMPL},
      {"GetMoniker", [&] { return c->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_CONTAINER, &moniker); }, E_NOTIMPL},
      {"GetContainer", [&] { return c->GetContainer(&container); }, E_NOINTERFACE},
      {"ShowObject", [&] { return c->ShowObject(); }, S_OK},
      {"OnShowWindow", [&] { return c->OnShowWindow(TRUE); }, S_OK},
      {"RequestNewObjectLayout", [&] { return c->RequestNewObjectLayout(); }, E_NOTIMPL},
      {"site GetWindow", [&] { return s->GetWindow(&window); }, S_OK},
      {"site ContextSensitiveHelp", [&] { return s->ContextSensitiveHelp(TRUE); }, E_NOTIMPL},
      {"CanInPlaceActivate", [&] { return s->CanInPlaceActivate(); }, S_OK},
      {"OnInPlaceActivate", [&] { return s->OnInPlaceActivate(); }, S_OK},
      {"OnUIActivate", [&] { return s->OnUIActivate(); }, S_OK},
      {"Scroll", [&] { return s->Scroll(SIZE{3, 4}); }, E_NOTIMPL},
      {"OnUIDeactivate", [&] { return s->OnUIDeactivate(FALSE); }, E_NOTIMPL},
      {"OnInPlaceDeactivate", [&] { return s->OnInPlaceDeactivate(); }, S_OK},
      {"DiscardUndoState", [&] { return s->DiscardUndoState(); }, E_NOTIMPL},
      {"DeactivateAndUndo", [&] { return s->DeactivateAndUndo(); }, E_NOTIMPL},
      {"OnPosRectChange", [&] { return s->OnPosRectChange(&r); }, S_OK},
      {"frame GetWindow", [&] { return f->GetWindow(&window); }, S_OK},
      {"frame ContextSensitiveHelp", [&] { return f->ContextSensitiveHelp(FALSE); }, E_NOTIMPL},
      {"GetBorder", [&] { return f->GetBorder(&r); }, E_NOTIMPL},
      {"RequestBorderSpace", [&] { return f->RequestBorderSpace(&r); }, E_NOTIMPL},
      {"SetBorderSpace", [&] { return f->SetBorderSpace(&r); }, E_NOTIMPL},
      {"SetActiveObject", [&] { return f->SetActiveObject(nullptr, L"x"); }, E_NOTIMPL},
      {"InsertMenus", [&] { return f->InsertMenus(nullptr, nullptr); }, E_NOTIMPL},
      {"SetMenu", [&] { return f->SetMenu(nullptr, nullptr, nullptr); }, E_NOTIMPL},
      {"RemoveMenus", [&] { return f->RemoveMenus(nullptr); }, E_NOTIMPL},
      {"SetStatusText", [&] { return f->SetStatusText(L"x"); }, S_OK},
      {"EnableModeless", [&] { return f->EnableModeless(TRUE); }, E_NOTIMPL},
      {"TranslateAccelerator", [&] { return f->TranslateAccelerator(&message, 7); }, S_OK},
      {"GetTypeInfoCount", [&] { return d->GetTypeInfoCount(&n); }, E_NOTIMPL},
      {"GetTypeInfo", [&] { return d->GetTypeInfo(0, 0, &info); }, E_NOTIMPL},
      {"Invoke", [&] { return d->Invoke(-709 /* the ambient user mode */, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr,
                                         nullptr, nullptr, nullptr); }, DISP_E_MEMBERNOTFOUND},
  };
  // Twice over: a slot that removed the wrong number of arguments would have
  // upset the caller's stack by the second round.
  for (int round = 0; round < 2; ++round) {
    for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.name;
  }
  EXPECT_EQ(window, w.parent);
  EXPECT_EQ(container, reinterpret_cast<IOleContainer*>(1)) << "GetContainer must not write";

  OLECHAR name[] = L"UserMode";
  LPOLESTR names[] = {name};
  DISPID id = 5;
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);

  // GetWindowContext: the frame (counted), no document window, the host's
  // client area as position and clip, the frame information.
  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT position = {9, 9, 9, 9}, clip = {};
  OLEINPLACEFRAMEINFO frameInfo;
  std::memset(&frameInfo, 0x55, sizeof frameInfo);
  ASSERT_EQ(s->GetWindowContext(&frame, &document, &position, &clip, &frameInfo), S_OK);
  RECT client;
  GetClientRect(w.parent, &client);
  EXPECT_EQ(frame, f);
  EXPECT_EQ(site->count, 2u);
  EXPECT_EQ(document, nullptr);
  EXPECT_TRUE(EqualRect(&position, &client) && EqualRect(&clip, &client) && client.right > 0);
  EXPECT_EQ(frameInfo.cb, sizeof frameInfo);
  EXPECT_EQ(frameInfo.fMDIApp, FALSE);
  EXPECT_EQ(frameInfo.hwndFrame, w.parent);
  EXPECT_EQ(frameInfo.haccel, nullptr);
  EXPECT_EQ(frameInfo.cAccelEntries, 0u);
  frame->Release();

  // Once the host window is gone, the site has no window to give.
  DestroyWindow(w.parent);
  window = nullptr;
  EXPECT_EQ(s->GetWindow(&window), S_FALSE);
  EXPECT_EQ(f->GetWindow(&window), S_FALSE);
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(c->Release(), 0u);
}

TEST(BrowserSite, SetRectAndDetachDriveTheBrowserObject) {
  Windows w;
  BrowserSite* site = BrowserSite::Create(w.parent);
  ASSERT_NE(site, nullptr);
  site->SetRect(1, 2, 30, 40);  // no browser object yet: only kept
  const RECT kept = {1, 2, 30, 40};
  EXPECT_TRUE(EqualRect(&site->rect, &kept));
  FakeBrowser browser;
  site->browser = static_cast<IOleObject*>(&browser);
  site->SetRect(0, 0, 200, 100);
  const RECT expected = {0, 0, 200, 100};
  EXPECT_TRUE(EqualRect(&browser.position, &expected) && EqualRect(&browser.clip, &expected));
  site->Detach();
  EXPECT_EQ(browser.log, "SetObjectRects Close(1) SetClientSite(none) UIDeactivate InPlaceDeactivate ");
  EXPECT_EQ(browser.count, 0u) << "every interface and the object itself released";
  EXPECT_EQ(site->browser, nullptr);
  site->Detach();  // nothing left to detach
  EXPECT_EQ(site->Release(), 0u);
}

// Shown as far as the window itself goes (the probe's parent stays hidden).
bool Shown(HWND window) { return (GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE) != 0; }

std::string Text(HWND window) {
  char text[4096];
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// The fallback, reached the way this system reaches it: on NT 4 by the
// version, elsewhere when no browser loads the document (under Wine: no
// "Shell.Explorer" object where ieframe is disabled, no document without
// Gecko).
TEST(HtmlView, FallbackShowsThePlainTextInTheControl) {
  struct Row {
    int ntMajor;  // -1: the real system
    const char* text;
    const char* expected;
  } rows[] = {
      // Single line breaks join, two make one break.
      {-1, "Line one\r\nLine two\r\n\r\nNext", "Line one Line two\r\nNext"},
      // Three blanks: "&nbsp;" for the second and third, which the plain
      // text drops.
      {-1, "a   b", "a b"},
      // A licence in HTML on NT 4: "</p>" gives an empty line, "<br>" a line
      // break, style blocks and entities vanish.
      {4, "<style>p{x:1}</style><p>Terms</p>Use<br>it &amp; keep\r\nit.",
       "Terms\r\n\r\nUse\r\nit keep it."},
  };
  for (const Row& row : rows) {
    util::OverrideNtMajorVersionForTest(row.ntMajor);
    Windows w;
    ui::HtmlView view;
    view.Show(GetModuleHandleA(nullptr), w.edit, row.text);
    if (view.Loaded()) {
      // A browser that renders: the view covers the hidden control.
      EXPECT_NE(FindWindowExA(w.parent, nullptr, "ZovHtmlClassName", nullptr), nullptr) << row.text;
      EXPECT_FALSE(Shown(w.edit)) << row.text;
      continue;
    }
    EXPECT_EQ(Text(w.edit), row.expected) << row.text;
    EXPECT_TRUE(Shown(w.edit)) << row.text;
    EXPECT_EQ(FindWindowExA(w.parent, nullptr, "ZovHtmlClassName", nullptr), nullptr) << row.text;
  }
  util::OverrideNtMajorVersionForTest(-1);
}

// The start dialog shows twice on one view (the comment, then the script's
// Text); the log removes the view's window.
TEST(HtmlView, ShowsAgainAndRemovesItsWindow) {
  Windows w;
  ui::HtmlView view;
  view.Show(GetModuleHandleA(nullptr), w.edit, "first");
  view.Show(GetModuleHandleA(nullptr), w.edit, "second <b>bold</b>");
  if (!view.Loaded()) {
    EXPECT_EQ(Text(w.edit), "second bold");
  }
  EXPECT_EQ(FindWindowExA(w.parent, nullptr, "ZovHtmlClassName", nullptr) != nullptr, view.Loaded());
  view.RemoveWindow();
  EXPECT_EQ(FindWindowExA(w.parent, nullptr, "ZovHtmlClassName", nullptr), nullptr);
}

// The browser path as built: either the browser loads the document, or the
// view steps back to the plain text within its limit. Prints which and how
// long it took (ui_html.sh runs it with the browser enabled).
TEST(HtmlViewBrowser, LoadsOrFallsBack) {
  Windows w;
  ui::HtmlView view;
  const DWORD start = GetTickCount();
  view.Show(GetModuleHandleA(nullptr), w.edit, "Caf\xE9 <b>bold</b>");
  const DWORD ms = GetTickCount() - start;
  std::printf("browser-path: %s after %lu ms\n", view.Loaded() ? "loaded" : "fallback",
              static_cast<unsigned long>(ms));
  if (view.Loaded()) {
    EXPECT_FALSE(Shown(w.edit));
  } else {
    EXPECT_EQ(Text(w.edit), "Caf\xE9 bold");
    EXPECT_TRUE(Shown(w.edit));
  }
}

// The browser path to its end, with a stand-in browser registered in this
// process: the calls in their order, the document's bytes (UTF-8 with its
// byte-order mark), the view over the hidden control, and everything
// released once the window goes.
TEST(HtmlViewFakeBrowser, LoadsTheDocumentAndLetsGo) {
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  ASSERT_EQ(FakeBrowserRegister(), S_OK);
  const std::string head = "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
  struct Row {
    const char* text;
    std::string document;
  } rows[] = {
      // ANSI (code page 1252) in, UTF-8 out.
      {"Caf\xE9 <b>bold</b>", "\xEF\xBB\xBF" + head + "Caf\xC3\xA9 <b>bold</b></html>"},
      // A plain text: the style line stands in front of "<html>".
      {"a  b", "\xEF\xBB\xBF<style>body{font-family:\"Arial\";font-size:12;}</style>" + head + "a &nbsp;b</html>"},
  };
  for (const Row& row : rows) {
    Windows w;
    ui::HtmlView view;
    FakeBrowserReset(3);  // no document for the first two requests
    view.Show(GetModuleHandleA(nullptr), w.edit, row.text);
    EXPECT_TRUE(view.Loaded()) << row.text;
    EXPECT_EQ(std::string(FakeBrowserLog()),
              "created SetClientSite(window) InitNew DoVerb(-5) DoVerb(-1) DoVerb(-4) put_Offline(1) "
              "Navigate(about:blank,22,empty) get_Document doc.InitNew doc.Load SetObjectRects(298x200) ")
        << row.text;
    unsigned long size = 0;
    const char* bytes = reinterpret_cast<const char*>(FakeBrowserDocument(&size));
    const std::string document(bytes, strnlen(bytes, size));
    EXPECT_EQ(document, row.document);
    // The rest of the buffer is zeros.
    EXPECT_EQ(std::string(bytes + document.size(), size - document.size()),
              std::string(size - document.size(), '\0'));

    // Over the control, one pixel in at each side; the control hidden.
    HWND window = FindWindowExA(w.parent, nullptr, "ZovHtmlClassName", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(Shown(window));
    EXPECT_FALSE(Shown(w.edit));
    RECT control, over;
    GetWindowRect(w.edit, &control);
    GetWindowRect(window, &over);
    EXPECT_TRUE(over.left == control.left + 1 && over.right == control.right - 1 && over.top == control.top &&
                over.bottom == control.bottom);

    const size_t before = std::strlen(FakeBrowserLog());
    view.RemoveWindow();
    EXPECT_EQ(std::string(FakeBrowserLog() + before), "Close(1) SetClientSite(none) UIDeactivate InPlaceDeactivate ");
    EXPECT_EQ(FakeBrowserReferences(), 0) << "references given out and never released (or released twice)";
    EXPECT_FALSE(Shown(w.edit)) << "the caller shows the control again";
  }
  FakeBrowserRevoke();
  OleUninitialize();
}

// read TITLE ID
int Read(const char* title, int id) {
  HWND window = FindWindowA(nullptr, title);
  HWND control = window != nullptr ? GetDlgItem(window, id) : nullptr;
  if (control == nullptr) return 1;
  char text[8192] = {};
  SendMessageA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  std::string shown;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\r') shown += "\\r";
    else if (*p == '\n') shown += "\\n";
    else shown += *p;
  }
  std::printf("%s\n", shown.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "read") == 0) return Read(argv[2], std::atoi(argv[3]));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
