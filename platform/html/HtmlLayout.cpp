/*
 * Turns a parsed HTML tree into positioned text runs, images and boxes for a given width, and
 * answers link hits and text extraction on the result. LayoutHtml sets up one TLayoutEngine and a
 * page flow, then walks the tree: inline content gathers as pieces in the flow's open line, and
 * FinishLine turns that line into output and moves Y down. Block elements finish the open line
 * before they change margins or alignment, because FinishLine reads those from the flow. Tables
 * first measure their columns, then lay each cell out in a flow of its own and shift it once the
 * row's height is known. Link rectangles are gathered last, from the final boxes.
 */
#include "platform/html/HtmlLayout.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

constexpr int kMaxFontSize = 200;
// Bounds a picture's side before its border is added, whether the size comes from attributes or
// from the picture itself.
constexpr int kMaxImageSide = 4096;
// Caps the cells taken into a row, a single colspan and the number of columns measured.
constexpr int kMaxTableColumns = 64;
constexpr int kMaxTableRows = 2000;
// Counts over the whole table, so many short rows can reach it before the row limit does.
constexpr int kMaxTableCells = 8192;
// At 2^24, several capped values can still be added in a 32-bit int before the next cap is
// applied.
constexpr int kMaxExtent = 1 << 24;  // no coordinate goes past this

// Takes 64-bit values so that a product can be formed in full and narrowed to int only after it is
// bounded.
int Clamp(int64_t v, int64_t lo, int64_t hi) { return static_cast<int>(std::clamp(v, lo, hi)); }

// "120", "50%" (of Whole), "120px"; false when it is no length.
bool ParseLength(const std::wstring* text, int whole, int& value) {
  // On false the value is left untouched, which lets a caller preset its default, as Rule does
  // with the full width.
  if (!text) return false;
  const std::wstring t = Trim(*text);
  size_t i = 0;
  int64_t n = 0;
  while (i < t.size() && t[i] >= L'0' && t[i] <= L'9') {
    // Saturating at each digit keeps a very long number from overflowing; once past the limit it
    // simply stays there.
    n = std::min<int64_t>(n * 10 + (t[i] - L'0'), kMaxExtent);
    ++i;
  }
  // Text that does not start with a digit is no length, so "-5" and "auto" both fail. After the
  // digits a fraction is skipped: "12.5%" counts as 12%.
  if (i == 0) return false;
  while (i < t.size() && (t[i] == L'.' || (t[i] >= L'0' && t[i] <= L'9'))) ++i;
  // With a whole of 600, "50%" gives 600 * 50 / 100 = 300. Callers that have no width yet pass a
  // whole of 0, so a percentage gives 0 there and they test for the percent sign themselves where
  // it matters.
  value = i < t.size() && t[i] == L'%' ? Clamp(n * whole / 100, 0, kMaxExtent) : Clamp(n, 0, kMaxExtent);
  return true;
}

// Reads a signed whole number at the start of an attribute and bounds it to lo..hi. A missing
// attribute, or one without digits after the optional sign, gives def unbounded; trailing text is
// ignored, so "3px" gives 3.
int IntAttribute(const THtmlNode& node, std::wstring_view name, int def, int lo, int hi) {
  const std::wstring* v = node.Attribute(name);
  if (!v) return def;
  // The digits saturate at 2^20, which lies above the largest limit passed in this code, the
  // 1000000 of list numbers, so saturation cannot change a clamped result.
  int64_t n = 0;
  const std::wstring t = Trim(*v);
  size_t i = 0;
  const bool negative = !t.empty() && t[0] == L'-';
  if (negative || (!t.empty() && t[0] == L'+')) ++i;
  const size_t from = i;
  while (i < t.size() && t[i] >= L'0' && t[i] <= L'9') n = std::min<int64_t>(n * 10 + (t[i++] - L'0'), 1 << 20);
  if (i == from) return def;
  return Clamp(negative ? -n : n, lo, hi);
}

// The inherited formatting of an element's content. Element takes it by value, so a change made
// for one element reaches its children and is gone again for its siblings.
struct TStyle {
  THtmlFont Font;
  COLORREF Color = 0;
  // Index into the layout's Links, or -1 outside a link.
  int Link = -1;
  bool Pre = false;
  int Align = 0;  // 0 left, 1 centre, 2 right
};

// An align value that is not recognised counts as absent and keeps the inherited alignment.
int AlignOf(const THtmlNode& node, int inherited) {
  const std::wstring* a = node.Attribute(L"align");
  if (!a) return inherited;
  const std::wstring v = LowerCase(Trim(*a));
  if (v == L"center" || v == L"middle") return 1;
  if (v == L"right") return 2;
  if (v == L"left" || v == L"justify") return 0;
  return inherited;
}

// One unbreakable item of an open line: a word, the gap between two words, or a picture. Its sizes
// are measured when it is added, so FinishLine only has to add them up and take maxima.
struct TPiece {
  bool IsImage = false;
  bool IsSpace = false;
  std::wstring Text;
  TStyle Style;
  int Width = 0, Ascent = 0, Descent = 0;
  std::wstring Source;  // of an image
  int Border = 0;
};

// The two widths a column is negotiated with: Min is what the content needs without overflowing,
// Max what it would use if it never had to wrap.
struct TContentWidth {
  int Min = 0, Max = 0;
};

// Holds the state of a single layout run. It keeps references to the output, measurer, image
// callback and options, so these must outlive it, and its width cache is keyed by node addresses,
// so the document must stay unchanged while it works.
class TLayoutEngine {
 public:
  TLayoutEngine(THtmlLayout& out, IHtmlMeasurer& m, const THtmlImageSize& images, const THtmlLayoutOptions& options)
      : out_(out), m_(m), images_(images), options_(options) {}

  // One flow of lines between Left and Right from Y on.
  struct TFlow {
    // Y is the top of the line being filled; it moves only when a line, gap, rule or table is
    // finished.
    int Left = 0, Right = 0, Y = 0;
    // Applied when a line is finished, not when pieces are added, so it may change only between
    // lines.
    int Align = 0;
    std::vector<TPiece> Line;
    int LineWidth = 0;
    // White space was seen after a piece. It becomes a gap only if another piece follows on the
    // same line, so lines neither start nor end with one.
    bool PendingSpace = false;
    // The vertical margin already added since the last content. Gap compares against it to merge
    // adjoining margins.
    int LastGap = 0;
    std::wstring Marker;  // a list item's bullet or number, drawn left of its first line
    TStyle MarkerStyle;
    // The furthest right edge reached, overflow included; it widens the page when content does not
    // fit.
    int MaxRight = 0;
  };

  // Feeds the children to the same flow in document order, so text split over several inline
  // elements continues on one line. The depth grows by one per element and ends up in the nested
  // table limit of ContentWidth.
  void Walk(const THtmlNode& node, const TStyle& style, TFlow& flow, int depth) {
    for (const auto& child : node.Children) {
      if (child->IsText) Text(child->Text, style, flow);
      else Element(*child, style, flow, depth + 1);
    }
  }

