#include "platform/files/HandleFacts.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/win/WinHandles.h"

using namespace zov;

namespace {

UniqueHandle OpenForFacts(const std::wstring& path) {
  return UniqueHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
}

// The one query must tell what the system's full answer tells, for every kind of object the
// checks look at: a file, a file with a second name, a read-only file, a folder.
TEST(HandleFacts, AgreeWithTheSystemsFullAnswer) {
  testfixtures::TTempFolder temp(L"HandleFacts");
  const std::wstring file = temp.Path() + L"plain.txt";
  const std::wstring twice = temp.Path() + L"twice.txt";
  const std::wstring readOnly = temp.Path() + L"kept.txt";
  testfixtures::MakeFile(file, "twelve bytes");
  testfixtures::MakeFile(twice, "x");
  ASSERT_TRUE(CreateHardLinkW((temp.Path() + L"second.txt").c_str(), twice.c_str(), nullptr));
  testfixtures::MakeFile(readOnly, "");
  ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::wstring folder = temp.Path() + L"sub";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));

  struct TCase {
    std::wstring Path;
    DWORD Links;
    uint64_t Size;
  };
  for (const TCase& c : {TCase{file, 1, 12}, TCase{twice, 2, 1}, TCase{readOnly, 1, 0}, TCase{folder, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << std::string(c.Path.begin(), c.Path.end()));
    UniqueHandle h = OpenForFacts(c.Path);
    ASSERT_TRUE(h);
    BY_HANDLE_FILE_INFORMATION full{};
    ASSERT_TRUE(GetFileInformationByHandle(h.get(), &full));
    THandleFacts facts;
    ASSERT_TRUE(ReadHandleFacts(h.get(), facts));
    EXPECT_EQ(facts.Attributes, full.dwFileAttributes);
    EXPECT_EQ(facts.FileIndex, (static_cast<uint64_t>(full.nFileIndexHigh) << 32) | full.nFileIndexLow);
    EXPECT_EQ(facts.Links, c.Links);
    if (!(facts.Attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      EXPECT_EQ(facts.Size, c.Size);
    }
  }
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A name longer than the room kept for it still gives the facts (the name is the only part
// of the answer that does not fit).
TEST(HandleFacts, ALongNameStillGivesTheFacts) {
  testfixtures::TTempFolder temp(L"HandleFactsLong");
  std::wstring path = L"\\\\?\\" + temp.Path();
  for (int level = 0; level < 4; ++level) {
    path += std::wstring(100, static_cast<wchar_t>(L'a' + level)) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  }
  const std::wstring file = path + L"deep.txt";
  testfixtures::MakeFile(file, "deep");
  UniqueHandle h = OpenForFacts(file);
  ASSERT_TRUE(h);
  THandleFacts facts;
  ASSERT_TRUE(ReadHandleFacts(h.get(), facts));
  EXPECT_EQ(facts.Links, 1u);
  EXPECT_EQ(facts.Size, 4u);
  EXPECT_NE(facts.FileIndex, 0u);
}

}  // namespace
