/*
 * Exercises the account, privilege, shutdown, process, service, window and folder helpers, partly
 * against fakes and partly against the running Windows. Account and shutdown calls go through
 * replaceable function tables: a test installs a fake table, calls the helper, reads what the fake
 * recorded and installs nullptr again at the end. The fakes are static functions with no object to
 * write to, so their records are static too and last until a test clears them. The process tests
 * start a separate sleeper program and watch it through its handle. The window test pumps its own
 * messages, because its window belongs to the test thread.
 */
#include "engine/system/WindowsHelpers.h"

#include <gtest/gtest.h>
#include <lm.h>
#include <sddl.h>

#include <map>
#include <vector>

#include "engine/system/Wow64.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/threads/tests/ConditionWaitFixture.h"
#include "platform/win/WinHandles.h"

using namespace zov;
using zov::testfixtures::TTempFolder;

namespace {

// Fake account functions: record what reached them and answer from small tables.
struct AccountFake {
  struct Call {
    std::wstring what;
    std::wstring server;  // "<local>" for a null server
    std::wstring name;
    DWORD level = 0;
  };
  static inline std::vector<Call> calls;
  static inline USER_INFO_2 lastUser{};
  static inline std::wstring lastPassword, lastUserName, lastComment, lastFullName;
  static inline std::wstring lastGroupComment;
  static inline std::vector<BYTE> lastMemberSid;
  static inline DWORD lastMemberCount = 0;
  // Returned by the user and group add and delete calls. AddMembers ignores it and returns 0, so a
  // failed user creation can still be followed by a successful membership.
  static inline DWORD status = 0;
  static inline std::map<std::wstring, std::wstring> localNames;  // SID text -> local name
  static inline bool userKnown = true;
  // Makes only the lookup with large enough buffers fail; the size query before it still behaves
  // normally.
  static inline bool secondLookupFails = false;

