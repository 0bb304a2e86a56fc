// The archive wrappers: what reaches the library (a fake in its place), the retry and the
// child fallback, the default callbacks; and a few round trips through zov.lib itself.
#include <windows.h>
#include <shlobj.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/archive/ArchiveAccess.h"
#include "media/archive/ArchiveDefaults.h"
#include "media/archive/ExtractionJob.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/win/WinHandles.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace zov {
namespace {

// ---- the fake library ----------------------------------------------------------------

struct Call {
  // The fakes fill the first six fields by position, in the order function, archive, destination,
  // password, first, second; moving one would silently mix up the recorded texts. The fields below
  // keep their defaults unless a fake sets them by name.
  std::wstring function, archive, destination, password;
  std::vector<std::wstring> first, second;
  int32_t flag = -1;
  ZovPasswordCallback passwordCallback = nullptr;
  ZovOverwriteCallback overwrite = nullptr;
  ZovProgressCallback progress = nullptr;
  HANDLE file = nullptr;
};

// The library's functions are plain pointers without a context, so what the fakes record and
// answer has to live in one global. Assigning a new Fake{} in the middle of a test also restarts
// the numbering that results goes by.
struct Fake {
  std::vector<Call> calls;
  // Indexed by the position in calls, with list and close counted too. {0, 0, 1018, 1018} lets the
  // listing and its close pass and fails both extractions.
  std::vector<int32_t> results;  // per call: 0 success, else the code
  std::vector<std::wstring> listing{L"a.txt", L"sub\\b.txt"};
  int32_t lastError = 0;
  int childRuns = 0;
  int childExit = 0;
  std::wstring childReply;  // what the fake child answers
  std::string jobSeen;      // the job's bytes as the child received them
  // The Name pointers in these records point into the strings of listing, so listing must not
  // change while a list is open.
  std::vector<ArchiveItemInfo> records;
} g_fake;

// A null list and an empty one both come back as an empty vector; a fake that has to tell them
// apart must note it elsewhere, as FakeExtractFromFile does in its flag.
std::vector<std::wstring> Texts(const TSZW_TARGETFILES* list) {
  std::vector<std::wstring> out;
  if (list)
    for (int32_t i = 0; i < list->Count; ++i) out.emplace_back(list->Items[i]);
  return out;
}

// Call this only after the call has been pushed, because the newest entry's index picks the code.
// Calls beyond the end of results succeed: with {1018}, the first call fails and the second
// passes. The code is also kept as the last error, which the wrappers turn into text.
BOOL Result() {
  size_t n = g_fake.calls.size() - 1;
  int32_t code = n < g_fake.results.size() ? g_fake.results[n] : 0;
  g_fake.lastError = code;
  return code == 0;
}

BOOL WINAPI FakeCreate(const wchar_t* archive, int32_t, const TSZW_TARGETFILES* files,
                       const TSZW_TARGETFILES* second, int32_t, const wchar_t*, const wchar_t* password,
                       ZovProgressCallback progress, ZovItemCallback, void*) {
  Call c{L"create", archive, L"", password, Texts(files), Texts(second)};
  c.progress = progress;
  g_fake.calls.push_back(c);
  return Result();
}
BOOL WINAPI FakeDelete(const wchar_t* archive, int32_t, const TSZW_TARGETFILES* items, const TSZW_TARGETFILES*,
                       int32_t, const wchar_t*, const wchar_t* password, ZovPasswordCallback, ZovProgressCallback,
                       ZovItemCallback) {
  g_fake.calls.push_back({L"delete", archive, L"", password, Texts(items), {}});
  return Result();
}
BOOL WINAPI FakeExtract(const wchar_t* archive, int32_t, const wchar_t* destination, const TSZW_TARGETFILES* items,
                        int32_t flatten, const wchar_t* password, ZovPasswordCallback passwordCallback,
                        ZovProgressCallback progress, ZovItemCallback, ZovOverwriteCallback overwrite) {
  Call c{L"extract", archive, destination, password, Texts(items), {}};
  c.flag = flatten;
  c.passwordCallback = passwordCallback;
  c.overwrite = overwrite;
  c.progress = progress;
  g_fake.calls.push_back(c);
  return Result();
}
BOOL WINAPI FakeExtractFromFile(HANDLE file, int32_t, const wchar_t* destination, const TSZW_TARGETFILES* items,
                                int32_t flatten, const wchar_t* password, ZovPasswordCallback passwordCallback,
                                ZovProgressCallback progress, ZovItemCallback, ZovOverwriteCallback overwrite) {
  Call c{L"extract opened", L"", destination, password, Texts(items), {}};
  // Adding 100 when a list is passed makes a null list visible: a flag of exactly 0 or 1 proves
  // that no item list came, which an empty first could not show.
  c.flag = items ? 100 + flatten : flatten;
  c.passwordCallback = passwordCallback;
  c.overwrite = overwrite;
  c.progress = progress;
  c.file = file;
  g_fake.calls.push_back(c);
  return Result();
}
BOOL WINAPI FakeTest(const wchar_t* archive, int32_t, const wchar_t*, const TSZW_TARGETFILES*, int32_t,
                     const wchar_t* password, ZovPasswordCallback passwordCallback, ZovProgressCallback) {
  Call c{L"test", archive, L"", password, {}, {}};
  c.passwordCallback = passwordCallback;
  g_fake.calls.push_back(c);
  return Result();
}
ZovListHandle WINAPI FakeOpenList(const wchar_t* archive, int32_t, ZovPasswordCallback, void*, int32_t, int32_t,
                                  const wchar_t* password, ArchiveItemInfo** items, int32_t* count) {
  g_fake.calls.push_back({L"list", archive, L"", password, {}, {}});
  // A failed open returns null and leaves items and count untouched. The call is recorded before
  // this, so it still uses up its slot in results.
  if (!Result()) return nullptr;
  // The records are sized in full before the loop, and the pointer to them is handed out after it,
  // so no later growth can move them.
  g_fake.records.assign(g_fake.listing.size(), ArchiveItemInfo{});
  for (size_t i = 0; i < g_fake.listing.size(); ++i) g_fake.records[i].Name = g_fake.listing[i].c_str();
  *items = g_fake.records.data();
  *count = static_cast<int32_t>(g_fake.records.size());
  // Any non-null pointer will do as the list handle; FakeCloseList ignores its value.
  return &g_fake;
}
BOOL WINAPI FakeCloseList(ZovListHandle) {
  // The close is recorded to show that the wrapper releases the list. It takes a position in
  // calls, but it reads no code from results and leaves the last error alone.
  g_fake.calls.push_back({L"close", L"", L"", L"", {}, {}});
  return TRUE;
}
int32_t WINAPI FakeLastError() { return g_fake.lastError; }

using testfixtures::FileBytes;
using testfixtures::MakeFile;

// A job cannot be copied, so its encoded bytes are kept instead. Decoding them later shows what
// the child was given, and takes the real encoder through the fallback as well.
int FakeChild(const TExtractionJob& job, std::wstring& reply) {
  ++g_fake.childRuns;
  g_fake.jobSeen = EncodeExtractionJob(job);
  reply = g_fake.childReply;
  return g_fake.childExit;
}

// Filled by position, so the order must follow the members of ArchiveLibrary; the child runner and
// the extraction from an open file come last.
const ArchiveLibrary kFake = {FakeCreate,   FakeDelete,    FakeExtract,   FakeTest,           FakeOpenList,
                              FakeCloseList, FakeLastError, FakeChild,     FakeExtractFromFile};

// The library in use and the stored password are both global to the process. Each test therefore
// starts with an empty record and ends by putting the library back and dropping the password, so
// that nothing reaches the next test.
class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = Fake{};
    SetArchiveLibrary(&kFake);
  }
  void TearDown() override {
    SetArchiveLibrary(nullptr);
    ClearArchivePassword();
  }
};

