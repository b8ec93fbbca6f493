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

// The process entry, in place of the C runtime's start-up code: the module
// reads its command line itself and needs none of the runtime's set-up
// (arguments, TLS callbacks, pseudo-relocations), only the constructors of
// its few global objects.
extern "C" void __main();
// __main registers the global destructors; the process ends by ExitProcess,
// which runs none of them, so there is nothing to keep. (The runtime's own
// atexit lives in the start-up code this entry replaces.)
extern "C" int __cdecl atexit(void(__cdecl*)(void)) { return 0; }
// Windows starts a process with the stack aligned to 4 bytes only; the code
// may keep 16-byte vectors on it.
extern "C" __attribute__((force_align_arg_pointer)) void ZovEntry() {
  __main();
  ExitProcess(static_cast<UINT>(WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWDEFAULT)));
}
