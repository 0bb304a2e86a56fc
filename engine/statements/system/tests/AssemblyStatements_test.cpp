#include "engine/statements/system/AssemblyStatements.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/files/tests/TestProgramFolder.h"
#include "platform/msi/WindowsInstaller.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testfixtures::TestProgramFolder;

// One run of a stand-in tool: which framework's tool it was, where it ran and with what.
struct TToolRun {
  std::wstring Tool;  // "v4.0.30319\regasm.exe"
  std::wstring Folder;
  std::wstring Arguments;
  // Paths compare without regard to case, as Windows treats them, but the arguments must match
  // exactly because the spelling, spacing and order of the switches are what the tests check.
  // ElementsAre and ElementsAreArray rely on this operator.
  bool operator==(const TToolRun& other) const {
    return SameText(Tool, other.Tool) && SameText(Folder, other.Folder) && Arguments == other.Arguments;
  }
};
// GoogleTest finds this overload through the namespace of TToolRun, so it has to stay beside the
// type. Without it a failed comparison would print raw bytes instead of the tool, folder and
// arguments.
void PrintTo(const TToolRun& run, std::ostream* out) {
  *out << WideToUtf8(run.Tool + L" in " + run.Folder + L": " + run.Arguments);
}

// A Windows folder of the test's own whose framework folders hold stand-ins of the tools
// (tests/fixtures/dotnettool) that answer given exit codes and record their runs.
class AssemblyStatementsTest : public testing::StatementRunFixture {
 protected:
  // The base fixture comes up first and the temporary folder next, since the paths below are built
  // from it.
  void SetUp() override {
    StatementRunFixture::SetUp();
    temp_ = std::make_unique<testfixtures::TTempFolder>(L"asmstmt");
    windows_ = temp_->Path() + L"windows\\";
    ForceDirectoriesEx(windows_);
    AssemblyToolsWindowsFolder = windows_;
    toolLog_ = temp_->Path() + L"tools.log";
    // A child process inherits this environment, which is how a tool started by a statement learns
    // where to write. It must therefore be set before the first Run.
    SetEnvironmentVariableW(L"ZOVTEST_TOOL_LOG", toolLog_.c_str());
    // The assembly lies in a subfolder of its own, so that a tool started in the assembly's folder
    // can be told from one started in the temporary folder. Its content is mere text, as no real
    // tool reads it.
    assembly_ = temp_->Path() + L"app\\Lib.dll";
    testfixtures::MakeFile(assembly_, "assembly");
  }
  // Undoes SetUp in reverse. The engine's folder setting is cleared before the folder it names
  // goes away, and passing nullptr removes the variable rather than leaving it empty.
  void TearDown() override {
    SetEnvironmentVariableW(L"ZOVTEST_TOOL_LOG", nullptr);
    AssemblyToolsWindowsFolder.clear();
    temp_.reset();
    StatementRunFixture::TearDown();
  }

  std::wstring Framework(const std::wstring& version) const {
    return windows_ + L"Microsoft.NET\\Framework\\" + version + L"\\";
  }
  // The stand-in as Name of the framework Version, answering Answer.
  std::wstring AddTool(const std::wstring& version, const std::wstring& name, int answer) {
    const std::wstring path = Framework(version) + name;
    // CopyFileW creates no folders, so the framework's folder has to exist first.
    ForceDirectoriesEx(Framework(version));
    EXPECT_TRUE(CopyFileW((TestProgramFolder() + L"zovtest_dotnettool.exe").c_str(), path.c_str(), FALSE));
    // The exit code travels in a text file beside the copy: regasm.exe with answer 3 gets
    // regasm.exe.answer holding "3". Each framework's copy can thus answer differently although
    // the program is the same.
    testfixtures::MakeFile(path + L".answer", WideToUtf8(IntToStr(answer)));
    return path;
  }
  std::vector<TToolRun> Runs() const {
    std::vector<TToolRun> runs;
    TStringList lines;
    // Without a log no tool has run, which is a valid outcome and gives an empty list.
    if (!FileExistsByAge(toolLog_)) return runs;
    lines.LoadFromFile(toolLog_, TextEncoding::Utf8);
    const std::wstring frameworks = windows_ + L"Microsoft.NET\\Framework\\";
    for (int i = 0; i < lines.Count(); ++i) {
      std::wstring tool, folder, arguments, rest;
      // A log line has the form tool|folder|arguments. The first split takes off the tool and the
      // second the folder, so a further bar would stay within the arguments.
      SplitAtSeparator(lines[i], L"|", tool, rest);
      SplitAtSeparator(rest, L"|", folder, arguments);
      // Cutting the temporary prefix leaves v4.0.30319\regasm.exe, which a test can write down as
      // a constant. A tool run from elsewhere keeps its full path and so fails the comparison.
      if (StartsText(frameworks, tool)) tool = tool.substr(frameworks.size());
      runs.push_back({tool, StripTrailingBackslash(folder), arguments});
    }
    return runs;
  }
  // The folder in which the framework tools are expected to run, without the closing backslash, to
  // match what Runs returns.
  std::wstring AppFolder() const { return StripTrailingBackslash(ExtractFilePath(assembly_)); }

