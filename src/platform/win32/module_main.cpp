// zovsfx.exe: the module's process entry.
#include <windows.h>

#include "app/entry.h"
#include "platform/platform.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before anything can load a library from the current folder.
  plat::HardenDllSearch();
  return app::ModuleMain();
}
