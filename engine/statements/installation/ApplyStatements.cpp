#include "engine/statements/installation/ApplyStatements.h"

#include <cstdint>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/SetupLog.h"
#include "engine/core/SourceLocation.h"
#include "engine/core/SupportFolder.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/ScriptBlocks.h"
#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/installation/ProductStatements.h"
#include "engine/statements/installation/SoftwareTags.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/system/Registry.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/WindowsHelpers.h"
#include "install/native/KeptFiles.h"
#include "install/native/NativeActionLog.h"
#include "install/windowsinstaller/InstallerApply.h"
#include "install/windowsinstaller/PackageEdits.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/CommandLine.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

constexpr std::wstring_view kApplyChangesTag = L"Apply Changes Action";
constexpr std::wstring_view kWeblockAbortTag = L"Weblock Abort";

void Log(const std::wstring& line) { WriteSetupLogLine(L"    " + line); }

std::wstring FullPathName(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return path;
  full.resize(got);
  return full;
}

bool FlagVariable(const wchar_t* name) { return TextToBool(GetVariable(name)); }

// The root of the uninstall entry: the machine's for an installation for all users.
HKEY UninstallRoot() { return FlagVariable(L"ALLUSERS") ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// A registry key name below a parent: one that is empty, or whose levels are not all there,
// would name the parent itself (or another of its keys).
bool IsUsableKeyName(std::wstring_view name) {
  if (name.empty() || name.front() == L'\\' || name.back() == L'\\') return false;
  return name.find(L"\\\\") == std::wstring_view::npos;
}

bool NativeLoggingOn() {
  const std::wstring logging = GetVariable(L"NATIVE_LOGGING");
  return !logging.empty() && !SameText(logging, L"FALSE");
}

// The native engine's outcome, through its seams.
int NativeResult() {
  const auto& seam = NativeEngineHooks().NativeResultCode;
  if (!seam) NativeEngineNotAvailable(L"NativeResultCode");
  return seam();
}
std::wstring NativeError() {
  const auto& seam = NativeEngineHooks().NativeErrorText;
  if (!seam) NativeEngineNotAvailable(L"NativeErrorText");
  return seam();
}
bool NativeReboot() {
  const auto& seam = NativeEngineHooks().NativeRebootNeeded;
  if (!seam) NativeEngineNotAvailable(L"NativeRebootNeeded");
  return seam();
}
// A native log step: raises in native mode when it is not bound; in Windows Installer mode
// there are no native logs to care for.
void NativeLogStep(const std::function<void()>& step, const wchar_t* name) {
  if (step) {
    step();
  } else if (IsNativeEngine()) {
    NativeEngineNotAvailable(name);
  }
}
bool NativeLogsAreInstalled() {
  const auto& seam = NativeEngineHooks().NativeLogsInstalled;
  if (seam) return seam();
  if (IsNativeEngine()) NativeEngineNotAvailable(L"NativeLogsInstalled");
  return false;
}

void RollbackNativeChangesIfEnabled() {
  if (!IsNativeEngine() || GetVariable(L"NATIVE_ROLLBACK") == L"FALSE") return;
  const auto& rollback = NativeEngineHooks().RollbackNativeChanges;
  if (!rollback) NativeEngineNotAvailable(L"RollbackNativeChanges");
  rollback();
}

// A message box of the statement (none in a silent run), the taskbar button alerting meanwhile.
void ShowError(const std::wstring& text) {
  if (SilentRun) return;
  SetTaskbarProgressMode(true, true, false);
  ApplyStatementHooks().MessageBox(ModelessDialogHandle.load(), text, GetWizardCaption(), MB_OK | MB_ICONERROR);
  SetTaskbarProgressMode(false, true, false);
}

// The result variable of a step that ends the statement early: written with its dollar signs
// stripped, when the parameter is given.
void StoreEarlyResult(const std::wstring& parameter, std::wstring_view word, std::wstring_view tag) {
  if (!parameter.empty()) WriteOutputChecked(StripOutputName(parameter), word, tag);
}


// The installed copy's folder from the uninstall entry. In an elevated run the user's own
// entry is not taken: the user may change it, and the folder becomes the package's source.
std::wstring InstalledCopyFolder() {
  const HKEY root = UninstallRoot();
  if (root == HKEY_CURRENT_USER && IsNtElevatedAdmin()) return {};
  int error = 0;
  std::wstring command;
  if (!ReadRegString(root, std::wstring(UninstallKeyPrefix) + GetVariable(L"TITLE"), L"UninstallString", error, command))
    return {};
  return FolderOfUninstallString(command);
}

// Steps 2 to 4: where the sources are, asking the user for them in a maintenance run (or for a
// patch that asks) when they are missing. False when the user did not give them: the
// statement ends with "CANCEL".
bool LocateSources(TScriptRun& run, bool patch, const std::wstring& resultParameter) {
  InstalledSourceFolder = InstalledCopyFolder();
  if (!MediaFolderArgument.empty()) InstalledSourceFolder = AppendTrailingBackslash(MediaFolderArgument);
  const int layout = ScriptValues.LayoutCode;
  if (layout == 3 && !HoldsSourceProbe(InstalledSourceFolder) && HoldsSourceProbe(DataFolder))
    InstalledSourceFolder = DataFolder;

  const bool missing = layout == 3 ? !HoldsSourceProbe(InstalledSourceFolder) : !HoldsSourceProbe(DataFolder);
  if (!missing || layout == 2) return true;
  if (!(FlagVariable(L"MAINTENANCE") || patch)) return true;
  if (patch && !TextToBool(run.Param(3))) return true;

  std::wstring located;
  if (LocateSourceFolder(located)) {
    DataFolder = located;
    SourceMediaFolder = located;
    return true;
  }
  SetVariableChecked(L"LASTERROR", SourcesNotFoundText, kApplyChangesTag);
  StoreEarlyResult(resultParameter, L"CANCEL", run.ActionTag());
  return false;
}

}  // namespace

