// The native engine's entry and its worker thread: statements spooled with their weights or
// performed at once, the modes, the wait with its cancellation, and the progress of the run.
#include "install/native/NativeEngine.h"

#include "dialogs/progress/ProgressDisplay.h"
#include "dialogs/service/ServiceForm.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/interpreter/Bootstrap.h"
#include "engine/system/SettingsChanges.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/WindowsHelpers.h"
#include "engine/system/Wow64.h"
#include "install/native/NativeActionLog.h"
#include "install/native/NativeRecords.h"
#include "install/shell/Pinning.h"
#include "install/workers/FileSearch.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

TStringList NativeSpoolList;
uint64_t NativeTotalWeight = 0;
std::atomic<bool> NativeThreadFinished{false};
std::atomic<int32_t> NativeResultCode{0};
std::wstring NativeErrorText;
std::atomic<bool> NativeRebootNeeded{false};
bool NativeIs64BitWindows = false;
std::function<std::unique_ptr<TNativeThread>()> NativeThreadFactory;
std::function<void()> CopyProgressStepForTest;

namespace {

// Records that were never performed (a failed or cancelled walk, no "Apply Changes") are
// wiped when the process ends: declared after the list, so destroyed before it.
const struct TSpoolWiper {
  ~TSpoolWiper() { NativeSpoolList.WipeAndClear(); }
} spoolWiper;

constexpr int kGeneralSetupFailureMessage = 19;
constexpr int kSetupCancelledMessage = 116;
constexpr std::wstring_view kSpoolerTag = L"Native Spooler";

const bool native64BitDetected = [] {
  NativeIs64BitWindows = GetNativeArchitecture() == L"AMD64";
  return true;
}();

bool IsModeName(std::wstring_view mode) {
  return mode == L"UNINSTALL" || mode == L"DELAYEDINSTALL" || mode == L"ROLLBACK" || mode == L"PIN" ||
         mode == L"UNPIN";
}

bool Cancelled() { return TextToBool(GetVariable(L"ZOVA_IsCancelled")); }

// The fixed spool weights; "Copy/Move Local Files" weighs its files, the install kinds
// report their bytes while they copy.
uint64_t FixedSpoolWeight(std::wstring_view statement) {
  struct TWeight {
    std::wstring_view Name;
    uint64_t Weight;
  };
  static constexpr TWeight kWeights[] = {
      {L"Write Registry", 512},      {L"Control Service", 2097152}, {L"Create Shortcut", 10240},
      {L"Create File Type", 5120},   {L"Create Folder", 1024},      {L"Delete Files", 102400},
      {L"Set Environment", 1024},    {L"Edit INI File", 10240},     {L"Create ODBC DSN", 5120},
  };
  for (const TWeight& entry : kWeights)
    if (entry.Name == statement) return entry.Weight;
  return 0;
}

// Switched off for the spooling thread only while the files are weighed.
class TRedirectionScope {
 public:
  TRedirectionScope() { DisableWow64Redirection(false); }
  ~TRedirectionScope() { RevertWow64Redirection(false); }
  TRedirectionScope(const TRedirectionScope&) = delete;
  TRedirectionScope& operator=(const TRedirectionScope&) = delete;
};

uint64_t CopyMoveSourceBytes(const std::wstring& record) {
  const TStringList fields = NativeRecordFields(record);
  if (fields.Count() < 5) return 0;
  TRedirectionScope redirection;
  uint64_t bytes = 0;
  const TStringList files = FindFiles(AppendTrailingBackslash(fields[0]) + fields[1], NativeFieldIsTrue(fields[4]), false);
  for (int i = 0; i < files.Count(); ++i) bytes += GetFileSize64(files[i]);
  return bytes;
}

void SpoolStatement(const std::wstring& statement, const TParameterLists& lists, const TPackedStringList& guids,
                    int statementIndex) {
  std::wstring record = BuildNativeRecord(statement, lists, guids, statementIndex);
  NativeSpoolList.Add(statement);
  NativeSpoolList.Add(IntToStr(statementIndex));
  NativeSpoolList.Add(record);
  NativeSpoolList.Add(TargetBitness);
  NativeTotalWeight += statement == L"Copy/Move Local Files" ? CopyMoveSourceBytes(record) : FixedSpoolWeight(statement);
  WipeText(record);
}

// Runs the thread and waits for it; the cancellation's end as the spooler has it.
bool RunNativeThread(const std::wstring& mode, const TParameterLists* lists, const TPackedStringList* guids,
                     int statementIndex) {
  const bool rollback = mode == L"ROLLBACK";
  std::wstring record = lists && guids ? BuildNativeRecord(mode, *lists, *guids, statementIndex) : std::wstring();
  // A statement reached after a cancellation still runs; the cancellation is put back after.
  bool restoreCancel = false;
  if (!rollback && Cancelled()) {
    SetVariable(L"ZOVA_IsCancelled", L"FALSE", kSpoolerTag);
    restoreCancel = true;
  }
  NativeThreadFinished = false;
  struct TWaiting {
    TWaiting() { StatementWaiting = true; }
    ~TWaiting() { StatementWaiting = false; }
  } waiting;

  static std::unique_ptr<TNativeThread> lastThread;
  // The previous run ended (or was ended by the watchdog) before this one was started.
  lastThread = NativeThreadFactory ? NativeThreadFactory() : std::make_unique<TNativeThread>();
  TNativeThread& thread = *lastThread;
  thread.Mode = mode;
  thread.ParameterLists = lists;
  thread.GuidList = guids;
  thread.StatementIndex = statementIndex;
  thread.Record = record;
  WipeText(record);
  WaitForWorkerThread(thread, TWatchdogTimer::spoolTimer, false);

  bool result = true;
  if (Cancelled()) {
    if (!TextToBool(GetVariable(L"ABORTEDONERROR")) && !rollback && !SilentRun) {
      SetTaskbarProgressMode(true, true, false);
      ShowErrorMessage(ModelessDialogHandle.load(), EngineMessage(kSetupCancelledMessage));
      SetTaskbarProgressMode(false, false, false);
    }
    if (TextToBool(GetVariable(L"ABORTONERROR")))
      result = false;
    else
      SetVariableChecked(L"ABORTEDONERROR", L"TRUE", L"Cancel at Native Engine Time");
  }
  if (restoreCancel) SetVariable(L"ZOVA_IsCancelled", L"TRUE", kSpoolerTag);
  return result;
}

}  // namespace

