/*
 * Runs the display against real windows and checks what is visible, what is returned and which
 * engine values are left behind. A modal display blocks in its own message loop, so AtFirstTick
 * arms a timer beforehand and its action, run from inside that loop, makes the checks and ends the
 * wait. TransitionTest puts a recorder in place of the transition service, which lets the tests
 * see the chosen arguments without frames being played. Timer, services, forms and current folder
 * are shared by the whole process, so TearDown puts them back after each test.
 */
#include "dialogs/display/DialogDisplay.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dialogs/display/tests/PoolDialogFixture.h"
#include "dialogs/service/DialogPeriphery.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

using namespace zov;
using namespace zov::testfixtures;

namespace {

// Runs Action once from inside the message loop (a thread timer: it survives the windows
// being made again).
std::function<void()>& TickAction() {
  // There is one slot, so a second AtFirstTick replaces an action that has not run yet.
  static std::function<void()> action;
  return action;
}

void CALLBACK OnTick(HWND, UINT, UINT_PTR id, DWORD) {
  // A Windows timer repeats until it is killed, so this comes before the action, which may itself
  // handle messages.
  KillTimer(nullptr, id);
  // Moved into a local first, so that the action is not destroyed under itself if it sets a new
  // one.
  if (auto action = std::move(TickAction())) action();
}

UINT_PTR tickTimer = 0;

void AtFirstTick(std::function<void()> action) {
  TickAction() = std::move(action);
  // Without a window SetTimer ignores the id it is given and returns a new one, which TearDown
  // needs to stop a timer that never fired.
  tickTimer = SetTimer(nullptr, 0, 20, OnTick);
}

RECT WindowRect(const TForm& form) {
  RECT r{};
  GetWindowRect(form.Handle(), &r);
  return r;
}

// Centred in the work area, which leaves out the taskbar: a window of 300 by 200 in an area of
// 1920 by 1040 from 0, 0 belongs at 810, 420.
POINT Centred(const TForm& form) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const RECT r = WindowRect(form);
  return {work.left + (work.right - work.left - (r.right - r.left)) / 2,
          work.top + (work.bottom - work.top - (r.bottom - r.top)) / 2};
}

std::wstring CurrentFolder() {
  wchar_t buffer[MAX_PATH * 2] = {};
  GetCurrentDirectoryW(MAX_PATH * 2, buffer);
  // The trailing backslash gives both sides of a folder comparison the same form.
  return IncludeTrailingBackslash(buffer);
}

const wchar_t* const kButtonControls =
    L"  object NextButton: TButton\n    Left = 8\n    Top = 8\n    Width = 75\n    Height = 25\n"
    L"    Caption = 'Next'\n  end\n";

class DisplayTest : public PoolDialogFixture {
 protected:
  void SetUp() override {
    PoolDialogFixture::SetUp();
    // A copy of the services as the base fixture left them; the tests overwrite members of the
    // shared object.
    periphery_ = DialogPeripheryServices();
    before_ = CurrentFolder();
  }
  void TearDown() override {
    if (tickTimer) KillTimer(nullptr, tickTimer);
    tickTimer = 0;
    // The action may hold references to locals of the finished test, so it must not outlive it.
    TickAction() = nullptr;
    DialogPeripheryServices() = periphery_;
    // The keys the tests register; forms that were not loaded are skipped. They are hidden while
    // the base fixture still has them.
    for (const wchar_t* key : {L"A", L"B", L"C"})
      if (TPoolTemplate* form = FindLoadedPoolDialog(key)) form->Hide();
    SetCurrentDirectoryW(before_.c_str());
    PoolDialogFixture::TearDown();
  }
  std::wstring text_;
  TDialogPeripheryServices periphery_;
  std::wstring before_;
};

TEST_F(DisplayTest, AModalDisplayEndsWithTheResultOfAClick) {
  TPoolTemplate& form = Register(L"A", DialogText(300, 200, kButtonControls));
  auto& button = Find<TControl>(form, L"NextButton");
  button.Events[L"OnClick"] = [&form](TComponent& sender) {
    // The text is set before the result, as the result is what ends the wait.
    form.DialogResultText = sender.Name();
    form.DialogResult = kDialogCustom;
  };
  // Posted and not sent, so the click arrives through the message loop of the modal wait, as a
  // user's would.
  AtFirstTick([&] { PostMessageW(button.Handle(), BM_CLICK, 0, 0); });
  // Starts from the opposite value, so the FALSE checked below can only come from the display.
  SetVariable(L"ZOVA_IsCancelled", L"TRUE", L"test");
  EXPECT_EQ(DisplayDialog(L"A", text_, true), kDialogCustom);
  EXPECT_EQ(text_, L"NextButton");
  EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), L"FALSE");
  EXPECT_EQ(GetCurrentDialogName(), L"");  // cleared after a modal display
  EXPECT_EQ(ModelessDialogHandle.load(), form.Handle());
  EXPECT_EQ(CurrentFolder(), before_);  // the folder the display found
}

