/*
 * Answers any line with a default rule: NotEqual false, all parts empty.
 */
#include "dialogs/pool/DialogRules.h"

namespace zov {

TDialogRule ParseDialogRule(std::wstring_view) { return {}; }

}  // namespace zov
