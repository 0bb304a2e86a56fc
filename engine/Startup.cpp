#include "engine/Startup.h"

namespace zov {

int RunProgramBlock() { return 0; }

}  // namespace zov
