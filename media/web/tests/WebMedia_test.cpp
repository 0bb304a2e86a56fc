#include "media/web/WebMedia.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "media/archive/ArchiveAccess.h"
#include "media/web/MediaThreads.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::wstring Sha256OfPath(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  return file ? Sha256OfOpenFile(file.get()) : std::wstring();
}

int CountOf(const std::wstring& text, const std::wstring& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One download as the acquisition asked for it.
struct TRecordedDownload {
  std::wstring url;
  bool resume;
  std::wstring proxy;
  bool destinationExisted;
};

class WebMediaTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    log_ = std::make_unique<testfixtures::TSetupLogFile>(root_ + L"setup.log");
    ScriptValues.LayoutCode = 1;
    ScriptValues.RevisionCode = L"{REV}";
    DataFolder = root_ + L"cache\\";
    SetVariable(L"EXEDIR", root_ + L"exe\\", L"");
    ForceDirectoriesEx(root_ + L"exe");
    SilentRun = true;

    // The block's archive: a top folder named like the block, as the authoring tool packs it.
    testfixtures::MakeFile(root_ + L"payload\\block1\\a.txt", "alpha");
    testfixtures::MakeFile(root_ + L"payload\\block1\\sub\\b.txt", "beta");
    testfixtures::MakeFile(root_ + L"payload\\block1\\t.txt", "placed");
    good_ = root_ + L"served\\good.7zip";
    ForceDirectoriesEx(root_ + L"served");
    std::wstring error;
    ASSERT_TRUE(CreateArchiveFiles(good_, kKey, L"", 5, 0, error, TStringList(), TStringList{root_ + L"payload\\*"}))
        << WideToUtf8(error);
    corrupt_ = root_ + L"served\\corrupt.7zip";
    testfixtures::MakeFile(corrupt_, "not the block at all");
    block_.Name = L"block1";
    block_.MediaFile = DataFolder + L"block1.7zip";
    block_.Key = kKey;
    block_.Sha256 = Sha256OfPath(good_);
    ASSERT_EQ(block_.Sha256.size(), 64u);

    WebMediaHooks() = DefaultWebMediaHooks();
    WebMediaHooks().LightTransport = [] { return true; };
    WebMediaHooks().BeginDownloads = nullptr;
    WebMediaHooks().EndDownloads = nullptr;
    WebMediaHooks().Download = [this](const std::wstring& url, const std::wstring& destination,
                                      const TWebProxySettings& settings, bool resume, const TDownloadProgress&) {
      downloads_.push_back({url, resume, settings.Server, FileExistsByAge(destination)});
      const auto it = served_.find(url);
      if (it == served_.end()) return false;
      return CopyFileW(it->second.c_str(), destination.c_str(), FALSE) != FALSE;
    };
    WebMediaHooks().RetryDownloadEx = [](bool&) -> bool { throw Exception(L"no dialog expected"); };
    WebMediaHooks().RetryDownload = [](TWebProxySettings&) -> bool { throw Exception(L"no dialog expected"); };
    WebMediaHooks().RetryExtract = [](bool&) -> bool { throw Exception(L"no dialog expected"); };
  }
  void TearDown() override {
    WebMediaHooks() = DefaultWebMediaHooks();
    FileTriples.Clear();
    RejectedLocalMedia.Clear();
    LastWebMediaFolder.clear();
    ScriptValues = TScriptValues();
    log_.reset();
    EngineStateFixture::TearDown();
  }

  bool Acquire(const TStringList& urls, const std::wstring& name = L"block1\\") {
    return AcquireWebMedia(name, urls, block_, settings_);
  }
  std::wstring BlockFolder() const { return DataFolder + L"block1\\"; }
  std::wstring Log() const { return log_->Text(); }
  std::vector<std::wstring> Urls() const {
    std::vector<std::wstring> urls;
    for (const TRecordedDownload& d : downloads_) urls.push_back(d.url);
    return urls;
  }
  void ExpectBlockInPlace() {
    EXPECT_EQ(testfixtures::FileBytes(BlockFolder() + L"a.txt"), "alpha");
    EXPECT_EQ(testfixtures::FileBytes(BlockFolder() + L"sub\\b.txt"), "beta");
    EXPECT_TRUE(FileExistsByAge(BlockFolder() + L"{REV}")) << "the completion file";
  }

  static constexpr const wchar_t* kKey = L"block key";
  testfixtures::TTempFolder temp_{L"webmedia"};
  const std::wstring root_ = temp_.Path();
  std::unique_ptr<testfixtures::TSetupLogFile> log_;
  std::wstring good_, corrupt_;
  TWebMediaBlock block_;
  TWebProxySettings settings_;
  std::map<std::wstring, std::wstring> served_;
  std::vector<TRecordedDownload> downloads_;
};

