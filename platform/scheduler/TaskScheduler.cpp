#include "platform/scheduler/TaskScheduler.h"

#include <objidl.h>
#include <winsvc.h>

#include <algorithm>

#include "platform/win/ServiceHandle.h"

namespace zov {

namespace {

constexpr std::wstring_view kJob = L".job";

// Every failing call of the scheduler raises its result code.
void OleCheck(HRESULT hr) {
  if (FAILED(hr)) throw EOleSysError(SysErrorMessage(static_cast<DWORD>(hr)), hr);
}

std::wstring MessageWithName(std::wstring_view format, const std::wstring& name) {
  std::wstring text(format);
  const size_t at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, TaskBareName(name));
  return text;
}

// The scheduler hands out the interface asked for through an IUnknown slot.
IUnknown** AsUnknown(ComPtr<ITask>& task) { return reinterpret_cast<IUnknown**>(task.put()); }

[[noreturn]] void RaiseNotRunning() { throw ESchedulerError(L"Task Scheduler service is not running."); }

int CompareNames(const std::wstring& a, const std::wstring& b, DWORD flags) {
  return CompareStringW(LOCALE_USER_DEFAULT, flags, a.c_str(), static_cast<int>(a.size()), b.c_str(),
                        static_cast<int>(b.size())) -
         2;
}

struct TFlagBit {
  TTaskFlag member;
  DWORD bit;
};
constexpr TFlagBit kFlagBits[] = {
    {TTaskFlag::tfInteractive, TASK_FLAG_INTERACTIVE},
    {TTaskFlag::tfDeleteWhenDone, TASK_FLAG_DELETE_WHEN_DONE},
    {TTaskFlag::tfDisabled, TASK_FLAG_DISABLED},
    {TTaskFlag::tfHidden, TASK_FLAG_HIDDEN},
    {TTaskFlag::tfRunOnlyIfLoggedOn, TASK_FLAG_RUN_ONLY_IF_LOGGED_ON},
    {TTaskFlag::tfStartOnlyIfIdle, TASK_FLAG_START_ONLY_IF_IDLE},
    {TTaskFlag::tfSystemRequired, TASK_FLAG_SYSTEM_REQUIRED},
    {TTaskFlag::tfKillOnIdleEnd, TASK_FLAG_KILL_ON_IDLE_END},
    {TTaskFlag::tfRestartOnIdleResume, TASK_FLAG_RESTART_ON_IDLE_RESUME},
    {TTaskFlag::tfDontStartIfOnBatteries, TASK_FLAG_DONT_START_IF_ON_BATTERIES},
    {TTaskFlag::tfKillIfGoingOnBatteries, TASK_FLAG_KILL_IF_GOING_ON_BATTERIES},
    {TTaskFlag::tfRunIfConnectedToInternet, TASK_FLAG_RUN_IF_CONNECTED_TO_INTERNET},
};

// A service that was just started answers the scheduler's calls only once it runs.
bool WaitUntilRunning(SC_HANDLE service) {
  const ULONGLONG until = GetTickCount64() + 60000;
  SERVICE_STATUS status{};
  while (QueryServiceStatus(service, &status)) {
    if (status.dwCurrentState == SERVICE_RUNNING) return true;
    if (status.dwCurrentState != SERVICE_START_PENDING || GetTickCount64() > until) return false;
    Sleep(std::clamp<DWORD>(status.dwWaitHint / 10, 50, 1000));
  }
  return false;
}

}  // namespace

int CompareTaskNamesIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareNames(a, b, NORM_IGNORECASE);
}

int CompareTaskNamesExactly(const std::wstring& a, const std::wstring& b) { return CompareNames(a, b, 0); }

std::wstring TaskFileName(const std::wstring& name) {
  return EndsText(kJob, name) ? name : name + std::wstring(kJob);
}

