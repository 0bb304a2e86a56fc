/*
 * Drives the access-list code with lists written as SDDL text and compares the outcome as SDDL
 * text again, so that the order, flags and rights of entries are checked together. In the list
 * tests TSddl parses the text and keeps its memory, TAccessList edits the list, and AsSddl prints
 * what was built. Further tests cover SID lookup, the bounds of a single entry and the inheritance
 * state of a descriptor. One test takes a real file through read, edit, write and read again, and
 * the last one watches the process token while privileges come and go.
 */
#include "platform/security/ObjectSecurity.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/security/tests/AccessListFixture.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

using testfixtures::kUser;

// A descriptor made from SDDL, with its access list.
struct TSddl {
  UniqueLocal descriptor;
  // Points into the descriptor's memory, so it is valid only while this object lives.
  PACL dacl = nullptr;
  explicit TSddl(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
    descriptor.reset(sd);
    BOOL present = FALSE, defaulted = FALSE;
    EXPECT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  }
};

TSidBytes Sid(const wchar_t* text) {
  PSID sid = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(text, &sid));
  UniqueLocal owner(sid);
  // The bytes are taken before the guard frees the SID that the system allocated.
  return CopySidBytes(sid);
}

// The list as SDDL entries, in order ("(A;;FA;;;SY)..."), read back from the built ACL.
std::wstring AsSddl(TAccessList& list) {
  PACL acl = list.Acl();
  // Caught here because a descriptor set up with a null list means "no access control", not an
  // empty list.
  if (!acl) return L"<no acl>";
  SECURITY_DESCRIPTOR sd{};
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(&sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                            nullptr))
    return L"<no text>";
  UniqueLocal owner(text);
  std::wstring out = text;
  // Cuts off the "D:" in front of the first entry. The list needs at least one entry: without a
  // bracket, find returns npos and substr throws.
  return out.substr(out.find(L'('));
}

// In the first case three of the five entries hold the user's SID and go, whatever their type or
// flags; SY and the inherited BA entry stay in order. The last case guards against comparing by
// prefix: 10011 begins with 1001 as text but is another sub-authority.
TEST(ObjectSecurity, RemovesEveryEntryOfOneAccountAndKeepsTheRest) {
  struct Case {
    const char* what;
    const wchar_t* sddl;
    const wchar_t* expected;
  } cases[] = {
      {"allow and deny of the user, explicit and inherited",
       L"D:(D;;FW;;;S-1-5-21-1-2-3-1001)(A;;FA;;;SY)(A;;FR;;;S-1-5-21-1-2-3-1001)(A;ID;FA;;;BA)"
       L"(A;ID;FR;;;S-1-5-21-1-2-3-1001)",
       L"(A;;FA;;;SY)(A;ID;FA;;;BA)"},
      {"nothing of the user", L"D:(A;;FA;;;SY)(A;;FR;;;BU)", L"(A;;FA;;;SY)(A;;FR;;;BU)"},
      {"only the user", L"D:(A;;FA;;;S-1-5-21-1-2-3-1001)", L""},
      {"a SID that only starts like the user's", L"D:(A;;FA;;;S-1-5-21-1-2-3-10011)",
       L"(A;;FA;;;S-1-5-21-1-2-3-10011)"},
  };
  const TSidBytes user = Sid(kUser);
  for (const Case& c : cases) {
    TSddl source(c.sddl);
    TAccessList list(source.dacl);
    ASSERT_TRUE(list.Valid()) << c.what;
    list.RemoveEntriesOf(const_cast<BYTE*>(user.data()));
    // An emptied list is checked by its count, since AsSddl needs an entry to print.
    if (*c.expected)
      EXPECT_EQ(AsSddl(list), c.expected) << c.what;
    else
      EXPECT_EQ(list.Count(), 0) << c.what;
  }
}