// ---- path and list preparation -----------------------------------------------------------

TEST_F(WrapperTest, FileListsLoseDuplicatesAndStarDotStar) {
  // Entries 1 and 5 are the same, and entries 2 and 4 differ only in case. The last one of each
  // pair survives in its place, which leaves entries 3, 4 and 5, and the closing *.* becomes *.
  TStringList files{L"C:\\Data\\*.*", L"c:\\one\\x.txt", L"C:\\Two\\y.txt", L"C:\\ONE\\X.TXT", L"C:\\Data\\*.*"};
  TStringList second{L"*.tmp", L"*.TMP"};
  // The old text shows that a success clears the error rather than leaving the caller's value in
  // it.
  std::wstring error = L"stale";
  ASSERT_TRUE(CreateArchiveFiles(L"C:\\out\\a.7z", L"", L"", 5, 0, error, second, files));
  EXPECT_EQ(error, L"");
  ASSERT_EQ(g_fake.calls.size(), 1u);
  EXPECT_THAT(g_fake.calls[0].first, ElementsAre(L"C:\\Two\\y.txt", L"C:\\ONE\\X.TXT", L"C:\\Data\\*"));
  EXPECT_THAT(g_fake.calls[0].second, ElementsAre(L"*.TMP"));
  EXPECT_EQ(g_fake.calls[0].archive, L"C:\\out\\a.7z");
  EXPECT_NE(g_fake.calls[0].progress, nullptr);
  // The caller's lists stay as they were.
  EXPECT_EQ(files.Count(), 5);
}

