/*
 * Checks which folders count as changeable by administrators only, and how folders and paths are
 * opened and judged. The first two tests work on facts put together in memory, so they can cover
 * owners and entries that a test machine may not be able to store. The others use real folders
 * below a temporary root, including links where the system lets the test make them. The tables
 * pair each input with its expected verdict and print a description or the path on failure.
 */
#include "platform/security/FolderSecurity.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/LinkFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/security/tests/AccessListFixture.h"

namespace zov {
namespace {

using testfixtures::kUser;

constexpr wchar_t kSystem[] = L"S-1-5-18";
constexpr wchar_t kAdmins[] = L"S-1-5-32-544";
constexpr wchar_t kUsers[] = L"S-1-5-32-545";
constexpr wchar_t kEveryone[] = L"S-1-1-0";
// Stands for whoever creates an object: in an inheritable entry, Windows replaces it with the
// creator's SID on the new object.
constexpr wchar_t kCreatorOwner[] = L"S-1-3-0";
// An entry for this SID replaces the rights an owner has implicitly, reading and changing the
// access list. That is how an ordinary user can own a folder without controlling it.
constexpr wchar_t kOwnerRights[] = L"S-1-3-4";
constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// Comes to 0x1200A9, which contains no right to write, delete, or change the owner or access list.
constexpr ACCESS_MASK kReadExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
constexpr BYTE kAllow = ACCESS_ALLOWED_ACE_TYPE;
constexpr BYTE kDeny = ACCESS_DENIED_ACE_TYPE;
constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// The baseline that counts as trusted: full access for SYSTEM and Administrators, reading for
// Users. Cases vary the owner or add one entry, so a changed verdict comes from that single
// difference.
TFolderAccessFacts Protected(std::wstring owner = kAdmins) {
  TFolderAccessFacts facts;
  facts.ownerSid = std::move(owner);
  facts.hasDacl = true;
  facts.entries = {{kAllow, kInherit, FILE_ALL_ACCESS, kSystem},
                   {kAllow, kInherit, FILE_ALL_ACCESS, kAdmins},
                   {kAllow, kInherit, kReadExecute, kUsers}};
  return facts;
}

// Takes the facts by value and appends to the copy, so cases do not affect each other.
TFolderAccessFacts With(TAccessEntry entry, TFolderAccessFacts facts = Protected()) {
  facts.entries.push_back(std::move(entry));
  return facts;
}

// The owner matters as much as the entries, since an owner can rewrite the access list. A user as
// owner therefore fails unless an owner-rights entry that applies to the folder itself limits him
// to reading. Rights that are only passed on count too, because they reach whatever is created
// below; creator owner is the exception when passed on only. TrustedInstaller may have full access
// but not be the owner. Unreadable SIDs count against the folder.
TEST(FolderSecurity, WhoMayChangeAFolderDecidesWhetherItIsTrusted) {
  // A missing list is different from an empty one: without a list Windows grants everybody full
  // access, so having no entries must not look harmless.
  TFolderAccessFacts noDacl = Protected();
  noDacl.hasDacl = false;
  noDacl.entries.clear();
  struct Case {
    const char* what;
    TFolderAccessFacts facts;
    bool trusted;
  } cases[] = {
      {"protected, owned by Administrators", Protected(), true},
      {"protected, owned by SYSTEM", Protected(kSystem), true},
      {"owned by the user", Protected(kUser), false},
      {"owned by TrustedInstaller", Protected(kTrustedInstaller), false},
      {"no owner read", Protected(L""), false},
      {"no access list: everybody may do anything", noDacl, false},
      {"TrustedInstaller may change it", With({kAllow, kInherit, FILE_ALL_ACCESS, kTrustedInstaller}), true},
      {"the user may write", With({kAllow, kInherit, FILE_WRITE_DATA, kUser}), false},
      {"users may add subfolders", With({kAllow, CONTAINER_INHERIT_ACE, FILE_APPEND_DATA, kUsers}), false},
      {"everyone may delete", With({kAllow, 0, DELETE, kEveryone}), false},
      {"users may delete children", With({kAllow, 0, FILE_DELETE_CHILD, kUsers}), false},
      {"the user may change the access list", With({kAllow, 0, WRITE_DAC, kUser}), false},
      {"the user may take ownership", With({kAllow, 0, WRITE_OWNER, kUser}), false},
      {"generic write", With({kAllow, 0, GENERIC_WRITE, kUsers}), false},
      {"generic all", With({kAllow, 0, GENERIC_ALL, kUsers}), false},
      {"attributes and extended attributes", With({kAllow, 0, FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA, kUsers}), false},
      {"only passed on to what is created below", With({kAllow, kInherit | INHERIT_ONLY_ACE, FILE_ALL_ACCESS, kUsers}),
       false},
      {"creator owner, passed on only", With({kAllow, kInherit | INHERIT_ONLY_ACE, GENERIC_ALL, kCreatorOwner}), true},
      {"creator owner on the folder itself", With({kAllow, kInherit, GENERIC_ALL, kCreatorOwner}), false},
      {"the user may only read", With({kAllow, kInherit, kReadExecute, kUser}), true},
      {"a deny entry changes nothing", With({kDeny, 0, FILE_ALL_ACCESS, kUser}), true},
      {"an allowing callback entry counts", With({ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, FILE_WRITE_DATA, kUser}), false},
      {"an allowing object entry counts", With({ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, DELETE, kUser}), false},
      {"an entry whose SID could not be read", With({kAllow, 0, FILE_WRITE_DATA, L""}), false},
      {"owned by the user, whose owner rights are reading only",
       With({kAllow, kInherit, kReadExecute, kOwnerRights}, Protected(kUser)), true},
      {"owned by the user, whose owner rights include writing",
       With({kAllow, kInherit, FILE_WRITE_DATA, kOwnerRights}, Protected(kUser)), false},
      {"owned by the user, owner rights passed on only",
       With({kAllow, kInherit | INHERIT_ONLY_ACE, kReadExecute, kOwnerRights}, Protected(kUser)), false},
      {"owned by Administrators, whose owner rights include writing",
       With({kAllow, kInherit, FILE_ALL_ACCESS, kOwnerRights}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(OnlyAdministratorsMayChange(c.facts), c.trusted) << c.what;
}

// Takes the descriptor apart with system calls and feeds its entries to the same rule that judges
// real folders, so the two cannot drift apart unnoticed.
TEST(FolderSecurity, TheProtectedDescriptorGivesOnlyAdministratorsChanges) {
  TProtectedFolderDescriptor descriptor;
  ASSERT_TRUE(descriptor);
  ASSERT_NE(descriptor.Attributes(true), nullptr);
  ASSERT_NE(descriptor.Attributes(false), nullptr);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.Attributes(true)->lpSecurityDescriptor, &control, &revision));
  // Without the protected bit, inheritable entries of the parent folder would be added to the
  // list.
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  LPWSTR owner = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(descriptor.Owner(), &owner));
  EXPECT_EQ(std::wstring(owner), kAdmins);
  LocalFree(owner);
  PSID none = nullptr;
  BOOL defaulted = FALSE;
  // The call succeeds with a null SID when no owner is set. Attributes(false) is this variant,
  // where the system picks the owner at creation.
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor.Attributes(false)->lpSecurityDescriptor, &none, &defaulted));
  EXPECT_EQ(none, nullptr);

