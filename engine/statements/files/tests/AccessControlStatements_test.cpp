/*
 * Checks which access lists the "Set Access Control" statement writes. The base fixture swaps the
 * functions for named objects for a fake that hands out one prepared list and records each write,
 * so files, shares, services and printers need not exist. Registry keys take another way: their
 * tests create a real key under HKEY_CURRENT_USER, run the statement on it and read the stored
 * list back. Both kinds build their parameters from a TRequest, and entries are compared as sorted
 * plain values.
 */
#include "engine/statements/files/AccessControlStatements.h"

#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/VariableStore.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/security/ObjectSecurity.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

// An entry as the tests compare it: the account's SID text, the mask, the flags and whether
// it allows.
struct TEntryText {
  std::wstring sid;
  ACCESS_MASK mask;
  BYTE flags;
  bool allows;
  // The comparison of whole entry vectors in the expectations rests on this operator.
  bool operator==(const TEntryText&) const = default;
};

// Lets a failed expectation print an entry in readable form. The cast makes the flags a number; a
// BYTE would be printed as a character.
std::ostream& operator<<(std::ostream& out, const TEntryText& e) {
  return out << WideToUtf8(e.sid) << " " << std::hex << e.mask << " flags " << int(e.flags)
             << (e.allows ? " allow" : " deny");
}

// The entries in a fixed order: where a new allowing entry goes among the others is the list
// layer's business.
std::vector<TEntryText> Sorted(std::vector<TEntryText> entries) {
  std::sort(entries.begin(), entries.end(), [](const TEntryText& a, const TEntryText& b) {
    // All four fields take part, so entries that differ in any of them have a fixed order. With
    // equal account, mask and flags, a denying entry comes before an allowing one.
    return std::tie(a.sid, a.mask, a.flags, a.allows) < std::tie(b.sid, b.mask, b.flags, b.allows);
  });
  return entries;
}

std::vector<TEntryText> EntriesOf(const ACL* acl) {
  std::vector<TEntryText> entries;
  TAccessList list(acl);
  for (int i = 0; i < list.Count(); ++i) {
    // Allowing and denying entries share one layout (header, mask, SID), so the mask can be read
    // through this type for both. The header's type then tells them apart.
    const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(list.Entry(i));
    entries.push_back({SidText(EntrySid(list.Entry(i))), ace->Mask, ace->Header.AceFlags,
                       ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE});
  }
  return Sorted(std::move(entries));
}

std::wstring WellKnownText(WELL_KNOWN_SID_TYPE type) {
  // The SID bytes are held in a local variable because SidText gets a bare pointer into them.
  TSidBytes sid = WellKnownSidBytes(type);
  return SidText(sid.data());
}

std::wstring CurrentUserText() {
  TSidBytes sid = CurrentUserSid();
  return SidText(sid.data());
}

// The objects Wine keeps no lists for: one list the fake hands out, and every write recorded.
struct NamedSecurityFake {
  struct Write {
    std::wstring name;
    SE_OBJECT_TYPE type;
    // Tells a null list from an empty one. Both leave entries empty, yet their meaning is
    // opposite: no list lets everybody in, an empty list nobody.
    bool unrestricted;
    std::vector<TEntryText> entries;
  };
  // Static, because the table takes plain functions that have no object to keep state in. The
  // values therefore outlive a test, and SetUp has to reset them.
  static inline std::vector<Write> writes;
  static inline int reads = 0;
  static inline TAccessList current;
  static inline bool noList = false;

  static DWORD Read(const std::wstring&, SE_OBJECT_TYPE, TObjectSecurity& security) {
    ++reads;
    security = {};
    // Hands out a pointer into current without giving it away. The descriptor of the cleared
    // structure is not filled in.
    security.Dacl = noList ? nullptr : current.Acl();
    return ERROR_SUCCESS;
  }
  static DWORD WriteList(const std::wstring& name, SE_OBJECT_TYPE type, PACL dacl) {
    // The entries are copied out during the call, as the list belongs to the caller and may be
    // gone when the test looks at the record. The fake does not change current, so a write has no
    // effect on later reads.
    writes.push_back({name, type, dacl == nullptr, dacl ? EntriesOf(dacl) : std::vector<TEntryText>{}});
    return ERROR_SUCCESS;
  }
};

