// Image lists.
#pragma once

#include "platform/forms/Controls.h"

namespace zov {

// Registers these classes; the control classes must be registered first.
void RegisterImgListClasses(ClassRegistry& registry);

}  // namespace zov
