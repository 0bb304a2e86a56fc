// The engine's global state as a whole: the variable store and every module's lists, created
// by the module start-up and freed by its shut-down (after the last worker has ended).
#pragma once

namespace zov {

// The variable store, every module's lists empty and its reserved values reset, SilentRun false.
void CreateEngineGlobals();
void FreeEngineGlobals();

}  // namespace zov
