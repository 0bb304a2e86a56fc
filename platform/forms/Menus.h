// Popup menus and their items.
#pragma once

#include "platform/forms/Controls.h"

namespace zov {

// Registers these classes; the control classes must be registered first.
void RegisterMenusClasses(ClassRegistry& registry);

}  // namespace zov
