/*
 * Runs three background jobs on one pattern: Execute catches whatever the job raises, publishes
 * the outcome through Synchronize, posts wake messages to the wait window and only then rethrows.
 * Grab leaves its result as an open handle in checked_, which the owner can take over. Extraction
 * unpacks into a working folder, places the files FileTriples lists, then moves the rest of the
 * folder; a file that cannot be moved restarts it once with links. The archive library reports to
 * a plain function that finds its thread through one process-wide pointer, so extractions must run
 * one at a time.
 */
#include "media/web/MediaThreads.h"

#include <wincrypt.h>

#include <map>

#include "dialogs/progress/ProgressDisplay.h"
#include "engine/core/CompiledScript.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/system/ShellUtils.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/Wow64.h"
#include "media/archive/ArchiveAccess.h"
#include "media/archive/ArchiveThreads.h"
#include "platform/classes/Callbacks.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/HandleFacts.h"

namespace zov {

namespace {

constexpr int kPercentCompleteMessage = 21;

void LogWebMedia(const std::wstring& line) { WriteSetupLogLine(L"    Web media: " + line); }

// An empty variable comes back empty, without a backslash, because the callers take an empty
// folder to mean that no copy is wanted.
std::wstring CopyWebBlockFolder() {
  const std::wstring folder = GetVariable(L"COPYWEBLOCK");
  return folder.empty() ? folder : IncludeTrailingBackslash(folder);
}

// The part of a listed path below Root ("" when it does not lie there).
std::wstring RelativeFolderOf(const std::wstring& file, const std::wstring& root) {
  const std::wstring folder = ExtractFilePath(file);
  if (folder.size() < root.size() || !SameText(std::wstring_view(folder).substr(0, root.size()), root)) return {};
  return folder.substr(root.size());
}

// With cacheSources the source must survive, so it is linked or copied at once. Otherwise a move
// is tried, then the same move with long path forms, and linking or copying is the last resort.
bool MoveOrLink(const std::wstring& source, const std::wstring& target, bool cacheSources) {
  if (cacheSources) return HardLinkOrCopyFile(source, target, true);
  if (MoveFileW(source.c_str(), target.c_str())) return true;
  if (MoveFileW(LongPathForm(source).c_str(), LongPathForm(target).c_str())) return true;
  return HardLinkOrCopyFile(source, target, true);
}

// DeleteFileW refuses a read-only file, hence the attribute reset first. Both results are ignored:
// a missing file is fine, and a file that stays shows up in the caller's next step.
void ClearAndDelete(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

// Set by TExtractMedia::Execute just before it unpacks and cleared right after, so the callback
// does not reach a thread object that has finished.
std::atomic<TExtractMedia*> runningExtraction{nullptr};

// Declared noexcept, so an exception escaping from Progress would end the process; GuardCallback
// stands in between. Without a running thread the answer is 1, which lets the library go on.
int32_t WINAPI ExtractMediaProgress(const wchar_t* item, uint64_t done, uint64_t total) noexcept {
  return GuardCallback(ArchiveCallbackErrors(), int32_t{0}, [&] {
    TExtractMedia* thread = runningExtraction;
    return thread ? thread->Progress(item, done, total) : int32_t{1};
  });
}

// Ignores case. A URL shorter than eight characters yields a shorter view and simply does not
// match.
bool IsHttpsUrl(const std::wstring& url) { return SameText(std::wstring_view(url).substr(0, 8), L"https://"); }

}  // namespace

// ExtractArchiveFiles hands back its failure as text, so the comparison is with the library's
// exact texts; anything added to errorText before this call would make it answer false.
bool IsUnreadableArchiveError(const std::wstring& errorText) {
  // The library's "cannot be opened" and "no archive or damaged headers"; a wrong key shows
  // up as either.
  return errorText == ArchiveErrorText(ZOV_ERROR_OPEN_FILE) || errorText == ArchiveErrorText(ZOV_ERROR_NOT_ARCHIVE) ||
         errorText == ArchiveErrorText(ZOV_ERROR_PASSWORD);
}

// Returns 64 lower-case hex digits, or an empty string when any step fails, so callers must test
// for empty. Hashing starts at the beginning wherever the handle stood and leaves its position at
// the end of the file.
std::wstring Sha256OfOpenFile(void* handle) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return {};
  HCRYPTHASH hash = 0;
  std::wstring digest;
  if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
    LARGE_INTEGER start{};
    bool ok = SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) != FALSE;
    std::string buffer(1 << 20, '\0');
    while (ok) {
      DWORD got = 0;
      if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) ok = false;
      // A successful read of 0 bytes is the end of the file. An empty file thus still gets a
      // proper digest, while a failed read leaves ok false and gives none.
      if (!ok || got == 0) break;
      if (!CryptHashData(hash, reinterpret_cast<const BYTE*>(buffer.data()), got, 0)) ok = false;
    }
    BYTE value[32];
    DWORD size = sizeof(value);
    if (ok && CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0) && size == sizeof(value)) {
      static constexpr wchar_t kDigits[] = L"0123456789abcdef";
      for (BYTE b : value) {
        // High half first: the byte 0xA7 becomes "a7".
        digest += kDigits[b >> 4];
        digest += kDigits[b & 15];
      }
    }
    // The hash lives inside the provider's context, so it is destroyed before the context is
    // released.
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return digest;
}

