// Pages the HTML viewer shows (readme, index and licence pages of a setup's media): decoded by
// their charset, parsed and laid out as the viewer does, with a measurer that needs no display.
#include <algorithm>

#include "platform/html/HtmlLayout.h"
#include "platform/html/HtmlParser.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

// A fixed-pitch font: the layout's arithmetic is what is under test, not the font engine's.
class TFixedMeasurer final : public IHtmlMeasurer {
 public:
  int TextWidth(const THtmlFont& font, std::wstring_view text) override {
    return static_cast<int>(std::min<size_t>(text.size(), 1 << 20)) * (font.Size / 2 + 1);
  }
  int Ascent(const THtmlFont& font) override { return font.Size * 3 / 4; }
  int Descent(const THtmlFont& font) override { return font.Size / 4 + 1; }
};

void Initialize() {}

uint64_t Run(std::span<const uint8_t> input) {
  const std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size());
  const THtmlDocument doc = ParseHtml(DecodeHtmlBytes(bytes));
  if (doc.ElementCount > THtmlLimits{}.MaxElements) ReportFinding("more elements than the bound");
  TFixedMeasurer measurer;
  // Every picture "exists", at a size taken from its name, so that image boxes are laid out too.
  const THtmlImageSize images = [](const std::wstring& src, int& w, int& h) {
    w = static_cast<int>(src.size() * 7 % 5000);
    h = static_cast<int>(src.size() * 13 % 5000);
    return !src.empty();
  };
  const THtmlLayout layout = LayoutHtml(doc, 480, measurer, images);
  for (const THtmlRun& run : layout.Runs)
    if (run.Box.right < run.Box.left || run.Box.bottom < run.Box.top) ReportFinding("a run of negative size");
  for (const THtmlLink& link : layout.Links)
    for (const RECT& r : link.Rects)
      if (r.right < r.left) ReportFinding("a link rectangle of negative width");
  uint64_t outcome = MixOutcome(CoarseCount(doc.ElementCount), doc.Truncated);
  outcome = MixOutcome(outcome, doc.HasRefresh);
  outcome = MixOutcome(outcome, CoarseCount(layout.Runs.size()));
  outcome = MixOutcome(outcome, CoarseCount(layout.Images.size()));
  outcome = MixOutcome(outcome, CoarseCount(layout.Boxes.size()));
  outcome = MixOutcome(outcome, CoarseCount(layout.Links.size()));
  return MixOutcome(outcome, CoarseCount(static_cast<uint64_t>(std::max(layout.Height, 0))));
}

}  // namespace

ZOV_FUZZ_TARGET(HtmlPage) {
  static const TFuzzTarget target{
      L"HtmlPage",
      Initialize,
      Run,
      {"<p>", "</p>", "<table>", "<tr>", "<td>", "</td>", "</table>", "<ul>", "<ol start=", "<li>", "<pre>",
       "<br>", "<hr width=50%>", "<img src=a.png width=", "<a href=\"", "</a>", "<font size=+", "<h1>", "<b>",
       "<!--", "-->", "<script>", "</script>", "&amp;", "&#x", "&nbsp;", "colspan=", "cellpadding=",
       "<meta http-equiv=refresh content=\"1;url=", "<meta charset=", "<title>", "<blockquote>", "<center>"}};
  return target;
}

}  // namespace zov::fuzz