bool AcquireStatementWebMedia(TScriptRun& run, const std::wstring& block) {
  const auto& acquire = ApplyStatementHooks().AcquireWebMediaBlock;
  if (!acquire) throw Exception(L"Web media acquisition not bound: " + block);
  try {
    acquire(block);
  } catch (const Exception& e) {
    // A silent run shows no box: the log keeps why the block is missing.
    Log(L"Web media block " + block + L" not acquired: " + e.Message());
    ShowError(e.Message());
    if (FlagVariable(L"ABORTONERROR")) {
      RollbackNativeChangesIfEnabled();
      run.EndRun();
      return false;
    }
    SetVariableChecked(L"ABORTEDONERROR", L"TRUE", kWeblockAbortTag);
  }
  return true;
}

namespace {

// Step 5: the offline web media block of the layout that keeps its media there.
bool AcquireOfflineMedia(TScriptRun& run) { return AcquireStatementWebMedia(run, L"OFFLINE\\"); }

// Step 10: the native logs of a removal with logging. The folder is emptied only when it lies
// in the engine cache: NATIVE_LOGGING is the script's to set, and any other folder may hold
// what is no log at all.
void RemoveNativeLogs() {
  const std::wstring logging = GetVariable(L"NATIVE_LOGGING");
  const std::wstring folder = ExtractFilePath(logging);
  if (!SameText(ExtractFilePath(GetVariable(L"NATIVE_OLDLOG")), folder)) {
    for (const wchar_t* extension : NativeLogExtensions) DeleteFileW((logging + extension).c_str());
    return;
  }
  const std::wstring base = GetEngineCacheFolder(FlagVariable(L"ALLUSERS"));
  if (!IsFolderBelow(folder, base)) {
    Log(L"Apply Changes: the native log folder " + folder + L" is not in the engine cache; only its logs are deleted");
    for (const wchar_t* extension : NativeLogExtensions) DeleteFileW((logging + extension).c_str());
    return;
  }
  for (int pass = 0; pass < 3; ++pass) EmptyFolder(folder, true);
  RemoveDirectoryW(StripTrailingBackslash(folder).c_str());
}

// How a file comes into the cache.
enum class TCacheEntry {
  Copy,               // a copy of the source
  LinkProtectedCopy,  // the source is the run's own copy in its protected support folder
};

// The run took its setup files at start-up into the support folder it made with the protected
// access list and has held since: nobody but SYSTEM and the administrators can have changed,
// swapped or renamed them there, so the cache is given such a file itself, as a further name
// (a hard link), and holds exactly what a copy would, without the second read and write. The
// file keeps the access list it got there (SYSTEM and the administrators full, users and its
// owner read), loses the support folder's name when that folder goes at the end, and gets the
// compression the cache asks for. False (a copy follows) where the file is no longer the run's
// own plain file inside that folder or the cache lies on another volume.
bool LinkIntoCache(const std::wstring& source, const std::wstring& target, bool compress) {
  if (!IsSupportFolderProtectedAndHeld()) return false;
  const UniqueHandle file = OpenSupportFile(source, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  if (!file || !LinkOpenedFile(file.get(), target, true)) return false;
  SetFileCompression(target, compress);
  return true;
}

// A file of the cache: the target's attributes normal, then copied over it (or linked, see
// above). A missing source is no error; a source that is the target itself (a run of the
// cached engine) is left alone.
void CopyIntoCache(const std::wstring& source, const std::wstring& target,
                   TCacheEntry entry = TCacheEntry::Copy, bool compress = false) {
  if (!FileExistsByAge(source) || IsSameFile(source, target)) return;
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A link in place of the file is removed itself; the copy never writes through it.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      RemoveDirectoryW(target.c_str());
    else
      DeleteFileW(target.c_str());
  } else if (attributes != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  if (entry == TCacheEntry::LinkProtectedCopy && LinkIntoCache(source, target, compress)) return;
  CopyFileW(source.c_str(), target.c_str(), FALSE);
}

void CreateEmptyFile(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The layout of web media keeps an empty file named after the product code in the cache.
std::wstring ProbeFileInCache(const std::wstring& cache) {
  if (ScriptValues.LayoutCode != 2 || !IsPlainFolderName(ScriptValues.ProductCode)) return {};
  return cache + ScriptValues.ProductCode;
}

// Step 13: the files of the cache, in their order.
void WriteCacheFiles(TScriptRun& run, const std::wstring& cache) {
  const bool compress = FlagVariable(L"ZOVA_COMPRESS_INSTALLER_CACHE");
  SetFileCompression(cache, compress);
  if (const std::wstring probe = ProbeFileInCache(cache); !probe.empty()) CreateEmptyFile(probe);
  // The files as start-up took them, not what the setup's folder holds by now.
  const std::wstring engine = SetupEngineFile();
  const bool taken = SetupFilesTaken();
  // The package beside the support folder's root may be edited again later in the run: it is
  // copied.
  const TCacheEntry takenEntry = taken ? TCacheEntry::LinkProtectedCopy : TCacheEntry::Copy;
  CopyIntoCache(engine, cache + ExtractFileName(engine), takenEntry, compress);
  if (EditedPackagePath.empty())
    CopyIntoCache(SetupFilesFolder + ProgramName + L".msi", cache + ProgramName + L".msi", takenEntry, compress);
  else
    CopyIntoCache(EditedPackagePath, cache + ProgramName + L".msi");
  CopyIntoCache(SetupFilesFolder + ProgramName + L".res", cache + ProgramName + L".res", takenEntry, compress);
  CopyIntoCache(SetupArchiveLibraryFile(), cache + L"zov.lib", takenEntry, compress);
  CopyIntoCache(SetupFilesFolder + L"setup.bmp", cache + L"setup.bmp", takenEntry, compress);
  SaveStateFile(cache + ProgramName + L".dat", false, true);
  SaveSavedPropertyFile(cache + ProgramName + L".par");
  PinRecords.SaveToFile(cache + ProgramName + L".lnk", TextEncoding::Utf8, false);
  if (IsNativeEngine()) {
    RunNativeEngine(L"PIN", run, false);
    NativeLogStep(NativeEngineHooks().FlushNativeLogs, L"FlushNativeLogs");
  }
  const std::wstring language = GetVariable(L"LANGUAGE");
  const std::wstring languageFile = cache + ProgramName + L".lan";
  if (language.empty()) {
    DeleteFileW(languageFile.c_str());
  } else {
    TStringList lines;
    lines.Add(language);
    lines.SaveToFile(languageFile, TextEncoding::Utf8, false);
  }
}

// Step 14: the cache of a removal. A folder that cannot be removed (files in use) is moved
// aside and removed at the next restart.
void RemoveCache(const std::wstring& cache) {
  const bool logsLoaded = NativeLogsAreInstalled();
  if (logsLoaded) NativeLogStep(NativeEngineHooks().LoadNativeLogs, L"LoadNativeLogs");
  if (const std::wstring probe = ProbeFileInCache(cache); !probe.empty()) DeleteFileW(probe.c_str());
  RemoveFolderTree(cache, 1);
  if (DirectoryExistsAttr(cache)) {
    // A folder the system will not rename either (open files inside it) goes where it is.
    const std::wstring folder = StripTrailingBackslash(cache);
    std::wstring aside = FreeSiblingName(folder);
    if (aside.empty() || !MoveFileExW(folder.c_str(), aside.c_str(), 0)) aside = folder;
    DeleteFileOnReboot(aside + L"\\" + ExtractFileName(ModuleFilePath(nullptr)));
    DeleteFileOnReboot(aside + L"\\zov.lib");
    DeleteFileOnReboot(aside);
    Log(L"Apply Changes: the engine cache " + folder + L" is in use; it is removed at the next restart as " + aside);
  }
  EngineCacheRemoved = true;
  if (logsLoaded && !(IsNativeEngine() && GetVariable(L"NATIVE_LOGGING").empty()))
    NativeLogStep(NativeEngineHooks().SaveNativeLogs, L"SaveNativeLogs");
}

void WriteString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  int error = 0;
  WriteRegString(root, key, name, value, L"", error);
}

void WriteDWord(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
  int error = 0;
  WriteRegDWord(root, key, name, value, L"", error);
}

// The parts of the version line; a part that is no number counts as 0, so that a version the
// registry cannot hold does not stop the record of an installation that is done.
void VersionParts(DWORD& major, DWORD& minor) {
  const std::vector<int> parts = ReadVersionParts(ScriptValues.ProductVersion, 2, nullptr);
  major = static_cast<DWORD>(parts[0]);
  minor = static_cast<DWORD>(parts[1]);
}

// Step 15 of an installation or a maintenance run.
void WriteRecord(const std::wstring& cache) {
  if (const auto& tags = ApplyStatementHooks().WriteSwidTags) tags();

  const HKEY root = UninstallRoot();
  const std::wstring engineName = ExtractFileName(ModuleFilePath(nullptr));
  const std::wstring quotedEngine = L"\"" + cache + engineName + L"\"";
  const std::wstring productCode = ScriptValues.ProductCode;
  const std::wstring title = GetVariable(L"TITLE");
  DWORD major = 0, minor = 0;
  VersionParts(major, minor);

  if (IsUsableKeyName(productCode))
    WriteString(root, std::wstring(UninstallKeyPrefix) + productCode, L"UninstallString",
                L"\"" + cache + ProgramName + L".exe\"");
  else
    Log(L"Apply Changes: the product code is empty; no uninstall entry is written under it");

  if (IsUsableKeyName(title)) {
    const std::wstring key = std::wstring(UninstallKeyPrefix) + title;
    WriteString(root, key, L"DisplayIcon", cache + engineName);
    WriteString(root, key, L"DisplayName", title);
    WriteString(root, key, L"UninstallString", quotedEngine + L" REMOVE=TRUE MODIFY=FALSE");
    WriteString(root, key, L"ModifyPath", quotedEngine);
    WriteString(root, key, L"Publisher", ScriptValues.Publisher);
    WriteString(root, key, L"Contact", ScriptValues.Contact);
    WriteString(root, key, L"HelpLink", ScriptValues.HelpLink);
    WriteString(root, key, L"URLUpdateInfo", ScriptValues.UpdateInfoLink);
    WriteString(root, key, L"Comments", ScriptValues.Comments);
    WriteString(root, key, L"DisplayVersion", ScriptValues.ProductVersion);
    WriteDWord(root, key, L"VersionMajor", major);
    WriteDWord(root, key, L"VersionMinor", minor);
    WriteString(root, key, L"InstallLocation", ExpandPath(GetVariable(L"TARGETDIR")));
  } else {
    Log(L"Apply Changes: TITLE is empty; no uninstall entry is written");
  }

  if (IsUsableKeyName(productCode)) WriteIdentCacheKey(root, productCode, cache, major, minor);
  WriteInstanceFile(cache);
}

// Step 15 of a removal.
void DeleteRecord() {
  if (const auto& tags = ApplyStatementHooks().RemoveSwidTags) tags();
  const std::wstring title = GetVariable(L"TITLE");
  const std::wstring productCode = ScriptValues.ProductCode;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    int error = 0;
    if (IsUsableKeyName(title)) DeleteRegKey(root, std::wstring(UninstallKeyPrefix) + title, L"", error);
    if (IsUsableKeyName(productCode)) DeleteRegKey(root, IdentCacheKey(productCode), L"", error);
  }
  if (!IsUsableKeyName(title)) Log(L"Apply Changes: TITLE is empty; no uninstall entry is deleted");
  if (!IsUsableKeyName(productCode)) Log(L"Apply Changes: the product code is empty; no Ident.Cache key is deleted");
}

std::wstring PackagePath(const wchar_t* extension) { return SupportFolder + ProgramName + extension; }

int ApplyThroughInstaller(bool patch, const std::wstring& workingPath, bool maintenance, bool install,
                          std::wstring& errorText) {
  return ApplyStatementHooks().ApplyMsiChanges(
      patch, PackagePath(patch ? L".msp" : L".msi"), workingPath, ExpandPath(GetVariable(L"TARGETDIR")), errorText,
      maintenance, install, ScriptValues.ProductCode, SavedPropertyList.CommaText(), GetVariablesAsCommaText());
}

}  // namespace