TEST_F(WebMediaTest, ADownloadedBlockIsCheckedUnpackedAndMarkedComplete) {
  FileTriples.Assign(TStringList{L"BLOCK1", L"t.txt", L"target\\", L"other", L"x.txt", L"elsewhere\\"});
  served_[L"http://m1/block1.7zip"] = good_;
  ASSERT_TRUE(Acquire(TStringList{L"http://m1/block1.7zip"}));
  ExpectBlockInPlace();
  EXPECT_EQ(testfixtures::FileBytes(DataFolder + L"target\\t.txt"), "placed") << "a file of the block's triples";
  EXPECT_FALSE(FileExistsByAge(BlockFolder() + L"t.txt"));
  EXPECT_FALSE(FileExistsByAge(block_.MediaFile)) << "the download is not kept once unpacked";
  EXPECT_THAT(Log(), HasSubstr(L"mirror 1 of 1 gave the block; its SHA-256 matches its record"));
  EXPECT_EQ(Log().find(kKey), std::wstring::npos) << "the key is never logged";

  // Complete in this revision: nothing is fetched again.
  ASSERT_TRUE(Acquire(TStringList{L"http://m1/block1.7zip"}));
  EXPECT_EQ(downloads_.size(), 1u);

  // A folder without its completion file is emptied and fetched again.
  DeleteFileW((BlockFolder() + L"{REV}").c_str());
  testfixtures::MakeFile(BlockFolder() + L"stale.txt", "old");
  ASSERT_TRUE(Acquire(TStringList{L"http://m1/block1.7zip"}));
  EXPECT_EQ(downloads_.size(), 2u);
  EXPECT_FALSE(FileExistsByAge(BlockFolder() + L"stale.txt"));
  ExpectBlockInPlace();

  // A removal fetches nothing.
  DeleteFileW((BlockFolder() + L"{REV}").c_str());
  SetVariable(L"REMOVE", L"TRUE", L"");
  EXPECT_TRUE(Acquire(TStringList{L"http://m1/block1.7zip"}));
  EXPECT_EQ(downloads_.size(), 2u);
}

TEST_F(WebMediaTest, MirrorsAreTriedInOrderAndBytesThatDoNotMatchAreDiscarded) {
  served_[L"http://m2/block1.7zip"] = corrupt_;
  served_[L"http://m3/block1.7zip"] = good_;
  settings_.Resume = true;
  ASSERT_TRUE(Acquire(TStringList{L"http://m1/block1.7zip", L"http://m2/block1.7zip", L"http://m3/block1.7zip"}));
  EXPECT_THAT(Urls(), ElementsAre(L"http://m1/block1.7zip", L"http://m2/block1.7zip", L"http://m3/block1.7zip"));
  EXPECT_FALSE(downloads_[2].destinationExisted) << "the discarded bytes are not resumed from";
  EXPECT_TRUE(downloads_[2].resume);
  EXPECT_THAT(Log(), HasSubstr(L"mirror 1 of 3 failed"));
  EXPECT_THAT(Log(), HasSubstr(L"mirror 2 of 3 gave bytes that do not match the block's SHA-256; discarded"));
  EXPECT_EQ(Log().find(L"http://"), std::wstring::npos) << "a URL may carry credentials: never logged";
  ExpectBlockInPlace();
}

