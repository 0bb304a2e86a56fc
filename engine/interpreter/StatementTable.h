// The built-in statements: their names, and the one registration per name that every
// statement family fills from its own file, beside its handlers: the handler, the pre-pass
// rule for the statement's parameters and whether the statement touches only the variable
// store.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/interpreter/ScriptRun.h"

namespace zov {

// A statement handler runs the current statement of the run and returns to the main loop.
// It raises Exception for an unexpected failure (the run-time error report follows).
using TStatementHandler = void (*)(TScriptRun& run);
// The built-in statement names, compared case-sensitively. "Label" is listed but does
// nothing when run.
inline constexpr std::wstring_view StatementTable[] = {
    L"Label",
    L"GoTo Label",
    L"Comment",
    L"Ignore",
    L"Terminate Install",
    L"Terminate with Exit Code",
    L"If",
    L"Else If",
    L"Else",
    L"End",
    L"While",
    L"Wend",
    L"Repeat",
    L"Until",
    L"For Each",
    L"Next",
    L"Break",
    L"Continue",
    L"Wizard Loop",
    L"Set Variable",
    L"Localization Variable",
    L"Mathematics",
    L"Parse String",
    L"Replace String",
    L"Convert Case",
    L"Get Environment",
    L"Get Temporary File",
    L"Does File/Folder Exist",
    L"Convert Path",
    L"Extract Path",
    L"Get File Version",
    L"Check File Version",
    L"Delete Files Recursive",
    L"Find All Files",
    L"Read from Text File",
    L"Write to Text File",
    L"Create Folder",
    L"Copy/Move Local Files",
    L"Delete Files",
    L"Get INI File Settings",
    L"Edit INI File",
    L"Get XML File Settings",
    L"Edit XML File",
    L"Evaluate XPath Query",
    L"Set Environment",
    L"Create Shortcut",
    L"Advertised Shortcut",
    L"Create File Type",
    L"Advertised File Type",
    L"Read Registry",
    L"Check Registry",
    L"Find All Registry",
    L"Write Registry",
    L"Delete Registry",
    L"Get OS or SP Level",
    L"Get Folder Location",
    L"Check Disk Space",
    L"Get System Settings",
    L"Display Dialog",
    L"Hide Dialog",
    L"System Tray",
    L"MessageBox",
    L"MessageBalloon",
    L"Define Component",
    L"Delete Component",
    L"Get Component State",
    L"Set Component State",
    L"Get Component Space",
    L"Set Component Space",
    L"Set Component Choice",
    L"Set Component Visibility",
    L"Save Feature Selections",
    L"Load Feature Selections",
    L"Evaluate Expression",
    L"Apply Changes",
    L"Apply Patch",
    L"Is MSI Setup Installed",
    L"Transform Instance",
    L"Set 64 Bit Mode",
    L"Web Media Block",
    L"Install Files",
    L"Install Assembly",
    L"Install Service",
    L"Install ODBC Driver",
    L"Create ODBC DSN",
    L"Control Service",
    L"Register Assembly",
    L"Generate Native Images",
    L"Run .NET Installer Class",
    L"Remove Assemblies",
    L"Register Library",
    L"Schedule Task",
    L"Delete Scheduled Task",
    L"System Restore",
    L"Create Media Center",
    L"Delete Media Center",
    L"Create Games Explorer",
    L"Delete Games Explorer",
    L"Reboot Computer",
    L"Reboot and Resume",
    L"Reboot and Login",
    L"Create User",
    L"Delete User",
    L"Create Group",
    L"Delete Group",
    L"Create Share",
    L"Delete Share",
    L"Set Access Control",
    L"Check Process",
    L"Terminate Process",
    L"Terminate Program",
    L"Check Computer",
    L"Remote Run Program",
    L"Find All Computers",
    L"Check Service",
    L"Run Program",
    L"Run Program As",
    L"Run Light Mode Setup",
    L"Extract 7Zip Archive",
    L"Compress 7Zip Archive",
    L"Delete 7Zip Archive",
    L"Test 7Zip Archive",
    L"List 7Zip Archive",
    L"Create IIS Site",
    L"Delete IIS Site",
    L"Control IIS Site",
    L"Create Virtual Folder",
    L"Delete Virtual Folder",
    L"Get IIS Site List",
    L"Get IIS Site Index",
    L"Get IIS Property",
    L"Set IIS Property",
    L"IIS Anonymous User",
};
inline constexpr int StatementTableSize = static_cast<int>(sizeof(StatementTable) / sizeof(StatementTable[0]));

// The pre-pass checker a parameter rule works with (PrePass.h).
class TParameterCheck;

// What the pre-pass checks of one statement's parameters before the script runs. Most rules
// are one of three common forms on one parameter; the others are a function of their own.
struct TParameterRule {
  enum class TForm : uint8_t { None, RequiredOutput, OptionalOutput, DefinedInput, Function };
  using TFunction = void (*)(TParameterCheck& check, int index);
  TForm form = TForm::None;
  int parameter = 0;
  TFunction function = nullptr;
};
// Parameter n is required and becomes a defined variable.
constexpr TParameterRule RequiredOutput(int n) { return {TParameterRule::TForm::RequiredOutput, n, nullptr}; }
// Parameter n, when given, becomes a defined variable.
constexpr TParameterRule OptionalOutput(int n) { return {TParameterRule::TForm::OptionalOutput, n, nullptr}; }
// Parameter n must name a defined variable.
constexpr TParameterRule DefinedInput(int n) { return {TParameterRule::TForm::DefinedInput, n, nullptr}; }
// The checks of a statement that reads several parameters.
constexpr TParameterRule CheckedBy(TParameterRule::TFunction function) {
  return {TParameterRule::TForm::Function, 0, function};
}

// Everything the engine knows about one built-in statement.
struct TStatementEntry {
  TStatementHandler handler = nullptr;  // nullptr: not available in this build
  TParameterRule rule;
  // The statement changes nothing outside the variable store, so the values the interpreter
  // reads before each statement need not be read again after it.
  bool storeOnly = false;
};

bool IsBuiltInStatement(std::wstring_view name);
// nullptr for a name that is not in StatementTable.
const TStatementEntry* FindStatementEntry(std::wstring_view name);
// Binds a handler to a built-in statement name (a later registration replaces an earlier
// one); false, and nothing bound, for a name that is not in StatementTable. The statement's
// rule and store flag stay.
bool RegisterStatementHandler(std::wstring_view name, TStatementHandler handler);
// nullptr when no handler is bound.
TStatementHandler FindStatementHandler(std::wstring_view name);

// Registration from a family's file at static initialisation, the whole entry at once:
//   const TStatementRegistration regSetVariable(
//       L"Set Variable", {.handler = &RunSetVariable, .rule = CheckedBy(&CheckSetVariable), .storeOnly = true});
// The executable and the unit tests link the whole engine library, so such objects are always
// constructed.
struct TStatementRegistration {
  TStatementRegistration(std::wstring_view name, const TStatementEntry& entry);
};

// The handler of statements that do nothing when run.
void RunNothing(TScriptRun& run);

// What the run does with a built-in statement this build has no handler for: one line to the
// setup log, then Exception("Statement not available in this build: " + name).
[[noreturn]] void RaiseStatementNotAvailable(std::wstring_view name);

}  // namespace zov
