// The temporary property file of an apply: the records a package's own actions read (file
// name: the product code), and the installer's reserved names that never go into it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "install/windowsinstaller/InstallerCommandLine.h"
#include "platform/win/WinHandles.h"

namespace zov {

// The 202 reserved names as listed (two differ only in letter case from others).
int ReservedMsiPropertyCount();

// What the file holds (UTF-8, CR LF, records of name, value, "$ex"); secret variables and
// properties are left out. Silent and Title are taken from the variable pairs "SILENT" and
// "TITLE" as they are met.
std::string MsiPropertyFileText(const TMsiApplySettings& settings, const TMsiFolders& folders, bool& silent,
                                std::wstring& title);

// The file, made new for one apply and gone when the object goes. Whatever stands at its
// path (a file, a link, a folder planted there) is removed first; the file is created with
// CREATE_NEW and PropertyFileSddl's access list, and is held open for reading, sharing only
// reading, so that nobody changes or swaps it while the package runs (what the held handle
// reads back must be what was written); at the end only that same file is deleted.
class TMsiPropertyFile {
 public:
  TMsiPropertyFile() = default;
  ~TMsiPropertyFile() { Delete(); }
  TMsiPropertyFile(const TMsiPropertyFile&) = delete;
  TMsiPropertyFile& operator=(const TMsiPropertyFile&) = delete;

  // False (nothing written) when the product code is no plain file name or the file cannot
  // be made.
  bool Create(const std::wstring& folder, const std::wstring& productCode, const std::string& text);
  void Delete();
  const std::wstring& Path() const { return path_; }
  bool Created() const { return !path_.empty(); }

 private:
  // The handle is the file written here (same volume and file index).
  bool IsThisFile(HANDLE file) const;
  UniqueHandle held_;
  std::wstring path_;
  DWORD volume_ = 0;
  uint64_t index_ = 0;
};

// The access list the file is made with: owner the user, full access for the user, SYSTEM
// and Administrators, nothing inherited; empty when the user's SID cannot be read.
std::wstring UserOnlyFileSddl();
// The file's access list: in an elevated run SYSTEM and Administrators only (the token's user
// is then, with a split token, the user's own account), else UserOnlyFileSddl.
std::wstring PropertyFileSddl(bool elevated);
// Where the file is made: the protected support folder in an elevated run, else the user's
// temporary folder, where the package looks for it.
std::wstring PropertyFileFolder(bool elevated);
// Tests only: runs after the file was written and closed, before it is opened again and held.
extern std::function<void(const std::wstring& path)> PropertyFileWrittenHook;

}  // namespace zov