// Keeps the order Windows expects: explicit denies, explicit allows, then inherited entries. With
// one explicit deny the new entry lands at index 1; an inherited deny does not count, so there it
// lands at index 0.
TEST(ObjectSecurity, AnAllowEntryGoesAfterTheExplicitDenyEntries) {
  struct Case {
    const char* what;
    const wchar_t* sddl;
    const wchar_t* expected;
  } cases[] = {
      {"after denies, before other allows and inherited entries", L"D:(D;;FW;;;BG)(A;;FA;;;SY)(A;ID;FA;;;BA)",
       L"(D;;FW;;;BG)(A;;0x12019f;;;S-1-5-21-1-2-3-1001)(A;;FA;;;SY)(A;ID;FA;;;BA)"},
      {"into an empty list", L"D:", L"(A;;0x12019f;;;S-1-5-21-1-2-3-1001)"},
      {"before an inherited deny", L"D:(D;ID;FW;;;BG)",
       L"(A;;0x12019f;;;S-1-5-21-1-2-3-1001)(D;ID;FW;;;BG)"},
  };
  const TSidBytes user = Sid(kUser);
  for (const Case& c : cases) {
    TSddl source(c.sddl);
    TAccessList list(source.dacl);
    // The two masks, 0x120089 and 0x120116, combine to the 0x12019f of the expected texts.
    list.AddAllowEntry(const_cast<BYTE*>(user.data()), FILE_GENERIC_READ | FILE_GENERIC_WRITE);
    EXPECT_EQ(AsSddl(list), c.expected) << c.what;
  }
}

