// zov.lib: the exports of the archive library over 7-Zip's 7z handler. The 7-Zip headers
// come first, and this is the one file that defines their interface ids.
#include "Common/MyWindows.h"
#include "Common/MyInitGuid.h"

#include "7zip/ICoder.h"
#include "7zip/Archive/IArchive.h"
#include "7zip/IPassword.h"
#include "7zip/PropID.h"
#include "7zip/Common/FileStreams.h"
#include "Common/MyCom.h"
#include "Windows/PropVariant.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <ntsecapi.h>
#include <winternl.h>

#include "platform/win/RelativeCreate.h"
#include "platform/win/WinHandles.h"
#include "platform/zovlib/ZovLibApi.h"
#include "platform/zovlib/ZovLibPaths.h"

STDAPI CreateArchiver(const GUID* clsid, const GUID* iid, void** outObject);

// The base of the handlers' class ids; 7-Zip's own DLL entry, which we leave out, would
// define it. A handler's id has its format id in byte 5 of the last part.
Z7_DEFINE_GUID(CLSID_CArchiveHandler, k_7zip_GUID_Data1, k_7zip_GUID_Data2, k_7zip_GUID_Data3_Common, 0x10, 0x00,
               0x00, 0x01, 0x10, 0x00, 0x00, 0x00);

HINSTANCE g_hInstance;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_hInstance = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

namespace zov::zovlib {
namespace {

using NWindows::NCOM::CPropVariant;

// The 7z handler (format id 7).
const GUID kClsid7z = {k_7zip_GUID_Data1, k_7zip_GUID_Data2, k_7zip_GUID_Data3_Common,
                       {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

thread_local int32_t t_lastError = ZOV_ERROR_NONE;

// A lock and a condition of the system's own. They wait inside the process; the C++ library's
// of this toolchain wait on kernel objects, a round trip to the kernel (under Wine, to its
// server) for every contended lock, wait and wake: several per extracted file between the
// decoder and the writer.
class SlimLock {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  PSRWLOCK Native() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class SlimCondition {
 public:
  template <class Ready>
  void wait(std::unique_lock<SlimLock>& lock, Ready ready) {
    while (!ready()) SleepConditionVariableSRW(&condition_, lock.mutex()->Native(), INFINITE, 0);
  }
  void notify_one() { WakeConditionVariable(&condition_); }
  void notify_all() { WakeAllConditionVariable(&condition_); }

 private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

SlimLock g_stateLock;
std::set<const void*> g_listings;

void Wipe(std::wstring& s) {
  if (!s.empty()) SecureZeroMemory(s.data(), s.size() * sizeof(wchar_t));
  s.clear();
}

std::wstring FullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring r(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, r.data(), nullptr);
  r.resize(n);
  return r;
}

std::wstring WithBackslash(std::wstring s) {
  if (!s.empty() && s.back() != L'\\' && s.back() != L'/') s += L'\\';
  return s;
}

std::wstring ParentFolder(const std::wstring& path) {
  size_t p = path.find_last_of(L"\\/");
  return p == std::wstring::npos ? std::wstring() : path.substr(0, p + 1);
}

bool IsFolder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder and its missing parents.
bool EnsureFolder(std::wstring folder) {
  while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (folder.empty() || IsFolder(folder)) return true;
  std::wstring parent = ParentFolder(folder);
  if (!parent.empty() && parent.size() < folder.size() && !EnsureFolder(parent)) return false;
  return CreateDirectoryW(folder.c_str(), nullptr) || IsFolder(folder);
}

bool ReadTargets(const TSZW_TARGETFILES* list, std::vector<std::wstring>& out) {
  out.clear();
  if (!list) return true;
  if (list->Count < 0 || (list->Count > 0 && !list->Items)) return false;
  for (int32_t i = 0; i < list->Count; ++i) {
    if (!list->Items[i]) return false;
    out.emplace_back(list->Items[i]);
  }
  return true;
}

// What the engine's callbacks see of one operation. 7-Zip's coders call in from their own
// threads: every call into the engine goes through one lock.
class Gate {
 public:
  Gate(ZovProgressCallback progress, ZovItemCallback itemDone, ZovPasswordCallback passwordCallback,
       ZovOverwriteCallback overwrite, const wchar_t* password)
      : progress_(progress), itemDone_(itemDone), passwordCallback_(passwordCallback), overwrite_(overwrite) {
    if (password && *password) {
      password_ = password;
      havePassword_ = true;
    }
  }
  ~Gate() { Wipe(password_); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // The first failure of an operation is the one reported.
  void Fail(int32_t code) {
    int32_t none = ZOV_ERROR_NONE;
    error_.compare_exchange_strong(none, code);
  }
  int32_t Error() const { return error_.load(); }
  void Cancel() {
    stopped_ = true;
    Fail(ZOV_ERROR_CANCELLED);
  }
  bool Stopped() const { return stopped_.load(); }
  // Ends the operation with Code (unless an earlier failure is already recorded).
  void Stop(int32_t code) {
    Fail(code);
    stopped_ = true;
  }

  void SetTotal(uint64_t total) {
    std::lock_guard<SlimLock> lock(m_);
    total_ = total;
  }
  void SetItem(const std::wstring& name) {
    std::lock_guard<SlimLock> lock(m_);
    item_ = name;
  }
  void SetItemsTotal(int32_t n) {
    std::lock_guard<SlimLock> lock(m_);
    itemsTotal_ = n;
  }
  bool Progress(uint64_t done) {
    std::lock_guard<SlimLock> lock(m_);
    if (stopped_) return false;
    if (progress_ && progress_(item_.c_str(), done, total_) == 0) {
      Cancel();
      return false;
    }
    return true;
  }
  bool ItemDone() {
    std::lock_guard<SlimLock> lock(m_);
    if (stopped_) return false;
    ++itemsDone_;
    if (itemDone_ && itemDone_(itemsDone_, itemsTotal_) == 0) {
      Cancel();
      return false;
    }
    return true;
  }
  int32_t AskOverwrite(const WIN32_FILE_ATTRIBUTE_DATA& existing, uint64_t itemSize, const FILETIME& itemTime,
                       uint32_t itemIndex) {
    std::lock_guard<SlimLock> lock(m_);
    if (stopped_) return ZOV_OVERWRITE_CANCEL;
    if (!overwrite_) return ZOV_OVERWRITE_KEEP;
    return overwrite_(static_cast<int32_t>(existing.nFileSizeLow), static_cast<int32_t>(existing.nFileSizeHigh),
                      static_cast<int32_t>(existing.ftLastWriteTime.dwLowDateTime),
                      static_cast<int32_t>(existing.ftLastWriteTime.dwHighDateTime),
                      static_cast<int32_t>(itemSize & 0xFFFFFFFFu), static_cast<int32_t>(itemSize >> 32),
                      static_cast<int32_t>(itemTime.dwLowDateTime), static_cast<int32_t>(itemTime.dwHighDateTime),
                      static_cast<int32_t>(itemIndex), static_cast<int32_t>(existing.dwFileAttributes));
  }
  // The given password, else the callback's answer; the callback is asked once.
  HRESULT PasswordBstr(BSTR* out) {
    *out = nullptr;
    std::lock_guard<SlimLock> lock(m_);
    passwordRequested_ = true;
    if (!havePassword_ && passwordCallback_ && !asked_ && !stopped_) {
      asked_ = true;
      std::vector<wchar_t> buffer(ZOV_PASSWORD_CAPACITY, L'\0');
      int32_t answer = passwordCallback_(buffer.data());
      buffer.back() = L'\0';
      if (answer != 0 && buffer[0] != L'\0') {
        password_ = buffer.data();
        havePassword_ = true;
      }
      SecureZeroMemory(buffer.data(), buffer.size() * sizeof(wchar_t));
    }
    if (!havePassword_) {
      passwordMissing_ = true;
      return E_ABORT;
    }
    *out = SysAllocStringLen(password_.data(), static_cast<UINT>(password_.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  bool HavePassword() {
    std::lock_guard<SlimLock> lock(m_);
    return havePassword_;
  }
  bool PasswordRequested() {
    std::lock_guard<SlimLock> lock(m_);
    return passwordRequested_;
  }
  bool PasswordMissing() {
    std::lock_guard<SlimLock> lock(m_);
    return passwordMissing_;
  }

  // The code of a finished 7-Zip call.
  int32_t Result(HRESULT hr) {
    if (hr == E_OUTOFMEMORY) return ZOV_ERROR_OUT_OF_MEMORY;
    if (Error() != ZOV_ERROR_NONE) return Error();
    if (hr == S_OK) return ZOV_ERROR_NONE;
    if (hr == E_ABORT) return PasswordMissing() ? ZOV_ERROR_PASSWORD : ZOV_ERROR_CANCELLED;
    if (hr == E_NOTIMPL || hr == CLASS_E_CLASSNOTAVAILABLE) return ZOV_ERROR_UNSUPPORTED;
    if (hr == S_FALSE) return ZOV_ERROR_DATA;
    return ZOV_ERROR_INTERNAL;
  }

 private:
  SlimLock m_;
  ZovProgressCallback progress_;
  ZovItemCallback itemDone_;
  ZovPasswordCallback passwordCallback_;
  ZovOverwriteCallback overwrite_;
  std::wstring password_;
  bool havePassword_ = false;
  bool asked_ = false;
  bool passwordRequested_ = false;
  bool passwordMissing_ = false;
  std::wstring item_;
  uint64_t total_ = 0;
  int32_t itemsDone_ = 0;
  int32_t itemsTotal_ = 0;
  std::atomic<int32_t> error_{ZOV_ERROR_NONE};
  std::atomic<bool> stopped_{false};
};

// The body of every method 7-Zip calls on our callback objects. Those methods are declared
// not to throw, so an exception leaving one would end the process; and nothing the engine's
// callbacks throw may unwind through 7-Zip's frames or back across the DLL boundary. An
// exception stops the operation with its own code instead.
template <class Body>
HRESULT Guarded(Gate& gate, Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    gate.Stop(ZOV_ERROR_OUT_OF_MEMORY);
  } catch (...) {
    gate.Stop(ZOV_ERROR_INTERNAL);
  }
  return E_ABORT;
}

// ---------------------------------------------------------------------------------------
// Opening and reading archives.

Z7_CLASS_IMP_COM_2(OpenCallback, IArchiveOpenCallback, ICryptoGetTextPassword)
 public:
  explicit OpenCallback(Gate& gate) : gate_(gate) {}

 private:
  Gate& gate_;
};

Z7_COM7F_IMF(OpenCallback::SetTotal(const UInt64*, const UInt64*)) { return S_OK; }
Z7_COM7F_IMF(OpenCallback::SetCompleted(const UInt64*, const UInt64*)) { return S_OK; }
Z7_COM7F_IMF(OpenCallback::CryptoGetTextPassword(BSTR* password)) {
  return Guarded(gate_, [&] { return gate_.PasswordBstr(password); });
}

// An archive read through a handle the caller opened, and keeps from changing, itself: read at
// positions of its own, so that the handle's file position is never relied on.
Z7_CLASS_IMP_COM_1(HandleInStream, IInStream)
  Z7_IFACE_COM7_IMP(ISequentialInStream)
 public:
  explicit HandleInStream(HANDLE file) : file_(file) {}

 private:
  HANDLE file_;
  UInt64 position_ = 0;
};

Z7_COM7F_IMF(HandleInStream::Read(void* data, UInt32 size, UInt32* processed)) {
  if (processed) *processed = 0;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position_);
  at.OffsetHigh = static_cast<DWORD>(position_ >> 32);
  DWORD got = 0;
  if (size > 0 && !ReadFile(file_, data, size, &got, &at) && GetLastError() != ERROR_HANDLE_EOF)
    return HRESULT_FROM_WIN32(GetLastError());
  position_ += got;
  if (processed) *processed = got;
  return S_OK;
}

Z7_COM7F_IMF(HandleInStream::Seek(Int64 offset, UInt32 origin, UInt64* newPosition)) {
  Int64 base = 0;
  if (origin == STREAM_SEEK_CUR) {
    base = static_cast<Int64>(position_);
  } else if (origin == STREAM_SEEK_END) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_, &size)) return HRESULT_FROM_WIN32(GetLastError());
    base = size.QuadPart;
  } else if (origin != STREAM_SEEK_SET) {
    return STG_E_INVALIDFUNCTION;
  }
  if (offset < 0 && -offset > base) return HRESULT_WIN32_ERROR_NEGATIVE_SEEK;
  position_ = static_cast<UInt64>(base + offset);
  if (newPosition) *newPosition = position_;
  return S_OK;
}

int32_t OpenInArchive(const CMyComPtr<IInStream>& file, Gate& gate, CMyComPtr<IInArchive>& archive);

int32_t OpenInArchive(const std::wstring& path, Gate& gate, CMyComPtr<IInArchive>& archive) {
  CInFileStream* fileSpec = new CInFileStream;
  CMyComPtr<IInStream> file = fileSpec;
  if (!fileSpec->Open(path.c_str())) return ZOV_ERROR_OPEN_FILE;
  return OpenInArchive(file, gate, archive);
}

int32_t OpenInArchive(const CMyComPtr<IInStream>& file, Gate& gate, CMyComPtr<IInArchive>& archive) {
  CMyComPtr<IInArchive> handler;
  if (CreateArchiver(&kClsid7z, &IID_IInArchive, reinterpret_cast<void**>(&handler)) != S_OK)
    return ZOV_ERROR_INTERNAL;
  OpenCallback* callbackSpec = new OpenCallback(gate);
  CMyComPtr<IArchiveOpenCallback> callback = callbackSpec;
  const UInt64 signatureAt = 0;
  HRESULT hr = handler->Open(file, &signatureAt, callback);
  if (gate.Error() != ZOV_ERROR_NONE) return gate.Error();
  if (hr == E_OUTOFMEMORY) return ZOV_ERROR_OUT_OF_MEMORY;
  if (hr != S_OK) return gate.PasswordRequested() ? ZOV_ERROR_PASSWORD : ZOV_ERROR_NOT_ARCHIVE;
  archive = handler;
  return ZOV_ERROR_NONE;
}

struct ItemProps {
  std::wstring Path;
  bool IsFolder = false;
  bool IsAltStream = false;
  bool Encrypted = false;
  uint64_t Size = 0;
  uint64_t PackedSize = 0;
  bool HasAttributes = false;
  uint32_t Attributes = 0;
  bool HasTime = false;
  FILETIME LastWriteTime{};
  bool HasCrc = false;
  uint32_t Crc = 0;

