/*
 * Installs, maintains, patches or removes a Windows Installer package on a worker thread while the
 * calling thread waits. ApplyMsiChanges fills the shared working values, starts the thread and
 * waits until a variable or the thread's end reports completion. The thread clears old entries,
 * writes the property file, edits the package, and then sets up logging and message handling
 * before it calls msi.dll. Shortcut work runs before and after that call, passed back to the main
 * thread. The outcome travels through the working values and becomes a number and an error text
 * for the caller.
 */
#include "install/windowsinstaller/InstallerApply.h"

#include <algorithm>
#include <cwctype>
#include <memory>

#include "dialogs/form/PoolTemplate.h"
#include "dialogs/pool/DialogPool.h"
#include "dialogs/progress/ProgressDisplay.h"
#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/system/ComRegistration.h"
#include "engine/system/Registry.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/Wow64.h"
#include "install/windowsinstaller/InstallerPropertyFile.h"
#include "install/windowsinstaller/InstallerUserInterface.h"
#include "install/windowsinstaller/PackageEdits.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/HandleFacts.h"
#include "platform/msi/WindowsInstaller.h"
#include "platform/threads/Thread.h"

namespace zov {

// ApplyMsiChanges copies this into the settings as the patch source folder, so it must be set
// before that call; a later change doesn't reach the running apply.
std::wstring InstalledSourceFolder;

namespace {

constexpr int kGeneralSetupFailureMessage = 19;
constexpr int kSetupCancelledMessage = 116;
// The one result after which the install call is repeated.
constexpr UINT kInstallerBusy = 1618;
constexpr DWORD kBusyPauseMs = 3141;
// Every message kind but files-in-use; appended, flushed after each line.
constexpr DWORD kLogMode = 16351;
constexpr DWORD kLogAttributes = 3;
constexpr DWORD kHandlerFilter = 32735;
constexpr std::wstring_view kProgressText = L"Windows Installer";
constexpr std::wstring_view kTempPackagesKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\TempPackages";

// The apply's working values: written by ApplyMsiChanges before the thread starts, by the
// thread while the main thread only waits, and read once it has finished.
struct TMsiApplyWork {
  TMsiApplySettings Settings;
  bool RebootNeeded = false;
  bool Failed = false;
  std::wstring ErrorText;
};

// One set of values for the whole process, so only one apply may run at a time.
TMsiApplyWork& Work() {
  static TMsiApplyWork work;
  return work;
}

// Windows Installer gets this object's address and passes it to the handler with each message, so
// it must outlive the calls.
const TMsiHandlerContext progressContext{&ReportMsiProgress};

// True only for the exact text TRUE. ApplyMsiChanges resets the variable before the thread starts.
bool ApplyCancelled() { return VariableStore().GetItem(L"ZOVA_thCancelled") == L"TRUE"; }

void ReportApplyProgress(const std::wstring& text, int64_t position) { ReportThreadProgress(text, position, 100, 0); }

// The package edits fail without effect: a patch package is no database, and the apply goes
// on whatever an edit met.
template <class Edit>
void TryPackageEdit(Edit&& edit) {
  try {
    edit();
  } catch (const std::exception&) {
  }
}

// Both codes, 3010 and 1641, mean that the installation succeeded and a restart belongs to it.
bool IsRestartResult(UINT code) { return code == ERROR_SUCCESS_REBOOT_REQUIRED || code == ERROR_SUCCESS_REBOOT_INITIATED; }

std::wstring NowText() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // The buffers start as zeros, so a failed formatting call leaves an empty text rather than stray
  // characters.
  wchar_t date[128] = {};
  wchar_t time[128] = {};
  GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, 128, nullptr);
  GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &now, nullptr, time, 128);
  return std::wstring(date) + L" " + time;
}

// The whole part of a value name, or -1.
int64_t DecimalName(const std::wstring& name) {
  // The largest 64-bit number has 19 digits, so 18 digits always fit and the conversion can't
  // overflow.
  if (name.empty() || name.size() > 18) return -1;
  for (wchar_t c : name)
    if (c < L'0' || c > L'9') return -1;
  return StrToInt64Def(name, -1);
}

