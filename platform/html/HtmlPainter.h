// Drawing a laid-out page with GDI: the measurer the layout uses on the screen (fonts made once
// and kept), the painting of runs, images, rules and table frames with a selection and a hot
// link, and the mapping of points to text positions for selecting.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "platform/html/HtmlLayout.h"
#include "platform/imaging/Imaging.h"
#include "platform/win/WinHandles.h"

namespace zov {

class TGdiHtmlMeasurer final : public IHtmlMeasurer {
 public:
  explicit TGdiHtmlMeasurer(BYTE charset = DEFAULT_CHARSET);
  ~TGdiHtmlMeasurer();
  TGdiHtmlMeasurer(const TGdiHtmlMeasurer&) = delete;
  TGdiHtmlMeasurer& operator=(const TGdiHtmlMeasurer&) = delete;
  int TextWidth(const THtmlFont& font, std::wstring_view text) override;
  int Ascent(const THtmlFont& font) override;
  int Descent(const THtmlFont& font) override;
  // The font's GDI object (owned here).
  HFONT Font(const THtmlFont& font);
  void SetCharset(BYTE charset);

 private:
  struct TEntry {
    UniqueGdiObject Handle;
    int Ascent = 0, Descent = 0;
  };
  TEntry& Entry(const THtmlFont& font);
  using TKey = std::tuple<std::wstring, int, int>;
  std::map<TKey, TEntry> fonts_;
  HDC dc_;
  BYTE charset_;
};

// A place in the text: a run and a character of it (its length is the place after it).
struct THtmlTextPosition {
  size_t Run = 0;
  size_t Char = 0;
  auto operator<=>(const THtmlTextPosition&) const = default;
};

// The text position nearest to a point of the page.
THtmlTextPosition HtmlTextPositionAt(const THtmlLayout& layout, POINT pt, IHtmlMeasurer& measurer);

struct THtmlPaintState {
  POINT Origin{};  // where the page's (0, 0) lies in the device context
  bool HasSelection = false;
  THtmlTextPosition SelectionStart, SelectionEnd;  // start before end
  int HotLink = -1;
  COLORREF HotColor = RGB(255, 0, 0);
  std::function<const Bitmap32*(const std::wstring& source)> Image;
};

// Paints the part of the page inside Clip (device coordinates).
void PaintHtmlLayout(HDC dc, const RECT& clip, const THtmlLayout& layout, TGdiHtmlMeasurer& measurer,
                     const THtmlPaintState& state);

}  // namespace zov
