// Pinning installed shortcuts to the taskbar, the classic Start menu and the Start screen:
// the shell's own localized pin and unpin verbs found and carried out on the link (or on its
// alternate file, the target, when the link offers none), and the difference between this
// run's pins and the previous run's. Everything runs on the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"

namespace zov {

// The running Windows is Major.Minor or later (the system facts' version).
bool WindowsVersionAtLeast(int major, int minor);

using TPinProgress = std::function<void(const std::wstring& text, int position, int minimum, int maximum)>;

// The progress routine of the callers: the progress display, then the pending messages.
TPinProgress ApplicationPinProgress();

// Pins (Pin) or unpins Path where the flags say; the status: "FILE" when neither Path nor
// AltPath exists, "EXCEPT" when the attempt failed, empty otherwise.
std::wstring PinShortcut(const std::wstring& path, const std::wstring& altPath, bool taskbar, bool startMenu,
                         bool startScreen, bool pin, const TPinProgress& progress);

// The shell's texts of the pin (Pin) or unpin verb of the taskbar (Taskbar) or the Start
// menu, for the running Windows: sorted, without duplicates, found once per kind.
std::vector<std::wstring> PinVerbNames(bool pin, bool taskbar);
void ForgetPinVerbNames();
// Verb is one of those texts (without regard to case, or with every "&" removed); with Pin, a
// match of the unpin texts is true too, with Opposite set (the item is pinned already).
bool MatchPinVerb(const std::wstring& verb, bool pin, bool taskbar, bool& opposite);

// The lower-cased paths this process pinned to the classic Start menu.
std::vector<std::wstring>& PinnedStartMenuPaths();

// The user's Quick Launch folder with a trailing backslash; empty when unknown.
std::wstring QuickLaunchFolder();

// One pin record: "path|letters|alternate path".
struct TPinRecord {
  std::wstring Path, Letters, AltPath;
};
TPinRecord ParsePinRecord(const std::wstring& line);

// The pin routine PinShortcutLists calls (PinShortcut, or a test's).
using TPinCall = std::function<void(const TPinRecord& record, bool pin)>;
// Before the apply (AfterApply false): every record of Unpinned with letters is unpinned.
// After it: the records of Pinned are pinned and those of Unpinned unpinned, less the letters
// the other list holds for the same path.
void PinShortcutLists(bool afterApply, const TStringList& unpinned, const TStringList& pinned,
                      const TPinProgress& progress);
void PinShortcutListsWith(bool afterApply, const TStringList& unpinned, const TStringList& pinned,
                          const TPinCall& pinCall);

// The Windows Installer apply's shortcut step: the queued options, then PinShortcutLists;
// before the apply the previous run's pins go, after it this run's are made, and after a
// failed removal the previous run's are made again.
void ApplyShortcutSettings(bool afterApply, bool failedRemoval);
// The native engine's "PIN" (this run's records) and "UNPIN" (the previous run's) steps.
void PinOrUnpinRecords(const TStringList& records, bool pin);

}  // namespace zov
