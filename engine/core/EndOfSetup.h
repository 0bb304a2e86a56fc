// The end of a setup, the same whether start-up gets back from the script's run or the run
// ends the process itself: the script lists freed, the support folder removed, the trace
// closed.
#pragma once

#include "engine/core/SetupLog.h"

namespace zov {

// The outer steps of the trace: the whole setup, and the run of its script. Start-up opens
// them; EndSetup closes them.
inline constexpr TTraceTag SetupTrace{L"Quillmont", 0};
inline constexpr TTraceTag ScriptRunTrace{L"RunScript", 1};

enum class TSetupEnd {
  Failed,     // start-up failed by an exception: no run of the script was completed
  Completed,  // the script's run returned to start-up
  MediaGone,  // the run ended with the setup media gone: the process ends right after
};

void EndSetup(TSetupEnd end);

}  // namespace zov
