// The engine's side of the archive library zov.lib: its working folder, the stored
// archive password and the default callbacks that the archive wrappers hand to it.
#pragma once

#include <string>

#include "platform/classes/Callbacks.h"
#include "platform/zovlib/ZovLibApi.h"

namespace zov {

// Start-up: the library's working folder, local application data + "DOVO\" (created
// here); nothing happens when no base folder can be found. The library only checks it: it
// writes updated archives beside the archive they replace, never in a folder of the user's.
void InitSevenZipWorkingFolder();
// The folder handed to the library; empty before start-up or when none was found.
std::wstring SevenZipWorkingFolder();

// The password the default password callback hands out once; empty clears (and wipes) it.
void SetArchivePassword(const std::wstring& password);
// Wipes the stored password (after an operation that may have left it unused).
void ClearArchivePassword();
// Whether a password is stored now (for tests and the wrappers' own checks).
bool HasStoredArchivePassword();

// What the default overwrite callback answers: replace existing files or keep them.
void SetOverwriteAll(bool overwriteAll);

// Every callback handed to zov.lib runs its body in GuardCallback with these; the wrapper
// of the operation makes a kept exception its error text.
TCallbackErrors& ArchiveCallbackErrors();

// The default callbacks.
int32_t WINAPI DefaultArchiveProgress(const wchar_t* item, uint64_t done, uint64_t total) noexcept;
int32_t WINAPI DefaultArchiveItemCallback(int32_t itemsDone, int32_t itemsTotal) noexcept;
int32_t WINAPI DefaultOverwriteCallback(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t, int32_t) noexcept;
// Copies the stored password into the buffer, wipes it and answers 1; 0 without one.
int32_t WINAPI StoredPasswordCallback(wchar_t* buffer) noexcept;

}  // namespace zov
