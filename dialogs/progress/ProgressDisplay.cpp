/*
 * Gives the three progress entry points empty bodies, so calling them changes nothing.
 */
#include "dialogs/progress/ProgressDisplay.h"

namespace zov {

void ReportThreadProgress(const std::wstring&, int64_t, int64_t, int64_t) {}

void UpdateProgressDialog(const std::wstring&, bool, int64_t, int64_t, int64_t) {}

void InitTaskbarList() {}

}  // namespace zov
