// The program block of the engine: start-up of a setup run and the extraction child.
#pragma once

namespace zov {

// Runs the whole process and returns its exit code.
int RunProgramBlock();

}  // namespace zov
