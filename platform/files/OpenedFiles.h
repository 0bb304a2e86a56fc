// Files used through the one handle they were opened with: a check made on the opened file
// holds for every read and write that follows, where a check on a path is void once the path
// is opened again.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/win/WinHandles.h"

namespace zov {

// The opened object is a file on a disk: no folder, device, pipe or link (opened as itself).
bool IsPlainDiskFile(HANDLE file);
// A file the engine edits in place (text and XML files), opened once for reading and writing
// and as itself: a link in its place is refused, never followed; made when missing if
// Create; a read-only file loses that attribute first. Empty on failure, with Error (the
// system's code, 0 when the file was refused) and Text saying why.
// Created, when given, tells whether this call made the file.
UniqueHandle OpenFileForUpdate(const std::wstring& path, bool create, DWORD& error, std::wstring& text,
                               bool* created = nullptr);
// Deletes the file a handle of OpenFileForUpdate stands for, through that handle.
bool DeleteOpenedFile(HANDLE file);
// Replaces what the opened file holds with Bytes, through that handle.
bool RewriteOpenedFile(HANDLE file, std::string_view bytes);
// Copies what an opened plain file holds into a new file Target (CREATE_NEW: nothing that stands
// there is written through). The content is read through the same object, opened again from
// the handle for reading (so a handle with no right to read will do, and its own position is
// untouched), never by path. False, and no Target left, otherwise.
// ToDisk waits until the copy is on the disk (a copy kept for a rollback); Cached leaves that to
// the system, for a copy that lives only as long as the run (the setup's files in its support
// folder): the wait would write out what is deleted again minutes later, at about the cost of
// the copy itself.
enum class TCopyWrite { ToDisk, Cached };
bool CopyOpenedFile(HANDLE file, const std::wstring& target, TCopyWrite write = TCopyWrite::ToDisk);

}  // namespace zov
