/*
 * Pins files to the taskbar, Start menu and Start screen, or unpins them, mostly by finding the
 * shell's own verb for a file and invoking it. Text records are parsed, the lists from before and
 * after an apply are compared, and the targets left over go to PinShortcut. It matches a file's
 * verbs against names read from the shell's string resources and falls back to an alternative
 * path. The verb names and the paths pinned to the Start menu are kept for the whole process, so
 * earlier calls influence later ones.
 */
#include "install/shell/Pinning.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "dialogs/progress/ProgressDisplay.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/Bootstrap.h"
#include "engine/system/Registry.h"
#include "install/shell/PinApplet.h"
#include "install/shell/ShortcutProperties.h"
#include "install/shell/ShortcutShell.h"
#include "install/windowsinstaller/InstallerApply.h"
#include "platform/files/Files.h"
#include "platform/forms/Application.h"
#include "platform/forms/SystemFacts.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

struct TVerbIds {
  UINT Pin, Unpin;
};

// The string resources of the shell's verbs by Windows version; 0: the kind has none.
TVerbIds VerbIds(bool taskbar) {
  if (taskbar) return WindowsVersionAtLeast(6, 0) ? TVerbIds{5386, 5387} : TVerbIds{0, 0};
  // On 6.1 the Start verbs are 5381 and 5382; from 6.3 on they are 51201 and 51394.
  return WindowsVersionAtLeast(6, 3) ? TVerbIds{51201, 51394} : TVerbIds{5381, 5382};
}

std::wstring WithoutAmpersands(std::wstring text) {
  std::erase(text, L'&');
  return text;
}

// Ampersands mark access keys in menu texts, so the second pass lets "Pin to Tas&kbar" match "Pin
// to Taskbar".
bool MatchesOneOf(const std::wstring& verb, const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names)
    if (SameText(verb, name)) return true;
  const std::wstring plain = WithoutAmpersands(verb);
  for (const std::wstring& name : names)
    if (SameText(plain, WithoutAmpersands(name))) return true;
  return false;
}

bool Exists(const std::wstring& path) { return !path.empty() && FileExistsByAge(path); }

// The pinned link the shell made under one name, given another, in a Quick Launch folder
// that is the user's own and no link.
void RenamePinnedLink(const std::wstring& kind, const std::wstring& fromBase, const std::wstring& toBase) {
  const std::wstring quickLaunch = QuickLaunchFolder();
  if (quickLaunch.empty()) return;
  const std::wstring folder = quickLaunch + L"User Pinned\\" + kind + L"\\";
  if (!IsSafeLocalFolderPath(folder)) return;
  const UniqueHandle held = OpenFolderNoLink(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!held) return;
  // Without a replace flag the move fails when the target name is taken, so an existing link is
  // kept. The result is ignored: a failed rename does not change the pin's status.
  MoveFileExW((folder + fromBase + L".lnk").c_str(), (folder + toBase + L".lnk").c_str(), 0);
}

// Takes from letters the targets that others names too: "X7" against "7" leaves "X". Letters other
// than X, 7 and 8 are left alone.
void RemoveLetters(std::wstring& letters, const std::wstring& others) {
  for (wchar_t letter : {L'X', L'7', L'8'})
    if (others.find(letter) != std::wstring::npos) std::erase(letters, letter);
}

// The letters of the first record of List with Path (without regard to case).
const TPinRecord* RecordOfPath(const std::vector<TPinRecord>& list, const std::wstring& path) {
  for (const TPinRecord& record : list)
    if (SameText(record.Path, path)) return &record;
  return nullptr;
}

std::vector<TPinRecord> ParseRecords(const TStringList& lines) {
  std::vector<TPinRecord> records;
  for (const std::wstring& line : lines) records.push_back(ParsePinRecord(line));
  return records;
}

// 7 stands for the taskbar, X for the Start menu and 8 for the Start screen.
void PinRecordWithShortcut(const TPinRecord& record, bool pin, const TPinProgress& progress) {
  const std::wstring& l = record.Letters;
  PinShortcut(record.Path, record.AltPath, l.find(L'7') != std::wstring::npos, l.find(L'X') != std::wstring::npos,
              l.find(L'8') != std::wstring::npos, pin, progress);
}

}  // namespace