  // Links are stored as reparse points, or in the Unix mode of the high word.
  bool IsLink() const {
    if (!HasAttributes) return false;
    if (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    return (Attributes & 0x8000u) && ((Attributes >> 16) & 0xF000u) == 0xA000u;
  }
};

HRESULT ReadItem(IInArchive* archive, UInt32 index, ItemProps& item) {
  CPropVariant p;
  RINOK(archive->GetProperty(index, kpidPath, &p))
  if (p.vt == VT_BSTR) item.Path = p.bstrVal;
  p.Clear();
  RINOK(archive->GetProperty(index, kpidIsDir, &p))
  item.IsFolder = p.vt == VT_BOOL && p.boolVal != VARIANT_FALSE;
  p.Clear();
  RINOK(archive->GetProperty(index, kpidIsAltStream, &p))
  item.IsAltStream = p.vt == VT_BOOL && p.boolVal != VARIANT_FALSE;
  p.Clear();
  RINOK(archive->GetProperty(index, kpidEncrypted, &p))
  item.Encrypted = p.vt == VT_BOOL && p.boolVal != VARIANT_FALSE;
  p.Clear();
  RINOK(archive->GetProperty(index, kpidSize, &p))
  if (p.vt == VT_UI8) item.Size = p.uhVal.QuadPart;
  p.Clear();
  RINOK(archive->GetProperty(index, kpidPackSize, &p))
  if (p.vt == VT_UI8) item.PackedSize = p.uhVal.QuadPart;
  p.Clear();
  RINOK(archive->GetProperty(index, kpidAttrib, &p))
  if (p.vt == VT_UI4) {
    item.HasAttributes = true;
    item.Attributes = p.ulVal;
  }
  p.Clear();
  RINOK(archive->GetProperty(index, kpidMTime, &p))
  if (p.vt == VT_FILETIME) {
    item.HasTime = true;
    item.LastWriteTime = p.filetime;
  }
  p.Clear();
  RINOK(archive->GetProperty(index, kpidCRC, &p))
  if (p.vt == VT_UI4) {
    item.HasCrc = true;
    item.Crc = p.ulVal;
  }
  return S_OK;
}

int32_t ReadItems(IInArchive* archive, std::vector<ItemProps>& items) {
  UInt32 count = 0;
  if (archive->GetNumberOfItems(&count) != S_OK) return ZOV_ERROR_NOT_ARCHIVE;
  items.assign(count, ItemProps{});
  for (UInt32 i = 0; i < count; ++i) {
    HRESULT hr = ReadItem(archive, i, items[i]);
    if (hr == E_OUTOFMEMORY) return ZOV_ERROR_OUT_OF_MEMORY;
    if (hr != S_OK) return ZOV_ERROR_NOT_ARCHIVE;
  }
  return ZOV_ERROR_NONE;
}

// Marks the items an item list selects; every entry must select at least one. Lists as
// long as the archive itself are usual (everything, named one by one): plain entries are
// found in the sorted paths, only patterns walk them all.
int32_t SelectItems(const std::vector<ItemProps>& items, const std::vector<std::wstring>& entries,
                    std::vector<bool>& selected) {
  selected.assign(items.size(), entries.empty());
  if (entries.empty()) return ZOV_ERROR_NONE;
  std::vector<std::wstring> folded(items.size());
  for (size_t i = 0; i < items.size(); ++i) folded[i] = FoldCase(NormalizeItemPath(items[i].Path));
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return folded[a] < folded[b]; });
  for (const std::wstring& entry : entries) {
    const std::wstring e = FoldCase(NormalizeItemPath(entry));
    bool any = false;
    if (HasWildcards(e)) {
      for (size_t i = 0; i < items.size(); ++i) {
        if (FoldedEntryMatches(e, folded[i])) {
          selected[i] = true;
          any = true;
        }
      }
    } else if (!e.empty()) {
      auto it = std::lower_bound(order.begin(), order.end(), e,
                                 [&](size_t i, const std::wstring& key) { return folded[i] < key; });
      for (; it != order.end() && folded[*it].compare(0, e.size(), e) == 0; ++it) {
        if (FoldedEntryMatches(e, folded[*it])) {
          selected[*it] = true;
          any = true;
        }
      }
    }
    if (!any) return ZOV_ERROR_ITEM_NOT_FOUND;
  }
  return ZOV_ERROR_NONE;
}

int32_t OperationError(Int32 opRes, bool encrypted) {
  using namespace NArchive::NExtract::NOperationResult;
  switch (opRes) {
    case kOK: return ZOV_ERROR_NONE;
    case kUnsupportedMethod: return ZOV_ERROR_UNSUPPORTED;
    case kWrongPassword: return ZOV_ERROR_PASSWORD;
    case kDataError:
    case kCRCError: return encrypted ? ZOV_ERROR_PASSWORD : ZOV_ERROR_DATA;
    default: return ZOV_ERROR_DATA;
  }
}

// ---------------------------------------------------------------------------------------
// Extraction and test.

struct PlanItem {
  ItemProps Props;
  std::wstring Relative;  // below the destination
};

enum class FolderResult { Ok, Unsafe, Failed };

// The path of what Handle names, every link resolved, case-folded; empty when it cannot be
// told.
std::wstring FinalPathOf(HANDLE h) {
  using GetFinalPath = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
  static const auto getFinalPath = reinterpret_cast<GetFinalPath>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
  if (!getFinalPath) return {};
  std::wstring r(MAX_PATH, L'\0');
  DWORD n = getFinalPath(h, r.data(), static_cast<DWORD>(r.size()), 0);
  if (n >= r.size()) {
    r.resize(n + 1);
    n = getFinalPath(h, r.data(), static_cast<DWORD>(r.size()), 0);
  }
  if (n == 0 || n >= r.size()) return {};
  r.resize(n);
  return FoldCase(r);
}

std::wstring FinalPath(const std::wstring& path) {
  UniqueHandle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h ? FinalPathOf(h.get()) : std::wstring();
}

// Whether a final path lies below Root (a final path without a trailing backslash). An
// unknown root admits everything: the checks by name still hold then.
bool Below(const std::wstring& root, const std::wstring& final) {
  if (root.empty()) return true;
  return final.size() > root.size() && final.compare(0, root.size(), root) == 0 && final[root.size()] == L'\\';
}

// Whether Path, links resolved, still lies below the destination. Links the attributes do
// not show are caught here.
bool StaysInside(const std::wstring& root, const std::wstring& path) {
  return root.empty() || Below(root, FinalPath(path));
}

// The folders an extraction writes into. Each is opened once by handle, without following a
// link, checked to be a real folder that stays below the destination, and then held open
// without delete sharing until the extraction ends: nobody (another process, or a link the
// archive's own later items would make) can rename it away and put a link in its place
// between the check and the files written into it. The destination itself is held too.
class FolderPins {
 public:
  explicit FolderPins(std::wstring root) : root_(std::move(root)) {}
  FolderPins(const FolderPins&) = delete;
  FolderPins& operator=(const FolderPins&) = delete;

