#include "engine/interpreter/PrePass.h"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/VariableStore.h"
#include "engine/interpreter/Interpreter.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

const wchar_t* const kTag = L"Compilation";
const wchar_t* const kSuccess = L"Script compiled successfully";
const wchar_t* const kZovaMarker = L"$ZOVA$ZOVA$";

// A failed check: the statement index (or PrecompileUnbalanced) and the message.
struct TPrecompileFailure {
  int result;
  std::wstring message;
};

void DefineReservedVariables() {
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
  for (const auto& [name, value] : valued) SetVariable(name, value, kTag);
  for (const wchar_t* name : empty) SetVariable(name, L"", kTag);
}

// An output variable may be written as its name or as a reference to it.
std::wstring VariableNameOf(const std::wstring& text) {
  const std::wstring stripped = StripVariableMarkers(text);
  return stripped.empty() ? text : stripped;
}

class TPrecompiler {
 public:
  TPrecompiler(const THashedStringList& names, const THashedStringList& guids, const THashedStringList& flags,
               const TParameterLists& lists)
      : names_(names), guids_(guids), flags_(flags), lists_(lists) {}

  void Run() {
    NestingPass();
    CountPass();
    LabelPass();
    MarkerPass();
    ParameterPass();
    WizardPass();
  }

 private:
  bool Commented(int i) const { return i < flags_.Count() && flags_[i] == L"C"; }

  // A statement with fewer parameters than its kind reads has empty ones.
  std::wstring Param(int i, int n) const {
    if (i >= guids_.Count()) return {};
    try {
      return GetStatementParam(lists_, guids_[i], n);
    } catch (const EListError&) {
      return {};
    }
  }

  [[noreturn]] void Fail(int result, std::wstring message) {
    throw TPrecompileFailure{result, std::move(message)};
  }

  struct TRecord {
    int a, b, c;
    bool operator==(const TRecord&) const = default;
  };

  // Closes a block of one kind: its opening recorded the depths of the other three kinds,
  // which must be the same again.
  void Close(int i, std::vector<TRecord>& stack, const TRecord& now, const wchar_t* outsideOther,
             const wchar_t* outsideOwn) {
    if (stack.empty()) Fail(i, outsideOwn);
    if (!(stack.back() == now)) Fail(i, outsideOther);
    stack.pop_back();
  }

  void NestingPass() {
    int ifDepth = 0, whileDepth = 0, repeatDepth = 0, forDepth = 0;
    std::vector<TRecord> ifStack, whileStack, repeatStack, forStack;
    std::vector<std::wstring> loopVariables;
    bool wizardOpen = false;
    for (int i = 0; i < names_.Count(); ++i) {
      if (Commented(i)) continue;
      const std::wstring& name = names_[i];
      if (name == L"If") {
        ++conditionalOpen_;
        ++ifDepth;
        ifStack.push_back({whileDepth, repeatDepth, forDepth});
        wizardOpen = false;
      } else if (name == L"Wizard Loop") {
        ++conditionalOpen_;
        wizardOpen = true;
      } else if (name == L"End") {
        ++endCount_;
        if (wizardOpen) {
          // This End closes the Wizard Loop; the blocks around the loop close normally.
          wizardOpen = false;
          continue;
        }
        --ifDepth;
        Close(i, ifStack, {whileDepth, repeatDepth, forDepth}, L"IF conditional closed outside of LOOP scope",
              L"IF conditional closed outside of IF conditional scope");
      } else if (name == L"While") {
        ++whileOpen_;
        ++whileDepth;
        whileStack.push_back({ifDepth, repeatDepth, forDepth});
      } else if (name == L"Wend") {
        ++wendCount_;
        --whileDepth;
        Close(i, whileStack, {ifDepth, repeatDepth, forDepth},
              L"WHILE loop closed outside of CONDITIONAL or REPEAT or FOR EACH loop scope",
              L"WHILE loop closed outside of WHILE loop scope");
      } else if (name == L"Repeat") {
        ++repeatOpen_;
        ++repeatDepth;
        repeatStack.push_back({ifDepth, whileDepth, forDepth});
      } else if (name == L"Until") {
        ++untilCount_;
        --repeatDepth;
        Close(i, repeatStack, {ifDepth, whileDepth, forDepth},
              L"REPEAT loop closed outside of CONDITIONAL or WHILE or FOR EACH loop scope",
              L"REPEAT loop closed outside of REPEAT loop scope");
      } else if (name == L"For Each") {
        const std::wstring variable = Param(i, 1);
        for (const std::wstring& open : loopVariables)
          if (open == variable) Fail(i, L"FOR EACH variable re-used inside nested FOR EACH loop");
        loopVariables.push_back(variable);
        ++forOpen_;
        ++forDepth;
        forStack.push_back({ifDepth, whileDepth, repeatDepth});
      } else if (name == L"Next") {
        ++nextCount_;
        --forDepth;
        Close(i, forStack, {ifDepth, whileDepth, repeatDepth},
              L"FOR EACH loop closed outside of CONDITIONAL or REPEAT or WHILE loop scope",
              L"FOR EACH loop closed outside of FOR EACH loop scope");
        if (!loopVariables.empty()) loopVariables.pop_back();
      } else if (name == L"Break" || name == L"Continue") {
        if (whileStack.empty() && repeatStack.empty() && forStack.empty())
          Fail(i, name + L" not allowed outside of LOOP scope");
      }
    }
  }