std::wstring TaskBareName(const std::wstring& name) {
  return EndsText(kJob, name) ? name.substr(0, name.size() - kJob.size()) : name;
}

DWORD TTaskFlags::SchedulerFlags() const {
  DWORD flags = 0;
  for (const TFlagBit& f : kFlagBits)
    if (Has(f.member)) flags |= f.bit;
  return flags;
}

TTaskFlags TTaskFlags::FromSchedulerFlags(DWORD flags) {
  TTaskFlags set;
  for (const TFlagBit& f : kFlagBits)
    if (flags & f.bit) set.Include(f.member);
  return set;
}

// ---- TTrigger --------------------------------------------------------------------------------

TTrigger::TTrigger(ComPtr<ITaskTrigger> trigger) : trigger_(std::move(trigger)) {
  record_.cbTriggerSize = sizeof(TASK_TRIGGER);
}

void TTrigger::SetBeginDate(WORD year, WORD month, WORD day) {
  record_.wBeginYear = year;
  record_.wBeginMonth = month;
  record_.wBeginDay = day;
}

void TTrigger::SetStartTime(WORD hour, WORD minute) {
  record_.wStartHour = hour;
  record_.wStartMinute = minute;
}

void TTrigger::SetTriggerType(TASK_TRIGGER_TYPE type) { record_.TriggerType = type; }

void TTrigger::SetTypeData(const TRIGGER_TYPE_UNION& data) { record_.Type = data; }

void TTrigger::Update() { OleCheck(trigger_->SetTrigger(&record_)); }

void TTrigger::Load() {
  TASK_TRIGGER record{};
  record.cbTriggerSize = sizeof(TASK_TRIGGER);
  OleCheck(trigger_->GetTrigger(&record));
  record_ = record;
}

// ---- TTriggers -------------------------------------------------------------------------------

TTrigger& TTriggers::Items(int index) {
  if (index < 0 || index >= Count())
    throw ETriggerError(L"Trigger index out of bounds (" + IntToStr(index) + L")");
  return *items_[static_cast<size_t>(index)];
}

TTrigger& TTriggers::Add() {
  WORD index = 0;
  ComPtr<ITaskTrigger> trigger;
  OleCheck(owner_.Task()->CreateTrigger(&index, trigger.put()));
  items_.push_back(std::make_unique<TTrigger>(std::move(trigger)));
  return *items_.back();
}

void TTriggers::Clear() {
  ITask* task = owner_.Task();
  WORD count = 0;
  OleCheck(task->GetTriggerCount(&count));
  for (int i = count - 1; i >= 0; --i) OleCheck(task->DeleteTrigger(static_cast<WORD>(i)));
  items_.clear();
}

void TTriggers::Update() {
  for (auto& item : items_) item->Update();
}

void TTriggers::Load() {
  items_.clear();
  ITask* task = owner_.Task();
  WORD count = 0;
  OleCheck(task->GetTriggerCount(&count));
  for (WORD i = 0; i < count; ++i) {
    ComPtr<ITaskTrigger> trigger;
    OleCheck(task->GetTrigger(i, trigger.put()));
    items_.push_back(std::make_unique<TTrigger>(std::move(trigger)));
    items_.back()->Load();
  }
}

// ---- TTaskItem -------------------------------------------------------------------------------

TTaskItem::TTaskItem(TTaskScheduler& owner, std::wstring name, ComPtr<ITask> task)
    : owner_(owner), name_(std::move(name)), task_(std::move(task)), triggers_(*this) {}

ITask* TTaskItem::Task() {
  if (!task_) throw ETaskError(MessageWithName(L"Task \"%s\" is not activated.", name_));
  return task_.get();
}

void TTaskItem::Activate() {
  task_.reset();
  ITaskScheduler* scheduler = owner_.Scheduler();
  if (!scheduler || FAILED(scheduler->Activate(TaskBareName(name_).c_str(), IID_ITask, AsUnknown(task_))) ||
      !task_) {
    task_.reset();
    throw ETaskError(MessageWithName(L"Could not activate \"%s\" task.", name_));
  }
  triggers_.Load();
}

