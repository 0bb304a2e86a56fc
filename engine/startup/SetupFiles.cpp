#include "engine/startup/SetupFiles.h"

#include <memory>
#include <utility>
#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "media/archive/ArchiveAccess.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/OpenedFiles.h"
#include "platform/security/FolderSecurity.h"
#include "platform/threads/Thread.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {


// Opened as itself: a link in its place is opened as the link, and then refused.
UniqueHandle OpenSetupFile(const std::wstring& path) {
  return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// One copy from a file the run holds open (no write or delete sharing) into "setup\".
struct TSetupCopy {
  HANDLE original;
  std::wstring target;
  // A loaded image whose copy the run cannot do without: its failure fails the start-up.
  std::wstring loadedFrom;
};

void MakeSetupCopy(const TSetupCopy& copy) {
  if (!CopyOpenedFile(copy.original, copy.target, TCopyWrite::Cached) && !copy.loadedFrom.empty())
    throw EInOutError(L"The setup file " + copy.loadedFrom + L" changed after start-up", ERROR_FILE_INVALID);
}

// One thread's share of the copies, made one after the other.
class TSetupCopyLane : public TThread {
 public:
  explicit TSetupCopyLane(std::vector<TSetupCopy> copies) : copies_(std::move(copies)) {}
  // What the thread could not copy of a loaded image; empty when every copy was made.
  const std::wstring& Failure() const { return failure_; }
  // Without a thread, at once.
  void MakeAll() {
    for (const TSetupCopy& copy : copies_) MakeSetupCopy(copy);
  }

 protected:
  void Execute() override {
    for (const TSetupCopy& copy : copies_) {
      try {
        MakeSetupCopy(copy);
      } catch (const std::exception& e) {
        failure_ = ExceptionText(e);
      }
    }
  }

 private:
  std::vector<TSetupCopy> copies_;
  std::wstring failure_;
};

// The copies of the engine, zov.lib, the ".res" archive and the packages, made on threads of
// their own from the originals the run holds open, while start-up goes on: the start-up
// extraction reads the held archive itself, and nothing uses a copy before the wait. A package
// is copied twice at once from its one held original: the copy the cache keeps as it came and
// the working copy that start-up puts beside the support folder's root for the run to edit.
class TSetupCopies {
 public:
  HANDLE Archive() const { return archive_; }
  void SetArchive(HANDLE archive) { archive_ = archive; }
  // The original stays open, and unchangeable, until the copies are waited for.
  HANDLE Hold(UniqueHandle original) {
    held_.push_back(std::move(original));
    return held_.back().get();
  }
  // Copies on a thread of their own; at once where no thread can be had.
  void Start(std::vector<TSetupCopy> copies) {
    if (copies.empty()) return;
    auto lane = std::make_unique<TSetupCopyLane>(std::move(copies));
    try {
      lane->Start();
    } catch (const std::exception&) {
      lane->MakeAll();
      return;
    }
    lanes_.push_back(std::move(lane));
  }
  // Every copy made or failed; the first failure of a loaded image's copy, or empty.
  std::wstring WaitFor() {
    std::wstring failure;
    for (const auto& lane : lanes_) {
      lane->WaitFor();
      if (failure.empty()) failure = lane->Failure();
    }
    return failure;
  }

 private:
  std::vector<UniqueHandle> held_;
  std::vector<std::unique_ptr<TSetupCopyLane>> lanes_;
  HANDLE archive_ = nullptr;
};

std::unique_ptr<TSetupCopies>& SetupCopies() {
  static std::unique_ptr<TSetupCopies> copies;
  return copies;
}

// A file the run has loaded must be the one it caches: opened and checked now, copied later.
TSetupCopy HoldLoaded(TSetupCopies& copies, const std::wstring& source, const std::wstring& copy, HMODULE image) {
  UniqueHandle file = OpenSetupFile(source);
  if (!file || !IsImageOfFile(image, file.get()))
    throw EInOutError(L"The setup file " + source + L" changed after start-up", ERROR_FILE_INVALID);
  return {copies.Hold(std::move(file)), copy, source};
}

// Where the working copy of a package taken into Folder waits until start-up puts it in place.
std::wstring WorkingCopyPath(const std::wstring& folder, const std::wstring& package) {
  return folder + package + L".work";
}

}  // namespace

bool MustTakeSetupFiles(bool elevated, bool folderOnlyForAdministrators) {
  return elevated && !folderOnlyForAdministrators;
}

