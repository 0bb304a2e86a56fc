/*
 * Checks where the engine puts its cache folder and what it reads and writes there. The first
 * tests set up registry keys, variables, folders and an injected elevation, then ask for the
 * folder; the later ones save and load state, property and instance files and compare their exact
 * bytes. The code under test works on process-wide lists and variables, so the fixture fills and
 * clears these around each test. Some tests also leave the temporary folder and write to the real
 * registry and application data folders, which they have to tidy up themselves.
 */
#include "engine/core/EngineCache.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/Components.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/system/Registry.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/Wow64.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/WinHandles.h"
#include "engine/startup/EngineGlobals.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/core/tests/SharedHashKeysFixture.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/LinkFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/security/tests/AccessListFixture.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The product code selects the registry key that is read and deleted here. The revision code is
// the last folder of a cache path and is compared exactly, so the tests build their paths from it.
constexpr wchar_t kProduct[] = L"{5A1C0DE0-TEST-PRODUCT}";
constexpr wchar_t kRevision[] = L"{REV-0001}";

using testfixtures::FileBytes;
using testfixtures::MakeFile;

// For tests in which it matters that a file exists, not what it holds.
void Touch(const std::wstring& path) { MakeFile(path, ""); }

// Goes through the text once and does not search the inserted text again, so a replacement may
// contain the searched text. That text must have at least one character, because the search moves
// on by its length.
std::string Replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size()) {
    out.append(text.substr(start, at - start));
    out.append(to);
  }
  out.append(text.substr(start));
  return out;
}

std::vector<std::wstring> Items(const TStringList& list) { return list.Items(); }

// Gives each test a known product and revision, empty statement lists, a temporary folder and no
// registry keys for the product. The base fixture's SetUp runs first so that the values set here
// stay.
class EngineCacheTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    ScriptValues.ProductCode = kProduct;
    ScriptValues.RevisionCode = kRevision;
    StatementNames.Clear();
    StatementGuids.Clear();
    ParameterLines.Clear();
    // Holds a pointer to the global ParameterLines, so lines that a test adds later are seen
    // through this list as well.
    ParameterLists = {&ParameterLines};
    DataFolder.clear();
    // The keys outlive the process, so they are removed before each test as well as after it: an
    // aborted run would otherwise steer the next one.
    DeleteKeys();
  }

  void TearDown() override {
    DeleteKeys();
    // Loading a state can set TargetBitness to x64. It is put back together with the registry view
    // that depends on it, or later tests would work on the other view.
    TargetBitness = L"Win32";
    SetRegistryViewForBitness();
    EngineStateFixture::TearDown();
  }

  void DeleteKeys() {
    // The results are ignored on purpose, since most tests have no key to delete.
    int error = 0;
    DeleteRegKey(HKEY_LOCAL_MACHINE, IdentCacheKey(kProduct), L"", error);
    DeleteRegKey(HKEY_CURRENT_USER, IdentCacheKey(kProduct), L"", error);
  }

  void SetIdentCache(HKEY root, const std::wstring& value) {
    int error = 0;
    // A failed ASSERT leaves just this helper and not the calling test, which goes on with the
    // failure recorded.
    ASSERT_TRUE(WriteRegString(root, IdentCacheKey(kProduct), L"", value, L"", error));
  }

  // Creates the folder under the temporary root and returns it with a trailing backslash, so that
  // callers can append names directly and compare it with the folders the engine returns.
  std::wstring Folder(const std::wstring& relative) {
    const std::wstring folder = root_ + relative;
    ForceDirectoriesEx(folder);
    return AppendTrailingBackslash(folder);
  }

  // A small installation: three components, one deleted, one hidden, one locked, sizes, the
  // folder variables and two saved variables.
  void FillState() {
    for (const wchar_t* name : {L"ZOVA-PREDEF-COMPONENT", L"Main", L"Main\\Docs"}) ComponentNames.Add(name);
    for (const wchar_t* sel : {L"TRUE", L"TRUE", L"FALSE"}) ComponentSelection.Add(sel);
    DeletedComponents.Add(L"Old");
    InvisibleComponents.Add(L"Main\\Docs");
    LockedComponents.Add(L"Main");
    for (const wchar_t* line : {L"Main", L"1000", L"Main\\Docs", L"250"}) ComponentSizes.Add(line);
    SetVariable(L"TARGETDIR", L"C:\\Program Files\\Prod\\", L"");
    SetVariable(L"ALLUSERS", L"TRUE", L"");
    SetVariable(L"STARTMENU", L"Prod", L"");
    SetVariable(L"COMPANY", L"Acme", L"");
    // Holds all three kinds of line break, CR LF, CR and LF, so that a save has to turn each of
    // them into one mark.
    SetVariable(L"NOTES", L"a\r\nb\rc\nd", L"");
    SetVariable(L"NATIVE_ENGINE", L"FALSE", L"");
    // Variables named in this list are written as name and value pairs. TARGETDIR, ALLUSERS,
    // STARTMENU and NATIVE_ENGINE have fixed places in the file and are not listed.
    SavedVariableNames.Add(L"COMPANY");
    SavedVariableNames.Add(L"NOTES");
  }

  // What FillState saves to, byte for byte. Six lists come first, each closed by a "$" line:
  // names, selections, deleted, invisible, locked and sizes. Then come four single lines for
  // TARGETDIR, ALLUSERS, STARTMENU and the data folder, empty here. The rest is pairs: the saved
  // variables, then three fixed ones for the bitness, OVERRIDECACHE and NATIVE_ENGINE. That makes
  // fourteen items, ten of them before the pairs.
  static constexpr char kFullState[] =
      "ZOVA-PREDEF-COMPONENT\r\nMain\r\nMain\\Docs\r\n$\r\n"
      "TRUE\r\nTRUE\r\nFALSE\r\n$\r\n"
      "Old\r\n$\r\n"
      "Main\\Docs\r\n$\r\n"
      "Main\r\n$\r\n"
      "Main\r\n1000\r\nMain\\Docs\r\n250\r\n$\r\n"
      "C:\\Program Files\\Prod\\\r\nTRUE\r\nProd\r\n\r\n"
      "COMPANY\r\nAcme\r\n"
      "NOTES\r\na$NEWLINE$b$NEWLINE$c$NEWLINE$d\r\n"
      "ZOVA64WOW\r\nWin32\r\n"
      "OVERRIDECACHE\r\n\r\n"
      "NATIVE_ENGINE\r\nFALSE\r\n";

  void ClearState() {
    ClearComponents();
    // ClearComponents keeps the sizes, so they are cleared separately. Otherwise a later load
    // would meet sizes from FillState.
    ComponentSizes.Clear();
    SavedVariableNames.Clear();
    ClearVariables();
  }

  // Has to be declared before root_, because members are initialized in the order of declaration
  // and root_ reads its path.
  testfixtures::TTempFolder temp_{L"zovcache"};
  const std::wstring root_ = temp_.Path();
};

// --- The cache folder ---

TEST_F(EngineCacheTest, OverrideCacheIsTakenUnchangedWithoutTheRegistry) {
  const testfixtures::TInjectedElevation plain(false);
  // A key that would be accepted is in place, so the result shows that the variable goes first.
  // Its value also comes back without an added backslash.
  SetIdentCache(HKEY_LOCAL_MACHINE, Folder(std::wstring(L"lm\\") + kRevision));
  SetVariable(L"OVERRIDECACHE", L"D:\\Custom", L"");
  EXPECT_EQ(GetEngineCacheFolder(true), L"D:\\Custom");
  EXPECT_EQ(GetEngineCacheFolder(false), L"D:\\Custom");
}

