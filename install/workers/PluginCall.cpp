#include "install/workers/PluginCall.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "dialogs/pool/SystemVersion.h"
#include "dialogs/progress/ProgressDisplay.h"
#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/ExpansionLimit.h"
#include "engine/core/VariableStore.h"
#include "install/workers/FaultContainment.h"
#include "install/workers/WorkerRedirection.h"
#include "platform/classes/Callbacks.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/SystemLibraries.h"
#include "platform/win/WinHandles.h"

namespace zov {

HWND PluginOwnerWindow = nullptr;
std::wstring PluginLibraryPath;
std::wstring PluginVariablesText;
std::wstring PluginParameterText;
TPluginReservedCell PluginReservedCell = 0;
std::wstring PluginResultText;
std::atomic<bool> PluginThreadFinished{false};
bool PluginCallFailed = false;

namespace {

// The thread whose library calls the progress callbacks now.
std::atomic<TScriptThread*> runningScriptThread{nullptr};

// What the callbacks raised during the current call; raised again once the library returns.
TCallbackErrors& ProgressCallbackErrors() {
  static TCallbackErrors errors;
  return errors;
}

int32_t ReportPluginProgress(int32_t position, std::wstring text) {
  return GuardCallback(ProgressCallbackErrors(), int32_t{0}, [&] {
    ReportThreadProgress(text, position, 100, 1);
    const TScriptThread* thread = runningScriptThread;
    return thread && thread->Terminated() ? int32_t{0} : int32_t{1};
  });
}

int32_t OwnerValue(HWND owner) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(owner)); }

// The library, loaded by full path while the opened file is held against changes, when it
// lies inside an allowed folder and the image the loader mapped is that same file (a folder
// on the way renamed and replaced between the check and the load gives another). Empty when
// it does not exist or does not load.
UniqueModule LoadPluginLibrary(const std::wstring& path, const std::vector<std::wstring>& folders) {
  if (!IsFullPath(path))
    throw Exception(L"Plug-in library refused: " + path + L" is no full path");
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  if (!IsInsidePluginFolders(file.get(), folders))
    throw Exception(L"Plug-in library refused: " + path + L" lies outside the support folder and the engine cache");
  if (PluginCheckedHook) PluginCheckedHook(path);
  UniqueModule library(LoadLibraryByFullPath(path, TDependencySearch::OwnFolder));
  if (library && !IsImageOfFile(library.get(), file.get())) {
    library.reset();
    throw Exception(L"Plug-in library refused: " + path + L" changed between its check and its load");
  }
  return library;
}

[[noreturn]] void RaiseLibraryFault(const std::wstring& path, const TContainedFault& fault) {
  throw Exception(L"Plug-in library " + path + L" failed: " + ContainedFaultText(fault));
}

// One entry call inside the contained frame. A library that faulted is kept loaded.
template <class Entry, class Arguments>
int32_t CallContained(Entry entry, const Arguments& arguments, UniqueModule& library, const std::wstring& path) {
  int32_t result = -1;
  auto call = [&] { result = CallPluginEntry(entry, arguments); };
  TContainedFault fault;
  if (!RunContained(call, fault)) {
    library.release();
    ProgressCallbackErrors().Take();
    RaiseLibraryFault(path, fault);
  }
  ProgressCallbackErrors().RaiseKept();
  return result;
}

// The buffer protocol of both entries: a first call without buffer gives the length, a second
// one fills a buffer of 5 x length + 1 bytes (at least room for length + 1 characters). The
// buffer keeps one zero beyond what the library may write, so the answer always ends inside it.
template <class Char, class Entry, class Progress>
int32_t CallEntry(HMODULE loaded, UniqueModule& library, const char* name, const std::wstring& path,
                  int32_t missing, int32_t owner, const std::basic_string<Char>& variables,
                  const std::basic_string<Char>& parameter, Progress callback, TPluginReservedCell* cell,
                  std::basic_string<Char>& answer) {
  const auto entry = BindProc<Entry>(loaded, name);
  if (!entry) return missing;
  TRunTimeExecuteArguments<Char, Progress> arguments{owner, variables.c_str(), parameter.c_str(), callback, cell,
                                                      nullptr};
  const int32_t length = CallContained(entry, arguments, library, path);
  if (length < 0) return -1;
  if (static_cast<size_t>(length) > MaxExpansionChars)
    throw Exception(L"Plug-in library " + path + L" answered with " + IntToStr(length) + L" characters, too many");
  const size_t bytes = std::max<size_t>(size_t{5} * static_cast<size_t>(length) + 1,
                                        (static_cast<size_t>(length) + 1) * sizeof(Char));
  std::vector<Char> buffer((bytes + sizeof(Char) - 1) / sizeof(Char) + 1, Char{0});
  arguments.Answer = buffer.data();
  CallContained(entry, arguments, library, path);
  answer.assign(buffer.data());
  return length;
}

}  // namespace

