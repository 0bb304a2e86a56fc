/*
 * Checks the easing curve, the parsing of a transition's length, single blended frames, and whole
 * transitions between registered dialogs. The pure functions run through tables of inputs. The
 * live tests put real pages on screen and read pixels of the transition's window from inside
 * TransitionFrameObserver, which is called with that window and the progress. The old page is red
 * and the new one blue, so a pixel's red and blue parts tell which page it shows. The observer,
 * the periphery services and the system facts are shared by the whole process, so whatever a test
 * replaces has to be put back.
 */
#include "dialogs/display/DialogTransitions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dialogs/display/tests/PoolDialogFixture.h"
#include "dialogs/service/DialogPeriphery.h"
#include "engine/core/VariableStore.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/SystemFacts.h"
#include "platform/threads/tests/ConditionWaitFixture.h"
#include "platform/win/WinHandles.h"

using namespace zov;
using namespace zov::testfixtures;

namespace {

// Pixels are 0xAARRGGBB: alpha starts at bit 24, red at bit 16 and blue at bit 0, the shifts that
// the Channel calls below use.
constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

Bitmap32 Solid(int width, int height, uint32_t pixel) {
  Bitmap32 b;
  b.Width = width;
  b.Height = height;
  b.Pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), pixel);
  return b;
}

uint32_t Channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; }

TEST(EaseTest, RunsFromZeroToOneThroughTheMiddleAndIsClampedAtBothEnds) {
  struct Case {
    float x, expected;
  };
  // The results for 0.25 and 0.75 add up to 1, as the curve's second half mirrors the first; a
  // change that bends one half alone fails here.
  const Case cases[] = {
      {0.0f, 0.0f},  {0.5f, 0.5f}, {1.0f, 1.0f},
      {0.01f, 0.0f},  // the curve dips below 0 just after the start
      {0.99f, 1.0f},  // and rises above 1 just before the end
      {0.25f, 0.1421875f}, {0.75f, 0.8578125f},
  };
  for (const Case& c : cases) EXPECT_NEAR(Ease(c.x), c.expected, 1e-5f) << c.x;
}

TEST(TransitionMillisecondsTest, FxTimeIsAWholeNumberOfMillisecondsOr1000) {
  struct Case {
    const wchar_t* text;
    int expected;
  };
  // Zero and negative numbers pass through unchanged. Letters, an empty text, a fraction and a
  // number too large for an int fall back to 1000.
  const Case cases[] = {{L"300", 300}, {L"0", 0}, {L"-20", -20}, {L"abc", 1000},
                        {L"", 1000},   {L"2.5", 1000}, {L"99999999999", 1000}};
  for (const Case& c : cases) EXPECT_EQ(TransitionMilliseconds(c.text), c.expected) << WideToUtf8(c.text);
}

TEST(TransitionFrameTest, FadeBlendsBothPicturesAndSlidesShiftThemByTheEasedWidth) {
  const Bitmap32 oldImage = Solid(4, 1, kRed), newImage = Solid(4, 1, kBlue);
  Bitmap32 frame = Solid(4, 1, 0);

  DrawTransitionFrame(frame, oldImage, newImage, 0.0f, TTransitionMode::Fade);
  EXPECT_EQ(frame.Pixels[0], kRed);
  DrawTransitionFrame(frame, oldImage, newImage, 1.0f, TTransitionMode::Fade);
  EXPECT_EQ(frame.Pixels[0], kBlue);
  DrawTransitionFrame(frame, oldImage, newImage, 0.5f, TTransitionMode::Fade);
  // The old picture at half strength, the new one over it at half strength.
  EXPECT_NEAR(Channel(frame.Pixels[0], 0), 128u, 1u);   // blue
  // Halving the old page leaves red at 128, and laying the new page over it at half strength
  // halves that again to 64.
  EXPECT_NEAR(Channel(frame.Pixels[0], 16), 64u, 1u);   // red
  // Alpha adds up the same way: 64 left of the old page plus 128 from the new one make 192.
  EXPECT_NEAR(Channel(frame.Pixels[0], 24), 192u, 1u);  // alpha

  struct Slide {
    TTransitionMode mode;
    float x;
    uint32_t columns[4];
  };
  // The pictures are four pixels wide, so 0.5 shifts them by two columns. At 0.75 the eased value
  // 0.8578 gives 3.43 columns, of which three whole ones show the new page.
  const Slide slides[] = {
      {TTransitionMode::SlideForward, 0.0f, {kRed, kRed, kRed, kRed}},
      {TTransitionMode::SlideForward, 0.5f, {kRed, kRed, kBlue, kBlue}},  // the new page comes from the right
      {TTransitionMode::SlideForward, 0.75f, {kRed, kBlue, kBlue, kBlue}},
      {TTransitionMode::SlideBack, 0.5f, {kBlue, kBlue, kRed, kRed}},  // and back from the left
      {TTransitionMode::SlideBack, 1.0f, {kBlue, kBlue, kBlue, kBlue}},
  };
  for (const Slide& s : slides) {
    // The same frame is drawn over without clearing, so a column that a draw left out would still
    // show the previous case's colour.
    DrawTransitionFrame(frame, oldImage, newImage, s.x, s.mode);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(frame.Pixels[static_cast<size_t>(i)], s.columns[i]) << static_cast<int>(s.mode) << " " << s.x << " " << i;
  }
}