// The registry value names the revision folder and the result is its parent: "lm\{REV-0001}\"
// gives "lm\". A value whose last folder is not exactly the current revision is passed over. A
// per-user request prefers a user key whose folder exists to a machine key whose folder is gone;
// an all-users request does not look at the user key.
TEST_F(EngineCacheTest, CacheFolderTable) {
  std::wstring common, local;
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_COMMON_APPDATA, common));
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA, local));
  common = AppendTrailingBackslash(common);
  local = AppendTrailingBackslash(local);
  const std::wstring lm = Folder(std::wstring(L"lm\\") + kRevision);
  const std::wstring cu = Folder(std::wstring(L"cu\\") + kRevision);
  const std::wstring other = Folder(L"lm\\{REV-0000}");
  const std::wstring missing = root_ + L"gone\\" + kRevision + L"\\";
  struct Case {
    const wchar_t* what;
    std::wstring machine;  // empty: no key
    std::wstring user;
    // Expected results of a run that is not elevated: allUsers for GetEngineCacheFolder(true),
    // perUser for GetEngineCacheFolder(false).
    std::wstring allUsers;
    std::wstring perUser;
    // Whatever the scope: the user's registry and application data are not taken. Empty where
    // the revision folder exists and was not made by the run (a fresh base, shown below).
    std::wstring elevatedPerUser;
  } cases[] = {
      {L"no keys", L"", L"", common, local, common},
      {L"machine value", lm, L"", root_ + L"lm\\", root_ + L"lm\\", L""},
      {L"machine value without backslash", StripTrailingBackslash(lm), L"", root_ + L"lm\\", root_ + L"lm\\", L""},
      {L"another revision", other, L"", common, local, common},
      {L"revision in other letter case", root_ + L"lm\\{rev-0001}\\", L"", common, local, common},
      {L"missing machine folder, user key", missing, cu, root_ + L"gone\\", root_ + L"cu\\", root_ + L"gone\\"},
      {L"missing machine folder, no user key", missing, L"", root_ + L"gone\\", root_ + L"gone\\",
       root_ + L"gone\\"},
      {L"user key only", L"", cu, common, root_ + L"cu\\", common},
      {L"existing machine folder wins", lm, cu, root_ + L"lm\\", root_ + L"lm\\", L""},
  };
  for (const Case& c : cases) {
    // Rows without a value expect no key at all, so the keys of the row before have to go first.
    DeleteKeys();
    if (!c.machine.empty()) SetIdentCache(HKEY_LOCAL_MACHINE, c.machine);
    if (!c.user.empty()) SetIdentCache(HKEY_CURRENT_USER, c.user);
    {
      // The inner block ends this injection before the elevated one below begins.
      const testfixtures::TInjectedElevation plain(false);
      EXPECT_EQ(GetEngineCacheFolder(true), c.allUsers) << c.what;
      EXPECT_EQ(GetEngineCacheFolder(false), c.perUser) << c.what;
    }
    // The elevated check is also skipped where the real common folder already has this revision
    // folder, because the result would then be a fresh name and not the one in the table.
    if (c.elevatedPerUser.empty() || DirectoryExistsAttr(common + kRevision)) continue;
    const testfixtures::TInjectedElevation elevated(true);
    EXPECT_EQ(GetEngineCacheFolder(false), c.elevatedPerUser) << c.what;
  }
}

// A saved state planted in the user's own cache steers no elevated run.
TEST_F(EngineCacheTest, AnElevatedRunNeverTakesThePerUserCache) {
  std::wstring local;
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA, local));
  const std::wstring planted = AppendTrailingBackslash(local) + kRevision + L"\\";
  ASSERT_TRUE(ForceDirectoriesEx(planted));
  Touch(planted + L"setup.dat");
  // The script itself need not exist. Its folder is not a cached instance, so the answer depends
  // on the saved state in the per-user cache.
  const std::wstring script = Folder(L"support") + L"setup.msi";
  {
    const testfixtures::TInjectedElevation plain(false);
    // False means per-user: setup.dat in the user's own revision folder decides it. The elevated
    // run below has the same file in place and still answers all-users.
    EXPECT_FALSE(IsAllUsersEngineCache(script)) << "a plain run takes its own state";
  }
  const testfixtures::TInjectedElevation elevated(true);
  EXPECT_TRUE(IsAllUsersEngineCache(script));
  EXPECT_FALSE(StartsText(AppendTrailingBackslash(local), GetEngineCacheFolder(false)));
  // This folder is in the real application data and not under the temporary root, so nothing else
  // removes it.
  RemoveFolderTree(planted);
}

// OVERRIDECACHE may come from the command line or a saved state: an elevated run takes it only
// as a plain local folder path, and its revision folder only as one the run may trust.
TEST_F(EngineCacheTest, AnElevatedRunTakesOverrideCacheOnlyAsAPlainLocalFolder) {
  std::wstring common;
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_COMMON_APPDATA, common));
  common = AppendTrailingBackslash(common);
  // The refused values below have to fall back to the common folder itself. With a revision folder
  // already there the answer would be a fresh name.
  if (DirectoryExistsAttr(common + kRevision)) GTEST_SKIP() << "another test holds the revision folder";
  Folder(L"real");
  // Making a link can fail on some systems, so the link case is added only where it worked.
  const bool linked = testfixtures::MakeFolderLink(root_ + L"link", root_ + L"real");
  // A relative path, a network share, a path with ".." and a drive without a root. Each depends on
  // something besides a local folder, or hides which folder is meant.
  std::vector<std::wstring> refused = {L"rel\\cache\\", L"\\\\server\\share\\", root_ + L"a\\..\\real\\",
                                       L"C:cache\\"};
  if (linked) refused.push_back(root_ + L"link\\");
  testfixtures::TSetupLogFile log(root_ + L"setup.log");
  const testfixtures::TInjectedElevation elevated(true);
  for (const std::wstring& value : refused) {
    SetVariable(L"OVERRIDECACHE", value, L"");
    EXPECT_EQ(GetEngineCacheFolder(true), common) << WideToUtf8(value);
  }
  EXPECT_NE(log.Text().find(L"OVERRIDECACHE"), std::wstring::npos);
  const std::wstring plain = root_ + L"real\\";
  SetVariable(L"OVERRIDECACHE", plain, L"");
  // A folder without a revision folder is accepted, as there is nothing in it yet to distrust.
  EXPECT_EQ(GetEngineCacheFolder(true), plain) << "no revision folder there yet";
  ASSERT_TRUE(CreateEngineCacheFolder(plain + kRevision));
  EXPECT_EQ(GetEngineCacheFolder(true), plain) << "the revision folder this run made";
  // The old folder is moved and not deleted, so it keeps its identity on the disk and the new one
  // is sure to be a different object under the same name.
  ASSERT_TRUE(MoveFileW((plain + kRevision).c_str(), (plain + L"old").c_str()));
  ASSERT_TRUE(CreateDirectoryW((plain + kRevision).c_str(), nullptr));
  const std::wstring fresh = GetEngineCacheFolder(true);
  EXPECT_NE(fresh, plain) << "made again by somebody else";
  // The fallback is not the common folder itself but a new folder in it whose name begins with
  // "zov".
  EXPECT_TRUE(StartsText(common + L"zov", fresh)) << WideToUtf8(fresh);
  RemoveFolderTree(fresh);
  if (linked) testfixtures::RemoveLeftoverLink(root_ + L"link");
}