class SetAccessControlTest : public testing::StatementRunFixture {
 protected:
  void SetUp() override {
    StatementRunFixture::SetUp();
    NamedSecurityFake::writes.clear();
    NamedSecurityFake::reads = 0;
    NamedSecurityFake::noList = false;
    // The world is denied writing and allowed reading; the administrators may do anything.
    NamedSecurityFake::current = TAccessList();
    TSidBytes world = WellKnownSidBytes(WinWorldSid);
    TSidBytes admins = WellKnownSidBytes(WinBuiltinAdministratorsSid);
    // Both starting entries are allowing ones with flags 3. Expectations below name them again
    // wherever the statement should leave them alone.
    NamedSecurityFake::current.AddAllowEntry(admins.data(), 0x1F01FF, 3);
    NamedSecurityFake::current.AddAllowEntry(world.data(), 0x1200A9, 3);
    SetNamedSecurityFunctions(&table_);
  }
  void TearDown() override {
    // The functions are taken out before the fixture goes, because the table is a member of it and
    // the installed pointer would otherwise dangle.
    SetNamedSecurityFunctions(nullptr);
    StatementRunFixture::TearDown();
  }

  // Parameters 1 to 16: the object, the accounts (everyone, current user, authenticated
  // users, the named account), the account, read, full, the three modes and the object kind.
  struct TRequest {
    // The defaults describe grant mode on a folder with no account and no right chosen, so a test
    // names just what differs.
    std::wstring object = L"C:\\Data";
    bool everyone = false, currentUser = false, authenticated = false, named = false;
    std::wstring account;
    bool read = false, full = false;
    bool grant = true, empty = false, unrestricted = false;
    int kind = 12;  // 12 file or folder, 13 share, 14 key, 15 service, 16 printer
  };
  void Set(const TRequest& r) {
    // Parameters are texts, so each switch is written as TRUE or FALSE.
    auto b = [](bool v) { return std::wstring(v ? L"TRUE" : L"FALSE"); };
    std::vector<std::wstring> params = {r.object,  b(r.everyone), b(r.currentUser), b(r.authenticated),
                                        b(r.named), r.account,    b(r.read),        b(r.full),
                                        b(r.grant), b(r.empty),   b(r.unrestricted)};
    // Adds parameters 12 to 16 with TRUE at the chosen kind: kind 14 gives FALSE, FALSE, TRUE,
    // FALSE, FALSE. A kind of 0 matches none and leaves all five FALSE.
    for (int kind = 12; kind <= 16; ++kind) params.push_back(b(kind == r.kind));
    Run(L"Set Access Control", params);
  }

  TNamedSecurityFunctions table_{NamedSecurityFake::Read, NamedSecurityFake::WriteList};
  const std::wstring world_ = WellKnownText(WinWorldSid);
  const std::wstring admins_ = WellKnownText(WinBuiltinAdministratorsSid);
};

// Needs no fixture, since GrantEntries is asked directly. Full access to a printer is the one
// combination that yields two entries, with different masks and flags; the other three yield one.
TEST(GrantEntriesTest, MasksAndInheritanceOfEachGrant) {
  using E = std::vector<std::pair<ACCESS_MASK, BYTE>>;
  auto entries = [](bool full, bool printer) {
    E e;
    for (const TGrantEntry& g : GrantEntries(full, printer)) e.emplace_back(g.Mask, g.Flags);
    return e;
  };
  EXPECT_EQ(entries(false, false), (E{{0x1200A9, 3}}));
  EXPECT_EQ(entries(true, false), (E{{0x1F01FF, 3}}));
  EXPECT_EQ(entries(false, true), (E{{0x20008, 0}}));
  EXPECT_EQ(entries(true, true), (E{{0xF000C, 0}, {0xF0010, 9}}));
}

