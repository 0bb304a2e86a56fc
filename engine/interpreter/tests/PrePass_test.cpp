/*
 * Feeds small in-memory scripts to PrecompileScript and checks both of its outputs, the returned
 * code and the message. TTestScript splits lines such as "If|X|0|1" into the parallel lists the
 * pass reads, so a statement's position in the script is also its index in those lists. One
 * parameterized test walks a table of cases. Two further tests cover what a table row cannot
 * express: replacing the expression evaluator, and reading the label table and reserved variables
 * that a successful pass leaves behind.
 */
#include "engine/interpreter/PrePass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/tests/TestScript.h"

namespace zov {
namespace {

using testing::TTestScript;

// The two results that are not a statement index. kCount is expected when a block is still open at
// the end of the script, where no single statement can be blamed; the message then tells which
// closing statement is short.
constexpr int kOk = PrecompileSuccess;
constexpr int kCount = PrecompileUnbalanced;
// Success also writes a message, so passing cases compare against this text and not against an
// empty string.
const wchar_t* const kFine = L"Script compiled successfully";

// One script with the outcome it must give. A failing statement is reported by its zero-based
// position, and comments count as positions: {"Comment", "End"} fails with 1, the index of "End".
struct PrecompileCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // characters that googletest accepts there.
  const char* name;
  std::vector<std::wstring> script;
  // Either kOk, kCount or the index of the statement at which the pass stops.
  int result;
  std::wstring message;
};

// Order inside a script matters in these rows. "If|Y|0|1" ahead of "Set Variable|Y|1" fails at 0,
// because Y is not yet defined when the condition is checked, while operator 5 tests for
// definition and so passes. The suffix "$ZOVA$ZOVA$TRUE" on a Set Variable name makes it count
// from the start, even when that statement is commented out; a lower-case "true" does not. A loop
// variable exists only between its For Each and Next, so a later loop may take the same name, but
// a nested one may not.
const std::vector<PrecompileCase> kCases = {
    {"Balanced", {L"Set Variable|X|1", L"If|X|0|1", L"End"}, kOk, kFine},
    {"IfWithoutEnd", {L"Set Variable|X|1", L"If|X|0|1"}, kCount, L"Insufficient END statements"},
    {"WhileWithoutWend", {L"Set Variable|X|1", L"While|X|0|1"}, kCount, L"Insufficient WEND statements"},
    {"RepeatWithoutUntil", {L"Repeat"}, kCount, L"Insufficient UNTIL statements"},
    {"ForEachWithoutNext", {L"For Each|I|,|a"}, kCount, L"Insufficient NEXT statements"},
    {"EndWithoutIf", {L"Comment", L"End"}, 1, L"IF conditional closed outside of IF conditional scope"},
    {"EndInsideALoopOpenedInTheBranch",
     {L"Set Variable|X|1", L"If|X|0|1", L"While|X|0|1", L"End", L"Wend"}, 3,
     L"IF conditional closed outside of LOOP scope"},
    {"WendInsideAnIfOpenedInTheLoop",
     {L"Set Variable|X|1", L"While|X|0|1", L"If|X|0|1", L"Wend", L"End"}, 3,
     L"WHILE loop closed outside of CONDITIONAL or REPEAT or FOR EACH loop scope"},
    {"WendWithoutWhile", {L"Wend"}, 0, L"WHILE loop closed outside of WHILE loop scope"},
    {"UntilInsideAnIfOpenedInTheLoop",
     {L"Set Variable|X|1", L"Repeat", L"If|X|0|1", L"Until|X|0|1", L"End"}, 3,
     L"REPEAT loop closed outside of CONDITIONAL or WHILE or FOR EACH loop scope"},
    {"UntilWithoutRepeat", {L"Set Variable|X|1", L"Until|X|0|1"}, 1, L"REPEAT loop closed outside of REPEAT loop scope"},
    {"NextWithoutForEach", {L"Next"}, 0, L"FOR EACH loop closed outside of FOR EACH loop scope"},
    {"NextInsideARepeatOpenedInTheLoop", {L"For Each|I|,|a", L"Repeat", L"Next", L"Until|I|0|1"}, 2,
     L"FOR EACH loop closed outside of CONDITIONAL or REPEAT or WHILE loop scope"},
    {"NestedForEachReusesItsVariable", {L"For Each|I|,|a", L"For Each|I|,|b", L"Next", L"Next"}, 1,
     L"FOR EACH variable re-used inside nested FOR EACH loop"},
    {"BreakOutsideLoops", {L"Break"}, 0, L"Break not allowed outside of LOOP scope"},
    {"ContinueAfterTheLoopClosed", {L"Set Variable|X|1", L"Repeat", L"Until|X|0|1", L"Continue"}, 3,
     L"Continue not allowed outside of LOOP scope"},
    {"CommentedBlocksAreInvisible", {L"//If|X|0|1", L"//Wend", L"//Break"}, kOk, kFine},
    {"CommentedLabelStillCounts", {L"Label|start", L"//Label|START"}, 1, L"LABEL re-defined: START"},
    {"GoToUnknownLabel", {L"Label|a", L"GoTo Label|b"}, 1, L"LABEL undefined: b"},
    {"GoToLabelIgnoresCase", {L"GoTo Label|Later", L"Label|LATER"}, kOk, kFine},
    {"IfOnAVariableDefinedLater", {L"If|Y|0|1", L"End", L"Set Variable|Y|1"}, 0, L"Variable not defined: Y"},
    {"DefinedTestNeedsNoDefinition", {L"If|Y|5||FALSE", L"End", L"Set Variable|Y|1"}, kOk, kFine},
    {"IfOnAReferenceToAVariable", {L"Set Variable|Y|1", L"If|$Y$|0|1", L"End"}, kOk, kFine},
    {"ComparisonWithAnUndefinedReference", {L"Set Variable|Y|1", L"If|Y|0|$Z$", L"End"}, 1,
     L"Variable not defined: $Z$"},
    {"BothSidesUndefinedNamesTheComparison", {L"While|Q|0|$Z$", L"Wend"}, 0, L"Variable not defined: $Z$"},
    {"ConditionWithoutVariable", {L"If||0|1", L"End"}, 0, L"Variable required"},
    {"DialogInsideWizardLoop", {L"Wizard Loop", L"Display Dialog|D1", L"Comment", L"Ignore", L"End"}, kOk, kFine},
    {"OtherStatementInsideWizardLoop", {L"Wizard Loop", L"Display Dialog|D1", L"Set Variable|X|1", L"End"}, 2,
     L"Statements other than DISPLAY DIALOG not allowed inside WIZARD LOOP"},
    {"WizardLoopInsideAnIfInsideAWhile",
     {L"Set Variable|X|1", L"While|X|0|1", L"If|X|0|1", L"Wizard Loop", L"Display Dialog|D1", L"End", L"End",
      L"Wend"},
     kOk, kFine},
    {"LoopVariableLivesInsideItsLoopOnly",
     {L"For Each|I|,|a", L"If|I|0|a", L"End", L"Next", L"For Each|I|,|b", L"Next"}, kOk, kFine},
    {"LoopVariableAfterItsLoop", {L"For Each|I|,|a", L"Next", L"If|I|0|1", L"End"}, 2, L"Variable not defined: I"},
    {"LoopVariableDefinedBefore", {L"Set Variable|I|1", L"For Each|I|,|a", L"Next"}, 1,
     L"FOR EACH variable previously defined outside FOR EACH loop"},
    {"LoopVariableRequired", {L"For Each||,|a", L"Next"}, 0, L"Variable required"},
    {"DialogWithoutName", {L"Display Dialog|"}, 0, L"Dialog name not specified"},
    {"DialogResultVariableUndefined", {L"Display Dialog|D1|||NOPE"}, 0, L"Variable not defined: NOPE"},
    {"WebMediaBlockName", {L"Web Media Block|a*b|http://x"}, 0, L"Web Media Block name must be a legal file name"},
    {"WebMediaBlockWithoutUrl", {L"Web Media Block|block|"}, 0, L"Web Media Block must have at least one download URL"},
    {"DeleteFilesWithoutMode", {L"Delete Files|a|b|FALSE|no"}, 0, L"At least one delete mode must be selected"},
    {"DeleteFilesWithAMode", {L"Delete Files|a|b|FALSE|true"}, kOk, kFine},
    {"InstallFilesWithoutTarget", {L"Install Files|a|b|"}, 0,
     L"A target folder must be specified for files that are being installed.\rThe value $TARGETDIR$ represents the "
     L"destination folder chosen by the user."},
    {"MarkedSetVariableDefinesEarly", {L"If|Y|0|1", L"End", L"//Set Variable|Y$ZOVA$ZOVA$TRUE|v"}, kOk, kFine},
    {"MarkerNeedsExactlyTrue", {L"If|Y|0|1", L"End", L"Set Variable|Y$ZOVA$ZOVA$true|v"}, 0,
     L"Variable not defined: Y"},
    {"SetVariableWithoutName", {L"Set Variable|$ZOVA$ZOVA$TRUE|v"}, 0, L"Variable required"},
    {"MathematicsTargetRequired", {L"Mathematics|1|2|1|"}, 0, L"Variable required"},
    {"MathematicsWithoutTarget", {L"Mathematics|1||13|"}, kOk, kFine},
    {"ParseStringWithoutTargets", {L"Parse String|a|b|||"}, 0, L"Variable required"},
    {"OutputVariableAsReference", {L"Get Environment|PATH|$P$", L"If|P|0|x", L"End"}, kOk, kFine},
    {"ReadRegistryTargetBeforeBar", {L"Read Registry|R|key", L"If|R|0|1", L"End"}, kOk, kFine},
    {"ReadRegistryWithoutTarget", {L"Read Registry||key"}, 0, L"Variable required"},
    {"ConvertPathNeedsADefinedVariable", {L"Convert Path|Q|x"}, 0, L"Variable not defined: Q"},
    {"SystemRestoreNeedsItsResultWhenOn", {L"System Restore|TRUE|x|"}, 0, L"Variable required"},
    {"SystemRestoreOff", {L"System Restore|FALSE|x|"}, kOk, kFine},
    {"ReservedVariablesAreDefined", {L"If|GPOPATH|0|FALSE", L"End", L"If|$NATIVE_ENGINE$|0|x", L"End"}, kOk, kFine},
};

// Joins the engine state fixture with the case parameter, so GetParam works beside whatever
// variables and labels the pass touches.
class PrecompileTest : public testfixtures::EngineStateFixture, public ::testing::WithParamInterface<PrecompileCase> {};

// Has no parameter; it serves tests that need their own setup or look at state after the pass.
class PrecompileExtraTest : public testfixtures::EngineStateFixture {};

TEST_P(PrecompileTest, ResultAndMessage) {
  const PrecompileCase& c = GetParam();
  TTestScript script;
  // Add strips a leading "//" and records it as a flag, yet still appends the statement, so
  // commented lines keep their index and the expected positions match the order written in the
  // table.
  for (const std::wstring& line : c.script) script.Add(line);
  std::wstring message;
  // The pass reports through two channels, the return value and the message argument. Both are
  // compared, since several different errors share an index such as 0.
  EXPECT_EQ(PrecompileScript(script.Names, script.Guids, script.Flags, message, script.Lists), c.result);
  EXPECT_EQ(message, c.message);
}

// The generator names tests after their row, as in
// Scripts/PrecompileTest.ResultAndMessage/Balanced, so a failure points at its case without
// counting rows.
INSTANTIATE_TEST_SUITE_P(Scripts, PrecompileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PrecompileCase>& info) { return info.param.name; });