  // Dispatches on the tag in a fixed order: skipped elements, then those that place something
  // themselves, then inline formatting, then blocks. The style is a copy and may be changed freely
  // before the children are walked.
  void Element(const THtmlNode& e, TStyle style, TFlow& flow, int depth) {
    const std::wstring& tag = e.Tag;
    // The font size on entry, kept because the branches below change the style's size while
    // margins and relative sizes still refer to the outer one.
    const int em = style.Font.Size;
    // These are dropped with everything inside them, so fallback content of an object or iframe is
    // not laid out either.
    if (tag == L"meta" || tag == L"link" || tag == L"base" || tag == L"basefont" || tag == L"map" ||
        tag == L"area" || tag == L"object" || tag == L"embed" || tag == L"applet" || tag == L"iframe" ||
        tag == L"frame" || tag == L"frameset" || tag == L"noframes" || tag == L"param" || tag == L"select" ||
        tag == L"input" || tag == L"button" || tag == L"col" || tag == L"colgroup")
      return;
    if (tag == L"br") {
      LineBreak(flow, style);
      return;
    }
    if (tag == L"img") {
      Image(e, style, flow);
      return;
    }
    if (tag == L"hr") {
      Rule(e, style, flow);
      return;
    }
    if (tag == L"table") {
      Table(e, style, flow, depth);
      return;
    }
    // Must come before the children are walked, so the anchor gets the Y where the element begins.
    // If a line is still open, that is the top of that line.
    if (const std::wstring* id = e.Attribute(L"id")) AddAnchor(*id, flow);
    if (tag == L"body") {
      // A colour that does not parse leaves the value from the options in place. The link colour
      // goes to the engine rather than the style, since it takes effect only where a link opens.
      COLORREF c;
      if (const std::wstring* v = e.Attribute(L"bgcolor"); v && ParseHtmlColor(*v, c)) out_.Background = c;
      if (const std::wstring* v = e.Attribute(L"text"); v && ParseHtmlColor(*v, c)) style.Color = c;
      if (const std::wstring* v = e.Attribute(L"link"); v && ParseHtmlColor(*v, c)) linkColor_ = c;
      Walk(e, style, flow, depth);
      return;
    }
    if (tag == L"a") {
      if (const std::wstring* name = e.Attribute(L"name")) AddAnchor(*name, flow);
      if (const std::wstring* href = e.Attribute(L"href")) {
        // The index is taken before the entry is pushed, so it names the new link. Its rectangle
        // list stays empty until LayoutHtml fills it from the finished runs and images.
        style.Link = static_cast<int>(out_.Links.size());
        out_.Links.push_back({*href, {}});
        style.Color = linkColor_;
        style.Font.Underline = true;
      }
      Walk(e, style, flow, depth);
      return;
    }
    // This chain only adjusts the style; inline tags then fall through to the plain Walk at the
    // end and stay on the current line. From a size of 16, big gives 16 * 6 / 5 = 19 and small
    // gives 16 * 5 / 6 = 13.
    if (tag == L"b" || tag == L"strong") style.Font.Bold = true;
    else if (tag == L"i" || tag == L"em" || tag == L"cite" || tag == L"var" || tag == L"dfn" || tag == L"address")
      style.Font.Italic = true;
    else if (tag == L"u" || tag == L"ins") style.Font.Underline = true;
    else if (tag == L"s" || tag == L"strike" || tag == L"del") style.Font.Strike = true;
    else if (tag == L"tt" || tag == L"code" || tag == L"kbd" || tag == L"samp") style.Font.Face = options_.MonoFace;
    else if (tag == L"big") style.Font.Size = Clamp(em * 6 / 5, 1, kMaxFontSize);
    else if (tag == L"small" || tag == L"sub" || tag == L"sup") style.Font.Size = Clamp(em * 5 / 6, 1, kMaxFontSize);
    else if (tag == L"font") FontElement(e, style);
    // Has already been made italic by the chain above; here it also becomes a block, without
    // margins.
    if (tag == L"address") {
      Block(e, style, flow, depth, 0);
      return;
    }
    if (tag == L"p") {
      Block(e, style, flow, depth, em);
      return;
    }
    if (tag.size() == 2 && tag[0] == L'h' && tag[1] >= L'1' && tag[1] <= L'6') {
      // Percentages of the base font, not of the surrounding size, so a heading inside big text
      // does not grow. With a base of 16, h1 is 32 and h3 is 16 * 117 / 100 = 18.
      static constexpr int kScale[6] = {200, 150, 117, 100, 83, 67};
      style.Font.Size = Clamp(int64_t{options_.BaseFont.Size} * kScale[tag[1] - L'1'] / 100, 1, kMaxFontSize);
      style.Font.Bold = true;
      // The margin follows the heading's own new size: 32 * 2 / 3 = 21 for an h1 at a base of 16.
      Block(e, style, flow, depth, style.Font.Size * 2 / 3);
      return;
    }
    if (tag == L"div" || tag == L"center" || tag == L"form" || tag == L"dl" || tag == L"dt" || tag == L"tr" ||
        tag == L"td" || tag == L"th" || tag == L"caption" || tag == L"tbody" || tag == L"thead" || tag == L"tfoot" ||
        tag == L"noscript") {
      // Set before Block, which lets an align attribute on the element itself override it.
      if (tag == L"center") style.Align = 1;
      Block(e, style, flow, depth, tag == L"dl" ? em : 0);
      return;
    }
    if (tag == L"pre" || tag == L"listing" || tag == L"plaintext") {
      style.Pre = true;
      style.Font.Face = options_.MonoFace;
      // From 16 this gives 13. The block's margin below still uses em, the size outside the
      // element.
      style.Font.Size = Clamp(em * 13 / 16, 1, kMaxFontSize);
      Block(e, style, flow, depth, em);
      return;
    }
    if (tag == L"blockquote" || tag == L"dd") {
      // A blockquote is indented by 40 on both sides and has margins; dd is indented on the left
      // only and has none.
      Indented(e, style, flow, depth, tag == L"blockquote" ? em : 0, 40, tag == L"blockquote" ? 40 : 0);
      return;
    }
    if (tag == L"ul" || tag == L"ol" || tag == L"dir" || tag == L"menu") {
      List(e, style, flow, depth);
      return;
    }
    if (tag == L"li") {
      // An item outside a list: a bulleted block of its own.
      FinishLine(flow);
      // Set after the line before it is finished; otherwise FinishLine would draw the bullet
      // beside the preceding text.
      flow.Marker = L"\x2022";
      flow.MarkerStyle = style;
      Block(e, style, flow, depth, 0);
      return;
    }
    // Inline and unknown tags end here: their content flows on in the current line with whatever
    // style was set above.
    Walk(e, style, flow, depth);
  }

  void FontElement(const THtmlNode& e, TStyle& style) {
    COLORREF c;
    if (const std::wstring* v = e.Attribute(L"color"); v && ParseHtmlColor(*v, c)) style.Color = c;
    if (const std::wstring* v = e.Attribute(L"face")) {
      // Only the first name of a comma-separated list is tried. Under 32 characters it fits a GDI
      // LOGFONT face name, which has room for 31 and a terminator.
      const std::wstring face = Trim(v->substr(0, v->find(L',')));
      if (!face.empty() && face.size() < 32) style.Font.Face = face;
    }
    if (const std::wstring* v = e.Attribute(L"size")) {
      const std::wstring t = Trim(*v);
      // A signed size is relative to 3, not to the surrounding font: "+1" becomes 4 and takes 18
      // from the table, "-1" becomes 2 and takes 13. Results outside 1 to 7 are pulled back to the
      // ends.
      int n = IntAttribute(e, L"size", 3, -7, 7);
      if (!t.empty() && (t[0] == L'+' || t[0] == L'-')) n += 3;
      static constexpr int kSizes[7] = {10, 13, 16, 18, 24, 32, 48};
      // The table is meant for a base of 16 and is scaled to the real one: size 3 at a base of 20
      // gives 16 * 20 / 16 = 20.
      style.Font.Size = Clamp(int64_t{kSizes[std::clamp(n, 1, 7) - 1]} * options_.BaseFont.Size / 16, 1, kMaxFontSize);
    }
  }

