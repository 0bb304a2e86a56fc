/*
 * Runs the installer's file actions in process and checks what they leave behind: files, links,
 * registry values, the setup log and the pending inverse entries a rollback replays. Perform packs
 * an action's text fields into a record and hands it to a TNativeThread; Install Files and Install
 * Assembly also read their file lists from FileHeaderGroups, which AddGroup fills, with sources
 * below DataFolder. Settings are script variables that a test changes before it performs the
 * action. This state is global, hence the resets in SetUp and TearDown. The last tests call the
 * shared copy, move and registration helpers directly.
 */
#include "install/native/FileActions.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/system/Registry.h"
#include "engine/system/Wow64.h"
#include "install/native/ActionFields.h"
#include "install/native/FilesInUse.h"
#include "install/native/NativeActionLog.h"
#include "install/native/NativeEngine.h"
#include "install/native/NativeRecords.h"
#include "install/native/tests/FakeFileSecurity.h"
#include "install/native/tests/PendingRenamesFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/dotnet/tests/FakeFusionFixture.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/LinkFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testfixtures::FileBytes;
using testfixtures::MakeFile;

// Lies under HKEY_CURRENT_USER; SelfRegistrationTest deletes it before and after each of its
// tests.
constexpr wchar_t kSelfRegKey[] = L"Software\\zovtest-selfreg";

// Returns the folder of the test program with its trailing backslash, so a file name can be
// appended directly. Without any backslash find_last_of gives npos, npos + 1 wraps to 0 and the
// result is empty.
std::wstring ExeFolder() {
  wchar_t buffer[1024];
  const DWORD got = GetModuleFileNameW(nullptr, buffer, 1024);
  std::wstring path(buffer, got);
  return path.substr(0, path.find_last_of(L'\\') + 1);
}


// The log's entry names the inverse of the change.
std::wstring InverseName(const std::wstring& change) {
  // A change that is not listed comes back unchanged, so CountInverses can also be asked for an
  // entry by the very name it has in the log. A new action with an inverse needs a line here, or
  // its count stays 0.
  static const std::pair<const wchar_t*, const wchar_t*> kInverses[] = {
      {L"Create File", L"Delete File"},
      {L"Create Folder", L"Delete Folder"},
      {L"Register File", L"Unregister File"},
      {L"Share File", L"Unshare File"},
      {L"Share Self Registering File", L"Unshare Self Registering File"},
  };
  for (const auto& [from, to] : kInverses)
    if (change == from) return to;
  return change;
}
bool IsInverseOf(const std::wstring& element, const std::wstring& change) {
  return element == InverseName(change);
}

// One pending entry: the name of the inverse action and the text that says what it acts on.
struct TLoggedEntry {
  std::wstring Element, Data;
};
std::vector<TLoggedEntry> PendingEntries() {
  std::vector<TLoggedEntry> entries;
  // Name and data are paired by index. The data list may be the shorter one; an entry beyond its
  // end gets empty data instead of an access out of range.
  for (int i = 0; i < PendingNativeElements.Count(); ++i)
    entries.push_back({PendingNativeElements[i], i < PendingNativeData.Count() ? PendingNativeData[i] : L""});
  return entries;
}
// The path is looked for anywhere in the data, so a folder also counts the entries for what lies
// below it: after an install into app and app\sub, asking for Create Folder with app gives 2. The
// element name, in contrast, must match in full. Tests use the first to total a whole tree.
int CountInverses(const std::wstring& change, const std::wstring& path) {
  int n = 0;
  for (const TLoggedEntry& e : PendingEntries())
    if (IsInverseOf(e.Element, change) && e.Data.find(path) != std::wstring::npos) ++n;
  return n;
}

// The lists are cleared together because entries are matched by index; a leftover in one of them
// would be paired with the next test's entries.
void ClearPendingLog() {
  for (TStringList* list : {&PendingNativeElements, &PendingNativeData, &PendingNativeWeights, &PendingNativeBitness})
    list->Clear();
}

// Gives each test a temp folder, a setup log inside it, known settings and a fresh action thread.
// The defaults are the permissive ones: errors ignored, existing files overwritten, older ones
// too, no rollback copies. A test that needs another rule sets the variable itself after SetUp.
class FileActionsTest : public testfixtures::EngineStateFixture {
 protected:
  // The order matters: Root() reads temp_, so the temp folder must exist before the log file and
  // DataFolder are placed in it, and the base fixture's state comes before the variables set on
  // top of it.
  void SetUp() override {
    EngineStateFixture::SetUp();
    temp_ = std::make_unique<testfixtures::TTempFolder>(L"native_files");
    log_ = std::make_unique<testfixtures::TSetupLogFile>(Root() + L"setup.log");
    ClearPendingLog();
    FileHeaderGroups.Clear();
    NativeRebootNeeded = false;
    TargetBitness = L"Win32";
    SilentRun = true;
    SetVariable(L"SILENT", L"TRUE", L"");
    SetVariable(L"NATIVE_ERROR", L"IGNORE", L"");
    SetVariable(L"NATIVE_OVERWRITE", L"ALWAYS", L"");
    SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"");
    // The rollback tests keep what the actions replace; here the pending log holds the
    // inverses alone.
    SetVariable(L"NATIVE_ROLLBACK", L"FALSE", L"");
    // The trailing backslash is needed, since tests build source paths by appending a name
    // directly to DataFolder.
    DataFolder = Root() + L"data\\";
    ASSERT_TRUE(ForceDirectoriesEx(DataFolder));
    thread_ = std::make_unique<TNativeThread>();
  }
  // Undoes SetUp roughly in reverse: the thread goes before the state it worked on, and the log,
  // whose file lies in the temp folder, before that folder. It also runs after a failed ASSERT, so
  // the SharedDlls values are removed even when a test stops half way.
  void TearDown() override {
    thread_.reset();
    for (const std::wstring& value : sharedValues_) {
      TTargetRegistryView view;
      int error = 0;
      DeleteRegValue(HKEY_LOCAL_MACHINE, kSharedDllsKey, value, L"", error);
    }
    ClearPendingLog();
    FileHeaderGroups.Clear();
    TargetBitness = L"Win32";
    log_.reset();
    temp_.reset();
    EngineStateFixture::TearDown();
  }

  const std::wstring& Root() const { return temp_->Path(); }
  std::wstring LogText() const { return log_->Text(); }

  // Fields are positional and their number and order belong to the action named by mode. The
  // result is the action's own: with NATIVE_ERROR at IGNORE a failed action still returns true, so
  // tests must look at the files and the log as well. The same thread object serves all calls of a
  // test.
  bool Perform(const std::wstring& mode, const std::vector<std::wstring>& fields) {
    TStringList list;
    for (const std::wstring& f : fields) list.Add(f);
    thread_->Mode = mode;
    thread_->Record = NativeRecordText(list);
    return thread_->PerformAction(false);
  }

  // A group of FileHeaderGroups: the command id, "NEWHEADER", the pairs, and the next group's
  // "NEWHEADER" so that the walk has to stop there.
  void AddGroup(const std::wstring& id, const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
    FileHeaderGroups.Add(id);
    FileHeaderGroups.Add(L"NEWHEADER");
    // What the second half of a pair means depends on the action: for Install Files it is the
    // subfolder of the target, empty for the target itself, and for Install Assembly the
    // assembly's display name.
    for (const auto& [source, value] : pairs) {
      FileHeaderGroups.Add(source);
      FileHeaderGroups.Add(value);
    }
    FileHeaderGroups.Add(L"NEWHEADER");
  }

  // The ten fields of "Install Files".
  struct TInstallOptions {
    bool readOnly = false, hidden = false, system = false, stop = false, selfRegister = false, shared = false,
         permanent = false, onlyWhenMissing = false;
  };
  // The flags go into the record by position, so their order here must stay that of the action's
  // fields; two swapped flags would still compile and quietly test something else.
  bool InstallFiles(const std::wstring& id, const std::wstring& target, const TInstallOptions& o) {
    return Perform(L"Install Files",
                   {id, target, BoolToText(o.readOnly), BoolToText(o.hidden), BoolToText(o.system), BoolToText(o.stop),
                    BoolToText(o.selfRegister), BoolToText(o.shared), BoolToText(o.permanent),
                    BoolToText(o.onlyWhenMissing)});
  }

  // SharedDlls values the test may have written, removed when it ends.
  void WillShare(const std::wstring& path) { sharedValues_.push_back(path); }
  // Returns false when no count can be read for the path, which lets a test tell a missing value
  // from a count of 0. It uses the same registry view class as the code that seeds and removes the
  // values.
  static bool SharedCount(const std::wstring& path, DWORD& count) {
    TTargetRegistryView view;
    int error = 0;
    return ReadRegDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, path, error, count);
  }

  std::unique_ptr<TNativeThread> thread_;

 private:
  // Members are destroyed in reverse order, so log_ goes before the temp folder that holds its
  // file even if TearDown did not reset them.
  std::unique_ptr<testfixtures::TTempFolder> temp_;
  std::unique_ptr<testfixtures::TSetupLogFile> log_;
  std::vector<std::wstring> sharedValues_;
};