std::vector<std::wstring> PluginLibraryFolders() {
  // Only this setup's own folder of the cache: the other revisions' folders are not its.
  if (ScriptValues.RevisionCode.empty()) return {SupportFolder};
  const bool allUsers = IsNtElevatedAdmin() || TextToBool(GetVariable(L"ALLUSERS"));
  return {SupportFolder, GetEngineCacheFolder(allUsers) + ScriptValues.RevisionCode + L"\\"};
}

std::function<void(const std::wstring& path)> PluginCheckedHook;

bool IsInsidePluginFolders(HANDLE file, const std::vector<std::wstring>& folders) {
  for (const std::wstring& folder : folders) {
    if (folder.empty() || !IsAbsolutePath(folder)) continue;
    const UniqueHandle opened(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (opened && IsHandleInsideFolder(file, opened.get())) return true;
  }
  return false;
}

int32_t CallRunTimeExecuteW(HWND owner, const std::wstring& libraryPath, const std::wstring& variablesText,
                            const std::wstring& parameterText, TPluginProgressW callback,
                            TPluginReservedCell* reservedCell, std::wstring& answer,
                            const std::vector<std::wstring>& allowedFolders) {
  UniqueModule library = LoadPluginLibrary(libraryPath, allowedFolders);
  if (!library) return 0;
  return CallEntry<wchar_t, TRunTimeExecuteW>(library.get(), library, RunTimeExecuteWName, libraryPath, 0,
                                              OwnerValue(owner), variablesText, parameterText, callback,
                                              reservedCell, answer);
}

int32_t CallRunTimeExecute(HWND owner, const std::wstring& libraryPath, const std::wstring& variablesText,
                           const std::wstring& parameterText, TPluginProgressA callback,
                           TPluginReservedCell* reservedCell, std::wstring& answer,
                           const std::vector<std::wstring>& allowedFolders) {
  UniqueModule library = LoadPluginLibrary(libraryPath, allowedFolders);
  if (!library) return -1;
  std::string ansiAnswer;
  const int32_t result = CallEntry<char, TRunTimeExecuteA>(
      library.get(), library, RunTimeExecuteName, libraryPath, -1, OwnerValue(owner), WideToAnsi(variablesText),
      WideToAnsi(parameterText), callback, reservedCell, ansiAnswer);
  if (result >= 0) answer = AnsiToWide(ansiAnswer);
  return result;
}

int32_t __stdcall PluginProgressCallbackW(int32_t position, const wchar_t* text) {
  return ReportPluginProgress(position, text ? std::wstring(text) : std::wstring());
}

int32_t __stdcall PluginProgressCallback(int32_t position, const char* text) {
  return ReportPluginProgress(position, text ? AnsiToWide(text) : std::wstring());
}

TScriptThread::TScriptThread()
    : owner_(PluginOwnerWindow),
      libraryPath_(PluginLibraryPath),
      variablesText_(PluginVariablesText),
      parameterText_(PluginParameterText),
      folders_(PluginLibraryFolders()) {}

TScriptThread::~TScriptThread() {
  if (Started()) WaitFor();
}

void TScriptThread::RaiseCallError() const {
  const std::wstring error = FatalError();
  if (!error.empty()) throw Exception(error);
}

void TScriptThread::Execute() {
  runningScriptThread = this;
  std::wstring answer;
  const std::exception_ptr error = CatchAll([&] { answer = Call(); });
  runningScriptThread = nullptr;
  // Published on the main thread: a watchdog's kill can never leave the answer half written.
  Synchronize([&] {
    if (!error) PluginResultText = std::move(answer);
    PluginCallFailed = failed_;
    PluginThreadFinished = true;
  });
  if (error) std::rethrow_exception(error);
}

std::wstring TScriptThread::Call() {
  // Before Windows 7 the installer helper library runs against the native system folder.
  const bool nativeFolders = SameText(ExtractFileName(libraryPath_), L"mMSIExec.dll") && !IsWindows7OrLater();
  const TWorkerRedirectionOff redirection(nativeFolders);
  std::wstring answer;
  if (CallRunTimeExecuteW(owner_, libraryPath_, variablesText_, parameterText_, &PluginProgressCallbackW,
                          &PluginReservedCell, answer, folders_) == 0) {
    answer.clear();
    if (CallRunTimeExecute(owner_, libraryPath_, variablesText_, parameterText_, &PluginProgressCallback,
                           &PluginReservedCell, answer, folders_) == -1) {
      // No answer at all: the parameter text in its place would let a parameter set variables.
      answer.clear();
      failed_ = true;
    }
  }
  return answer;
}

}  // namespace zov
