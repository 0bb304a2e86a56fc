/*
 * Answers the messages Windows Installer sends while a package is applied. The callback hands each
 * message to a switch on its kind, which either shows a message box or updates the shared progress
 * state. It then passes that state to the context's Report function, whose false turns the answer
 * into cancel. Settings, progress state and hooks are single process-wide objects, so the settings
 * must be in place before the installer is called. Exceptions are kept during the callback and
 * raised again by RaiseKeptHandlerError, which belongs after the installer's call has returned.
 */
#include "install/windowsinstaller/InstallerUserInterface.h"

#include <atomic>
#include <limits>

#include "engine/core/EngineMessages.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "platform/classes/Callbacks.h"
#include "platform/classes/SysUtils.h"
#include "platform/threads/Thread.h"

namespace zov {

namespace {

// Message lines of the box prefixes.
constexpr int kFatalErrorMessage = 43;
constexpr int kErrorMessage = 44;
constexpr int kWarningMessage = 45;
constexpr int kFilesInUseMessage = 47;
constexpr int kOutOfDiskSpaceMessage = 48;

// The low 24 bits left by this mask are message box flags: 0x01000001 is an error message with
// MB_OKCANCEL.
constexpr UINT kKindMask = 0xFF000000u;
// The message kinds, in the high byte of the message type.
constexpr UINT kFatalExit = 0x00000000u;
constexpr UINT kError = 0x01000000u;
constexpr UINT kWarning = 0x02000000u;
constexpr UINT kUser = 0x03000000u;
constexpr UINT kInfo = 0x04000000u;
constexpr UINT kFilesInUse = 0x05000000u;
constexpr UINT kResolveSource = 0x06000000u;
constexpr UINT kOutOfDiskSpace = 0x07000000u;
constexpr UINT kActionStart = 0x08000000u;
constexpr UINT kActionData = 0x09000000u;
constexpr UINT kProgress = 0x0A000000u;
constexpr UINT kCommonData = 0x0B000000u;
constexpr UINT kInitialize = 0x0C000000u;
constexpr UINT kTerminate = 0x0D000000u;
constexpr UINT kShowDialog = 0x0E000000u;
constexpr UINT kRestartManagerFilesInUse = 0x19000000u;
constexpr UINT kCancelAnswer = IDCANCEL;

// Atomic because the thread that sets it need not be the one that reads it.
std::atomic<TThread*> runningThread{nullptr};

TCallbackErrors& HandlerErrors() {
  static TCallbackErrors errors;
  return errors;
}

// Sums of the installer's counts wrap rather than overflow.
int64_t WrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// The taskbar state while a box is open: None leaves the taskbar alone, Error and Paused both
// raise the alert and differ only in the isError flag.
enum class TAlert { None, Error, Paused };

// A box of the handler: its answer, or the silent answer when boxes are off.
int ShowBox(UINT flags, UINT icon, const std::wstring& text, TAlert alert, bool languageAware, int silentAnswer) {
  const TMsiHandlerSettings& settings = MsiHandlerSettings();
  // Returning here comes before any hook is used, so a silent run neither shows a box nor touches
  // the taskbar.
  if (settings.Silent) return silentAnswer;
  TMsiHandlerHooks& hooks = MsiHandlerHooks();
  if (alert != TAlert::None && hooks.TaskbarAlert) hooks.TaskbarAlert(true, alert == TAlert::Error);
  // Without a box hook the answer is 0, which tells Windows Installer that the handler did not
  // deal with the message.
  const int answer =
      hooks.MessageBox ? hooks.MessageBox(settings.Owner, text, settings.Title, flags | icon, languageAware) : 0;
  if (alert != TAlert::None && hooks.TaskbarAlert) hooks.TaskbarAlert(false, false);
  return answer;
}

std::wstring Prefixed(int line, const std::wstring& message) { return EngineMessage(line) + L"\r\r" + message; }

int HandleMessage(UINT messageType, const std::wstring& message) {
  TMsiProgressState& state = MsiProgressState();
  TMsiHandlerSettings& settings = MsiHandlerSettings();
  const UINT flags = messageType & ~kKindMask;
  switch (messageType & kKindMask) {
    case kFatalExit:
      settings.LastInstallerMessage = message;
      return ShowBox(flags, MB_ICONERROR, Prefixed(kFatalErrorMessage, message), TAlert::Error, false, 0);
    case kError:
      // Stored before the box, so the text is kept in a silent run too.
      settings.LastInstallerMessage = message;
      return ShowBox(flags, MB_ICONERROR, Prefixed(kErrorMessage, message), TAlert::None, true, 1);
    case kWarning:
      return ShowBox(flags, MB_ICONWARNING, Prefixed(kWarningMessage, message), TAlert::Paused, false, 1);
    case kUser:
      return ShowBox(flags, MB_ICONQUESTION, message, TAlert::Paused, false, 1);
    case kFilesInUse:
    case kRestartManagerFilesInUse:
      return ShowBox(flags, MB_ICONWARNING, Prefixed(kFilesInUseMessage, message), TAlert::Paused, false, 1);
    case kOutOfDiskSpace:
      return ShowBox(flags, MB_ICONERROR, Prefixed(kOutOfDiskSpaceMessage, message), TAlert::Error, false, 1);
    case kResolveSource:
      // 0 leaves the search for the source to Windows Installer itself.
      return 0;
    case kActionStart: {
      // "Action 12:00:00: Name. Description": the description.
      const size_t stop = message.find(L'.');
      // Skips the full stop and the space after it. When the stop is the last character, as in
      // "Name." (stop 4, size 5), 6 is cut to 5 and the text becomes empty; without that limit
      // substr would throw.
      state.CurrentAction = stop == std::wstring::npos ? message : message.substr(std::min(stop + 2, message.size()));
      return 1;
    }
    case kActionData:
      state.CurrentAction = message;
      // A reset puts Step to 0, so data messages change only the text until an action info sets a
      // step.
      state.Position = WrappingAdd(state.Position, state.Step);
      return 1;
    case kProgress:
      ParseMsiProgressFields(message, state);
      return 1;
    case kInfo:
    case kCommonData:
    case kInitialize:
    case kTerminate:
    case kShowDialog:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

TMsiHandlerSettings& MsiHandlerSettings() {
  static TMsiHandlerSettings settings;
  return settings;
}

TMsiProgressState& MsiProgressState() {
  static TMsiProgressState state;
  return state;
}

TMsiHandlerHooks DefaultMsiHandlerHooks() {
  TMsiHandlerHooks hooks;
  hooks.MessageBox = [](HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags,
                        bool languageAware) {
    return languageAware ? MessageBoxExW(owner, text.c_str(), caption.c_str(), flags, 0)
                         : MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
  };
  // The taskbar list belongs to the main thread.
  hooks.TaskbarAlert = [](bool alert, bool isError) {
    RunOnApplyMainThread([alert, isError] { SetTaskbarProgressMode(alert, isError, false); });
  };
  return hooks;
}

TMsiHandlerHooks& MsiHandlerHooks() {
  static TMsiHandlerHooks hooks = DefaultMsiHandlerHooks();
  return hooks;
}

void SetRunningApplyThread(TThread* thread) { runningThread = thread; }

void RunOnApplyMainThread(const std::function<void()>& method) {
  // Read once, so the null test and the call use the same pointer even if the thread is changed in
  // between.
  TThread* thread = runningThread;
  if (thread && !IsMainThread())
    thread->Synchronize(method);
  else
    method();
}

void RaiseKeptHandlerError() { HandlerErrors().RaiseKept(); }

bool ReportMsiProgress(const std::wstring& text, int64_t position, int64_t maximum, int64_t minimum) {
  TVariableManager& store = VariableStore();
  {
    // Written as one unit: the dialog's timer reads the four together and would otherwise show the
    // position of one message against the range of another (a byte count against 100).
    VariableStoreLock hold(store);
    // Until Windows Installer's first reset gives its total there is no range (a maximum not above
    // the minimum): the bar keeps what the apply showed before, only the text follows.
    if (maximum > minimum) {
      store.SetItem(L"ZOVA_thProgress", IntToStr(position));
      store.SetItem(L"ZOVA_thMax", IntToStr(maximum));
      store.SetItem(L"ZOVA_thMin", IntToStr(minimum));
    }
    store.SetItem(L"ZOVA_thProgressText", text);
  }
  // Any text other than exactly "FALSE" counts as cancelled.
  return store.GetItem(L"ZOVA_thCancelled") == L"FALSE";
}

INT CALLBACK MsiExternalUiHandler(LPVOID context, UINT messageType, LPCWSTR message) {
  // An exception must not pass through the installer's own frames; cancel is the answer handed
  // over for that case.
  return GuardCallback(HandlerErrors(), static_cast<INT>(kCancelAnswer), [&] {
    // A null message becomes an empty text, since a wstring must not be built from null.
    const int answer = HandleMessage(messageType, message ? std::wstring(message) : std::wstring());
    const auto* callbacks = static_cast<const TMsiHandlerContext*>(context);
    if (callbacks && callbacks->Report) {
      const TMsiProgressState& state = MsiProgressState();
      // Asked after the message was handled, so it sees the new position, and a cancel here
      // replaces even the answer of a box.
      if (!callbacks->Report(state.CurrentAction, state.Position, state.Max, state.Min))
        return static_cast<INT>(kCancelAnswer);
    }
    return static_cast<INT>(answer);
  });
}

// Reads groups such as "1: 2 2: 25 3: 0", which give fields 2, 25, 0, 0. Values are stored in the
// order they come; the label is only checked to be 1 to 4. Reading stops at the first group that
// does not fit, and the fields not reached stay 0, so an empty message acts as a reset that keeps
// Max.
void ParseMsiProgressFields(const std::wstring& message, TMsiProgressState& state) {
  uint64_t fields[4] = {};
  size_t at = 0;
  for (int n = 0; n < 4; ++n) {
    if (at + 3 > message.size() || message[at] < L'1' || message[at] > L'4' || message[at + 1] != L':' ||
        message[at + 2] != L' ')
      break;
    at += 3;
    uint64_t value = 0;
    for (; at < message.size() && message[at] >= L'0' && message[at] <= L'9'; ++at) {
      const uint64_t digit = static_cast<uint64_t>(message[at] - L'0');
      // Held as a signed 64-bit value: larger numbers stay at its largest.
      constexpr uint64_t largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      // Tested before multiplying, so nothing overflows: 922337203685477580 followed by 7 gives
      // exactly the largest value, followed by 8 it is held there, and further digits leave it
      // there.
      value = value <= (largest - digit) / 10 ? value * 10 + digit : largest;
    }
    fields[n] = value;
    // At the end of the text this goes one past its size, which the length test of the next round
    // catches.
    ++at;  // the separator
  }
  const auto field = [&fields](int n) { return static_cast<int64_t>(fields[n - 1]); };
  switch (field(1)) {
    case 0:  // reset
      state.Min = 0;
      // A total of 0 keeps the earlier Max.
      if (field(2) != 0) state.Max = field(2);
      state.Position = 0;
      state.Step = 0;
      // A third field other than 0 or 1 leaves the direction unchanged.
      if (field(3) == 0) state.Direction = 1;
      if (field(3) == 1) state.Direction = -1;
      break;
    case 1:  // action info
      if (field(3) == 0) state.Step = 0;
      // The low 32 bits are taken as a signed number, so 4294967295 gives a step of -1.
      if (field(3) == 1) state.Step = static_cast<int32_t>(static_cast<uint32_t>(fields[1] & 0xFFFFFFFFu));
      break;
    case 2:  // progress report
      // From position 100, a report of 25 gives 125 with direction 1 and 75 with -1. The product
      // cannot overflow, because the field is never above the largest signed value.
      state.Position = WrappingAdd(state.Position, static_cast<int64_t>(state.Direction) * field(2));
      break;
    case 3:  // add to total
      state.Max = WrappingAdd(state.Max, field(2));
      break;
    default:
      break;
  }
}

}  // namespace zov