TEST_F(DisplayTest, AHandlerSettingTheResultEndsTheWaitWithAnEmptyText) {
  TPoolTemplate& form = Register(L"A", DialogText(300, 200));
  AtFirstTick([&form] { form.DialogResult = kDialogBack; });
  // Shows that the text is cleared, since kDialogBack does not write to it.
  text_ = L"left over";
  EXPECT_EQ(DisplayDialog(L"A", text_, true), kDialogBack);
  EXPECT_EQ(text_, L"");
}

TEST_F(DisplayTest, AModelessDisplayReturnsItsWindowAndStaysCurrent) {
  TPoolTemplate& form = Register(L"A", DialogText(300, 200));
  const intptr_t result = DisplayDialog(L"A", text_, false);
  EXPECT_EQ(result, reinterpret_cast<intptr_t>(form.Handle()));
  EXPECT_TRUE(IsWindowVisible(form.Handle()));
  EXPECT_EQ(GetCurrentDialogName(), L"A");
  EXPECT_EQ(ModelessDialogHandle.load(), form.Handle());
  EXPECT_EQ(PreviousDisplayedForm(), &form);
  EXPECT_EQ(LastDialogWindow(), form.Handle());
}

TEST_F(DisplayTest, ThePreviousFormIsHiddenAfterTheNextIsShown) {
  TPoolTemplate& a = Register(L"A", DialogText(300, 200));
  TPoolTemplate& b = Register(L"B", DialogText(300, 200));
  DisplayDialog(L"A", text_, false);
  bool previousVisibleAtShow = false;
  // Samples the first form's visibility at the moment the second is being shown. A check after the
  // call could not tell in which order the two happened.
  b.Events[L"OnShow"] = [&](TComponent&) { previousVisibleAtShow = IsWindowVisible(a.Handle()) != FALSE; };
  DisplayDialog(L"B", text_, false);
  EXPECT_TRUE(previousVisibleAtShow);
  EXPECT_FALSE(IsWindowVisible(a.Handle()));
  EXPECT_TRUE(a.HidingByEngine);
  EXPECT_TRUE(IsWindowVisible(b.Handle()));
  EXPECT_FALSE(b.HidingByEngine);
  EXPECT_EQ(PreviousDisplayedForm(), &b);
  EXPECT_EQ(LastDialogWindow(), b.Handle());
  EXPECT_EQ(GetCurrentDialogName(), L"B");
}

TEST_F(DisplayTest, DisplayingTheDialogOnScreenAgainKeepsItShown) {
  TPoolTemplate& a = Register(L"A", DialogText(300, 200));
  DisplayDialog(L"A", text_, false);
  // Here the form is its own predecessor: the step that hides the previous form has to be skipped,
  // or the page would vanish.
  DisplayDialog(L"A", text_, false);
  EXPECT_TRUE(IsWindowVisible(a.Handle()));
  EXPECT_FALSE(a.HidingByEngine);
  EXPECT_EQ(ModelessDialogHandle.load(), a.Handle());
}