TEST(ArchivePaths, Preparation) {
  EXPECT_EQ(PrepareArchivePath(L"C:\\x\\a.7z"), L"C:\\x\\a.7z");
  EXPECT_EQ(PrepareArchivePath(L"a.7z"), L"a.7z");
  // The second entry shows that *.* is replaced inside a text as well as at its end: *.*.bak turns
  // into *.bak.
  TStringList l{L"C:\\d\\*.*", L"C:\\e\\*.*.bak"};
  EXPECT_THAT(PrepareFileList(l).Items(), ElementsAre(L"C:\\d\\*", L"C:\\e\\*.bak"));
  EXPECT_EQ(ArchiveErrorText(1018), L"#1018");
}

// ---- retry rules --------------------------------------------------------------------------

TEST_F(WrapperTest, CreateRetriesOnceOn1018Only) {
  TStringList files{L"C:\\x"};
  std::wstring error;
  // The first attempt gets 1018 and the second 0, so two calls are recorded and the first failure
  // leaves no error text behind.
  g_fake.results = {1018, 0};
  EXPECT_TRUE(CreateArchiveFiles(L"C:\\a.7z", L"", L"", 5, 0, error, TStringList(), files));
  EXPECT_EQ(g_fake.calls.size(), 2u);
  EXPECT_EQ(error, L"");

  g_fake = Fake{};
  // The retry fails as well. Exactly two calls show that there is no third attempt, and the code
  // of the failure is what gets reported.
  g_fake.results = {1018, 1018};
  EXPECT_FALSE(CompressArchiveFiles(L"C:\\a.7z", L"", L"", 5, 0, error, TStringList(), files));
  EXPECT_EQ(g_fake.calls.size(), 2u);
  EXPECT_EQ(error, L"#1018");

  g_fake = Fake{};
  g_fake.results = {1004};
  EXPECT_FALSE(CreateArchiveFiles(L"C:\\a.7z", L"", L"", 5, 0, error, TStringList(), files));
  EXPECT_EQ(g_fake.calls.size(), 1u);
  EXPECT_EQ(error, L"#1004");
}

