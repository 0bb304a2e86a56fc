/*
 * Settles what happens when a native call has failed or a target file already exists: stored
 * variables decide first, a silent run gets its answer without a box, and the user is asked only
 * when neither applies. Both thread methods put their text in PromptMessage, ask on the main
 * thread and read the reply from the three Prompt flags. A Yes to All or No to All is written back
 * to the variable that the next call reads first. The source search stands apart from this and
 * repoints the shared source folders during maintenance.
 */
#include "install/native/NativePrompts.h"

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/SourceLocation.h"
#include "engine/core/VariableStore.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/WindowsHelpers.h"
#include "install/native/NativeEngine.h"
#include "platform/classes/DateTimes.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

constexpr std::wstring_view kErrorTag = L"Native Error Processor";
constexpr std::wstring_view kOverwriteTag = L"Native Overwrite Processor";
constexpr std::wstring_view kSourceTag = L"Native Engine Source Acquisition";

// Engine message lines.
constexpr int kSourcesNotFound = 18;
constexpr int kErrorCaption = 44;
constexpr int kTryAgain = 117;
constexpr int kOldFileDate = 119;
constexpr int kOldFileVersion = 120;
constexpr int kNewFileDate = 121;
constexpr int kNewFileVersion = 122;
constexpr int kOverwriteCaption = 123;
constexpr int kOverwriteQuestion = 124;
constexpr int kUnknownDate = 125;
constexpr int kNoVersion = 126;


// The file's fixed version as one number (the two 32-bit halves); 0 without one.
uint64_t FileVersion(const std::wstring& file, std::wstring& text) {
  int major = 0, minor = 0, third = 0, fourth = 0;
  DWORD ms = 0, ls = 0;
  GetFileVersionNumbers(file, major, minor, third, fourth, ms, ls);
  const uint64_t version = (static_cast<uint64_t>(ms) << 32) | ls;
  text = version == 0 ? EngineMessage(kNoVersion)
                      : UIntToStr(HIWORD(ms)) + L"." + UIntToStr(LOWORD(ms)) + L"." + UIntToStr(HIWORD(ls)) + L"." +
                            UIntToStr(LOWORD(ls));
  return version;
}

bool LastWriteTime(const std::wstring& file, FILETIME& time) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return false;
  time = data.ftLastWriteTime;
  return true;
}

// Shows the prompt in PromptMessage on the main thread and takes its answer into the flags.
void AskOnMainThread(TNativeThread& thread, const std::wstring& caption, TMsgDlgType type) {
  // Cleared up front because the branch for a box that could not be shown sets PromptCancel alone;
  // an earlier answer would otherwise still stand in the other two flags.
  thread.PromptRemember = false;
  thread.PromptPositive = false;
  thread.PromptCancel = false;
  // The callers read the flags right after this, and the lambda holds references to the arguments,
  // so Synchronize has to finish it before returning.
  thread.Synchronize([&thread, &caption, type] {
    const int result = NativePromptBox()(ModelessDialogHandle.load(), caption, thread.PromptMessage, type);
    if (result == 0) {
      // No box could be shown: nobody answered, so the run stops rather than guess.
      WriteSetupLogLine(L"        < the prompt could not be shown: cancelled >");
      thread.PromptCancel = true;
      return;
    }
    // Yes to All sets both remember and positive, No to All sets remember alone, and a plain No
    // leaves all three flags false.
    thread.PromptRemember = result == mrYesToAll || result == mrNoToAll;
    thread.PromptPositive = result == mrOk || result == mrYes || result == mrYesToAll;
    thread.PromptCancel = result == mrCancel;
  });
}

}  // namespace

TNativePromptBox DefaultNativePromptBox() {
  return [](HWND owner, const std::wstring& caption, const std::wstring& text, TMsgDlgType type) {
    return MessageDialog(owner, caption, text, type, mbYes | mbNo | mbCancel | mbYesToAll | mbNoToAll, mbYes);
  };
}

TNativePromptBox& NativePromptBox() {
  static TNativePromptBox box = DefaultNativePromptBox();
  return box;
}

// True means the run was cancelled. False with retry set asks for another attempt, and false
// without it passes over the failure.
bool TNativeThread::HandleNativeError(const std::wstring& message, bool& retry, bool failed) {
  retry = false;
  if (!failed) return false;
  WriteSetupLogLine(L"        <NATIVE ERROR>");
  WriteSetupLogLine(L"          < " + message + L" >");
  WriteSetupLogLine(L"        </NATIVE ERROR>");

  const std::wstring setting = GetVariable(L"NATIVE_ERROR");
  if (SameText(setting, L"RETRY")) {
    retry = true;
    return false;
  }
  if (SameText(setting, L"IGNORE")) return false;
  if (SameText(setting, L"ABORT")) {
    SetVariable(L"ZOVA_IsCancelled", L"TRUE", kErrorTag);
    return true;
  }
  // Nobody to ask: the failure is ignored.
  if (SilentRun || TextToBool(GetVariable(L"ABORTEDONERROR"))) return false;

  PromptMessage = message + L"\r\r" + EngineMessage(kTryAgain);
  AskOnMainThread(*this, EngineMessage(kErrorCaption), TMsgDlgType::Error);
  retry = PromptPositive;
  // A plain Yes or No settles this failure alone. No to All stores IGNORE, so the next failure is
  // logged and then returns before it reaches the box.
  if (PromptRemember) SetVariableChecked(L"NATIVE_ERROR", PromptPositive ? L"RETRY" : L"IGNORE", kErrorTag);
  if (PromptCancel) SetVariable(L"ZOVA_IsCancelled", L"TRUE", kErrorTag);
  return PromptCancel;
}

