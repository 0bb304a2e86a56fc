/*
 * Calls fixture libraries the way the engine calls plug-ins and checks what reaches the library,
 * what comes back, which entry the script thread picks, how faults and refusals are reported, and
 * when file-system redirection is switched. A test copies a library into a temporary support or
 * cache folder and usually loads it once itself, because the library keeps a record of its calls
 * that would vanish with the engine's unload. Thread tests pass their input through globals, run
 * the thread to its end and then read the result globals and the thread's error.
 */
#include "install/workers/PluginCall.h"

#include <windows.h>
#include <shlobj.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/LinkFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/forms/SystemFacts.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/WinHandles.h"
#include "tests/fixtures/plugindll/PluginRecord.h"

namespace zov {
namespace {

using ::testing::HasSubstr;

// The test program's folder with its trailing backslash; the fixture libraries are copied from
// there.
std::wstring ExeFolder() {
  const std::wstring exe = ModuleFilePath(nullptr);
  return exe.substr(0, exe.find_last_of(L'\\') + 1);
}

class PluginCallTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    support_ = std::make_unique<testfixtures::TTempFolder>(L"plugin_support");
    cache_ = std::make_unique<testfixtures::TTempFolder>(L"plugin_cache");
    SupportFolder = support_->Path();
    // Points the engine cache at a temporary folder. The engine looks for a library in the
    // subfolder named after the revision code, so that code is set as well and the subfolder is
    // created: copying a file does not create it.
    SetVariable(L"OVERRIDECACHE", cache_->Path(), L"Test");
    ScriptValues.RevisionCode = L"{PLUGIN-TEST-REVISION}";
    revisionCache_ = cache_->Path() + ScriptValues.RevisionCode + L"\\";
    CreateDirectoryW(revisionCache_.c_str(), nullptr);
    PluginOwnerWindow = nullptr;
    PluginVariablesText = L"X,1";
    PluginParameterText.clear();
    PluginResultText.clear();
    PluginThreadFinished = false;
    SilentRun = true;
  }
  void TearDown() override {
    // Comes before the folders are removed, since Windows does not delete a library file that is
    // still loaded.
    for (HMODULE m : held_) FreeLibrary(m);
    // ScriptValues is global; a code left behind would give later tests a cache folder.
    ScriptValues.RevisionCode.clear();
    support_.reset();
    cache_.reset();
    EngineStateFixture::TearDown();
  }

  // The fixture library copied into Folder (under Name), loaded once more by the test so that
  // its record stays readable after the engine freed it.
  std::wstring Install(const std::wstring& fixture, const std::wstring& folder, const std::wstring& name = {}) {
    const std::wstring path = folder + (name.empty() ? fixture : name);
    // Overwrites an existing copy, which the redirection test needs because it installs the same
    // names in two rounds. EXPECT and not ASSERT, as the function returns a value.
    EXPECT_TRUE(CopyFileW((ExeFolder() + fixture).c_str(), path.c_str(), FALSE)) << WideToUtf8(path);
    return path;
  }
  // Loading the same path again yields the same module with a higher reference count, so the
  // record shows the calls the engine makes and survives the engine's FreeLibrary. Call it before
  // the engine's call. Each load adds an entry to held_, which TearDown pairs with one
  // FreeLibrary; the reference is valid until then.
  const TPluginRecord& Record(const std::wstring& path) {
    HMODULE module = LoadLibraryW(path.c_str());
    EXPECT_NE(module, nullptr);
    held_.push_back(module);
    auto record = reinterpret_cast<TPluginRecordFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "ZovTestPluginRecord")));
    EXPECT_NE(record, nullptr);
    return *record();
  }

  // Runs the plug-in thread on Path with Parameter through the worker wait.
  void RunThread(const std::wstring& path, const std::wstring& parameter, TScriptThread** keep = nullptr) {
    // The thread reads path and parameter from these globals, so they are set before it starts.
    PluginLibraryPath = path;
    PluginParameterText = parameter;
    // Kept in the fixture after the run, so that a test can still ask for its error; the next run
    // replaces it.
    thread_ = std::make_unique<TScriptThread>();
    if (keep) *keep = thread_.get();
    EXPECT_EQ(RunWorkerWait(*thread_, PluginWait), TWaitEnd::Completed);
    EXPECT_TRUE(PluginThreadFinished);
  }

  std::unique_ptr<testfixtures::TTempFolder> support_, cache_;
  std::wstring revisionCache_;  // this revision's folder of the cache
  std::unique_ptr<TScriptThread> thread_;
  std::vector<HMODULE> held_;
};

