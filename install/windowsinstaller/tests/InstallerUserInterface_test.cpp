/*
 * Drives the handler that Windows Installer calls for each message of an install, with message
 * boxes and taskbar calls recorded instead of shown. The high byte of a message type selects the
 * kind and the low bits go to the box; the kind decides between a fixed answer, a box, and an
 * update of the progress state. A context passed along receives that progress and can turn the
 * answer into a cancel. Settings, progress and hooks are shared globals, so the fixture resets
 * them before each test and the tests then call the handler directly.
 */
#include "install/windowsinstaller/InstallerUserInterface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

// One recorded box. The hook gets the owner first, while this struct has it last, so the braces in
// the hook must follow the order here.
struct TBox {
  std::wstring text, caption;
  UINT flags;
  bool languageAware;
  HWND owner;
};

// The handler with its boxes and taskbar calls recorded; the box answers 4 (retry).
class HandlerTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    MsiHandlerSettings() = TMsiHandlerSettings{};
    MsiProgressState() = TMsiProgressState{};
    MsiHandlerHooks().MessageBox = [this](HWND owner, const std::wstring& text, const std::wstring& caption,
                                          UINT flags, bool languageAware) {
      boxes.push_back({text, caption, flags, languageAware, owner});
      return IDRETRY;
    };
    // isError matters only while an alert is being set; taking it back is recorded as "restored"
    // either way.
    MsiHandlerHooks().TaskbarAlert = [this](bool alert, bool isError) {
      taskbar.push_back(alert ? (isError ? L"error" : L"paused") : L"restored");
    };
  }
  void TearDown() override {
    // The hooks hold lambdas that capture this fixture, so they have to be replaced before it is
    // destroyed.
    MsiHandlerHooks() = DefaultMsiHandlerHooks();
    MsiHandlerSettings() = TMsiHandlerSettings{};
    EngineStateFixture::TearDown();
  }
  std::vector<TBox> boxes;
  std::vector<std::wstring> taskbar;
};

// Each row runs twice, with boxes and silent. An answer of 0 tells Windows Installer that the
// message was not handled here, so a silent fatal error is left to it, while a silent error or
// warning is answered with 1.
TEST_F(HandlerTest, EveryKindAnswersAsItsRowSays) {
  struct Case {
    UINT kind;
    const wchar_t* box;      // expected text, nullptr: no box
    UINT icon;
    bool languageAware;
    const wchar_t* alert;    // taskbar before the box, nullptr: untouched
    int shown, silent;       // answers with and without boxes
  } cases[] = {
      {0x00000000, L"Fatal Error\r\rmsg", MB_ICONERROR, false, L"error", IDRETRY, 0},
      {0x01000000, L"Error\r\rmsg", MB_ICONERROR, true, nullptr, IDRETRY, 1},
      {0x02000000, L"Warning\r\rmsg", MB_ICONWARNING, false, L"paused", IDRETRY, 1},
      {0x03000000, L"msg", MB_ICONQUESTION, false, L"paused", IDRETRY, 1},
      {0x04000000, nullptr, 0, false, nullptr, 1, 1},
      {0x05000000, L"Files in Use\r\rmsg", MB_ICONWARNING, false, L"paused", IDRETRY, 1},
      {0x06000000, nullptr, 0, false, nullptr, 0, 0},
      {0x07000000, L"Out of Disk Space\r\rmsg", MB_ICONERROR, false, L"error", IDRETRY, 1},
      {0x08000000, nullptr, 0, false, nullptr, 1, 1},
      {0x09000000, nullptr, 0, false, nullptr, 1, 1},
      {0x0A000000, nullptr, 0, false, nullptr, 1, 1},
      {0x0B000000, nullptr, 0, false, nullptr, 1, 1},
      {0x0C000000, nullptr, 0, false, nullptr, 1, 1},
      {0x0D000000, nullptr, 0, false, nullptr, 1, 1},
      {0x0E000000, nullptr, 0, false, nullptr, 1, 1},
      {0x19000000, L"Files in Use\r\rmsg", MB_ICONWARNING, false, L"paused", IDRETRY, 1},
      {0x0F000000, nullptr, 0, false, nullptr, 0, 0},
      {0x1A000000, nullptr, 0, false, nullptr, 0, 0},
  };
  const HWND owner = reinterpret_cast<HWND>(0x1234);
  for (const Case& c : cases) {
    for (bool silent : {false, true}) {
      boxes.clear();
      taskbar.clear();
      MsiHandlerSettings().Silent = silent;
      MsiHandlerSettings().Title = L"Product Setup";
      MsiHandlerSettings().Owner = owner;
      // The shift leaves the high byte, so 0x19000000 is reported as kind 25.
      const std::string label = "kind " + std::to_string(c.kind >> 24) + (silent ? " silent" : "");
      // Box flags of the message (the low 24 bits) go to the box.
      EXPECT_EQ(MsiExternalUiHandler(nullptr, c.kind | MB_RETRYCANCEL, L"msg"), silent ? c.silent : c.shown) << label;
      // Silent runs must leave the taskbar alone as well, not just the box.
      if (!c.box || silent) {
        EXPECT_TRUE(boxes.empty()) << label;
        EXPECT_TRUE(taskbar.empty()) << label;
        continue;
      }
      ASSERT_EQ(boxes.size(), 1u) << label;
      EXPECT_EQ(boxes[0].text, c.box) << label;
      EXPECT_EQ(boxes[0].caption, L"Product Setup") << label;
      EXPECT_EQ(boxes[0].flags, MB_RETRYCANCEL | c.icon) << label;
      EXPECT_EQ(boxes[0].languageAware, c.languageAware) << label;
      EXPECT_EQ(boxes[0].owner, owner) << label;
      // The alert is set before the box and taken back after it. The 0x01 row has an error icon
      // but no alert, so the icon alone does not decide this.
      if (c.alert)
        EXPECT_EQ(taskbar, (std::vector<std::wstring>{c.alert, L"restored"})) << label;
      else
        EXPECT_TRUE(taskbar.empty()) << label;
    }
  }
}