  std::unique_ptr<testfixtures::TTempFolder> temp_;
  std::wstring windows_, toolLog_, assembly_;
};

struct TToolAnswer {
  const wchar_t* version;
  int answer;
};
// One row of the table below. The name becomes part of the test's name, so it must be unique in
// the table and consist of letters, digits or underscores.
struct ToolCase {
  const char* name;
  const wchar_t* statement;
  std::vector<std::wstring> params;  // "$A$" stands for the assembly's path
  const wchar_t* tool;
  std::vector<TToolAnswer> tools;    // the frameworks that have the tool, and what it answers
  std::vector<std::pair<const wchar_t*, std::wstring>> runs;  // version and arguments; "@" is the quoted path
};

class FrameworkToolTest : public AssemblyStatementsTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(FrameworkToolTest, TheNewestToolRunsFirstAndAFailureMovesToTheNextOlder) {
  const ToolCase& c = GetParam();
  for (const TToolAnswer& t : c.tools) AddTool(t.version, c.tool, t.answer);
  SetVariable(L"A", assembly_, L"test");
  std::vector<std::wstring> params;
  // The path is filled in here, before the statement gets the parameter, also where it is joined
  // to other parts as in "$A$|FALSE|TRUE".
  for (const std::wstring& p : c.params) params.push_back(ReplaceAll(p, L"$A$", assembly_));
  Run(c.statement, params);
  const std::wstring quoted = L"\"" + assembly_ + L"\"";
  std::vector<TToolRun> expected;
  // For example v4.0.30319 with "/tlb @ /silent" becomes a run of v4.0.30319\regasm.exe in the app
  // folder with the quoted path between the two switches.
  for (const auto& [version, arguments] : c.runs)
    expected.push_back({std::wstring(version) + L"\\" + c.tool, AppFolder(), ReplaceAll(arguments, L"@", quoted)});
  // Number and order both count, so a tool started after a success fails the test just as a
  // missing run does. An empty expectation demands that nothing ran.
  EXPECT_THAT(Runs(), ElementsAreArray(expected));
}

