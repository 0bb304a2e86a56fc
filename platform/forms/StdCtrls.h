// Memos, masked edits, rich edits, list boxes, check list boxes and combo boxes.
#pragma once

#include "platform/forms/Controls.h"

namespace zov {

// Registers these classes; the control classes must be registered first.
void RegisterStdCtrlsClasses(ClassRegistry& registry);

}  // namespace zov
