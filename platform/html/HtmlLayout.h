// Block and inline layout of a parsed page into what the viewer draws: positioned text runs,
// image boxes, rules, table frames and fills, link rectangles and anchors. A pure function of
// the document, a width, a font measurer and the images' sizes, so that it is tested without
// a window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/HtmlParser.h"

namespace zov {

struct THtmlFont {
  std::wstring Face;
  int Size = 16;  // the character height in pixels
  bool Bold = false, Italic = false, Underline = false, Strike = false;
  bool operator==(const THtmlFont&) const = default;
};

// Measures text of a font (the viewer's over GDI, the tests' a fixed-pitch fake).
class IHtmlMeasurer {
 public:
  virtual int TextWidth(const THtmlFont& font, std::wstring_view text) = 0;
  virtual int Ascent(const THtmlFont& font) = 0;
  virtual int Descent(const THtmlFont& font) = 0;

 protected:
  ~IHtmlMeasurer() = default;
};

// The natural size of the picture an <img> names (its src as written); false when it cannot
// be shown.
using THtmlImageSize = std::function<bool(const std::wstring& source, int& width, int& height)>;

struct THtmlLayoutOptions {
  THtmlFont BaseFont{L"Times New Roman", 16};
  std::wstring MonoFace = L"Courier New";
  COLORREF TextColor = RGB(0, 0, 0);
  COLORREF Background = RGB(255, 255, 255);
  COLORREF LinkColor = RGB(0, 0, 238);
  int MarginWidth = 8, MarginHeight = 8;
};

struct THtmlRun {
  std::wstring Text;
  THtmlFont Font;
  COLORREF Color = 0;
  RECT Box{};        // the line's height around the text
  int Baseline = 0;  // y of the baseline
  int Link = -1;     // index into THtmlLayout::Links
  int Line = 0;      // runs of one line share it (copying puts line breaks between lines)
};

struct THtmlImageBox {
  std::wstring Source;  // the src as written
  RECT Box{};
  int Link = -1;
  int Border = 0;
};

struct THtmlBox {
  enum class Kind { Fill, Frame, Rule };
  Kind Type = Kind::Fill;
  RECT Box{};
  COLORREF Color = 0;
  int Thickness = 1;  // of a frame
};

struct THtmlLink {
  std::wstring Href;
  std::vector<RECT> Rects;  // each run and image of the link
};

struct THtmlAnchor {
  std::wstring Name;
  int Y = 0;
};

struct THtmlLayout {
  std::vector<THtmlRun> Runs;  // in reading order
  std::vector<THtmlImageBox> Images;
  std::vector<THtmlBox> Boxes;  // drawn before images and text, in order
  std::vector<THtmlLink> Links;
  std::vector<THtmlAnchor> Anchors;
  COLORREF Background = RGB(255, 255, 255);
  int Width = 0, Height = 0;  // the extent of everything laid out, margins included
  bool Truncated = false;     // a table was larger than the layout takes

  // The link under a point; -1 when none.
  int LinkAt(POINT pt) const;
  // The text of the runs from run First, character FirstChar to run Last, character LastChar
  // (exclusive), a line break between lines.
  std::wstring TextBetween(size_t first, size_t firstChar, size_t last, size_t lastChar) const;
};

THtmlLayout LayoutHtml(const THtmlDocument& document, int width, IHtmlMeasurer& measurer,
                       const THtmlImageSize& imageSize, const THtmlLayoutOptions& options);
// With the default options (and no pictures).
THtmlLayout LayoutHtml(const THtmlDocument& document, int width, IHtmlMeasurer& measurer,
                       const THtmlImageSize& imageSize = {});

// A colour as pages write it ("#rrggbb", "#rgb", "rrggbb" or one of the HTML 4 names); false
// when it is none.
bool ParseHtmlColor(std::wstring_view text, COLORREF& color);

}  // namespace zov