// The run trusts a folder it made as the object it made: one removed and made again under the
// same name, or replaced by a link, is somebody else's.
TEST_F(EngineCacheTest, AFolderTheRunMadeIsTrustedOnlyWhileItIsTheSameFolder) {
  const testfixtures::TInjectedElevation elevated(true);
  const std::wstring made = root_ + L"made\\cache";
  ASSERT_TRUE(CreateEngineCacheFolder(made));
  EXPECT_TRUE(IsTrustedCacheFolder(made));
  // Asking again for the same folder, now with a trailing backslash, succeeds because it is still
  // the one this run made.
  EXPECT_TRUE(CreateEngineCacheFolder(made + L"\\"));
  // Moved away, so that the new folder cannot get the old one's file index.
  ASSERT_TRUE(MoveFileW(made.c_str(), (made + L".old").c_str()));
  ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr));
  EXPECT_FALSE(IsTrustedCacheFolder(made));
  EXPECT_FALSE(CreateEngineCacheFolder(made));
  // The plain folder makes room for a link of the same name, which has to be refused in the same
  // way, both as a cache folder and when asked to create it.
  ASSERT_TRUE(RemoveDirectoryW(made.c_str()));
  Folder(L"elsewhere");
  if (!testfixtures::MakeFolderLink(made, root_ + L"elsewhere")) return;
  EXPECT_FALSE(IsTrustedCacheFolder(made));
  EXPECT_FALSE(CreateEngineCacheFolder(made));
  testfixtures::RemoveLeftoverLink(made);
}

TEST_F(EngineCacheTest, AnIdentCacheValueThatIsNoSafeLocalFolderIsIgnored) {
  const testfixtures::TInjectedElevation plain(false);
  std::wstring local;
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA, local));
  local = AppendTrailingBackslash(local);
  const std::wstring rev = kRevision;
  Folder(L"real\\" + rev);
  const bool linked = testfixtures::MakeFolderLink(root_ + L"link", root_ + L"real");
  // Each value ends in the right revision, so it is the form of the path that gets it refused and
  // not its last folder. The link added below leads to a folder that does exist.
  std::vector<std::wstring> values = {
      L"rel\\" + rev,
      L"\\\\server\\share\\" + rev,
      L"\\\\?\\" + root_ + rev,
      root_ + L"a\\..\\" + rev,
      root_ + L"a\\.\\" + rev,
      L"C:" + rev,
  };
  if (linked) values.push_back(root_ + L"link\\" + rev);
  for (const std::wstring& value : values) {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      DeleteKeys();
      SetIdentCache(root, value);
      EXPECT_EQ(GetEngineCacheFolder(false), local) << WideToUtf8(value);
      bool keyExists = false;
      // A refused value reads as empty, but keyExists still reports that the key was there.
      // Callers can tell a missing key from one that is no use.
      EXPECT_EQ(ReadIdentCacheFolder(root, kProduct, keyExists), L"") << WideToUtf8(value);
      EXPECT_TRUE(keyExists);
    }
  }
  // The same folder through its real path is taken.
  DeleteKeys();
  // Shows that it was the way through the link that was refused, since the same folder is accepted
  // under its direct path.
  SetIdentCache(HKEY_LOCAL_MACHINE, root_ + L"real\\" + rev);
  EXPECT_EQ(GetEngineCacheFolder(false), root_ + L"real\\");
  if (linked) testfixtures::RemoveLeftoverLink(root_ + L"link");
}

TEST_F(EngineCacheTest, AnElevatedRunNeverReadsTheUsersIdentCacheKey) {
  const std::wstring cu = Folder(std::wstring(L"cu\\") + kRevision);
  SetIdentCache(HKEY_CURRENT_USER, cu);
  // Starts as true so that the last check shows the call sets it to false and does not just leave
  // it.
  bool keyExists = true;
  {
    const testfixtures::TInjectedElevation plain(false);
    // This function returns the revision folder itself, while GetEngineCacheFolder returns the
    // folder above it.
    EXPECT_EQ(ReadIdentCacheFolder(HKEY_CURRENT_USER, kProduct, keyExists), cu);
  }
  const testfixtures::TInjectedElevation elevated(true);
  EXPECT_EQ(ReadIdentCacheFolder(HKEY_CURRENT_USER, kProduct, keyExists), L"");
  EXPECT_FALSE(keyExists);
}

// Wine reads every folder back as owned by the user, so an existing all-users revision folder
// is always one that others may change here; the owner and access-list decision itself is
// shown with given facts in the security layer's tests.
TEST_F(EngineCacheTest, AnElevatedRunCreatesTheCacheUnderAFreshNameBesideAFolderOthersMayChange) {
  std::wstring common;
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_COMMON_APPDATA, common));
  common = AppendTrailingBackslash(common);
  const std::wstring planted = common + kRevision;
  // Made outside the engine's own creation call, so it is not among the folders this run made. It
  // lies in the real common folder and is removed at the end.
  ASSERT_TRUE(ForceDirectoriesEx(planted));
  testfixtures::TSetupLogFile log(root_ + L"setup.log");
  {
    const testfixtures::TInjectedElevation plain(false);
    EXPECT_EQ(GetEngineCacheFolder(true), common) << "only an elevated run distrusts it";
  }
  const testfixtures::TInjectedElevation elevated(true);
  const std::wstring fresh = GetEngineCacheFolder(true);
  EXPECT_NE(fresh, common);
  EXPECT_TRUE(StartsText(common + L"zov", fresh)) << WideToUtf8(fresh);
  // The revision folder is created during the query itself, and the checks below show that its
  // path has been written to the machine's key by then.
  EXPECT_TRUE(DirectoryExistsAttr(fresh + kRevision));
  int error = 0;
  std::wstring value;
  EXPECT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, IdentCacheKey(kProduct), L"", error, value));
  EXPECT_EQ(value, fresh + kRevision + L"\\");
  EXPECT_EQ(GetEngineCacheFolder(true), fresh) << "the same cache for the rest of the run";
  ResetEngineCacheLists();
  EXPECT_EQ(GetEngineCacheFolder(true), fresh) << "found again through the machine's key";
  // The fresh folder can be created again without an error, but the one in the ordinary place is
  // refused for as long as it exists.
  EXPECT_TRUE(CreateEngineCacheFolder(fresh + kRevision)) << "this run's own folder";
  EXPECT_FALSE(CreateEngineCacheFolder(planted)) << "never the planted one";
  const std::wstring text = log.Text();
  EXPECT_NE(text.find(planted), std::wstring::npos) << WideToUtf8(text);
  // The first and last occurrence are the same, so the path was logged once although the folder
  // was asked for several times.
  EXPECT_EQ(text.find(planted), text.rfind(planted)) << "one line";
  RemoveFolderTree(fresh);
  RemoveFolderTree(planted);
}