// ---- Create Folder ---------------------------------------------------------------------------

TEST_F(FileActionsTest, CreateFolderMakesEveryMissingLevelAndLogsItsInverse) {
  const std::wstring folder = Root() + L"a\\b\\c";
  ASSERT_TRUE(Perform(L"Create Folder", {folder}));
  EXPECT_TRUE(DirectoryExistsAttr(folder));
  // Entries for a or a\b would not contain the full path, so this 1 speaks for the deepest folder
  // alone.
  EXPECT_EQ(CountInverses(L"Create Folder", folder), 1);
  EXPECT_THAT(LogText(), HasSubstr(L"        <Create Folder>\r\n        < " + folder + L" >\r\n        </Create Folder>"));
  EXPECT_EQ(GetVariable(L"NATIVE_PROGRESS"), L"1024");
}

// What a failed Create Folder must give under one value of NATIVE_ERROR: the result of the action
// and ZOVA_IsCancelled afterwards.
struct TFolderFailureCase {
  const wchar_t* errorSetting;
  bool result;
  const wchar_t* cancelled;
};
class CreateFolderFailureTest : public FileActionsTest, public ::testing::WithParamInterface<TFolderFailureCase> {};

TEST_P(CreateFolderFailureTest, AFolderThatCannotBeMadeWithdrawsItsInverse) {
  const TFolderFailureCase& c = GetParam();
  SetVariable(L"NATIVE_ERROR", c.errorSetting, L"");
  // Set explicitly so that the comparison below shows whether the action changed it: it stays
  // FALSE under IGNORE and becomes TRUE under ABORT.
  SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
  // A file where a folder level must go.
  MakeFile(Root() + L"blocker", "x");
  const std::wstring folder = Root() + L"blocker\\inside";
  EXPECT_EQ(Perform(L"Create Folder", {folder}), c.result);
  EXPECT_FALSE(DirectoryExistsAttr(folder));
  // The inverse must not outlive the failure, or a rollback would try to delete a folder this
  // action never made.
  EXPECT_EQ(CountInverses(L"Create Folder", folder), 0);
  EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), c.cancelled);
  EXPECT_THAT(LogText(), Not(HasSubstr(L"< " + folder + L" >")));
  // The closing tag is written just when the action returns true: an ignored failure still closes
  // its block in the log, an aborted one leaves it open.
  EXPECT_EQ(LogText().find(L"</Create Folder>") != std::wstring::npos, c.result);
}

INSTANTIATE_TEST_SUITE_P(ErrorSettings, CreateFolderFailureTest,
                         ::testing::Values(TFolderFailureCase{L"IGNORE", true, L"FALSE"},
                                           TFolderFailureCase{L"ABORT", false, L"TRUE"}));

// The refusal does not count as a failure of the statement: Perform returns true, but neither the
// folder nor a pending entry appears. The check goes against the current folder because that is
// where a relative path would have landed.
TEST_F(FileActionsTest, CreateFolderRefusesARelativeFolder) {
  ASSERT_TRUE(Perform(L"Create Folder", {L"relative\\folder"}));
  EXPECT_FALSE(DirectoryExistsAttr(GetCurrentFolder() + L"relative"));
  EXPECT_TRUE(PendingNativeElements.Empty());
}

// ---- Delete Files ----------------------------------------------------------------------------

