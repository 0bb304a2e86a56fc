// zov.lib through its exports: archives made, updated, pruned, extracted, tested and
// listed under Wine; hostile item paths refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <functional>
#include <new>
#include <stdexcept>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/zovlib/ZovLibApi.h"

namespace fs = std::filesystem;

namespace zov {
namespace {

// ---- helpers ------------------------------------------------------------------------

struct Targets {
  // These strings own the characters that the pointers below aim at, so they must not change once
  // Bind has run.
  std::vector<std::wstring> texts;
  std::vector<wchar_t*> pointers;
  TSZW_TARGETFILES list{nullptr, 0};
  Targets(std::initializer_list<std::wstring> items) : texts(items) { Bind(); }
  explicit Targets(std::vector<std::wstring> items) : texts(std::move(items)) { Bind(); }
  // Runs after texts is filled, because growing the vector could move the strings, and a short
  // string keeps its characters inside itself. For the same reason a Targets is built where it is
  // used and passed on through get(), not copied.
  void Bind() {
    for (std::wstring& s : texts) pointers.push_back(s.data());
    list.Items = pointers.data();
    list.Count = static_cast<int32_t>(pointers.size());
  }
  const TSZW_TARGETFILES* get() const { return &list; }
};

// Binary mode keeps line ends and zero bytes as they are. A file that cannot be opened reads as an
// empty string, so comparing it with real content fails the check instead of throwing.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the data is on its way to the file
  // before the library or ReadAll opens it.
  std::ofstream(p, std::ios::binary) << data;
}

// Folders are not reported, so an empty folder goes unnoticed here. The iterator throws when root
// does not exist, which is why a caller that expects no output at all tests for existence first.
std::set<std::wstring> FilesBelow(const fs::path& root) {
  std::set<std::wstring> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).wstring());
  return out;
}

// Returns the item names in the listing's order, or none on failure. With error given, it receives
// 0 or the library's code, so that a caller can tell an empty archive from a failed call.
std::vector<std::wstring> List(const fs::path& archive, const wchar_t* password = L"",
                               ZovPasswordCallback callback = nullptr, int32_t* error = nullptr) {
  ArchiveItemInfo* items = nullptr;
  int32_t count = -1;
  ZovListHandle h = OpenListArchive(archive.c_str(), 0, callback, nullptr, 0, 0, password, &items, &count);
  // Read right after the call, since the next library call on this thread sets the code anew.
  if (error) *error = h ? 0 : GetLastArchiveError();
  std::vector<std::wstring> names;
  if (!h) return names;
  // The names are copied because the records end with the listing.
  for (int32_t i = 0; i < count; ++i) names.push_back(items[i].Name);
  EXPECT_TRUE(CloseListArchive(h));
  return names;
}

// For checks that care only about which names are present; order and repeats are lost in the set.
std::set<std::wstring> ListSet(const fs::path& archive, const wchar_t* password = L"") {
  std::vector<std::wstring> names = List(archive, password);
  return std::set<std::wstring>(names.begin(), names.end());
}

// No item callback is passed on. The defaults extract everything with its folders, and with no
// overwrite callback files already in dest are kept.
bool Extract(const fs::path& archive, const fs::path& dest, const wchar_t* password = L"",
             const TSZW_TARGETFILES* items = nullptr, int32_t flatten = 0, ZovOverwriteCallback overwrite = nullptr,
             ZovPasswordCallback callback = nullptr, ZovProgressCallback progress = nullptr) {
  return ExtractArchive(archive.c_str(), ZOV_FORMAT_7Z, dest.c_str(), items, flatten, password, callback, progress,
                        nullptr, overwrite) != FALSE;
}

// The defaults add to an archive or create it, without password, options or exclusions.
bool Create(const fs::path& archive, int32_t method, const TSZW_TARGETFILES* files, const wchar_t* password = L"",
            int32_t mode = ZOV_UPDATE_ADD_REPLACE, const wchar_t* options = L"",
            const TSZW_TARGETFILES* exclusions = nullptr, ZovProgressCallback progress = nullptr) {
  return CreateArchive(archive.c_str(), method, files, exclusions, mode, options, password, progress, nullptr,
                       nullptr) != FALSE;
}

int32_t WINAPI ReplaceAlways(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  return ZOV_OVERWRITE_REPLACE;
}
int32_t WINAPI KeepAlways(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  return ZOV_OVERWRITE_KEEP;
}

// Atomic because the library may call from any thread. It is shared by both password callbacks and
// by all tests, so a test sets it to 0 before each counted call.
std::atomic<int> g_passwordAsks{0};
int32_t WINAPI AnswerSecret(wchar_t* buffer) {
  ++g_passwordAsks;
  // The capacity bounds the copy, closing zero included, which is the contract for this buffer.
  lstrcpynW(buffer, L"s3cret", ZOV_PASSWORD_CAPACITY);
  return 1;
}
// Counts the question and answers that there is no password, which the operation must report as
// ZOV_ERROR_PASSWORD.
int32_t WINAPI AnswerNothing(wchar_t*) {
  ++g_passwordAsks;
  return 0;
}

// Gives each test a folder of its own below the system's temporary folder, with a small source
// tree. Adding src\* yields five items: a.txt, sub, sub\b.txt, sub\deeper and sub\deeper\c.bin.
// The counts and sets in the tests rest on this tree, so a change here changes them too.
class ZovLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps parallel runs apart, and the tick count separates runs that get the
    // same id.
    root_ = fs::path(temp) / (L"zovlib_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(GetTickCount64()));
    fs::create_directories(root_);
    src_ = root_ / L"src";
    WriteAll(src_ / L"a.txt", "alpha\n");
    std::string big;
    // The numbers jump about (0, 7919, 5831 and so on) but come round again after 10007 lines, so
    // the text is varied and still compresses. The largest product, 19999 * 7919, fits an int.
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i * 7919 % 10007) + "\n";
    WriteAll(src_ / L"sub" / L"b.txt", big);
    // The length is given because the first byte is zero; without it the string would end up
    // empty.
    WriteAll(src_ / L"sub" / L"deeper" / L"c.bin", std::string("\x00\x01\x02\xff", 4));
  }
  void TearDown() override {
    // With an error code, remove_all does not throw, so a file still in use cannot turn the
    // clean-up into a failure.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_, src_;
};

// ---- create, list, test, extract for each method ---------------------------------------

struct MethodCase {
  // The password also tells the test what to expect: when it is not empty, the attempts with a
  // wrong and with no password run too.
  int32_t method;
  const wchar_t* password;
  const wchar_t* options;
  bool namesHidden;  // the listing needs the password
};

class ZovLibMethodTest : public ZovLibTest, public ::testing::WithParamInterface<MethodCase> {};

