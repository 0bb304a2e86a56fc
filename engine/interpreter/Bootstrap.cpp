#include "engine/interpreter/Bootstrap.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/Components.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/system/InstallerRegistration.h"
#include "engine/system/Registry.h"
#include "engine/system/SystemInfo.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/msi/InstalledProducts.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/WinHandles.h"

namespace zov {

std::wstring DefaultTargetFolder;
std::wstring MediaFolder;
THashedStringList PreviousPinRecords;

namespace {

constexpr std::wstring_view kBootstrapTag = L"Bootstrap";
constexpr std::wstring_view kInitializationTag = L"Initialization";
constexpr int kInstallStateDefault = 5;

// A title goes below the target root: it may name sub-folders but never climb out of it or
// leave it.
bool IsSafeRelativeFolder(std::wstring_view text) {
  if (text.empty()) return true;
  if (text.front() == L'\\' || text.front() == L'/') return false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(L"\\/", start);
    if (end == std::wstring_view::npos) end = text.size();
    const std::wstring_view part = text.substr(start, end - start);
    if (part == L"." || part == L"..") return false;
    for (const wchar_t c : part)
      if (c < 32 || std::wstring_view(L":*?\"<>|").find(c) != std::wstring_view::npos) return false;
    start = end + 1;
  }
  return true;
}

bool FileExists(const std::wstring& path) { return !path.empty() && FileExistsByAge(path); }
bool FolderExists(const std::wstring& path) { return !path.empty() && DirectoryExistsAttr(path); }

// Lines of a UTF-8 text file (a byte-order mark is skipped); false when it cannot be read.
bool ReadUtf8Lines(const std::wstring& path, TStringList& lines) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return false;
  lines.SetText(DecodeText(bytes, TextEncoding::Utf8));
  return true;
}

struct TInstanceFile {
  bool present = false;
  std::wstring productCode;
  std::wstring revisionCode;
  std::wstring title;
};

// "instance.dat" beside the executable. A file that cannot be read, ends before its third line
// or names codes that are no plain names counts as absent.
TInstanceFile ReadInstanceFile(const std::wstring& path) {
  TInstanceFile result;
  if (!FileExists(path)) return result;
  TStringList lines;
  if (!ReadUtf8Lines(path, lines) || lines.Count() < 3) return result;
  if (!IsPlainFolderName(lines[0]) || !IsPlainFolderName(lines[1]) || !IsSafeRelativeFolder(lines[2])) return result;
  result.present = true;
  result.productCode = lines[0];
  result.revisionCode = lines[1];
  result.title = lines[2];
  return result;
}

// A saved-state file is loaded only when it is whole: six sections closed by "$", as many
// selections as names, name/size pairs with numeric sizes, the four folder lines, and the
// pairs ending with the three fixed ones.
bool IsCompleteStateFile(const std::wstring& path) {
  TStringList lines;
  if (!FileExists(path) || !ReadUtf8Lines(path, lines)) return false;
  int index = 0;
  int counts[6] = {};
  for (int section = 0; section < 6; ++section) {
    const int first = index;
    while (index < lines.Count() && lines[index] != L"$") ++index;
    if (index >= lines.Count()) return false;
    counts[section] = index - first;
    if (section == 5) {
      if (counts[5] % 2 != 0) return false;
      for (int i = first + 1; i < index; i += 2) {
        int64_t size = 0;
        if (!TryStrToInt64(lines[i], size)) return false;
      }
    }
    ++index;
  }
  if (counts[1] != counts[0]) return false;
  index += 4;  // TARGETDIR, ALLUSERS, STARTMENU, data folder
  const int pairs = lines.Count() - index;
  if (pairs < 6 || pairs % 2 != 0) return false;
  const int last = lines.Count();
  return lines[last - 6] == L"ZOVA64WOW" && lines[last - 4] == L"OVERRIDECACHE" &&
         lines[last - 2] == L"NATIVE_ENGINE";
}

// Loads a state file when it is whole; a missing one is first looked for as a cached
// instance in its folder, as the loader itself would. SkipSizes for an older instance, whose
// component sizes are not this revision's.
bool LoadWholeStateFile(const std::wstring& path, bool skipSizes) {
  try {
    std::wstring file = path;
    if (!FileExists(file)) file = FindCachedInstance(ExtractFilePath(path));
    if (!IsCompleteStateFile(file)) return false;
    return LoadStateFile(file, false, skipSizes);
  } catch (const Exception&) {
    return false;
  }
}