TEST_F(WrapperTest, ExtractFailureOtherThan1018GetsNoRetryAndNoChild) {
  std::wstring error;
  // With items given, no listing is read, so each recorded call in the extraction cases is an
  // extraction and the counts are those of the attempts.
  TStringList items{L"a.txt"};
  g_fake.results = {1005};
  EXPECT_FALSE(ExtractArchiveFiles(L"C:\\a.7z", L"", L"C:\\dest", true, false, error, &items));
  EXPECT_EQ(error, L"#1005");
  EXPECT_EQ(g_fake.calls.size(), 1u);
  EXPECT_EQ(g_fake.childRuns, 0);

  g_fake = Fake{};
  g_fake.results = {1018, 0};
  EXPECT_TRUE(ExtractArchiveFiles(L"C:\\a.7z", L"", L"C:\\dest", true, false, error, &items));
  EXPECT_EQ(error, L"");
  EXPECT_EQ(g_fake.calls.size(), 2u);
  EXPECT_EQ(g_fake.childRuns, 0);

  g_fake = Fake{};
  EXPECT_TRUE(DeleteArchiveItems(L"C:\\a.7z", L"", error, items));
  // The deletion above was call 0, so the next one is call 1 and gets 1018. The total of two calls
  // shows that a deletion is not repeated even on that code, unlike creating and extracting.
  g_fake.results = {0, 1018};
  EXPECT_FALSE(DeleteArchiveItems(L"C:\\a.7z", L"", error, items));
  EXPECT_EQ(error, L"#1018");
  EXPECT_EQ(g_fake.calls.size(), 2u);
}

