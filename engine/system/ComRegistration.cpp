/*
 * Registers and unregisters COM files, and answers small questions about executables, disks,
 * environment text, build constants and GUIDs. Registration has one entry, which resolves the full
 * path, starts OLE, makes the file's folder current and then branches on the extension to a type
 * library, a server program or a DLL; an exception raised in a branch becomes false there. The
 * other routines stand apart from that path. The file and disk checks answer false when a step
 * fails, whereas creating a GUID or starting a server program throws.
 */
#include "engine/system/ComRegistration.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <winioctl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/ComValues.h"
#include "platform/win/CommandLine.h"
#include "platform/win/SystemLibraries.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// IsSolidStateDrive sizes its buffer with the literals 8 and 24, so the build must stop if this
// layout differs.
static_assert(sizeof(DISK_EXTENT) == 24);
static_assert(offsetof(VOLUME_DISK_EXTENTS, Extents) == 8);

// The first call returns the size with the terminating zero, the second the length without it:
// "C:\a" gives 5, then 4. A second result of at least size means the path no longer fitted, and
// the input comes back unchanged, as on failure.
std::wstring FullPathOf(std::wstring_view path) {
  const std::wstring in(path);
  const DWORD size = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  if (size == 0) return in;
  std::wstring out(size, L'\0');
  const DWORD got = GetFullPathNameW(in.c_str(), size, out.data(), nullptr);
  if (got == 0 || got >= size) return in;
  out.resize(got);
  return out;
}

bool IsExistingFile(const std::wstring& path) {
  const DWORD attr = GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool RegisterTypeLibraryFile(const std::wstring& path, bool registerFile) {
  if (!IsExistingFile(path)) return false;
  ComPtr<ITypeLib> library;
  // Loading must not register by itself, or unregistering would first register.
  if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put()))) return false;
  TLIBATTR* attr = nullptr;
  if (FAILED(library->GetLibAttr(&attr)) || !attr) return false;
  // The structure belongs to the library and is gone after ReleaseTLibAttr, so its values are
  // copied first for unregistering below.
  const TLIBATTR attributes = *attr;
  library->ReleaseTLibAttr(attr);
  if (registerFile) {
    TBstr helpFile;
    library->GetDocumentation(-1, nullptr, nullptr, nullptr, helpFile.put());
    // RegisterTypeLib takes non-const strings, hence the writable copies. The help file lookup may
    // fail without stopping the registration.
    std::wstring pathText(path);
    std::wstring helpFolder = ExtractFilePath(helpFile.text());
    return SUCCEEDED(RegisterTypeLib(library.get(), pathText.data(), helpFolder.data()));
  }
  using UnRegisterFn = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);
  // The module must stay loaded until the call below has returned; a missing entry point gives
  // false.
  UniqueModule oleaut(LoadSystemLibrary(L"OLEAUT32.DLL"));
  auto unregister = BindProc<UnRegisterFn>(oleaut.get(), "UnRegisterTypeLib");
  if (!unregister) return false;
  return SUCCEEDED(unregister(attributes.guid, attributes.wMajorVerNum, attributes.wMinorVerNum, attributes.lcid,
                              attributes.syskind));
}

bool RegisterLibraryFile(const std::wstring& path, bool registerFile) {
  // By full path, its own folder first for the libraries it needs.
  UniqueModule library(LoadLibraryByFullPath(path, TDependencySearch::OwnFolder));
  if (!library) return false;
  using EntryFn = HRESULT(STDAPICALLTYPE*)();
  auto entry = BindProc<EntryFn>(library.get(), registerFile ? "DllRegisterServer" : "DllUnregisterServer");
  if (!entry) return false;
  const HRESULT hr = entry();
  if (FAILED(hr)) return false;
  // Only an exact S_OK brings the second pass. Another success code such as S_FALSE counts as
  // success after a single call.
  if (hr == S_OK) entry();  // a second pass, as setups have always done; its result does not count
  return true;
}

}  // namespace

bool RegisterComFile(std::wstring_view file, bool registerFile) {
  // A relative name would be completed from the current folder, which may be one the user
  // controls: only full paths are registered.
  if (!IsFullPath(std::wstring(file))) return false;
  const std::wstring path = FullPathOf(file);
  OleInit ole;
  // Declared before the folder changes and after OLE starts, so on leaving, this scope ends first
  // and OLE last.
  const TCurrentFolderScope restorer;
  const std::wstring folder = ExtractFilePath(path);
  if (!folder.empty()) SetCurrentDirectoryW(folder.c_str());
  try {
    const std::wstring extension = ExtractFileExtNoDot(path);
    if (SameText(extension, L"TLB")) return RegisterTypeLibraryFile(path, registerFile);
    // This branch throws when the process cannot start; the catch below turns that into false.
    // True means only that the server started, not that it registered itself.
    if (SameText(extension, L"EXE")) return RegisterComServerExe(path, registerFile);
    return RegisterLibraryFile(path, registerFile);
  } catch (...) {
    return false;
  }
}