// Runs the same tree through create, list, test and extract for each row below, then checks that
// encrypted archives give nothing away without the right password.
TEST_P(ZovLibMethodTest, RoundTrip) {
  const MethodCase& c = GetParam();
  fs::path archive = root_ / L"m.7z";
  Targets files{(src_ / L"*").wstring()};
  ASSERT_TRUE(Create(archive, c.method, files.get(), c.password, ZOV_UPDATE_ADD_REPLACE, c.options))
      << GetLastArchiveError();

  // Files alone, to compare with FilesBelow; the listing checked next also names the two folders.
  std::set<std::wstring> expected{L"a.txt", L"sub\\b.txt", L"sub\\deeper\\c.bin"};
  std::vector<std::wstring> names = List(archive, c.password);
  EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()),
            (std::set<std::wstring>{L"a.txt", L"sub", L"sub\\b.txt", L"sub\\deeper", L"sub\\deeper\\c.bin"}));

  bool encrypted = *c.password != 0;
  int32_t error = 0;
  // Listing without a password must succeed while just the data is encrypted, and must fail once
  // the headers are, because the names then need the password as well.
  names = List(archive, L"", nullptr, &error);
  EXPECT_EQ(error, c.namesHidden ? ZOV_ERROR_PASSWORD : 0);

  EXPECT_TRUE(TestArchive(archive.c_str(), 0, nullptr, nullptr, 0, c.password, nullptr, nullptr));
  fs::path out = root_ / L"out";
  ASSERT_TRUE(Extract(archive, out, c.password)) << GetLastArchiveError();
  EXPECT_EQ(FilesBelow(out), expected);
  // The long text and the bytes with zeros are compared in full; a right set of names says nothing
  // about the content.
  EXPECT_EQ(ReadAll(out / L"sub" / L"b.txt"), ReadAll(src_ / L"sub" / L"b.txt"));
  EXPECT_EQ(ReadAll(out / L"sub" / L"deeper" / L"c.bin"), ReadAll(src_ / L"sub" / L"deeper" / L"c.bin"));

  if (encrypted) {
    fs::path wrong = root_ / L"wrong";
    // The library has to notice the wrong password itself and report it as such, not as damaged
    // data.
    EXPECT_FALSE(Extract(archive, wrong, L"not-it"));
    EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_PASSWORD);
    EXPECT_FALSE(TestArchive(archive.c_str(), 0, nullptr, nullptr, 0, L"not-it", nullptr, nullptr));
    EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_PASSWORD);
    // No unverified file stays behind.
    EXPECT_TRUE(!fs::exists(wrong) || FilesBelow(wrong).empty());
    // An empty password with no callback leaves the library nothing to use, which must end in the
    // same code as a wrong one.
    EXPECT_FALSE(Extract(archive, wrong, L""));
    EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_PASSWORD);
  }
}

// Covers the copy method and levels 1, 5 and 9, each choice with and without encryption where it
// matters. Hidden names are requested in both possible ways: by the method bit, and by "he=on" in
// the option text.
INSTANTIATE_TEST_SUITE_P(
    Methods, ZovLibMethodTest,
    ::testing::Values(MethodCase{ZOV_METHOD_COPY, L"", L"", false}, MethodCase{1, L"", L"", false},
                      MethodCase{5, L"", L"mt=2", false}, MethodCase{9, L"", L"s=off", false},
                      MethodCase{ZOV_METHOD_COPY, L"s3cret", L"", false}, MethodCase{5, L"s3cret", L"", false},
                      MethodCase{5 | ZOV_METHOD_ENCRYPT_HEADERS, L"s3cret", L"", true},
                      MethodCase{ZOV_METHOD_COPY | ZOV_METHOD_ENCRYPT_HEADERS, L"s3cret", L"", true},
                      MethodCase{1, L"s3cret", L"he=on mt=off", true}));