// The tests rely on these positions: the button covers x 8 to 83 and y 8 to 33, the label y 50 to
// 70, and the point (250, 150) is bare form. The colour name occurs once, so replacing the first
// match turns the whole page blue.
const wchar_t* const kPageControls =
    L"  Color = clRed\n"
    L"  object NextButton: TButton\n    Left = 8\n    Top = 8\n    Width = 75\n    Height = 25\n"
    L"    Caption = 'Next'\n  end\n"
    L"  object Title: TLabel\n    Left = 8\n    Top = 50\n    Width = 200\n    Height = 20\n"
    L"    Caption = 'Welcome'\n  end\n";

// Takes client coordinates and returns a COLORREF, whose byte order is 0x00BBGGRR: compare it with
// RGB(...), not with kRed or kBlue.
COLORREF PixelOf(HWND window, int x, int y) {
  HDC dc = GetDC(window);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(window, dc);
  return c;
}

// A timer callback gets no context argument, so the count goes through this pointer, which must
// point to a live int as long as the timer runs.
int* tickCount = nullptr;
void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD) { ++*tickCount; }

// A transition's length where frames must come between its ends: long enough that a loaded
// machine still draws several.
constexpr int kTransitionMs = 2000;

// The question another thread asks the old page, and whether this thread answered it while
// the display was still under way.
constexpr WPARAM kQuestion = 0x2A7;
HWND questioned = nullptr;
std::atomic<bool> displaying{false}, answeredInTime{false};
// A WH_CALLWNDPROC hook runs on the thread that owns the window, just before the window procedure
// gets a sent message. A message from another thread arrives there only once this thread looks for
// messages.
LRESULT CALLBACK SeeAnswer(int code, WPARAM wParam, LPARAM lParam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
  // Storing displaying instead of true makes an answer given after DisplayDialog has returned
  // count as late.
  if (code == HC_ACTION && call->message == WM_NULL && call->wParam == kQuestion && call->hwnd == questioned)
    answeredInTime = displaying.load();
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

class LiveTransitionTest : public PoolDialogFixture {
 protected:
  void SetUp() override {
    PoolDialogFixture::SetUp();
    periphery_ = DialogPeripheryServices();
    DialogPeripheryServices() = DefaultDialogPeripheryServices();
    a_ = &Register(L"A", DialogText(300, 200, kPageControls));
    std::wstring blue = kPageControls;
    blue.replace(blue.find(L"clRed"), 5, L"clBlue");
    b_ = &Register(L"B", DialogText(300, 200, blue));
  }
  void TearDown() override {
    // The observers capture locals of the test body by reference, and those are gone by now, so
    // the observer is cleared before anything here can draw.
    TransitionFrameObserver() = nullptr;
    DialogPeripheryServices() = periphery_;
    // The pages are looked up by key, so one that is no longer loaded is skipped; they are hidden
    // while the engine still runs.
    for (const wchar_t* key : {L"A", L"B"})
      if (TPoolTemplate* form = FindLoadedPoolDialog(key)) form->Hide();
    PoolDialogFixture::TearDown();
  }
  TDialogPeripheryServices periphery_;
  TPoolTemplate* a_ = nullptr;
  TPoolTemplate* b_ = nullptr;
  std::wstring text_;
};

TEST_F(LiveTransitionTest, CapturesAPageAsItsWindowsPrintIt) {
  a_->Show();
  testdfm::Pump();
  const Bitmap32 image = CaptureClient(a_->Handle());
  ASSERT_EQ(image.Width, 300);
  ASSERT_EQ(image.Height, 200);
  // Rows follow each other from the top: (250, 150) is index 150 * 300 + 250 = 45250.
  const auto at = [&](int x, int y) { return image.Pixels[static_cast<size_t>(y) * 300 + static_cast<size_t>(x)]; };
  EXPECT_EQ(at(250, 150), kRed);  // the form's own colour
  // The button is drawn where it stands: its face is not the form's colour.
  EXPECT_NE(at(45, 20), kRed);
  // The label's text (a windowless control) is drawn into the picture too.
  bool text = false;
  // The shape of the text depends on the font, so a single pixel that differs from the form's
  // colour is enough.
  for (int x = 8; x < 80 && !text; ++x)
    for (int y = 50; y < 70 && !text; ++y) text = at(x, y) != kRed;
  EXPECT_TRUE(text);
}

TEST_F(LiveTransitionTest, AFadeShowsFramesBetweenBothPagesWhileTheWindowsAnswer) {
  SetVariable(L"FX", L"FADE", L"test");
  SetVariable(L"FXTIME", IntToStr(kTransitionMs), L"test");
  DisplayDialog(L"A", text_, false);
  testdfm::Pump();

  std::vector<COLORREF> frames;
  bool childrenHidden = true;
  int timerTicks = 0;
  // Manual reset: the event stays set, so the asking thread gets through even if it begins to wait
  // after the first frame.
  UniqueHandle ask(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // A thread asks the old page something while its frames play, and a timer of this thread must
  // tick. The question is put at the first frame, which waits until it is there: only the
  // frames that follow can answer it.
  TransitionFrameObserver() = [&](HWND window, float) {
    if (frames.empty()) {
      SetEvent(ask.get());
      // The high word tells which kinds of message are in the queue now. Looking at it does not
      // deliver the question, which stays pending for the later frames.
      WaitUntil([] { return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; });
    }
    frames.push_back(PixelOf(window, 250, 150));
    childrenHidden = childrenHidden && !IsWindowVisible(FindDialogControl<TControl>(*a_, L"NextButton").Handle());
  };
  questioned = a_->Handle();
  answeredInTime = false;
  const HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &SeeAnswer, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  std::thread asker([&] {
    // Both waits have a time limit, so the join below also ends when no frame was drawn or nobody
    // answered.
    if (WaitForSingleObject(ask.get(), kPatienceMs) != WAIT_OBJECT_0) return;
    DWORD_PTR reply = 0;
    SendMessageTimeoutW(questioned, WM_NULL, kQuestion, 0, SMTO_ABORTIFHUNG, kPatienceMs, &reply);
  });
  tickCount = &timerTicks;
  // Without a window the ticks reach CountTick only when this thread dispatches messages, so they
  // prove that DisplayDialog keeps doing so.
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, CountTick);

  displaying = true;
  const auto start = std::chrono::steady_clock::now();
  DisplayDialog(L"B", text_, false);
  const auto took = std::chrono::steady_clock::now() - start;
  displaying = false;
  asker.join();
  UnhookWindowsHookEx(hook);
  KillTimer(nullptr, timer);

  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front(), RGB(255, 0, 0));  // frame 0: the old page
  bool between = false;
  // The bounds of 20 and 235 keep out frames so close to either end that they could pass for a
  // single page.
  for (COLORREF c : frames) between = between || (GetRValue(c) > 20 && GetRValue(c) < 235 && GetBValue(c) > 20 && GetBValue(c) < 235);
  EXPECT_TRUE(between) << "no frame mixed both pages";
  EXPECT_TRUE(childrenHidden);
  EXPECT_TRUE(answeredInTime);
  EXPECT_GE(timerTicks, 2);
  EXPECT_GE(took, std::chrono::milliseconds(kTransitionMs - 50));

  // Afterwards the new page is on screen and opaque; the old one is hidden with its controls back.
  EXPECT_TRUE(IsWindowVisible(b_->Handle()));
  EXPECT_FALSE(b_->AlphaBlend);
  EXPECT_FALSE(IsWindowVisible(a_->Handle()));
  EXPECT_TRUE(FindDialogControl<TControl>(*a_, L"NextButton").Visible);
  EXPECT_EQ(ModelessDialogHandle.load(), b_->Handle());
}

