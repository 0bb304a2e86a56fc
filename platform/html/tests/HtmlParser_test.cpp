/*
 * Runs the page parser, its entity decoder and its byte decoder over small pages, mostly held in
 * tables of cases, and compares the results with expected values. Tree shapes are checked by
 * flattening the parsed nodes into one line of text, so a whole tree is compared as a single
 * string; attributes, title and refresh are read from the document directly. The last test builds
 * oversized input in loops and checks where the limits cut it. The tests share no state, so they
 * can run in any order.
 */
#include "platform/html/HtmlParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/classes/SysUtils.h"

using namespace zov;

namespace {

// The element tree as one line: <tag>children</tag>, text in quotes.
std::wstring Outline(const THtmlNode& node) {
  // Recurses once for each level of elements, so its own depth follows the depth of the parsed
  // tree. The node passed in and all attributes are left out, and an element without children
  // still prints as an opening and closing pair.
  std::wstring out;
  for (const auto& child : node.Children) {
    if (child->IsText) {
      out += L"\"" + child->Text + L"\"";
      continue;
    }
    out += L"<" + child->Tag + L">" + Outline(*child) + L"</" + child->Tag + L">";
  }
  return out;
}

// The parsed document is a temporary that lives until the end of this full expression, long enough
// for the outline, which is a string of its own.
std::wstring OutlineOf(std::wstring_view html) { return Outline(ParseHtml(html).Root); }

TEST(HtmlParser, BuildsTheTreeBrowsersBuildFromTolerantMarkup) {
  // Text is compared by node as well as by content: when a comment or a stray end tag is skipped,
  // the text on both sides must join into one quoted run, not two.
  struct Case {
    const wchar_t* html;
    const wchar_t* tree;
  } cases[] = {
      {L"<p>a<p>b", L"<p>\"a\"</p><p>\"b\"</p>"},                           // unclosed paragraphs
      {L"<ul><li>one<li>two</ul>after", L"<ul><li>\"one\"</li><li>\"two\"</li></ul>\"after\""},
      {L"<table><tr><td>a<td>b<tr><td>c</table>",
       L"<table><tr><td>\"a\"</td><td>\"b\"</td></tr><tr><td>\"c\"</td></tr></table>"},
      {L"<p>x<div>y</div>", L"<p>\"x\"</p><div>\"y\"</div>"},                // a block closes the paragraph
      {L"<B>bold</b> <I>it", L"<b>\"bold\"</b>\" \"<i>\"it\"</i>"},           // letter case of tags
      {L"a<!-- <b>not</b> -->b", L"\"ab\""},                                  // comments
      {L"a<!-- never closed", L"\"a\""},
      {L"<script>document.write('<b>x</b>')</script>y", L"\"y\""},          // scripts never show
      {L"<style>p{}</style><p>z", L"<p>\"z\"</p>"},
      {L"1 < 2 and 3 <> 4", L"\"1 < 2 and 3 <> 4\""},                       // a "<" that starts no tag
      {L"a</b>b</p>c", L"\"abc\""},                                           // stray end tags
      {L"a<br>b</br>c", L"\"a\"<br></br>\"b\"<br></br>\"c\""},
      {L"<html><head><title>T</title></head><body>x</body></html>", L"<body>\"x\"</body>"},
      {L"<a href=x>1<a href=y>2</a>", L"<a>\"1\"</a><a>\"2\"</a>"},          // links do not nest
      {L"<td>cell</td><b>x</b>", L"<td>\"cell\"</td><b>\"x\"</b>"},
      {L"<table><tr><td><b>in</td><td>next</table>",
       L"<table><tr><td><b>\"in\"</b></td><td>\"next\"</td></tr></table>"},  // an end tag closes what it opened
      {L"<img src=a.png/>text", L"<img></img>\"text\""},
      {L"<h1>a<h2>b</h1>c", L"<h1>\"a\"</h1><h2>\"b\"</h2>\"c\""},
  };
  // A mismatch is reported with its page and the loop goes on, so one run shows every failing
  // case.
  for (const Case& c : cases) EXPECT_EQ(OutlineOf(c.html), c.tree) << WideToUtf8(c.html);
}

TEST(HtmlParser, DecodesCharacterReferences) {
  // For the character above U+FFFF the expected text is a surrogate pair: 0x1F600 - 0x10000 =
  // 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give DE00. Zero, a lone
  // surrogate and a number out of range each become U+FFFD. One expected literal is split in two
  // because a hex escape would otherwise swallow the digits after it.
  struct Case {
    const wchar_t* text;
    const wchar_t* decoded;
  } cases[] = {
      {L"&lt;b&gt; &amp; &quot;", L"<b> & \""},
      {L"&copy; 2024&reg;", L"\x00A9 2024\x00AE"},
      {L"&copy2024", L"\x00A9" L"2024"},                 // an old name without its semicolon
      {L"&euro;&hellip;&mdash;", L"\x20AC\x2026\x2014"},
      {L"&#65;&#x42;&#X43;", L"ABC"},
      {L"&#150;", L"\x2013"},                             // the Windows-1252 numbers of old pages
      {L"&#0;&#xD800;&#99999999999;", L"\xFFFD\xFFFD\xFFFD"},
      {L"&#x1F600;", L"\xD83D\xDE00"},
      {L"&unknown; & &; &#; &#x;", L"&unknown; & &; &#; &#x;"},
      {L"&nbsp;", L"\x00A0"},
      {L"AT&T", L"AT&T"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeEntities(c.text), c.decoded) << WideToUtf8(c.text);
  const THtmlDocument doc = ParseHtml(L"<a href=\"a.htm?x=1&amp;y=2\" title='&lt;'>x</a>");
  // The reference points into the tree that doc owns, so doc has to be a named variable that
  // outlives it.
  const THtmlNode& a = *doc.Root.Children[0];
  // Stops the test here if the attribute is absent, since the next line dereferences the pointer.
  ASSERT_TRUE(a.Attribute(L"href"));
  EXPECT_EQ(*a.Attribute(L"href"), L"a.htm?x=1&y=2");
  EXPECT_EQ(*a.Attribute(L"title"), L"<");
}

TEST(HtmlParser, ReadsAttributesInEveryQuotingStyle) {
  // The second quote ends the alt value, so "it" is what remains of it. Spaces around "=" are
  // accepted, as ismap shows.
  const THtmlDocument doc = ParseHtml(L"<IMG SRC=\"a b.png\" Alt='it''s' width=40 border ismap = yes src=dup>");
  const THtmlNode& img = *doc.Root.Children[0];
  ASSERT_EQ(img.Tag, L"img");
  EXPECT_EQ(*img.Attribute(L"src"), L"a b.png");  // the first of two
  EXPECT_EQ(*img.Attribute(L"alt"), L"it");
  EXPECT_EQ(*img.Attribute(L"width"), L"40");
  // An attribute written without a value is present with an empty string, which differs from the
  // null of an absent one.
  ASSERT_TRUE(img.Attribute(L"border"));
  EXPECT_EQ(*img.Attribute(L"border"), L"");
  EXPECT_EQ(*img.Attribute(L"ismap"), L"yes");
  // A quoted value may hold ">".
  EXPECT_EQ(*ParseHtml(L"<a title=\"a>b\">x</a>").Root.Children[0]->Attribute(L"title"), L"a>b");
}

TEST(HtmlParser, TakesTheTitleAndTheFirstMetaRefresh) {
  // The delay keeps whole seconds, so 2.5 gives 2, and is capped at 86400. A refresh without a URL
  // or without a leading number does not count.
  struct Case {
    const wchar_t* html;
    bool has;
    int delay;
    const wchar_t* url;
  } cases[] = {
      {L"<meta http-equiv=\"refresh\" content=\"5; url=next.htm\">", true, 5, L"next.htm"},
      {L"<META HTTP-EQUIV=Refresh CONTENT=\"0;URL='page%202.htm'\">", true, 0, L"page%202.htm"},
      {L"<meta http-equiv=refresh content=\"3,next.htm\">", true, 3, L"next.htm"},
      {L"<meta http-equiv=refresh content=\"2.5; url = a.htm \">", true, 2, L"a.htm"},
      {L"<meta http-equiv=refresh content=\"99999999; url=a.htm\">", true, 86400, L"a.htm"},
      {L"<meta http-equiv=refresh content=\"10\">", false, 0, L""},  // only reloads itself
      {L"<meta http-equiv=refresh content=\"soon; url=a.htm\">", false, 0, L""},
      {L"<meta name=refresh content=\"1; url=a.htm\">", false, 0, L""},
      {L"<meta http-equiv=refresh content=\"1;url=first.htm\"><meta http-equiv=refresh content=\"2;url=second.htm\">",
       true, 1, L"first.htm"},
  };
  for (const Case& c : cases) {
    const THtmlDocument doc = ParseHtml(c.html);
    EXPECT_EQ(doc.HasRefresh, c.has) << WideToUtf8(c.html);
    // Delay and URL are compared only where a refresh is expected.
    if (!c.has) continue;
    EXPECT_EQ(doc.RefreshDelay, c.delay) << WideToUtf8(c.html);
    EXPECT_EQ(doc.RefreshUrl, c.url) << WideToUtf8(c.html);
  }
  // The title has its entities decoded, its ends trimmed and inner white space, line breaks
  // included, reduced to one space; a second title does not replace it.
  EXPECT_EQ(ParseHtml(L"<title>  Read\r\n me &amp; more </title><title>second</title>").Title, L"Read me & more");
  EXPECT_EQ(ParseHtml(L"<title>never closed").Title, L"never closed");
}

TEST(HtmlParser, ReadsTheCharsetTheMetaNames) {
  struct Case {
    // The UTF-16 case holds zero bytes, so it is built with an explicit length of 6; a plain
    // literal would end at the first zero.
    std::string bytes;
    std::wstring text;
  } cases[] = {
      {"<meta charset=\"windows-1251\">\xC0\xE1", L"<meta charset=\"windows-1251\">\x0410\x0431"},
      {"<meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-2\">\xA1",
       L"<meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-2\">\x0104"},
      {"<meta charset=utf-8>\xC3\xA9", L"<meta charset=utf-8>\x00E9"},
      {"\xEF\xBB\xBF\xC3\xA9", L"\x00E9"},                          // a byte-order mark wins
      {std::string("\xFF\xFE\x41\x00\x42\x00", 6), L"AB"},
      {"\x80 no charset", L"\x20AC no charset"},                    // the fallback, Windows-1252
      {"<meta charset=no-such-set>\xE9", L"<meta charset=no-such-set>\x00E9"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeHtmlBytes(c.bytes, 1252), c.text) << c.bytes;
  EXPECT_EQ(CodePageOfCharset(L"Shift_JIS"), 932u);
  EXPECT_EQ(CodePageOfCharset(L" WINDOWS-1252 "), 1252u);
  // A name must match as a whole: the mere beginning of a known one gives 0.
  EXPECT_EQ(CodePageOfCharset(L"windows-12"), 0u);
}

TEST(HtmlParser, StaysWithinItsBoundsOnHostilePages) {
  // Nesting far deeper than the bound: the elements past it are dropped, their text kept.
  std::wstring deep;
  for (int i = 0; i < 100000; ++i) deep += L"<div>";
  deep += L"bottom";
  THtmlDocument doc = ParseHtml(deep);
  EXPECT_TRUE(doc.Truncated);
  // Follows the last child down from the root, counting elements until it meets a text node or an
  // empty element.
  size_t depth = 0;
  const THtmlNode* n = &doc.Root;
  while (!n->Children.empty() && !n->Children.back()->IsText) n = n->Children.back().get(), ++depth;
  EXPECT_LE(depth, THtmlLimits{}.MaxDepth + 1);
  EXPECT_EQ(n->Children.back()->Text, L"bottom");

  // Many elements side by side.
  THtmlLimits limits;
  limits.MaxElements = 100;
  std::wstring wide;
  for (int i = 0; i < 1000; ++i) wide += L"<b>x</b>";
  doc = ParseHtml(wide, limits);
  EXPECT_TRUE(doc.Truncated);
  EXPECT_EQ(doc.ElementCount, 100u);
  // The only tag here is "b", so each "x" in the outline comes from page text.
  const std::wstring kept = Outline(doc.Root);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), L'x'), 1000);  // the text of the dropped ones stays