// The archive read through a handle the caller holds, wherever its position stands: the same files
// as through its path, the handle left open, and nothing but a file taken.
TEST_F(ZovLibTest, AnArchiveIsExtractedThroughTheFileTheCallerOpened) {
  fs::path archive = root_ / L"held.7z";
  Targets files{(src_ / L"*").wstring()};
  ASSERT_TRUE(Create(archive, 5, files.get(), L"s3cret")) << GetLastArchiveError();
  // Sharing for reading alone keeps others from writing to the archive while the handle is open.
  HANDLE held = CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  LARGE_INTEGER at{};
  // Position 5 lies inside the six-byte signature at the start of a 7z file. A reader that simply
  // went on from there would not recognise the archive, so success shows that the library picks
  // its own positions.
  at.QuadPart = 5;
  ASSERT_TRUE(SetFilePointerEx(held, at, nullptr, FILE_BEGIN));  // wherever the caller left it
  fs::path out = root_ / L"out";
  ASSERT_TRUE(ExtractArchiveFromFile(held, ZOV_FORMAT_7Z, out.c_str(), nullptr, 0, L"s3cret", nullptr, nullptr,
                                     nullptr, nullptr))
      << GetLastArchiveError();
  EXPECT_EQ(FilesBelow(out), (std::set<std::wstring>{L"a.txt", L"sub\\b.txt", L"sub\\deeper\\c.bin"}));
  EXPECT_EQ(ReadAll(out / L"sub" / L"b.txt"), ReadAll(src_ / L"sub" / L"b.txt"));
  // A subset, flat, through the same handle.
  Targets one{L"sub\\deeper\\c.bin"};
  fs::path flat = root_ / L"flat";
  // A second call on the same handle shows that the first one left it usable, wherever its reads
  // moved the position.
  ASSERT_TRUE(ExtractArchiveFromFile(held, ZOV_FORMAT_7Z, flat.c_str(), one.get(), 1, L"s3cret", nullptr, nullptr,
                                     nullptr, nullptr))
      << GetLastArchiveError();
  EXPECT_EQ(FilesBelow(flat), (std::set<std::wstring>{L"c.bin"}));
  // A failing call must leave the handle open too; the CloseHandle below would fail otherwise.
  EXPECT_FALSE(ExtractArchiveFromFile(held, ZOV_FORMAT_7Z, (root_ / L"wrong").c_str(), nullptr, 0, L"not-it",
                                      nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_PASSWORD);
  EXPECT_TRUE(CloseHandle(held));

  HANDLE readEnd = nullptr, writeEnd = nullptr;
  // A pipe end is a valid handle that can be read but is not a file. It must be turned down as
  // something that cannot be opened, while INVALID_HANDLE_VALUE further down is a malformed
  // argument and has a code of its own.
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  EXPECT_FALSE(ExtractArchiveFromFile(readEnd, ZOV_FORMAT_7Z, (root_ / L"pipe").c_str(), nullptr, 0, L"", nullptr,
                                      nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_OPEN_FILE);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  EXPECT_FALSE(ExtractArchiveFromFile(INVALID_HANDLE_VALUE, ZOV_FORMAT_7Z, (root_ / L"none").c_str(), nullptr, 0,
                                      L"", nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_INVALID_ARGUMENT);
}

// ---- update and delete ------------------------------------------------------------------

TEST_F(ZovLibTest, UpdateModesAddReplaceNewerAndCreate) {
  fs::path archive = root_ / L"u.7z";
  Targets first{(src_ / L"a.txt").wstring()};
  ASSERT_TRUE(Create(archive, 5, first.get()));

  WriteAll(root_ / L"v2" / L"a.txt", "alpha version 2\n");
  WriteAll(root_ / L"v2" / L"new.txt", "new\n");
  Targets second{(root_ / L"v2" / L"*").wstring()};
  ASSERT_TRUE(Create(archive, 5, second.get(), L"", ZOV_UPDATE_ADD_REPLACE)) << GetLastArchiveError();
  // The set shows which names are there; the extraction that follows shows which content won.
  EXPECT_EQ(ListSet(archive), (std::set<std::wstring>{L"a.txt", L"new.txt"}));
  fs::path out = root_ / L"out1";
  ASSERT_TRUE(Extract(archive, out));
  EXPECT_EQ(ReadAll(out / L"a.txt"), "alpha version 2\n");

  // Older file: kept in the archive by the "newer" mode.
  WriteAll(root_ / L"old" / L"a.txt", "old\n");
  // The members are the low and the high half. The high half 0x01000000 stands for 2^56 steps of
  // 100 ns, about 228 years after 1601, so the file dates from around 1829 and is older than the
  // archived one.
  FILETIME ancient{0x10000000, 0x01000000};
  {
    // Attribute access is enough for SetFileTime. Nothing is shared, so the handle has to be
    // closed before the library opens the file to add it.
    HANDLE h = CreateFileW((root_ / L"old" / L"a.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetFileTime(h, nullptr, nullptr, &ancient);
    CloseHandle(h);
  }
  Targets older{(root_ / L"old" / L"a.txt").wstring()};
  // Skipping an older file is a success, not an error; the old content below proves that it was
  // skipped.
  ASSERT_TRUE(Create(archive, 5, older.get(), L"", ZOV_UPDATE_NEWER));
  fs::path out2 = root_ / L"out2";
  ASSERT_TRUE(Extract(archive, out2));
  EXPECT_EQ(ReadAll(out2 / L"a.txt"), "alpha version 2\n");

  // The same older file now goes in, since this mode does not look at the former archive, and
  // new.txt disappears with it.
  ASSERT_TRUE(Create(archive, 5, older.get(), L"", ZOV_UPDATE_CREATE));
  EXPECT_EQ(ListSet(archive), (std::set<std::wstring>{L"a.txt"}));
}

TEST_F(ZovLibTest, UpdateKeepsPasswordAndEncryptedNames) {
  fs::path archive = root_ / L"e.7z";
  Targets first{(src_ / L"a.txt").wstring()};
  ASSERT_TRUE(Create(archive, 5 | ZOV_METHOD_ENCRYPT_HEADERS, first.get(), L"s3cret"));
  Targets more{(src_ / L"sub").wstring()};
  // This update asks for plain level 5 without the header bit. The archive's names must stay
  // hidden all the same, which the listing without a password checks next.
  ASSERT_TRUE(Create(archive, 5, more.get(), L"s3cret")) << GetLastArchiveError();
  int32_t error = 0;
  List(archive, L"", nullptr, &error);
  EXPECT_EQ(error, ZOV_ERROR_PASSWORD);
  // One item from the first call and four from the folder: sub, sub\b.txt, sub\deeper and
  // sub\deeper\c.bin.
  EXPECT_EQ(List(archive, L"s3cret").size(), 5u);
  Targets wrongUpdate{(src_ / L"a.txt").wstring()};
  // An update with another password must fail instead of leaving items under two passwords in one
  // archive.
  EXPECT_FALSE(Create(archive, 5, wrongUpdate.get(), L"nope"));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_PASSWORD);
}

TEST_F(ZovLibTest, DeleteItemsAndFolders) {
  fs::path archive = root_ / L"d.7z";
  Targets files{(src_ / L"*").wstring()};
  // In a solid archive files can share a block, so taking one out affects how its neighbours are
  // stored. The comparison of b.txt after the deletion checks that it came through.
  ASSERT_TRUE(Create(archive, 5, files.get(), L"", ZOV_UPDATE_ADD_REPLACE, L"s=on"));
  // The entries differ from the stored names in case and separator. The second names a folder, so
  // c.bin goes with it although it is not listed.
  Targets items{L"A.TXT", L"sub/deeper"};
  ASSERT_TRUE(DeleteFromArchive(archive.c_str(), 1, items.get(), nullptr, 0, nullptr, L"", nullptr, nullptr, nullptr))
      << GetLastArchiveError();
  EXPECT_EQ(ListSet(archive), (std::set<std::wstring>{L"sub", L"sub\\b.txt"}));
  fs::path out = root_ / L"out";
  ASSERT_TRUE(Extract(archive, out));
  EXPECT_EQ(ReadAll(out / L"sub" / L"b.txt"), ReadAll(src_ / L"sub" / L"b.txt"));

  std::string before = ReadAll(archive);
  // The first entry exists and the second does not. The call must fail as a whole, with the
  // archive equal byte for byte, so the good entry is not carried out either.
  Targets missing{L"sub\\b.txt", L"nothing-like-this"};
  EXPECT_FALSE(DeleteFromArchive(archive.c_str(), 1, missing.get(), nullptr, 0, nullptr, L"", nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(ReadAll(archive), before);
}

TEST_F(ZovLibTest, ExclusionsLeaveOutMatchingNames) {
  fs::path archive = root_ / L"x.7z";
  Targets files{(src_ / L"*").wstring()};
  // "*.bin" reaches c.bin two folders down, and "A.TXT" leaves out a.txt despite its case. The
  // folder sub\deeper stays as an item of its own, though its one file is left out.
  Targets exclusions{L"*.bin", L"A.TXT"};
  ASSERT_TRUE(Create(archive, 1, files.get(), L"", ZOV_UPDATE_ADD_REPLACE, L"", exclusions.get()));
  EXPECT_EQ(ListSet(archive), (std::set<std::wstring>{L"sub", L"sub\\b.txt", L"sub\\deeper"}));
}

// ---- extraction choices -------------------------------------------------------------------

TEST_F(ZovLibTest, ExtractFlatSubsetAndOverwrite) {
  fs::path archive = root_ / L"f.7z";
  Targets files{(src_ / L"*").wstring()};
  ASSERT_TRUE(Create(archive, 5, files.get()));

  fs::path flat = root_ / L"flat";
  ASSERT_TRUE(Extract(archive, flat, L"", nullptr, 1));
  // Three files from three levels lie side by side, and no folder is made for them.
  EXPECT_EQ(FilesBelow(flat), (std::set<std::wstring>{L"a.txt", L"b.txt", L"c.bin"}));

  fs::path subset = root_ / L"subset";
  Targets items{L"sub\\deeper"};
  ASSERT_TRUE(Extract(archive, subset, L"", items.get()));
  EXPECT_EQ(FilesBelow(subset), (std::set<std::wstring>{L"sub\\deeper\\c.bin"}));
  // The existing name comes first, so a library that wrote items before checking the whole list
  // would leave a.txt behind.
  Targets unknown{L"a.txt", L"missing.txt"};
  fs::path none = root_ / L"none";
  EXPECT_FALSE(Extract(archive, none, L"", unknown.get()));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_ITEM_NOT_FOUND);
  EXPECT_TRUE(!fs::exists(none / L"a.txt"));

  fs::path out = root_ / L"over";
  WriteAll(out / L"a.txt", "local edit");
  Targets one{L"a.txt"};
  // Three runs over the same edited file: with no callback and with the answer "keep" it must
  // stay, and with "replace" the archived text comes back. The order matters, since the last run
  // destroys the edit.
  ASSERT_TRUE(Extract(archive, out, L"", one.get(), 0, nullptr));
  EXPECT_EQ(ReadAll(out / L"a.txt"), "local edit");
  ASSERT_TRUE(Extract(archive, out, L"", one.get(), 0, KeepAlways));
  EXPECT_EQ(ReadAll(out / L"a.txt"), "local edit");
  ASSERT_TRUE(Extract(archive, out, L"", one.get(), 0, ReplaceAlways));
  EXPECT_EQ(ReadAll(out / L"a.txt"), "alpha\n");
}

// Stops the extraction at the first file that already exists.
int32_t WINAPI CancelAlways(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  return ZOV_OVERWRITE_CANCEL;
}

TEST_F(ZovLibTest, FilesAreWrittenInTheDecodersOrderWithItsVerdicts) {
  // Forty files of their own content, each stored as it is in a block of its own; large enough
  // that decoding runs well ahead of the writing.
  const fs::path many = root_ / L"many";
  // Adding 100 gives every name three digits, f100 to f139, so that order by name and order by
  // number agree.
  for (int i = 0; i < 40; ++i) {
    // The opening words differ from file to file, so no content can be found at another one's
    // place in the archive.
    std::string content = "file " + std::to_string(i) + ":";
    while (content.size() < 300000) content += std::to_string(i * 7919 + content.size()) + ",";
    WriteAll(many / (L"f" + std::to_wstring(100 + i) + L".bin"), content);
  }
  const fs::path archive = root_ / L"many.7z";
  Targets files{(many / L"*").wstring()};
  // Copying without solid blocks puts each file's bytes unchanged and on their own into the
  // archive. The search below depends on that, and a damaged byte then touches one item only.
  ASSERT_TRUE(Create(archive, ZOV_METHOD_COPY, files.get(), L"", ZOV_UPDATE_ADD_REPLACE, L"s=off"))
      << GetLastArchiveError();
  // The positions used below refer to the archive's own order, taken from the listing instead of
  // assumed from the file names.
  const std::vector<std::wstring> order = List(archive);
  ASSERT_EQ(order.size(), 40u);

  // One byte of the sixth item damaged: that item fails its check and leaves no file, the
  // others are written whole.
  std::string bytes = ReadAll(archive);
  const size_t at = bytes.find(ReadAll(many / order[5]));
  ASSERT_NE(at, std::string::npos);
  // Flipping one bit changes no size and leaves the headers alone, so the item's checksum has to
  // reveal it. The offset of 1000 is well inside the content of at least 300000 bytes.
  bytes[at + 1000] ^= 1;
  const fs::path damaged = root_ / L"damaged.7z";
  WriteAll(damaged, bytes);
  const fs::path out = root_ / L"out";
  // The call fails as a whole, yet the loop expects 39 good files: a bad item must not stop those
  // after it.
  EXPECT_FALSE(Extract(damaged, out));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_DATA);
  for (size_t i = 0; i < order.size(); ++i) {
    if (i == 5)
      EXPECT_FALSE(fs::exists(out / order[i]));
    else
      EXPECT_EQ(ReadAll(out / order[i]), ReadAll(many / order[i])) << WideToUtf8(order[i]);
  }

  // A cancel at the overwrite question of the eleventh item: the ten before it are written,
  // nothing after it.
  const fs::path again = root_ / L"again";
  // This is the one file that already exists, so the overwrite question comes up at index 10 and
  // nowhere else.
  WriteAll(again / order[10], "there before");
  EXPECT_FALSE(Extract(archive, again, L"", nullptr, 0, CancelAlways));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_CANCELLED);
  for (size_t i = 0; i < order.size(); ++i) {
    if (i < 10)
      EXPECT_EQ(ReadAll(again / order[i]), ReadAll(many / order[i])) << WideToUtf8(order[i]);
    else if (i == 10)
      EXPECT_EQ(ReadAll(again / order[i]), "there before");
    else
      EXPECT_FALSE(fs::exists(again / order[i])) << WideToUtf8(order[i]);
  }
}

TEST_F(ZovLibTest, PasswordCallbackIsAskedOnceAndMissingAnswerFails) {
  fs::path archive = root_ / L"p.7z";
  Targets files{(src_ / L"*").wstring()};
  ASSERT_TRUE(Create(archive, 5 | ZOV_METHOD_ENCRYPT_HEADERS, files.get(), L"s3cret"));
  g_passwordAsks = 0;
  // Headers and data are both encrypted here, so the password is needed more than once; the count
  // of 1 shows that the first answer is kept for the rest of the operation.
  ASSERT_TRUE(Extract(archive, root_ / L"out", L"", nullptr, 0, nullptr, AnswerSecret)) << GetLastArchiveError();
  EXPECT_EQ(g_passwordAsks.load(), 1);
  g_passwordAsks = 0;
  EXPECT_EQ(List(archive, L"", AnswerSecret).size(), 5u);
  EXPECT_EQ(g_passwordAsks.load(), 1);
  g_passwordAsks = 0;
  // After "no password" the library must give up and not ask again, hence one question here too.
  EXPECT_FALSE(TestArchive(archive.c_str(), 0, nullptr, nullptr, 0, L"", AnswerNothing, nullptr));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_PASSWORD);
  EXPECT_EQ(g_passwordAsks.load(), 1);
  // A given password is used as it is: the callback stays silent.
  g_passwordAsks = 0;
  EXPECT_TRUE(TestArchive(archive.c_str(), 0, nullptr, nullptr, 0, L"s3cret", AnswerNothing, nullptr));
  EXPECT_EQ(g_passwordAsks.load(), 0);
}

// ---- callbacks from coder threads ------------------------------------------------------

std::atomic<int> g_inside{0};
// Raised when two calls are inside the callback at once and also when a call brings senseless
// arguments, so one check covers both. It is not reset between operations.
std::atomic<bool> g_overlap{false};
std::atomic<int> g_progressCalls{0};
// The number of calls from which WatchProgress answers 0; a negative value means it does not stop
// the operation.
std::atomic<int> g_stopAfter{-1};
int32_t WINAPI WatchProgress(const wchar_t* item, uint64_t done, uint64_t total) {
  // The increment returns the new value, so anything above 1 means that another thread is still
  // between here and the matching decrement.
  if (++g_inside > 1) g_overlap = true;
  // Staying inside for a moment gives a second thread time to run into the callback, so that
  // missing serialisation shows up.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  // A total of 0 is accepted, as the size may not be known yet; otherwise done may not exceed it.
  bool sane = item != nullptr && (total == 0 || done <= total);
  int calls = ++g_progressCalls;
  --g_inside;
  if (!sane) g_overlap = true;
  return g_stopAfter >= 0 && calls >= g_stopAfter ? 0 : 1;
}

TEST_F(ZovLibTest, ProgressCallsAreSerialisedAndZeroStops) {
  std::string noise;
  // The fixed seed gives the same bytes in every run. The unsigned product wraps by rule, and six
  // bits of the result are kept, so the bytes range from 0 to 63 and look random without being
  // wholly incompressible.
  uint32_t x = 12345;
  for (int i = 0; i < 6 * 1024 * 1024; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>((x >> 16) & 0x3F);
  }
  WriteAll(root_ / L"big" / L"noise.bin", noise);
  fs::path archive = root_ / L"mt.7z";
  Targets files{(root_ / L"big" / L"noise.bin").wstring()};
  g_progressCalls = 0;
  g_stopAfter = -1;
  // With chunks of 256 KiB the 6 MiB file splits into 24 pieces, enough to keep several coder
  // threads busy at the same time.
  ASSERT_TRUE(Create(archive, 1, files.get(), L"", ZOV_UPDATE_ADD_REPLACE, L"mt=4 0=LZMA2:d=64k:c=256k", nullptr,
                     WatchProgress))
      << GetLastArchiveError();
  // Without at least one call, the check for overlap would pass without having tested anything.
  EXPECT_GT(g_progressCalls.load(), 0);
  ASSERT_TRUE(Extract(archive, root_ / L"out", L"", nullptr, 0, nullptr, nullptr, WatchProgress));
  EXPECT_FALSE(g_overlap.load());
  EXPECT_EQ(ReadAll(root_ / L"out" / L"noise.bin"), noise);

  // Stopping leaves the old archive as it was.
  std::string before = ReadAll(archive);
  g_progressCalls = 0;
  // The very first progress call answers 0, and the new file is large enough for the update to be
  // under way.
  g_stopAfter = 1;
  WriteAll(root_ / L"big" / L"more.bin", noise);
  Targets more{(root_ / L"big" / L"more.bin").wstring()};
  EXPECT_FALSE(Create(archive, 1, more.get(), L"", ZOV_UPDATE_ADD_REPLACE, L"", nullptr, WatchProgress));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_CANCELLED);
  EXPECT_EQ(ReadAll(archive), before);
  // The limit is shared with other tests, so it goes back to "do not stop".
  g_stopAfter = -1;
}

// ---- failures -----------------------------------------------------------------------------

TEST_F(ZovLibTest, FailureCodes) {
  fs::path archive = root_ / L"c.7z";
  Targets files{(src_ / L"a.txt").wstring()};
  // 10 is one above the highest level, and update mode 3 below is one above the highest mode; both
  // share one code.
  EXPECT_FALSE(Create(archive, 10, files.get()));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_BAD_METHOD);
  EXPECT_FALSE(Create(archive, 5, files.get(), L"", 3));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_BAD_METHOD);
  EXPECT_FALSE(Create(archive, 5, files.get(), L"", 0, L"nosuchsetting=1"));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_BAD_OPTION);
  Targets missing{(src_ / L"missing.txt").wstring()};
  EXPECT_FALSE(Create(archive, 5, missing.get()));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_SOURCE_FILE);
  // None of the four failed calls may leave an archive behind, not even an empty one.
  EXPECT_FALSE(fs::exists(archive));

  int32_t error = 0;
  List(root_ / L"absent.7z", L"", nullptr, &error);
  EXPECT_EQ(error, ZOV_ERROR_OPEN_FILE);
  List(src_ / L"a.txt", L"", nullptr, &error);
  EXPECT_EQ(error, ZOV_ERROR_NOT_ARCHIVE);
  // The target exists but is no archive. Creating must refuse it instead of replacing it, and the
  // text is read back to prove that.
  EXPECT_FALSE(Create(src_ / L"a.txt", 5, files.get()));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_NOT_ARCHIVE);
  EXPECT_EQ(ReadAll(src_ / L"a.txt"), "alpha\n");

  // The address of a local variable is not null but belongs to no listing, so the library has to
  // know its live handles to turn it down.
  EXPECT_FALSE(CloseListArchive(reinterpret_cast<ZovListHandle>(&error)));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_BAD_HANDLE);
  EXPECT_FALSE(Set7zipDllDirectory((root_ / L"no-such-folder").c_str()));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_WORKING_FOLDER);
  EXPECT_TRUE(Set7zipDllDirectory(root_.c_str()));
  EXPECT_TRUE(Create(archive, 5, files.get()));
  // A success must also clear the code left by the failure before it.
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_NONE);
  // The working folder is this test's own and is deleted in TearDown, so it is given up first.
  EXPECT_TRUE(Set7zipDllDirectory(L""));
}