TEST_F(WebMediaTest, ABlockWithoutHashIsTakenOnlyOverHttps) {
  block_.Sha256.clear();
  served_[L"http://plain/block1.7zip"] = good_;
  served_[L"HTTPS://secure/block1.7zip"] = good_;
  ASSERT_TRUE(Acquire(TStringList{L"http://plain/block1.7zip", L"HTTPS://secure/block1.7zip"}));
  EXPECT_THAT(Urls(), ElementsAre(L"HTTPS://secure/block1.7zip"));
  EXPECT_THAT(Log(), HasSubstr(L"mirror 1 of 2 skipped: the block's record has no SHA-256"));
  EXPECT_THAT(Log(), HasSubstr(L"not verified"));
  ExpectBlockInPlace();
}

TEST_F(WebMediaTest, EveryMirrorFailingRaisesInASilentRunAndAsksOtherwise) {
  const TStringList urls{L"http://m1/block1.7zip"};
  try {
    Acquire(urls);
    FAIL() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), EngineMessage(DownloadMediaFailedMessage));
  }
  EXPECT_EQ(downloads_.size(), 1u);

  // Interactive, light transport: the first dialog asks for a new copy, the second cancels.
  SilentRun = false;
  downloads_.clear();
  std::vector<bool> offered;
  WebMediaHooks().RetryDownloadEx = [&](bool& resume) {
    offered.push_back(resume);
    resume = false;
    return offered.size() < 2;
  };
  EXPECT_THROW(Acquire(urls), Exception);
  EXPECT_THAT(offered, ElementsAre(true, false));
  ASSERT_EQ(downloads_.size(), 2u);
  EXPECT_FALSE(downloads_[1].resume) << "the choice holds for the next round";
  EXPECT_FALSE(settings_.Resume) << "and for the later blocks of the run";

  // Over the HTTP client the dialog gives proxy settings; a Yes that then succeeds.
  downloads_.clear();
  WebMediaHooks().LightTransport = [] { return false; };
  WebMediaHooks().RetryDownload = [&](TWebProxySettings& s) {
    s.Server = L"proxy.example";
    s.Password = L"proxy secret";
    served_[L"http://m1/block1.7zip"] = good_;
    return true;
  };
  ASSERT_TRUE(Acquire(urls));
  ASSERT_EQ(downloads_.size(), 2u);
  EXPECT_EQ(downloads_[1].proxy, L"proxy.example");
  EXPECT_EQ(settings_.Server, L"proxy.example");
  EXPECT_EQ(Log().find(L"proxy secret"), std::wstring::npos);
}

TEST_F(WebMediaTest, ACopyBesideTheSetupIsUsedAndKept) {
  const std::wstring local = root_ + L"exe\\block1.7zip";
  ASSERT_TRUE(CopyFileW(good_.c_str(), local.c_str(), FALSE));
  ASSERT_TRUE(Acquire(TStringList{L"http://m1/block1.7zip"}));
  EXPECT_TRUE(downloads_.empty());
  EXPECT_TRUE(FileExistsByAge(local));
  ExpectBlockInPlace();

  // GPOPATH comes first; a copy there whose bytes do not match is refused for the process.
  const std::wstring gpo = root_ + L"gpo\\";
  testfixtures::MakeFile(gpo + L"block1.7zip", "tampered");
  SetVariable(L"GPOPATH", gpo, L"");
  DeleteFileW((BlockFolder() + L"{REV}").c_str());
  served_[L"http://m1/block1.7zip"] = good_;
  ASSERT_TRUE(Acquire(TStringList{L"http://m1/block1.7zip"}));
  EXPECT_EQ(downloads_.size(), 1u);
  EXPECT_EQ(RejectedLocalMedia.IndexOf(UpperCase(gpo + L"block1.7zip")), 0);
  EXPECT_THAT(Log(), HasSubstr(L"does not match the block's SHA-256; not used"));
  ExpectBlockInPlace();
}

