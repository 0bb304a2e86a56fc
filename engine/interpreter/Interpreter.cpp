#include "engine/interpreter/Interpreter.h"

#include <uxtheme.h>
#include <x86intrin.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/core/EndOfSetup.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/LanguageForm.h"
#include "engine/core/SetupLog.h"
#include "engine/core/SupportFolder.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/ScriptBlocks.h"
#include "engine/system/ComRegistration.h"
#include "engine/system/Registry.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/WindowsHelpers.h"
#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/CommandLine.h"
#include "platform/win/WinHandles.h"

namespace zov {

using namespace std::string_view_literals;

namespace {

using K = TStatementKind;

constexpr DWORD kMessageInterval = 315;
const wchar_t* const kPrologueTag = L"Initialization";
const wchar_t* const kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Opened by the prologue once the run is sure to go on, closed when the main loop has ended.
constexpr TTraceTag kMainLoopTrace{L"zova", 2};

void RunGoToLabel(TScriptRun& run);
void RunTerminateInstall(TScriptRun& run) { run.EndRun(); }
void RunTerminateWithExitCode(TScriptRun& run);

void CheckGoToLabel(TParameterCheck& check, int i) {
  const std::wstring label = check.Param(i, 1);
  if (!LabelTable.count(UpperCase(label))) check.Fail(i, L"LABEL undefined: " + label);
}

// The interpreter's own statements; all but the exit code change nothing outside the store.
const TStatementRegistration interpreterStatements[] = {
    {L"Label", {.handler = &RunNothing, .storeOnly = true}},
    {L"Comment", {.handler = &RunNothing, .storeOnly = true}},
    {L"Ignore", {.handler = &RunNothing, .storeOnly = true}},
    {L"GoTo Label", {.handler = &RunGoToLabel, .rule = CheckedBy(&CheckGoToLabel), .storeOnly = true}},
    {L"Terminate Install", {.handler = &RunTerminateInstall, .storeOnly = true}},
    {L"Terminate with Exit Code", {.handler = &RunTerminateWithExitCode}},
};

TScriptRun* currentRun = nullptr;

// The single-instance marker, held open (and deleted on close) while the run lasts.
UniqueHandle singleInstanceMarker;
std::wstring singleInstanceMarkerPath;

// Values that end up in file and folder names are taken only as plain names.
bool IsPlainName(const std::wstring& text) {
  if (text.empty() || text == L"." || text.find(L"..") != std::wstring::npos) return false;
  return text.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
}

bool IsSingleInstanceSetup() { return SameText(ExpandBuildConstants(L"#SINGLEINSTANCE#"), L"TRUE"); }

std::wstring BuildConstantValue(std::wstring_view name) {
  for (int i = 0; i + 1 < BuildConstants.Count(); i += 2)
    if (SameText(BuildConstants[i], name)) return BuildConstants[i + 1];
  return {};
}

}  // namespace

std::wstring ReadUninstallString(HKEY root, const std::wstring& title) {
  int error = 0;
  std::wstring text;
  ReadRegString(root, kUninstallKey + title, L"UninstallString", error, text);
  return text;
}

namespace {

// The engine cache folder of the run: with the installed copy as the source, the installed
// instance's revision.
std::wstring CacheFolderOfRun(bool allUsers) {
  const std::wstring revision = ScriptValues.LayoutCode == 3 ? InstalledRevisionCode : ScriptValues.RevisionCode;
  return AppendTrailingBackslash(InterpreterServices().GetEngineCacheFolder(allUsers) + revision);
}

// The saved state of the run as Name + ".dat" in Folder, which is hidden and compressed when
// ZOVA_COMPRESS_INSTALLER_CACHE says so; Uncompress also uncompresses it when it does not.
void SaveStateInCache(const std::wstring& folder, const std::wstring& name, bool uncompress) {
  TInterpreterServices& services = InterpreterServices();
  const bool compress = TextToBool(GetVariable(L"ZOVA_COMPRESS_INSTALLER_CACHE"));
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(folder.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
  if (compress || uncompress) SetFileCompression(folder, compress);
  if (services.HasSavedVariables() && CreateEngineCacheFolder(folder)) {
    if (compress || uncompress) SetFileCompression(folder, compress);
    services.SaveStateFile(folder + name + L".dat", services.StateWriteFull());
  }
}

std::wstring FormatNow(bool date, const SYSTEMTIME& now) {
  wchar_t buffer[128] = {};
  const int got = date ? GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, buffer, 128, nullptr)
                       : GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &now, nullptr, buffer, 128);
  return got > 0 ? std::wstring(buffer) : std::wstring();
}

bool IsGlassAvailable() {
  if (IsDwmCompositionEnabled()) return true;
  bool isNT = false;
  int major = 0;
  int minor = 0;
  int servicePack = 0;
  GetWindowsVersion(isNT, major, minor, servicePack);
  return IsAppThemed() && IsThemeActive() && major >= 6;
}

// The registered owner as the 64-bit system keeps it when the engine runs under WOW64.
void RegisteredOwnerNativeView(std::wstring& owner, std::wstring& organization) {
  const REGSAM saved = RegistryViewFlags.load();
  if (IsWow64()) RegistryViewFlags = KEY_WOW64_64KEY;
  GetRegisteredOwner(owner, organization);
  RegistryViewFlags = saved;
}

void DeleteResumeValues(HKEY root, const std::wstring& valueName) {
  static const wchar_t* const keys[] = {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\",
                                        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\"};
  for (const wchar_t* key : keys) {
    UniqueRegKey handle;
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_READ | KEY_WRITE | RegistryViewFlags.load(), nullptr,
                        handle.put(), nullptr) != ERROR_SUCCESS)
      return;
    if (RegQueryValueExW(handle.get(), valueName.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        RegDeleteValueW(handle.get(), valueName.c_str()) != ERROR_SUCCESS)
      return;
  }
}

// Creates the single-instance marker. False when another run of this setup holds it.
bool CreateSingleInstanceMarker(const std::wstring& path) {
  singleInstanceMarkerPath = path;
  for (int attempt = 0; attempt < 3; ++attempt) {
    singleInstanceMarker.reset(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (singleInstanceMarker) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return true;  // creation failures are ignored
    // A marker that can be deleted is one that a run which ended abnormally left behind.
    if (DeleteFileW(path.c_str())) continue;
    if (GetLastError() == ERROR_FILE_NOT_FOUND) continue;
    return false;
  }
  return true;
}

void ReleaseSingleInstanceMarker() {
  if (!singleInstanceMarker) return;
  singleInstanceMarker.reset();
  DeleteFileW(singleInstanceMarkerPath.c_str());
}

std::wstring ExtensionAfter(const std::wstring& name, std::wstring_view prefix) {
  return name.size() > prefix.size() ? name.substr(prefix.size()) : std::wstring();
}

// Names matching "translations.*" in the support folder, the map, the original texts and the
// shared message files left out.
TStringList ListTranslationFiles() {
  TStringList names;
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(FindFirstFileW((SupportFolder + L"translations.*").c_str(), &data));
  if (!find) return names;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring name = data.cFileName;
    if (SameText(name, L"translations.Map") || SameText(name, L"translations.Original")) continue;
    if (AnsiPosText(L"shared", name) != std::wstring::npos) continue;
    if (!StartsText(L"translations.", name) || ExtensionAfter(name, L"translations.").empty()) continue;
    names.Add(name);
  } while (FindNextFileW(find.get(), &data));
  return names;
}

std::wstring FirstLineOf(const std::wstring& path) {
  TStringList lines;
  if (!lines.LoadFromFile(path, TextEncoding::Utf8) || lines.Empty()) return {};
  return lines[0];
}

// The lists come from the support folder, read only where they still resolve inside it.
void LoadTranslationList(TStringList& list, const std::wstring& path) {
  list.Clear();
  std::string bytes;
  if (ReadSupportFileBytes(path, bytes)) list.SetText(DecodeText(bytes, TextEncoding::Utf8));
}

// The refreshes before every statement write only what differs: the value afterwards is the
// same, and the store's lock is taken for writing far less often.
void RefreshVariable(const wchar_t* name, const std::wstring& value, const wchar_t* tag) {
  TVariableManager& store = VariableStore();
  if (store.GetItem(name) == value && (!value.empty() || store.Exists(name))) return;
  SetVariable(name, value, tag);
}

void RunGoToLabel(TScriptRun& run) {
  const std::wstring label = run.Param(1);
  const auto it = LabelTable.find(UpperCase(label));
  if (it == LabelTable.end() || it->second < 0) throw Exception(L"LABEL undefined: " + label);
  run.ProgramCounter = it->second;
  run.IfDepth = 0;
  run.SkipToElse = false;
  run.SkipToEnd = false;
  run.SkipReentered = false;
  run.WizardActive = false;
  run.WizardLeft = false;
}

void RunTerminateWithExitCode(TScriptRun& run) {
  ExitCode = StrToIntDef(ExpandVariables(run.Param(1)), 0);
  run.EndRun();
}

uint64_t CurrentSecond() {
  FILETIME utc;
  GetSystemTimeAsFileTime(&utc);
  return ((static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime) / 10000000u;
}

// Whether the wall clock may have reached a new second since the last look. Under Wine
// every read of the clock is a call into the host, which cost more than a fast statement:
// it is read again only once the processor's time-stamp counter has moved by 2^20 cycles
// (well under a millisecond at the clock rates of today), so DATE and TIME follow the clock
// within about a millisecond.
class TClockGate {
 public:
  bool SecondChanged(uint64_t second) {
    const uint64_t stamp = __rdtsc();
    if (stamp - stamp_ < kCycles && checked_) return false;
    stamp_ = stamp;
    checked_ = true;
    return CurrentSecond() != second;
  }

 private:
  static constexpr uint64_t kCycles = uint64_t{1} << 20;
  uint64_t stamp_ = 0;
  bool checked_ = false;
};

// The executor of one run: prologue, main loop and end of run.
class TExecutor {
 public:
  explicit TExecutor(TScriptRun& run) : run_(run), services_(InterpreterServices()) {}

  void Execute();

 private:
  enum class TEnd { Finished, Returned };

  void PrologueStart();
  bool PrologueGuarded();  // false: the run ends (second instance, language form cancelled)
  void DefineInitializationVariables();
  void PatchCase();
  void ChooseLanguage(bool& cancelled);
  void InjectCommandLine();
  TEnd MainLoop();
  void Refresh();
  void RefreshOverrideCache(const std::wstring& value);
  void RefreshLanguage();
  void RefreshCacheLinks(const std::wstring& overrideCache, const std::wstring& title);
  enum class TFetch { End, Nothing, Statement };
  TFetch Fetch();
  void Dispatch();
  void ReportRuntimeError(const Exception& e);
  void EndOfRun();

  TScriptRun& run_;
  TInterpreterServices& services_;
  // Per statement, worked out once: plug-in, built-in name, handler, store-only.
  std::vector<bool> plugin_;
  std::vector<bool> builtIn_;
  std::vector<TStatementHandler> handlers_;
  std::vector<bool> storeOnly_;
  DWORD lastMessageTick_ = 0;
  int fetched_ = -1;  // index of the statement being run, -1 before the first
  bool secondInstance_ = false;

  // Values refreshed before each statement, worked out again only when what they come from
  // changes.
  std::wstring logged_;
  std::wstring title_;
  std::wstring logo_;
  uint64_t clockSecond_ = 0;
  TClockGate clock_;
  // The store's count of watched writes before the last refresh, and whether the statements
  // since then changed nothing outside the store: then the refresh would find what it found
  // before.
  uint32_t refreshedChanges_ = 0;
  bool refreshCurrent_ = false;
  std::wstring date_;
  std::wstring time_;
  std::wstring failedOverride_;
  bool cacheKnown_ = false;
  std::wstring cacheAllUsers_;
  std::wstring cacheOverride_;
  std::wstring cacheRevision_;
  std::wstring cacheTitle_;
  bool cacheDirty_ = true;
  std::wstring uninstallLink_;
  std::wstring engineCache_;
};

void TExecutor::Execute() {
  PrologueStart();
  try {
    if (!PrologueGuarded()) return;
    if (MainLoop() == TEnd::Returned) return;
    EndOfRun();
  } catch (const Exception& e) {
    RevertWow64Redirection(false);
    ReportRuntimeError(e);
    CleanupScriptRun();
  }
}

void TExecutor::PrologueStart() {
  // 1. Run lists and values.
  ResetRunLists();
  {
    const TTraceScope step(L"Variables", 2);
    services_.ClearDialogLists();
    services_.ClearPreviousPinRecords();
    LastOverrideCache.clear();
    WebMediaBlockList.Clear();
    services_.ResetEngineCacheRemoved();
    TargetBitness = L"Win32";
    SetRegistryViewForBitness();
    services_.ResetRunValues();
    SavedPropertyList.Clear();
    InstalledRevisionCode.clear();
    run_.LastProgressText.clear();
    run_.LastProgressValue = 0;
  }

  // 2. The pre-pass; a script that fails it never runs.
  {
    const TTraceScope step(L"CompileScript", 2);
    std::wstring message;
    if (RunPrecompile(run_.Names, run_.Guids, run_.Flags, message, run_.ParameterLists) != PrecompileSuccess) {
      ExitCode = PrecompileFailedExitCode;
      TerminateProcess(GetCurrentProcess(), PrecompileFailedExitCode);
      ExitProcess(PrecompileFailedExitCode);
    }
  }

  // 3. Variables and components from scratch.
  ClearVariables();
  services_.ClearComponents();
  const std::wstring tick = UIntToStr(GetTickCount());
  SetVariable(L"ZOVA_thProgress", L"0", L"");
  SetVariable(L"ZOVA_thMax", L"100", L"");
  SetVariable(L"ZOVA_thMin", L"0", L"");
  SetVariable(L"ZOVA_thProgressText", L"", L"");
  SetVariable(L"ZOVA_thFinished", L"FALSE", L"");
  SetVariable(L"ZOVA_thCancelled", L"FALSE", L"");
  SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
  SetVariable(L"ZOVA_LastDelegateTick", tick, L"");
  SetVariable(L"ZOVA_LastActiveTick", tick, L"");
  SetVariable(L"TARGETDIR", BuildConstantValue(L"TARGETDIR"), L"Pre-Initialization");
  SetVariable(L"STARTMENU", ScriptValues.ProjectTitle, L"Pre-Initialization");
  SetVariable(L"ALLUSERS", BoolToTrueFalse(IsElevatedAdmin()), L"Pre-Initialization");

  // 4. The maintenance decision.
  {
    const TTraceScope step(L"BootStrap", 2);
    services_.RunBootstrap();
  }
  ProgramFolder = AppendTrailingBackslash(ProgramFolder);

  // 5. Block state and labels.
  run_.IfDepth = 0;
  run_.SkipToElse = run_.SkipToEnd = run_.SkipReentered = false;
  run_.WizardActive = run_.WizardLeft = false;
  run_.WizardDirection = 0;
  ModelessDialogHandle = nullptr;
  LabelTable.clear();
  for (int i = 0; i < run_.StatementCount(); ++i)
    if (run_.Names.Is(i, L"Label"))
      LabelTable[UpperCase(GetStatementParam(run_.ParameterLists, run_.Guids[i], 1))] = i;

  // 6. Single instance.
  if (IsSingleInstanceSetup() &&
      !CreateSingleInstanceMarker(TempFolder + ScriptValues.RevisionCode + L".zov")) {
    SecondInstanceFlag = true;
    secondInstance_ = true;
  }
}

bool TExecutor::PrologueGuarded() {
  if (secondInstance_) return false;

  // 7.
  kMainLoopTrace.Open();
  run_.ProgramCounter = 0;
  services_.DefineComponent(L"ZOVA-PREDEF-COMPONENT", L"", true);

  // 8.
  DefineInitializationVariables();
  // 9.
  PatchCase();

  // 10. Resume values of an earlier "Reboot and Resume" / "Reboot and Login".
  if (ScriptValues.ProductCode.size() >= 9) {
    const std::wstring valueName = ScriptValues.ProductCode.substr(1, 8);
    DeleteResumeValues(HKEY_CURRENT_USER, valueName);
    DeleteResumeValues(HKEY_LOCAL_MACHINE, valueName);
  }

  // 11. Build-time marks: every package part starts switched off, and the saved properties
  // say so; only the build-time statements the run reaches switch theirs on.
  for (int i = 0; i < run_.StatementCount(); ++i) {
    const std::wstring id = services_.BuildTimeMarkId(run_, i);
    if (id.empty()) continue;
    SetMsiProperty(L"A" + id, L"FALSE");
    AddSavedPropertyLine(L"A" + id);
    AddSavedPropertyLine(L"FALSE");
  }

  // 12.
  bool cancelled = false;
  ChooseLanguage(cancelled);
  if (cancelled) {
    CleanupScriptRun();
    return false;
  }

  // 13.
  InjectCommandLine();

  // 14.
  lastMessageTick_ = GetTickCount();
  return true;
}

void TExecutor::DefineInitializationVariables() {
  auto set = [](const wchar_t* name, const std::wstring& value) { SetVariable(name, value, kPrologueTag); };
  set(L"ZOVA_TIMEOUT", L"10");
  set(L"ZOVA_COMPRESS_INSTALLER_CACHE", L"FALSE");
  set(L"ZOVA_DISABLE_ROLLBACK", L"FALSE");
  set(L"ZOVA_DISABLE_VISTA_RESTART_MANAGER", L"FALSE");
  set(L"CHARSET_OVERRIDE", L"");
  if (!IsVariableDefined(L"NATIVE_ENGINE")) set(L"NATIVE_ENGINE", L"FALSE");
  set(L"NATIVE_LOGGING", L"");
  set(L"NATIVE_ROLLBACK", L"TRUE");
  set(L"NATIVE_HARDLINK", L"TRUE");
  set(L"NATIVE_ERROR", L"PROMPT");
  set(L"NATIVE_OVERWRITE", L"PROMPT");
  set(L"NATIVE_OVERWRITE_OLDER", L"FALSE");
  set(L"NATIVE_PROGRESS", L"0");
  set(L"DELAYUNTIL_APPLYCHANGES", L"FALSE");
  set(L"NATIVE_OVERRIDE_PERMISSIONS", L"FALSE");
  set(L"NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS", L"FALSE");
  set(L"IISHOST", L"localhost");
  if (!IsVariableDefined(L"OVERRIDECACHE")) set(L"OVERRIDECACHE", L"");
  set(L"ZOVALOGO", L"");
  set(L"SELECTED", L"0");
  set(L"WINDOWHANDLE", L"0");
  const std::wstring exe = ModuleFilePath(nullptr);
  set(L"EXEFILE", exe);
  set(L"EXEDIR", AppendTrailingBackslash(ExtractFilePath(exe)));
  set(L"PROGRESSTEXT", L"");
  set(L"PROGRESSMODE", L"");
  set(L"CUSTOM_TASKBAR_PROGRESS_ENABLED", L"FALSE");
  set(L"CUSTOM_TASKBAR_PROGRESS_PERCENT", L"0");
  set(L"CUSTOM_TASKBAR_PROGRESS_MAX", L"100");
  set(L"ABORT", L"FALSE");
  set(L"PROGRESS", L"0");
  set(L"LASTERROR", L"");
  set(L"LICENSE", L"FALSE");
  std::wstring owner;
  std::wstring organization;
  RegisteredOwnerNativeView(owner, organization);
  set(L"USERNAME", owner);
  set(L"USERCOMPANY", organization);
  set(L"COPYWEBLOCK", L"");
  set(L"REBOOTCOMPUTER", L"FALSE");
  set(L"RUNAPP", L"TRUE");
  set(L"WIZARD", L"NEXT");
  set(L"FX", L"SLIDE");
  set(L"FXGROUND", L"BACKGROUND");
  set(L"FXTIME", L"1000");
  set(L"VERSION", ScriptValues.ProductVersion);
  set(L"SILENT", BoolToTrueFalse(SilentRun));
  set(L"LOGGED", LogFilePath);
  set(L"CMDLINE", CommandLineTail);
  set(L"REBOOTNOW", L"OK");
  set(L"SFXPATH", SfxPathArgument.empty() ? std::wstring() : AppendTrailingBackslash(ExtractFilePath(SfxPathArgument)));
  set(L"SFXFILE", ExtractFileName(SfxPathArgument));
  set(L"GPOPATH", GpoPathArgument.empty() ? std::wstring() : AppendTrailingBackslash(ExtractFilePath(GpoPathArgument)));
  if (!GetVariable(L"GPOPATH").empty())
    set(L"SETUPPATH", L"$GPOPATH$");
  else if (!GetVariable(L"SFXPATH").empty())
    set(L"SETUPPATH", L"$SFXPATH$");
  else
    set(L"SETUPPATH", L"$EXEDIR$");
  set(L"COMPLETE", L"TRUE");
  set(L"NEWLINE", L"\r\n");
  set(L"MINIMUM", L"FALSE");
  set(L"PERSONALIZED", L"FALSE");
  set(L"MODIFY", L"TRUE");
  // The visual style's answer loads the theme library, which starts the display driver: worked
  // out when first read, so that a run which never looks at it never pays for it.
  SetVariableDeferred(L"GLASS", [] { return BoolToTrueFalse(IsGlassAvailable()); }, kPrologueTag);
  set(L"REPAIR", L"FALSE");
  set(L"REMOVE", L"FALSE");
  set(L"ROOTDIR", AppendTrailingBackslash(ExtractFilePath(exe)));
  set(L"TITLE", ScriptValues.ProjectTitle);
  set(L"COMPANY", ScriptValues.Publisher);
  set(L"ADVERTISE", L"FALSE");
  SYSTEMTIME now;
  GetLocalTime(&now);
  set(L"DATE", FormatNow(true, now));
  set(L"TIME", FormatNow(false, now));
  set(L"TEMPDIR", TempFolder);
  set(L"ABORTONERROR", L"TRUE");
  set(L"ABORTEDONERROR", L"FALSE");
  set(L"SAVEDATA", L"FALSE");
  set(L"SUPPORTDIR", SupportFolder);
  set(L"MSIFILE", run_.ScriptFile);
}

void TExecutor::PatchCase() {
  const std::wstring base = RemoveLastExtension(ExtractFileName(run_.ScriptFile));
  if (!FileExistsByAge(ExtractFilePath(run_.ScriptFile) + base + L".msp")) return;
  const std::wstring title = GetVariable(L"TITLE");
  // The user's own uninstall entries and cache are the user's to write: an elevated run takes
  // the installed instance from the machine's entry and a cache folder it may trust only.
  const bool elevated = IsNtElevatedAdmin();
  std::wstring uninstall = elevated ? std::wstring() : ReadUninstallString(HKEY_CURRENT_USER, title);
  if (uninstall.empty()) uninstall = ReadUninstallString(HKEY_LOCAL_MACHINE, title);
  uninstall = ProgramOfCommandLine(uninstall);
  // The installed instance's revision code is the name of the folder that holds the program.
  const std::wstring revision = ExtractFileName(StripTrailingBackslash(ExtractFilePath(uninstall)));
  if (!IsPlainName(revision)) return;
  const std::wstring ownRevision = ScriptValues.RevisionCode;
  const std::wstring folder =
      AppendTrailingBackslash(services_.GetEngineCacheFolder(TextToBool(GetVariable(L"ALLUSERS"))) + revision);
  if (elevated && !IsTrustedCacheFolder(folder)) return;
  if (services_.LoadStateFile(folder + base + L".dat")) ScriptValues.TotalSize += services_.SelectedComponentsSize();
  services_.LoadPreviousPinRecords(folder + base + L".lnk");
  // The saved properties may hold protected secrets: read them through the engine cache.
  LoadSavedPropertyFile(folder + base + L".par");
  InstalledRevisionCode = revision;
  ScriptValues.RevisionCode = ownRevision;
}

void TExecutor::ChooseLanguage(bool& cancelled) {
  CurrentLanguageName.clear();
  PreviousLanguageName = L"ZILCH";
  SetVariable(L"LANGUAGE", L"", kPrologueTag);
  if (!FileExistsByAge(SupportFolder + ScriptValues.ProjectTitle + L".mtx")) return;
  const TStringList files = ListTranslationFiles();
  TStringList languages;
  for (const std::wstring& file : files) languages.Add(ExtensionAfter(file, L"translations."));
  if (languages.Contains(ScriptValues.DefaultLanguageName)) CurrentLanguageName = ScriptValues.DefaultLanguageName;
  if (languages.Empty()) return;

  const std::wstring base = RemoveLastExtension(ExtractFileName(run_.ScriptFile));
  const bool patch = FileExistsByAge(ExtractFilePath(run_.ScriptFile) + base + L".msp");
  const bool maintenance = TextToBool(GetVariable(L"MAINTENANCE"));
  if (ScriptValues.LanguageChoiceOffered && !maintenance && !patch) {
    int index = languages.IndexOf(LcidToLanguageName(GetDefaultLanguageId(true, true)));
    if (index < 0) index = languages.IndexOf(ScriptValues.DefaultLanguageName);
    if (index < 0) index = 0;
    if (!SilentRun) {
      TSetLanguage form(nullptr);
      form.LangCombo.Items = languages;
      form.LangCombo.ItemIndex = index;
      if (form.ShowModal() != TSetLanguage::kModalOk) {
        cancelled = true;
        return;
      }
      CurrentLanguageName = form.LangCombo.Text();
    } else {
      CurrentLanguageName = languages[index];
    }
  } else if (maintenance || patch) {
    const std::wstring file = CacheFolderOfRun(TextToBool(GetVariable(L"ALLUSERS"))) + base + L".lan";
    if (FileExistsByAge(file)) CurrentLanguageName = FirstLineOf(file);
  }
  SetVariable(L"LANGUAGE", CurrentLanguageName, kPrologueTag);
}

void TExecutor::InjectCommandLine() {
  for (int i = 0; i + 1 < CommandLineOverrides.Count(); i += 2) {
    const std::wstring name = UpperCase(CommandLineOverrides[i]);
    if (IsVariableDefined(name))
      SetVariableChecked(name, CommandLineOverrides[i + 1], InjectOverrideTag);
    else
      SetVariable(name, CommandLineOverrides[i + 1], InjectOverrideTag);
  }
}

// The names the store counts writes of while the main loop runs.
class TWatchedVariables {
 public:
  TWatchedVariables(TVariableManager& store, std::initializer_list<const wchar_t*> names) : store_(store) {
    store_.WatchNames(std::vector<std::wstring>(names.begin(), names.end()));
  }
  ~TWatchedVariables() { store_.WatchNames({}); }
  TWatchedVariables(const TWatchedVariables&) = delete;
  TWatchedVariables& operator=(const TWatchedVariables&) = delete;

 private:
  TVariableManager& store_;
};


TExecutor::TEnd TExecutor::MainLoop() {
  const size_t count = static_cast<size_t>(run_.StatementCount());
  plugin_.assign(count, false);
  builtIn_.assign(count, false);
  handlers_.assign(count, nullptr);
  storeOnly_.assign(count, false);
  std::wstring name;
  for (size_t i = 0; i < count; ++i) {
    run_.Names.CopyTo(static_cast<int>(i), name);
    plugin_[i] = PluginNames.Contains(name);
    const TStatementEntry* entry = FindStatementEntry(name);
    builtIn_[i] = entry != nullptr;
    if (!entry) continue;
    handlers_[i] = entry->handler;
    storeOnly_[i] = entry->storeOnly;
  }

  // Only a write of what the refresh and the cancel state read makes them read again.
  TVariableManager& store = VariableStore();
  const TWatchedVariables watched(store, {L"LOGGED", L"SILENT", L"TITLE", L"ZOVALOGO", L"OVERRIDECACHE", L"DATE",
                                          L"TIME", L"LANGUAGE", L"ALLUSERS", L"UNINSTALLLINK", L"ENGINECACHE",
                                          L"ZOVA_IsCancelled", L"ABORT"});
  while (run_.ProgramCounter < run_.StatementCount()) {
    const DWORD now = GetTickCount();
    if (now - lastMessageTick_ >= kMessageInterval) {
      ProcessQueuedMessages();
      lastMessageTick_ = now;
      refreshCurrent_ = false;  // a handler may have changed what the refresh reads
    }
    // Taken before anything is read: a write that comes later, from any thread, is seen by
    // the next statement's check.
    const uint32_t changes = store.WatchedChangeCount();
    const bool current = refreshCurrent_ && changes == refreshedChanges_ && !clock_.SecondChanged(clockSecond_);
    if (!current) Refresh();
    const TFetch fetched = Fetch();
    if (fetched == TFetch::End) break;
    if (fetched == TFetch::Nothing) {
      refreshCurrent_ = false;
      continue;
    }
    const int index = fetched_;

    if (!current || store.WatchedChangeCount() != changes) {
      const std::wstring abort = BoolToTrueFalse(TextToBool(GetVariable(L"ZOVA_IsCancelled")));
      if (GetVariable(L"ABORT") != abort || !IsVariableDefined(L"ABORT"))
        SetVariableChecked(L"ABORT", abort, L"Cancel State");
    }
    refreshedChanges_ = changes;
    refreshCurrent_ = false;
    // Whatever the progress display and the continuation do is outside the store's count.
    bool outsideWork = static_cast<bool>(run_.Continuation);

    if (ModelessDialogHandle.load() != nullptr) {
      const std::wstring text = GetVariable(L"PROGRESSTEXT");
      const int value = StrToIntDef(GetVariable(L"PROGRESS"), 0);
      if (text != run_.LastProgressText || value != run_.LastProgressValue) {
        run_.LastProgressText = text;
        run_.LastProgressValue = value;
        services_.ShowProgress(text, value, 100, 0);
        services_.WaitStep();
        outsideWork = true;
      }
    }

    if (run_.Continuation && !run_.Continuation(run_.ProgramCounter)) {
      CleanupScriptRun();
      return TEnd::Returned;
    }

    Dispatch();
    if (!storeOnly_[static_cast<size_t>(index)])
      cacheDirty_ = true;
    else
      refreshCurrent_ = !outsideWork;
    if (run_.Ended) break;
  }
  return TEnd::Finished;
}

void TExecutor::Refresh() {
  const std::wstring logged = GetVariable(L"LOGGED");
  if (logged != logged_) {
    logged_ = logged;
    LogFilePath = logged;
    SetSetupLogPath(logged);
  }
  SilentRun = TextToBool(GetVariable(L"SILENT"));
  const std::wstring title = GetVariable(L"TITLE");
  if (title != title_) {
    title_ = title;
    WizardCaptionTitle = title;
  }
  const std::wstring logo = GetVariable(L"ZOVALOGO");
  if (logo != logo_) {
    logo_ = logo;
    WizardOwnCaption = SameText(logo, L"TRUE");
  }

  RefreshOverrideCache(GetVariable(L"OVERRIDECACHE"));
  const std::wstring overrideCache = GetVariable(L"OVERRIDECACHE");

  // The texts change once a second at most; the local time is costly to read.
  const uint64_t second = CurrentSecond();
  if (second != clockSecond_) {
    clockSecond_ = second;
    SYSTEMTIME now;
    GetLocalTime(&now);
    date_ = FormatNow(true, now);
    time_ = FormatNow(false, now);
  }
  RefreshVariable(L"DATE", date_, kPrologueTag);
  RefreshVariable(L"TIME", time_, kPrologueTag);

  RefreshLanguage();
  RefreshCacheLinks(overrideCache, title);
}

void TExecutor::RefreshOverrideCache(const std::wstring& value) {
  if (value.empty()) return;
  const std::wstring folder = AppendTrailingBackslash(value);
  if (folder == LastOverrideCache || value == failedOverride_) return;
  std::vector<std::wstring> created;
  if (ForceDirectoriesTracked(folder, created)) {
    failedOverride_.clear();
    SetVariable(L"OVERRIDECACHE", folder, InjectOverrideTag);
    services_.RunBootstrap();
    cacheKnown_ = false;
    LastOverrideCache = GetVariable(L"OVERRIDECACHE");
    for (auto it = created.rbegin(); it != created.rend(); ++it) RemoveDirectoryW(it->c_str());
  } else {
    // Remembered, so that a value the clear cannot touch (a protected argument) is not retried
    // before every statement.
    failedOverride_ = value;
    SetVariable(L"OVERRIDECACHE", L"", L"Failed Cache Override");
    LastOverrideCache.clear();
  }
}

void TExecutor::RefreshLanguage() {
  const std::wstring language = GetVariable(L"LANGUAGE");
  if (language.empty() || language == PreviousLanguageName) return;
  PreviousLanguageName = language;
  // The name becomes part of file names: anything but a plain name loads nothing.
  if (!IsPlainName(language)) return;
  CurrentLanguageName = language;
  LoadTranslationList(TranslationMap, SupportFolder + L"translations.Map");
  LoadTranslationList(TranslatedTexts, SupportFolder + L"translations." + language);
  LoadTranslationList(OriginalTexts, SupportFolder + L"translations.Original");
  LoadTranslationList(ProjectMap, SupportFolder + ScriptValues.ProjectTitle + L".mtx");
  const std::wstring shared = SupportFolder + L"shared.translations." + language;
  if (FileExistsByAge(shared) && CanOpenSupportFile(shared)) LoadLanguageFile(shared);
  SetVariable(L"LANGUAGE", CurrentLanguageName, kPrologueTag);
}

void TExecutor::RefreshCacheLinks(const std::wstring& overrideCache, const std::wstring& title) {
  const bool layout3 = ScriptValues.LayoutCode == 3;
  const std::wstring allUsers = GetVariable(L"ALLUSERS");
  // The links follow the values they are made of; with the installed copy as the source they
  // come from the registry, read again after any statement that may have changed it.
  if (!cacheKnown_ || allUsers != cacheAllUsers_ || overrideCache != cacheOverride_ ||
      ScriptValues.RevisionCode != cacheRevision_ || (layout3 && (cacheDirty_ || title != cacheTitle_))) {
    cacheKnown_ = true;
    cacheAllUsers_ = allUsers;
    cacheOverride_ = overrideCache;
    cacheRevision_ = ScriptValues.RevisionCode;
    cacheTitle_ = title;
    const bool all = TextToBool(allUsers);
    if (!layout3) {
      engineCache_ = AppendTrailingBackslash(services_.GetEngineCacheFolder(all) + ScriptValues.RevisionCode);
      uninstallLink_ = engineCache_ + ExtractFileName(ModuleFilePath(nullptr));
    } else {
      uninstallLink_ =
          ProgramOfCommandLine(ReadUninstallString(all ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, title));
      engineCache_ = AppendTrailingBackslash(ExtractFilePath(uninstallLink_));
    }
  }
  cacheDirty_ = false;
  RefreshVariable(L"UNINSTALLLINK", uninstallLink_, kPrologueTag);
  RefreshVariable(L"ENGINECACHE", engineCache_, kPrologueTag);
}

TExecutor::TFetch TExecutor::Fetch() {
  ApplyPendingSkip(run_);
  int index = -1;
  if (run_.WizardActive) {
    if (!WizardWalkStep(run_)) return TFetch::Nothing;  // the loop's End is fetched next
    index = run_.ProgramCounter - 1;
  } else {
    const int count = run_.StatementCount();
    while (run_.ProgramCounter < count) {
      const int i = run_.ProgramCounter++;
      if (!run_.IsCommented(i) && run_.Kinds[i] != K::Ignore) {
        index = i;
        break;
      }
    }
    if (index < 0) return TFetch::End;
  }
  fetched_ = index;
  run_.SetCurrentStatement(index);
  return TFetch::Statement;
}

void TExecutor::Dispatch() {
  const size_t index = static_cast<size_t>(fetched_);
  if (plugin_[index]) {
    if (!services_.RunPluginStatement) RaiseStatementNotAvailable(run_.CurrentStatementName);
    services_.RunPluginStatement(run_);
    return;
  }
  if (RunBlockRules(run_)) return;
  if (!builtIn_[index]) return;  // authoring markers and other unknown names do nothing
  if (handlers_[index] == nullptr) RaiseStatementNotAvailable(run_.CurrentStatementName);
  handlers_[index](run_);
}

void TExecutor::ReportRuntimeError(const Exception& e) {
  if (SilentRun) return;
  SetTaskbarProgressMode(true, true, false);
  std::wstring text = EngineMessage(20) + L"\r\r";
  const int index = fetched_;
  if (index >= 0) {
    const std::wstring entry = index < StatementSourceLines.Count() ? StatementSourceLines[index] : std::wstring();
    text += L"Source File: " + GetSourceEntryFile(entry) + L"\r" + L"Line Number: " +
            IntToStr(GetSourceEntryLine(entry) + 1) + L"\r\r";
  }
  text += e.Message();
  ShowErrorMessage(nullptr, text);
}

void TExecutor::EndOfRun() {
  kMainLoopTrace.Close();
  {
    const TTraceScope step(L"ExitScript", 2);
    CleanupScriptRun();
  }
  if (!IsSetupMediaGone()) return;

  // The setup was started from media that is gone: nothing after this run can reach its
  // files, so the run finishes the process here.
  if (!services_.EngineCacheRemoved())
    SaveStateInCache(CacheFolderOfRun(TextToBool(GetVariable(L"ALLUSERS"))),
                     RemoveLastExtension(ExtractFileName(run_.ScriptFile)), false);
  EndSetup(TSetupEnd::MediaGone);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(ExitCode));
  ExitProcess(static_cast<UINT>(ExitCode));
}

// The run in progress for CurrentScriptRun, for as long as ExecuteScript runs.
class TCurrentRunScope {
 public:
  explicit TCurrentRunScope(TScriptRun* run) : previous_(std::exchange(currentRun, run)) {}
  ~TCurrentRunScope() { currentRun = previous_; }
  TCurrentRunScope(const TCurrentRunScope&) = delete;
  TCurrentRunScope& operator=(const TCurrentRunScope&) = delete;