  // A long attribute value is cut, extra attributes dropped; a long input is cut.
  std::wstring attrs = L"<p title=\"" + std::wstring(100000, L'a') + L"\"";
  // With the title this makes 101 attributes. The title comes first, so it is among those kept.
  for (int i = 0; i < 100; ++i) attrs += L" a" + std::to_wstring(i) + L"=1";
  doc = ParseHtml(attrs + L">x");
  ASSERT_FALSE(doc.Root.Children.empty());
  EXPECT_EQ(doc.Root.Children[0]->Attribute(L"title")->size(), THtmlLimits{}.MaxAttributeChars);
  EXPECT_EQ(doc.Root.Children[0]->Attributes.size(), THtmlLimits{}.MaxAttributes);
  // Puts the default bounds back, so that only the input length is limited below.
  limits = {};
  limits.MaxInputChars = 10;
  doc = ParseHtml(L"0123456789ABCDEF", limits);
  EXPECT_TRUE(doc.Truncated);
  EXPECT_EQ(Outline(doc.Root), L"\"0123456789\"");

  // Unterminated constructs end at the end of the page.
  for (const wchar_t* cut : {L"<a href=\"never", L"<p", L"<!doctype", L"<script>x", L"&#x", L"<", L"</", L"<a b='"})
    EXPECT_NO_THROW(ParseHtml(cut)) << WideToUtf8(cut);
}

}  // namespace