  // Lays an element out on lines of its own. Both calls of FinishLine matter: the first closes the
  // preceding text under the old alignment, the second closes the element's last line before that
  // alignment is restored. An empty block adds its margin once, because the second Gap finds it
  // already there.
  void Block(const THtmlNode& e, TStyle style, TFlow& flow, int depth, int gap) {
    FinishLine(flow);
    Gap(flow, gap);
    const int saved = flow.Align;
    style.Align = AlignOf(e, style.Align);
    flow.Align = style.Align;
    Walk(e, style, flow, depth);
    FinishLine(flow);
    flow.Align = saved;
    Gap(flow, gap);
  }

  // Works like Block but narrows the flow instead of changing its alignment. The margins may be
  // restored only after the last line is finished, since FinishLine positions by Left and Right.
  void Indented(const THtmlNode& e, TStyle style, TFlow& flow, int depth, int gap, int left, int right) {
    FinishLine(flow);
    Gap(flow, gap);
    const int savedLeft = flow.Left, savedRight = flow.Right;
    flow.Left = std::min(flow.Left + left, kMaxExtent);
    // Keeps the flow at least one unit wide, however deep the nesting.
    flow.Right = std::max(flow.Right - right, flow.Left + 1);
    Walk(e, style, flow, depth);
    FinishLine(flow);
    flow.Left = savedLeft, flow.Right = savedRight;
    Gap(flow, gap);
  }

  // Walks the children itself, so that each li gets a marker; other children and loose text are
  // laid out at the list's indent without one.
  void List(const THtmlNode& e, TStyle style, TFlow& flow, int depth) {
    const bool ordered = e.Tag == L"ol";
    int number = IntAttribute(e, L"start", 1, -1000000, 1000000);
    FinishLine(flow);
    // Only an outermost list has margins above and below. The depth belongs to the engine, so a
    // list in a table cell inside a list item also counts as nested.
    const bool nested = listDepth_ > 0;
    if (!nested) Gap(flow, style.Font.Size);
    const int savedLeft = flow.Left;
    // Indents by 40, but leaves at least one unit before the right edge when the flow is already
    // very narrow.
    flow.Left = std::min(flow.Left + 40, std::max(flow.Right - 1, flow.Left));
    ++listDepth_;
    for (const auto& child : e.Children) {
      if (child->IsText) {
        Text(child->Text, style, flow);
        continue;
      }
      if (child->Tag != L"li") {
        Element(*child, style, flow, depth + 1);
        continue;
      }
      FinishLine(flow);
      // A value attribute renumbers from that item on: with start 5, two plain items get 5 and 6,
      // and a third with value 10 gets 10 and is followed by 11.
      if (ordered) number = IntAttribute(*child, L"value", number, -1000000, 1000000);
      // Bullets change with depth, and ordered lists count towards it too. The marker only waits
      // in the flow here; the item's first finished line draws it.
      flow.Marker = ordered ? IntToStr(number) + L"." : (listDepth_ == 1 ? L"\x2022" : listDepth_ == 2 ? L"\x25E6" : L"\x25AA");
      flow.MarkerStyle = style;
      ++number;
      Block(*child, style, flow, depth + 1, 0);
    }
    --listDepth_;
    FinishLine(flow);
    // An item without content leaves its marker unused. Without this, it would appear beside the
    // text after the list.
    flow.Marker.clear();
    flow.Left = savedLeft;
    if (!nested) Gap(flow, style.Font.Size);
  }

  void AddAnchor(const std::wstring& name, const TFlow& flow) {
    // Empty names are ignored, and anchors past the limit are silently dropped.
    if (!name.empty() && out_.Anchors.size() < 4096) out_.Anchors.push_back({name, flow.Y});
  }

  // ---- inline content ----------------------------------------------------------------------

  void Text(const std::wstring& text, const TStyle& style, TFlow& flow) {
    // Preformatted text keeps its spaces and breaks at newlines alone. What follows the last
    // newline stays in the open line, so inline elements inside a pre can continue it.
    if (style.Pre) {
      size_t from = 0;
      for (;;) {
        const size_t nl = text.find(L'\n', from);
        std::wstring line = text.substr(from, nl == std::wstring::npos ? std::wstring::npos : nl - from);
        std::wstring expanded;
        for (wchar_t c : line) {
          if (c == L'\r') continue;
          // Fills up to the next multiple of 8, counted from the start of this line within this
          // text: after "ab" a tab adds 6 spaces, after 8 characters it adds 8.
          if (c == L'\t') expanded.append(8 - expanded.size() % 8, L' ');
          else expanded.push_back(c);
        }
        if (!expanded.empty()) AddWord(expanded, style, flow, false);
        if (nl == std::wstring::npos) break;
        LineBreak(flow, style);
        from = nl + 1;
      }
      return;
    }
    size_t i = 0;
    while (i < text.size()) {
      if (IsHtmlSpace(text[i])) {
        // White space at the start of a line is dropped, and a run of it collapses into one flag.
        // The flag lives in the flow, so a space on either side of a tag boundary, or on both,
        // gives one gap.
        if (!flow.Line.empty()) flow.PendingSpace = true;
        // The gap is later measured and drawn in the style of the last white space seen, which may
        // differ from that of the word after it.
        spaceStyle_ = style;
        ++i;
        continue;
      }
      size_t end = i;
      while (end < text.size() && !IsHtmlSpace(text[end])) ++end;
      AddWord(text.substr(i, end - i), style, flow, true);
      i = end;
    }
  }

  // Measures a word and hands it to Place. No-break spaces turn into plain ones only here, after
  // Text has split the words, so they are drawn as spaces without offering a place to wrap.
  void AddWord(const std::wstring& word, const TStyle& style, TFlow& flow, bool wrap) {
    TPiece piece;
    piece.Text = word;
    for (wchar_t& c : piece.Text)
      if (c == 0xA0) c = L' ';
    piece.Style = style;
    piece.Width = Clamp(m_.TextWidth(style.Font, piece.Text), 0, kMaxExtent);
    piece.Ascent = m_.Ascent(style.Font);
    piece.Descent = m_.Descent(style.Font);
    Place(std::move(piece), flow, wrap);
  }

