/*
 * Runs the script statements that create or remove scheduled tasks, restore points, Media Center
 * registry keys and Games Explorer entries. The table at the end binds statement names to
 * handlers, which expand their parameters and pass them to the system wrappers. Both task handlers
 * follow one path: build the task name, take hold of a scheduler component, see that the service
 * runs, settle the target computer, then save or delete the task. Triggers, flags, times and
 * target names are worked out by functions that use their arguments alone, so they can be called
 * without touching the system. A restore point takes two statements: the first stores a sequence
 * number in a script variable, the second expects such a number as a parameter.
 */
#include "engine/statements/system/SystemRegistrationStatements.h"

#include <memory>

#include "dialogs/service/ServiceForm.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/PrePass.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/system/Registry.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/Wow64.h"
#include "install/registration/GameExplorer.h"
#include "install/registration/SystemRestore.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

// Ends in a backslash, because the key functions below append their subkeys directly.
constexpr wchar_t kMediaCenterRoot[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Media Center\\Extensibility\\";
// A fixed value: each entry gets the same TimeStamp, whatever the current time is.
constexpr DWORD kMediaCenterTimeStamp = 141509460;

// The task name: translated (text 1), expanded, then its path form.
std::wstring TaskNameParam(const TScriptRun& run) {
  return ExpandPath(ExpandVariables(LocalizedParamText(run, 1, 1)));
}

// The service form's component while the dialog engine runs; a component of the statement's
// own with the same settings otherwise.
class TSchedulerUse {
 public:
  // With a form at hand its component is borrowed and own_ stays empty; otherwise own_ holds a new
  // one. Callers reach either through scheduler_, which never owns what it points to.
  TSchedulerUse() {
    if (TImageListPool* form = NeededImageListPool()) {
      scheduler_ = &form->TaskScheduler;
    } else {
      own_ = std::make_unique<TTaskScheduler>();
      own_->Duplicate = TTaskDuplicate::tdActivateFirst;
      scheduler_ = own_.get();
    }
  }
  // Deactivates on each way out of the using scope, exceptions and early returns included. The
  // body runs before own_ is destroyed, so the pointer is still valid here.
  ~TSchedulerUse() { scheduler_->Deactivate(); }
  TTaskScheduler& operator*() const { return *scheduler_; }
  TTaskScheduler* operator->() const { return scheduler_; }

 private:
  std::unique_ptr<TTaskScheduler> own_;
  TTaskScheduler* scheduler_ = nullptr;
};

// Steps shared by both task statements: the running service, the active component and its
// target computer. False when the service does not run.
bool OpenScheduler(TTaskScheduler& scheduler, const std::wstring& computer, bool forDeletion) {
  if (!TTaskScheduler::StartSchedulerService()) {
    WriteSetupLogLine(L"    Task Scheduler service is not running.");
    return false;
  }
  scheduler.Activate();
  scheduler.SetTargetComputer(computer);
  // The name is read back because the decision rests on what the component reports, not on the
  // parameter. When "PC1" is reported for a new task, the target becomes "\\PC1" and is set a
  // second time; a name that needs no change is not set again.
  const std::wstring reported = scheduler.GetTargetComputer();
  const std::wstring target = SchedulerTargetName(reported, forDeletion, GetComputerNameText());
  if (target != reported) scheduler.SetTargetComputer(target);
  return true;
}

void LogStatementFailure(const TScriptRun& run, const std::wstring& subject, const std::exception& e) {
  WriteSetupLogLine(L"    " + run.CurrentStatementName + L" " + subject + L": " + ExceptionText(e));
}

// Fills a task and saves it. An existing task of that name is activated and given the new settings
// instead of a second one being added. The password comes by reference, so this function makes no
// copy of its own that the caller could not wipe.
void ScheduleTask(const TScriptRun& run, const std::wstring& name, std::wstring& password) {
  TSchedulerUse scheduler;
  if (!OpenScheduler(*scheduler, ParamP(run, 2), false)) return;
  TTaskItem* task = scheduler->FindTask(name);
  if (task)
    task->Activate();
  else
    task = scheduler->AddTask(name);
  task->SetWorkingDirectory(ParamP(run, 11));
  task->SetParameters(ParamP(run, 12));
  task->SetApplicationName(ParamP(run, 10));
  task->SetFlags(ScheduleTaskFlags(ParamP(run, 9), ParamP(run, 8)));

  TTriggers& triggers = task->GetTriggers();
  // A task found by name may bring triggers from an earlier run; without clearing them the new
  // trigger would be added to the old ones.
  triggers.Clear();
  TTrigger& trigger = triggers.Add();
  const TScheduleTrigger planned =
      ScheduleTaskTrigger(ParamP(run, 3), ParamP(run, 4), ParamP(run, 5), ParamP(run, 6), ParamP(run, 7));
  SYSTEMTIME today{};
  GetLocalTime(&today);
  trigger.SetBeginDate(today.wYear, today.wMonth, today.wDay);
  trigger.SetStartTime(planned.Hour, planned.Minute);
  trigger.SetTriggerType(planned.Type);
  TRIGGER_TYPE_UNION data{};
  // The union's members share their memory, so just one is filled. Weekly means an interval of one
  // week on the planned day; the other types get a daily interval of one day.
  if (planned.Type == TASK_TIME_TRIGGER_WEEKLY) {
    data.Weekly.WeeksInterval = 1;
    data.Weekly.rgfDaysOfTheWeek = planned.DayBits;
  } else {
    data.Daily.DaysInterval = 1;
  }
  trigger.SetTypeData(data);
  // Changes go from the inside out: the trigger, then the list, then the task's own Save at the
  // end.
  trigger.Update();
  triggers.Update();

  // Task Scheduler 1.0 takes an empty account name as the local system account, so the empty name
  // is passed on as it stands and the branch only adds a log line.
  const std::wstring account = ParamP(run, 13);
  if (account.empty())
    WriteSetupLogLine(L"    Scheduled task " + TaskBareName(name) + L" runs as the local system account");
  task->SetAccountInformation(account, password);
  task->Save();
}

// Defines the output variable before the restore point is begun, so that the variable is in place
// before the system call. It then receives a status word if there is one, otherwise the sequence
// number as decimal text.
void RestorePointBegin(const TScriptRun& run) {
  const std::wstring tag = run.ActionTag();
  const std::wstring target = run.Param(3);
  DefineOutputVariable(target, tag);
  const std::wstring description = ExpandVariables(LocalizedParamText(run, 4, 1));
  const uint32_t sequence = BeginRestorePoint(description, RestorePointTypeOf(ParamInt(run, 5)));
  // Asked after BeginRestorePoint, since the call has no argument to say which attempt is meant.
  const std::wstring word = GetRestorePointStatusName();
  SetVariableChecked(target, word.empty() ? UIntToStr(sequence) : word, tag);
}

// A text that is no number ends the statement at once. This covers a script that passes on the
// variable of the begin statement when that holds a status word instead of a sequence number.
void RestorePointEnd(const TScriptRun& run) {
  int sequence = 0;
  if (!TryStrToInt(ParamV(run, 6), sequence)) return;
  EndRestorePoint(static_cast<uint32_t>(sequence), false);
  // The restore point is ended in either case; parameter 7 only decides whether it is removed
  // afterwards.
  if (TextToBool(run.Param(7))) RemoveRestorePoint(static_cast<uint32_t>(sequence));
}

// The cast to unsigned shows a negative result as its eight hexadecimal digits: -2147467259
// becomes 0x80004005. Ten characters and the terminator fit the buffer.
std::wstring HResultText(int32_t result) {
  wchar_t text[16] = {};
  wsprintfW(text, L"0x%08X", static_cast<unsigned>(result));
  return text;
}

// The result variable is needed only when a restore point is made.
void CheckSystemRestore(TParameterCheck& check, int i) {
  if (TextToBool(check.Param(i, 1))) check.RequiredDefine(i, check.Param(i, 3));
}

}  // namespace