TEST_F(EngineCacheTest, AWrittenIdentCacheKeyIsFoundAgain) {
  const testfixtures::TInjectedElevation plain(false);
  const std::wstring folder = Folder(std::wstring(L"base\\") + kRevision);
  // The path is passed without its backslash and has to be stored with one, as the last check
  // shows. The 7 is the minor version read back below.
  ASSERT_TRUE(WriteIdentCacheKey(HKEY_LOCAL_MACHINE, kProduct, StripTrailingBackslash(folder), 2, 7));
  EXPECT_EQ(GetEngineCacheFolder(false), root_ + L"base\\");
  int error = 0;
  DWORD minor = 0;
  std::wstring value;
  EXPECT_TRUE(ReadRegDWord(HKEY_LOCAL_MACHINE, IdentCacheKey(kProduct), L"VersionMinor", error, minor));
  EXPECT_EQ(minor, 7u);
  EXPECT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, IdentCacheKey(kProduct), L"", error, value));
  EXPECT_EQ(value, folder);
}

// The four files share one base name and differ in their ending: .dat, .exe, .res and .par. The
// result is the path of the .dat file, or empty if anything is missing.
TEST_F(EngineCacheTest, ACompleteCachedInstanceNeedsTheLibraryAndAllFourFiles) {
  const std::wstring folder = Folder(L"inst");
  EXPECT_EQ(FindCachedInstance(root_ + L"nowhere"), L"");
  for (const wchar_t* ext : {L".dat", L".exe", L".res"}) Touch(folder + L"setup" + ext);
  // This also ends in .dat but has no partners of its own name, so it must not be taken for an
  // instance.
  Touch(folder + L"instance.dat");
  EXPECT_EQ(FindCachedInstance(folder), L"") << "no zov.lib";
  Touch(folder + L"zov.lib");
  EXPECT_EQ(FindCachedInstance(folder), L"") << "no .par";
  Touch(folder + L"setup.par");
  EXPECT_EQ(FindCachedInstance(folder), folder + L"setup.dat");
  EXPECT_EQ(FindCachedInstance(StripTrailingBackslash(folder)), folder + L"setup.dat");
}

TEST_F(EngineCacheTest, APerUserStateOutsideACachedInstanceMeansAPerUserCache) {
  const testfixtures::TInjectedElevation plain(false);
  const std::wstring base = Folder(L"user");
  // Puts the cache folder under the temporary root, so the real application data plays no part in
  // this test.
  SetVariable(L"OVERRIDECACHE", base, L"");
  const std::wstring scriptFolder = Folder(L"support");
  const std::wstring script = scriptFolder + L"setup.msi";
  EXPECT_TRUE(IsAllUsersEngineCache(script)) << "no saved state";
  const std::wstring state = Folder(std::wstring(L"user\\") + kRevision);
  // The state has the script's base name: setup.msi looks for setup.dat in the revision folder.
  Touch(state + L"setup.dat");
  EXPECT_FALSE(IsAllUsersEngineCache(script));
  // These complete the script's own folder as a cached instance. That outweighs the per-user
  // state, which is still there.
  for (const wchar_t* file : {L"zov.lib", L"setup.dat", L"setup.exe", L"setup.res", L"setup.par"})
    Touch(scriptFolder + file);
  EXPECT_TRUE(IsAllUsersEngineCache(script)) << "started from a cached instance";
}

TEST_F(EngineCacheTest, AnElevatedRunTargetsProgramFiles) {
  // Wine runs every program as an elevated administrator.
  ASSERT_TRUE(IsNtElevatedAdmin());
  std::wstring programFiles;
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_PROGRAM_FILES, programFiles));
  EXPECT_EQ(GetDefaultTargetRoot(), programFiles);
}

// --- The saved state ---

TEST_F(EngineCacheTest, AFullSaveWritesTheFourteenItems) {
  FillState();
  const std::wstring file = root_ + L"setup.dat";
  ASSERT_TRUE(SaveStateFile(file, true, true));
  EXPECT_EQ(FileBytes(file), kFullState);
  WIN32_FIND_DATAW data{};
  // The pattern matches a temporary file whose name begins with the target's. An empty handle
  // means the search found none.
  UniqueFindHandle left(FindFirstFileW((file + L"*.tmp").c_str(), &data));
  EXPECT_FALSE(left) << "the file is written beside and moved";
}

// The cache files are replaced through a temporary of a fresh name: whatever waits at the
// names used before is neither followed nor overwritten.
TEST_F(EngineCacheTest, ThingsPlantedAtPredictableTemporaryNamesStayUntouched) {
  FillState();
  SetVariable(L"TITLE", L"Prod", L"");
  AddSavedPropertyLine(L"AX1");
  AddSavedPropertyLine(L"TRUE");
  MakeFile(root_ + L"outside.txt", "outside");
  // If the save wrote to this name, the link would carry the write into outside.txt. Where links
  // cannot be made, a plain file takes its place and has to keep its content.
  const bool linked = testfixtures::MakeFileLink(root_ + L"setup.dat.dat", root_ + L"outside.txt");
  if (!linked) MakeFile(root_ + L"setup.dat.dat", "planted");
  MakeFile(root_ + L"setup.par.tmp", "planted");
  MakeFile(root_ + L"instance.dat.tmp", "planted");
  ASSERT_TRUE(SaveStateFile(root_ + L"setup.dat", true, true));
  ASSERT_TRUE(SaveSavedPropertyFile(root_ + L"setup.par"));
  ASSERT_TRUE(WriteInstanceFile(root_));
  EXPECT_EQ(FileBytes(root_ + L"setup.dat"), kFullState);
  // The literal is split after the byte-order mark because a hexadecimal escape takes in all hex
  // digits that follow, and the A of "AX1" is one.
  EXPECT_EQ(FileBytes(root_ + L"setup.par"), "\xEF\xBB\xBF" "AX1\r\nTRUE\r\n");
  EXPECT_EQ(FileBytes(root_ + L"instance.dat"), "{5A1C0DE0-TEST-PRODUCT}\r\n{REV-0001}\r\nProd\r\n");
  EXPECT_EQ(FileBytes(root_ + L"outside.txt"), "outside");
  if (!linked) {
    EXPECT_EQ(FileBytes(root_ + L"setup.dat.dat"), "planted");
  }
  EXPECT_EQ(FileBytes(root_ + L"setup.par.tmp"), "planted");
  EXPECT_EQ(FileBytes(root_ + L"instance.dat.tmp"), "planted");
  if (linked) testfixtures::RemoveLeftoverLink(root_ + L"setup.dat.dat");
}

TEST_F(EngineCacheTest, TheDataFolderLineIsItsShortForm) {
  FillState();
  DataFolder = Folder(L"Data Folder With Long Name");
  const std::wstring file = root_ + L"setup.dat";
  ASSERT_TRUE(SaveStateFile(file, false, true));
  TStringList lines;
  lines.SetText(Utf8ToWide(FileBytes(file)));
  EXPECT_EQ(lines[22], GetShortPath(DataFolder));
}