// Shows that the pass hands expression syntax to the IsExpressionValid service and turns a refusal
// into an error at the statement's index.
TEST_F(PrecompileExtraTest, ExpressionsAreCheckedByTheEvaluator) {
  // InterpreterServices returns shared state by reference, so a full copy is kept to put back
  // afterwards.
  TInterpreterServices saved = InterpreterServices();
  std::wstring checked;
  // The lambda captures the local "checked" by reference and must not outlive this test. It
  // refuses whatever it is given, so the error below depends on the service's answer and not on
  // the text itself.
  InterpreterServices().IsExpressionValid = [&](const std::wstring& expression) {
    checked = expression;
    return false;
  };
  TTestScript script{L"Evaluate Expression|1 +|RESULT"};
  std::wstring message;
  EXPECT_EQ(PrecompileScript(script.Names, script.Guids, script.Flags, message, script.Lists), 0);
  EXPECT_EQ(message, L"Syntax error in expression. Please review the help topic \"Evaluate Expression\" for the "
                     L"correct syntax.");
  // The service must receive the first parameter alone, without the target variable RESULT.
  EXPECT_EQ(checked, L"1 +");
  // Restored before the second script so that it runs with the original evaluator. The checks
  // above use EXPECT, not ASSERT, because an early return would skip this line and leave a
  // dangling capture behind.
  InterpreterServices() = saved;

  // Here the expression is followed by an empty target name, which is an error of its own. The
  // message variable still holds the earlier text, so the comparison also proves that it is
  // overwritten.
  TTestScript missing{L"Evaluate Expression|1|"};
  EXPECT_EQ(PrecompileScript(missing.Names, missing.Guids, missing.Flags, message, missing.Lists), 0);
  EXPECT_EQ(message, L"Variable required");
}

