/*
 * Runs the statements that deal with processes, windows, services and other computers, then reads
 * the outcome from script variables or from the real object that was acted on. Sleeper processes,
 * windows and services are created by small owner classes whose destructors take them away again.
 * WMI and the directory are replaced by fakes, put in through SetWmiLocatorFactory and
 * SetDirectoryQuery before Run and taken out in TearDown. The fakes keep their state in static
 * members, which outlive a test, so a test must set what it relies on. Helper functions behind the
 * parameters are checked directly, without a script run.
 */
#include "engine/statements/system/MachineStatements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "engine/system/SystemInfo.h"
#include "install/workers/RemoteMachine.h"
#include "install/workers/tests/WmiLocatorFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/threads/tests/ConditionWaitFixture.h"
#include "platform/win/ServiceHandle.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

using testfixtures::TFakeLocator;

// The helper programs must lie beside the test executable. The name is appended without a
// separator because ExtractFilePath keeps the trailing backslash.
std::wstring FixtureProgram(const wchar_t* name) { return ExtractFilePath(ModuleFilePath(nullptr)) + name; }

class MachineStatementsTest : public testing::StatementRunFixture {
 protected:
  // The cancel flag is a script variable holding the text TRUE or FALSE, so a test can cancel a
  // statement simply by setting it before Run.
  void SetUp() override {
    StatementRunFixture::SetUp();
    SilentRun = true;
    SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
  }
  // The factory, the query and SilentRun are global to the process. Left in place, a fake would
  // also answer later tests that mean to reach the real machine.
  void TearDown() override {
    SetWmiLocatorFactory(nullptr);
    SetDirectoryQuery(nullptr);
    SilentRun = false;
    StatementRunFixture::TearDown();
  }
};

// ---- Processes ------------------------------------------------------------------------------

// A sleeper under a name no other test uses, ended at the latest with the test.
class MachineSleeper {
 public:
  // The process id keeps test programs that run at the same time from finding or ending each
  // other's sleeper: process 4120 uses zovtest_machine_4120.exe.
  MachineSleeper() : folder_(L"zovmachine") {
    name_ = L"zovtest_machine_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    path_ = folder_.Path() + name_;
  }
  // A wait of zero only asks for the state: WAIT_TIMEOUT means still running. The body runs before
  // folder_ is destroyed, which matters because Windows does not delete the file of a running
  // program.
  ~MachineSleeper() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 99);
  }
  // Copies the sleeper to its unique name first, since a process is found by the name of its file.
  // On false no process is held, so Ended() tells something only after a true result.
  bool Start() {
    if (!CopyFileW(FixtureProgram(L"zovtest_sleeper.exe").c_str(), path_.c_str(), FALSE)) return false;
    // CreateProcessW may write into the command line, so it gets the buffer of a string that is
    // not const. The quotes keep a path with spaces together as one argument.
    std::wstring commandLine = L"\"" + path_ + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(path_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return false;
    process_.reset(pi.hProcess);
    CloseHandle(pi.hThread);
    return true;
  }
  // Does not wait. A test that calls it right after Run therefore also requires that the statement
  // returned only once the process was gone.
  bool Ended() const { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }
  const std::wstring& Name() const { return name_; }

 private:
  testfixtures::TTempFolder folder_;
  std::wstring name_, path_;
  UniqueHandle process_;
};

// The name is passed in upper case and through a variable, so the test also covers expansion of
// the parameter and matching without regard to case.
TEST_F(MachineStatementsTest, ProcessIsFoundEndedAndThenMissing) {
  MachineSleeper sleeper;
  ASSERT_TRUE(sleeper.Start());
  SetVariable(L"EXE", UpperCase(sleeper.Name()), L"");
  Run(L"Check Process", {L"$EXE$", L"FOUND"});
  EXPECT_EQ(GetVariable(L"FOUND"), L"TRUE");

  Run(L"Terminate Process", {L"$EXE$", L"ENDED"});
  EXPECT_EQ(GetVariable(L"ENDED"), L"TRUE");
  EXPECT_TRUE(sleeper.Ended());

  Run(L"Check Process", {L"$EXE$", L"FOUND"});
  EXPECT_EQ(GetVariable(L"FOUND"), L"FALSE");
  // Nothing left to end: that is what was wanted.
  Run(L"Terminate Process", {L"$EXE$", L"ENDED2"});
  EXPECT_EQ(GetVariable(L"ENDED2"), L"TRUE");
}

