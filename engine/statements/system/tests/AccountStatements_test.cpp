/*
 * Runs the user, group and share statements against a fake of the Windows account functions and
 * compares the calls they make. The fixture installs two tables of function pointers before each
 * test and takes them away afterwards; in between, the fake adds one line of text per change to a
 * shared list. It also answers name and SID lookups, so the step from English group names to local
 * ones gives the same result on any system. The list is static and is cleared during set-up, which
 * lets a test compare it whole and in order.
 */
#include "engine/statements/system/AccountStatements.h"

#include <gtest/gtest.h>
#include <lm.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "engine/core/VariableStore.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

// Wine makes no lasting users, groups or shares: the statements' calls are recorded instead.
struct MachineAccountsFake {
  // Plain function pointers carry no object, so what the fake records has to be static.
  static inline std::vector<std::wstring> calls;
  static inline std::wstring password;
  static inline DWORD userFlags = 0;
  static inline SHARE_INFO_2 share{};
  static inline std::wstring sharePath, shareRemark;

  // A null server adds nothing, while an empty text would still add " on ". The expected lines
  // without a suffix therefore also check that an empty server parameter arrives as null.
  static std::wstring On(const wchar_t* server) { return server ? std::wstring(L" on ") + server : std::wstring(); }
  static DWORD UserAdd(const wchar_t* server, DWORD, BYTE* info, DWORD*) {
    const auto* user = reinterpret_cast<const USER_INFO_2*>(info);
    calls.push_back(L"add user " + std::wstring(user->usri2_name) + L" (" + user->usri2_full_name + L", " +
                    user->usri2_comment + L")" + On(server));
    // Copied into a string, because the structure belongs to the caller and may be gone when the
    // test looks at it.
    password = user->usri2_password;
    userFlags = user->usri2_flags;
    return NERR_UserExists;  // the groups are joined all the same
  }
  static DWORD UserDel(const wchar_t* server, const wchar_t* name) {
    calls.push_back(L"delete user " + std::wstring(name) + On(server));
    // Reports a missing user, and the group test goes on to delete a group afterwards, so this
    // result must not stop the script.
    return NERR_UserNotFound;
  }
  static DWORD GroupAdd(const wchar_t* server, DWORD, BYTE* info, DWORD*) {
    const auto* group = reinterpret_cast<const LOCALGROUP_INFO_1*>(info);
    calls.push_back(L"add group " + std::wstring(group->lgrpi1_name) + L" (" + group->lgrpi1_comment + L")" +
                    On(server));
    return 0;
  }
  static DWORD GroupDel(const wchar_t* server, const wchar_t* name) {
    calls.push_back(L"delete group " + std::wstring(name) + On(server));
    return 0;
  }
  static DWORD AddMembers(const wchar_t* server, const wchar_t* group, DWORD, BYTE*, DWORD) {
    // Records the group and server only; the member passed in is not checked.
    calls.push_back(L"join " + std::wstring(group) + On(server));
    return 0;
  }
  // Gives the same SID for whatever name is asked, so it does not test which account was looked
  // up.
  static bool LookupName(const wchar_t*, const wchar_t*, PSID sid, DWORD* sidSize, wchar_t* domain,
                         DWORD* domainSize, SID_NAME_USE* use) {
    static BYTE user[SECURITY_MAX_SID_SIZE];
    // The SID is built once, on the first call; the initializer fills the buffer and yields its
    // length.
    static DWORD userSize = [] {
      PSID s = nullptr;
      ConvertStringSidToSidW(L"S-1-5-21-1-2-3-1001", &s);
      const DWORD size = GetLengthSid(s);
      CopySid(size, user, s);
      LocalFree(s);
      return size;
    }();
    // Follows the Windows pattern of two calls: the first, with no buffer or one too small, fails
    // but reports the sizes needed, and the second fills the buffers.
    if (!sid || *sidSize < userSize) {
      *sidSize = userSize;
      *domainSize = 4;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    CopySid(*sidSize, sid, user);
    wcscpy(domain, L"PC");
    *use = SidTypeUser;
    return true;
  }
  // The built-in groups carry German names here.
  static bool LookupSid(const wchar_t*, PSID sid, wchar_t* name, DWORD* nameSize, wchar_t* domain,
                        DWORD* domainSize, SID_NAME_USE* use) {
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(sid, &text);
    // Windows allocates the text; the owner frees it on each return below.
    UniqueLocal owner(text);
    const std::wstring local = std::wstring(text) == L"S-1-5-32-544"   ? L"Administratoren"
                               : std::wstring(text) == L"S-1-5-32-545" ? L"Benutzer"
                                                                       : L"";
    // Only two SIDs have a name here. Any other fails as unmapped, which lets a test cover a
    // built-in group that the system cannot name.
    if (local.empty()) {
      SetLastError(ERROR_NONE_MAPPED);
      return false;
    }
    // Less than or equal, because the terminator needs room too: the 8 letters of "Benutzer" take
    // a buffer of 9.
    if (!name || *nameSize <= local.size()) {
      *nameSize = static_cast<DWORD>(local.size() + 1);
      *domainSize = 8;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    wcscpy(name, local.c_str());
    wcscpy(domain, L"BUILTIN");
    *use = SidTypeAlias;
    return true;
  }
  static bool ConvertSid(const wchar_t* text, PSID* sid) { return ConvertStringSidToSidW(text, sid) != FALSE; }
  static DWORD ShareAdd(const wchar_t* server, DWORD level, BYTE* info, DWORD*) {
    // Copies the structure but not the texts its pointers refer to, so path and remark are stored
    // as strings while the caller's memory is still valid. The other pointers should not be
    // followed after the call.
    share = *reinterpret_cast<const SHARE_INFO_2*>(info);
    sharePath = share.shi2_path;
    shareRemark = share.shi2_remark;
    calls.push_back(L"add share " + std::wstring(share.shi2_netname) + L" level " + std::to_wstring(level) +
                    On(server));
    return 0;
  }
  static DWORD ShareDel(const wchar_t* server, const wchar_t* name, DWORD) {
    calls.push_back(L"delete share " + std::wstring(name) + On(server));
    return NERR_NetNameNotFound;
  }
};

class AccountStatementsTest : public testing::StatementRunFixture {
 protected:
  void SetUp() override {
    StatementRunFixture::SetUp();
    MachineAccountsFake::calls.clear();
    SetAccountFunctions(&accounts_);
    SetShareFunctions(&shares_);
  }
  void TearDown() override {
    // The tables are members of the fixture, so the pointers to them are withdrawn before the
    // fixture is destroyed.
    SetAccountFunctions(nullptr);
    SetShareFunctions(nullptr);
    StatementRunFixture::TearDown();
  }
  using F = MachineAccountsFake;
  // Filled by position, so the order must match the members of the structure.
  AccountFunctions accounts_{F::UserAdd, F::UserDel, F::GroupAdd, F::GroupDel, F::AddMembers,
                             F::LookupName, F::LookupSid, F::ConvertSid};
  ShareFunctions shares_{F::ShareAdd, F::ShareDel};
};

TEST(UserGroupNamesTest, FirstFieldOfEveryEntry) {
  // An entry is comma text itself: a name with blanks is quoted inside its entry.
  EXPECT_EQ(UserGroupNames(L"Users,\"\"\"Power Users\"\",the power users\",\"Sales,Sales team,x\"").Text(),
            TStringList({L"Users", L"Power Users", L"Sales"}).Text());
  // An empty text is no entry at all, not one entry with an empty name.
  EXPECT_EQ(UserGroupNames(L"").Count(), 0);
}

TEST_F(AccountStatementsTest, CreateUserJoinsTheGroupsUnderTheirLocalNames) {
  SetVariable(L"PW", L"Secret#1", L"");
  SetVariable(L"SERVER", L"\\\\srv", L"");
  Run(L"Create User", {L"jdoe", L"John Doe", L"Support", L"$PW$", L"TRUE", L"FALSE", L"TRUE", L"$SERVER$",
                       L"Administrators,\"Sales,the sales team\",Guests"});
  // The fake says that the user exists, and the groups are joined anyway. Administrators appears
  // under its local name, Sales keeps its own as it is no built-in group, and Guests is left out
  // because the fake maps no name for it.
  EXPECT_EQ(F::calls, (std::vector<std::wstring>{L"add user jdoe (John Doe, Support) on \\\\srv",
                                                   L"join Administratoren on \\\\srv", L"join Sales on \\\\srv"}));
  EXPECT_EQ(F::password, L"Secret#1");
  // The middle one of the three switches is "FALSE" and adds no flag.
  EXPECT_EQ(F::userFlags, static_cast<DWORD>(UF_SCRIPT | UF_PASSWD_CANT_CHANGE | UF_ACCOUNTDISABLE));
}

TEST_F(AccountStatementsTest, CreateUserTakesItsTextsInTheLanguageInEffect) {
  TranslateStatementTexts(L"John Doe", L"Hans Muster", L"Support", L"Kundendienst");
  Run(L"Create User", {L"jdoe", L"John Doe", L"Support", L"pw", L"FALSE", L"FALSE", L"FALSE", L"", L""});
  // Both texts arrive translated, while the empty group list leads to no join.
  EXPECT_EQ(F::calls, (std::vector<std::wstring>{L"add user jdoe (Hans Muster, Kundendienst)"}));
}

TEST_F(AccountStatementsTest, GroupsAndUsersAreMadeAndDeletedOnTheServerGiven) {
  Run(L"Create Group", {L"Sales", L"the sales team", L""});
  Run(L"Create Group", {L"Labs", L"", L"\\\\srv"});
  Run(L"Delete User", {L"jdoe", L""});
  Run(L"Delete Group", {L"Sales", L"\\\\srv"});
  // The calls must come in script order. An empty comment shows as "()" and is passed on without
  // making the statement fail.
  EXPECT_EQ(F::calls, (std::vector<std::wstring>{L"add group Sales (the sales team)", L"add group Labs () on \\\\srv",
                                                   L"delete user jdoe", L"delete group Sales on \\\\srv"}));
}

TEST_F(AccountStatementsTest, SharesAreMadeAsDiskSharesAndDeletedByName) {
  SetVariable(L"TARGETDIR", L"C:\\Program Files\\App", L"");
  Run(L"Create Share", {L"$TARGETDIR$\\\\data|\\\\srv", L"AppData", L"the data"});
  // The script text has two backslashes between folder and name; one is expected in the path
  // handed over. What follows the bar is the server and does not become part of the path.
  EXPECT_EQ(F::sharePath, L"C:\\Program Files\\App\\data");
  EXPECT_EQ(F::shareRemark, L"the data");
  EXPECT_EQ(F::share.shi2_type, static_cast<DWORD>(STYPE_DISKTREE));
  EXPECT_EQ(F::share.shi2_permissions, 255u);
  // -1 is the Windows value for an unlimited number of users.
  EXPECT_EQ(F::share.shi2_max_uses, static_cast<DWORD>(-1));
  EXPECT_EQ(F::share.shi2_passwd, nullptr);
  // The fake keeps only the latest share, so the checks of the first one have to stand before this
  // line.
  Run(L"Create Share", {L"C:\\Public", L"Public", L""});
  Run(L"Delete Share", {L"AppData|\\\\srv"});
  // The deletion before this one was answered with NERR_NetNameNotFound, yet this one must still
  // be made.
  Run(L"Delete Share", {L"Public"});
  EXPECT_EQ(F::calls, (std::vector<std::wstring>{L"add share AppData level 2 on \\\\srv", L"add share Public level 2",
                                                   L"delete share AppData on \\\\srv", L"delete share Public"}));
}

}  // namespace
}  // namespace zov
