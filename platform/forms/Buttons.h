// Buttons with glyphs: bit buttons and speed buttons.
#pragma once

#include "platform/forms/Controls.h"

namespace zov {

// Registers these classes; the control classes must be registered first.
void RegisterButtonsClasses(ClassRegistry& registry);

}  // namespace zov
