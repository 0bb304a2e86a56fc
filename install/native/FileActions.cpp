// The native actions that place, move and delete files: folders, deletions by mask, local
// copies and moves, the installation of the setup's own files (attributes, shared counts,
// self-registration), assemblies and shortcuts; and the file placement that the service and
// ODBC driver actions share.
#include "install/native/FileActions.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <exception>
#include <memory>
#include <optional>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/system/ComRegistration.h"
#include "engine/system/Registry.h"
#include "engine/system/ShellUtils.h"
#include "engine/system/Wow64.h"
#include "install/native/ActionFields.h"
#include "install/native/FilesInUse.h"
#include "install/native/KeptFiles.h"
#include "install/native/NativeActionLog.h"
#include "install/native/NativeEngine.h"
#include "install/native/NativeRecords.h"
#include "install/native/PermissionOverride.h"
#include "install/workers/FileSearch.h"
#include "install/workers/WorkerRedirection.h"
#include "platform/classes/SysUtils.h"
#include "platform/dotnet/AssemblyCache.h"
#include "platform/files/Files.h"
#include "platform/files/OpenedFiles.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/SystemLibraries.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

constexpr wchar_t kRunOnceKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\";
constexpr int kUnableToCreateShortcutMessage = 118;


bool HasWildcard(const std::wstring& text) { return text.find_first_of(L"?*") != std::wstring::npos; }

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// "C:" of a drive path, "\\server\share" of a UNC path; empty for anything else.
std::wstring DriveOf(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
  if (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\') {
    const size_t server = path.find(L'\\', 2);
    if (server == std::wstring::npos) return {};
    const size_t share = path.find(L'\\', server + 1);
    return path.substr(0, share);
  }
  return {};
}

// Logs an inverse and tells whether an entry was added: the log drops some (a folder whose
// levels all exist, logging switched off), and only an added entry may be withdrawn.
bool LogInverse(const std::wstring& action, const std::wstring& data) {
  const int before = PendingNativeElements.Count();
  LogNativeAction(action, data);
  return PendingNativeElements.Count() > before;
}

void WithdrawInverse(bool& logged) {
  if (logged) RemoveLastNativeLogEntry();
  logged = false;
}

// A failed copy still counts when the whole file is there.
bool CompleteCopyAt(const std::wstring& path, uint64_t sourceSize) {
  return FileExistsByAge(path) && GetFileSize64(path) == sourceSize;
}


// Placement steps 2 and 3: the overwrite decision and a target in use. P is where the copy
// goes: the target, or a pending file that replaces it at restart.
struct TPreparedTarget {
  TPlacementEnd End = TPlacementEnd::Placed;  // Placed: go on; Skipped or Stopped: end here
  std::wstring WrittenPath;
  bool InUse = false;
  std::unique_ptr<TSecurityStuff> Saved;
};