TEST_F(WebMediaTest, AnUnreadableArchiveIsExtractedTenTimesBeforeTheUserIsAsked) {
  // Bytes that match their record but are no archive.
  block_.Sha256 = Sha256OfPath(corrupt_);
  served_[L"http://m1/block1.7zip"] = corrupt_;
  try {
    Acquire(TStringList{L"http://m1/block1.7zip"});
    FAIL() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), EngineMessage(ExtractMediaFailedMessage));
  }
  EXPECT_EQ(CountOf(Log(), L"extraction of block1.7zip failed"), 10);
  EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), L"TRUE");
  EXPECT_TRUE(FileExistsByAge(block_.MediaFile)) << "kept for the next run";
  EXPECT_FALSE(DirectoryExistsAttr(BlockFolder()));

  // Interactive: a fresh download is asked for; it is not resumed, and it is the good block.
  SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
  SilentRun = false;
  downloads_.clear();
  int asked = 0;
  WebMediaHooks().RetryExtract = [&](bool& download) {
    ++asked;
    download = true;
    block_.Sha256 = Sha256OfPath(good_);
    served_[L"http://m1/block1.7zip"] = good_;
    return true;
  };
  settings_.Resume = true;
  ASSERT_TRUE(Acquire(TStringList{L"http://m1/block1.7zip"}));
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(downloads_.size(), 2u);
  EXPECT_FALSE(downloads_[1].destinationExisted) << "the broken download was deleted";
  EXPECT_FALSE(downloads_[1].resume);
  EXPECT_TRUE(settings_.Resume) << "the caller's resume choice stays";
  ExpectBlockInPlace();
}

TEST_F(WebMediaTest, TheOfflineBlockIsTakenFromTheSetupsDataFolder) {
  ProgramFolder = root_ + L"program\\";
  testfixtures::MakeFile(ProgramFolder + L"data\\offline\\setup.msi", "package");
  testfixtures::MakeFile(ProgramFolder + L"data\\offline\\sub\\c.txt", "gamma");
  testfixtures::MakeFile(ProgramFolder + L"data\\mergemod\\m.msm", "module");
  ASSERT_TRUE(Acquire(TStringList(), L"OFFLINE\\"));
  EXPECT_EQ(testfixtures::FileBytes(DataFolder + L"offline\\setup.msi"), "package");
  EXPECT_EQ(testfixtures::FileBytes(DataFolder + L"offline\\sub\\c.txt"), "gamma");
  EXPECT_EQ(testfixtures::FileBytes(DataFolder + L"m.msm"), "module");
  EXPECT_TRUE(FileExistsByAge(DataFolder + L"OFFLINE\\{REV}"));
  EXPECT_TRUE(downloads_.empty());
}

TEST_F(WebMediaTest, ANewCacheFolderTakesTheBlocksOfTheEarlierOne) {
  ScriptValues.LayoutCode = 2;
  ScriptValues.RevisionCode = L"{WEBMEDIA-" + UIntToStr(GetCurrentProcessId()) + L"}";
  SetVariable(L"ALLUSERS", L"FALSE", L"");
  SetVariable(L"REMOVE", L"TRUE", L"");
  LastWebMediaFolder = root_ + L"earlier\\";
  testfixtures::MakeFile(LastWebMediaFolder + L"block1\\a.txt", "alpha");
  testfixtures::MakeFile(LastWebMediaFolder + L"loose.txt", "stays");
  ASSERT_TRUE(AcquireWebMediaBlock(L"block1\\", TStringList(), block_, settings_));
  const std::wstring cache = GetEngineCacheFolder(false) + ScriptValues.RevisionCode + L"\\";
  EXPECT_EQ(DataFolder, cache);
  EXPECT_EQ(SourceMediaFolder, cache);
  EXPECT_EQ(LastWebMediaFolder, cache);
  EXPECT_TRUE(IsTrustedCacheFolder(cache)) << "made as the engine makes its cache";
  EXPECT_EQ(testfixtures::FileBytes(cache + L"block1\\a.txt"), "alpha");
  EXPECT_FALSE(DirectoryExistsAttr(root_ + L"earlier\\block1"));
  EXPECT_TRUE(FileExistsByAge(root_ + L"earlier\\loose.txt")) << "only folders are blocks";
  RemoveFolderTree(cache);
}