// The result reports a cancellation only; whether to replace the file is in overwrite, which is
// true when the target does not exist.
bool TNativeThread::DecideOverwrite(const std::wstring& source, const std::wstring& target, bool& overwrite) {
  overwrite = true;
  if (!PathExists(target)) return false;
  const std::wstring setting = GetVariable(L"NATIVE_OVERWRITE");
  const bool older = TextToBool(GetVariable(L"NATIVE_OVERWRITE_OLDER"));
  if (SameText(setting, L"NEVER")) {
    overwrite = false;
    return false;
  }
  const bool always = SameText(setting, L"ALWAYS");
  if (always && older) return false;

  std::wstring sourceVersion, targetVersion, sourceDate, targetDate;
  const bool newer = IsSourceFileNewer(source, target, sourceVersion, targetVersion, sourceDate, targetDate);
  // ALWAYS without NATIVE_OVERWRITE_OLDER replaces the target only by a newer source. Without
  // ALWAYS, a source that is not newer is skipped unless the older flag is true: 1.5 over 2.0
  // keeps the target with no question. Past this point the source is newer, or the older flag is
  // true.
  if (always || (!newer && !older)) {
    overwrite = newer;
    return false;
  }
  // A silent run cannot ask: the existing file stays unless the source is newer, so that
  // nothing is downgraded without somebody having said so.
  if (SilentRun) {
    overwrite = newer;
    return false;
  }

  PromptMessage = target + L"\r\r" + EngineMessage(kOldFileVersion) + targetVersion + L"\r" +
                  EngineMessage(kOldFileDate) + targetDate + L"\r\r" + EngineMessage(kNewFileVersion) + sourceVersion +
                  L"\r" + EngineMessage(kNewFileDate) + sourceDate + L"\r\r" + EngineMessage(kOverwriteQuestion);
  AskOnMainThread(*this, EngineMessage(kOverwriteCaption), TMsgDlgType::Confirmation);
  overwrite = PromptPositive;
  // A stored ALWAYS still lets the next call keep a target whose source is not newer, unless
  // NATIVE_OVERWRITE_OLDER is true.
  if (PromptRemember) SetVariableChecked(L"NATIVE_OVERWRITE", PromptPositive ? L"ALWAYS" : L"NEVER", kOverwriteTag);
  if (PromptCancel) SetVariable(L"ZOVA_IsCancelled", L"TRUE", kErrorTag);
  return PromptCancel;
}

bool IsSourceFileNewer(const std::wstring& source, const std::wstring& target, std::wstring& sourceVersion,
                       std::wstring& targetVersion, std::wstring& sourceDate, std::wstring& targetDate) {
  const uint64_t sourceNumber = FileVersion(source, sourceVersion);
  const uint64_t targetNumber = FileVersion(target, targetVersion);
  FormatFileDateText(source, sourceDate);
  FormatFileDateText(target, targetDate);
  // The target alone selects the yardstick: when it has no version the dates decide, even if the
  // source has one. Equal dates do not count as newer, nor does a date that cannot be read.
  if (targetNumber == 0) {
    FILETIME sourceTime{}, targetTime{};
    if (!LastWriteTime(source, sourceTime) || !LastWriteTime(target, targetTime)) return false;
    return CompareFileTime(&sourceTime, &targetTime) > 0;
  }
  // Major, minor, third and fourth in turn: the order of the packed number.
  return sourceNumber != 0 && sourceNumber > targetNumber;
}

void FormatFileDateText(const std::wstring& file, std::wstring& text) {
  FILETIME written{};
  SYSTEMTIME utc{}, local{};
  // Any failing step ends in the unknown-date text, so the prompt always has something to show.
  // The null zone means the machine's current one.
  if (LastWriteTime(file, written) && FileTimeToSystemTime(&written, &utc) &&
      SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    text = DateTimeText(local, LOCALE_SYSTEM_DEFAULT);
  else
    text.clear();
  if (text.empty()) text = EngineMessage(kUnknownDate);
}

bool AcquireNativeSource() {
  if (HoldsSourceProbe(DataFolder)) return true;
  // Outside maintenance the result is true even though the probe has just failed, so true does not
  // prove that the sources are present.
  if (!TextToBool(GetVariable(L"MAINTENANCE"))) return true;
  // Media in web media blocks: nothing to locate.
  if (ScriptValues.LayoutCode == 2) return true;
  std::wstring located;
  if (LocateSourceFolder(located)) {
    DataFolder = located;
    SourceMediaFolder = located;
    return true;
  }
  SetVariableChecked(L"LASTERROR", EngineMessage(kSourcesNotFound), kSourceTag);
  return false;
}

}  // namespace zov