TEST_F(PrecompileExtraTest, LabelsAndReservedValues) {
  TTestScript script{L"Label|first", L"//Label|Second"};
  std::wstring message;
  // ASSERT stops the test here on failure, as the checks below read state that is only meaningful
  // after a completed pass.
  ASSERT_EQ(PrecompileScript(script.Names, script.Guids, script.Flags, message, script.Lists), kOk);
  // Labels are stored in upper case, which is what lets GoTo Label ignore case: "first" becomes
  // FIRST. The commented "Second" is entered too, giving two entries.
  EXPECT_EQ(LabelTable.size(), 2u);
  EXPECT_TRUE(LabelTable.count(L"FIRST"));
  EXPECT_TRUE(LabelTable.count(L"SECOND"));
  // The script sets no variables, so these values do not come from its statements.
  EXPECT_EQ(GetVariable(L"NATIVE_ROLLBACK"), L"TRUE");
  EXPECT_EQ(GetVariable(L"NATIVE_ERROR"), L"PROMPT");
  EXPECT_EQ(GetVariable(L"NATIVE_PROGRESS"), L"0");
  // Only the existence of this variable is checked; its value is left open.
  EXPECT_TRUE(IsVariableDefined(L"SAVEDATA"));
}

}  // namespace
}  // namespace zov