TEST_F(SetAccessControlTest, GrantsReplaceTheAccountsEntriesOnEveryKindOfObject) {
  // The account of the printer case is given as SID text, so that form of the account parameter is
  // covered here, while the administrators' case below gives a name.
  const std::wstring users = L"S-1-5-32-545";
  const std::wstring authenticated = WellKnownText(WinAuthenticatedUserSid);
  // Each case holds the complete list expected in the write, including the starting entries that
  // should survive. Their order does not matter, as both sides are sorted.
  struct Case {
    const char* what;
    TRequest request;
    SE_OBJECT_TYPE type;
    std::vector<TEntryText> entries;
  } cases[] = {
      {"everyone reads a folder",
       {.everyone = true, .read = true},
       SE_FILE_OBJECT,
       {{admins_, 0x1F01FF, 3, true}, {world_, 0x1200A9, 3, true}}},
      {"everyone gets full access to a share, the read entry goes",
       {.object = L"Data$", .everyone = true, .full = true, .kind = 13},
       SE_LMSHARE,
       {{admins_, 0x1F01FF, 3, true}, {world_, 0x1F01FF, 3, true}}},
      {"read and full: full only",
       {.object = L"ZovSvc", .authenticated = true, .read = true, .full = true, .kind = 15},
       SE_SERVICE,
       {{admins_, 0x1F01FF, 3, true}, {world_, 0x1200A9, 3, true}, {authenticated, 0x1F01FF, 3, true}}},
      {"the printer pair for full access",
       {.object = L"Office Printer", .named = true, .account = users, .full = true, .kind = 16},
       SE_PRINTER,
       {{admins_, 0x1F01FF, 3, true}, {world_, 0x1200A9, 3, true}, {users, 0xF000C, 0, true}, {users, 0xF0010, 9, true}}},
      {"printer read",
       {.object = L"Office Printer", .everyone = true, .read = true, .kind = 16},
       SE_PRINTER,
       {{admins_, 0x1F01FF, 3, true}, {world_, 0x20008, 0, true}}},
      {"the administrators by name lose their own entry first",
       {.named = true, .account = L"Administrators", .read = true},
       SE_FILE_OBJECT,
       {{world_, 0x1200A9, 3, true}, {admins_, 0x1200A9, 3, true}}},
      {"several accounts in one write",
       {.everyone = true, .currentUser = true, .read = true},
       SE_FILE_OBJECT,
       {{admins_, 0x1F01FF, 3, true}, {world_, 0x1200A9, 3, true}, {CurrentUserText(), 0x1200A9, 3, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the write of the case before; the starting list needs no reset because the fake leaves
    // it as it was.
    NamedSecurityFake::writes.clear();
    Set(c.request);
    // One write per statement, even with several accounts. ASSERT rather than EXPECT, since the
    // next line takes element 0.
    ASSERT_EQ(NamedSecurityFake::writes.size(), 1u);
    const auto& w = NamedSecurityFake::writes[0];
    EXPECT_EQ(w.name, c.request.object);
    EXPECT_EQ(w.type, c.type);
    EXPECT_FALSE(w.unrestricted);
    EXPECT_EQ(w.entries, Sorted(c.entries));
  }
}

// Replaces the starting list with one that holds a single denying entry for the world. After a
// grant to the same account that entry must be gone, not merely joined by the allowing one.
TEST_F(SetAccessControlTest, ADenyingEntryOfTheAccountGoesToo) {
  TSidBytes world = WellKnownSidBytes(WinWorldSid);
  TAccessList withDeny;
  // A denying entry, made by hand: the list layer adds allowing ones only.
  std::vector<BYTE> ace(offsetof(ACCESS_DENIED_ACE, SidStart) + world.size());
  auto* deny = reinterpret_cast<ACCESS_DENIED_ACE*>(ace.data());
  deny->Header.AceType = ACCESS_DENIED_ACE_TYPE;
  deny->Header.AceSize = static_cast<WORD>(ace.size());
  deny->Mask = FILE_GENERIC_WRITE;
  memcpy(&deny->SidStart, world.data(), world.size());
  // Room for the list header and the entry, with 8 bytes to spare. The vector starts as zeros, as
  // does the one for the entry, whose flags therefore stay 0.
  std::vector<BYTE> acl(sizeof(ACL) + ace.size() + 8);
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl.data()), static_cast<DWORD>(acl.size()), ACL_REVISION));
  // MAXDWORD as the index appends the entry at the end of the list.
  ASSERT_TRUE(AddAce(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, MAXDWORD, ace.data(), static_cast<DWORD>(ace.size())));
  NamedSecurityFake::current = TAccessList(reinterpret_cast<PACL>(acl.data()));
  Set({.everyone = true, .full = true});
  ASSERT_EQ(NamedSecurityFake::writes.size(), 1u);
  EXPECT_EQ(NamedSecurityFake::writes[0].entries, (std::vector<TEntryText>{{world_, 0x1F01FF, 3, true}}));
}