// Later tests override earlier ones: system start wins over logon, and logon wins over a schedule.
// "TRUE" must match exactly. A schedule for "Friday" at "3:30 PM" gives weekly, TASK_FRIDAY,
// 15:30; with atLogon also "TRUE" the type becomes logon and the day is dropped. If none is
// "TRUE", the type stays TASK_TIME_TRIGGER_ONCE at 0:00.
TScheduleTrigger ScheduleTaskTrigger(const std::wstring& atSystemStart, const std::wstring& atLogon,
                                     const std::wstring& scheduled, const std::wstring& day,
                                     const std::wstring& startTime) {
  TScheduleTrigger t;
  if (scheduled == L"TRUE") {
    t.Type = TASK_TIME_TRIGGER_WEEKLY;
    // A time that cannot be read means midnight and does not stop the statement.
    if (!ParseUsTime(startTime, t.Hour, t.Minute)) t.Hour = t.Minute = 0;
    static constexpr struct {
      const wchar_t* name;
      WORD bit;
    } kDays[] = {{L"monday", TASK_MONDAY},   {L"tuesday", TASK_TUESDAY}, {L"wednesday", TASK_WEDNESDAY},
                 {L"thursday", TASK_THURSDAY}, {L"friday", TASK_FRIDAY}, {L"saturday", TASK_SATURDAY},
                 {L"sunday", TASK_SUNDAY}};
    const std::wstring lower = AnsiLowerCase(day);
    // The day name may stand anywhere in the text, in any case. The first match in table order
    // ends the search, so "Sunday and Monday" yields Monday alone.
    for (const auto& d : kDays) {
      if (lower.find(d.name) != std::wstring::npos) {
        t.DayBits = d.bit;
        break;
      }
    }
    // A text without a day name turns the weekly schedule into a daily one.
    if (t.DayBits == 0) t.Type = TASK_TIME_TRIGGER_DAILY;
  }
  if (atLogon == L"TRUE") t.Type = TASK_EVENT_TRIGGER_AT_LOGON;
  if (atSystemStart == L"TRUE") t.Type = TASK_EVENT_TRIGGER_AT_SYSTEMSTART;
  // Keeps the rule that DayBits is nonzero only for a weekly trigger, even after logon or system
  // start has replaced the type.
  if (t.Type != TASK_TIME_TRIGGER_WEEKLY) t.DayBits = 0;
  return t;
}