 private:
  TScriptRun* previous_;
};

void RemoveCachedSources(const std::wstring& scriptFile) {
  TInterpreterServices& services = InterpreterServices();
  if (!SameText(ExpandBuildConstants(L"#CACHESOURCES#"), L"FALSE") || ScriptValues.LayoutCode != 2) return;
  const std::wstring folder = AppendTrailingBackslash(
      services.GetEngineCacheFolder(services.IsAllUsersEngineCache(scriptFile)) + ScriptValues.RevisionCode);
  if (folder.size() <= 1 || !DirectoryExistsAttr(folder)) return;
  const TStringList subfolders = ListSubfolders(folder, false);
  for (const std::wstring& sub : subfolders) {
    if (SameText(ExtractFileName(sub), L"OFFLINE")) continue;
    RemoveFolderTree(sub);
  }
}

void WriteSavedState(const std::wstring& scriptFile) {
  TInterpreterServices& services = InterpreterServices();
  if (services.EngineCacheRemoved()) return;
  SaveStateInCache(CacheFolderOfRun(services.IsAllUsersEngineCache(scriptFile)), ProgramName, true);
}

// A wait that sees a cancellation with ABORTONERROR ends the run in progress.
const bool endRunBound = [] {
  InterpreterServices().EndRun = [] {
    if (TScriptRun* run = currentRun) run->EndRun();
  };
  return true;
}();

}  // namespace

