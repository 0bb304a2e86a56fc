// Owners and access lists of files kept by the test, per opened object, in place of the file
// system's (Wine keeps none on files): what the permission override reads and writes, as SDDL.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <map>
#include <string>
#include <utility>

#include "install/native/PermissionOverride.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/WinHandles.h"

namespace zov::testfixtures {

// Constructing one puts Read and Write into the process-wide table of FileSecurityCalls, and
// destroying it resets that table. Both callbacks hold a bare this, so the object must outlive the
// code under test and is not copyable; a second one alive at the same time would replace the first
// one's callbacks.
class TFakeFileSecurity {
 public:
  TFakeFileSecurity() {
    TFileSecurityCalls& calls = FileSecurityCalls();
    calls.Read = [this](HANDLE file, TObjectSecurity& security) { return Read(file, security); };
    calls.Write = [this](HANDLE file, PSID owner, PACL dacl, TDaclInheritance inheritance) {
      return Write(file, owner, dacl, inheritance);
    };
  }
  ~TFakeFileSecurity() { ResetFileSecurityCalls(); }
  TFakeFileSecurity(const TFakeFileSecurity&) = delete;
  TFakeFileSecurity& operator=(const TFakeFileSecurity&) = delete;

  // The security of the file now at Path; empty for one the fake never saw.
  void Set(const std::wstring& path, const std::wstring& sddl) { store_[KeyOf(path)] = sddl; }
  std::wstring Of(const std::wstring& path) const {
    const auto found = store_.find(KeyOf(path));
    return found == store_.end() ? std::wstring() : found->second;
  }
  int Writes() const { return writes_; }

 private:
  using TKey = std::pair<DWORD, ULONGLONG>;
  // Volume and index name the file itself, so a handle and a path to the same file reach one
  // entry. A file that cannot be identified gets the zero key.
  static TKey KeyOf(HANDLE file) {
    TObjectIdentity identity;
    if (!IdentityOfHandle(file, identity)) return {};
    return {identity.Volume, identity.Index};
  }
  static TKey KeyOf(const std::wstring& path) {
    const UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file ? KeyOf(file.get()) : TKey{};
  }

  DWORD Read(HANDLE file, TObjectSecurity& security) {
    const auto found = store_.find(KeyOf(file));
    if (found == store_.end()) return ERROR_FILE_NOT_FOUND;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(found->second.c_str(), SDDL_REVISION_1, &sd, nullptr))
      return GetLastError();
    BOOL present = FALSE, defaulted = FALSE;
    // The caller takes over the descriptor and frees it; Owner and Dacl point into it and are
    // valid no longer than it is.
    security.Descriptor = sd;
    GetSecurityDescriptorOwner(sd, &security.Owner, &defaulted);
    GetSecurityDescriptorDacl(sd, &present, &security.Dacl, &defaulted);
    if (!present) security.Dacl = nullptr;
    return ERROR_SUCCESS;
  }

  DWORD Write(HANDLE file, PSID owner, PACL dacl, TDaclInheritance inheritance) {
    const TKey key = KeyOf(file);
    ++writes_;
    TObjectSecurity current;
    UniqueLocal currentDescriptor;
    if (store_.count(key)) {
      // A write may bring only an owner or only a list; the other half then comes from the stored
      // entry.
      if (const DWORD read = Read(file, current)) return read;
      // current.Owner and current.Dacl point into this block, so it must live until the conversion
      // below has made the text.
      currentDescriptor.reset(current.Descriptor);
    }
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&sd, owner ? owner : current.Owner, FALSE);
    SetSecurityDescriptorDacl(&sd, TRUE, dacl ? dacl : current.Dacl, FALSE);
    // Protection goes into the text as D:P, so what Of returns tells a protected list from an
    // inheriting one.
    if (inheritance == TDaclInheritance::Protect) SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            &sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
      return GetLastError();
    store_[key] = text;
    LocalFree(text);
    return ERROR_SUCCESS;
  }

  std::map<TKey, std::wstring> store_;
  int writes_ = 0;
};

}  // namespace zov::testfixtures