TEST_F(LiveTransitionTest, ASlideBringsTheNewPageInFromTheSideOfItsDirection) {
  struct Case {
    const wchar_t* wizard;
    int newSide;  // the x where the new page shows first
    int oldSide;
  };
  const Case cases[] = {{L"NEXT", 290, 10}, {L"BACK", 10, 290}};
  for (const Case& c : cases) {
    a_->Hide();
    // Hiding both pages and resetting the display lets the second case start from page A as the
    // first one did.
    b_->Hide();
    ResetDialogDisplay();
    // Clears the SLIDE left by the previous case, so that page A comes up without an effect.
    SetVariable(L"FX", L"", L"test");
    DisplayDialog(L"A", text_, false);
    testdfm::Pump();
    SetVariable(L"FX", L"SLIDE", L"test");
    SetVariable(L"WIZARD", c.wizard, L"test");
    SetVariable(L"FXTIME", IntToStr(kTransitionMs), L"test");
    bool seen = false;
    TransitionFrameObserver() = [&](HWND window, float progress) {
      // Away from both ends the new page has covered its own edge while the old one still holds
      // the other, so both sample points are settled.
      if (seen || progress < 0.3f || progress > 0.7f) return;
      const COLORREF atNew = PixelOf(window, c.newSide, 150), atOld = PixelOf(window, c.oldSide, 150);
      EXPECT_EQ(atNew, RGB(0, 0, 255)) << WideToUtf8(c.wizard);
      EXPECT_EQ(atOld, RGB(255, 0, 0)) << WideToUtf8(c.wizard);
      seen = true;
    };
    DisplayDialog(L"B", text_, false);
    EXPECT_TRUE(seen) << WideToUtf8(c.wizard);
    // The lambda refers to this round's seen and c, so it must not outlive the round.
    TransitionFrameObserver() = nullptr;
  }
}