  // Holds the destination (links to it are the caller's choice, so they are followed) and
  // learns its final path.
  bool PinRoot() {
    UniqueHandle h(CreateFileW(root_.c_str(), kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return false;
    finalRoot_ = FinalPathOf(h.get());
    while (!finalRoot_.empty() && finalRoot_.back() == L'\\') finalRoot_.pop_back();
    rootHandle_ = std::move(h);
    return true;
  }
  const std::wstring& FinalRoot() const { return finalRoot_; }

  // Creates the missing folders of Relative below the destination and holds every level.
  FolderResult Provide(const std::wstring& relative) {
    if (held_.count(FoldCase(relative))) return FolderResult::Ok;
    HANDLE parent = rootHandle_.get();
    size_t start = 0;
    while (start < relative.size()) {
      size_t end = relative.find(L'\\', start);
      if (end == std::wstring::npos) end = relative.size();
      const std::wstring key = FoldCase(relative.substr(0, end));
      auto held = held_.find(key);
      if (held == held_.end()) {
        const FolderResult r = parent ? PinCreated(parent, relative.substr(start, end - start), key)
                                      : CreateAndPin(root_ + relative.substr(0, end), key);
        if (r != FolderResult::Ok) return r;
        held = held_.find(key);
      }
      parent = held->second.get();
      start = end + 1;
    }
    return FolderResult::Ok;
  }

 private:
  // Listing access: an open that asks for no data access takes no part in sharing checks,
  // and so would not keep a rename out.
  static constexpr DWORD kAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

  // Folder Name inside the held folder Parent, made if it is missing, in the same call that
  // opens it: between making a folder and opening it by its path, somebody who may write into
  // the parent could rename it away and put a folder of theirs in its place.
  FolderResult PinCreated(HANDLE parent, const std::wstring& name, std::wstring key) {
    static const auto create = reinterpret_cast<NtCreateFileFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    if (!create || name.empty() || name.size() * sizeof(wchar_t) > 0xFFFE) return FolderResult::Failed;
    HANDLE h = nullptr;
    const LONG status = zov::CreateInFolder(create, parent, name, kAccess, FILE_ATTRIBUTE_NORMAL,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN_IF,
                                            FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT |
                                                FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
                                            h);
    if (status < 0) return FolderResult::Failed;
    return Check(UniqueHandle(h), std::move(key));
  }

  FolderResult CreateAndPin(const std::wstring& path, std::wstring key) {
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return FolderResult::Failed;
    UniqueHandle h(CreateFileW(path.c_str(), kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return FolderResult::Failed;
    return Check(std::move(h), std::move(key));
  }

  // Keeps a folder opened without following a link once it is seen to be a real folder below
  // the destination.
  FolderResult Check(UniqueHandle h, std::wstring key) {
    // The attributes alone: the full answer costs a query of the volume's serial number too.
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info)) return FolderResult::Failed;
    if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return FolderResult::Unsafe;
    if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return FolderResult::Failed;
    if (!Below(finalRoot_, FinalPathOf(h.get()))) return FolderResult::Unsafe;
    held_.emplace(std::move(key), std::move(h));
    return FolderResult::Ok;
  }

  std::wstring root_;  // ends with "\"
  std::wstring finalRoot_;
  UniqueHandle rootHandle_;
  std::unordered_map<std::wstring, UniqueHandle> held_;  // case-folded path below the root
};

// Writes the items of an extraction on a thread of its own, in the order the decoder hands them
// over, so that decoding goes on while the files are made: making a file costs about as much as
// decoding it. Every decision about a target (its folders pinned, a new file, an existing one
// replaced or kept, an unsafe place) is the one the decoder's thread would have made, only
// later; the decoded bytes wait in a few reused blocks meanwhile, and the decoder waits when
// they are all in use.
class ItemWriter {
 public:
  ItemWriter(Gate& gate, std::vector<PlanItem>& plan, std::wstring root, FolderPins& pins)
      : gate_(gate), plan_(plan), root_(std::move(root)), pins_(pins) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ItemWriter() { Finish(); }
  ItemWriter(const ItemWriter&) = delete;
  ItemWriter& operator=(const ItemWriter&) = delete;

  // Item Index begins: its folders, or its file.
  void Begin(UInt32 index) { Push(Job{JobKind::Begin, index, 0, nullptr}); }
  // Bytes of the item begun last; false once the operation stopped.
  bool Write(const BYTE* data, size_t size) {
    while (size > 0) {
      if (gate_.Stopped()) return false;
      std::unique_lock<SlimLock> lock(m_);
      // The last block queued for the item takes what fits, as long as the writer has not
      // taken it yet.
      if (!queue_.empty() && queue_.back().Kind == JobKind::Data && queue_.back().Chunk->Used < kBlockSize) {
        Block& block = *queue_.back().Chunk;
        const size_t part = std::min(size, kBlockSize - block.Used);
        std::memcpy(block.Bytes.get() + block.Used, data, part);
        block.Used += part;
        data += part;
        size -= part;
        continue;
      }
      room_.wait(lock, [&] { return stopped_ || !free_.empty() || blocks_ < kBlocks; });
      if (stopped_) return false;
      std::unique_ptr<Block> block;
      if (!free_.empty()) {
        block = std::move(free_.back());
        free_.pop_back();
      } else {
        block = std::make_unique<Block>();
        block->Bytes = std::make_unique<BYTE[]>(kBlockSize);
        ++blocks_;
      }
      block->Used = 0;
      queue_.push_back(Job{JobKind::Data, 0, 0, std::move(block)});
      ready_.notify_one();
    }
    return !gate_.Stopped();
  }
  // The item begun last is decoded, with OpRes.
  void End(Int32 opRes) { Push(Job{JobKind::End, 0, opRes, nullptr}); }
  // Waits until everything queued is written.
  void Finish() {
    if (!thread_.joinable()) return;
    Push(Job{JobKind::Quit, 0, 0, nullptr});
    thread_.join();
  }
  bool UnsafeSeen() const { return unsafeSeen_; }

 private:
  static constexpr size_t kBlockSize = 1 << 20;
  static constexpr int kBlocks = 16;
  struct Block {
    std::unique_ptr<BYTE[]> Bytes;
    size_t Used = 0;
  };
  enum class JobKind { Begin, Data, End, Quit };
  struct Job {
    JobKind Kind;
    UInt32 Index;
    Int32 OpRes;
    std::unique_ptr<Block> Chunk;
  };

  void Push(Job job) {
    std::lock_guard<SlimLock> lock(m_);
    queue_.push_back(std::move(job));
    ready_.notify_one();
  }

  void Run() noexcept {
    for (;;) {
      Job job;
      {
        std::unique_lock<SlimLock> lock(m_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      if (job.Kind == JobKind::Quit) break;
      try {
        Do(job);
      } catch (const std::bad_alloc&) {
        Stop(ZOV_ERROR_OUT_OF_MEMORY);
      } catch (...) {
        Stop(ZOV_ERROR_INTERNAL);
      }
      if (job.Chunk) {
        std::lock_guard<SlimLock> lock(m_);
        free_.push_back(std::move(job.Chunk));
        room_.notify_one();
      }
    }
    // An item the decoder never finished (the operation stopped) stays as written, as 7-Zip's
    // own file stream leaves it.
    CloseCurrent();
  }

  // The operation ends here, at the item in hand: the items after it, queued already, are
  // not made, as they would not have been had the decoder waited for this one. (Items the
  // decoder finished before a stop of its own are still written.)
  void Stop(int32_t code) {
    if (code == ZOV_ERROR_CANCELLED)
      gate_.Cancel();
    else
      gate_.Stop(code);
    std::lock_guard<SlimLock> lock(m_);
    stopped_ = true;
    room_.notify_all();
  }

  void Do(const Job& job) {
    switch (job.Kind) {
      case JobKind::Begin:
        CloseCurrent();
        if (!stopped_) Open(job.Index);
        break;
      case JobKind::Data:
        if (out_ && !out_->WriteFull(job.Chunk->Bytes.get(), job.Chunk->Used)) {
          // A file that cannot be written ends the operation; what it holds is no item.
          CloseCurrent();
          DeleteFileW(target_.c_str());
          Stop(ZOV_ERROR_WRITE);
        }
        break;
      case JobKind::End:
        Finish(job.OpRes);
        break;
      case JobKind::Quit:
        break;
    }
  }

  void CloseCurrent() {
    if (!out_) return;
    out_->Close();
    out_.reset();
  }

  void Open(UInt32 index) {
    current_ = index;
    const PlanItem& item = plan_[index];
    if (item.Props.IsFolder) {
      FolderResult r = pins_.Provide(item.Relative);
      if (r == FolderResult::Unsafe) unsafeSeen_ = true;
      if (r == FolderResult::Failed) gate_.Fail(ZOV_ERROR_WRITE);
      return;
    }
    size_t slash = item.Relative.rfind(L'\\');
    if (slash != std::wstring::npos) {
      FolderResult r = pins_.Provide(item.Relative.substr(0, slash));
      if (r == FolderResult::Unsafe) {
        unsafeSeen_ = true;
        return;
      }
      if (r == FolderResult::Failed) {
        gate_.Fail(ZOV_ERROR_WRITE);
        return;
      }
    }
    std::wstring target = root_ + item.Relative;
    auto file = std::make_unique<NWindows::NFile::NIO::COutFile>();
    // Most targets are new: the creation itself is the test of existence. A new file is
    // never opened through a link planted at its name.
    bool created = file->Create_NEW(target.c_str());
    WIN32_FILE_ATTRIBUTE_DATA existing;
    if (!created && GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &existing)) {
      if ((existing.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !StaysInside(pins_.FinalRoot(), target)) {
        unsafeSeen_ = true;
        return;
      }
      if (existing.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        gate_.Fail(ZOV_ERROR_WRITE);
        return;
      }
      int32_t answer = gate_.AskOverwrite(existing, item.Props.Size, item.Props.LastWriteTime, index);
      if (answer == ZOV_OVERWRITE_CANCEL) {
        Stop(ZOV_ERROR_CANCELLED);
        return;
      }
      if (answer != ZOV_OVERWRITE_REPLACE) return;
      SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileW(target.c_str())) {
        gate_.Fail(ZOV_ERROR_WRITE);
        return;
      }
    }
    if (!created && !file->Create_NEW(target.c_str())) {
      gate_.Fail(ZOV_ERROR_WRITE);
      return;
    }
    target_ = std::move(target);
    out_ = std::move(file);
  }

  void Finish(Int32 opRes) {
    if (!out_) return;
    const PlanItem& item = plan_[current_];
    if (item.Props.HasTime) out_->SetMTime(&item.Props.LastWriteTime);
    const bool closed = out_->Close();
    out_.reset();
    if (opRes == NArchive::NExtract::NOperationResult::kOK && closed) {
      if (item.Props.HasAttributes) {
        const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
        DWORD a = item.Props.Attributes & kept;
        // A new file carries the archive attribute already.
        if (a != FILE_ATTRIBUTE_ARCHIVE) SetFileAttributesW(target_.c_str(), a ? a : FILE_ATTRIBUTE_NORMAL);
      }
    } else {
      // No half-written or unverified file stays behind.
      DeleteFileW(target_.c_str());
      if (!closed) gate_.Fail(ZOV_ERROR_WRITE);
    }
  }

  Gate& gate_;
  std::vector<PlanItem>& plan_;
  std::wstring root_;
  FolderPins& pins_;
  std::thread thread_;
  SlimLock m_;
  SlimCondition ready_;  // a job is queued
  SlimCondition room_;   // a block is free, or the operation stopped
  std::deque<Job> queue_;
  std::vector<std::unique_ptr<Block>> free_;
  int blocks_ = 0;
  bool stopped_ = false;  // by the writer itself (under the lock; read unlocked by the writer only)
  // The writer's own, read once it has finished.
  UInt32 current_ = 0;
  std::unique_ptr<NWindows::NFile::NIO::COutFile> out_;
  std::wstring target_;
  bool unsafeSeen_ = false;
};

// The decoded bytes of one item, handed to the writer.
Z7_CLASS_IMP_COM_1(ItemStream, ISequentialOutStream)
 public:
  ItemStream(Gate& gate, ItemWriter& writer) : gate_(gate), writer_(writer) {}

 private:
  Gate& gate_;
  ItemWriter& writer_;
};

Z7_COM7F_IMF(ItemStream::Write(const void* data, UInt32 size, UInt32* processed)) {
  if (processed) *processed = 0;
  return Guarded(gate_, [&] {
    if (!writer_.Write(static_cast<const BYTE*>(data), size)) return E_ABORT;
    if (processed) *processed = size;
    return S_OK;
  });
}

Z7_CLASS_IMP_COM_2(ExtractCallback, IArchiveExtractCallback, ICryptoGetTextPassword)
  Z7_IFACE_COM7_IMP(IProgress)
 public:
  ExtractCallback(Gate& gate, std::vector<PlanItem>& plan, ItemWriter* writer)
      : gate_(gate), plan_(plan), writer_(writer) {}

 private:
  Gate& gate_;
  std::vector<PlanItem>& plan_;
  ItemWriter* writer_;  // null when testing
  UInt32 current_ = 0;
  bool writing_ = false;
  HRESULT OpenStream(UInt32 index, ISequentialOutStream** outStream, Int32 askMode);
  HRESULT FinishItem(Int32 opRes);
};

Z7_COM7F_IMF(ExtractCallback::SetTotal(UInt64 total)) {
  return Guarded(gate_, [&] {
    gate_.SetTotal(total);
    return S_OK;
  });
}

Z7_COM7F_IMF(ExtractCallback::SetCompleted(const UInt64* done)) {
  return Guarded(gate_, [&] {
    if (done && !gate_.Progress(*done)) return E_ABORT;
    return gate_.Stopped() ? E_ABORT : S_OK;
  });
}

Z7_COM7F_IMF(ExtractCallback::GetStream(UInt32 index, ISequentialOutStream** outStream, Int32 askMode)) {
  *outStream = nullptr;
  return Guarded(gate_, [&] { return OpenStream(index, outStream, askMode); });
}

HRESULT ExtractCallback::OpenStream(UInt32 index, ISequentialOutStream** outStream, Int32 askMode) {
  if (index >= plan_.size()) return E_FAIL;
  current_ = index;
  writing_ = false;
  if (gate_.Stopped()) return E_ABORT;
  gate_.SetItem(plan_[index].Props.Path);
  if (askMode != NArchive::NExtract::NAskMode::kExtract || !writer_) return S_OK;
  writer_->Begin(index);
  if (plan_[index].Props.IsFolder) return S_OK;
  CMyComPtr<ISequentialOutStream> stream = new ItemStream(gate_, *writer_);
  writing_ = true;
  *outStream = stream.Detach();
  return S_OK;
}

Z7_COM7F_IMF(ExtractCallback::PrepareOperation(Int32)) { return S_OK; }

Z7_COM7F_IMF(ExtractCallback::SetOperationResult(Int32 opRes)) {
  return Guarded(gate_, [&] { return FinishItem(opRes); });
}

HRESULT ExtractCallback::FinishItem(Int32 opRes) {
  if (writing_) writer_->End(opRes);
  writing_ = false;
  if (opRes != NArchive::NExtract::NOperationResult::kOK) gate_.Fail(OperationError(opRes, plan_[current_].Props.Encrypted));
  if (!gate_.ItemDone()) return E_ABORT;
  return S_OK;
}

Z7_COM7F_IMF(ExtractCallback::CryptoGetTextPassword(BSTR* password)) {
  return Guarded(gate_, [&] { return gate_.PasswordBstr(password); });
}

int32_t RunExtract(CMyComPtr<IInArchive>& archive, const std::wstring* destination,
                   const std::vector<std::wstring>& entries, bool flatten, Gate& gate);

int32_t RunExtract(const std::wstring& archivePath, const std::wstring* destination,
                   const std::vector<std::wstring>& entries, bool flatten, Gate& gate) {
  CMyComPtr<IInArchive> archive;
  int32_t code = OpenInArchive(archivePath, gate, archive);
  if (code) return code;
  return RunExtract(archive, destination, entries, flatten, gate);
}

int32_t RunExtract(CMyComPtr<IInArchive>& archive, const std::wstring* destination,
                   const std::vector<std::wstring>& entries, bool flatten, Gate& gate) {
  int32_t code = ZOV_ERROR_NONE;
  // One decoding thread: the multi-threaded decoder takes several times the memory for
  // little gain on a setup's media, and touching fresh memory is what costs most here.
  {
    CMyComPtr<ISetProperties> settings;
    if (archive->QueryInterface(IID_ISetProperties, reinterpret_cast<void**>(&settings)) == S_OK && settings) {
      const wchar_t* names[] = {L"mt"};
      CPropVariant one(static_cast<UInt32>(1));
      settings->SetProperties(names, &one, 1);
    }
  }
  std::vector<ItemProps> items;
  if ((code = ReadItems(archive, items))) return code;
  std::vector<bool> selected;
  if ((code = SelectItems(items, entries, selected))) return code;

  std::wstring root;
  bool unsafe = false;
  std::vector<PlanItem> plan(items.size());
  std::vector<UInt32> indices;
  if (destination) {
    root = WithBackslash(FullPath(*destination));
    if (!EnsureFolder(root)) return ZOV_ERROR_WRITE;
    std::wstring foldedRoot = FoldCase(root);
    for (size_t i = 0; i < items.size(); ++i) {
      if (!selected[i]) continue;
      plan[i].Props = items[i];
      if (flatten && items[i].IsFolder) continue;
      std::wstring relative;
      if (items[i].IsAltStream || items[i].IsLink() || !SanitizeItemPath(items[i].Path, relative)) {
        unsafe = true;
        continue;
      }
      if (flatten) relative = relative.substr(relative.rfind(L'\\') + 1);
      // The sanitised path cannot leave the destination; the full path proves it.
      std::wstring full = FoldCase(FullPath(root + relative));
      if (full.size() <= foldedRoot.size() || full.compare(0, foldedRoot.size(), foldedRoot) != 0) {
        unsafe = true;
        continue;
      }
      plan[i].Relative = std::move(relative);
      indices.push_back(static_cast<UInt32>(i));
    }
  } else {
    for (size_t i = 0; i < items.size(); ++i) {
      plan[i].Props = items[i];
      indices.push_back(static_cast<UInt32>(i));
    }
  }
  gate.SetItemsTotal(static_cast<int32_t>(indices.size()));
  FolderPins pins(root);
  if (destination && !pins.PinRoot()) return ZOV_ERROR_WRITE;
  std::optional<ItemWriter> writer;
  if (destination) writer.emplace(gate, plan, root, pins);
  CMyComPtr<IArchiveExtractCallback> callback = new ExtractCallback(gate, plan, writer ? &*writer : nullptr);
  HRESULT hr = S_OK;
  if (!indices.empty())
    hr = archive->Extract(indices.data(), static_cast<UInt32>(indices.size()), destination ? 0 : 1, callback);
  // Every file is written (or gone) before the call reports.
  if (writer) writer->Finish();
  code = gate.Result(hr);
  if (code == ZOV_ERROR_NONE && (unsafe || (writer && writer->UnsafeSeen()))) code = ZOV_ERROR_UNSAFE_ITEM;
  return code;
}

// ---------------------------------------------------------------------------------------
// Updates: create, add, replace, delete.

struct UpdateEntry {
  bool NewData = false;
  bool NewProps = false;
  UInt32 IndexInArchive = static_cast<UInt32>(-1);
  const SourceItem* Source = nullptr;
};

Z7_CLASS_IMP_COM_3(UpdateCallback, IArchiveUpdateCallback, ICryptoGetTextPassword2, ICryptoGetTextPassword)
  Z7_IFACE_COM7_IMP(IProgress)
 public:
  UpdateCallback(Gate& gate, const std::vector<UpdateEntry>& entries) : gate_(gate), entries_(entries) {}

