#include "platform/forms/Application.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/classes/Callbacks.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionStream.h"
#include "platform/threads/Thread.h"
#include "platform/threads/tests/ConditionWaitFixture.h"

using namespace zov;
using namespace zov::testdfm;

namespace {

// The Tab order is not the file's order: TabOrder decides within each parent.
Bytes KeyboardDialog() {
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  s.object("TForm", "Form1").str("Caption", "Keys").ident("BorderStyle", "bsDialog").num("ClientWidth", 420)
      .num("ClientHeight", 300).flag("KeyPreview", true).ident("ActiveControl", "Edit2").end();
  s.object("TLabel", "Label1").bounds(8, 4, 100, 13).str("Caption", "&Target:").ident("FocusControl", "Edit2").end().end();
  s.object("TEdit", "Edit1").bounds(8, 20, 150, 21).num("TabOrder", 0).end().end();
  s.object("TGroupBox", "Group1").bounds(8, 48, 180, 100).num("TabOrder", 1).str("Caption", "Mode").end();
  s.object("TRadioButton", "Radio1").bounds(8, 16, 150, 17).num("TabOrder", 0).str("Caption", "&First")
      .flag("Checked", true).end().end();
  s.object("TRadioButton", "Radio2").bounds(8, 40, 150, 17).num("TabOrder", 1).str("Caption", "&Second").end().end();
  s.object("TCheckBox", "Check2").bounds(8, 64, 150, 17).num("TabOrder", 2).str("Caption", "&Inner").end().end();
  s.end();
  s.object("TPanel", "Panel1").bounds(200, 48, 200, 100).num("TabOrder", 2).str("Caption", "").end();
  s.object("TEdit", "Edit2").bounds(8, 40, 150, 21).num("TabOrder", 1).end().end();
  s.object("TEdit", "Edit3").bounds(8, 8, 150, 21).num("TabOrder", 0).end().end();
  s.object("TEdit", "Hidden1").bounds(8, 70, 150, 21).num("TabOrder", 2).flag("Visible", false).end().end();
  s.end();
  s.object("TEdit", "Disabled1").bounds(8, 160, 150, 21).num("TabOrder", 3).flag("Enabled", false).end().end();
  s.object("TCheckBox", "Check1").bounds(8, 190, 150, 17).num("TabOrder", 4).str("Caption", "&Option").end().end();
  s.object("TButton", "Next").bounds(100, 260, 75, 25).num("TabOrder", 5).str("Caption", "&Next >")
      .num("ModalResult", 6).end().end();
  s.object("TButton", "OK").bounds(180, 260, 75, 25).num("TabOrder", 6).str("Caption", "OK").flag("Default", true)
      .num("ModalResult", 1).end().end();
  s.object("TButton", "Cancel").bounds(260, 260, 75, 25).num("TabOrder", 7).str("Caption", "Cancel")
      .flag("Cancel", true).num("ModalResult", 2).end().end();
  s.object("TButton", "Off").bounds(340, 260, 75, 25).num("TabOrder", 8).str("Caption", "&Gone")
      .flag("Enabled", false).end().end();
  s.object("TMemo", "Memo1").bounds(200, 160, 200, 80).num("TabOrder", 9).end().end();
  s.end();
  return s.File();
}

// One form for the whole suite: showing and hiding top-level windows is slow without a
// window manager.
class Keyboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registry = new ClassRegistry;
    RegisterStandardClasses(*registry);
    owned = LoadForm(*registry, KeyboardDialog()).release();
    form = static_cast<TForm*>(owned);
    form->Show();
    Application().ProcessMessages();
    focusAtShow = GetFocus();
  }
  static void TearDownTestSuite() {
    delete owned;
    delete registry;
  }
  void SetUp() override {
    SetShift(false);
    form->ModalResult = 0;
    for (TComponent* c : form->Components()) c->Events.clear();
    form->Events.clear();
    form->KeyPreview = true;
  }
  static TControl& C(const wchar_t* name) {
    auto* c = dynamic_cast<TControl*>(form->FindComponent(name));
    EXPECT_NE(c, nullptr) << WideToUtf8(name);
    return *c;
  }
  static void SetShift(bool down) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = keys[VK_LSHIFT] = down ? 0x80 : 0;
    SetKeyboardState(keys);
  }
  static void Focus(const wchar_t* name) {
    ASSERT_TRUE(form->FocusOn(&C(name))) << WideToUtf8(name);
    Application().ProcessMessages();
    ASSERT_EQ(form->ActiveControl, name);
  }
  // The window that has the focus, or would have it: other test programs that share the
  // display may take the foreground at any time.
  static HWND Target() {
    TControl* c = form->FindActiveControl();
    return c ? c->Handle() : form->Handle();
  }
  // A key as the system queues it for the focused window, then the messages handled.
  static void Press(UINT vk) {
    PostMessageW(Target(), WM_KEYDOWN, vk, 1);
    PostMessageW(Target(), WM_KEYUP, vk, 0xC0000001);
    Application().ProcessMessages();
  }
  static void Type(UINT message, wchar_t ch) {
    PostMessageW(Target(), message, ch, message == WM_SYSCHAR ? 0x20000001 : 1);
    Application().ProcessMessages();
  }
  static std::wstring Focused() { return form->ActiveControl; }

  static ClassRegistry* registry;
  static TComponent* owned;
  static TForm* form;
  static HWND focusAtShow;
};