  // Adds a piece to the open line, wrapping first if it does not fit. An empty line takes a piece
  // of whatever width, so a word wider than the flow overflows on its own line instead of wrapping
  // forever.
  void Place(TPiece piece, TFlow& flow, bool wrap) {
    int space = 0;
    if (flow.PendingSpace && !flow.Line.empty()) space = m_.TextWidth(spaceStyle_.Font, L" ");
    // With Left 0, Right 100, 60 used and a space of 4, a word of 36 ends exactly at 100 and
    // stays, while one of 40 would end at 104 and starts a new line. The space is then dropped.
    if (wrap && !flow.Line.empty() && flow.Left + flow.LineWidth + space + piece.Width > flow.Right) {
      FinishLine(flow);
      space = 0;
    }
    if (space) {
      TPiece gap;
      gap.IsSpace = true;
      gap.Text = L" ";
      gap.Style = spaceStyle_;
      // A space between two words of one link belongs to the link.
      if (piece.Style.Link != gap.Style.Link) gap.Style.Link = -1;
      gap.Width = space;
      gap.Ascent = m_.Ascent(spaceStyle_.Font);
      gap.Descent = m_.Descent(spaceStyle_.Font);
      flow.LineWidth = std::min(flow.LineWidth + space, kMaxExtent);
      flow.Line.push_back(std::move(gap));
    }
    flow.PendingSpace = false;
    flow.LineWidth = std::min(flow.LineWidth + piece.Width, kMaxExtent);
    flow.Line.push_back(std::move(piece));
  }

  void Image(const THtmlNode& e, const TStyle& style, TFlow& flow) {
    const std::wstring source = e.Attribute(L"src") ? *e.Attribute(L"src") : L"";
    int naturalW = 0, naturalH = 0;
    // A picture counts as available only when the callback gives it a positive size, which also
    // makes the divisions by its natural sides below valid.
    const bool available = !source.empty() && images_ && images_(source, naturalW, naturalH) && naturalW > 0 &&
                           naturalH > 0;
    int w = 0, h = 0;
    // Percentages of both width and height refer to the flow's width, because a flow has no height
    // of its own.
    const int avail = std::max(flow.Right - flow.Left, 1);
    const bool hasW = ParseLength(e.Attribute(L"width"), avail, w);
    const bool hasH = ParseLength(e.Attribute(L"height"), avail, h);
    w = std::min(w, kMaxImageSide), h = std::min(h, kMaxImageSide);
    // The alternative text goes through Text in the current style, so inside a link it remains
    // part of the link.
    if (!available && !hasW && !hasH) {
      // A picture that cannot be shown leaves its alternative text.
      if (const std::wstring* alt = e.Attribute(L"alt"); alt && !alt->empty()) Text(*alt, style, flow);
      return;
    }
    // One given side scales the other by the natural proportions: a 200 by 100 picture with width
    // 100 gets a height of 100 * 100 / 200 = 50. The product is formed in 64 bits.
    if (available) {
      if (hasW && !hasH) h = static_cast<int>(int64_t{naturalH} * w / naturalW);
      else if (hasH && !hasW) w = static_cast<int>(int64_t{naturalW} * h / naturalH);
      else if (!hasW && !hasH) w = naturalW, h = naturalH;
    }
    // A picture that is not available but has one side given reserves a square of that side.
    if (!hasW && !available) w = h;
    if (!hasH && !available) h = w;
    TPiece piece;
    piece.IsImage = true;
    piece.Source = source;
    piece.Style = style;
    // Inside a link the border defaults to 2, elsewhere to 0.
    piece.Border = IntAttribute(e, L"border", style.Link >= 0 ? 2 : 0, 0, 16);
    piece.Width = Clamp(w, 0, kMaxImageSide) + 2 * piece.Border;
    // The whole height, border included, goes above the baseline, so the picture stands on the
    // line's baseline and adds nothing below it.
    piece.Ascent = Clamp(h, 0, kMaxImageSide) + 2 * piece.Border;
    piece.Descent = 0;
    if (const std::wstring* name = e.Attribute(L"name")) AddAnchor(*name, flow);
    Place(std::move(piece), flow, true);
  }

  void Rule(const THtmlNode& e, const TStyle& style, TFlow& flow) {
    FinishLine(flow);
    Gap(flow, style.Font.Size / 2);
    const int avail = std::max(flow.Right - flow.Left, 1);
    // Preset because ParseLength leaves it alone when there is no usable width; the rule then
    // spans the flow.
    int width = avail;
    ParseLength(e.Attribute(L"width"), avail, width);
    width = std::min(width, avail);
    const int size = IntAttribute(e, L"size", 2, 1, 100);
    const int align = AlignOf(e, 1);
    // Without an align attribute a rule is centred: with Left 10, 300 available and a width of 150
    // it starts at 10 + 75 = 85.
    const int x = align == 0 ? flow.Left : align == 2 ? flow.Right - width : flow.Left + (avail - width) / 2;
    THtmlBox box;
    box.Type = THtmlBox::Kind::Rule;
    box.Box = {x, flow.Y, x + width, flow.Y + size};
    box.Color = RGB(128, 128, 128);
    COLORREF c;
    if (const std::wstring* v = e.Attribute(L"color"); v && ParseHtmlColor(*v, c)) box.Color = c;
    out_.Boxes.push_back(box);
    flow.MaxRight = std::max(flow.MaxRight, x + width);
    flow.Y = std::min(flow.Y + size, kMaxExtent);
    // The rule counts as content, so the margin below it is added in full instead of merging with
    // the one above.
    flow.LastGap = 0;
    Gap(flow, style.Font.Size / 2);
  }

  // On an open line a break just ends it; on an empty one it adds a blank line of the font's
  // height. Two breaks after a word therefore leave one blank line.
  void LineBreak(TFlow& flow, const TStyle& style) {
    if (flow.Line.empty()) {
      flow.Y = std::min(flow.Y + m_.Ascent(style.Font) + m_.Descent(style.Font), kMaxExtent);
      flow.LastGap = 0;
      return;
    }
    FinishLine(flow);
  }

  // Adjoining margins merge into the larger one: after a margin of 10, a margin of 16 adds only 6,
  // and a second 16 adds nothing. Content resets LastGap to 0 so that the next margin counts in
  // full.
  void Gap(TFlow& flow, int gap) {
    if (gap <= flow.LastGap) return;
    flow.Y = std::min(flow.Y + gap - flow.LastGap, kMaxExtent);
    flow.LastGap = gap;
  }