// ---- hostile archives ------------------------------------------------------------------

// A minimal 7z writer (copy method, plain headers), so that item names and attributes can
// be anything at all.
class Raw7z {
 public:
  // Nothing is checked or changed here: the name goes in with its slashes, colons and device names
  // as they are.
  void Add(const std::wstring& name, const std::string& data, uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE) {
    items_.push_back({name, data, attributes});
  }
  // Builds the whole file in memory. Each item gets a block of its own with the copy method, so
  // its packed and unpacked sizes are equal and the data is simply joined. The order on disk is a
  // start block of 32 bytes, the data, then the header, which can be built only after the data
  // sizes are known.
  std::string Bytes() const {
    std::string packed, h;
    for (const Item& i : items_) packed += i.data;
    h += '\x01';           // header
    h += '\x04';           // main streams
    h += '\x06';           // pack info
    Num(h, 0);
    Num(h, items_.size());
    h += '\x09';
    for (const Item& i : items_) Num(h, i.data.size());
    // Appending a char adds a real zero byte; a string literal holding just a zero would add
    // nothing.
    h += '\x00';
    h += '\x07';           // unpack info
    h += '\x0B';
    Num(h, items_.size());
    h += '\x00';
    for (size_t n = 0; n < items_.size(); ++n) {
      Num(h, 1);           // one coder
      h += '\x01';         // simple, id of one byte
      h += '\x00';         // copy
    }
    h += '\x0C';
    for (const Item& i : items_) Num(h, i.data.size());
    h += '\x00';
    h += '\x00';           // end of main streams
    h += '\x05';           // files
    Num(h, items_.size());
    // Collected apart from the header because their size in bytes has to be written in front of
    // them; that size includes the leading "not external" byte.
    std::string names;
    names += '\x00';       // not external
    for (const Item& i : items_) {
      // Each UTF-16 unit is written low byte first, and two zero bytes end a name. "CON" thus
      // takes eight bytes.
      for (wchar_t c : i.name) {
        names += static_cast<char>(c & 0xFF);
        names += static_cast<char>(c >> 8);
      }
      names += std::string(2, '\0');
    }
    h += '\x11';
    Num(h, names.size());
    h += names;
    std::string attrs;
    attrs += '\x01';       // all defined
    attrs += '\x00';       // not external
    for (const Item& i : items_) Put32(attrs, i.attributes);
    h += '\x15';
    Num(h, attrs.size());
    h += attrs;
    h += '\x00';           // end of files
    h += '\x00';           // end of header

    std::string start;
    // The header is found by its distance from the end of the start block, which is the size of
    // the data in between.
    Put64(start, packed.size());
    Put64(start, h.size());
    // The order is fixed: the header's checksum is part of the start fields, and the checksum over
    // those fields can be taken only when they are complete.
    Put32(start, Crc(h));
    std::string out = std::string("7z\xBC\xAF\x27\x1C", 6) + std::string("\x00\x04", 2);
    Put32(out, Crc(start));
    // Six bytes of signature, two of version, four of checksum and 20 of start fields (8 + 8 + 4)
    // make up the 32 bytes before the data.
    return out + start + packed + h;
  }