void LoadPinRecords(const std::wstring& path) {
  if (FileExists(path)) PreviousPinRecords.LoadFromFile(path, TextEncoding::Utf8);
}

// Sizes of the selected, not deleted components, each name counted once.
int64_t SelectedComponentsSize() {
  int64_t total = 0;
  THashedStringList seen;
  for (const std::wstring& name : ComponentNames.Items()) {
    if (seen.Contains(name)) continue;
    seen.Add(name);
    if (!IsComponentSelected(name)) continue;
    try {
      total += GetComponentSize(name);
    } catch (const Exception&) {
    }
  }
  return total;
}

// Windows Installer's own state of the product; unknown (-1) without msi.dll.
int DefaultQueryProductState(const std::wstring& productCode) { return QueryInstallerProductState(productCode); }

TInstalledStateQueries MakeDefaultQueries() {
  TInstalledStateQueries q;
  q.QueryProductState = DefaultQueryProductState;
  q.ProductPackageCodeIs = InstalledPackageCodeIs;
  q.NativeLogsExist = [](const std::wstring& base) {
    const auto& exists = NativeLogQueries().NativeLogsExist;
    if (!exists) throw Exception(L"The native action log is not bound: NativeLogsExist");
    return exists(base);
  };
  q.GetProductInstallState = [](const std::wstring& productCode) {
    const auto& state = NativeLogQueries().GetProductInstallState;
    if (!state) throw Exception(L"The native action log is not bound: GetProductInstallState");
    return state(productCode);
  };
  return q;
}

bool ProductInstalled(const std::wstring& productCode) {
  try {
    return InstalledStateQueries().GetProductInstallState(productCode) == kInstallStateDefault;
  } catch (...) {
    return false;
  }
}

bool NeedsUpgrade(const std::wstring& productCode, const std::wstring& revisionCode) {
  try {
    TInstalledStateQueries& q = InstalledStateQueries();
    return q.GetProductInstallState(productCode) == kInstallStateDefault &&
           !q.ProductPackageCodeIs(productCode, revisionCode) &&
           q.QueryProductState(productCode) == kInstallStateDefault;
  } catch (...) {
    return false;
  }
}

bool HasNativeLogs(const std::wstring& folder, const std::wstring& productCode) {
  if (folder.empty()) return false;
  try {
    return InstalledStateQueries().NativeLogsExist(folder + productCode);
  } catch (...) {
    return false;
  }
}

// The "*.dat" file names directly in Folder, "instance.dat" left out, in name order.
std::vector<std::wstring> ListStateFiles(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  const std::wstring mask = folder + L"*.dat";
  UniqueFindHandle found(FindFirstFileW(mask.c_str(), &data));
  if (!found) return names;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring name = data.cFileName;
    // The mask also matches longer extensions through 8.3 names.
    if (!SameText(ExtractFileExtNoDot(name), L"dat") || SameText(name, L"instance.dat")) continue;
    names.push_back(name);
  } while (FindNextFileW(found.get(), &data));
  std::sort(names.begin(), names.end(),
            [](const std::wstring& a, const std::wstring& b) { return UpperCase(a) < UpperCase(b); });
  return names;
}

// The identity: an "instance.dat" beside the executable names the instance this copy
// belongs to. An elevated run takes it only from a folder nobody but the administrators may
// change (a cached instance); beside a setup in the user's downloads it is the user's.
TInstanceFile AdoptInstanceIdentity() {
  const bool trusted = !IsNtElevatedAdmin() || IsTrustedCacheFolder(ProgramFolder);
  const TInstanceFile instance = trusted ? ReadInstanceFile(ProgramFolder + L"instance.dat") : TInstanceFile{};
  if (instance.present) {
    ScriptValues.ProductCode = instance.productCode;
    ScriptValues.RevisionCode = instance.revisionCode;
    ScriptValues.ProjectTitle = instance.title;
  }
  SetVariable(L"PRODUCTCODE", ScriptValues.ProductCode, kBootstrapTag);
  SetVariable(L"REVISIONCODE", ScriptValues.RevisionCode, kBootstrapTag);
  return instance;
}