  // Turns the open line into runs and image boxes and moves Y below it. On an empty line it leaves
  // Y, LastGap and a waiting marker as they are, so callers may call it repeatedly without adding
  // height.
  void FinishLine(TFlow& flow) {
    while (!flow.Line.empty() && flow.Line.back().IsSpace) {
      flow.LineWidth -= flow.Line.back().Width;
      flow.Line.pop_back();
    }
    flow.PendingSpace = false;
    if (flow.Line.empty()) return;
    int ascent = 0, descent = 0;
    for (const TPiece& p : flow.Line) ascent = std::max(ascent, p.Ascent), descent = std::max(descent, p.Descent);
    const int avail = flow.Right - flow.Left;
    int x = flow.Left;
    // A line wider than the flow stays at the left edge rather than moving out beyond it. With 300
    // available and 200 used, centring shifts by 50 and right alignment by 100.
    if (flow.Align == 1 && flow.LineWidth < avail) x += (avail - flow.LineWidth) / 2;
    if (flow.Align == 2 && flow.LineWidth < avail) x += avail - flow.LineWidth;
    const int top = flow.Y, baseline = flow.Y + ascent, bottom = flow.Y + ascent + descent;
    // The marker and the content beside it share this number; TextBetween breaks lines where it
    // changes.
    const int line = line_++;
    if (!flow.Marker.empty()) {
      THtmlRun marker;
      marker.Text = flow.Marker;
      marker.Font = flow.MarkerStyle.Font;
      marker.Color = flow.MarkerStyle.Color;
      const int w = m_.TextWidth(marker.Font, marker.Text);
      // Placed from the flow's left edge, not from x, so a centred or right-aligned item keeps its
      // marker at the indent, 6 units clear of it.
      const int mx = flow.Left - w - 6;
      marker.Box = {mx, top, mx + w, bottom};
      marker.Baseline = baseline;
      marker.Line = line;
      out_.Runs.push_back(std::move(marker));
      flow.Marker.clear();
    }
    for (size_t i = 0; i < flow.Line.size(); ++i) {
      const TPiece& p = flow.Line[i];
      if (p.IsImage) {
        THtmlImageBox image;
        image.Source = p.Source;
        image.Box = {x, baseline - p.Ascent, x + p.Width, baseline};
        image.Link = p.Style.Link;
        image.Border = p.Border;
        out_.Images.push_back(std::move(image));
        x += p.Width;
        continue;
      }
      // Text pieces of one style side by side make one run.
      THtmlRun run;
      run.Text = p.Text;
      run.Font = p.Style.Font;
      run.Color = p.Style.Color;
      run.Link = p.Style.Link;
      int w = p.Width;
      // Gaps carry a style too, so words and the spaces between them merge into one run as long as
      // font, colour and link agree.
      while (i + 1 < flow.Line.size() && !flow.Line[i + 1].IsImage && flow.Line[i + 1].Style.Font == run.Font &&
             flow.Line[i + 1].Style.Color == run.Color && flow.Line[i + 1].Style.Link == run.Link) {
        ++i;
        run.Text += flow.Line[i].Text;
        w += flow.Line[i].Width;
      }
      // The box spans the full line height whatever the run's own font, so runs of one line have
      // equal tops and bottoms; the baseline tells where the text stands.
      run.Box = {x, top, x + w, bottom};
      run.Baseline = baseline;
      run.Line = line;
      out_.Runs.push_back(std::move(run));
      x += w;
    }
    flow.MaxRight = std::max(flow.MaxRight, x);
    flow.Y = std::min(bottom, kMaxExtent);
    // From here on a new margin starts from nothing.
    flow.LastGap = 0;
    flow.Line.clear();
    flow.LineWidth = 0;
  }

  // ---- tables -------------------------------------------------------------------------------

  struct TCell {
    // Points into the document's tree and does not own the node.
    const THtmlNode* Node;
    int Span = 1;
  };

  // The rows of a table: its <tr>, also inside <thead>, <tbody> and <tfoot>; cells outside a
  // row make one of their own.
  std::vector<std::vector<TCell>> Rows(const THtmlNode& table, bool& cut) {
    // Cells are collected without regard to how many columns their spans cover. The cut flag is
    // only ever set here, so the caller must clear it first.
    std::vector<std::vector<TCell>> rows;
    int cells = 0;
    // Tells whether the last row was made for loose cells. Neighbouring loose cells share such a
    // row, and a tr or a section ends it.
    bool openRow = false;
    // Cells past a limit are left out and reported through cut; the rest of the table is still
    // laid out.
    auto addCell = [&](std::vector<TCell>& row, const THtmlNode& cell) {
      if (cells >= kMaxTableCells || static_cast<int>(row.size()) >= kMaxTableColumns) {
        cut = true;
        return;
      }
      ++cells;
      row.push_back({&cell, IntAttribute(cell, L"colspan", 1, 1, kMaxTableColumns)});
    };
    // Goes down into the table sections only, so a nested table's rows are not mistaken for this
    // one's. Other children, such as a caption, yield no rows.
    std::function<void(const THtmlNode&)> visit = [&](const THtmlNode& parent) {
      for (const auto& child : parent.Children) {
        if (child->IsText) continue;
        const std::wstring& tag = child->Tag;
        if (tag == L"tbody" || tag == L"thead" || tag == L"tfoot") {
          openRow = false;
          visit(*child);
        } else if (tag == L"tr") {
          openRow = false;
          if (static_cast<int>(rows.size()) >= kMaxTableRows) {
            cut = true;
            continue;
          }
          rows.emplace_back();
          for (const auto& cell : child->Children)
            if (!cell->IsText && (cell->Tag == L"td" || cell->Tag == L"th")) addCell(rows.back(), *cell);
        } else if (tag == L"td" || tag == L"th") {
          if (!openRow) {
            if (static_cast<int>(rows.size()) >= kMaxTableRows) {
              cut = true;
              continue;
            }
            rows.emplace_back();
            openRow = true;
          }
          addCell(rows.back(), *child);
        }
      }
    };
    visit(table);
    return rows;
  }

  // The narrowest and the widest a node's content lays out (its longest word; everything on
  // one line), computed once per node.
  TContentWidth ContentWidth(const THtmlNode& node, const TStyle& style, int depth) {
    // Nested tables are asked for their widths again at each level around them; the cache keeps
    // that from multiplying the work.
    if (const auto it = widths_.find(&node); it != widths_.end()) return it->second;
    TContentWidth result;
    // The width of the current unwrapped line. The recursive visits share it, so inline elements
    // continue the line of their parent.
    int line = 0;
    std::function<void(const THtmlNode&, TStyle, int)> visit = [&](const THtmlNode& n, TStyle s, int d) {
      for (const auto& child : n.Children) {
        if (child->IsText) {
          const std::wstring& t = child->Text;
          size_t i = 0;
          while (i < t.size()) {
            if (IsHtmlSpace(t[i]) && !s.Pre) {
              line = std::min(line + m_.TextWidth(s.Font, L" "), kMaxExtent);
              ++i;
              continue;
            }
            // In preformatted text the whole line up to the newline is one unbreakable word and so
            // counts towards Min as well.
            size_t end = i;
            while (end < t.size() && (s.Pre ? t[end] != L'\n' : !IsHtmlSpace(t[end]))) ++end;
            const int w = Clamp(m_.TextWidth(s.Font, std::wstring_view(t).substr(i, end - i)), 0, kMaxExtent);
            result.Min = std::max(result.Min, w);
            line = std::min(line + w, kMaxExtent);
            result.Max = std::max(result.Max, line);
            // Stepping past the newline also guarantees progress when the line is empty and end
            // equals i.
            if (s.Pre && end < t.size()) line = 0, ++end;
            i = end;
          }
          continue;
        }
        const std::wstring& tag = child->Tag;
        TStyle cs = s;
        if (tag == L"b" || tag == L"strong" || tag == L"th") cs.Font.Bold = true;
        if (tag == L"pre") cs.Pre = true, cs.Font.Face = options_.MonoFace;
        // These start a new line, so what follows is not added to the text before.
        if (tag == L"br" || tag == L"p" || tag == L"div" || tag == L"li" || tag == L"hr") line = 0;
        if (tag == L"img") {
          int w = 0, h = 0;
          // The width attribute wins over the natural size. A percentage counts as 0 here, since
          // the width it refers to is not known yet.
          if (!ParseLength(child->Attribute(L"width"), 0, w) && images_ && child->Attribute(L"src"))
            images_(*child->Attribute(L"src"), w, h);
          w = Clamp(w, 0, kMaxImageSide);
          result.Min = std::max(result.Min, w);
          line = std::min(line + w, kMaxExtent);
          result.Max = std::max(result.Max, line);
          continue;
        }
        if (tag == L"table") {
          // A nested table is measured by its own columns. From depth 8 on it counts as 0, which
          // stops this recursion through tables.
          const TContentWidth inner = d < 8 ? TableWidths(*child, cs, d + 1) : TContentWidth{0, 0};
          result.Min = std::max(result.Min, inner.Min);
          result.Max = std::max(result.Max, inner.Max);
          line = 0;
          continue;
        }
        if (tag == L"ul" || tag == L"ol" || tag == L"blockquote") {
          // Measured separately so that the 40 of left indent is added to the content's widths
          // once.
          const TContentWidth inner = ContentWidth(*child, cs, d + 1);
          result.Min = std::max(result.Min, inner.Min + 40);
          result.Max = std::max(result.Max, inner.Max + 40);
          line = 0;
          continue;
        }
        visit(*child, cs, d + 1);
        if (tag == L"p" || tag == L"div" || tag == L"li") line = 0;
      }
    };
    visit(node, style, depth);
    widths_[&node] = result;
    return result;
  }

