/*
 * Checks a script before it runs, filling the variable and label tables as it goes.
 * PrecompileScript empties both tables, defines the reserved variables and has a TPrecompiler make
 * six passes: block nesting, block totals, labels, marked variables, parameter rules and wizard
 * loops. The parameter pass applies the rule found in a statement's table entry, and the rules
 * work through one shared TParameterCheck, which reads parameters and defines or looks up
 * variables. A failed check throws TPrecompileFailure, which PrecompileScript turns into its
 * result and message, so the first failure ends the check.
 */
#include "engine/interpreter/PrePass.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/VariableStore.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/StatementTable.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

const wchar_t* const kCompilationTag = L"Compilation";
const wchar_t* const kSuccess = L"Script compiled successfully";
// Stands between a variable name and the word TRUE in the first parameter of Set Variable; see
// MarkerPass.
const wchar_t* const kZovaMarker = L"$ZOVA$ZOVA$";

// A failed check: the statement index (or PrecompileUnbalanced) and the message.
struct TPrecompileFailure {
  int result;
  std::wstring message;
};

void DefineReservedVariables() {
  // The size is written by hand: an extra row does not compile, while a missing one leaves a null
  // name and value for the loop below to pass on. Names are in upper case because the lookups here
  // convert to upper case first.
  static const std::array<std::pair<const wchar_t*, const wchar_t*>, 16> valued = {{
      {L"CHARSET_OVERRIDE", L""},
      {L"ZOVA_TIMEOUT", L"FALSE"},
      {L"GPOPATH", L"FALSE"},
      {L"SETUPPATH", L"FALSE"},
      {L"NATIVE_ENGINE", L"FALSE"},
      {L"NATIVE_OLDLOG", L""},
      {L"NATIVE_LOGGING", L""},
      {L"NATIVE_ROLLBACK", L"TRUE"},
      {L"NATIVE_HARDLINK", L"TRUE"},
      {L"NATIVE_ERROR", L"PROMPT"},
      {L"NATIVE_OVERWRITE", L"PROMPT"},
      {L"NATIVE_OVERWRITE_OLDER", L"FALSE"},
      {L"NATIVE_OVERRIDE_PERMISSIONS", L"FALSE"},
      {L"NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS", L"FALSE"},
      {L"NATIVE_PROGRESS", L"0"},
      {L"DELAYUNTIL_APPLYCHANGES", L"FALSE"},
  }};
  static const wchar_t* const empty[] = {
      L"ZOVA_COMPRESSCACHE", L"ZOVA_DISABLEROLLBACK", L"ZOVA_DISABLEVISTARESTARTMANAGER", L"IISHOST",
      L"OVERRIDECACHE", L"ZOVALOGO", L"TIME", L"DATE", L"NEWINSTANCE", L"SELECTED", L"WINDOWHANDLE", L"EXEDIR",
      L"EXEFILE", L"UNINSTALLLINK", L"ENGINECACHE", L"COPYWEBLOCK", L"ABORT", L"SILENT", L"LOGGED", L"CMDLINE",
      L"REBOOTNOW", L"SFXPATH", L"SFXFILE", L"LASTERROR", L"PROGRESSMODE", L"CUSTOM_TASKBAR_PROGRESS_ENABLED",
      L"CUSTOM_TASKBAR_PROGRESS_PERCENT", L"CUSTOM_TASKBAR_PROGRESS_MAX", L"PROGRESSTEXT", L"PROGRESS", L"LICENSE",
      L"USERNAME", L"USERCOMPANY", L"REBOOTCOMPUTER", L"RUNAPP", L"WIZARD", L"FX", L"FXGROUND", L"FXTIME",
      L"VERSION", L"TARGETDIR", L"STARTMENU", L"ADVERTISE", L"ALLUSERS", L"COMPLETE", L"MINIMUM", L"PERSONALIZED",
      L"GLASS", L"MODIFY", L"REPAIR", L"REMOVE", L"DATADIR", L"PRODUCTCODE", L"REVISIONCODE", L"ROOTDIR",
      L"MAINTENANCE", L"NEWLINE", L"NEEDSUPGRADE", L"RECOMMENDEDUPGRADE", L"TITLE", L"COMPANY", L"TEMPDIR",
      L"SUPPORTDIR", L"MSIFILE", L"LANGUAGE", L"ABORTONERROR", L"ABORTEDONERROR", L"SAVEDATA"};
  for (const auto& [name, value] : valued) SetVariable(name, value, kCompilationTag);
  for (const wchar_t* name : empty) SetVariable(name, L"", kCompilationTag);
}