 private:
  Gate& gate_;
  const std::vector<UpdateEntry>& entries_;
  HRESULT ItemProperty(UInt32 index, PROPID propID, PROPVARIANT* value);
  HRESULT OpenSource(UInt32 index, ISequentialInStream** inStream);
};

Z7_COM7F_IMF(UpdateCallback::SetTotal(UInt64 total)) {
  return Guarded(gate_, [&] {
    gate_.SetTotal(total);
    return S_OK;
  });
}

Z7_COM7F_IMF(UpdateCallback::SetCompleted(const UInt64* done)) {
  return Guarded(gate_, [&] {
    if (done && !gate_.Progress(*done)) return E_ABORT;
    return gate_.Stopped() ? E_ABORT : S_OK;
  });
}

Z7_COM7F_IMF(UpdateCallback::GetUpdateItemInfo(UInt32 index, Int32* newData, Int32* newProps, UInt32* indexInArchive)) {
  if (index >= entries_.size()) return E_INVALIDARG;
  const UpdateEntry& e = entries_[index];
  if (newData) *newData = e.NewData ? 1 : 0;
  if (newProps) *newProps = e.NewProps ? 1 : 0;
  if (indexInArchive) *indexInArchive = e.IndexInArchive;
  return S_OK;
}

Z7_COM7F_IMF(UpdateCallback::GetProperty(UInt32 index, PROPID propID, PROPVARIANT* value)) {
  return Guarded(gate_, [&] { return ItemProperty(index, propID, value); });
}

HRESULT UpdateCallback::ItemProperty(UInt32 index, PROPID propID, PROPVARIANT* value) {
  if (index >= entries_.size()) return E_INVALIDARG;
  CPropVariant p;
  const SourceItem* s = entries_[index].Source;
  if (propID == kpidIsAnti) {
    p = false;
  } else if (s) {
    switch (propID) {
      case kpidPath: p = s->ItemPath.c_str(); break;
      case kpidIsDir: p = s->IsFolder; break;
      case kpidSize: p = static_cast<UInt64>(s->Size); break;
      case kpidAttrib: p = static_cast<UInt32>(s->Attributes); break;
      case kpidCTime: p = s->CreationTime; break;
      case kpidATime: p = s->LastAccessTime; break;
      case kpidMTime: p = s->LastWriteTime; break;
      default: break;
    }
  }
  return p.Detach(value);
}

Z7_COM7F_IMF(UpdateCallback::GetStream(UInt32 index, ISequentialInStream** inStream)) {
  *inStream = nullptr;
  return Guarded(gate_, [&] { return OpenSource(index, inStream); });
}

HRESULT UpdateCallback::OpenSource(UInt32 index, ISequentialInStream** inStream) {
  if (index >= entries_.size() || !entries_[index].Source) return E_INVALIDARG;
  const SourceItem& s = *entries_[index].Source;
  gate_.SetItem(s.ItemPath);
  if (s.IsFolder) return S_OK;
  CInFileStream* fileStream = new CInFileStream;
  CMyComPtr<ISequentialInStream> stream = fileStream;
  if (!fileStream->Open(s.FullPath.c_str())) {
    gate_.Fail(ZOV_ERROR_SOURCE_FILE);
    return E_FAIL;
  }
  *inStream = stream.Detach();
  return S_OK;
}

Z7_COM7F_IMF(UpdateCallback::SetOperationResult(Int32)) {
  return Guarded(gate_, [&] { return gate_.ItemDone() ? S_OK : E_ABORT; });
}

Z7_COM7F_IMF(UpdateCallback::CryptoGetTextPassword2(Int32* defined, BSTR* password)) {
  *password = nullptr;
  *defined = 0;
  return Guarded(gate_, [&] {
    if (!gate_.HavePassword()) return S_OK;
    *defined = 1;
    return gate_.PasswordBstr(password);
  });
}

// Solid blocks that lose an item are decoded again, with the archive's password.
Z7_COM7F_IMF(UpdateCallback::CryptoGetTextPassword(BSTR* password)) {
  return Guarded(gate_, [&] { return gate_.PasswordBstr(password); });
}

// A name nobody can guess or plant ahead: 128 bits from the system's generator, in hex.
bool RandomName(std::wstring& name) {
  unsigned char bytes[16];
  if (!RtlGenRandom(bytes, sizeof(bytes))) return false;
  static const wchar_t kDigits[] = L"0123456789abcdef";
  name.clear();
  for (unsigned char b : bytes) {
    name += kDigits[b >> 4];
    name += kDigits[b & 15];
  }
  return true;
}

// A file that exists only while an update is written; removed unless it was kept. It sits
// beside the archive it will replace, so the replace is one rename on one volume, and it is
// always a file this call created: a name taken already is never opened.
class TempArchive {
 public:
  ~TempArchive() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  bool Create(const std::wstring& folder, COutFileStream& stream) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::wstring name;
      if (!RandomName(name)) return false;
      std::wstring path = folder + L"zov" + name + L".tmp";
      if (stream.Create_NEW(path.c_str())) {
        path_ = std::move(path);
        return true;
      }
      DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
  }
  const std::wstring& Path() const { return path_; }
  bool MoveTo(const std::wstring& target) {
    if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return false;
    path_.clear();
    return true;
  }