TEST_F(WrapperTest, ExtractWithoutItemsTakesTheListingAndHandsOverCallbacks) {
  std::wstring error;
  ASSERT_TRUE(ExtractArchiveFiles(L"C:\\a.7z", L"pw", L"C:\\dest", false, true, error, nullptr));
  // Three calls in this order: the listing is read, closed, and only then does the extraction
  // start with the names from it. Those names must have been copied before the close, since the
  // list owns the records.
  ASSERT_EQ(g_fake.calls.size(), 3u);
  EXPECT_EQ(g_fake.calls[0].function, L"list");
  EXPECT_EQ(g_fake.calls[1].function, L"close");
  const Call& x = g_fake.calls[2];
  EXPECT_EQ(x.function, L"extract");
  EXPECT_EQ(x.destination, L"C:\\dest\\");
  // The flag passed to the library is the reverse of the caller's argument: paths not kept means
  // flatten, 1.
  EXPECT_EQ(x.flag, 1);
  EXPECT_EQ(x.password, L"pw");
  EXPECT_THAT(x.first, ElementsAre(L"a.txt", L"sub\\b.txt"));
  // The fake never calls the overwrite callback, so the test calls it directly. The answer is 4
  // when everything may be overwritten and 1 below, where it may not.
  EXPECT_EQ(x.overwrite(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 4);

  g_fake = Fake{};
  ASSERT_TRUE(ExtractArchiveFiles(L"C:\\a.7z", L"", L"C:\\dest\\", true, false, error, nullptr));
  EXPECT_EQ(g_fake.calls[2].flag, 0);
  EXPECT_EQ(g_fake.calls[2].destination, L"C:\\dest\\");
  EXPECT_EQ(g_fake.calls[2].overwrite(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1);

  g_fake = Fake{};
  // The failure hits the listing itself. One recorded call shows that neither a close nor an
  // extraction follows, and the listing's code becomes the error.
  g_fake.results = {1002};
  EXPECT_FALSE(ExtractArchiveFiles(L"C:\\a.7z", L"", L"C:\\dest", true, false, error, nullptr));
  EXPECT_EQ(error, L"#1002");
  EXPECT_EQ(g_fake.calls.size(), 1u);
}

// Every item (no listing, no list), whatever stands there replaced; a failure is only reported:
// the caller goes on through the archive's path, where the retry and the child are.
TEST_F(WrapperTest, AnOpenedArchiveGoesToTheLibraryAsItsHandleAndIsNeverRetried) {
  std::wstring error;
  // The handle is made up and only compared; this works because the fake never reads from it.
  const HANDLE held = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x1234));
  ASSERT_TRUE(ExtractOpenedArchive(held, L"C:\\dest", true, error)) << error;
  ASSERT_EQ(g_fake.calls.size(), 1u);
  const Call& x = g_fake.calls[0];
  EXPECT_EQ(x.function, L"extract opened");
  EXPECT_EQ(x.file, held);
  EXPECT_EQ(x.destination, L"C:\\dest\\");
  // 0 says two things at once: the paths are kept, and no item list was passed, which would have
  // made it 100.
  EXPECT_EQ(x.flag, 0);
  EXPECT_TRUE(x.first.empty());
  EXPECT_EQ(x.password, L"");
  EXPECT_EQ(x.overwrite(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 4);

  // 1018 is among the codes because it sets off a retry when extracting by path; here it must give
  // one call and no child, just as 1002 does.
  for (const int32_t code : {1018, 1002}) {
    g_fake = Fake{};
    g_fake.results = {code};
    EXPECT_FALSE(ExtractOpenedArchive(held, L"C:\\dest\\", false, error));
    EXPECT_EQ(error, ArchiveErrorText(code));
    EXPECT_EQ(g_fake.calls.size(), 1u);
    EXPECT_EQ(g_fake.calls[0].flag, 1);
    EXPECT_EQ(g_fake.childRuns, 0);
  }
}

// ---- the child fallback ---------------------------------------------------------------------

TEST_F(WrapperTest, SecondOutOfMemoryHandsTheWholeJobToTheChild) {
  std::wstring error;
  g_fake.results = {0, 0, 1018, 1018};  // list, close, extract, extract
  g_fake.listing = {L"a.txt", L"dir\\b.txt"};
  // The password holds a character outside ASCII, so it also has to survive the way to UTF-8 and
  // back in the job's bytes.
  ASSERT_TRUE(ExtractArchiveFiles(L"C:\\media\\a.7z", L"p\xE4ss", L"C:\\dest", true, false, error, nullptr)) << error;
  ASSERT_EQ(g_fake.childRuns, 1);
  TExtractionJob seen;
  ASSERT_TRUE(DecodeExtractionJob(g_fake.jobSeen, seen));
  EXPECT_EQ(seen.Archive, L"C:\\media\\a.7z");
  EXPECT_EQ(seen.Password, L"p\xE4ss");
  EXPECT_EQ(seen.Destination, L"C:\\dest\\");
  EXPECT_TRUE(seen.KeepPaths);
  EXPECT_FALSE(seen.OverwriteAll);
  // The caller gave no items, yet the child gets the names the listing returned: the list is
  // settled before the first attempt and passed on as it is.
  EXPECT_THAT(seen.Items.Items(), ElementsAre(L"a.txt", L"dir\\b.txt"));
  EXPECT_EQ(error, L"");

  // Clearing only the calls restarts the numbering for results while the listing set above stays
  // in use.
  g_fake.calls.clear();
  // The child exits with 0 but sends a text. An exit code of 0 alone is not success; the reply
  // becomes the operation's error.
  g_fake.childReply = L"#1004";
  g_fake.results = {0, 0, 1018, 1018};
  EXPECT_FALSE(ExtractArchiveFiles(L"C:\\a.7z", L"", L"C:\\dest", true, false, error, nullptr));
  EXPECT_EQ(error, L"#1004");

  g_fake.calls.clear();
  // With a non-zero exit code the reply is not used: childReply still holds #1004 here, and the
  // caller gets #1016.
  g_fake.childExit = 2;
  g_fake.results = {0, 0, 1018, 1018};
  EXPECT_FALSE(ExtractArchiveFiles(L"C:\\a.7z", L"", L"C:\\dest", true, false, error, nullptr));
  EXPECT_EQ(error, L"#1016");
}

// ---- default callbacks ------------------------------------------------------------------------

TEST_F(WrapperTest, StoredPasswordIsHandedOutOnce) {
  SetArchivePassword(L"s3cret");
  wchar_t buffer[ZOV_PASSWORD_CAPACITY] = {};
  // The callback answers 1 when it has filled the buffer. Handing the password out also wipes it,
  // so the second question gets 0.
  EXPECT_EQ(StoredPasswordCallback(buffer), 1);
  EXPECT_STREQ(buffer, L"s3cret");
  EXPECT_EQ(StoredPasswordCallback(buffer), 0);
  EXPECT_FALSE(HasStoredArchivePassword());
  EXPECT_EQ(DefaultArchiveProgress(L"x", 1, 2), 1);
  EXPECT_EQ(DefaultArchiveItemCallback(1, 2), 1);
}

TEST_F(WrapperTest, TestAndListUseTheStoredPasswordCallbackAndWipeIt) {
  std::wstring error;
  // The test is given a password of its own and the fake never asks for the stored one, yet it is
  // gone afterwards. An operation therefore leaves no stored password for a later archive.
  SetArchivePassword(L"left");
  ASSERT_TRUE(TestArchiveFile(L"C:\\a.7z", L"pw", error));
  EXPECT_EQ(g_fake.calls[0].passwordCallback, &StoredPasswordCallback);
  EXPECT_FALSE(HasStoredArchivePassword());
  TStringList names{L"old"};
  ASSERT_TRUE(ListArchiveItems(L"C:\\a.7z", L"", error, names));
  EXPECT_THAT(names.Items(), ElementsAre(L"a.txt", L"sub\\b.txt"));
  // The calls so far are the test, the list and its close, at positions 0 to 2, so the next
  // listing is call 3 and gets 1003. The names of the earlier listing must then be gone.
  g_fake.results = {0, 0, 0, 1003};
  EXPECT_FALSE(ListArchiveItems(L"C:\\a.7z", L"", error, names));
  EXPECT_EQ(error, L"#1003");
  EXPECT_TRUE(names.Empty());
}

TEST(SevenZipWrap, WorkingFolderIsDovoInLocalApplicationData) {
  InitSevenZipWorkingFolder();
  wchar_t local[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local), S_OK);
  EXPECT_EQ(SevenZipWorkingFolder(), AppendTrailingBackslash(local) + L"DOVO\\");
  EXPECT_TRUE(DirectoryExistsAttr(SevenZipWorkingFolder()));
}

