/*
 * Runs archive operations through the functions of zov.lib, or through a table set by
 * SetArchiveLibrary. Each operation prepares its paths and lists, calls the library inside Guarded
 * and turns a failure into an error text. Guarded also turns exceptions, including those kept from
 * callbacks, into that text. Creation and extraction retry once when memory runs out, and
 * extraction can finally hand the work to a child process. Callback state such as the stored
 * password is shared outside this code, so the order of setting and wiping it matters.
 */
#include "media/archive/ArchiveAccess.h"

#include <memory>
#include <unordered_set>
#include <vector>

#include "media/archive/ExtractionJob.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/SystemLibraries.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// The one library error that is worth a second attempt; any other code ends the operation at once.
constexpr int32_t kRetryCode = ZOV_ERROR_OUT_OF_MEMORY;

// The child is the engine's own file by its full path, never a name the system searches for.
int RunChildDefault(const TExtractionJob& job, std::wstring& reply) {
  return RunExtractionChildProcess(ExtractionChildProgram(), job, reply);
}

// zov.lib as the engine runs it: the file beside the engine's own image, by its full path
// (never the current folder or PATH), loaded on first use and kept for the process.
struct TZovLib {
  HMODULE module = nullptr;
  std::wstring path;
  std::wstring error;  // why it cannot be used; empty when module is bound
  ArchiveLibrary functions{};
  // Kept apart from the function table, so a table set by SetArchiveLibrary has no part in it.
  decltype(&Set7zipDllDirectory) setWorkingFolder = nullptr;
};

// Looks up one export and keeps only the first failure met as the error text. The caller joins the
// results with & and not &&, so every export is looked up even after one is missing.
template <class Fn>
bool Bind(TZovLib& lib, Fn& target, const char* name) {
  target = BindProc<Fn>(lib.module, name);
  if (!target && lib.error.empty()) lib.error = L"The archive library " + lib.path + L" lacks " + Utf8ToWide(name);
  return target != nullptr;
}

TZovLib LoadZovLib() {
  TZovLib lib;
  const std::wstring engine = ModuleFilePath(nullptr);
  // Keeps everything up to and including the last backslash: C:\App\engine.exe gives
  // C:\App\zov.lib.
  lib.path = engine.substr(0, engine.find_last_of(L'\\') + 1) + L"zov.lib";
  lib.module = LoadLibraryByFullPath(lib.path, TDependencySearch::SystemFolder);
  if (!lib.module) {
    // Read before the message is built, because later calls could overwrite the thread's last
    // error.
    const DWORD code = GetLastError();
    lib.error = L"Cannot load the archive library " + lib.path + L": " + SysErrorMessage(code);
    return lib;
  }
  ArchiveLibrary& f = lib.functions;
  // The child runner is the engine's own function and not an export of the library.
  f.RunChild = RunChildDefault;
  // Every export is bound, so that a wrong or foreign file fails here and not midway.
  bool ok = Bind(lib, f.Create, "CreateArchive") & Bind(lib, f.Delete, "DeleteFromArchive") &
            Bind(lib, f.Extract, "ExtractArchive") & Bind(lib, f.Test, "TestArchive") &
            Bind(lib, f.OpenList, "OpenListArchive") & Bind(lib, f.CloseList, "CloseListArchive") &
            Bind(lib, f.LastError, "GetLastArchiveError") & Bind(lib, lib.setWorkingFolder, "Set7zipDllDirectory") &
            Bind(lib, f.ExtractFromFile, "ExtractArchiveFromFile");
  // A single missing export rejects the whole library. The table may still hold addresses from the
  // unloaded module, so module must be checked before any function is used.
  if (!ok) {
    FreeLibrary(lib.module);
    lib.module = nullptr;
  }
  return lib;
}

// The local static makes loading happen once, even with several threads. A failed load is kept
// too, so it is not tried again while the process lives.
const TZovLib& ZovLib() {
  static const TZovLib lib = LoadZovLib();
  return lib;
}

