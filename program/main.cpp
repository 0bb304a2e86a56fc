// Entry of the engine executable.
#include <windows.h>

#include "engine/startup/Startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return zov::RunProgramBlock(); }