// With an empty result name there is nowhere to store the outcome, but the process must be ended
// all the same.
TEST_F(MachineStatementsTest, TerminateProcessWithoutResultStillEndsIt) {
  MachineSleeper sleeper;
  ASSERT_TRUE(sleeper.Start());
  Run(L"Terminate Process", {sleeper.Name(), L""});
  EXPECT_TRUE(sleeper.Ended());
}

// ---- Terminate Program ----------------------------------------------------------------------

// Top-level windows on a thread of their own, which record the requests they get. A message
// posted after the statement reaches the thread after every request the statement posted.
class WindowThread {
 public:
  // Window messages are handled on the thread that made the window, so the windows need a thread
  // that keeps pumping while the test thread is busy in Run. The wait makes sure that windows and
  // queue exist before the constructor returns.
  WindowThread(int matching, int others) {
    thread_ = std::thread([this, matching, others] { Body(matching, others); });
    testfixtures::WaitUntil([this] { return ready_.load(); });
  }
  // WM_QUIT ends the loop in Body, whose local windows are then destroyed on the thread that made
  // them, as Windows demands. The join must come before the members go, because Body and Proc use
  // them.
  ~WindowThread() {
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  // The requests every window got, once all that were posted before are handled.
  std::vector<std::wstring> Requests() {
    // Cleared before the post: the other way round, the thread could answer first and its answer
    // would be wiped out, leaving the wait below without an end signal.
    handled_ = false;
    PostThreadMessageW(threadId_, WM_APP, 0, 0);
    testfixtures::WaitUntil([this] { return handled_.load(); });
    // The lock is still held while the return value is copied, because Proc appends to the same
    // vector on the other thread.
    CriticalSectionLock hold(lock_);
    return requests_;
  }
  static constexpr const wchar_t* kClass = L"ZovTerminateProgramTest";

 private:
  // Notes each request as title and kind, for example "Zov Report 3 close". The object pointer is
  // set only after CreateWindowExW has returned, so messages sent during creation find it null and
  // get default handling.
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<WindowThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && (message == WM_CANCELMODE || message == WM_CLOSE)) {
      wchar_t title[64] = {};
      GetWindowTextW(window, title, 64);
      CriticalSectionLock hold(self->lock_);
      self->requests_.push_back(std::wstring(title) + (message == WM_CLOSE ? L" close" : L" cancel"));
      if (message == WM_CLOSE) return 0;  // stays, so that a second request would show
    }
    return DefWindowProcW(window, message, w, l);
  }
  // Runs on thread_. The thread id must be stored before ready_ is set, since the constructor's
  // caller may post to that id as soon as the wait ends.
  void Body(int matching, int others) {
    threadId_ = GetCurrentThreadId();
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    // The class stays registered for the life of the process, so a second WindowThread reuses it.
    // That works because Proc is static and finds its object through the window, not through the
    // class.
    RegisterClassW(&wc);
    std::vector<UniqueWindow> windows;
    for (int i = 0; i < matching + others; ++i) {
      // With 12 matching and 2 others, the titles run from "Zov Report 0" to "Zov Report 11", then
      // "Zov Other 12" and "Zov Other 13". The number makes each title unique, which is how a
      // window asked twice is noticed.
      const std::wstring title = (i < matching ? L"Zov Report " : L"Zov Other ") + std::to_wstring(i);
      windows.emplace_back(CreateWindowExW(0, kClass, title.c_str(), WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                                           wc.hInstance, nullptr));
      SetWindowLongPtrW(windows.back().get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before the test posts
    ready_ = true;
    // The comparison with zero ends the loop on WM_QUIT, which gives 0, and on an error, which
    // gives -1 and would count as true in a plain test.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // A message posted to the thread has no window. DispatchMessageW would have nobody to give
      // it to, so the marker from Requests() is answered here.
      if (msg.message == WM_APP && !msg.hwnd) {
        handled_ = true;
        continue;
      }
      DispatchMessageW(&msg);
    }
  }

  // Declared first but started only in the constructor body, when the members below, which Body
  // uses, are already initialised.
  std::thread thread_;
  std::atomic<DWORD> threadId_{0};
  std::atomic<bool> ready_{false}, handled_{false};
  CriticalSection lock_;
  std::vector<std::wstring> requests_;
};