TEST_F(DisplayTest, TheFirstDialogIsCentredAndTheNextStandsWhereTheLastStoodUnlessItsSizeDiffers) {
  TPoolTemplate& a = Register(L"A", DialogText(300, 200));
  TPoolTemplate& b = Register(L"B", DialogText(300, 200));
  TPoolTemplate& c = Register(L"C", DialogText(360, 240));
  // The user moves the page while it waits; the next one of the same size comes up there.
  POINT centre{};
  AtFirstTick([&] {
    // Checked inside the wait, because the same action moves the window away afterwards.
    centre = Centred(a);
    EXPECT_EQ(WindowRect(a).left, centre.x);
    EXPECT_EQ(WindowRect(a).top, centre.y);
    // The move is picked up after the wait ends, when the display records the window's rectangle.
    SetWindowPos(a.Handle(), nullptr, 37, 41, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    a.DialogResult = kDialogNext;
  });
  EXPECT_EQ(DisplayDialog(L"A", text_, true), kDialogNext);
  DisplayDialog(L"B", text_, false);
  EXPECT_EQ(WindowRect(b).left, 37);
  EXPECT_EQ(WindowRect(b).top, 41);
  // Another size is centred.
  DisplayDialog(L"C", text_, false);
  // At 360 by 240 against 300 by 200 the size differs, so the remembered 37, 41 is not used.
  const POINT centreC = Centred(c);
  EXPECT_EQ(WindowRect(c).left, centreC.x);
  EXPECT_EQ(WindowRect(c).top, centreC.y);
}

TEST_F(DisplayTest, HidingClearsTheDialogOnScreenAndKeepsItsPlace) {
  TPoolTemplate& a = Register(L"A", DialogText(300, 200));
  TPoolTemplate& b = Register(L"B", DialogText(300, 200));
  DisplayDialog(L"A", text_, false);
  // A modeless display has already noted its position by now, so only HideDialog can pick up this
  // move.
  SetWindowPos(a.Handle(), nullptr, 52, 63, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  HideDialog(L"A");
  EXPECT_FALSE(IsWindowVisible(a.Handle()));
  EXPECT_TRUE(a.HidingByEngine);
  EXPECT_EQ(ModelessDialogHandle.load(), nullptr);
  EXPECT_EQ(GetCurrentDialogName(), L"");
  EXPECT_EQ(PreviousDisplayedForm(), nullptr);
  EXPECT_EQ(LastDialogWindow(), nullptr);
  DisplayDialog(L"B", text_, false);
  // The second form has the same size as the first, so it takes over the place recorded at the
  // hide.
  EXPECT_EQ(WindowRect(b).left, 52);
  EXPECT_EQ(WindowRect(b).top, 63);
  HideDialog(L"UNKNOWN");  // the current dialog goes; an unknown key is skipped
  EXPECT_FALSE(IsWindowVisible(b.Handle()));
  EXPECT_EQ(ModelessDialogHandle.load(), nullptr);
}

TEST_F(DisplayTest, ADialogThatCannotBeHadRaises) {
  // The failure comes before anything is placed or shown, which is why no window handle is set
  // afterwards.
  EXPECT_THROW(DisplayDialog(L"MISSING", text_, true), Exception);
  EXPECT_EQ(ModelessDialogHandle.load(), nullptr);
}

TEST_F(DisplayTest, ASilentRunAnswersNextWithoutShowingAnything) {
  TPoolTemplate& a = Register(L"A", DialogText(300, 200));
  // Set after the form is registered, so the test shows that even an available dialog is not
  // displayed.
  SilentRun = true;
  EXPECT_EQ(DisplayDialog(L"A", text_, true), kDialogNext);
  EXPECT_FALSE(IsWindowVisible(a.Handle()));
  EXPECT_EQ(ModelessDialogHandle.load(), nullptr);
  EXPECT_EQ(PreviousDisplayedForm(), nullptr);
  EXPECT_EQ(GetCurrentDialogName(), L"A");
  EXPECT_EQ(CurrentFolder(), Folder());  // the dialogs folder stays current
  // The key is never looked up in a silent run, so a dialog that is not there does not raise.
  EXPECT_EQ(DisplayDialog(L"MISSING", text_, true), kDialogNext);
}

struct TransitionCall {
  TForm* previous;
  TForm* next;
  int milliseconds, easing, mode;
};

class TransitionTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // The recorder also checks the state at the time of the call: the next form must be on screen
    // yet fully transparent, so that it can paint without being seen.
    DialogPeripheryServices().RunTransition = [this](TForm& previous, TForm& next, int ms, int easing, int mode) {
      calls_.push_back({&previous, &next, ms, easing, mode});
      EXPECT_TRUE(IsWindowVisible(next.Handle()));
      EXPECT_TRUE(next.AlphaBlend);
      EXPECT_EQ(next.AlphaBlendValue, 0);
    };
    a_ = &Register(L"A", DialogText(300, 200));
    b_ = &Register(L"B", DialogText(300, 200));
  }
  std::vector<TransitionCall> calls_;
  TPoolTemplate* a_ = nullptr;
  TPoolTemplate* b_ = nullptr;
};

