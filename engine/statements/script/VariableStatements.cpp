/*
 * Runs the statements that set, compute, split, replace and convert variables, and holds the
 * helpers with which handlers read parameters and store results. A handler typically expands its
 * parameters, passes them to a text function that knows nothing of the run, and writes the outcome
 * back under its own source tag. Translation finds a key's line in ProjectMap and uses that line
 * number in the original and translated texts. The random generator's three numbers outlive a
 * single statement, so its operations depend on the order in which they run.
 */
#include "engine/statements/script/VariableStatements.h"

#include <algorithm>
#include <limits>

#include "dialogs/progress/ProgressDisplay.h"
#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/interpreter/PrePass.h"
#include "engine/system/ComRegistration.h"
#include "engine/system/ShellUtils.h"
#include "engine/system/Wow64.h"
#include "install/native/NativeActionLog.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

// ---- Statement conventions ----------------------------------------------------------------

std::wstring ParamV(const TScriptRun& run, int n) { return ExpandVariables(run.Param(n)); }
std::wstring ParamP(const TScriptRun& run, int n) { return ExpandPath(run.Param(n)); }
// Variables are expanded first, so that path expansion also sees what their values contain.
std::wstring ParamVP(const TScriptRun& run, int n) { return ExpandPath(ExpandVariables(run.Param(n))); }
bool ParamFlag(const TScriptRun& run, int n) { return TextToBool(run.Param(n)); }

// For handlers that must not go on with a guessed number: the exception ends the statement unless
// the caller catches it.
int TextToIntOrRaise(std::wstring_view text) {
  int value = 0;
  if (!TryStrToInt(text, value))
    throw EConvertError(L"'" + std::wstring(text) + L"' is not a valid integer value");
  return value;
}

int64_t TextToInt64OrRaise(std::wstring_view text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value))
    throw EConvertError(L"'" + std::wstring(text) + L"' is not a valid integer value");
  return value;
}

int ParamInt(const TScriptRun& run, int n) { return TextToIntOrRaise(run.Param(n)); }
int64_t ParamInt64(const TScriptRun& run, int n) { return TextToInt64OrRaise(run.Param(n)); }

// When stripping leaves nothing, the text is taken as it stands, so the result is empty only for
// empty text. Handlers rely on this when they test for a missing target.
std::wstring StripOutputName(std::wstring_view text) {
  std::wstring name = StripVariableMarkers(text);
  return name.empty() ? std::wstring(text) : name;
}

// Creates the variable empty if it is missing and never touches an existing value, so a handler
// can call it before it has a result.
void DefineOutputVariable(std::wstring_view name, std::wstring_view sourceTag) {
  if (!name.empty() && !IsVariableDefined(name)) SetVariable(UpperCase(name), L"", sourceTag);
}

// The variable is created first, so that the checked write finds it defined.
void WriteOutputChecked(std::wstring_view name, std::wstring_view value, std::wstring_view sourceTag) {
  DefineOutputVariable(name, sourceTag);
  SetVariableChecked(name, value, sourceTag);
}

void WriteOutputPlain(std::wstring_view name, std::wstring_view value, std::wstring_view sourceTag) {
  SetVariable(UpperCase(name), value, sourceTag);
}

// Redirection stays off for the lifetime of the object, and the destructor reverts it on every way
// out of the scope, exceptions included.
TRedirectionOff::TRedirectionOff() { DisableWow64Redirection(false); }
TRedirectionOff::~TRedirectionOff() { RevertWow64Redirection(false); }

// ---- Translation of statement texts ---------------------------------------------------------

namespace {

bool IsAscii(std::wstring_view text) {
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
}

// Equal without regard to case; the locale's comparison only where a letter beyond ASCII
// could make the difference.
bool SameKey(std::wstring_view a, std::wstring_view b) {
  // A cheap way out for the search through ProjectMap, which compares key by key.
  if (a.size() != b.size()) return false;
  if (SameText(a, b)) return true;
  return !(IsAscii(a) && IsAscii(b)) && AnsiSameText(a, b);
}

std::wstring LocalizationMode() {
  // Names and values alternate. The test of i + 1 keeps a last name without a value from reading
  // past the end; the first LOCMODE wins, and without one the mode is NEWONLY.
  for (int i = 0; i + 1 < BuildConstants.Count(); i += 2)
    if (SameText(BuildConstants[i], L"LOCMODE")) return BuildConstants[i + 1];
  return L"NEWONLY";
}

}  // namespace