// Points the product's registered sources at this apply's folders. Only keys that exist are
// changed, so a product not registered under this root gains no entries. Write errors are not
// reported.
void WriteSourceListKeys(HKEY root, const std::wstring& productKey, const TMsiFolders& folders) {
  int error = 0;
  const std::wstring sourceList = productKey + L"\\SourceList";
  if (RegKeyExists(root, sourceList, L"")) {
    std::wstring last;
    // The value may be stored as an expandable or as a plain string, so the second read follows
    // when the first fails.
    if (!ReadRegExpandString(root, sourceList, L"LastUsedSource", error, last))
      ReadRegString(root, sourceList, L"LastUsedSource", error, last);
    // The folder is the last part, after the type and index. "n;1;D:\Old\" keeps "n;1;" and gets
    // the new folder behind it; without a semicolon the folder stands alone.
    const size_t semicolon = last.rfind(L';');
    const std::wstring kept = semicolon == std::wstring::npos ? std::wstring() : last.substr(0, semicolon + 1);
    WriteRegExpandString(root, sourceList, L"LastUsedSource", kept + folders.MsiFolder, L"", error);
  }
  const std::wstring media = sourceList + L"\\Media";
  if (RegKeyExists(root, media, L"") && RegValueExists(root, media, L"MediaPackage", L""))
    WriteRegExpandString(root, media, L"MediaPackage", folders.MediaPackagePath, L"", error);
  const std::wstring net = sourceList + L"\\Net";
  if (RegKeyExists(root, net, L"")) {
    std::wstring names;
    EnumRegValueNames(root, net, L"", names);
    TStringList list;
    list.SetText(names);
    int64_t largest = 0;
    // Names that are no numbers count as -1 and so never win. With "1", "5" and "x" the largest is
    // 5, and the two folders become 6 and 7; gaps are not filled. An empty key starts at 1.
    for (const std::wstring& name : list) largest = std::max(largest, DecimalName(name));
    const int64_t next = largest + 1;
    WriteRegExpandString(root, net, IntToStr(next), folders.MsiFolder, L"", error);
    WriteRegExpandString(root, net, IntToStr(next + 1), folders.DataFolder, L"", error);
  }
}