// Twelve windows match, but only ten may be asked. Each gets a cancel and then a close, which
// makes 10 * 2 = 20 entries.
TEST_F(MachineStatementsTest, TerminateProgramAsksTenDistinctMatchingWindowsEachOnce) {
  WindowThread windows(12, 2);
  Run(L"Terminate Program", {L"Zov Report", WindowThread::kClass});
  const std::vector<std::wstring> requests = windows.Requests();
  // Must stop the test on failure: the loop below reads entries in pairs, and an odd count would
  // take it past the end.
  ASSERT_EQ(requests.size(), 20u);
  std::vector<std::wstring> closed;
  for (size_t i = 0; i < requests.size(); i += 2) {
    // Cuts off the last word, so "Zov Report 3 cancel" becomes "Zov Report 3". The pair must then
    // carry the same title, cancel before close.
    const std::wstring title = requests[i].substr(0, requests[i].rfind(L' '));
    EXPECT_EQ(requests[i], title + L" cancel");
    EXPECT_EQ(requests[i + 1], title + L" close");
    // rfind with start position 0 can match only at the beginning, so this is a test for the
    // prefix. A "Zov Other" title fails it.
    EXPECT_EQ(title.rfind(L"Zov Report ", 0), 0u) << WideToUtf8(title);
    closed.push_back(title);
  }
  std::sort(closed.begin(), closed.end());
  // std::unique compares neighbours only, hence the sort before it. Getting the end back means
  // that it dropped nothing.
  EXPECT_EQ(std::unique(closed.begin(), closed.end()), closed.end()) << "a window was asked twice";
}

// Two empty criteria must not be taken as matching every window. In the second run the title fits
// but the class does not, and that too must leave the windows alone.
TEST_F(MachineStatementsTest, TerminateProgramWithNothingToMatchAsksNobody) {
  WindowThread windows(2, 1);
  Run(L"Terminate Program", {L"", L""});
  Run(L"Terminate Program", {L"Zov Report", L"NoSuchClassAnywhere"});
  EXPECT_TRUE(windows.Requests().empty());
}

// ---- Check Service --------------------------------------------------------------------------

TEST(ServiceStateWordTest, EveryState) {
  // The index is the state number of the Windows service API, from SERVICE_STOPPED as 1 to
  // SERVICE_PAUSED as 7. Numbers outside that range, here 0, 8 and -1, count as not installed.
  const wchar_t* const words[] = {L"NOTINSTALLED", L"STOPPED",       L"STARTING", L"STOPPING", L"RUNNING",
                                  L"CONTINUE_PENDING", L"PAUSE_PENDING", L"PAUSED", L"NOTINSTALLED"};
  for (int state = 0; state <= 8; ++state) EXPECT_EQ(ServiceStateWord(state), words[state]) << state;
  EXPECT_EQ(ServiceStateWord(-1), L"NOTINSTALLED");
}

