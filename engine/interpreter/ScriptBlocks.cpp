/*
 * Executes If blocks, loops and the Wizard Loop walk over a flat statement list by moving
 * ProgramCounter, which stands one past the current statement once that is fetched. A condition
 * that fails only raises a skip flag; ApplyPendingSkip acts on it before the next fetch, and
 * RunBlockRules then handles Else, Else If and End ahead of the statement table. Loop handlers go
 * through MatchLoopBlock, which scans for the partner statement, and keep LoopStack and
 * ForEachState in step with each jump. The static rules at the end check the same statements
 * before a script runs.
 */
#include "engine/interpreter/ScriptBlocks.h"

#include <string>

#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/PrePass.h"
#include "engine/interpreter/StatementTable.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

using K = TStatementKind;

// Number of uncommented statements a scan examines between two calls that process queued messages.
constexpr int kMessagePumpInterval = 313;

// These texts are the LoopStack entries. LoopKindOf compares against them, so pushing and reading
// must use the same constants.
const wchar_t* const kLoopWhile = L"While";
const wchar_t* const kLoopRepeat = L"Repeat";
const wchar_t* const kLoopForEach = L"For Each";

// Long scans keep the user interface alive.
struct TScanCounter {
  // Passed by reference through the recursive scans, so statements inside nested loops count
  // towards the same interval.
  int examined = 0;
  void Tick() {
    if (++examined % kMessagePumpInterval == 0) ProcessQueuedMessages();
  }
};

// Expects an opening kind; whatever is neither While nor Repeat is taken for a For Each.
K ClosingOf(K opening) {
  switch (opening) {
    case K::While: return K::Wend;
    case K::Repeat: return K::Until;
    default: return K::Next;
  }
}

K OpeningOf(K closing) {
  switch (closing) {
    case K::Wend: return K::While;
    case K::Until: return K::Repeat;
    default: return K::ForEach;
  }
}

const wchar_t* KindName(K kind) {
  switch (kind) {
    case K::While: return L"While";
    case K::Wend: return L"Wend";
    case K::Repeat: return L"Repeat";
    case K::Until: return L"Until";
    case K::ForEach: return L"For Each";
    case K::Next: return L"Next";
    case K::End: return L"End";
    default: return L"";
  }
}

[[noreturn]] void RaiseNoMatch(K target) {
  throw Exception(std::wstring(L"No matching ") + KindName(target) + L" statement found");
}

// Index of the statement of kind target that closes the loop opened at from; nested loops are
// passed over whole.
int FindClosing(const TScriptRun& run, int from, K target, TScanCounter& counter) {
  // A nested opening sets i to its own closing statement, and the loop's increment then steps past
  // it. For While, While, Wend, Wend at 0 to 3, the scan from 0 jumps from 1 to 2 and returns 3.
  for (int i = from + 1;; ++i) {
    if (i >= run.StatementCount()) RaiseNoMatch(target);
    if (run.IsCommented(i)) continue;
    counter.Tick();
    const K kind = run.KindAt(i);
    if (kind == target) return i;
    if (kind == K::While || kind == K::Repeat || kind == K::ForEach) i = FindClosing(run, i, ClosingOf(kind), counter);
  }
}

// Index of the opening statement of kind target of the loop closed at from.
int FindOpening(const TScriptRun& run, int from, K target, TScanCounter& counter) {
  // Mirror image of FindClosing: a nested closing statement moves i back to its opening, and the
  // decrement steps before it.
  for (int i = from - 1;; --i) {
    if (i < 0) RaiseNoMatch(target);
    if (run.IsCommented(i)) continue;
    counter.Tick();
    const K kind = run.KindAt(i);
    if (kind == target) return i;
    if (kind == K::Wend || kind == K::Until || kind == K::Next) i = FindOpening(run, i, OpeningOf(kind), counter);
  }
}

