// The frame every native action shares: its log tags, its fields, the dispatch by statement
// name, nested actions, and the retry loop around a failing system call.
#include "install/native/NativeEngine.h"

#include <string_view>

#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "install/native/NativeRecords.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

using TAction = bool (TNativeThread::*)();

// Pairs a statement name with the member function that performs it, so the dispatch is a plain
// lookup.
struct TActionEntry {
  std::wstring_view Name;
  TAction Action;
};

// PerformAction takes the first row whose name matches Mode under SameText and logs the closing
// tag in this table's spelling. A new action needs a row here, or its records count as done
// without running.
constexpr TActionEntry kActions[] = {
    {L"Create Folder", &TNativeThread::CreateFolderAction},
    {L"Delete Files", &TNativeThread::DeleteFilesAction},
    {L"Copy/Move Local Files", &TNativeThread::CopyMoveLocalFilesAction},
    {L"Install Files", &TNativeThread::InstallFilesAction},
    {L"Install Assembly", &TNativeThread::InstallAssemblyAction},
    {L"Create Shortcut", &TNativeThread::CreateShortcutAction},
    {L"Write Registry", &TNativeThread::WriteRegistryAction},
    {L"Create File Type", &TNativeThread::CreateFileTypeAction},
    {L"Set Environment", &TNativeThread::SetEnvironmentAction},
    {L"Edit INI File", &TNativeThread::EditIniFileAction},
    {L"Create ODBC DSN", &TNativeThread::CreateOdbcDsnAction},
    {L"Install ODBC Driver", &TNativeThread::InstallOdbcDriverAction},
    {L"Install Service", &TNativeThread::InstallServiceAction},
    {L"Control Service", &TNativeThread::ControlServiceAction},
};

// A silent run has nobody to cancel a retry that never succeeds.
constexpr int kSilentRetryLimit = 20;
// The pause comes only before another attempt: a silent run that fails 20 times sleeps 19 times,
// at least 9.5 seconds in all.
constexpr DWORD kRetrySpacingMs = 500;

}  // namespace

void WriteNativeDetailLine(const std::wstring& text) { WriteSetupLogLine(L"        < " + text + L" >"); }

bool TNativeThread::PerformAction(bool /*nested*/) {
  const std::wstring mode = Mode;
  WriteSetupLogLine(L"        <" + mode + L">");
  Fields = NativeRecordFields(Record);
  for (const TActionEntry& entry : kActions) {
    if (!SameText(entry.Name, mode)) continue;
    // A stopped action returns before its closing tag is written, so an opening tag without its
    // partner in the log marks where the run ended.
    if (!(this->*entry.Action)()) return false;
    WriteSetupLogLine(L"        </" + std::wstring(entry.Name) + L">");
    return true;
  }
  // A kind the engine does not know performs nothing.
  WriteSetupLogLine(L"        </" + mode + L">");
  return true;
}

// The action reads its input from Mode, Record and Fields, and PerformAction overwrites Fields, so
// all three are saved first. Each nesting level keeps its own copies, and they are put back
// whether the nested action returns true or false.
bool TNativeThread::PerformNested(const std::wstring& mode, const std::wstring& record) {
  const std::wstring savedMode = Mode;
  const std::wstring savedRecord = Record;
  TStringList savedFields = Fields;
  Mode = mode;
  Record = record;
  const bool result = PerformAction(true);
  Mode = savedMode;
  Record = savedRecord;
  Fields = std::move(savedFields);
  return result;
}

TRetryEnd TNativeThread::RetryLoop(const std::function<bool(DWORD& error)>& attempt,
                                   const std::function<bool()>& goalMet, const std::wstring& object) {
  // The lambda may hold object by reference because the loop finishes before this call returns.
  return RetryLoopWithMessage(attempt, goalMet,
                              [&object](DWORD error) { return SysErrorMessage(error) + L"\r\r" + object; });
}

TRetryEnd TNativeThread::RetryLoopWithMessage(const std::function<bool(DWORD& error)>& attempt,
                                              const std::function<bool()>& goalMet,
                                              const std::function<std::wstring(DWORD error)>& message) {
  for (int attempts = 1;; ++attempts) {
    // Reset on each pass, so a code from an earlier attempt cannot end up in this one's message.
    DWORD error = 0;
    if (attempt(error)) return TRetryEnd::Done;
    // An empty goalMet is tested first, since calling an empty std::function throws.
    if (goalMet && goalMet()) return TRetryEnd::Done;
    bool retry = false;
    if (HandleNativeError(message(error), retry, true)) return TRetryEnd::Cancelled;
    if (!retry) return TRetryEnd::Failed;
    // Checked after the error handling, so a thread asked to end in the meantime starts no further
    // attempt.
    if (Terminated()) return TRetryEnd::Cancelled;
    // Attempts count from 1: the 19th failure still sleeps and retries, the 20th ends here. With
    // SilentRun off there is no limit.
    if (SilentRun && attempts >= kSilentRetryLimit) {
      WriteSetupLogLine(L"        < retried " + std::to_wstring(attempts) + L" times, aborting >");
      SetVariable(L"ZOVA_IsCancelled", L"TRUE", L"Native Error Processor");
      return TRetryEnd::Cancelled;
    }
    Sleep(kRetrySpacingMs);
  }
}

}  // namespace zov