  // Gives an inner table's widths to the cell around it, using the same attributes and defaults as
  // TableGeometry.
  TContentWidth TableWidths(const THtmlNode& table, const TStyle& style, int depth) {
    bool cut = false;
    const auto rows = Rows(table, cut);
    const int border = IntAttribute(table, L"border", 0, 0, 32);
    const int padding = IntAttribute(table, L"cellpadding", 1, 0, 200);
    const int spacing = IntAttribute(table, L"cellspacing", 2, 0, 200);
    std::vector<TContentWidth> columns = ColumnWidths(rows, style, depth, padding, border);
    // One spacing is counted here and one with each column, so n columns get n + 1. Two columns of
    // 50 with spacing 2 and border 1 give 4 + 52 + 52 = 108.
    TContentWidth total{spacing + 2 * border, spacing + 2 * border};
    for (const TContentWidth& c : columns) total.Min += c.Min + spacing, total.Max += c.Max + spacing;
    total.Min = std::min(total.Min, kMaxExtent), total.Max = std::min(total.Max, kMaxExtent);
    int fixed = 0;
    // A width in units replaces the content's Max but cannot go below Min; a percentage is left to
    // the real layout.
    if (ParseLength(table.Attribute(L"width"), 0, fixed) && table.Attribute(L"width")->find(L'%') == std::wstring::npos)
      total.Max = std::max(total.Min, fixed);
    return total;
  }

  // Each column gets the largest needs of its cells. The number of columns is the largest sum of
  // spans in a row, limited to kMaxTableColumns; a table without rows gives an empty list.
  std::vector<TContentWidth> ColumnWidths(const std::vector<std::vector<TCell>>& rows, const TStyle& style, int depth,
                                          int padding, int border) {
    size_t count = 0;
    for (const auto& row : rows) {
      size_t n = 0;
      for (const TCell& c : row) n += static_cast<size_t>(c.Span);
      count = std::max(count, std::min<size_t>(n, kMaxTableColumns));
    }
    std::vector<TContentWidth> columns(count);
    // Padding on both sides, plus one unit per side for the cell's frame when the table has a
    // border. PlaceCell insets the content by the same amounts.
    const int extra = 2 * padding + (border ? 2 : 0);
    for (const auto& row : rows) {
      size_t column = 0;
      for (const TCell& c : row) {
        if (column >= count) break;
        // A spanning cell's width cannot be assigned to a single column, so it only advances the
        // column index.
        if (c.Span == 1) {
          TStyle cs = style;
          if (c.Node->Tag == L"th") cs.Font.Bold = true;
          TContentWidth w = ContentWidth(*c.Node, cs, depth);
          int fixed = 0;
          // A fixed cell width raises Min and pins Max to it: content of 30 to 400 with width 100
          // becomes 100 to 100, before the padding.
          if (ParseLength(c.Node->Attribute(L"width"), 0, fixed) &&
              c.Node->Attribute(L"width")->find(L'%') == std::wstring::npos)
            w.Min = std::max(w.Min, fixed), w.Max = std::max(w.Min, fixed);
          columns[column].Min = std::max(columns[column].Min, std::min(w.Min + extra, kMaxExtent));
          columns[column].Max = std::max(columns[column].Max, std::min(w.Max + extra, kMaxExtent));
        }
        column += static_cast<size_t>(c.Span);
      }
    }
    // TableGeometry relies on Max being at least Min when it shares out the difference.
    for (TContentWidth& c : columns) c.Max = std::max(c.Max, c.Min);
    return columns;
  }

  // Where a table's columns and frame go.
  struct TTableGeometry {
    int Border = 0, Padding = 0, Spacing = 0;
    std::vector<int> Widths;  // of each column
    int Width = 0;            // of the whole table
    int Left = 0;
  };

  // A cell laid out at the top of its row: the ranges of what it added, to move it down later.
  struct TPlacedCell {
    // Half-open index ranges into the output lists. Indices remain valid when the vectors grow,
    // which pointers would not.
    size_t Runs, RunsEnd, Images, ImagesEnd, Boxes, BoxesEnd;
    int Fill;  // index of the cell's fill box; -1 for none
    int X, Width, Height;
    int VAlign;  // 0 top, 1 middle, 2 bottom
  };

  // The columns share what the table may take by their content's widths.
  TTableGeometry TableGeometry(const THtmlNode& table, const std::vector<std::vector<TCell>>& rows,
                               const TStyle& style, const TFlow& flow, int depth) {
    TTableGeometry g;
    g.Border = IntAttribute(table, L"border", 0, 0, 32);
    g.Padding = IntAttribute(table, L"cellpadding", 1, 0, 200);
    g.Spacing = IntAttribute(table, L"cellspacing", 2, 0, 200);
    const int avail = std::max(flow.Right - flow.Left, 1);
    std::vector<TContentWidth> columns = ColumnWidths(rows, style, depth, g.Padding, g.Border);
    const int n = static_cast<int>(columns.size());
    // What the table needs besides its columns: the spacing around and between them and the outer
    // border on both sides.
    const int64_t chrome = int64_t{g.Spacing} * (n + 1) + 2 * g.Border;
    int64_t sumMin = 0, sumMax = 0;
    for (const TContentWidth& c : columns) sumMin += c.Min, sumMax += c.Max;
    int wanted = 0;
    const bool hasWidth = ParseLength(table.Attribute(L"width"), avail, wanted);
    // A width attribute is obeyed unless the content needs more. Without one the table takes its
    // content's Max, limited to the available width but not below the minimum. With sums of 100
    // and 500, chrome 8 and 300 available, the target is 300.
    const int64_t target = hasWidth ? std::max<int64_t>(wanted, sumMin + chrome)
                                    : std::min<int64_t>(sumMax + chrome, std::max<int64_t>(avail, sumMin + chrome));
    const int64_t inner = std::max<int64_t>(target - chrome, 0);
    g.Widths.resize(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      // Room beyond the sum of Max is shared in proportion to Max, or equally if all are 0.
      // Otherwise each column gets Min plus a share of the rest: columns of 40 to 100 and 60 to
      // 400 with 292 inside get 40 + 60 * 192 / 400 = 68 and 60 + 340 * 192 / 400 = 223.
      int64_t w = columns[i].Min;
      if (inner >= sumMax && sumMax > 0) w = columns[i].Max * inner / sumMax;
      else if (inner >= sumMax) w = inner / std::max(n, 1);
      else if (sumMax > sumMin) w = columns[i].Min + (columns[i].Max - columns[i].Min) * (inner - sumMin) / (sumMax - sumMin);
      g.Widths[i] = Clamp(w, 0, kMaxExtent);
    }
    // Summed anew from the final widths, because the divisions round down: the 68 and 223 above
    // make 291, not 292.
    g.Width = Clamp(chrome, 0, kMaxExtent);
    for (int w : g.Widths) g.Width = std::min(g.Width + w, kMaxExtent);
    // A table inherits centring from its surroundings but not right alignment; that needs its own
    // align attribute.
    const int align = AlignOf(table, style.Align == 1 ? 1 : 0);
    g.Left = flow.Left;
    if (align == 1 && g.Width < avail) g.Left += (avail - g.Width) / 2;
    if (align == 2 && g.Width < avail) g.Left += avail - g.Width;
    return g;
  }