// An entry that is neither While nor Repeat counts as For Each.
K LoopKindOf(const std::wstring& entry) {
  if (entry == kLoopWhile) return K::While;
  if (entry == kLoopRepeat) return K::Repeat;
  return K::ForEach;
}

void PopLoopStack() {
  if (!LoopStack.Empty()) LoopStack.Delete(LoopStack.Count() - 1);
}

void LowerIfDepth(TScriptRun& run) {
  if (run.IfDepth > 0) --run.IfDepth;
}

// A loop variable written as a reference is the name between its dollar signs.
std::wstring_view LoopVariableNameIn(std::wstring_view text) {
  // "$Item$" gives "Item", while a single "$" is too short to be a reference and stays. The result
  // is a view into text, so it must not outlive it.
  if (text.size() >= 2 && text.front() == L'$' && text.back() == L'$') return text.substr(1, text.size() - 2);
  return text;
}

std::wstring LoopVariableName(const std::wstring& text) { return std::wstring(LoopVariableNameIn(text)); }

// A text with its references expanded; one without any is already its expansion.
std::wstring Expanded(std::wstring text) {
  if (text.find(L'$') == std::wstring::npos) return text;
  return ExpandVariables(text);
}

// Ends the For Each loop of this variable: its state and the variable go.
void DropForEachState(const std::wstring& name) {
  const int slot = FindForEachState(name);
  // Each Delete moves the later entries down, so deleting at the same slot three times removes
  // name, remaining list and separator.
  if (slot >= 0)
    for (int k = 0; k < 3; ++k) ForEachState.Delete(slot);
  DeleteVariable(name);
}

// An empty part is contained in nothing, although find would report it at position 0.
bool Contains(const std::wstring& text, const std::wstring& part) {
  return !part.empty() && text.find(part) != std::wstring::npos;
}

bool Compare(const std::wstring& op, const std::wstring& left, const std::wstring& right) {
  // The operators are the digits 0 to 6; anything else compares as false.
  const wchar_t code = op.size() == 1 ? op[0] : L'\0';
  // Must precede the number branch, which would answer false for this operator when both sides are
  // plain integers such as 3 and 2.
  if (code == L'6') return IsVersionGreater(left, right);
  int leftNumber = 0;
  int rightNumber = 0;
  // When both sides are integers, operators 0, 1, 3 and 4 all mean numeric equality, so "123" does
  // not contain "2" here. Operator 2 finds 10 greater than 9, where a text comparison would not.
  if (TryStrToInt(left, leftNumber) && TryStrToInt(right, rightNumber)) {
    if (code == L'0' || code == L'1' || code == L'3' || code == L'4') return leftNumber == rightNumber;
    if (code == L'2') return leftNumber > rightNumber;
    return false;
  }
  switch (code) {
    case L'0': return left == right;
    case L'1': return Contains(left, right);
    case L'2': return left.compare(right) > 0;
    case L'3': return Contains(AnsiUpperCase(left), AnsiUpperCase(right));
    case L'4': return SameText(left, right);
    default: return false;
  }
}

}  // namespace

int ExtractVersionPart(std::wstring& text) {
  const size_t dot = text.find(L'.');
  int value = 0;
  if (dot != std::wstring::npos) {
    const std::wstring part = text.substr(0, dot);
    // The part is removed before it is converted, so a caller that catches the error can carry on
    // with the next part.
    text.erase(0, dot + 1);
    if (!TryStrToInt(part, value)) throw EConvertError(L"'" + part + L"' is not a valid integer value");
    return value;
  }
  if (text.empty()) return 0;
  const std::wstring part = text;
  text.clear();
  return TryStrToInt(part, value) ? value : 0;
}