TEST_F(LiveTransitionTest, NoTimeDrawsOnlyTheFirstFrameAndAnEmptyPageNone) {
  a_->Show();
  b_->Show();
  testdfm::Pump();
  std::vector<float> frames;
  TransitionFrameObserver() = [&](HWND, float progress) { frames.push_back(progress); };
  RunTransition(*a_, *b_, 0, true, {}, 3, TTransitionMode::Fade);
  EXPECT_EQ(frames, std::vector<float>{0.0f});

  frames.clear();
  TPoolTemplate& empty = Register(L"C", DialogText(0, 0));
  empty.Show();
  RECT client{};
  GetClientRect(empty.Handle(), &client);
  // Windows may give a window more room than was asked for, so the test first makes sure that
  // there is no client area to draw.
  ASSERT_TRUE(client.right <= 0 || client.bottom <= 0);
  RunTransition(*a_, empty, 300, true, {}, 3, TTransitionMode::Fade);
  EXPECT_TRUE(frames.empty());
  // TearDown hides just A and B.
  empty.Hide();
}

// Themes on, composition off and a version of at least 6 is the combination in which
// TPoolTemplate::FormPaint colours the glass margin itself; with any other it returns without
// painting.
struct ThemedWithoutComposition : ISystemFacts {
  bool CompositionEnabled() const override { return false; }
  bool ThemesActive() const override { return true; }
  TWindowsVersion WindowsVersion() const override { return {6, 1, 7601}; }
  int ScreenDpi() const override { return 96; }
};

TEST_F(LiveTransitionTest, WithoutCompositionTheGlassMarginShowsTheCaptionColourOnEveryFrame) {
  std::wstring glass = kPageControls;
  // The form's own properties have to stand before its first child object, so they go in at the
  // very start.
  glass.insert(0, L"  GlassFrame.Enabled = True\n  GlassFrame.Top = 30\n");
  TPoolTemplate& c = Register(L"C", DialogText(300, 200, glass));
  glass.replace(glass.find(L"clRed"), 5, L"clBlue");
  TPoolTemplate& d = Register(L"D", DialogText(300, 200, glass));
  c.Show();
  d.Show();
  testdfm::Pump();
  SetSystemFacts(std::make_unique<ThemedWithoutComposition>());
  const COLORREF caption = GetSysColor(COLOR_GRADIENTACTIVECAPTION);
  // With a caption colour equal to the page's red the margin check would prove nothing.
  ASSERT_NE(caption, RGB(255, 0, 0));
  std::vector<COLORREF> margin, body;
  TransitionFrameObserver() = [&](HWND window, float) {
    // Row 10 lies within the top margin of 30, row 150 below it.
    margin.push_back(PixelOf(window, 150, 10));
    body.push_back(PixelOf(window, 250, 150));
  };
  RunTransition(c, d, kTransitionMs, true, {}, 3, TTransitionMode::Fade);
  SetSystemFacts(nullptr);
  c.Hide();
  d.Hide();
  ASSERT_GE(margin.size(), 3u);
  for (COLORREF m : margin) EXPECT_EQ(m, caption);
  // Outside the glass the old page's colour fades into the new one's.
  EXPECT_EQ(body.front(), RGB(255, 0, 0));
  EXPECT_NE(body.back(), RGB(255, 0, 0));
}

}  // namespace
