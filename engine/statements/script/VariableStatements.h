// Statements that compute text and set variables ("Set Variable", "Localization Variable",
// "Mathematics", "Parse String", "Replace String", "Convert Case", "Get Environment"), the
// conventions every data statement follows when it reads parameters and writes results, and
// the translation of statement texts.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/interpreter/StatementTable.h"
#include "media/web/WebDownload.h"
#include "platform/classes/StringList.h"

namespace zov {

// ---- Statement conventions ----------------------------------------------------------------

// Parameter forms: raw (run.Param), V (references replaced), P (references replaced and doubled
// backslashes collapsed, a UNC prefix kept), VP (V, then P).
std::wstring ParamV(const TScriptRun& run, int n);
std::wstring ParamP(const TScriptRun& run, int n);
std::wstring ParamVP(const TScriptRun& run, int n);
// A flag parameter: "TRUE" in any letter case or "-1".
bool ParamFlag(const TScriptRun& run, int n);
// A raw integer parameter; a text that is no integer raises EConvertError, which ends the run
// through the run-time error report.
int ParamInt(const TScriptRun& run, int n);
int64_t ParamInt64(const TScriptRun& run, int n);
// The same conversions of a text.
int TextToIntOrRaise(std::wstring_view text);
int64_t TextToInt64OrRaise(std::wstring_view text);

// "stripped": a name written between two dollar signs loses them; any other text is kept.
std::wstring StripOutputName(std::wstring_view text);

// An output variable that is not defined yet is defined, upper-cased, with an empty value.
void DefineOutputVariable(std::wstring_view name, std::wstring_view sourceTag);
// Protected write (a value that a command-line argument protects in a silent run stays),
// under the name as given; the variable is defined first when missing.
void WriteOutputChecked(std::wstring_view name, std::wstring_view value, std::wstring_view sourceTag);
// Plain write (always written) under the upper-cased name.
void WriteOutputPlain(std::wstring_view name, std::wstring_view value, std::wstring_view sourceTag);

// Statements that work on files switch the file-system redirection of a 32-bit process on
// 64-bit Windows off for their whole run; it is switched back also when they fail.
class TRedirectionOff {
 public:
  TRedirectionOff();
  ~TRedirectionOff();
  TRedirectionOff(const TRedirectionOff&) = delete;
  TRedirectionOff& operator=(const TRedirectionOff&) = delete;
};

// ---- Translation of statement texts ---------------------------------------------------------

// A language is in effect (the interpreter loaded one from LANGUAGE).
bool LanguageInEffect();
// The translation of a localizable statement text, found by Key (a statement's GUID, or
// "VELBROOK$" + name + "$VELBROOK" for "Localization Variable") and Index (the text's number
// within the statement); Text itself when there is none or the translation is stale.
std::wstring LocalizeStatementText(std::wstring_view text, std::wstring_view key, int index);
// Parameter n of the current statement as the current language has it (the statement's
// translation Index), not yet expanded.
std::wstring LocalizedParamText(const TScriptRun& run, int n, int index);
// The key of "Localization Variable" for a variable name.
std::wstring LocalizationVariableKey(std::wstring_view name);

// ---- Engine values --------------------------------------------------------------------------

// The pseudo-random generator of "Mathematics"; never reset by the engine.
extern int32_t RandomMultiplier;
extern int32_t RandomIncrement;
extern int32_t RandomSeed;

// ---- Seams into modules that come later -----------------------------------------------------

// What "Set Variable" needs from the native action log, bound to it. A test may replace or
// empty an entry; an empty entry does nothing (a test of the native logs then reports false,
// so a new log location is refused).
struct TSetVariableHooks {
  // Native action log: lines are waiting for the log files.
  std::function<bool()> NativeLogLinesPending;
  // Native action log: the waiting lines written to the logs at the current location.
  std::function<void()> FlushNativeLogsToCurrentBase;
  // Native action log: the four logs exist at Base, or (with Create) were created there.
  std::function<bool(const std::wstring& base, bool create)> NativeLogsExist;
};
TSetVariableHooks& SetVariableHooks();

// ---- Text rules of the statements (pure) ----------------------------------------------------

// "Mathematics" with operation Code on the operands as texts (A and B after variable
// expansion). False, and an empty Result, for any failure; Result is then what is written.
bool EvaluateMathematics(int64_t code, std::wstring_view a, std::wstring_view b, std::wstring& result);
// Whether operation Code reads the first and the second operand as integers.
bool MathematicsReadsB(int64_t code);

// "Parse String": the left and right parts of S for delimiter (or count) D in Mode.
void ParseStringParts(std::wstring_view s, std::wstring_view d, int mode, bool trim, bool ignoreCase,
                      std::wstring& left, std::wstring& right);

// "Replace String": the first or every occurrence of Find in Value replaced.
std::wstring ReplaceStringText(std::wstring_view value, std::wstring_view find, std::wstring_view replacement,
                               bool ignoreCase, bool all);

// "Convert Case": the locale's upper or lower case.
std::wstring ConvertCaseText(std::wstring_view text, bool upper);

// "Get Environment": "%Name%" through the system's expansion, or with an empty name every
// entry of the environment block joined by "$NEWLINE$".
std::wstring EnvironmentText(std::wstring_view name);

// ---- Handlers -------------------------------------------------------------------------------

void RunSetVariable(TScriptRun& run);
void RunLocalizationVariable(TScriptRun& run);
void RunMathematics(TScriptRun& run);
void RunParseString(TScriptRun& run);
void RunReplaceString(TScriptRun& run);
void RunConvertCase(TScriptRun& run);
void RunGetEnvironment(TScriptRun& run);

}  // namespace zov