  static std::wstring Server(const wchar_t* s) { return s ? s : L"<local>"; }
  static DWORD UserAdd(const wchar_t* server, DWORD level, BYTE* info, DWORD*) {
    calls.push_back({L"UserAdd", Server(server), L"", level});
    // A shallow copy: the string pointers in it still point into the caller's memory and may be
    // stale once this call returns. The texts are therefore copied out one by one below, and tests
    // should read those copies.
    lastUser = *reinterpret_cast<USER_INFO_2*>(info);
    lastUserName = lastUser.usri2_name;
    lastPassword = lastUser.usri2_password;
    lastComment = lastUser.usri2_comment;
    lastFullName = lastUser.usri2_full_name;
    return status;
  }
  static DWORD UserDel(const wchar_t* server, const wchar_t* name) {
    calls.push_back({L"UserDel", Server(server), name, 0});
    return status;
  }
  static DWORD GroupAdd(const wchar_t* server, DWORD level, BYTE* info, DWORD*) {
    auto* group = reinterpret_cast<LOCALGROUP_INFO_1*>(info);
    calls.push_back({L"GroupAdd", Server(server), group->lgrpi1_name, level});
    lastGroupComment = group->lgrpi1_comment;
    return status;
  }
  static DWORD GroupDel(const wchar_t* server, const wchar_t* name) {
    calls.push_back({L"GroupDel", Server(server), name, 0});
    return status;
  }
  static DWORD AddMembers(const wchar_t* server, const wchar_t* group, DWORD level, BYTE* members, DWORD count) {
    calls.push_back({L"AddMembers", Server(server), group, level});
    auto* member = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_0*>(members);
    BYTE* sid = static_cast<BYTE*>(member->lgrmi0_sid);
    // A SID carries its own length, so it can be copied without a size from the caller. The copy
    // is needed because the caller's buffer need not outlive the call. Only the first member is
    // kept; the count is recorded apart from it.
    lastMemberSid.assign(sid, sid + GetLengthSid(member->lgrmi0_sid));
    lastMemberCount = count;
    return 0;
  }
  // Every user has the SID S-1-5-21-1-2-3-1001.
  static bool LookupName(const wchar_t* system, const wchar_t* name, PSID sid, DWORD* sidSize, wchar_t* domain,
                         DWORD* domainSize, SID_NAME_USE* use) {
    calls.push_back({L"LookupName", Server(system), name, 0});
    if (!userKnown) {
      SetLastError(ERROR_NONE_MAPPED);
      return false;
    }
    DWORD needed = GetLengthSid(UserSid());
    // Follows the two-step protocol of LookupAccountNameW: with a missing or too small buffer both
    // sizes are set and the call fails with ERROR_INSUFFICIENT_BUFFER, then the caller allocates
    // and asks again. The domain "PC" takes 3 characters with its terminator, so 4 is enough.
    if (!sid || *sidSize < needed || *domainSize < 4) {
      *sidSize = needed;
      *domainSize = 4;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    // Placed after the size check, so that the caller gets its sizes first and meets this error
    // only on the second call.
    if (secondLookupFails) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    CopySid(*sidSize, sid, UserSid());
    wcscpy(domain, L"PC");
    *use = SidTypeUser;
    return true;
  }
  static bool LookupSid(const wchar_t*, PSID sid, wchar_t* name, DWORD* nameSize, wchar_t* domain, DWORD* domainSize,
                        SID_NAME_USE* use) {
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(sid, &text);
    // ConvertSidToStringSidW allocates the text and leaves freeing it to its caller; the owner
    // does that on each way out of the function.
    UniqueLocal owner(text);
    auto it = localNames.find(text);
    if (it == localNames.end()) {
      SetLastError(ERROR_NONE_MAPPED);
      return false;
    }
    // The size counts the terminator: "Benutzer" has 8 characters and asks for 9, and "BUILTIN"
    // with its 7 asks for 8.
    DWORD needed = static_cast<DWORD>(it->second.size() + 1);
    if (!name || *nameSize < needed) {
      *nameSize = needed;
      *domainSize = 8;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    wcscpy(name, it->second.c_str());
    wcscpy(domain, L"BUILTIN");
    *use = SidTypeAlias;
    return true;
  }
  static bool ConvertSid(const wchar_t* text, PSID* sid) { return ConvertStringSidToSidW(text, sid) != FALSE; }

  static PSID UserSid() {
    // Built on first use and kept for the whole run, so callers may hold the pointer and must not
    // free it.
    static PSID sid = [] {
      PSID s = nullptr;
      ConvertStringSidToSidW(L"S-1-5-21-1-2-3-1001", &s);
      return s;
    }();
    return sid;
  }
  static AccountFunctions Table() {
    return AccountFunctions{UserAdd, UserDel, GroupAdd, GroupDel, AddMembers, LookupName, LookupSid, ConvertSid};
  }
  // The groups in the order in which they were added, so a test can compare both the choice and
  // the order.
  static std::vector<std::wstring> MemberGroups() {
    std::vector<std::wstring> groups;
    for (const auto& c : calls)
      if (c.what == L"AddMembers") groups.push_back(c.name);
    return groups;
  }
};

class AccountTest : public ::testing::Test {
 protected:
  // Resets the static records that the previous test may have changed. The last... values are not
  // reset, so they mean something only after a matching call in the same test.
  void SetUp() override {
    AccountFake::calls.clear();
    AccountFake::status = 0;
    // The local names differ from the English ones on purpose: a name passed through without
    // translation shows up at once.
    AccountFake::localNames = {{L"S-1-5-32-544", L"Administratoren"}, {L"S-1-5-32-545", L"Benutzer"}};
    AccountFake::userKnown = true;
    AccountFake::secondLookupFails = false;
    table_ = AccountFake::Table();
    SetAccountFunctions(&table_);
  }
  // Runs before the fixture is destroyed, so the helpers do not keep a pointer to a table_ that is
  // gone.
  void TearDown() override { SetAccountFunctions(nullptr); }
  AccountFunctions table_{};
};

TStringList Groups(std::initializer_list<const wchar_t*> names) {
  TStringList list;
  for (const wchar_t* n : names) list.Add(n);
  return list;
}

}  // namespace

TEST_F(AccountTest, CreateUserAccountFillsLevelTwoInformation) {
  // Each choice adds one bit to the base value 0x1: 0x40 for a password the user cannot change,
  // 0x10000 for one that never expires and 0x2 for a disabled account. All three together give 0x1
  // + 0x40 + 0x10000 + 0x2 = 0x10043.
  struct Case {
    bool cannotChange, neverExpires, disabled;
    DWORD flags;
  } cases[] = {
      {false, false, false, 0x1},      {true, false, false, 0x41},  {false, true, false, 0x10001},
      {false, false, true, 0x3},       {true, true, true, 0x10043},
  };
  for (const auto& c : cases) {
    AccountFake::calls.clear();
    EXPECT_EQ(CreateUserAccount(L"", L"jdoe", L"John Doe", L"a comment", L"s3cret!", c.cannotChange, c.neverExpires,
                                c.disabled, TStringList()),
              0u);
    // With an empty group list nothing follows the creation, not even a lookup of the user's SID.
    ASSERT_EQ(AccountFake::calls.size(), 1u);
    EXPECT_EQ(AccountFake::calls[0].level, 2u);
    // An empty server name must reach the API as a null pointer, which stands for the local
    // computer.
    EXPECT_EQ(AccountFake::calls[0].server, L"<local>");
    EXPECT_EQ(AccountFake::lastUserName, L"jdoe");
    EXPECT_EQ(AccountFake::lastPassword, L"s3cret!");
    EXPECT_EQ(AccountFake::lastComment, L"a comment");
    EXPECT_EQ(AccountFake::lastFullName, L"John Doe");
    EXPECT_EQ(AccountFake::lastUser.usri2_priv, static_cast<DWORD>(USER_PRIV_USER));
    // All bits set is TIMEQ_FOREVER: the account does not expire.
    EXPECT_EQ(AccountFake::lastUser.usri2_acct_expires, static_cast<DWORD>(-1));
    EXPECT_EQ(AccountFake::lastUser.usri2_flags, c.flags);
    EXPECT_EQ(AccountFake::lastUser.usri2_home_dir, nullptr);
    EXPECT_EQ(AccountFake::lastUser.usri2_max_storage, 0u);
  }
}

TEST_F(AccountTest, CreateUserAccountAddsToLocalNamesOfBuiltInGroupsEvenWhenUserExists) {
  AccountFake::status = NERR_UserExists;
  // An existing user does not stop the group part, and the creation status is what comes back, not
  // the 0 of the member calls. A built-in name goes through its SID to the local name:
  // "administrators" becomes S-1-5-32-544 and then "Administratoren", "Users" becomes S-1-5-32-545
  // and then "Benutzer".
  DWORD status = CreateUserAccount(L"\\\\srv", L"jdoe", L"", L"", L"pw", false, false, false,
                                   Groups({L"administrators", L"Users", L"Guests", L"Sales Team"}));
  EXPECT_EQ(status, static_cast<DWORD>(NERR_UserExists));
  // Guests has no local name in the fake: skipped; Sales Team is no built-in group: as written.
  EXPECT_EQ(AccountFake::MemberGroups(), (std::vector<std::wstring>{L"Administratoren", L"Benutzer", L"Sales Team"}));
  // The server must be passed on to the name lookup and member calls as well, or the SID would
  // come from the wrong computer. LookupSid keeps no record, so it is not covered here.
  for (const auto& c : AccountFake::calls) {
    EXPECT_EQ(c.server, L"\\\\srv") << c.what;
    if (c.what == L"AddMembers") {
      EXPECT_EQ(c.level, 0u);
    }
  }
  EXPECT_EQ(AccountFake::lastMemberCount, 1u);
  ASSERT_EQ(AccountFake::lastMemberSid.size(), GetLengthSid(AccountFake::UserSid()));
  EXPECT_TRUE(EqualSid(AccountFake::lastMemberSid.data(), AccountFake::UserSid()));
}

TEST_F(AccountTest, AddUserToLocalGroupReturnsZeroWithoutAddingWhenNothingToAdd) {
  // An empty group or user name is answered before any system call is made.
  EXPECT_EQ(AddUserToLocalGroup(L"", L"jdoe", L""), 0u);
  EXPECT_EQ(AddUserToLocalGroup(L"", L"", L"Users"), 0u);
  EXPECT_TRUE(AccountFake::calls.empty());

  // A failed lookup also gives 0, so a caller cannot take 0 as proof that the user is now in the
  // group.
  AccountFake::userKnown = false;
  EXPECT_EQ(AddUserToLocalGroup(L"", L"ghost", L"Users"), 0u);
  AccountFake::userKnown = true;
  // Here the size query goes as usual and the lookup that should fill the buffers fails; no member
  // may be added with the unfilled SID.
  AccountFake::secondLookupFails = true;
  EXPECT_EQ(AddUserToLocalGroup(L"", L"jdoe", L"Users"), 0u);
  EXPECT_TRUE(AccountFake::MemberGroups().empty());
}

TEST_F(AccountTest, GroupAndDeleteCallsPassArgumentsAndStatus) {
  // Each call gets a status of its own, so a result that was swallowed or replaced by another
  // would be noticed.
  AccountFake::status = NERR_GroupExists;
  EXPECT_EQ(CreateLocalGroup(L"", L"Sales", L"the sales team"), static_cast<DWORD>(NERR_GroupExists));
  ASSERT_EQ(AccountFake::calls.size(), 1u);
  EXPECT_EQ(AccountFake::calls[0].name, L"Sales");
  EXPECT_EQ(AccountFake::calls[0].level, 1u);
  EXPECT_EQ(AccountFake::lastGroupComment, L"the sales team");

  AccountFake::status = NERR_GroupNotFound;
  EXPECT_EQ(DeleteLocalGroup(L"\\\\srv", L"Sales"), static_cast<DWORD>(NERR_GroupNotFound));
  AccountFake::status = NERR_UserNotFound;
  EXPECT_EQ(DeleteUserAccount(L"", L"jdoe"), static_cast<DWORD>(NERR_UserNotFound));
  // The calls are not cleared in between: index 0 is still the group creation, and the two
  // deletions follow at 1 and 2.
  ASSERT_EQ(AccountFake::calls.size(), 3u);
  EXPECT_EQ(AccountFake::calls[1].what, L"GroupDel");
  EXPECT_EQ(AccountFake::calls[1].server, L"\\\\srv");
  EXPECT_EQ(AccountFake::calls[2].what, L"UserDel");
  EXPECT_EQ(AccountFake::calls[2].name, L"jdoe");
}

TEST_F(AccountTest, SidToAccountNameWithoutConversionFunctionFails) {
  // The helpers read table_ through the installed pointer, so this change takes effect at once.
  // With the function in place the fake would answer "Administratoren".
  table_.convertStringSidToSid = nullptr;
  std::wstring name = L"unchanged";
  EXPECT_FALSE(SidToAccountName(L"S-1-5-32-544", name));
  // On failure the output keeps what the caller had in it.
  EXPECT_EQ(name, L"unchanged");
}

TEST(WindowsHelpers, WellKnownGroupSids) {
  // Names are compared without regard to case but as a whole: a translated name or a trailing
  // blank gives an empty text. Empty means that the name is no built-in group, and
  // CreateUserAccount then uses it as written.
  struct Case {
    const wchar_t* name;
    const wchar_t* sid;
  } cases[] = {
      {L"Administrators", L"S-1-5-32-544"}, {L"ADMINISTRATORS", L"S-1-5-32-544"},
      {L"backup operators", L"S-1-5-32-551"}, {L"Cryptographic Operators", L"S-1-5-32-569"},
      {L"Distributed COM Users", L"S-1-5-32-562"}, {L"Event Log Readers", L"S-1-5-32-573"},
      {L"Guests", L"S-1-5-32-546"}, {L"Network Configuration Operators", L"S-1-5-32-556"},
      {L"Performance Log Users", L"S-1-5-32-559"}, {L"Performance Monitor Users", L"S-1-5-32-558"},
      {L"Power Users", L"S-1-5-32-547"}, {L"Remote Desktop Users", L"S-1-5-32-555"},
      {L"Replicator", L"S-1-5-32-552"}, {L"Users", L"S-1-5-32-545"},
      {L"Administratoren", L""}, {L"Users ", L""}, {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(WellKnownGroupSid(c.name), c.sid) << c.name;
}

TEST(WindowsHelpers, SidToAccountNameOfWellKnownSids) {
  // No fake is installed here, so the names come from the running system and are expected in
  // English. The last SID is well formed but has no account, so it fails in the lookup, while "not
  // a sid" already fails in the conversion.
  struct Case {
    const wchar_t* sid;
    bool ok;
    const wchar_t* name;
  } cases[] = {
      {L"S-1-5-32-544", true, L"Administrators"},
      {L"S-1-5-32-545", true, L"Users"},
      {L"S-1-5-18", true, L"SYSTEM"},
      {L"not a sid", false, L""},
      {L"", false, L""},
      {L"S-1-5-21-1-2-3-98765", false, L""},
  };
  for (const auto& c : cases) {
    std::wstring name;
    EXPECT_EQ(SidToAccountName(c.sid, name), c.ok) << c.sid;
    if (c.ok) {
      EXPECT_EQ(name, c.name) << c.sid;
    }
  }
}

TEST(WindowsHelpers, SystemNetApiIsBoundAndCalled) {
  // Under Wine these change nothing lasting; they must bind and answer without raising.
  EXPECT_NO_THROW(DeleteLocalGroup(L"", L"zovNoSuchGroup"));
  EXPECT_NO_THROW(DeleteUserAccount(L"", L"zovNoSuchUser"));
}

TEST(WindowsHelpers, SetTokenPrivilege) {
  // A privilege can be switched only if the process token holds it. Ordinary user tokens hold this
  // one, so the test needs no elevated rights; the name in the third call cannot be resolved.
  EXPECT_TRUE(SetTokenPrivilege(L"SeShutdownPrivilege", true));
  EXPECT_TRUE(SetTokenPrivilege(L"SeShutdownPrivilege", false));
  EXPECT_FALSE(SetTokenPrivilege(L"SeNoSuchPrivilege", true));
}

namespace {
struct ShutdownFake {
  // Both fake functions write to this one list, which is what makes their order visible.
  static inline std::vector<std::wstring> events;
  static inline UINT flags = 0;
  // Starts at 1 so that the 0 expected later must have been passed in.
  static inline DWORD reason = 1;
  static inline BOOL accept = TRUE;
  static bool SetPrivilege(const std::wstring& name, bool enable) {
    events.push_back(name + (enable ? L" on" : L" off"));
    return false;  // a failure here does not stop the shutdown
  }
  static BOOL WINAPI Exit(UINT f, DWORD r) {
    events.push_back(L"exit");
    flags = f;
    reason = r;
    return accept;
  }
};
}  // namespace

TEST(WindowsHelpers, ShutdownWindowsEnablesPrivilegeFirstAndPassesFlags) {
  // Both functions are replaced, so the test does not shut down the machine it runs on. The fake
  // privilege call reports failure, and the exit call must still follow it.
  ShutdownFunctions table{ShutdownFake::SetPrivilege, ShutdownFake::Exit};
  SetShutdownFunctions(&table);
  EXPECT_TRUE(ShutdownWindows(EWX_REBOOT));
  EXPECT_EQ(ShutdownFake::events, (std::vector<std::wstring>{L"SeShutdownPrivilege on", L"exit"}));
  EXPECT_EQ(ShutdownFake::flags, static_cast<UINT>(EWX_REBOOT));
  EXPECT_EQ(ShutdownFake::reason, 0u);
  ShutdownFake::accept = FALSE;
  // The result is that of the exit function; the privilege result plays no part in it.
  EXPECT_FALSE(ShutdownWindows(EWX_LOGOFF));
  // The table is a local variable and must be uninstalled before the function returns.
  SetShutdownFunctions(nullptr);
}

namespace {

std::wstring OwnExeName() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  // Without a backslash find_last_of gives npos, and npos + 1 wraps round to 0, so the whole text
  // is returned.
  return p.substr(p.find_last_of(L'\\') + 1);
}

std::wstring SleeperPath() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring exe(path, n);
  // The sleeper is expected in the folder of the test program; the + 1 keeps the backslash in the
  // folder part.
  return exe.substr(0, exe.find_last_of(L'\\') + 1) + L"zovtest_sleeper.exe";
}

// A child process that waits a minute; ended by the test or at the latest by itself.
struct Child {
  // Keeps the process id for the tests. The two handles in it are owned by the members below once
  // Start has succeeded.
  PROCESS_INFORMATION pi{};
  UniqueHandle process, thread;
  bool Start(const std::wstring& marker = L"", const std::wstring& exe = SleeperPath()) {
    // The quotes keep a path with blanks together as one argument. The line is built in a local
    // string because CreateProcessW needs a buffer that it may write to.
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!marker.empty()) commandLine += L" " + marker;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return false;
    process.reset(pi.hProcess);
    thread.reset(pi.hThread);
    if (marker.empty()) return true;
    // With a marker, Start returns only after the child has created this second file, so the child
    // is known to be up. Without one it returns as soon as the process exists.
    const std::wstring ready = marker + L".ready";
    // Deleted only once it exists and the child has closed it.
    return testfixtures::WaitUntil([&] { return DeleteFileW(ready.c_str()) != FALSE; });
  }
  ~Child() {
    // A wait of 0 only asks whether the child is still running. Ending it here keeps it from
    // outliving a test that an ASSERT left early. The handles are closed after this body, when the
    // members are destroyed.
    if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process.get(), 99);
  }
};

}  // namespace

