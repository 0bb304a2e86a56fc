/*
 * Runs tray icons and balloon windows under a pretended Windows version, with shell calls captured
 * instead of sent. A test picks the version, attaches the recorder to an icon, then drives it
 * through its methods or through messages sent to its window. Results are read back from calls_,
 * from event logs, or from the balloon that BalloonManager() holds. The system facts, the service
 * icons and the balloon manager are shared by the whole process, so a test has to leave nothing in
 * them that refers to its own locals.
 */
#include "dialogs/service/TrayIcon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "dialogs/service/BalloonWindow.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/tests/SystemFactsFixture.h"

namespace zov {
using zov::factstest::FactsOfVersion;

namespace {

using ::testing::ElementsAre;

// The versions lie on both sides of 4.90, the boundary for shell balloons: 4.0 and 4.10 are below
// it, 4.90 and 5.0 upwards reach it.
constexpr TWindowsVersion kWin95{4, 0, 950}, kNT4{4, 0, 1381}, kWin98{4, 10, 1998}, kWinME{4, 90, 3000},
    kWin2000{5, 0, 2195}, kWinXP{5, 1, 2600}, kWin7{6, 1, 7601}, kWin10{10, 0, 19045};

// One call to the shell as the icon made it.
struct TShellCall {
  DWORD message;
  // Held by value. The texts are arrays inside the structure, so they stay readable after the icon
  // has reused or dropped its own record.
  NOTIFYICONDATAW data;
};

class TrayIconTest : public ::testing::Test {
 protected:
  // Windows 10 is the default, so results do not depend on the machine. A test for an older system
  // calls UseVersion again before it creates or shows an icon.
  void SetUp() override { UseVersion(kWin10); }
  void TearDown() override {
    // The service icons outlive a test body, and their recorders capture this fixture, so they are
    // freed while it still exists. The pretended version is still in force at that moment.
    FreeServiceTrayIcons();
    SetSystemFacts(nullptr);
  }
  void UseVersion(TWindowsVersion v) { SetSystemFacts(FactsOfVersion(v)); }
  // The icon answers through the recorder; Refuse makes the shell refuse every call.
  void Record(TSxBaseTrayIcon& icon) {
    // The call is stored before the answer is given, so refused attempts count too. refuse_ is
    // read at every call, which lets a test change the answer after the icon is wired.
    icon.SetNotifyIconCall([this](DWORD message, NOTIFYICONDATAW& data) {
      calls_.push_back({message, data});
      return !refuse_;
    });
  }
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  std::vector<TShellCall> calls_;
  bool refuse_ = false;
};

TEST(TrayIconRulesTest, OwnBalloonWhereTheShellHasNone) {
  struct Case {
    TWindowsVersion version;
    bool useOwnInfo;
    size_t textLength;
    bool own;
  };
  // The shell's text field holds 256 characters including the closing null, so 255 still fits and
  // 256 needs the own window. A system below 4.90 or the useOwnInfo switch leads there whatever
  // the length.
  const Case cases[] = {
      {kWin95, false, 10, true},   {kNT4, false, 10, true},    {kWin98, false, 10, true},
      {kWinME, false, 10, false},  {kWin2000, false, 10, false}, {kWinXP, false, 10, false},
      {kWin7, false, 10, false},   {kWin10, false, 255, false}, {kWin10, false, 256, true},
      {kWin7, false, 300, true},   {kWinME, false, 300, true},  {kWin10, true, 10, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UsesOwnBalloon(c.useOwnInfo, c.version, c.textLength), c.own)
        << c.version.Major << "." << c.version.Minor << " own " << c.useOwnInfo << " length " << c.textLength;
  // The minor number decides only within the same major one: 4.10 is below 4.90, while 5.0 is
  // above it although its minor number is 0.
  EXPECT_FALSE(IsOsVersion490OrLater(kWin98));
  EXPECT_FALSE(IsOsVersion490OrLater(kNT4));
  EXPECT_TRUE(IsOsVersion490OrLater(kWinME));
  EXPECT_TRUE(IsOsVersion490OrLater(kWin2000));
}

TEST(TrayIconRulesTest, KindsAndRecordSize) {
  EXPECT_EQ(ShellInfoFlags(sxbError), 3u);
  EXPECT_EQ(ShellInfoFlags(sxbInformation), 1u);
  EXPECT_EQ(ShellInfoFlags(sxbApplication), 1u);
  EXPECT_EQ(ShellInfoFlags(sxbNone), 0u);
  EXPECT_EQ(ShellInfoFlags(sxbWarning), 2u);
  // These kind numbers are not the shell's flags: a warning is 3 here but 2 for the shell, and an
  // error is 0 here but 3 there. The two mappings cannot replace each other.
  EXPECT_EQ(BalloonKindOf(TBalloonIcon::Information), 1);
  EXPECT_EQ(BalloonKindOf(TBalloonIcon::Warning), 3);
  EXPECT_EQ(BalloonKindOf(TBalloonIcon::Error), 0);
  EXPECT_EQ(BalloonKindOf(TBalloonIcon::None), 2);
  EXPECT_EQ(NotifyIconDataSize(6), static_cast<DWORD>(NOTIFYICONDATAW_V2_SIZE));
  EXPECT_EQ(NotifyIconDataSize(4), static_cast<DWORD>(sizeof(NOTIFYICONDATAW)));
}

TEST_F(TrayIconTest, AddModifyAndDeleteTheIcon) {
  TSxTrayIcon icon;
  Record(icon);
  icon.SetTip(std::wstring(200, L't'));  // inactive: nothing goes to the shell
  EXPECT_TRUE(calls_.empty());
  ASSERT_TRUE(icon.SetActive(true));
  ASSERT_EQ(calls_.size(), 1u);
  // A reference into calls_, which the next recorded call may reallocate. Everything about the add
  // is therefore checked before the title is changed below.
  const NOTIFYICONDATAW& add = calls_[0].data;
  EXPECT_EQ(calls_[0].message, static_cast<DWORD>(NIM_ADD));
  // 7 is NIF_MESSAGE, NIF_ICON and NIF_TIP together (1 + 2 + 4), so the add carries the callback,
  // the picture and the tip at once.
  EXPECT_EQ(add.uFlags, 7u);
  EXPECT_EQ(add.uID, 0u);
  EXPECT_EQ(add.uCallbackMessage, 0xB05Au);
  EXPECT_EQ(add.hWnd, icon.MessageWindow());
  // The tip set while inactive was kept and goes out with the add. Its field has 128 places
  // including the closing null, so 200 characters are cut to 127.
  EXPECT_EQ(std::wstring(add.szTip), std::wstring(127, L't'));

  icon.SetInfoTitle(L"Title");
  icon.SetInfoTitle(L"Title");  // unchanged: no call
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].message, static_cast<DWORD>(NIM_MODIFY));
  icon.SetActive(false);
  EXPECT_EQ(calls_.back().message, static_cast<DWORD>(NIM_DELETE));
  EXPECT_FALSE(icon.Active());
}

TEST_F(TrayIconTest, ShellBalloonCarriesTheLimitedTextsTimeoutAndFlags) {
  TSxTrayIcon icon;
  Record(icon);
  ASSERT_TRUE(icon.SetActive(true));
  // 255 characters is the longest text that stays with the shell; one more would open the own
  // window and this test would see no shell balloon.
  icon.InfoText = std::wstring(255, L'x');
  icon.SetInfoTitle(std::wstring(80, L'T'));
  icon.InfoTimeout = 20000;
  icon.InfoFlags = sxbWarning;
  // Changing the title of an active icon sends a modification of its own, which must not be
  // counted as the balloon.
  calls_.clear();
  ASSERT_TRUE(icon.ShowInfoBalloon());
  ASSERT_EQ(calls_.size(), 1u);
  const NOTIFYICONDATAW& d = calls_[0].data;
  EXPECT_EQ(calls_[0].message, static_cast<DWORD>(NIM_MODIFY));
  // NIF_INFO alone means that the shell takes just the balloon fields and leaves picture, tip and
  // callback as they were.
  EXPECT_EQ(d.uFlags, static_cast<UINT>(NIF_INFO));
  EXPECT_EQ(std::wstring(d.szInfo).size(), 255u);
  // The title field has 64 places including the closing null, so the 80 characters are cut to 63.
  EXPECT_EQ(std::wstring(d.szInfoTitle), std::wstring(63, L'T'));
  EXPECT_EQ(d.uTimeout, 20000u);
  EXPECT_EQ(d.dwInfoFlags, static_cast<DWORD>(NIIF_WARNING));
  EXPECT_EQ(BalloonManager().Current(), nullptr);
}

TEST_F(TrayIconTest, OwnBalloonOnWindows98RemovesTheShellBalloonFirst) {
  UseVersion(kWin98);
  TSxTrayIcon icon;
  Record(icon);
  ASSERT_TRUE(icon.SetActive(true));
  calls_.clear();
  icon.InfoText = L"All files copied";
  icon.SetInfoTitle(L"Done");
  icon.InfoFlags = sxbInformation;
  icon.FadeEffect = false;
  calls_.clear();  // the title's own modification
  ASSERT_TRUE(icon.ShowInfoBalloon());
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].data.uFlags, static_cast<UINT>(NIF_INFO));
  // An empty text sent with NIF_INFO tells the shell to take its balloon away. The real text goes
  // to the own window, so two balloons never stand side by side here.
  EXPECT_EQ(std::wstring(calls_[0].data.szInfo), L"");
  TSxBalloonForm* balloon = BalloonManager().Current();
  ASSERT_NE(balloon, nullptr);
  EXPECT_TRUE(balloon->Showing());
}