// An output variable may be written as its name or as a reference to it.
std::wstring VariableNameOf(const std::wstring& text) {
  // An empty result means there was nothing to unwrap, so the text itself is taken as the name.
  const std::wstring stripped = StripVariableMarkers(text);
  return stripped.empty() ? text : stripped;
}

// Keeps references to the caller's lists, so it must not outlive them; PrecompileScript uses it as
// a temporary for one Run.
class TPrecompiler {
 public:
  TPrecompiler(const TPackedStringList& names, const TPackedStringList& guids, const TPackedStringList& flags,
               const TParameterLists& lists)
      : names_(names), flags_(flags), check_(guids, lists) {}

  // The order decides which error is reported: a nesting error near the end of the script wins
  // over a bad parameter near its start. MarkerPass must come before ParameterPass, so that a
  // marked variable counts as defined even for statements above the one that marks it.
  void Run() {
    NestingPass();
    CountPass();
    LabelPass();
    MarkerPass();
    ParameterPass();
    WizardPass();
  }

 private:
  // A statement beyond the end of the flag list counts as not commented out.
  bool Commented(int i) const { return i < flags_.Count() && flags_.Is(i, L"C"); }
  std::wstring Param(int i, int n) const { return check_.Param(i, n); }
  [[noreturn]] void Fail(int result, std::wstring message) const { check_.Fail(result, std::move(message)); }

  // ---- Block nesting ----------------------------------------------------------------------

  struct TRecord {
    int a, b, c;
    bool operator==(const TRecord&) const = default;
  };
  // The blocks of one kind: how many opening and closing statements there are, and the open
  // blocks, each with the depths of the other three kinds when it opened, which must be the
  // same again when it closes.
  struct TBlocks {
    // The two totals only grow and are compared by CountPass; depth goes up and down with the open
    // blocks. A Wizard Loop adds to the If totals but not to depth or to the open list.
    int opened = 0;
    int closed = 0;
    int depth = 0;
    std::vector<TRecord> open;
  };

  TRecord DepthsBesides(const TBlocks& own) const {
    // The slots follow the order If, While, Repeat, For Each with the own kind left out. The
    // argument must be one of the four members, as it is recognised by address; any other object
    // would make the loop write a fourth value past the array.
    int depths[3] = {};
    int k = 0;
    for (const TBlocks* blocks : {&ifs_, &whiles_, &repeats_, &fors_})
      if (blocks != &own) depths[k++] = blocks->depth;
    return {depths[0], depths[1], depths[2]};
  }

  void Open(TBlocks& blocks) {
    ++blocks.opened;
    ++blocks.depth;
    blocks.open.push_back(DepthsBesides(blocks));
  }

  // Catches blocks that cross. For If, While, End: the If recorded {0,0,0}, but at the End the
  // While is still open, so the depths are {1,0,0} and the outsideOther message is raised. The own
  // depth is not part of the record, so lowering it first does not affect the comparison.
  void Close(int i, TBlocks& blocks, const wchar_t* outsideOther, const wchar_t* outsideOwn) {
    ++blocks.closed;
    --blocks.depth;
    // Must come before the comparison, since back() on an empty vector is undefined.
    if (blocks.open.empty()) Fail(i, outsideOwn);
    if (!(blocks.open.back() == DepthsBesides(blocks))) Fail(i, outsideOther);
    blocks.open.pop_back();
  }

