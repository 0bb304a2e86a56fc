// Conditions, blocks and loops of the script language, and the Wizard Loop walk. Blocks are
// flat runs of statements between an opening and a closing statement; the executor finds the
// matching statement by scanning the statement list (commented statements are invisible).
#pragma once

#include <string>
#include <vector>
#include <string_view>

#include "engine/interpreter/ScriptRun.h"

namespace zov {

// Consumes the next part of a dotted version: the text before the first "." as an integer
// (EConvertError when it is no integer); the last part reads as 0 when it is no integer; an
// exhausted text gives 0.
int ExtractVersionPart(std::wstring& text);
// The first Count parts of a dotted version, as ExtractVersionPart reads them, except that a
// part that is no integer reads as 0 and is added to NotNumbers (when given) rather than
// raising; so is a last part that is no integer.
std::vector<int> ReadVersionParts(std::wstring_view version, int count, std::vector<std::wstring>* notNumbers);
// The dotted version a is strictly greater than b, compared over four parts.
bool IsVersionGreater(std::wstring_view a, std::wstring_view b);

// The condition of "If", "Else If", "While" and "Until" from the current statement's four
// parameters (variable, operator code, comparison value, negate).
bool EvaluateCondition(TScriptRun& run);
// The same over given texts, after any translation (no run needed).
bool EvaluateConditionTexts(const std::wstring& variable, const std::wstring& op, const std::wstring& value,
                            const std::wstring& negate);

// Moves ProgramCounter for the current loop statement: stay selects whether the loop goes on
// (for an opening statement and for "Until"); inner is true only for nested loops.
void MatchLoopBlock(TScriptRun& run, bool stay, bool inner);

// A pending skip to the matching Else / Else If / End, done before the fetch.
void ApplyPendingSkip(TScriptRun& run);
// The rules for "Else", "Else If" and "End" and the re-entry after a skip, applied to every
// fetched statement before the statement table. True when the statement was dealt with.
bool RunBlockRules(TScriptRun& run);
// One step of the Wizard Loop walk in place of the plain fetch. True when it made a
// "Display Dialog" the current statement; false when the walk left the loop (its End is
// fetched next).
bool WizardWalkStep(TScriptRun& run);

// Handlers of the block statements.
void RunIfStatement(TScriptRun& run);
void RunWhileStatement(TScriptRun& run);
void RunWendStatement(TScriptRun& run);
void RunRepeatStatement(TScriptRun& run);
void RunUntilStatement(TScriptRun& run);
void RunForEachStatement(TScriptRun& run);
void RunNextStatement(TScriptRun& run);
void RunBreakStatement(TScriptRun& run);
void RunContinueStatement(TScriptRun& run);
void RunWizardLoopStatement(TScriptRun& run);

// The For Each state of a loop variable: the index of its name slot in ForEachState (innermost
// first), -1 when the loop is not active.
int FindForEachState(std::wstring_view name);

}  // namespace zov