TTaskFlags TTaskItem::GetFlags() {
  DWORD flags = 0;
  OleCheck(Task()->GetFlags(&flags));
  return TTaskFlags::FromSchedulerFlags(flags);
}

void TTaskItem::SetFlags(const TTaskFlags& flags) { OleCheck(Task()->SetFlags(flags.SchedulerFlags())); }

TTriggers& TTaskItem::GetTriggers() {
  Task();
  return triggers_;
}

void TTaskItem::SetApplicationName(const std::wstring& name) { OleCheck(Task()->SetApplicationName(name.c_str())); }

void TTaskItem::SetParameters(const std::wstring& parameters) { OleCheck(Task()->SetParameters(parameters.c_str())); }

void TTaskItem::SetWorkingDirectory(const std::wstring& folder) {
  OleCheck(Task()->SetWorkingDirectory(folder.c_str()));
}

void TTaskItem::SetAccountInformation(const std::wstring& account, const std::wstring& password) {
  OleCheck(Task()->SetAccountInformation(account.c_str(), password.empty() ? nullptr : password.c_str()));
}

void TTaskItem::Save() {
  ComPtr<IPersistFile> file;
  OleCheck(Task()->QueryInterface(IID_IPersistFile, file.put_void()));
  OleCheck(file->Save(nullptr, TRUE));
}

// ---- TTaskScheduler --------------------------------------------------------------------------

TTaskScheduler::~TTaskScheduler() {
  ClearItems();
  scheduler_.reset();
}

bool TTaskScheduler::StartSchedulerService() {
  UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager) {
    UniqueServiceHandle service(OpenServiceW(manager.get(), L"Schedule", SERVICE_QUERY_STATUS | SERVICE_START));
    if (!service) service.reset(OpenServiceW(manager.get(), L"Schedule", SERVICE_START));
    SERVICE_STATUS status{};
    if (service && QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_RUNNING)
      return true;
    UniqueServiceHandle starter(OpenServiceW(manager.get(), L"Schedule", SERVICE_START | SERVICE_QUERY_STATUS));
    if (starter && StartServiceW(starter.get(), 0, nullptr)) return WaitUntilRunning(starter.get());
    // Started by someone else meanwhile.
    if (starter && GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) return WaitUntilRunning(starter.get());
  }
  return GetLastError() == 0;
}

void TTaskScheduler::Activate() {
  scheduler_.reset();
  if (!StartSchedulerService()) RaiseNotRunning();
  OleCheck(CoCreateInstance(CLSID_CTaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskScheduler,
                            scheduler_.put_void()));
}

void TTaskScheduler::Deactivate() { scheduler_.reset(); }

ITaskScheduler& TTaskScheduler::RequireScheduler() const {
  if (!scheduler_) RaiseNotRunning();
  return *scheduler_.get();
}

void TTaskScheduler::SetTargetComputer(const std::wstring& name) {
  OleCheck(RequireScheduler().SetTargetComputer(name.empty() ? nullptr : name.c_str()));
}

std::wstring TTaskScheduler::GetTargetComputer() {
  if (!scheduler_) return {};
  LPWSTR name = nullptr;
  OleCheck(scheduler_->GetTargetComputer(&name));
  std::wstring text = name ? name : L"";
  CoTaskMemFree(name);
  return text;
}

TTaskItem& TTaskScheduler::Items(int index) {
  if (index < 0 || index >= Count()) throw EListError::IndexOutOfBounds(index);
  return *items_[static_cast<size_t>(index)];
}

void TTaskScheduler::ClearItems() { items_.clear(); }

