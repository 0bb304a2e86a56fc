/*
 * Checks the variable store from outside: values go in through the free functions or the manager
 * that VariableStore() returns, and come back through reads, listings, comma text and $NAME$
 * expansion, so each route is tested against the others. Much of it is table-driven, and expansion
 * is also compared with a small model on random input. Command-line protection depends on the
 * globals SilentRun and CommandLineOverrides, which a test sets before it writes. Deferred values
 * use a counting producer that shows when, and how often, a value is worked out. The last two
 * tests do without the fixture: one creates and frees the shared store, the other builds a manager
 * of its own.
 */
#include "engine/core/VariableStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "engine/core/EngineValues.h"
#include "engine/core/ExpansionLimit.h"
#include "platform/classes/SysUtils.h"
#include "engine/core/tests/EngineStateFixture.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Define goes straight to the manager and passes no action tag, unlike SetVariable, so it suits
// plain setup. Names returns the listing as the store orders it; where several names are expected,
// the tests compare without regard to order.
class VariableStoreTest : public testfixtures::EngineStateFixture {
 protected:
  static void Define(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> vars) {
    for (const auto& [name, value] : vars) VariableStore().Define(name, value);
  }
  static std::vector<std::wstring> Names() {
    TStringList names;
    VariableStore().ListNames(names);
    return names.Items();
  }
};

TEST_F(VariableStoreTest, GetAndSetIgnoreCaseAndKeepFirstSpelling) {
  SetVariable(L"TargetDir", L"C:\\One\\", L"Set Variable Action");
  SetVariable(L"TARGETDIR", L"C:\\Two\\", L"Set Variable Action");
  EXPECT_THAT(Names(), ElementsAre(L"TargetDir"));
  EXPECT_EQ(GetVariable(L"targetdir"), L"C:\\Two\\");
  EXPECT_TRUE(IsVariableDefined(L"TARGETDIR"));
  // A missing name and the empty name both read as an empty string, so GetVariable cannot tell
  // undefined from empty; IsVariableDefined can.
  EXPECT_EQ(GetVariable(L"MISSING"), L"");
  EXPECT_EQ(GetVariable(L""), L"");
  // A write to the empty name is dropped without an error, so the listing still holds one name.
  SetVariable(L"", L"x", L"Set Variable Action");
  EXPECT_EQ(Names().size(), 1u);
}

TEST_F(VariableStoreTest, ChangeCountGrowsWithEveryWriteAndDeletionOnly) {
  TVariableManager& store = VariableStore();
  uint32_t seen = store.ChangeCount();
  // Each call also moves `seen` forward, so an expectation covers just the steps since the
  // previous call. Comparing with != rather than > would still notice a counter that wrapped
  // around.
  auto changed = [&] {
    const uint32_t now = store.ChangeCount();
    const bool grew = now != seen;
    seen = now;
    return grew;
  };
  SetVariable(L"A", L"x", L"Test");
  EXPECT_TRUE(changed());
  SetVariable(L"A", L"x", L"Test");  // the same value is still a write
  EXPECT_TRUE(changed());
  EXPECT_EQ(GetVariable(L"A"), L"x");
  EXPECT_TRUE(IsVariableDefined(L"A"));
  EXPECT_EQ(ExpandVariables(L"$A$"), L"x");
  EXPECT_FALSE(changed());
  store.Define(L"B", L"y");
  EXPECT_TRUE(changed());
  DeleteVariable(L"B");
  EXPECT_TRUE(changed());
  DeleteVariable(L"B");  // nothing to delete
  EXPECT_FALSE(changed());
  // The worker is joined before the count is read, so the result does not depend on timing. The
  // counter belongs to the store, not to the writing thread.
  std::thread worker([] { SetVariable(L"ZOVA_thProgress", L"5", L""); });
  worker.join();
  EXPECT_TRUE(changed());
}

TEST_F(VariableStoreTest, WatchedChangeCountFollowsOnlyTheWatchedNamesAndDeletions) {
  TVariableManager& store = VariableStore();
  store.Define(L"Logged", L"a");
  store.WatchNames({L"LOGGED", L"TIME"});
  uint32_t seen = store.WatchedChangeCount();
  auto changed = [&] {
    const uint32_t now = store.WatchedChangeCount();
    const bool grew = now != seen;
    seen = now;
    return grew;
  };
  // One action and whether it must move the watched counter. `what` is printed on failure, since
  // the loop below gives every step the same source position.
  struct Step {
    const wchar_t* what;
    std::function<void()> act;
    bool counts;
  };
  // The steps run in order and build on one another: OTHER is created by the second step so that
  // the later deletion has something to remove. That deletion counts although OTHER is not watched
  // at that moment.
  const Step steps[] = {
      {L"write of a watched name defined before the watch, in another spelling",
       [] { SetVariable(L"logged", L"b", L"Test"); }, true},
      {L"write of another name", [] { SetVariable(L"OTHER", L"x", L"Test"); }, false},
      {L"a watched name defined after the watch", [] { SetVariableChecked(L"Time", L"12", L"Test"); }, true},
      {L"its next write", [&store] { store.SetItem(L"TIME", L"13"); }, true},
      {L"reads and expansions", [] { (void)ExpandVariables(L"$TIME$ $LOGGED$ $OTHER$"); }, false},
      {L"write of a worker", [] { std::thread([] { SetVariable(L"LOGGED", L"c", L""); }).join(); }, true},
      {L"deletion of any variable", [] { DeleteVariable(L"OTHER"); }, true},
      {L"a name no longer watched", [&store, &seen] {
         // A new watch list replaces the old one, so LOGGED stops counting. `seen` is taken again
         // afterwards, so that only the write below is judged and not anything the call itself
         // does to the counter.
         store.WatchNames({L"OTHER"});
         seen = store.WatchedChangeCount();
         SetVariable(L"LOGGED", L"d", L"Test");
       }, false},
      {L"a name watched now", [] { SetVariable(L"OTHER", L"y", L"Test"); }, true},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(changed(), step.counts) << WideToUtf8(step.what);
  }
  // Leaves the store with no watched names.
  store.WatchNames({});
}