TEST_F(EngineCacheTest, ALoadedStateSavesToTheSameBytes) {
  FillState();
  const std::wstring file = root_ + L"setup.dat";
  MakeFile(file, kFullState);
  ClearState();
  ASSERT_TRUE(LoadStateFile(file, false, false));
  EXPECT_THAT(Items(ComponentNames), ElementsAre(L"ZOVA-PREDEF-COMPONENT", L"Main", L"Main\\Docs"));
  EXPECT_THAT(Items(ComponentSelection), ElementsAre(L"TRUE", L"TRUE", L"FALSE"));
  EXPECT_THAT(Items(DeletedComponents), ElementsAre(L"Old"));
  EXPECT_THAT(Items(InvisibleComponents), ElementsAre(L"Main\\Docs"));
  EXPECT_THAT(Items(LockedComponents), ElementsAre(L"Main"));
  EXPECT_THAT(Items(ComponentSizes), ElementsAre(L"Main", L"1000", L"Main\\Docs", L"250"));
  EXPECT_EQ(GetVariable(L"TARGETDIR"), L"C:\\Program Files\\Prod\\");
  EXPECT_EQ(GetVariable(L"ALLUSERS"), L"TRUE");
  EXPECT_EQ(GetVariable(L"STARTMENU"), L"Prod");
  // Loading does not turn the marks back into line breaks. The value then has no breaks left to
  // encode, so the second save gives the same bytes.
  EXPECT_EQ(GetVariable(L"NOTES"), L"a$NEWLINE$b$NEWLINE$c$NEWLINE$d") << "stored as written";
  EXPECT_THAT(Items(SavedVariableNames), ElementsAre(L"COMPANY", L"NOTES"));
  const std::wstring again = root_ + L"again.dat";
  ASSERT_TRUE(SaveStateFile(again, true, true));
  EXPECT_EQ(FileBytes(again), kFullState);
}

TEST_F(EngineCacheTest, ALeadingByteOrderMarkIsSkipped) {
  const std::wstring file = root_ + L"setup.dat";
  MakeFile(file, std::string("\xEF\xBB\xBF") + kFullState);
  ASSERT_TRUE(LoadStateFile(file, false, false));
  // If the mark were kept, it would become part of the first name and the predefined component
  // would not be recognized.
  EXPECT_EQ(ComponentNames[0], L"ZOVA-PREDEF-COMPONENT");
}

TEST_F(EngineCacheTest, TheBitnessPairAndTheTwoAfterItAreNotSavedNames) {
  const std::wstring file = root_ + L"setup.dat";
  // Both fixed pairs get values that differ from the defaults, so the checks show that they were
  // read from the file.
  const std::string text = Replaced(Replaced(kFullState, "Win32", "x64"), "OVERRIDECACHE\r\n\r\n",
                                    "OVERRIDECACHE\r\nE:\\Cache\\\r\n");
  MakeFile(file, text);
  ASSERT_TRUE(LoadStateFile(file, false, false));
  EXPECT_EQ(TargetBitness, L"x64");
  EXPECT_EQ(GetVariable(L"OVERRIDECACHE"), L"E:\\Cache\\");
  EXPECT_EQ(GetVariable(L"NATIVE_ENGINE"), L"FALSE");
  // If the fixed pairs were listed too, the next save would write them twice, once as saved
  // variables and once in their own places.
  EXPECT_THAT(Items(SavedVariableNames), ElementsAre(L"COMPANY", L"NOTES"));
}

TEST_F(EngineCacheTest, LoadingTwiceDoesNotDoubleComponentsOrSpace) {
  const std::wstring file = root_ + L"setup.dat";
  MakeFile(file, kFullState);
  ClearState();
  DefineComponent(PredefinedComponentName, L"", true);  // as a fresh run's bootstrap does
  ASSERT_TRUE(LoadStateFile(file, false, false));
  const int64_t required = GetRequiredSpace();
  ASSERT_TRUE(LoadStateFile(file, false, false));
  EXPECT_THAT(Items(ComponentNames), ElementsAre(L"ZOVA-PREDEF-COMPONENT", L"Main", L"Main\\Docs"));
  EXPECT_EQ(ComponentSelection.Count(), 3);
  // The definition had added the size pair for the predefined component, so it stays in front. The
  // pairs from the file are stored by name and the second load replaces them.
  EXPECT_THAT(Items(ComponentSizes), ElementsAre(L"ZOVA-PREDEF-COMPONENT", L"0", L"Main", L"1000", L"Main\\Docs", L"250"));
  EXPECT_EQ(DeletedComponents.Count(), 1);
  EXPECT_EQ(GetRequiredSpace(), required);
  // Main counts with 1000. "Main\Docs" is not selected and the predefined component has size 0.
  EXPECT_EQ(required, 1000);
}

TEST_F(EngineCacheTest, SkipSizesLeavesTheSizesAlone) {
  const std::wstring file = root_ + L"setup.dat";
  MakeFile(file, kFullState);
  ClearState();
  // Differs from the 1000 in the file, so the check shows whether the size was overwritten.
  ComponentSizes.Add(L"Main");
  ComponentSizes.Add(L"5");
  ASSERT_TRUE(LoadStateFile(file, false, true));
  EXPECT_THAT(Items(ComponentSizes), ElementsAre(L"Main", L"5"));
}

TEST_F(EngineCacheTest, AMergeSelectsOnlyKnownComponentsAndReplacesTheNameLists) {
  const std::wstring file = root_ + L"setup.dat";
  MakeFile(file, kFullState);
  ClearState();
  DefineComponent(L"MAIN", L"the main part", false);
  DefineComponent(L"Extra", L"", true);
  DeletedComponents.Add(L"Extra");
  LockedComponents.Add(L"Extra");
  // The two definitions added "0" pairs. They are removed so that the list holds just the one size
  // that the merge must leave alone.
  ComponentSizes.Clear();
  ComponentSizes.Add(L"MAIN");
  ComponentSizes.Add(L"7");
  ASSERT_TRUE(LoadStateFile(file, true, false));
  // The file's Main selects MAIN, which was off. The predefined component and "Main\Docs" are not
  // known here and are not added, and Extra, which the file does not name, keeps its selection.
  EXPECT_THAT(Items(ComponentNames), ElementsAre(L"MAIN", L"Extra"));
  EXPECT_THAT(Items(ComponentSelection), ElementsAre(L"TRUE", L"TRUE"));
  // Unlike the components, the deleted, invisible and locked lists are taken over whole, so the
  // entries for Extra are gone.
  EXPECT_THAT(Items(DeletedComponents), ElementsAre(L"Old"));
  EXPECT_THAT(Items(InvisibleComponents), ElementsAre(L"Main\\Docs"));
  EXPECT_THAT(Items(LockedComponents), ElementsAre(L"Main"));
  EXPECT_THAT(Items(ComponentSizes), ElementsAre(L"MAIN", L"7"));
  EXPECT_EQ(GetVariable(L"TARGETDIR"), L"C:\\Program Files\\Prod\\");
}

TEST_F(EngineCacheTest, AMissingFileIsTakenFromTheCachedInstanceUnlessMerging) {
  const std::wstring folder = Folder(L"cache");
  // The instance in this folder has another base name, so setup.dat is not there but other.dat can
  // stand in for it.
  for (const wchar_t* file : {L"zov.lib", L"other.exe", L"other.res", L"other.par"}) Touch(folder + file);
  MakeFile(folder + L"other.dat", kFullState);
  EXPECT_FALSE(LoadStateFile(folder + L"setup.dat", true, false));
  EXPECT_TRUE(ComponentNames.Empty());
  EXPECT_TRUE(LoadStateFile(folder + L"setup.dat", false, false));
  EXPECT_EQ(ComponentNames.Count(), 3);
  EXPECT_FALSE(LoadStateFile(root_ + L"none\\setup.dat", false, false));
}

