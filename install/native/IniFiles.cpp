#include "install/native/IniFiles.h"

#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/SupportFolder.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/OpenedFiles.h"
#include "platform/security/Randomness.h"

namespace zov {

std::function<void(const std::wstring& path)> IniFileReadForTest;

namespace {

constexpr DWORD kFirstReadCapacity = 4096;

// As the system finds an INI file: a bare name in the Windows folder, anything else as a path.
std::wstring IniFilePath(const std::wstring& file) {
  const bool bare = file.find_first_of(L"\\/") == std::wstring::npos && !(file.size() >= 2 && file[1] == L':');
  return bare ? WindowsFolder() + file : FullPathName(file);
}

UniqueHandle OpenAsItself(const std::wstring& path, DWORD access, DWORD disposition) {
  return UniqueHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::wstring ReadProfileValue(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                              DWORD capacity) {
  std::vector<wchar_t> buffer(capacity ? capacity : kFirstReadCapacity);
  for (;;) {
    const DWORD got = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer.data(),
                                               static_cast<DWORD>(buffer.size()), file.c_str());
    if (capacity || got + 1 < buffer.size()) return std::wstring(buffer.data(), got);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

// The support folder is the run's own (protected when elevated, and held): nobody else can put
// anything at the copy's name while the system's calls use it. A process without a run (a test)
// has none and uses its temporary folder.
class TIniFile::TScratch {
 public:
  explicit TScratch(const std::string& bytes) {
    const std::wstring folder = SupportFolder.empty() ? GetTempFolder() : SupportFolder;
    for (int attempt = 0; attempt < 8 && path_.empty(); ++attempt) {
      const std::wstring candidate = folder + L"ini." + RandomNameText() + L".ini";
      UniqueHandle file(CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
      if (!file) {
        error_ = GetLastError();
        if (error_ != ERROR_FILE_EXISTS && error_ != ERROR_ALREADY_EXISTS) return;
        continue;
      }
      path_ = candidate;
      if (!WriteAllBytes(file.get(), bytes)) {
        error_ = GetLastError();
        file.reset();
        Remove();
      }
    }
  }
  ~TScratch() { Remove(); }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  bool Made() const { return !path_.empty(); }
  DWORD Error() const { return error_; }
  const std::wstring& Path() const { return path_; }

  bool ReadBack(std::string& bytes) {
    const UniqueHandle file = OpenSupportFile(path_);
    if (file && ReadHandleBytes(file.get(), 0x7FFFFFFF, bytes)) return true;
    error_ = GetLastError() ? GetLastError() : ERROR_READ_FAULT;
    return false;
  }

 private:
  void Remove() {
    if (path_.empty()) return;
    // The system may keep the file it read or wrote: it lets go of it first.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, path_.c_str());
    DeleteFileW(path_.c_str());
    path_.clear();
  }

  std::wstring path_;
  DWORD error_ = ERROR_CANNOT_MAKE;
};

bool TIniFile::Open(const std::wstring& file, DWORD& error, std::wstring& why) {
  file_.reset();
  bytes_.clear();
  existed_ = byPath_ = false;
  writeError_ = 0;
  error = 0;
  why.clear();
  path_ = IniFilePath(file);
  if (SameText(AppendTrailingBackslash(ExtractFilePath(path_)), WindowsFolder())) {
    byPath_ = existed_ = true;
    return true;
  }
  file_ = OpenAsItself(path_, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (!file_) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;
    // A missing folder reads as empty too, but holds nothing to write, as for the system's calls.
    if (code == ERROR_PATH_NOT_FOUND) {
      writeError_ = code;
      return true;
    }
    // A file that may not be written now (read-only, its access list, another program writing
    // it) is still read; the write then fails as the system's own would.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
      file_ = OpenAsItself(path_, GENERIC_READ, OPEN_EXISTING);
    if (!file_) {
      error = GetLastError();
      why = L"it cannot be opened: " + SysErrorMessage(error);
      return false;
    }
    writeError_ = code;
  }
  existed_ = true;
  if (!IsPlainDiskFile(file_.get())) {
    file_.reset();
    error = ERROR_CANT_ACCESS_FILE;
    why = L"it is no plain file (a link in its place is not followed)";
    return false;
  }
  if (!ReadHandleBytes(file_.get(), MaxIniFileBytes, bytes_)) {
    file_.reset();
    bytes_.clear();
    error = ERROR_FILE_TOO_LARGE;
    why = L"it is larger than " + IntToStr(static_cast<int64_t>(MaxIniFileBytes)) + L" bytes or cannot be read";
    return false;
  }
  if (IniFileReadForTest) IniFileReadForTest(path_);
  return true;
}

std::wstring TIniFile::Read(const std::wstring& section, const std::wstring& key, DWORD capacity) {
  if (byPath_) return ReadProfileValue(path_, section, key, capacity);
  if (!existed_ || bytes_.empty()) return {};
  TScratch scratch(bytes_);
  return scratch.Made() ? ReadProfileValue(scratch.Path(), section, key, capacity) : std::wstring();
}

bool TIniFile::Write(const std::wstring& section, const std::wstring& key, const wchar_t* value, DWORD& error) {
  error = 0;
  if (byPath_) {
    const BOOL written = WritePrivateProfileStringW(section.c_str(), key.c_str(), value, path_.c_str());
    error = written ? 0 : GetLastError();
    return written != FALSE;
  }
  if (writeError_) {
    error = writeError_;
    return false;
  }
  std::string result;
  {
    TScratch scratch(bytes_);
    if (!scratch.Made()) {
      error = scratch.Error();
      return false;
    }
    if (!WritePrivateProfileStringW(section.c_str(), key.c_str(), value, scratch.Path().c_str())) {
      error = GetLastError();
      return false;
    }
    if (!scratch.ReadBack(result)) {
      error = scratch.Error();
      return false;
    }
  }
  if (result == bytes_) return true;
  if (!file_) {
    // Made new, never over something that came to stand at the name since it was found missing.
    file_ = OpenAsItself(path_, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (!file_) {
      error = GetLastError();
      return false;
    }
    existed_ = true;
  }
  if (!RewriteOpenedFile(file_.get(), result)) {
    error = GetLastError();
    return false;
  }
  bytes_ = std::move(result);
  return true;
}

TRetryEnd OpenIniFileRetrying(TNativeThread& thread, TIniFile& ini, const std::wstring& file) {
  return thread.RetryLoop(
      [&](DWORD& error) {
        std::wstring why;
        if (ini.Open(file, error, why)) return true;
        WriteNativeDetailLine(file + L" is not read: " + why);
        return false;
      },
      nullptr, file);
}

}  // namespace zov
