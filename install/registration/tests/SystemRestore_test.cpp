/*
 * Checks the restore point calls against a recorded client instead of the system's, so no real
 * restore point is made. Each fixture test sets the answer, status and sequence number the client
 * is to give, calls an operation, then looks at the records the client got and at the status word
 * left behind. The recorder's state is static and outlives a test, so SetUp resets it before
 * putting the two entry points in place, and TearDown binds the library again.
 */
#include "install/registration/SystemRestore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zov {
namespace {

// The client's calls as it got them, and what it answers.
struct RestoreClientRecord {
  // Static because the entry points are plain function pointers, which carry no object with them.
  static inline std::vector<RESTOREPOINTINFOA> calls;
  static inline std::vector<DWORD> removed;
  static inline BOOL answer = TRUE;
  static inline DWORD status = 0;
  static inline INT64 sequence = 0;
  static BOOL WINAPI Set(PRESTOREPOINTINFOA info, PSTATEMGRSTATUS out) {
    // Stored by value, as the caller's record need not outlive the call.
    calls.push_back(*info);
    out->nStatus = status;
    out->llSequenceNumber = sequence;
    return answer;
  }
  static DWORD WINAPI Remove(DWORD number) {
    removed.push_back(number);
    // A fixed nonzero code lets EndAndRemove see that RemoveRestorePoint hands back the client's
    // own result.
    return 6;
  }
};

class SystemRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RestoreClientRecord::calls.clear();
    RestoreClientRecord::removed.clear();
    RestoreClientRecord::answer = TRUE;
    RestoreClientRecord::status = 0;
    RestoreClientRecord::sequence = 0;
    SetRestorePointEntries(&RestoreClientRecord::Set, &RestoreClientRecord::Remove);
  }
  void TearDown() override { BindRestorePointLibrary(); }
};

TEST(RestorePointStatusNameTest, EveryStatusWord) {
  const struct {
    uint32_t status;
    const wchar_t* word;
  } cases[] = {{0, L""},           {10, L"SAFEMODE"}, {13, L"SEQUENCE"}, {80, L"FILERENAME"},
               {112, L"DISKFULL"}, {1058, L"DISABLED"}, {1359, L"INTERNAL"}, {1460, L"TIMEOUT"},
               {0x7FFFFFFF, L"UNINSTALLED"}, {5, L"UNKNOWN"}, {kRestoreFailedWithoutStatus, L"UNKNOWN"}};
  for (const auto& c : cases) EXPECT_EQ(RestorePointStatusName(c.status), c.word) << c.status;
}

TEST_F(SystemRestoreTest, BeginMakesANestedPointAndGivesItsSequenceNumber) {
  // 0x100000007 is 2^32 + 7, so only a result cut to its low 32 bits equals 7.
  RestoreClientRecord::sequence = 0x100000007LL;
  EXPECT_EQ(BeginRestorePoint(L"Installing Shop", 12), 7u);
  EXPECT_EQ(GetRestorePointStatusName(), L"");
  ASSERT_EQ(RestoreClientRecord::calls.size(), 1u);
  EXPECT_EQ(RestoreClientRecord::calls[0].dwEventType, 102u);
  EXPECT_EQ(RestoreClientRecord::calls[0].dwRestorePtType, 12u);
  EXPECT_STREQ(RestoreClientRecord::calls[0].szDescription, "Installing Shop");
}

TEST_F(SystemRestoreTest, ALongDescriptionKeepsItsFirst63Characters) {
  const std::wstring description(100, L'd');
  BeginRestorePoint(description, 0);
  ASSERT_EQ(RestoreClientRecord::calls.size(), 1u);
  // The 64-byte field holds 63 characters and the ending null, so 37 of the 100 are dropped.
  EXPECT_EQ(std::string(RestoreClientRecord::calls[0].szDescription), std::string(63, 'd'));
}

TEST_F(SystemRestoreTest, AFailedBeginKeepsTheStatusAndAFailureWithoutOneIsUnknown) {
  RestoreClientRecord::answer = FALSE;
  RestoreClientRecord::status = 1058;
  EXPECT_EQ(BeginRestorePoint(L"x", 0), kRestoreUnavailable);
  EXPECT_EQ(GetRestorePointStatusName(), L"DISABLED");
  // A refusal with status 0 would otherwise read as a success with 2147483647 as its number.
  RestoreClientRecord::status = 0;
  BeginRestorePoint(L"x", 0);
  EXPECT_EQ(GetRestorePointStatusName(), L"UNKNOWN");
}

TEST_F(SystemRestoreTest, EndAndRemove) {
  EXPECT_TRUE(EndRestorePoint(41, false));
  EXPECT_TRUE(EndRestorePoint(42, true));
  ASSERT_EQ(RestoreClientRecord::calls.size(), 2u);
  // Begin and end go through the same entry point; the event type, 102 or 103, tells them apart.
  EXPECT_EQ(RestoreClientRecord::calls[0].dwEventType, 103u);
  EXPECT_EQ(RestoreClientRecord::calls[0].dwRestorePtType, 0u);
  EXPECT_EQ(RestoreClientRecord::calls[0].llSequenceNumber, 41);
  // A cancelled point differs from a finished one only in its type: 13 here, 0 above.
  EXPECT_EQ(RestoreClientRecord::calls[1].dwRestorePtType, 13u);
  EXPECT_EQ(RemoveRestorePoint(41), 6u);
  EXPECT_EQ(RestoreClientRecord::removed, std::vector<DWORD>{41});
  RestoreClientRecord::answer = FALSE;
  // This 13 is a status from the client and has nothing to do with the type 13 of a cancelled
  // point.
  RestoreClientRecord::status = 13;
  EXPECT_FALSE(EndRestorePoint(43, false));
  EXPECT_EQ(GetRestorePointStatusName(), L"SEQUENCE");
}

TEST_F(SystemRestoreTest, WithoutTheClientEveryOperationFailsAsUninstalled) {
  // One missing entry is enough to count the client as missing: Set is present here, yet it is not
  // called.
  SetRestorePointEntries(&RestoreClientRecord::Set, nullptr);
  EXPECT_EQ(BeginRestorePoint(L"x", 0), kRestoreUnavailable);
  EXPECT_EQ(GetRestorePointStatusName(), L"UNINSTALLED");
  EXPECT_FALSE(EndRestorePoint(1, false));
  EXPECT_EQ(RemoveRestorePoint(1), kRestoreUnavailable);
  EXPECT_TRUE(RestoreClientRecord::calls.empty());
}

}  // namespace
}  // namespace zov