 private:
  std::wstring path_;
};

struct Settings {
  std::vector<std::wstring> Names;
  std::vector<CPropVariant> Values;
  void Add(const std::wstring& name, CPropVariant value) {
    Names.push_back(name);
    Values.push_back(value);
  }
};

// Option text: blank- or ";"-separated name=value pairs; a value of digits only is a number.
bool ParseOptions(const wchar_t* text, Settings& settings) {
  if (!text) return true;
  std::wstring s(text);
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find_first_of(L" \t\r\n;", pos);
    if (end == std::wstring::npos) end = s.size();
    std::wstring token = s.substr(pos, end - pos);
    pos = end + 1;
    if (token.empty()) continue;
    size_t eq = token.find(L'=');
    std::wstring name = token.substr(0, eq);
    if (name.empty()) return false;
    if (eq == std::wstring::npos) {
      settings.Add(name, CPropVariant());
      continue;
    }
    std::wstring value = token.substr(eq + 1);
    bool digits = !value.empty() && value.size() <= 9 &&
                  std::all_of(value.begin(), value.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    if (value.empty())
      settings.Add(name, CPropVariant());
    else if (digits)
      settings.Add(name, CPropVariant(static_cast<UInt32>(std::stoul(value))));
    else
      settings.Add(name, CPropVariant(value.c_str()));
  }
  return true;
}