  // Lays one cell out at (X, Y) with Width; its fill box goes in first, under its content.
  TPlacedCell PlaceCell(const TCell& c, int x, int w, int y, const TStyle& style, const TTableGeometry& g,
                        TFlow& flow, int depth) {
    TStyle cs = style;
    // Cells do not inherit the table's alignment: th starts centred and td at the left.
    cs.Align = AlignOf(*c.Node, c.Node->Tag == L"th" ? 1 : 0);
    if (c.Node->Tag == L"th") cs.Font.Bold = true;
    TPlacedCell p{};
    p.Fill = -1;
    p.X = x, p.Width = w, p.VAlign = 1;
    if (const std::wstring* v = c.Node->Attribute(L"valign")) {
      const std::wstring va = LowerCase(Trim(*v));
      p.VAlign = va == L"top" ? 0 : va == L"bottom" ? 2 : 1;
    }
    // The cell's fill goes under its content; its size is known once the row's is.
    COLORREF fill;
    if (const std::wstring* v = c.Node->Attribute(L"bgcolor"); v && ParseHtmlColor(*v, fill)) {
      // The index is kept so that AlignRowCells can fill in the rectangle later; pushing the box
      // now puts it before the cell's content in the list.
      p.Fill = static_cast<int>(out_.Boxes.size());
      out_.Boxes.push_back({THtmlBox::Kind::Fill, {}, fill, 0});
    }
    // Taken after the fill was pushed, so the vertical shift does not move the fill, which covers
    // the whole cell.
    p.Runs = out_.Runs.size(), p.Images = out_.Images.size(), p.Boxes = out_.Boxes.size();
    // A fresh flow keeps the cell's open line, margins and marker apart from those around the
    // table.
    TFlow cell;
    const int pad = g.Padding + (g.Border ? 1 : 0);
    cell.Left = x + pad;
    cell.Right = std::max(x + w - pad, cell.Left + 1);
    cell.Y = y + pad;
    cell.Align = cs.Align;
    // Gap ignores margins up to this value, and the first finished content resets it to 0.
    cell.LastGap = INT_MAX / 2;  // no margin at a cell's top
    Walk(*c.Node, cs, cell, depth + 1);
    // The last line must be out before the end indices and the height are read.
    FinishLine(cell);
    p.RunsEnd = out_.Runs.size(), p.ImagesEnd = out_.Images.size(), p.BoxesEnd = out_.Boxes.size();
    // Includes the padding above and below, so a cell without content is still two paddings high.
    p.Height = std::min(cell.Y - y + pad, kMaxExtent);
    // Content that overflows its cell still counts towards the page's width.
    flow.MaxRight = std::max(flow.MaxRight, cell.MaxRight + pad);
    return p;
  }

  // Each cell's content moves to its vertical place; its fill and frame take the row's height.
  void AlignRowCells(const std::vector<TPlacedCell>& placed, int y, int rowHeight, int border) {
    for (const TPlacedCell& p : placed) {
      // For a cell 20 high in a row of 60, middle moves the content down by 20 and bottom by 40.
      const int dy = p.VAlign == 0 ? 0 : p.VAlign == 2 ? rowHeight - p.Height : (rowHeight - p.Height) / 2;
      if (dy) {
        // Box and baseline must move together, or the text would be drawn away from its box.
        for (size_t r = p.Runs; r < p.RunsEnd; ++r) OffsetRect(&out_.Runs[r].Box, 0, dy), out_.Runs[r].Baseline += dy;
        for (size_t r = p.Images; r < p.ImagesEnd; ++r) OffsetRect(&out_.Images[r].Box, 0, dy);
        // These boxes include rules and the fills and frames of nested tables, which travel with
        // the cell.
        for (size_t r = p.Boxes; r < p.BoxesEnd; ++r) OffsetRect(&out_.Boxes[r].Box, 0, dy);
      }
      const RECT cellRect{p.X, y, p.X + p.Width, y + rowHeight};
      if (p.Fill >= 0) out_.Boxes[static_cast<size_t>(p.Fill)].Box = cellRect;
      // Whatever the table's border, a cell's frame is one unit thick. It takes the row's height,
      // so frames in a row line up.
      if (border) out_.Boxes.push_back({THtmlBox::Kind::Frame, cellRect, RGB(128, 128, 128), 1});
    }
  }

  // One row at Y; gives the Y of the next.
  int TableRow(const std::vector<TCell>& row, const TTableGeometry& g, const TStyle& style, TFlow& flow, int y,
               int depth) {
    // The first column starts inside the outer border and one spacing.
    int x = g.Left + g.Border + g.Spacing;
    int rowHeight = 0;
    std::vector<TPlacedCell> placed;
    size_t column = 0;
    for (const TCell& c : row) {
      if (column >= g.Widths.size()) break;
      int w = 0;
      // A spanning cell also covers the spacing between its columns: 50 and 60 with spacing 2 give
      // 112. A span that runs past the last column is cut there.
      for (int k = 0; k < c.Span && column < g.Widths.size(); ++k, ++column) w += g.Widths[column] + (k ? g.Spacing : 0);
      const TPlacedCell p = PlaceCell(c, x, w, y, style, g, flow, depth);
      rowHeight = std::max(rowHeight, p.Height);
      placed.push_back(p);
      x = std::min(x + w + g.Spacing, kMaxExtent);
    }
    // Possible only now, since the row's height is the largest of its cells' heights.
    AlignRowCells(placed, y, rowHeight, g.Border);
    return std::min(y + rowHeight + g.Spacing, kMaxExtent);
  }

  // Lays the table out as a block in the flow, row by row from the current Y, then moves the flow
  // below it.
  void Table(const THtmlNode& table, TStyle style, TFlow& flow, int depth) {
    FinishLine(flow);
    bool cut = false;
    const auto rows = Rows(table, cut);
    // Reported only here, where content is really left out, and not when a table is merely
    // measured.
    if (cut) out_.Truncated = true;
    const TTableGeometry g = TableGeometry(table, rows, style, flow, depth);
    COLORREF tableFill = 0;
    const bool filled = table.Attribute(L"bgcolor") && ParseHtmlColor(*table.Attribute(L"bgcolor"), tableFill);
    // The table's fill belongs under the boxes of its cells, but its height is known only after
    // the rows. It is therefore inserted at this position afterwards. Cells of this table are
    // finished by then, and the fill index of a surrounding cell lies before this position, so the
    // insertion shifts no index still in use.
    const size_t fillAt = out_.Boxes.size();
    const int top = flow.Y;
    int y = top + g.Border + g.Spacing;
    for (const auto& row : rows) y = TableRow(row, g, style, flow, y, depth);
    const int bottom = std::min(y + g.Border, kMaxExtent);
    const int left = g.Left;
    if (filled)
      out_.Boxes.insert(out_.Boxes.begin() + static_cast<std::ptrdiff_t>(fillAt),
                        {THtmlBox::Kind::Fill, {left, top, left + g.Width, bottom}, tableFill, 0});
    if (g.Border)
      out_.Boxes.push_back({THtmlBox::Kind::Frame, {left, top, left + g.Width, bottom}, RGB(128, 128, 128), g.Border});
    flow.MaxRight = std::max(flow.MaxRight, left + g.Width);
    flow.Y = bottom;
    // The table counts as content, so a margin after it is added in full.
    flow.LastGap = 0;
  }

