/*
 * Runs the shortcut and file type statements through the build-time fixture and checks what each
 * run leaves in shared lists, queued installer properties and recorded native calls. Windows
 * Installer mode shows in queued_ as ACMD and PCMD assignments, native mode in calls_ and prefix_.
 * Both collect across runs, so a test that covers the two modes empties queued_ before switching.
 * The parameterised suite looks only at the lists filled from the options after the bars, and
 * expects them to be the same in both modes.
 */
#include "engine/statements/files/ShortcutStatements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/service/ServiceForm.h"
#include "engine/core/CompiledScript.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/tests/BuildTimeRunFixture.h"
#include "install/native/NativeRecords.h"
#include "platform/forms/tests/SystemFactsFixture.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class ShortcutStatementTest : public testing::BuildTimeRunFixture {
 protected:
  void SetUp() override {
    BuildTimeRunFixture::SetUp();
    // The value ends in a backslash, yet "$M$\Sub" is expected as C:\Menu\Sub, so the expectations
    // rely on doubled separators being collapsed.
    SetVariable(L"M", L"C:\\Menu\\", L"");
  }
};

// Every option a shortcut statement can carry, after the "|" of its parameter.
std::vector<std::wstring> ShortcutWithEveryOption() {
  return {L"$T$\\app.exe|TRUE", L"My Application", L"$M$|TRUE", L"Starts it", L"/x",
          L"$T$|TRUE",          L"$T$\\app.ico|TRUE", L"2|Trevasko.App", L"1|7X"};
}

struct ShortcutListCase {
  const char* name;
  TWindowsVersion version;
  std::vector<std::wstring> params;
  // Expected contents after one run. An application id takes two entries, the link and then the
  // id, while a pin is one entry that joins link, option text and target with bars.
  std::vector<std::wstring> startPins, preventPinning, runAsAdmin, excluded, appIds, pins;
};

class ShortcutListTest : public ShortcutStatementTest, public ::testing::WithParamInterface<ShortcutListCase> {};

TEST_P(ShortcutListTest, FillsTheListsOfItsOptions) {
  const ShortcutListCase& c = GetParam();
  factstest::FakeFacts facts;
  facts.version = c.version;
  factstest::FactsScope scope(facts);
  // Native comes second because nothing in the loop switches back to Windows Installer mode.
  for (bool native : {false, true}) {
    // Without this reset and the clearing below, the second pass would still find the entries of
    // the first and every non-empty list would come out doubled.
    ResetStartPinQueue();
    for (TStringList* list : {&PinRecords, &PreventPinningLinks, &RunAsAdminLinks, &ExcludeFromNewInstallLinks,
                              &AppUserModelIdLinks})
      list->Clear();
    if (native) Native(true);
    Run(L"Create Shortcut", c.params);
    SCOPED_TRACE(native ? "native" : "Windows Installer");
    EXPECT_FALSE(ended_);
    EXPECT_THAT(StartPinQueueSnapshot(), ElementsAreArray(c.startPins));
    EXPECT_THAT(PreventPinningLinks.Items(), ElementsAreArray(c.preventPinning));
    EXPECT_THAT(RunAsAdminLinks.Items(), ElementsAreArray(c.runAsAdmin));
    EXPECT_THAT(ExcludeFromNewInstallLinks.Items(), ElementsAreArray(c.excluded));
    EXPECT_THAT(AppUserModelIdLinks.Items(), ElementsAreArray(c.appIds));
    EXPECT_THAT(PinRecords.Items(), ElementsAreArray(c.pins));
  }
}

const std::wstring kShortcutLink = L"C:\\Menu\\My Application.lnk";

