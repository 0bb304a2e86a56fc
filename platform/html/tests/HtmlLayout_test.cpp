#include "platform/html/HtmlLayout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/html/HtmlPainter.h"

using namespace zov;

namespace {

// A fixed-pitch font: each character Size / 2 wide (one more in bold), ascent 3/4 and descent
// 1/4 of the size. At the base size 16: 8 pixels a character, lines 16 high.
class FakeMeasurer final : public IHtmlMeasurer {
 public:
  int TextWidth(const THtmlFont& font, std::wstring_view text) override {
    return static_cast<int>(text.size()) * (font.Size / 2 + (font.Bold ? 1 : 0));
  }
  int Ascent(const THtmlFont& font) override { return font.Size * 3 / 4; }
  int Descent(const THtmlFont& font) override { return font.Size / 4; }
};

struct ExpectedRun {
  const wchar_t* text;
  int left, top, right, bottom;
};

THtmlLayout Lay(const wchar_t* html, int width = 400, const THtmlImageSize& images = {}) {
  FakeMeasurer m;
  return LayoutHtml(ParseHtml(html), width, m, images);
}

std::string Describe(const THtmlLayout& l) {
  std::string out;
  for (const THtmlRun& r : l.Runs) {
    char box[64];
    snprintf(box, sizeof box, " %ld,%ld-%ld,%ld]", static_cast<long>(r.Box.left), static_cast<long>(r.Box.top),
             static_cast<long>(r.Box.right), static_cast<long>(r.Box.bottom));
    out.push_back('[');
    out.append(WideToUtf8(r.Text));
    out.append(box);
  }
  return out;
}

TEST(HtmlLayout, PlacesTextRunsOfTheFixtures) {
  struct Case {
    const wchar_t* html;
    int width;
    std::vector<ExpectedRun> runs;
  } cases[] = {
      // The page margin is 8; the first block's own margin collapses into it.
      {L"<p>Hello world</p>", 400, {{L"Hello world", 8, 8, 96, 24}}},
      // Words wrap at the width (8 + 7 characters + 8 = 72 holds "aaa bbb").
      {L"<p>aaa bbb ccc</p>", 72, {{L"aaa bbb", 8, 8, 64, 24}, {L"ccc", 8, 24, 32, 40}}},
      // Spaces collapse; a line break starts the next line at once.
      {L"a   \r\n  b<br>c", 400, {{L"a b", 8, 8, 32, 24}, {L"c", 8, 24, 16, 40}}},
      // An empty line of its own for two breaks.
      {L"a<br><br>b", 400, {{L"a", 8, 8, 16, 24}, {L"b", 8, 40, 16, 56}}},
      // Paragraph margins of one line height between paragraphs, not doubled.
      {L"<p>one</p><p>two</p>", 400, {{L"one", 8, 8, 32, 24}, {L"two", 8, 40, 32, 56}}},
      // A heading of twice the size, bold (17 a character), its margin 2/3 of its size.
      {L"<h1>Top</h1>x", 400, {{L"Top", 8, 8, 59, 40}, {L"x", 8, 61, 16, 77}}},
      // Styles split runs; the space belongs to the text it stands in.
      {L"a <b>b</b> c", 400, {{L"a ", 8, 8, 24, 24}, {L"b", 24, 8, 33, 24}, {L" c", 33, 8, 49, 24}}},
      // Centred and right-aligned lines.
      {L"<center>ab</center><p align=right>cd</p>", 100,
       {{L"ab", 42, 8, 58, 24}, {L"cd", 76, 40, 92, 56}}},
      // Preformatted text keeps its spaces and lines, in the monospace face (13 pixels: 6 a
      // character, lines 12 high).
      {L"<pre>a  b\n c</pre>", 400, {{L"a  b", 8, 8, 32, 20}, {L" c", 8, 20, 20, 32}}},
      // A long word on a line of its own overflows rather than being lost.
      {L"x abcdefghij", 64, {{L"x", 8, 8, 16, 24}, {L"abcdefghij", 8, 24, 88, 40}}},
      // Entities become their characters.
      {L"&lt;&amp;&gt;", 400, {{L"<&>", 8, 8, 32, 24}}},
      // The blockquote indents by 40 on both sides.
      {L"<blockquote>q</blockquote>", 400, {{L"q", 48, 8, 56, 24}}},
  };
  for (const Case& c : cases) {
    const THtmlLayout l = Lay(c.html, c.width);
    ASSERT_EQ(l.Runs.size(), c.runs.size()) << WideToUtf8(c.html) << " " << Describe(l);
    for (size_t i = 0; i < c.runs.size(); ++i) {
      const THtmlRun& r = l.Runs[i];
      const ExpectedRun& e = c.runs[i];
      EXPECT_EQ(r.Text, e.text) << WideToUtf8(c.html);
      EXPECT_EQ(r.Box.left, e.left) << WideToUtf8(c.html) << " " << Describe(l);
      EXPECT_EQ(r.Box.top, e.top) << WideToUtf8(c.html) << " " << Describe(l);
      EXPECT_EQ(r.Box.right, e.right) << WideToUtf8(c.html) << " " << Describe(l);
      EXPECT_EQ(r.Box.bottom, e.bottom) << WideToUtf8(c.html) << " " << Describe(l);
    }
  }
}

TEST(HtmlLayout, GivesRunsTheirFontsAndColours) {
  const THtmlLayout l = Lay(
      L"<body text=#102030 link=green><i>i</i><u>u</u><s>s</s><tt>t</tt><font color=red size=5 face='Arial, Helvetica'>f</font>"
      L"<a href=x.htm>l</a></body>");
  ASSERT_EQ(l.Runs.size(), 6u) << Describe(l);
  EXPECT_TRUE(l.Runs[0].Font.Italic);
  EXPECT_EQ(l.Runs[0].Color, RGB(0x10, 0x20, 0x30));
  EXPECT_TRUE(l.Runs[1].Font.Underline);
  EXPECT_TRUE(l.Runs[2].Font.Strike);
  EXPECT_EQ(l.Runs[3].Font.Face, L"Courier New");
  EXPECT_EQ(l.Runs[4].Font.Face, L"Arial");
  EXPECT_EQ(l.Runs[4].Font.Size, 24);
  EXPECT_EQ(l.Runs[4].Color, RGB(255, 0, 0));
  EXPECT_EQ(l.Runs[5].Color, RGB(0, 128, 0));
  EXPECT_TRUE(l.Runs[5].Font.Underline);
  // One line: the tallest font decides its height and every run shares the baseline.
  for (const THtmlRun& r : l.Runs) EXPECT_EQ(r.Baseline, l.Runs[4].Baseline);
  EXPECT_EQ(l.Runs[4].Baseline, 8 + 18);
  const THtmlLayout body = Lay(L"<body bgcolor=\"#FFFFE0\">x");
  EXPECT_EQ(body.Background, RGB(255, 255, 224));
}

TEST(HtmlLayout, LinksCoverTheirRunsAndImages) {
  const THtmlImageSize images = [](const std::wstring& src, int& w, int& h) {
    if (src != L"logo.png") return false;
    w = 20, h = 10;
    return true;
  };
  const THtmlLayout l = Lay(L"go <a href=\"next.htm\">to the next</a> page <a href='#top'><img src=logo.png></a>", 120,
                            images);
  ASSERT_EQ(l.Links.size(), 2u);
  EXPECT_EQ(l.Links[0].Href, L"next.htm");
  // "go to the " fits on the first line, "next" wraps: the link has a rectangle on each line.
  ASSERT_EQ(l.Links[0].Rects.size(), 2u) << Describe(l);
  EXPECT_EQ(l.Links[0].Rects[0].left, 32);
  EXPECT_EQ(l.Links[0].Rects[0].top, 8);
  EXPECT_EQ(l.Links[0].Rects[1].left, 8);
  EXPECT_EQ(l.Links[0].Rects[1].top, 24);
  EXPECT_EQ(l.Links[1].Href, L"#top");
  ASSERT_EQ(l.Links[1].Rects.size(), 1u);
  ASSERT_EQ(l.Images.size(), 1u);
  // A linked image gets a border of 2 around its 20 x 10.
  const RECT& box = l.Images[0].Box;
  EXPECT_EQ(box.right - box.left, 24);
  EXPECT_EQ(box.bottom - box.top, 14);
  EXPECT_TRUE(EqualRect(&l.Links[1].Rects[0], &box));
  EXPECT_EQ(l.LinkAt({l.Links[0].Rects[1].left + 1, l.Links[0].Rects[1].top + 1}), 0);
  EXPECT_EQ(l.LinkAt({box.left + 2, box.top + 2}), 1);
  EXPECT_EQ(l.LinkAt({9, 9}), -1);  // "go"
}

TEST(HtmlLayout, PlacesImagesBySizeAttributesAndTheirOwnSize) {
  const THtmlImageSize images = [](const std::wstring& src, int& w, int& h) {
    if (src != L"a.png") return false;
    w = 40, h = 20;
    return true;
  };
  struct Case {
    const wchar_t* html;
    int width, height;  // of the image box; -1 when none
    const wchar_t* text;  // the alternative text shown instead, if any
  } cases[] = {
      {L"<img src=a.png>", 40, 20, nullptr},
      {L"<img src=a.png width=80>", 80, 40, nullptr},    // the height follows the width
      {L"<img src=a.png height=10>", 20, 10, nullptr},
      {L"<img src=a.png width=10 height=30>", 10, 30, nullptr},
      {L"<img src=a.png width=50%>", 192, 96, nullptr},  // of the 384 between the margins
      {L"<img src=missing.png alt='no picture'>", -1, -1, L"no picture"},
      {L"<img src=missing.png width=30 height=10>", 30, 10, nullptr},  // an empty frame of its size
      {L"<img src=a.png width=99999>", 4096, 2048, nullptr},           // bounded
  };
  for (const Case& c : cases) {
    const THtmlLayout l = Lay(c.html, 400, images);
    if (c.width < 0) {
      EXPECT_TRUE(l.Images.empty()) << WideToUtf8(c.html);
    } else {
      ASSERT_EQ(l.Images.size(), 1u) << WideToUtf8(c.html);
      EXPECT_EQ(l.Images[0].Box.left, 8);
      EXPECT_EQ(l.Images[0].Box.top, 8);
      EXPECT_EQ(l.Images[0].Box.right - l.Images[0].Box.left, c.width) << WideToUtf8(c.html);
      EXPECT_EQ(l.Images[0].Box.bottom - l.Images[0].Box.top, std::min(c.height, 4096)) << WideToUtf8(c.html);
    }
    if (c.text) {
      ASSERT_EQ(l.Runs.size(), 1u);
      EXPECT_EQ(l.Runs[0].Text, c.text);
    }
  }
  // An image sits on the baseline of its line with the text beside it.
  const THtmlLayout l = Lay(L"ab<img src=a.png>cd", 400, images);
  ASSERT_EQ(l.Runs.size(), 2u);
  EXPECT_EQ(l.Images[0].Box.left, 24);
  EXPECT_EQ(l.Images[0].Box.bottom, l.Runs[0].Baseline);
  EXPECT_EQ(l.Runs[1].Box.left, 64);
}

TEST(HtmlLayout, NumbersAndBulletsListItems) {
  const THtmlLayout l = Lay(L"<ul><li>one<li>two<ol start=3><li>three<li>four</ol></ul>");
  std::vector<std::wstring> texts;
  for (const THtmlRun& r : l.Runs) texts.push_back(r.Text);
  const std::vector<std::wstring> expected = {L"\x2022", L"one", L"\x2022", L"two", L"3.", L"three", L"4.", L"four"};
  EXPECT_EQ(texts, expected);
  // The items indent by 40 for each level; their markers stand left of them on their line.
  EXPECT_EQ(l.Runs[1].Box.left, 48);
  EXPECT_EQ(l.Runs[5].Box.left, 88);
  EXPECT_EQ(l.Runs[0].Box.right, 48 - 6);
  EXPECT_EQ(l.Runs[4].Box.right, 88 - 6);
  EXPECT_EQ(l.Runs[0].Baseline, l.Runs[1].Baseline);
  EXPECT_EQ(l.Runs[3].Box.top, l.Runs[1].Box.bottom);
}

TEST(HtmlLayout, LaysOutSimpleTables) {
  // Columns as wide as their widest content, plus padding 0 and the cell border 1 each side.
  const THtmlLayout l = Lay(
      L"<table border=1 cellpadding=0 cellspacing=0><tr><td>ab<td>c</tr><tr><td>d<td>efgh</table>after");
  ASSERT_EQ(l.Runs.size(), 5u) << Describe(l);
  // Column widths 18 and 34; the table border 1 at 8.
  EXPECT_EQ(l.Runs[0].Box.left, 10);  // "ab": 8 + table border 1 + cell border 1
  EXPECT_EQ(l.Runs[1].Box.left, 28);  // "c": the second column starts at 9 + 18
  EXPECT_EQ(l.Runs[2].Box.left, 10);
  EXPECT_EQ(l.Runs[3].Box.left, 28);
  EXPECT_EQ(l.Runs[2].Box.top, l.Runs[0].Box.bottom + 2);  // the next row below both cells' borders
  EXPECT_EQ(l.Runs[4].Text, L"after");
  int frames = 0;
  for (const THtmlBox& b : l.Boxes) frames += b.Type == THtmlBox::Kind::Frame;
  EXPECT_EQ(frames, 5);  // four cells and the table
  // Tables wider than the page share what there is; cells wrap their text.
  const THtmlLayout narrow = Lay(L"<table cellspacing=0 cellpadding=0><tr><td>aaa bbb<td>ccc ddd</table>", 80);
  ASSERT_EQ(narrow.Runs.size(), 4u) << Describe(narrow);
  EXPECT_EQ(narrow.Runs[0].Text, L"aaa");
  EXPECT_EQ(narrow.Runs[1].Text, L"bbb");
  // Cells centre their content vertically in the row; a th is bold and centred.
  const THtmlLayout tall = Lay(L"<table cellspacing=0 cellpadding=0><tr><td>a<br>b<td>c<th>h</table>");
  ASSERT_EQ(tall.Runs.size(), 4u);
  EXPECT_EQ(tall.Runs[2].Box.top, tall.Runs[0].Box.top + 8);
  EXPECT_TRUE(tall.Runs[3].Font.Bold);
  // Cell fills lie under the cell's whole row height.
  const THtmlLayout filled = Lay(L"<table cellspacing=0 cellpadding=0><tr><td bgcolor=red>a<br>b<td bgcolor=blue>c</table>");
  ASSERT_EQ(filled.Boxes.size(), 2u);
  EXPECT_EQ(filled.Boxes[1].Box.bottom - filled.Boxes[1].Box.top, 32);
  EXPECT_EQ(filled.Boxes[1].Color, RGB(0, 0, 255));
}

TEST(HtmlLayout, DrawsRulesAcrossTheLine) {
  const THtmlLayout l = Lay(L"a<hr>b<hr width=50% size=4 align=left>", 200);
  ASSERT_EQ(l.Boxes.size(), 2u);
  EXPECT_EQ(l.Boxes[0].Type, THtmlBox::Kind::Rule);
  EXPECT_EQ(l.Boxes[0].Box.left, 8);
  EXPECT_EQ(l.Boxes[0].Box.right, 192);
  EXPECT_EQ(l.Boxes[0].Box.bottom - l.Boxes[0].Box.top, 2);
  EXPECT_EQ(l.Boxes[1].Box.right - l.Boxes[1].Box.left, 92);
  EXPECT_EQ(l.Boxes[1].Box.bottom - l.Boxes[1].Box.top, 4);
  EXPECT_GT(l.Runs[1].Box.top, l.Boxes[0].Box.bottom);
}

TEST(HtmlLayout, KeepsAnchorsAndCopiesTextAcrossLines) {
  const THtmlLayout l = Lay(L"<p>first line</p><a name=second></a><p>second <b>bold</b></p>");
  ASSERT_EQ(l.Anchors.size(), 1u);
  EXPECT_EQ(l.Anchors[0].Name, L"second");
  EXPECT_EQ(l.Anchors[0].Y, l.Runs[1].Box.top);  // where the next paragraph begins
  EXPECT_EQ(l.TextBetween(0, 6, 2, 2), L"line\r\nsecond bo");
  EXPECT_EQ(l.TextBetween(0, 0, l.Runs.size() - 1, 100), L"first line\r\nsecond bold");
}

TEST(HtmlLayout, MapsPointsToTextPositions) {
  FakeMeasurer m;
  const THtmlLayout l = LayoutHtml(ParseHtml(L"abcd efgh<br>ij"), 400, m);
  struct Case {
    POINT pt;
    size_t run, ch;
  } cases[] = {
      {{8, 10}, 0, 0},    // before the first character
      {{13, 10}, 0, 1},   // past the middle of "a"
      {{11, 10}, 0, 0},
      {{300, 10}, 0, 9},  // right of the line: its end
      {{0, 10}, 0, 0},    // left of the line: its start
      {{17, 30}, 1, 1},
      {{300, 300}, 1, 2}, // below everything: the end
      {{50, 0}, 0, 0},    // above everything: the start
  };
  for (const Case& c : cases) {
    const THtmlTextPosition p = HtmlTextPositionAt(l, c.pt, m);
    EXPECT_EQ(p.Run, c.run) << c.pt.x << "," << c.pt.y;
    EXPECT_EQ(p.Char, c.ch) << c.pt.x << "," << c.pt.y;
  }
}

TEST(HtmlLayout, ParsesColoursAsPagesWriteThem) {
  struct Case {
    const wchar_t* text;
    bool ok;
    COLORREF color;
  } cases[] = {{L"#FF8000", true, RGB(255, 128, 0)}, {L"ff8000", true, RGB(255, 128, 0)},
               {L"#f80", true, RGB(255, 136, 0)},     {L"Navy", true, RGB(0, 0, 128)},
               {L"#12345", false, 0},                  {L"#GG0000", false, 0},
               {L"", false, 0}};
  for (const Case& c : cases) {
    COLORREF color = 0;
    EXPECT_EQ(ParseHtmlColor(c.text, color), c.ok) << WideToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(color, c.color) << WideToUtf8(c.text);
    }
  }
}

TEST(HtmlLayout, StaysBoundedOnHostileTables) {
  // Tables inside tables inside tables (past the parser's depth the rows go side by side), and
  // a row of far too many cells: laid out at once, every text kept, within the bounds.
  std::wstring nested;
  for (int i = 0; i < 40; ++i) nested += L"<table><tr><td>x";
  std::wstring wide = L"<table><tr>";
  for (int i = 0; i < 5000; ++i) wide += L"<td>c";
  FakeMeasurer m;
  const THtmlLayout a = LayoutHtml(ParseHtml(nested), 400, m);
  EXPECT_EQ(a.Runs.size(), 40u);
  const THtmlLayout b = LayoutHtml(ParseHtml(wide), 400, m);
  EXPECT_TRUE(b.Truncated);
  EXPECT_EQ(b.Runs.size(), 64u);
}

}  // namespace