TEST_F(PluginCallTest, WideCallHandsOverItsValuesAndTakesTheAnswer) {
  const std::wstring path = Install(L"zovtest_plugin.dll", support_->Path());
  const TPluginRecord& record = Record(path);
  // Only the address matters: the library must receive the very pointer the caller passed.
  TPluginReservedCell cell = 0;
  std::wstring answer;
  const int32_t length =
      CallRunTimeExecuteW(reinterpret_cast<HWND>(0x1234), path, L"X,1,\"Y Z\",\u00e4", L"progress",
                          &PluginProgressCallbackW, &cell, answer, PluginLibraryFolders());
  EXPECT_EQ(answer, L"A,1,B,two,C,\u00dc");
  EXPECT_EQ(length, static_cast<int32_t>(answer.size()));
  // The library is called twice: once without a buffer to learn the length, and once more to fill
  // a buffer of that size. The length returned leaves out the terminator, 13 for this answer.
  EXPECT_EQ(record.Calls, 2);
  EXPECT_EQ(record.BufferlessCalls, 1);
  // A made-up window handle, which is handed through and recorded.
  EXPECT_EQ(record.Owner, 0x1234);
  // The quotes and the non-ASCII letter must arrive unchanged.
  EXPECT_EQ(std::wstring(record.Variables), L"X,1,\"Y Z\",\u00e4");
  EXPECT_EQ(std::wstring(record.Parameter), L"progress");
  EXPECT_EQ(record.Callback, reinterpret_cast<const void*>(&PluginProgressCallbackW));
  EXPECT_EQ(record.ReservedCell, &cell);
  // The callback reported to the progress routine (minimum 1) and let the library go on.
  EXPECT_EQ(record.CallbackAnswers[0], 1);
  EXPECT_EQ(record.CallbackAnswers[1], 1);
  EXPECT_EQ(GetVariable(L"ZOVA_thProgressText"), L"done");
  EXPECT_EQ(GetVariable(L"ZOVA_thProgress"), L"100");
  EXPECT_EQ(GetVariable(L"ZOVA_thMax"), L"100");
  EXPECT_EQ(GetVariable(L"ZOVA_thMin"), L"1");
}

TEST_F(PluginCallTest, AnsiCallHandsOverTheTextsInTheAnsiCodePage) {
  // A plain user's run, whose cache is the OVERRIDECACHE folder in TEMP; an elevated run does
  // not take a folder there (ElevatedRunTakesLibrariesFromTheAllUsersCacheOnly).
  const testfixtures::TInjectedElevation plain(false);
  // Lies in the revision's cache folder and not in the support folder, so the second permitted
  // place is covered too.
  const std::wstring path = Install(L"zovtest_plugin_ansi.dll", revisionCache_);
  const TPluginRecord& record = Record(path);
  std::wstring answer;
  // A library without the wide entry gives 0 and no exception, which leaves the caller free to try
  // the ANSI entry.
  EXPECT_EQ(CallRunTimeExecuteW(nullptr, path, L"X,1", L"answer", &PluginProgressCallbackW, &PluginReservedCell,
                                answer, PluginLibraryFolders()),
            0);
  // The ANSI entry returns 9, the length of "A,1,B,two".
  EXPECT_EQ(CallRunTimeExecute(nullptr, path, L"X,1", L"progress", &PluginProgressCallback, &PluginReservedCell,
                               answer, PluginLibraryFolders()),
            9);
  EXPECT_EQ(answer, L"A,1,B,two");
  EXPECT_EQ(std::string(record.AnsiVariables), "X,1");
  EXPECT_EQ(std::string(record.AnsiParameter), "progress");
  EXPECT_EQ(record.Callback, reinterpret_cast<const void*>(&PluginProgressCallback));
  EXPECT_EQ(GetVariable(L"ZOVA_thProgressText"), L"done");
}

struct TAnswerCase {
  const wchar_t* Library;
  const wchar_t* Parameter;
  const wchar_t* Answer;
};

// Each case runs one library with one parameter through the thread and compares the answer, the
// failure flag and whether the ANSI entry was reached.
class PluginAnswerTest : public PluginCallTest, public ::testing::WithParamInterface<TAnswerCase> {};

