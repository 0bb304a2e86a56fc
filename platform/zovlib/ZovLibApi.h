// The binary contract between the engine and the archive library zov.lib.
//
// zov.lib is our DLL over 7-Zip's 7z handler. It reads and writes 7z archives only. Every
// export uses the standard calling convention (stdcall on i686, exported without
// decoration), takes zero-terminated UTF-16 texts and returns non-zero for success; after
// a failure GetLastArchiveError() gives one of the codes below. A null text counts as an
// empty one.
//
// What the engine leaves to the library:
// - Item paths inside archives use "\" between parts. Extraction sanitises every item
//   path: an item whose path holds "..", ".", a drive letter, a leading "\" (absolute or
//   UNC), a ":" (alternate data stream), a reserved device name, a control or wildcard
//   character, or that is a link or reparse point, or whose place in the destination is
//   an existing link or lies below one (checked with links resolved), is refused: it is skipped, the other items are extracted,
//   and the call fails with ZOV_ERROR_UNSAFE_ITEM. Reserved device names are CON, PRN,
//   AUX, NUL, CONIN$, CONOUT$, COM and LPT followed by a digit 0 to 9 or a superscript
//   one, two or three, each also with an extension or trailing blanks, at any level of the
//   path. Every folder written into is checked by handle (a real folder, no link, below
//   the destination) and held open against renaming until the call ends. Nothing is ever
//   written outside the destination folder.
// - Updates and deletions write a new archive under a fresh random name beside the archive
//   (created new, never an existing file) and then replace the archive with it, so a
//   failed or cancelled operation leaves the old archive as it was.
// - No exception leaves the library: an exception thrown by one of the engine's callbacks
//   ends the operation with ZOV_ERROR_INTERNAL (ZOV_ERROR_OUT_OF_MEMORY for an allocation
//   failure), as any unexpected failure inside the library does.
// - 7-Zip's coders run on threads of their own; calls into the engine's callbacks are
//   serialised (never two at once), but may come from any thread.
// - The password argument, when not empty, is used as it is. Otherwise the password
//   callback, when given, is asked once per operation, when the archive first needs one.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace zov {

// A list of texts handed to the library by address. The caller owns every text and the
// array; the library only reads them during the call.
struct TSZW_TARGETFILES {
  wchar_t** Items;
  int32_t Count;
};

// One item of a listing (OpenListArchive). Name is owned by the listing and valid until
// CloseListArchive.
struct ArchiveItemInfo {
  const wchar_t* Name;  // path inside the archive
#ifndef _WIN64
  uint32_t NamePadding;
#endif
  uint64_t Size;        // unpacked size in bytes
  uint64_t PackedSize;  // packed size; 0 for items that share a solid block with earlier ones
  uint32_t Attributes;  // Windows file attributes as stored (0 when none are stored)
  uint32_t Crc;         // CRC-32 of the data (when ZOV_ITEM_HAS_CRC)
  FILETIME LastWriteTime;  // UTC; zero when none is stored
  int32_t Flags;        // ZOV_ITEM_*
  uint32_t Reserved;
};
static_assert(sizeof(ArchiveItemInfo) == 48);
static_assert(offsetof(ArchiveItemInfo, Name) == 0);
static_assert(offsetof(ArchiveItemInfo, Size) == 8);
static_assert(offsetof(ArchiveItemInfo, PackedSize) == 16);
static_assert(offsetof(ArchiveItemInfo, Attributes) == 24);
static_assert(offsetof(ArchiveItemInfo, LastWriteTime) == 32);
static_assert(offsetof(ArchiveItemInfo, Flags) == 40);

enum : int32_t {
  ZOV_ITEM_FOLDER = 1,
  ZOV_ITEM_ENCRYPTED = 2,
  ZOV_ITEM_HAS_CRC = 4,
};

// Archive format argument (the second argument of DeleteFromArchive, ExtractArchive,
// TestArchive and OpenListArchive): 0 and 1 both mean 7z; other values fail with
// ZOV_ERROR_INVALID_ARGUMENT.
enum : int32_t {
  ZOV_FORMAT_DEFAULT = 0,
  ZOV_FORMAT_7Z = 1,
};

// Method code of CreateArchive: the low seven bits are the level, 0 storing the data as it
// is (the copy method) and 1 (fastest) to 9 (ultra) compressing with LZMA2, 5 being the
// usual one. ZOV_METHOD_ENCRYPT_HEADERS also encrypts the item names when a password is
// given. Levels above 9 fail with ZOV_ERROR_BAD_METHOD.
enum : int32_t {
  ZOV_METHOD_COPY = 0,
  ZOV_METHOD_LEVEL_MASK = 0x7F,
  ZOV_METHOD_ENCRYPT_HEADERS = 0x80,
};