// The setup log, held open while Windows Installer appends to it: without delete sharing,
// nobody can swap a link in at its path meanwhile. Held for appending (never used), since the
// installer opens its log sharing writes only. Nothing (so no log for the installer) when the
// path is no plain file of one name.
UniqueHandle HoldPlainLogFile(const std::wstring& path) {
  // OPEN_EXISTING requires the file to be there, which is why the header is written first. The
  // reparse flag opens a link itself instead of its target, so that its attributes give it away.
  UniqueHandle log(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  THandleFacts facts;
  // The facts are read from the open handle, not the path, so they describe the very file that is
  // held.
  if (!log || !ReadHandleFacts(log.get(), facts) || !IsPlainLogFile(facts.Attributes, facts.Links))
    return {};
  return log;
}

// A packed GUID is 32 hexadecimal digits without braces or hyphens. Nothing else passes, so no
// backslash can get into a key path.
bool IsPackedGuid(const std::wstring& packed) {
  if (packed.size() != 32) return false;
  for (wchar_t c : packed)
    if (!iswxdigit(c)) return false;
  return true;
}

// Does the apply's work away from the main thread. It takes its settings from Work() and leaves
// its results there.
class TMSIThread : public TThread {
 protected:
  void Execute() override;

 private:
  void ShortcutStep(bool afterApply, bool failedRemoval);
  UINT CallInstaller(const TMsiFolders& folders, bool installed);
};

// Runs the bound shortcut step on the main thread and waits for it; with none bound, nothing
// happens. This relies on the main thread still serving synchronized calls in its wait loop.
void TMSIThread::ShortcutStep(bool afterApply, bool failedRemoval) {
  const auto& step = InstallerApplyHooks().ApplyShortcutSettings;
  if (step) Synchronize([&] { step(afterApply, failedRemoval); });
}

// Prepares logging and message handling, makes the one call the settings ask for and returns its
// code. A missing msi.dll function raises, which ends the thread and reaches ApplyMsiChanges as a
// fatal error.
UINT TMSIThread::CallInstaller(const TMsiFolders& folders, bool installed) {
  TMsiApplyWork& work = Work();
  const TMsiApplySettings& settings = work.Settings;
  TMsiApi& api = MsiApi();
  const std::wstring logPath = SetupLogPath();
  // Declared outside the block so that the file stays held until the function returns, after the
  // installer has finished with its log.
  UniqueHandle heldLog;
  if (!logPath.empty()) {
    WriteMsiApplyHeader(settings, folders);
    SetupLogPending = false;
    heldLog = HoldPlainLogFile(logPath);
    if (heldLog) RequireMsi(api.EnableLog, "MsiEnableLogW")(kLogMode, logPath.c_str(), kLogAttributes);
  }
  const auto level = static_cast<INSTALLUILEVEL>(MsiInternalUiLevel(MsiHandlerSettings().Silent || SilentRun));
  RequireMsi(api.SetInternalUI, "MsiSetInternalUI")(level, nullptr);
  RequireMsi(api.SetExternalUI, "MsiSetExternalUIW")(&MsiExternalUiHandler, kHandlerFilter,
                                                      const_cast<TMsiHandlerContext*>(&progressContext));
  // Neither install nor patch means removal, here as in Execute.
  const bool install = settings.Install || settings.Maintenance;
  if (!install && !settings.Patch) RegisterMsiSourceList(settings.ProductCode, folders);
  // Only a product that Windows Installer already reports as installed can count as advertised.
  const bool advertised = install && installed && HasAdvertiseFolder(settings.Maintenance);
  const std::wstring commandLine =
      BuildMsiCommandLine(settings, folders, installed, advertised,
                          MsiHiddenPropertyNames(settings.PropertyPairs, settings.VariablePairs));
  if (settings.Patch) {
    const auto addSource = RequireMsi(api.SourceListAddSource, "MsiSourceListAddSourceW");
    // The patch folder is added twice: without a user name for the machine-wide installation, and
    // then for the current account. The results are not looked at, so a product installed in only
    // one way doesn't stop the patch.
    addSource(settings.ProductCode.c_str(), nullptr, 0, folders.PatchSourceFolder.c_str());
    const std::wstring account = CurrentUserAccountName();
    addSource(settings.ProductCode.c_str(), account.c_str(), 0, folders.PatchSourceFolder.c_str());
    // Old pins go before the installer touches the links they belong to.
    ShortcutStep(false, false);
    const UINT code = RequireMsi(api.ApplyPatch, "MsiApplyPatchW")(settings.PackagePath.c_str(), nullptr,
                                                                    INSTALLTYPE_DEFAULT, commandLine.c_str());
    // An exception must not travel through msi.dll, so an error the handler kept is raised here,
    // after the call has returned.
    RaiseKeptHandlerError();
    return code;
  }
  ShortcutStep(false, false);
  const auto installProduct = RequireMsi(api.InstallProduct, "MsiInstallProductW");
  std::wstring dots;
  UINT code = 0;
  // Repeats only while another installation is running. A cancellation during that wait leaves the
  // busy code as the result, which Execute then treats as a failure.
  do {
    code = installProduct(settings.PackagePath.c_str(), commandLine.c_str());
    RaiseKeptHandlerError();
  } while (!WaitWhileInstallerBusy(code, dots));
  return code;
}

// The property file must exist before the installer call and is deleted after it. Failures known
// here go into the working values; exceptions leave the method and are picked up by
// ApplyMsiChanges.
void TMSIThread::Execute() {
  TMsiApplyWork& work = Work();
  const TMsiApplySettings& settings = work.Settings;
  RemoveTempPackageEntries(settings.ProductCode);
  const TMsiFolders folders = FormMsiFolders(settings);
  ReportApplyProgress(std::wstring(kProgressText), 0);

  TMsiHandlerSettings& handler = MsiHandlerSettings();
  TMsiPropertyFile propertyFile;
  propertyFile.Create(PropertyFileFolder(IsNtElevatedAdmin()), settings.ProductCode,
                      MsiPropertyFileText(settings, folders, handler.Silent, handler.Title));
  ReportApplyProgress(std::wstring(kProgressText), 50);
  TryPackageEdit([&] { EditPackageForApply(settings.PackagePath, TargetBitness, !settings.Patch); });
  ReportApplyProgress(std::wstring(kProgressText), 100);

  // Only the default state counts as installed for this user; advertised, absent and unknown
  // products do not.
  const bool installed = RequireMsi(MsiApi().QueryProductState, "MsiQueryProductStateW")(
                             settings.ProductCode.c_str()) == INSTALLSTATE_DEFAULT;
  // A cancellation before the call skips it altogether: nothing was installed, so the apply
  // counts as cancelled, not as complete.
  if (ApplyCancelled()) {
    // Together with the cancelled variable this makes ApplyMsiChanges return 0.
    work.Failed = true;
    work.ErrorText = EngineMessage(kSetupCancelledMessage);
  } else {
    const UINT code = CallInstaller(folders, installed);
    const bool succeeded = code == ERROR_SUCCESS || IsRestartResult(code);
    // With 3010, for example, the apply succeeds, RebootNeeded is set and the caller gets 2.
    if (IsRestartResult(code)) work.RebootNeeded = true;
    if (!succeeded) {
      work.Failed = true;
      work.ErrorText = SystemErrorText(code);
    }
    const bool install = settings.Install || settings.Maintenance;
    // After a successful install or patch the new pins are made. After a failed removal the
    // product is still there, so its earlier pins come back. A failed install and a successful
    // removal need no second step.
    if (succeeded && (install || settings.Patch))
      ShortcutStep(true, false);
    else if (!succeeded && !install && !settings.Patch)
      ShortcutStep(true, true);
  }
  // The error text comes from the first source that has one: the system's text for the code, the
  // installer's last message, then the general failure message.
  if (work.Failed && work.ErrorText.empty()) work.ErrorText = handler.LastInstallerMessage;
  if (work.Failed && work.ErrorText.empty()) work.ErrorText = EngineMessage(kGeneralSetupFailureMessage);
  propertyFile.Delete();
  // This must stay last, since it releases the waiting thread. An exception further up skips it,
  // which is why the wait also looks at the thread's own end.
  Synchronize([] { VariableStore().SetItem(L"ZOVA_thFinished", L"TRUE"); });
}

// Clears StatementWaiting and the running thread however the wait ends.
class TApplyWaitScope {
 public:
  explicit TApplyWaitScope(TThread& thread) {
    StatementWaiting = true;
    SetRunningApplyThread(&thread);
  }
  ~TApplyWaitScope() {
    SetRunningApplyThread(nullptr);
    StatementWaiting = false;
  }
  // A copy would clear the waiting state when it is destroyed, while the apply is still running.
  TApplyWaitScope(const TApplyWaitScope&) = delete;
  TApplyWaitScope& operator=(const TApplyWaitScope&) = delete;
};

// The text ends with its only full stop: it goes.
void DropLoneFinalStop(std::wstring& text) {
  // The search runs from the left, so the stop goes only if it is the first one: "Cancelled."
  // loses it, "Version 1.2 failed." keeps it.
  const size_t stop = text.find(L'.');
  if (stop != std::wstring::npos && stop + 1 == text.size()) text.pop_back();
}

}  // namespace