TEST_F(SetAccessControlTest, AnObjectWithoutAListGetsOneOfTheGrantsAlone) {
  // Read now succeeds with a null list. The statement has to start from an empty one, so neither
  // of the two starting entries appears in the result.
  NamedSecurityFake::noList = true;
  Set({.everyone = true, .read = true});
  ASSERT_EQ(NamedSecurityFake::writes.size(), 1u);
  EXPECT_EQ(NamedSecurityFake::writes[0].entries, (std::vector<TEntryText>{{world_, 0x1200A9, 3, true}}));
}

TEST_F(SetAccessControlTest, TheThreeModes) {
  // The process id in the name keeps test processes running at the same time from sharing a log
  // file.
  testfixtures::TSetupLogFile log(GetTempFolder() + L"zovacl" + UIntToStr(GetCurrentProcessId()) + L".log");
  // An empty list, written at once: never a moment without one.
  Set({.everyone = true, .read = true, .grant = false, .empty = true});
  ASSERT_EQ(NamedSecurityFake::writes.size(), 1u);
  EXPECT_FALSE(NamedSecurityFake::writes[0].unrestricted);
  EXPECT_TRUE(NamedSecurityFake::writes[0].entries.empty());
  // Emptying does not depend on what was there, so the old list is not even read; the account and
  // the right in the request have no effect.
  EXPECT_EQ(NamedSecurityFake::reads, 0);

  // No list at all, as the script asks, and said so in the log.
  NamedSecurityFake::writes.clear();
  Set({.object = L"C:\\Open", .grant = false, .unrestricted = true});
  ASSERT_EQ(NamedSecurityFake::writes.size(), 1u);
  EXPECT_TRUE(NamedSecurityFake::writes[0].unrestricted);
  EXPECT_NE(log.Text().find(L"    Set Access Control: C:\\Open is left without an access list"), std::wstring::npos);

  // Grant mode wins over both; with no mode nothing is written.
  NamedSecurityFake::writes.clear();
  Set({.everyone = true, .read = true, .grant = true, .empty = true, .unrestricted = true});
  ASSERT_EQ(NamedSecurityFake::writes.size(), 1u);
  EXPECT_FALSE(NamedSecurityFake::writes[0].entries.empty());
  NamedSecurityFake::writes.clear();
  Set({.everyone = true, .read = true, .grant = false});
  // Grant mode is on here, but no object kind is set, so there is nothing to write to either.
  Set({.everyone = true, .read = true, .kind = 0});
  EXPECT_TRUE(NamedSecurityFake::writes.empty());
}

