#include "engine/core/SupportFolder.h"

#include <algorithm>
#include <utility>
#include <vector>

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

bool ReadSupportFileBytes(const std::wstring& path, std::string& bytes) {
  bytes.clear();
  const UniqueHandle file = OpenSupportFile(path);
  if (!file) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || size.QuadPart > 0x7FFFFFFF) return false;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr) || got == 0)
      break;
    done += got;
  }
  bytes.resize(done);
  return true;
}

bool CanOpenSupportFile(const std::wstring& path) { return static_cast<bool>(OpenSupportFile(path)); }

bool ProgramResourceBytes(const wchar_t* name, std::string& bytes) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!resource) return false;
  HGLOBAL loaded = LoadResource(module, resource);
  const DWORD size = SizeofResource(module, resource);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data || size == 0) return false;
  bytes.assign(static_cast<const char*>(data), size);
  return true;
}

bool WriteSupportFileBytes(const std::wstring& path, const std::string& bytes) {
  UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace zov