TEST_F(FileActionsTest, DeleteFilesRemovesOnlyTheMatchesOfTheFolderItself) {
  const std::wstring folder = Root() + L"del";
  MakeFile(folder + L"\\a.txt", "a", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  MakeFile(folder + L"\\b.txt", "b");
  MakeFile(folder + L"\\c.log", "c");
  MakeFile(folder + L"\\sub\\d.txt", "d");
  ASSERT_TRUE(Perform(L"Delete Files", {folder, L"*.txt"}));
  EXPECT_FALSE(PathExists(folder + L"\\a.txt")) << "attributes are cleared first";
  EXPECT_FALSE(PathExists(folder + L"\\b.txt"));
  EXPECT_TRUE(PathExists(folder + L"\\c.log"));
  EXPECT_TRUE(PathExists(folder + L"\\sub\\d.txt"));
  EXPECT_TRUE(PendingNativeElements.Empty()) << "nothing is logged for removal";
  EXPECT_THAT(LogText(), HasSubstr(L"        < " + folder + L"\\*.txt >\r\n        </Delete Files>"));
}

// The mask's folder replaced by a link to somebody else's files: nothing there is deleted.
TEST_F(FileActionsTest, DeleteFilesNeverEntersItsFolderThroughALink) {
  // The file name fits the mask, so only the refusal to follow the link can keep it. The action
  // still returns true.
  const std::wstring victim = Root() + L"victim";
  MakeFile(victim + L"\\a.txt", "a");
  const std::wstring link = Root() + L"link";
  if (!testfixtures::MakeFolderLink(link, victim)) GTEST_SKIP() << "no folder link here";
  ASSERT_TRUE(Perform(L"Delete Files", {link, L"*.txt"}));
  EXPECT_TRUE(PathExists(victim + L"\\a.txt"));
  testfixtures::RemoveLeftoverLink(link);
}

// What a rollback may want back goes into the keep folder, moved through the handle the walk
// opened; the rollback puts it back.
TEST_F(FileActionsTest, DeletedFilesAreKeptForTheRollbackAndPutBack) {
  // SetUp turns rollback copies off; here they are needed, and the override puts the cache inside
  // the temp folder so that nothing is kept outside it.
  SetVariable(L"NATIVE_ROLLBACK", L"TRUE", L"");
  SetVariable(L"OVERRIDECACHE", Root() + L"cache\\", L"");
  const std::wstring folder = Root() + L"del";
  MakeFile(folder + L"\\a.txt", "kept a");
  ASSERT_TRUE(Perform(L"Delete Files", {folder, L"*.txt"}));
  EXPECT_FALSE(PathExists(folder + L"\\a.txt"));
  // Index 0 means that the restore entry is there and comes first; IndexOf gives a negative number
  // for a missing one.
  EXPECT_EQ(PendingNativeElements.IndexOf(L"Restore File"), 0);
  // The replay runs on a thread object of its own, so it depends on the pending lists and not on
  // what thread_ remembers from the deletion.
  TNativeThread replay;
  EXPECT_TRUE(ProcessNativeLogs(replay, false));
  EXPECT_EQ(FileBytes(folder + L"\\a.txt"), "kept a");
}

TEST_F(FileActionsTest, DeleteFilesWithARelativeFolderDeletesNothing) {
  MakeFile(Root() + L"keep.txt", "k");
  // Makes the test folder current. An empty folder field resolved against the current folder would
  // now find keep.txt, which fits the mask, and delete it.
  TCurrentFolderScope current(Root());
  ASSERT_TRUE(Perform(L"Delete Files", {L"", L"*.txt"}));
  EXPECT_TRUE(PathExists(Root() + L"keep.txt"));
}

// ---- Copy/Move Local Files -------------------------------------------------------------------

struct TCopyMoveCase {
  const char* name;
  bool copy;
  const wchar_t* mask;
  bool subfolders;
  const wchar_t* newName;
  std::vector<const wchar_t*> expectedTargets;  // relative to the target folder
  std::vector<const wchar_t*> movedSources;     // relative to the source folder
};
class CopyMoveTest : public FileActionsTest, public ::testing::WithParamInterface<TCopyMoveCase> {};

TEST_P(CopyMoveTest, PlacesTheMatchesAndLogsEachTarget) {
  const TCopyMoveCase& c = GetParam();
  const std::wstring source = Root() + L"src";
  // Two levels that do not exist yet, so the action has to make the target folder as well.
  const std::wstring target = Root() + L"dst\\deeper";
  MakeFile(source + L"\\a.txt", "alpha");
  MakeFile(source + L"\\b.log", "beta");
  MakeFile(source + L"\\sub\\c.txt", "gamma");
  ASSERT_TRUE(Perform(L"Copy/Move Local Files",
                      {source, c.mask, target, BoolToText(c.copy), BoolToText(c.subfolders), c.newName}));
  int files = 0;
  for (const wchar_t* relative : c.expectedTargets) {
    const std::wstring path = target + L"\\" + relative;
    EXPECT_TRUE(PathExists(path)) << WideToUtf8(path);
    EXPECT_EQ(CountInverses(L"Create File", path), 1) << WideToUtf8(path);
    ++files;
  }
  // CountInverses looks for the target folder anywhere in the data and so totals the Create File
  // entries for the whole tree; a total equal to the expected files rules out an unexpected one.
  EXPECT_EQ(CountInverses(L"Create File", target), files) << "no other file is logged";
  // Goes through the sources that exist, not through the expectation: a source must be gone
  // exactly when it is listed as moved. In MoveIntoSubfolders b.log fits no mask and has to stay.
  for (const wchar_t* relative : {L"a.txt", L"b.log", L"sub\\c.txt"}) {
    bool moved = false;
    for (const wchar_t* m : c.movedSources) moved = moved || std::wstring(m) == relative;
    EXPECT_EQ(PathExists(source + L"\\" + relative), !moved) << WideToUtf8(relative);
  }
  EXPECT_THAT(LogText(), HasSubstr(L"        < " + source + L"\\" + c.mask + L" -> " + target + L"\\ >\r\n"
                                   L"        </Copy/Move Local Files>"));
}

// The new name applies only when both it and the mask are free of wildcards. With mask b.log and
// name renamed.txt the target is renamed.txt; with mask *.log, or with the name *.txt, the file
// keeps its name b.log. The last case is a move, so b.log must also leave the source.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyMoveTest,
    ::testing::Values(
        TCopyMoveCase{"CopyWithMask", true, L"*.txt", false, L"", {L"a.txt"}, {}},
        TCopyMoveCase{"CopyIntoSubfolders", true, L"*.txt", true, L"", {L"a.txt", L"sub\\c.txt"}, {}},
        TCopyMoveCase{"MoveIntoSubfolders", false, L"*.txt", true, L"", {L"a.txt", L"sub\\c.txt"},
                      {L"a.txt", L"sub\\c.txt"}},
        TCopyMoveCase{"OneFileUnderANewName", true, L"b.log", false, L"renamed.txt", {L"renamed.txt"}, {}},
        TCopyMoveCase{"NewNameIgnoredWithWildcards", true, L"*.log", false, L"renamed.txt", {L"b.log"}, {}},
        TCopyMoveCase{"WildcardNewNameIgnored", false, L"b.log", false, L"*.txt", {L"b.log"}, {L"b.log"}}),
    [](const ::testing::TestParamInfo<TCopyMoveCase>& info) { return std::string(info.param.name); });

// An elevated run puts nothing through a link in the target folder's place: the folder is
// looked at once for all its files, and each of them stays where it was.
class LinkedTargetTest : public FileActionsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LinkedTargetTest, AnElevatedRunPlacesNothingThroughALinkedTargetFolder) {
  // Makes the run count as elevated for as long as this object lives, so it is declared before the
  // action and stays until the checks are done.
  const testfixtures::TInjectedElevation elevated(true);
  const bool copy = GetParam();
  const std::wstring victim = Root() + L"victim";
  ASSERT_TRUE(ForceDirectoriesEx(victim));
  const std::wstring link = Root() + L"dst";
  if (!testfixtures::MakeFolderLink(link, victim)) GTEST_SKIP() << "no folder link here";
  const std::wstring source = Root() + L"src";
  MakeFile(source + L"\\a.txt", "alpha");
  MakeFile(source + L"\\b.txt", "beta");
  ASSERT_TRUE(Perform(L"Copy/Move Local Files", {source, L"*.txt", link, BoolToText(copy), L"FALSE", L""}));
  EXPECT_FALSE(PathExists(victim + L"\\a.txt"));
  EXPECT_FALSE(PathExists(victim + L"\\b.txt"));
  // Matters most for the move: a file that was not placed must not be removed from its source
  // either.
  EXPECT_EQ(FileBytes(source + L"\\a.txt"), "alpha");
  EXPECT_EQ(FileBytes(source + L"\\b.txt"), "beta");
  EXPECT_EQ(CountInverses(L"Create File", link), 0);
  EXPECT_THAT(LogText(), HasSubstr(link + L"\\a.txt not placed: its folder is a link"));
  EXPECT_THAT(LogText(), HasSubstr(link + L"\\b.txt not placed: its folder is a link"));
  testfixtures::RemoveLeftoverLink(link);
}