// Exit code 0 ends the search: with 4.0 answering 1 and 2.0 answering 0, the 1.1 tool stays
// unused. In the joined parameter the second part chooses registering or unregistering and the
// third adds /codebase; left out, they mean register without it. The 1.1 ngen differs from the
// newer ones: it takes the bare path to install and /delete to remove, where they take install and
// uninstall.
INSTANTIATE_TEST_SUITE_P(
    Tools, FrameworkToolTest,
    ::testing::Values(
        ToolCase{"RegisterWithDefaults", L"Register Assembly", {L"$A$"}, L"regasm.exe",
                 {{L"v4.0.30319", 0}, {L"v2.0.50727", 0}},
                 {{L"v4.0.30319", L"/tlb @ /silent"}}},
        ToolCase{"UnregisterWithCodebaseAfterAFailure", L"Register Assembly", {L"$A$|FALSE|TRUE"}, L"regasm.exe",
                 {{L"v4.0.30319", 1}, {L"v2.0.50727", 0}, {L"v1.1.4322", 0}},
                 {{L"v4.0.30319", L"/tlb /unregister @ /silent /codebase"},
                  {L"v2.0.50727", L"/tlb /unregister @ /silent /codebase"}}},
        ToolCase{"RegisterWithOnlyTheOldestFramework", L"Register Assembly", {L"$A$|TRUE|FALSE"}, L"regasm.exe",
                 {{L"v1.1.4322", 3}}, {{L"v1.1.4322", L"/tlb @ /silent"}}},
        ToolCase{"NativeImagesEveryFrameworkFailing", L"Generate Native Images", {L"$A$"}, L"ngen.exe",
                 {{L"v4.0.30319", 5}, {L"v2.0.50727", 5}, {L"v1.1.4322", 5}},
                 {{L"v4.0.30319", L"install @"}, {L"v2.0.50727", L"install @"}, {L"v1.1.4322", L"@"}}},
        ToolCase{"NativeImagesRemovedByTheOldestFramework", L"Generate Native Images", {L"$A$|FALSE"}, L"ngen.exe",
                 {{L"v1.1.4322", 0}}, {{L"v1.1.4322", L"/delete @"}}},
        ToolCase{"NativeImagesRemoved", L"Generate Native Images", {L"$A$|FALSE"}, L"ngen.exe",
                 {{L"v4.0.30319", 0}}, {{L"v4.0.30319", L"uninstall @"}}},
        ToolCase{"InstallerClassInstalled", L"Run .NET Installer Class", {L"$A$", L"TRUE"}, L"installutil.exe",
                 {{L"v2.0.50727", 0}}, {{L"v2.0.50727", L"@"}}},
        ToolCase{"InstallerClassUninstalled", L"Run .NET Installer Class", {L"$A$", L"FALSE"}, L"installutil.exe",
                 {{L"v4.0.30319", 2}, {L"v2.0.50727", 0}}, {{L"v4.0.30319", L"/u @"}, {L"v2.0.50727", L"/u @"}}},
        ToolCase{"NoToolAnywhere", L"Run .NET Installer Class", {L"$A$", L"TRUE"}, L"installutil.exe", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AssemblyStatementsTest, AnAssemblyNamedByItsDisplayNameIsFoundInTheOlderCacheFirst) {
  const std::wstring name = L"Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=0123abcd";
  // The two caches name their version folders differently: the older uses version__token, the
  // newer puts v4.0_ before it. The files also sit under different architecture folders, GAC_MSIL
  // and GAC_32, so the search has to cover both.
  const std::wstring older = windows_ + L"assembly\\GAC_MSIL\\Lib\\1.0.0.0__0123abcd\\Lib.dll";
  const std::wstring newer = windows_ + L"Microsoft.NET\\assembly\\GAC_32\\Lib\\v4.0_1.0.0.0__0123abcd\\Lib.dll";
  // A name that is not found comes back unchanged instead of empty, so a caller can go on using
  // the result as a path.
  EXPECT_EQ(FindAssemblyByDisplayName(name), name) << "in neither cache";
  testfixtures::MakeFile(newer, "4.0");
  EXPECT_EQ(FindAssemblyByDisplayName(name), newer);
  // With both files present the older cache wins, although the newer one was found a moment ago.
  testfixtures::MakeFile(older, "2.0");
  EXPECT_EQ(FindAssemblyByDisplayName(name), older);

  AddTool(L"v4.0.30319", L"regasm.exe", 0);
  // The statement resolves the name itself: the tool receives the path of the cached file and runs
  // in that file's folder.
  Run(L"Register Assembly", {name});
  EXPECT_THAT(Runs(), ElementsAre(TToolRun{L"v4.0.30319\\regasm.exe", StripTrailingBackslash(ExtractFilePath(older)),
                                           L"/tlb \"" + older + L"\" /silent"}));
}

// ---- Remove Assemblies ----------------------------------------------------------------------

// A package of the tables the removal reads, made through Windows Installer itself.
void MakeAssemblyPackage(const std::wstring& path,
                         const std::vector<std::vector<std::wstring>>& names /* component, name, value */,
                         bool withTables = true) {
  TMsiApi& msi = MsiApi();
  TMsiHandle database;
  // An ASSERT here leaves only this helper, and one inside the lambda leaves only the lambda; the
  // calling test goes on in either case. The handle wrappers close what was opened on each of
  // these ways out.
  ASSERT_EQ(msi.OpenDatabase(path.c_str(), MSIDBOPEN_CREATE, database.put()), static_cast<UINT>(ERROR_SUCCESS));
  auto exec = [&](const std::wstring& sql, const std::vector<std::wstring>& values) {
    TMsiHandle view;
    ASSERT_EQ(msi.DatabaseOpenView(database.get(), sql.c_str(), view.put()), static_cast<UINT>(ERROR_SUCCESS))
        << WideToUtf8(sql);
    // The values fill the question marks of the statement in order, and record fields count from
    // 1, hence i + 1 below. A statement without values gets the null handle, which Windows
    // Installer accepts as no parameters.
    TMsiHandle record(values.empty() ? 0 : msi.CreateRecord(static_cast<UINT>(values.size())));
    for (size_t i = 0; i < values.size(); ++i)
      msi.RecordSetString(record.get(), static_cast<UINT>(i + 1), values[i].c_str());
    ASSERT_EQ(msi.ViewExecute(view.get(), record.get()), static_cast<UINT>(ERROR_SUCCESS)) << WideToUtf8(sql);
    msi.ViewClose(view.get());
  };
  // Created in both variants, so that a package without assembly tables is still a database with
  // content.
  exec(L"CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` CHAR(0) PRIMARY KEY `Property`)", {});
  if (withTables) {
    exec(L"CREATE TABLE `MsiAssembly` (`Component_` CHAR(72) NOT NULL, `Feature_` CHAR(38) NOT NULL, "
         L"`File_Manifest` CHAR(72), `File_Application` CHAR(72), `Attributes` SHORT PRIMARY KEY `Component_`)",
         {});
    // The key is component and name together: a component can have a Name and a Version row, but
    // not two Version rows.
    exec(L"CREATE TABLE `MsiAssemblyName` (`Component_` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL, "
         L"`Value` CHAR(255) NOT NULL PRIMARY KEY `Component_`, `Name`)",
         {});
    std::vector<std::wstring> components;
    for (const auto& row : names) {
      // Component_ alone is the key of MsiAssembly, so a second insert for the same component
      // would fail. CompA's three name rows in the test below lead to one row here.
      if (std::find(components.begin(), components.end(), row[0]) == components.end()) {
        components.push_back(row[0]);
        exec(L"INSERT INTO `MsiAssembly` (`Component_`, `Feature_`) VALUES (?, ?)", {row[0], L"Main"});
      }
      exec(L"INSERT INTO `MsiAssemblyName` (`Component_`, `Name`, `Value`) VALUES (?, ?, ?)", row);
    }
  }
  // Windows Installer discards uncommitted changes when the database handle closes, so without
  // this the file would lack the tables.
  ASSERT_EQ(msi.DatabaseCommit(database.get()), static_cast<UINT>(ERROR_SUCCESS));
}

TEST_F(AssemblyStatementsTest, ThePackagesAssembliesAreRemovedOneByOneAndTheLastAnswerCounts) {
  const std::wstring package = temp_->Path() + L"setup.msi";
  // A component name with a quote would end a query it was pasted into.
  MakeAssemblyPackage(package, {{L"CompA", L"Name", L"LibA"},
                                {L"CompA", L"Version", L"1.0.0.0"},
                                {L"CompA", L"Culture", L"neutral"},
                                {L"Comp'B", L"Name", L"LibB"},
                                {L"Comp'B", L"Version", L"2.0.0.0"}});
  // The tool answers 7 to every call, yet both assemblies are expected in the log: a nonzero
  // answer does not stop the removal.
  const std::wstring tool = AddTool(L"v1.1.4322", L"gacutil.exe", 7);
  EXPECT_EQ(RemovePackageAssemblies(package, tool), 7);
  // The cache tool runs in its own folder, unlike the framework tools above, which run in the
  // assembly's. Only name and version reach it; CompA's Culture row does not show up in the
  // arguments.
  const std::wstring folder = StripTrailingBackslash(Framework(L"v1.1.4322"));
  EXPECT_THAT(Runs(), ElementsAre(TToolRun{L"v1.1.4322\\gacutil.exe", folder, L"/u \"LibA,Version=1.0.0.0\""},
                                  TToolRun{L"v1.1.4322\\gacutil.exe", folder, L"/u \"LibB,Version=2.0.0.0\""}));
}

TEST_F(AssemblyStatementsTest, NothingIsRunWithoutAssembliesOrWhenNamesAndVersionsDiffer) {
  // The nonzero answer makes a stray run visible twice, in the returned value and in the log.
  const std::wstring tool = AddTool(L"v1.1.4322", L"gacutil.exe", 7);
  const std::wstring without = temp_->Path() + L"without.msi";
  MakeAssemblyPackage(without, {}, false);
  EXPECT_EQ(RemovePackageAssemblies(without, tool), 0);
  const std::wstring uneven = temp_->Path() + L"uneven.msi";
  // Two names stand against one version here. LibB has both of its rows, but still nothing is
  // removed, since with uneven counts names and versions cannot be paired reliably.
  MakeAssemblyPackage(uneven, {{L"CompA", L"Name", L"LibA"}, {L"CompB", L"Name", L"LibB"}, {L"CompB", L"Version", L"2"}});
  EXPECT_EQ(RemovePackageAssemblies(uneven, tool), 0);
  // A package that does not exist gives 0 as well, not an exception.
  EXPECT_EQ(RemovePackageAssemblies(temp_->Path() + L"missing.msi", tool), 0);
  EXPECT_TRUE(Runs().empty());
}

TEST_F(AssemblyStatementsTest, RemoveAssembliesFallsBackToTheOldestFrameworksToolForTheSetupsPackage) {
  // The statement takes no parameters. It finds the package through these two globals, here as
  // setup.msi in the support folder.
  SupportFolder = temp_->Path() + L"support\\";
  ForceDirectoriesEx(SupportFolder);
  ProgramName = L"setup";
  MakeAssemblyPackage(SupportFolder + L"setup.msi", {{L"C", L"Name", L"Lib"}, {L"C", L"Version", L"1.0.0.0"}});
  AddTool(L"v1.1.4322", L"gacutil.exe", 0);
  // This test program carries no assembly tool of the engine's, so only the framework's runs.
  Run(L"Remove Assemblies", {});
  EXPECT_THAT(Runs(), ElementsAre(TToolRun{L"v1.1.4322\\gacutil.exe", StripTrailingBackslash(Framework(L"v1.1.4322")),
                                           L"/u \"Lib,Version=1.0.0.0\""}));
}

// ---- Register Library -----------------------------------------------------------------------

constexpr wchar_t kTypeLibKey[] = L"TypeLib\\{5A3E1C7B-2D44-4E0B-9C61-7F0D2B8A1E01}\\1.2";

// The counts of tests/fixtures/comdll, under a key of this process's own.
std::wstring ComDllKey() { return L"Software\\ZovTest\\ComDll" + UIntToStr(GetCurrentProcessId()); }

DWORD ComDllCount(const wchar_t* name) {
  UniqueRegKey key;
  // The size goes in as the room available and comes back as the bytes written, so it has to be
  // set before the query.
  DWORD value = 0, size = sizeof(value);
  // A missing key or value counts as 0, because the library writes a count only once it has been
  // called.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, ComDllKey().c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return 0;
  if (RegQueryValueExW(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    return 0;
  return value;
}

bool TypeLibRegistered() {
  UniqueRegKey key;
  // HKEY_CLASSES_ROOT merges the machine's and the user's classes, so the key is found whichever
  // of the two the registration wrote to.
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, kTypeLibKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

class RegisterLibraryTest : public AssemblyStatementsTest {
 protected:
  void SetUp() override {
    AssemblyStatementsTest::SetUp();
    // Tells the library where to count. It must be set before the statement loads the library.
    SetEnvironmentVariableW(L"ZOVTEST_COMDLL_KEY", ComDllKey().c_str());
    // Process ids are reused, so a run that ended early may have left counts under the same key.
    // Deleting them makes each test start from 0.
    RegDeleteTreeW(HKEY_CURRENT_USER, ComDllKey().c_str());
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, ComDllKey().c_str());
    SetEnvironmentVariableW(L"ZOVTEST_COMDLL_KEY", nullptr);
    AssemblyStatementsTest::TearDown();
  }
  // A copy of a fixture in the test's folder, so that tests side by side do not share it.
  std::wstring Copy(const wchar_t* fixture) {
    const std::wstring path = temp_->Path() + fixture;
    EXPECT_TRUE(CopyFileW((TestProgramFolder() + fixture).c_str(), path.c_str(), FALSE));
    return path;
  }
};

TEST_F(RegisterLibraryTest, ALibraryIsRegisteredTwiceAndUnregisteredOnceAndTheResultSaysSo) {
  const std::wstring library = Copy(L"zovtest_comdll.dll");
  // The variable is written as libResult and read as LIBRESULT, so the case of a result name does
  // not matter.
  Run(L"Register Library", {library, L"TRUE", L"libResult"});
  EXPECT_EQ(GetVariable(L"LIBRESULT"), L"TRUE");
  // One statement leads to two registration calls.
  EXPECT_EQ(ComDllCount(L"RegisterCalls"), 2u);
  Run(L"Register Library", {library, L"FALSE", L"libResult"});
  EXPECT_EQ(GetVariable(L"LIBRESULT"), L"TRUE");
  EXPECT_EQ(ComDllCount(L"UnregisterCalls"), 2u);
  // Unregistering must leave the count of registrations as it was.
  EXPECT_EQ(ComDllCount(L"RegisterCalls"), 2u);
}

TEST_F(RegisterLibraryTest, AFailingOrMissingLibraryGivesFalse) {
  const std::wstring library = Copy(L"zovtest_comdll.dll");
  UniqueRegKey key;
  // SetUp has deleted the key, so it has to be created before the switch that makes the library
  // fail can be stored.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, ComDllKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  const DWORD fail = 1;
  RegSetValueExW(key.get(), L"Fail", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&fail), sizeof(fail));
  Run(L"Register Library", {library, L"TRUE", L"R"});
  EXPECT_EQ(GetVariable(L"R"), L"FALSE");
  EXPECT_EQ(ComDllCount(L"RegisterCalls"), 1u) << "a failure is not called again";
  // A fresh variable, since R already holds FALSE and would hide a statement that stored nothing.
  Run(L"Register Library", {temp_->Path() + L"missing.dll", L"TRUE", L"R2"});
  EXPECT_EQ(GetVariable(L"R2"), L"FALSE");
  // Without a result variable nothing is stored.
  Run(L"Register Library", {temp_->Path() + L"missing.dll", L"TRUE", L""});
  EXPECT_FALSE(IsVariableDefined(L""));
}

TEST_F(RegisterLibraryTest, ATypeLibraryIsRegisteredAndUnregistered) {
  const std::wstring library = Copy(L"zovtest_types.tlb");
  Run(L"Register Library", {library, L"TRUE", L"R"});
  EXPECT_EQ(GetVariable(L"R"), L"TRUE");
  // The lookup below makes sense only with the key in place, so a failure stops the test here.
  ASSERT_TRUE(TypeLibRegistered());
  wchar_t path[MAX_PATH * 2] = {};
  // RegQueryValueW counts in bytes, not characters, also in its wide form.
  LONG size = sizeof(path);
  // Below the version come the language, 0 for neutral, and the platform. A 64-bit process
  // registers the library under win64 and a 32-bit one under win32.
  const std::wstring platformKey = std::wstring(kTypeLibKey) + (sizeof(void*) == 8 ? L"\\0\\win64" : L"\\0\\win32");
  ASSERT_EQ(RegQueryValueW(HKEY_CLASSES_ROOT, platformKey.c_str(), path, &size), ERROR_SUCCESS);
  EXPECT_TRUE(SameText(path, library)) << WideToUtf8(path);
  Run(L"Register Library", {library, L"FALSE", L"R"});
  EXPECT_EQ(GetVariable(L"R"), L"TRUE");
  EXPECT_FALSE(TypeLibRegistered());
}

}  // namespace
}  // namespace zov
