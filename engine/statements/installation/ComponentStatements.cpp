/*
 * Carries out the component statements against state shared with the rest of the engine: the lists
 * of sizes, deleted, locked and invisible components, and the selection flags behind the component
 * functions. Apart from saving and loading selections, the handlers take a translated component
 * name from parameter 1 and pass it to those lists or functions. The table at the end binds
 * statement names to handlers.
 */
#include "engine/statements/installation/ComponentStatements.h"

#include <cstdint>
#include <string>

#include "engine/core/CompiledScript.h"
#include "engine/core/Components.h"
#include "engine/core/EngineCache.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/script/DialogStatements.h"
#include "engine/statements/script/VariableStatements.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

std::wstring ComponentName(const TScriptRun& run) { return LocalizedParam(run, 1, 1); }

// A flag of a list: set (the component is added once, when it exists) or cleared (the
// first equal entry goes).
void SetListed(THashedStringList& list, const std::wstring& name, bool listed) {
  // Clearing a flag that is not set does nothing, since the index is then negative. The component
  // need not exist for its entry to be removed.
  if (!listed) {
    const int at = list.IndexOfFirst(name);
    if (at >= 0) list.Delete(at);
  } else if (ComponentExists(name) && list.IndexOfFirst(name) < 0) {
    list.Add(name);
  }
}

}  // namespace

void RunDefineComponent(TScriptRun& run) {
  const std::wstring name = ComponentName(run);
  const std::wstring description = LocalizedParam(run, 3, 2);
  const bool selected = ParamFlag(run, 2);
  if (LanguageInEffect()) {
    // The sizes were written under the names the setup was built with.
    const std::wstring untranslated = ExpandVariables(run.Param(1));
    const int64_t size = GetComponentSize(untranslated);
    // A size of 0 counts as no recorded size. ComponentSizes holds name and size in turn, so a
    // size of 2048 appends two entries, the translated name and then "2048"; adding one without
    // the other would shift the pairs.
    if (size != 0) {
      ComponentSizes.Add(name);
      ComponentSizes.Add(IntToStr(size));
    }
  }
  DefineComponent(name, description, selected);
}

// Deletion only lists the name in DeletedComponents, once; an unknown component adds nothing.
void RunDeleteComponent(TScriptRun& run) {
  const std::wstring name = ComponentName(run);
  if (ComponentExists(name) && !IsComponentDeleted(name)) DeletedComponents.Add(name);
}

void RunGetComponentState(TScriptRun& run) {
  const std::wstring target = StripOutputName(run.Param(2));
  if (target.empty()) return;
  WriteOutputChecked(target, IsComponentSelected(ComponentName(run)) ? L"TRUE" : L"FALSE", run.ActionTag());
}

void RunSetComponentState(TScriptRun& run) { SetComponentSelected(ComponentName(run), ParamFlag(run, 2)); }

void RunGetComponentSpace(TScriptRun& run) {
  const std::wstring target = StripOutputName(run.Param(2));
  if (target.empty()) return;
  const std::wstring name = ComponentName(run);
  // An empty component name asks for the required space of the whole setup instead of one
  // component's size.
  const int64_t bytes = name.empty() ? GetRequiredSpace() : GetComponentSize(name);
  WriteOutputChecked(target, IntToStr(bytes), run.ActionTag());
}

void RunSetComponentSpace(TScriptRun& run) {
  const std::wstring name = ComponentName(run);
  int64_t bytes = 0;
  // Text that is no 64-bit integer, or a name without a component, leaves the stored size as it
  // was.
  if (!TryStrToInt64(ParamV(run, 2), bytes) || !ComponentExists(name)) return;
  StoreComponentSize(name, IntToStr(bytes));
}

void RunSetComponentChoice(TScriptRun& run) {
  // The flag is inverted: parameter 2 says whether the user may choose, so TRUE takes the
  // component off the locked list and FALSE puts it on.
  SetListed(LockedComponents, ComponentName(run), !ParamFlag(run, 2));
}

void RunSetComponentVisibility(TScriptRun& run) {
  // Inverted likewise: the list holds the hidden components, so TRUE removes the entry.
  SetListed(InvisibleComponents, ComponentName(run), !ParamFlag(run, 2));
}

void RunSaveFeatureSelections(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  SaveStateFile(ParamVP(run, 1), true, true);
}

void RunLoadFeatureSelections(TScriptRun& run) {
  // Declared before the existence test, so that the test and the load look at the file under the
  // same redirection setting.
  TRedirectionOff redirectionOff;
  const std::wstring file = ParamVP(run, 1);
  if (FileExistsByAge(file)) LoadStateFile(file, true, false);
}

namespace {

const TStatementRegistration componentStatements[] = {
    {L"Define Component", {.handler = &RunDefineComponent}},
    {L"Delete Component", {.handler = &RunDeleteComponent}},
    {L"Get Component State", {.handler = &RunGetComponentState, .rule = RequiredOutput(2)}},
    {L"Set Component State", {.handler = &RunSetComponentState}},
    {L"Get Component Space", {.handler = &RunGetComponentSpace, .rule = RequiredOutput(2)}},
    {L"Set Component Space", {.handler = &RunSetComponentSpace}},
    {L"Set Component Choice", {.handler = &RunSetComponentChoice}},
    {L"Set Component Visibility", {.handler = &RunSetComponentVisibility}},
    {L"Save Feature Selections", {.handler = &RunSaveFeatureSelections}},
    {L"Load Feature Selections", {.handler = &RunLoadFeatureSelections}},
};

}  // namespace

}  // namespace zov
