/*
 * Describes an open handle's object through one native query, whose reply is read by way of a
 * structure declared here to match the system's layout. ReadHandleFacts tries ntdll first and
 * turns to GetFileInformationByHandle when the function cannot be bound or its status is a real
 * failure. Both ways fill the same four fields, which stay untouched when both fail.
 */
#include "platform/files/HandleFacts.h"

#include <cstddef>

#include "platform/win/SystemLibraries.h"

namespace zov {

namespace {

// The fixed part of the system's "all information" answer (class 18), up to the name.
struct TAllInformation {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  ULONG FileAttributes;
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
  LARGE_INTEGER IndexNumber;
  ULONG EaSize;
  ULONG AccessFlags;
  LARGE_INTEGER CurrentByteOffset;
  ULONG Mode;
  ULONG AlignmentRequirement;
  ULONG FileNameLength;
  WCHAR FileName[1];
};
// Padding counts here: four 8-byte times end at 32, and the 4-byte attributes are padded so that
// the next 8-byte member starts at 40. A member changed by mistake stops the build instead of
// shifting the facts.
static_assert(offsetof(TAllInformation, FileAttributes) == 32);
static_assert(offsetof(TAllInformation, AllocationSize) == 40);
static_assert(offsetof(TAllInformation, NumberOfLinks) == 56);
static_assert(offsetof(TAllInformation, IndexNumber) == 64);
static_assert(offsetof(TAllInformation, FileNameLength) == 96);

struct TStatusBlock {
  union {
    LONG Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};

using NtQueryInformationFileFn = LONG(NTAPI*)(HANDLE, TStatusBlock*, PVOID, ULONG, ULONG);
constexpr ULONG kFileAllInformation = 18;
constexpr LONG kBufferOverflow = static_cast<LONG>(0x80000005);  // the name did not fit: the rest did

}  // namespace

bool ReadHandleFacts(HANDLE object, THandleFacts& facts) {
  static const auto query =
      BindProc<NtQueryInformationFileFn>(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile");
  if (query) {
    // Room for a name of MAX_PATH characters; a longer one only overflows the name.
    alignas(8) BYTE buffer[sizeof(TAllInformation) + MAX_PATH * sizeof(WCHAR)];
    TStatusBlock io{};
    const LONG status = query(object, &io, buffer, sizeof buffer, kFileAllInformation);
    // As a signed LONG the overflow status is negative, so the first test alone would turn it
    // away.
    if (status >= 0 || status == kBufferOverflow) {
      const auto* all = reinterpret_cast<const TAllInformation*>(buffer);
      facts.Attributes = all->FileAttributes;
      facts.FileIndex = static_cast<uint64_t>(all->IndexNumber.QuadPart);
      facts.Links = all->NumberOfLinks;
      facts.Size = static_cast<uint64_t>(all->EndOfFile.QuadPart);
      return true;
    }
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(object, &info)) return false;
  facts.Attributes = info.dwFileAttributes;
  // Widened before the shift: halves 1 and 2 give 0x100000002.
  facts.FileIndex = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts.Links = info.nNumberOfLinks;
  facts.Size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

}  // namespace zov
