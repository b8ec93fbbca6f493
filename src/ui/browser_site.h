// The container site through which the text view hosts the system's browser
// control: one reference-counted object that offers the client site, the
// in-place site, the in-place frame and the dispatch interface. It supports
// no ambient property, no menus, no border space and no undo; the browser
// asks it for its window and the window's client area.
//
// The four interfaces are laid out by hand, the way the system lays them out:
// each is a pointer to a table of functions, followed here by a pointer back
// to the site, so that one function serves a slot in every table (the
// IUnknown operations, GetWindow) and the slots that only return a constant
// share one function per result and argument size.
#pragma once

#include <ole2.h>

namespace ui {

struct BrowserSite {
  // One interface: its function table and the site it belongs to.
  struct Face {
    const void* const* table;
    BrowserSite* site;
  };

  // A new site (count 1) over `host`, or null when no memory can be had.
  static BrowserSite* Create(HWND host);

  // The site's interfaces (not counted).
  IOleClientSite* ClientSite() { return reinterpret_cast<IOleClientSite*>(&faces[0]); }
  IOleInPlaceSite* InPlaceSite() { return reinterpret_cast<IOleInPlaceSite*>(&faces[1]); }
  IOleInPlaceFrame* Frame() { return reinterpret_cast<IOleInPlaceFrame*>(&faces[2]); }
  IDispatch* Dispatch() { return reinterpret_cast<IDispatch*>(&faces[3]); }

  // Count - 1; at 0 the browser object (when still held) is released and the
  // site freed. Returns the new count.
  ULONG Release();
  // Keeps the position and, with a browser object, hands it over as the
  // object's position and clip rectangle.
  void SetRect(LONG left, LONG top, LONG right, LONG bottom);
  // Closes, deactivates and releases the browser object, when there is one.
  void Detach();

  Face faces[4];         // client site, in-place site, in-place frame, dispatch
  ULONG count;           // references; 1 after Create
  HWND host;             // the view's window
  IUnknown* browser;     // the hosted object (owned), null at first
  RECT rect;             // the position given to the object, all 0 at first
};

}  // namespace ui
