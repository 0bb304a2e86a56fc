#include "engine/startup/Startup.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EndOfSetup.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/SetupLog.h"
#include "engine/core/SupportFolder.h"
#include "engine/core/VariableStore.h"
#include "engine/startup/EngineGlobals.h"
#include "engine/startup/SetupFiles.h"
#include "engine/startup/StartupServices.h"
#include "engine/system/ComRegistration.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/WindowsHelpers.h"
#include "media/archive/ArchiveAccess.h"
#include "media/archive/ArchiveDefaults.h"
#include "media/archive/ExtractionJob.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/WinHandles.h"

namespace zov {

std::wstring CommandLineTailOf(std::wstring_view raw) {
  if (!raw.empty() && raw[0] == L'"') {
    size_t close = raw.find(L'"', 1);
    if (close == std::wstring_view::npos) return {};
    size_t start = close + 2;  // the closing quote and the one character after it
    return start >= raw.size() ? std::wstring() : std::wstring(raw.substr(start));
  }
  size_t blank = raw.find(L' ');
  if (blank == std::wstring_view::npos) return {};
  return std::wstring(raw.substr(blank + 1));
}

bool HasSwitch(const std::vector<std::wstring>& args, std::wstring_view name) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    if (a.size() > 1 && (a[0] == L'/' || a[0] == L'-') && SameText(std::wstring_view(a).substr(1), name))
      return true;
  }
  return false;
}

namespace {

// The first argument whose lower-cased text holds one of the patterns gives the lower-cased
// argument less its first three characters.
std::wstring ValueSwitch(const std::vector<std::wstring>& args, std::initializer_list<std::wstring_view> patterns) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::wstring lower = AnsiLowerCase(args[i]);
    for (auto p : patterns)
      if (lower.find(p) != std::wstring::npos) return lower.size() > 3 ? lower.substr(3) : std::wstring();
  }
  return {};
}

}  // namespace

void ReadCommandLine(const std::vector<std::wstring>& args) {
  SilentRun = HasSwitch(args, L"s") || HasSwitch(args, L"qn");
  GpoPathArgument = ValueSwitch(args, {L"/g="});
  SfxPathArgument = ValueSwitch(args, {L"/m="});
  LogFilePath = ValueSwitch(args, {L"/l=", L"-l="});
  MediaFolderArgument = ValueSwitch(args, {L"/p=", L"-p="});
  CommandLineOverrides.Clear();
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    if (a.empty() || a[0] == L'/' || a[0] == L'-') continue;
    size_t eq = a.find(L'=');
    if (eq == std::wstring::npos) continue;
    CommandLineOverrides.Add(AnsiUpperCase(std::wstring_view(a).substr(0, eq)));
    CommandLineOverrides.Add(a.substr(eq + 1));
  }
}

namespace {

std::vector<std::wstring> ProcessArguments() {
  std::vector<std::wstring> args;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv) {
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
  }
  if (args.empty()) args.push_back(GetParamStr(0));
  return args;
}

// Opened by the run of the setup, closed once the script is loaded and ready to run.
constexpr TTraceTag kSplashTrace{L"SetupSplash", 1};

OSVERSIONINFOW WindowsVersion() {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof(v);
  GetVersionExW(&v);
  return v;
}

// Module start-up, in the order the later modules rely on.
void RunModuleStartup() {
  if (WindowsVersion().dwMajorVersion >= 6) SetProcessDPIAware();
  InitErrorHandling();
  InitializeFilesModule();
  InitSevenZipWorkingFolder();
  CreateEngineGlobals();
  InitializeWindowsHelpersModule();
}

// Marks that make Windows treat the engine as a host program, never failing the run.
void WriteWindowsMarks(const std::wstring& exePath) {
  OSVERSIONINFOW v = WindowsVersion();
  bool win7 = v.dwMajorVersion > 6 || (v.dwMajorVersion == 6 && v.dwMinorVersion > 0);
  if (win7) {
    UniqueRegKey key;
    std::wstring sub = L"Applications\\" + PathOrFileName(exePath, true);
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) ==
        ERROR_SUCCESS)
      RegSetValueExW(key.get(), L"IsHostApp", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
  } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 0) {
    UniqueRegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted",
                        0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) == ERROR_SUCCESS) {
      DWORD data = 32;
      RegSetValueExW(key.get(), exePath.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
    }
  }
}

