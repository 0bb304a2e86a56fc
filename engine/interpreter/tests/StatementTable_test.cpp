/*
 * Checks the table that maps built-in statement names to handlers and rules. Handlers can be
 * replaced at run time, while the name list, the checks made by PrecompileScript and the storeOnly
 * flag stay as they are. Bindings are shared by the whole process, so tests that replace one save
 * the old handler and register it again.
 */
#include "engine/interpreter/StatementTable.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/VariableStore.h"
#include "engine/interpreter/PrePass.h"
#include "engine/interpreter/tests/TestScript.h"
#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

using testing::TTestScript;

TEST(StatementTableTest, HoldsTheBuiltInNamesCaseSensitively) {
  // Pins the table size, so adding or removing a statement means changing this number too.
  EXPECT_EQ(StatementTableSize, 133);
  EXPECT_TRUE(IsBuiltInStatement(L"Set Variable"));
  EXPECT_FALSE(IsBuiltInStatement(L"set variable"));
  // Registration only rebinds known names; it returns false for others.
  EXPECT_FALSE(RegisterStatementHandler(L"No Such Statement", &RunNothing));
  const TStatementHandler before = FindStatementHandler(L"Create User");
  EXPECT_TRUE(RegisterStatementHandler(L"Create User", &RunNothing));
  EXPECT_EQ(FindStatementHandler(L"Create User"), &RunNothing);
  RegisterStatementHandler(L"Create User", before);
}

// Tests and modules that bind a handler of their own still get the statement's checks.
TEST(StatementTableTest, ABoundHandlerKeepsThePrePassRuleAndTheStoreFlag) {
  // There is no fixture here, so the test creates the variable store itself before the pass runs.
  CreateVariableStore();
  const TStatementHandler dialog = FindStatementHandler(L"Display Dialog");
  const TStatementHandler setVariable = FindStatementHandler(L"Set Variable");
  ASSERT_TRUE(RegisterStatementHandler(L"Display Dialog", &RunNothing));
  ASSERT_TRUE(RegisterStatementHandler(L"Set Variable", &RunNothing));
  // Both statements are invalid, but the pass stops at index 0, so the dialog rule needs its own
  // script below.
  TTestScript script{L"Set Variable|$ZOVA$ZOVA$TRUE|v", L"Display Dialog|"};
  std::wstring message;
  EXPECT_EQ(PrecompileScript(script.Names, script.Guids, script.Flags, message, script.Lists), 0);
  EXPECT_EQ(message, L"Variable required");
  TTestScript dialogOnly{L"Display Dialog|"};
  EXPECT_EQ(PrecompileScript(dialogOnly.Names, dialogOnly.Guids, dialogOnly.Flags, message, dialogOnly.Lists), 0);
  EXPECT_EQ(message, L"Dialog name not specified");
  EXPECT_TRUE(FindStatementEntry(L"Set Variable")->storeOnly);
  EXPECT_FALSE(FindStatementEntry(L"Display Dialog")->storeOnly);
  RegisterStatementHandler(L"Display Dialog", dialog);
  RegisterStatementHandler(L"Set Variable", setVariable);
}

// Every family has landed: a built-in statement without its handler would end a run with
// "Statement not available in this build".
TEST(StatementTableTest, EveryBuiltInStatementHasItsHandler) {
  // EXPECT lets the loop continue, so one run lists all names lacking a handler.
  for (std::wstring_view name : StatementTable)
    EXPECT_NE(FindStatementHandler(name), nullptr) << WideToUtf8(std::wstring(name));
}

}  // namespace
}  // namespace zov
