/* The browser stand-in of ui_html_fake_browser.h, written against the
 * system's C interface declarations: only the operations the text view uses
 * have functions; the other slots stay empty, so a call to them ends the
 * probe. */
#define COBJMACROS
#include <windows.h>
#include <ole2.h>
#include <exdisp.h>
#include <stdio.h>
#include <string.h>

#include "ui_html_fake_browser.h"

/* Words that note appends, each followed by one blank; FakeBrowserLog hands out this buffer and
   FakeBrowserReset empties it. */
static char log_text[4096];
/* The bytes of the most recent Load call, at most 16384; FakeBrowserDocument returns them with
   document_size as their count. */
static unsigned char document_bytes[16384];
static unsigned long document_size;
/* Which get_Document call first returns the document; 0 means it is never returned. */
static int document_after;
static int document_requests;
/* One reference counter shared by every interface of the browser and the document, so it shows
   only whether acquisitions and releases balance across both objects, not per object. */
static long references;
static DWORD registration;

/* Appends only when the word, its blank and the terminator fit with a byte to spare; a word that
   would not fit is dropped, so the log never overflows. */
static void note(const char* word) {
  size_t n = strlen(log_text);
  if (n + strlen(word) + 2 < sizeof log_text) {
    strcpy(log_text + n, word);
    strcat(log_text, " ");
  }
}

/* ---- the browser object: four interfaces of one object ---- */
typedef struct {
  IWebBrowser2 web;
  IOleObject ole;
  IOleInPlaceObject place;
  IPersistStreamInit persist;
} Browser;
/* A single static browser: every CreateInstance hands out this same object, whose state lasts
   until FakeBrowserReset. */
static Browser browser;

/* IUnknown, IDispatch and the three web browser identifiers all give the web interface, so that
   pointer is the object's identity; each success counts a reference, as an AddRef would. */
static HRESULT browser_query(REFIID iid, void** out) {
  if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_IDispatch) || IsEqualIID(iid, &IID_IWebBrowser2) ||
      IsEqualIID(iid, &IID_IWebBrowserApp) || IsEqualIID(iid, &IID_IWebBrowser)) {
    *out = &browser.web;
  } else if (IsEqualIID(iid, &IID_IOleObject)) {
    *out = &browser.ole;
  } else if (IsEqualIID(iid, &IID_IOleInPlaceObject)) {
    *out = &browser.place;
  } else if (IsEqualIID(iid, &IID_IPersistStreamInit)) {
    *out = &browser.persist;
  } else {
    *out = NULL;
    return E_NOINTERFACE;
  }
  ++references;
  return S_OK;
}

/* IUnknown for each interface of an object whose QueryInterface is QUERY. */
#define UNKNOWN_OF(TYPE, QUERY)                                                                          \
  static HRESULT STDMETHODCALLTYPE fake_##TYPE##_QueryInterface(TYPE* self, REFIID iid, void** out) {          \
    (void)self;                                                                                          \
    return QUERY(iid, out);                                                                              \
  }                                                                                                      \
  static ULONG STDMETHODCALLTYPE fake_##TYPE##_AddRef(TYPE* self) {                                             \
    (void)self;                                                                                          \
    return (ULONG)++references;                                                                          \
  }                                                                                                      \
  static ULONG STDMETHODCALLTYPE fake_##TYPE##_Release(TYPE* self) {                                            \
    (void)self;                                                                                          \
    return (ULONG)--references;                                                                          \
  }

/* Each of these interfaces forwards QueryInterface to browser_query, and its AddRef and Release
   only move the shared counter and return its new value. */
UNKNOWN_OF(IWebBrowser2, browser_query)
UNKNOWN_OF(IOleObject, browser_query)
UNKNOWN_OF(IOleInPlaceObject, browser_query)

/* ---- the document: a dispatch object that loads from a stream ---- */
typedef struct {
  IDispatch dispatch;
  IPersistStreamInit persist;
} Document;
static Document document;

/* Only IUnknown, IDispatch and IPersistStreamInit are known; IUnknown gives the dispatch
   interface, and each success counts a reference. */
static HRESULT document_query(REFIID iid, void** out) {
  if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_IDispatch)) {
    *out = &document.dispatch;
  } else if (IsEqualIID(iid, &IID_IPersistStreamInit)) {
    *out = &document.persist;
  } else {
    *out = NULL;
    return E_NOINTERFACE;
  }
  ++references;
  return S_OK;
}

UNKNOWN_OF(IDispatch, document_query)