TNativeThread::TNativeThread() = default;
TNativeThread::~TNativeThread() = default;

bool TNativeThread::AddProgress(const std::wstring& text, int64_t weight) {
  int64_t total = 0;
  {
    TVariableManager& store = VariableStore();
    VariableStoreLock hold(store);
    int64_t previous = 0;
    total = TryStrToInt64(store.GetItem(L"NATIVE_PROGRESS"), previous) ? previous + weight : weight;
    store.SetItem(L"NATIVE_PROGRESS", IntToStr(total));
  }
  const int64_t maximum = ScriptValues.TotalSize;
  const int64_t position = Mode == L"ROLLBACK" ? maximum - total : total;
  ReportThreadProgress(text, position, maximum, 1);
  return !Terminated();
}

void TNativeThread::SaveProgress() {
  TVariableManager& store = VariableStore();
  VariableStoreLock hold(store);
  store.SetItem(L"NATIVE_PROGRESS_BACKUP", store.GetItem(L"NATIVE_PROGRESS"));
}

void TNativeThread::RestoreProgress() {
  TVariableManager& store = VariableStore();
  VariableStoreLock hold(store);
  store.SetItem(L"NATIVE_PROGRESS", store.GetItem(L"NATIVE_PROGRESS_BACKUP"));
}

void TNativeThread::BroadcastEnvironmentChange() { zov::BroadcastEnvironmentChange(); }

namespace {

void WriteNativeTag(const std::wstring& tag) { WriteSetupLogLine(L"      <" + tag + L">"); }

}  // namespace

