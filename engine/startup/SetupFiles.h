// The setup's own files (the engine, zov.lib, the ".res" archive, the packages, "setup.bmp"
// and the "data\" folder) as start-up takes them. An elevated run started from a folder others
// may change copies each once, through the handle it opened, into its protected support folder
// and from then on uses (and "Apply Changes" caches) only those copies: a file swapped in the
// setup's folder after start-up reaches neither the run nor the cache.
#pragma once

#include <windows.h>

#include <string>

namespace zov {

// Whether the run takes copies: elevated, from a folder that not only the administrators may
// change.
bool MustTakeSetupFiles(bool elevated, bool folderOnlyForAdministrators);

// Opens Source once (no write or delete sharing, so it cannot change while it is read) and
// copies it to Target. With Image, only when the opened file is the one that module was mapped
// from. False, and no Target, when Source is missing or refused.
bool TakeSetupFile(const std::wstring& source, const std::wstring& target, HMODULE image = nullptr);
// Copies the folder Source (with a trailing backslash) and everything below it into Target,
// which must not exist yet. Links are not followed: a linked file or folder is left out.
bool TakeSetupFolder(const std::wstring& source, const std::wstring& target);

// Fills SetupFilesFolder, MediaArchivePath and DataFolder: with Take, the support folder's
// "setup\" copies (the engine and zov.lib as loaded, the others as found; a missing one stays
// missing), else the files beside the engine. Raises when the loaded engine or zov.lib is no
// longer the file at its path.
void TakeSetupFiles(bool take);
// With Take, the engine, zov.lib, the ".res" archive and the packages are not copied before
// start-up goes on: each original stays open as TakeSetupFile opens it (no write or delete
// sharing: it cannot change while held) and is copied into "setup\" on threads of their own from
// that handle, while the start-up extraction reads the same opened archive; a package is copied
// a second time at once, as the working copy PlaceWorkingCopy puts in place. The held archive;
// null when no copy of it is under way.
HANDLE TakenMediaArchive();
// Waits for those copies and lets the originals go: MediaArchivePath is then the whole copy, or
// missing when the copy failed, as after a copy made at once. Raises, as TakeSetupFiles would
// have, when the copy of the engine or of zov.lib could not be made.
void AwaitTakenMediaArchive();

// Moves the working copy of the taken package of that file name (".msi" or ".msp" after the
// program's name) to Target, which must not exist; false when the run took no files or that copy
// was not made, and then the caller copies the package itself.
bool PlaceWorkingCopy(const std::wstring& package, const std::wstring& target);

}  // namespace zov
