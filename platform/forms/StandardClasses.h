// Every form and control class dialogs use, registered with its ancestors.
#pragma once

#include "platform/forms/ClassRegistry.h"

namespace zov {

void RegisterStandardClasses(ClassRegistry& registry);

}  // namespace zov