// Returns 1 for success, 2 for success with a restart needed, 0 for a cancelled apply and -1 for a
// failed one. A cancellation that came too late to stop a successful installation still gives 1 or
// 2.
int ApplyMsiChanges(bool patch, const std::wstring& packagePath, const std::wstring& workingPath,
                    const std::wstring& installLocation, std::wstring& errorText, bool maintenance, bool install,
                    const std::wstring& productCode, const std::wstring& propertyPairs,
                    const std::wstring& variablePairs) {
  // The current folder belongs to the process, so it holds for the worker thread too, until this
  // function returns.
  TCurrentFolderScope currentFolder(ExtractFilePath(workingPath));
  HWND owner = nullptr;
  const std::wstring dialog = GetCurrentDialogName();
  // Only a window that exists already becomes the owner; otherwise the handle stays null.
  if (!dialog.empty())
    if (TPoolTemplate* form = FindLoadedPoolDialog(dialog); form && form->HandleAllocated()) owner = form->Handle();

  TMsiApplyWork& work = Work();
  // Starts from fresh values, since a failure or restart flag of an earlier apply would otherwise
  // be reported again.
  work = TMsiApplyWork{};
  TMsiApplySettings& settings = work.Settings;
  settings.PackagePath = packagePath;
  settings.Patch = patch;
  settings.Maintenance = maintenance;
  settings.Install = install || maintenance;
  settings.InstallLocation = installLocation;
  settings.ProductCode = productCode;
  settings.PropertyPairs = propertyPairs;
  settings.VariablePairs = variablePairs;
  settings.DataFolder = DataFolder;
  settings.PatchSourceFolder = InstalledSourceFolder;
  settings.OwnerWindow = owner;
  MsiHandlerSettings() = TMsiHandlerSettings{};
  MsiHandlerSettings().Owner = owner;
  MsiProgressState() = TMsiProgressState{};

  TVariableManager& store = VariableStore();
  // Must come before the start: TRUE left from an earlier apply would end the wait after its first
  // turn.
  store.SetItem(L"ZOVA_thFinished", L"FALSE");
  store.SetItem(L"ZOVA_thCancelled", L"FALSE");
  ReportThreadProgress(L"", -1, 0, 0);

  // Declared outside the inner block, so that it outlives its registration as the running thread
  // and can still be asked for its error.
  TMSIThread thread;
  {
    TApplyWaitScope waiting(thread);
    thread.Start();
    do {
      WaitForWorker(&thread);
      // The cancel request is looked at each time the wait returns, and passed on to the thread.
      if (TextToBool(GetVariable(L"ZOVA_IsCancelled"))) thread.Terminate();
    } while (store.GetItem(L"ZOVA_thFinished") != L"TRUE" && !thread.Finished());
    // The finished variable is set while Execute is still running, so the thread must really end
    // before its results are read.
    thread.WaitFor();
  }
  // An error raised in the thread (msi.dll or a function of it missing) is the apply's failure.
  if (const std::wstring fatal = thread.FatalError(); !fatal.empty()) {
    work.Failed = true;
    work.ErrorText = fatal;
  }
  DropLoneFinalStop(work.ErrorText);
  errorText = work.ErrorText;
  if (ApplyCancelled()) return work.Failed ? 0 : work.RebootNeeded ? 2 : 1;
  return work.Failed ? -1 : work.RebootNeeded ? 2 : 1;
}