  void CountPass() {
    auto check = [this](int opened, int closed, const wchar_t* insufficient, const wchar_t* tooMany) {
      if (opened > closed) Fail(PrecompileUnbalanced, insufficient);
      if (opened < closed) Fail(PrecompileUnbalanced, tooMany);
    };
    check(conditionalOpen_, endCount_, L"Insufficient END statements", L"Too many END statements");
    check(whileOpen_, wendCount_, L"Insufficient WEND statements", L"Too many WEND statements");
    check(repeatOpen_, untilCount_, L"Insufficient UNTIL statements", L"Too many UNTIL statements");
    check(forOpen_, nextCount_, L"Insufficient NEXT statements", L"Too many NEXT statements");
  }

  void LabelPass() {
    for (int i = 0; i < names_.Count(); ++i) {
      if (names_[i] != L"Label") continue;
      const std::wstring label = Param(i, 1);
      const std::wstring key = UpperCase(label);
      if (LabelTable.count(key)) Fail(i, L"LABEL re-defined: " + label);
      LabelTable.emplace(key, -1);
    }
  }

  void MarkerPass() {
    for (int i = 0; i < names_.Count(); ++i) {
      if (names_[i] != L"Set Variable") continue;
      const std::wstring p1 = Param(i, 1);
      const size_t at = p1.find(kZovaMarker);
      if (at == std::wstring::npos || p1.substr(at + wcslen(kZovaMarker)) != L"TRUE") continue;
      const std::wstring name = UpperCase(VariableNameOf(p1.substr(0, at)));
      if (!name.empty() && !IsVariableDefined(name)) SetVariable(name, L"", kTag);
    }
  }

  void Define(const std::wstring& text) {
    if (!text.empty()) SetVariable(UpperCase(VariableNameOf(text)), L"", kTag);
  }
  void Required(int i, const std::wstring& text) {
    if (text.empty()) Fail(i, L"Variable required");
  }
  void RequiredDefine(int i, const std::wstring& text) {
    Required(i, text);
    Define(text);
  }
  void MustBeDefined(int i, const std::wstring& text) {
    if (!IsVariableRefDefined(text, false)) Fail(i, L"Variable not defined: " + text);
  }