std::vector<int> ReadVersionParts(std::wstring_view version, int count, std::vector<std::wstring>* notNumbers) {
  std::vector<int> parts;
  std::wstring rest(version);
  for (int i = 0; i < count; ++i) {
    const std::wstring part = rest.substr(0, rest.find(L'.'));
    int value = 0;
    // ExtractVersionPart turns a bad last part into 0 without raising, so it has to be noticed
    // beforehand. Equal sizes mean that no dot is left and this is the last part.
    if (notNumbers && !part.empty() && part.size() == rest.size() && !TryStrToInt(part, value))
      notNumbers->push_back(part);
    try {
      parts.push_back(ExtractVersionPart(rest));
    } catch (const EConvertError&) {
      // ExtractVersionPart has consumed the part already.
      parts.push_back(0);
      if (notNumbers) notNumbers->push_back(part);
    }
  }
  return parts;
}

bool IsVersionGreater(std::wstring_view a, std::wstring_view b) {
  std::wstring restA(a);
  std::wstring restB(b);
  // The first differing part decides: "1.10" beats "1.9" because 10 > 9. Exhausted parts read as
  // 0, so "1.2" and "1.2.0" are equal and neither is greater.
  for (int i = 0; i < 4; ++i) {
    const int partA = ExtractVersionPart(restA);
    const int partB = ExtractVersionPart(restB);
    if (partA != partB) return partA > partB;
  }
  return false;
}

bool EvaluateConditionTexts(const std::wstring& variable, const std::wstring& op, const std::wstring& value,
                            const std::wstring& negate) {
  bool result;
  // The definedness test takes the variable text as written and never reads its value; the other
  // operators strip the dollar signs first.
  if (op == L"5") {
    result = IsVariableDefined(variable);
  } else {
    // References inside the variable's own value are expanded as well, not just those in the
    // comparison value.
    const std::wstring left = Expanded(GetVariable(LoopVariableNameIn(variable)));
    const std::wstring right = Expanded(value);
    result = Compare(op, left, right);
  }
  // Negate flips the result, so an operator Compare does not know, which gives false, becomes true
  // when negated.
  return result != TextToBool(negate);
}

bool EvaluateCondition(TScriptRun& run) {
  std::wstring variable = run.Param(1);
  const std::wstring op = run.Param(2);
  std::wstring value = run.Param(3);
  const std::wstring negate = run.Param(4);
  // Translation comes before evaluation, so references in the translated texts are still expanded.
  // Operator and negate are passed on unchanged.
  if (!CurrentLanguageName.empty()) {
    const auto& localize = InterpreterServices().LocalizeStatementText;
    variable = localize(variable, run.CurrentGuid, 1);
    value = localize(value, run.CurrentGuid, 2);
  }
  return EvaluateConditionTexts(variable, op, value, negate);
}

void MatchLoopBlock(TScriptRun& run, bool stay, bool inner) {
  const int current = run.CurrentIndex();
  const K kind = run.KindAt(current);
  TScanCounter counter;
  switch (kind) {
    case K::Break:
    case K::Continue: {
      // RunBreakStatement and RunContinueStatement index the top of LoopStack after this call and
      // rely on the exception for an empty stack.
      if (LoopStack.Empty()) throw Exception(run.CurrentStatementName + L" not allowed outside of LOOP scope");
      // The innermost running loop decides which kind to scan for, since Break and Continue do not
      // name one.
      const K loop = LoopKindOf(LoopStack[LoopStack.Count() - 1]);
      if (kind == K::Break)
        run.ProgramCounter = FindClosing(run, current, ClosingOf(loop), counter) + 1;
      else
        run.ProgramCounter = FindOpening(run, current, loop, counter);
      return;
    }
    case K::While:
    case K::Repeat:
    case K::ForEach:
      if (stay) return;
      // Without inner the next fetch is the statement after the closing one; with inner it is the
      // closing statement itself.
      run.ProgramCounter = FindClosing(run, current, ClosingOf(kind), counter) + (inner ? 0 : 1);
      return;
    case K::Until:
      if (!stay) return;
      // Landing on the opening statement makes it run again, so Repeat adds a new LoopStack entry
      // on each pass.
      run.ProgramCounter = FindOpening(run, current, K::Repeat, counter);
      return;
    case K::Wend:
    case K::Next:
      run.ProgramCounter = FindOpening(run, current, OpeningOf(kind), counter);
      return;
    default:
      return;
  }
}