 private:
  struct Item {
    std::wstring name;
    std::string data;
    uint32_t attributes;
  };
  // Numbers below 0x80 take one byte. Up to 0x3FFF the first byte holds 0x80 plus the high bits
  // and the second the low eight: 300 is 0x12C and becomes 0x81 0x2C. Larger values need longer
  // forms that this writer does not have, hence the check.
  static void Num(std::string& s, uint64_t v) {
    ASSERT_LT(v, 0x4000u);
    if (v < 0x80) {
      s += static_cast<char>(v);
    } else {
      s += static_cast<char>(0x80 | (v >> 8));
      s += static_cast<char>(v & 0xFF);
    }
  }
  // Shifting writes the low byte first whatever the machine's own byte order.
  static void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  static void Put64(std::string& s, uint64_t v) {
    for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  static uint32_t Crc(const std::string& s) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
      c ^= b;
      // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial is
      // applied just when the bit shifted out was 1.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  }
  std::vector<Item> items_;
};

TEST_F(ZovLibTest, HostileItemPathsAreRefusedAndNothingLandsOutside) {
  Raw7z raw;
  // This item and dir/ok.txt at the end frame the refused ones: both must arrive, which shows that
  // a refusal skips one item and does not end the extraction.
  raw.Add(L"good.txt", "good");
  raw.Add(L"../evil1.txt", "evil1");
  raw.Add(L"sub/../../evil2.txt", "evil2");
  raw.Add(L"C:/zovlib_evil3.txt", "evil3");
  raw.Add(L"/zovlib_evil4.txt", "evil4");
  raw.Add(L"//server/share/evil5.txt", "evil5");
  // On NTFS this would write into a stream of good.txt and show up as no file at all; the refusal
  // code and the content of good.txt have to tell.
  raw.Add(L"good.txt:stream", "evil6");
  raw.Add(L"link", "../../somewhere", 0x8000u | (0xA1FFu << 16));
  raw.Add(L"reparse", "evil8", FILE_ATTRIBUTE_REPARSE_POINT);
  raw.Add(L"CON", "evil9");
  raw.Add(L"dir/.../evil10.txt", "evil10");
  raw.Add(L"dir/ok.txt", "ok");
  fs::path archive = root_ / L"hostile.7z";
  WriteAll(archive, raw.Bytes());
  // All twelve items are listed, because names are judged at extraction, not when the archive is
  // opened.
  EXPECT_EQ(List(archive).size(), 12u);

  // The extra level makes an escape visible: "../evil1.txt" would land in jail, where the second
  // count below would find it.
  fs::path dest = root_ / L"jail" / L"dest";
  // Flat extraction must refuse the same items, even though the last part of "../evil1.txt" would
  // be a harmless name by itself.
  for (int flatten = 0; flatten <= 1; ++flatten) {
    EXPECT_FALSE(Extract(archive, dest, L"", nullptr, flatten));
    EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_UNSAFE_ITEM);
    std::set<std::wstring> expected{L"good.txt", flatten ? L"ok.txt" : L"dir\\ok.txt"};
    EXPECT_EQ(FilesBelow(dest), expected);
    EXPECT_EQ(FilesBelow(root_ / L"jail").size(), expected.size());
    EXPECT_EQ(ReadAll(dest / L"good.txt"), "good");
    // The second round has to start empty, or files kept from the first would pass for its own.
    fs::remove_all(dest);
  }
  EXPECT_FALSE(fs::exists(root_ / L"evil1.txt"));
  EXPECT_FALSE(fs::exists(L"C:\\zovlib_evil3.txt"));
  EXPECT_FALSE(fs::exists(L"\\zovlib_evil4.txt"));
  // Testing reads every item whatever its name.
  EXPECT_TRUE(TestArchive(archive.c_str(), 0, nullptr, nullptr, 0, L"", nullptr, nullptr));
}