TEST(ObjectSecurity, AnAllowEntryCarriesItsInheritanceFlagsOnly) {
  const TSidBytes user = Sid(kUser);
  // A list made without a source starts empty and can be edited, unlike one made from a null
  // pointer.
  TAccessList list;
  list.AddAllowEntry(const_cast<BYTE*>(user.data()), 0x1200A9, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  // An entry is never made "inherited" or "successful access" by its caller.
  list.AddAllowEntry(const_cast<BYTE*>(user.data()), 0xF0010, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE | INHERITED_ACE);
  // The entry added last stands first, because with no explicit deny each new allow goes to the
  // front. Its flags print as OIIO without ID, so INHERITED_ACE was dropped; 0xF0010 prints as the
  // five rights RP, SD, RC, WD and WO.
  EXPECT_EQ(AsSddl(list), L"(A;OIIO;RPSDRCWDWO;;;S-1-5-21-1-2-3-1001)(A;OICI;0x1200a9;;;S-1-5-21-1-2-3-1001)");
}

TEST(ObjectSecurity, AccountsByWellKnownKindSidTextOrName) {
  EXPECT_EQ(SidText(WellKnownSidBytes(WinWorldSid).data()), L"S-1-1-0");
  EXPECT_EQ(SidText(WellKnownSidBytes(WinAuthenticatedUserSid).data()), L"S-1-5-11");
  struct Case {
    const wchar_t* account;
    const wchar_t* sid;  // empty: not found
  } cases[] = {
      {L"S-1-5-32-545", L"S-1-5-32-545"}, {L"s-1-5-18", L"S-1-5-18"},  {L"Administrators", L"S-1-5-32-544"},
      {L"S-1-5-x", L""},                  {L"zovNoSuchAccount", L""}, {L"", L""},
  };
  for (const Case& c : cases) {
    TSidBytes sid = AccountSidBytes(c.account);
    // Empty bytes mean "not found" and are turned into an empty text here, so that SidText is not
    // given a SID without data.
    EXPECT_EQ(sid.empty() ? std::wstring() : SidText(sid.data()), c.sid) << WideToUtf8(c.account);
  }
}

// Windows reads a null list as full access for everybody and an empty one as access for nobody, so
// null must not pass for an empty list.
TEST(ObjectSecurity, ANullListCannotBeEdited) {
  TAccessList none(nullptr);
  EXPECT_FALSE(none.Valid());
  EXPECT_EQ(none.Acl(), nullptr);
}

TEST(ObjectSecurity, EntrySidRefusesEntriesTooShortForTheirSid) {
  const TSidBytes user = Sid(kUser);
  // The SID starts at offset 8, after the header and the mask. With five sub-authorities it takes
  // 28 bytes, which makes an entry of 36.
  std::vector<BYTE> entry(offsetof(ACCESS_ALLOWED_ACE, SidStart) + user.size());
  auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(entry.data());
  ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
  ace->Header.AceSize = static_cast<WORD>(entry.size());
  std::copy(user.begin(), user.end(), entry.begin() + offsetof(ACCESS_ALLOWED_ACE, SidStart));
  ASSERT_NE(EntrySid(&ace->Header), nullptr);
  EXPECT_EQ(SidText(EntrySid(&ace->Header)), kUser);
  // A size that cuts off the last sub-authority.
  ace->Header.AceSize = static_cast<WORD>(entry.size() - 4);
  // The entry now claims 32 bytes, leaving 24 for a SID whose own count of sub-authorities asks
  // for 28. The buffer still holds all of it, so only the claimed size can give this away.
  EXPECT_EQ(EntrySid(&ace->Header), nullptr);
}

TEST(ObjectSecurity, SavedInheritanceFollowsTheProtectedFlag) {
  TSddl protectedList(L"D:P(A;;FA;;;SY)");
  TSddl inheriting(L"D:(A;;FA;;;SY)");
  // The P after "D:" sets the protected flag, which keeps entries of the parent from flowing in.
  EXPECT_EQ(SavedInheritance(protectedList.descriptor.get()), TDaclInheritance::Protect);
  EXPECT_EQ(SavedInheritance(inheriting.descriptor.get()), TDaclInheritance::Unprotect);
  EXPECT_EQ(SavedInheritance(nullptr), TDaclInheritance::Keep);
}

TEST(ObjectSecurity, AWriteWithNeitherOwnerNorListWritesNothing) {
  testfixtures::TTempFolder folder(L"zovtest-objsec");
  const std::wstring file = folder.Path() + L"a.txt";
  testfixtures::MakeFile(file, "x");
  // With both pointers null there is nothing to set, and the caller gets an error rather than a
  // success that changed nothing.
  EXPECT_EQ(WriteNamedSecurity(file, SE_FILE_OBJECT, nullptr, nullptr, TDaclInheritance::Keep),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ObjectSecurity, ReadsAndWritesAFilesOwnerAndList) {
  testfixtures::TTempFolder folder(L"zovtest-objsec");
  const std::wstring file = folder.Path() + L"a.txt";
  testfixtures::MakeFile(file, "x");
  TObjectSecurity read;
  ASSERT_EQ(ReadNamedSecurity(file, SE_FILE_OBJECT, read), static_cast<DWORD>(ERROR_SUCCESS));
  // The caller frees the descriptor; the guard holds it while Owner and Dacl are in use.
  UniqueLocal descriptor(read.Descriptor);
  ASSERT_NE(read.Owner, nullptr);
  const TSidBytes user = CurrentUserSid();
  ASSERT_FALSE(user.empty());
  TAccessList list(read.Dacl);
  ASSERT_TRUE(list.Valid());
  // Removing before adding leaves the user a single entry in the built list, whatever the file had
  // before.
  list.RemoveEntriesOf(const_cast<BYTE*>(user.data()));
  list.AddAllowEntry(const_cast<BYTE*>(user.data()), FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE);
  {
    // The privileges are held for the write alone; the read that follows does without them.
    TOwnershipPrivileges privileges;
    EXPECT_EQ(WriteNamedSecurity(file, SE_FILE_OBJECT, const_cast<BYTE*>(user.data()), list.Acl(),
                                 TDaclInheritance::Keep),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  TObjectSecurity again;
  ASSERT_EQ(ReadNamedSecurity(file, SE_FILE_OBJECT, again), static_cast<DWORD>(ERROR_SUCCESS));
  UniqueLocal againDescriptor(again.Descriptor);
  EXPECT_EQ(SidText(again.Owner), SidText(const_cast<BYTE*>(user.data())));
}

// Looks at the process token, not at a thread's own. A privilege the token does not hold at all
// counts as not enabled.
bool PrivilegeEnabled(const wchar_t* name) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueHandle token(raw);
  LUID luid{};
  LookupPrivilegeValueW(nullptr, name, &luid);
  DWORD size = 0;
  // The first call has no buffer and serves only to learn the size needed.
  GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size)) return false;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
    if (privileges->Privileges[i].Luid.LowPart == luid.LowPart && privileges->Privileges[i].Luid.HighPart == luid.HighPart)
      return (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
  return false;
}

TEST(PrivilegeScope, EnablesForItsLifetimeOnlyAndSkipsUnknownNames) {
  const wchar_t* name = L"SeRestorePrivilege";
  const bool before = PrivilegeEnabled(name);
  {
    // The unknown name comes first, to show that it does not keep the names after it from being
    // enabled. The account must hold the restore privilege, as enabling cannot add one that the
    // token lacks.
    TPrivilegeScope privileges{L"SeNoSuchPrivilege", name};
    EXPECT_TRUE(PrivilegeEnabled(name));
  }
  // Compared with the earlier state, since the privilege may have been enabled before the scope
  // began.
  EXPECT_EQ(PrivilegeEnabled(name), before);
}

}  // namespace
}  // namespace zov
