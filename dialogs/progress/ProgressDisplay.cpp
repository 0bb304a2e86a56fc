#include "dialogs/progress/ProgressDisplay.h"

#include <windows.h>

#include <vector>

#include "dialogs/form/PoolTemplate.h"
#include "dialogs/pool/DialogPool.h"
#include "dialogs/pool/SystemVersion.h"
#include "dialogs/preparation/DialogPreparation.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/threads/Thread.h"

namespace zov {

namespace {

constexpr std::wstring_view kProgressTextVariable = L"ZOVA_thProgressText";
constexpr std::wstring_view kProgressVariable = L"ZOVA_thProgress";
constexpr std::wstring_view kMaxVariable = L"ZOVA_thMax";
constexpr std::wstring_view kMinVariable = L"ZOVA_thMin";
constexpr std::wstring_view kHeartbeatVariable = L"ZOVA_LastDelegateTick";
constexpr std::wstring_view kCurrentValues = L"$ZOVA$";
constexpr std::wstring_view kKeepText = L"$IGNORE$";
constexpr int64_t kControlRangeLimit = int64_t{1} << 31;
constexpr int kMarqueeInterval = 40;

// The interpreter forwards the script's progress through its service table.
const bool progressBound = [] {
  InterpreterServices().ShowProgress = [](const std::wstring& text, int position, int maximum, int minimum) {
    ReportThreadProgress(text, position, maximum, minimum);
  };
  return true;
}();

// The four progress values as the store holds them, read together under its lock. Numbers
// are read in the order position, maximum, minimum; the result is how many of them were
// integers before the first that was not (that one and those after it keep what was passed).
struct TStoredProgress {
  std::wstring Text;
  std::wstring Numbers[3];
};

TStoredProgress ReadStoredProgress() {
  TVariableManager& store = VariableStore();
  VariableStoreLock hold(store);
  return {store.GetItem(kProgressTextVariable),
          {store.GetItem(kProgressVariable), store.GetItem(kMaxVariable), store.GetItem(kMinVariable)}};
}

int ReadStoredNumbers(const TStoredProgress& stored, int64_t* const (&numbers)[3]) {
  for (int i = 0; i < 3; ++i) {
    int64_t value = 0;
    if (!TryStrToInt64(stored.Numbers[i], value)) return i;
    *numbers[i] = value;
  }
  return 3;
}

// Into [minimum, maximum]; a range the wrong way round gives the minimum.
int64_t ClampIntoRange(int64_t value, int64_t minimum, int64_t maximum) {
  if (value > maximum) value = maximum;
  if (value < minimum) value = minimum;
  return value;
}

void UpdateTaskbar(int64_t position, int64_t maximum, int64_t minimum) {
  if (!IsWindows7OrLater()) return;
  InitTaskbarList();
  if (!TaskbarAvailable()) return;
  const std::wstring mode = GetVariable(L"PROGRESSMODE");
  if (mode == L"MARQUEE") {
    SetTaskbarProgressState(TBPF_INDETERMINATE);
    return;
  }
  SetTaskbarProgressState(TBPF_NORMAL);
  int64_t completed = ClampIntoRange(position, minimum, maximum);
  int64_t total = maximum;
  bool valueKnown = true;
  if (SameText(GetVariable(L"CUSTOM_TASKBAR_PROGRESS_ENABLED"), L"TRUE")) {
    int percent = 0, customTotal = 0;
    valueKnown = TryStrToInt(GetVariable(L"CUSTOM_TASKBAR_PROGRESS_PERCENT"), percent) &&
                 TryStrToInt(GetVariable(L"CUSTOM_TASKBAR_PROGRESS_MAX"), customTotal);
    total = customTotal;
    completed = ClampIntoRange(percent, 0, total);
  }
  // The button counts from zero.
  if (valueKnown)
    SetTaskbarProgressValue(static_cast<ULONGLONG>(std::max<int64_t>(completed, 0)),
                            static_cast<ULONGLONG>(std::max<int64_t>(total, 0)));
  if (mode == L"ERROR") SetTaskbarProgressState(TBPF_ERROR);
  if (mode == L"PAUSE") SetTaskbarProgressState(TBPF_PAUSED);
}

template <class T>
bool Assign(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
}

// A windowless control draws on its parent: it is repainted there.
void ShowChanged(TControl& control) {
  control.PropertyChanged();
  if (!control.IsWindowed()) InvalidateControl(control);
}

void SetCaption(TControl& control, const std::wstring& text) {
  if (Assign(control.Caption, text)) ShowChanged(control);
}

void SetClickHandler(TPoolTemplate& form, TComponent& component, const wchar_t* handler) {
  auto named = component.EventNames.find(L"OnClick");
  if (named != component.EventNames.end() && named->second == handler && component.Events.count(L"OnClick")) return;
  component.EventNames[L"OnClick"] = handler;
  component.Events[L"OnClick"] = form.Handler(handler);
}

// A bar or gauge that shows the variable named by its Hint, in percent; full when that holds
// no integer.
void ShowBoundPercent(TControl& control) {
  int64_t percent = 0;
  if (!TryStrToInt64(ExpandVariables(L"$" + control.Hint + L"$"), percent)) percent = 100;
  bool changed = Assign(control.Max, int64_t{100});
  changed |= Assign(control.Min, int64_t{0});
  changed |= Assign(control.Position, ClampIntoRange(percent, 0, 100));
  if (changed) ShowChanged(control);
}

void ShowRange(TControl& control, int64_t position, int64_t maximum, int64_t minimum) {
  bool changed = Assign(control.Max, maximum);
  changed |= Assign(control.Min, minimum);
  changed |= Assign(control.Position, ClampIntoRange(position, minimum, maximum));
  if (changed) ShowChanged(control);
}

void ShowWorkerBar(TProgressBar& bar, int64_t position, int64_t maximum, int64_t minimum) {
  const std::wstring look = ExpandVariables(L"$PROGRESSMODE$");
  if (look == L"MARQUEE") {
    bool changed = Assign(bar.Style, int64_t{1});
    changed |= Assign(bar.State, int64_t{0});
    changed |= Assign(bar.MarqueeInterval, int64_t{kMarqueeInterval});
    if (changed) ShowChanged(bar);
    return;
  }
  const int64_t state = look == L"ERROR" ? 1 : look == L"PAUSE" ? 2 : 0;
  bool changed = Assign(bar.Style, int64_t{0});
  changed |= Assign(bar.State, state);
  if (changed) ShowChanged(bar);
  ShowRange(bar, position, maximum, minimum);
}

void UpdateControl(TPoolTemplate& form, TComponent& component, const std::wstring& text, int64_t position,
                   int64_t maximum, int64_t minimum) {
  auto* control = dynamic_cast<TControl*>(&component);
  if (!control) return;
  const std::wstring& dialogName = form.DefinitionName();
  if (control->Is(L"TLabel")) {
    SetClickHandler(form, *control, L"Label1Click");
    RefreshControlCaption(*control, dialogName);
  } else if (control->Is(L"TGlowLabel") || control->Is(L"TStaticText")) {
    if (control->Tag == 1)
      SetCaption(*control, text);
    else
      RefreshControlCaption(*control, dialogName);
  } else if (control->Is(L"TPanel") || control->Is(L"TTabSheet")) {
    RefreshControlCaption(*control, dialogName);
  } else if (control->Is(L"TButton") || control->Is(L"TRzBmpButton") || control->Is(L"TAeroPngButton")) {
    // The most derived class's handler wins, as each row is applied after its base's.
    const wchar_t* handler = control->Is(L"TAeroButton")       ? L"AeroButton1Click"
                             : control->Is(L"TAeroBackButton") ? L"AeroBackButton1Click"
                             : control->Is(L"TAeroPngButton")  ? L"AeroPngButton1Click"
                                                               : L"Button1Click";
    SetClickHandler(form, *control, handler);
    RefreshControlCaption(*control, dialogName);
  } else if (auto* bar = dynamic_cast<TProgressBar*>(control); bar && control->Is(L"TProgressBar")) {
    if (bar->Tag == 1) ShowWorkerBar(*bar, position, maximum, minimum);
    if (bar->Tag == 100) ShowBoundPercent(*bar);
  } else if (control->Is(L"TGauge")) {
    if (control->Tag == 1) ShowRange(*control, position, maximum, minimum);
    if (control->Tag == 100) ShowBoundPercent(*control);
  }
}

}  // namespace

void ReportThreadProgress(const std::wstring& text, int64_t position, int64_t maximum, int64_t minimum) {
  TVariableManager& store = VariableStore();
  store.SetItem(kHeartbeatVariable, UIntToStr(GetTickCount()));
  std::wstring shown = text;
  bool writeNumbers = position != -1;
  if (text == kCurrentValues) {
    const TStoredProgress stored = ReadStoredProgress();
    shown = stored.Text;
    const int read = ReadStoredNumbers(stored, {&position, &maximum, &minimum});
    if (read < 3) {
      // The caller's conversion error; a worker cannot take it (it would end the process),
      // so there the stored values stay as they are.
      if (IsMainThread())
        throw EConvertError(L"'" + stored.Numbers[read] + L"' is not a valid integer value");
      writeNumbers = false;
    }
    writeNumbers = writeNumbers && position != -1;
  }
  if (writeNumbers) {
    store.SetItem(kMaxVariable, IntToStr(maximum));
    store.SetItem(kMinVariable, IntToStr(minimum));
    store.SetItem(kProgressVariable, IntToStr(position));
  }
  if (shown != kKeepText) store.SetItem(kProgressTextVariable, shown);
}

void UpdateProgressDialog(const std::wstring& text, bool publishCancel, int64_t position, int64_t maximum,
                          int64_t minimum) {
  const bool cancelled = TextToBool(GetVariable(L"ZOVA_IsCancelled"));
  if (publishCancel) VariableStore().SetItem(L"ZOVA_thCancelled", cancelled ? L"TRUE" : L"FALSE");
  if (SilentRun) return;

  std::wstring shown = text;
  if (text == kCurrentValues) {
    const TStoredProgress stored = ReadStoredProgress();
    shown = stored.Text;
    ReadStoredNumbers(stored, {&position, &maximum, &minimum});
  }
  const std::wstring key = GetCurrentDialogName();
  if (key.empty()) return;
  while (maximum >= kControlRangeLimit) {
    maximum /= 1024;
    minimum /= 1024;
    position /= 1024;
  }
  TPoolTemplate* form = GetPoolDialog(key, true);
  if (!form) return;

  UpdateTaskbar(position, maximum, minimum);

  // A handler may change the form's components: walk the list as it was.
  const std::vector<TComponent*> components = form->Components();
  for (TComponent* component : components)
    if (!SameText(component->Name(), L"cmpFormDesigner"))
      UpdateControl(*form, *component, shown, position, maximum, minimum);
  form->ApplyRules();
}

void InitTaskbarList() { TaskbarList3(); }

}  // namespace zov