TEST_F(EngineCacheTest, AFileThatEndsEarlyLeavesWhatFollowsAlone) {
  const std::string full = kFullState;
  struct Case {
    const char* what;
    // The first cut ends inside the second list, and then not even the complete list of names is
    // applied, since names without their selections would break the parallel lists. The last cut
    // leaves the name COMPANY without its value, so that variable is not touched. A file that ends
    // early still counts as loaded.
    size_t cut;  // bytes of the full state that the file keeps
    int components;
    const wchar_t* targetDir;
    const wchar_t* allUsers;
  } cases[] = {
      {"inside the selections", full.find("FALSE"), 0, L"unchanged", L"unchanged"},
      {"after the sizes", full.find("C:\\"), 3, L"unchanged", L"unchanged"},
      {"after TARGETDIR", full.find("TRUE\r\nProd"), 3, L"C:\\Program Files\\Prod\\", L"unchanged"},
      {"inside a pair", full.find("Acme"), 3, L"C:\\Program Files\\Prod\\", L"TRUE"},
  };
  for (const Case& c : cases) {
    ClearState();
    // The values are set to a word that is not in the file, so a variable that was skipped can be
    // told from one that was loaded.
    SetVariable(L"TARGETDIR", L"unchanged", L"");
    SetVariable(L"ALLUSERS", L"unchanged", L"");
    SetVariable(L"COMPANY", L"unchanged", L"");
    const std::wstring file = root_ + L"cut.dat";
    MakeFile(file, full.substr(0, c.cut));
    ASSERT_TRUE(LoadStateFile(file, false, false)) << c.what;
    EXPECT_EQ(ComponentNames.Count(), c.components) << c.what;
    EXPECT_EQ(ComponentSelection.Count(), c.components) << c.what;
    EXPECT_EQ(GetVariable(L"TARGETDIR"), c.targetDir) << c.what;
    EXPECT_EQ(GetVariable(L"ALLUSERS"), c.allUsers) << c.what;
    EXPECT_EQ(GetVariable(L"COMPANY"), L"unchanged") << c.what;
  }
}

TEST_F(EngineCacheTest, ARefreshKeepsItemsOneToTenAndRewritesThePairs) {
  const std::wstring file = root_ + L"setup.dat";
  // An old file as another writer left it: a byte-order mark and bare LF line ends.
  const std::string old = Replaced(kFullState, "\r\n", "\n");
  MakeFile(file, "\xEF\xBB\xBF" + old);
  // The state in memory now differs from the file in the items before the pairs as well: a further
  // component and another TARGETDIR. None of that may get into the refreshed file.
  FillState();
  ComponentNames.Add(L"New");
  ComponentSelection.Add(L"TRUE");
  SetVariable(L"TARGETDIR", L"D:\\Elsewhere\\", L"");
  SetVariable(L"COMPANY", L"Acme Two", L"");
  // NOTES is still in the old file, but its pair has to vanish, because the pairs are written from
  // the names listed now.
  SavedVariableNames.Delete(SavedVariableNames.IndexOf(L"NOTES"));
  TargetBitness = L"x64";
  ASSERT_TRUE(SaveStateFile(file, false, false));
  const std::string full = kFullState;
  // The kept part is everything before the first pair. It is compared with CR LF line ends and no
  // byte-order mark, although the old file had bare LF and a mark, so a refresh also brings these
  // into line.
  const std::string kept = full.substr(0, full.find("COMPANY"));
  EXPECT_EQ(FileBytes(file), kept + "COMPANY\r\nAcme Two\r\nZOVA64WOW\r\nx64\r\nOVERRIDECACHE\r\n\r\nNATIVE_ENGINE\r\nFALSE\r\n");
  EXPECT_FALSE(FileExistsByAge(file + L".dat"));
}

TEST_F(EngineCacheTest, ARefreshWritesNothingWithoutAWholeOldHead) {
  FillState();
  EXPECT_FALSE(SaveStateFile(root_ + L"missing.dat", false, false));
  EXPECT_FALSE(FileExistsByAge(root_ + L"missing.dat"));
  const std::string full = kFullState;
  // Cuts the file just before the locked list, the fifth of the ten items a refresh has to keep.
  // Writing new pairs after such a stump would lose the missing items for good, so the file stays
  // as it is.
  const std::string truncated = full.substr(0, full.find("Main\r\n$"));
  const std::wstring file = root_ + L"cut.dat";
  MakeFile(file, truncated);
  EXPECT_FALSE(SaveStateFile(file, false, false));
  EXPECT_EQ(FileBytes(file), truncated);
}

TEST_F(EngineCacheTest, SavedLinesNeverBreak) {
  // CR LF counts as one break. The end, CR CR LF, is therefore a lone CR followed by a pair and
  // gives two marks.
  EXPECT_EQ(EncodeSavedLine(L"a\r\nb\nc\rd\r\r\n"), L"a$NEWLINE$b$NEWLINE$c$NEWLINE$d$NEWLINE$$NEWLINE$");
  EXPECT_EQ(EncodeSavedLine(L"plain"), L"plain");
  FillState();
  // Written as it is, this name would fill two lines and load as two entries. Encoded, it loads as
  // one entry that keeps the mark.
  DeletedComponents.Add(L"bad\nname");
  const std::wstring file = root_ + L"setup.dat";
  ASSERT_TRUE(SaveStateFile(file, true, true));
  ClearState();
  ASSERT_TRUE(LoadStateFile(file, false, false));
  EXPECT_THAT(Items(DeletedComponents), ElementsAre(L"Old", L"bad$NEWLINE$name"));
  EXPECT_EQ(GetVariable(L"COMPANY"), L"Acme");
}

// --- Installer properties, the instance file and secrets ---

TEST_F(EngineCacheTest, ThePropertyFileHasAByteOrderMarkAndOneItemPerLine) {
  AddSavedPropertyLine(L"AX1");
  AddSavedPropertyLine(L"TRUE");
  AddSavedPropertyLine(L"PX1_1");
  AddSavedPropertyLine(L"two\r\nlines\nhere");
  // The encoding takes place when the line is added, not when the file is written, so the list in
  // memory and the file agree.
  EXPECT_EQ(SavedPropertyList[3], L"two$NEWLINE$lines$NEWLINE$here");
  const std::wstring file = root_ + L"setup.par";
  ASSERT_TRUE(SaveSavedPropertyFile(file));
  EXPECT_EQ(FileBytes(file), "\xEF\xBB\xBF" "AX1\r\nTRUE\r\nPX1_1\r\ntwo$NEWLINE$lines$NEWLINE$here\r\n");
  SavedPropertyList.Clear();
  ASSERT_TRUE(LoadSavedPropertyFile(file));
  EXPECT_THAT(Items(SavedPropertyList), ElementsAre(L"AX1", L"TRUE", L"PX1_1", L"two$NEWLINE$lines$NEWLINE$here"));
  // The list held four lines before this call. A load that fails still empties it, so old
  // properties are not mistaken for those of the missing file.
  EXPECT_FALSE(LoadSavedPropertyFile(root_ + L"none.par"));
  EXPECT_TRUE(SavedPropertyList.Empty());
}