TEST_F(SetAccessControlTest, AnUnknownAccountIsAnError) {
  // The failure has to come before the write: an account that cannot be resolved must not leave a
  // half-made list behind.
  EXPECT_THROW(Set({.named = true, .account = L"zovNoSuchAccount4711", .read = true}), Exception);
  EXPECT_TRUE(NamedSecurityFake::writes.empty());
}

// The five short root names are accepted when a backslash follows. The long form and a bare HKLM
// give a null root.
TEST(AccessControlKeyRootTest, Prefixes) {
  std::wstring subKey;
  EXPECT_EQ(AccessControlKeyRoot(L"HKLM\\Software\\A", subKey), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(subKey, L"Software\\A");
  EXPECT_EQ(AccessControlKeyRoot(L"HKCU\\X", subKey), HKEY_CURRENT_USER);
  EXPECT_EQ(AccessControlKeyRoot(L"HKCR\\.txt", subKey), HKEY_CLASSES_ROOT);
  EXPECT_EQ(AccessControlKeyRoot(L"HKU\\.DEFAULT", subKey), HKEY_USERS);
  EXPECT_EQ(AccessControlKeyRoot(L"HKCC\\System", subKey), HKEY_CURRENT_CONFIG);
  EXPECT_EQ(AccessControlKeyRoot(L"HKEY_LOCAL_MACHINE\\Software", subKey), nullptr);
  EXPECT_EQ(AccessControlKeyRoot(L"HKLM", subKey), nullptr);
}

// Registry keys keep their lists under Wine, and the server enforces them.
class KeyAccessControlTest : public SetAccessControlTest {
 protected:
  void SetUp() override {
    SetAccessControlTest::SetUp();
    // The process id gives each test process a key of its own. The handle opened below closes at
    // the end of SetUp; the tests open the key again with just the rights they need.
    subKey_ = L"Software\\zovtest-acl-" + UIntToStr(GetCurrentProcessId());
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subKey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr),
              ERROR_SUCCESS);
    request_.object = L"HKCU\\" + subKey_;
    request_.kind = 14;
  }
  void TearDown() override {
    // Whatever list a test left, the owner may write a new one and then delete the key.
    Set({.object = request_.object, .everyone = true, .full = true, .kind = 14});
    RegDeleteKeyW(HKEY_CURRENT_USER, subKey_.c_str());
    SetAccessControlTest::TearDown();
  }
  // The key given an empty list.
  void LockKey() {
    // Works on a copy, so request_ stays in grant mode for the test that goes on with it.
    TRequest empty = request_;
    empty.grant = false;
    empty.empty = true;
    Set(empty);
  }
  // Returns the error code of the attempt; a handle that was opened closes on return.
  LONG OpenForReading() {
    UniqueRegKey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, subKey_.c_str(), 0, KEY_QUERY_VALUE, key.put());
  }
  // The key's list as the server keeps it; Present false for no list at all.
  std::vector<TEntryText> StoredEntries(bool& present) {
    UniqueRegKey key;
    present = false;
    // Asks for READ_CONTROL alone, which Windows grants an owner even when the list is empty, so
    // the list of a locked key can still be read. On failure present stays false, just as for a
    // key without a list.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subKey_.c_str(), 0, READ_CONTROL, key.put()) != ERROR_SUCCESS) return {};
    TObjectSecurity security;
    if (ReadHandleSecurity(key.get(), SE_REGISTRY_KEY, security) != ERROR_SUCCESS) return {};
    // Owns the descriptor and frees it on return. The list lies inside that memory, so its entries
    // are copied into the result before then.
    UniqueLocal descriptor(security.Descriptor);
    present = security.Dacl != nullptr;
    return present ? EntriesOf(security.Dacl) : std::vector<TEntryText>{};
  }
  std::wstring subKey_;
  TRequest request_;
};