TEST(WindowsHelpers, ProcessLookupFindsAProcessByItsFileNameInAnyCase) {
  // Other instances of this test program may run beside it: the process looked up is a
  // child under a name of its own.
  EXPECT_TRUE(IsProcessRunning(LowerCase(OwnExeName())));
  TTempFolder folder(L"zovlookup");
  // The process id in the name keeps test programs that run side by side from finding each other's
  // child.
  const std::wstring name = L"zovtest_Lookup_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  ASSERT_TRUE(CopyFileW(SleeperPath().c_str(), (folder.Path() + name).c_str(), TRUE));
  {
    Child child;
    ASSERT_TRUE(child.Start(L"", folder.Path() + name));
    EXPECT_EQ(FindProcessId(name), child.pi.dwProcessId);
    EXPECT_EQ(FindProcessId(UpperCase(name)), child.pi.dwProcessId);
    EXPECT_TRUE(IsProcessRunning(LowerCase(name)));
    TerminateProcess(child.process.get(), 0);
    // TerminateProcess only starts the end of the process. Without the wait the lookup after the
    // block could still find the child, and its program file could still be in use.
    WaitForSingleObject(child.process.get(), INFINITE);
  }
  EXPECT_FALSE(IsProcessRunning(name));
  EXPECT_FALSE(IsProcessRunning(L"zov-no-such-process.exe"));
  // 0 stands for not found, also for an empty name.
  EXPECT_EQ(FindProcessId(L"zov-no-such-process.exe"), 0u);
  EXPECT_EQ(FindProcessId(L""), 0u);
}