std::wstring ApplyResultWord(int code) {
  switch (code) {
    case 0: return L"CANCEL";
    case 1: return L"COMPLETE";
    case 2: return L"REBOOT";
    default: return L"ERROR";
  }
}

std::wstring FolderOfUninstallString(std::wstring_view command) {
  return AppendTrailingBackslash(ExtractFilePath(ProgramOfCommandLine(command)));
}

std::wstring FreeSiblingName(const std::wstring& folder) {
  const std::wstring parent = ExtractFilePath(StripTrailingBackslash(folder));
  if (parent.empty()) return {};
  for (int n = 0; n < 1000; ++n) {
    const std::wstring candidate = parent + L"~" + IntToStr(n);
    if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) return candidate;
  }
  return {};
}

bool IsSameFile(const std::wstring& a, const std::wstring& b) {
  if (SameText(FullPathName(a), FullPathName(b))) return true;
  auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file && GetFileInformationByHandle(file.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION infoA{}, infoB{};
  if (!identity(a, infoA) || !identity(b, infoB)) return false;
  return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber && infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
         infoA.nFileIndexLow == infoB.nFileIndexLow;
}

bool IsFolderBelow(const std::wstring& folder, const std::wstring& base) {
  if (folder.empty() || base.empty() || !IsAbsolutePath(folder) || !IsAbsolutePath(base)) return false;
  const std::wstring inner = AppendTrailingBackslash(FullPathName(folder));
  const std::wstring outer = AppendTrailingBackslash(FullPathName(base));
  return inner.size() > outer.size() && SameText(std::wstring_view(inner).substr(0, outer.size()), outer);
}

TApplyStatementHooks DefaultApplyStatementHooks() {
  TApplyStatementHooks h;
  h.ApplyMsiChanges = [](bool patch, const std::wstring& packagePath, const std::wstring& workingPath,
                         const std::wstring& installLocation, std::wstring& errorText, bool maintenance, bool install,
                         const std::wstring& productCode, const std::wstring& propertyPairs,
                         const std::wstring& variablePairs) {
    return ApplyMsiChanges(patch, packagePath, workingPath, installLocation, errorText, maintenance, install,
                           productCode, propertyPairs, variablePairs);
  };
  h.UpdateMsiShortcutTexts = [](const std::wstring& package, const TStringList& triplets) {
    UpdateMsiShortcutTexts(package, triplets);
  };
  h.UpdateMsiProgIdTexts = [](const std::wstring& package, const TStringList& triplets) {
    UpdateMsiProgIdTexts(package, triplets);
  };
  h.MessageBox = [](HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
    return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
  };
  h.AcquireWebMediaBlock = [](const std::wstring& block) { AcquireCurrentWebMedia(block); };
  h.WriteSwidTags = [] { WriteSwidTags(); };
  h.RemoveSwidTags = [] { RemoveSwidTags(); };
  return h;
}

TApplyStatementHooks& ApplyStatementHooks() {
  static TApplyStatementHooks hooks = DefaultApplyStatementHooks();
  return hooks;
}

bool RunDelayedNativeInstall(TScriptRun& run) {
  if (RunNativeEngine(L"DELAYEDINSTALL", run, false)) return true;
  if (IsNativeRollbackEnabled()) RunNativeEngine(L"ROLLBACK", run, false);
  return false;
}

void RunApplyChanges(TScriptRun& run) {
  const bool patch = run.CurrentStatementName == L"Apply Patch";
  const std::wstring tag = run.ActionTag();
  const bool native = IsNativeEngine();
  const std::wstring resultParameter = run.Param(patch ? 1 : 2);
  const bool install = !patch && TextToBool(run.Param(3));
  const bool removal = !patch && !install && TextToBool(run.Param(4));
  const bool maintenance = !patch && !install && !removal;
  const bool delayed = FlagVariable(L"DELAYUNTIL_APPLYCHANGES");

  // 1. A patch has no native path.
  if (native && patch) {
    StoreEarlyResult(resultParameter, L"ERROR", tag);
    return;
  }
  int code = 1;
  std::wstring errorText;

  // 2 to 4. The sources.
  if ((!native || delayed) && !LocateSources(run, patch, resultParameter)) return;
  // 5. Web media.
  if (ScriptValues.LayoutCode == 2 && !native && !FlagVariable(L"ABORTEDONERROR") && !AcquireOfflineMedia(run)) return;
  // 6.
  if (!native) SetSavedMsiProperty(L"MSINTEMP", TempFolder);

  // 7. Applying.
  TApplyStatementHooks& hooks = ApplyStatementHooks();
  if (patch) {
    InstalledSourceFolder = DataFolder;
    code = ApplyThroughInstaller(true, L"", false, false, errorText);
  } else {
    if (LanguageInEffect()) {
      SetMsiProperty(L"ProductLanguage", LanguageNameToLcid(CurrentLanguageName));
      if (!native) {
        hooks.UpdateMsiShortcutTexts(PackagePath(L".msi"), ShortcutTexts);
        hooks.UpdateMsiProgIdTexts(PackagePath(L".msi"), FileTypeTexts);
      }
    }
    if (native) {
      if (!(removal && NativeLoggingOn())) RunNativeEngine(L"UNPIN", run, false);
      if (removal) code = RunNativeEngine(L"UNINSTALL", run, false) ? NativeResult() : 0;
      if (install && delayed) code = RunDelayedNativeInstall(run) ? NativeResult() : 0;
      errorText = NativeError();
      if (errorText.empty() && code == 0) errorText = EngineMessage(116);
      if (code == 1 && NativeReboot()) code = 2;
    } else {
      code = ApplyThroughInstaller(false, GetDialogDefinitionPath(run.Param(1)), maintenance, install, errorText);
    }
  }

  // 8, 9. The outcome, in the variable the script reads (its name written with or without
  // dollar signs, as for the early results).
  if (!errorText.empty()) SetVariableChecked(L"LASTERROR", errorText, tag);
  if (!resultParameter.empty()) {
    WriteOutputChecked(StripOutputName(resultParameter), ApplyResultWord(code), tag);
    if (code == 2) SetVariableChecked(L"REBOOTCOMPUTER", L"TRUE", tag);
  }
  const bool completed = code == 1 || code == 2;

  // 10. A native removal with logs leaves the rest to the native engine.
  if (native && removal && NativeLoggingOn()) {
    if (completed) RemoveNativeLogs();
    return;
  }
  // 11.
  if (!completed || patch) return;

  // 12. The revision's cache folder. An empty or odd revision code would name the cache base
  // (or a folder beside it) instead: nothing is recorded in it, and nothing removed.
  const std::wstring base = GetEngineCacheFolder(FlagVariable(L"ALLUSERS"));
  const std::wstring revision = ScriptValues.RevisionCode;
  const bool cacheNamed = IsPlainFolderName(revision) && IsAbsolutePath(base);
  if (!cacheNamed)
    Log(L"Apply Changes: the revision code \"" + revision + L"\" names no folder of the engine cache " + base +
        L"; the engine cache is left alone");
  const std::wstring cache = cacheNamed ? AppendTrailingBackslash(base) + revision + L"\\" : std::wstring();
  if (cacheNamed && !native) {
    const std::wstring advertised = cache + L"__ad";
    if (maintenance) {
      if (CreateEngineCacheFolder(advertised))
        SetFileCompression(advertised, FlagVariable(L"ZOVA_COMPRESS_INSTALLER_CACHE"));
    } else {
      RemoveDirectoryW(advertised.c_str());
    }
  }

  if (install || maintenance) {
    // 13.
    const bool usable = cacheNamed && CreateEngineCacheFolder(cache);
    if (usable)
      WriteCacheFiles(run, cache);
    else if (cacheNamed)
      Log(L"Apply Changes: the engine cache " + cache + L" cannot be created or used; the installation is not recorded");
    ApplyChangesCompleted = true;
    // No rollback follows now: what was kept for one goes.
    if (native) DiscardKeptNativeFiles();
    StateWriteFull = true;
    EngineCacheRemoved = false;
    // 15.
    if (usable) WriteRecord(cache);
    return;
  }

  // 14. Removal.
  const bool keep = SameText(GetVariable(L"SAVEDATA"), L"TRUE") || (native && SameText(GetVariable(L"MODIFY"), L"TRUE"));
  if (cacheNamed && !keep) RemoveCache(cache);
  // 15.
  DeleteRecord();
}

namespace {

const TStatementRegistration applyStatements[] = {
    {L"Apply Changes", {.handler = &RunApplyChanges, .rule = OptionalOutput(2)}},
    {L"Apply Patch", {.handler = &RunApplyChanges, .rule = OptionalOutput(1)}},
};

// The values of the run that the statements start from.
const bool applyRunValuesBound = [] {
  TInterpreterServices& s = InterpreterServices();
  s.ResetRunValues = [previous = s.ResetRunValues] {
    if (previous) previous();
    ApplyChangesCompleted = false;
    InstalledSourceFolder.clear();
    SourceProbeName = ScriptValues.ProductCode;
    PinRecords.Clear();
    ShortcutTexts.Clear();
    FileTypeTexts.Clear();
  };
  return true;
}();

}  // namespace

}  // namespace zov
