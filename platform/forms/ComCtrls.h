// Common controls: tree views, list views, page controls and tab sheets, track bars, progress bars, up-downs and animations.
#pragma once

#include "platform/forms/Controls.h"

namespace zov {

// Registers these classes; the control classes must be registered first.
void RegisterComCtrlsClasses(ClassRegistry& registry);

}  // namespace zov