void LoadBuiltInLanguageText() {
  // zov.lib's tail, when present, is a language file. It goes through a file of a fresh
  // name, never a fixed one that could be planted.
  HMODULE lib = ArchiveLibraryModule();
  if (!lib) return;
  std::string text;
  try {
    if (!ReadOverlay(ModuleFilePath(lib), lib, 0, text) || text.empty()) return;
  } catch (const std::exception&) {
    return;  // an unreadable library keeps the built-in texts
  }
  std::wstring file = SupportFolder + L"lang" + NewGuidText() + L".loc";
  {
    UniqueHandle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!h) return;
    DWORD put = 0;
    if (!WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &put, nullptr) || put != text.size()) {
      h.reset();
      DeleteFileW(file.c_str());
      return;
    }
  }
  if (CanOpenSupportFile(file)) LoadLanguageFile(file);
  DeleteFileW(file.c_str());
}

}  // namespace

std::wstring SupportFolderParent(bool elevated) {
  if (!elevated) return TempFolder;
  wchar_t windows[MAX_PATH + 1] = {};
  const UINT got = GetWindowsDirectoryW(windows, MAX_PATH);
  if (got > 0 && got < MAX_PATH) {
    const std::wstring temp = AppendTrailingBackslash(windows) + L"Temp\\";
    if (DirectoryExistsAttr(temp)) return temp;
  }
  std::wstring common;
  if (GetSpecialFolderPath(CSIDL_COMMON_APPDATA, common) && !common.empty()) return AppendTrailingBackslash(common);
  throw EInOutError(L"No folder for the support folder of an elevated run", static_cast<int>(GetLastError()));
}