bool TakeSetupFile(const std::wstring& source, const std::wstring& target, HMODULE image) {
  const UniqueHandle file = OpenSetupFile(source);
  if (!file) return false;
  if (image && !IsImageOfFile(image, file.get())) return false;
  // The copies live as long as the run: they are not waited onto the disk.
  return CopyOpenedFile(file.get(), target, TCopyWrite::Cached);
}

bool TakeSetupFolder(const std::wstring& source, const std::wstring& target) {
  if (!CreateDirectoryW(StripTrailingBackslash(target).c_str(), nullptr)) return false;
  WIN32_FIND_DATAW found{};
  const UniqueFindHandle find(FindFirstFileW((source + L"*").c_str(), &found));
  if (!find) return true;
  bool complete = true;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // Neither a link nor what it leads to is the setup's.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      WriteSetupLogLine(L"    A link in the setup's folder is not taken: " + source + name);
      continue;
    }
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      complete = TakeSetupFolder(source + name + L"\\", target + name + L"\\") && complete;
    else
      complete = TakeSetupFile(source + name, target + name) && complete;
  } while (FindNextFileW(find.get(), &found));
  return complete;
}

void TakeSetupFiles(bool take) {
  AwaitTakenMediaArchive();
  SetupFilesFolder = ProgramFolder;
  MediaArchivePath = ProgramFolder + ProgramName + L".res";
  DataFolder = ProgramFolder + L"data\\";
  if (!take) return;
  const std::wstring folder = SupportFolder + L"setup\\";
  if (!CreateDirectoryW(StripTrailingBackslash(folder).c_str(), nullptr))
    throw EInOutError(L"Unable to create " + folder, static_cast<int>(GetLastError()));
  // Kept at once: a failure on the way out waits for the copies already started.
  SetupCopies() = std::make_unique<TSetupCopies>();
  TSetupCopies* copies = SetupCopies().get();
  // The engine, zov.lib and the archive, one after the other on one thread.
  std::vector<TSetupCopy> engineAndArchive;
  const std::wstring engine = ModuleFilePath(nullptr);
  engineAndArchive.push_back(HoldLoaded(*copies, engine, folder + ExtractFileName(engine), GetModuleHandleW(nullptr)));
  if (HMODULE library = ArchiveLibraryModule())
    engineAndArchive.push_back(HoldLoaded(*copies, ModuleFilePath(library), folder + L"zov.lib", library));
  if (UniqueHandle original = OpenSetupFile(ProgramFolder + ProgramName + L".res");
      original && IsPlainDiskFile(original.get())) {
    copies->SetArchive(copies->Hold(std::move(original)));
    engineAndArchive.push_back({copies->Archive(), folder + ProgramName + L".res", {}});
  }
  copies->Start(std::move(engineAndArchive));
  for (const std::wstring& name : {ProgramName + L".msi", ProgramName + L".msp"}) {
    UniqueHandle original = OpenSetupFile(ProgramFolder + name);
    if (!original || !IsPlainDiskFile(original.get())) continue;
    const HANDLE held = copies->Hold(std::move(original));
    copies->Start({{held, folder + name, {}}});
    copies->Start({{held, WorkingCopyPath(folder, name), {}}});
  }
  TakeSetupFile(ProgramFolder + L"setup.bmp", folder + L"setup.bmp");
  if (DirectoryExistsAttr(DataFolder) && !TakeSetupFolder(DataFolder, folder + L"data\\"))
    WriteSetupLogLine(L"    Not every file of " + DataFolder + L" could be taken into " + folder);
  SetupFilesFolder = folder;
  MediaArchivePath = folder + ProgramName + L".res";
  DataFolder = folder + L"data\\";
  WriteSetupLogLine(L"    The setup's files are taken into " + folder);
}

bool PlaceWorkingCopy(const std::wstring& package, const std::wstring& target) {
  if (!SetupFilesTaken()) return false;
  AwaitTakenMediaArchive();
  // Both names lie in the protected support folder the run made and holds.
  return MoveFileExW(WorkingCopyPath(SetupFilesFolder, package).c_str(), target.c_str(), 0) != FALSE;
}

HANDLE TakenMediaArchive() { return SetupCopies() ? SetupCopies()->Archive() : nullptr; }

void AwaitTakenMediaArchive() {
  std::unique_ptr<TSetupCopies> copies = std::move(SetupCopies());
  if (!copies) return;
  if (const std::wstring failure = copies->WaitFor(); !failure.empty()) throw EInOutError(failure, ERROR_FILE_INVALID);
}

}  // namespace zov