TEST_F(VariableStoreTest, OwnReferenceStoresEmpty) {
  // The value is compared with the variable's own name without regard to case, and storing empty
  // also makes the name defined.
  SetVariable(L"TARGETDIR", L"$targetdir$", L"Set Variable Action");
  EXPECT_TRUE(IsVariableDefined(L"TARGETDIR"));
  EXPECT_EQ(GetVariable(L"TARGETDIR"), L"");
  SetVariable(L"TARGETDIR", L"C:\\x\\", L"Set Variable Action");
  // The checked write follows the same rule. The path stored just before is lost: a self reference
  // does not keep the old value.
  SetVariableChecked(L"TargetDir", L"$TARGETDIR$", L"Set Variable Action");
  EXPECT_EQ(GetVariable(L"TARGETDIR"), L"");
  // Only the variable's own reference: another one, or more text, is stored as given.
  SetVariable(L"A", L"$B$", L"Set Variable Action");
  SetVariable(L"B", L"$B$x", L"Set Variable Action");
  EXPECT_EQ(GetVariable(L"A"), L"$B$");
  EXPECT_EQ(GetVariable(L"B"), L"$B$x");
}

TEST_F(VariableStoreTest, DeleteAndClear) {
  Define({{L"A", L"1"}, {L"B", L"2"}, {L"C", L"3"}});
  // Deleting ignores case as well; the next two calls name nothing that exists and must leave the
  // other variables alone.
  DeleteVariable(L"b");
  DeleteVariable(L"NOPE");
  DeleteVariable(L"");
  EXPECT_THAT(Names(), UnorderedElementsAre(L"A", L"C"));
  ClearVariables();
  EXPECT_TRUE(Names().empty());
}

// Names read again and again are found without the table; what was read before must never
// outlive a deletion or miss a write, whichever spelling reads it.
TEST_F(VariableStoreTest, NamesReadAgainSeeEveryWriteAndDeletion) {
  Define({{L"I", L"1"}, {L"LIMIT", L"9"}});
  // Repeated reads in both spellings and through both read paths, so that a remembered lookup is
  // in use before the write and the deletion that follow.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(GetVariable(L"I"), L"1");
    EXPECT_EQ(ExpandVariables(L"$I$"), L"1");
    EXPECT_EQ(GetVariable(L"i"), L"1");
    EXPECT_TRUE(IsVariableDefined(L"LIMIT"));
  }
  SetVariableChecked(L"i", L"2", L"Mathematics Action");
  EXPECT_EQ(GetVariable(L"I"), L"2");
  EXPECT_EQ(ExpandVariables(L"<$I$>"), L"<2>");
  DeleteVariable(L"I");
  EXPECT_FALSE(IsVariableDefined(L"I"));
  EXPECT_EQ(GetVariable(L"i"), L"");
  // An undefined name reads as empty through GetVariable, but expansion leaves its reference as
  // written.
  EXPECT_EQ(ExpandVariables(L"$I$"), L"$I$");
  // Many other names read in between, then the same name defined anew.
  for (int n = 0; n < 10; ++n) {
    const std::wstring name = L"V" + IntToStr(n);
    SetVariable(name, IntToStr(n), L"Set Variable Action");
    EXPECT_EQ(GetVariable(name), IntToStr(n));
  }
  SetVariable(L"I", L"3", L"Set Variable Action");
  EXPECT_EQ(GetVariable(L"I"), L"3");
  EXPECT_EQ(GetVariable(L"LIMIT"), L"9");
  // Clearing must forget remembered names too: LIMIT was read on the line above and V9 in the
  // loop.
  ClearVariables();
  EXPECT_FALSE(IsVariableDefined(L"LIMIT"));
  EXPECT_EQ(GetVariable(L"V9"), L"");
}

TEST_F(VariableStoreTest, ListPairsGivesNameValueLines) {
  Define({{L"One", L"1"}, {L"Two", L""}});
  TStringList pairs;
  // ListPairs replaces what the list held, so this line must be gone afterwards. It returns the
  // number of variables, 2, while the list gets two lines for each: a name, then its value.
  pairs.Add(L"stale");
  EXPECT_EQ(VariableStore().ListPairs(pairs), 2);
  ASSERT_EQ(pairs.Count(), 4);
  // Collected in a map because the order of the variables is not part of the contract tested here.
  std::map<std::wstring, std::wstring> got{{pairs[0], pairs[1]}, {pairs[2], pairs[3]}};
  EXPECT_EQ(got, (std::map<std::wstring, std::wstring>{{L"One", L"1"}, {L"Two", L""}}));
}

