// Statements that register the product with facilities of the system while the script runs:
// "Schedule Task" and "Delete Scheduled Task" (Task Scheduler 1.0), "System Restore" (begin or
// end a restore point), "Create Media Center" and "Delete Media Center" (the Media Center's
// extensibility keys) and "Create Games Explorer" and "Delete Games Explorer". Failures of the
// task, Media Center and Games Explorer statements end the statement and leave a line in the
// setup log.
#pragma once

#include <windows.h>
#include <mstask.h>

#include <cstdint>
#include <string>

#include "engine/interpreter/StatementTable.h"
#include "platform/scheduler/TaskScheduler.h"

namespace zov {

// The one trigger "Schedule Task" gives its task, from parameters 3 to 7 as expanded.
struct TScheduleTrigger {
  TASK_TRIGGER_TYPE Type = TASK_TIME_TRIGGER_ONCE;
  WORD DayBits = 0;  // weekly only: Sunday 1, Monday 2, ... Saturday 64
  WORD Hour = 0, Minute = 0;
};
TScheduleTrigger ScheduleTaskTrigger(const std::wstring& atSystemStart, const std::wstring& atLogon,
                                     const std::wstring& scheduled, const std::wstring& day,
                                     const std::wstring& startTime);
// The task's flags from parameter 9 ("interactive|only when logged on") and parameter 8.
TTaskFlags ScheduleTaskFlags(const std::wstring& interactiveAndLoggedOn, const std::wstring& internetOnly);
// A time as the US-English settings read it ("3:30 PM", "15:30", "12:00:00 AM"); false when
// the text is none.
bool ParseUsTime(const std::wstring& text, WORD& hour, WORD& minute);
// The target name the scheduler is given after it reported Reported: "\\" in front unless it
// has one, or, for a deletion, unless it names this computer.
std::wstring SchedulerTargetName(const std::wstring& reported, bool forDeletion, const std::wstring& thisComputer);
// Parameter 5 of "System Restore": 0 application install (0), 1 modify settings (12),
// 2 application uninstall (1), 3 device driver install (10); any other number: 0.
uint32_t RestorePointTypeOf(int parameter);

// The Media Center keys of an application under HKEY_LOCAL_MACHINE.
std::wstring MediaCenterApplicationKey(const std::wstring& applicationId);
std::wstring MediaCenterStartMenuKey(const std::wstring& applicationId);

// ---- Handlers -------------------------------------------------------------------------------

void RunScheduleTask(TScriptRun& run);
void RunDeleteScheduledTask(TScriptRun& run);
void RunSystemRestore(TScriptRun& run);
void RunCreateMediaCenter(TScriptRun& run);
void RunDeleteMediaCenter(TScriptRun& run);
void RunCreateGamesExplorer(TScriptRun& run);
void RunDeleteGamesExplorer(TScriptRun& run);

}  // namespace zov