TEST_F(EngineCacheTest, TheInstanceFileHoldsTheIdentity) {
  SetVariable(L"TITLE", L"Prod Suite", L"");
  ASSERT_TRUE(WriteInstanceFile(root_));
  // Product code, revision code and title, one on each line, without the byte-order mark that the
  // property file has.
  EXPECT_EQ(FileBytes(root_ + L"instance.dat"), "{5A1C0DE0-TEST-PRODUCT}\r\n{REV-0001}\r\nProd Suite\r\n");
}

// Adds a small script to the engine's lists, because which variables and properties are secret
// depends on the statements that use them. The derived SetUp runs after the base one, which
// empties the statement lists.
class EngineCacheSecretsTest : public EngineCacheTest {
 protected:
  void SetUp() override {
    EngineCacheTest::SetUp();
    // Statement 0: "Install Service" whose account password (parameter 14) is $SVCPASS$.
    StatementNames.Add(L"Install Service");
    StatementGuids.Add(L"{G0}");
    // A statement's parameters follow its GUID in this flat list, so line i after the GUID is
    // parameter i.
    ParameterLines.Add(L"{G0}");
    for (int i = 1; i <= 15; ++i) ParameterLines.Add(i == 14 ? L"$SVCPASS$" : (i == 13 ? L"$SVCUSER$" : L""));
    // The header list alternates an identifier and a statement index: CMD7 belongs to statement 0.
    CommandHeaderIndex.Add(L"CMD7");
    CommandHeaderIndex.Add(L"0");
  }
  void TearDown() override {
    StatementNames.Clear();
    StatementGuids.Clear();
    ParameterLines.Clear();
    // The base SetUp does not clear this list, so an entry left here would reach other tests.
    CommandHeaderIndex.Clear();
    EngineCacheTest::TearDown();
  }
  // The saved state of a run that keeps the one variable Name.
  std::string SavedStateWith(const wchar_t* name, const wchar_t* value) {
    FillState();
    SetVariable(name, value, L"");
    SavedVariableNames.Add(name);
    const std::wstring file = root_ + L"setup.dat";
    EXPECT_TRUE(SaveStateFile(file, true, true));
    return FileBytes(file);
  }
};

TEST_F(EngineCacheSecretsTest, SecretVariablesAreStoredProtected) {
  FillState();
  SetVariable(L"SVCPASS", L"hunter2", L"");
  SetVariable(L"SVCUSER", L"svc", L"");
  SetVariable(L"TYPEDPW", L"p\u00e4ss word", L"");
  // Marked in another letter case than the variable's name, so the mark has to match without
  // regard to case.
  MarkSecretVariable(L"typedpw");
  for (const wchar_t* name : {L"SVCPASS", L"SVCUSER", L"TYPEDPW"}) SavedVariableNames.Add(name);
  // SVCPASS is secret because it fills the password parameter, without being marked. SVCUSER fills
  // the parameter before it and stays readable in the file.
  EXPECT_TRUE(IsSecretVariable(L"svcpass"));
  EXPECT_FALSE(IsSecretVariable(L"SVCUSER"));
  const std::wstring file = root_ + L"setup.dat";
  ASSERT_TRUE(SaveStateFile(file, true, true));
  const std::string bytes = FileBytes(file);
  EXPECT_THAT(bytes, Not(HasSubstr("hunter2")));
  EXPECT_THAT(bytes, Not(HasSubstr(WideToUtf8(L"p\u00e4ss"))));
  EXPECT_THAT(bytes, HasSubstr("SVCUSER\r\nsvc\r\n"));
  // The prefix tells a later load that the value is protected. The load takes it back to plain
  // text, as the last two checks show.
  EXPECT_THAT(bytes, HasSubstr("SVCPASS\r\n$ZOVA_DPAPI$"));
  ClearState();
  ASSERT_TRUE(LoadStateFile(file, false, false));
  EXPECT_EQ(GetVariable(L"SVCPASS"), L"hunter2");
  EXPECT_EQ(GetVariable(L"TYPEDPW"), L"p\u00e4ss word");
}

TEST_F(EngineCacheSecretsTest, VariablesInDataSourceAttributesAreSecrets) {
  // Statement 1: "Create ODBC DSN", its attributes naming variables in brackets.
  StatementNames.Add(L"Create ODBC DSN");
  StatementGuids.Add(L"{G1}");
  for (const wchar_t* line : {L"{G1}", L"Sales", L"SQL Server", L"TRUE", L"UID=[DBUSER]\r\nPWD=[DBPASS]"})
    ParameterLines.Add(line);
  EXPECT_TRUE(IsSecretVariable(L"DBPASS"));
  // Both bracketed names in the attributes count, the user name as well as the password. Sales is
  // plain text in a parameter and names no variable.
  EXPECT_TRUE(IsSecretVariable(L"dbuser"));
  EXPECT_FALSE(IsSecretVariable(L"Sales"));
  EXPECT_THAT(SavedStateWith(L"DBPASS", L"odbc-pw-4711"), Not(HasSubstr("odbc-pw-4711")));
}

// A secret given on the command line as NAME=value is in "CMDLINE" too: what leaves the store
// (the log, the saved state, the installer) shows it masked; the script reads it as it was.
TEST_F(EngineCacheSecretsTest, ASecretGivenOnTheCommandLineIsMaskedInCmdLine) {
  MarkSecretVariable(L"TYPEDPW");
  struct TCase {
    const wchar_t* tail;
    const wchar_t* outgoing;  // nullptr: unchanged
  } cases[] = {
      {L"/s SVCPASS=hunter2 /l=C:\\log.txt", L"/s SVCPASS=******** /l=C:\\log.txt"},
      {L"svcpass=hunter2 TARGETDIR=C:\\App\\", L"svcpass=******** TARGETDIR=C:\\App\\"},
      {L"\"TYPEDPW=two words\" X=1", L"TYPEDPW=******** X=1"},
      {L"TYPEDPW=\"two words\" \"TARGETDIR=C:\\Program Files\\App\"",
       L"TYPEDPW=******** \"TARGETDIR=C:\\Program Files\\App\""},
      {L"SVCPASS=a\\\"b\" c", L"SVCPASS=********"},
      {L"SVCPASS= /s", L"SVCPASS=******** /s"},
      // Switches and arguments without a name set no variable; other names are no secrets.
      {L"/SVCPASS=hunter2 -SVCPASS=hunter2 SVCUSER=svc", nullptr},
      {L"", nullptr},
  };
  for (const TCase& c : cases) {
    const std::wstring tail = c.tail;
    EXPECT_EQ(OutgoingVariableValue(L"CMDLINE", tail), c.outgoing ? c.outgoing : tail) << WideToUtf8(tail);
    // The same text in another variable is not touched, so the masking belongs to CMDLINE and not
    // to the form of the value.
    EXPECT_EQ(OutgoingVariableValue(L"OTHER", tail), tail) << WideToUtf8(tail);
  }

  const std::string saved = SavedStateWith(L"CMDLINE", L"/s SVCPASS=hunter2");
  EXPECT_THAT(saved, Not(HasSubstr("hunter2")));
  EXPECT_THAT(saved, HasSubstr("CMDLINE\r\n/s SVCPASS=********\r\n"));
  // Saving masks the outgoing text only; the store still has the original.
  EXPECT_EQ(GetVariable(L"CMDLINE"), L"/s SVCPASS=hunter2");
}