TEST_F(TrayIconTest, RefusedCallIsRepeatedOnlyWhileTheHandlerAsks) {
  TSxTrayIcon icon;
  Record(icon);
  refuse_ = true;
  int failures = 0;
  // The handler leaves its argument untouched, and one attempt follows, so the argument arrives as
  // false and a repeat has to be asked for.
  icon.OnFail = [&](bool&) { ++failures; };
  EXPECT_FALSE(icon.SetActive(true));
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(icon.Active());

  calls_.clear();
  failures = 0;
  // The counter runs 1, 2, 3: the first two refusals ask for another attempt and the third does
  // not, which makes three calls in all.
  icon.OnFail = [&](bool& retry) { retry = ++failures < 3; };
  EXPECT_FALSE(icon.SetActive(true));
  EXPECT_EQ(calls_.size(), 3u);

  icon.OnFail = nullptr;  // without a handler the refusal is dropped after one attempt
  calls_.clear();
  EXPECT_FALSE(icon.SetActive(true));
  EXPECT_EQ(calls_.size(), 1u);
}

// SendMessageW returns after the window procedure has run, so the events are in the list at once
// and no message loop is needed.
TEST_F(TrayIconTest, IconMessagesRaiseTheirEvents) {
  TSxTrayIcon icon;
  Record(icon);
  std::vector<std::wstring> events;
  icon.OnClick = [&] { events.push_back(L"click"); };
  icon.OnDblClick = [&] { events.push_back(L"double"); };
  icon.OnMouseDown = [&](TTrayMouseButton b, UINT, POINT) { events.push_back(b == TTrayMouseButton::Left ? L"ldown" : L"rdown"); };
  icon.OnBalloonShow = [&] { events.push_back(L"show"); };
  icon.OnBalloonHide = [&] { events.push_back(L"hide"); };
  icon.OnBalloonTimeout = [&] { events.push_back(L"timeout"); };
  icon.OnBalloonUserClick = [&] { events.push_back(L"user"); };
  // Through the window, as the shell sends them.
  auto send = [&](UINT m) { SendMessageW(icon.MessageWindow(), kTrayCallbackMessage, 0, m); };
  send(WM_LBUTTONUP);  // a release without its press is no click
  send(WM_LBUTTONDOWN);
  send(WM_LBUTTONUP);
  send(WM_LBUTTONDBLCLK);
  send(WM_RBUTTONDOWN);
  // 1026 to 1029 are the shell's balloon notifications, WM_USER + 2 to WM_USER + 5: shown, hidden,
  // timed out and clicked by the user.
  send(1026);
  send(1027);
  send(1028);
  send(1029);
  // Nine messages give eight events, because the first release adds nothing.
  EXPECT_THAT(events, ElementsAre(L"ldown", L"click", L"double", L"rdown", L"show", L"hide", L"timeout", L"user"));
}