TEST_F(ZovLibTest, DeviceNamesAreRefusedAtEveryLevelWithOrWithoutExtension) {
  const std::vector<std::wstring> refused = {
      L"COM0",          L"LPT0",          L"COM\x00B9",       L"COM\x00B2",         L"COM\x00B3",
      L"LPT\x00B9",     L"LPT\x00B2",     L"LPT\x00B3",       L"com0.txt",          L"lpt\x00B2.log.txt",
      L"COM\x00B3 .txt", L"dir/COM0/x.txt", L"dir/LPT\x00B9.d/y", L"COM5",              L"a/b/NUL.txt",
  };
  // Near misses are ordinary names.
  const std::vector<std::wstring> allowed = {L"COM10.txt", L"LPT\x2074.txt", L"xCOM1", L"COM", L"dir/LPTA.txt"};
  // The near misses fail the rule by one detail each: "COM10" is five characters long and "COM"
  // three, "xCOM1" starts differently, and neither a superscript four nor the letter A counts as a
  // port number.
  Raw7z raw;
  for (const std::wstring& name : refused) raw.Add(name, "evil");
  for (const std::wstring& name : allowed) raw.Add(name, "ok");
  fs::path archive = root_ / L"devices.7z";
  WriteAll(archive, raw.Bytes());
  fs::path dest = root_ / L"dest";
  EXPECT_FALSE(Extract(archive, dest));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_UNSAFE_ITEM);
  std::set<std::wstring> expected;
  for (std::wstring name : allowed) {
    // The archive stores "/", while FilesBelow reports paths with "\".
    for (wchar_t& c : name)
      if (c == L'/') c = L'\\';
    expected.insert(name);
  }
  EXPECT_EQ(FilesBelow(dest), expected);
}