// The thread's choice of entry and of the answer.
TEST_P(PluginAnswerTest, ThreadAnswers) {
  const TAnswerCase& c = GetParam();
  const std::wstring path = Install(c.Library, support_->Path());
  const TPluginRecord& record = Record(path);
  RunThread(path, c.Parameter);
  // A library that reports failure is not a fault: nothing is raised, even for "fail".
  EXPECT_NO_THROW(thread_->RaiseCallError());
  EXPECT_EQ(PluginResultText, c.Answer);
  // Set only when the ANSI entry reports failure; a wide "fail" leaves it false and just gives an
  // empty answer.
  EXPECT_EQ(PluginCallFailed,
            std::wstring(c.Library) == L"zovtest_plugin_ansi.dll" && std::wstring(c.Parameter) == L"fail");
  // The ANSI entry is called exactly when the wide one is missing or answered nothing.
  const bool ansiCalled = std::string(record.AnsiParameter) == WideToUtf8(c.Parameter);
  EXPECT_EQ(ansiCalled, std::wstring(c.Library) == L"zovtest_plugin_ansi.dll" || std::wstring(c.Parameter) == L"empty");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PluginAnswerTest,
    ::testing::Values(TAnswerCase{L"zovtest_plugin.dll", L"answer", L"A,1,B,two,C,\u00dc"},
                      // A wide answer of length 0 counts as a missing wide entry (the ANSI
                      // entry answers the empty text as well; the record shows the call).
                      TAnswerCase{L"zovtest_plugin.dll", L"empty", L""},
                      // A failed wide call is not retried through the ANSI entry.
                      TAnswerCase{L"zovtest_plugin.dll", L"fail", L""},
                      TAnswerCase{L"zovtest_plugin_ansi.dll", L"answer", L"A,1,B,two"},
                      // A failed ANSI call answers nothing, and says so: its parameter text
                      // must not become variables.
                      TAnswerCase{L"zovtest_plugin_ansi.dll", L"fail", L""},
                      TAnswerCase{L"zovtest_plugin_ansi.dll", L"empty", L""}));

struct TFaultCase {
  const wchar_t* Library;
  const wchar_t* Parameter;
  // Part of the thread's error text that must appear, mostly the exception code in hexadecimal;
  // C0000005 is an access violation.
  const char* Text;
};

class PluginFaultTest : public PluginCallTest, public ::testing::WithParamInterface<TFaultCase> {};

// A library that faults or raises ends its call with an error for the statement's report;
// the thread ends, and the process (this test) goes on.
TEST_P(PluginFaultTest, FaultEndsTheCallNotTheProcess) {
  const TFaultCase& c = GetParam();
  const std::wstring path = Install(c.Library, support_->Path());
  RunThread(path, c.Parameter);
  // The fault is caught on the worker and kept there as text. RaiseCallError then turns it into an
  // Exception on the thread that asks, which is how a statement gets to report it.
  EXPECT_THAT(WideToUtf8(thread_->FatalError()), HasSubstr(c.Text));
  // Written as try and catch, because the message is checked as well as the fact that something
  // was thrown.
  try {
    thread_->RaiseCallError();
    ADD_FAILURE() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_THAT(WideToUtf8(e.Message()), HasSubstr("failed: exception"));
  }
  EXPECT_EQ(PluginResultText, L"");
  // The engine goes on calling libraries after a contained fault.
  RunThread(Install(L"zovtest_plugin.dll", support_->Path(), L"after.dll"), L"answer");
  // The second call uses a copy under another name, which Windows loads as a module of its own, so
  // the answer does not come from the library that faulted.
  EXPECT_EQ(PluginResultText, L"A,1,B,two,C,\u00dc");
}

INSTANTIATE_TEST_SUITE_P(Faults, PluginFaultTest,
                         ::testing::Values(TFaultCase{L"zovtest_plugin_faulting.dll", L"answer", "C0000005"},
                                           TFaultCase{L"zovtest_plugin.dll", L"fault", "C0000005"},
                                           TFaultCase{L"zovtest_plugin.dll", L"fault2", "C0000005"},
                                           TFaultCase{L"zovtest_plugin.dll", L"raise", "E0DE0001"},
                                           TFaultCase{L"zovtest_plugin.dll", L"throw", "exception"},
                                           TFaultCase{L"zovtest_plugin_ansi.dll", L"fault", "C0000005"}));

TEST_F(PluginCallTest, CallbackAsksTheLibraryToStopOnceTheThreadIsTerminated) {
  const std::wstring path = Install(L"zovtest_plugin.dll", support_->Path());
  const TPluginRecord& record = Record(path);
  PluginLibraryPath = path;
  PluginParameterText = L"progress";
  // Built here and not through RunThread, because it has to be terminated before it starts; the
  // first callback then already finds the request. The answer 0 tells the library to stop, where a
  // running thread answers 1.
  TScriptThread thread;
  thread.Terminate();
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(record.CallbackAnswers[0], 0);
  EXPECT_EQ(record.CallbackAnswers[1], 0);
}