int32_t ApplySettings(IOutArchive* out, Settings& settings) {
  if (settings.Names.empty()) return ZOV_ERROR_NONE;
  CMyComPtr<ISetProperties> setter;
  if (out->QueryInterface(IID_ISetProperties, reinterpret_cast<void**>(&setter)) != S_OK) return ZOV_ERROR_INTERNAL;
  std::vector<const wchar_t*> names;
  for (const std::wstring& n : settings.Names) names.push_back(n.c_str());
  HRESULT hr = setter->SetProperties(names.data(), static_cast<const PROPVARIANT*>(settings.Values.data()),
                                     static_cast<UInt32>(names.size()));
  if (hr == E_OUTOFMEMORY) return ZOV_ERROR_OUT_OF_MEMORY;
  return hr == S_OK ? ZOV_ERROR_NONE : ZOV_ERROR_BAD_OPTION;
}

// Writes the entries into a new archive beside Archive and puts it in place of Archive. In
// (the old archive, when there is one) is released before the move.
int32_t WriteArchive(const std::wstring& archive, CMyComPtr<IInArchive>& in, CMyComPtr<IOutArchive>& out,
                     const std::vector<UpdateEntry>& entries, Settings& settings, Gate& gate) {
  int32_t code = ApplySettings(out, settings);
  if (code) return code;
  TempArchive temp;
  {
    COutFileStream* streamSpec = new COutFileStream;
    CMyComPtr<IOutStream> stream = streamSpec;
    if (!temp.Create(ParentFolder(archive), *streamSpec)) return ZOV_ERROR_WRITE;
    int32_t items = 0;
    for (const UpdateEntry& e : entries) items += e.NewData ? 1 : 0;
    gate.SetItemsTotal(items);
    UpdateCallback* callbackSpec = new UpdateCallback(gate, entries);
    CMyComPtr<IArchiveUpdateCallback> callback = callbackSpec;
    HRESULT hr = out->UpdateItems(stream, static_cast<UInt32>(entries.size()), callback);
    if ((code = gate.Result(hr))) return code;
    if (streamSpec->Close() != S_OK) return ZOV_ERROR_WRITE;
  }
  out.Release();
  if (in) in->Close();
  in.Release();
  return temp.MoveTo(archive) ? ZOV_ERROR_NONE : ZOV_ERROR_REPLACE;
}

