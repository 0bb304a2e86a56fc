/*
 * Exercises THtmlViewer in a shown form: pages go into a temporary folder, the viewer loads them,
 * and the tests look at its layout, events, scroll position, selection and painted pixels. User
 * input is imitated by sending window messages, with points taken from the layout. The fixture's
 * base supplies the log of fired events and the hooks that stand in for the form's handlers. File
 * access runs through a replaceable global service, which the fixture resets before and after a
 * test. File name expansion is checked without a form, and the caption test creates its own
 * viewer.
 */
#include "platform/forms/HtmlViewer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionStream.h"
#include "platform/forms/tests/DefinitionText.h"

using namespace zov;
using namespace zov::testdfm;

namespace {

// The tests rely on these numbers. The 400 x 200 viewer bounds the mouse points, the margin of 8
// is where the first picture starts, and 12 points are 16 pixels at 96 dpi, which makes a doubled
// heading 32.
const wchar_t* const kHtmlViewerDefinition = LR"dfm(
object Form1: TForm
  Left = 40
  Top = 30
  Caption = 'HTML viewer'
  ClientWidth = 420
  ClientHeight = 300
  object Viewer: THtmlViewer
    Left = 10
    Top = 10
    Width = 400
    Height = 200
    DefFontName = 'Arial'
    DefFontSize = 12
    DefBackground = clWhite
    MarginWidth = 8
    MarginHeight = 8
    TabOrder = 0
    OnHotSpotClick = HotSpot
    OnMetaRefresh = Refresh
  end
end
)dfm";

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // viewer opens it. Binary mode keeps line ends and picture bytes unchanged.
  std::ofstream(WideToUtf8(path), std::ios::binary) << bytes;
}