const ArchiveLibrary* g_library = nullptr;  // a test's fakes; nullptr: zov.lib

// The library's failure to load is an archive error like any other: it raises into the
// wrappers' Guarded, which makes it the operation's error text.
const ArchiveLibrary& Lib() {
  // A set table wins before ZovLib is touched, so zov.lib is not loaded on its behalf.
  if (g_library) return *g_library;
  const TZovLib& lib = ZovLib();
  if (!lib.module) throw EInOutError(lib.error, ERROR_MOD_NOT_FOUND);
  return lib.functions;
}

// The process's working set handed back to the system before a retry.
void TrimWorkingSet() {
  UniqueHandle process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId()));
  // Passing -1 for both sizes asks Windows to trim the working set. If the process cannot be
  // opened, the step is skipped, since it is only a help and not a condition for the operation.
  if (process) SetProcessWorkingSetSize(process.get(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

// A target-file list as the library takes it: every text allocated on its own, all freed
// when the list goes.
class TargetFiles {
 public:
  explicit TargetFiles(const TStringList& items) {
    for (const std::wstring& s : items) {
      // One character more than the text, for the terminating null written below.
      auto text = std::make_unique<wchar_t[]>(s.size() + 1);
      s.copy(text.get(), s.size());
      text[s.size()] = L'\0';
      pointers_.push_back(text.get());
      texts_.push_back(std::move(text));
    }
    // Taken after the loop, because growing the vector may move its storage. An empty list becomes
    // a null pointer with a count of zero.
    list_.Items = pointers_.empty() ? nullptr : pointers_.data();
    list_.Count = static_cast<int32_t>(pointers_.size());
  }
  const TSZW_TARGETFILES* get() const { return &list_; }

 private:
  // Owns the texts that pointers_ refers to. Moving a unique_ptr when the vector grows leaves its
  // array in place, so those pointers stay valid.
  std::vector<std::unique_ptr<wchar_t[]>> texts_;
  std::vector<wchar_t*> pointers_;
  TSZW_TARGETFILES list_{nullptr, 0};
};

// Tells whether this process is itself the extraction child, by its first command-line parameter.
bool IsExtractionChild() { return GetParamStr(1) == L"OutOfProcessExtract"; }

// Wipes the stored password after an operation that handed it to the library, used or not.
struct StoredPasswordScope {
  // Set when the caller gave no password callback, which is when the stored password serves the
  // library.
  bool active;
  ~StoredPasswordScope() {
    if (active) ClearArchivePassword();
  }
};

// An exception of a callback (kept by GuardCallback, the library then stops) is the
// operation's error, as one raised here is.
template <class Work>
bool Guarded(std::wstring& errorText, Work work) {
  // Usually the same string the work writes to: an error the work sets stays when it returns
  // false, while an exception replaces it.
  errorText.clear();
  ArchiveCallbackErrors().Take();  // one left over belongs to no operation
  try {
    const bool ok = work();
    // Runs even when the work reports success, so an exception kept from a callback still makes
    // the operation fail.
    ArchiveCallbackErrors().RaiseKept();
    return ok;
  } catch (const std::exception& e) {
    errorText = ExceptionText(e);
  } catch (...) {
    errorText = L"Unknown exception in an archive callback";
  }
  return false;
}

}  // namespace

// Only the pointer is kept, so the table must outlive its use. Passing nullptr returns to zov.lib.
void SetArchiveLibrary(const ArchiveLibrary* library) { g_library = library; }

// Loads zov.lib on the first call, whatever table is set, and gives null if the library could not
// be loaded or bound.
HMODULE ArchiveLibraryModule() { return ZovLib().module; }

// Also goes to zov.lib directly. A library that failed to load gives false here, without an
// exception or a text.
bool SetArchiveWorkingFolder(const std::wstring& folder) {
  const TZovLib& lib = ZovLib();
  return lib.module && lib.setWorkingFolder(folder.c_str());
}

// Code 5 becomes "#5". ExtractArchiveFiles compares such texts to recognise the retry code, so the
// form must be the same wherever a code is turned into text.
std::wstring ArchiveErrorText(int32_t code) { return L"#" + IntToStr(code); }

std::wstring PrepareArchivePath(const std::wstring& archive) {
  std::wstring path = MapAnsiSafePath(archive, false);
  // Splits at the last separator of either kind and joins again with a backslash, so D:/in/x.7z
  // becomes D:/in\x.7z. Earlier separators are left alone, and a bare file name is returned as
  // mapped.
  size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return path;
  return AppendTrailingBackslash(path.substr(0, slash)) + path.substr(slash + 1);
}

TStringList PrepareFileList(const TStringList& files) {
  TStringList out;
  for (const std::wstring& entry : files) {
    std::wstring s = MapAnsiSafePath(entry, false);
    // Only the first "*.*" in an entry is shortened, so C:\src\*.* becomes C:\src\*.
    size_t star = s.find(L"*.*");
    if (star != std::wstring::npos) s.replace(star, 3, L"*");
    out.Add(std::move(s));
  }
  return out;
}

void RemoveDuplicateEntries(TStringList& list) {
  std::unordered_set<std::wstring> seen;
  // Walks backwards so that a deletion does not shift the entries still to be visited. The last of
  // several equal names therefore survives, ignoring case: a.txt, b.txt, A.TXT leaves b.txt,
  // A.TXT.
  for (int i = list.Count() - 1; i >= 0; --i) {
    if (!seen.insert(AnsiUpperCase(list[i])).second) list.Delete(i);
  }
}

bool CreateArchiveFiles(const std::wstring& Archive, const std::wstring& Password, const std::wstring& OptionText,
                        int32_t MethodCode, int32_t Mode, std::wstring& ErrorText, const TStringList& SecondList,
                        const TStringList& Files, ZovProgressCallback Progress, ZovItemCallback SecondCallback) {
  return Guarded(ErrorText, [&] {
    // Working copies, because the duplicates are removed in place and the caller's lists are
    // const.
    TStringList second = SecondList;
    TStringList files = Files;
    RemoveDuplicateEntries(second);
    RemoveDuplicateEntries(files);
    TrimWorkingSet();
    const std::wstring archive = PrepareArchivePath(Archive);
    // Both lists must live until the retry is over, since the library receives pointers into them.
    const TargetFiles fileList(PrepareFileList(files));
    const TargetFiles secondList(PrepareFileList(second));
    auto call = [&] {
      return Lib().Create(archive.c_str(), MethodCode, fileList.get(), secondList.get(), Mode, OptionText.c_str(),
                          Password.c_str(), Progress ? Progress : DefaultArchiveProgress,
                          SecondCallback ? SecondCallback : DefaultArchiveItemCallback, nullptr) != FALSE;
    };
    if (call()) return true;
    // Read right after the failed call, before anything else can reach the library.
    int32_t code = Lib().LastError();
    ErrorText = ArchiveErrorText(code);
    if (code != kRetryCode) return false;
    TrimWorkingSet();
    if (call()) {
      // The first attempt left its code in the text, and a success must not return with an error.
      ErrorText.clear();
      return true;
    }
    ErrorText = ArchiveErrorText(Lib().LastError());
    return false;
  });
}

bool CompressArchiveFiles(const std::wstring& Archive, const std::wstring& Password, const std::wstring& OptionText,
                          int32_t MethodCode, int32_t Mode, std::wstring& ErrorText, const TStringList& SecondList,
                          const TStringList& Files, ZovProgressCallback Progress, ZovItemCallback SecondCallback) {
  return CreateArchiveFiles(Archive, Password, OptionText, MethodCode, Mode, ErrorText, SecondList, Files, Progress,
                            SecondCallback);
}

bool DeleteArchiveItems(const std::wstring& Archive, const std::wstring& Password, std::wstring& ErrorText,
                        const TStringList& Items, ZovProgressCallback Progress, ZovItemCallback SecondCallback) {
  // A single attempt: running out of memory is reported like any other failure here.
  return Guarded(ErrorText, [&] {
    const std::wstring archive = PrepareArchivePath(Archive);
    const TargetFiles items(PrepareFileList(Items));
    if (Lib().Delete(archive.c_str(), ZOV_FORMAT_7Z, items.get(), nullptr, 0, nullptr, Password.c_str(), nullptr,
                     Progress ? Progress : DefaultArchiveProgress,
                     SecondCallback ? SecondCallback : DefaultArchiveItemCallback))
      return true;
    ErrorText = ArchiveErrorText(Lib().LastError());
    return false;
  });
}

bool ListArchiveItems(const std::wstring& Archive, const std::wstring& Password, std::wstring& ErrorText,
                      TStringList& Names, ZovPasswordCallback PasswordCallback) {
  StoredPasswordScope scope{PasswordCallback == nullptr};
  return Guarded(ErrorText, [&] {
    // Cleared before the archive is opened, so a failed opening leaves no names from an earlier
    // call.
    Names.Clear();
    const std::wstring archive = PrepareArchivePath(Archive);
    ArchiveItemInfo* records = nullptr;
    int32_t count = 0;
    ZovListHandle listing =
        Lib().OpenList(archive.c_str(), ZOV_FORMAT_DEFAULT, PasswordCallback ? PasswordCallback : StoredPasswordCallback,
                       nullptr, 0, 0, Password.c_str(), &records, &count);
    if (!listing) {
      ErrorText = ArchiveErrorText(Lib().LastError());
      return false;
    }
    // Closes the listing on every way out, also when adding a name throws. The names are copied
    // before that happens.
    struct Closer {
      ZovListHandle h;
      ~Closer() { Lib().CloseList(h); }
    } closer{listing};
    // A record without a name still adds an entry, so the list keeps one entry for each record.
    for (int32_t i = 0; i < count; ++i) Names.Add(records[i].Name ? records[i].Name : L"");
    return true;
  });
}

bool TestArchiveFile(const std::wstring& Archive, const std::wstring& Password, std::wstring& ErrorText,
                     ZovProgressCallback Progress, ZovPasswordCallback PasswordCallback) {
  // Declared outside Guarded so that the wipe comes after the operation has ended, whether it
  // succeeded, failed or threw.
  StoredPasswordScope scope{PasswordCallback == nullptr};
  return Guarded(ErrorText, [&] {
    const std::wstring archive = PrepareArchivePath(Archive);
    if (Lib().Test(archive.c_str(), ZOV_FORMAT_DEFAULT, nullptr, nullptr, 0, Password.c_str(),
                   PasswordCallback ? PasswordCallback : StoredPasswordCallback,
                   Progress ? Progress : DefaultArchiveProgress))
      return true;
    ErrorText = ArchiveErrorText(Lib().LastError());
    return false;
  });
}

bool ExtractArchiveFiles(const std::wstring& Archive, const std::wstring& Password, const std::wstring& Destination,
                         bool KeepPaths, bool OverwriteAll, std::wstring& ErrorText, const TStringList* Items,
                         ZovProgressCallback Progress, ZovOverwriteCallback OverwriteCallback,
                         ZovItemCallback SecondCallback, ZovPasswordCallback PasswordCallback) {
  StoredPasswordScope scope{PasswordCallback == nullptr};
  return Guarded(ErrorText, [&] {
    const std::wstring archive = PrepareArchivePath(Archive);
    const std::wstring destination = AppendTrailingBackslash(MapAnsiSafePath(Destination, false));
    // Declared outside the branch because Items may point to it until the function ends, including
    // when the child's job is filled.
    TStringList all;
    if (!Items) {
      // This nested call wipes the stored password as it returns, so the password must be stored
      // after it and not before. On failure it has already filled ErrorText.
      if (!ListArchiveItems(Archive, Password, ErrorText, all, nullptr)) return false;
      Items = &all;
    }
    const TargetFiles items(PrepareFileList(*Items));
    // The library's flag is the reverse of KeepPaths: 0 keeps the folders and 1 drops them.
    const int32_t pathFlag = KeepPaths ? 0 : 1;
    // The shared password and overwrite answer are set only when the default callbacks are the
    // ones in use.
    if (!PasswordCallback) SetArchivePassword(Password);
    if (!OverwriteCallback) SetOverwriteAll(OverwriteAll);
    auto call = [&] {
      return Lib().Extract(archive.c_str(), ZOV_FORMAT_7Z, destination.c_str(), items.get(), pathFlag,
                           Password.c_str(), PasswordCallback ? PasswordCallback : StoredPasswordCallback,
                           Progress ? Progress : DefaultArchiveProgress,
                           SecondCallback ? SecondCallback : DefaultArchiveItemCallback,
                           OverwriteCallback ? OverwriteCallback : DefaultOverwriteCallback) != FALSE;
    };
    if (call()) return true;
    ErrorText = ArchiveErrorText(Lib().LastError());
    if (ErrorText != ArchiveErrorText(kRetryCode)) return false;
    TrimWorkingSet();
    // Stored again so that the second attempt starts with the password whatever the first one did
    // to it.
    if (!PasswordCallback) SetArchivePassword(Password);
    if (call()) {
      ErrorText.clear();
      return true;
    }
    ErrorText = ArchiveErrorText(Lib().LastError());
    // A child that runs out of memory as well must stop here, or each child would start another.
    if (ErrorText != ArchiveErrorText(kRetryCode) || IsExtractionChild()) return false;

    // Last resort: a fresh process of the engine does the extraction.
    ErrorText.clear();
    TExtractionJob job;
    // The job carries the prepared archive path and destination, but the caller's item list as it
    // was before PrepareFileList. None of the caller's callbacks go along.
    job.Archive = archive;
    job.Password = Password;
    job.Destination = destination;
    job.KeepPaths = KeepPaths;
    job.OverwriteAll = OverwriteAll;
    job.Items = *Items;
    std::wstring reply;
    int result = Lib().RunChild(job, reply);
    // A non-zero result means the child itself failed and its reply is ignored. With zero, the
    // reply is the error text, and an empty one means success.
    ErrorText = result != 0 ? ArchiveErrorText(ZOV_ERROR_CHILD_FAILED) : reply;
    return ErrorText.empty();
  });
}

// Extracts from a handle the caller has already opened. The handle is not closed here and stays
// the caller's to close.
bool ExtractOpenedArchive(HANDLE Archive, const std::wstring& Destination, bool KeepPaths, std::wstring& ErrorText) {
  StoredPasswordScope scope{true};
  return Guarded(ErrorText, [&] {
    const std::wstring destination = AppendTrailingBackslash(MapAnsiSafePath(Destination, false));
    const ArchiveLibrary& lib = Lib();
    // Binding zov.lib requires this function, but a table set by SetArchiveLibrary may leave it
    // out.
    if (!lib.ExtractFromFile) {
      ErrorText = ArchiveErrorText(ZOV_ERROR_UNSUPPORTED);
      return false;
    }
    // Replaces whatever an earlier operation left in the shared state, since the default callbacks
    // below read it.
    SetArchivePassword(L"");
    SetOverwriteAll(true);
    // No item list is passed and there is no retry or child process, unlike in
    // ExtractArchiveFiles.
    if (lib.ExtractFromFile(Archive, ZOV_FORMAT_7Z, destination.c_str(), nullptr, KeepPaths ? 0 : 1, L"",
                            StoredPasswordCallback, DefaultArchiveProgress, DefaultArchiveItemCallback,
                            DefaultOverwriteCallback) != FALSE)
      return true;
    ErrorText = ArchiveErrorText(lib.LastError());
    return false;
  });
}

}  // namespace zov