// The revision's cache folder, where the uninstall link points, and the data and media
// folders.
void PublishCacheAndDataFolders(const std::wstring& revisionCode, bool elevated) {
  const std::wstring cacheFolder = AppendTrailingBackslash(GetEngineCacheFolder(elevated) + revisionCode);
  SetVariable(L"UNINSTALLLINK", cacheFolder + ExtractFileName(ModuleFilePath(nullptr)), kBootstrapTag);
  SetVariable(L"ENGINECACHE", cacheFolder, kBootstrapTag);
  if (ScriptValues.LayoutCode == 2) DataFolder = cacheFolder;
  MediaFolder = DataFolder;
  if (!MediaFolderArgument.empty()) MediaFolder = AppendTrailingBackslash(MediaFolderArgument);
  SetVariable(L"DATADIR", DataFolder, kBootstrapTag);
}

struct TInstalledState {
  bool maintenance = false;
  bool loadOldData = false;  // an upgrade that takes over the older revision's data
};

// Upgrade of an older revision, or maintenance of this one.
TInstalledState DecideInstalledState(const std::wstring& productCode, const std::wstring& revisionCode) {
  TInstalledState state;
  SetVariable(L"NEEDSUPGRADE", BoolToTrueFalse(NeedsUpgrade(productCode, revisionCode)), kBootstrapTag);
  if (!TextToBool(GetVariable(L"NEEDSUPGRADE")))
    state.maintenance = ProductInstalled(productCode);
  else
    state.loadOldData = SameText(ExpandBuildConstants(L"#LOADOLDDATA#"), L"TRUE");
  SetVariable(L"MAINTENANCE", BoolToTrueFalse(state.maintenance), kBootstrapTag);
  return state;
}

// What this revision saved at Base (".dat", ".lnk", ".par"), for maintenance.
void LoadInstalledRevisionState(const std::wstring& base) {
  if (LoadWholeStateFile(base + L".dat", false)) InstalledComponentsSize = SelectedComponentsSize();
  LoadPinRecords(base + L".lnk");
  if (FileExists(base + L".par")) LoadSavedPropertyFile(base + L".par");
}

// A fresh run: the default selection and folders, then whatever state file is at Base.
void BeginFreshState(const std::wstring& base, const std::wstring& title, bool elevated) {
  ClearComponents();
  DefineComponent(PredefinedComponentName, L"", true);
  SavedPropertyList.Clear();
  SetVariable(L"TARGETDIR", DefaultTargetFolder, kBootstrapTag);
  SetVariable(L"STARTMENU", title, kBootstrapTag);
  SetVariable(L"ALLUSERS", BoolToTrueFalse(elevated), kBootstrapTag);
  LoadWholeStateFile(base + L".dat", false);
}

// The folder of an older instance: the machine's Ident.Cache entry when its folder is there,
// unless only the user's entry has native logs; else the user's.
std::wstring FindOlderInstanceFolder(const std::wstring& productCode) {
  try {
    bool machineKey = false, userKey = false;
    const std::wstring machine = ReadIdentCacheFolder(HKEY_LOCAL_MACHINE, productCode, machineKey);
    const std::wstring user = ReadIdentCacheFolder(HKEY_CURRENT_USER, productCode, userKey);
    if (machineKey && FolderExists(machine) &&
        !(!HasNativeLogs(machine, productCode) && HasNativeLogs(user, productCode)))
      return machine;
    return user;
  } catch (...) {
    return {};
  }
}

// The base of the native logs of another revision; empty when there are none.
std::wstring NativeLogsOfOtherRevision(const std::wstring& oldFolder, const std::wstring& productCode,
                                       const std::wstring& revisionCode) {
  if (!oldFolder.empty() && HasNativeLogs(oldFolder, productCode) &&
      !SameText(ExtractFileName(StripTrailingBackslash(oldFolder)), revisionCode))
    return oldFolder + productCode;
  return {};
}

struct TOlderStateFile {
  std::wstring file;
  std::wstring pins;
};

// The state file of the older instance: its only one, else the first whose setup files are all
// beside it (with its pin records when they are there too).
TOlderStateFile ChooseOlderStateFile(const std::wstring& oldFolder) {
  TOlderStateFile chosen;
  const std::vector<std::wstring> files = ListStateFiles(oldFolder);
  if (files.size() == 1) {
    chosen.file = oldFolder + files.front();
    return chosen;
  }
  for (const std::wstring& name : files) {
    const std::wstring stem = oldFolder + RemoveLastExtension(ExtractFileName(name));
    if (FileExists(stem + L".exe") && FileExists(stem + L".res") && FileExists(stem + L".par")) {
      chosen.file = oldFolder + name;
      if (FileExists(stem + L".lnk")) chosen.pins = stem + L".lnk";
      break;
    }
  }
  return chosen;
}