  void ParameterPass() {
    static const std::unordered_map<std::wstring, int> requiredDefined = {
        {L"Get Folder Location", 1}, {L"Get INI File Settings", 1}, {L"Get XML File Settings", 1},
        {L"Check File Version", 1}, {L"Get System Settings", 1}, {L"Get OS or SP Level", 1},
        {L"Find All Registry", 1}, {L"Find All Computers", 1}, {L"Does File/Folder Exist", 1},
        {L"Localization Variable", 1}, {L"Get Temporary File", 1}, {L"Get IIS Property", 1},
        {L"Get IIS Site List", 1}, {L"Check Disk Space", 1}, {L"IIS Anonymous User", 1},
        {L"Is MSI Setup Installed", 2}, {L"Get File Version", 2}, {L"Get Environment", 2},
        {L"Get IIS Site Index", 2}, {L"Check Process", 2}, {L"Check Computer", 2},
        {L"Get Component State", 2}, {L"Get Component Space", 2}, {L"Evaluate XPath Query", 3},
        {L"Check Service", 3}, {L"Find All Files", 4}};
    static const std::unordered_map<std::wstring, int> defined = {
        {L"Extract 7Zip Archive", 3}, {L"Test 7Zip Archive", 3}, {L"List 7Zip Archive", 3},
        {L"Register Library", 3}, {L"Compress 7Zip Archive", 10}, {L"Delete 7Zip Archive", 4},
        {L"Run Program", 4}, {L"Run Light Mode Setup", 2}, {L"Terminate Process", 2},
        {L"Apply Changes", 2}, {L"Remote Run Program", 6}, {L"Run Program As", 8},
        {L"MessageBox", 5}, {L"Apply Patch", 1}};
    std::vector<std::wstring> loopVariables;

    for (int i = 0; i < names_.Count(); ++i) {
      if (Commented(i)) continue;
      const std::wstring& name = names_[i];
      if (const auto it = requiredDefined.find(name); it != requiredDefined.end()) {
        RequiredDefine(i, Param(i, it->second));
      } else if (const auto it2 = defined.find(name); it2 != defined.end()) {
        Define(Param(i, it2->second));
      } else if (name == L"Web Media Block") {
        const std::wstring block = Param(i, 1);
        if (!IsValidFileName(block)) Fail(i, L"Web Media Block name must be a legal file name");
        if (!block.empty() && Param(i, 2).empty()) Fail(i, L"Web Media Block must have at least one download URL");
      } else if (name == L"Evaluate Expression") {
        RequiredDefine(i, Param(i, 2));
        if (!InterpreterServices().IsExpressionValid(Param(i, 1)))
          Fail(i,
               L"Syntax error in expression. Please review the help topic \"Evaluate Expression\" for the correct "
               L"syntax.");
      } else if (name == L"Read Registry" || name == L"Check Registry") {
        const std::wstring p1 = Param(i, 1);
        RequiredDefine(i, p1.substr(0, p1.find(L'|')));
      } else if (name == L"Set Variable") {
        const std::wstring p1 = Param(i, 1);
        RequiredDefine(i, p1.substr(0, p1.find(kZovaMarker)));
      } else if (name == L"Mathematics") {
        const std::wstring op = Param(i, 3);
        const std::wstring target = Param(i, 4);
        if (op != L"13" && op != L"14") Required(i, target);
        Define(target);
      } else if (name == L"Parse String") {
        const std::wstring p3 = Param(i, 3);
        const std::wstring p4 = Param(i, 4);
        if (p3.empty() && p4.empty()) Fail(i, L"Variable required");
        Define(p3);
        Define(p4);
      } else if (name == L"Read from Text File") {
        RequiredDefine(i, Param(i, 2));
        Define(Param(i, 3));
      } else if (name == L"Convert Path" || name == L"Convert Case" || name == L"Extract Path" ||
                 name == L"Replace String") {
        MustBeDefined(i, Param(i, 1));
      } else if (name == L"GoTo Label") {
        const std::wstring label = Param(i, 1);
        if (!LabelTable.count(UpperCase(label))) Fail(i, L"LABEL undefined: " + label);
      } else if (name == L"For Each") {
        const std::wstring variable = Param(i, 1);
        Required(i, variable);
        const std::wstring upper = UpperCase(VariableNameOf(variable));
        if (IsVariableDefined(upper)) Fail(i, L"FOR EACH variable previously defined outside FOR EACH loop");
        SetVariable(upper, L"", kTag);
        loopVariables.push_back(upper);
      } else if (name == L"Next") {
        if (!loopVariables.empty()) {
          DeleteVariable(loopVariables.back());
          loopVariables.pop_back();
        }
      } else if (name == L"If" || name == L"Else If" || name == L"While" || name == L"Until") {
        const std::wstring p1 = Param(i, 1);
        Required(i, p1);
        if (Param(i, 2) != L"5") {
          const std::wstring p3 = Param(i, 3);
          if (!IsVariableRefDefined(p3, true)) Fail(i, L"Variable not defined: " + p3);
          if (!IsVariableRefDefined(p1, false)) Fail(i, L"Variable not defined: " + p1);
        }
      } else if (name == L"Display Dialog") {
        if (Param(i, 1).empty()) Fail(i, L"Dialog name not specified");
        Define(Param(i, 2));
        const std::wstring p4 = Param(i, 4);
        if (!p4.empty() && !IsVariableRefDefined(p4, false)) Fail(i, L"Variable not defined: " + p4);
      } else if (name == L"System Restore") {
        if (TextToBool(Param(i, 1))) RequiredDefine(i, Param(i, 3));
      } else if (name == L"Delete Files") {
        if (!TextToBool(Param(i, 3)) && !TextToBool(Param(i, 4)))
          Fail(i, L"At least one delete mode must be selected");
      } else if (name == L"Install Files") {
        if (Param(i, 3).empty())
          Fail(i, L"A target folder must be specified for files that are being installed.\r"
                  L"The value $TARGETDIR$ represents the destination folder chosen by the user.");
      }
    }
  }

  void WizardPass() {
    bool inside = false;
    for (int i = 0; i < names_.Count(); ++i) {
      if (Commented(i)) continue;
      const std::wstring& name = names_[i];
      if (!inside) {
        inside = name == L"Wizard Loop";
        continue;
      }
      if (name == L"End") {
        inside = false;
      } else if (name != L"Display Dialog" && name != L"Comment" && name != L"Ignore") {
        Fail(i, L"Statements other than DISPLAY DIALOG not allowed inside WIZARD LOOP");
      }
    }
  }

  const THashedStringList& names_;
  const THashedStringList& guids_;
  const THashedStringList& flags_;
  const TParameterLists& lists_;
  int conditionalOpen_ = 0, endCount_ = 0, whileOpen_ = 0, wendCount_ = 0;
  int repeatOpen_ = 0, untilCount_ = 0, forOpen_ = 0, nextCount_ = 0;
};

}  // namespace

int PrecompileScript(const THashedStringList& names, const THashedStringList& guids, const THashedStringList& flags,
                     std::wstring& message, const TParameterLists& parameterLists) {
  LabelTable.clear();
  ClearVariables();
  DefineReservedVariables();
  message = kSuccess;
  try {
    TPrecompiler(names, guids, flags, parameterLists).Run();
  } catch (const TPrecompileFailure& failure) {
    message = failure.message;
    return failure.result;
  }
  return PrecompileSuccess;
}

int RunPrecompile(const THashedStringList& names, const THashedStringList& guids, const THashedStringList& flags,
                  std::wstring& message, const TParameterLists& parameterLists) {
  return PrecompileScript(names, guids, flags, message, parameterLists);
}

}  // namespace zov