  void NestingPass() {
    std::wstring name;
    for (int i = 0; i < names_.Count(); ++i) {
      if (Commented(i)) continue;
      names_.CopyTo(i, name);
      if (name == L"If") {
        Open(ifs_);
        // From here the next End belongs to this If and goes through the normal closing check.
        wizardOpen_ = false;
      } else if (name == L"Wizard Loop") {
        // Counted as an If because both are closed by End, which keeps the totals in CountPass
        // balanced.
        ++ifs_.opened;
        wizardOpen_ = true;
      } else if (name == L"End") {
        CloseWithEnd(i);
      } else if (name == L"While") {
        Open(whiles_);
      } else if (name == L"Wend") {
        Close(i, whiles_, L"WHILE loop closed outside of CONDITIONAL or REPEAT or FOR EACH loop scope",
              L"WHILE loop closed outside of WHILE loop scope");
      } else if (name == L"Repeat") {
        Open(repeats_);
      } else if (name == L"Until") {
        Close(i, repeats_, L"REPEAT loop closed outside of CONDITIONAL or WHILE or FOR EACH loop scope",
              L"REPEAT loop closed outside of REPEAT loop scope");
      } else if (name == L"For Each") {
        OpenForEach(i);
      } else if (name == L"Next") {
        CloseForEach(i);
      } else if (name == L"Break" || name == L"Continue") {
        // An open If alone is not enough; at least one loop of some kind must be open around the
        // statement.
        if (whiles_.open.empty() && repeats_.open.empty() && fors_.open.empty())
          Fail(i, name + L" not allowed outside of LOOP scope");
      }
    }
  }

  void CloseWithEnd(int i) {
    if (wizardOpen_) {
      // This End closes the Wizard Loop; the blocks around the loop close normally.
      ++ifs_.closed;
      wizardOpen_ = false;
      return;
    }
    Close(i, ifs_, L"IF conditional closed outside of LOOP scope",
          L"IF conditional closed outside of IF conditional scope");
  }

  void OpenForEach(int i) {
    // Only loops that are still open are compared, so two loops one after the other may share a
    // variable. The failure is reported at the inner For Each.
    const std::wstring variable = Param(i, 1);
    for (const std::wstring& open : nestedLoopVariables_)
      if (open == variable) Fail(i, L"FOR EACH variable re-used inside nested FOR EACH loop");
    nestedLoopVariables_.push_back(variable);
    Open(fors_);
  }

  void CloseForEach(int i) {
    // Throws when the Next does not match, so the variable below is dropped only for a loop that
    // really closed.
    Close(i, fors_, L"FOR EACH loop closed outside of CONDITIONAL or REPEAT or WHILE loop scope",
          L"FOR EACH loop closed outside of FOR EACH loop scope");
    if (!nestedLoopVariables_.empty()) nestedLoopVariables_.pop_back();
  }

  void CountPass() {
    // A block left open has no closing statement to blame, so the result is PrecompileUnbalanced
    // instead of a statement index. Kinds are tested in turn: a script lacking both an End and a
    // Wend reports the End.
    auto check = [this](const TBlocks& blocks, const wchar_t* insufficient, const wchar_t* tooMany) {
      if (blocks.opened > blocks.closed) Fail(PrecompileUnbalanced, insufficient);
      if (blocks.opened < blocks.closed) Fail(PrecompileUnbalanced, tooMany);
    };
    check(ifs_, L"Insufficient END statements", L"Too many END statements");
    check(whiles_, L"Insufficient WEND statements", L"Too many WEND statements");
    check(repeats_, L"Insufficient UNTIL statements", L"Too many UNTIL statements");
    check(fors_, L"Insufficient NEXT statements", L"Too many NEXT statements");
  }

  // ---- Labels, markers and parameters -----------------------------------------------------