int32_t RunCreate(const std::wstring& archivePath, int32_t method, const std::vector<std::wstring>& files,
                  const std::vector<std::wstring>& exclusions, int32_t mode, const wchar_t* options, Gate& gate) {
  if ((method & ~(ZOV_METHOD_LEVEL_MASK | ZOV_METHOD_ENCRYPT_HEADERS)) != 0 || (method & ZOV_METHOD_LEVEL_MASK) > 9)
    return ZOV_ERROR_BAD_METHOD;
  if (mode != ZOV_UPDATE_ADD_REPLACE && mode != ZOV_UPDATE_NEWER && mode != ZOV_UPDATE_CREATE)
    return ZOV_ERROR_BAD_METHOD;
  Settings settings;
  settings.Add(L"x", CPropVariant(static_cast<UInt32>(method & ZOV_METHOD_LEVEL_MASK)));
  if (method & ZOV_METHOD_ENCRYPT_HEADERS) settings.Add(L"he", CPropVariant(L"on"));
  Settings extra;
  if (!ParseOptions(options, extra)) return ZOV_ERROR_BAD_OPTION;

  std::vector<SourceItem> sources;
  int32_t code = CollectSourceItems(files, exclusions, sources);
  if (code) return code;
  if (sources.empty()) return ZOV_ERROR_SOURCE_FILE;

  std::wstring archive = FullPath(archivePath);
  if (!IsFolder(ParentFolder(archive))) return ZOV_ERROR_WRITE;
  CMyComPtr<IInArchive> in;
  CMyComPtr<IOutArchive> out;
  std::vector<UpdateEntry> entries;
  std::vector<bool> used(sources.size(), false);
  DWORD attributes = GetFileAttributesW(archive.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return ZOV_ERROR_WRITE;
  if (attributes != INVALID_FILE_ATTRIBUTES && mode != ZOV_UPDATE_CREATE) {
    if ((code = OpenInArchive(archive, gate, in))) return code;
    // Names that were encrypted stay encrypted.
    if (gate.PasswordRequested()) settings.Add(L"he", CPropVariant(L"on"));
    if (in->QueryInterface(IID_IOutArchive, reinterpret_cast<void**>(&out)) != S_OK) return ZOV_ERROR_INTERNAL;
    std::vector<ItemProps> items;
    if ((code = ReadItems(in, items))) return code;
    std::unordered_map<std::wstring, size_t> byPath;
    for (size_t i = 0; i < sources.size(); ++i) byPath[FoldCase(sources[i].ItemPath)] = i;
    for (size_t i = 0; i < items.size(); ++i) {
      UpdateEntry e;
      e.IndexInArchive = static_cast<UInt32>(i);
      auto it = byPath.find(FoldCase(NormalizeItemPath(items[i].Path)));
      if (it != byPath.end()) {
        const SourceItem& s = sources[it->second];
        used[it->second] = true;
        bool replace = mode == ZOV_UPDATE_ADD_REPLACE || !items[i].HasTime ||
                       CompareFileTime(&s.LastWriteTime, &items[i].LastWriteTime) > 0;
        if (replace && !(s.IsFolder && items[i].IsFolder)) {
          e.NewData = true;
          e.NewProps = true;
          e.Source = &s;
        }
      }
      entries.push_back(e);
    }
  } else {
    if (CreateArchiver(&kClsid7z, &IID_IOutArchive, reinterpret_cast<void**>(&out)) != S_OK) return ZOV_ERROR_INTERNAL;
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    if (used[i]) continue;
    UpdateEntry e;
    e.NewData = true;
    e.NewProps = true;
    e.Source = &sources[i];
    entries.push_back(e);
  }
  for (size_t i = 0; i < extra.Names.size(); ++i) settings.Add(extra.Names[i], extra.Values[i]);
  return WriteArchive(archive, in, out, entries, settings, gate);
}

int32_t RunDelete(const std::wstring& archivePath, const std::vector<std::wstring>& entries, Gate& gate) {
  if (entries.empty()) return ZOV_ERROR_INVALID_ARGUMENT;
  std::wstring archive = FullPath(archivePath);
  CMyComPtr<IInArchive> in;
  int32_t code = OpenInArchive(archive, gate, in);
  if (code) return code;
  Settings settings;
  if (gate.PasswordRequested()) settings.Add(L"he", CPropVariant(L"on"));
  std::vector<ItemProps> items;
  if ((code = ReadItems(in, items))) return code;
  std::vector<bool> selected;
  if ((code = SelectItems(items, entries, selected))) return code;
  CMyComPtr<IOutArchive> out;
  if (in->QueryInterface(IID_IOutArchive, reinterpret_cast<void**>(&out)) != S_OK) return ZOV_ERROR_INTERNAL;
  std::vector<UpdateEntry> kept;
  for (size_t i = 0; i < items.size(); ++i) {
    if (selected[i]) continue;
    UpdateEntry e;
    e.IndexInArchive = static_cast<UInt32>(i);
    kept.push_back(e);
  }
  return WriteArchive(archive, in, out, kept, settings, gate);
}

// ---------------------------------------------------------------------------------------
// Listings.

struct Listing {
  std::vector<std::wstring> Names;
  std::vector<ArchiveItemInfo> Records;
};

int32_t RunList(const std::wstring& archivePath, Gate& gate, Listing& listing) {
  CMyComPtr<IInArchive> archive;
  int32_t code = OpenInArchive(archivePath, gate, archive);
  if (code) return code;
  std::vector<ItemProps> items;
  if ((code = ReadItems(archive, items))) return code;
  listing.Names.reserve(items.size());
  for (const ItemProps& item : items) listing.Names.push_back(item.Path);
  listing.Records.assign(items.size(), ArchiveItemInfo{});
  for (size_t i = 0; i < items.size(); ++i) {
    ArchiveItemInfo& r = listing.Records[i];
    const ItemProps& item = items[i];
    r.Name = listing.Names[i].c_str();
    r.Size = item.Size;
    r.PackedSize = item.PackedSize;
    r.Attributes = item.Attributes;
    r.Crc = item.Crc;
    r.LastWriteTime = item.LastWriteTime;
    r.Flags = (item.IsFolder ? ZOV_ITEM_FOLDER : 0) | (item.Encrypted ? ZOV_ITEM_ENCRYPTED : 0) |
              (item.HasCrc ? ZOV_ITEM_HAS_CRC : 0);
  }
  return ZOV_ERROR_NONE;
}

// Every export: the code of its work becomes the thread's last error; nothing escapes.
template <class Work>
BOOL Run(Work work) {
  int32_t code;
  try {
    code = work();
  } catch (const std::bad_alloc&) {
    code = ZOV_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    code = ZOV_ERROR_INTERNAL;
  }
  t_lastError = code;
  return code == ZOV_ERROR_NONE ? TRUE : FALSE;
}

bool KnownFormat(int32_t format) { return format == ZOV_FORMAT_DEFAULT || format == ZOV_FORMAT_7Z; }

std::wstring Text(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }

}  // namespace
}  // namespace zov::zovlib

