/*
 * Brings the engine's global state up and down through one table of reset and free functions. The
 * variable store is created before the first reset and freed after the last free, so it exists
 * while they run. A module joins both passes with one table entry.
 */
#include "engine/startup/EngineGlobals.h"

#include "dialogs/service/ServiceForm.h"
#include "engine/core/CompiledScript.h"
#include "engine/core/Components.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/interpreter/ScriptRun.h"
#include "media/web/WebMedia.h"

namespace zov {

namespace {

// Every module that owns engine lists, once: its reset at start-up and its free at shut-down.
struct TModuleLists {
  void (*Reset)();
  void (*Free)();
};
// Fills a Free slot that has no work, so the loop needs no null check.
void Nothing() {}
constexpr TModuleLists ModuleLists[] = {
    {&ResetEngineValues, &FreeEngineValues},       {&ResetScriptLists, &FreeScriptLists},
    {&ResetComponentLists, &FreeComponentLists},   {&ResetEngineCacheLists, &FreeEngineCacheLists},
    {&ResetRunLists, &FreeRunLists},               {&ResetWorkerWait, &Nothing},
    {&ResetStartPinQueue, &FreeStartPinQueue},     {&ResetWebMediaLists, &FreeWebMediaLists},
};

}  // namespace

void CreateEngineGlobals() {
  CreateVariableStore();
  for (const TModuleLists& module : ModuleLists) module.Reset();
}

// Modules are freed in table order, the same as at reset, not in reverse.
void FreeEngineGlobals() {
  for (const TModuleLists& module : ModuleLists) module.Free();
  FreeVariableStore();
}

}  // namespace zov