// Update mode of CreateArchive. Without an existing archive every mode creates one.
enum : int32_t {
  ZOV_UPDATE_ADD_REPLACE = 0,  // add the files; an item of the same path is replaced
  ZOV_UPDATE_NEWER = 1,        // add missing files; replace an item only by a newer file
  ZOV_UPDATE_CREATE = 2,       // a new archive with the files only; an old one is replaced
};

// Files to add (CreateArchive's first list): each entry is a file, a folder (added with
// everything below it) or a path whose last part holds the wildcards "*" and "?" ("*"
// matches every name; "*.*" only names with a dot). Items are named by their path below
// the entry's folder: "C:\src\*" adds "a.txt" and "sub\b.txt", "C:\src\sub" adds "sub"
// and "sub\b.txt". Folders that are links are added without their content. An entry that
// matches nothing fails with ZOV_ERROR_SOURCE_FILE.
// Second list: names to leave out, with the same wildcards, compared without regard to
// case with each candidate's file name and with its item path.
//
// Option text: further 7z settings as blank- or ";"-separated name=value pairs, read
// after those of the method code, for example "mt=2", "s=off" (not solid), "he=on"
// (encrypt headers), "x=9", "m0=LZMA2:d=1m". An unknown setting fails with
// ZOV_ERROR_BAD_OPTION.
//
// Item lists of DeleteFromArchive and ExtractArchive: each entry is an item path (either
// separator) or a pattern with "*" and "?", compared without regard to case; an entry
// naming a folder takes everything below it too. An entry that matches no item fails the
// call with ZOV_ERROR_ITEM_NOT_FOUND before anything is changed or written. For
// ExtractArchive a null list or one with no entries means every item.

// Error codes of GetLastArchiveError.
enum : int32_t {
  ZOV_ERROR_NONE = 0,
  ZOV_ERROR_INVALID_ARGUMENT = 1001,  // null or malformed argument, reserved one not 0
  ZOV_ERROR_OPEN_FILE = 1002,         // the archive cannot be opened or read (missing, locked)
  ZOV_ERROR_NOT_ARCHIVE = 1003,       // not a 7z archive, or damaged headers
  ZOV_ERROR_PASSWORD = 1004,          // a password is needed, or the given one is wrong
  ZOV_ERROR_DATA = 1005,              // damaged data: CRC or data error
  ZOV_ERROR_UNSUPPORTED = 1006,       // a method this library does not have
  ZOV_ERROR_WRITE = 1007,             // an output file or folder cannot be written
  ZOV_ERROR_SOURCE_FILE = 1008,       // a file to add is missing or cannot be read
  ZOV_ERROR_CANCELLED = 1009,         // a callback answered "stop"
  ZOV_ERROR_UNSAFE_ITEM = 1010,       // extraction refused at least one unsafe item path
  ZOV_ERROR_ITEM_NOT_FOUND = 1011,    // an entry of the item list matches no item
  ZOV_ERROR_BAD_METHOD = 1012,        // unknown method code or update mode
  ZOV_ERROR_BAD_OPTION = 1013,        // unknown or malformed option text
  ZOV_ERROR_BAD_HANDLE = 1014,        // not a live listing handle
  ZOV_ERROR_REPLACE = 1015,           // the updated archive cannot replace the old one
  ZOV_ERROR_CHILD_FAILED = 1016,      // the engine's own: its extraction child failed
  ZOV_ERROR_INTERNAL = 1017,          // an unexpected failure inside the library
  ZOV_ERROR_OUT_OF_MEMORY = 1018,     // memory ran out; the engine retries after a trim
  ZOV_ERROR_WORKING_FOLDER = 1019,    // Set7zipDllDirectory: not an existing folder
};

// Capacity, in UTF-16 units including the closing zero, of the buffer that the password
// callback fills.
constexpr int32_t ZOV_PASSWORD_CAPACITY = 1024;

