#include "engine/core/EndOfSetup.h"

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SupportFolder.h"

namespace zov {

void EndSetup(TSetupEnd end) {
  if (end != TSetupEnd::Failed) {
    ScriptRunTrace.Close();
    const TTraceScope step(L"Free", 1);
    FreeStatementLists();
  }
  {
    const TTraceScope step(L"CachedSupportDir", 1);
    RemoveSupportFolder(SupportFolder);
  }
  if (end == TSetupEnd::MediaGone) {
    // A step with nothing to do: the trace notes that the media went before the setup ended.
    const TTraceScope step(L"RemovableMediaPrematureEject", 1);
  }
  SetupTrace.Close();
}

}  // namespace zov
