#include "ui/browser_site.h"

#include <new>

#include "util/memory.h"

namespace ui {

BrowserSite* BrowserSite::Create(HWND host) {
  void* memory = util::AllocateBytes(sizeof(BrowserSite));
  return memory == nullptr ? nullptr : new (memory) BrowserSite(host);
}

STDMETHODIMP BrowserSite::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IOleClientSite || iid == IID_IUnknown) {
    *out = static_cast<IOleClientSite*>(this);
  } else if (iid == IID_IOleInPlaceSite) {
    *out = static_cast<IOleInPlaceSite*>(this);
  } else if (iid == IID_IOleInPlaceFrame) {
    *out = static_cast<IOleInPlaceFrame*>(this);
  } else if (iid == IID_IDispatch) {
    *out = static_cast<IDispatch*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ++count_;
  return S_OK;
}

STDMETHODIMP_(ULONG) BrowserSite::AddRef() { return ++count_; }

STDMETHODIMP_(ULONG) BrowserSite::Release() {
  if (--count_ != 0) return count_;
  if (browser != nullptr) browser->Release();
  util::FreeBytes(this);  // nothing to destroy beyond the memory
  return 0;
}

STDMETHODIMP BrowserSite::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetMoniker(DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetContainer(IOleContainer**) { return E_NOINTERFACE; }
STDMETHODIMP BrowserSite::ShowObject() { return S_OK; }
STDMETHODIMP BrowserSite::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP BrowserSite::RequestNewObjectLayout() { return E_NOTIMPL; }

STDMETHODIMP BrowserSite::GetWindow(HWND* out) {
  if (!IsWindow(host_)) return S_FALSE;
  *out = host_;
  return S_OK;
}
STDMETHODIMP BrowserSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP BrowserSite::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnUIActivate() { return S_OK; }

STDMETHODIMP BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, RECT* position,
                                           RECT* clip, OLEINPLACEFRAMEINFO* info) {
  *frame = this;
  AddRef();
  *document = nullptr;
  GetClientRect(host_, position);
  *clip = *position;
  info->cb = sizeof *info;  // 20 in the 32-bit module
  info->fMDIApp = FALSE;
  info->hwndFrame = host_;
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}

STDMETHODIMP BrowserSite::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnInPlaceDeactivate() { return S_OK; }
STDMETHODIMP BrowserSite::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::DeactivateAndUndo() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnPosRectChange(LPCRECT) { return S_OK; }

STDMETHODIMP BrowserSite::GetBorder(RECT*) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::InsertMenus(HMENU, OLEMENUGROUPWIDTHS*) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP BrowserSite::EnableModeless(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::TranslateAccelerator(MSG*, WORD) { return S_OK; }

STDMETHODIMP BrowserSite::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) {
  ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}
// No ambient property is supported: the browser takes its defaults.
STDMETHODIMP BrowserSite::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

void BrowserSite::SetRect(LONG left, LONG top, LONG right, LONG bottom) {
  rect = RECT{left, top, right, bottom};
  IOleInPlaceObject* object;
  if (browser != nullptr && SUCCEEDED(browser->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&object)))) {
    object->SetObjectRects(&rect, &rect);
    object->Release();
  }
}

void BrowserSite::Detach() {
  if (browser == nullptr) return;
  IOleObject* ole;
  if (SUCCEEDED(browser->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)))) {
    ole->Close(OLECLOSE_NOSAVE);
    ole->SetClientSite(nullptr);
    ole->Release();
  }
  IOleInPlaceObject* object;
  if (SUCCEEDED(browser->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&object)))) {
    object->UIDeactivate();
    object->InPlaceDeactivate();
    object->Release();
  }
  browser->Release();
  browser = nullptr;
}

}  // namespace ui
