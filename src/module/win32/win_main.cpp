// zovsfx.exe: the module's process entry.
#include <windows.h>

#include "module/entry.h"
#include "platform/platform.h"
#include "ui/ui.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before anything can load a library from the current folder.
  plat::HardenDllSearch();
  ui::ModuleShellWin32 shell;
  return sfx::ModuleMain(&shell);
}
