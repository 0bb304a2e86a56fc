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

// One file the run holds open (no write or delete sharing) and copies from that handle.
struct TSetupCopy {
  UniqueHandle original;
  std::wstring target;
  // A loaded image whose copy the run cannot do without: its failure fails the start-up.
  std::wstring loadedFrom;
};

void MakeSetupCopy(const TSetupCopy& copy) {
  if (!CopyOpenedFile(copy.original.get(), copy.target, TCopyWrite::Cached) && !copy.loadedFrom.empty())
    throw EInOutError(L"The setup file " + copy.loadedFrom + L" changed after start-up", ERROR_FILE_INVALID);
}

// The copies into "setup\" of the engine, zov.lib and the ".res" archive, made on a thread of
// their own from the originals the run holds open, while start-up goes on: the start-up
// extraction reads the held archive itself, and nothing uses a copy before the wait.
class TSetupCopies : public TThread {
 public:
  TSetupCopies(std::vector<TSetupCopy> copies, HANDLE archive) : copies_(std::move(copies)), archive_(archive) {}
  HANDLE Archive() const { return archive_; }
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
  HANDLE archive_;
  std::wstring failure_;
};

std::unique_ptr<TSetupCopies>& SetupCopies() {
  static std::unique_ptr<TSetupCopies> copies;
  return copies;
}

// A file the run has loaded must be the one it caches: opened and checked now, copied later.
TSetupCopy HoldLoaded(const std::wstring& source, const std::wstring& copy, HMODULE image) {
  UniqueHandle file = OpenSetupFile(source);
  if (!file || !IsImageOfFile(image, file.get()))
    throw EInOutError(L"The setup file " + source + L" changed after start-up", ERROR_FILE_INVALID);
  return {std::move(file), copy, source};
}

// Copies what is held behind the run's back; at once where no thread can be had.
void StartSetupCopies(std::vector<TSetupCopy> copies, HANDLE archive) {
  auto thread = std::make_unique<TSetupCopies>(std::move(copies), archive);
  try {
    thread->Start();
  } catch (const std::exception&) {
    thread->MakeAll();
    return;
  }
  SetupCopies() = std::move(thread);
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
  std::vector<TSetupCopy> copies;
  const std::wstring engine = ModuleFilePath(nullptr);
  copies.push_back(HoldLoaded(engine, folder + ExtractFileName(engine), GetModuleHandleW(nullptr)));
  if (HMODULE library = ArchiveLibraryModule())
    copies.push_back(HoldLoaded(ModuleFilePath(library), folder + L"zov.lib", library));
  HANDLE archive = nullptr;
  if (UniqueHandle original = OpenSetupFile(ProgramFolder + ProgramName + L".res");
      original && IsPlainDiskFile(original.get())) {
    archive = original.get();
    copies.push_back({std::move(original), folder + ProgramName + L".res", {}});
  }
  StartSetupCopies(std::move(copies), archive);
  for (const std::wstring& name : {ProgramName + L".msi", ProgramName + L".msp", std::wstring(L"setup.bmp")})
    TakeSetupFile(ProgramFolder + name, folder + name);
  if (DirectoryExistsAttr(DataFolder) && !TakeSetupFolder(DataFolder, folder + L"data\\"))
    WriteSetupLogLine(L"    Not every file of " + DataFolder + L" could be taken into " + folder);
  SetupFilesFolder = folder;
  MediaArchivePath = folder + ProgramName + L".res";
  DataFolder = folder + L"data\\";
  WriteSetupLogLine(L"    The setup's files are taken into " + folder);
}

HANDLE TakenMediaArchive() { return SetupCopies() ? SetupCopies()->Archive() : nullptr; }

void AwaitTakenMediaArchive() {
  std::unique_ptr<TSetupCopies> copies = std::move(SetupCopies());
  if (!copies) return;
  copies->WaitFor();
  if (!copies->Failure().empty()) throw EInOutError(copies->Failure(), ERROR_FILE_INVALID);
}

}  // namespace zov
