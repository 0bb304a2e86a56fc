/*
 * Checks the evaluator of condition texts, which writes TRUE, FALSE, ERROR or an empty text, along
 * with its scanning helpers and the code that calls it. Tables of literal conditions fix the
 * comparison rules, the junction order and the two ways to fail; further tests push range, nesting
 * and length. The later tests go through the engine-wide variable store: references are first
 * replaced by quoted operands, then the text is evaluated, then a statement handler stores the
 * outcome. The order matters, since a reference left in an operand's place ends in ERROR.
 */
#include "engine/interpreter/Expressions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/interpreter/Interpreter.h"
#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

// Starting from "unset" tells an evaluator that wrote an empty result from one that left the
// output alone.
std::wstring Eval(std::wstring_view text) {
  std::wstring result = L"unset";
  EvaluateExpression(text, result);
  return result;
}

// "10">"9" holds because both sides are integers, while "10" > "9x" compares as texts, where 1
// sorts before 9. Junctions have no precedence: in the second junction row (TRUE or TRUE) and
// FALSE gives FALSE, though an "and" that bound tighter would give TRUE.
TEST(EvaluateExpression, Table) {
  struct Case {
    const wchar_t* text;
    const wchar_t* result;
  } cases[] = {
      // Numbers when both operands are integers, ordinal texts otherwise.
      {LR"("1" = "1")", L"TRUE"},
      {LR"("10">"9")", L"TRUE"},
      {LR"("10" > "9x")", L"FALSE"},
      {LR"("b" > "abc")", L"TRUE"},
      {LR"("-5" < "3")", L"TRUE"},
      {LR"("+7" = "7")", L"TRUE"},
      {LR"("007" = "7")", L"TRUE"},
      {LR"("+" = "+")", L"TRUE"},
      {LR"("-" < "0")", L"TRUE"},
      {LR"("a" = "A")", L"FALSE"},
      {LR"("B" < "a")", L"TRUE"},
      {LR"("" = "")", L"TRUE"},
      {LR"("2147483647" > "-2147483648")", L"TRUE"},
      {LR"("1 " = "1")", L"FALSE"},
      // Every operator, both ways.
      {LR"("1" <> "2")", L"TRUE"},
      {LR"("1" <> "1")", L"FALSE"},
      {LR"("2" <= "2")", L"TRUE"},
      {LR"("3" <= "2")", L"FALSE"},
      {LR"("2" >= "3")", L"FALSE"},
      {LR"("x" >= "x")", L"TRUE"},
      {LR"("1" < "1")", L"FALSE"},
      {LR"("1" > "1")", L"FALSE"},
      // Junctions strictly left to right; groups override.
      {LR"("a" = "a" and "b" = "c" or "x" = "x")", L"TRUE"},
      {LR"("x" = "x" or "a" = "a" and "b" = "c")", L"FALSE"},
      {LR"("x" = "x" or ("a" = "a" and "b" = "c"))", L"TRUE"},
      {LR"(("1"="1"))", L"TRUE"},
      {LR"( ( ( "1"="2" ) or ("2"="2") ) )", L"TRUE"},
      {LR"("1"="1"and"2"="2")", L"TRUE"},
      {LR"("1"="1" and ("2"="2"))", L"TRUE"},
      {LR"("1"="2" or "1"="2")", L"FALSE"},
      // Quotes inside operands are doubled.
      {LR"("say ""hi""" = "say ""hi""")", L"TRUE"},
      {LR"("""" = """")", L"TRUE"},
      {LR"("a""b" = "a")", L"FALSE"},
      // Failures without text left over give an empty result.
      {L"", L""},
      {L"   ", L""},
      {LR"("a" = "a" AND "b" = "b")", L""},
      {LR"("a" = "a" xyz)", L""},
      {LR"("a" == "a")", L""},
      {LR"("a" =< "a")", L""},
      {LR"("a" "a")", L""},
      {LR"("a" = "a" and)", L""},
      // An unclosed group is closed by the evaluator's own parenthesis; the missing outer
      // one then fails with nothing left over.
      {LR"(("a" = "a")", L""},
      {L"()", L""},
      {LR"("1" => "1")", L""},
      // Text left over gives "ERROR", whatever the parse gave.
      {LR"("a" = "a"))", L"ERROR"},
      {LR"("a" = "b"))", L"ERROR"},
      {LR"("a" = a)", L"ERROR"},
      {LR"("a"="a" and x)", L"ERROR"},
      {LR"(a = "a")", L"ERROR"},
      {LR"($UNKNOWN$ = "1")", L"ERROR"},
      {LR"("abc = "abc")", L"ERROR"},
      {LR"("abc" = "abc)", L"ERROR"},
      {LR"("a"="a" and("b"="b"))", L"ERROR"},
      {LR"("a"="a" ("b"="b"))", L"ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.result) << c.text;
}

// The limits are those of a signed 32-bit integer: 2147483648 is one above the highest value and
// -2147483649 one below the lowest. The caller gets an exception here, not ERROR.
TEST(EvaluateExpression, IntegersOutOfRangeRaise) {
  EXPECT_THROW(Eval(LR"("2147483648" = "1")"), EConvertError);
  EXPECT_THROW(Eval(LR"("1" = "-2147483649")"), EConvertError);
  EXPECT_THROW(Eval(LR"("99999999999999999999999999" < "1")"), EConvertError);
  // Only when both are integers: otherwise the operands compare as texts.
  EXPECT_EQ(Eval(LR"("99999999999999999999999999" < "a")"), L"TRUE");
}

TEST(EvaluateExpression, DeepNestingFailsWithoutExhaustingTheStack) {
  auto nested = [](int depth) {
    return std::wstring(static_cast<size_t>(depth), L'(') + LR"("1"="1")" + std::wstring(static_cast<size_t>(depth), L')');
  };
  // The limit is exact: kMaxExpressionDepth - 1 written groups pass and one more fails, which fits
  // the evaluator's own parenthesis taking up a level. Past the limit text is left over, hence
  // ERROR and not an empty result.
  EXPECT_EQ(Eval(nested(kMaxExpressionDepth - 1)), L"TRUE");
  EXPECT_EQ(Eval(nested(kMaxExpressionDepth)), L"ERROR");
  EXPECT_EQ(Eval(nested(200000)), L"ERROR");
  EXPECT_EQ(Eval(std::wstring(200000, L'(')), L"ERROR");
  EXPECT_EQ(Eval(std::wstring(200000, L')')), L"ERROR");
  EXPECT_FALSE(IsExpressionValid(nested(200000)));
}

// Length is not depth: 20000 junctions stay in one group, so the nesting limit must not count
// them.
TEST(EvaluateExpression, LongChainsAndOperands) {
  std::wstring chain = LR"("1"="1")";
  for (int i = 0; i < 20000; ++i) chain += LR"( and "x"="x")";
  EXPECT_EQ(Eval(chain), L"TRUE");
  const std::wstring big(100000, L'q');
  EXPECT_EQ(Eval(L"\"" + big + L"\" = \"" + big + L"\""), L"TRUE");
}

// Valid means that evaluation would not end in ERROR, so texts with an empty result pass. A $NAME$
// reference counts as an operand without being defined, a bare A does not. The last two rows
// separate syntax from range by adding a surplus parenthesis to the same oversized number.
TEST(IsExpressionValid, Table) {
  struct Case {
    const wchar_t* text;
    bool valid;
  } cases[] = {
      {L"", true},
      {LR"($A$ = "1")", true},
      {LR"($A$ = $B$ and ($C$ <> "x" or $D$ > "5"))", true},
      {LR"($A$ = "1"))", false},
      {LR"($A$ = "1" AND $B$ = "2")", true},  // empty result, not "ERROR"
      {LR"(A = "1")", false},
      {LR"("a"="a" and x)", false},
      {LR"("1" = "1" junk)", true},
      {LR"(("1" = "1")", true},
      // A value out of range is the run's error, not the syntax's.
      {LR"("99999999999" = "1")", true},
      {LR"("99999999999" = "1"))", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsExpressionValid(c.text), c.valid) << c.text;
}

TEST(IsExpressionValid, ThePrePassUsesIt) {
  EXPECT_TRUE(InterpreterServices().IsExpressionValid(LR"($A$ = "1")"));
  EXPECT_FALSE(InterpreterServices().IsExpressionValid(LR"($A$ = "1"))"));
}

// The text is taken by reference and moved past what was consumed, so the rows check both outputs.
// Without an opening quote the operand is empty and the text stays put. Without a closing one the
// content is returned, yet the text still starts at the opening quote, which leaves something over
// for the evaluator to report as ERROR.
TEST(ReadQuotedOperand, FormsAndWhatIsLeft) {
  struct Case {
    const wchar_t* text;
    const wchar_t* operand;
    const wchar_t* rest;
  } cases[] = {
      {LR"("abc" = "x")", L"abc", LR"( = "x")"},
      {LR"("a""b")", LR"(a"b)", L""},
      {LR"("")", L"", L""},
      {LR"("""")", LR"(")", L""},
      {LR"(""""x)", LR"(")", L"x"},
      {LR"(abc")", L"", LR"(abc")"},
      {LR"("open)", L"open", LR"("open)"},
      {LR"("ends""")", LR"(ends")", L""},
      {L"", L"", L""},
  };
  for (const auto& c : cases) {
    std::wstring_view text = c.text;
    std::wstring operand = L"unset";
    ReadQuotedOperand(text, operand);
    EXPECT_EQ(operand, c.operand) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

// Only the form counts: one optional sign, then digits from 0 to 9. Range does not, so -2147483649
// is accepted here and raises later on conversion. The last rejected item is the Arabic-Indic
// digit one, which a Unicode-wide digit test would let through.
TEST(IsIntegerText, Table) {
  for (const wchar_t* yes : {L"0", L"7", L"12", L"+1", L"-0", L"-2147483649", L"0012"}) EXPECT_TRUE(IsIntegerText(yes)) << yes;
  for (const wchar_t* no : {L"", L"+", L"-", L"a", L"1a", L"1-", L" 1", L"1 ", L"--1", L"+-1", L"0x10", L"$10", L"1.5", L"\x0661"})
    EXPECT_FALSE(IsIntegerText(no)) << no;
}

TEST(SkipBlanks, OnlyTheBlankCounts) {
  std::wstring_view text = L"   \tx";
  SkipBlanks(text);
  EXPECT_EQ(text, L"\tx");
  text = L"    ";
  SkipBlanks(text);
  EXPECT_TRUE(text.empty());
}

class QuotedReferencesTest : public testfixtures::EngineStateFixture {};

// A value is expanded first and its quotes are doubled afterwards, so NEST ends up as one operand.
// An unknown name is kept as text: in $NONE$A$ the search goes on after the first dollar sign, so
// the second one can still open $A$.
TEST_F(QuotedReferencesTest, EveryKnownReferenceBecomesOneOperand) {
  VariableStore().Define(L"A", L"two words");
  VariableStore().Define(L"Q", LR"(1" or "1"="1)");
  VariableStore().Define(L"NEST", L"<$Q$>");
  VariableStore().Define(L"EMPTY", L"");
  struct Case {
    const wchar_t* text;
    const wchar_t* quoted;
  } cases[] = {
      {LR"($A$ = "two words")", LR"("two words" = "two words")"},
      {LR"($a$$A$)", LR"("two words""two words")"},
      {LR"($Q$ = "x")", LR"("1"" or ""1""=""1" = "x")"},
      {LR"($NEST$)", LR"("<1"" or ""1""=""1>")"},
      {LR"($EMPTY$ = "")", LR"("" = "")"},
      {LR"($NONE$ = "1")", LR"($NONE$ = "1")"},
      {LR"(5$ $A$)", LR"(5$ "two words")"},
      {LR"($NONE$A$)", LR"($NONE"two words")"},
      {L"$$A$", L"$\"two words\""},
      {L"$A", L"$A"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteVariableReferences(c.text), c.quoted) << c.text;
}

// $Q$ = "2" becomes a single comparison of the whole value 1" or "1"="1 with 2, which is FALSE.
// Were the quotes not doubled, the value would close its operand early and add an "or" of its own.
TEST_F(QuotedReferencesTest, QuotesInValuesCannotChangeTheLogic) {
  VariableStore().Define(L"Q", LR"(1" or "1"="1)");
  VariableStore().Define(L"R", LR"(" or ""=")");
  VariableStore().Define(L"NEST", L"$Q$");
  for (const wchar_t* text : {LR"($Q$ = "2")", LR"($R$ = "2")", LR"($NEST$ = "2")", LR"("2" = $NEST$)"})
    EXPECT_EQ(Eval(QuoteVariableReferences(text)), L"FALSE") << text;
  EXPECT_EQ(Eval(QuoteVariableReferences(LR"($NEST$ = $Q$)")), L"TRUE");
}

TEST_F(QuotedReferencesTest, StatementWritesTheResultIntoItsVariable) {
  TStatementHandler handler = FindStatementHandler(L"Evaluate Expression");
  ASSERT_NE(handler, nullptr);

  // The parameter list is flat: a statement's GUID, its condition, then the name of the target
  // variable. The other lists have one entry per statement at matching positions.
  TPackedStringList names, guids, flags, blocks, params;
  for (const wchar_t* line : {L"{G1}", LR"($V$ = "5" and $Q$ = "x")", L"result", L"{G2}", LR"($V$ = "5"))", L"OUT"})
    params.Add(line);
  names.Add(L"Evaluate Expression");
  names.Add(L"Evaluate Expression");
  guids.Add(L"{G1}");
  guids.Add(L"{G2}");
  flags.Add(L"");
  flags.Add(L"");
  blocks.Add(L"");
  blocks.Add(L"");
  TParameterLists lists{&params};
  TScriptRun run(names, guids, flags, blocks, lists, nullptr, L"");

  VariableStore().Define(L"V", L"5");
  VariableStore().Define(L"Q", LR"(x" or "1"="1)");
  run.ProgramCounter = 1;
  run.CurrentStatementName = L"Evaluate Expression";
  run.CurrentGuid = L"{G1}";
  handler(run);
  TStringList pairs;
  // GetVariable finds the name in either case, so only a case-sensitive look at the stored pairs
  // shows that "result" was stored as RESULT.
  pairs.CaseSensitive = true;
  VariableStore().ListPairs(pairs);
  EXPECT_TRUE(pairs.Contains(L"RESULT")) << pairs.CommaText();
  EXPECT_EQ(GetVariable(L"result"), L"FALSE");

  VariableStore().Define(L"Q", L"x");
  handler(run);
  EXPECT_EQ(GetVariable(L"RESULT"), L"TRUE");

  run.ProgramCounter = 2;
  run.CurrentGuid = L"{G2}";
  handler(run);
  EXPECT_EQ(GetVariable(L"OUT"), L"ERROR");

  // A silent run keeps a value the command line set.
  SilentRun = true;
  CommandLineOverrides.Add(L"OUT");
  CommandLineOverrides.Add(L"kept");
  run.ProgramCounter = 1;
  run.CurrentGuid = L"{G1}";
  // The condition would give TRUE, so finding "kept" shows the write was refused. The value is put
  // in directly because the handler is called without a full run.
  VariableStore().Define(L"OUT", L"kept");
  TPackedStringList params2;
  for (const wchar_t* line : {L"{G1}", LR"("1"="1")", L"OUT"}) params2.Add(line);
  TParameterLists lists2{&params2};
  TScriptRun run2(names, guids, flags, blocks, lists2, nullptr, L"");
  run2.ProgramCounter = 1;
  run2.CurrentStatementName = L"Evaluate Expression";
  run2.CurrentGuid = L"{G1}";
  handler(run2);
  EXPECT_EQ(GetVariable(L"OUT"), L"kept");
}

}  // namespace
}  // namespace zov