void ApplyPendingSkip(TScriptRun& run) {
  if (!run.SkipToElse && !run.SkipToEnd) return;
  const bool toElse = run.SkipToElse;
  // Both flags are cleared before scanning, so one request causes one skip; a skip to Else takes
  // precedence if both were set.
  run.SkipToElse = false;
  run.SkipToEnd = false;
  int depth = 0;
  for (;;) {
    if (run.ProgramCounter >= run.StatementCount()) RaiseNoMatch(K::End);
    const int i = run.ProgramCounter++;
    if (run.IsCommented(i)) continue;
    const K kind = run.KindAt(i);
    // Only If and Wizard Loop count, because they are the blocks that share End as their closing
    // statement; loops have closing kinds of their own.
    if (kind == K::If || kind == K::WizardLoop) {
      ++depth;
    } else if (kind == K::End) {
      // A nested End takes depth from 1 to 0 and is passed over; the block's own End takes it from
      // 0 to -1 and finishes the skip.
      if (--depth >= 0) continue;
      if (toElse) return;  // no branch ran; IfDepth stays
      // A branch did run, so End must be fetched normally for RunBlockRules to lower IfDepth.
      --run.ProgramCounter;
      run.SkipReentered = true;
      return;
    } else if (toElse && depth < 1 && (kind == K::Else || kind == K::ElseIf)) {
      if (kind == K::Else) {
        // The Else branch now counts as the taken one, and its End will lower the depth again.
        // ProgramCounter already stands on its first statement.
        ++run.IfDepth;
      } else {
        // The Else If is fetched again with SkipReentered set, which tells RunBlockRules to test
        // its condition rather than treat it as the end of a taken branch.
        --run.ProgramCounter;
        run.SkipReentered = true;
      }
      return;
    }
  }
}

bool RunBlockRules(TScriptRun& run) {
  const K kind = run.KindAt(run.CurrentIndex());
  if (run.SkipReentered) {
    run.SkipReentered = false;
    if (kind == K::End) {
      LowerIfDepth(run);
      return true;
    }
    if (kind == K::ElseIf) {
      RunIfStatement(run);
      return true;
    }
  }
  // An Else fetched in normal flow means the branch before it has just finished, so the rest of
  // the block is skipped.
  if (kind == K::Else) {
    run.SkipToEnd = true;
    return true;
  }
  // With a branch open, Else If ends that branch and End closes it. After a wizard walk the
  // fetched End belongs to the Wizard Loop, so it must not lower the depth of a surrounding If.
  if (run.IfDepth >= 1 && !run.WizardLeft) {
    if (kind == K::ElseIf) {
      run.SkipToEnd = true;
      return true;
    }
    if (kind == K::End) {
      LowerIfDepth(run);
      return true;
    }
  }
  run.WizardLeft = false;
  if (kind == K::End) return true;
  // No branch is open here, so the Else If is evaluated like an If.
  if (kind == K::ElseIf) {
    RunIfStatement(run);
    return true;
  }
  return false;
}

bool WizardWalkStep(TScriptRun& run) {
  const int count = run.StatementCount();
  auto leaveAtEnd = [&run, count](int from) {
    int i = from;
    while (i < count && (run.IsCommented(i) || run.KindAt(i) != K::End)) ++i;
    if (i >= count) RaiseNoMatch(K::End);
    run.WizardActive = false;
    run.WizardLeft = true;
    // ProgramCounter is left on the End rather than past it, so the End is fetched next and
    // RunBlockRules clears WizardLeft.
    run.ProgramCounter = i;
    return false;
  };
  // A direction other than 1 or -1 means the walk is over, and the search for End starts after the
  // current dialog.
  if (run.WizardDirection != 1 && run.WizardDirection != -1) return leaveAtEnd(run.ProgramCounter);
  for (;;) {
    run.ProgramCounter += run.WizardDirection;
    // The walked-to statement is the one before ProgramCounter, just as after a plain fetch. With
    // the counter at 6 and direction -1, statement 4 is examined.
    const int i = run.ProgramCounter - 1;
    if (i < 0 || i >= count) throw Exception(L"Wizard Loop walk left the statement list");
    if (run.IsCommented(i)) continue;
    switch (run.KindAt(i)) {
      case K::DisplayDialog: return true;
      case K::End: return leaveAtEnd(i);
      // Walking back past the first dialog reaches the Wizard Loop itself; the search then goes
      // forward to its End.
      case K::WizardLoop: return leaveAtEnd(i + 1);
      default: break;
    }
  }
}