std::wstring CreateSupportFolder() {
  const bool elevated = IsNtElevatedAdmin();
  const std::wstring parent = SupportFolderParent(elevated);
  for (unsigned n = 1; n < 100000; ++n) {
    const std::wstring folder = parent + L"zov" + UIntToStr(n);
    if (DirectoryExistsAttr(folder)) continue;
    if (elevated ? CreateProtectedFolder(folder) : CreateDirectoryW(folder.c_str(), nullptr)) {
      UniqueHandle held =
          OpenFolderNoLink(folder, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE);
      if (!held) break;
      HoldSupportFolder(std::move(held), folder, elevated);
      return folder + L"\\";
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw EInOutError(L"Unable to create the support folder in " + parent, static_cast<int>(GetLastError()));
}

namespace {

void ShowStartupError(const std::wstring& text) {
  if (!SilentRun) ShowErrorMessage(StartupWindowOwner(), text);
}

void CopyPackageBeside(const std::wstring& extension) {
  const std::wstring source = SetupFilesFolder + ProgramName + extension;
  const std::wstring target = SupportFolder + ProgramName + extension;
  if (!FileExistsByAge(source)) return;
  // Whatever the archive put there gives way to the package, as a copy over it would.
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(target.c_str());
  if (!PlaceWorkingCopy(ProgramName + extension, target) && !TakeSetupFile(source, target)) return;
  // The package is started from here later: a copy that lands elsewhere is not kept.
  if (!CanOpenSupportFile(target)) DeleteFileW(target.c_str());
}

void RegisterDialogs(TStartupServices& services) {
  const TTraceScope step(L"Dialogs", 2);
  const auto& names = StatementNames;
  const auto& flags = StatementFlags;
  int count = 0;
  for (int i = 0; i < names.Count(); ++i)
    if (names.Is(i, L"Display Dialog") && !(i < flags.Count() && flags.Is(i, L"C"))) ++count;
  services.SetPreparationProgress(0, count, 1);
  services.InitDialogEngine(SupportFolder);
  for (int i = 0; i < names.Count(); ++i) {
    if (!names.Is(i, L"Display Dialog") || (i < flags.Count() && flags.Is(i, L"C"))) continue;
    std::wstring name = GetStatementParam(ParameterLists, StatementGuids[i], 1);
    services.RegisterPoolDialog(IntToStr(i), GetDialogDefinitionPath(name));
    services.StepPreparationProgress();
  }
}

// From reading the script to its run: everything that may raise ends in the exception path of
// the caller.
// Returns false when the process must end at once, without clean-up (and with the failed
// step's tag left open).
bool LoadAndRunScript(const std::wstring& exePath, TStartupServices& services) {
  const TTraceTag stubSize{L"StubSize", 2};
  stubSize.Open();
  TOverlayView script;
  if (!script.Open(exePath, GetModuleHandleW(nullptr), 0)) {
    // The support folder stays: with the setup's copies whole, or this start-up failed for them.
    AwaitTakenMediaArchive();
    ShowStartupError(L"For internal use only");
    ExitCode = 13;
    return false;
  }
  stubSize.Close();
  {
    // The script is taken straight from the executable's tail, not through a temporary file.
    const TTraceScope step(L"StubData", 2);
  }
  {
    const TTraceScope step(L"GlobalLists", 2);
    ReadCompiledScript(script.Data(), script.Keeper());
    script.Close();
  }

  const TTraceTag extract{L"ExtractArchive", 2};
  extract.Open();
  // An archive the run took is read through the original it holds while its copy is made; the
  // run goes on as if the copy had been made first (a failed copy is a missing archive), and
  // through the copy where the held file would not do.
  std::wstring error;
  const HANDLE held = TakenMediaArchive();
  const bool extracted = held && ExtractOpenedArchive(held, SupportFolder, true, error);
  AwaitTakenMediaArchive();
  if (!FileExistsByAge(MediaArchivePath)) {
    ShowStartupError(EngineMessage(2));
    ExitCode = 14;
    return false;
  }
  if (!extracted && !ExtractArchiveFiles(MediaArchivePath, L"", SupportFolder, true, true, error, nullptr)) {
    ShowStartupError(EngineMessage(3));
    ExitCode = 15;
    return false;
  }
  extract.Close();
  // Only a shown preparation window has a logo to take from the archive.
  if (services.PreparationWindow() && CanOpenSupportFile(SupportFolder + L"quillmont.png"))
    services.ReloadPreparationLogo(SupportFolder + L"quillmont.png");

  {
    const TTraceScope step(L"ResourcePath", 2);
    CopyPackageBeside(L".msi");
    CopyPackageBeside(L".msp");
  }

  RegisterDialogs(services);
  services.CloseStartupWindows();
  kSplashTrace.Close();
  ScriptRunTrace.Open();
  services.RunScript(SupportFolder + ProgramName + L".msi");
  return true;
}

int RunSetup(const std::vector<std::wstring>& args) {
  std::wstring exePath = ModuleFilePath(nullptr);
  try {
    WriteWindowsMarks(exePath);
  } catch (...) {
  }

  SupportFolder.clear();
  ProgramFolder = AppendTrailingBackslash(exePath.substr(0, exePath.find_last_of(L"\\/:") + 1));
  ProgramName = FileNameWithoutExt(exePath);
  TempFolder = GetTempFolder();
  ForceDirectoriesEx(TempFolder);
  CommandLineTail = CommandLineTailOf(GetCommandLineW());
  ReadCommandLine(args);
  SetSetupLogPath(LogFilePath);

  SetupTrace.Open();
  {
    const TTraceScope step(L"SupportDir", 2);
    SupportFolder = CreateSupportFolder();
  }
  LoadBuiltInLanguageText();
  kSplashTrace.Open();

  TStartupServices& services = StartupServices();
  TSetupEnd end = TSetupEnd::Completed;
  try {
    TakeSetupFiles(MustTakeSetupFiles(IsNtElevatedAdmin(), IsAdministratorsOnlyFolder(ProgramFolder)));
    if (!SilentRun && !HasSwitch(args, L"update") && !HasSwitch(args, L"updatesetup"))
      services.ShowStartupWindows(SetupFilesFolder + L"setup.bmp");
    if (!LoadAndRunScript(exePath, services)) return ExitCode;
  } catch (const std::exception& e) {
    services.CloseStartupWindows();
    // The copies still under way write into the support folder the end of the setup removes.
    try {
      AwaitTakenMediaArchive();
    } catch (const std::exception&) {
    }
    if (!SilentRun) ShowErrorMessage(nullptr, EngineMessage(5) + ExceptionText(e));
    ExitCode = 11;
    end = TSetupEnd::Failed;
  }
  EndSetup(end);
  if (SecondInstanceFlag) TerminateProcess(GetCurrentProcess(), 0);
  return ExitCode;
}

}  // namespace

int RunProgramBlock() {
  try {
    RunModuleStartup();
    std::vector<std::wstring> args = ProcessArguments();
    if (args.size() > 1 && args[1] == L"OutOfProcessExtract")
      return RunExtractionChild(std::vector<std::wstring>(args.begin() + 1, args.end()));
    return RunSetup(args);
  } catch (const std::exception& e) {
    // Outside the guarded steps: end as any other start-up failure, without removing anything.
    WriteSetupLogLine(L"Runtime error in install: " + ExceptionText(e));
    return 11;
  }
}

}  // namespace zov