namespace zov {

using namespace zov::zovlib;

extern "C" {

BOOL WINAPI Set7zipDllDirectory(const wchar_t* folder) {
  return Run([&]() -> int32_t {
    std::wstring f = Text(folder);
    return f.empty() || IsFolder(f) ? ZOV_ERROR_NONE : ZOV_ERROR_WORKING_FOLDER;
  });
}

BOOL WINAPI CreateArchive(const wchar_t* archive, int32_t method, const TSZW_TARGETFILES* files,
                          const TSZW_TARGETFILES* exclusions, int32_t updateMode, const wchar_t* options,
                          const wchar_t* password, ZovProgressCallback progress, ZovItemCallback itemDone,
                          void* reserved) {
  return Run([&]() -> int32_t {
    std::vector<std::wstring> fileList, exclusionList;
    if (!archive || !*archive || reserved || !ReadTargets(files, fileList) || !ReadTargets(exclusions, exclusionList))
      return ZOV_ERROR_INVALID_ARGUMENT;
    Gate gate(progress, itemDone, nullptr, nullptr, password);
    return RunCreate(archive, method, fileList, exclusionList, updateMode, options, gate);
  });
}

BOOL WINAPI DeleteFromArchive(const wchar_t* archive, int32_t format, const TSZW_TARGETFILES* items,
                              const TSZW_TARGETFILES* reservedList, int32_t reservedMode,
                              const wchar_t* reservedOptions, const wchar_t* password,
                              ZovPasswordCallback passwordCallback, ZovProgressCallback progress,
                              ZovItemCallback itemDone) {
  return Run([&]() -> int32_t {
    std::vector<std::wstring> entries;
    if (!archive || !*archive || !KnownFormat(format) || reservedList || reservedMode || reservedOptions ||
        !ReadTargets(items, entries))
      return ZOV_ERROR_INVALID_ARGUMENT;
    Gate gate(progress, itemDone, passwordCallback, nullptr, password);
    return RunDelete(archive, entries, gate);
  });
}

BOOL WINAPI ExtractArchive(const wchar_t* archive, int32_t format, const wchar_t* destination,
                           const TSZW_TARGETFILES* items, int32_t flatten, const wchar_t* password,
                           ZovPasswordCallback passwordCallback, ZovProgressCallback progress,
                           ZovItemCallback itemDone, ZovOverwriteCallback overwrite) {
  return Run([&]() -> int32_t {
    std::vector<std::wstring> entries;
    if (!archive || !*archive || !destination || !*destination || !KnownFormat(format) ||
        (flatten != 0 && flatten != 1) || !ReadTargets(items, entries))
      return ZOV_ERROR_INVALID_ARGUMENT;
    Gate gate(progress, itemDone, passwordCallback, overwrite, password);
    std::wstring dest = destination;
    return RunExtract(archive, &dest, entries, flatten == 1, gate);
  });
}

BOOL WINAPI ExtractArchiveFromFile(HANDLE archive, int32_t format, const wchar_t* destination,
                                   const TSZW_TARGETFILES* items, int32_t flatten, const wchar_t* password,
                                   ZovPasswordCallback passwordCallback, ZovProgressCallback progress,
                                   ZovItemCallback itemDone, ZovOverwriteCallback overwrite) {
  return Run([&]() -> int32_t {
    std::vector<std::wstring> entries;
    if (!archive || archive == INVALID_HANDLE_VALUE || !destination || !*destination || !KnownFormat(format) ||
        (flatten != 0 && flatten != 1) || !ReadTargets(items, entries))
      return ZOV_ERROR_INVALID_ARGUMENT;
    if (GetFileType(archive) != FILE_TYPE_DISK) return ZOV_ERROR_OPEN_FILE;
    Gate gate(progress, itemDone, passwordCallback, overwrite, password);
    CMyComPtr<IInArchive> in;
    int32_t code = OpenInArchive(CMyComPtr<IInStream>(new HandleInStream(archive)), gate, in);
    if (code) return code;
    std::wstring dest = destination;
    return RunExtract(in, &dest, entries, flatten == 1, gate);
  });
}

BOOL WINAPI TestArchive(const wchar_t* archive, int32_t format, const wchar_t* reservedFolder,
                        const TSZW_TARGETFILES* reservedItems, int32_t reservedFlags, const wchar_t* password,
                        ZovPasswordCallback passwordCallback, ZovProgressCallback progress) {
  return Run([&]() -> int32_t {
    if (!archive || !*archive || !KnownFormat(format) || reservedFolder || reservedItems || reservedFlags)
      return ZOV_ERROR_INVALID_ARGUMENT;
    Gate gate(progress, nullptr, passwordCallback, nullptr, password);
    return RunExtract(archive, nullptr, {}, false, gate);
  });
}

ZovListHandle WINAPI OpenListArchive(const wchar_t* archive, int32_t format, ZovPasswordCallback passwordCallback,
                                     void* reserved1, int32_t reserved2, int32_t reserved3, const wchar_t* password,
                                     ArchiveItemInfo** items, int32_t* count) {
  Listing* result = nullptr;
  Run([&]() -> int32_t {
    if (items) *items = nullptr;
    if (count) *count = 0;
    if (!archive || !*archive || !KnownFormat(format) || reserved1 || reserved2 || reserved3 || !items || !count)
      return ZOV_ERROR_INVALID_ARGUMENT;
    auto listing = std::make_unique<Listing>();
    Gate gate(nullptr, nullptr, passwordCallback, nullptr, password);
    int32_t code = RunList(archive, gate, *listing);
    if (code) return code;
    if (listing->Records.size() > static_cast<size_t>(INT32_MAX)) return ZOV_ERROR_INTERNAL;
    *items = listing->Records.data();
    *count = static_cast<int32_t>(listing->Records.size());
    std::lock_guard<SlimLock> lock(g_stateLock);
    g_listings.insert(listing.get());
    result = listing.release();
    return ZOV_ERROR_NONE;
  });
  return result;
}

BOOL WINAPI CloseListArchive(ZovListHandle handle) {
  return Run([&]() -> int32_t {
    std::unique_ptr<Listing> listing;
    {
      std::lock_guard<SlimLock> lock(g_stateLock);
      auto it = g_listings.find(handle);
      if (it == g_listings.end()) return ZOV_ERROR_BAD_HANDLE;
      g_listings.erase(it);
      listing.reset(static_cast<Listing*>(handle));
    }
    return ZOV_ERROR_NONE;
  });
}

int32_t WINAPI GetLastArchiveError() { return t_lastError; }

}  // extern "C"

}  // namespace zov
