/*
 * Runs the service actions against the real service control manager and checks the service's
 * state, its configuration, the pending inverses and the log. The service is a program beside the
 * test binary that notes what happens to it in a marker file, which the tests read back. Creating
 * and deleting services takes administrator rights. Most tests call CreateNativeService with that
 * program, while those that perform "Install Service" let the action find the program among the
 * group's files.
 */
#include "install/native/ServiceActions.h"

#include <gtest/gtest.h>

#include "engine/system/Registry.h"
#include "install/native/tests/ActionRunFixture.h"
#include "platform/files/tests/FileContentFixture.h"

namespace zov {
namespace {

using namespace std::string_literals;

TEST(ServiceDependenciesTest, NamesThenGroupsEachEndedThenOneMore) {
  struct TCase {
    const wchar_t* text;
    std::wstring list;
  };
  // Names keep their order and come before the groups, which keep theirs and their "+". In the
  // fourth row RpcSs stands second in the text and first in the list. An entry ends in a zero and
  // one more closes the list; an empty text gives just that closing zero. An empty entry between
  // two separators is dropped, since it would end the list early.
  const TCase cases[] = {
      {L"", L"\0"s},
      {L"RpcSs", L"RpcSs\0\0"s},
      {L"RpcSs[~]Tcpip", L"RpcSs\0Tcpip\0\0"s},
      {L"+NetworkProvider[~]RpcSs[~]+Base", L"RpcSs\0+NetworkProvider\0+Base\0\0"s},
      // The record carries every "~" as "$NULL$".
      {L"RpcSs[$NULL$]+Base", L"RpcSs\0+Base\0\0"s},
      {L"RpcSs[~][~]Tcpip", L"RpcSs\0Tcpip\0\0"s},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    EXPECT_EQ(BuildServiceDependencies(c.text), c.list);
  }
}

// The fixture service, created, started, stopped and deleted through the actions.
class ServiceActionsTest : public testfixtures::ActionRunFixture {
 protected:
  void SetUp() override {
    ActionRunFixture::SetUp();
    // unique_ is part of the name, because a deleted service keeps its name taken until the last
    // handle to it is closed.
    name_ = L"zovtestnd" + unique_;
    marker_ = TempPath() + L"service.txt";
    program_ = ExtractFilePath(ModuleFilePath(nullptr)) + L"zovtest_service.exe";
  }
  void TearDown() override {
    // Whatever a failing test left behind goes.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager) {
      if (SC_HANDLE service = OpenServiceW(manager, name_.c_str(), SERVICE_ALL_ACCESS)) {
        SERVICE_STATUS status{};
        // A running service would stay registered after DeleteService until it stops, so the stop
        // is asked for first. The result is ignored: a service that is stopped already refuses the
        // request.
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        DeleteService(service);
        CloseServiceHandle(service);
      }
      CloseServiceHandle(manager);
    }
    ActionRunFixture::TearDown();
  }
  // The fields of an "Install Service" record in their order. Index 6 is the target folder, which
  // a test below replaces. The marker's path comes last and is quoted, so that a blank in it does
  // not split the argument.
  TStringList InstallFields(const std::wstring& account, const std::wstring& password) {
    return TStringList{L"{cmd}", name_, L"Zov test service", L"Tells the tests what happens", L"", L"",
                       L"C:\\unused", L"0", L"FALSE", L"1", L"1", account, password, L"\"" + marker_ + L"\""};
  }
  // The service's state; 0 when it is not there.
  DWORD State() {
    // 0 can stand for a missing service because the system's own states start at 1,
    // SERVICE_STOPPED.
    DWORD state = 0;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return 0;
    if (SC_HANDLE service = OpenServiceW(manager, name_.c_str(), SERVICE_QUERY_STATUS)) {
      SERVICE_STATUS status{};
      if (QueryServiceStatus(service, &status)) state = status.dwCurrentState;
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
  }
  DWORD StartType() {
    // 0 is a real start type, SERVICE_BOOT_START, so a failed query has to answer with a value no
    // service can have.
    DWORD start = 0xFFFF;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return start;
    if (SC_HANDLE service = OpenServiceW(manager, name_.c_str(), SERVICE_QUERY_CONFIG)) {
      DWORD needed = 0;
      // Called without a buffer, the function fails but reports the size it needs. The strings lie
      // behind the structure in the same buffer, so the structure's size alone would not do.
      QueryServiceConfigW(service, nullptr, 0, &needed);
      std::vector<BYTE> buffer(needed);
      auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
      if (QueryServiceConfigW(service, config, needed, &needed)) start = config->dwStartType;
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return start;
  }
  // The marker holds UTF-16 text, so two bytes make one character.
  std::wstring Marker() {
    const std::string bytes = testfixtures::FileBytes(marker_);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  }
  // The operation is taken modulo 3: 0 starts, 1 stops, 2 stops and deletes. The result is that of
  // Perform, false when a failure aborts the run.
  bool Control(const wchar_t* operation, const wchar_t* startType = L"0", const wchar_t* argument = L"") {
    return Perform(L"Control Service", {name_, argument, operation, L"TRUE", startType});
  }
  std::wstring name_, marker_, program_;
};

// One service goes through creation, start, stop and deletion. The steps build on one another, so
// their order matters and a failed ASSERT ends the sequence.
TEST_F(ServiceActionsTest, CreatedStartedStoppedAndDeleted) {
  ASSERT_TRUE(CreateNativeService(thread_, InstallFields(L"", L""), program_));
  EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(StartType(), static_cast<DWORD>(SERVICE_DEMAND_START));
  {
    // The view object covers just this read and ends with the block, before the next actions run.
    TTargetRegistryView view;
    std::wstring description;
    int error = 0;
    EXPECT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\" + name_, L"Description",
                              error, description));
    EXPECT_EQ(description, L"Tells the tests what happens");
  }
  // The service is logged before it is created (nothing can come between the two), its
  // description's value after it.
  ASSERT_EQ(PendingCount(), 2);
  ExpectInverse(0, L"Create Service", L"Delete Service", name_);
  // The description is a registry value of its own, so its inverse is a registry one and comes
  // second.
  EXPECT_EQ(PendingNativeElements[1], L"Delete Registry");
  EXPECT_NE(LogText().find(L"        < " + name_ + L", Zov test service, Tells the tests what happens >"),
            std::wstring::npos);