  void LabelPass() {
    for (int i = 0; i < names_.Count(); ++i) {
      if (!names_.Is(i, L"Label")) continue;
      const std::wstring label = Param(i, 1);
      // The key is in upper case, so Start and START collide, while the message shows the label as
      // written.
      const std::wstring key = UpperCase(label);
      if (LabelTable.count(key)) Fail(i, L"LABEL re-defined: " + label);
      // Only the key matters to this pass; -1 is stored as the value for every label.
      LabelTable.emplace(key, -1);
    }
  }

  void MarkerPass() {
    for (int i = 0; i < names_.Count(); ++i) {
      if (!names_.Is(i, L"Set Variable")) continue;
      const std::wstring p1 = Param(i, 1);
      // For Foo$ZOVA$ZOVA$TRUE the marker is found at 3 and is 11 characters long, so the rest
      // from 14 is TRUE and FOO gets defined. The comparison with TRUE is exact, including case.
      const size_t at = p1.find(kZovaMarker);
      if (at == std::wstring::npos || p1.substr(at + wcslen(kZovaMarker)) != L"TRUE") continue;
      const std::wstring name = UpperCase(VariableNameOf(p1.substr(0, at)));
      // The test for an existing variable keeps the preset value of a reserved one from being
      // replaced by an empty text.
      if (!name.empty() && !IsVariableDefined(name)) SetVariable(name, L"", kCompilationTag);
    }
  }

  // Each statement's own rule, registered beside its handler (StatementTable.h).
  void ParameterPass() {
    // Runs in script order, and rules both define and test variables, so an output defined by one
    // statement satisfies the checks of later statements but not of earlier ones. Names without a
    // table entry are passed over without an error.
    std::wstring name;
    for (int i = 0; i < names_.Count(); ++i) {
      if (Commented(i)) continue;
      names_.CopyTo(i, name);
      if (const TStatementEntry* entry = FindStatementEntry(name)) ApplyRule(entry->rule, i);
    }
  }

  void ApplyRule(const TParameterRule& rule, int i) {
    using F = TParameterRule::TForm;
    switch (rule.form) {
      case F::None: return;
      case F::RequiredOutput: check_.RequiredDefine(i, Param(i, rule.parameter)); return;
      case F::OptionalOutput: check_.Define(Param(i, rule.parameter)); return;
      case F::DefinedInput: check_.MustBeDefined(i, Param(i, rule.parameter)); return;
      // The rule gets the same check_ object each time, so loop variables it opens stay open for
      // the rules of later statements.
      case F::Function: rule.function(check_, i); return;
    }
  }

  void WizardPass() {
    bool inside = false;
    std::wstring name;
    for (int i = 0; i < names_.Count(); ++i) {
      if (Commented(i)) continue;
      names_.CopyTo(i, name);
      if (!inside) {
        // The Wizard Loop statement itself is not tested; the restriction starts with the one
        // after it.
        inside = name == L"Wizard Loop";
        continue;
      }
      if (name == L"End") {
        // The first End closes the loop, as no other block may open inside: If, While or even a
        // second Wizard Loop fails the test below.
        inside = false;
      } else if (name != L"Display Dialog" && name != L"Comment" && name != L"Ignore") {
        Fail(i, L"Statements other than DISPLAY DIALOG not allowed inside WIZARD LOOP");
      }
    }
  }

  const TPackedStringList& names_;
  const TPackedStringList& flags_;
  TParameterCheck check_;
  TBlocks ifs_, whiles_, repeats_, fors_;
  bool wizardOpen_ = false;
  std::vector<std::wstring> nestedLoopVariables_;  // of the open For Each loops, as written
};

}  // namespace