  // To be called before Walk, since a link takes its colour when it opens; a body element may
  // still replace it.
  void SetLinkColor(COLORREF c) { linkColor_ = c; }

 private:
  THtmlLayout& out_;
  IHtmlMeasurer& m_;
  const THtmlImageSize& images_;
  const THtmlLayoutOptions& options_;
  COLORREF linkColor_ = 0;
  // Style of the latest white space; Place reads it only while a space is pending.
  TStyle spaceStyle_;
  // Runs through the whole layout, cells included, so lines in different cells have different
  // numbers.
  int line_ = 0;
  int listDepth_ = 0;
  // Results of ContentWidth by node, valid for this layout run.
  std::unordered_map<const THtmlNode*, TContentWidth> widths_;
};

}  // namespace

// Accepts the listed names and 3 or 6 hex digits, with or without "#", in either letter case. On
// false the colour is left as it was, so callers can keep a default in it.
bool ParseHtmlColor(std::wstring_view text, COLORREF& color) {
  const std::wstring t = LowerCase(Trim(text));
  struct TNamed {
    const wchar_t* Name;
    COLORREF Color;
  };
  static constexpr TNamed kNames[] = {
      {L"black", RGB(0, 0, 0)},       {L"silver", RGB(192, 192, 192)}, {L"gray", RGB(128, 128, 128)},
      {L"grey", RGB(128, 128, 128)},  {L"white", RGB(255, 255, 255)},  {L"maroon", RGB(128, 0, 0)},
      {L"red", RGB(255, 0, 0)},       {L"purple", RGB(128, 0, 128)},   {L"fuchsia", RGB(255, 0, 255)},
      {L"green", RGB(0, 128, 0)},     {L"lime", RGB(0, 255, 0)},       {L"olive", RGB(128, 128, 0)},
      {L"yellow", RGB(255, 255, 0)},  {L"navy", RGB(0, 0, 128)},       {L"blue", RGB(0, 0, 255)},
      {L"teal", RGB(0, 128, 128)},    {L"aqua", RGB(0, 255, 255)},     {L"orange", RGB(255, 165, 0)},
  };
  for (const TNamed& n : kNames)
    if (t == n.Name) {
      color = n.Color;
      return true;
    }
  std::wstring_view hex = t;
  if (!hex.empty() && hex[0] == L'#') hex.remove_prefix(1);
  if (hex.size() != 6 && hex.size() != 3) return false;
  uint32_t v = 0;
  for (wchar_t c : hex) {
    int d = -1;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  if (hex.size() == 3) {
    // Each digit is doubled by multiplying by 17, so 15 becomes 255: "f80" gives 255, 136, 0, the
    // same as "ff8800".
    const uint32_t r = (v >> 8) & 0xF, g = (v >> 4) & 0xF, b = v & 0xF;
    color = RGB(r * 17, g * 17, b * 17);
  } else {
    // The text has red first, while a COLORREF keeps red in its lowest byte, so the parts go
    // through RGB instead of being stored as read.
    color = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  }
  return true;
}

// Expects a point in the layout's own coordinates and gives the first link with a rectangle under
// it, or -1. PtInRect excludes the right and bottom edges, so a point where two runs meet belongs
// to one of them.
int THtmlLayout::LinkAt(POINT pt) const {
  for (size_t i = 0; i < Links.size(); ++i)
    for (const RECT& r : Links[i].Rects)
      if (PtInRect(&r, pt)) return static_cast<int>(i);
  return -1;
}

// Gives the text from firstChar of the first run up to, but not including, lastChar of the last.
// Ends past the text are cut back, and ends in reverse order give an empty text. With runs "Hello
// " and "world" on one line, 0, 2, 1, 3 gives "llo wor".
std::wstring THtmlLayout::TextBetween(size_t first, size_t firstChar, size_t last, size_t lastChar) const {
  std::wstring out;
  if (Runs.empty() || first >= Runs.size()) return out;
  last = std::min(last, Runs.size() - 1);
  for (size_t i = first; i <= last; ++i) {
    const THtmlRun& run = Runs[i];
    // One break per change of line number, however much blank space lies between the lines.
    if (i > first && run.Line != Runs[i - 1].Line) out += L"\r\n";
    const size_t from = i == first ? std::min(firstChar, run.Text.size()) : 0;
    const size_t to = i == last ? std::min(lastChar, run.Text.size()) : run.Text.size();
    if (to > from) out.append(run.Text, from, to - from);
  }
  return out;
}

THtmlLayout LayoutHtml(const THtmlDocument& document, int width, IHtmlMeasurer& measurer,
                       const THtmlImageSize& imageSize, const THtmlLayoutOptions& options) {
  THtmlLayout out;
  out.Background = options.Background;
  TLayoutEngine engine(out, measurer, imageSize, options);
  engine.SetLinkColor(options.LinkColor);
  TLayoutEngine::TFlow flow;
  flow.Left = options.MarginWidth;
  // Keeps the flow at least one unit wide when the margins use up the window.
  flow.Right = std::max(width - options.MarginWidth, flow.Left + 1);
  flow.Y = options.MarginHeight;
  flow.LastGap = INT_MAX / 2;  // the page's first margin is the page margin
  TStyle style;
  style.Font = options.BaseFont;
  // Bounded at the start because margins, headings and relative sizes are all derived from it.
  style.Font.Size = Clamp(style.Font.Size, 1, kMaxFontSize);
  style.Color = options.TextColor;
  engine.Walk(document.Root, style, flow, 0);
  // Text after the last block is still in the open line and would be lost without this.
  engine.FinishLine(flow);
  // Done after the walk, because vertical alignment in table cells moves runs and images after
  // they are made. A link broken over several lines gets a rectangle for each part.
  for (const THtmlRun& run : out.Runs)
    if (run.Link >= 0) out.Links[static_cast<size_t>(run.Link)].Rects.push_back(run.Box);
  for (const THtmlImageBox& image : out.Images)
    if (image.Link >= 0) out.Links[static_cast<size_t>(image.Link)].Rects.push_back(image.Box);
  // Never narrower than asked for, but wider when something overflowed, so that the overflow can
  // be reached by scrolling.
  out.Width = std::max(width, flow.MaxRight + options.MarginWidth);
  out.Height = flow.Y + options.MarginHeight;
  return out;
}

THtmlLayout LayoutHtml(const THtmlDocument& document, int width, IHtmlMeasurer& measurer,
                       const THtmlImageSize& imageSize) {
  // Static because the engine refers to the options instead of copying them, and one shared set
  // serves each call.
  static const THtmlLayoutOptions defaults;
  return LayoutHtml(document, width, measurer, imageSize, defaults);
}

}  // namespace zov