bool OpenCheckedFile(const std::wstring& path, const std::wstring& expected, UniqueHandle& held) {
  // Read sharing only: nobody writes the bytes between their check and their extraction.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return false;
  THandleFacts facts;
  // The open flag yields a link itself rather than its target, so the attributes show the link and
  // it is refused here, as is a folder.
  if (!ReadHandleFacts(file.get(), facts) || (facts.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (facts.Attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  const std::wstring digest = Sha256OfOpenFile(file.get());
  // The test for an empty digest matters: a failed hash would otherwise equal an empty Expected.
  // On this and every earlier failure Held keeps its old value and the file is closed again.
  if (digest.empty() || !SameText(digest, expected)) return false;
  held = std::move(file);
  return true;
}

// ---- TCopyMedia -----------------------------------------------------------------------------

TCopyMedia::TCopyMedia(bool compress, HWND waitWindow, std::wstring source, std::wstring destination)
    : compress_(compress), waitWindow_(waitWindow), source_(std::move(source)), destination_(std::move(destination)) {
  SetWaitWindow(waitWindow_);
}

// File system redirection is switched per thread, so it is turned off and back on here around the
// work. CatchAll makes sure the revert also happens when Copy raises; result then stays false.
void TCopyMedia::Execute() {
  DisableWow64Redirection(true);
  bool result = false;
  std::exception_ptr error = CatchAll([&] { result = Copy(); });
  RevertWow64Redirection(true);
  Synchronize([&] { succeeded_ = result; });
  PostWakeMessages(waitWindow_);
  if (error) std::rethrow_exception(error);
}

// Offline files go below destination\offline, mergemod files straight below destination, both with
// their subfolders kept. False means a stop request or a file that could not be placed; files
// placed before that stay.
bool TCopyMedia::Copy() {
  ReportThreadProgress(L"$IGNORE$", 0, 100, 0);
  std::wstring source = IncludeTrailingBackslash(source_);
  // When neither folder lies in the given source, its parent is used: D:\Setup\data becomes
  // D:\Setup\.
  if (!DirectoryExistsAttr(source + L"offline") && !DirectoryExistsAttr(source + L"mergemod"))
    source = IncludeTrailingBackslash(ExtractFilePath(StripTrailingBackslash(source)));
  const std::wstring destination = IncludeTrailingBackslash(destination_);
  const TStringList offline = ListMatchingFilesEx(source + L"offline\\*.*", true);
  const TStringList mergemod = ListMatchingFilesEx(source + L"mergemod\\*.*", true);
  const int count = offline.Count() + mergemod.Count();
  const bool cacheSources =
      SameText(ExpandBuildConstants(L"#CACHESOURCES#"), L"TRUE") && ScriptValues.LayoutCode == 2;
  for (int i = 1; i <= count; ++i) {
    // Runs from 1 upwards: with 4 files the steps show 1, 26, 51 and 76. With no files the loop is
    // not entered, so there is no division by zero.
    const int percent = std::min(100, (i - 1) * 100 / count + 1);
    ReportThreadProgress(L"$IGNORE$", percent, 100, 0);
    if (Terminated()) return false;
    const bool isOffline = i <= offline.Count();
    // The two lists are walked as one, offline first: with 3 offline files, i = 4 picks
    // mergemod[0].
    const std::wstring& entry = isOffline ? offline[i - 1] : mergemod[i - 1 - offline.Count()];
    const std::wstring root = source + (isOffline ? L"offline\\" : L"mergemod\\");
    const std::wstring targetFolder = (isOffline ? destination + L"offline\\" : destination) + RelativeFolderOf(entry, root);
    ForceDirectoriesEx(targetFolder);
    ReportThreadProgress(ExtractFileName(entry) + L", " + IntToStr(percent) + EngineMessage(kPercentCompleteMessage),
                         percent, 100, 0);
    const std::wstring target = targetFolder + ExtractFileName(entry);
    // A target that is already there is left alone and counts as done, so a repeated run passes
    // over what an earlier one placed.
    if (!FileExistsByAge(target)) {
      SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!MoveOrLink(entry, target, cacheSources)) return false;
      if (compress_) SetFileCompression(target, true);
    }
    PostWakeMessages(waitWindow_);
  }
  if (const std::wstring copyTo = CopyWebBlockFolder(); !copyTo.empty()) {
    const std::wstring setup = ExpandLongPath(IncludeTrailingBackslash(GetVariable(L"SFXPATH")) + GetVariable(L"SFXFILE"));
    CacheMediaFile(setup, copyTo + ExtractFileName(setup));
  }
  return true;
}

// ---- TGrabMedia -----------------------------------------------------------------------------

TGrabMedia::TGrabMedia(const TStringList& urls, std::wstring destination, std::wstring sha256,
                       const TWebProxySettings& settings, HWND waitWindow, std::wstring title)
    : urls_(urls),
      destination_(std::move(destination)),
      sha256_(std::move(sha256)),
      title_(std::move(title)),
      settings_(settings),
      waitWindow_(waitWindow) {
  SetWaitWindow(waitWindow_);
}

// settings_ is this thread's own copy, so only that copy of the password is wiped here.
TGrabMedia::~TGrabMedia() { WipeText(settings_.Password); }

void TGrabMedia::Execute() {
  bool result = false;
  std::exception_ptr error = CatchAll([&] { result = Grab(); });
  Synchronize([&] { succeeded_ = result; });
  PostWakeMessages(waitWindow_);
  if (error) std::rethrow_exception(error);
}

// Tries the mirrors in list order and stops at the first accepted file, with checked_ holding it
// open. False means no destination, no mirror left or a stop request; an exception from the
// download hook ends the whole attempt instead of moving on to the next mirror.
bool TGrabMedia::Grab() {
  if (destination_.empty()) return false;
  ForceDirectoriesEx(ExtractFilePath(destination_));
  const TDownloadProgress progress = [this](int percent, const std::wstring& text) {
    ReportThreadProgress(title_ + L"\r" + text, percent, 100, 0);
    // Returning false asks the transport to stop, which is how a stop request reaches a running
    // download.
    return !Terminated();
  };
  const TWebMediaHooks& hooks = WebMediaHooks();
  const auto& download = hooks.Download;
  // Checked before BeginDownloads, so this exception cannot leave a begin without its end.
  if (!download) throw Exception(L"Web download not bound");
  if (hooks.BeginDownloads) hooks.BeginDownloads(*this, waitWindow_);
  // Calls EndDownloads on every way out after a completed BeginDownloads, exceptions included.
  // CatchAll is needed because an exception leaving a destructor would end the process.
  struct TEndDownloads {
    TGrabMedia& self;
    const TWebMediaHooks& hooks;
    ~TEndDownloads() {
      if (hooks.EndDownloads) CatchAll([&] { hooks.EndDownloads(self); });
    }
  } end{*this, hooks};
  // Mirrors are named by their place in the list: a URL may carry credentials.
  for (int i = 0; i < urls_.Count() && !Terminated(); ++i) {
    const std::wstring mirror = L"mirror " + IntToStr(i + 1) + L" of " + IntToStr(urls_.Count());
    if (sha256_.empty() && !IsHttpsUrl(urls_[i])) {
      LogWebMedia(mirror + L" skipped: the block's record has no SHA-256, so it is taken only over https");
      continue;
    }
    // A failed download leaves destination_ untouched here, so with Resume set the next mirror may
    // find a partial file to continue from.
    if (!download(urls_[i], destination_, settings_, settings_.Resume, progress)) {
      LogWebMedia(mirror + L" failed");
      continue;
    }
    if (sha256_.empty()) {
      // Opened without write sharing and kept in checked_, so TakeCheckedFile yields a handle on
      // this path too.
      UniqueHandle file(CreateFileW(destination_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (!file) {
        LogWebMedia(mirror + L": the downloaded file cannot be opened");
        continue;
      }
      LogWebMedia(mirror + L" gave the block over https; not verified (its record has no SHA-256)");
      checked_ = std::move(file);
      return true;
    }
    if (OpenCheckedFile(destination_, sha256_, checked_)) {
      LogWebMedia(mirror + L" gave the block; its SHA-256 matches its record");
      return true;
    }
    // Never extracted, and not resumed from by the next mirror.
    LogWebMedia(mirror + L" gave bytes that do not match the block's SHA-256; discarded");
    // OpenCheckedFile has closed its handle by now; while open, it would block the deletion, since
    // it does not share delete access.
    ClearAndDelete(destination_);
  }
  return false;
}

// ---- TExtractMedia --------------------------------------------------------------------------

TExtractMedia::TExtractMedia(std::wstring key, HWND waitWindow, std::wstring archive, bool localCopy,
                             std::wstring destination, std::wstring title, std::wstring workingFolder)
    : key_(std::move(key)),
      archive_(std::move(archive)),
      destination_(IncludeTrailingBackslash(destination)),
      title_(std::move(title)),
      working_(IncludeTrailingBackslash(workingFolder)),
      localCopy_(localCopy),
      waitWindow_(waitWindow) {
  SetWaitWindow(waitWindow_);
}

TExtractMedia::~TExtractMedia() { WipeText(key_); }

// Called through ExtractMediaProgress while the archive unpacks. Returning 0 tells the library to
// stop, 1 to go on; a null item shows an empty name.
int32_t TExtractMedia::Progress(const wchar_t* item, uint64_t done, uint64_t total) {
  const int32_t percent = ArchiveProgressPercent(done, total);
  ReportThreadProgress(title_ + L"\r" + ExtractFileName(item ? std::wstring(item) : std::wstring()) + L", " +
                           IntToStr(percent) + EngineMessage(kPercentCompleteMessage),
                       percent, 100, 0);
  PostWakeMessages(waitWindow_);
  return Terminated() ? 0 : 1;
}

void TExtractMedia::Execute() {
  bool result = false;
  bool unreadable = false;
  DisableWow64Redirection(true);
  runningExtraction = this;
  std::exception_ptr error = CatchAll([&] {
    bool restart = false;
    // A first pass that asks for a restart returns false. The second unpacks the archive again,
    // because the first has already moved files out of the working folder.
    result = Extract(false, restart);
    // A file that could not be moved into place: the whole extraction once more, linking.
    if (restart) result = Extract(true, restart) && !restart;
    unreadable = unreadable_;
  });
  runningExtraction = nullptr;
  RevertWow64Redirection(true);
  Synchronize([&] {
    succeeded_ = result;
    unreadable_ = unreadable;
  });
  PostWakeMessages(waitWindow_);
  if (error) std::rethrow_exception(error);
}

// Neither this method nor PlaceFiles asks Terminated, so a stop request takes effect through
// Progress during unpacking. False with restart set asks for the linking pass; false without it is
// a final failure.
bool TExtractMedia::Extract(bool hardLinks, bool& restart) {
  restart = false;
  ForceDirectoriesEx(destination_);
  std::wstring errorText;
  if (!ExtractArchiveFiles(archive_, key_, working_, true, true, errorText, nullptr, &ExtractMediaProgress)) {
    unreadable_ = IsUnreadableArchiveError(errorText);
    LogWebMedia(L"extraction of " + ExtractFileName(archive_) + L" failed: " + errorText);
    return false;
  }
  // Done only after the archive has unpacked without error, so an unreadable one is not copied.
  if (const std::wstring copyTo = CopyWebBlockFolder(); !copyTo.empty())
    CacheMediaFile(archive_, copyTo + ExtractFileName(archive_));
  // The archive's name without its extension is both the top folder inside it and the key of its
  // triples: Media1.7z unpacks to working_\Media1\.
  const std::wstring base = ExtractFileBaseName(archive_);
  if (!PlaceFiles(base, hardLinks, restart)) return false;
  if (restart) return false;
  // Must come after PlaceFiles, which takes its sources from this folder. The long-path variant is
  // tried only when the plain move fails.
  if (!MoveFolder(working_ + base, destination_ + base) && !MoveFolderLong(working_ + base, destination_ + base))
    return false;
  return true;
}

// Each triple holds an archive's base name, a file inside it and a folder below destination_.
// "Media1", "A\b.dll", "app" puts working_\Media1\A\b.dll at destination_\app\b.dll, dropping the
// subfolder A. An incomplete triple at the end is ignored.
bool TExtractMedia::PlaceFiles(const std::wstring& base, bool hardLinks, bool& restart) {
  // Where each source went, so that a file named by two triples is placed twice.
  std::map<std::wstring, std::wstring> moved;
  // If an earlier triple moved this source away, it is linked or copied back from where it went.
  // For b.dll listed for app and plugins, the second round restores it from app\b.dll and moves it
  // on to plugins. Keys are lower case because Windows file names ignore case.
  const auto recreate = [&](const std::wstring& source) {
    const auto it = moved.find(LowerCase(source));
    if (it != moved.end() && !FileExistsLongPath(source)) HardLinkOrCopyFile(it->second, source, false);
  };
  const TStringList& triples = FileTriples;
  for (int i = 0; i + 2 < triples.Count(); i += 3) {
    if (!SameText(triples[i], base)) continue;
    const std::wstring targetFolder = IncludeTrailingBackslash(destination_ + triples[i + 2]);
    ForceDirectoriesEx(targetFolder);
    const std::wstring target = targetFolder + ExtractFileName(triples[i + 1]);
    const std::wstring source = working_ + base + L"\\" + triples[i + 1];
    bool placed = false;
    for (int attempt = 0; attempt < (hardLinks ? 3 : 2) && !placed; ++attempt) {
      // MoveFileW does not replace an existing file, so the old target goes first, including one
      // left by the moving pass before a restart.
      ClearAndDelete(target);
      if (hardLinks) {
        placed = HardLinkOrCopyFile(source, target, false);
      } else {
        recreate(source);
        placed = MoveFileW(source.c_str(), target.c_str()) != FALSE;
        if (placed) moved[LowerCase(source)] = target;
      }
    }
    if (placed) continue;
    if (hardLinks) return false;
    // Returns true with restart set, so Extract must test restart before it moves the folder. The
    // linking pass has no further fallback and fails outright above.
    restart = true;
    return true;
  }
  return true;
}

}  // namespace zov