  TFolderAccessFacts facts;
  facts.ownerSid = kAdmins;
  facts.hasDacl = true;
  for (DWORD i = 0; i < descriptor.Dacl()->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(descriptor.Dacl(), i, reinterpret_cast<void**>(&ace)));
    LPWSTR sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(&ace->SidStart, &sid));
    // The sid text is copied into the entry, so it can be freed right after.
    facts.entries.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, sid});
    LocalFree(sid);
  }
  // Has to stop the test on failure, because the lines below index entries 2 and 3.
  ASSERT_EQ(facts.entries.size(), 4u);
  EXPECT_EQ(facts.entries[2].sid, kUsers);
  EXPECT_EQ(facts.entries[2].mask, kReadExecute);
  EXPECT_EQ(facts.entries[3].sid, kOwnerRights);
  EXPECT_EQ(facts.entries[3].mask, kReadExecute);
  EXPECT_TRUE(OnlyAdministratorsMayChange(facts));
  // Where the system keeps its maker as the owner, the folder is still only the administrators'.
  facts.ownerSid = kUser;
  // The fourth entry makes this hold: it cuts the owner's implicit rights down to reading, as in
  // the matching case of the table above.
  EXPECT_TRUE(OnlyAdministratorsMayChange(facts));
}

// GoogleTest makes a new fixture object for each test, so no folder or link is carried over from
// one test to the next.
class FolderSecurityTest : public ::testing::Test {
 protected:
  testfixtures::TTempFolder temp_{L"zovsecurity"};
  // Initialized from temp_, so it must stay declared after it. The tests append names directly,
  // relying on the path ending in a backslash.
  const std::wstring root_ = temp_.Path();
};