// True means copy here, as in the action's own field; FileActionsProgressGuardTest uses true for a
// move.
INSTANTIATE_TEST_SUITE_P(CopyAndMove, LinkedTargetTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Copy" : "Move"; });

// Leaving the file alone is no failure, so the action returns true. The empty pending list is
// essential: a Create File inverse would delete the old file on rollback, though this run never
// wrote it.
TEST_F(FileActionsTest, CopyKeepsAnExistingTargetWhenOverwritingIsRefused) {
  SetVariable(L"NATIVE_OVERWRITE", L"NEVER", L"");
  MakeFile(Root() + L"src\\a.txt", "new");
  MakeFile(Root() + L"dst\\a.txt", "old");
  ASSERT_TRUE(Perform(L"Copy/Move Local Files", {Root() + L"src", L"a.txt", Root() + L"dst", L"TRUE", L"FALSE", L""}));
  EXPECT_EQ(FileBytes(Root() + L"dst\\a.txt"), "old");
  EXPECT_TRUE(PendingNativeElements.Empty());
}

TEST_F(FileActionsTest, AFileCopiedOntoItselfStaysAsItWas) {
  MakeFile(Root() + L"same\\a.txt", "keep");
  ASSERT_TRUE(Perform(L"Copy/Move Local Files", {Root() + L"same", L"a.txt", Root() + L"same", L"TRUE", L"FALSE", L""}));
  EXPECT_EQ(FileBytes(Root() + L"same\\a.txt"), "keep");
  // The same paths again with the copy flag at FALSE. A move that places the file and then deletes
  // its source would destroy the only copy here.
  ASSERT_TRUE(Perform(L"Copy/Move Local Files", {Root() + L"same", L"a.txt", Root() + L"same", L"FALSE", L"FALSE", L""}));
  EXPECT_EQ(FileBytes(Root() + L"same\\a.txt"), "keep");
  EXPECT_TRUE(PendingNativeElements.Empty()) << "no inverse would delete it later";
}

// ---- Install Files ---------------------------------------------------------------------------

TEST_F(FileActionsTest, InstallFilesPlacesTheGroupIntoItsSubfoldersWithTheirInverses) {
  MakeFile(DataFolder + L"one.txt", "one");
  MakeFile(DataFolder + L"pack\\two.txt", "two");
  MakeFile(DataFolder + L"other.txt", "not in the group");
  // The second pair shows that the source's own folder is not carried over: pack\two.txt lands in
  // sub, the subfolder named by the pair, not in pack.
  AddGroup(L"{CMD-1}", {{L"one.txt", L""}, {L"pack\\two.txt", L"sub"}});
  // A second group right behind the first: other.txt exists as a source, so it would be installed
  // if the walk ran past the end of {CMD-1}.
  AddGroup(L"{CMD-2}", {{L"other.txt", L""}});
  const std::wstring target = Root() + L"app";
  ASSERT_TRUE(InstallFiles(L"{CMD-1}", target, {}));
  EXPECT_EQ(FileBytes(target + L"\\one.txt"), "one");
  EXPECT_EQ(FileBytes(target + L"\\sub\\two.txt"), "two");
  EXPECT_FALSE(PathExists(target + L"\\other.txt"));
  EXPECT_EQ(CountInverses(L"Create File", target + L"\\one.txt"), 1);
  EXPECT_EQ(CountInverses(L"Create File", target + L"\\sub\\two.txt"), 1);
  // Both folder entries contain the target path, so the substring search counts the one for app
  // and the one for app\sub.
  EXPECT_EQ(CountInverses(L"Create Folder", target), 2) << "the target folder and its subfolder";
  EXPECT_TRUE(thread_->ByteProgress);
  EXPECT_THAT(LogText(), HasSubstr(L"        < " + target + L"\\sub\\two.txt >\r\n        </Install Files>"));
}

TEST_F(FileActionsTest, InstallFilesSetsTheAttributesAskedFor) {
  MakeFile(DataFolder + L"one.txt", "one");
  AddGroup(L"{CMD}", {{L"one.txt", L""}});
  TInstallOptions o;
  o.readOnly = true;
  o.hidden = true;
  ASSERT_TRUE(InstallFiles(L"{CMD}", Root() + L"app", o));
  const DWORD attributes = GetFileAttributesW((Root() + L"app\\one.txt").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  // The attribute not asked for is checked too, which would catch flags that arrive in the wrong
  // order.
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_SYSTEM);
  EXPECT_THAT(LogText(), HasSubstr(L"          < attributes " + Root() + L"app\\one.txt >"));
  // A read-only file cannot be deleted, so the attributes are taken back before the temp folder is
  // dropped.
  SetFileAttributesW((Root() + L"app\\one.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// One target exists and one does not, so the test shows that the decision is taken file by file.
// The kept file must get no inverse, or a rollback would delete it.
TEST_F(FileActionsTest, InstallFilesOnlyWhenMissingLeavesAnExistingTarget) {
  MakeFile(DataFolder + L"one.txt", "new");
  MakeFile(DataFolder + L"two.txt", "new");
  MakeFile(Root() + L"app\\one.txt", "old");
  AddGroup(L"{CMD}", {{L"one.txt", L""}, {L"two.txt", L""}});
  TInstallOptions o;
  o.onlyWhenMissing = true;
  ASSERT_TRUE(InstallFiles(L"{CMD}", Root() + L"app", o));
  EXPECT_EQ(FileBytes(Root() + L"app\\one.txt"), "old");
  EXPECT_EQ(FileBytes(Root() + L"app\\two.txt"), "new");
  EXPECT_EQ(CountInverses(L"Create File", Root() + L"app\\one.txt"), 0);
}

TEST_F(FileActionsTest, InstallFilesPermanentLogsNoInverse) {
  MakeFile(DataFolder + L"one.txt", "one");
  AddGroup(L"{CMD}", {{L"one.txt", L""}});
  ASSERT_TRUE(DirectoryExistsAttr(Root()));
  // The target folder is made beforehand, so the action has no folder to create and the test is
  // about the file's entry alone.
  ASSERT_TRUE(ForceDirectoriesEx(Root() + L"app"));
  TInstallOptions o;
  o.permanent = true;
  ASSERT_TRUE(InstallFiles(L"{CMD}", Root() + L"app", o));
  EXPECT_TRUE(PathExists(Root() + L"app\\one.txt"));
  EXPECT_EQ(CountInverses(L"Create File", Root() + L"app\\one.txt"), 0);
}

// A starting state of the target and its SharedDlls count, with the count expected after one
// shared install.
struct TSharedCase {
  const char* name;
  bool targetExisted;
  int valueBefore;  // -1: no SharedDlls value
  DWORD expected;
};
class SharedCountTest : public FileActionsTest, public ::testing::WithParamInterface<TSharedCase> {};

TEST_P(SharedCountTest, CountsTheFileUnderSharedDlls) {
  const TSharedCase& c = GetParam();
  MakeFile(DataFolder + L"lib.dll", "library");
  AddGroup(L"{CMD}", {{L"lib.dll", L""}});
  const std::wstring target = Root() + L"app\\lib.dll";
  // Registered before anything can write the value, so TearDown removes it even if an assertion
  // ends the test early.
  WillShare(target);
  if (c.targetExisted) MakeFile(target, "older");
  // At -1 nothing is written, and the action finds no value at all, which is a different case from
  // a count of 0.
  if (c.valueBefore >= 0) {
    TTargetRegistryView view;
    int error = 0;
    ASSERT_TRUE(
        WriteRegDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, target, static_cast<DWORD>(c.valueBefore), L"", error));
  }
  TInstallOptions o;
  o.shared = true;
  ASSERT_TRUE(InstallFiles(L"{CMD}", Root() + L"app", o));
  DWORD count = 0;
  ASSERT_TRUE(SharedCount(target, count));
  EXPECT_EQ(count, c.expected);
  EXPECT_EQ(FileBytes(target), "library");
  EXPECT_EQ(CountInverses(L"Create File", target), 0) << "a shared file goes through its count";
  EXPECT_EQ(CountInverses(L"Share File", target), 1);
  EXPECT_THAT(LogText(), HasSubstr(L"          < share " + target + L" >"));
}

// With no count yet, a new file starts at 1. A file that was there already but never counted is
// taken to have one user, so it becomes 2. An existing count simply grows by one, from 5 to 6.
INSTANTIATE_TEST_SUITE_P(Counts, SharedCountTest,
                         ::testing::Values(TSharedCase{"NewFile", false, -1, 1},
                                           TSharedCase{"FileThatExistedBefore", true, -1, 2},
                                           TSharedCase{"CountedBefore", true, 5, 6}),
                         [](const ::testing::TestParamInfo<TSharedCase>& info) { return std::string(info.param.name); });

TEST_F(FileActionsTest, SharedPermanentFileIsCountedWithoutInverse) {
  MakeFile(DataFolder + L"lib.dll", "library");
  AddGroup(L"{CMD}", {{L"lib.dll", L""}});
  const std::wstring target = Root() + L"app\\lib.dll";
  WillShare(target);
  TInstallOptions o;
  o.shared = true;
  o.permanent = true;
  ASSERT_TRUE(InstallFiles(L"{CMD}", Root() + L"app", o));
  DWORD count = 0;
  // The count is still written for a permanent file; what is left out is the inverse that would
  // lower it again.
  EXPECT_TRUE(SharedCount(target, count));
  EXPECT_EQ(CountInverses(L"Share File", target), 0);
}

// The refused file comes first in the group, so the fate of two.txt shows whether the walk
// continued: without the stop flag it is installed, with the flag it is not reached and the action
// returns false.
TEST_F(FileActionsTest, AFileThatIsNotWrittenStopsTheStatementOnlyWhenAsked) {
  SetVariable(L"NATIVE_OVERWRITE", L"NEVER", L"");
  MakeFile(DataFolder + L"one.txt", "new");
  MakeFile(DataFolder + L"two.txt", "new");
  MakeFile(Root() + L"app\\one.txt", "old");
  AddGroup(L"{CMD}", {{L"one.txt", L""}, {L"two.txt", L""}});
  ASSERT_TRUE(InstallFiles(L"{CMD}", Root() + L"app", {}));
  EXPECT_EQ(FileBytes(Root() + L"app\\two.txt"), "new") << "the walk goes on";
  // Removes the first run's result; otherwise the second run could not show that two.txt was never
  // reached.
  DeleteFileW((Root() + L"app\\two.txt").c_str());
  TInstallOptions o;
  o.stop = true;
  EXPECT_FALSE(InstallFiles(L"{CMD}", Root() + L"app", o));
  EXPECT_FALSE(PathExists(Root() + L"app\\two.txt"));
  EXPECT_EQ(FileBytes(Root() + L"app\\one.txt"), "old");
}

// The group names a file that DataFolder does not hold. Under IGNORE the action returns true, but
// it must leave neither a pending entry nor a log line claiming that the file was placed.
TEST_F(FileActionsTest, AMissingSourceIsIgnoredAndLeavesNoInverse) {
  AddGroup(L"{CMD}", {{L"missing.txt", L""}});
  ASSERT_TRUE(ForceDirectoriesEx(Root() + L"app"));
  ASSERT_TRUE(InstallFiles(L"{CMD}", Root() + L"app", {}));
  EXPECT_FALSE(PathExists(Root() + L"app\\missing.txt"));
  EXPECT_EQ(CountInverses(L"Create File", Root() + L"app\\missing.txt"), 0);
  EXPECT_THAT(LogText(), Not(HasSubstr(L"< " + Root() + L"app\\missing.txt >")));
}

TEST_F(FileActionsTest, AnEmptyGroupOrAMissingCommandIdDoesNothing) {
  MakeFile(DataFolder + L"one.txt", "one");
  // The list now reads {EMPTY}, NEWHEADER, NEWHEADER, {CMD}, NEWHEADER, one.txt and so on. A walk
  // that misses the second marker would run into the next group and install one.txt.
  AddGroup(L"{EMPTY}", {});
  AddGroup(L"{CMD}", {{L"one.txt", L""}});
  for (const wchar_t* id : {L"{EMPTY}", L"{NOT-THERE}"}) {
    ASSERT_TRUE(InstallFiles(id, Root() + L"app", {}));
    ASSERT_TRUE(Perform(L"Install Assembly", {id, Root() + L"app", L"FALSE"}));
  }
  // The target folder must not be made either, so an action with nothing to install leaves no
  // trace on disk.
  EXPECT_FALSE(PathExists(Root() + L"app"));
  EXPECT_TRUE(PendingNativeElements.Empty());
}

// Installs a real library that records its registration under kSelfRegKey, so the tests see
// whether it was truly registered and from which path.
class SelfRegistrationTest : public FileActionsTest {
 protected:
  void SetUp() override {
    FileActionsTest::SetUp();
    // A value left by an interrupted earlier run would make the registration look successful, so
    // the key is removed before the test as well as after it.
    RegDeleteKeyW(HKEY_CURRENT_USER, kSelfRegKey);
    const std::wstring fixture = ExeFolder() + L"zovtest_selfreg.dll";
    ASSERT_TRUE(PathExists(fixture)) << "fixture library missing";
    // Copied into DataFolder under a name of its own, because Install Files takes its sources from
    // there. This needs the base SetUp to have made the folder.
    ASSERT_TRUE(CopyFileW(fixture.c_str(), (DataFolder + L"selfreg.dll").c_str(), FALSE));
    AddGroup(L"{CMD}", {{L"selfreg.dll", L""}});
  }
  void TearDown() override {
    RegDeleteKeyW(HKEY_CURRENT_USER, kSelfRegKey);
    FileActionsTest::TearDown();
  }
  static std::wstring Registered() {
    int error = 0;
    std::wstring text;
    ReadRegString(HKEY_CURRENT_USER, kSelfRegKey, L"Registered", error, text);
    return text;
  }
};

TEST_F(SelfRegistrationTest, RegistersThePlacedLibraryThroughRegsvr32) {
  TInstallOptions o;
  o.selfRegister = true;
  ASSERT_TRUE(InstallFiles(L"{CMD}", Root() + L"app", o));
  const std::wstring target = Root() + L"app\\selfreg.dll";
  // The recorded path must be that of the installed copy. A registration of the source in
  // DataFolder would leave an entry pointing at the setup's data instead of the application.
  EXPECT_TRUE(AnsiSameText(Registered(), target)) << WideToUtf8(Registered());
  EXPECT_EQ(CountInverses(L"Register File", target), 1);
  EXPECT_EQ(CountInverses(L"Create File", target), 1);
  EXPECT_EQ(TargetBitness, L"Win32") << "the file's own platform only for the call";
  EXPECT_THAT(LogText(), HasSubstr(L"          < regsvr32 " + target + L" >"));
}

TEST_F(SelfRegistrationTest, ASharedSelfRegisteringFileLogsItsOwnUnshare) {
  const std::wstring target = Root() + L"app\\selfreg.dll";
  WillShare(target);
  TInstallOptions o;
  o.selfRegister = true;
  o.shared = true;
  ASSERT_TRUE(InstallFiles(L"{CMD}", Root() + L"app", o));
  EXPECT_TRUE(AnsiSameText(Registered(), target));
  // One entry covers both the count and the registration, so neither of the separate inverses may
  // appear beside it. CountInverses compares element names in full, so the combined entry is not
  // mistaken for a plain Unshare File.
  EXPECT_EQ(CountInverses(L"Register File", target), 0);
  EXPECT_EQ(CountInverses(L"Share Self Registering File", target), 1);
  EXPECT_EQ(CountInverses(L"Share File", target), 0);
}

// A target held open without sharing can be neither deleted nor moved: the new file waits in a
// pending file that replaces it at restart. Not so in an elevated run whose target folder others
// may change (under Wine every folder): the restart would follow a link put in its place.
TEST_F(FileActionsTest, ALockedTargetIsReplacedAtRestartWhereNobodyCanRedirectThatRename) {
  // Of another size than the old file: a copy is complete only with the source's size.
  MakeFile(DataFolder + L"one.txt", "new contents");
  const std::wstring target = Root() + L"app\\one.txt";
  AddGroup(L"{CMD}", {{L"one.txt", L""}});
  for (const bool elevated : {false, true}) {
    SCOPED_TRACE(elevated ? "elevated" : "plain");
    testfixtures::TInjectedElevation elevation(elevated);
    // Both passes share one fixture, so the pending list, the reboot flag and the target's content
    // are set back; the first pass would otherwise leave its entry and its flag for the second.
    ClearPendingLog();
    NativeRebootNeeded = false;
    MakeFile(target, "old");
    {
      // A share mode of 0 keeps others from opening the file for writing or deletion. The inner
      // block closes the handle before FileBytes reads the target.
      UniqueHandle held(
          CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held);
      ASSERT_TRUE(InstallFiles(L"{CMD}", Root() + L"app", {}));
    }
    EXPECT_EQ(FileBytes(target), "old") << "replaced only at restart, if at all";
    std::wstring renames;
    int error = 0;
    ReadRegMultiString(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                       L"PendingFileRenameOperations", L"", error, renames);
    if (elevated) {
      EXPECT_FALSE(NativeRebootNeeded);
      // With no rename scheduled there is nothing for a restart to do, so the reboot flag and the
      // inverse must be missing as well; the three checks belong together.
      EXPECT_THAT(renames, Not(HasSubstr(target)));
      EXPECT_EQ(CountInverses(L"Create File", target), 0) << "the failed copy withdrew it";
    } else {
      EXPECT_TRUE(NativeRebootNeeded);
      EXPECT_THAT(renames, HasSubstr(target));
      EXPECT_EQ(CountInverses(L"Create File", target), 1);
    }
    // The restart of the shared test prefix must not carry out this test's replacements.
    testfixtures::DropPendingRenamesBelow(Root());
  }
}

// The override took the access of a file in use, and the copy meant to replace it at restart
// then failed: the file keeps its own security.
TEST_F(FileActionsTest, AFileInUseWhoseReplacementFailsGetsItsOwnSecurityBack) {
  // Stands in for the file system's security from here to the end of the test; it must be in place
  // before Set and before the action runs.
  testfixtures::TFakeFileSecurity security;
  SetVariable(L"NATIVE_OVERRIDE_PERMISSIONS", L"TRUE", L"");
  // An owner with full access beside the system account. The comparison at the end is textual and
  // the fake stores what the system's converter prints, so this string has to be spelled the way
  // the converter writes it.
  constexpr wchar_t kOwn[] = L"O:S-1-5-21-1-2-3-1000D:(A;;FA;;;S-1-5-21-1-2-3-1000)(A;;FA;;;SY)";
  const std::wstring target = Root() + L"app\\gone.txt";
  MakeFile(target, "old");
  security.Set(target, kOwn);
  AddGroup(L"{CMD}", {{L"gone.txt", L""}});  // no such source: the copy fails
  {
    UniqueHandle held(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    ASSERT_TRUE(InstallFiles(L"{CMD}", Root() + L"app", {}));
  }
  EXPECT_GE(security.Writes(), 3) << "taken over, then given back";
  // The fake finds the entry by the file's identity, so this also shows that the path still holds
  // the same file: another one put there would have no entry with this text.
  EXPECT_EQ(security.Of(target), kOwn);
  EXPECT_EQ(FileBytes(target), "old");
  testfixtures::DropPendingRenamesBelow(Root());
}

TEST_F(FileActionsTest, AHardLinkIsMadeOnlyFromAFolderOnlyAdministratorsChange) {
  SetVariable(L"NATIVE_HARDLINK", L"TRUE", L"");
  MakeFile(DataFolder + L"one.txt", "one");
  AddGroup(L"{CMD}", {{L"one.txt", L""}});
  ASSERT_TRUE(InstallFiles(L"{CMD}", Root() + L"open", {}));
  // Opens the file without asking for read or write access, enough to query its information, and
  // returns its number of names: 1 for an ordinary file, 0 if it cannot be opened or queried.
  auto links = [](const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return file && GetFileInformationByHandle(file.get(), &info) ? info.nNumberOfLinks : 0;
  };
  ASSERT_EQ(FileBytes(Root() + L"open\\one.txt"), "one");
  // Whether the ordinary data folder is open to others depends on where the temp folder lies, so
  // the copy is demanded only where the folder really fails the administrators test.
  if (!IsAdministratorsOnlyFolder(StripTrailingBackslash(DataFolder))) {
    EXPECT_EQ(links(Root() + L"open\\one.txt"), 1u) << "a copy, not a link";
  }
  // A protected source folder, where this system keeps its access list.
  const std::wstring protectedData = Root() + L"protected";
  ASSERT_TRUE(CreateProtectedFolder(protectedData));
  if (!IsAdministratorsOnlyFolder(protectedData)) GTEST_SKIP() << "this system reads the access list back looser";
  // The same group now resolves against the protected folder, because its names are relative to
  // DataFolder. The backslash must be added since CreateProtectedFolder was given the path without
  // one.
  DataFolder = protectedData + L"\\";
  MakeFile(DataFolder + L"one.txt", "one");
  ASSERT_TRUE(InstallFiles(L"{CMD}", Root() + L"linked", {}));
  // Two names for one file: the source in the protected folder and the installed one.
  EXPECT_EQ(links(Root() + L"linked\\one.txt"), 2u);
}

// ---- Install Assembly ------------------------------------------------------------------------

TEST_F(FileActionsTest, InstallAssemblyCopiesIntoTheTargetFolder) {
  MakeFile(DataFolder + L"asm\\Lib.dll", "assembly");
  AddGroup(L"{CMD}", {{L"asm\\Lib.dll", L"Lib, Version=1.0.0.0"}});
  // The third field chooses the assembly cache; at FALSE the assembly is placed like an ordinary
  // file. Only its file name is kept, so asm\Lib.dll becomes app\Lib.dll.
  ASSERT_TRUE(Perform(L"Install Assembly", {L"{CMD}", Root() + L"app", L"FALSE"}));
  EXPECT_EQ(FileBytes(Root() + L"app\\Lib.dll"), "assembly");
  EXPECT_EQ(CountInverses(L"Create File", Root() + L"app\\Lib.dll"), 1);
  EXPECT_THAT(LogText(), HasSubstr(L"        < " + Root() + L"app\\Lib.dll >\r\n        </Install Assembly>"));
}

TEST_F(FileActionsTest, InstallAssemblyIntoTheCacheLogsItsRemovalUnderTheDisplayName) {
  // Takes the place of the real framework and records the calls made to it. It must live through
  // the action and the checks that ask it what is in the cache.
  testfixtures::TFakeFramework framework(Root() + L"framework");
  ScriptValues.ProductCode = L"{11111111-2222-3333-4444-555555555555}";
  MakeFile(DataFolder + L"asm\\Lib.dll", "assembly");
  MakeFile(DataFolder + L"asm\\Other.dll", "other");
  AddGroup(L"{CMD}", {{L"asm\\Lib.dll", L"Lib, Version=1.0.0.0"}, {L"asm\\Other.dll", L"Other, Version=2.0.0.0"}});
  // Refreshed, not forced, unless older files are to be overwritten.
  SetVariable(L"NATIVE_OVERWRITE_OLDER", L"FALSE", L"");
  ASSERT_TRUE(Perform(L"Install Assembly", {L"{CMD}", Root() + L"app", L"TRUE"}));
  EXPECT_TRUE(framework.InCache(L"Lib"));
  EXPECT_TRUE(framework.InCache(L"Other"));
  // The target folder field is filled but plays no part once the cache is chosen.
  EXPECT_FALSE(PathExists(Root() + L"app"));
  const std::vector<std::wstring> calls = framework.Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The number is the refresh mode: 1 for a plain refresh here, 2 for the forced one in the test
  // with NATIVE_OVERWRITE_OLDER at TRUE.
  EXPECT_THAT(calls[0], HasSubstr(L"install|1|"));
  EXPECT_THAT(calls[0], HasSubstr(L"|{11111111-2222-3333-4444-555555555555}|Quillmont|" + DataFolder + L"asm\\Lib.dll"));
  const std::vector<TLoggedEntry> entries = PendingEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Element, L"Remove Assembly");
  // The inverse needs the full display name with its version, in quotes, and not the file name:
  // that is how the cache knows the assembly.
  EXPECT_EQ(entries[0].Data, L"\"Lib, Version=1.0.0.0\"");
  EXPECT_EQ(entries[1].Data, L"\"Other, Version=2.0.0.0\"");
  EXPECT_THAT(LogText(), HasSubstr(L"        < GAC: Lib.dll >\r\n"));
  EXPECT_THAT(LogText(), HasSubstr(L"        < GAC: Other.dll >\r\n        </Install Assembly>"));
}

TEST_F(FileActionsTest, InstallAssemblyIntoTheCacheForcesTheRefreshForOlderFiles) {
  testfixtures::TFakeFramework framework(Root() + L"framework");
  MakeFile(DataFolder + L"Lib.dll", "assembly");
  AddGroup(L"{CMD}", {{L"Lib.dll", L"Lib, Version=1.0.0.0"}});
  // NATIVE_OVERWRITE_OLDER is still TRUE from SetUp, which is what turns the refresh into a forced
  // one.
  ASSERT_TRUE(Perform(L"Install Assembly", {L"{CMD}", Root() + L"app", L"TRUE"}));
  ASSERT_EQ(framework.Calls().size(), 1u);
  EXPECT_THAT(framework.Calls()[0], HasSubstr(L"install|2|"));
}

// Two ways to fail, one after the other, with each fake framework in a block of its own so that
// the first is gone before the second is set up. The pending list is checked once at the end and
// must be empty after both.
TEST_F(FileActionsTest, AnAssemblyTheCacheCannotTakeIsLeftOutOfTheLogAndTheActionGoesOn) {
  MakeFile(DataFolder + L"Lib.dll", "assembly");
  AddGroup(L"{CMD}", {{L"Lib.dll", L"Lib, Version=1.0.0.0"}});
  {
    // A computer without the framework.
    testfixtures::TFakeFramework framework(Root() + L"none", {L"v4.0"}, false);
    ASSERT_TRUE(Perform(L"Install Assembly", {L"{CMD}", Root() + L"app", L"TRUE"}));
  }
  EXPECT_THAT(LogText(), HasSubstr(L"GAC: Lib.dll not installed: no assembly cache on this computer"));
  {
    // A cache that refuses the file.
    testfixtures::TFakeFramework framework(Root() + L"framework");
    // The group still names the library but its source is gone, so the cache is asked, as the
    // single recorded call shows, and cannot take it.
    ASSERT_TRUE(DeleteFileW((DataFolder + L"Lib.dll").c_str()));
    ASSERT_TRUE(Perform(L"Install Assembly", {L"{CMD}", Root() + L"app", L"TRUE"}));
    EXPECT_EQ(framework.Calls().size(), 1u);
  }
  EXPECT_TRUE(PendingNativeElements.Empty());
  EXPECT_THAT(LogText(), HasSubstr(L"        </Install Assembly>"));
}

// ---- Create Shortcut -------------------------------------------------------------------------

struct TShortcutRead {
  std::wstring path, arguments, description, workingFolder, iconFile;
  // Starts at a value no test stores, so an index that was never read cannot pass for the expected
  // 3.
  int iconIndex = -1;
};
// Loads a link file through the shell's own object, independently of the code that wrote it.
// Returns false when the object cannot be made or the file cannot be loaded; a getter that fails
// later is not reported.
bool ReadShortcut(const std::wstring& file, TShortcutRead& read) {
  // Declared first and so destroyed last: COM must stay initialised until both interface pointers
  // have been released.
  ComInit com;
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void())))
    return false;
  ComPtr<IPersistFile> persist;
  if (FAILED(link->QueryInterface(IID_IPersistFile, persist.put_void()))) return false;
  if (FAILED(persist->Load(file.c_str(), STGM_READ))) return false;
  wchar_t buffer[MAX_PATH * 2] = {};
  // The raw path is asked for, so the text comes as stored, with any environment variables
  // unexpanded. One buffer serves all getters, hence the copy after each call.
  link->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
  read.path = buffer;
  link->GetArguments(buffer, MAX_PATH * 2);
  read.arguments = buffer;
  link->GetDescription(buffer, MAX_PATH * 2);
  read.description = buffer;
  link->GetWorkingDirectory(buffer, MAX_PATH * 2);
  read.workingFolder = buffer;
  link->GetIconLocation(buffer, MAX_PATH * 2, &read.iconIndex);
  read.iconFile = buffer;
  return true;
}