// The defaults differ: an empty second part counts as yes, while the other two flags need an exact
// "TRUE". "TRUE|FALSE" therefore gives an interactive task that does not require the user to be
// logged on.
TTaskFlags ScheduleTaskFlags(const std::wstring& interactiveAndLoggedOn, const std::wstring& internetOnly) {
  std::wstring interactive, loggedOn;
  SplitAtSeparator(interactiveAndLoggedOn, L"|", interactive, loggedOn);
  TTaskFlags flags;
  if (loggedOn.empty() || TextToBool(loggedOn)) flags.Include(TTaskFlag::tfRunOnlyIfLoggedOn);
  if (interactive == L"TRUE") flags.Include(TTaskFlag::tfInteractive);
  if (internetOnly == L"TRUE") flags.Include(TTaskFlag::tfRunIfConnectedToInternet);
  return flags;
}

// Reads one to three numbers parted by colons, then an optional AM or PM. For "3:30 PM" the parts
// are 3 and 30, and 3 % 12 + 12 gives hour 15. Missing minutes count as 0. The outputs are written
// only on success, so a caller keeps its old values after false.
bool ParseUsTime(const std::wstring& text, WORD& hour, WORD& minute) {
  const std::wstring t = Trim(text);
  size_t i = 0;
  int parts[3] = {0, 0, 0};
  int count = 0;
  while (count < 3) {
    const size_t start = i;
    int value = 0;
    while (i < t.size() && iswdigit(t[i]) && i - start < 2) value = value * 10 + (t[i++] - L'0');
    // Each part needs a digit, so an empty text and "3:" fail here. A part takes two digits at
    // most; the third digit of "123" is left over and fails as an unknown suffix.
    if (i == start) return false;
    parts[count++] = value;
    if (i < t.size() && t[i] == L':') {
      ++i;
      continue;
    }
    break;
  }
  const std::wstring rest = UpperCase(Trim(t.substr(i)));
  int h = parts[0];
  if (rest == L"AM" || rest == L"PM") {
    // With a suffix the hour must be 1 to 12, so "15:30 PM" is refused. The remainder by 12 turns
    // 12 AM into 0 and leaves 12 PM at 12.
    if (h < 1 || h > 12) return false;
    h = (h % 12) + (rest == L"PM" ? 12 : 0);
  } else if (!rest.empty()) {
    return false;
  }
  // Seconds must be in range too, although they are not handed back.
  if (h > 23 || parts[1] > 59 || parts[2] > 59) return false;
  hour = static_cast<WORD>(h);
  minute = static_cast<WORD>(parts[1]);
  return true;
}