// Wine stores no access lists (see AccessListFixture.h), so the real read shows whether
// others than SYSTEM and the owner may change a folder; the owner rule is shown with given
// facts above.
TEST_F(FolderSecurityTest, TheRealReadSeesAFolderThatEverybodyMayChange) {
  const std::wstring mine = root_ + L"mine";
  ASSERT_TRUE(CreateProtectedFolder(mine));
  EXPECT_FALSE(CreateProtectedFolder(mine)) << "never an existing folder";
  TFolderAccessFacts facts;
  {
    // The inner block closes this handle before the access list is replaced below.
    const UniqueHandle opened = OpenFolderNoLink(mine, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(ReadFolderAccessFacts(opened.get(), facts));
  }
  EXPECT_FALSE(facts.ownerSid.empty());
  EXPECT_TRUE(facts.hasDacl);
  // The same check runs before and after the list is opened to everyone. Only the pair shows that
  // the verdict follows the list that was read, and is not simply constant.
  EXPECT_TRUE(testfixtures::OnlyAdministratorsAndOwnerChange(mine));
  ASSERT_TRUE(testfixtures::OpenToEveryone(mine));
  EXPECT_FALSE(testfixtures::OnlyAdministratorsAndOwnerChange(mine));
  EXPECT_FALSE(IsAdministratorsOnlyFolder(mine));
}

// Opening must refuse the link itself instead of following it to its target; otherwise the facts
// read would belong to a different folder than the one named.
TEST_F(FolderSecurityTest, ALinkIsNeverOpenedAsAFolder) {
  ASSERT_TRUE(CreateDirectoryW((root_ + L"target").c_str(), nullptr));
  // Making a link can fail for lack of rights or support. The skip leaves the test here, so none
  // of the checks below run.
  if (!testfixtures::MakeFolderLink(root_ + L"link", root_ + L"target")) GTEST_SKIP() << "no folder link here";
  // The control case: the target opens with the same arguments, so the refusal of the link is due
  // to its being a link.
  EXPECT_TRUE(OpenFolderNoLink(root_ + L"target", READ_CONTROL, FILE_SHARE_READ));
  EXPECT_FALSE(OpenFolderNoLink(root_ + L"link", READ_CONTROL, FILE_SHARE_READ));
  EXPECT_FALSE(IsAdministratorsOnlyFolder(root_ + L"link"));
  testfixtures::MakeFile(root_ + L"file", "x");
  EXPECT_FALSE(OpenFolderNoLink(root_ + L"file", READ_CONTROL, FILE_SHARE_READ));
  testfixtures::RemoveLeftoverLink(root_ + L"link");
}

// A path may end in folders that do not exist yet, but must be a plain drive path with something
// below the root. Relative, drive-relative, network and device forms are refused, as are dot
// parts, doubled backslashes, wildcards and streams. "real\..\real" fails although it would lead
// to an existing folder, so the text is judged as written.
TEST_F(FolderSecurityTest, OnlyPlainLocalFolderPathsWithoutLinksAreSafe) {
  ASSERT_TRUE(ForceDirectoriesEx(root_ + L"real\\inner"));
  // Remembered instead of skipping the test, so the table still runs where links cannot be made.
  const bool linked = testfixtures::MakeFolderLink(root_ + L"link", root_ + L"real");
  testfixtures::MakeFile(root_ + L"file", "x");
  struct Case {
    std::wstring path;
    bool safe;
  } cases[] = {
      {root_ + L"real\\inner", true},
      {root_ + L"real\\inner\\", true},
      {root_ + L"real\\not\\yet\\there", true},
      {L"relative\\folder", false},
      {L"\\rooted\\folder", false},
      {L"C:", false},
      {L"C:\\", false},
      {L"C:folder", false},
      {L"\\\\server\\share\\folder", false},
      {L"\\\\?\\C:\\folder", false},
      {L"\\\\.\\C:\\folder", false},
      {root_ + L"real\\..\\real", false},
      {root_ + L"real\\.\\inner", false},
      {root_ + L"real\\a*b", false},
      {root_ + L"real\\a:stream", false},
      {root_ + L"real\\\\inner", false},
      {root_ + L"file\\inner", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeLocalFolderPath(c.path), c.safe) << WideToUtf8(c.path);
  if (linked) {
    // A link is refused as the last part, in the middle, and above a part that does not exist yet,
    // so a missing tail must not end the search for links early.
    EXPECT_FALSE(IsSafeLocalFolderPath(root_ + L"link"));
    EXPECT_FALSE(IsSafeLocalFolderPath(root_ + L"link\\inner"));
    EXPECT_FALSE(IsSafeLocalFolderPath(root_ + L"link\\inner\\later"));
    testfixtures::RemoveLeftoverLink(root_ + L"link");
  }
}

// CreateFileW walks through folder links on the way, so a path that begins inside a folder can
// open a file outside it. The last check of the next test depends on that.
UniqueHandle OpenForReading(const std::wstring& path, DWORD flags = 0) {
  return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, flags, nullptr));
}