void RunIfStatement(TScriptRun& run) {
  if (EvaluateCondition(run))
    ++run.IfDepth;
  else
    run.SkipToElse = true;
}

void RunWhileStatement(TScriptRun& run) {
  if (EvaluateCondition(run)) {
    MatchLoopBlock(run, true, false);
    // Pushed only when the body is entered. Wend pops the entry before While is tested again, so a
    // failing test leaves none behind.
    LoopStack.Add(kLoopWhile);
  } else {
    MatchLoopBlock(run, false, false);
  }
}

void RunWendStatement(TScriptRun& run) {
  MatchLoopBlock(run, true, false);
  PopLoopStack();
}

void RunRepeatStatement(TScriptRun& run) {
  LoopStack.Add(kLoopRepeat);
  MatchLoopBlock(run, true, false);
}

void RunUntilStatement(TScriptRun& run) {
  MatchLoopBlock(run, !EvaluateCondition(run), false);
  // Popped whether or not the loop goes on, because the Repeat jumped back to pushes its entry
  // again.
  PopLoopStack();
}

void RunForEachStatement(TScriptRun& run) {
  const std::wstring name = LoopVariableName(run.Param(1));
  int slot = FindForEachState(name);
  // No state means the loop is being entered; later passes arrive from Next or Continue and find
  // it. List and separator are expanded once here, so changing their variables inside the loop has
  // no effect on it.
  if (slot < 0) {
    LoopStack.Add(kLoopForEach);
    MatchLoopBlock(run, true, false);
    slot = ForEachState.Count();
    ForEachState.Add(name);
    ForEachState.Add(ExpandVariables(run.Param(3)));
    ForEachState.Add(ExpandVariables(run.Param(2)));
  }
  std::wstring remaining = ForEachState[slot + 1];
  const std::wstring separator = ForEachState[slot + 2];
  std::wstring item;
  if (separator.empty()) {
    // No separator: the whole list is one item.
    item = remaining;
    remaining.clear();
  } else {
    while (remaining.compare(0, separator.size(), separator) == 0) remaining.erase(0, separator.size());
    // Leading separators are already gone, so "a,,b" yields "a" and then "b" with no empty item
    // between them.
    const size_t at = remaining.find(separator);
    if (at != std::wstring::npos) {
      item = remaining.substr(0, at);
      remaining.erase(0, at + separator.size());
    } else {
      item = remaining;
      // The next pass strips this separator, finds an empty item and so ends the loop.
      remaining = separator;
    }
  }
  ForEachState.Put(slot + 1, remaining);
  if (!item.empty()) {
    SetVariableChecked(name, item, L"For Each Action");
    return;
  }
  // The list is used up, or was empty from the start: execution continues after Next, and both the
  // stack entry and the loop variable go.
  MatchLoopBlock(run, false, false);
  PopLoopStack();
  DropForEachState(name);
}

void RunNextStatement(TScriptRun& run) { MatchLoopBlock(run, true, false); }

