/*
 * Brings one web media block into its folder below DataFolder and leaves an empty file there,
 * named after the revision code, by which a later call knows the block as complete.
 * AcquireWebMediaBlock settles DataFolder and hands over to AcquireWebMedia, which picks the
 * source (offline data, a copy beside the setup, the mirrors) and extracts the archive. Copying,
 * downloading and extracting run in worker threads while the calling thread waits. The transport
 * and the dialogs are reached through the table of hooks. When copying or extracting fails, the
 * block folder is emptied before the step is repeated or an error raised.
 */
#include "media/web/WebMedia.h"

#include <shlobj.h>

#include <optional>

#include "dialogs/retry/RetryDialogs.h"
#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/system/ShellUtils.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/WindowsHelpers.h"
#include "media/web/MediaThreads.h"
#include "media/web/WebDownload.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/security/FolderSecurity.h"
#include "platform/security/Randomness.h"

namespace zov {

// An entry here is what makes the nested acquisition after a failed extraction pass over the same
// local copy and go to the mirrors.
TStringList RejectedLocalMedia;
// Empty tells AcquireWebMediaBlock that this run has no earlier blocks to move.
std::wstring LastWebMediaFolder;

namespace {

constexpr int kDownloadingTitleMessage = 13;
constexpr int kExtractingTitleMessage = 15;
// Unreadable failures 1 to 9 of one archive are repeated without a question; the tenth goes on to
// the dialog. The count is not set back, so after "extract again" the next failure asks at once.
constexpr int kUnreadableAttempts = 10;
constexpr std::wstring_view kOfflineBlock = L"OFFLINE\\";
constexpr std::wstring_view kExtractCancelTag = L"GrabMediaEx Extract Failure Cancel Trickle";

void LogAcquisition(const std::wstring& line) { WriteSetupLogLine(L"    Web media: " + line); }

bool CompressFolders() { return TextToBool(GetVariable(L"ZOVA_COMPRESS_INSTALLER_CACHE")); }

void PrepareFolder(const std::wstring& folder) {
  ForceDirectoriesEx(folder);
  SetFileCompression(folder, CompressFolders());
}

void EmptyThreeTimes(const std::wstring& folder) {
  for (int pass = 0; pass < 3; ++pass) EmptyFolder(folder, true);
}

// RemoveDirectoryW removes only an empty folder. If an entry survives the passes, the folder stays
// without its completion file, and the next AcquireWebMedia empties it again.
void EmptyAndRemove(const std::wstring& folder) {
  EmptyThreeTimes(folder);
  RemoveDirectoryW(StripTrailingBackslash(folder).c_str());
}

// Must come last, once every file of the block is in place: AcquireWebMedia looks only for this
// name and not at the contents. The name is the revision code, so a block of another revision does
// not count as complete.
void CreateCompletionFile(const std::wstring& blockFolder) {
  const std::wstring path = IncludeTrailingBackslash(blockFolder) + ScriptValues.RevisionCode;
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool IsCancelledRun() { return TextToBool(GetVariable(L"ZOVA_IsCancelled")); }

[[noreturn]] void RaiseMediaError(int message) { throw Exception(EngineMessage(message)); }

std::wstring BlockTitle(int message, const std::wstring& blockName) {
  return EngineMessage(message) + StripTrailingBackslash(blockName);
}

// The folder a block is unpacked into before its files move into place: made by this
// acquisition under the common application data, where any user may create folders (one
// named like ours could be waiting there, with links inside), protected when the run is
// elevated, and removed with everything in it when the acquisition ends.
class TWorkingFolder {
 public:
  TWorkingFolder() {
    std::wstring common;
    if (!GetSpecialFolderPath(CSIDL_COMMON_APPDATA, common) || common.empty())
      throw EInOutError(L"No common application data folder for the web media", 3);
    const std::wstring parent = IncludeTrailingBackslash(common);
    const bool elevated = IsNtElevatedAdmin();
    // Up to eight random names are tried; the loop ends with the first folder that could be made.
    // CreateDirectoryW fails for a name that exists, so a folder already there is not taken over.
    for (int attempt = 0; attempt < 8 && folder_.empty(); ++attempt) {
      const std::wstring folder = parent + L"zova-" + RandomNameText();
      if (elevated ? CreateProtectedFolder(folder) : CreateDirectoryW(folder.c_str(), nullptr) != FALSE)
        folder_ = folder + L"\\";
    }
    if (folder_.empty()) throw EInOutError(L"Unable to create the web media working folder in " + parent, 3);
    SetFileCompression(folder_, CompressFolders());
  }
  // Runs also when an exception leaves AcquireWebMedia, so half-unpacked files do not outlast the
  // call.
  ~TWorkingFolder() { RemoveFolderTree(folder_); }
  // Two owners of one path would each remove the folder, the first while the other still uses it.
  TWorkingFolder(const TWorkingFolder&) = delete;
  TWorkingFolder& operator=(const TWorkingFolder&) = delete;
  const std::wstring& Path() const { return folder_; }

 private:
  std::wstring folder_;
};

// The folders directly inside Folder, in listing order; links are not among them.
TStringList ListBlockFolders(const std::wstring& folder) {
  TStringList names;
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(FindFirstFileW((IncludeTrailingBackslash(folder) + L"*").c_str(), &data));
  // A folder that is missing or cannot be listed gives an empty list, and the caller then moves
  // nothing.
  if (!find) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    // A junction or symbolic link has the directory attribute too; leaving it out keeps the move
    // of the blocks from following it elsewhere.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      names.Add(name);
  } while (FindNextFileW(find.get(), &data));
  return names;
}

// Where a copy of a block beside the setup is looked for.
std::wstring LocalCopyFolder() {
  // The first variable that is not empty wins, in this order; EXEDIR serves when both are empty.
  for (const wchar_t* name : {L"GPOPATH", L"SFXPATH"})
    if (std::wstring folder = GetVariable(name); !folder.empty()) return folder;
  return GetVariable(L"EXEDIR");
}

// An unexpected error of the worker is no failed step to retry: it reaches the run's report.
void WaitForMediaThread(TThread& thread, TWatchdogTimer watchdog) {
  WaitForWorkerThread(thread, watchdog, false);
  // The worker's error arrives as text and is raised again here, in the waiting thread. An
  // ordinary failure leaves the text empty and shows in Succeeded() instead.
  if (const std::wstring error = thread.FatalError(); !error.empty()) throw Exception(error);
}

// The offline data of the setup, copied (or moved) into the block folder.
bool CopyOfflineMedia(const std::wstring& blockFolder) {
  PrepareFolder(blockFolder);
  TCopyMedia thread(CompressFolders(), ModelessDialogHandle.load(), ProgramFolder + L"data\\", DataFolder);
  WaitForMediaThread(thread, TWatchdogTimer::thzTimer);
  if (!thread.Succeeded()) {
    // Unlike a download, a failed copy is not offered again: the partial folder goes first, then
    // the error is raised.
    EmptyAndRemove(blockFolder);
    LogAcquisition(L"the offline data could not be copied into " + blockFolder);
    RaiseMediaError(CopyMediaFailedMessage);
  }
  PrepareFolder(blockFolder);
  CreateCompletionFile(blockFolder);
  return true;
}

// Downloads until a mirror gives the block, asking the user after every round that failed.
// Checked: the downloaded file, held from its check on.
void DownloadBlock(const std::wstring& blockName, const TStringList& urls, const TWebMediaBlock& block,
                   TWebProxySettings& settings, UniqueHandle& checked) {
  TWebMediaHooks& hooks = WebMediaHooks();
  if (!hooks.Download) throw Exception(L"Web download not bound");
  for (;;) {
    // Each round makes a new thread object, so it starts with the settings the user has just
    // changed in the dialog.
    TGrabMedia thread(urls, block.MediaFile, block.Sha256, settings, ModelessDialogHandle.load(),
                      BlockTitle(kDownloadingTitleMessage, blockName));
    WaitForMediaThread(thread, TWatchdogTimer::thyTimer);
    if (thread.Succeeded()) {
      // The handle has to leave the thread object before that is destroyed at the end of this
      // round.
      checked = thread.TakeCheckedFile();
      return;
    }
    LogAcquisition(L"no mirror gave the block " + StripTrailingBackslash(blockName));
    // Asked after each round and not once before the loop, because a download may itself have
    // cleared the light-weight transport; the dialog with the proxy fields then follows.
    if (hooks.LightTransport && hooks.LightTransport()) {
      bool resume = settings.Resume;
      // A silent run, a missing hook and a refusal all end the same way. The choice is made on a
      // local copy and reaches the settings only after OK.
      if (SilentRun || !hooks.RetryDownloadEx || !hooks.RetryDownloadEx(resume)) RaiseMediaError(DownloadMediaFailedMessage);
      settings.Resume = resume;
    } else {
      if (SilentRun || !hooks.RetryDownload || !hooks.RetryDownload(settings)) RaiseMediaError(DownloadMediaFailedMessage);
    }
  }
}

}  // namespace

void TWebProxySettings::Reset() {
  Server.clear();
  Port.clear();
  User.clear();
  // The password is wiped and not merely cleared, so that its characters do not stay in memory.
  WipeText(Password);
  Resume = true;
}

void ResetWebMediaRun() { LastWebMediaFolder.clear(); }

void ResetWebMediaLists() {
  RejectedLocalMedia.Clear();
  LastWebMediaFolder.clear();
}

bool AcquireWebMediaBlock(const std::wstring& blockName, const TStringList& urls, const TWebMediaBlock& block,
                          TWebProxySettings& settings) {
  TStatementWaitScope waiting;
  if (ScriptValues.LayoutCode == 2) {
    // Has to be set before AcquireWebMedia runs, which builds the block folder from DataFolder.
    DataFolder = GetEngineCacheFolder(TextToBool(GetVariable(L"ALLUSERS"))) + ScriptValues.RevisionCode + L"\\";
    // Made as the engine makes its cache (protected in an elevated run), so that the cache
    // look-ups after this one still trust it and the plug-ins in its blocks may load.
    if (!CreateEngineCacheFolder(DataFolder))
      throw EInOutError(L"The engine cache folder " + DataFolder + L" cannot be created or may be changed by others", 3);
    SourceMediaFolder = DataFolder;
    if (LastWebMediaFolder.empty()) {
      LastWebMediaFolder = DataFolder;
    } else if (LastWebMediaFolder != DataFolder) {
      // The scope or the revision changed since the last block: the blocks fetched so far
      // move along.
      const TStringList folders = ListBlockFolders(LastWebMediaFolder);
      for (int i = folders.Count() - 1; i >= 0; --i) {
        PrepareFolder(DataFolder);
        // The completion file moves with the other files, so after a change of scope alone the
        // block still counts as complete.
        MoveFolder(LastWebMediaFolder + folders[i], DataFolder + folders[i]);
      }
      LastWebMediaFolder = DataFolder;
    }
  }
  return AcquireWebMedia(blockName, urls, block, settings);
}

bool AcquireWebMedia(const std::wstring& blockName, const TStringList& urls, const TWebMediaBlock& block,
                     TWebProxySettings& settings) {
  // A removal needs no media, so it succeeds before any folder is looked at.
  if (TextToBool(GetVariable(L"REMOVE"))) return true;
  const std::wstring blockFolder = IncludeTrailingBackslash(DataFolder + blockName);
  if (DirectoryExistsAttr(blockFolder)) {
    if (FileExistsByAge(blockFolder + ScriptValues.RevisionCode)) return true;
    // A folder without the completion file is left from an acquisition that did not finish; its
    // files must not mix with the new ones.
    EmptyThreeTimes(blockFolder);
  }
  if (blockName == kOfflineBlock) return CopyOfflineMedia(blockFolder);

  // The copy is looked for under the archive's own file name: a MediaFile ending in "\Core.7zip"
  // gives "Core.7zip" in that folder.
  const std::wstring localPath = LocalCopyFolder() + ExtractFileName(block.MediaFile);
  bool localCopy = FileExistsByAge(localPath) && RejectedLocalMedia.IndexOf(UpperCase(localPath)) < 0;
  UniqueHandle checked;
  // On a match the handle stays in checked until the extraction is over. A record without a
  // SHA-256 skips this test and leaves checked empty.
  if (localCopy && !block.Sha256.empty() && !OpenCheckedFile(localPath, block.Sha256, checked)) {
    LogAcquisition(L"the copy beside the setup, " + localPath + L", does not match the block's SHA-256; not used");
    RejectedLocalMedia.Add(UpperCase(localPath));
    localCopy = false;
  }
  if (!localCopy) DownloadBlock(blockName, urls, block, settings, checked);
  const std::wstring archive = localCopy ? localPath : block.MediaFile;

  PrepareFolder(blockFolder);
  // Declared outside the loop, so repeated extractions share one working folder, which goes when
  // this call returns or throws.
  const TWorkingFolder working;
  int attempts = 0;
  TWebMediaHooks& hooks = WebMediaHooks();
  for (;;) {
    TExtractMedia thread(block.Key, ModelessDialogHandle.load(), archive, localCopy, DataFolder,
                         BlockTitle(kExtractingTitleMessage, blockName), working.Path());
    WaitForMediaThread(thread, TWatchdogTimer::thxTimer);
    // Read after the wait because the run may be cancelled while the worker extracts. A block
    // extracted in a cancelled run is not marked complete but removed below, and the error is
    // raised.
    const bool cancelled = IsCancelledRun();
    if (thread.Succeeded()) {
      // Closed before the deletion, since a handle still open on the file could keep DeleteFileW
      // from removing it.
      checked.reset();
      // A download is not kept once unpacked; a copy beside the setup stays.
      if (!localCopy) DeleteFileW(block.MediaFile.c_str());
      if (!cancelled) {
        PrepareFolder(blockFolder);
        CreateCompletionFile(blockFolder);
        LogAcquisition(L"block " + StripTrailingBackslash(blockName) + L" in place");
        return true;
      }
    }
    EmptyAndRemove(blockFolder);
    if (!cancelled && thread.Unreadable() && ++attempts < kUnreadableAttempts) continue;
    if (cancelled) RaiseMediaError(ExtractMediaFailedMessage);
    bool download = true;
    if (SilentRun || !hooks.RetryExtract || !hooks.RetryExtract(download)) {
      // Giving up here marks the whole run as cancelled, so later checks of the variable see it; a
      // refused download only raises.
      SetVariableChecked(L"ZOVA_IsCancelled", L"TRUE", kExtractCancelTag);
      RaiseMediaError(ExtractMediaFailedMessage);
    }
    // The same archive is extracted again, with its checked handle still held.
    if (!download) continue;
    checked.reset();
    if (localCopy)
      RejectedLocalMedia.Add(UpperCase(localPath));
    else
      DeleteFileW(block.MediaFile.c_str());
    // A fresh copy: nothing is resumed, and the caller's own resume choice stays.
    const bool resume = settings.Resume;
    settings.Resume = false;
    // The destructor puts the value back when the nested call throws as well as when it returns.
    struct TRestoreResume {
      TWebProxySettings& s;
      bool value;
      ~TRestoreResume() { s.Resume = value; }
    } restore{settings, resume};
    // Starts again from the choice of the source. The block folder has just been removed and a
    // local copy rejected, so the nested call comes to the download; its working folder is its
    // own.
    return AcquireWebMediaBlock(blockName, urls, block, settings);
  }
}

namespace {

bool MoveFolderFiles(const std::wstring& source, const std::wstring& target, bool longForm) {
  const std::wstring from = IncludeTrailingBackslash(source);
  const std::wstring to = IncludeTrailingBackslash(target);
  const TStringList files = ListMatchingFilesEx(from + L"*.*", true);
  for (const std::wstring& file : files) {
    // With Source "C:\a" the file "C:\a\x\y.txt" gives "x\", the part of its path after "C:\a\"; a
    // file directly in Source gives an empty part.
    const std::wstring relative = ExtractFilePath(file).substr(from.size());
    ForceDirectoriesEx(to + relative);
    const std::wstring destination = to + relative + ExtractFileName(file);
    // MoveFileW does not replace an existing file, and DeleteFileW refuses a read-only one, hence
    // first the attributes, then the deletion, then the move.
    SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(destination.c_str());
    const std::wstring a = longForm ? LongPathForm(file) : file;
    const std::wstring b = longForm ? LongPathForm(destination) : destination;
    // Files moved so far stay at the target and the rest stay in Source, which is not removed.
    if (!MoveFileW(a.c_str(), b.c_str())) return false;
  }
  EmptyThreeTimes(from);
  RemoveDirectoryW(StripTrailingBackslash(from).c_str());
  return true;
}

}  // namespace

bool MoveFolder(const std::wstring& source, const std::wstring& target) { return MoveFolderFiles(source, target, false); }
bool MoveFolderLong(const std::wstring& source, const std::wstring& target) {
  return MoveFolderFiles(source, target, true);
}

void CacheMediaFile(const std::wstring& source, const std::wstring& target) {
  if (!IsAbsolutePath(target)) return;
  // Equal size counts as the same file; the contents are not compared.
  if (GetFileSize64(source) == GetFileSize64(target)) return;
  const std::wstring folder = ExtractFilePath(target);
  PrepareFolder(folder);
  if (DirectoryExistsAttr(folder)) CopyFileW(source.c_str(), target.c_str(), FALSE);
}

TWebMediaHooks DefaultWebMediaHooks() {
  TWebMediaHooks hooks;
  hooks.Download = [](const std::wstring& url, const std::wstring& destination, const TWebProxySettings& settings,
                      bool resume, const TDownloadProgress& progress) {
    return DownloadWebFile(url, destination, settings.Server, settings.Port, settings.User, settings.Password, resume,
                           progress);
  };
  hooks.LightTransport = [] { return LightDownloadAvailable.load(); };
  hooks.BeginDownloads = [](TThread& thread, HWND waitWindow) {
    // The form has to exist before the first download of this thread, and it is made through
    // Synchronize because it belongs to the main thread.
    thread.Synchronize([] { CreateWebForm(); });
    SetWebWaitWindow(waitWindow);
  };
  hooks.EndDownloads = [](TThread& thread) { thread.Synchronize([] { FreeWebForm(); }); };
  hooks.RetryDownloadEx = [](bool& resume) {
    return ShowRetryDownloadEx(ModelessDialogHandle.load(), resume) == RetryModalOk;
  };
  hooks.RetryDownload = [](TWebProxySettings& settings) {
    // The dialog edits a copy, so any answer but Yes leaves the settings as they were; the copy's
    // password is wiped either way.
    TProxyFields fields{settings.Server, settings.Port, settings.User, settings.Password};
    const bool yes = ShowRetryDownload(ModelessDialogHandle.load(), fields) == RetryModalYes;
    if (yes) {
      settings.Server = fields.Server;
      settings.Port = fields.Port;
      settings.User = fields.User;
      settings.Password = fields.Password;
    }
    WipeText(fields.Password);
    return yes;
  };
  hooks.RetryExtract = [](bool& download) {
    return ShowRetryExtract(ModelessDialogHandle.load(), download) == RetryModalOk;
  };
  return hooks;
}

// Made with the defaults at the first call. The reference allows single hooks to be replaced, and
// later calls see the change.
TWebMediaHooks& WebMediaHooks() {
  static TWebMediaHooks hooks = DefaultWebMediaHooks();
  return hooks;
}

}  // namespace zov
