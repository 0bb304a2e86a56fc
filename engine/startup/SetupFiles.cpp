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

// The ".res" archive's copy into "setup\", made on a thread of its own from the original the
// run holds open, while the start-up extraction reads that same opened file.
class TArchiveCopy : public TThread {
 public:
  TArchiveCopy(UniqueHandle original, std::wstring target)
      : original_(std::move(original)), target_(std::move(target)) {}
  HANDLE Original() const { return original_.get(); }

 protected:
  void Execute() override { CopyOpenedFile(original_.get(), target_, TCopyWrite::Cached); }

 private:
  UniqueHandle original_;
  std::wstring target_;
};

std::unique_ptr<TArchiveCopy>& ArchiveCopy() {
  static std::unique_ptr<TArchiveCopy> copy;
  return copy;
}

// Takes the archive at Source: held, and copied to Target behind the run's back; at once where
// no thread can be had.
void TakeMediaArchive(const std::wstring& source, const std::wstring& target) {
  UniqueHandle original = OpenSetupFile(source);
  if (!original || !IsPlainDiskFile(original.get())) return;
  auto copy = std::make_unique<TArchiveCopy>(std::move(original), target);
  try {
    copy->Start();
  } catch (const std::exception&) {
    CopyOpenedFile(copy->Original(), target, TCopyWrite::Cached);
    return;
  }
  ArchiveCopy() = std::move(copy);
}

// A file the run has loaded must be the one it caches.
void TakeLoaded(const std::wstring& source, const std::wstring& copy, HMODULE image) {
  if (!TakeSetupFile(source, copy, image))
    throw EInOutError(L"The setup file " + source + L" changed after start-up", ERROR_FILE_INVALID);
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
  SetupFilesFolder = ProgramFolder;
  MediaArchivePath = ProgramFolder + ProgramName + L".res";
  DataFolder = ProgramFolder + L"data\\";
  if (!take) return;
  const std::wstring folder = SupportFolder + L"setup\\";
  if (!CreateDirectoryW(StripTrailingBackslash(folder).c_str(), nullptr))
    throw EInOutError(L"Unable to create " + folder, static_cast<int>(GetLastError()));
  const std::wstring engine = ModuleFilePath(nullptr);
  TakeLoaded(engine, folder + ExtractFileName(engine), GetModuleHandleW(nullptr));
  if (HMODULE library = ArchiveLibraryModule())
    TakeLoaded(ModuleFilePath(library), folder + L"zov.lib", library);
  AwaitTakenMediaArchive();
  TakeMediaArchive(ProgramFolder + ProgramName + L".res", folder + ProgramName + L".res");
  for (const std::wstring& name : {ProgramName + L".msi", ProgramName + L".msp", std::wstring(L"setup.bmp")})
    TakeSetupFile(ProgramFolder + name, folder + name);
  if (DirectoryExistsAttr(DataFolder) && !TakeSetupFolder(DataFolder, folder + L"data\\"))
    WriteSetupLogLine(L"    Not every file of " + DataFolder + L" could be taken into " + folder);
  SetupFilesFolder = folder;
  MediaArchivePath = folder + ProgramName + L".res";
  DataFolder = folder + L"data\\";
  WriteSetupLogLine(L"    The setup's files are taken into " + folder);
}

HANDLE TakenMediaArchive() { return ArchiveCopy() ? ArchiveCopy()->Original() : nullptr; }

void AwaitTakenMediaArchive() {
  std::unique_ptr<TArchiveCopy>& copy = ArchiveCopy();
  if (!copy) return;
  copy->WaitFor();
  copy.reset();
}

}  // namespace zov
