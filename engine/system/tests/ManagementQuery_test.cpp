#include "engine/system/ManagementQuery.h"

#include <gtest/gtest.h>

#include "platform/threads/tests/ConditionWaitFixture.h"

namespace zov {
namespace {

// Wine's management service answers Win32_BaseBoard. The limit the questions get here is a
// test's patience, not the engine's: a loaded machine may take long to start the service.
TEST(ManagementQuery, AnswersTheBaseBoard) {
  std::vector<std::wstring> row;
  ASSERT_TRUE(QueryFirstManagementRow(L"root\\CIMV2", L"SELECT Manufacturer, Product FROM Win32_BaseBoard",
                                      {L"Manufacturer", L"Product"}, testfixtures::kPatienceMs, row));
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(GetBaseBoardText(testfixtures::kPatienceMs), row[0] + L" " + row[1]);
}

TEST(ManagementQuery, AFailedQueryHasNoRow) {
  std::vector<std::wstring> row{L"stale"};
  EXPECT_FALSE(QueryFirstManagementRow(L"root\\CIMV2", L"SELECT Name FROM Zov_NoSuchClass", {L"Name"},
                                       kBaseBoardTimeLimitMs, row));
  EXPECT_TRUE(row.empty());
  EXPECT_FALSE(QueryFirstManagementRow(L"root\\NoSuchNamespace", L"SELECT Manufacturer FROM Win32_BaseBoard",
                                       {L"Manufacturer"}, kBaseBoardTimeLimitMs, row));
  EXPECT_FALSE(QueryFirstManagementRow(L"root\\CIMV2", L"this is no query", {L"Name"}, kBaseBoardTimeLimitMs, row));
}

// A missing property of a row that exists reads as the empty text.
TEST(ManagementQuery, AMissingPropertyIsEmpty) {
  std::vector<std::wstring> row;
  ASSERT_TRUE(QueryFirstManagementRow(L"root\\CIMV2", L"SELECT * FROM Win32_BaseBoard",
                                      {L"Manufacturer", L"ZovNoSuchProperty"}, testfixtures::kPatienceMs, row));
  ASSERT_EQ(row.size(), 2u);
  EXPECT_TRUE(row[1].empty());
}

}  // namespace
}  // namespace zov