// A text and what it must become; the tables for plain, quoted and path expansion share it.
struct ExpandCase {
  const wchar_t* text;
  const wchar_t* expanded;
};

TEST_F(VariableStoreTest, ExpandTable) {
  // DOLLAR and OPENA hold unpaired dollars, so that a reference can begin inside a value and end
  // in the text after it. SELF, SAME and the two LOOP variables lead back to themselves, directly
  // or through each other.
  Define({{L"A", L"x"},
          {L"B", L"$A$y"},
          {L"Z", L"z"},
          {L"EMPTY", L""},
          {L"LONG", L"$B$-$B$-$Z$"},
          {L"SELF", L"x$SELF$"},
          {L"LOOP1", L"$LOOP2$"},
          {L"LOOP2", L"[$LOOP1$]"},
          {L"SAME", L"$SAME$"},
          {L"DOLLAR", L"$"},
          {L"OPENA", L"$A"}});
  // An inserted value is scanned again together with the text behind it. $OPENA$$ becomes $A
  // followed by $, which reads as $A$ and gives x; $OPENA$ alone has no closing dollar and stays
  // $A. For loops, $LOOP1$ becomes $LOOP2$, then [$LOOP1$], and stops there because LOOP1 is
  // already being expanded.
  const ExpandCase cases[] = {
      {L"", L""},
      {L"no references", L"no references"},
      {L"($B$)", L"(xy)"},                  // nested: B's value is expanded after insertion
      {L"$b$ and $a$", L"xy and x"},        // names ignore case
      {L"$UNKNOWN$ stays", L"$UNKNOWN$ stays"},
      {L"$UNKNOWN$Z$", L"$UNKNOWNz"},       // the closing dollar of an unknown name opens the next
      {L"$$", L"$$"},
      {L"$", L"$"},
      {L"costs 5$", L"costs 5$"},
      {L"$$A$", L"$x"},
      {L"a$EMPTY$b", L"ab"},
      {L"$LONG$", L"xy-xy-z"},
      {L"$DOLLAR$A$", L"x"},                // a "$" from a value pairs with the text after it
      {L"$DOLLAR$NOPE$", L"$NOPE$"},
      {L"$OPENA$$", L"x"},
      // Self references stop at the first repetition and stay as written.
      {L"$SELF$", L"x$SELF$"},
      {L"<$SELF$>", L"<x$SELF$>"},
      {L"$LOOP1$", L"[$LOOP1$]"},
      {L"$LOOP2$", L"[$LOOP2$]"},
      {L"$SAME$.$SAME$", L"$SAME$.$SAME$"},
      // A whole text that is one reference gives the same as any other text.
      {L"$A$", L"x"},
      {L"$B$", L"xy"},
      {L"$EMPTY$", L""},
      {L"$UNKNOWN$", L"$UNKNOWN$"},
      {L"$DOLLAR$", L"$"},
      {L"$SAME$", L"$SAME$"},
      {L"$OPENA$", L"$A"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandVariables(c.text), c.expanded) << c.text;
}

TEST_F(VariableStoreTest, ExpandQuotedTable) {
  Define({{L"A", L"two words"}, {L"Q", L"say \"hi\""}, {L"N", L"5"}, {L"EMPTY", L""}});
  // Each inserted value gets its own pair of quotes, even an empty one. Quotes already in the text
  // are left alone, and an unknown reference is neither replaced nor quoted.
  const ExpandCase cases[] = {
      {L"$A$", L"\"two words\""},
      {L"$N$ = \"5\"", L"\"5\" = \"5\""},
      {L"$Q$", L"\"say \"\"hi\"\"\""},  // inner quotes doubled, as operands are read back
      {L"$EMPTY$", L"\"\""},
      {L"$NOPE$", L"$NOPE$"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandVariablesQuoted(c.text), c.expanded) << c.text;
}

// Eight variables, each naming the one before ten times: the last would expand to 10^9
// characters. The expansion stops at the bound with its error instead of growing that far.
TEST_F(VariableStoreTest, ExpansionPastTheBoundRaisesInBothModes) {
  VariableStore().Define(L"V0", L"0123456789");
  // Each step multiplies the length by ten: V0 gives 10 characters, V1 gives 100, and V2 gives the
  // 1,000 checked at the end.
  for (int i = 1; i <= 8; ++i) {
    std::wstring value;
    for (int k = 0; k < 10; ++k) value += L"$V" + IntToStr(i - 1) + L"$";
    VariableStore().Define(L"V" + IntToStr(i), value);
  }
  // The quoted mode gets a lone reference and the plain mode one inside brackets, so the bound is
  // met both for a whole-text reference and for one within a longer text.
  for (bool quoted : {false, true}) {
    try {
      quoted ? ExpandVariablesQuoted(L"$V8$") : ExpandVariables(L"($V8$)");
      ADD_FAILURE() << "no error, quoted " << quoted;
    } catch (const Exception& e) {
      // Checks the message as well, so that some other exception does not pass for the bound.
      EXPECT_THAT(WideToUtf8(e.Message()), ::testing::HasSubstr("larger than 64 MiB"));
    }
  }
  // Below the bound the same shapes still expand in full.
  EXPECT_EQ(ExpandVariables(L"$V2$").size(), 1000u);
}

TEST_F(VariableStoreTest, TheBoundIsOnTheWholeResult) {
  // With two characters to spare, the brackets bring the result to exactly the bound, which is
  // allowed; the exclamation mark makes it one too long.
  VariableStore().Define(L"BIG", std::wstring(MaxExpansionChars - 2, L'x'));
  EXPECT_EQ(ExpandVariables(L"<$BIG$>").size(), MaxExpansionChars);
  EXPECT_THROW(ExpandVariables(L"<$BIG$>!"), Exception);
  EXPECT_THROW(ExpandVariablesQuoted(L"$BIG$!"), Exception);  // the two quotes count
  EXPECT_EQ(ExpandVariablesQuoted(L"$BIG$").size(), MaxExpansionChars);
  // One character longer: the bare value still fits, but its two quotes bring it to the bound plus
  // one.
  VariableStore().Define(L"BIG", std::wstring(MaxExpansionChars - 1, L'x'));
  EXPECT_EQ(ExpandVariables(L"$BIG$").size(), MaxExpansionChars - 1);
  EXPECT_THROW(ExpandVariablesQuoted(L"$BIG$"), Exception);
  // Drops a value that is nearly as long as the bound itself.
  VariableStore().Delete(L"BIG");
}

// The expansion without any bound, giving up after `limit` replacements.
bool UnboundedExpand(const std::map<std::wstring, std::wstring>& vars, std::wstring text, std::wstring& out,
                     int limit) {
  // Everything before p is finished output. The lookup is case-sensitive, which matches the store
  // here because the caller uses upper-case names only.
  size_t p = 0;
  for (int replaced = 0;;) {
    size_t open = text.find(L'$', p);
    if (open == std::wstring::npos) break;
    p = open;
    size_t close = text.find(L'$', p + 1);
    // Zero stands both for a missing closing dollar and for "$$"; neither is a reference, so no
    // lookup is made.
    size_t len = close == std::wstring::npos ? 0 : close - p - 1;
    auto it = len ? vars.find(text.substr(p + 1, len)) : vars.end();
    if (it != vars.end()) {
      // Past the limit the function returns false and leaves `out` untouched.
      if (++replaced > limit) return false;
      // p stays where it is, so the inserted value is scanned next, together with the text after
      // it.
      text.replace(p, len + 2, it->second);
      continue;
    }
    // Moves to the closing dollar, not past it, because it may open the next reference. In $X$A$
    // with X unknown, p goes from 0 to 2 and $A$ is found there. For "$$" it moves on by one.
    p += len + 1;
  }
  out = text;
  return true;
}

TEST_F(VariableStoreTest, BoundChangesNoExpansionThatEndsByItself) {
  // The fixed seed, used with plain remainders instead of a library distribution, gives the same
  // cases on every run, so a failure can be repeated.
  std::mt19937 rng(20240601);
  // Three of the seven characters are dollars, so references form often. The remainder of 7 below
  // leaves out the terminating null.
  const wchar_t alphabet[] = L"$$$ABCx";
  auto randomText = [&](int maxLength) {
    std::wstring s;
    for (int n = static_cast<int>(rng() % (maxLength + 1)); n > 0; --n) s += alphabet[rng() % 7];
    return s;
  };
  int ending = 0, endless = 0;
  for (int round = 0; round < 20000; ++round) {
    // Names left over from the round before would be defined in the store but not in the fresh
    // map, and the two results would differ.
    ClearVariables();
    std::map<std::wstring, std::wstring> vars;
    const wchar_t* names[] = {L"A", L"B", L"C", L"AB"};
    for (const wchar_t* name : names)
      if (rng() % 4 != 0) {
        // About one name in four stays undefined, so unknown references occur too. The map and the
        // store receive the same value.
        vars[name] = randomText(6);
        VariableStore().Define(name, vars[name]);
      }
    std::wstring text = randomText(9), expected;
    std::wstring got = ExpandVariables(text);  // must return for every input
    // A text that needs more than 500 replacements is taken for endless and has no model result to
    // compare; for it the test asks only that ExpandVariables returned.
    if (UnboundedExpand(vars, text, expected, 500)) {
      ++ending;
      ASSERT_EQ(got, expected) << "text " << WideToUtf8(text);
    } else {
      ++endless;
    }
  }
  // Shows that the generator produced both kinds, so that neither branch above went untested.
  EXPECT_GT(endless, 0);
  EXPECT_GT(ending, endless);
}

// A value of 1.6 million characters holding 200,000 references: each to an empty variable,
// and to itself (left as written inside its own stretch). Replacing in place would move the
// rest of the text at every reference (about 10^11 character moves); the scan is linear.
TEST_F(VariableStoreTest, ManyReferencesInOneValueExpandInLinearTime) {
  std::wstring value;
  for (int i = 0; i < 100000; ++i) value += L"x$B$y$E$";
  VariableStore().Define(L"E", L"");
  VariableStore().Define(L"B", value);
  // Nested values are quoted inside the outer quotes without doubling. The whole value of B gets
  // one outer pair, and each empty E inside it adds two quotes.
  std::wstring expected, expectedQuoted = L"\"";
  for (int i = 0; i < 100000; ++i) {
    expected += L"x$B$y";
    expectedQuoted += L"x$B$y\"\"";  // the empty value, quoted
  }
  expectedQuoted += L"\"";
  // Compared without printing: a failure would show millions of characters.
  EXPECT_TRUE(ExpandVariables(L"$B$") == expected);
  EXPECT_TRUE(ExpandVariablesQuoted(L"$B$") == expectedQuoted);
}

TEST_F(VariableStoreTest, ExpandPathTable) {
  Define({{L"SHARE", L"\\\\server\\\\share\\\\"}, {L"DIR", L"C:\\Program Files\\"}});
  // Pairs of backslashes become single after expansion, except a pair at the very start, which
  // marks a network path. The value of DIR ends in a backslash and the text after it starts with
  // one, so that case shows the joint being reduced to one.
  const ExpandCase cases[] = {
      {L"\\\\server\\\\share\\\\dir", L"\\\\server\\share\\dir"},
      {L"C:\\\\Windows\\\\System32", L"C:\\Windows\\System32"},
      {L"$DIR$\\app.exe", L"C:\\Program Files\\app.exe"},
      {L"$SHARE$file", L"\\\\server\\share\\file"},
      {L"C:\\\\\\x", L"C:\\\\x"},  // three in a row: one pass makes the first pair single
      {L"\\\\", L"\\\\"},
      {L"plain", L"plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandPath(c.text), c.expanded) << c.text;
}

TEST_F(VariableStoreTest, StripAndResolveReferences) {
  // Only a text with one dollar at each end, none between and at least one character inside yields
  // a name; the other shapes give an empty string.
  EXPECT_EQ(StripVariableMarkers(L"$NAME$"), L"NAME");
  EXPECT_EQ(StripVariableMarkers(L"$A$B$"), L"");
  EXPECT_EQ(StripVariableMarkers(L"NAME"), L"");
  EXPECT_EQ(StripVariableMarkers(L"$NAME"), L"");
  EXPECT_EQ(StripVariableMarkers(L"$$"), L"");
  EXPECT_EQ(StripVariableMarkers(L"$"), L"");

  Define({{L"A", L"$B$!"}, {L"B", L"b"}, {L"E", L""}});
  // The reference and the bare name are both accepted, and the value is expanded in turn: A holds
  // $B$!, which gives b!.
  EXPECT_EQ(ResolveVariableRef(L"$A$"), L"b!");
  EXPECT_EQ(ResolveVariableRef(L"a"), L"b!");
  EXPECT_EQ(ResolveVariableRef(L"$E$"), L"");
  // An undefined name gives this fixed marker, so it can be told from E, which is defined but
  // empty. ResolveVariableRefOrEmpty gives an empty string in both situations.
  EXPECT_EQ(ResolveVariableRef(L"$NOPE$"), L"$ZOVANX$");
  EXPECT_EQ(ResolveVariableRef(L"NOPE"), L"$ZOVANX$");
  EXPECT_EQ(ResolveVariableRefOrEmpty(L"$A$"), L"b!");
  EXPECT_EQ(ResolveVariableRefOrEmpty(L"$NOPE$"), L"");
}

TEST_F(VariableStoreTest, IsVariableRefDefinedTable) {
  Define({{L"SET", L"1"}});
  // acceptLiteral matters for text that is not a proper reference: NOPE and $SET$X$ pass with it
  // and fail without it. It does not rescue $NOPE$, which is a proper reference to an undefined
  // name, nor "$$". A bare SET is looked up as a name.
  struct Case {
    const wchar_t* text;
    bool acceptLiteral;
    bool defined;
  } cases[] = {
      {L"$SET$", false, true}, {L"$set$", true, true},  {L"$NOPE$", true, false}, {L"SET", false, true},
      {L"NOPE", false, false}, {L"NOPE", true, true},   {L"$$", true, false},     {L"$SET$X$", false, false},
      {L"$SET$X$", true, true}, {L"", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsVariableRefDefined(c.text, c.acceptLiteral), c.defined) << c.text << " " << c.acceptLiteral;
}

TEST_F(VariableStoreTest, CommaTextRoundTrip) {
  // The values hold what the comma format has to quote or keep apart: blanks, commas, quotes, a
  // line break and nothing at all.
  Define({{L"PLAIN", L"value"},
          {L"BLANKS", L"two words"},
          {L"COMMA", L"a,b"},
          {L"QUOTE", L"say \"hi\""},
          {L"EMPTY", L""},
          {L"LINES", L"one\r\ntwo"}});
  std::wstring text = GetVariablesAsCommaText();
  TStringList before;
  VariableStore().ListPairs(before);
  // Without this the old variables would still be there, and the comparison would pass even if the
  // text restored nothing.
  ClearVariables();
  SetVariablesFromCommaText(text);
  TStringList after;
  VariableStore().ListPairs(after);
  std::map<std::wstring, std::wstring> a, b;
  for (int i = 0; i < before.Count(); i += 2) a[before[i]] = before[i + 1];
  for (int i = 0; i < after.Count(); i += 2) b[after[i]] = after[i + 1];
  EXPECT_EQ(a, b);
  // Two empty maps would also be equal; the size rules that out.
  EXPECT_EQ(a.size(), 6u);
}

TEST_F(VariableStoreTest, SetFromCommaTextDefinesPairs) {
  // The text splits into five fields: NAME with "a b", Other with an empty value, and Dangling,
  // which has no partner and defines nothing.
  SetVariablesFromCommaText(L"NAME,\"a b\",Other,,Dangling");
  EXPECT_EQ(GetVariable(L"NAME"), L"a b");
  EXPECT_TRUE(IsVariableDefined(L"OTHER"));
  EXPECT_EQ(GetVariable(L"OTHER"), L"");
  EXPECT_FALSE(IsVariableDefined(L"Dangling"));
}

// How the interpreter injects the command line's variables before the first statement.
void InjectCommandLine() {
  // Names and values alternate. The condition needs a full pair, so an empty list or a last name
  // without a value is passed over.
  for (int i = 0; i + 1 < CommandLineOverrides.Count(); i += 2) {
    std::wstring name = UpperCase(CommandLineOverrides[i]);
    // Existing names go through the checked write and new ones through the plain write. Both carry
    // the injection tag, which lets them write a name that the command line protects.
    if (IsVariableDefined(name))
      SetVariableChecked(name, CommandLineOverrides[i + 1], InjectOverrideTag);
    else
      SetVariable(name, CommandLineOverrides[i + 1], InjectOverrideTag);
  }
}

TEST_F(VariableStoreTest, CommandLineValueWinsInSilentRun) {
  SilentRun = true;
  CommandLineOverrides = TStringList{L"NAME", L"1"};
  SetVariable(L"NAME", L"script", L"Pre-Initialization");
  InjectCommandLine();
  EXPECT_EQ(GetVariable(L"NAME"), L"1");
  // Both write functions, different tags and spellings, and a self reference, which would
  // otherwise store empty, must all leave the injected value in place.
  SetVariable(L"NAME", L"2", L"Set Variable Action");
  SetVariableChecked(L"name", L"3", L"Set Variable Action");
  SetVariable(L"Name", L"4", L"ShowDesign");
  SetVariable(L"NAME", L"$NAME$", L"Set Variable Action");
  EXPECT_EQ(GetVariable(L"NAME"), L"1");
  // The injection tag itself still writes, exactly spelled only.
  SetVariableChecked(L"NAME", L"5", L"inject override command line");
  EXPECT_EQ(GetVariable(L"NAME"), L"1");
  // Differs from the refused call above only in the tag, so the tag alone decides.
  SetVariableChecked(L"NAME", L"5", InjectOverrideTag);
  EXPECT_EQ(GetVariable(L"NAME"), L"5");
  // Other variables are not protected.
  SetVariable(L"OTHER", L"a", L"Set Variable Action");
  SetVariable(L"OTHER", L"b", L"Set Variable Action");
  EXPECT_EQ(GetVariable(L"OTHER"), L"b");
}

TEST_F(VariableStoreTest, ScriptValueWinsInInteractiveRun) {
  SilentRun = false;
  // The same list as in a silent run: the value is injected, but later script writes replace it
  // because SilentRun is false.
  CommandLineOverrides = TStringList{L"NAME", L"1"};
  InjectCommandLine();
  EXPECT_EQ(GetVariable(L"NAME"), L"1");
  SetVariable(L"NAME", L"2", L"Set Variable Action");
  EXPECT_EQ(GetVariable(L"NAME"), L"2");
  SetVariableChecked(L"NAME", L"3", L"Set Variable Action");
  EXPECT_EQ(GetVariable(L"NAME"), L"3");
}

TEST_F(VariableStoreTest, OnlyNameLinesOfTheCommandLineProtect) {
  SilentRun = true;
  // "NAME" first appears as the value of A, then as a name of its own.
  CommandLineOverrides = TStringList{L"A", L"NAME", L"NAME", L"x"};
  InjectCommandLine();
  SetVariable(L"NAME", L"script", L"Set Variable Action");
  EXPECT_EQ(GetVariable(L"NAME"), L"x");
  // VALUEONLY stands in a value's place in the list. The second write below must land, which shows
  // that only the names at even positions are protected.
  CommandLineOverrides = TStringList{L"A", L"VALUEONLY"};
  SetVariable(L"VALUEONLY", L"1", L"Set Variable Action");
  SetVariable(L"VALUEONLY", L"2", L"Set Variable Action");
  EXPECT_EQ(GetVariable(L"VALUEONLY"), L"2");
}

TEST_F(VariableStoreTest, WorkersWriteWhileTheMainThreadLists) {
  constexpr int kWorkers = 4, kWrites = 1500;
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  VariableStore().Define(L"COUNTER", L"0");
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([w, &failures] {
      try {
        for (int i = 0; i < kWrites; ++i) {
          SetVariable(L"ZOVA_thProgress" + std::to_wstring(w), std::to_wstring(i), L"ReportThreadProgress");
          // New names make the table grow under the enumerations.
          SetVariable(L"W" + std::to_wstring(w) + L"_" + std::to_wstring(i), L"v", L"ReportThreadProgress");
          // Keeps the read and the write of COUNTER together. Without it two workers could read
          // the same number and one increment would be lost. The store calls below run while this
          // thread already holds the lock.
          VariableStoreLock hold(VariableStore());
          // Text that is not a number gives -1, so the count would restart at 0 and the final
          // total would come out wrong.
          int n = StrToIntDef(GetVariable(L"COUNTER"), -1);
          VariableStore().SetItem(L"COUNTER", std::to_wstring(n + 1));
        }
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is counted and
        // reported after the join.
        ++failures;
      }
    });
  }
  std::thread lister([&] {
    try {
      while (!stop) {
        TStringList list;
        VariableStore().ListPairs(list);
        // An odd number of lines would mean that a name was listed without its value.
        if (list.Count() % 2 != 0) ++failures;
        VariableStore().ListNames(list);
        GetVariablesAsCommaText();
        ExpandVariables(L"$ZOVA_thProgress0$ of $COUNTER$");
      }
    } catch (...) {
      ++failures;
    }
  });
  // The workers finish first and the lister is stopped after them, so it can keep enumerating for
  // as long as the table grows.
  for (auto& t : workers) t.join();
  stop = true;
  lister.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(GetVariable(L"COUNTER"), std::to_wstring(kWorkers * kWrites));
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(GetVariable(L"ZOVA_thProgress" + std::to_wstring(w)), L"1499");
  // COUNTER, 4 progress variables and 4 * 1500 names of the W kind: 6,005 in all.
  EXPECT_EQ(Names().size(), static_cast<size_t>(1 + kWorkers + kWorkers * kWrites));
}

// A deferred value: the calls are counted, and each call may be made to take a while.
std::atomic<int> produced{0};
std::atomic<int> produceDelayMs{0};

std::wstring ProduceValue() {
  // Counted before the sleep, so a second call that starts while the first is still waiting shows
  // up too.
  ++produced;
  if (produceDelayMs) Sleep(produceDelayMs);
  return L"worked out";
}

class DeferredValueTest : public VariableStoreTest {
 protected:
  void SetUp() override {
    VariableStoreTest::SetUp();
    // The counters are globals and outlive a test, so each test starts them afresh.
    produced = 0;
    produceDelayMs = 0;
  }
};

TEST_F(DeferredValueTest, EachWayOfReadingWorksTheValueOutOnceAtTheFirstRead) {
  // Each entry reads LATE by a different route and returns text that must contain the produced
  // value. The quoted entry names it twice, so that a single expansion is also held to one call.
  const struct {
    const char* read;
    std::function<std::wstring()> value;
  } reads[] = {
      {"GetVariable", [] { return GetVariable(L"late"); }},
      {"a single reference", [] { return ExpandVariables(L"$LATE$"); }},
      {"a reference in a text", [] { return ExpandVariables(L"[$LATE$]"); }},
      {"a quoted expansion", [] { return ExpandVariablesQuoted(L"$LATE$ $LATE$"); }},
      {"the listing of the values", [] {
         TStringList pairs;
         VariableStore().ListPairs(pairs);
         // The value follows its name in the listing.
         const int at = pairs.IndexOf(L"LATE");
         return at >= 0 ? pairs[at + 1] : std::wstring(L"missing");
       }},
      {"the comma text", [] {
         const std::wstring text = GetVariablesAsCommaText();
         return text.find(L"worked out") != std::wstring::npos ? std::wstring(L"worked out") : text;
       }},
  };
  for (const auto& r : reads) {
    ClearVariables();
    produced = 0;
    SetVariableDeferred(L"LATE", ProduceValue, L"Pre-Initialization");
    // Defined, listed by name and counted as a write, but not yet worked out.
    EXPECT_TRUE(IsVariableDefined(L"LATE")) << r.read;
    EXPECT_THAT(Names(), ElementsAre(L"LATE")) << r.read;
    EXPECT_EQ(produced, 0) << r.read;
    // The route under test must come first: any other read before it would already have worked the
    // value out. The second call and GetVariable then have to find the stored result.
    const std::wstring first = r.value();
    EXPECT_NE(first.find(L"worked out"), std::wstring::npos) << r.read << ": " << WideToUtf8(first);
    EXPECT_EQ(r.value(), first) << r.read;
    EXPECT_EQ(GetVariable(L"LATE"), L"worked out") << r.read;
    EXPECT_EQ(produced, 1) << r.read;
  }
}

TEST_F(DeferredValueTest, AWriteOrDeletionBeforeTheFirstReadWinsAndTheValueIsNeverWorkedOut) {
  // `defined` and `value` describe LATE after the change. A deferral without a producer also
  // replaces the earlier one and reads as empty.
  const struct {
    const char* change;
    std::function<void()> make;
    bool defined;
    const wchar_t* value;
  } changes[] = {
      {"SetVariable", [] { SetVariable(L"late", L"written", L"Set Variable Action"); }, true, L"written"},
      {"Define", [] { VariableStore().Define(L"LATE", L"defined"); }, true, L"defined"},
      {"DeleteVariable", [] { DeleteVariable(L"LATE"); }, false, L""},
      {"another deferral", [] { SetVariableDeferred(L"LATE", nullptr, L"Pre-Initialization"); }, true, L""},
      {"the comma text", [] { SetVariablesFromCommaText(L"LATE,restored"); }, true, L"restored"},
  };
  for (const auto& c : changes) {
    ClearVariables();
    produced = 0;
    SetVariableDeferred(L"LATE", ProduceValue, L"Pre-Initialization");
    c.make();
    EXPECT_EQ(IsVariableDefined(L"LATE"), c.defined) << c.change;
    EXPECT_EQ(GetVariable(L"LATE"), c.value) << c.change;
    // After the deletion the reference stays as written; in the other cases it gives the new
    // value.
    EXPECT_EQ(ExpandVariables(L"$LATE$"), c.defined ? c.value : L"$LATE$") << c.change;
    TStringList pairs;
    // Listing the values would work out a deferral that was still pending, so it runs before the
    // producer count is checked.
    VariableStore().ListPairs(pairs);
    EXPECT_EQ(produced, 0) << c.change;
  }
  // Deleted and defined again, the name is an ordinary variable.
  ClearVariables();
  SetVariableDeferred(L"LATE", ProduceValue, L"Pre-Initialization");
  DeleteVariable(L"LATE");
  SetVariable(L"LATE", L"again", L"Set Variable Action");
  EXPECT_EQ(GetVariable(L"LATE"), L"again");
  EXPECT_EQ(produced, 0);
}

TEST_F(DeferredValueTest, TheCommandLineValueOfASilentRunKeepsItsPlace) {
  SilentRun = true;
  CommandLineOverrides = TStringList{L"LATE", L"given"};
  InjectCommandLine();
  // A deferral obeys the same protection as an ordinary write: it is refused here, and the
  // producer is not called even when the name is read.
  SetVariableDeferred(L"LATE", ProduceValue, L"Pre-Initialization");
  EXPECT_EQ(GetVariable(L"LATE"), L"given");
  EXPECT_EQ(produced, 0);
  // With the silent run off, the same call replaces the given value.
  SilentRun = false;
  SetVariableDeferred(L"LATE", ProduceValue, L"Pre-Initialization");
  EXPECT_EQ(GetVariable(L"LATE"), L"worked out");
}

TEST_F(DeferredValueTest, AWriteCountsOnceWhenDeferredAndOnceWhenWorkedOut) {
  TVariableManager& store = VariableStore();
  store.WatchNames({L"LATE"});
  const uint32_t changes = store.ChangeCount();
  const uint32_t watched = store.WatchedChangeCount();
  SetVariableDeferred(L"LATE", ProduceValue, L"Pre-Initialization");
  EXPECT_EQ(store.ChangeCount(), changes + 1);
  EXPECT_EQ(store.WatchedChangeCount(), watched + 1);
  // The first read stores the produced value and so moves both counters; the second finds it there
  // and moves neither. A deferred variable is thus a case where a read changes the counts.
  GetVariable(L"LATE");
  GetVariable(L"LATE");
  EXPECT_EQ(store.ChangeCount(), changes + 2);
  EXPECT_EQ(store.WatchedChangeCount(), watched + 2);
}

TEST_F(DeferredValueTest, ThreadsReadingAtOnceWaitForTheOneWhoWorksItOut) {
  // Makes the first reader's work last long enough for the others to arrive while it is still
  // going on.
  produceDelayMs = 50;
  SetVariableDeferred(L"LATE", ProduceValue, L"Pre-Initialization");
  std::atomic<int> wrong{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r) {
    // Odd readers use GetVariable and even ones an expansion, so both routes have to wait for the
    // same result.
    readers.emplace_back([r, &wrong, &go] {
      while (!go) std::this_thread::yield();
      const std::wstring value = r % 2 ? GetVariable(L"LATE") : ExpandVariables(L"<$LATE$>");
      if (value != (r % 2 ? L"worked out" : L"<worked out>")) ++wrong;
    });
  }
  // Released after all the threads exist, so that they read at nearly the same moment.
  go = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(produced, 1);
}

TEST(VariableStoreLifetime, CreateIsIdempotentAndFreeEmpties) {
  CreateVariableStore();
  TVariableManager* first = &VariableStore();
  VariableStore().Define(L"KEEP", L"1");
  // A second creation must keep the existing store: the address is the same and KEEP survives.
  CreateVariableStore();
  EXPECT_EQ(&VariableStore(), first);
  EXPECT_EQ(GetVariable(L"KEEP"), L"1");
  FreeVariableStore();
  // After freeing, access raises an error instead of creating a new store on demand.
  EXPECT_THROW(VariableStore(), Exception);
  // The new store starts empty, and it is left in place when the test ends.
  CreateVariableStore();
  EXPECT_FALSE(IsVariableDefined(L"KEEP"));
}

TEST(VariableManager, UnlockedReadsWithoutLockReads) {
  // A separate manager, independent of the store behind VariableStore().
  TVariableManager store(true, false);
  store.Define(L"Name", L"1");
  EXPECT_TRUE(store.Exists(L"Name"));
  EXPECT_FALSE(store.Exists(L"NAME"));  // case-sensitive store
  store.Lock(false);                    // no lock taken without force
  store.Unlock(false);
  // Forced, so the lock is really held while Expand runs on the same thread. Each Unlock passes
  // the same argument as its Lock to keep the two paired.
  store.Lock(true);
  EXPECT_EQ(store.Expand(L"$Name$"), L"1");
  store.Unlock(true);
}

}  // namespace
}  // namespace zov