// The show mode as the action's field gives it, and the window command expected in the link.
struct TShowCase {
  const wchar_t* mode;
  int showCommand;
};
class ShortcutTest : public FileActionsTest, public ::testing::WithParamInterface<TShowCase> {};

TEST_P(ShortcutTest, WritesALinkThatReadsBack) {
  const TShowCase& c = GetParam();
  const std::wstring program = Root() + L"app\\tool.exe";
  MakeFile(program, "MZ");
  const std::wstring folder = Root() + L"menu\\group";
  // In order: name, description, link folder, program, arguments, working folder, icon file, icon
  // index and show mode. The arguments contain quotes and a blank, which have to survive both the
  // record and the link.
  ASSERT_TRUE(Perform(L"Create Shortcut", {L"My Tool", L"Starts the tool", folder, program, L"/x \"a b\"",
                                           Root() + L"app", program, L"3", c.mode}));
  const std::wstring linkFile = folder + L"\\My Tool.lnk";
  TShortcutRead read;
  ASSERT_TRUE(ReadShortcut(linkFile, read)) << WideToUtf8(linkFile);
  EXPECT_TRUE(AnsiSameText(read.path, program)) << WideToUtf8(read.path);
  EXPECT_EQ(read.arguments, L"/x \"a b\"");
  EXPECT_EQ(read.description, L"Starts the tool");
  EXPECT_TRUE(AnsiSameText(StripTrailingBackslash(read.workingFolder), Root() + L"app")) << WideToUtf8(read.workingFolder);
  EXPECT_TRUE(AnsiSameText(read.iconFile, program));
  EXPECT_EQ(read.iconIndex, 3);
  // The show command as stored in the link's header (Wine's link object reads it back as
  // normal whatever the file holds).
  const std::string bytes = FileBytes(linkFile);
  // The show command is a four-byte little-endian field from 0x3C up to 0x40, hence the minimum
  // size. Its low byte is enough, as the commands compared here are all far below 256.
  ASSERT_GE(bytes.size(), 0x40u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0x3C]), c.showCommand);
  EXPECT_EQ(CountInverses(L"Create File", linkFile), 1);
  EXPECT_EQ(CountInverses(L"Create Folder", folder), 1) << "the missing folder through a nested action";
  EXPECT_THAT(LogText(), HasSubstr(L"        < " + linkFile + L" >\r\n        </Create Shortcut>"));
}

