// The scheduled tasks of Windows through the Task Scheduler 1.0 interfaces: the component
// TTaskScheduler with its task items, each task's triggers, and the name comparison they use.
// The engine's item list names tasks as files (".job"); the scheduler itself is always given the
// bare name, since it refuses one with an extension.
#pragma once

#include <windows.h>
#include <mstask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/win/WinHandles.h"

namespace zov {

static_assert(sizeof(TASK_TRIGGER) == 48, "the scheduler's trigger record");

class ESchedulerError : public Exception {
 public:
  using Exception::Exception;
};
class ETaskError : public Exception {
 public:
  using Exception::Exception;
};
class ETriggerError : public Exception {
 public:
  using Exception::Exception;
};
// A failed COM call, with its result code.
class EOleSysError : public Exception {
 public:
  EOleSysError(std::wstring message, HRESULT errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  HRESULT ErrorCode;
};

// Name comparison by the user's default locale: -1, 0 or 1.
int CompareTaskNamesIgnoringCase(const std::wstring& a, const std::wstring& b);
int CompareTaskNamesExactly(const std::wstring& a, const std::wstring& b);
// The item list's form of a name (".job" appended unless it ends so, ignoring case) and the
// scheduler's and the messages' form (a trailing ".job" removed).
std::wstring TaskFileName(const std::wstring& name);
std::wstring TaskBareName(const std::wstring& name);

enum class TTaskFlag : uint8_t {
  tfInteractive,
  tfDeleteWhenDone,
  tfDisabled,
  tfHidden,
  tfRunOnlyIfLoggedOn,
  tfStartOnlyIfIdle,
  tfSystemRequired,
  tfKillOnIdleEnd,
  tfRestartOnIdleResume,
  tfDontStartIfOnBatteries,
  tfKillIfGoingOnBatteries,
  tfRunIfConnectedToInternet,
};
// A set of TTaskFlag members.
class TTaskFlags {
 public:
  TTaskFlags() = default;
  TTaskFlags(std::initializer_list<TTaskFlag> members) {
    for (TTaskFlag m : members) Include(m);
  }
  void Include(TTaskFlag m) { bits_ |= 1u << static_cast<unsigned>(m); }
  bool Has(TTaskFlag m) const { return (bits_ >> static_cast<unsigned>(m)) & 1u; }
  bool operator==(const TTaskFlags&) const = default;
  // The scheduler's flag bits and back; bits outside the twelve are dropped.
  DWORD SchedulerFlags() const;
  static TTaskFlags FromSchedulerFlags(DWORD flags);

 private:
  uint32_t bits_ = 0;
};

class TTaskItem;

// One trigger of a task: its interface and the record the setters fill; Update sends it.
class TTrigger {
 public:
  explicit TTrigger(ComPtr<ITaskTrigger> trigger);
  void SetBeginDate(WORD year, WORD month, WORD day);
  void SetStartTime(WORD hour, WORD minute);
  void SetTriggerType(TASK_TRIGGER_TYPE type);
  // For daily the day interval; for weekly the week interval and the day bits.
  void SetTypeData(const TRIGGER_TYPE_UNION& data);
  const TASK_TRIGGER& Record() const { return record_; }
  void Update();
  // Reads the scheduler's record of the trigger.
  void Load();

 private:
  ComPtr<ITaskTrigger> trigger_;
  TASK_TRIGGER record_{};
};

class TTriggers {
 public:
  explicit TTriggers(TTaskItem& owner) : owner_(owner) {}
  int Count() const { return static_cast<int>(items_.size()); }
  // ETriggerError "Trigger index out of bounds (%d)" outside 0 to Count() - 1.
  TTrigger& Items(int index);
  TTrigger& Add();
  // Deletes every trigger of the task, the last first.
  void Clear();
  void Update();
  // The task's triggers as the scheduler has them.
  void Load();

 private:
  TTaskItem& owner_;
  std::vector<std::unique_ptr<TTrigger>> items_;
};

class TTaskScheduler;

class TTaskItem {
 public:
  TTaskItem(TTaskScheduler& owner, std::wstring name, ComPtr<ITask> task = nullptr);
  const std::wstring& Name() const { return name_; }
  bool Activated() const { return static_cast<bool>(task_); }
  // Opens the task again by its name and loads its triggers; ETaskError "Could not activate".
  void Activate();
  // The calls below raise ETaskError "Task "%s" is not activated." before Activate.
  TTaskFlags GetFlags();
  void SetFlags(const TTaskFlags& flags);
  TTriggers& GetTriggers();
  void SetApplicationName(const std::wstring& name);
  void SetParameters(const std::wstring& parameters);
  void SetWorkingDirectory(const std::wstring& folder);
  // An empty password is passed as none.
  void SetAccountInformation(const std::wstring& account, const std::wstring& password);
  void Save();
  ITask* Task();

 private:
  TTaskScheduler& owner_;
  std::wstring name_;
  ComPtr<ITask> task_;
  TTriggers triggers_;
};

enum class TTaskDuplicate : uint8_t { tdError, tdActivateFirst };

class TTaskScheduler {
 public:
  TTaskScheduler() = default;
  ~TTaskScheduler();
  TTaskScheduler(const TTaskScheduler&) = delete;
  TTaskScheduler& operator=(const TTaskScheduler&) = delete;

  bool AutoRefresh = false;
  TTaskDuplicate Duplicate = TTaskDuplicate::tdError;
  // Asked for every task a refresh finds; CanAdd false drops it.
  std::function<void(TTaskScheduler& sender, TTaskItem& task, bool& canAdd)> OnBeforeTaskAdded;

  // Makes sure the "Schedule" service runs; true when it does.
  static bool StartSchedulerService();
  bool Active() const { return static_cast<bool>(scheduler_); }
  void SetActive(bool active) { active ? Activate() : Deactivate(); }
  // ESchedulerError "Task Scheduler service is not running." when the service cannot run.
  void Activate();
  void Deactivate();
  // Empty: this computer.
  void SetTargetComputer(const std::wstring& name);
  std::wstring GetTargetComputer();
  // The item of the task, or nullptr when the scheduler has no such task.
  TTaskItem* FindTask(const std::wstring& name);
  TTaskItem* AddTask(const std::wstring& name);
  void DeleteTask(const std::wstring& name);
  void Refresh();
  int Count() const { return static_cast<int>(items_.size()); }
  TTaskItem& Items(int index);
  ITaskScheduler* Scheduler() const { return scheduler_.get(); }

 private:
  ITaskScheduler& RequireScheduler() const;
  // Bisection over the sorted list; Position is the insertion point when not found.
  bool Lookup(const std::wstring& fileName, size_t& position) const;
  ComPtr<ITask> OpenTask(const std::wstring& fileName) const;
  void ClearItems();

  // COM for the creating thread as long as the component lives (its items hold interfaces).
  ComInit com_;
  ComPtr<ITaskScheduler> scheduler_;
  std::vector<std::unique_ptr<TTaskItem>> items_;
};

}  // namespace zov
