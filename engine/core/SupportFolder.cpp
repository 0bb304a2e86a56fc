#include "engine/core/SupportFolder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/classes/StringList.h"
#include "platform/security/FolderSecurity.h"

namespace zov {

namespace {

UniqueHandle& HeldFolder() {
  static UniqueHandle folder;
  return folder;
}

std::vector<void (*)()>& Releases() {
  static std::vector<void (*)()> releases;
  return releases;
}

}  // namespace

void HoldSupportFolder(UniqueHandle folder) { HeldFolder() = std::move(folder); }

void ReleaseSupportFolder() {
  for (void (*release)() : Releases()) release();
  HeldFolder().reset();
}

void AddSupportFolderRelease(void (*release)()) {
  std::vector<void (*)()>& releases = Releases();
  if (std::find(releases.begin(), releases.end(), release) == releases.end()) releases.push_back(release);
}

bool IsSupportFolderHeld() { return static_cast<bool>(HeldFolder()); }

UniqueHandle OpenSupportFile(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  if (HeldFolder() && !IsHandleInsideFolder(file.get(), HeldFolder().get())) return {};
  return file;
}

bool ReadSupportFileBytes(const std::wstring& path, std::string& bytes, size_t limit) {
  bytes.clear();
  const UniqueHandle file = OpenSupportFile(path);
  return file && ReadHandlePrefix(file.get(), std::min<size_t>(limit, 0x7FFFFFFF), bytes);
}

bool CanOpenSupportFile(const std::wstring& path) { return static_cast<bool>(OpenSupportFile(path)); }

}  // namespace zov
