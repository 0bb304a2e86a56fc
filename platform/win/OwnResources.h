// The helper libraries and programs the engine carries in its own image (RCDATA resources) and
// writes out to run.
#pragma once

#include <string>

namespace zov {

// The bytes of the program's RCDATA resource Name; false when it has none (or an empty one).
bool OwnResourceBytes(const wchar_t* name, std::string& bytes);

// Writes Bytes into Path, created anew or overwritten; false unless every byte was written, and
// then the partial file is removed, so that nothing ever loads half a library.
bool WriteResourceFile(const std::wstring& path, const std::string& bytes);

// The two together: resource Name written into Path; false when there is no such resource or
// the file cannot be written whole.
bool WriteOwnResourceFile(const wchar_t* name, const std::wstring& path);

}  // namespace zov
