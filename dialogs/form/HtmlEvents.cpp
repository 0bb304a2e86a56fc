#include "dialogs/form/PoolTemplate.h"

namespace zov {

bool TPoolTemplate::htmlLite1HotSpotClick(IHtmlViewerPage&, const std::wstring&) { return false; }
void TPoolTemplate::htmlLite1MetaRefresh(IHtmlViewerPage&, int, const std::wstring&) {}
void TPoolTemplate::MetaTimerTimer(TComponent&) {}

const std::wstring& LastMetaRefreshPage() {
  static const std::wstring none;
  return none;
}

}  // namespace zov