bool RegisterComServerExe(std::wstring_view exe, bool registerFile) {
  const std::wstring application(exe);
  // CreateProcessW may write into the command line, so it needs a buffer of its own rather than a
  // constant.
  std::wstring commandLine = ProgramCommandLine(application, registerFile ? L"/regserver" : L"/unregserver");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &info)) {
    throw EOSError::LastError();
  }
  // Owning both handles closes them on return; the started process runs on regardless.
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  return true;
}

bool Is64BitExecutable(std::wstring_view file) {
  UniqueHandle handle(CreateFileW(std::wstring(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return false;
  // A short read counts as failure, so a truncated file never leaves part of a buffer to be
  // judged.
  auto readAt = [&handle](LONG offset, void* buffer, DWORD size) {
    if (SetFilePointer(handle.get(), offset, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
    DWORD got = 0;
    return ReadFile(handle.get(), buffer, size, &got, nullptr) && got == size;
  };
  uint8_t dos[0x40];
  if (!readAt(0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z') return false;
  // The header's offset is stored low byte first: F8 00 00 00 gives 0xF8. The top byte is widened
  // to unsigned before its shift, which could otherwise reach the sign bit of an int.
  const uint32_t headerOffset = dos[0x3C] | (dos[0x3D] << 8) | (dos[0x3E] << 16) | (static_cast<uint32_t>(dos[0x3F]) << 24);
  // The upper bound keeps the offset positive when it is cast to the signed LONG that
  // SetFilePointer takes.
  if (headerOffset == 0 || headerOffset > 0x7FFFFFF0u) return false;
  uint8_t header[6];
  if (!readAt(static_cast<LONG>(headerOffset), header, sizeof(header))) return false;
  if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0) return false;
  // Low byte first again: 64 86 gives 0x8664, the x64 machine. ARM64 also answers true, since only
  // i386 is excluded.
  const unsigned machine = header[4] | (header[5] << 8);
  return machine != IMAGE_FILE_MACHINE_I386;
}

// Goes from the path to its mount point, the volume, the disks under the volume, and asks each
// disk in turn. One disk without seek penalty is enough for true, even if the volume spans others.
bool IsSolidStateDrive(std::wstring_view path) {
  const std::wstring pathText(path);
  wchar_t mountPoint[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(pathText.c_str(), mountPoint, MAX_PATH + 1)) return false;
  // A volume name "\\?\Volume{GUID}\" has 49 characters, 50 with the terminating zero.
  wchar_t volumeName[50] = {};
  if (!GetVolumeNameForVolumeMountPointW(mountPoint, volumeName, 50)) return false;
  // With the trailing backslash CreateFileW would open the volume's root folder instead of the
  // volume itself.
  std::wstring volume = StripTrailingBackslash(volumeName);
  UniqueHandle device(CreateFileW(volume.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  if (!device) return false;
  // 8-byte units keep the extents aligned.
  std::vector<uint64_t> buffer(sizeof(VOLUME_DISK_EXTENTS) / sizeof(uint64_t) + 1, 0);
  DWORD got = 0;
  // A lambda rather than a pointer, because the buffer may be reallocated below.
  auto extents = [&buffer] { return reinterpret_cast<VOLUME_DISK_EXTENTS*>(buffer.data()); };
  BOOL ok = DeviceIoControl(device.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                            static_cast<DWORD>(buffer.size() * sizeof(uint64_t)), &got, nullptr);
  if (!ok && GetLastError() == ERROR_MORE_DATA) {
    const DWORD count = extents()->NumberOfDiskExtents;
    if (count == 0 || count > 4096) return false;
    // Three extents need 8 + 72 = 80 bytes; the buffer then gets 11 units, 88 bytes. The cap of
    // 4096 above bounds the allocation.
    const size_t bytes = 8 + 24 * static_cast<size_t>(count);
    buffer.assign(bytes / sizeof(uint64_t) + 1, 0);
    ok = DeviceIoControl(device.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(bytes), &got, nullptr);
  }
  if (!ok || got < 8) return false;
  const DWORD count = extents()->NumberOfDiskExtents;
  if (8 + 24 * static_cast<size_t>(count) > buffer.size() * sizeof(uint64_t)) return false;
  for (DWORD i = 0; i < count; ++i) {
    const std::wstring diskName = L"\\\\.\\PhysicalDrive" + UIntToStr(extents()->Extents[i].DiskNumber);
    // The property query needs no read or write access, so none is requested. A disk that cannot
    // be opened is passed over and the next one asked.
    UniqueHandle disk(CreateFileW(diskName.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    if (!disk) continue;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
    DWORD answered = 0;
    // The answered size matters: the descriptor starts zeroed, and a short answer would otherwise
    // read as no seek penalty.
    if (DeviceIoControl(disk.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &penalty, sizeof(penalty),
                        &answered, nullptr) &&
        answered >= sizeof(penalty) && !penalty.IncursSeekPenalty) {
      return true;
    }
  }
  return false;
}

std::wstring ExpandEnvironmentText(std::wstring_view text) {
  constexpr DWORD kMaxChars = 266240;  // with the terminating zero
  const std::wstring source(text);
  DWORD size = ExpandEnvironmentStringsW(source.c_str(), nullptr, 0);
  // The environment may grow between the two calls; the second call tells.
  for (int attempt = 0; attempt < 3 && size != 0 && size <= kMaxChars; ++attempt) {
    std::wstring out(size, L'\0');
    const DWORD got = ExpandEnvironmentStringsW(source.c_str(), out.data(), size);
    if (got == 0) return {};
    // On success got includes the terminating zero, so "C:\Temp" returns 8 and is cut to 7. A
    // larger got is the size now needed, used for the next of at most three attempts.
    if (got <= size) {
      out.resize(got - 1);
      return out;
    }
    size = got;
  }
  return {};
}

bool IsBuildConstantTrue(const TStringList& buildConstants, std::wstring_view name) {
  // Steps by pairs; a last name without a value is never compared.
  for (int i = 0; i + 1 < buildConstants.Count(); i += 2) {
    if (AnsiSameText(buildConstants[i], name)) return TextToBool(buildConstants[i + 1]);
  }
  return false;
}

// For "C:\src\main.txt*12" the part before the first star gives "main", and GetSourceEntryLine
// reads the 12.
std::wstring GetSourceEntryFile(std::wstring_view entry) {
  const size_t star = entry.find(L'*');
  if (star == std::wstring_view::npos) return {};
  return FileNameWithoutExt(entry.substr(0, star));
}

int GetSourceEntryLine(std::wstring_view entry) {
  const size_t star = entry.find(L'*');
  if (star == std::wstring_view::npos) return 0;
  int line = 0;
  return TryStrToInt(entry.substr(star + 1), line) ? line : 0;
}

std::wstring NewGuidText() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) throw Exception(L"A GUID could not be created");
  // The text takes 38 characters and a terminating zero, so 40 suffice.
  wchar_t text[40] = {};
  if (StringFromGUID2(guid, text, 40) == 0) throw Exception(L"GUID text could not be formed");
  return UpperCase(text);
}

std::wstring NewGuidTextUpper() { return UpperCase(NewGuidText()); }

// "{12345678-ABCD-EF01-2345-6789ABCDEF01}" becomes "87654321DCBA10FE32547698BADCFE10". The first
// and last characters are dropped without a check that they are braces, and letter case is kept;
// callers that need a well-formed GUID must test it beforehand.
std::wstring PackGuid(std::wstring_view guidText) {
  if (guidText.size() < 2) return {};
  const std::wstring_view inner = guidText.substr(1, guidText.size() - 2);
  std::vector<std::wstring_view> groups;
  size_t start = 0;
  for (;;) {
    const size_t dash = inner.find(L'-', start);
    groups.push_back(inner.substr(start, dash == std::wstring_view::npos ? std::wstring_view::npos : dash - start));
    if (dash == std::wstring_view::npos) break;
    start = dash + 1;
  }
  std::wstring packed;
  for (size_t g = 0; g < groups.size() && g < 5; ++g) {
    const std::wstring_view group = groups[g];
    if (g < 3) {
      packed.append(group.rbegin(), group.rend());
    } else {
      size_t i = 0;
      for (; i + 1 < group.size(); i += 2) {
        packed += group[i + 1];
        packed += group[i];
      }
      // A group of odd length keeps its last character in place.
      if (i < group.size()) packed += group[i];
    }
  }
  return packed;
}

}  // namespace zov
