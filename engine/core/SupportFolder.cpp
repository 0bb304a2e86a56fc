/*
 * Keeps one open handle to the support folder, with the path and protection it was taken over
 * with, and checks files opened from the folder against that handle. Removal depends on order:
 * registered releases run, the folder is emptied through the handle while the facts still stand,
 * and only then are handle and facts dropped and the path walked.
 */
#include "engine/core/SupportFolder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/OpenedFiles.h"
#include "platform/security/FolderSecurity.h"

namespace zov {

namespace {

UniqueHandle& HeldFolder() {
  static UniqueHandle folder;
  return folder;
}

// The held folder's path and whether the run made it protected; empty for a folder held
// without them.
struct THeldFacts {
  std::wstring Path;
  bool MadeProtected = false;
};

THeldFacts& HeldFacts() {
  static THeldFacts facts;
  return facts;
}

// Built on first use, so a module may register even while statics are still being initialised.
std::vector<void (*)()>& Releases() {
  static std::vector<void (*)()> releases;
  return releases;
}

}  // namespace

// Without a path and protection the hold still guards file opening, but it can't allow emptying
// through the handle.
void HoldSupportFolder(UniqueHandle folder) { HoldSupportFolder(std::move(folder), {}, false); }

void HoldSupportFolder(UniqueHandle folder, const std::wstring& path, bool madeProtected) {
  HeldFolder() = std::move(folder);
  HeldFacts() = {AppendTrailingBackslash(path), madeProtected};
}

void ReleaseSupportFolder() {
  for (void (*release)() : Releases()) release();
  HeldFolder().reset();
  HeldFacts() = {};
}

bool MayEmptyThroughHeldHandle(bool held, bool heldFolderIsIt, bool madeProtected) {
  // A folder in the user's own temporary folder is the user's to change while it is emptied.
  return held && heldFolderIsIt && madeProtected;
}

TSupportFolderRemoval RemoveSupportFolder(const std::wstring& path) {
  // ReleaseSupportFolder below runs the same list again, so a release must tolerate a second call.
  for (void (*release)() : Releases()) release();
  const THeldFacts facts = HeldFacts();
  const bool throughHandle =
      !path.empty() && MayEmptyThroughHeldHandle(IsSupportFolderHeld(), SameText(facts.Path, AppendTrailingBackslash(path)),
                                                 facts.MadeProtected);
  if (throughHandle) EmptyProtectedFolder(HeldFolder().get(), path);
  // The handle doesn't share deletion, so the folder itself can't go until it is closed.
  ReleaseSupportFolder();
  if (!path.empty() && DirectoryExistsAttr(path)) RemoveFolderTree(path);
  // Names the route taken, not its success: the result of the emptying isn't looked at.
  return throughHandle ? TSupportFolderRemoval::ThroughHandle : TSupportFolderRemoval::Checked;
}

void AddSupportFolderRelease(void (*release)()) {
  std::vector<void (*)()>& releases = Releases();
  if (std::find(releases.begin(), releases.end(), release) == releases.end()) releases.push_back(release);
}

bool IsSupportFolderHeld() { return static_cast<bool>(HeldFolder()); }

bool IsSupportFolderProtectedAndHeld() { return IsSupportFolderHeld() && HeldFacts().MadeProtected; }

UniqueHandle OpenSupportFile(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  // Judged on the opened handle, after links on the way have been followed, not on the path text.
  if (HeldFolder() && !IsHandleInsideFolder(file.get(), HeldFolder().get())) return {};
  return file;
}

UniqueHandle OpenSupportFile(const std::wstring& path, DWORD access) {
  UniqueHandle file(CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return {};
  // The plain-file test applies even when no folder is held.
  if (!IsPlainDiskFile(file.get()) || (HeldFolder() && !IsHandleInsideFolder(file.get(), HeldFolder().get())))
    return {};
  return file;
}

bool ReadSupportFileBytes(const std::wstring& path, std::string& bytes, size_t limit) {
  bytes.clear();
  const UniqueHandle file = OpenSupportFile(path);
  // The default limit is cut to 0x7FFFFFFF, so at most 2147483647 bytes are read.
  return file && ReadHandlePrefix(file.get(), std::min<size_t>(limit, 0x7FFFFFFF), bytes);
}

bool CanOpenSupportFile(const std::wstring& path) { return static_cast<bool>(OpenSupportFile(path)); }

}  // namespace zov