namespace {

std::wstring MarkerPath() {
  wchar_t folder[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder, n) + L"zovtest_sleeper_" + std::to_wstring(GetCurrentProcessId()) + L".mark";
}

// A world where every other process has the other bitness.
BOOL WINAPI OtherBitnessIsWow64Process(HANDLE process, PBOOL wow64) {
  *wow64 = process == GetCurrentProcess() ? FALSE : TRUE;
  return TRUE;
}

}  // namespace

TEST(WindowsHelpers, TerminateProcessSafelyEndsAChildWithTheExitCode) {
  const std::wstring marker = MarkerPath();
  // With equal bitness the child is ended by a thread started inside it, which leaves the marker
  // file. With different bitness a function address from this process would not fit the child, so
  // it must be ended from outside, without a marker. The exit code must arrive both ways.
  struct Case {
    bool otherBitness;
    UINT code;
  } cases[] = {{false, 0}, {false, 7}, {true, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.otherBitness << " " << c.code);
    // A marker left by the case before would make the check at the end of the loop meaningless.
    DeleteFileW(marker.c_str());
    // A copy of the system table in which one function is replaced: it reports the test itself as
    // no WOW64 process and other processes as WOW64, so the two sides seem to differ.
    Wow64Functions world = SystemWow64Functions();
    world.isWow64Process = OtherBitnessIsWow64Process;
    if (c.otherBitness) SetWow64Functions(&world);
    Child child;
    ASSERT_TRUE(child.Start(marker));
    EXPECT_TRUE(TerminateProcessSafely(child.pi.dwProcessId, c.code));
    SetWow64Functions(nullptr);
    // A wait of 0 must succeed: TerminateProcessSafely may return only after the process has
    // really ended.
    ASSERT_EQ(WaitForSingleObject(child.process.get(), 0), WAIT_OBJECT_0);
    // Matches none of the codes in the table, so a value that was not filled in would be noticed.
    DWORD exitCode = 12345;
    GetExitCodeProcess(child.process.get(), &exitCode);
    EXPECT_EQ(exitCode, c.code);
    // Only a remote thread leaves the marker.
    EXPECT_EQ(GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES, !c.otherBitness);
  }
  DeleteFileW(marker.c_str());
}