// ---- callbacks that raise -------------------------------------------------------------

// The library calls the progress callback and stops when it answers 0, as zov.lib does.
BOOL WINAPI CallingTest(const wchar_t*, int32_t, const wchar_t*, const TSZW_TARGETFILES*, int32_t, const wchar_t*,
                        ZovPasswordCallback, ZovProgressCallback progress) {
  g_fake.lastError = ZOV_ERROR_CANCELLED;
  return progress(L"a.txt", 1, 2) != 0;
}

// No exception may cross the library's frames, and noexcept would end the process if one got out.
// GuardCallback catches it, keeps it in ArchiveCallbackErrors() and returns the fallback 0, which
// tells the library to stop.
int32_t WINAPI RaisingProgress(const wchar_t*, uint64_t, uint64_t) noexcept {
  return GuardCallback(ArchiveCallbackErrors(), int32_t{0}, []() -> int32_t {
    throw EInOutError(L"progress failed", ERROR_WRITE_FAULT);
  });
}

// An exception inside a callback stops the operation and becomes its error text, in place
// of the library's "cancelled"; the next operation starts without it.
TEST_F(WrapperTest, CallbackExceptionIsTheOperationsError) {
  ArchiveLibrary calling = kFake;
  calling.Test = CallingTest;
  SetArchiveLibrary(&calling);
  std::wstring error;
  // CallingTest has set the cancelled code as the last error, so the expected text can only come
  // from the kept exception.
  EXPECT_FALSE(TestArchiveFile(L"C:\\a.7z", L"", error, RaisingProgress));
  EXPECT_EQ(error, L"progress failed");
  // Reporting the error also takes it out of the store; left there, it would be blamed on the next
  // operation.
  EXPECT_FALSE(ArchiveCallbackErrors().Pending());
  EXPECT_TRUE(TestArchiveFile(L"C:\\a.7z", L"", error, DefaultArchiveProgress));
  EXPECT_EQ(error, L"");
}

