/*
 * Finds the .NET framework folders through the machine's registry and installs or removes
 * assemblies through the fusion library of the newest framework. The folders sit in one record for
 * the whole process, guarded by its mutex: a value once found is kept, an empty one is looked for
 * again at the next call, and SetFrameworkKey drops them all. A TAssemblyCacheInfo looks up the
 * folder and loads the library once, in its constructor. Its later calls only use the interface
 * obtained there and keep the result code.
 */
#include "platform/dotnet/AssemblyCache.h"

#include <cstddef>
#include <mutex>

#include "platform/files/Files.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/SystemLibraries.h"

namespace zov {

// Handed to the fusion library as it is: the reference's size is the one of this build.
#ifdef _WIN64
static_assert(sizeof(FUSION_INSTALL_REFERENCE) == 40);
// Two 4-byte fields and the 16-byte GUID come first, which makes 24; the two pointers after them
// bring the size to 40 here and to 32 with 4-byte pointers.
static_assert(offsetof(FUSION_INSTALL_REFERENCE, szIdentifier) == 24);
#else
static_assert(sizeof(FUSION_INSTALL_REFERENCE) == 32);
static_assert(offsetof(FUSION_INSTALL_REFERENCE, szIdentifier) == 24);
#endif

namespace {

// {2ec93463-b0c3-45e1-8364-327e96aea856}: the reference is an opaque text of the installer's.
constexpr GUID kOpaqueStringScheme = {0x2ec93463, 0xb0c3, 0x45e1, {0x83, 0x64, 0x32, 0x7e, 0x96, 0xae, 0xa8, 0x56}};
constexpr wchar_t kNonCanonicalData[] = L"Quillmont";

// The mutex guards the other members. An empty root or version means "not found yet", not "known
// to be missing".
struct TFrameworkFolders {
  std::mutex lock;
  std::wstring key = L"SOFTWARE\\Microsoft\\.NETFramework";
  std::wstring root;
  std::wstring versions[3];
};
TFrameworkFolders& Folders() {
  static TFrameworkFolders folders;
  return folders;
}

struct TFrameworkVersion {
  const wchar_t* policy;
  const wchar_t* folder;
};
// The position is the version number callers pass, and the order runs from oldest to newest, which
// the search for version 3 relies on.
constexpr TFrameworkVersion kVersions[3] = {
    {L"v1.1", L"v1.1.4322"},
    {L"v2.0", L"v2.0.50727"},
    {L"v4.0", L"v4.0.30319"},
};

std::wstring ReadMachineString(const std::wstring& key, const wchar_t* name) {
  UniqueRegKey opened;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, opened.put()) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD size = 0;
  // The first query asks only for type and size. A text with variables in it (REG_EXPAND_SZ) is
  // accepted too, but returned as stored, not expanded.
  if (RegQueryValueExW(opened.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) {
    return {};
  }
  // One character more than the data needs, which also covers an odd byte count. "C:\fw" stored
  // with its terminator is 12 bytes, so 7 characters are reserved, 6 remain after the resize and 5
  // once the zero is dropped.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  // Size still holds the first answer, so a value that has grown since then fails here and gives
  // an empty text.
  if (RegQueryValueExW(opened.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  // A registry string may be stored with or without a terminator, so the length comes from the
  // byte count and zeros at the end are taken off.
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

bool MachineKeyExists(const std::wstring& key) {
  UniqueRegKey opened;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, opened.put()) == ERROR_SUCCESS;
}

// Caller holds the lock.
std::wstring RootLocked(TFrameworkFolders& folders) {
  if (folders.root.empty()) {
    const std::wstring value = ReadMachineString(folders.key, L"InstallRoot");
    // The library loaded from below it runs with the setup's rights: a plain local path only.
    if (!value.empty() && IsSafeLocalFolderPath(value)) folders.root = IncludeTrailingBackslash(value);
  }
  return folders.root;
}

// The caller holds the lock and has checked that version is 0 to 2. The policy key alone decides;
// whether the folder exists on disk is not looked at.
std::wstring VersionLocked(TFrameworkFolders& folders, int version) {
  std::wstring& known = folders.versions[version];
  if (known.empty()) {
    const std::wstring root = RootLocked(folders);
    if (!root.empty() && MachineKeyExists(folders.key + L"\\Policy\\" + kVersions[version].policy))
      known = root + kVersions[version].folder + L"\\";
  }
  return known;
}

// The open-file error box stays away while the library is looked for.
class TQuietErrorMode {
 public:
  // Adds to the flags the thread already has and affects this thread only; old_ keeps them for the
  // destructor.
  TQuietErrorMode() { SetThreadErrorMode(GetThreadErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_); }
  ~TQuietErrorMode() { SetThreadErrorMode(old_, nullptr); }
  TQuietErrorMode(const TQuietErrorMode&) = delete;
  TQuietErrorMode& operator=(const TQuietErrorMode&) = delete;

 private:
  DWORD old_ = 0;
};

}  // namespace

void SetFrameworkKey(const std::wstring& key) {
  TFrameworkFolders& folders = Folders();
  // Key and folders change under one lock, so a look-up never joins the new key with folders found
  // under the old one.
  const std::lock_guard<std::mutex> hold(folders.lock);
  folders.key = key;
  folders.root.clear();
  for (std::wstring& version : folders.versions) version.clear();
}

const std::wstring& FrameworkKey() { return Folders().key; }

std::wstring GetFrameworkRoot() {
  TFrameworkFolders& folders = Folders();
  const std::lock_guard<std::mutex> hold(folders.lock);
  return RootLocked(folders);
}

std::wstring GetFrameworkFolder(int version) {
  TFrameworkFolders& folders = Folders();
  // The mutex cannot be taken twice by one thread, so the code below uses the Locked helpers and
  // not GetFrameworkRoot.
  const std::lock_guard<std::mutex> hold(folders.lock);
  if (version >= 0 && version <= 2) return VersionLocked(folders, version);
  if (version != 3) return {};
  for (int newest = 2; newest >= 0; --newest) {
    const std::wstring folder = VersionLocked(folders, newest);
    if (!folder.empty()) return folder;
  }
  return {};
}

TAssemblyReference::TAssemblyReference(std::wstring referenceId) : identifier_(std::move(referenceId)) {
  reference_.cbSize = sizeof(reference_);
  reference_.dwFlags = 0;
  reference_.guidScheme = kOpaqueStringScheme;
  // Points into identifier_, so the text must live unchanged as long as the reference; a copied
  // object would point into the other one's text.
  reference_.szIdentifier = identifier_.c_str();
  reference_.szNonCannonicalData = kNonCanonicalData;
}

TAssemblyCacheInfo::TAssemblyCacheInfo() {
  const std::wstring folder = GetFrameworkFolder(3);
  if (folder.empty() || !IsSafeLocalFolderPath(folder)) return;
  const std::wstring path = folder + L"Fusion.dll";
  // Lives to the end of the constructor and so covers both the opening and the loading.
  const TQuietErrorMode quiet;
  // Held against changes from the look to the load.
  const UniqueHandle held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  // Leaving here, or above, keeps lastResult_ at E_NOINTERFACE and the path empty.
  if (!held) return;
  library_.reset(LoadLibraryByFullPath(path, TDependencySearch::OwnFolder));
  using TCreateAssemblyCache = HRESULT(WINAPI*)(IAssemblyCache**, DWORD);
  const auto create = BindProc<TCreateAssemblyCache>(library_.get(), "CreateAssemblyCache");
  if (!create) {
    // Without the entry point the library is let go at once, and libraryPath_ stays empty.
    library_.reset();
    return;
  }
  libraryPath_ = path;
  lastResult_ = create(cache_.put(), 0);
  // The library and its path stay even when the call fails: LibraryPath() is then set while
  // Available() is false, and LastResult() tells why.
  if (FAILED(lastResult_)) cache_.reset();
}

// Members go in reverse order of declaration, so cache_ is released while library_ is still
// loaded. Swapping the two would call into an unloaded library.
TAssemblyCacheInfo::~TAssemblyCacheInfo() = default;

bool TAssemblyCacheInfo::InstallAssembly(const std::wstring& manifestPath, const std::wstring& referenceId,
                                         bool forceRefresh) {
  if (!cache_) return false;
  const TAssemblyReference reference(referenceId);
  lastResult_ = cache_->InstallAssembly(
      forceRefresh ? IASSEMBLYCACHE_INSTALL_FLAG_FORCE_REFRESH : IASSEMBLYCACHE_INSTALL_FLAG_REFRESH,
      manifestPath.c_str(), reference.get());
  return SUCCEEDED(lastResult_);
}

bool TAssemblyCacheInfo::UninstallAssembly(const std::wstring& assemblyName, const std::wstring& referenceId,
                                           bool withoutReference) {
  if (!cache_) return false;
  const TAssemblyReference reference(referenceId);
  ULONG disposition = 0;
  // Success is judged by the result code alone, so S_FALSE counts as true; the disposition is
  // received but not passed on.
  lastResult_ =
      cache_->UninstallAssembly(0, assemblyName.c_str(), withoutReference ? nullptr : reference.get(), &disposition);
  return SUCCEEDED(lastResult_);
}

}  // namespace zov