// A 32-bit bottom-up bitmap file of that size, every pixel zero.
std::string BitmapFile32(uint32_t width, uint32_t height) {
  // The headers take 14 + 40 = 54 bytes, and four bytes a pixel need no row padding: 2000 x 2000
  // gives 16,000,054 bytes. Widening to size_t comes before the multiplication, so the product is
  // not cut to 32 bits.
  std::string bmp(54 + size_t{width} * height * 4, '\0');
  auto put32 = [&](size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) bmp[at + static_cast<size_t>(i)] = static_cast<char>((x >> (8 * i)) & 0xFF);
  };
  bmp[0] = 'B', bmp[1] = 'M';
  put32(2, static_cast<uint32_t>(bmp.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  // Planes and bits per pixel are 16-bit fields; their high bytes are already zero.
  bmp[26] = 1, bmp[28] = 32;
  return bmp;
}

// Returns an empty string when the clipboard cannot be opened or holds no Unicode text. The text
// is copied while the handle is locked; the clipboard owns that handle, so it is unlocked but not
// freed.
std::wstring ClipboardText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = p;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// The window's client area as it paints itself now.
class Snapshot {
 public:
  explicit Snapshot(HWND wnd) {
    // RDW_UPDATENOW makes the window paint before the call returns, so the copy below shows the
    // current state and not what an earlier step left.
    RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT r{};
    GetClientRect(wnd, &r);
    canvas_ = std::make_unique<Canvas>(r.right, r.bottom, RGB(1, 2, 3));
    HDC dc = GetDC(wnd);
    BitBlt(canvas_->dc(), 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
    ReleaseDC(wnd, dc);
  }
  COLORREF At(int x, int y) const { return canvas_->At(x, y); }
  // One exact match is enough, because smoothed letter edges blend into the background. The right
  // and bottom edges are left out.
  bool Has(const RECT& area, COLORREF c) const {
    for (int x = area.left; x < area.right; ++x)
      for (int y = area.top; y < area.bottom; ++y)
        if (At(x, y) == c) return true;
    return false;
  }

 private:
  std::unique_ptr<Canvas> canvas_;
};

LPARAM At(POINT pt) { return MAKELPARAM(pt.x, pt.y); }

class HtmlViewer : public FormSuite<HtmlViewer> {
 protected:
  static void SetUpTestSuite() { LoadSuite(kHtmlViewerDefinition, {L"HotSpot", L"Refresh"}); }
  void SetUp() override {
    FormSuite::SetUp();
    folder = std::make_unique<testfixtures::TTempFolder>(L"htmlviewer");
    ResetHtmlViewerServices();
    ShowForm();
  }
  void TearDown() override {
    // A test's ReadFile replacement captures that test's locals by reference. They are gone once
    // its body ends, so the replacement must not outlive it.
    ResetHtmlViewerServices();
    folder.reset();
  }
  static THtmlViewer& Viewer() { return Get<THtmlViewer>(L"Viewer"); }
  std::wstring Page(const std::wstring& name, const std::string& html) {
    const std::wstring path = folder->Path() + name;
    WriteBytes(path, html);
    return path;
  }
  // The centre of a link's first part in the window's client area.
  static POINT LinkPoint(int link) {
    const RECT r = Viewer().LinkRect(link);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  static void Click(POINT pt) {
    SendMessageW(Viewer().Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At(pt));
    SendMessageW(Viewer().Handle(), WM_LBUTTONUP, 0, At(pt));
    Pump();
  }
  std::unique_ptr<testfixtures::TTempFolder> folder;
};

TEST(HtmlFileNames, ExpandAgainstThePageFolderAndRefuseTheNetwork) {
  const std::wstring base = L"C:\\setup\\pages\\";
  // Drive paths and file URLs are allowed, C| counting as C:, while other schemes and network
  // paths give an empty result. Escapes matter to that rule: %20 becomes a space, and a network
  // path spelled with %5C must be refused as well. A host in a file URL turns into an ordinary
  // folder below the base.
  struct Case {
    const wchar_t* name;
    const wchar_t* path;
  } cases[] = {
      {L"next.htm", L"C:\\setup\\pages\\next.htm"},
      {L"sub/page%202.htm", L"C:\\setup\\pages\\sub\\page 2.htm"},
      {L"../up.htm", L"C:\\setup\\up.htm"},
      {L"file:///C:/other/x.htm", L"C:\\other\\x.htm"},
      {L"file:///C|/other/x.htm", L"C:\\other\\x.htm"},
      {L"D:\\data\\a.png", L"D:\\data\\a.png"},
      {L"http://example.org/a.png", L""},
      {L"javascript:alert(1)", L""},
      {L"mailto:a@b.c", L""},
      {L"\\\\server\\share\\a.htm", L""},
      {L"//server/share/a.htm", L""},
      {L"file://server/share/a.htm", L"C:\\setup\\pages\\server\\share\\a.htm"},  // a host is never asked
      {L"%5C%5Cserver%5Cshare%5Ca.htm", L""},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandHtmlFileName(c.name, base), c.path) << WideToUtf8(c.name);
  EXPECT_EQ(ExpandHtmlFileName(L"relative.htm", L""), L"");
}

TEST_F(HtmlViewer, ShowsAPageWithItsTitleAndReportsItsMetaRefresh) {
  auto& v = Viewer();
  const std::wstring page = Page(L"index.htm",
                                 "<html><head><title>Read me</title>"
                                 "<meta http-equiv=\"refresh\" content=\"4; url=next.htm\"></head>"
                                 "<body><h1>Hello</h1><p>World</p></body></html>");
  ASSERT_TRUE(v.LoadFromFile(page));
  EXPECT_EQ(v.CurrentFile(), page);
  EXPECT_EQ(v.DocumentTitle(), L"Read me");
  EXPECT_EQ(Text(v.Handle()), L"Read me");  // the window's text names the page
  ASSERT_EQ(*events, std::vector<std::wstring>{L"Viewer.Refresh"});
  // The content "4; url=next.htm" is split into a delay and an address, and the address is handed
  // to the form as written, not expanded.
  EXPECT_EQ(v.EventDelay, 4);
  EXPECT_EQ(v.EventUrl, L"next.htm");
  ASSERT_EQ(v.Layout().Runs.size(), 2u);
  EXPECT_EQ(v.Layout().Runs[0].Text, L"Hello");
  EXPECT_EQ(v.Layout().Runs[0].Font.Face, L"Arial");
  EXPECT_EQ(v.Layout().Runs[0].Font.Size, 32);  // 12 points, twice for the heading
  EXPECT_EQ(v.ExpandFileName(L"pic.png"), folder->Path() + L"pic.png");
  // A file that cannot be read leaves the page shown.
  EXPECT_FALSE(v.LoadFromFile(folder->Path() + L"missing.htm"));
  EXPECT_EQ(v.CurrentFile(), page);
}

TEST_F(HtmlViewer, ReadsPagesAndPicturesThroughItsServices) {
  std::vector<std::wstring> asked;
  // This replacement serves the page but refuses other files, so a.png fails after being asked
  // for. The web and network pictures must be dropped before the service is reached, which is why
  // the list holds two paths.
  HtmlViewerServices().ReadFile = [&](const std::wstring& path, size_t, std::string& bytes) {
    asked.push_back(path);
    if (!EndsText(L".htm", path)) return false;
    bytes = "<img src=a.png alt=alt> <img src=http://example.org/b.png alt=net> <img src='\\\\host\\c.png' alt=unc>";
    return true;
  };
  auto& v = Viewer();
  ASSERT_TRUE(v.LoadFromFile(folder->Path() + L"p.htm"));
  // Only the local picture is asked for; pictures that cannot be had leave their text.
  EXPECT_EQ(asked, (std::vector<std::wstring>{folder->Path() + L"p.htm", folder->Path() + L"a.png"}));
  std::wstring texts;
  for (const THtmlRun& r : v.Layout().Runs) texts += r.Text;
  EXPECT_EQ(texts, L"alt net unc");
}

TEST_F(HtmlViewer, APagesPicturesShareOneBudgetAndAreReadOnlyAsFarAsItAllows) {
  // Six pictures of 2000 x 2000 pixels (16 MB as read, 16 MB decoded): four fit the page's
  // budget, the others are read no further than what is left and show their text.
  const std::string bmp = BitmapFile32(2000, 2000);
  std::vector<size_t> limits;
  HtmlViewerServices().ReadFile = [&](const std::wstring& path, size_t limit, std::string& bytes) {
    if (EndsText(L".htm", path)) {
      bytes = "<img src=p1.bmp alt=P1><img src=p2.bmp alt=P2><img src=p3.bmp alt=P3><img src=p4.bmp alt=P4>"
              "<img src=p5.bmp alt=P5><img src=p6.bmp alt=P6>";
      return true;
    }
    limits.push_back(limit);
    // Cutting the file at the limit is what a reader that obeys it would do; a picture cut short
    // cannot be decoded and falls back to its text.
    bytes = bmp.substr(0, limit);
    return true;
  };
  auto& v = Viewer();
  ASSERT_TRUE(v.LoadFromFile(folder->Path() + L"p.htm"));
  std::wstring texts;
  for (const THtmlRun& r : v.Layout().Runs) texts += r.Text;
  EXPECT_EQ(texts, L"P5P6");
  EXPECT_EQ(v.Layout().Images.size(), 4u);
  ASSERT_GE(limits.size(), 5u);
  // Index 4 is the fifth picture, since the page itself returns before its limit is recorded.
  // Whether the sixth is asked for at all is left open by the check above.
  EXPECT_LT(limits[4], bmp.size());
}

TEST_F(HtmlViewer, DrawsThePageAndItsPictures) {
  auto& v = Viewer();
  // A 4 x 4 red picture, twice its size, then a line of text under it.
  WriteBytes(folder->Path() + L"red.bmp", [] {
    std::string bmp = BitmapFile32(4, 4);
    // Pixels start at 54 and are stored as blue, green, red, alpha, so offsets 2 and 3 make them
    // red and opaque.
    for (size_t i = 54; i < bmp.size(); i += 4) bmp[i + 2] = '\xFF', bmp[i + 3] = '\xFF';
    return bmp;
  }());
  ASSERT_TRUE(v.LoadFromFile(Page(L"pic.htm", "<body bgcolor=#00FF00><img src=red.bmp width=8 height=8><br>"
                                              "<font color=#0000FF size=7>XXXX</font></body>")));
  ASSERT_EQ(v.Layout().Images.size(), 1u);
  const RECT box = v.Layout().Images[0].Box;
  EXPECT_EQ(box.left, 8);
  EXPECT_EQ(box.right - box.left, 8);
  const Snapshot shot(v.Handle());
  EXPECT_EQ(shot.At(box.left + 3, box.top + 3), RGB(255, 0, 0));
  // This point lies above the top margin of 8, so neither the picture nor the text can cover it
  // and the page's background shows.
  EXPECT_EQ(shot.At(200, 5), RGB(0, 255, 0));
  // Some pixel of the run is in its colour.
  EXPECT_TRUE(shot.Has(v.Layout().Runs.at(0).Box, RGB(0, 0, 255)));
}

TEST_F(HtmlViewer, ClicksOnLinksGoToTheFormFirstThenFollowLocalPages) {
  auto& v = Viewer();
  Page(L"other.htm", "<title>Other</title>other page");
  const std::wstring start = Page(L"start.htm",
                                  "<title>Start</title><a href=\"other.htm\">local</a> "
                                  "<a href=\"http://example.org/\">web</a> <a href=\"setup.exe\">program</a>");
  ASSERT_TRUE(v.LoadFromFile(start));
  // The form leaves every link to the viewer: only the local page is followed.
  Click(LinkPoint(1));
  // The form still learns the address of a link that is not followed. The next click shows that a
  // local file which is no page, setup.exe, is left alone too.
  EXPECT_EQ(v.EventLink, L"http://example.org/");
  EXPECT_EQ(v.CurrentFile(), start);
  Click(LinkPoint(2));
  EXPECT_EQ(v.CurrentFile(), start);
  events->clear();
  Click(LinkPoint(0));
  EXPECT_EQ(*events, std::vector<std::wstring>{L"Viewer.HotSpot"});
  EXPECT_EQ(v.CurrentFile(), folder->Path() + L"other.htm");
  EXPECT_EQ(Text(v.Handle()), L"Other");
  // A link the form handles is not followed.
  ASSERT_TRUE(v.LoadFromFile(start));
  (*hooks)[L"HotSpot"] = [](TComponent& sender) { static_cast<THtmlViewer&>(sender).EventHandled = true; };
  // The hook marks the click as handled, so the same link that led to other.htm above now leaves
  // the page in place.
  Click(LinkPoint(0));
  EXPECT_EQ(v.CurrentFile(), start);
  // A press that ends off the link is no click.
  hooks->clear();
  events->clear();
  SendMessageW(v.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At(LinkPoint(0)));
  SendMessageW(v.Handle(), WM_MOUSEMOVE, MK_LBUTTON, At({300, 150}));
  SendMessageW(v.Handle(), WM_LBUTTONUP, 0, At({300, 150}));
  EXPECT_TRUE(events->empty());
}

TEST_F(HtmlViewer, ScrollsLongPagesAndJumpsToAnchors) {
  auto& v = Viewer();
  std::string html = "<a href=#end>to the end</a>";
  for (int i = 0; i < 100; ++i) html += "<p>line " + std::to_string(i) + "</p>";
  html += "<a name=end>end</a>";
  ASSERT_TRUE(v.LoadFromFile(Page(L"long.htm", html)));
  const int height = v.Layout().Height;
  EXPECT_GT(height, 1000);
  EXPECT_EQ(v.ScrollY(), 0);
  SendMessageW(v.Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(v.ScrollY(), 16);
  // The wheel delta sits in the high word, and a negative one scrolls down. One notch adds three
  // lines of 16 pixels: 16 + 48 = 64.
  SendMessageW(v.Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
  EXPECT_EQ(v.ScrollY(), 64);
  SendMessageW(v.Handle(), WM_KEYDOWN, VK_NEXT, 0);
  EXPECT_GT(v.ScrollY(), 64);
  SendMessageW(v.Handle(), WM_VSCROLL, SB_BOTTOM, 0);
  RECT client{};
  GetClientRect(v.Handle(), &client);
  EXPECT_EQ(v.ScrollY(), height - client.bottom);  // no further than the last screenful
  SCROLLINFO si{sizeof si, SIF_POS};
  GetScrollInfo(v.Handle(), SB_VERT, &si);
  EXPECT_EQ(si.nPos, v.ScrollY());
  SendMessageW(v.Handle(), WM_VSCROLL, SB_TOP, 0);
  // The view went back to the top first because link points are client coordinates, and the link
  // on the first line must be visible to be hit. The jump then stays within the same file.
  Click(LinkPoint(0));
  EXPECT_GT(v.ScrollY(), 0);
  EXPECT_EQ(v.CurrentFile(), folder->Path() + L"long.htm");
}

TEST_F(HtmlViewer, SelectsTextWithTheMouseAndCopiesIt) {
  auto& v = Viewer();
  ASSERT_TRUE(v.LoadFromFile(Page(L"sel.htm", "<p>first line</p><p>second line</p>")));
  const THtmlLayout& l = v.Layout();
  ASSERT_EQ(l.Runs.size(), 2u);
  const POINT from{l.Runs[0].Box.left + 1, (l.Runs[0].Box.top + l.Runs[0].Box.bottom) / 2};
  // Ending 20 pixels past the second run takes in its last character, as starting one pixel inside
  // the first run takes in its first. The two paragraphs are joined by a line break in the
  // selected text.
  const POINT to{l.Runs[1].Box.right + 20, (l.Runs[1].Box.top + l.Runs[1].Box.bottom) / 2};
  SendMessageW(v.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At(from));
  SendMessageW(v.Handle(), WM_MOUSEMOVE, MK_LBUTTON, At(to));
  SendMessageW(v.Handle(), WM_LBUTTONUP, 0, At(to));
  EXPECT_EQ(v.SelectedText(), L"first line\r\nsecond line");
  // The selection shows in the highlight colour.
  EXPECT_EQ(Snapshot(v.Handle()).At(l.Runs[0].Box.left + 2, l.Runs[0].Box.top + 1), GetSysColor(COLOR_HIGHLIGHT));
  SendMessageW(v.Handle(), WM_COPY, 0, 0);
  EXPECT_EQ(ClipboardText(), L"first line\r\nsecond line");
  // Ctrl+A, Ctrl+C from the keyboard.
  ASSERT_TRUE(v.LoadFromFile(Page(L"all.htm", "<b>all</b> of it")));
  v.SelectAll();
  // The bold word and the plain text share a line, so no break comes between them.
  EXPECT_EQ(v.SelectedText(), L"all of it");
  EXPECT_TRUE(v.CopyToClipboard());
  EXPECT_EQ(ClipboardText(), L"all of it");
  // A click without a drag selects nothing.
  Click({20, 20});
  EXPECT_EQ(v.SelectedText(), L"");
}

TEST_F(HtmlViewer, TracksTheLinkUnderTheMouse) {
  auto& v = Viewer();
  ASSERT_TRUE(v.LoadFromFile(Page(L"hot.htm", "<body link=#000000><a href=x.htm><font size=7>XXXX</font></a></body>")));
  const RECT run = v.Layout().Runs.at(0).Box;
  // Each call takes a new snapshot and so forces a repaint. The page sets its links to black,
  // which keeps the hot colour out of the run until the mouse is over it.
  const auto coloured = [&](COLORREF c) { return Snapshot(v.Handle()).Has(run, c); };
  const COLORREF hot = GetSysColor(COLOR_HOTLIGHT);
  EXPECT_FALSE(coloured(hot));
  SendMessageW(v.Handle(), WM_MOUSEMOVE, 0, At(LinkPoint(0)));
  EXPECT_TRUE(coloured(hot));
  SendMessageW(v.Handle(), WM_MOUSEMOVE, 0, At({390, 190}));
  EXPECT_FALSE(coloured(hot));
}

TEST_F(HtmlViewer, ShowsItsCaptionWithoutAPage) {
  // A fresh viewer made from code, as a dialog without an index page has it.
  const ClassInfo* cls = reg->Find(L"THtmlViewer");
  auto made = cls->Create(*cls, nullptr);
  auto& v = static_cast<THtmlViewer&>(*made);
  v.Width = 300;
  v.Height = 100;
  v.Caption = L"No <page> & here";
  // The caption is shown as plain text: read as HTML, the word in angle brackets would be taken
  // for a tag and lost. No file is loaded, so CurrentFile stays empty.
  ASSERT_EQ(v.Layout().Runs.size(), 1u);
  EXPECT_EQ(v.Layout().Runs[0].Text, L"No <page> & here");
  EXPECT_TRUE(v.CurrentFile().empty());
}

}  // namespace