// The older instance's state: loaded for an upgrade that takes its data, else returned as
// the candidate of a native upgrade; its pin records are loaded either way.
std::wstring LoadOlderInstanceState(const std::wstring& oldFolder, bool loadOldData) {
  std::wstring candidate;
  if (!FolderExists(oldFolder)) return candidate;
  const TOlderStateFile chosen = ChooseOlderStateFile(oldFolder);
  if (!chosen.file.empty() && IsCompleteStateFile(chosen.file)) {
    if (loadOldData)
      LoadWholeStateFile(chosen.file, true);
    else
      candidate = chosen.file;
  }
  if (!chosen.pins.empty()) LoadPinRecords(chosen.pins);
  return candidate;
}

// Native logs of another revision recommend an upgrade, which takes over the older instance's
// state when the build asks for its data.
void DecideRecommendedUpgrade(const std::wstring& nativeOldLog, const std::wstring& candidate) {
  if (!nativeOldLog.empty()) {
    SetVariable(L"RECOMMENDEDUPGRADE", L"TRUE", kBootstrapTag);
    if (SameText(ExpandBuildConstants(L"#LOADOLDDATA#"), L"TRUE") && !candidate.empty()) LoadWholeStateFile(candidate, true);
  } else {
    SetVariable(L"RECOMMENDEDUPGRADE", L"FALSE", kBootstrapTag);
  }
}

// A run from outside the engine cache on an installed product is a new instance.
void DecideNewInstance(bool fromInstanceFile) {
  SetVariable(L"NEWINSTANCE", L"FALSE", kInitializationTag);
  if (!fromInstanceFile && (TextToBool(GetVariable(L"MAINTENANCE")) || TextToBool(GetVariable(L"NEEDSUPGRADE"))))
    SetVariable(L"NEWINSTANCE", L"TRUE", kInitializationTag);
}

}  // namespace

TNativeLogQueries& NativeLogQueries() {
  static TNativeLogQueries queries;
  return queries;
}

TInstalledStateQueries& InstalledStateQueries() {
  static TInstalledStateQueries queries = MakeDefaultQueries();
  return queries;
}

void ResetInstalledStateQueries() { InstalledStateQueries() = MakeDefaultQueries(); }

void RunBootstrap() {
  const TScriptRun* run = CurrentScriptRun();
  RunBootstrap(run ? run->ScriptFile : std::wstring());
}

void RunBootstrap(const std::wstring& scriptFile) {
  const std::wstring base = RemoveLastExtension(ExtractFileName(scriptFile));

  const TInstanceFile instance = AdoptInstanceIdentity();
  const std::wstring productCode = ScriptValues.ProductCode;
  const std::wstring revisionCode = ScriptValues.RevisionCode;
  const std::wstring title = ScriptValues.ProjectTitle;

  DefaultTargetFolder = AppendTrailingBackslash(GetDefaultTargetRoot() + title);
  const bool elevated = IsNtElevatedAdmin();
  PublishCacheAndDataFolders(revisionCode, elevated);

  const TInstalledState state = DecideInstalledState(productCode, revisionCode);

  InstalledComponentsSize = 0;
  const std::wstring stateBase =
      AppendTrailingBackslash(GetEngineCacheFolder(IsAllUsersEngineCache(scriptFile)) + revisionCode) + base;
  if (state.maintenance)
    LoadInstalledRevisionState(stateBase);
  else
    BeginFreshState(stateBase, title, elevated);

  const std::wstring oldFolder = FindOlderInstanceFolder(productCode);
  const std::wstring nativeOldLog = NativeLogsOfOtherRevision(oldFolder, productCode, revisionCode);
  SetVariable(L"NATIVE_OLDLOG", nativeOldLog, kBootstrapTag);
  const std::wstring candidate = LoadOlderInstanceState(oldFolder, state.loadOldData);
  DecideRecommendedUpgrade(nativeOldLog, candidate);
  DecideNewInstance(instance.present);
}

namespace {

// The interpreter reaches the bootstrap through its service table.
const bool bootstrapBound = [] {
  TInterpreterServices& s = InterpreterServices();
  s.RunBootstrap = [] { RunBootstrap(); };
  s.ClearPreviousPinRecords = [] { PreviousPinRecords.Clear(); };
  s.LoadPreviousPinRecords = [](const std::wstring& file) { LoadPinRecords(file); };
  return true;
}();

}  // namespace

}  // namespace zov
