// The RCDATA resources the engine carries in its own file (helpers it writes out to run).
#pragma once

#include <string>

namespace zov {

// The bytes of the RCDATA resource Name of the process's own file; false when there is none.
bool ReadOwnResource(const wchar_t* name, std::string& bytes);
// Writes the RCDATA resource Name of the process's own file into Path, created anew or
// overwritten; false when there is no such resource or the file cannot be written whole.
bool WriteOwnResourceFile(const wchar_t* name, const std::wstring& path);

}  // namespace zov
