// The run's hold on its support folder: the folder stays open, without sharing for deletion,
// from its creation to the end of the run, so that it can be neither renamed away nor
// replaced; files the engine reads from it are opened only where they still resolve inside it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/win/WinHandles.h"

namespace zov {

// Takes over the open support folder for the rest of the run.
void HoldSupportFolder(UniqueHandle folder);
// The same for the folder at Path that the run has just made, with the protected access list
// when MadeProtected.
void HoldSupportFolder(UniqueHandle folder, const std::wstring& path, bool madeProtected);
// Closes it, before the folder is removed at the end; the releases added below run first.
void ReleaseSupportFolder();

// How RemoveSupportFolder went about it.
enum class TSupportFolderRemoval {
  Checked,        // the delete walk, every entry checked
  ThroughHandle,  // emptied through the held handle first (EmptyProtectedFolder)
};
// Whether the folder may be emptied through the held handle without the delete walk's checks:
// only the folder the run made itself with the protected access list and has held since.
bool MayEmptyThroughHeldHandle(bool held, bool heldFolderIsIt, bool madeProtected);
// The end of the support folder at Path: the releases run, the folder is emptied through the
// held handle where it may be, the hold ends, and the delete walk removes the rest and the folder.
TSupportFolderRemoval RemoveSupportFolder(const std::wstring& path);
// A module that keeps files of the support folder loaded (its own libraries) lets them go
// in Release before the folder is removed; added once however often it is asked.
void AddSupportFolderRelease(void (*release)());
bool IsSupportFolderHeld();
// Held, and made by the run with the protected access list: nobody but SYSTEM and the
// administrators can change, swap or rename what the run put in it.
bool IsSupportFolderProtectedAndHeld();

// Opens Path for reading; with a held support folder only when the opened file lies inside
// it (a link or junction on the way that leads elsewhere refuses). Without one (no run holds a
// folder) the file is opened as it is. An empty handle when it cannot be opened or is refused.
UniqueHandle OpenSupportFile(const std::wstring& path);
// The same with the rights Access (a link at Path itself is opened as the link, and refused).
UniqueHandle OpenSupportFile(const std::wstring& path, DWORD access);
// The whole file (or its first Limit bytes) read through that handle; false when it was
// refused or unreadable.
bool ReadSupportFileBytes(const std::wstring& path, std::string& bytes, size_t limit = SIZE_MAX);
// OpenSupportFile would open Path, for readers that take a path.
bool CanOpenSupportFile(const std::wstring& path);

}  // namespace zov