std::wstring SchedulerTargetName(const std::wstring& reported, bool forDeletion, const std::wstring& thisComputer) {
  if (reported.starts_with(L"\\\\")) return reported;
  if (forDeletion && AnsiSameText(reported, thisComputer)) return reported;
  return L"\\\\" + reported;
}

uint32_t RestorePointTypeOf(int parameter) {
  switch (parameter) {
    case 1: return 12;
    case 2: return 1;
    case 3: return 10;
    default: return 0;
  }
}

std::wstring MediaCenterApplicationKey(const std::wstring& applicationId) {
  return std::wstring(kMediaCenterRoot) + L"Applications\\" + applicationId;
}

std::wstring MediaCenterStartMenuKey(const std::wstring& applicationId) {
  return std::wstring(kMediaCenterRoot) + L"Categories\\Start Menu\\" + applicationId;
}

void RunScheduleTask(TScriptRun& run) {
  const std::wstring name = TaskNameParam(run);
  std::wstring password = ParamP(run, 14);
  TRedirectionOff redirectionOff;
  // Exceptions end here as a log line, so the script goes on and the wipe below is reached.
  try {
    ScheduleTask(run, name, password);
  } catch (const std::exception& e) {
    LogStatementFailure(run, TaskBareName(name), e);
  }
  // Runs after success, after the early return for a stopped service and after a caught exception.
  WipeText(password);
}

void RunDeleteScheduledTask(TScriptRun& run) {
  const std::wstring name = TaskNameParam(run);
  try {
    // Declared inside the try block, so the component is deactivated before a failure is logged.
    TSchedulerUse scheduler;
    if (!OpenScheduler(*scheduler, ParamP(run, 2), true)) return;
    scheduler->DeleteTask(name);
  } catch (const std::exception& e) {
    LogStatementFailure(run, TaskBareName(name), e);
  }
}

void RunSystemRestore(TScriptRun& run) {
  if (TextToBool(run.Param(1)))
    RestorePointBegin(run);
  else
    RestorePointEnd(run);
}