  ASSERT_TRUE(Control(L"0", L"0", L"hello"));
  EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(Marker(), L"running hello");
  // Starting a running service is no failure.
  SetVariable(L"NATIVE_ERROR", L"ABORT", L"");
  // Under ABORT a reported failure would make this false. The setting stays for the rest of the
  // test, so the stop and the deletion below must pass without an error too.
  ASSERT_TRUE(Control(L"0"));

  ASSERT_TRUE(Control(L"1", L"30"));
  EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(StartType(), static_cast<DWORD>(SERVICE_DISABLED));
  EXPECT_EQ(Marker(), L"stopped");

  // Stop and delete a service that is stopped already: it goes.
  ASSERT_TRUE(Control(L"5", L"20"));  // 5 modulo 3
  EXPECT_EQ(State(), 0u);
  // The argument is empty here, so two blanks follow the comma.
  EXPECT_NE(LogText().find(L"        < " + name_ + L",  >"), std::wstring::npos);
  EXPECT_EQ(PendingCount(), 2);  // nothing logged for removal
}

TEST_F(ServiceActionsTest, TheArgumentIsHandedOnAsOneStartArgumentAnEmptyOneToo) {
  ASSERT_TRUE(CreateNativeService(thread_, InstallFields(L"", L""), program_));
  std::vector<std::vector<std::wstring>> handed;
  // Stands in for the start call, notes the arguments and passes them unchanged to the real
  // StartServiceW.
  NativeStartService = [&](SC_HANDLE service, DWORD count, const wchar_t** arguments) {
    handed.emplace_back(arguments, arguments + count);
    return StartServiceW(service, count, arguments);
  };
  // The results are kept and checked later: an ASSERT here would leave the test with
  // NativeStartService still referring to its dead locals.
  const bool started = Control(L"0", L"0", L"");
  const bool stopped = Control(L"1");
  const bool startedAgain = Control(L"0", L"0", L"two words");
  NativeStartService = nullptr;
  EXPECT_TRUE(started && stopped && startedAgain);
  // The empty argument counts as one argument, not as none, and the blank in "two words" does not
  // split it.
  EXPECT_EQ(handed, (std::vector<std::vector<std::wstring>>{{L""}, {L"two words"}}));
  EXPECT_EQ(Marker(), L"running two words");
}

TEST_F(ServiceActionsTest, TheProgramIsTheGroupsLastFileEvenWhenItsCopyWasNotAttempted) {
  // DataFolder and FileHeaderGroups are shared with other tests, so both are put back before the
  // first ASSERT can leave this one.
  const std::wstring savedData = DataFolder;
  DataFolder = TempPath() + L"data\\";
  testfixtures::MakeFile(DataFolder + L"helper.dll", "helper");
  testfixtures::MakeFile(DataFolder + L"svc.exe", "new program");
  const std::wstring target = TempPath() + L"target\\";
  testfixtures::MakeFile(target + L"svc.exe", "kept program");
  // One group of two files, with the same "{cmd}" in front that InstallFields has as its first
  // field. svc.exe is the last file and therefore the service's program.
  for (const wchar_t* line : {L"{cmd}", L"NEWHEADER", L"helper.dll", L"", L"svc.exe", L"", L"NEWHEADER"})
    FileHeaderGroups.Add(line);
  // The existing program stays; the helper before it is copied.
  SetVariable(L"NATIVE_OVERWRITE", L"NEVER", L"");
  std::vector<std::wstring> fields = InstallFields(L"", L"").Items();
  fields[6] = target;
  const bool performed = Perform(L"Install Service", fields);
  FileHeaderGroups.Clear();
  DataFolder = savedData;
  ASSERT_TRUE(performed);
  EXPECT_EQ(testfixtures::FileBytes(target + L"helper.dll"), "helper");
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_TRUE(manager);
  SC_HANDLE service = OpenServiceW(manager, name_.c_str(), SERVICE_QUERY_CONFIG);
  ASSERT_TRUE(service);
  DWORD needed = 0;
  QueryServiceConfigW(service, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(service, config, needed, &needed));
  // rfind from position 0 tests for a prefix, because the service's arguments may follow the
  // quoted program.
  EXPECT_EQ(std::wstring(config->lpBinaryPathName).rfind(L"\"" + target + L"svc.exe\"", 0), 0u)
      << WideToUtf8(config->lpBinaryPathName);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(ServiceActionsTest, MissingServiceIsIgnoredOrStopsTheRun) {
  // NATIVE_ERROR is not set by this test yet, so the failure is ignored and leaves no line for the
  // service in the log.
  EXPECT_TRUE(Control(L"0"));
  EXPECT_EQ(LogText().find(L"        < " + name_), std::wstring::npos);
  SetVariable(L"NATIVE_ERROR", L"ABORT", L"");
  EXPECT_FALSE(Control(L"1"));
  EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), L"TRUE");
}

