/*
 * Checks the archive statements in two ways: the helper functions are called directly with small
 * tables of input and result, and whole statements are run by name through the shared fixture,
 * which reads their results back from variables.
 */
#include "engine/statements/files/ArchiveStatements.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/VariableStore.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "platform/classes/StringList.h"

namespace zov {
namespace {

TEST(CompressionChoiceTest, MethodCodes) {
  // The position in the table is the choice, so choice 3 must give 6. The previous code 77 is no
  // entry of the table, so a choice that fell through to it would show.
  const int32_t codes[] = {0, 5, 4, 6, 130, 132, 1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(CompressionMethodCode(i, 77), codes[i]) << i;
  // Any other number keeps the previous compression's code.
  EXPECT_EQ(CompressionMethodCode(7, 77), 77);
  EXPECT_EQ(CompressionMethodCode(-1, 5), 5);
}

TEST(CompressionChoiceTest, TheLastTrueUpdateChoiceWins) {
  struct {
    bool second, third, fourth;
    int32_t mode;
  } cases[] = {{true, false, false, 2}, {false, true, false, 0}, {false, false, true, 1},
               {true, false, true, 1},  {true, true, false, 0},  {false, false, false, 9}};
  // The fallback 9 is expected only when all three flags are false; with second and third both
  // true, third decides and gives 0.
  for (const auto& c : cases)
    EXPECT_EQ(CompressionUpdateMode(c.second, c.third, c.fourth, 9), c.mode)
        << c.second << c.third << c.fourth;
}

TEST(ArchiveListResultTest, NamesAreJoinedAndQuotedWhereNeeded) {
  EXPECT_EQ(ArchiveListResult(true, TStringList{L"a b.txt", L"c.txt"}, L""), L"\"a b.txt\"|c.txt");
  EXPECT_EQ(ArchiveListResult(true, TStringList{L"say \"x\".txt", L"p|q"}, L""), L"\"say \"\"x\"\".txt\"|\"p|q\"");
  EXPECT_EQ(ArchiveListResult(false, TStringList{}, L"#1"), L"#ERROR\\#1");
}

class ArchiveStatementTest : public testing::StatementRunFixture {};

TEST_F(ArchiveStatementTest, ListOfAMissingArchiveStoresTheErrorInANewVariable) {
  Run(L"List 7Zip Archive", {L"C:\\no such folder\\missing.7z", L"", L"listed"});
  // Only the start is compared; the variable named as listed is read back in capitals.
  const std::wstring value = GetVariable(L"LISTED");
  EXPECT_EQ(value.rfind(L"#ERROR\\#", 0), 0u) << WideToUtf8(value);
}

TEST_F(ArchiveStatementTest, CompressMethodMustBeAnInteger) {
  EXPECT_THROW(Run(L"Compress 7Zip Archive", {L"C:\\x.7z", L"", L"C:\\a.txt", L"", L"fast", L"", L"", L"", L"",
                                               L"RESULT"}),
               Exception);
}

}  // namespace
}  // namespace zov
