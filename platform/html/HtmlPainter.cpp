/*
 * Draws a finished layout with GDI and maps points back to places in its text. The measurer keeps
 * one cache of fonts that serves measuring, painting and hit testing alike, so the widths that
 * place the highlight are those that find its ends. Painting goes from back to front: background,
 * boxes, images, then text with its selected part on top. A layout is in page coordinates;
 * painting adds state.Origin to them, while HtmlTextPositionAt takes a point that is already
 * relative to the page.
 */
#include "platform/html/HtmlPainter.h"

#include <algorithm>

namespace zov {

namespace {

// Packs the four style flags into one number for the key of the font cache: bold with underline
// gives 1 + 4 = 5, and no two combinations share a value.
int StyleBits(const THtmlFont& f) { return (f.Bold ? 1 : 0) | (f.Italic ? 2 : 0) | (f.Underline ? 4 : 0) | (f.Strike ? 8 : 0); }

// Runs that are markers of list items sit outside the text a selection walks.
int PrefixWidth(IHtmlMeasurer& m, const THtmlRun& run, size_t chars) {
  return chars == 0 ? 0 : m.TextWidth(run.Font, std::wstring_view(run.Text).substr(0, std::min(chars, run.Text.size())));
}

// With characters 10 wide, Box.left 0 and X 14, the middles lie at 5, 15 and 25, so the result is
// 1, the boundary nearest to X. Right of the last middle it is the length of the text.
size_t CharAt(IHtmlMeasurer& m, const THtmlRun& run, int x) {
  // The character whose middle lies right of X: a binary search over prefix widths.
  size_t lo = 0, hi = run.Text.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const int left = PrefixWidth(m, run, mid), right = PrefixWidth(m, run, mid + 1);
    if (run.Box.left + (left + right) / 2 <= x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

}  // namespace

TGdiHtmlMeasurer::TGdiHtmlMeasurer(BYTE charset) : dc_(CreateCompatibleDC(nullptr)), charset_(charset) {}

TGdiHtmlMeasurer::~TGdiHtmlMeasurer() {
  if (dc_) DeleteDC(dc_);
}

// The cached fonts were made with the old character set, so they are dropped. This also ends the
// life of every handle that Font gave out.
void TGdiHtmlMeasurer::SetCharset(BYTE charset) {
  if (charset == charset_) return;
  charset_ = charset;
  fonts_.clear();
}

// The reference holds until the cache is cleared, which a new character set or a new font on top
// of 64 does. Adding to a std::map does not move the other entries.
TGdiHtmlMeasurer::TEntry& TGdiHtmlMeasurer::Entry(const THtmlFont& font) {
  TKey key{font.Face, font.Size, StyleBits(font)};
  if (const auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  // A page names few fonts; one that names many only makes them again.
  if (fonts_.size() >= 64) fonts_.clear();
  LOGFONTW lf{};
  // A negative height asks GDI for the character height; a positive one would mean the cell
  // height, which includes the internal leading.
  lf.lfHeight = -std::clamp(font.Size, 1, 1000);
  lf.lfWeight = font.Bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = font.Italic;
  lf.lfUnderline = font.Underline;
  lf.lfStrikeOut = font.Strike;
  lf.lfCharSet = charset_;
  lf.lfQuality = DEFAULT_QUALITY;
  lstrcpynW(lf.lfFaceName, font.Face.c_str(), LF_FACESIZE);
  TEntry entry;
  entry.Handle.reset(CreateFontIndirectW(&lf));
  TEXTMETRICW tm{};
  if (dc_ && entry.Handle) {
    HGDIOBJ old = SelectObject(dc_, entry.Handle.get());
    GetTextMetricsW(dc_, &tm);
    SelectObject(dc_, old);
  }
  // Without a device context or a font the metrics stay zero and are estimated from the size: 16
  // gives 12 above the baseline and 3 below.
  entry.Ascent = tm.tmAscent > 0 ? tm.tmAscent : font.Size * 4 / 5;
  entry.Descent = tm.tmDescent > 0 ? tm.tmDescent : font.Size / 5;
  return fonts_.emplace(std::move(key), std::move(entry)).first->second;
}

HFONT TGdiHtmlMeasurer::Font(const THtmlFont& font) { return static_cast<HFONT>(Entry(font).Handle.get()); }

int TGdiHtmlMeasurer::TextWidth(const THtmlFont& font, std::wstring_view text) {
  if (text.empty() || !dc_) return 0;
  TEntry& e = Entry(font);
  HGDIOBJ old = SelectObject(dc_, e.Handle.get());
  SIZE size{};
  // GDI measures at most 32767 characters of one call.
  int total = 0;
  // A text of 20000 characters is measured as 8192, 8192 and 3616, and the widths are added up.
  for (size_t at = 0; at < text.size(); at += 8192) {
    const size_t n = std::min<size_t>(8192, text.size() - at);
    GetTextExtentPoint32W(dc_, text.data() + at, static_cast<int>(n), &size);
    total += size.cx;
  }
  SelectObject(dc_, old);
  return total;
}

int TGdiHtmlMeasurer::Ascent(const THtmlFont& font) { return Entry(font).Ascent; }
int TGdiHtmlMeasurer::Descent(const THtmlFont& font) { return Entry(font).Descent; }

THtmlTextPosition HtmlTextPositionAt(const THtmlLayout& layout, POINT pt, IHtmlMeasurer& measurer) {
  const auto& runs = layout.Runs;
  if (runs.empty()) return {};
  // The run under the point, else the nearest on the point's line, else the next line's start.
  const THtmlRun* lineFirst = nullptr;
  size_t lineFirstIndex = 0, lineLastIndex = 0;
  bool onLine = false;
  for (size_t i = 0; i < runs.size(); ++i) {
    const THtmlRun& r = runs[i];
    if (pt.y < r.Box.top || pt.y >= r.Box.bottom) continue;
    if (pt.x >= r.Box.left && pt.x < r.Box.right) return {i, CharAt(measurer, r, pt.x)};
    // Lines can share a height, as in neighbouring table cells. A later one replaces the earlier
    // unless the point lies left of where the earlier starts. With lines starting at 0 and 200 and
    // a point in the gap at 150, the second is taken and its start returned.
    if (!onLine || r.Line != lineFirst->Line) {
      if (onLine && pt.x < lineFirst->Box.left) break;
      lineFirst = &r, lineFirstIndex = i, onLine = true;
    }
    lineLastIndex = i;
  }
  if (onLine) {
    for (size_t i = lineFirstIndex; i <= lineLastIndex; ++i)
      if (runs[i].Line == lineFirst->Line && pt.x < runs[i].Box.left) return {i, 0};
    return {lineLastIndex, runs[lineLastIndex].Text.size()};
  }
  for (size_t i = 0; i < runs.size(); ++i)
    if (runs[i].Box.top > pt.y) return {i, 0};
  return {runs.size() - 1, runs.back().Text.size()};
}

void PaintHtmlLayout(HDC dc, const RECT& clip, const THtmlLayout& layout, TGdiHtmlMeasurer& measurer,
                     const THtmlPaintState& state) {
  const int ox = state.Origin.x, oy = state.Origin.y;
  auto visible = [&](const RECT& r) {
    return r.right + ox >= clip.left && r.left + ox <= clip.right && r.bottom + oy >= clip.top && r.top + oy <= clip.bottom;
  };
  auto moved = [&](RECT r) {
    OffsetRect(&r, ox, oy);
    return r;
  };
  {
    UniqueGdiObject brush(CreateSolidBrush(layout.Background));
    FillRect(dc, &clip, static_cast<HBRUSH>(brush.get()));
  }
  for (const THtmlBox& box : layout.Boxes) {
    if (!visible(box.Box)) continue;
    const RECT r = moved(box.Box);
    if (box.Type == THtmlBox::Kind::Fill) {
      UniqueGdiObject brush(CreateSolidBrush(box.Color));
      FillRect(dc, &r, static_cast<HBRUSH>(brush.get()));
    } else if (box.Type == THtmlBox::Kind::Rule) {
      RECT edge = r;
      DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
    } else {
      UniqueGdiObject brush(CreateSolidBrush(box.Color));
      RECT edge = r;
      // The frame is drawn as nested outlines one pixel wide. The loop ends once the rectangle has
      // shrunk to nothing, however large the thickness.
      for (int i = 0; i < box.Thickness && edge.right > edge.left && edge.bottom > edge.top; ++i) {
        FrameRect(dc, &edge, static_cast<HBRUSH>(brush.get()));
        InflateRect(&edge, -1, -1);
      }
    }
  }
  for (const THtmlImageBox& image : layout.Images) {
    if (!visible(image.Box)) continue;
    RECT r = moved(image.Box);
    if (image.Border) {
      UniqueGdiObject brush(CreateSolidBrush(image.Link >= 0 && image.Link == state.HotLink ? state.HotColor
                                                                                            : RGB(0, 0, 238)));
      RECT edge = r;
      for (int i = 0; i < image.Border; ++i) {
        FrameRect(dc, &edge, static_cast<HBRUSH>(brush.get()));
        InflateRect(&edge, -1, -1);
      }
      // The picture is fitted into what the border leaves.
      r = edge;
    }
    const Bitmap32* bitmap = state.Image ? state.Image(image.Source) : nullptr;
    if (bitmap && !bitmap->Empty()) {
      DrawBitmap32(dc, *bitmap, r);
    } else {
      RECT edge = r;
      DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
    }
  }
  SetBkMode(dc, TRANSPARENT);
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT), highlightText = GetSysColor(COLOR_HIGHLIGHTTEXT);
  for (size_t i = 0; i < layout.Runs.size(); ++i) {
    const THtmlRun& run = layout.Runs[i];
    if (!visible(run.Box)) continue;
    HGDIOBJ old = SelectObject(dc, measurer.Font(run.Font));
    const COLORREF color = run.Link >= 0 && run.Link == state.HotLink ? state.HotColor : run.Color;
    const int baseline = run.Baseline + oy;
    const int ascent = measurer.Ascent(run.Font);
    SetTextColor(dc, color);
    ExtTextOutW(dc, run.Box.left + ox, baseline - ascent, 0, nullptr, run.Text.c_str(),
                static_cast<UINT>(run.Text.size()), nullptr);
    // A selection from run 2, character 3 to run 4, character 5 covers run 2 from 3 on, all of run
    // 3 and run 4 up to 5. The run is already drawn in its own colour, so the band is painted over
    // it and the selected part drawn again.
    if (state.HasSelection && state.SelectionStart.Run <= i && i <= state.SelectionEnd.Run) {
      const size_t from = i == state.SelectionStart.Run ? state.SelectionStart.Char : 0;
      const size_t to = i == state.SelectionEnd.Run ? std::min(state.SelectionEnd.Char, run.Text.size()) : run.Text.size();
      if (to > from) {
        const int x1 = run.Box.left + PrefixWidth(measurer, run, from), x2 = run.Box.left + PrefixWidth(measurer, run, to);
        RECT band{x1 + ox, run.Box.top + oy, x2 + ox, run.Box.bottom + oy};
        UniqueGdiObject brush(CreateSolidBrush(highlight));
        FillRect(dc, &band, static_cast<HBRUSH>(brush.get()));
        SetTextColor(dc, highlightText);
        ExtTextOutW(dc, x1 + ox, baseline - ascent, ETO_CLIPPED, &band, run.Text.c_str() + from,
                    static_cast<UINT>(to - from), nullptr);
      }
    }
    // The font leaves the device context before the next run asks for its own, because that
    // request may clear the cache, and GDI does not delete a font properly while it is selected.
    SelectObject(dc, old);
  }
}

}  // namespace zov