TEST_F(ServiceActionsTest, TheAccountsPasswordNeverShows) {
  const std::wstring password = L"Zov$ecretPw1";
  // The result is left unchecked because it depends on whether the system accepts the account.
  CreateNativeService(thread_, InstallFields(L".\\zovtest-nobody", password), program_);
  // Whether or not this system takes the account, a second creation fails and reports.
  CreateNativeService(thread_, InstallFields(L".\\zovtest-nobody", password), program_);
  EXPECT_EQ(LogText().find(password), std::wstring::npos);
  EXPECT_EQ(GetVariable(L"ZOVA_thProgressText").find(password), std::wstring::npos);
}

TEST_F(ServiceActionsTest, CreationFailureIgnoredLogsNothing) {
  ASSERT_TRUE(CreateNativeService(thread_, InstallFields(L"", L""), program_));
  // The first creation left inverses of its own; they would spoil the count below.
  ClearPending();
  // The name is taken now.
  ASSERT_TRUE(CreateNativeService(thread_, InstallFields(L"", L""), program_));
  EXPECT_EQ(PendingCount(), 0);
  SetVariable(L"NATIVE_ERROR", L"ABORT", L"");
  EXPECT_FALSE(CreateNativeService(thread_, InstallFields(L"", L""), program_));
}

TEST_F(ServiceActionsTest, InstallWithoutFilesCreatesNoService) {
  // No file group was added, so there is no program for a service. The action still succeeds and
  // leaves neither a service nor an inverse.
  ASSERT_TRUE(Perform(L"Install Service", std::vector<std::wstring>(InstallFields(L"", L"").Items())));
  EXPECT_EQ(State(), 0u);
  EXPECT_EQ(PendingCount(), 0);
  EXPECT_TRUE(thread_.ByteProgress);
}

}  // namespace
}  // namespace zov