TEST_F(HandlerTest, FatalExitAndErrorAreKeptAsTheLastMessage) {
  // Messages are kept even when no box is shown. A warning leaves the field empty, and a later
  // error text replaces the earlier one.
  MsiHandlerSettings().Silent = true;
  MsiExternalUiHandler(nullptr, 0x02000000, L"a warning");
  EXPECT_EQ(MsiHandlerSettings().LastInstallerMessage, L"");
  MsiExternalUiHandler(nullptr, 0x01000000, L"an error");
  EXPECT_EQ(MsiHandlerSettings().LastInstallerMessage, L"an error");
  MsiExternalUiHandler(nullptr, 0x00000000, L"fatal");
  EXPECT_EQ(MsiHandlerSettings().LastInstallerMessage, L"fatal");
}

TEST_F(HandlerTest, ActionsNameTheProgress) {
  // The description after the full stop becomes the action; a text without one is taken whole.
  MsiExternalUiHandler(nullptr, 0x08000000, L"Action 12:00:01: InstallFiles. Copying new files");
  EXPECT_EQ(MsiProgressState().CurrentAction, L"Copying new files");
  MsiExternalUiHandler(nullptr, 0x08000000, L"NoStopAtAll");
  EXPECT_EQ(MsiProgressState().CurrentAction, L"NoStopAtAll");
  MsiProgressState().Step = 7;
  MsiExternalUiHandler(nullptr, 0x09000000, L"File: a.txt");
  MsiExternalUiHandler(nullptr, 0x09000000, L"File: b.txt");
  EXPECT_EQ(MsiProgressState().CurrentAction, L"File: b.txt");
  // Each action data message moves the position by Step: 0 + 7 + 7 = 14.
  EXPECT_EQ(MsiProgressState().Position, 14);
}