TScriptRun::TScriptRun(const TPackedStringList& names, const TPackedStringList& guids,
                       const TPackedStringList& flags, const TPackedStringList& mediaBlocks,
                       const TParameterLists& parameterLists, TContinuationCallback continuation,
                       std::wstring scriptFile)
    : Names(names),
      Guids(guids),
      Flags(flags),
      MediaBlocks(mediaBlocks),
      ParameterLists(parameterLists),
      Continuation(std::move(continuation)),
      ScriptFile(std::move(scriptFile)) {}

void TScriptRun::SetCurrentStatement(int index) {
  currentIndex_ = index;
  Names.CopyTo(index, CurrentStatementName);
  Guids.CopyTo(index, CurrentGuid);
  // Read from the list again rather than copied: a copy of a string goes through the
  // runtime's memmove, which costs more for so short a text.
  Guids.CopyTo(index, statementGuid_);
  statementGuidRevision_ = Guids.Revision();
}

namespace {

// Whether two texts hold the same units, compared a word at a time: run for every parameter a
// statement reads.
bool SameUnits(const std::wstring& a, const std::wstring& b) {
  const size_t bytes = a.size() * sizeof(wchar_t);
  if (b.size() != a.size()) return false;
  const char* x = reinterpret_cast<const char*>(a.data());
  const char* y = reinterpret_cast<const char*>(b.data());
  size_t at = 0;
  for (; at + 8 <= bytes; at += 8) {
    uint64_t u, v;
    std::memcpy(&u, x + at, 8);
    std::memcpy(&v, y + at, 8);
    if (u != v) return false;
  }
  if (at + 4 <= bytes) {
    uint32_t u, v;
    std::memcpy(&u, x + at, 4);
    std::memcpy(&v, y + at, 4);
    if (u != v) return false;
    at += 4;
  }
  return at == bytes || std::memcmp(x + at, y + at, bytes - at) == 0;
}

}  // namespace