// Deletes the machine's temporary package entries whose names contain the product code. An empty
// code would be found in every name and delete them all, hence the early return.
void RemoveTempPackageEntries(const std::wstring& productCode) {
  if (productCode.empty()) return;
  // The search is case-sensitive, so the code is brought to upper case to match names written that
  // way.
  const std::wstring code = UpperCase(productCode);
  std::wstring names;
  if (!EnumRegValueNames(HKEY_LOCAL_MACHINE, kTempPackagesKey, L"", names)) return;
  TStringList list;
  list.SetText(names);
  for (int i = list.Count() - 1; i >= 0; --i) {
    if (list[i].find(code) == std::wstring::npos) continue;
    int error = 0;
    DeleteRegValue(HKEY_LOCAL_MACHINE, kTempPackagesKey, list[i], L"", error);
  }
}

// A product may be registered for the user or for the machine, so both places are tried; a place
// without its keys stays unchanged.
void RegisterMsiSourceList(const std::wstring& productCode, const TMsiFolders& folders) {
  const std::wstring packed = PackGuid(productCode);
  // The code becomes part of key paths: only a GUID's packed form may.
  if (!IsPackedGuid(packed)) return;
  WriteSourceListKeys(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Installer\\Products\\" + packed, folders);
  WriteSourceListKeys(HKEY_CLASSES_ROOT, L"Installer\\Products\\" + packed, folders);
}

// Writes the apply's settings ahead of the installer's own log lines. The variable and property
// pairs pass through masking first, so secret values don't reach the log.
void WriteMsiApplyHeader(const TMsiApplySettings& settings, const TMsiFolders& folders) {
  const std::wstring lines[][2] = {
      {L"*** Variables ***", MaskSecretPairs(settings.VariablePairs, &IsSecretVariable)},
      {L"*** Properties ***", MaskSecretPairs(settings.PropertyPairs, &IsSecretProperty)},
      {L"*** MSI Database ***", settings.PackagePath},
      {L"*** GUID ***", settings.ProductCode},
      {L"*** Data Directory ***", folders.DataFolder},
      {L"*** Media Directory ***", folders.MediaPackagePath},
      {L"*** MSI Directory ***", folders.MsiFolder},
  };
  // One block: no other thread's line comes in between.
  TSetupLogLock together;
  WriteSetupLogLine(L"=== " + GetWizardCaption() + L": Applying Changes @" + NowText() + L" ===");
  WriteSetupLogLine(L"");
  for (const auto& [label, value] : lines) {
    WriteSetupLogLine(label);
    WriteSetupLogLine(value);
    WriteSetupLogLine(L"");
  }
  WriteSetupLogLine(L"");
}

UINT MsiInternalUiLevel(bool silent) {
  // Both levels keep the installer's own windows away, but outside silent mode the added flag
  // still lets it ask for a missing source.
  return silent ? INSTALLUILEVEL_NONE : (INSTALLUILEVEL_NONE | INSTALLUILEVEL_SOURCERESONLY);
}

// Returns true when the install loop must end: the code is no longer the busy one, or the user
// cancelled. A cancellation is noticed only after the pause, so it can take about three seconds.
bool WaitWhileInstallerBusy(UINT code, std::wstring& dots) {
  if (code != kInstallerBusy) return true;
  // The dots show that the wait goes on: one, two, three, then one again.
  dots = dots == L"..." ? L"." : dots + L".";
  ReportApplyProgress(std::wstring(kProgressText) + dots, 100);
  if (const auto& sleep = InstallerApplyHooks().Sleep)
    sleep(kBusyPauseMs);
  else
    ::Sleep(kBusyPauseMs);
  return ApplyCancelled();
}

// Maintenance never counts as advertised. Without a revision code the path would lead into the
// cache folder itself instead of this product's part of it.
bool HasAdvertiseFolder(bool maintenance) {
  if (maintenance || ScriptValues.RevisionCode.empty()) return false;
  const std::wstring cache = GetEngineCacheFolder(TextToBool(GetVariable(L"ALLUSERS")));
  if (cache.empty()) return false;
  return DirectoryExistsAttr(AppendTrailingBackslash(cache) + ScriptValues.RevisionCode + L"\\__ad");
}

std::wstring CurrentUserAccountName() {
  const std::wstring user = GetUserOrDomainName(true);
  const std::wstring domain = GetUserOrDomainName(false);
  if (user.empty() || domain.empty()) return {};
  return domain + L"\\" + user;
}

// Removes trailing stops, spaces and line breaks: "Access is denied." with its line break becomes
// "Access is denied". An unknown code may leave nothing, and Execute then falls back on another
// text.
std::wstring SystemErrorText(DWORD code) {
  std::wstring text = SysErrorMessage(code);
  while (!text.empty() && (text.back() < 33 || text.back() == L'.')) text.pop_back();
  return text;
}

// The hooks are created on first use, so other files can bind theirs during start-up, whatever the
// order of initialization.
TInstallerApplyHooks& InstallerApplyHooks() {
  static TInstallerApplyHooks hooks;
  return hooks;
}

}  // namespace zov