// The fixture service, made for the test and removed with it.
class MachineService {
 public:
  // Creating a service needs administrator rights. If either call fails, service_ stays empty and
  // Made() reports it. The service starts on demand, so it is stopped until Start() is called.
  MachineService() : folder_(L"zovcheckservice") {
    name_ = L"zovtestcs" + std::to_wstring(GetCurrentProcessId());
    manager_.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    const std::wstring command =
        L"\"" + FixtureProgram(L"zovtest_service.exe") + L"\" \"" + folder_.Path() + L"service.txt\"";
    service_.reset(CreateServiceW(manager_.get(), name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                  command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  }
  // The stop comes first because Windows removes a deleted service only once it has stopped and
  // its handles are closed. The stop simply fails for a service that is not running, and that
  // result is ignored.
  ~MachineService() {
    if (!service_) return;
    SERVICE_STATUS status{};
    ControlService(service_.get(), SERVICE_CONTROL_STOP, &status);
    DeleteService(service_.get());
  }
  bool Made() const { return static_cast<bool>(service_); }
  // Gives 0 when the query fails. No service state has that number, so a caller waiting for a
  // state just keeps waiting.
  DWORD State() const {
    SERVICE_STATUS status{};
    return QueryServiceStatus(service_.get(), &status) ? status.dwCurrentState : 0;
  }
  // True means only that Windows accepted the start; the service may still be starting. Callers
  // wait for State() to say SERVICE_RUNNING, and Stop() needs the same care.
  bool Start() const { return StartServiceW(service_.get(), 0, nullptr) != FALSE; }
  bool Stop() const {
    SERVICE_STATUS status{};
    return ControlService(service_.get(), SERVICE_CONTROL_STOP, &status) != FALSE;
  }
  const std::wstring& Name() const { return name_; }

 private:
  testfixtures::TTempFolder folder_;
  std::wstring name_;
  UniqueServiceHandle manager_, service_;
};

TEST_F(MachineStatementsTest, CheckServiceReportsStoppedRunningAndNotInstalled) {
  MachineService service;
  ASSERT_TRUE(service.Made());
  Run(L"Check Service", {service.Name(), L"", L"STATE"});
  EXPECT_EQ(GetVariable(L"STATE"), L"STOPPED");

  ASSERT_TRUE(service.Start());
  // Without this wait the statement could meet the service halfway and rightly store STARTING.
  ASSERT_TRUE(testfixtures::WaitUntil([&] { return service.State() == SERVICE_RUNNING; }));
  Run(L"Check Service", {service.Name(), L"", L"STATE"});
  EXPECT_EQ(GetVariable(L"STATE"), L"RUNNING");

  ASSERT_TRUE(service.Stop());
  ASSERT_TRUE(testfixtures::WaitUntil([&] { return service.State() == SERVICE_STOPPED; }));
  Run(L"Check Service", {service.Name(), L"", L"STATE"});
  EXPECT_EQ(GetVariable(L"STATE"), L"STOPPED");

  Run(L"Check Service", {L"ZovNoSuchService", L"", L"STATE"});
  EXPECT_EQ(GetVariable(L"STATE"), L"NOTINSTALLED");
}

// ---- Check Computer -------------------------------------------------------------------------

TEST(ComputerAndLimitTest, SplitsTheLimitOff) {
  // The text before the bar is the machine, the number after it the limit. A limit that is
  // missing, not a number or negative becomes 0, and an empty machine name is passed on as it is:
  // "|5" gives "" and 5.
  struct Case {
    const wchar_t* text;
    const wchar_t* machine;
    int limit;
  } cases[] = {{L"server7|30", L"server7", 30}, {L"server7", L"server7", 0}, {L"server7|0", L"server7", 0},
               {L"server7|", L"server7", 0},    {L"|5", L"", 5},             {L"server7|x", L"server7", 0},
               {L"server7|-3", L"server7", 0}};
  for (const auto& c : cases) {
    std::wstring machine;
    // No case expects -1, so a limit that the function never set would show up.
    int limit = -1;
    SplitComputerAndLimit(c.text, machine, limit);
    EXPECT_EQ(machine, c.machine) << WideToUtf8(c.text);
    EXPECT_EQ(limit, c.limit) << WideToUtf8(c.text);
  }
}

// The ending .invalid is reserved and never resolves, so the second name cannot reach a machine on
// any network.
TEST_F(MachineStatementsTest, CheckComputerReachesThisMachineAndNotAnUnknownOne) {
  Run(L"Check Computer", {L".", L"REACHED"});
  EXPECT_EQ(GetVariable(L"REACHED"), L"TRUE");
  Run(L"Check Computer", {L"zov-no-such-host.invalid|120", L"REACHED"});
  EXPECT_EQ(GetVariable(L"REACHED"), L"FALSE");
}

// A machine that does not answer: the statement gives up at its limit or at a cancellation and
// leaves the worker to end by itself.
TEST_F(MachineStatementsTest, CheckComputerGivesUpOnAMachineThatKeepsItWaiting) {
  // A manual-reset event stays signalled, so the one SetEvent below releases all the waiting
  // workers and also one that arrives later.
  UniqueHandle hold(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  TFakeLocator::Hold = hold.get();
  TFakeLocator::Answer = S_OK;
  TFakeLocator::Connections = 0;
  SetWmiLocatorFactory(&TFakeLocator::Create);
  for (const bool interactive : {false, true}) {
    SilentRun = !interactive;
    // This run can end only by its limit. The next one gives no limit and relies on the cancel
    // flag, so each way out is tested separately, in silent and in interactive mode.
    Run(L"Check Computer", {L"server7|1", L"REACHED"});
    EXPECT_EQ(GetVariable(L"REACHED"), L"FALSE");
    SetVariable(L"ZOVA_IsCancelled", L"TRUE", L"");
    Run(L"Check Computer", {L"server7", L"REACHED2"});
    EXPECT_EQ(GetVariable(L"REACHED2"), L"FALSE");
    // Taken back so that the first run of the next pass ends by its limit and not by the old
    // cancellation.
    SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
  }
  SetEvent(hold.get());
  // The released workers end; a later release frees them.
  EXPECT_TRUE(testfixtures::WaitUntil([] { return TFakeLocator::Connections >= 4; }));
  // Cleared only after the four connections (two passes with two runs each) have been counted, and
  // before the event handle closes with the test.
  TFakeLocator::Hold = nullptr;
  ReleaseRdpThreadWhenDone(nullptr);
}

// ---- Remote Run Program ---------------------------------------------------------------------

TEST(NamesThisComputerTest, LocalForms) {
  // The arguments are the name given, this computer's name and its domain. A match is an empty
  // name, a dot, the bare name or the name with its domain, without regard to case. "pc1." must
  // fail although joining PC1, a dot and an empty domain would produce it.
  EXPECT_TRUE(NamesThisComputer(L"", L"PC1", L"corp.example"));
  EXPECT_TRUE(NamesThisComputer(L".", L"PC1", L"corp.example"));
  EXPECT_TRUE(NamesThisComputer(L"pc1", L"PC1", L"corp.example"));
  EXPECT_TRUE(NamesThisComputer(L"PC1.CORP.example", L"PC1", L"corp.example"));
  EXPECT_TRUE(NamesThisComputer(L"pc1.corp.example", L"\\\\PC1", L"corp.example"));
  EXPECT_FALSE(NamesThisComputer(L"pc1.", L"PC1", L""));
  EXPECT_FALSE(NamesThisComputer(L"PC2", L"PC1", L"corp.example"));
  EXPECT_FALSE(NamesThisComputer(L"PC1.other.example", L"PC1", L"corp.example"));
}

// WMI rejects a user name and password on a local connection, so they must reach the locator only
// for another machine. The fake's E_ACCESSDENIED ends the attempt after its arguments were
// recorded.
TEST_F(MachineStatementsTest, RemoteRunProgramKeepsCredentialsOnlyForAnotherMachine) {
  ComInit com;
  SetWmiLocatorFactory(&TFakeLocator::Create);
  TFakeLocator::Hold = nullptr;
  TFakeLocator::Answer = E_ACCESSDENIED;
  SetVariable(L"PW", L"Secret#1", L"");
  Run(L"Remote Run Program", {L"C:\\Tools\\app.exe", L"/quiet", L"admin", L"$PW$", L"\\\\server7", L"$RESULT$"});
  // The leading backslashes of the machine name are gone by the time the locator sees it.
  EXPECT_EQ(TFakeLocator::Server, L"server7");
  EXPECT_EQ(TFakeLocator::User, L"admin");
  EXPECT_EQ(TFakeLocator::Password, L"Secret#1");
  const std::wstring error = GetVariable(L"RESULT");
  // 80070005 is E_ACCESSDENIED in hex. The error text must carry the code, but nothing of the
  // password.
  EXPECT_NE(error.find(L"80070005"), std::wstring::npos) << WideToUtf8(error);
  EXPECT_EQ(error.find(L"Secret"), std::wstring::npos);

  // The same credentials with this computer's own name: both must arrive empty. The result
  // variable is named "result" here and "$RESULT$" above, and both mean RESULT.
  Run(L"Remote Run Program",
      {L"C:\\Tools\\app.exe", L"", L"admin", L"$PW$", L"\\\\" + GetComputerNameText(), L"result"});
  EXPECT_EQ(TFakeLocator::User, L"");
  EXPECT_EQ(TFakeLocator::Password, L"");
  EXPECT_FALSE(GetVariable(L"RESULT").empty());
}

TEST_F(MachineStatementsTest, RemoteRunProgramStartsAProgramHereOrStoresWhyNot) {
  testfixtures::TTempFolder folder(L"zovremoterun");
  const std::wstring mark = folder.Path() + L"started.txt";
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  // An empty RESULT means success, so the variable starts with another text. A statement that
  // stored nothing would then fail the test.
  SetVariable(L"RESULT", L"unset", L"");
  Run(L"Remote Run Program",
      {std::wstring(system) + L"\\cmd.exe", L"/c echo started> \"" + mark + L"\"", L"", L"", L".", L"RESULT"});
  const std::wstring error = GetVariable(L"RESULT");
  if (!error.empty()) {
    // A failed HRESULT has its top bit set, so its hex form starts with 8 here. With such a code
    // the test is skipped; any other text is a failure.
    EXPECT_NE(error.find(L"(0x8"), std::wstring::npos) << WideToUtf8(error);
    GTEST_SKIP() << "this system's management scripting starts no process: " << WideToUtf8(error);
  }
  // The program may still be starting when Run returns, so its file is waited for.
  EXPECT_TRUE(testfixtures::WaitUntil([&] { return GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES; }));
}

// ---- Find All Computers ---------------------------------------------------------------------

TEST(DirectoryBaseTest, UserDomainOrServerAndPathAndNoQuotes) {
  // With true, the base comes from the second and third arguments: the server loses its
  // backslashes, and each part of the domain becomes a DC= entry in lower case. With false, it
  // comes from the last two arguments.
  EXPECT_EQ(DirectoryBase(true, L"\\\\DC1", L"Corp.Example.COM", L"", L""), L"DC1/DC=corp,DC=example,DC=com");
  EXPECT_EQ(DirectoryBase(false, L"\\\\DC1", L"corp.example", L"\\\\ldap7", L"OU=Labs,DC=corp"),
            L"ldap7/OU=Labs,DC=corp");
  // The base is placed between single quotes in the query text, so a path holding a quote could
  // change the query. It yields an empty base instead.
  EXPECT_EQ(DirectoryBase(false, L"", L"", L"ldap7", L"OU=x' OR '1'='1"), L"");
  EXPECT_EQ(ComputerQueryText(L"ldap7/DC=corp"),
            L"SELECT DNSHostname,primaryGroupID FROM 'LDAP://ldap7/DC=corp' WHERE objectClass='computer'");
}

// Stands in for the directory search. It hands back records and an error text together, which lets
// a test play a search that breaks off halfway, and it counts calls to show when no search was
// made.
struct DirectoryFake {
  static inline std::wstring query;
  static inline std::vector<TComputerRecord> records;
  static inline std::wstring error;
  static inline int calls = 0;
  static void Query(const std::wstring& text, std::vector<TComputerRecord>& found, std::wstring& failure) {
    ++calls;
    query = text;
    found = records;
    failure = error;
  }
};

TEST_F(MachineStatementsTest, FindAllComputersJoinsNamesAndLeavesControllersOutUnlessAsked) {
  SetDirectoryQuery(&DirectoryFake::Query);
  DirectoryFake::calls = 0;
  DirectoryFake::error.clear();
  DirectoryFake::records = {{L"dc1.corp", L"516"}, {L"pc1.corp", L"515"}, {L"dc2.corp", L"516"}, {L"pc2.corp", L"515"}};
  SetVariable(L"SERVER", L"ldap7", L"");
  // The last two parameters are path and server, in that order; the query joins them as
  // ldap7/OU=Labs. The second parameter decides whether the records with group 516 are kept.
  Run(L"Find All Computers", {L"$FOUND$", L"FALSE", L"FALSE", L"", L"OU=Labs", L"$SERVER$"});
  EXPECT_EQ(DirectoryFake::query,
            L"SELECT DNSHostname,primaryGroupID FROM 'LDAP://ldap7/OU=Labs' WHERE objectClass='computer'");
  EXPECT_EQ(GetVariable(L"FOUND"), L"pc1.corp|pc2.corp");
  Run(L"Find All Computers", {L"found", L"TRUE", L"FALSE", L"", L"OU=Labs", L"ldap7"});
  // The names keep the order in which the query delivered them.
  EXPECT_EQ(GetVariable(L"FOUND"), L"dc1.corp|pc1.corp|dc2.corp|pc2.corp");

  // A failing query keeps what it found before the error.
  DirectoryFake::records.resize(2);
  DirectoryFake::error = L"Next record: the server went away";
  Run(L"Find All Computers", {L"FOUND", L"FALSE", L"FALSE", L"", L"OU=Labs", L"ldap7"});
  EXPECT_EQ(GetVariable(L"FOUND"), L"pc1.corp");

  // A quote in the path is never pasted into the query.
  Run(L"Find All Computers", {L"FOUND", L"FALSE", L"FALSE", L"", L"OU=x' OR '1'='1", L"ldap7"});
  // Only the three runs before this one reached the query. The refused path must also empty FOUND,
  // which still held pc1.corp.
  EXPECT_EQ(DirectoryFake::calls, 3);
  EXPECT_EQ(GetVariable(L"FOUND"), L"");
}

// No fake is set here, so the real query runs. The reserved host name makes it fail on a system
// with a directory provider as well.
TEST_F(MachineStatementsTest, FindAllComputersWithoutADirectoryFindsNothing) {
  // Wine has no directory provider: the query fails and the result is empty.
  Run(L"Find All Computers", {L"FOUND", L"FALSE", L"FALSE", L"", L"DC=corp", L"zov-no-such-host.invalid"});
  EXPECT_EQ(GetVariable(L"FOUND"), L"");
}

}  // namespace
}  // namespace zov
