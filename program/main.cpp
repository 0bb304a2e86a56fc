// Entry of the engine executable.
#include <windows.h>

#include "engine/startup/Startup.h"
#include "platform/win/SystemLibraries.h"

// The C run-time's own entry, which sets up the run-time and the static objects and calls
// wWinMain.
extern "C" int WinMainCRTStartup();

// The image's entry point (the build names it): before the run-time and any static
// initialiser, the process's DLL searches are limited to the system folder. Windows enters
// with the stack aligned to 4 bytes only in 32-bit processes.
extern "C" __attribute__((force_align_arg_pointer)) int ZovProcessEntry() {
  zov::RestrictDllSearchToSystemFolder();
  return WinMainCRTStartup();
}

// The process ends where the setup ends. Ending it here stops every other thread (the shell's,
// COM's, the system's) before any library is told to detach, so that no static object's
// teardown waits on a thread that waits on it.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { ExitProcess(static_cast<UINT>(zov::RunProgramBlock())); }