/* IPersistStreamInit serves the browser and the document: `this` tells. */
static HRESULT STDMETHODCALLTYPE persist_QueryInterface(IPersistStreamInit* self, REFIID iid, void** out) {
  /* The browser and the document share persist_table, so the interface pointer itself tells which
     object's query applies. */
  return self == &browser.persist ? browser_query(iid, out) : document_query(iid, out);
}
static ULONG STDMETHODCALLTYPE persist_AddRef(IPersistStreamInit* self) {
  (void)self;
  return (ULONG)++references;
}
static ULONG STDMETHODCALLTYPE persist_Release(IPersistStreamInit* self) {
  (void)self;
  return (ULONG)--references;
}
static HRESULT STDMETHODCALLTYPE persist_InitNew(IPersistStreamInit* self) {
  /* The log word tells the two objects apart: "InitNew" for the browser, "doc.InitNew" for the
     document. */
  note(self == &browser.persist ? "InitNew" : "doc.InitNew");
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE persist_Load(IPersistStreamInit* self, IStream* stream) {
  ULONG got = 0;
  note(self == &browser.persist ? "Load" : "doc.Load");
  /* Starting from zero makes a second Load replace the stored bytes rather than append to them. */
  document_size = 0;
  /* Reads until the buffer is full, a read fails or a read returns no bytes; a stream of 20000
     bytes leaves 16384 stored and the rest unread, and S_OK is returned in every case. */
  while (document_size < sizeof document_bytes &&
         SUCCEEDED(IStream_Read(stream, document_bytes + document_size, (ULONG)(sizeof document_bytes - document_size),
                                &got)) &&
         got != 0) {
    document_size += got;
  }
  return S_OK;
}

/* ---- the operations the view uses ---- */
static HRESULT STDMETHODCALLTYPE web_Navigate(IWebBrowser2* self, BSTR url, VARIANT* flags, VARIANT* target,
                                              VARIANT* post, VARIANT* headers) {
  char url8[32] = "";
  char word[96];
  (void)self;
  /* The URL is converted into 32 bytes only for the log. */
  WideCharToMultiByte(CP_ACP, 0, url, -1, url8, sizeof url8, NULL, NULL);
  /* The URL is read as a string with its byte count in front. */
  snprintf(word, sizeof word, "Navigate(%s,%u,%s)", url8, ((const UINT*)url)[-1],
           flags != NULL && V_VT(flags) == VT_EMPTY && target != NULL && V_VT(target) == VT_EMPTY && post != NULL &&
                   V_VT(post) == VT_EMPTY && headers != NULL && V_VT(headers) == VT_EMPTY
               ? "empty"
               : "given");
  note(word);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE web_get_Document(IWebBrowser2* self, IDispatch** out) {
  (void)self;
  /* Every call counts, including those answered with no document: with document_after 3, calls 1
     and 2 get NULL with S_OK, and call 3 and later get the document. */
  ++document_requests;
  if (document_after == 0 || document_requests < document_after) {
    *out = NULL;
    return S_OK;  /* no document yet */
  }
  note("get_Document");
  /* Going through document_query counts the handed-out pointer in references, so the caller must
     release it for the counts to balance. */
  return document_query(&IID_IDispatch, (void**)out);
}
static HRESULT STDMETHODCALLTYPE web_put_Offline(IWebBrowser2* self, VARIANT_BOOL offline) {
  char word[32];
  (void)self;
  /* The value is printed as an int, so VARIANT_TRUE logs as put_Offline(-1). */
  snprintf(word, sizeof word, "put_Offline(%d)", offline);
  note(word);
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE ole_SetClientSite(IOleObject* self, IOleClientSite* site) {
  HWND window = NULL;
  IOleInPlaceSite* place = NULL;
  (void)self;
  if (site == NULL) {
    note("SetClientSite(none)");
    return S_OK;
  }
  /* The site answers for its window. */
  if (SUCCEEDED(IOleClientSite_QueryInterface(site, &IID_IOleInPlaceSite, (void**)&place))) {
    IOleInPlaceSite_GetWindow(place, &window);
    IOleInPlaceSite_Release(place);
  }
  note(window != NULL && IsWindow(window) ? "SetClientSite(window)" : "SetClientSite(no window)");
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE ole_Close(IOleObject* self, DWORD option) {
  char word[32];
  (void)self;
  snprintf(word, sizeof word, "Close(%lu)", (unsigned long)option);
  note(word);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE ole_DoVerb(IOleObject* self, LONG verb, LPMSG message, IOleClientSite* site, LONG index,
                                            HWND parent, LPCRECT rect) {
  char word[48];
  (void)self;
  /* ",odd" is added unless there is no message, a site is given, the index is 0, the parent is a
     window and a rectangle is given. */
  snprintf(word, sizeof word, "DoVerb(%ld%s)", (long)verb,
           message == NULL && site != NULL && index == 0 && IsWindow(parent) && rect != NULL ? "" : ",odd");
  note(word);
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE place_InPlaceDeactivate(IOleInPlaceObject* self) {
  (void)self;
  note("InPlaceDeactivate");
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE place_UIDeactivate(IOleInPlaceObject* self) {
  (void)self;
  note("UIDeactivate");
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE place_SetObjectRects(IOleInPlaceObject* self, LPCRECT position, LPCRECT clip) {
  char word[64];
  (void)self;
  /* Logs width by height, so a position of (0,0)-(640,480) gives "SetObjectRects(640x480)", with
     ",clip differs" when the clip rectangle is not the same. */
  snprintf(word, sizeof word, "SetObjectRects(%ldx%ld%s)", (long)(position->right - position->left),
           (long)(position->bottom - position->top), EqualRect(position, clip) ? "" : ",clip differs");
  note(word);
  return S_OK;
}

static IWebBrowser2Vtbl web_table = {
    .QueryInterface = fake_IWebBrowser2_QueryInterface,
    .AddRef = fake_IWebBrowser2_AddRef,
    .Release = fake_IWebBrowser2_Release,
    .Navigate = web_Navigate,
    .get_Document = web_get_Document,
    .put_Offline = web_put_Offline,
};
static IOleObjectVtbl ole_table = {
    .QueryInterface = fake_IOleObject_QueryInterface,
    .AddRef = fake_IOleObject_AddRef,
    .Release = fake_IOleObject_Release,
    .SetClientSite = ole_SetClientSite,
    .Close = ole_Close,
    .DoVerb = ole_DoVerb,
};
static IOleInPlaceObjectVtbl place_table = {
    .QueryInterface = fake_IOleInPlaceObject_QueryInterface,
    .AddRef = fake_IOleInPlaceObject_AddRef,
    .Release = fake_IOleInPlaceObject_Release,
    .InPlaceDeactivate = place_InPlaceDeactivate,
    .UIDeactivate = place_UIDeactivate,
    .SetObjectRects = place_SetObjectRects,
};
static IPersistStreamInitVtbl persist_table = {
    .QueryInterface = persist_QueryInterface,
    .AddRef = persist_AddRef,
    .Release = persist_Release,
    .Load = persist_Load,
    .InitNew = persist_InitNew,
};
/* Only the IUnknown slots are filled: the document answers queries but offers no dispatch methods. */
static IDispatchVtbl dispatch_table = {
    .QueryInterface = fake_IDispatch_QueryInterface,
    .AddRef = fake_IDispatch_AddRef,
    .Release = fake_IDispatch_Release,
};

/* ---- the class factory ---- */
static HRESULT STDMETHODCALLTYPE factory_QueryInterface(IClassFactory* self, REFIID iid, void** out) {
  if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_IClassFactory)) {
    *out = self;
    return S_OK;
  }
  *out = NULL;
  return E_NOINTERFACE;
}
/* The factory is static and never freed, so AddRef and Release return fixed counts and change
   nothing. */
static ULONG STDMETHODCALLTYPE factory_AddRef(IClassFactory* self) {
  (void)self;
  return 2;
}
static ULONG STDMETHODCALLTYPE factory_Release(IClassFactory* self) {
  (void)self;
  return 1;
}
static HRESULT STDMETHODCALLTYPE factory_CreateInstance(IClassFactory* self, IUnknown* outer, REFIID iid, void** out) {
  (void)self;
  /* Aggregation is refused; otherwise each creation logs "created" and queries the one static
     browser for the requested interface. */
  if (outer != NULL) return CLASS_E_NOAGGREGATION;
  note("created");
  return browser_query(iid, out);
}
static HRESULT STDMETHODCALLTYPE factory_LockServer(IClassFactory* self, BOOL lock) {
  (void)self;
  (void)lock;
  return S_OK;
}
static IClassFactoryVtbl factory_table = {factory_QueryInterface, factory_AddRef, factory_Release,
                                          factory_CreateInstance, factory_LockServer};
static IClassFactory factory = {&factory_table};

/* The vtable pointers are set before registering, so that any creation through the factory hands
   out working interfaces. */
long FakeBrowserRegister(void) {
  CLSID id;
  HRESULT hr;
  browser.web.lpVtbl = &web_table;
  browser.ole.lpVtbl = &ole_table;
  browser.place.lpVtbl = &place_table;
  browser.persist.lpVtbl = &persist_table;
  document.dispatch.lpVtbl = &dispatch_table;
  document.persist.lpVtbl = &persist_table;
  /* The ProgID is resolved to its class identifier, and the factory is then registered for it, so
     an in-process creation of that class in this process reaches the factory; the HRESULT is
     returned as a long. */
  hr = CLSIDFromString(L"Shell.Explorer", &id);
  if (FAILED(hr)) return hr;
  return CoRegisterClassObject(&id, (IUnknown*)&factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &registration);
}

/* Uses the cookie that FakeBrowserRegister saved. */
void FakeBrowserRevoke(void) { CoRevokeClassObject(registration); }

/* Clears the log, the stored document and both counters and sets when the document appears; the
   vtables and the registration stay as they are. */
void FakeBrowserReset(int after) {
  log_text[0] = '\0';
  document_size = 0;
  document_after = after;
  document_requests = 0;
  references = 0;
}

const char* FakeBrowserLog(void) { return log_text; }

/* Returns the buffer itself, not a copy: its contents change on the next Load. */
const unsigned char* FakeBrowserDocument(unsigned long* size) {
  *size = document_size;
  return document_bytes;
}

long FakeBrowserReferences(void) { return references; }