TEST_F(TrayIconTest, ANewShellGetsTheActiveIconAgain) {
  TSxTrayIcon icon;
  Record(icon);
  // Explorer broadcasts this message when it creates a taskbar. Registering the same string gives
  // the same number throughout the session, so the test obtains the number the icon listens for.
  SendMessageW(icon.MessageWindow(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(calls_.empty());  // inactive
  ASSERT_TRUE(icon.SetActive(true));
  SendMessageW(icon.MessageWindow(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_EQ(calls_.size(), 2u);
  // It has to be an add and not a modification, since a newly started shell knows nothing of the
  // earlier icon.
  EXPECT_EQ(calls_[1].message, static_cast<DWORD>(NIM_ADD));
}

// ---- The own balloon window -------------------------------------------------------------

TBalloonRequest Request(const std::wstring& title, const std::wstring& text, int kind, std::vector<std::wstring>* log) {
  TBalloonRequest r;
  r.Title = title;
  r.Text = text;
  r.Kind = kind;
  // Seconds here, whereas the icon's InfoTimeout and ShowServiceBalloon take milliseconds.
  r.TimeoutSeconds = 10;
  // The callbacks keep the bare pointer, so the log must live until the balloon has closed. With a
  // null log they stay unset.
  if (log) {
    r.OnShow = [log] { log->push_back(L"show"); };
    r.OnHide = [log] { log->push_back(L"hide"); };
    r.OnTimeout = [log] { log->push_back(L"timeout"); };
    r.OnUserClick = [log] { log->push_back(L"user"); };
  }
  return r;
}

TEST_F(TrayIconTest, UnanchoredBalloonSitsAtTheBottomRightOfTheWorkArea) {
  TSxBalloonForm* b = BalloonManager().Show(Request(L"  Done  ", L"All files copied.", sxbWarning, nullptr));
  ASSERT_NE(b, nullptr);
  RECT work{}, window{};
  // The work area leaves out the taskbar, so a balloon without an anchor rests against it and does
  // not cover it.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(b->Handle(), &window);
  EXPECT_EQ(window.right, work.right);
  EXPECT_EQ(window.bottom, work.bottom);
  const TBalloonLayout& l = b->Layout();
  EXPECT_TRUE(l.HasIcon);
  EXPECT_EQ(l.Title.left, 30);
  EXPECT_EQ(l.Title.top, 11);
  EXPECT_EQ(l.Text.left, 10);
  EXPECT_GE(l.Text.top, l.Title.bottom);
  EXPECT_EQ(l.Button.top, 6);
  EXPECT_EQ(l.Button.right, l.Width - 6);
  EXPECT_EQ(l.Button.right - l.Button.left, 16);
  // The wider of two rows decides. With Text.right 120 and Title.right 70 the rows need 130 and 70
  // + 16 + 11 = 97, so the width is 130.
  EXPECT_EQ(l.Width, std::max<int>(l.Text.right + 10, l.Title.right + 16 + 11));
  EXPECT_EQ(l.Height, l.Text.bottom + 10);
  EXPECT_EQ(window.right - window.left, l.Width);
  EXPECT_FALSE(b->Placement().HasStem);

  // Without an icon the title starts at 10; without a text the height follows the title.
  TSxBalloonForm* plain = BalloonManager().Show(Request(L"Title", L"", sxbNone, nullptr));
  // The first balloon has been closed by this second one, so the checks below use the new one
  // alone.
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->Layout().HasIcon);
  EXPECT_EQ(plain->Layout().Title.left, 10);
  EXPECT_EQ(plain->Layout().Height, plain->Layout().Title.bottom + 10);
}

TEST_F(TrayIconTest, AnchoredBalloonPointsItsStemAtTheAnchorFromTheTaskbarSide) {
  // PlaceBalloon works on plain rectangles, so an invented screen with a taskbar 30 pixels high
  // gives the same numbers on every machine.
  const RECT screen{0, 0, 1280, 1024}, work{0, 0, 1280, 994};
  TBalloonAnchor anchor;
  anchor.Rect = {1200, 1000, 1216, 1016};  // an icon in a taskbar at the bottom
  anchor.Edge = TTaskbarEdge::Bottom;
  const TBalloonPlacement p = PlaceBalloon(200, 80, anchor, work, screen);
  ASSERT_TRUE(p.HasStem);
  // The stem adds 21 pixels to the window on the side of the taskbar; the body keeps its 80.
  EXPECT_EQ(p.Window.bottom - p.Window.top, 80 + 21);
  EXPECT_LE(p.Window.right, 1280);
  // The tip stops 2 pixels short of the centre, below the body.
  EXPECT_EQ(p.Window.left + p.Stem[0].x, 1208);
  // Stem points are relative to the window, so its origin is added to compare them with the
  // screen. The anchor's centre is 1000 + 8 = 1008, and the tip ends at 1006.
  EXPECT_EQ(p.Window.top + p.Stem[0].y, 1008 - 2);
  EXPECT_EQ(p.Stem[2].x - p.Stem[1].x, 20);

  anchor.Rect = {1250, 5, 1266, 21};  // taskbar at the top, icon at the right edge
  anchor.Edge = TTaskbarEdge::Top;
  const TBalloonPlacement top = PlaceBalloon(200, 80, anchor, work, screen);
  EXPECT_EQ(top.Body.top, 21);
  EXPECT_EQ(top.Window.top, 13 + 2);
  // The window is 200 wide, so its left edge is pushed to 1080. The stem moves within it to 1258 -
  // 1080 = 178 and still points at the icon's centre.
  EXPECT_EQ(top.Window.right, 1280);  // kept on the screen
  EXPECT_EQ(top.Window.left + top.Stem[0].x, 1258 - 0);

  anchor.Rect = {5, 500, 21, 516};  // taskbar at the left
  anchor.Edge = TTaskbarEdge::Left;
  const TBalloonPlacement left = PlaceBalloon(200, 80, anchor, work, screen);
  // With a taskbar at the side the stem lies flat, so the width grows by 21 and the body starts 21
  // pixels in.
  EXPECT_EQ(left.Window.right - left.Window.left, 200 + 21);
  EXPECT_EQ(left.Window.left, 13 + 2);
  EXPECT_EQ(left.Body.left, 21);
}

TEST_F(TrayIconTest, AutoHideAfterTheTimeoutsWholeSecondsThenHidden) {
  std::vector<std::wstring> log;
  TBalloonRequest r = Request(L"Done", L"Copied", sxbInformation, &log);
  // Whole-number division drops the half second: 10500 / 1000 is 10, and the balloon then reports
  // 10000 milliseconds.
  r.TimeoutSeconds = 10500 / 1000;
  TSxBalloonForm* b = BalloonManager().Show(std::move(r));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->AutoHideMilliseconds(), 10000u);
  EXPECT_EQ(b->Opacity(), 255);
  // The handle is kept because the balloon closes during the next message; IsWindow can still be
  // asked about it afterwards.
  HWND wnd = b->Handle();
  // The timer message is sent by hand, so the test does not wait ten seconds.
  SendMessageW(wnd, WM_TIMER, TSxBalloonForm::kAutoHideTimer, 0);
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_THAT(log, ElementsAre(L"show", L"timeout", L"hide"));
}

TEST_F(TrayIconTest, FadeInByTensAndOutAfterTheTimeout) {
  std::vector<std::wstring> log;
  TBalloonRequest r = Request(L"Done", L"Copied", sxbError, &log);
  r.Fade = true;
  TSxBalloonForm* b = BalloonManager().Show(std::move(r));
  ASSERT_NE(b, nullptr);
  HWND wnd = b->Handle();
  KillTimer(wnd, TSxBalloonForm::kFadeInTimer);  // the steps are driven by hand
  EXPECT_EQ(b->Opacity(), 0);
  SendMessageW(wnd, WM_TIMER, TSxBalloonForm::kFadeInTimer, 0);
  EXPECT_EQ(b->Opacity(), 10);
  // With the first step this makes 31 steps of 10, or 310, so the opacity has to stop at 255,
  // reached on the 26th step.
  for (int i = 0; i < 30; ++i) SendMessageW(wnd, WM_TIMER, TSxBalloonForm::kFadeInTimer, 0);
  EXPECT_EQ(b->Opacity(), 255);
  SendMessageW(wnd, WM_TIMER, TSxBalloonForm::kAutoHideTimer, 0);
  KillTimer(wnd, TSxBalloonForm::kFadeOutTimer);
  ASSERT_TRUE(IsWindow(wnd));  // fading out, not gone yet
  SendMessageW(wnd, WM_TIMER, TSxBalloonForm::kFadeOutTimer, 0);
  EXPECT_EQ(b->Opacity(), 245);
  // From 245 it takes 25 more steps to reach zero. The limit of 40 turns a window that fails to
  // close into a failed check instead of an endless loop.
  for (int i = 0; i < 40 && IsWindow(wnd); ++i) SendMessageW(wnd, WM_TIMER, TSxBalloonForm::kFadeOutTimer, 0);
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_THAT(log, ElementsAre(L"show", L"timeout", L"hide"));
  EXPECT_EQ(FadeStep(true), 13);
}

TEST_F(TrayIconTest, ClickOnTheBalloonAndOnItsCloseButton) {
  std::vector<std::wstring> log;
  TSxBalloonForm* b = BalloonManager().Show(Request(L"Done", L"Copied", sxbInformation, &log));
  ASSERT_NE(b, nullptr);
  HWND wnd = b->Handle();
  // The point lies at the lower left, away from the close button at the top right, so it counts as
  // a click on the balloon itself.
  SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(12, 40));
  SendMessageW(wnd, WM_LBUTTONUP, 0, MAKELPARAM(12, 40));
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_THAT(log, ElementsAre(L"show", L"user", L"hide"));

  log.clear();
  b = BalloonManager().Show(Request(L"Done", L"Copied", sxbInformation, &log));
  ASSERT_NE(b, nullptr);
  wnd = b->Handle();
  const RECT button = b->Layout().Button;
  // The button is 16 pixels wide, so adding 8 aims at its middle. The layout is read before the
  // click because the balloon closes on it.
  const LPARAM at = MAKELPARAM(button.left + 8, button.top + 8);
  SendMessageW(wnd, WM_MOUSEMOVE, 0, at);
  EXPECT_EQ(b->ButtonState(), 1);
  SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  EXPECT_EQ(b->ButtonState(), 2);
  SendMessageW(wnd, WM_LBUTTONUP, 0, at);
  EXPECT_FALSE(IsWindow(wnd));
  // The close button raises no user event; only a click on the body does.
  EXPECT_THAT(log, ElementsAre(L"show", L"hide"));
}

TEST_F(TrayIconTest, ASecondBalloonClosesTheFirst) {
  std::vector<std::wstring> first, second;
  TSxBalloonForm* a = BalloonManager().Show(Request(L"One", L"first", sxbInformation, &first));
  ASSERT_NE(a, nullptr);
  // Taken before the second Show, which closes this balloon.
  HWND one = a->Handle();
  TSxBalloonForm* b = BalloonManager().Show(Request(L"Two", L"second", sxbWarning, &second));
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(IsWindow(one));
  EXPECT_TRUE(b->Showing());
  EXPECT_THAT(first, ElementsAre(L"show", L"hide"));
  EXPECT_THAT(second, ElementsAre(L"show"));
  BalloonManager().Close(false);  // before the logs go
  EXPECT_THAT(second, ElementsAre(L"show", L"hide"));
}

// ---- The service form's icons -----------------------------------------------------------

TEST_F(TrayIconTest, BeforeWindowsMEBalloonsAreOwnWindowsWithoutAnchor) {
  UseVersion(kWin98);
  ServiceTray().SetNotifyIconCall([this](DWORD m, NOTIFYICONDATAW& d) {
    calls_.push_back({m, d});
    return true;
  });
  ShowServiceTrayIcon(true, L"Product");
  ASSERT_TRUE(ServiceTrayIconVisible());
  calls_.clear();
  ShowServiceBalloon(L"Done", L"All copied", TBalloonIcon::Warning, 10000);
  EXPECT_TRUE(calls_.empty()) << "the shell of Windows 98 has no balloons";
  TSxBalloonForm* b = BalloonManager().Current();
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->Placement().HasStem);  // TrayEx is never active
  // The kind arrives at the second service icon, which raises the balloon here, while ServiceTray,
  // the recorded one, only shows the picture. The inactive second icon gives no position to point
  // at.
  EXPECT_EQ(ServiceTrayEx().InfoFlags, sxbWarning);
  EXPECT_EQ(b->AutoHideMilliseconds(), 10000u);
  ShowServiceTrayIcon(false, L"");
  EXPECT_FALSE(ServiceTrayIconVisible());
}