bool WindowsVersionAtLeast(int major, int minor) {
  const TWindowsVersion v = SystemFacts().WindowsVersion();
  // The minor number counts only when the major ones are equal, so 10.0 is at least 6.3.
  return v.Major > major || (v.Major == major && v.Minor >= minor);
}

TPinProgress ApplicationPinProgress() {
  return [](const std::wstring& text, int position, int minimum, int maximum) {
    // ReportThreadProgress takes the maximum before the minimum, the reverse of this callback's
    // order.
    ReportThreadProgress(text, position, maximum, minimum);
    Application().ProcessMessages();
  };
}

// Paths are held in lower case, so a lookup must use AnsiLowerCase as well. PinShortcut adds to
// the list after a pin and takes from it after an unpin.
std::vector<std::wstring>& PinnedStartMenuPaths() {
  static std::vector<std::wstring> paths;
  return paths;
}

namespace {

using TVerbKey = std::tuple<bool, bool, int, int>;

std::map<TVerbKey, std::vector<std::wstring>>& VerbNameCache() {
  static std::map<TVerbKey, std::vector<std::wstring>> cache;
  return cache;
}

}  // namespace

void ForgetPinVerbNames() { VerbNameCache().clear(); }

// The Windows version is part of the cache key, so names read under one version are not used for
// another. A kind without a resource (id 0) gives an empty list, which is cached too and matches
// no verb.
std::vector<std::wstring> PinVerbNames(bool pin, bool taskbar) {
  const TWindowsVersion v = SystemFacts().WindowsVersion();
  const TVerbKey key{pin, taskbar, v.Major, v.Minor};
  auto& cache = VerbNameCache();
  const auto found = cache.find(key);
  if (found != cache.end()) return found->second;
  const TVerbIds ids = VerbIds(taskbar);
  const UINT id = pin ? ids.Pin : ids.Unpin;
  std::vector<std::wstring> names;
  if (id != 0) names = ShortcutShell().ShellStrings(id, WindowsVersionAtLeast(6, 0));
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return cache[key] = names;
}

// When pinning, finding the unpin verb means the file is already pinned: the result is true with
// opposite set, and the caller must not invoke that verb. When unpinning, a pin verb is simply no
// match.
bool MatchPinVerb(const std::wstring& verb, bool pin, bool taskbar, bool& opposite) {
  opposite = false;
  if (verb.empty()) return false;
  if (MatchesOneOf(verb, PinVerbNames(pin, taskbar))) return true;
  if (pin && MatchesOneOf(verb, PinVerbNames(false, taskbar))) {
    opposite = true;
    return true;
  }
  return false;
}

// Any failure gives an empty path, which RenamePinnedLink takes as nothing to rename. The result
// ends in a backslash.
std::wstring QuickLaunchFolder() {
  try {
    int error = 0;
    std::wstring appData;
    if (!ReadRegString(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\",
                       L"AppData", error, appData) ||
        appData.empty())
      return {};
    return AppendTrailingBackslash(appData) + L"Microsoft\\Internet Explorer\\Quick Launch\\";
  } catch (...) {
    return {};
  }
}