// Compares where the open handles really lie, not the paths used to open them. Each file handle is
// a temporary that stays open until its check has finished.
TEST_F(FolderSecurityTest, AFileIsInsideAFolderOnlyWhereItsFinalPathLies) {
  ASSERT_TRUE(ForceDirectoriesEx(root_ + L"held\\sub"));
  // Shares its first four letters with "held", so a comparison that ignores the separator after
  // the folder name would wrongly accept its files.
  ASSERT_TRUE(ForceDirectoriesEx(root_ + L"held2"));
  ASSERT_TRUE(ForceDirectoriesEx(root_ + L"outside"));
  testfixtures::MakeFile(root_ + L"held\\sub\\in.txt", "in");
  testfixtures::MakeFile(root_ + L"held2\\near.txt", "near");
  testfixtures::MakeFile(root_ + L"outside\\out.txt", "out");
  const UniqueHandle folder = OpenFolderNoLink(root_ + L"held", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(StartsText(L"\\\\?\\", FinalPathOfHandle(folder.get())));
  EXPECT_TRUE(IsHandleInsideFolder(OpenForReading(root_ + L"held\\sub\\in.txt").get(), folder.get()));
  // The same file opened by an upper-case path must still count as inside, since Windows file
  // names ignore case by default.
  EXPECT_TRUE(IsHandleInsideFolder(OpenForReading(UpperCase(root_) + L"HELD\\SUB\\IN.TXT").get(), folder.get()));
  EXPECT_FALSE(IsHandleInsideFolder(OpenForReading(root_ + L"held2\\near.txt").get(), folder.get()))
      << "a folder whose name only begins the same";
  EXPECT_FALSE(IsHandleInsideFolder(OpenForReading(root_ + L"outside\\out.txt").get(), folder.get()));
  EXPECT_FALSE(IsHandleInsideFolder(folder.get(), folder.get())) << "the folder itself is not inside it";
  // The checks above have already run and count; only the link case is left out where no link can
  // be made.
  if (!testfixtures::MakeFolderLink(root_ + L"held\\link", root_ + L"outside")) GTEST_SKIP() << "no folder link here";
  // The path begins inside the held folder but the file lies in "outside", so a comparison of path
  // texts would give the wrong answer.
  EXPECT_FALSE(IsHandleInsideFolder(OpenForReading(root_ + L"held\\link\\out.txt").get(), folder.get()));
  testfixtures::RemoveLeftoverLink(root_ + L"held\\link");
}

}  // namespace
}  // namespace zov