TEST_F(PluginCallTest, LibraryOutsideTheSupportFolderAndTheEngineCacheIsRefused) {
  testfixtures::TTempFolder elsewhere(L"plugin_elsewhere");
  const std::wstring outside = Install(L"zovtest_plugin.dll", elsewhere.Path());
  std::wstring answer;
  // Another temporary folder, the program's own folder, and a bare name without a folder, which
  // LoadLibrary would look up along its search order. All three must be refused.
  for (const std::wstring& path : {outside, ExeFolder() + L"zovtest_plugin.dll", std::wstring(L"zovtest_plugin.dll")}) {
    try {
      CallRunTimeExecuteW(nullptr, path, L"", L"answer", &PluginProgressCallbackW, &PluginReservedCell, answer,
                          PluginLibraryFolders());
      ADD_FAILURE() << "loaded " << WideToUtf8(path);
    } catch (const Exception& e) {
      EXPECT_THAT(WideToUtf8(e.Message()), HasSubstr("refused"));
    }
  }
  EXPECT_EQ(answer, L"");
  // The same refusal through the thread: it does not escape from the worker, but is kept as its
  // error and raised on request.
  RunThread(outside, L"answer");
  EXPECT_THAT(WideToUtf8(thread_->FatalError()), HasSubstr("lies outside the support folder and the engine cache"));
  EXPECT_THROW(thread_->RaiseCallError(), Exception);
  EXPECT_EQ(Record(outside).Calls, 0);
}

TEST_F(PluginCallTest, LibraryWhosePathIsSwappedAfterItsCheckIsNotCalled) {
  // The checked library lies in a subfolder of the support folder; between the check and the
  // load that subfolder is renamed and a link to another folder takes its name.
  const std::wstring sub = SupportFolder + L"sub";
  ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  const std::wstring checked = Install(L"zovtest_plugin.dll", sub + L"\\");
  testfixtures::TTempFolder elsewhere(L"plugin_swapped_in");
  // The same library under the same file name, so the swapped path leads to something that loads
  // without trouble and only the comparison with the checked file can stop it.
  Install(L"zovtest_plugin.dll", elsewhere.Path());
  bool swapped = false;
  const TPluginRecord* planted = nullptr;
  // Runs between the check and the load, the one moment at which the swap matters.
  PluginCheckedHook = [&](const std::wstring&) {
    swapped = MoveFileW(sub.c_str(), (SupportFolder + L"moved").c_str()) &&
              testfixtures::MakeFolderLink(sub, StripTrailingBackslash(elsewhere.Path()));
    // Held by the test through the swapped path, so that its record outlives a call.
    if (swapped) planted = &Record(checked);
  };
  std::wstring answer;
  try {
    CallRunTimeExecuteW(nullptr, checked, L"", L"answer", &PluginProgressCallbackW, &PluginReservedCell, answer,
                        PluginLibraryFolders());
    ADD_FAILURE() << "the swapped library was loaded";
  } catch (const Exception& e) {
    EXPECT_THAT(WideToUtf8(e.Message()), HasSubstr("changed between its check and its load"));
  }
  // The hook refers to local variables of this test and must be gone before they are.
  PluginCheckedHook = nullptr;
  // If the rename or the link did not work, nothing was swapped and the checks would say nothing
  // about a swap.
  ASSERT_TRUE(swapped && planted);
  EXPECT_EQ(planted->Calls, 0);
  // Removed before the support folder is cleaned up, so that the clean-up does not meet a link to
  // another folder.
  testfixtures::RemoveLeftoverLink(sub);
}