// Returns "FILE" when neither path exists, "EXCEPT" after an exception, otherwise the fallback
// call's status or an empty text. An empty text means no error was met, not that a verb was found
// for each target.
std::wstring PinShortcut(const std::wstring& path, const std::wstring& altPath, bool taskbar, bool startMenu,
                         bool startScreen, bool pin, const TPinProgress& progress) {
  if (!Exists(path) && !Exists(altPath)) return L"FILE";
  // Before the shell's objects, so that they are released before COM goes.
  ComInit com;
  try {
    // A target that was not asked for, or that this Windows version lacks, counts as done from the
    // start, so the verb loop need not tell these cases apart.
    bool taskbarDone = !taskbar;
    bool startMenuDone = !startMenu;
    bool startScreenDone = !startScreen;
    if (!WindowsVersionAtLeast(5, 1)) startMenuDone = true;
    if (!WindowsVersionAtLeast(6, 1)) taskbarDone = true;
    if (!WindowsVersionAtLeast(6, 2)) startScreenDone = true;
    if (!startScreenDone) {
      // Windows 6.2 takes the Start screen pin by direct shell calls; from 6.3 on it goes through
      // the applet. Either way the target then counts as done, and the verb loop below does not
      // deal with it.
      if (!WindowsVersionAtLeast(6, 3)) {
        if (pin)
          ShortcutSetUserPinned(path);
        else
          ShortcutSetStartPinOption(path, false, true);
      } else {
        PinThroughApplet(path, altPath, ExpandPath(L"$SUPPORTDIR$\\" + std::wstring(kPinApplet32Name)),
                         ExpandPath(L"$SUPPORTDIR$\\" + std::wstring(kPinApplet64Name)), PinVerbNames(pin, false));
      }
      startScreenDone = true;
    }
    std::vector<std::wstring>& pinnedPaths = PinnedStartMenuPaths();
    const std::wstring lowerPath = AnsiLowerCase(path);
    const std::wstring lowerAlt = AnsiLowerCase(altPath);
    if (pin && !startMenuDone && std::find(pinnedPaths.begin(), pinnedPaths.end(), lowerPath) != pinnedPaths.end())
      startMenuDone = true;

    std::vector<std::wstring> verbs;
    try {
      verbs = ShortcutShell().ItemVerbs(path);
    } catch (const std::exception&) {
      // A file whose verbs cannot be read is treated like one without verbs, which leads to the
      // alternative path.
      verbs.clear();
    }
    const int count = static_cast<int>(verbs.size());
    bool useAlt = count == 0 && Exists(altPath);
    // i counts from 1 for the progress display, while InvokeVerb takes the index from 0. The loop
    // ends early once both targets are done.
    for (int i = 1; i <= count && !(startMenuDone && taskbarDone); ++i) {
      const std::wstring& name = verbs[static_cast<size_t>(i - 1)];
      if (progress) progress(name, i, 0, count);
      bool opposite = false;
      if (!startMenuDone && !name.empty() && MatchPinVerb(name, pin, false, opposite) && startMenu) {
        // An opposite match is already in the wanted state; invoking it would unpin the file.
        if (!opposite) ShortcutShell().InvokeVerb(path, i - 1);
        startMenuDone = true;
        if (pin) {
          pinnedPaths.push_back(lowerPath);
          // Both paths are remembered, so a later pin that names the alternative path as its main
          // one is skipped too.
          if (!lowerAlt.empty()) pinnedPaths.push_back(lowerAlt);
        } else {
          std::erase(pinnedPaths, lowerPath);
          if (!lowerAlt.empty()) std::erase(pinnedPaths, lowerAlt);
        }
      }
      if (!taskbarDone && !name.empty() && MatchPinVerb(name, pin, true, opposite) && taskbar) {
        if (!opposite) ShortcutShell().InvokeVerb(path, i - 1);
        taskbarDone = true;
      }
      // After the last verb, a target still open is left to the alternative path, if that file
      // exists.
      if (i == count && !(startMenuDone && taskbarDone) && Exists(altPath)) useAlt = true;
    }
    if (!useAlt) return L"";
    const bool restTaskbar = taskbar && !taskbarDone;
    const bool restStartMenu = startMenu && !startMenuDone;
    const std::wstring base = ExtractFileBaseName(path);
    const std::wstring altBase = ExtractFileBaseName(altPath);
    // The shell's pinned links carry the name of the file it pinned.
    if (!pin) {
      // The link was renamed to the main file's name after pinning, so it must get the
      // alternative's name back before the shell is asked to unpin that file. With "Shop" and
      // "ShopApp", Shop.lnk becomes ShopApp.lnk first; pinning does the reverse afterwards.
      if (restTaskbar) RenamePinnedLink(L"TaskBar", base, altBase);
      if (restStartMenu) RenamePinnedLink(L"StartMenu", base, altBase);
    }
    // The empty alternative path ends the recursion after one step. The Start screen is passed as
    // false because it was dealt with above.
    const std::wstring status = PinShortcut(altPath, L"", restTaskbar, restStartMenu, false, pin, progress);
    if (pin) {
      if (restTaskbar) RenamePinnedLink(L"TaskBar", altBase, base);
      if (restStartMenu) RenamePinnedLink(L"StartMenu", altBase, base);
    }
    return status;
  } catch (const std::exception&) {
    return L"EXCEPT";
  }
}