TScriptRun::TParamLocation TScriptRun::ResolveParams(std::wstring_view guid) const {
  const TParamGroup group = FindParamGroup(ParameterLists, guid);
  return {group.List, group.At};
}

const TScriptRun::TParamLocation& TScriptRun::LocateParams() const {
  // Every change of a list grows its revision, so the sum tells whether any line moved.
  uint64_t revisions = 0;
  for (const TPackedStringList* list : ParameterLists)
    if (list) revisions += list->Revision() + 1;
  // The common case, every parameter a statement reads: its own location, found before.
  if (revisions == paramRevisions_ && currentIndex_ >= 0 &&
      static_cast<size_t>(currentIndex_) < statementParams_.size() &&
      statementParams_.size() == static_cast<size_t>(Guids.Count()) &&
      statementGuidRevision_ == Guids.Revision() && paramListsSeen_ == ParameterLists) {
    const TParamLocation& location = statementParams_[static_cast<size_t>(currentIndex_)];
    if (location.at != -2 && SameUnits(CurrentGuid, statementGuid_)) return location;
  }
  return FindParams(revisions);
}

const TScriptRun::TParamLocation& TScriptRun::FindParams(uint64_t revisions) const {
  if (paramListsSeen_ != ParameterLists || revisions != paramRevisions_) {
    paramLocations_.clear();
    statementParams_.clear();
    paramListsSeen_ = ParameterLists;
    paramRevisions_ = revisions;
  }
  // Callers that set CurrentGuid themselves are served by GUID.
  const bool own = currentIndex_ >= 0 && currentIndex_ < Guids.Count() &&
                   (statementGuidRevision_ == Guids.Revision() ? SameUnits(CurrentGuid, statementGuid_)
                                                               : Guids.Is(currentIndex_, CurrentGuid));
  if (own) {
    const size_t count = static_cast<size_t>(Guids.Count());
    if (statementParams_.size() != count) statementParams_.assign(count, TParamLocation{nullptr, -2});
    TParamLocation& location = statementParams_[static_cast<size_t>(currentIndex_)];
    if (location.at == -2) location = ResolveParams(CurrentGuid);
    return location;
  }
  auto it = paramLocations_.find(CurrentGuid);
  if (it == paramLocations_.end()) it = paramLocations_.emplace(CurrentGuid, ResolveParams(CurrentGuid)).first;
  return it->second;
}