TEST(WindowsHelpers, TerminateProcessSafelyOfEndedOrMissingProcess) {
  Child child;
  ASSERT_TRUE(child.Start());
  TerminateProcess(child.process.get(), 3);
  WaitForSingleObject(child.process.get(), INFINITE);
  // Our handle keeps the id alive: it has ended, which is what was asked.
  EXPECT_TRUE(TerminateProcessSafely(child.pi.dwProcessId, 0));

  for (DWORD id : {0u, 0x7FFFFFF0u}) {
    // Cleared first, so that a value other than 0 afterwards comes from the call. Callers can thus
    // ask GetLastError for the reason of a failure.
    SetLastError(0);
    EXPECT_FALSE(TerminateProcessSafely(id, 0)) << id;
    EXPECT_NE(GetLastError(), 0u);
  }
}

TEST(WindowsHelpers, GetServiceState) {
  int state = GetServiceState(L"", L"RpcSs");
  // The states run from SERVICE_STOPPED, 1, to SERVICE_PAUSED, 7. A service that does not exist
  // and an empty name both give -1.
  EXPECT_GE(state, 1);
  EXPECT_LE(state, 7);
  EXPECT_EQ(GetServiceState(L"", L"ZovNoSuchService"), -1);
  EXPECT_EQ(GetServiceState(L"", L""), -1);
}