// One state runs through the whole test, so each expectation builds on the calls before it.
TEST(ProgressFieldsTest, TheAccountingOfEachMessageType) {
  TMsiProgressState state;
  ParseMsiProgressFields(L"1: 0 2: 1000 3: 0 4: 0 ", state);  // reset forward
  EXPECT_EQ(state.Max, 1000);
  EXPECT_EQ(state.Position, 0);
  EXPECT_EQ(state.Direction, 1);
  ParseMsiProgressFields(L"1: 2 2: 150 ", state);  // report
  ParseMsiProgressFields(L"1: 2 2: 50", state);
  // Reports are increments, not positions: 150 + 50 = 200. The second text also shows that the
  // closing space is optional.
  EXPECT_EQ(state.Position, 200);
  ParseMsiProgressFields(L"1: 3 2: 500 ", state);  // add to total
  EXPECT_EQ(state.Max, 1500);
  ParseMsiProgressFields(L"1: 1 2: 25 3: 1 ", state);  // action info: step per action data
  EXPECT_EQ(state.Step, 25);
  ParseMsiProgressFields(L"1: 1 2: 25 3: 0 ", state);
  EXPECT_EQ(state.Step, 0);

  // A reset without a total keeps the old one; direction -1 counts down.
  state.Step = 9;
  // Min and Step hold values here so that the zeros below can only come from the reset.
  state.Min = 5;
  ParseMsiProgressFields(L"1: 0 2: 0 3: 1 4: 0 ", state);
  EXPECT_EQ(state.Max, 1500);
  EXPECT_EQ(state.Min, 0);
  EXPECT_EQ(state.Position, 0);
  EXPECT_EQ(state.Step, 0);
  EXPECT_EQ(state.Direction, -1);
  ParseMsiProgressFields(L"1: 2 2: 40 ", state);
  // The amount is multiplied by the direction, so the position falls below the 0 set by the reset.
  EXPECT_EQ(state.Position, -40);
  // Another third field leaves the direction.
  ParseMsiProgressFields(L"1: 0 2: 10 3: 2 ", state);
  EXPECT_EQ(state.Direction, -1);

  // Parsing stops at the first field that is not "n: digits"; missing fields are 0.
  ParseMsiProgressFields(L"1: 0 2: 100 ", state);
  // The second field cannot be read and counts as 0, so this report moves nothing.
  ParseMsiProgressFields(L"1: 2 x: 70", state);
  EXPECT_EQ(state.Position, 0);
  // The last reset had no third field, which reads as 0 and turned the direction forward again.
  // The number is too large for 64 bits and is held at the maximum, so the position ends at
  // INT64_MAX.
  ParseMsiProgressFields(L"1: 2 2: 9999999999999999999999", state);
  EXPECT_EQ(state.Position, INT64_MAX);

  // The step of action info is the low 32 bits.
  ParseMsiProgressFields(L"1: 1 2: 4294967298 3: 1", state);
  // 4294967298 is 2^32 + 2, which leaves 2.
  EXPECT_EQ(state.Step, 2);
}

bool cancelAnswer = false;
std::wstring reportedText;
int64_t reportedPosition = 0, reportedMax = 0;
// Takes the same arguments as ReportMsiProgress, the last being the minimum. Returning false asks
// for the cancel.
bool Report(const std::wstring& text, int64_t position, int64_t maximum, int64_t) {
  reportedText = text;
  reportedPosition = position;
  reportedMax = maximum;
  return !cancelAnswer;
}

TEST_F(HandlerTest, TheContextSeesEveryMessageAndCanCancel) {
  TMsiHandlerContext context{&Report};
  MsiHandlerSettings().Silent = true;
  // This is a global that the test itself sets to true further down, so it has to start from a
  // known value.
  cancelAnswer = false;
  MsiExternalUiHandler(&context, 0x0A000000, L"1: 0 2: 300 3: 0 ");
  EXPECT_EQ(reportedMax, 300);
  MsiExternalUiHandler(&context, 0x08000000, L"Action 1: A. Doing a");
  EXPECT_EQ(reportedText, L"Doing a");
  EXPECT_EQ(MsiExternalUiHandler(&context, 0x04000000, L"info"), 1);
  cancelAnswer = true;
  // Without the cancel these kinds would answer 1, 1, 1 and 0 in a silent run; the cancel
  // overrides each of them.
  for (UINT kind : {0x04000000u, 0x0A000000u, 0x02000000u, 0x1A000000u})
    EXPECT_EQ(MsiExternalUiHandler(&context, kind, L"1: 2 2: 1"), IDCANCEL) << kind;
}