bool TTaskScheduler::Lookup(const std::wstring& fileName, size_t& position) const {
  size_t low = 0, high = items_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const int c = CompareTaskNamesExactly(items_[mid]->Name(), fileName);
    if (c == 0) {
      position = mid;
      return true;
    }
    if (c < 0)
      low = mid + 1;
    else
      high = mid;
  }
  position = low;
  return false;
}

ComPtr<ITask> TTaskScheduler::OpenTask(const std::wstring& fileName) const {
  ComPtr<ITask> task;
  if (FAILED(RequireScheduler().Activate(TaskBareName(fileName).c_str(), IID_ITask, AsUnknown(task)))) task.reset();
  return task;
}

void TTaskScheduler::Refresh() {
  ClearItems();
  ITaskScheduler& scheduler = RequireScheduler();
  ComPtr<IEnumWorkItems> items;
  OleCheck(scheduler.Enum(items.put()));
  for (;;) {
    LPWSTR* names = nullptr;
    ULONG fetched = 0;
    if (items->Next(1, &names, &fetched) != S_OK || fetched == 0 || !names) {
      if (names) CoTaskMemFree(names);
      break;
    }
    const std::wstring name = names[0] ? names[0] : L"";
    CoTaskMemFree(names[0]);
    CoTaskMemFree(names);
    if (name.empty()) break;
    if (!OpenTask(TaskFileName(name))) continue;
    auto item = std::make_unique<TTaskItem>(*this, name);
    bool canAdd = true;
    if (OnBeforeTaskAdded) OnBeforeTaskAdded(*this, *item, canAdd);
    if (canAdd) items_.push_back(std::move(item));
  }
  std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
    return CompareTaskNamesIgnoringCase(a->Name(), b->Name()) < 0;
  });
}

TTaskItem* TTaskScheduler::FindTask(const std::wstring& name) {
  if (AutoRefresh) Refresh();
  const std::wstring fileName = TaskFileName(name);
  size_t position = 0;
  if (!Lookup(fileName, position)) {
    if (!OpenTask(fileName)) return nullptr;
    items_.insert(items_.begin() + static_cast<ptrdiff_t>(position), std::make_unique<TTaskItem>(*this, fileName));
  }
  return items_[position].get();
}

TTaskItem* TTaskScheduler::AddTask(const std::wstring& name) {
  if (AutoRefresh) Refresh();
  const std::wstring fileName = TaskFileName(name);
  size_t position = 0;
  const std::wstring exists = MessageWithName(L"Task with the name \"%s\" already exists.", name);
  if (Lookup(fileName, position)) {
    if (Duplicate == TTaskDuplicate::tdActivateFirst) return items_[position].get();
    throw ETaskError(exists);
  }
  if (ComPtr<ITask> task = OpenTask(fileName)) {
    if (Duplicate != TTaskDuplicate::tdActivateFirst) throw ETaskError(exists);
    items_.insert(items_.begin() + static_cast<ptrdiff_t>(position),
                  std::make_unique<TTaskItem>(*this, fileName, std::move(task)));
    return items_[position].get();
  }
  ComPtr<ITask> task;
  OleCheck(RequireScheduler().NewWorkItem(TaskBareName(fileName).c_str(), CLSID_CTask, IID_ITask, AsUnknown(task)));
  auto item = std::make_unique<TTaskItem>(*this, fileName, std::move(task));
  item->SetFlags({TTaskFlag::tfDontStartIfOnBatteries, TTaskFlag::tfKillIfGoingOnBatteries});
  items_.insert(items_.begin() + static_cast<ptrdiff_t>(position), std::move(item));
  return items_[position].get();
}

void TTaskScheduler::DeleteTask(const std::wstring& name) {
  const std::wstring fileName = TaskFileName(name);
  size_t position = 0;
  if (Lookup(fileName, position)) items_.erase(items_.begin() + static_cast<ptrdiff_t>(position));
  OleCheck(RequireScheduler().Delete(TaskBareName(fileName).c_str()));
}

}  // namespace zov