bool LanguageInEffect() { return !CurrentLanguageName.empty(); }

// For GREETING the key is VELBROOK$GREETING$VELBROOK. The two marks are what the VARSONLY mode
// looks for, so both places must change together.
std::wstring LocalizationVariableKey(std::wstring_view name) {
  return L"VELBROOK$" + std::wstring(name) + L"$VELBROOK";
}

std::wstring LocalizedParamText(const TScriptRun& run, int n, int index) {
  // The parameter stays unexpanded, since the lookup may compare it with the original text;
  // expanding is left to the caller.
  std::wstring text = run.Param(n);
  if (LanguageInEffect()) text = LocalizeStatementText(text, run.CurrentGuid, index);
  return text;
}

// VARSONLY translates only keys that carry both variable marks, NEWONLY only texts still equal to
// the original, and other modes go by the key alone. Whenever no translation applies, the text
// comes back unchanged. Build constants are expanded in a translation, variables are not.
std::wstring LocalizeStatementText(std::wstring_view text, std::wstring_view key, int index) {
  const std::wstring mode = LocalizationMode();
  if (SameText(mode, L"VARSONLY") &&
      (key.find(L"VELBROOK$") == std::wstring_view::npos || key.find(L"$VELBROOK") == std::wstring_view::npos))
    return std::wstring(text);
  int found = -1;
  for (int i = 0; i < ProjectMap.Count(); ++i) {
    if (SameKey(ProjectMap[i], key)) {
      found = i;
      break;
    }
  }
  if (found < 0) return std::wstring(text);
  // Translation files that do not line up with the key list translate nothing.
  const int64_t line = static_cast<int64_t>(found) + index - 1;
  if (SameText(mode, L"NEWONLY")) {
    // The comparison is exact, case included, so a text that has changed since the translation was
    // made keeps its new wording.
    if (line < 0 || line >= OriginalTexts.Count() || OriginalTexts[static_cast<int>(line)] != text)
      return std::wstring(text);
  }
  // Checked again because modes other than NEWONLY skip the test above, and because the translated
  // list may be shorter than the original one.
  if (line < 0 || line >= TranslatedTexts.Count()) return std::wstring(text);
  return ExpandBuildConstants(TranslatedTexts[static_cast<int>(line)]);
}

// ---- Engine values --------------------------------------------------------------------------

int32_t RandomMultiplier = 0;
int32_t RandomIncrement = 0;
// Set by operation 14 and moved on by operation 15. While multiplier, increment and seed are all
// still zero, operation 15 yields 0.
int32_t RandomSeed = 0;

// SwitchNativeLogLocation tests each hook before calling it, so one may be left empty; without
// NativeLogsExist, however, every new location counts as unusable.
TSetVariableHooks& SetVariableHooks() {
  static TSetVariableHooks hooks{
      [] { return NativeLogLinesPending(); },
      [] { FlushNativeLogsToCurrentBase(); },
      [](const std::wstring& base, bool create) { return NativeLogsExist(base, create); },
  };
  return hooks;
}

// ---- Text rules -----------------------------------------------------------------------------