ClassRegistry* Keyboard::registry = nullptr;
TComponent* Keyboard::owned = nullptr;
TForm* Keyboard::form = nullptr;
HWND Keyboard::focusAtShow = nullptr;

TEST_F(Keyboard, ShowFocusesTheStreamedActiveControl) {
  ASSERT_TRUE(form->Showing());
  EXPECT_EQ(form->FindActiveControl(), &C(L"Edit2"));
  // Unless another program took the foreground meanwhile, the system's focus is there too.
  if (focusAtShow) {
    EXPECT_EQ(focusAtShow, C(L"Edit2").Handle());
  }
}

TEST_F(Keyboard, TabFollowsTheTabOrderThroughNestedParentsAndSkipsWhatCannotTakeTheFocus) {
  // Radio2 is no Tab stop while unchecked; the group box and the panel are none; Hidden1
  // and Disabled1 cannot take the focus, nor the disabled button.
  const std::vector<std::wstring> forward = {L"Radio1", L"Check2", L"Edit3",  L"Edit2",  L"Check1",
                                             L"Next",   L"OK",     L"Cancel", L"Memo1", L"Edit1"};
  Focus(L"Edit1");
  std::vector<std::wstring> seen;
  for (size_t i = 0; i < forward.size(); ++i) {
    Press(VK_TAB);
    seen.push_back(Focused());
  }
  EXPECT_EQ(seen, forward);
  EXPECT_EQ(form->ActiveControl, L"Edit1");

  SetShift(true);
  seen.clear();
  for (int i = 0; i < 3; ++i) {
    Press(VK_TAB);
    seen.push_back(Focused());
  }
  SetShift(false);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"Memo1", L"Cancel", L"OK"}));
}