void RunCreateMediaCenter(TScriptRun& run) {
  const std::wstring program = ParamVP(run, 1);
  const std::wstring context = ParamV(run, 2);
  const std::wstring imageUrl = ParamVP(run, 3);
  const std::wstring id = ParamV(run, 4);
  const std::wstring title = ExpandVariables(LocalizedParamText(run, 5, 1));
  TRedirectionOff redirectionOff;
  TTargetRegistryView view;
  int error = 0;
  // If this first write fails, the error is logged and the statement ends, so no Start Menu entry
  // is written for an application whose key could not be made.
  if (!WriteRegString(HKEY_LOCAL_MACHINE, MediaCenterApplicationKey(id), L"Title", title, L"", error)) {
    WriteSetupLogLine(L"    Create Media Center " + id + L": " + SysErrorMessage(static_cast<DWORD>(error)));
    return;
  }
  const std::wstring key = MediaCenterStartMenuKey(id);
  WriteRegString(HKEY_LOCAL_MACHINE, key, L"AppId", id, L"", error);
  WriteRegString(HKEY_LOCAL_MACHINE, key, L"Title", title, L"", error);
  WriteRegString(HKEY_LOCAL_MACHINE, key, L"Run", program, L"", error);
  // Context and ImageUrl are optional: an empty parameter leaves the value out instead of writing
  // an empty one.
  if (!context.empty()) WriteRegString(HKEY_LOCAL_MACHINE, key, L"Context", context, L"", error);
  if (!imageUrl.empty()) WriteRegString(HKEY_LOCAL_MACHINE, key, L"ImageUrl", imageUrl, L"", error);
  WriteRegDWord(HKEY_LOCAL_MACHINE, key, L"TimeStamp", kMediaCenterTimeStamp, L"", error);
}

void RunDeleteMediaCenter(TScriptRun& run) {
  const std::wstring id = ParamV(run, 1);
  TRedirectionOff redirectionOff;
  TTargetRegistryView view;
  int error = 0;
  // The Start Menu key goes first, the reverse of the order of creation. A key that does not exist
  // is skipped, so deleting twice is no error.
  for (const std::wstring& key : {MediaCenterStartMenuKey(id), MediaCenterApplicationKey(id)}) {
    if (RegKeyExists(HKEY_LOCAL_MACHINE, key, L"")) DeleteRegKey(HKEY_LOCAL_MACHINE, key, L"", error);
  }
}

void RunCreateGamesExplorer(TScriptRun& run) {
  const std::wstring gdf = ParamVP(run, 1);
  const std::wstring folder = ParamVP(run, 2);
  TRedirectionOff redirectionOff;
  // The helper is extracted before the registration call that follows, and again by the delete
  // statement, which may run without this one.
  ExtractGameuxHelper(SupportFolder);
  const int scope = AnsiSameText(ExpandVariables(L"$ALLUSERS$"), L"TRUE") ? kGameScopeAllUsers : kGameScopeCurrentUser;
  const int32_t result = RegisterGameExplorerGame(gdf, folder, scope);
  // The result is logged on success as well; 0x00000000 is S_OK.
  WriteSetupLogLine(L"    Create Games Explorer " + gdf + L": " + HResultText(result));
}

void RunDeleteGamesExplorer(TScriptRun& run) {
  const std::wstring gdf = ParamVP(run, 1);
  TRedirectionOff redirectionOff;
  ExtractGameuxHelper(SupportFolder);
  const int32_t result = UnregisterGameExplorerGame(gdf);
  WriteSetupLogLine(L"    Delete Games Explorer " + gdf + L": " + HResultText(result));
}

namespace {

// System Restore alone carries a rule, as it is the one statement here that stores into a script
// variable.
const TStatementRegistration systemRegistrationStatements[] = {
    {L"Schedule Task", {.handler = &RunScheduleTask}},
    {L"Delete Scheduled Task", {.handler = &RunDeleteScheduledTask}},
    {L"System Restore", {.handler = &RunSystemRestore, .rule = CheckedBy(&CheckSystemRestore)}},
    {L"Create Media Center", {.handler = &RunCreateMediaCenter}},
    {L"Delete Media Center", {.handler = &RunDeleteMediaCenter}},
    {L"Create Games Explorer", {.handler = &RunCreateGamesExplorer}},
    {L"Delete Games Explorer", {.handler = &RunDeleteGamesExplorer}},
};

}  // namespace

}  // namespace zov