std::wstring TScriptRun::Param(int n) const {
  const TParamLocation& location = LocateParams();
  if (!location.list) return {};
  const int64_t index = static_cast<int64_t>(location.at) + n;
  if (index < 0 || index >= location.list->Count()) return GetStatementParam(ParameterLists, CurrentGuid, n);
  return (*location.list)[static_cast<int>(index)];
}

std::wstring TScriptRun::NameAt(int index) const {
  if (index < 0 || index >= Names.Count())
    throw Exception(L"Statement index out of range: " + IntToStr(index));
  return Names[index];
}

bool TScriptRun::IsCommented(int index) const {
  if (index < 0 || index >= Flags.Count()) return false;
  if (commentedRevision_ != Flags.Revision() || commented_.size() != static_cast<size_t>(Flags.Count())) {
    commented_.assign(static_cast<size_t>(Flags.Count()), 0);
    for (int i = 0; i < Flags.Count(); ++i) commented_[static_cast<size_t>(i)] = Flags.Is(i, L"C") ? 1 : 0;
    commentedRevision_ = Flags.Revision();
  }
  return commented_[static_cast<size_t>(index)] != 0;
}

TStatementKind TScriptRun::KindAt(int index) const {
  if (index < 0 || index >= static_cast<int>(Kinds.size())) return K::Other;
  return Kinds[static_cast<size_t>(index)];
}