TEST_F(WebMediaTest, MoveFolderAndCacheMediaFile) {
  testfixtures::MakeFile(root_ + L"from\\x.txt", "x");
  testfixtures::MakeFile(root_ + L"from\\deep\\y.txt", "y");
  testfixtures::MakeFile(root_ + L"to\\x.txt", "replaced");
  EXPECT_TRUE(MoveFolder(root_ + L"from", root_ + L"to"));
  EXPECT_EQ(testfixtures::FileBytes(root_ + L"to\\x.txt"), "x");
  EXPECT_EQ(testfixtures::FileBytes(root_ + L"to\\deep\\y.txt"), "y");
  EXPECT_FALSE(DirectoryExistsAttr(root_ + L"from"));
  testfixtures::MakeFile(root_ + L"long\\z.txt", "z");
  EXPECT_TRUE(MoveFolderLong(root_ + L"long", root_ + L"to"));
  EXPECT_EQ(testfixtures::FileBytes(root_ + L"to\\z.txt"), "z");

  CacheMediaFile(good_, root_ + L"keep\\copy.7zip");
  EXPECT_EQ(GetFileSize64(root_ + L"keep\\copy.7zip"), GetFileSize64(good_));
  CacheMediaFile(good_, L"relative\\copy.7zip");
  EXPECT_FALSE(FileExistsByAge(L"relative\\copy.7zip")) << "no drive: nothing";
}

TEST(WebMediaHashTest, Sha256OfKnownContents) {
  testfixtures::TTempFolder temp(L"webhash");
  struct Case {
    const char* bytes;
    const wchar_t* digest;
  } cases[] = {
      {"", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    testfixtures::MakeFile(temp.Path() + L"f", c.bytes);
    EXPECT_EQ(Sha256OfPath(temp.Path() + L"f"), c.digest);
  }
  UniqueHandle held;
  EXPECT_TRUE(OpenCheckedFile(temp.Path() + L"f", UpperCase(cases[1].digest), held));
  // Held for reading only: nobody changes the checked bytes.
  EXPECT_FALSE(WriteFileBytes(temp.Path() + L"f", "swapped"));
  held.reset();
  EXPECT_FALSE(OpenCheckedFile(temp.Path() + L"f", cases[0].digest, held));
  EXPECT_FALSE(held);
}

TEST(WebMediaHashTest, UnreadableErrorsAreTheLibrarysOpenAndArchiveFailures) {
  EXPECT_TRUE(IsUnreadableArchiveError(ArchiveErrorText(ZOV_ERROR_OPEN_FILE)));
  EXPECT_TRUE(IsUnreadableArchiveError(ArchiveErrorText(ZOV_ERROR_NOT_ARCHIVE)));
  EXPECT_TRUE(IsUnreadableArchiveError(ArchiveErrorText(ZOV_ERROR_PASSWORD)));
  EXPECT_FALSE(IsUnreadableArchiveError(ArchiveErrorText(ZOV_ERROR_DATA)));
  EXPECT_FALSE(IsUnreadableArchiveError(ArchiveErrorText(ZOV_ERROR_WRITE)));
  EXPECT_FALSE(IsUnreadableArchiveError(L"The archive cannot be opened: unsupported archive or incorrect password"));
}

}  // namespace
}  // namespace zov