// The field's digits are the action's own codes, not the window commands: 2 is stored as
// SW_SHOWMINNOACTIVE, which is 7, while a field of 7 is unknown and falls back to the normal
// window.
INSTANTIATE_TEST_SUITE_P(ShowModes, ShortcutTest,
                         ::testing::Values(TShowCase{L"0", SW_SHOWNORMAL}, TShowCase{L"1", SW_SHOWMAXIMIZED},
                                           TShowCase{L"2", SW_SHOWMINNOACTIVE}, TShowCase{L"7", SW_SHOWNORMAL}));

TEST_F(FileActionsTest, AShortcutThatCannotBeSavedWithdrawsItsInverse) {
  // The link's folder is a file: neither the folder nor the link can be made.
  MakeFile(Root() + L"menu", "x");
  const std::wstring linkFile = Root() + L"menu\\Tool.lnk";
  // The show mode is the last of the nine fields; the empty ones leave out the description,
  // arguments, working folder and icon.
  ASSERT_TRUE(Perform(L"Create Shortcut",
                      {L"Tool", L"", Root() + L"menu", Root() + L"tool.exe", L"", L"", L"", L"", L"0"}));
  EXPECT_FALSE(PathExists(linkFile));
  EXPECT_EQ(CountInverses(L"Create File", linkFile), 0);
  EXPECT_THAT(LogText(), Not(HasSubstr(L"< " + linkFile + L" >")));
  EXPECT_THAT(LogText(), HasSubstr(L"</Create Shortcut>")) << "an ignored failure ends normally";
}

