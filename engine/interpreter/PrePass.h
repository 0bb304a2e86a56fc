// The pre-pass over a compiled script: block nesting, labels, wizard loops and the parameters
// each statement kind requires, checked before any statement runs.
#pragma once

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "platform/classes/StringList.h"

namespace zov {

// Result of a pre-pass that found nothing wrong, and of a count that does not balance.
inline constexpr int PrecompileSuccess = -1;
inline constexpr int PrecompileUnbalanced = 2147483644;
// Exit code of a script that fails the pre-pass.
inline constexpr int PrecompileFailedExitCode = 314;

// -1 with "Script compiled successfully", or the failing statement's index (or
// PrecompileUnbalanced) with the message. Clears the variables, defines those the checks need
// and fills LabelTable with the label names.
int PrecompileScript(const TPackedStringList& names, const TPackedStringList& guids, const TPackedStringList& flags,
                     std::wstring& message, const TParameterLists& parameterLists);
int RunPrecompile(const TPackedStringList& names, const TPackedStringList& guids, const TPackedStringList& flags,
                  std::wstring& message, const TParameterLists& parameterLists);

// What a statement's parameter rule (StatementTable.h) works with: the script's parameters,
// the failure that ends the pre-pass, and the variables the statements checked so far define.
// Output variables may be written as their names or as references to them.
class TParameterCheck {
 public:
  TParameterCheck(const TPackedStringList& guids, const TParameterLists& lists) : guids_(guids), lists_(lists) {}

  // Parameter n of statement index; a statement with fewer parameters than its kind reads has
  // empty ones.
  std::wstring Param(int index, int n) const;
  // Ends the pre-pass with index (the failing statement, or PrecompileUnbalanced) and message.
  [[noreturn]] void Fail(int index, std::wstring message) const;
  // The variable is defined from here on; an empty text defines nothing.
  void Define(const std::wstring& text);
  // "Variable required" for an empty text.
  void Required(int index, const std::wstring& text) const;
  void RequiredDefine(int index, const std::wstring& text);
  // "Variable not defined: " + text unless text names a defined variable or refers to one.
  void MustBeDefined(int index, const std::wstring& text) const;
  // The same for a text that is a literal unless it has the form of a reference.
  void ReferenceMustBeDefined(int index, const std::wstring& text) const;
  bool IsDefined(const std::wstring& text) const;
  // The variable of a "For Each": defined at its loop's opening, gone again at its "Next".
  void OpenLoopVariable(const std::wstring& text);
  void CloseLoopVariable();

 private:
  const TPackedStringList& guids_;
  const TParameterLists& lists_;
  std::vector<std::wstring> loopVariables_;  // innermost last
  // The GUID of the statement read last and where its parameters are: a rule reads several
  // parameters of one statement. Found again once the statement, its GUID line or any
  // parameter list changes.
  mutable int guidIndex_ = -1;
  mutable uint64_t guidRevision_ = 0;
  mutable std::wstring guid_;
  mutable TParameterLists listsSeen_;
  mutable uint64_t listRevisions_ = 0;
  mutable TParamGroup group_;
};

}  // namespace zov