void TNativeThread::Execute() {
  Delayed = false;
  ByteProgress = false;
  // An exception ends the work: the run counts as failed, and the failure is named in the
  // log (the closing tag stays missing, except after a walk of the spool list).
  auto fail = [](const std::exception& e) {
    NativeResultCode = -1;
    NativeErrorText = EngineMessage(kGeneralSetupFailureMessage);
    WriteSetupLogLine(L"        < " + ExceptionText(e) + L" >");
  };
  try {
    if (Mode == L"UNINSTALL" || Mode == L"ROLLBACK") {
      std::wstring refusal;
      try {
        WriteNativeTag(L"NATIVE " + Mode);
        NativeResultCode = ProcessNativeLogs(*this, Mode == L"UNINSTALL", &refusal) ? 1 : 0;
        WriteNativeTag(L"/NATIVE " + Mode);
      } catch (const std::exception& e) {
        fail(e);
      }
      if (!refusal.empty()) {
        // Logs that were not replayed undid nothing: that is no complete rollback.
        NativeResultCode = -1;
        NativeErrorText = refusal;
        SetVariableChecked(L"LASTERROR", refusal, L"Native Engine Replay");
      } else if (Mode == L"ROLLBACK") {
        // A rollback is as complete as it can be made.
        NativeResultCode = 1;
      }
    } else if (Mode == L"DELAYEDINSTALL") {
      Delayed = true;
      WriteNativeTag(L"NATIVE DELAYEDINSTALL");
      const std::wstring savedBitness = TargetBitness;
      const int64_t savedMaximum = ScriptValues.TotalSize;
      ScriptValues.TotalSize = static_cast<int64_t>(NativeTotalWeight);
      struct TRestore {
        const std::wstring& bitness;
        int64_t maximum;
        ~TRestore() {
          TargetBitness = bitness;
          SetRegistryViewForBitness();
          ScriptValues.TotalSize = maximum;
        }
      } restore{savedBitness, savedMaximum};
      try {
        bool reachedEnd = true;
        for (int i = 0; i + 3 < NativeSpoolList.Count(); i += 4) {
          // A cancellation stops the walk before the next action, like a failed one.
          if (Terminated()) {
            NativeResultCode = 0;
            reachedEnd = false;
            break;
          }
          Mode = NativeSpoolList[i];
          StatementIndex = StrToIntDef(NativeSpoolList[i + 1], 0);
          Record = NativeSpoolList[i + 2];
          TargetBitness = NativeSpoolList[i + 3];
          SetRegistryViewForBitness();
          const bool performed = PerformAction(false);
          WipeText(Record);
          Fields.WipeAndClear();
          if (!performed) {
            NativeResultCode = 0;
            reachedEnd = false;
            break;
          }
        }
        if (reachedEnd) {
          WriteNativeTag(L"/NATIVE DELAYEDINSTALL");
          NativeResultCode = 1;
          // Performed once: a second walk must not repeat the actions (nor count shared
          // files twice).
          NativeSpoolList.WipeAndClear();
          NativeTotalWeight = 0;
        }
      } catch (const std::exception& e) {
        fail(e);
        WriteNativeTag(L"/NATIVE DELAYEDINSTALL");
      }
    } else {
      try {
        WriteNativeTag(L"NATIVE INSTALL");
        if (!PerformAction(false)) NativeResultCode = 0;
        // The thread outlives the statement (until the next one starts).
        WipeText(Record);
        Fields.WipeAndClear();
        WriteNativeTag(L"/NATIVE INSTALL");
      } catch (const std::exception& e) {
        fail(e);
      }
    }
  } catch (...) {
    NativeResultCode = -1;
    NativeErrorText = EngineMessage(kGeneralSetupFailureMessage);
  }
  Synchronize([] { NativeThreadFinished = true; });
}

bool RunNativeEngine(const std::wstring& mode, const TParameterLists* parameterLists, const TPackedStringList* guidList,
                     bool spool, int statementIndex) {
  if (mode == L"PIN" || mode == L"UNPIN") {
    const bool pin = mode == L"PIN";
    PinOrUnpinRecords(pin ? PinRecords : static_cast<const TStringList&>(PreviousPinRecords), pin);
    return true;
  }
  NativeErrorText.clear();
  if (spool && !IsModeName(mode)) {
    if (!parameterLists || !guidList) throw Exception(L"The native engine cannot spool " + mode + L" without its lists");
    SpoolStatement(mode, *parameterLists, *guidList, statementIndex);
    return true;
  }
  if (IsModeName(mode)) return RunNativeThread(mode, nullptr, nullptr, 0);
  const bool result = RunNativeThread(mode, parameterLists, guidList, statementIndex);
  // A statement performed at once that raised is a failed statement, not a done one: nothing
  // after it reads the result code (the changes it made so far are rolled back).
  if (result && NativeResultCode == -1 && !NativeErrorText.empty()) return false;
  return result;
}

DWORD CALLBACK CopyProgressRoutine(LARGE_INTEGER, LARGE_INTEGER totalBytesTransferred, LARGE_INTEGER, LARGE_INTEGER,
                                   DWORD, DWORD, HANDLE, HANDLE, LPVOID data) {
  auto* thread = static_cast<TNativeThread*>(data);
  if (!thread) return PROGRESS_CONTINUE;
  // Runs inside CopyFileExW's frames: what it raises is kept for the copy's caller, and the
  // copy is cancelled.
  return GuardCallback(thread->CopyErrors, DWORD{PROGRESS_CANCEL}, [&]() -> DWORD {
    if (CopyProgressStepForTest) CopyProgressStepForTest();
    bool go = false;
    if (!thread->Delayed && !thread->ByteProgress) {
      go = thread->AddProgress(L"$IGNORE$", 0);
    } else {
      const uint64_t transferred = static_cast<uint64_t>(totalBytesTransferred.QuadPart);
      // Counting from 0 when the counters were not reset for a new copy, rather than wrapping.
      thread->CopyDifference =
          transferred >= thread->CopyPreviousBytes ? transferred - thread->CopyPreviousBytes : transferred;
      thread->CopyPreviousBytes = transferred;
      go = thread->AddProgress(L"$IGNORE$", static_cast<int64_t>(thread->CopyDifference));
    }
    return go ? PROGRESS_CONTINUE : PROGRESS_CANCEL;
  });
}

}  // namespace zov