TEST_F(Keyboard, ArrowsMoveWithinTheGroupAndSelectTheRadioButton) {
  int clicks = 0;
  C(L"Radio2").Events[L"OnClick"] = [&](TComponent& c) {
    ++clicks;
    EXPECT_TRUE(static_cast<TControl&>(c).Checked);  // the state is updated before the event
  };
  Focus(L"Radio1");
  Press(VK_DOWN);
  EXPECT_EQ(Focused(), L"Radio2");
  EXPECT_EQ(SendMessageW(C(L"Radio2").Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(C(L"Radio1").Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(clicks, 1);
  Press(VK_DOWN);
  EXPECT_EQ(Focused(), L"Check2");
  Press(VK_DOWN);  // round within the group, not out of it
  EXPECT_EQ(Focused(), L"Radio1");
  EXPECT_EQ(SendMessageW(C(L"Radio1").Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
  Press(VK_UP);
  EXPECT_EQ(Focused(), L"Check2");

  // Among the form's own controls the arrows pass over the group box and the panel.
  Focus(L"Cancel");
  Press(VK_LEFT);
  EXPECT_EQ(Focused(), L"OK");
  Focus(L"Check1");
  Press(VK_UP);
  EXPECT_EQ(Focused(), L"Edit1");  // Disabled1 cannot take the focus; Panel1 and Group1 are containers

  // An edit wants its arrows: the caret moves, the focus stays.
  Focus(L"Edit1");
  Press(VK_RIGHT);
  EXPECT_EQ(Focused(), L"Edit1");
}

TEST_F(Keyboard, EnterAndEscReachTheDefaultTheFocusedAndTheCancelButton) {
  int okClicks = 0;
  C(L"OK").Events[L"OnClick"] = [&](TComponent&) {
    ++okClicks;
    EXPECT_EQ(form->ModalResult, 1);  // the result is set before the event
  };
  struct Case {
    const wchar_t* focus;
    UINT vk;
    int64_t result;
  } cases[] = {
      {L"Edit1", VK_RETURN, 1},   // the default button
      {L"Check1", VK_RETURN, 1},  // a check box is no button
      {L"Next", VK_RETURN, 6},    // the focused button, not the default one
      {L"Edit1", VK_ESCAPE, 2},   // the cancel button
      {L"Next", VK_ESCAPE, 2},
      {L"Memo1", VK_RETURN, 0},   // a memo takes its Enter itself
  };
  for (const Case& c : cases) {
    form->ModalResult = 0;
    Focus(c.focus);
    Press(c.vk);
    EXPECT_EQ(form->ModalResult, c.result) << WideToUtf8(c.focus) << " " << c.vk;
    EXPECT_EQ(Focused(), c.focus);  // clicking by key does not move the focus
  }
  EXPECT_EQ(okClicks, 2);
}

TEST_F(Keyboard, KeyPreviewSeesTheKeyFirstAndMaySwallowIt) {
  std::vector<std::wstring> log;
  form->Events[L"OnKeyDown"] = [&](TComponent&) {
    log.push_back(L"form " + IntToStr(form->Key));
    if (form->Key == VK_RETURN) form->Key = 0;
  };
  form->Events[L"OnKeyPress"] = [&](TComponent&) {
    if (form->Key == L'x') form->Key = 0;
  };
  C(L"Edit1").Events[L"OnKeyDown"] = [&](TComponent&) { log.push_back(L"edit " + IntToStr(form->Key)); };
  Focus(L"Edit1");
  SetWindowTextW(C(L"Edit1").Handle(), L"");
  Press(VK_RETURN);
  EXPECT_EQ(form->ModalResult, 0);  // swallowed: the default button never saw it
  Press(VK_TAB);                    // seen by both, then a dialog key
  EXPECT_EQ(Focused(), L"Radio1");
  EXPECT_EQ(log, (std::vector<std::wstring>{L"form 13", L"form 9", L"edit 9"}));

  Focus(L"Edit1");
  Type(WM_CHAR, L'x');
  Type(WM_CHAR, L'y');
  EXPECT_EQ(WindowText(C(L"Edit1").Handle()), L"y");

  // Without key preview the form hears nothing of its controls' keys.
  form->KeyPreview = false;
  log.clear();
  Press(VK_RETURN);
  EXPECT_EQ(form->ModalResult, 1);
  EXPECT_EQ(log, (std::vector<std::wstring>{L"edit 13"}));
}

TEST_F(Keyboard, MnemonicsClickButtonsToggleCheckBoxesAndFollowLabels) {
  int nextClicks = 0;
  C(L"Next").Events[L"OnClick"] = [&](TComponent&) { ++nextClicks; };
  // Alt+letter from an edit.
  Focus(L"Edit1");
  Type(WM_SYSCHAR, L'n');
  EXPECT_EQ(nextClicks, 1);
  EXPECT_EQ(form->ModalResult, 6);
  // The letter alone goes to an edit as text.
  Type(WM_CHAR, L'o');
  EXPECT_FALSE(C(L"Check1").Checked);
  EXPECT_EQ(Focused(), L"Edit1");
  // The letter alone is a mnemonic where the focused window takes no characters.
  Focus(L"OK");
  Type(WM_CHAR, L'O');
  EXPECT_EQ(Focused(), L"Check1");
  EXPECT_EQ(SendMessageW(C(L"Check1").Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_TRUE(C(L"Check1").Checked);
  // A radio button inside a group box.
  Type(WM_SYSCHAR, L's');
  EXPECT_EQ(Focused(), L"Radio2");
  EXPECT_EQ(SendMessageW(C(L"Radio2").Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
  // A label gives the focus to its FocusControl.
  Type(WM_SYSCHAR, L't');
  EXPECT_EQ(Focused(), L"Edit2");
  // A disabled button's mnemonic does nothing.
  form->ModalResult = 0;
  Type(WM_SYSCHAR, L'g');
  EXPECT_EQ(Focused(), L"Edit2");
  EXPECT_EQ(form->ModalResult, 0);
}

TEST_F(Keyboard, FocusChangesFireExitAndEnterAndSurviveRecreatingTheWindows) {
  std::vector<std::wstring> log;
  for (const wchar_t* name : {L"Edit1", L"Edit3", L"Radio1", L"Check2"}) {
    C(name).Events[L"OnEnter"] = [&log, name](TComponent&) { log.push_back(std::wstring(L"enter ") + name); };
    C(name).Events[L"OnExit"] = [&log, name](TComponent&) { log.push_back(std::wstring(L"exit ") + name); };
  }
  Focus(L"Edit1");
  log.clear();
  SetFocus(C(L"Edit3").Handle());  // as a mouse click would
  EXPECT_EQ(form->ActiveControl, L"Edit3");
  Focus(L"Edit1");
  EXPECT_EQ(log, (std::vector<std::wstring>{L"exit Edit1", L"enter Edit3", L"exit Edit3", L"enter Edit1"}));

  Focus(L"Check2");
  form->RecreateHandle();
  Application().ProcessMessages();
  EXPECT_EQ(form->ActiveControl, L"Check2");
  EXPECT_TRUE(IsWindow(C(L"Check2").Handle()));
  if (GetForegroundWindow() == form->Handle()) {
    EXPECT_EQ(GetFocus(), C(L"Check2").Handle());
  }
}

class TCallThread : public TThread {
 public:
  std::atomic<bool> ran{false};
  std::atomic<DWORD> ranOn{0};

 protected:
  void Execute() override {
    // Mostly queued while the main thread already waits; queued sooner, the loop's idle check
    // runs it, and the test holds either way.
    Sleep(50);
    Synchronize([this] {
      ranOn = GetCurrentThreadId();
      ran = true;
    });
  }
};

std::atomic<bool> gaveUp{false};
void CALLBACK GiveUp(HWND, UINT, UINT_PTR, DWORD) { gaveUp = true; }

TEST(ApplicationLoop, HandleMessageRunsAWorkersQueuedCallWhileItWaits) {
  ASSERT_NE(Application().Handle(), nullptr);
  EXPECT_EQ(ApplicationWindow(), Application().Handle());
  TCallThread worker;
  // A guard against a hang, not a measure of speed.
  gaveUp = false;
  const UINT_PTR guard = SetTimer(nullptr, 0, testfixtures::kPatienceMs, GiveUp);
  worker.Start();
  while (!worker.ran && !gaveUp) Application().HandleMessage();
  KillTimer(nullptr, guard);
  worker.WaitFor();
  EXPECT_TRUE(worker.ran);
  EXPECT_EQ(worker.ranOn, GetCurrentThreadId());
}

TEST(ApplicationLoop, AnEventHandlerThatThrowsDuringDispatchIsContainedAndReported) {
  // No exception may unwind through the system's dispatch: the window procedure keeps it,
  // and the loop raises it once the system has returned.
  ClassRegistry registry;
  RegisterStandardClasses(registry);
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  s.object("TForm", "Form1").num("ClientWidth", 200).num("ClientHeight", 80).end();
  s.object("TButton", "Button1").bounds(8, 8, 90, 25).str("Caption", "Go").ident("OnClick", "Go").end().end();
  s.end();
  int clicks = 0;
  MethodTable methods = {{L"Go", [&](TComponent&) {
                            ++clicks;
                            throw Exception(L"handler failed " + IntToStr(clicks));
                          }}};
  auto owned = LoadForm(registry, s.File(), &methods);
  auto& form = static_cast<TForm&>(*owned);
  form.Show();
  Application().ProcessMessages();
  auto* button = static_cast<TControl*>(form.FindComponent(L"Button1"));
  ASSERT_NE(button, nullptr);
  const HWND wnd = button->Handle();
  ASSERT_NE(wnd, nullptr);
  const WPARAM clicked = MAKEWPARAM(GetDlgCtrlID(wnd), BN_CLICKED);

  // A sent message: the call returns, the error waits for the loop.
  SendMessageW(GetParent(wnd), WM_COMMAND, clicked, reinterpret_cast<LPARAM>(wnd));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(MessageCallbackErrors().Pending());
  try {
    Application().ProcessMessages();
    ADD_FAILURE() << "the error was lost";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"handler failed 1");
  }
  EXPECT_FALSE(MessageCallbackErrors().Pending());

  // A posted message, dispatched by the loop: its error comes out of the loop.
  PostMessageW(GetParent(wnd), WM_COMMAND, clicked, reinterpret_cast<LPARAM>(wnd));
  try {
    for (int i = 0; i < 100 && clicks < 2; ++i) Application().ProcessMessages();
    ADD_FAILURE() << "the error was lost";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"handler failed 2");
  }
  EXPECT_FALSE(MessageCallbackErrors().Pending());

  // Only the first of two errors before the loop runs is reported; the form goes on working.
  SendMessageW(GetParent(wnd), WM_COMMAND, clicked, reinterpret_cast<LPARAM>(wnd));
  SendMessageW(GetParent(wnd), WM_COMMAND, clicked, reinterpret_cast<LPARAM>(wnd));
  EXPECT_EQ(clicks, 4);
  EXPECT_THROW(
      {
        try {
          MessageCallbackErrors().RaiseKept();
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), L"handler failed 3");
          throw;
        }
      },
      Exception);
  EXPECT_NO_THROW(MessageCallbackErrors().RaiseKept());
}

TEST(ApplicationLoop, AQuitEndsTheLoopAndSetsTerminated) {
  EXPECT_FALSE(Application().Terminated());
  Application().Terminate();
  // Messages queued before the quit come first; the quit comes when none is left.
  for (int i = 0; i < 1000 && !Application().Terminated(); ++i) Application().HandleMessage();
  EXPECT_TRUE(Application().Terminated());
  // The quit is taken: the queue does not answer it again.
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

}  // namespace