// "C:\A.exe|X7|C:\B.exe" gives the path, the letters "X7" and the alternative path. Missing parts
// stay empty, and further bars after the second belong to the alternative path.
TPinRecord ParsePinRecord(const std::wstring& line) {
  TPinRecord record;
  const size_t first = line.find(L'|');
  record.Path = line.substr(0, first);
  if (first == std::wstring::npos) return record;
  const std::wstring rest = line.substr(first + 1);
  const size_t second = rest.find(L'|');
  record.Letters = rest.substr(0, second);
  if (second != std::wstring::npos) record.AltPath = rest.substr(second + 1);
  return record;
}

// Before the apply only the unpinned list is worked through. Afterwards just the differences are
// acted on: with "X7" pinned and "7" unpinned for one path, X is pinned and 7 is left untouched.
void PinShortcutListsWith(bool afterApply, const TStringList& unpinnedLines, const TStringList& pinnedLines,
                          const TPinCall& pinCall) {
  const std::vector<TPinRecord> unpinned = ParseRecords(unpinnedLines);
  const std::vector<TPinRecord> pinned = ParseRecords(pinnedLines);
  if (!afterApply) {
    for (const TPinRecord& record : unpinned)
      if (!record.Letters.empty()) pinCall(record, false);
    return;
  }
  // The record is a copy: its letters are cut down here, while the second loop still compares
  // against the full ones in pinned.
  for (TPinRecord record : pinned) {
    if (record.Letters.empty()) continue;
    if (const TPinRecord* before = RecordOfPath(unpinned, record.Path)) RemoveLetters(record.Letters, before->Letters);
    if (!record.Letters.empty()) pinCall(record, true);
  }
  for (TPinRecord record : unpinned) {
    if (record.Letters.empty()) continue;
    if (const TPinRecord* now = RecordOfPath(pinned, record.Path)) RemoveLetters(record.Letters, now->Letters);
    if (!record.Letters.empty()) pinCall(record, false);
  }
}

void PinShortcutLists(bool afterApply, const TStringList& unpinned, const TStringList& pinned,
                      const TPinProgress& progress) {
  PinShortcutListsWith(afterApply, unpinned, pinned, [&progress](const TPinRecord& record, bool pin) {
    PinRecordWithShortcut(record, pin, progress);
  });
}

// Before the apply the previous records are unpinned. Afterwards the new records are pinned, or
// the previous ones again when the removal failed.
void ApplyShortcutSettings(bool afterApply, bool failedRemoval) {
  ApplyShortcutOptions();
  const TStringList none;
  if (!afterApply)
    PinShortcutLists(false, PreviousPinRecords, none, ApplicationPinProgress());
  else
    PinShortcutLists(true, none, failedRemoval ? static_cast<const TStringList&>(PreviousPinRecords) : PinRecords,
                     ApplicationPinProgress());
}

void PinOrUnpinRecords(const TStringList& records, bool pin) {
  ApplyShortcutOptions();
  const TPinProgress progress = ApplicationPinProgress();
  for (const std::wstring& line : records) {
    const TPinRecord record = ParsePinRecord(line);
    if (!record.Letters.empty()) PinRecordWithShortcut(record, pin, progress);
  }
}

namespace {

// The Windows Installer apply runs the shortcut step on the main thread through this hook.
const bool shortcutStepBound = [] {
  // Initialising the constant is what binds the hook, before main runs; its value carries no
  // meaning.
  InstallerApplyHooks().ApplyShortcutSettings = [](bool afterApply, bool failedRemoval) {
    ApplyShortcutSettings(afterApply, failedRemoval);
  };
  return true;
}();

}  // namespace

}  // namespace zov