TEST_F(TrayIconTest, LaterWindowsShowTheShellBalloonOnTheWizardsIcon) {
  ServiceTray().SetNotifyIconCall([this](DWORD m, NOTIFYICONDATAW& d) {
    calls_.push_back({m, d});
    return !refuse_;
  });
  ShowServiceTrayIcon(true, L"Product");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(std::wstring(calls_[0].data.szTip), L"Product");
  calls_.clear();
  ShowServiceBalloon(L"Done", L"All copied", TBalloonIcon::Error, 30000);
  ASSERT_FALSE(calls_.empty());
  // Setting the title can send a modification first, so the last call is the one examined. The
  // reference is good only until the next recorded call.
  const NOTIFYICONDATAW& d = calls_.back().data;
  EXPECT_EQ(d.uFlags, static_cast<UINT>(NIF_INFO));
  EXPECT_EQ(std::wstring(d.szInfo), L"All copied");
  EXPECT_EQ(std::wstring(d.szInfoTitle), L"Done");
  EXPECT_EQ(d.uTimeout, 30000u);
  EXPECT_EQ(d.dwInfoFlags, static_cast<DWORD>(NIIF_ERROR));
  EXPECT_EQ(BalloonManager().Current(), nullptr);

  // A text the shell cannot take is an own balloon on every version.
  ShowServiceBalloon(L"Done", std::wstring(300, L'x'), TBalloonIcon::Information, 10000);
  ASSERT_NE(BalloonManager().Current(), nullptr);
  EXPECT_TRUE(BalloonManager().Current()->Showing());

  // Refusals fail loudly: the wizard is not hidden without an icon to come back by.
  refuse_ = true;
  EXPECT_THROW(ShowServiceBalloon(L"Done", L"again", TBalloonIcon::Error, 10000), Exception);
  // Hiding must not throw although the shell refuses this call as well. It comes first so that the
  // next line has to add the icon anew and meets the refusal there.
  ShowServiceTrayIcon(false, L"");
  EXPECT_THROW(ShowServiceTrayIcon(true, L"Product"), Exception);
  EXPECT_FALSE(ServiceTrayIconVisible());
}

}  // namespace
}  // namespace zov