TScriptRun* CurrentScriptRun() { return currentRun; }

TStringList LoopStack;
TStringList ForEachState;

void ResetRunLists() {
  LoopStack.Clear();
  ForEachState.Clear();
}
std::unordered_map<std::wstring, int, TKeyedTextHash> LabelTable;
std::wstring LastOverrideCache;


void ExecuteScript(const TPackedStringList& names, const TPackedStringList& guids, const TPackedStringList& flags,
                   const TPackedStringList& mediaBlocks, const TParameterLists& parameterLists,
                   const TContinuationCallback& continuation, const std::wstring& scriptFile) {
  TScriptRun run(names, guids, flags, mediaBlocks, parameterLists, continuation, scriptFile);
  run.Kinds.reserve(static_cast<size_t>(names.Count()));
  std::wstring name;
  for (int i = 0; i < names.Count(); ++i) {
    names.CopyTo(i, name);
    run.Kinds.push_back(StatementKindOf(name));
  }
  TCurrentRunScope scope(&run);
  TExecutor executor(run);
  executor.Execute();
}

void RunScript(const TPackedStringList& names, const TPackedStringList& guids, const TPackedStringList& flags,
               const TPackedStringList& mediaBlocks, const TParameterLists& parameterLists,
               const TContinuationCallback& continuation, const std::wstring& scriptFile) {
  ExecuteScript(names, guids, flags, mediaBlocks, parameterLists, continuation, scriptFile);
  // A second instance leaves the state of the run that holds the marker alone.
  if (SecondInstanceFlag) return;
  try {
    RemoveCachedSources(scriptFile);
  } catch (const std::exception&) {
  }
  WriteSavedState(scriptFile);
}