TEST_F(KeyAccessControlTest, AnEmptyListLocksTheKeyAndAGrantOpensItAgain) {
  LockKey();
  bool present = false;
  // The call fills in present, so it has to stand before the check of it. Together they prove an
  // empty list, not a missing one.
  EXPECT_TRUE(StoredEntries(present).empty());
  EXPECT_TRUE(present);
  EXPECT_EQ(OpenForReading(), ERROR_ACCESS_DENIED);

  // The owner may still change the list: the key is opened for exactly that.
  TRequest grant = request_;
  grant.currentUser = true;
  grant.read = true;
  Set(grant);
  // The locked key had no entries, so the grant is the whole list, and the read right in it is
  // enough to open the key.
  EXPECT_EQ(StoredEntries(present), (std::vector<TEntryText>{{CurrentUserText(), 0x1200A9, 3, true}}));
  EXPECT_EQ(OpenForReading(), ERROR_SUCCESS);
  // Nothing went through the functions for named objects.
  EXPECT_TRUE(NamedSecurityFake::writes.empty());
  EXPECT_EQ(NamedSecurityFake::reads, 0);
}

TEST_F(KeyAccessControlTest, NoListLetsEverybodyIn) {
  LockKey();
  // Confirms that the lock holds first; otherwise the successful opening at the end would prove
  // nothing.
  ASSERT_EQ(OpenForReading(), ERROR_ACCESS_DENIED);
  TRequest open = request_;
  open.grant = false;
  open.unrestricted = true;
  Set(open);
  bool present = true;
  StoredEntries(present);
  EXPECT_FALSE(present);
  // StoredEntries also reports false when it cannot read the key, so a real opening confirms that
  // the missing list lets the user in.
  EXPECT_EQ(OpenForReading(), ERROR_SUCCESS);
}

TEST_F(KeyAccessControlTest, AKeyThatCannotBeOpenedEndsTheStatementQuietly) {
  TRequest missing = request_;
  missing.object = L"HKCU\\" + subKey_ + L"\\missing";
  missing.everyone = true;
  missing.read = true;
  EXPECT_NO_THROW(Set(missing));
  // The long root name is not recognised, so this request fails at the prefix, while the one
  // before fails at opening a key that does not exist.
  missing.object = L"HKEY_CURRENT_USER\\" + subKey_;
  EXPECT_NO_THROW(Set(missing));
  bool present = false;
  const std::vector<TEntryText> entries = StoredEntries(present);
  // Neither request may fall back to the existing parent key, so the world must not show up in its
  // list.
  for (const TEntryText& e : entries) EXPECT_NE(e.sid, world_) << e;
}

TEST_F(KeyAccessControlTest, TheKeyWinsOverAFolderButRedirectionStillGoesOff) {
  // The folder kind and the key kind both set: the later kind, the key, is used.
  auto b = [](bool v) { return std::wstring(v ? L"TRUE" : L"FALSE"); };
  // Written out by hand because Set turns on a single kind. Parameters 4, 7 and 9 grant reading to
  // the authenticated users; 12 and 14 are the two kinds.
  Run(L"Set Access Control", {request_.object, b(false), b(false), b(true), b(false), L"", b(true), b(false), b(true),
                              b(false), b(false), b(true), b(false), b(true), b(false), b(false)});
  bool present = false;
  const std::vector<TEntryText> entries = StoredEntries(present);
  const std::wstring authenticated = WellKnownText(WinAuthenticatedUserSid);
  // Searches for the new entry instead of comparing whole lists, because the key keeps the entries
  // it was created with and those depend on the system.
  EXPECT_NE(std::find(entries.begin(), entries.end(), TEntryText{authenticated, 0x1200A9, 3, true}), entries.end());
  // Had the folder kind been used, the fake would have recorded a write.
  EXPECT_TRUE(NamedSecurityFake::writes.empty());
}

}  // namespace
}  // namespace zov