// A link item followed by a file below it: the link is refused and the file lands in a real
// folder of the destination, never where the link points.
TEST_F(ZovLibTest, LinkItemThenAFileBelowItExtractsNothingOutside) {
  // Both links lead here, so a file that followed one of them would appear in this folder.
  fs::path outside = root_ / L"outside";
  fs::create_directories(outside);
  fs::path dest = root_ / L"jail" / L"dest";
  Raw7z raw;
  // The item's data is the link's target, here an absolute path.
  raw.Add(L"evil", WideToUtf8(outside.wstring()), 0x8000u | (0xA1FFu << 16));
  raw.Add(L"evil/x.txt", "x");
  // Seen from dest, ".." is jail and "..\.." the test's root, so this relative target reaches the
  // same outside folder.
  raw.Add(L"evil2", "..\\..\\outside", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  raw.Add(L"evil2/y.txt", "y");
  fs::path archive = root_ / L"links.7z";
  WriteAll(archive, raw.Bytes());
  EXPECT_FALSE(Extract(archive, dest));
  EXPECT_EQ(GetLastArchiveError(), ZOV_ERROR_UNSAFE_ITEM);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(FilesBelow(root_ / L"jail"), (std::set<std::wstring>{L"dest\\evil\\x.txt", L"dest\\evil2\\y.txt"}));
  for (const wchar_t* folder : {L"evil", L"evil2"}) {
    DWORD a = GetFileAttributesW((dest / folder).c_str());
    // The folder bit must be set and the link bit clear. A missing path would fail as well, since
    // the value for "no attributes" has all bits set.
    EXPECT_EQ(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT), DWORD{FILE_ATTRIBUTE_DIRECTORY});
  }
}

// While an extraction runs, the folders it made cannot be renamed away (and so not be
// replaced by a link) before the later items are written into them.
fs::path g_pinnedFolder;
std::vector<DWORD> g_renameErrors;
// Called after each finished item. It records 0 for a rename that worked and moves the folder
// back, so that the extraction can go on, or else records the system's error.
int32_t WINAPI TryRenameFolder(int32_t, int32_t) {
  std::wstring from = g_pinnedFolder.wstring();
  std::wstring to = from + L"-moved";
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
    g_renameErrors.push_back(0);
    MoveFileExW(to.c_str(), from.c_str(), 0);
  } else {
    // Read before any other system call can change it.
    g_renameErrors.push_back(GetLastError());
  }
  return 1;
}

TEST_F(ZovLibTest, FoldersInUseCannotBeRenamedDuringTheExtraction) {
  Raw7z raw;
  raw.Add(L"dir/a.txt", "a");
  raw.Add(L"dir/deep/b.txt", "b");
  raw.Add(L"dir/c.txt", "c");
  fs::path archive = root_ / L"pins.7z";
  WriteAll(archive, raw.Bytes());
  fs::path dest = root_ / L"dest";
  // Checked for the upper folder and for the nested one, since holding one open does not show that
  // the other is held.
  for (const wchar_t* pinned : {L"dir", L"dir\\deep"}) {
    SCOPED_TRACE(WideToUtf8(pinned));
    fs::remove_all(dest);
    // The callback is a plain function pointer and can carry no state, so the folder is passed in
    // a global.
    g_pinnedFolder = dest / pinned;
    g_renameErrors.clear();
    ASSERT_TRUE(ExtractArchive(archive.c_str(), ZOV_FORMAT_7Z, dest.c_str(), nullptr, 0, L"", nullptr, nullptr,
                               TryRenameFolder, nullptr))
        << GetLastArchiveError();
    // One attempt for each of the three items. With dir\deep pinned, the first attempt comes
    // before that folder exists and fails for that reason.
    ASSERT_EQ(g_renameErrors.size(), 3u);
    // Before the folder exists there is nothing to rename; once it does, the rename fails.
    for (DWORD e : g_renameErrors) EXPECT_NE(e, 0u);
    EXPECT_EQ(FilesBelow(dest), (std::set<std::wstring>{L"dir\\a.txt", L"dir\\deep\\b.txt", L"dir\\c.txt"}));
    // Held only while the extraction runs.
    EXPECT_TRUE(MoveFileExW(g_pinnedFolder.c_str(), (g_pinnedFolder.wstring() + L"-after").c_str(), 0));
  }
}

// ---- updates write beside the archive ----------------------------------------------------

std::vector<std::wstring> g_seenBeside, g_seenWorking;
fs::path g_besideFolder, g_workingFolder;
// Looks at one level only and gives files and folders alike by their bare names.
std::vector<std::wstring> NamesIn(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().wstring());
  return names;
}
// Runs in the middle of an update and notes what lies beside the archive and in the working
// folder. The same name is noted at each call, so the lists hold repeats.
int32_t WINAPI LookAround(const wchar_t*, uint64_t, uint64_t) {
  for (const std::wstring& n : NamesIn(g_besideFolder))
    if (n != L"u.7z") g_seenBeside.push_back(n);
  for (const std::wstring& n : NamesIn(g_workingFolder)) g_seenWorking.push_back(n);
  return 1;
}

bool IsFreshTempName(const std::wstring& name) {
  // "zov" fills positions 0 to 2, 32 hexadecimal digits 3 to 34, and ".tmp" 35 to 38, which makes
  // 39 characters. The length is tested first so that the positions below exist.
  if (name.size() != 3 + 32 + 4 || name.compare(0, 3, L"zov") != 0 || name.compare(35, 4, L".tmp") != 0)
    return false;
  for (size_t i = 3; i < 35; ++i)
    if (!iswxdigit(name[i])) return false;
  return true;
}