void RunBreakStatement(TScriptRun& run) {
  MatchLoopBlock(run, false, false);
  if (LoopKindOf(LoopStack[LoopStack.Count() - 1]) == K::ForEach) {
    // The loop's own For Each names the variable; the state of loops left by a jump stays.
    TScanCounter counter;
    // MatchLoopBlock has put ProgramCounter one past the Next, so the backward scan starts from
    // that Next.
    const int opening = FindOpening(run, run.ProgramCounter - 1, K::ForEach, counter);
    const std::wstring name =
        LoopVariableName(GetStatementParam(run.ParameterLists, run.Guids[opening], 1));
    DropForEachState(name);
  }
  PopLoopStack();
}

void RunContinueStatement(TScriptRun& run) {
  MatchLoopBlock(run, true, false);
  // While and Repeat push again when they are rerun, so their entry goes first. For Each finds its
  // state and pushes nothing, so its entry must stay.
  if (LoopKindOf(LoopStack[LoopStack.Count() - 1]) != K::ForEach) PopLoopStack();
}

void RunWizardLoopStatement(TScriptRun& run) {
  run.WizardActive = true;
  run.WizardDirection = 1;
}

int FindForEachState(std::wstring_view name) {
  // Entries come in threes, searched from the last. Six entries start at slot 3; an empty list
  // starts at -3 and skips the loop.
  for (int slot = (ForEachState.Count() / 3 - 1) * 3; slot >= 0; slot -= 3)
    if (SameText(ForEachState[slot], name)) return slot;
  return -1;
}

namespace {

// A condition's variable is required; unless the operator only tests whether it is defined,
// it and a reference in the comparison value must be defined.
void CheckCondition(TParameterCheck& check, int i) {
  const std::wstring variable = check.Param(i, 1);
  check.Required(i, variable);
  // Operator 5 asks whether the variable is defined, so an undefined one is legitimate here.
  if (check.Param(i, 2) == L"5") return;
  check.ReferenceMustBeDefined(i, check.Param(i, 3));
  check.MustBeDefined(i, variable);
}

// The loop variable is defined inside its loop only.
void CheckForEach(TParameterCheck& check, int i) {
  const std::wstring variable = check.Param(i, 1);
  check.Required(i, variable);
  // This also rejects a nested loop reusing the variable, which at run time would find the outer
  // loop's state by name and consume its list. Loops that follow one another may share a name,
  // since Next closes it.
  if (check.IsDefined(variable)) check.Fail(i, L"FOR EACH variable previously defined outside FOR EACH loop");
  check.OpenLoopVariable(variable);
}

void CheckNext(TParameterCheck& check, int) { check.CloseLoopVariable(); }

// The block statements change nothing outside the variable store. Else, Else If and End are
// dealt with by the block rules before the statement table.
const TStatementRegistration blockStatements[] = {
    {L"If", {.handler = &RunIfStatement, .rule = CheckedBy(&CheckCondition), .storeOnly = true}},
    {L"Else If", {.handler = &RunIfStatement, .rule = CheckedBy(&CheckCondition), .storeOnly = true}},
    {L"Else", {.handler = &RunNothing, .storeOnly = true}},
    {L"End", {.handler = &RunNothing, .storeOnly = true}},
    {L"While", {.handler = &RunWhileStatement, .rule = CheckedBy(&CheckCondition), .storeOnly = true}},
    {L"Wend", {.handler = &RunWendStatement, .storeOnly = true}},
    {L"Repeat", {.handler = &RunRepeatStatement, .storeOnly = true}},
    {L"Until", {.handler = &RunUntilStatement, .rule = CheckedBy(&CheckCondition), .storeOnly = true}},
    {L"For Each", {.handler = &RunForEachStatement, .rule = CheckedBy(&CheckForEach), .storeOnly = true}},
    {L"Next", {.handler = &RunNextStatement, .rule = CheckedBy(&CheckNext), .storeOnly = true}},
    {L"Break", {.handler = &RunBreakStatement, .storeOnly = true}},
    {L"Continue", {.handler = &RunContinueStatement, .storeOnly = true}},
    {L"Wizard Loop", {.handler = &RunWizardLoopStatement, .storeOnly = true}},
};

}  // namespace

}  // namespace zov
