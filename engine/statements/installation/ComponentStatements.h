// Statements on the component (feature) model: "Define Component", "Delete Component",
// "Get Component State", "Set Component State", "Get Component Space", "Set Component Space",
// "Set Component Choice", "Set Component Visibility", and the saving and loading of the
// user's feature selections.
#pragma once

#include "engine/interpreter/StatementTable.h"

namespace zov {

void RunDefineComponent(TScriptRun& run);
void RunDeleteComponent(TScriptRun& run);
void RunGetComponentState(TScriptRun& run);
void RunSetComponentState(TScriptRun& run);
void RunGetComponentSpace(TScriptRun& run);
void RunSetComponentSpace(TScriptRun& run);
void RunSetComponentChoice(TScriptRun& run);
void RunSetComponentVisibility(TScriptRun& run);
void RunSaveFeatureSelections(TScriptRun& run);
void RunLoadFeatureSelections(TScriptRun& run);

}  // namespace zov
