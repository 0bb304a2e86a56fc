/*
 * Checks how script conditions are evaluated and how dotted versions are compared. Each table row
 * stores its left operand in a variable, then evaluates the same condition through the plain name
 * and through a $ reference, expecting equal answers. Separate tests cover the definition test,
 * expansion of nested references, and the version helpers that consume a string part by part.
 */
#include "engine/interpreter/ScriptBlocks.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

// One condition with its expected answer. Operands are texts, but two integers are compared as
// numbers: "07" equals "7", and "17" does not contain "7" under operator 1, although "abc"
// contains "b".
struct ConditionCase {
  const wchar_t* left;  // value of the variable L
  const wchar_t* op;
  const wchar_t* right;
  // "TRUE", "true" and "-1" invert the answer, while an empty text or "FALSE" leaves it alone.
  const wchar_t* negate;
  bool expected;
};

// Also used by plain TEST_F tests below, which have no parameter and so must not call GetParam.
class ConditionTest : public testfixtures::EngineStateFixture, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(ConditionTest, Evaluates) {
  const ConditionCase& c = GetParam();
  SetVariable(L"L", c.left, L"");
  // Needed by the row whose right side is "$R$", which must expand to "abc" before comparing.
  SetVariable(L"R", L"abc", L"");
  EXPECT_EQ(EvaluateConditionTexts(L"L", c.op, c.right, c.negate), c.expected)
      << c.left << L" " << c.op << L" " << c.right << L" " << c.negate;
  EXPECT_EQ(EvaluateConditionTexts(L"$L$", c.op, c.right, c.negate), c.expected) << L"as a reference";
}

INSTANTIATE_TEST_SUITE_P(
    Operators, ConditionTest,
    ::testing::Values(
        // Integers compare as numbers for every operator but "6".
        ConditionCase{L"7", L"0", L"7", L"", true}, ConditionCase{L"07", L"0", L"7", L"", true},
        ConditionCase{L"7", L"1", L"7", L"", true}, ConditionCase{L"17", L"1", L"7", L"", false},
        ConditionCase{L"7", L"3", L"7", L"", true}, ConditionCase{L"7", L"4", L"7", L"", true},
        ConditionCase{L"10", L"2", L"9", L"", true}, ConditionCase{L"9", L"2", L"10", L"", false},
        ConditionCase{L"-3", L"2", L"-4", L"", true},
        // Texts.
        ConditionCase{L"abc", L"0", L"abc", L"", true}, ConditionCase{L"abc", L"0", L"ABC", L"", false},
        ConditionCase{L"abc", L"1", L"b", L"", true}, ConditionCase{L"abc", L"1", L"B", L"", false},
        ConditionCase{L"abc", L"1", L"", L"", false}, ConditionCase{L"b", L"2", L"abc", L"", true},
        ConditionCase{L"B", L"2", L"a", L"", false}, ConditionCase{L"aBc", L"3", L"Bc", L"", true},
        ConditionCase{L"aBc", L"3", L"x", L"", false}, ConditionCase{L"abc", L"4", L"ABC", L"", true},
        ConditionCase{L"abc", L"4", L"abd", L"", false},
        // The comparison value expands its references.
        ConditionCase{L"abc", L"0", L"$R$", L"", true},
        // Versions.
        ConditionCase{L"1.2.10", L"6", L"1.2.9", L"", true}, ConditionCase{L"1.2", L"6", L"1.2.0.0", L"", false},
        ConditionCase{L"2", L"6", L"1.9.9.9", L"", true}, ConditionCase{L"1.2.3.4.9", L"6", L"1.2.3.4", L"", false},
        // Negation inverts every operator, also one that names none.
        ConditionCase{L"abc", L"0", L"abc", L"TRUE", false}, ConditionCase{L"abc", L"9", L"abc", L"", false},
        ConditionCase{L"abc", L"9", L"abc", L"true", true}, ConditionCase{L"abc", L"9", L"abc", L"-1", true}));

TEST_F(ConditionTest, DefinedTestsTheNameAsWritten) {
  // An empty value still counts as defined, which separates L from M, a name that is never set.
  SetVariable(L"L", L"", L"");
  EXPECT_TRUE(EvaluateConditionTexts(L"L", L"5", L"", L"FALSE"));
  EXPECT_FALSE(EvaluateConditionTexts(L"M", L"5", L"", L"FALSE"));
  EXPECT_TRUE(EvaluateConditionTexts(L"M", L"5", L"", L"TRUE"));
}

TEST_F(ConditionTest, VariableValueIsExpandedBeforeComparing) {
  SetVariable(L"INNER", L"x", L"");
  // L reads as "$INNER$y", and expanding INNER gives "xy", the text compared below.
  SetVariable(L"L", L"$INNER$y", L"");
  EXPECT_TRUE(EvaluateConditionTexts(L"L", L"0", L"xy", L""));
  // An undefined variable reads as empty.
  EXPECT_TRUE(EvaluateConditionTexts(L"NOPE", L"0", L"", L""));
}

TEST(VersionTest, PartsAndErrors) {
  // Each call removes the part it returns from this string, so the order of the calls matters: 1,
  // then 22, then the rest.
  std::wstring text = L"1.22.x";
  EXPECT_EQ(ExtractVersionPart(text), 1);
  EXPECT_EQ(ExtractVersionPart(text), 22);
  EXPECT_EQ(ExtractVersionPart(text), 0);  // the last part is no integer
  EXPECT_EQ(ExtractVersionPart(text), 0);  // exhausted
  // Unlike a final "x", which yields 0, a non-numeric part with more text after it throws.
  text = L"a.1";
  EXPECT_THROW(ExtractVersionPart(text), Exception);
  EXPECT_THROW(IsVersionGreater(L"1.x.2", L"1.0"), Exception);
  // The comparison is strict, so equal versions give false; parts compare as numbers, which puts
  // 1.10 above 1.9.
  EXPECT_FALSE(IsVersionGreater(L"1.2.3", L"1.2.3"));
  EXPECT_TRUE(IsVersionGreater(L"1.10", L"1.9"));
  EXPECT_FALSE(IsVersionGreater(L"", L"0.0.0.0"));
}

}  // namespace
}  // namespace zov