namespace {

// Decimal digits of Value into Out, reusing its storage.
void FormatInt64(int64_t value, std::wstring& out) {
  // Room enough: a 64-bit magnitude has at most 20 digits, and the sign goes straight to the
  // output.
  wchar_t digits[24];
  int n = 0;
  // Negating in unsigned arithmetic also covers the smallest value, whose magnitude
  // 9223372036854775808 does not fit a signed 64-bit number.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The body runs at least once, so 0 gives "0". Digits arrive lowest first and are copied out in
  // reverse below.
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  out.clear();
  if (value < 0) out.push_back(L'-');
  while (n > 0) out.push_back(digits[--n]);
}

// Keeps the low 32 bits and drops the rest: 4294967297 becomes 1.
int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

// RunMathematics asks this to decide whether to expand the second operand, EvaluateMathematics
// whether to parse it. A new operation with two operands has to be added here.
bool MathematicsReadsB(int64_t code) { return (code >= 0 && code <= 9) || code == 13; }

bool EvaluateMathematics(int64_t code, std::wstring_view aText, std::wstring_view bText, std::wstring& result) {
  // Cleared first, so each return of false leaves an empty result: an unknown code, an operand
  // that is no number, or a zero divisor.
  result.clear();
  if (code < 0 || code > 15) return false;
  // Handled before the operands are parsed, because this operation takes text: "A" gives 65. Only
  // the first character counts.
  if (code == 11) {
    if (aText.empty()) return false;
    FormatInt64(static_cast<uint16_t>(aText[0]), result);
    return true;
  }
  int64_t a = 0, b = 0;
  if (!TryStrToInt64(aText, a)) return false;
  if (MathematicsReadsB(code) && !TryStrToInt64(bText, b)) return false;
  // Unsigned arithmetic gives the wrap-around of 64-bit two's complement without undefined
  // behaviour; the quotient and remainder of the one overflowing division are set by hand.
  const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  int64_t value = 0;
  switch (code) {
    case 0: value = static_cast<int64_t>(ua + ub); break;
    case 1: value = static_cast<int64_t>(ua - ub); break;
    case 2: value = static_cast<int64_t>(ua * ub); break;
    case 3:
      if (b == 0) return false;
      value = (b == -1) ? static_cast<int64_t>(0 - ua) : a / b;
      break;
    case 4:
      if (b == 0) return false;
      value = (b == -1) ? 0 : a % b;
      break;
    case 5: value = a & b; break;
    case 6: value = a | b; break;
    case 7: value = a ^ b; break;
    // The count is masked to 0 to 63, since a shift by 64 or more is undefined; a count of 65
    // therefore shifts by 1.
    case 8: value = static_cast<int64_t>(ua << (ub & 63)); break;
    // The shift is unsigned and fills with zeros, so -1 shifted right by 1 gives
    // 9223372036854775807.
    case 9: value = static_cast<int64_t>(ua >> (ub & 63)); break;
    case 10: value = ~a; break;
    case 12:
      // Only the low 16 bits choose the character: 65 and 65601 both give "A".
      result.assign(1, static_cast<wchar_t>(static_cast<uint16_t>(ua & 0xFFFF)));
      return true;
    case 13:
      // The generator keeps the low 32 bits of each operand, while the result is the full 64-bit
      // sum.
      RandomMultiplier = Low32(a);
      RandomIncrement = Low32(b);
      value = static_cast<int64_t>(ua + ub);
      break;
    case 14:
      RandomSeed = Low32(a);
      value = RandomSeed;
      break;
    case 15: {
      // Computed unsigned so that overflow wraps at 32 bits. With multiplier 5, increment 3, seed
      // 7 and a divisor of 10, next is 38, the seed becomes 38 and the result is 8.
      const uint32_t next = static_cast<uint32_t>(RandomMultiplier) * static_cast<uint32_t>(RandomSeed) +
                            static_cast<uint32_t>(RandomIncrement);
      const int32_t x = static_cast<int32_t>(next);
      // The remainder keeps the sign, so the seed lies between -32766 and 32766. It is stored
      // before the divisor is tested, so a zero divisor advances the generator too.
      RandomSeed = x % 32767;
      if (a == 0) return false;
      // x lies within 32 bits, so no remainder here overflows.
      value = static_cast<int64_t>(x) % a;
      break;
    }
    default: return false;
  }
  FormatInt64(value, result);
  return true;
}

// Modes 0 and 1 split at the first or last occurrence of d, and modes 2 and 3 read d as a number
// of characters counted from the left or from the right. Any other mode leaves both parts empty.
void ParseStringParts(std::wstring_view s, std::wstring_view d, int mode, bool trim, bool ignoreCase,
                      std::wstring& left, std::wstring& right) {
  left.clear();
  right.clear();
  switch (mode) {
    case 0:
    case 1: {
      size_t at = std::wstring_view::npos;
      size_t length = d.size();
      if (!d.empty()) {
        if (ignoreCase) {
          const std::wstring ls = AnsiLowerCase(s), ld = AnsiLowerCase(d);
          // A position found in the folded text is applied to s, which is valid only while both
          // have the same length. Otherwise the delimiter counts as not found.
          if (ls.size() == s.size()) {
            at = mode == 0 ? ls.find(ld) : ls.rfind(ld);
            length = ld.size();
          }
        } else {
          at = mode == 0 ? s.find(d) : s.rfind(d);
        }
      }
      if (at != std::wstring_view::npos) {
        // The delimiter lands in neither part. "a=b=c" split at "=" gives "a" and "b=c" in mode 0,
        // "a=b" and "c" in mode 1. When it is missing or empty, the whole text goes left in mode 0
        // and right in mode 1.
        left.assign(s.substr(0, at));
        right.assign(s.substr(std::min(s.size(), at + length)));
      } else if (mode == 0) {
        left.assign(s);
      } else {
        right.assign(s);
      }
      break;
    }
    case 2:
    case 3: {
      int count = 0;
      if (!TryStrToInt(d, count)) break;
      // k is the length of the left part. For "abcdef" and a count of 2, mode 2 gives "ab" and
      // "cdef", mode 3 gives "abcd" and "ef". The 64-bit type keeps the subtraction from
      // overflowing.
      const int64_t k = mode == 2 ? count : static_cast<int64_t>(s.size()) - count;
      if (k == 0) {
        if (mode == 2) right.assign(s);
      } else if (k < 0) {
        right.assign(s);
      } else {
        // A count past the end is cut back to the length, which leaves the right part empty.
        const size_t cut = static_cast<size_t>(std::min<int64_t>(k, static_cast<int64_t>(s.size())));
        left.assign(s.substr(0, cut));
        right.assign(s.substr(cut));
      }
      break;
    }
    default: break;
  }
  if (trim) {
    left = Trim(left);
    right = Trim(right);
  }
}

std::wstring ReplaceStringText(std::wstring_view value, std::wstring_view find, std::wstring_view replacement,
                               bool ignoreCase, bool all) {
  // An empty pattern matches everywhere without moving on, so the loop below would never end when
  // replacing all.
  if (find.empty()) return std::wstring(value);
  std::wstring foldedValue, foldedFind;
  std::wstring_view hay = value, pattern = find;
  if (ignoreCase) {
    foldedValue = AnsiUpperCase(value);
    foldedFind = AnsiUpperCase(find);
    // The locale's mapping keeps lengths; should it not, positions would not line up.
    if (foldedValue.size() == value.size() && foldedFind.size() == find.size()) {
      hay = foldedValue;
      pattern = foldedFind;
    }
  }
  std::wstring out;
  out.reserve(value.size());
  size_t from = 0;
  while (from <= hay.size()) {
    const size_t at = hay.find(pattern, from);
    if (at == std::wstring_view::npos) break;
    // The pieces between matches come from value, not from the folded copy, so they keep their
    // case: replacing "x" by "-" in "AxBX" without regard to case gives "A-B-".
    out.append(value.substr(from, at - from));
    out.append(replacement);
    // The search goes on behind the match in the source text. Inserted text is never searched, so
    // replacing "a" by "aa" ends.
    from = at + pattern.size();
    if (!all) break;
  }
  if (from < value.size()) out.append(value.substr(from));
  return out;
}

std::wstring ConvertCaseText(std::wstring_view text, bool upper) {
  return upper ? AnsiUpperCase(text) : AnsiLowerCase(text);
}

namespace {

// Owns the block from GetEnvironmentStringsW and frees it once. It must not be copied, since both
// copies would free the same block.
struct EnvironmentBlock {
  wchar_t* block = GetEnvironmentStringsW();
  ~EnvironmentBlock() {
    if (block) FreeEnvironmentStringsW(block);
  }
};

}  // namespace

std::wstring EnvironmentText(std::wstring_view name) {
  if (!name.empty()) return ExpandEnvironmentText(L"%" + std::wstring(name) + L"%");
  EnvironmentBlock env;
  std::wstring out;
  if (!env.block) return out;
  // The block is a row of null-terminated entries closed by an empty one. Entries A=1 and B=2 come
  // out as A=1$NEWLINE$B=2.
  for (const wchar_t* entry = env.block; *entry; entry += wcslen(entry) + 1) {
    if (!out.empty()) out += L"$NEWLINE$";
    out += entry;
  }
  return out;
}

// ---- Handlers -------------------------------------------------------------------------------

namespace {

const std::wstring kSetVariableTag = L"Set Variable Action";
const std::wstring kLocalizationVariableTag = L"Localization Variable Action";
const std::wstring kMathematicsTag = L"Mathematics Action";
const std::wstring kParseStringTag = L"Parse String Action";
const std::wstring kReplaceStringTag = L"Replace String Action";
const std::wstring kConvertCaseTag = L"Convert Case Action";
const std::wstring kGetEnvironmentTag = L"Get Environment Action";
constexpr std::wstring_view kSavedMarker = L"$ZOVA$ZOVA$";

// Pending native log lines go to the current location before the location changes; a new
// location whose logs can be neither found nor created is refused (the value becomes empty).
void SwitchNativeLogLocation(std::wstring& value) {
  TSetVariableHooks& hooks = SetVariableHooks();
  // An unchanged location returns before anything is flushed or created.
  if (value == GetVariable(L"NATIVE_LOGGING")) return;
  if (value.empty()) {
    if (hooks.FlushNativeLogsToCurrentBase) hooks.FlushNativeLogsToCurrentBase();
    return;
  }
  if (SameText(value, L"FALSE")) return;
  // The new location is tried before the flush, so a refused one leaves the pending lines where
  // they are.
  const bool usable = hooks.NativeLogsExist && hooks.NativeLogsExist(value, true);
  if (!usable) {
    value.clear();
    return;
  }
  if (hooks.NativeLogLinesPending && hooks.NativeLogLinesPending() && hooks.FlushNativeLogsToCurrentBase)
    hooks.FlushNativeLogsToCurrentBase();
}

}  // namespace

void RunSetVariable(TScriptRun& run) {
  std::wstring value = run.Param(2);
  // The raw parameter is translated before its references are expanded; expanded text could not
  // match the original.
  if (LanguageInEffect()) value = LocalizeStatementText(value, run.CurrentGuid, 1);
  value = ExpandVariables(value);

  std::wstring p1 = run.Param(1);
  bool saved = false;
  // The name may carry a marker: "NAME$ZOVA$ZOVA$TRUE" sets NAME and has it saved. Anything but
  // exactly TRUE behind the marker does not save it, and the marker is cut off either way.
  const size_t marker = p1.find(kSavedMarker);
  if (marker != std::wstring::npos) {
    saved = p1.compare(marker + kSavedMarker.size(), std::wstring::npos, L"TRUE") == 0;
    p1.resize(marker);
  }
  const std::wstring name = StripOutputName(p1);
  DefineOutputVariable(name, kSetVariableTag);

  // Must come before the write below, while the variable still names the old location to which the
  // pending lines belong. It may also empty the value that is then stored.
  if (SameText(name, L"NATIVE_LOGGING")) SwitchNativeLogLocation(value);
  SetVariableChecked(name, value, kSetVariableTag);
  if (saved && !name.empty() && SavedVariableNames.IndexOf(name) < 0) SavedVariableNames.Add(name);
  if (SameText(name, L"ABORT")) SetVariableChecked(L"ZOVA_IsCancelled", value, L"Set Variable Tricke");
  if (SameText(name, L"ZOVA_TIMEOUT")) {
    int seconds = 0;
    DownloadTimeLimit = TryStrToInt(value, seconds) ? seconds : 10;
  }

  TStatementWaitScope waiting;
  if (SameText(name, L"PROGRESS") || SameText(name, L"PROGRESSTEXT")) {
    // Either name redraws with both stored values. The variable is already written by now, so a
    // PROGRESS that is no integer raises only after the change.
    const int position = TextToIntOrRaise(GetVariable(L"PROGRESS"));
    UpdateProgressDialog(GetVariable(L"PROGRESSTEXT"), false, position, 100, 0);
  }
}

void RunLocalizationVariable(TScriptRun& run) {
  const std::wstring name = StripOutputName(run.Param(1));
  std::wstring value = run.Param(2);
  // The key comes from the variable's name and not from the statement's own identifier, so
  // statements that set the same variable look up the same key.
  if (LanguageInEffect()) value = LocalizeStatementText(value, LocalizationVariableKey(name), 1);
  WriteOutputChecked(name, ExpandVariables(value), kLocalizationVariableTag);
}

void RunMathematics(TScriptRun& run) {
  const std::wstring target = run.Param(4);
  // Defined before the operands are expanded, so a failing operation still leaves the target
  // defined.
  DefineOutputVariable(target, kMathematicsTag);
  // Handlers run on the interpreter's thread only; the buffer keeps its storage between runs.
  static std::wstring result;
  result.clear();
  try {
    int64_t code = 0;
    if (TryStrToInt64(run.Param(3), code)) {
      const std::wstring a = ParamV(run, 1);
      // An operand that the operation does not read is not expanded either, so nothing in it can
      // make the statement fail.
      const std::wstring b = MathematicsReadsB(code) ? ParamV(run, 2) : std::wstring();
      EvaluateMathematics(code, a, b, result);
    }
  } catch (const std::exception&) {
    result.clear();
  }
  // Failures store an empty text as well, so the target does not keep the result of an earlier
  // run.
  if (!target.empty()) SetVariableChecked(target, result, kMathematicsTag);
}

void RunParseString(TScriptRun& run) {
  const std::wstring source = ParamVP(run, 1);
  const std::wstring delimiter = ParamVP(run, 2);
  const std::wstring leftName = run.Param(3);
  const std::wstring rightName = run.Param(4);
  DefineOutputVariable(leftName, kParseStringTag);
  DefineOutputVariable(rightName, kParseStringTag);
  // A mode that is no integer raises here, after both targets have been defined but before either
  // is written.
  const int mode = ParamInt(run, 5);
  const bool trim = ParamFlag(run, 6);
  const bool ignoreCase = ParamFlag(run, 7);
  std::wstring left, right;
  ParseStringParts(source, delimiter, mode, trim, ignoreCase, left, right);
  if (!leftName.empty()) WriteOutputPlain(leftName, left, kParseStringTag);
  // Written last, so the right part wins when both parameters name the same variable.
  if (!rightName.empty()) WriteOutputPlain(rightName, right, kParseStringTag);
}

void RunReplaceString(TScriptRun& run) {
  const std::wstring name = StripOutputName(run.Param(1));
  // All three texts are encoded alike, so a line break in the search text matches one in the
  // variable's value.
  const std::wstring find = EncodeNewlines(ParamV(run, 2));
  const std::wstring replacement = EncodeNewlines(ParamV(run, 3));
  const bool ignoreCase = ParamFlag(run, 4);
  const bool all = ParamFlag(run, 5);
  const std::wstring current = EncodeNewlines(GetVariable(name));
  WriteOutputPlain(name, ReplaceStringText(current, find, replacement, ignoreCase, all), kReplaceStringTag);
}

void RunConvertCase(TScriptRun& run) {
  const std::wstring name = run.Param(1);
  const bool upper = ParamFlag(run, 2);
  // The value passes through path expansion before its case changes, so the stored text is the
  // expanded one.
  const std::wstring value = ExpandPath(GetVariable(name));
  WriteOutputChecked(name, ConvertCaseText(value, upper), kConvertCaseTag);
}

void RunGetEnvironment(TScriptRun& run) {
  // Declared first, so that it covers the expansion of the name as well as the reading of the
  // environment.
  TRedirectionOff redirectionOff;
  const std::wstring name = ParamV(run, 1);
  const std::wstring target = StripOutputName(run.Param(2));
  WriteOutputPlain(target, EnvironmentText(name), kGetEnvironmentTag);
}

namespace {

// The name before a saved-value marker.
void CheckSetVariable(TParameterCheck& check, int i) {
  const std::wstring p1 = check.Param(i, 1);
  // Without a marker find returns npos, and substr then yields the whole parameter.
  check.RequiredDefine(i, p1.substr(0, p1.find(kSavedMarker)));
}

// The operations that only seed the random generator need no target.
void CheckMathematics(TParameterCheck& check, int i) {
  const std::wstring operation = check.Param(i, 3);
  const std::wstring target = check.Param(i, 4);
  // The codes are compared as text. A target given for 13 or 14 is still defined below, because
  // RunMathematics stores their result too.
  if (operation != L"13" && operation != L"14") check.Required(i, target);
  check.Define(target);
}

// At least one of the two parts is kept.
void CheckParseString(TParameterCheck& check, int i) {
  const std::wstring left = check.Param(i, 3);
  const std::wstring right = check.Param(i, 4);
  if (left.empty() && right.empty()) check.Fail(i, L"Variable required");
  check.Define(left);
  check.Define(right);
}

// All but "Get Environment" change nothing outside the variable store.
const TStatementRegistration variableStatements[] = {
    {L"Set Variable", {.handler = &RunSetVariable, .rule = CheckedBy(&CheckSetVariable), .storeOnly = true}},
    {L"Localization Variable", {.handler = &RunLocalizationVariable, .rule = RequiredOutput(1), .storeOnly = true}},
    {L"Mathematics", {.handler = &RunMathematics, .rule = CheckedBy(&CheckMathematics), .storeOnly = true}},
    {L"Parse String", {.handler = &RunParseString, .rule = CheckedBy(&CheckParseString), .storeOnly = true}},
    {L"Replace String", {.handler = &RunReplaceString, .rule = DefinedInput(1), .storeOnly = true}},
    {L"Convert Case", {.handler = &RunConvertCase, .rule = DefinedInput(1), .storeOnly = true}},
    {L"Get Environment", {.handler = &RunGetEnvironment, .rule = RequiredOutput(2)}},
};

// The interpreter and the dialog engine translate through here.
const bool variableServicesBound = [] {
  InterpreterServices().LocalizeStatementText = [](const std::wstring& text, const std::wstring& key, int index) {
    return LocalizeStatementText(text, key, index);
  };
  return true;
}();

}  // namespace

}  // namespace zov