TEST_F(TransitionTest, TheVariablesChooseTheTransition) {
  struct Case {
    const wchar_t *fx, *wizard, *time;
    int mode, milliseconds;  // mode -1: no transition
  };
  // The third case covers two rules: FADE stays mode 0 although the wizard goes back, and a time
  // that is no number becomes 1000. The lower-case and the empty effect both give a plain show.
  const Case cases[] = {
      {L"SLIDE", L"NEXT", L"300", 1, 300}, {L"SLIDE", L"BACK", L"250", 2, 250}, {L"FADE", L"BACK", L"abc", 0, 1000},
      {L"slide", L"NEXT", L"300", -1, 0},  {L"", L"NEXT", L"300", -1, 0},
  };
  DisplayDialog(L"A", text_, false);
  ASSERT_TRUE(calls_.empty());  // nothing before the first page
  // The two forms take turns, because displaying the same form again plays no transition whatever
  // the variables say.
  bool onA = true;
  for (const Case& c : cases) {
    calls_.clear();
    SetVariable(L"FX", c.fx, L"test");
    SetVariable(L"WIZARD", c.wizard, L"test");
    SetVariable(L"FXTIME", c.time, L"test");
    TPoolTemplate& from = onA ? *a_ : *b_;
    TPoolTemplate& to = onA ? *b_ : *a_;
    DisplayDialog(onA ? L"B" : L"A", text_, false);
    onA = !onA;
    if (c.mode < 0) {
      EXPECT_TRUE(calls_.empty()) << WideToUtf8(c.fx);
    } else {
      ASSERT_EQ(calls_.size(), 1u) << WideToUtf8(c.fx);
      EXPECT_EQ(calls_[0].previous, &from);
      EXPECT_EQ(calls_[0].next, &to);
      EXPECT_EQ(calls_[0].mode, c.mode);
      EXPECT_EQ(calls_[0].milliseconds, c.milliseconds);
      EXPECT_EQ(calls_[0].easing, 3);
    }
    EXPECT_TRUE(IsWindowVisible(to.Handle())) << WideToUtf8(c.fx);
    EXPECT_FALSE(IsWindowVisible(from.Handle())) << WideToUtf8(c.fx);
    // Both forms must end opaque, whether or not an effect ran: the new one to be seen now, the
    // old one for its next display.
    EXPECT_FALSE(to.AlphaBlend);
    EXPECT_FALSE(from.AlphaBlend);
    EXPECT_EQ(from.AlphaBlendValue, 255);
    EXPECT_EQ(ModelessDialogHandle.load(), to.Handle());
  }
}

TEST_F(TransitionTest, WithoutATransitionThePageIsShownPlainly) {
  // An effect is asked for but nothing can play it, so the display falls back to showing the page
  // and still hides the old one.
  DialogPeripheryServices().RunTransition = nullptr;
  SetVariable(L"FX", L"SLIDE", L"test");
  DisplayDialog(L"A", text_, false);
  DisplayDialog(L"B", text_, false);
  EXPECT_TRUE(IsWindowVisible(b_->Handle()));
  EXPECT_FALSE(IsWindowVisible(a_->Handle()));
  EXPECT_EQ(ModelessDialogHandle.load(), b_->Handle());
}

TEST_F(TransitionTest, WhileInTheTrayTheDialogIsRememberedNotShown) {
  TPoolTemplate* remembered = nullptr;
  DialogPeripheryServices().HiddenToTray = [] { return true; };
  DialogPeripheryServices().RememberTrayDialog = [&remembered](TPoolTemplate* form) { remembered = form; };
  DisplayDialog(L"A", text_, false);
  EXPECT_EQ(remembered, a_);
  // The display still completes for a form in the tray; it just leaves the window hidden.
  EXPECT_FALSE(IsWindowVisible(a_->Handle()));
  DialogPeripheryServices().HiddenToTray = [] { return false; };
  DisplayDialog(L"B", text_, false);
  EXPECT_EQ(remembered, nullptr);  // forgotten once shown normally
  EXPECT_TRUE(IsWindowVisible(b_->Handle()));
}

// Last in this program: a terminated application stays terminated.
TEST_F(DisplayTest, TheModalWaitEndsWithCancelWhenTheApplicationIsTerminated) {
  Register(L"A", DialogText(300, 200));
  // No handler sets a result here, so the wait can end only through its test for termination.
  AtFirstTick([] { Application().Terminate(); });
  EXPECT_EQ(DisplayDialog(L"A", text_, true), kDialogCancel);
  EXPECT_TRUE(Application().Terminated());
  // The name is cleared on this way out too, as after an ordinary answer.
  EXPECT_EQ(GetCurrentDialogName(), L"");
}

}  // namespace