TEST_F(ZovLibTest, UpdatesWriteUnderAFreshRandomNameBesideTheArchive) {
  g_besideFolder = root_ / L"archives";
  g_workingFolder = root_ / L"working";
  fs::create_directories(g_besideFolder);
  fs::create_directories(g_workingFolder);
  // A working folder is set on purpose: the temporary file must still not be written there.
  ASSERT_TRUE(Set7zipDllDirectory(g_workingFolder.c_str()));
  fs::path archive = g_besideFolder / L"u.7z";
  Targets first{(src_ / L"a.txt").wstring()};
  Targets second{(src_ / L"sub").wstring()};
  std::set<std::wstring> names;
  // The first round creates the archive and the second updates it, so both ways of writing are
  // watched.
  for (const Targets* files : {&first, &second}) {
    g_seenBeside.clear();
    g_seenWorking.clear();
    ASSERT_TRUE(Create(archive, 5, files->get(), L"", ZOV_UPDATE_ADD_REPLACE, L"", nullptr, LookAround))
        << GetLastArchiveError();
    EXPECT_TRUE(g_seenWorking.empty());
    // The loop below would pass on an empty list, so at least one sighting is required.
    ASSERT_FALSE(g_seenBeside.empty());
    for (const std::wstring& n : g_seenBeside) {
      EXPECT_TRUE(IsFreshTempName(n)) << WideToUtf8(n);
      names.insert(n);
    }
    // Once the call has returned, the temporary file must be gone and just the archive left.
    EXPECT_EQ(NamesIn(g_besideFolder), std::vector<std::wstring>{L"u.7z"});
  }
  // The set joins the names of both rounds; had the second used the first one's name, a single
  // entry would remain.
  EXPECT_EQ(names.size(), 2u);  // a new name each time
  EXPECT_EQ(ListSet(archive).count(L"sub\\b.txt"), 1u);
  EXPECT_TRUE(Set7zipDllDirectory(L""));
}

// ---- exceptions of the engine's callbacks ------------------------------------------------

int32_t WINAPI ThrowingProgress(const wchar_t*, uint64_t, uint64_t) { throw std::runtime_error("progress"); }
int32_t WINAPI ThrowingItemDone(int32_t, int32_t) { throw std::runtime_error("item"); }
int32_t WINAPI ThrowingOverwrite(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 int32_t) {
  throw std::runtime_error("overwrite");
}
int32_t WINAPI ThrowingPassword(wchar_t*) { throw std::runtime_error("password"); }
// An allocation failure has to come back as ZOV_ERROR_OUT_OF_MEMORY, unlike the other exceptions,
// which end in ZOV_ERROR_INTERNAL.
int32_t WINAPI ThrowingAllocation(const wchar_t*, uint64_t, uint64_t) { throw std::bad_alloc(); }

// Without a guard the exception would end the process inside 7-Zip's methods (declared not
// to throw), or come back as 7-Zip's catch-all "out of memory", which sends the engine into
// its retry and child fallback.
TEST_F(ZovLibTest, AnExceptionOfAnEngineCallbackEndsTheOperationWithItsOwnCode) {
  fs::path plain = root_ / L"plain.7z";
  fs::path locked = root_ / L"locked.7z";
  Targets files{(src_ / L"*").wstring()};
  ASSERT_TRUE(Create(plain, 5, files.get()));
  // With encrypted headers even opening needs the password, so listing and testing are sure to
  // reach the password callback.
  ASSERT_TRUE(Create(locked, 5 | ZOV_METHOD_ENCRYPT_HEADERS, files.get(), L"s3cret"));
  const std::string before = ReadAll(plain);
  fs::path existing = root_ / L"existing";
  // An existing a.txt is what makes the library ask the overwrite question at all.
  WriteAll(existing / L"a.txt", "old");
  // The call is wrapped so that it runs inside the loop, under the trace with its name, and its
  // code is read straight afterwards.
  struct Case {
    const char* name;
    std::function<BOOL()> run;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"extract progress",
       [&] {
         return ExtractArchive(plain.c_str(), 0, (root_ / L"o1").c_str(), nullptr, 0, L"", nullptr, ThrowingProgress,
                               nullptr, nullptr);
       },
       ZOV_ERROR_INTERNAL},
      {"extract item done",
       [&] {
         return ExtractArchive(plain.c_str(), 0, (root_ / L"o2").c_str(), nullptr, 0, L"", nullptr, nullptr,
                               ThrowingItemDone, nullptr);
       },
       ZOV_ERROR_INTERNAL},
      {"extract overwrite",
       [&] {
         return ExtractArchive(plain.c_str(), 0, existing.c_str(), nullptr, 0, L"", nullptr, nullptr, nullptr,
                               ThrowingOverwrite);
       },
       ZOV_ERROR_INTERNAL},
      {"list password",
       [&] {
         ArchiveItemInfo* items = nullptr;
         int32_t count = 0;
         // The listing returns a handle instead of a BOOL, so it is mapped to fit the common form.
         // A null handle is the expected failure.
         return OpenListArchive(locked.c_str(), 0, ThrowingPassword, nullptr, 0, 0, L"", &items, &count) != nullptr
                    ? TRUE
                    : FALSE;
       },
       ZOV_ERROR_INTERNAL},
      {"test password",
       [&] { return TestArchive(locked.c_str(), 0, nullptr, nullptr, 0, L"", ThrowingPassword, nullptr); },
       ZOV_ERROR_INTERNAL},
      {"update progress",
       [&] {
         // Lives inside the lambda, so the texts last for the whole call.
         Targets more{(src_ / L"sub").wstring()};
         return CreateArchive(plain.c_str(), 5, more.get(), nullptr, ZOV_UPDATE_ADD_REPLACE, L"", L"",
                              ThrowingProgress, nullptr, nullptr);
       },
       ZOV_ERROR_INTERNAL},
      {"update item done",
       [&] {
         Targets more{(src_ / L"sub").wstring()};
         return CreateArchive(plain.c_str(), 5, more.get(), nullptr, ZOV_UPDATE_ADD_REPLACE, L"", L"", nullptr,
                              ThrowingItemDone, nullptr);
       },
       ZOV_ERROR_INTERNAL},
      {"delete allocation",
       [&] {
         // The item exists, so the deletion gets past the list check and reaches the progress
         // callback.
         Targets items{L"a.txt"};
         return DeleteFromArchive(plain.c_str(), 0, items.get(), nullptr, 0, nullptr, L"", nullptr,
                                  ThrowingAllocation, nullptr);
       },
       ZOV_ERROR_OUT_OF_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.run());
    // The code must be that of this case, not one carried over from the case before.
    EXPECT_EQ(GetLastArchiveError(), c.code);
  }
  // Nothing of the stopped updates is left, and the archive is as it was.
  EXPECT_EQ(ReadAll(plain), before);
  // The archives lie directly in root_, and temporary files are written beside them, so one level
  // is enough to look at.
  for (const std::wstring& n : NamesIn(root_)) EXPECT_FALSE(IsFreshTempName(n)) << WideToUtf8(n);
  // The overwrite callback threw before giving an answer, so the existing file must not have been
  // touched.
  EXPECT_EQ(ReadAll(existing / L"a.txt"), "old");
}

}  // namespace
}  // namespace zov