void RunScript(const std::wstring& scriptFile) {
  RunScript(StatementNames, StatementGuids, StatementFlags, StatementMediaBlocks, ParameterLists, nullptr,
            scriptFile);
}

void CleanupScriptRun() {
  // Only a run that made the marker holds it: the build constant is not expanded again here,
  // where an expansion error would leave the rest undone.
  ReleaseSingleInstanceMarker();
  TInterpreterServices& services = InterpreterServices();
  services.CloseScriptTextFile();
  services.ShutdownDialogEngine();
  LoopStack.Clear();
  ForEachState.Clear();
  WebMediaBlockList.Clear();
  SavedPropertyList.Clear();
  services.HideTrayIcon();
}

bool IsSetupMediaGone() {
  const std::wstring exeDir = GetVariable(L"EXEDIR");
  if (exeDir.size() < 2) return false;
  std::wstring root;
  if (exeDir[1] == L':') {
    root = exeDir.substr(0, 2) + L"\\";
  } else if (exeDir.rfind(L"\\\\", 0) == 0) {
    size_t cut = exeDir.find(L'\\', 2);
    if (cut != std::wstring::npos) cut = exeDir.find(L'\\', cut + 1);
    root = cut == std::wstring::npos ? AppendTrailingBackslash(exeDir) : exeDir.substr(0, cut + 1);
  } else {
    return false;
  }
  // The folder first: while it is there, the drive's type (a query of the mount manager) is
  // not needed.
  return !DirectoryExistsAttr(exeDir) && GetDriveTypeW(root.c_str()) != DRIVE_FIXED;
}

