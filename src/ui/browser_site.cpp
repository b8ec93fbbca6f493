#include "ui/browser_site.h"

#include "util/memory.h"

namespace ui {

namespace {

using Face = BrowserSite::Face;

// The slots that only return a constant, by the number of pointer-sized
// arguments the caller pushes (the interface pointer included): the callee
// removes them, so each size needs a function of its own.
template <HRESULT kResult>
HRESULT STDMETHODCALLTYPE Return1(void*) {
  return kResult;
}
template <HRESULT kResult>
HRESULT STDMETHODCALLTYPE Return2(void*, void*) {
  return kResult;
}
template <HRESULT kResult>
HRESULT STDMETHODCALLTYPE Return3(void*, void*, void*) {
  return kResult;
}
template <HRESULT kResult>
HRESULT STDMETHODCALLTYPE Return4(void*, void*, void*, void*) {
  return kResult;
}

// All four interfaces (and IUnknown) are the system's own, whose identifiers
// differ only in their first field: {xxxxxxxx-0000-0000-C000-000000000046}.
constexpr BYTE kSystemIdTail[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0x46};
// First fields in face order, IUnknown first (it is the client site).
constexpr DWORD kFaceIds[] = {0x00000, 0x00118, 0x00119, 0x00116, 0x20400};

HRESULT STDMETHODCALLTYPE QueryInterface(Face* self, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid.Data2 != 0 || iid.Data3 != 0 || !util::MemoryEqual(iid.Data4, kSystemIdTail, 8)) return E_NOINTERFACE;
  for (int i = 0; i < 5; ++i) {
    if (iid.Data1 == kFaceIds[i]) {
      BrowserSite* site = self->site;
      *out = &site->faces[i == 0 ? 0 : i - 1];
      ++site->count;
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE AddRef(Face* self) { return ++self->site->count; }

ULONG STDMETHODCALLTYPE Release(Face* self) { return self->site->Release(); }

HRESULT STDMETHODCALLTYPE GetWindow(Face* self, HWND* out) {
  HWND host = self->site->host;
  if (!IsWindow(host)) return S_FALSE;
  *out = host;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE GetWindowContext(Face* self, IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                           RECT* position, RECT* clip, OLEINPLACEFRAMEINFO* info) {
  BrowserSite* site = self->site;
  *frame = site->Frame();
  ++site->count;
  *document = nullptr;
  GetClientRect(site->host, position);
  *clip = *position;
  info->cb = sizeof *info;  // 20 in the 32-bit module
  info->fMDIApp = FALSE;
  info->hwndFrame = site->host;
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE GetIDsOfNames(Face*, REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) {
  ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

// No ambient property is supported: the browser takes its defaults.
HRESULT STDMETHODCALLTYPE Invoke(Face*, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

// A function as a table entry (a plain cast, so that the tables are constant
// data).
#define ZOV_SLOT(function) reinterpret_cast<const void*>(&function)

// The function tables, in the slot order of each interface.
const void* const kClientSite[] = {
    ZOV_SLOT(QueryInterface), ZOV_SLOT(AddRef), ZOV_SLOT(Release),
    ZOV_SLOT(Return1<E_NOTIMPL>),       // SaveObject
    ZOV_SLOT(Return4<E_NOTIMPL>),       // GetMoniker (assign, which, out)
    ZOV_SLOT(Return2<E_NOINTERFACE>),   // GetContainer: out not written
    ZOV_SLOT(Return1<S_OK>),            // ShowObject
    ZOV_SLOT(Return2<S_OK>),            // OnShowWindow (show)
    ZOV_SLOT(Return1<E_NOTIMPL>),       // RequestNewObjectLayout
};
const void* const kInPlaceSite[] = {
    ZOV_SLOT(QueryInterface), ZOV_SLOT(AddRef), ZOV_SLOT(Release),
    ZOV_SLOT(GetWindow),
    ZOV_SLOT(Return2<E_NOTIMPL>),  // ContextSensitiveHelp (enter)
    ZOV_SLOT(Return1<S_OK>),       // CanInPlaceActivate
    ZOV_SLOT(Return1<S_OK>),       // OnInPlaceActivate
    ZOV_SLOT(Return1<S_OK>),       // OnUIActivate
    ZOV_SLOT(GetWindowContext),
    ZOV_SLOT(Return3<E_NOTIMPL>),  // Scroll (a SIZE by value: two arguments' room)
    ZOV_SLOT(Return2<E_NOTIMPL>),  // OnUIDeactivate (undoable)
    ZOV_SLOT(Return1<S_OK>),       // OnInPlaceDeactivate
    ZOV_SLOT(Return1<E_NOTIMPL>),  // DiscardUndoState
    ZOV_SLOT(Return1<E_NOTIMPL>),  // DeactivateAndUndo
    ZOV_SLOT(Return2<S_OK>),       // OnPosRectChange (position)
};
const void* const kFrame[] = {
    ZOV_SLOT(QueryInterface), ZOV_SLOT(AddRef), ZOV_SLOT(Release),
    ZOV_SLOT(GetWindow),
    ZOV_SLOT(Return2<E_NOTIMPL>),  // ContextSensitiveHelp (enter)
    ZOV_SLOT(Return2<E_NOTIMPL>),  // GetBorder (border)
    ZOV_SLOT(Return2<E_NOTIMPL>),  // RequestBorderSpace (widths)
    ZOV_SLOT(Return2<E_NOTIMPL>),  // SetBorderSpace (widths)
    ZOV_SLOT(Return3<E_NOTIMPL>),  // SetActiveObject (object, name)
    ZOV_SLOT(Return3<E_NOTIMPL>),  // InsertMenus (menu, widths)
    ZOV_SLOT(Return4<E_NOTIMPL>),  // SetMenu (menu, shared, object window)
    ZOV_SLOT(Return2<E_NOTIMPL>),  // RemoveMenus (menu)
    ZOV_SLOT(Return2<S_OK>),       // SetStatusText (text)
    ZOV_SLOT(Return2<E_NOTIMPL>),  // EnableModeless (enable)
    ZOV_SLOT(Return3<S_OK>),       // TranslateAccelerator (message, id)
};
const void* const kDispatch[] = {
    ZOV_SLOT(QueryInterface), ZOV_SLOT(AddRef), ZOV_SLOT(Release),
    ZOV_SLOT(Return2<E_NOTIMPL>),  // GetTypeInfoCount (out)
    ZOV_SLOT(Return4<E_NOTIMPL>),  // GetTypeInfo (index, locale, out)
    ZOV_SLOT(GetIDsOfNames),
    ZOV_SLOT(Invoke),
};
#undef ZOV_SLOT
const void* const* const kTables[] = {kClientSite, kInPlaceSite, kFrame, kDispatch};

}  // namespace

BrowserSite* BrowserSite::Create(HWND host) {
  BrowserSite* site = static_cast<BrowserSite*>(util::AllocateBytes(sizeof(BrowserSite)));
  if (site == nullptr) return nullptr;
  util::FillBytes(site, 0, sizeof *site);
  for (int i = 0; i < 4; ++i) site->faces[i] = Face{kTables[i], site};
  site->count = 1;
  site->host = host;
  return site;
}

ULONG BrowserSite::Release() {
  if (--count != 0) return count;
  if (browser != nullptr) browser->Release();
  util::FreeBytes(this);
  return 0;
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
