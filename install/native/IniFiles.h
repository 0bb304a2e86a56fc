// INI files the native engine edits (and its replay edits back), used through the one handle
// they were opened with: what a file holds is read once, a key is read or written by the
// system's own profile calls on a private copy of those bytes in the support folder, and the
// result goes back through the same handle. So Windows' rules decide the format (sections,
// blanks, quotes, the encoding the file has), and nothing that takes the file's place meanwhile
// (a link, another file) is read or written.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "install/native/NativeEngine.h"
#include "platform/win/WinHandles.h"

namespace zov {

// What an INI file may hold for the native engine to read it: a larger one is refused.
inline constexpr size_t MaxIniFileBytes = size_t{64} * 1024 * 1024;

// Called, when set, once Open has read the file (tests swap it for another there).
extern std::function<void(const std::wstring& path)> IniFileReadForTest;

class TIniFile {
 public:
  TIniFile() = default;
  ~TIniFile() = default;
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  // Opens File as itself (a name without a folder lies in the Windows folder, as the system has
  // it) for reading and writing, or for reading alone when it may not be written; a missing file
  // reads as empty and the first write creates it. False, with a system code and the reason for
  // the setup log, when it cannot be opened, is no plain file (a link in its place is not
  // followed) or holds more than MaxIniFileBytes.
  bool Open(const std::wstring& file, DWORD& error, std::wstring& why);
  const std::wstring& Path() const { return path_; }
  // The file was there when it was opened, and what it held then (or since this object wrote it).
  bool Existed() const { return existed_; }
  const std::string& Bytes() const { return bytes_; }
  // Used by its path through the system's calls: a file right in the Windows folder, which the
  // system may keep in the registry instead (its INI file mapping) and which only the
  // administrators may change.
  bool ByPath() const { return byPath_; }

  // The key's value as the system reads it: at most Capacity - 1 characters, or (0) all of it.
  std::wstring Read(const std::wstring& section, const std::wstring& key, DWORD capacity = 0);
  // Writes Value (nullptr: deletes the key) as the system writes it; false with the system's
  // code otherwise.
  bool Write(const std::wstring& section, const std::wstring& key, const wchar_t* value, DWORD& error);

 private:
  // A private copy of Bytes for one call of the system, removed again.
  class TScratch;

  std::wstring path_;
  UniqueHandle file_;
  bool existed_ = false;
  bool byPath_ = false;
  DWORD writeError_ = 0;  // why the file was opened for reading alone
  std::string bytes_;
};

// Opens File into Ini in the thread's retry loop (a refused file is offered for retry, ignore or
// cancel like a failed change, its reason written to the setup log): Done when it is open.
TRetryEnd OpenIniFileRetrying(TNativeThread& thread, TIniFile& ini, const std::wstring& file);

}  // namespace zov