// The last two cases run on Windows 10, where every list could be filled, so an empty list there
// comes from the options and not from the version. They show that a missing bar, FALSE in either
// case, 0 and an empty text after the bar all count as not set.
INSTANTIATE_TEST_SUITE_P(
    Forms, ShortcutListTest,
    ::testing::Values(
        ShortcutListCase{"EveryOptionOnWindows7",
                 {6, 1, 7601},
                 ShortcutWithEveryOption(),
                 {kShortcutLink},
                 {kShortcutLink},
                 {kShortcutLink},
                 {kShortcutLink},
                 {kShortcutLink, L"Trevasko.App"},
                 {kShortcutLink + L"|7X|C:\\Prog\\app.exe"}},
        // Vista has no application-user-model properties; the other options stay.
        ShortcutListCase{"EveryOptionOnVista",
                 {6, 0, 6002},
                 ShortcutWithEveryOption(),
                 {kShortcutLink},
                 {kShortcutLink},
                 {kShortcutLink},
                 {},
                 {},
                 {kShortcutLink + L"|7X|C:\\Prog\\app.exe"}},
        ShortcutListCase{"NoBars",
                 {10, 0, 19045},
                 {L"$T$\\app.exe", L"My Application", L"$M$", L"", L"", L"$T$", L"i.ico", L"0", L"1"},
                 {}, {}, {}, {}, {}, {}},
        ShortcutListCase{"FalseFlagsAndEmptyOptions",
                 {10, 0, 19045},
                 {L"$T$\\app.exe|FALSE", L"My Application", L"$M$|false", L"", L"", L"$T$|0", L"i.ico|FALSE", L"0|",
                  L"1|"},
                 {}, {}, {}, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShortcutStatementTest, WindowsInstallerModeSetsThePropertiesAndTheTexts) {
  Run(L"Create Shortcut", {L"$T$\\\\app.exe|TRUE", L"My Application", L"$M$\\Sub|TRUE", L"Starts $T$", L"/x $T$",
                           L"$T$\\\\work|TRUE", L"i.ico|TRUE", L"2|Id", L"1|7"});
  EXPECT_FALSE(ended_);
  // Each value has lost its flag and had its variables filled in: "$T$\\app.exe|TRUE" becomes
  // C:\Prog\app.exe. The P numbers run folder, target, arguments, working folder, which is not the
  // order of the parameters.
  EXPECT_THAT(queued_, ElementsAre(L"ACMD7=TRUE", L"PCMD7_1=C:\\Menu\\Sub", L"PCMD7_2=C:\\Prog\\app.exe",
                                   L"PCMD7_3=/x C:\\Prog", L"PCMD7_4=C:\\Prog\\work"));
  // Name and description travel here instead of as properties, keyed by the folder property
  // PCMD7_1.
  EXPECT_THAT(ShortcutTexts.Items(), ElementsAre(L"PCMD7_1", L"My App~1|My Application", L"Starts C:\\Prog"));
  EXPECT_THAT(calls_, IsEmpty());
}

TEST_F(ShortcutStatementTest, TranslatedNameReachesTheLinkTheTextsAndTheNativeRecord) {
  // Translation is looked up with the text as written in the script, before variables are filled
  // in: "Starts $T$" turns into "Startet $T$" and only then into "Startet C:\Prog". Expanding
  // first would miss the entry.
  TranslateStatementTexts(L"My Application", L"Meine Anwendung", L"Starts $T$", L"Startet $T$");
  Run(L"Create Shortcut", {L"$T$\\app.exe", L"My Application", L"$M$|TRUE", L"Starts $T$", L"", L"$T$", L"", L"0", L"0"});
  EXPECT_THAT(ShortcutTexts.Items(), ElementsAre(L"PCMD7_1", L"Meine~1|Meine Anwendung", L"Startet C:\\Prog"));
  EXPECT_THAT(StartPinQueueSnapshot(), ElementsAre(L"C:\\Menu\\Meine Anwendung.lnk"));

  // The Windows Installer run above has queued its properties, which would hide whether native
  // mode adds some.
  queued_.clear();
  Native(true);
  Run(L"Advertised Shortcut",
      {L"$T$\\app.exe", L"My Application", L"$M$", L"Starts $T$", L"-a", L"$T$", L"", L"0", L"0"});
  EXPECT_FALSE(ended_);
  EXPECT_THAT(queued_, IsEmpty()) << "native mode sets no installer properties";
  // The native engine advertises nothing: the shortcut is made as a plain one.
  EXPECT_THAT(calls_, ElementsAre(L"Create Shortcut delayed"));
  EXPECT_THAT(callNames_, ElementsAre(L"Create Shortcut"));
  // The record starts with the two translated texts, then folder, target, arguments and working
  // folder. The folder keeps its closing backslash here.
  EXPECT_THAT(prefix_, ElementsAre(L"Meine Anwendung", L"Startet C:\\Prog", L"C:\\Menu\\", L"C:\\Prog\\app.exe", L"-a",
                                   L"C:\\Prog"));
}

// Cutting comes before trimming: "Hello World" gives "Hello " and then "Hello~1", with no seventh
// character drawn in to fill the gap. An empty name still yields a well-formed pair, "~1|".
TEST_F(ShortcutStatementTest, ShortNameTakesSixCharactersTrimmed) {
  struct Case {
    std::wstring name, expected;
  };
  for (const Case& c : {Case{L"My Application", L"My App~1|My Application"}, Case{L"Tool", L"Tool~1|Tool"},
                        Case{L"Hello World", L"Hello~1|Hello World"}, Case{L"", L"~1|"}})
    EXPECT_EQ(ShortShortcutName(c.name), c.expected) << WideToUtf8(c.name);
}

TEST_F(ShortcutStatementTest, FailedNativeShortcutEndsTheRun) {
  // Without the argument the call is logged under its plain name, not as "delayed", and a false
  // engine result ends the run and adds the rollback entry after it.
  Native();
  engineResult_ = false;
  Run(L"Create Shortcut", {L"a.exe", L"A", L"C:\\M", L"", L"", L"", L"", L"0", L"0"});
  EXPECT_TRUE(ended_);
  EXPECT_THAT(calls_, ElementsAre(L"Create Shortcut", L"ROLLBACK"));
}

TEST_F(ShortcutStatementTest, CreateFileTypeInBothModes) {
  const std::vector<std::wstring> params = {L"Zov.$T$", L"$T$\\\\zov.exe", L"Doc of $T$", L"$T$\\z.ico", L"1",
                                            L".zov,.zvx", L"open"};
  TranslateStatementTexts(L"Zov.$T$", L"Zov.$T$", L"Doc of $T$", L"Dokument von $T$");
  Run(L"Create File Type", params);
  // The first five parameters after translation and expansion, expected from both modes. The
  // extensions and the verb that follow them appear in none of the compared values.
  const std::vector<std::wstring> values = {L"Zov.C:\\Prog", L"C:\\Prog\\zov.exe", L"Dokument von C:\\Prog",
                                            L"C:\\Prog\\z.ico", L"1"};
  EXPECT_THAT(queued_, ElementsAre(L"ACMD7=TRUE", L"PCMD7_1=" + values[0], L"PCMD7_2=" + values[1],
                                   L"PCMD7_3=" + values[2], L"PCMD7_4=" + values[3], L"PCMD7_5=" + values[4]));
  // The record prefix is filled in Windows Installer mode too, although no native call is made
  // from it.
  EXPECT_THAT(NativeRecordPrefix.Items(), ElementsAreArray(values));
  // Only the advertised form adds to this list; the plain one carries its texts in the properties.
  EXPECT_THAT(FileTypeTexts.Items(), IsEmpty());

  queued_.clear();
  Native(true);
  Run(L"Create File Type", params);
  EXPECT_THAT(queued_, IsEmpty());
  EXPECT_THAT(calls_, ElementsAre(L"Create File Type delayed"));
  EXPECT_THAT(prefix_, ElementsAreArray(values));
}

TEST_F(ShortcutStatementTest, AdvertisedFileTypeTwiceAddsSixLines) {
  TranslateStatementTexts(L"Zov.Doc", L"Zov.Dok", L"Doc of $T$", L"Dokument von $T$");
  Run(L"Advertised File Type", {L"Zov.Doc", L"ignored", L"Doc of $T$"});
  Run(L"Advertised File Type", {L"Zov.Doc", L"ignored", L"Doc of $T$"});
  // Each run adds three lines: the id as written, the translated id and the expanded description.
  // The second parameter leaves no trace, and a repeated id is added again, not merged.
  EXPECT_THAT(FileTypeTexts.Items(), ElementsAre(L"Zov.Doc", L"Zov.Dok", L"Dokument von C:\\Prog", L"Zov.Doc",
                                                 L"Zov.Dok", L"Dokument von C:\\Prog"));
  EXPECT_THAT(queued_, ElementsAre(L"ACMD7=TRUE", L"ACMD7=TRUE")) << "no P properties";
  EXPECT_THAT(calls_, IsEmpty());
}

TEST_F(ShortcutStatementTest, MissingCommandIdFailsInWindowsInstallerMode) {
  // Empties the lookup that gives a command its number, without which no ACMD or PCMD name can be
  // formed.
  CommandHeaderIndex.Clear();
  for (const wchar_t* statement : {L"Create Shortcut", L"Create File Type", L"Advertised File Type"}) {
    try {
      // One list serves all three statements, and it is long enough for the shortcut, which takes
      // the most parameters.
      Run(statement, {L"a", L"b", L"c", L"", L"", L"", L"", L"0", L"0"});
      ADD_FAILURE() << WideToUtf8(statement) << " ran without a command id";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), MissingCommandHeadersText) << WideToUtf8(statement);
    }
  }
  // Checked after all three statements, so the id must be looked up before the first property is
  // queued; otherwise a failed statement would leave half its work behind.
  EXPECT_THAT(queued_, IsEmpty());
}

}  // namespace
}  // namespace zov