// Finds the parameter group by the statement's GUID and returns the line n places from the group's
// start. The group is remembered, so reading several parameters of one statement searches the
// lists once.
std::wstring TParameterCheck::Param(int index, int n) const {
  if (index >= guids_.Count()) return {};
  // Every change of a list grows its revision, so the sum tells whether any line moved.
  uint64_t revisions = 0;
  // The added 1 tells a list at revision 0 from an absent one, which adds nothing.
  for (const TPackedStringList* list : lists_)
    if (list) revisions += list->Revision() + 1;
  if (index != guidIndex_ || guids_.Revision() != guidRevision_ || revisions != listRevisions_ ||
      lists_ != listsSeen_) {
    guids_.CopyTo(index, guid_);
    guidIndex_ = index;
    guidRevision_ = guids_.Revision();
    listsSeen_ = lists_;
    listRevisions_ = revisions;
    group_ = FindParamGroup(lists_, guid_);
  }
  // A position outside the group's list reads as empty.
  if (!group_.List) return {};
  // Added in 64 bits so that a large n cannot overflow before the range test.
  const int64_t at = static_cast<int64_t>(group_.At) + n;
  if (at < 0 || at >= group_.List->Count()) return {};
  return (*group_.List)[static_cast<int>(at)];
}

void TParameterCheck::Fail(int index, std::wstring message) const { throw TPrecompileFailure{index, std::move(message)}; }

// Empty text is ignored, which lets an optional output be left blank. Unlike MarkerPass, this sets
// the variable to empty without asking whether it is already defined.
void TParameterCheck::Define(const std::wstring& text) {
  if (!text.empty()) SetVariable(UpperCase(VariableNameOf(text)), L"", kCompilationTag);
}

void TParameterCheck::Required(int index, const std::wstring& text) const {
  if (text.empty()) Fail(index, L"Variable required");
}

void TParameterCheck::RequiredDefine(int index, const std::wstring& text) {
  Required(index, text);
  Define(text);
}

void TParameterCheck::MustBeDefined(int index, const std::wstring& text) const {
  if (!IsVariableRefDefined(text, false)) Fail(index, L"Variable not defined: " + text);
}

void TParameterCheck::ReferenceMustBeDefined(int index, const std::wstring& text) const {
  if (!IsVariableRefDefined(text, true)) Fail(index, L"Variable not defined: " + text);
}

// Answers without failing, for rules that decide themselves what an undefined variable means.
bool TParameterCheck::IsDefined(const std::wstring& text) const {
  return IsVariableDefined(UpperCase(VariableNameOf(text)));
}

// Stores the converted name, so CloseLoopVariable deletes exactly the variable defined here. Loops
// close in reverse order of opening, and closing with none open does nothing.
void TParameterCheck::OpenLoopVariable(const std::wstring& text) {
  const std::wstring name = UpperCase(VariableNameOf(text));
  SetVariable(name, L"", kCompilationTag);
  loopVariables_.push_back(name);
}

void TParameterCheck::CloseLoopVariable() {
  if (loopVariables_.empty()) return;
  DeleteVariable(loopVariables_.back());
  loopVariables_.pop_back();
}

int PrecompileScript(const TPackedStringList& names, const TPackedStringList& guids, const TPackedStringList& flags,
                     std::wstring& message, const TParameterLists& parameterLists) {
  // Both tables outlive a call. Without this, a second check of the same script would report its
  // first label as re-defined, and variables of the previous script would pass as defined.
  LabelTable.clear();
  ClearVariables();
  DefineReservedVariables();
  message = kSuccess;
  try {
    TPrecompiler(names, guids, flags, parameterLists).Run();
  } catch (const TPrecompileFailure& failure) {
    // The tables keep whatever was entered before the failure; nothing is rolled back. Exceptions
    // of other types are not caught here and reach the caller.
    message = failure.message;
    return failure.result;
  }
  return PrecompileSuccess;
}

int RunPrecompile(const TPackedStringList& names, const TPackedStringList& guids, const TPackedStringList& flags,
                  std::wstring& message, const TParameterLists& parameterLists) {
  return PrecompileScript(names, guids, flags, message, parameterLists);
}

}  // namespace zov