// Callbacks. Each answer 0 stops the operation with ZOV_ERROR_CANCELLED unless said
// otherwise.
//
// Progress: the item being worked on (its path inside the archive) and the bytes done and
// in total of the whole operation.
typedef int32_t(WINAPI* ZovProgressCallback)(const wchar_t* item, uint64_t done, uint64_t total);
// Second callback: after each item, the number of items finished and the number in total.
typedef int32_t(WINAPI* ZovItemCallback)(int32_t itemsDone, int32_t itemsTotal);
// Overwrite, asked before an existing file is replaced by an extracted item: the existing
// file's size (low, high) and last-write time (low, high), the item's size (low, high) and
// last-write time (low, high), the item's index in the archive and the existing file's
// attributes. Answers: ZOV_OVERWRITE_*; any other value keeps the existing file.
typedef int32_t(WINAPI* ZovOverwriteCallback)(int32_t existingSizeLow, int32_t existingSizeHigh,
                                              int32_t existingTimeLow, int32_t existingTimeHigh,
                                              int32_t itemSizeLow, int32_t itemSizeHigh,
                                              int32_t itemTimeLow, int32_t itemTimeHigh,
                                              int32_t itemIndex, int32_t existingAttributes);
enum : int32_t {
  ZOV_OVERWRITE_CANCEL = 0,
  ZOV_OVERWRITE_KEEP = 1,
  ZOV_OVERWRITE_REPLACE = 4,
};
// Password: fill the buffer (ZOV_PASSWORD_CAPACITY units) with a zero-terminated password
// and answer non-zero; answer 0 when there is none (the operation then fails with
// ZOV_ERROR_PASSWORD).
typedef int32_t(WINAPI* ZovPasswordCallback)(wchar_t* buffer);

typedef void* ZovListHandle;

extern "C" {
// Checks the folder the engine keeps for the library's working files (empty: none). New
// archives are never written there but beside the archive they replace.
BOOL WINAPI Set7zipDllDirectory(const wchar_t* folder);
// Creates or updates an archive. reserved must be null.
BOOL WINAPI CreateArchive(const wchar_t* archive, int32_t method, const TSZW_TARGETFILES* files,
                          const TSZW_TARGETFILES* exclusions, int32_t updateMode,
                          const wchar_t* options, const wchar_t* password,
                          ZovProgressCallback progress, ZovItemCallback itemDone, void* reserved);
// Removes the listed items (at least one entry). The reserved arguments must be 0.
BOOL WINAPI DeleteFromArchive(const wchar_t* archive, int32_t format, const TSZW_TARGETFILES* items,
                              const TSZW_TARGETFILES* reservedList, int32_t reservedMode,
                              const wchar_t* reservedOptions, const wchar_t* password,
                              ZovPasswordCallback passwordCallback, ZovProgressCallback progress,
                              ZovItemCallback itemDone);
// Writes the listed items (null: all) into destination. flatten 0 keeps the archive's
// folder paths below destination, 1 writes every file directly into it (folders skipped).
// Without an overwrite callback existing files are kept.
BOOL WINAPI ExtractArchive(const wchar_t* archive, int32_t format, const wchar_t* destination,
                           const TSZW_TARGETFILES* items, int32_t flatten, const wchar_t* password,
                           ZovPasswordCallback passwordCallback, ZovProgressCallback progress,
                           ZovItemCallback itemDone, ZovOverwriteCallback overwrite);
// ExtractArchive with the archive read through File, a handle open for reading on it, instead
// of a path: for an archive the caller has opened once and keeps from changing. The library
// reads at positions of its own, whatever the handle's position (which its reads move, as every
// positioned read of a synchronous handle does), and leaves the handle open; a handle on
// anything but a file fails with ZOV_ERROR_OPEN_FILE.
BOOL WINAPI ExtractArchiveFromFile(HANDLE file, int32_t format, const wchar_t* destination,
                                   const TSZW_TARGETFILES* items, int32_t flatten, const wchar_t* password,
                                   ZovPasswordCallback passwordCallback, ZovProgressCallback progress,
                                   ZovItemCallback itemDone, ZovOverwriteCallback overwrite);
// Checks every item. The three reserved arguments must be 0.
BOOL WINAPI TestArchive(const wchar_t* archive, int32_t format, const wchar_t* reservedFolder,
                        const TSZW_TARGETFILES* reservedItems, int32_t reservedFlags,
                        const wchar_t* password, ZovPasswordCallback passwordCallback,
                        ZovProgressCallback progress);
// Lists the items; returns the listing handle (null on failure) and the records, which
// stay valid until CloseListArchive. The three reserved arguments must be 0.
ZovListHandle WINAPI OpenListArchive(const wchar_t* archive, int32_t format,
                                     ZovPasswordCallback passwordCallback, void* reserved1,
                                     int32_t reserved2, int32_t reserved3, const wchar_t* password,
                                     ArchiveItemInfo** items, int32_t* count);
BOOL WINAPI CloseListArchive(ZovListHandle handle);
// The code of the calling thread's last call (ZOV_ERROR_NONE after a success).
int32_t WINAPI GetLastArchiveError();
}

}  // namespace zov