// The folder that receives the files of one "Copy/Move Local Files", opened once for all the
// files that go into it and held without delete sharing: it can be neither renamed nor removed
// meanwhile, and no link can take its place. Each file is moved into this folder through its
// handle. An elevated run holds only a folder that is no link; a link in its place
// gets nothing.
class THeldTargetFolder {
 public:
  // Folder (with its trailing backslash) held, or refused, since it was last looked at.
  bool LookedAt(const std::wstring& folder) const { return lookedAt_ && SameText(folder, path_); }
  // Holds Folder; a folder that cannot be opened is not held (the system's move by path then
  // reports why), a link in an elevated run is refused.
  void Hold(const std::wstring& folder, bool elevated) {
    Release();
    path_ = folder;
    lookedAt_ = true;
    const DWORD access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (elevated) {
      handle_ = OpenFolderNoLink(folder, access, share);
      refused_ = !handle_ && DirectoryExistsAttr(folder);
    } else {
      handle_.reset(CreateFileW(StripTrailingBackslash(folder).c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    }
  }
  void Release() {
    handle_.reset();
    path_.clear();
    lookedAt_ = refused_ = false;
  }
  // The handle when Path is a file directly in the held folder; null otherwise.
  HANDLE FolderOf(const std::wstring& path) const {
    return handle_ && SameText(ExtractFilePath(path), path_) ? handle_.get() : nullptr;
  }
  // The folder of Path is a link that an elevated run does not place files into.
  bool Refused(const std::wstring& path) const { return refused_ && SameText(ExtractFilePath(path), path_); }

 private:
  std::wstring path_;
  UniqueHandle handle_;
  bool lookedAt_ = false;
  bool refused_ = false;
};

// Keep: the file about to be replaced is kept for the rollback; AbsenceToo: also a missing
// one, for placements that log no inverse of their own. Held: the target's folder, checked
// once for all its files when it was held (null: checked here for this file).
TPreparedTarget PrepareTarget(TNativeThread& thread, const std::wstring& source, const std::wstring& target,
                              bool keep, bool absenceToo, const THeldTargetFolder* held = nullptr) {
  TPreparedTarget prepared;
  // Replacing a file by itself would first delete it.
  if (AnsiSameText(FullPathName(source), FullPathName(target))) {
    prepared.End = TPlacementEnd::Skipped;
    return prepared;
  }
  // Looked up once: a target that is not there is neither weighed, kept nor deleted.
  const bool present = PathExists(target);
  bool overwrite = true;
  if (present && thread.DecideOverwrite(source, target, overwrite)) {
    prepared.End = TPlacementEnd::Stopped;
    return prepared;
  }
  if (!overwrite) {
    prepared.End = TPlacementEnd::Skipped;
    return prepared;
  }
  // An elevated run writes into a target folder only as the folder itself, never through a link
  // put in its place.
  const bool refused = held ? held->Refused(target)
                            : IsNtElevatedAdmin() && DirectoryExistsAttr(ExtractFilePath(target)) &&
                                  !OpenFolderNoLink(ExtractFilePath(target), FILE_READ_ATTRIBUTES,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (refused) {
    WriteNativeDetailLine(target + L" not placed: its folder is a link");
    prepared.End = TPlacementEnd::Skipped;
    return prepared;
  }
  if (keep && (present || absenceToo)) KeepFileForRollback(target, absenceToo);
  // Taking over the old file's permissions wants the ownership privileges; they belong
  // around this call and the restoration after the copy.
  bool moved = false;
  prepared.WrittenPath = target;
  if (present && DeleteLockedFile(target, true, moved, prepared.Saved)) {
    std::wstring pending;
    if (CreatePendingMoveFile(pending)) {
      if (MoveFileOnReboot(pending, target)) {
        DeleteFileW(pending.c_str());
        prepared.WrittenPath = pending;
        prepared.InUse = true;
        NativeRebootNeeded = true;
      } else {
        // Nothing would carry the new file over at restart: the copy onto the target fails
        // and is reported as such.
        DeleteFileW(pending.c_str());
      }
    }
  }
  return prepared;
}

// How one copy loop goes.
struct TCopyLoop {
  bool Move = false;
  // A move into this held folder renames the file into it through the folder's handle; the
  // system's move (by path) only takes a file to another volume.
  HANDLE Into = nullptr;
  // The source's folder, held: the source is opened there by its name.
  HANDLE From = nullptr;
  // After a failed attempt with progress, a plain copy (or move) at once, counted with the
  // source's size when WeighFallback is set, else 0.
  bool Fallback = false;
  bool WeighFallback = false;
  std::function<std::wstring(DWORD error)> Message;
};

// The folder that the matches of one source folder come from, opened once for all of them:
// each is opened in it by its own name, not looked up along its whole path again.
class THeldSourceFolder {
 public:
  // The folder of Path held; null when it cannot be opened (the file is then opened by path).
  HANDLE Of(const std::wstring& path) {
    const std::wstring folder = ExtractFilePath(path);
    if (!SameText(folder, path_)) {
      path_ = folder;
      handle_.reset(CreateFileW(StripTrailingBackslash(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    }
    return handle_.get();
  }

 private:
  std::wstring path_;
  UniqueHandle handle_;
};

// The source, opened in its held folder (From) where there is one, renamed into the held
// target folder through its own handle. ERROR_NOT_SAME_DEVICE: another volume.
bool RenameIntoHeldFolder(const std::wstring& source, HANDLE from, HANDLE folder, const std::wstring& name) {
  // The entry itself is moved, as the system's move does: a link as the link.
  const UniqueHandle file =
      from ? OpenEntryInFolder(from, ExtractFilePath(source), ExtractFileName(source), DELETE)
           : UniqueHandle(CreateFileW(source.c_str(), DELETE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return file && MoveOpenedFileInto(file.get(), folder, name, false);
}

// Placement step 6 and the retry loop of step 7. Stopped: the thread was asked to end.
TRetryEnd RunCopyLoop(TNativeThread& thread, const std::wstring& source, TPreparedTarget& prepared,
                      const TCopyLoop& how, bool& stopped) {
  stopped = false;
  const std::wstring& written = prepared.WrittenPath;
  // A move reads it only when an attempt failed: the source is still there then, a rename
  // being one step.
  std::optional<uint64_t> sourceSize;
  auto sizeOfSource = [&]() {
    if (!sourceSize) sourceSize = GetFileSize64(source);
    return *sourceSize;
  };
  if (!how.Move) sizeOfSource();
  auto placed = [&]() {
    if (prepared.Saved) RestorePermissions(prepared.Saved, written, false);
    return true;
  };
  auto attempt = [&](DWORD& error) {
    thread.SaveProgress();
    thread.CopyPreviousBytes = 0;
    thread.CopyDifference = 0;
    if (!thread.AddProgress(written, 0)) return stopped = true;
    bool ok = false;
    bool bySystem = true;
    if (how.Move && how.Into) {
      ok = RenameIntoHeldFolder(source, how.From, how.Into, ExtractFileName(written));
      bySystem = !ok && GetLastError() == ERROR_NOT_SAME_DEVICE;
    }
    if (bySystem) {
      ok = how.Move ? MoveFileReporting(source, written, CopyProgressRoutine, thread, MOVEFILE_COPY_ALLOWED)
                    : CopyFileReporting(source, written, CopyProgressRoutine, COPY_FILE_RESTARTABLE, nullptr,
                                        thread);
    }
    if (ok) return placed();
    error = GetLastError();
    thread.RestoreProgress();
    if (!how.Fallback || !bySystem) return false;
    if (!thread.AddProgress(written, how.WeighFallback ? static_cast<int64_t>(sizeOfSource()) : 0))
      return stopped = true;
    const bool plain = how.Move ? MoveFileW(source.c_str(), written.c_str())
                                : CopyFileW(source.c_str(), written.c_str(), FALSE);
    if (plain) {
      if (!how.Move) SetFileAttributesW(written.c_str(), FILE_ATTRIBUTE_NORMAL);
      return placed();
    }
    error = GetLastError();
    return false;
  };
  auto goalMet = [&]() {
    if (stopped) return true;
    if (!CompleteCopyAt(written, sizeOfSource())) return false;
    // A move is only done when the source has gone.
    return !how.Move || !PathExists(source);
  };
  const TRetryEnd end = thread.RetryLoopWithMessage(attempt, goalMet, how.Message);
  // A file in use whose access the override took keeps its own access list when nothing
  // replaced it.
  if (end != TRetryEnd::Done && prepared.Saved) RestorePermissions(prepared.Saved, L"", false);
  return stopped ? TRetryEnd::Cancelled : end;
}

// Runs a program from the system folder of the file's own platform (a 64-bit library needs
// the 64-bit regsvr32), with redirection off so that the native folder is really reached.
template <class Work>
void WithBitnessOfFile(const std::wstring& file, Work work) {
  const std::wstring saved = TargetBitness;
  TargetBitness = Is64BitExecutable(file) ? L"x64" : L"Win32";
  try {
    TWorkerRedirectionOff off;
    work();
  } catch (...) {
    TargetBitness = saved;
    throw;
  }
  TargetBitness = saved;
}

std::wstring Regsvr32Path() { return SystemFolderForTarget() + L"regsvr32.exe"; }

bool IsExeFile(const std::wstring& path) { return SameText(ExtractFileExtNoDot(path), L"EXE"); }


}  // namespace

// ---- shared file operations ------------------------------------------------------------------

TProgressCopyCalls& ProgressCopyCalls() {
  static TProgressCopyCalls calls = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    TProgressCopyCalls bound;
    bound.CopyFileEx = BindProc<decltype(bound.CopyFileEx)>(kernel, "CopyFileExW");
    bound.MoveFileWithProgress = BindProc<decltype(bound.MoveFileWithProgress)>(kernel, "MoveFileWithProgressW");
    return bound;
  }();
  return calls;
}

bool EnsureTargetFolder(TNativeThread& thread, const std::wstring& folder) {
  if (DirectoryExistsAttr(folder)) return true;
  TStringList fields;
  fields.Add(StripTrailingBackslash(folder));
  return thread.PerformNested(L"Create Folder", NativeRecordText(fields));
}

bool CopyFileReporting(const std::wstring& source, const std::wstring& target, LPPROGRESS_ROUTINE routine, DWORD flags,
                       BOOL* cancel, TNativeThread& thread) {
  const std::wstring drive = DriveOf(source);
  // A link shares the source's content for good: only a source nobody but the administrators
  // can swap or change is linked.
  if (SameText(GetVariable(L"NATIVE_HARDLINK"), L"TRUE") && !drive.empty() && SameText(drive, DriveOf(target)) &&
      IsAdministratorsOnlyFolder(StripTrailingBackslash(ExtractFilePath(source)))) {
    if ((flags & COPY_FILE_FAIL_IF_EXISTS) && PathExists(target)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    if (CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) {
      thread.AddProgress(L"$IGNORE$", static_cast<int64_t>(GetFileSize64(source)));
      SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
      return true;
    }
  }
  const auto copy = ProgressCopyCalls().CopyFileEx;
  if (!copy) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  const bool copied = copy(source.c_str(), target.c_str(), routine, &thread, cancel, flags) != FALSE;
  const DWORD error = GetLastError();
  // What the progress routine raised goes on from here.
  thread.CopyErrors.RaiseKept();
  if (!copied) {
    SetLastError(error);
    return false;
  }
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  return true;
}

bool MoveFileReporting(const std::wstring& source, const std::wstring& target, LPPROGRESS_ROUTINE routine,
                       TNativeThread& thread, DWORD flags) {
  const auto move = ProgressCopyCalls().MoveFileWithProgress;
  if (!move) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  const bool moved = move(source.c_str(), target.c_str(), routine, &thread, flags) != FALSE;
  const DWORD error = GetLastError();
  thread.CopyErrors.RaiseKept();
  SetLastError(error);
  return moved;
}

void ScheduleSelfRegistration(const std::wstring& command, const std::wstring& file) {
  try {
    const HKEY root = TextToBool(GetVariable(L"ALLUSERS")) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    // Quoted, so that the logon's command parser cannot stop at a blank in either path.
    const std::wstring line =
        IsExeFile(file) ? Quoted(file) + L" /regserver" : Quoted(command) + L" " + Quoted(file) + L" /s";
    TTargetRegistryView view;
    int error = 0;
    WriteRegString(root, kRunOnceKey, NewGuidText().substr(1, 8), line, L"", error);
  } catch (...) {
    // A registration that cannot be scheduled is not the installation's failure.
  }
}

bool CreateShortcutLink(const std::wstring& target, const std::wstring& workingFolder, const std::wstring& linkFile,
                        std::wstring& error, int iconIndex, int showCommand, const std::wstring& iconFile,
                        const std::wstring& description, const std::wstring& arguments) {
  error.clear();
  try {
    ComInit com;
    ComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void());
    if (SUCCEEDED(hr)) hr = link->SetPath(target.c_str());
    if (SUCCEEDED(hr)) hr = link->SetWorkingDirectory(workingFolder.c_str());
    if (SUCCEEDED(hr)) hr = link->SetArguments(arguments.c_str());
    if (SUCCEEDED(hr)) hr = link->SetDescription(description.c_str());
    if (SUCCEEDED(hr)) hr = link->SetShowCmd(showCommand);
    if (SUCCEEDED(hr)) hr = link->SetIconLocation(iconFile.c_str(), iconIndex);
    ComPtr<IPersistFile> file;
    if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, file.put_void());
    if (SUCCEEDED(hr)) hr = file->Save(linkFile.c_str(), TRUE);
    if (FAILED(hr)) {
      error = SysErrorMessage(static_cast<DWORD>(hr));
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    error = ExceptionText(e);
    return false;
  }
}

TPlacementResult PlaceFile(TNativeThread& thread, const std::wstring& source, const std::wstring& target,
                           const TFilePlacement& how) {
  TPlacementResult result;
  if (how.ReportTarget && !thread.AddProgress(target, 0)) {
    result.End = TPlacementEnd::Stopped;
    return result;
  }
  TPreparedTarget prepared = PrepareTarget(thread, source, target, how.KeepExisting, !how.LogInverse);
  result.WrittenPath = prepared.WrittenPath;
  result.InUse = prepared.InUse;
  if (prepared.End != TPlacementEnd::Placed) {
    result.End = prepared.End;
    return result;
  }
  if (!EnsureTargetFolder(thread, ExtractFilePath(target))) {
    result.End = TPlacementEnd::Stopped;
    return result;
  }
  bool logged = how.LogInverse && LogInverse(L"Create File", target);
  TCopyLoop loop;
  loop.Fallback = how.FallbackCopy;
  loop.WeighFallback = true;
  loop.Message = [&prepared](DWORD error) { return SysErrorMessage(error) + L"\r\r" + prepared.WrittenPath; };
  bool stopped = false;
  const TRetryEnd end = RunCopyLoop(thread, source, prepared, loop, stopped);
  if (end != TRetryEnd::Done) WithdrawInverse(logged);
  result.End = end == TRetryEnd::Done     ? TPlacementEnd::Placed
               : end == TRetryEnd::Failed ? TPlacementEnd::NotPlaced
                                          : TPlacementEnd::Stopped;
  return result;
}

// ---- the actions -----------------------------------------------------------------------------

bool TNativeThread::CreateFolderAction() {
  const std::wstring folder = FieldAt(Fields, 0);
  TWorkerRedirectionOff redirection;
  if (!AddProgress(folder, 1024)) return false;
  bool logged = LogInverse(L"Create Folder", folder);
  const TRetryEnd end = RetryLoop(
      [&folder](DWORD& error) {
        // An empty folder would be the current one.
        if (folder.empty() || !IsAbsolutePath(folder)) {
          error = ERROR_BAD_PATHNAME;
          return false;
        }
        if (ForceDirectoriesEx(folder)) return true;
        error = GetLastError();
        return false;
      },
      [&folder]() { return !folder.empty() && DirectoryExistsAttr(folder); }, folder);
  if (end != TRetryEnd::Done) WithdrawInverse(logged);
  if (end == TRetryEnd::Cancelled) return false;
  if (end == TRetryEnd::Done) WriteNativeDetailLine(folder);
  return true;
}

bool TNativeThread::DeleteFilesAction() {
  const std::wstring folder = FieldAt(Fields, 0);
  const std::wstring path = IncludeTrailingBackslash(folder) + FieldAt(Fields, 1);
  TWorkerRedirectionOff redirection;
  if (!AddProgress(path, 102400)) return false;
  // A relative folder would be the current one, whatever that is at the time.
  if (!IsAbsolutePath(folder)) {
    WriteNativeDetailLine(path + L" not deleted, no absolute folder");
    return true;
  }
  // The walk opens each match itself in the folder it holds (never through a link) and deletes
  // it through that handle. A match is moved into the keep folder, through the same handle, when
  // a rollback may want it back; deleted otherwise (or when it cannot be moved there).
  const bool keepForRollback = NativeRollbackMayFollow();
  const TKeepOpenedEntry keep = [&](HANDLE file, const std::wstring& match) {
    std::wstring kept;
    if (!keepForRollback || !NewKeptFileName(kept)) return false;
    const int entry = LogRestoreFile(match, kept, true);
    if (MoveOpenedFile(file, kept)) return true;
    // On another volume than the keep folder the rename cannot go there: a copy read through
    // the same handle is kept instead, and the walk deletes the match.
    if (GetLastError() == ERROR_NOT_SAME_DEVICE && CopyOpenedFile(file, kept)) return false;
    RemoveNativeLogEntry(entry);
    return false;
  };
  if (!DeleteMatchingIn(path, TextToBool(GetVariable(L"NATIVE_OVERRIDE_PERMISSIONS")), keep))
    WriteNativeDetailLine(path + L" not deleted, a root folder");
  WriteNativeDetailLine(path);
  return true;
}

bool TNativeThread::CopyMoveLocalFilesAction() {
  const std::wstring sourceFolder = IncludeTrailingBackslash(FieldAt(Fields, 0));
  const std::wstring mask = FieldAt(Fields, 1);
  const std::wstring targetFolder = IncludeTrailingBackslash(FieldAt(Fields, 2));
  const bool copy = NativeFieldIsTrue(FieldAt(Fields, 3));
  const bool subfolders = NativeFieldIsTrue(FieldAt(Fields, 4));
  std::wstring newName = FieldAt(Fields, 5);
  if (HasWildcard(mask) || HasWildcard(newName)) newName.clear();
  const std::wstring summary = sourceFolder + mask + L" -> " + targetFolder;
  TWorkerRedirectionOff redirection;
  if (!Delayed && !AddProgress(summary, 1048576)) return false;
  const TStringList matches = FindFiles(sourceFolder + mask, subfolders, false);
  // Whether the run is elevated does not change while it runs: asked once, not for every file.
  const bool elevated = IsNtElevatedAdmin();
  THeldTargetFolder held;
  THeldSourceFolder from;
  for (const std::wstring& source : matches) {
    std::wstring relative = ExtractFilePath(source);
    relative = StartsText(sourceFolder, relative) ? relative.substr(sourceFolder.size()) : std::wstring();
    const std::wstring folder = IncludeTrailingBackslash(targetFolder + relative);
    if (!held.LookedAt(folder)) {
      // A folder the nested action makes is held once it is made; the one before is let go first.
      held.Release();
      if (!EnsureTargetFolder(*this, folder)) return false;
      held.Hold(folder, elevated);
    }
    const std::wstring target = folder + (newName.empty() ? ExtractFileName(source) : newName);
    TPreparedTarget prepared = PrepareTarget(*this, source, target, true, false, &held);
    if (prepared.End == TPlacementEnd::Stopped) return false;
    if (prepared.End == TPlacementEnd::Skipped) continue;
    // The file's entries as one step, before its rename: its inverse and, for a move, the entry
    // with which a rollback moves it back to where it was. They wait in memory with all the
    // others until a flush ("Apply Changes", a replay) writes them in one go, the four files in
    // step; no change is flushed to the disk on its own. A thread ended between the entries
    // and the rename leaves entries whose change never happened, and they harm nothing: the
    // move back finds no file at the target (a file the machine had there was kept and
    // deleted before the entries, and its own entry, replayed after these, puts it back) and
    // never replaces the source, which is still there; the inverse finds nothing to delete.
    std::vector<TNativeLogRequest> entries{{L"Create File", target}};
    if (!copy)
      if (std::optional<TNativeLogRequest> back = RestoreFileRequest(source, prepared.WrittenPath, false))
        entries.push_back(std::move(*back));
    const std::vector<int> added = LogNativeActions(entries);
    bool logged = added[0] >= 0;
    const int movedBack = added.size() > 1 ? added[1] : -1;
    TCopyLoop loop;
    loop.Move = !copy;
    loop.Into = held.FolderOf(prepared.WrittenPath);
    if (loop.Move && loop.Into) loop.From = from.Of(source);
    loop.Fallback = true;
    loop.WeighFallback = Delayed;
    loop.Message = [&source, &prepared](DWORD error) {
      return SysErrorMessage(error) + L"\r\r" + source + L"\r->\r" + prepared.WrittenPath;
    };
    bool stopped = false;
    const TRetryEnd end = RunCopyLoop(*this, source, prepared, loop, stopped);
    if (end == TRetryEnd::Done) {
      WriteNativeDetailLine(source + L" -> " + prepared.WrittenPath);
    } else {
      RemoveNativeLogEntry(movedBack);
      WithdrawInverse(logged);
      if (end == TRetryEnd::Cancelled) return false;
    }
  }
  WriteNativeDetailLine(summary);
  return true;
}

bool TNativeThread::InstallFilesAction() {
  ByteProgress = true;
  const std::wstring targetFolder = IncludeTrailingBackslash(FieldAt(Fields, 1));
  const bool readOnly = NativeFieldIsTrue(FieldAt(Fields, 2));
  const bool hidden = NativeFieldIsTrue(FieldAt(Fields, 3));
  const bool system = NativeFieldIsTrue(FieldAt(Fields, 4));
  const bool stopWhenNotWritten = NativeFieldIsTrue(FieldAt(Fields, 5));
  const bool selfRegister = NativeFieldIsTrue(FieldAt(Fields, 6));
  const bool shared = NativeFieldIsTrue(FieldAt(Fields, 7));
  const bool permanent = NativeFieldIsTrue(FieldAt(Fields, 8));
  const bool onlyWhenMissing = NativeFieldIsTrue(FieldAt(Fields, 9));
  const std::vector<TFileHeaderPair> pairs = FileHeaderGroupPairs(FieldAt(Fields, 0));
  TWorkerRedirectionOff redirection;
  for (const TFileHeaderPair& pair : pairs) {
    const std::wstring source = IncludeTrailingBackslash(DataFolder) + pair.Source;
    const std::wstring folder = IncludeTrailingBackslash(targetFolder + pair.Value);
    const std::wstring target = folder + ExtractFileName(source);
    if (!AddProgress(target, 0)) return false;
    if (onlyWhenMissing && PathExists(target)) continue;
    const bool existedBefore = shared && PathExists(target);

    TFilePlacement how;
    how.ReportTarget = false;
    how.LogInverse = !permanent && !shared;
    const TPlacementResult placed = PlaceFile(*this, source, target, how);
    if (placed.End == TPlacementEnd::Stopped) return false;
    if (placed.End != TPlacementEnd::Placed) {
      if (stopWhenNotWritten) return false;
      continue;
    }
    const std::wstring& written = placed.WrittenPath;

    if (selfRegister) {
      if (!AddProgress(L"regsvr32 " + target, 0)) return false;
      // The registration programs run with the system's own view of the folders.
      RevertWow64Redirection(true);
      try {
        if (placed.InUse) {
          // The new file only arrives at restart: it registers at the next logon.
          if (IsExeFile(target))
            ScheduleSelfRegistration(std::wstring(), target);
          else
            WithBitnessOfFile(written, [&]() { ScheduleSelfRegistration(Regsvr32Path(), target); });
        } else if (IsExeFile(target)) {
          RegisterComServerExe(target, true);
        } else {
          WithBitnessOfFile(target, [&]() {
            ShellExecuteInFolder(Regsvr32Path(), Quoted(target) + L" /s", folder, false, true);
          });
        }
      } catch (...) {
        DisableWow64Redirection(true);
        throw;
      }
      DisableWow64Redirection(true);
      if (!permanent && !shared) LogInverse(L"Register File", target);
      WriteSetupLogLine(L"          < regsvr32 " + target + L" >");
    }

    if (shared) {
      const std::wstring sharedPath = L"HKEY_LOCAL_MACHINE\\" + std::wstring(kSharedDllsKey) + L"\\" + target;
      TRetryEnd end;
      {
        TTargetRegistryView view;
        int error = 0;
        DWORD count = 0;
        if (RegValueExists(HKEY_LOCAL_MACHINE, kSharedDllsKey, target, L"") &&
            ReadRegDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, target, error, count)) {
          ++count;
        } else {
          count = existedBefore ? 2 : 1;
        }
        end = RetryLoop(
            [&](DWORD& code) {
              int status = 0;
              if (WriteRegDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, target, count, L"", status)) return true;
              code = static_cast<DWORD>(status);
              return false;
            },
            nullptr, sharedPath);
      }
      if (end == TRetryEnd::Done) {
        if (!permanent) LogInverse(selfRegister ? L"Share Self Registering File" : L"Share File", target);
        WriteSetupLogLine(L"          < share " + target + L" >");
      } else if (!permanent && !existedBefore) {
        // No count was written: nothing else owns the file it placed, which goes as a file of
        // its own rather than staying for good.
        LogInverse(L"Create File", target);
      }
      if (end == TRetryEnd::Cancelled) return false;
      if (!AddProgress(sharedPath, 0)) return false;
    }

    if (readOnly || hidden || system) {
      const DWORD attributes = (readOnly ? FILE_ATTRIBUTE_READONLY : 0) | (hidden ? FILE_ATTRIBUTE_HIDDEN : 0) |
                               (system ? FILE_ATTRIBUTE_SYSTEM : 0);
      const TRetryEnd end = RetryLoop(
          [&](DWORD& error) {
            if (SetFileAttributesW(written.c_str(), attributes)) return true;
            error = GetLastError();
            return false;
          },
          nullptr, written);
      if (end == TRetryEnd::Cancelled) return false;
      if (end == TRetryEnd::Done) WriteSetupLogLine(L"          < attributes " + target + L" >");
    }
    WriteNativeDetailLine(target);
  }
  return true;
}

bool TNativeThread::InstallAssemblyAction() {
  ByteProgress = true;
  const std::wstring targetFolder = IncludeTrailingBackslash(FieldAt(Fields, 1));
  const bool intoCache = NativeFieldIsTrue(FieldAt(Fields, 2));
  const std::vector<TFileHeaderPair> pairs = FileHeaderGroupPairs(FieldAt(Fields, 0));
  TWorkerRedirectionOff redirection;
  std::unique_ptr<TAssemblyCacheInfo> cache;
  for (const TFileHeaderPair& pair : pairs) {
    const std::wstring source = IncludeTrailingBackslash(DataFolder) + pair.Source;
    const std::wstring name = ExtractFileName(source);
    if (intoCache) {
      if (!AddProgress(L"GAC: " + name, 0)) return false;
      if (!AddProgress(L"GAC: " + name, static_cast<int64_t>(GetFileSize64(source)))) return false;
      if (!cache) cache = std::make_unique<TAssemblyCacheInfo>();
      if (cache->InstallAssembly(source, ScriptValues.ProductCode,
                                 SameText(GetVariable(L"NATIVE_OVERWRITE_OLDER"), L"TRUE"))) {
        LogNativeAction(L"Install Assembly", pair.Value);
        WriteNativeDetailLine(L"GAC: " + name);
      } else {
        // The installation goes on without it, as it always has; the log says why.
        WriteNativeDetailLine(L"GAC: " + name + L" not installed: " +
                              (cache->Available() ? SysErrorMessage(static_cast<DWORD>(cache->LastResult()))
                                                  : std::wstring(L"no assembly cache on this computer")));
      }
      continue;
    }
    const std::wstring target = targetFolder + name;
    if (!AddProgress(target, 0)) return false;
    TFilePlacement how;
    how.ReportTarget = false;
    how.FallbackCopy = false;
    const TPlacementResult placed = PlaceFile(*this, source, target, how);
    if (placed.End == TPlacementEnd::Stopped) return false;
    if (placed.End == TPlacementEnd::Placed) WriteNativeDetailLine(target);
  }
  return true;
}

bool TNativeThread::CreateShortcutAction() {
  const std::wstring name = FieldAt(Fields, 0);
  const std::wstring description = FieldAt(Fields, 1);
  const std::wstring folder = IncludeTrailingBackslash(FieldAt(Fields, 2));
  const std::wstring target = FieldAt(Fields, 3);
  const std::wstring arguments = FieldAt(Fields, 4);
  const std::wstring workingFolder = IncludeTrailingBackslash(FieldAt(Fields, 5));
  const std::wstring iconFile = FieldAt(Fields, 6);
  const int iconIndex = StrToIntDef(FieldAt(Fields, 7), 0);
  const std::wstring show = FieldAt(Fields, 8);
  // Any other show mode opens the window normally.
  const int showCommand = show == L"1" ? SW_SHOWMAXIMIZED : show == L"2" ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL;
  TWorkerRedirectionOff redirection;
  if (!EnsureTargetFolder(*this, folder)) return false;
  const std::wstring link = folder + name + L".lnk";
  if (!AddProgress(link, 10240)) return false;
  // A link of the same name that was there goes back at a rollback, as an overwritten file does.
  KeepFileForRollback(link, false);
  bool logged = LogInverse(L"Create File", link);
  std::wstring error;
  const TRetryEnd end = RetryLoopWithMessage(
      [&](DWORD& code) {
        if (CreateShortcutLink(target, workingFolder, link, error, iconIndex, showCommand, iconFile, description,
                               arguments))
          return true;
        code = static_cast<DWORD>(-1);
        return false;
      },
      nullptr,
      [&](DWORD) {
        return (error.empty() ? EngineMessage(kUnableToCreateShortcutMessage) : error) + L"\r\r" + link;
      });
  if (end == TRetryEnd::Done) {
    WriteNativeDetailLine(link);
    return true;
  }
  WithdrawInverse(logged);
  return end != TRetryEnd::Cancelled;
}

}  // namespace zov