bool ForceDirectoriesTracked(const std::wstring& folder, std::vector<std::wstring>& created) {
  const std::wstring path = StripTrailingBackslash(folder);
  if (path.size() <= 2 || DirectoryExistsAttr(path)) return true;
  const size_t cut = path.find_last_of(L'\\');
  const std::wstring parent = cut == std::wstring::npos ? path : path.substr(0, cut);
  if (parent == path) return true;
  if (!ForceDirectoriesTracked(parent, created)) return false;
  if (!CreateDirectoryW(path.c_str(), nullptr)) return false;
  created.push_back(path);
  return true;
}

bool AttachEngineStub(const std::wstring& scriptFile, std::string* written) {
  try {
    // The engine as the run took it, not what the setup's folder holds by now.
    const std::wstring engine = SetupEngineFile();
    UniqueHandle image(CreateFileW(engine.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!image) return false;
    const uint32_t offset = GetOverlayOffset(GetModuleHandleW(nullptr));
    std::string bytes(offset, '\0');
    DWORD got = 0;
    if (offset > 0 && (!ReadFile(image.get(), bytes.data(), offset, &got, nullptr) || got != offset)) return false;
    image.reset();
    std::string script;
    if (!ReadFileBytes(scriptFile, script)) return false;
    bytes += script;
    const std::wstring staged = scriptFile + L".to";
    if (!WriteFileBytes(staged, bytes)) return false;
    if (!MoveFileW(scriptFile.c_str(), (scriptFile + L".nox").c_str())) return false;
    if (!MoveFileW(staged.c_str(), scriptFile.c_str())) return false;
    if (written) *written = std::move(bytes);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zov