namespace {

struct TestWindow {
  static inline std::vector<UINT> messages;
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_CANCELMODE || message == WM_CLOSE) messages.push_back(message);
    // DefWindowProcW would destroy the window on WM_CLOSE. Answering it here leaves that to the
    // UniqueWindow that owns it.
    if (message == WM_CLOSE) return 0;  // the test destroys it
    return DefWindowProcW(window, message, w, l);
  }
  UniqueWindow window;
  TestWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZovFindOrCloseTestClass";
    RegisterClassW(&wc);
    window.reset(CreateWindowExW(0, wc.lpszClassName, L"Zov find me 4711", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                 nullptr, nullptr, wc.hInstance, nullptr));
  }
  // Posted messages reach Proc only when this thread fetches them. PeekMessageW returns at once
  // when the queue is empty, where GetMessageW would wait.
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
};

}  // namespace

TEST(WindowsHelpers, FindOrCloseWindow) {
  TestWindow w;
  ASSERT_TRUE(w.window);
  w.Pump();
  // Messages from the creation of the window must not count as an effect of the calls below.
  TestWindow::messages.clear();
  // Each part may stand anywhere in the class name or title, case counts, and both parts must fit
  // the same window. Two empty parts find nothing, although an empty part alone fits any text;
  // otherwise a close request could hit an arbitrary window.
  struct Case {
    const wchar_t* classPart;
    const wchar_t* titlePart;
    bool found;
  } cases[] = {
      {L"FindOrCloseTest", L"", true},  {L"", L"find me 4711", true}, {L"ZovFindOrClose", L"Zov find", true},
      {L"findorclosetest", L"", false}, {L"ZovFindOrClose", L"4712", false}, {L"", L"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindOrCloseWindow(c.classPart, c.titlePart, false), c.found) << c.classPart << "|" << c.titlePart;
  // Had a plain search posted something, it would be delivered here and seen in the list.
  w.Pump();
  EXPECT_TRUE(TestWindow::messages.empty());

  EXPECT_TRUE(FindOrCloseWindow(L"ZovFindOrCloseTestClass", L"4711", true));
  w.Pump();
  // WM_CANCELMODE has to come first: it ends a menu or mouse capture that could keep the window
  // from handling the close.
  EXPECT_EQ(TestWindow::messages, (std::vector<UINT>{WM_CANCELMODE, WM_CLOSE}));
}

TEST(WindowsHelpers, FactsOfTheRunningWindows) {
  // Wine reports a workstation without desktop composition.
  EXPECT_FALSE(IsServerWindows());
  EXPECT_FALSE(IsDwmCompositionEnabled());
}

TEST(WindowsHelpers, ModuleStartUpFillsFolderValues) {
  InitializeWindowsHelpersModule();
  wchar_t windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  // GetWindowsDirectoryW gives the folder without a backslash at the end; the helper values carry
  // one, so a file name can be appended directly.
  EXPECT_EQ(HelperWindowsFolder, std::wstring(windows, n) + L"\\");
  EXPECT_EQ(HelperSystemFolder, SystemFolderForTarget());
  ASSERT_FALSE(HelperTempFolder.empty());
  EXPECT_EQ(HelperTempFolder.back(), L'\\');
  if (sizeof(void*) == 8) {
    // A "Win32" target sees the 32-bit system folder.
    EXPECT_NE(LowerCase(HelperSystemFolder).find(L"syswow64"), std::wstring::npos) << HelperSystemFolder;
  }
}