TEST_F(EngineCacheSecretsTest, TheServicePasswordPropertyIsStoredProtected) {
  // CMD7 is the identifier the fixture ties to the service statement. The same number after CMD8
  // is not secret, as CMD8 has no entry, and neither is the neighbouring property of CMD7.
  EXPECT_TRUE(IsSecretProperty(L"PCMD7_7"));
  EXPECT_FALSE(IsSecretProperty(L"PCMD7_6"));
  EXPECT_FALSE(IsSecretProperty(L"PCMD8_7"));
  // Names and values take turns as separate lines, so whether a value is secret depends on the
  // line before it.
  for (const wchar_t* line : {L"ACMD7", L"TRUE", L"PCMD7_6", L"svc", L"PCMD7_7", L"hunter2"}) AddSavedPropertyLine(line);
  const std::wstring file = root_ + L"setup.par";
  ASSERT_TRUE(SaveSavedPropertyFile(file));
  EXPECT_THAT(FileBytes(file), Not(HasSubstr("hunter2")));
  ASSERT_TRUE(LoadSavedPropertyFile(file));
  EXPECT_THAT(Items(SavedPropertyList), ElementsAre(L"ACMD7", L"TRUE", L"PCMD7_6", L"svc", L"PCMD7_7", L"hunter2"));
}

TEST_F(EngineCacheTest, AProtectedValueThatCannotBeReadLoadsEmpty) {
  // The first value contains characters that are not hex digits, and the second is proper hex but
  // not a protected block. Both give an empty text and no exception, so one unreadable value does
  // not stop a load.
  EXPECT_EQ(UnprotectSecret(L"$ZOVA_DPAPI$0102ZZ"), L"");
  EXPECT_EQ(UnprotectSecret(L"$ZOVA_DPAPI$01020304"), L"");
  EXPECT_EQ(UnprotectSecret(ProtectSecret(L"")), L"");
  EXPECT_EQ(UnprotectSecret(ProtectSecret(L"x")), L"x");
}

// --- The cache folder's access list ---

using testfixtures::OnlyAdministratorsAndOwnerChange;

TEST_F(EngineCacheTest, AnElevatedRunCreatesTheCacheFolderWithTheProtectedAccessList) {
  const testfixtures::TInjectedElevation elevated(true);
  const std::wstring base = root_ + L"prot\\";
  const std::wstring folder = base + kRevision + L"\\";
  ASSERT_TRUE(CreateEngineCacheFolder(folder));
  ASSERT_TRUE(DirectoryExistsAttr(folder));
  // Both levels are missing before the call. The parent needs the same access list, or others
  // could swap the folder inside it.
  for (const std::wstring& path : {base, folder}) EXPECT_TRUE(OnlyAdministratorsAndOwnerChange(path)) << WideToUtf8(path);
  EXPECT_TRUE(CreateEngineCacheFolder(folder)) << "this run's own folder is fine";

  // The same read-back sees a folder that others may change, which an elevated run does not
  // take over.
  const std::wstring open = Folder(L"open");
  ASSERT_TRUE(testfixtures::OpenToEveryone(open));
  EXPECT_FALSE(OnlyAdministratorsAndOwnerChange(open));
  EXPECT_FALSE(CreateEngineCacheFolder(open));
  // Replaces the elevated injection while that one is still alive. The two are undone in reverse
  // order, so the state from before the test comes back. Without elevation the same open folder is
  // accepted.
  const testfixtures::TInjectedElevation plain(false);
  EXPECT_TRUE(CreateEngineCacheFolder(open));
}

// --- Size of a saved state ---

// A state of 100,000 components and 100,000 saved variables whose names share one stored hash,
// loaded twice (the second time every component is known) and saved again: at this size a
// search per name (quadratic) would run for hours.
TEST_F(EngineCacheTest, ALargeStateLoadsAndSavesInLinearTime) {
  const int n = 100000;
  // Equal hashes would put all the names into one bucket of a table that relied on the stored hash
  // alone, the worst case for looking up variables.
  const std::vector<std::wstring> names = testfixtures::KeysSharingOneStoredHash(n);
  std::string state;
  auto line = [&state](std::wstring_view text) {
    state += WideToUtf8(text);
    state += "\r\n";
  };
  for (int i = 0; i < n; ++i) line(L"Part" + IntToStr(i));
  line(L"$");
  for (int i = 0; i < n; ++i) line(i % 2 ? L"FALSE" : L"TRUE");
  line(L"$");
  // Written in capitals, so the deleted names match their components only without regard to case.
  for (int i = 0; i < n; i += 10) line(L"PART" + IntToStr(i));
  line(L"$");
  // The invisible and the locked list are empty but still need their closing lines, or the sizes
  // would be read in their place.
  line(L"$");
  line(L"$");
  for (int i = 0; i < n; ++i) {
    line(L"part" + IntToStr(i));
    line(L"3");
  }
  line(L"$");
  // The four single lines before the pairs, the data folder being empty. The file ends after the
  // variables, without the fixed pairs.
  for (const wchar_t* folder : {L"C:\\Prod\\", L"TRUE", L"Prod", L""}) line(folder);
  for (int i = 0; i < n; ++i) {
    line(names[static_cast<size_t>(i)]);
    line(L"value" + IntToStr(i));
  }
  const std::wstring file = root_ + L"large.dat";
  MakeFile(file, state);
  ClearState();
  ASSERT_TRUE(LoadStateFile(file, false, false));
  ASSERT_TRUE(LoadStateFile(file, false, false));
  EXPECT_EQ(ComponentNames.Count(), n);
  EXPECT_EQ(ComponentSizes.Count(), 2 * n);
  EXPECT_EQ(DeletedComponents.Count(), n / 10);
  EXPECT_EQ(SavedVariableNames.Count(), n);
  // Half the components are selected and each deleted one is among them: 3 * (50,000 - 10,000) =
  // 120,000. A second load that doubled the sizes would show here.
  EXPECT_EQ(GetRequiredSpace(), 3 * (n / 2 - n / 10));
  // A step of 997 samples about a hundred variables spread over the whole range.
  for (int i = 0; i < n; i += 997) ASSERT_EQ(GetVariable(names[static_cast<size_t>(i)]), L"value" + IntToStr(i));
  const std::wstring saved = root_ + L"saved.dat";
  ASSERT_TRUE(SaveStateFile(saved, true, true));
  ClearState();
  // Reads the engine's own output after clearing, so the counts below come from the saved file and
  // not from the first load.
  ASSERT_TRUE(LoadStateFile(saved, false, false));
  EXPECT_EQ(ComponentNames.Count(), n);
  EXPECT_EQ(SavedVariableNames.Count(), n);
  EXPECT_EQ(GetVariable(names.back()), L"value" + IntToStr(n - 1));
}

// --- Engine globals ---

TEST_F(EngineCacheTest, TheGlobalsAreCreatedEmptyAndFreed) {
  FillState();
  FreeEngineGlobals();
  // Between freeing and creating there is no variable store, and asking for it throws an engine
  // exception.
  EXPECT_THROW(VariableStore(), Exception);
  // Has to come before the test ends, since TearDown goes on to use the engine's state.
  CreateEngineGlobals();
  EXPECT_TRUE(ComponentNames.Empty());
  EXPECT_TRUE(SavedVariableNames.Empty());
  EXPECT_FALSE(SilentRun);
  EXPECT_EQ(GetVariable(L"COMPANY"), L"");
}

}  // namespace
}  // namespace zov