// ---- The shared operations -------------------------------------------------------------------

TEST_F(FileActionsTest, ScheduledSelfRegistrationQuotesBothPaths) {
  // Selects the current user's RunOnce key, the one read and cleaned below.
  SetVariable(L"ALLUSERS", L"FALSE", L"");
  const wchar_t* runOnce = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  // The value names are chosen by the code under test, so the new ones are found by comparing the
  // key's names before and after. Entries that were there already are neither checked nor deleted.
  std::wstring before;
  EnumRegValueNames(HKEY_CURRENT_USER, runOnce, L"", before);
  ScheduleSelfRegistration(L"C:\\Windows\\system32\\regsvr32.exe", L"C:\\Program Files\\App\\lib.dll");
  // An empty first argument means a program that registers itself: it is started directly with
  // /regserver, where a library is handed to regsvr32 with /s. The upper-case extension must not
  // matter.
  ScheduleSelfRegistration(L"", L"C:\\Program Files\\App\\server.EXE");
  std::wstring after;
  EnumRegValueNames(HKEY_CURRENT_USER, runOnce, L"", after);
  TStringList names;
  names.SetText(after);
  std::vector<std::wstring> lines;
  for (const std::wstring& name : names) {
    if (before.find(name) != std::wstring::npos) continue;
    EXPECT_EQ(name.size(), 8u) << WideToUtf8(name);
    int error = 0;
    std::wstring line;
    ReadRegString(HKEY_CURRENT_USER, runOnce, name, error, line);
    lines.push_back(line);
    // Deleted as soon as it is read; a value left under RunOnce would be started at the user's
    // next logon.
    DeleteRegValue(HKEY_CURRENT_USER, runOnce, name, L"", error);
  }
  // The names do not say which call made them, so the two lines are compared without regard to
  // order.
  EXPECT_THAT(lines, ::testing::UnorderedElementsAre(
                         L"\"C:\\Windows\\system32\\regsvr32.exe\" \"C:\\Program Files\\App\\lib.dll\" /s",
                         L"\"C:\\Program Files\\App\\server.EXE\" /regserver"));
}

