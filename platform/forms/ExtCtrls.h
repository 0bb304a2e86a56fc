// Shapes, images, gauges and timers.
#pragma once

#include "platform/forms/Controls.h"

namespace zov {

// Registers these classes; the control classes must be registered first.
void RegisterExtCtrlsClasses(ClassRegistry& registry);

}  // namespace zov