TEST_F(HandlerTest, AnErrorInsideNeverReachesTheInstaller) {
  // An exception must not unwind through Windows Installer's own frames. The handler catches it,
  // answers with a cancel and keeps it, so that the caller can raise it once the installer call
  // has returned.
  MsiHandlerHooks().MessageBox = [](HWND, const std::wstring&, const std::wstring&, UINT, bool) -> int {
    throw Exception(L"box broke");
  };
  EXPECT_EQ(MsiExternalUiHandler(nullptr, 0x02000000, L"warn"), IDCANCEL);
  try {
    RaiseKeptHandlerError();
    ADD_FAILURE() << "kept error not raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"box broke");
  }
  // Raising takes the kept error away, so a second call has nothing to throw.
  EXPECT_NO_THROW(RaiseKeptHandlerError());
}

TEST_F(HandlerTest, ReportWritesTheFourValuesAndReadsTheCancel) {
  SetVariable(L"ZOVA_thCancelled", L"FALSE", L"");
  EXPECT_TRUE(ReportMsiProgress(L"Copying", 30, 200, 10));
  EXPECT_EQ(GetVariable(L"ZOVA_thProgress"), L"30");
  EXPECT_EQ(GetVariable(L"ZOVA_thMax"), L"200");
  EXPECT_EQ(GetVariable(L"ZOVA_thMin"), L"10");
  EXPECT_EQ(GetVariable(L"ZOVA_thProgressText"), L"Copying");
  // No heartbeat: the Windows Installer wait has no watchdog.
  EXPECT_EQ(GetVariable(L"ZOVA_LastDelegateTick"), L"");
  // Only the exact text FALSE lets the install go on. Lower case and an empty value both count as
  // cancelled.
  for (const wchar_t* value : {L"TRUE", L"false", L""}) {
    SetVariable(L"ZOVA_thCancelled", value, L"");
    EXPECT_FALSE(ReportMsiProgress(L"x", 0, 0, 0)) << WideToUtf8(value);
  }
}

TEST_F(HandlerTest, NoRangeBeforeTheFirstResetKeepsTheBarAsItWas) {
  SetVariable(L"ZOVA_thCancelled", L"FALSE", L"");
  ASSERT_TRUE(ReportMsiProgress(L"Windows Installer", 100, 100, 0));
  // The handler's first messages come before Windows Installer has said its total.
  TMsiProgressState& state = MsiProgressState();
  // A fresh state has a Max of 0. Reporting that range would empty a bar standing at 100 of 100,
  // so only the text may change until a reset arrives.
  state = TMsiProgressState{};
  TMsiHandlerContext context;
  context.Report = &ReportMsiProgress;
  MsiExternalUiHandler(&context, 0x08000000u, L"Action 12:00:00: CostInitialize. Computing space requirements");
  EXPECT_EQ(GetVariable(L"ZOVA_thProgressText"), L"Computing space requirements");
  EXPECT_EQ(GetVariable(L"ZOVA_thProgress"), L"100");
  EXPECT_EQ(GetVariable(L"ZOVA_thMax"), L"100");
  EXPECT_EQ(GetVariable(L"ZOVA_thMin"), L"0");
  // The reset gives the range; from then on the bar follows the installer.
  MsiExternalUiHandler(&context, 0x0A000000u, L"1: 0 2: 3288000 3: 0 4: 0 ");
  MsiExternalUiHandler(&context, 0x0A000000u, L"1: 2 2: 1000 ");
  EXPECT_EQ(GetVariable(L"ZOVA_thProgress"), L"1000");
  EXPECT_EQ(GetVariable(L"ZOVA_thMax"), L"3288000");
}

}  // namespace
}  // namespace zov