TEST_F(FileActionsTest, CopyFileReportingRefusesAnExistingTargetWhenAskedTo) {
  MakeFile(Root() + L"a.txt", "new");
  MakeFile(Root() + L"b.txt", "old");
  // With COPY_FILE_FAIL_IF_EXISTS the old target must survive and the result must be false. No
  // progress routine is given, so this call also covers a null one.
  EXPECT_FALSE(CopyFileReporting(Root() + L"a.txt", Root() + L"b.txt", nullptr, COPY_FILE_FAIL_IF_EXISTS, nullptr,
                                 *thread_));
  EXPECT_EQ(FileBytes(Root() + L"b.txt"), "old");
  MakeFile(Root() + L"c.txt", "readonly", FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(CopyFileReporting(Root() + L"c.txt", Root() + L"d.txt", CopyProgressRoutine, COPY_FILE_RESTARTABLE,
                                nullptr, *thread_));
  EXPECT_EQ(FileBytes(Root() + L"d.txt"), "readonly");
  // CopyFileEx carries the source's attributes over, so the read-only flag has to be taken off the
  // copy afterwards.
  EXPECT_EQ(GetFileAttributesW((Root() + L"d.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "normal attributes";
  SetFileAttributesW((Root() + L"c.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}


// The system's side of a copy or move with progress, as the tests stand it in (Wine's never
// calls the routine): one chunk reported, the routine's answer recorded, the call returns.
std::vector<std::wstring>* g_systemCopyEvents = nullptr;

BOOL SystemSideOfCopy(LPPROGRESS_ROUTINE routine, LPVOID data) {
  LARGE_INTEGER total{}, done{};
  total.QuadPart = 100;
  done.QuadPart = 50;
  // Reports 50 of 100 bytes for the file and for its stream alike. The data pointer is passed
  // through untouched, since it is how the routine finds its thread.
  const DWORD answer = routine(total, done, total, done, 1, CALLBACK_CHUNK_FINISHED, nullptr, nullptr, data);
  g_systemCopyEvents->push_back(L"answered " + UIntToStr(answer));
  if (answer == PROGRESS_CANCEL) {
    g_systemCopyEvents->push_back(L"returned, cancelled");
    // Set after the event is recorded, so that the list's own allocation cannot overwrite the
    // error the caller will read. It is the code the system gives for a copy cancelled by its
    // progress routine.
    SetLastError(ERROR_REQUEST_ABORTED);
    return FALSE;
  }
  g_systemCopyEvents->push_back(L"returned");
  return TRUE;
}
// Has the signature of CopyFileExW so that it fits the call table. The paths and flags are ignored
// and nothing is copied; only the routine and its data matter.
BOOL WINAPI StandInCopyFileEx(LPCWSTR, LPCWSTR, LPPROGRESS_ROUTINE routine, LPVOID data, LPBOOL, DWORD) {
  return SystemSideOfCopy(routine, data);
}
BOOL WINAPI StandInMoveFileWithProgress(LPCWSTR, LPCWSTR, LPPROGRESS_ROUTINE routine, LPVOID data, DWORD) {
  return SystemSideOfCopy(routine, data);
}

class FileActionsProgressGuardTest : public FileActionsTest, public ::testing::WithParamInterface<bool> {};

// An exception must not unwind through the system's copy function, which knows nothing of C++
// exceptions. The recorded events show the whole path: raised in the routine, turned into an
// answer, kept until the call returns and then raised again for the caller.
TEST_P(FileActionsProgressGuardTest, WhatTheProgressRoutineRaisesCancelsTheCopyAndArrivesAfterItReturned) {
  const bool move = GetParam();
  std::vector<std::wstring> events;
  g_systemCopyEvents = &events;
  const TProgressCopyCalls system = ProgressCopyCalls();
  ProgressCopyCalls() = {StandInCopyFileEx, StandInMoveFileWithProgress};
  // Run from inside the progress routine. It records first and throws second, so the list shows
  // that the routine was reached.
  CopyProgressStepForTest = [&events] {
    events.push_back(L"raised");
    throw Exception(L"raised in the progress routine");
  };
  MakeFile(Root() + L"a.txt", "source");
  try {
    if (move)
      MoveFileReporting(Root() + L"a.txt", Root() + L"b.txt", CopyProgressRoutine, *thread_, MOVEFILE_COPY_ALLOWED);
    else
      CopyFileReporting(Root() + L"a.txt", Root() + L"b.txt", CopyProgressRoutine, COPY_FILE_RESTARTABLE, nullptr,
                        *thread_);
    // Reached only if the exception was swallowed; the extra event would then make the comparison
    // below fail.
    events.push_back(L"nothing raised");
  } catch (const Exception& e) {
    events.push_back(L"caught: " + e.Message());
  }
  CopyProgressStepForTest = nullptr;
  ProgressCopyCalls() = system;
  g_systemCopyEvents = nullptr;
  // Nothing crossed the system's frames: the routine answered "cancel" (1), the call returned,
  // and only then did the exception go on, on the caller's side.
  EXPECT_THAT(events, ::testing::ElementsAre(L"raised", L"answered 1", L"returned, cancelled",
                                             L"caught: raised in the progress routine"));
  // Raising the exception again must also take it out of the thread, or the next copy on the same
  // thread would report an old error.
  EXPECT_FALSE(thread_->CopyErrors.Pending());
}

// True means move here, the opposite of LinkedTargetTest, so the names of the two suites are not
// interchangeable.
INSTANTIATE_TEST_SUITE_P(CopyAndMove, FileActionsProgressGuardTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Move" : "Copy"); });

}  // namespace
}  // namespace zov