// ---- through zov.lib itself ----------------------------------------------------------------------

class RealLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetArchiveLibrary(nullptr);
    MakeFile(root_ / L"src" / L"a.txt", "alpha");
    MakeFile(root_ / L"src" / L"sub" / L"b.txt", "beta");
  }
  // Must stay above root_, which is initialised from it: members are built in the order of their
  // declaration.
  testfixtures::TTempFolder temp_{L"usza"};
  const fs::path root_ = temp_.Path();
};

TEST_F(RealLibraryTest, CreateListExtractTestWithPassword) {
  std::wstring archive = (root_ / L"r.7z").wstring();
  std::wstring error;
  TStringList files{(root_ / L"src" / L"*.*").wstring()};
  // With the headers encrypted, even the names need the password, which is why the listing without
  // one fails below.
  ASSERT_TRUE(CreateArchiveFiles(archive, L"pw", L"", 5 | ZOV_METHOD_ENCRYPT_HEADERS, 0, error, TStringList(), files))
      << error;
  TStringList names;
  EXPECT_FALSE(ListArchiveItems(archive, L"", error, names));
  EXPECT_EQ(error, L"#1004");
  ASSERT_TRUE(ListArchiveItems(archive, L"pw", error, names));
  // Three entries for two files: the folder sub is an entry of its own besides a.txt and
  // sub\b.txt.
  EXPECT_EQ(names.Count(), 3);
  ASSERT_TRUE(ExtractArchiveFiles(archive, L"pw", (root_ / L"out").wstring(), true, true, error, nullptr)) << error;
  EXPECT_EQ(FileBytes((root_ / L"out" / L"sub" / L"b.txt").wstring()), "beta");
  EXPECT_TRUE(TestArchiveFile(archive, L"pw", error));
  EXPECT_FALSE(TestArchiveFile(archive, L"wrong", error));
  EXPECT_EQ(error, L"#1004");
  // The stored password answers the library's question when no password is given.
  SetArchivePassword(L"pw");
  EXPECT_TRUE(TestArchiveFile(archive, L"", error)) << error;
  // Naming the folder is enough to remove what lies below it, so a.txt alone is left.
  TStringList del{L"sub"};
  ASSERT_TRUE(DeleteArchiveItems(archive, L"pw", error, del)) << error;
  ASSERT_TRUE(ListArchiveItems(archive, L"pw", error, names));
  EXPECT_THAT(names.Items(), ElementsAre(L"a.txt"));
}

TEST_F(RealLibraryTest, AnArchiveIsExtractedThroughTheFileTheCallerHolds) {
  std::wstring archive = (root_ / L"h.7z").wstring();
  std::wstring error;
  TStringList files{(root_ / L"src" / L"*.*").wstring()};
  ASSERT_TRUE(CreateArchiveFiles(archive, L"", L"", 5, 0, error, TStringList(), files)) << error;
  // An older a.txt already stands in the destination, so finding "alpha" there afterwards proves
  // that it was replaced.
  MakeFile(root_ / L"out" / L"a.txt", "old");
  // The handle stays open throughout the extraction and shares reading only, so nobody can open
  // the archive for writing meanwhile.
  const UniqueHandle held(
      CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  ASSERT_TRUE(ExtractOpenedArchive(held.get(), (root_ / L"out").wstring(), true, error)) << error;
  EXPECT_EQ(FileBytes((root_ / L"out" / L"a.txt").wstring()), "alpha");
  EXPECT_EQ(FileBytes((root_ / L"out" / L"sub" / L"b.txt").wstring()), "beta");
}

}  // namespace
}  // namespace zov