TEST_F(PluginCallTest, ALibraryLoadedIsTheFileThatWasOpened) {
  const std::wstring path = Install(L"zovtest_plugin.dll", SupportFolder);
  // An exact copy under another name: the contents are equal, so IsImageOfFile has to tell the
  // files apart by identity.
  const std::wstring other = Install(L"zovtest_plugin.dll", SupportFolder, L"other.dll");
  // Shares reading, so that LoadLibrary can open the file while this handle is held.
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  const UniqueHandle otherFile(
      CreateFileW(other.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  const UniqueModule module(LoadLibraryW(path.c_str()));
  ASSERT_TRUE(module && file && otherFile);
  EXPECT_TRUE(IsImageOfFile(module.get(), file.get()));
  EXPECT_FALSE(IsImageOfFile(module.get(), otherFile.get()));
}

TEST_F(PluginCallTest, ElevatedRunTakesLibrariesFromTheAllUsersCacheOnly) {
  // Without the override the engine chooses the cache folder itself. ALLUSERS is FALSE in both
  // halves, so only the elevation can make the difference.
  SetVariable(L"OVERRIDECACHE", L"", L"Test");
  SetVariable(L"ALLUSERS", L"FALSE", L"Test");
  // The tick count makes a name for which no folder exists; the expected lists contain it all the
  // same, so a cache folder is listed before it is made.
  ScriptValues.RevisionCode = L"{" + UIntToStr(GetTickCount()) + L"-never-made}";
  wchar_t common[MAX_PATH] = {}, local[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common), S_OK);
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local), S_OK);
  {
    // The injected state is limited to its block, so the second half starts without it.
    testfixtures::TInjectedElevation elevated(true);
    EXPECT_EQ(PluginLibraryFolders(), (std::vector<std::wstring>{SupportFolder, AppendTrailingBackslash(common) +
                                                                                  ScriptValues.RevisionCode + L"\\"}));
  }
  {
    testfixtures::TInjectedElevation plain(false);
    EXPECT_EQ(PluginLibraryFolders(), (std::vector<std::wstring>{SupportFolder, AppendTrailingBackslash(local) +
                                                                                  ScriptValues.RevisionCode + L"\\"}));
  }
  // Without a revision code no cache folder is this setup's.
  ScriptValues.RevisionCode.clear();
  EXPECT_EQ(PluginLibraryFolders(), (std::vector<std::wstring>{SupportFolder}));
}

// A 32-bit engine on 64-bit Windows, counting the redirection switches.
struct TRedirectionCounter {
  static inline int Disabled = 0;
  static inline int Reverted = 0;
  // Together with processIs64Bit set to false, the answer TRUE describes a 32-bit process on
  // 64-bit Windows, where redirection applies.
  static BOOL WINAPI IsWow64Process(HANDLE, PBOOL wow64) {
    *wow64 = TRUE;
    return TRUE;
  }
  // Only counts and reports success; the real redirection of the test process stays as it is.
  static BOOL WINAPI Disable(PVOID* old) {
    *old = nullptr;
    ++Disabled;
    return TRUE;
  }
  static BOOL WINAPI Revert(PVOID) {
    ++Reverted;
    return TRUE;
  }
};

// Replaces the Windows version and leaves the other facts real. Version 6.0 is Windows Vista and
// 6.1 is Windows 7.
class TFixedVersion : public TRealSystemFacts {
 public:
  explicit TFixedVersion(int minor) : minor_(minor) {}
  TWindowsVersion WindowsVersion() const override { return {6, minor_, 0}; }

 private:
  int minor_;
};

TEST_F(PluginCallTest, InstallerHelperRunsWithoutRedirectionBeforeWindows7Only) {
  Wow64Functions table{};
  table.processIs64Bit = false;
  table.isWow64Process = &TRedirectionCounter::IsWow64Process;
  table.disableFsRedirection = &TRedirectionCounter::Disable;
  table.revertFsRedirection = &TRedirectionCounter::Revert;
  SetWow64Functions(&table);
  TargetBitness = L"x64";
  for (const int minor : {0, 1}) {
    for (const wchar_t* name : {L"MMSIEXEC.dll", L"other.dll"}) {
      auto previous = SetSystemFacts(std::make_unique<TFixedVersion>(minor));
      // Reset for each pair of version and name, since the counts are compared per run.
      TRedirectionCounter::Disabled = TRedirectionCounter::Reverted = 0;
      RunThread(Install(L"zovtest_plugin.dll", support_->Path(), name), L"answer");
      // The real facts return right after the run, so the fixed version is in force for the
      // plug-in call alone.
      SetSystemFacts(std::move(previous));
      // Of the four pairs only 6.0 with MMSIEXEC.dll expects 1. Disabled and Reverted must agree,
      // or the thread would end with redirection still off.
      const int expected = minor == 0 && name[0] == L'M' ? 1 : 0;
      EXPECT_EQ(TRedirectionCounter::Disabled, expected) << minor << WideToUtf8(name);
      EXPECT_EQ(TRedirectionCounter::Reverted, expected) << minor << WideToUtf8(name);
      thread_.reset();
    }
  }
  // The bitness and the function table are global and are put back so that later tests do not run
  // against the counters.
  TargetBitness = L"Win32";
  SetWow64Functions(nullptr);
}

}  // namespace
}  // namespace zov
