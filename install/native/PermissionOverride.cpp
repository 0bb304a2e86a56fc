#include "install/native/PermissionOverride.h"

#include <aclapi.h>

#include "engine/core/VariableStore.h"
#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/security/ObjectSecurity.h"

namespace zov {

namespace {

bool OverrideOn() { return TextToBool(GetVariable(L"NATIVE_OVERRIDE_PERMISSIONS")); }
bool OverrideNonRestorable() { return TextToBool(GetVariable(L"NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS")); }

// The view of the target's registry on 64-bit Windows.
REGSAM OverrideRegistryView() {
  if (!IsWow64()) return 0;
  return SameText(TargetBitness, L"Win32") ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// The Administrators: the owner and grantee of every take-over.
const TSidBytes& AdministratorsSidBytes() {
  static const TSidBytes sid = WellKnownSidBytes(WinBuiltinAdministratorsSid);
  return sid;
}

// The Administrators' entries out, then (unless OwnershipOnly) one allowing Access in, written
// by Write; OwnershipOnly protects the list from inheritance instead.
template <class TWrite>
DWORD GrantAdministrators(PACL current, bool ownershipOnly, ACCESS_MASK access, TWrite write) {
  // No list at all lets everybody in already: ownership was all that was missing.
  if (!current) return ERROR_SUCCESS;
  TAccessList list(current);
  if (!list.Valid()) return ERROR_INVALID_ACL;
  PSID sid = const_cast<BYTE*>(AdministratorsSidBytes().data());
  list.RemoveEntriesOf(sid);
  if (!ownershipOnly) list.AddAllowEntry(sid, access);
  PACL acl = list.Acl();
  if (!acl) return ERROR_INVALID_ACL;
  return write(acl, ownershipOnly ? TDaclInheritance::Protect : TDaclInheritance::Keep);
}

constexpr DWORD kSecurityAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER;

// Path opened as itself for its security: no link at any level of it, no folder, one name.
UniqueHandle OpenOwnFile(const std::wstring& path, DWORD& error) {
  error = ERROR_SUCCESS;
  // Wine opens the target of a host link even when asked for the link itself: the name is
  // looked at too; on Windows the opened handle is what counts.
  const DWORD named = GetFileAttributesW(path.c_str());
  if (named == INVALID_FILE_ATTRIBUTES) {
    error = GetLastError();
    return {};
  }
  UniqueHandle file(CreateFileW(path.c_str(), kSecurityAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr));
  if (!file) {
    error = GetLastError();
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    error = GetLastError();
    return {};
  }
  if ((named | info.dwFileAttributes) & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY) ||
      !IsHandleAtPath(file.get(), path)) {
    error = ERROR_CANT_ACCESS_FILE;
    return {};
  }
  if (info.nNumberOfLinks != 1) {
    error = ERROR_TOO_MANY_LINKS;
    return {};
  }
  return file;
}

TFileSecurityCalls DefaultFileSecurityCalls() {
  TFileSecurityCalls calls;
  calls.Read = [](HANDLE file, TObjectSecurity& security) { return ReadHandleSecurity(file, SE_FILE_OBJECT, security); };
  calls.Write = [](HANDLE file, PSID owner, PACL dacl, TDaclInheritance inheritance) {
    return WriteHandleSecurity(file, SE_FILE_OBJECT, owner, dacl, inheritance);
  };
  return calls;
}

// Opens Key with Access; when that is denied (and unreadable security may be taken over),
// makes the Administrators the owner first and opens it again.
LONG OpenKeyTakingOwnership(HKEY root, const std::wstring& key, REGSAM access, REGSAM view, const TSidBytes& owner,
                            bool mayTakeOwnership, UniqueRegKey& opened) {
  LONG status = RegOpenKeyExW(root, key.c_str(), 0, access | view, opened.put());
  if (status != ERROR_ACCESS_DENIED || !mayTakeOwnership) return status;
  UniqueRegKey owned;
  status = RegOpenKeyExW(root, key.c_str(), 0, WRITE_OWNER | view, owned.put());
  if (status != ERROR_SUCCESS) return status;
  const DWORD written = WriteHandleSecurity(owned.get(), SE_REGISTRY_KEY, const_cast<BYTE*>(owner.data()), nullptr,
                                            TDaclInheritance::Keep);
  if (written != ERROR_SUCCESS) return static_cast<LONG>(written);
  return RegOpenKeyExW(root, key.c_str(), 0, access | view, opened.put());
}

}  // namespace

TSecurityStuff::~TSecurityStuff() {
  if (Key) RegCloseKey(Key);
  if (Descriptor) LocalFree(Descriptor);
}

std::function<void(const std::wstring&)> FileOverrideCheckedForTest;

TFileSecurityCalls& FileSecurityCalls() {
  static TFileSecurityCalls calls = DefaultFileSecurityCalls();
  return calls;
}

void ResetFileSecurityCalls() { FileSecurityCalls() = DefaultFileSecurityCalls(); }

std::unique_ptr<TSecurityStuff> OverrideFilePermissions(const std::wstring& path, bool ownershipOnly,
                                                        ACCESS_MASK access) {
  if (!OverrideOn() || path.empty()) return nullptr;
  const bool nonRestorable = OverrideNonRestorable();
  const TFileSecurityCalls& calls = FileSecurityCalls();
  auto saved = std::make_unique<TSecurityStuff>();
  saved->Kind = 1;
  saved->Path = path;
  DWORD status = ERROR_SUCCESS;
  {
    TOwnershipPrivileges privileges;
    const UniqueHandle file = OpenOwnFile(path, status);
    if (file && !IdentityOfHandle(file.get(), saved->Identity)) status = GetLastError();
    if (file && status == ERROR_SUCCESS) {
      if (FileOverrideCheckedForTest) FileOverrideCheckedForTest(path);
      TObjectSecurity read;
      status = calls.Read(file.get(), read);
      saved->Descriptor = read.Descriptor;
      saved->Owner = read.Owner;
      saved->Dacl = read.Dacl;
      if (status == ERROR_SUCCESS || (status == ERROR_ACCESS_DENIED && !nonRestorable)) {
        const TSidBytes& administrators = AdministratorsSidBytes();
        status = administrators.empty() ? static_cast<DWORD>(ERROR_NONE_MAPPED)
                                        : calls.Write(file.get(), const_cast<BYTE*>(administrators.data()), nullptr,
                                                      TDaclInheritance::Keep);
        if (status == ERROR_SUCCESS) {
          // As the owner the list can be read now, also where it could not before.
          TObjectSecurity current;
          status = calls.Read(file.get(), current);
          UniqueLocal currentDescriptor(current.Descriptor);
          if (status == ERROR_SUCCESS)
            status = GrantAdministrators(current.Dacl, ownershipOnly, access,
                                         [&](PACL acl, TDaclInheritance inheritance) {
                                           return calls.Write(file.get(), nullptr, acl, inheritance);
                                         });
        }
      }
    }
  }
  if (status == ERROR_SUCCESS) return saved;
  saved.reset();
  SetLastError(status);
  return nullptr;
}

namespace {

// The take-over of a key; a Windows status code, with Saved filled on success.
LONG TakeOverKey(HKEY root, const std::wstring& key, const std::wstring& machine, ACCESS_MASK access,
                 TSecurityStuff& saved) {
  const bool nonRestorable = OverrideNonRestorable();
  const REGSAM view = OverrideRegistryView();
  UniqueRegKey remote;
  if (!machine.empty()) {
    const LONG connected = RegConnectRegistryW(machine.c_str(), root, remote.put());
    if (connected != ERROR_SUCCESS) return connected;
    root = remote.get();
  }
  const TSidBytes& administrators = AdministratorsSidBytes();
  if (administrators.empty()) return ERROR_NONE_MAPPED;
  TOwnershipPrivileges privileges;

  UniqueRegKey reading;
  LONG status = OpenKeyTakingOwnership(root, key, READ_CONTROL, view, administrators, !nonRestorable, reading);
  if (status != ERROR_SUCCESS) return status;
  TObjectSecurity read;
  status = static_cast<LONG>(ReadHandleSecurity(reading.get(), SE_REGISTRY_KEY, read));
  saved.Descriptor = read.Descriptor;
  saved.Owner = read.Owner;
  saved.Dacl = read.Dacl;
  reading.reset();
  if (status != ERROR_SUCCESS) return status;

  UniqueRegKey writing;
  status = OpenKeyTakingOwnership(root, key, READ_CONTROL | WRITE_DAC | WRITE_OWNER, view, administrators, true, writing);
  if (status != ERROR_SUCCESS) return status;
  TObjectSecurity current;
  status = static_cast<LONG>(ReadHandleSecurity(writing.get(), SE_REGISTRY_KEY, current));
  UniqueLocal currentDescriptor(current.Descriptor);
  if (status != ERROR_SUCCESS) return status;
  status = static_cast<LONG>(GrantAdministrators(current.Dacl, false, access, [&](PACL acl, TDaclInheritance inheritance) {
    return WriteHandleSecurity(writing.get(), SE_REGISTRY_KEY, nullptr, acl, inheritance);
  }));
  if (status == ERROR_SUCCESS) saved.Key = writing.release();
  return status;
}

}  // namespace

std::unique_ptr<TSecurityStuff> OverrideRegistryPermissions(HKEY root, const std::wstring& key,
                                                            const std::wstring& machine, ACCESS_MASK access) {
  if (!OverrideOn()) return nullptr;
  auto saved = std::make_unique<TSecurityStuff>();
  saved->Kind = 4;
  const LONG status = TakeOverKey(root, key, machine, access, *saved);
  if (status == ERROR_SUCCESS) return saved;
  saved.reset();
  // Set last, after every handle and privilege went back.
  SetLastError(static_cast<DWORD>(status));
  return nullptr;
}

bool RestorePermissions(std::unique_ptr<TSecurityStuff>& saved, const std::wstring& otherPath, bool keep) {
  if (!OverrideOn() || !saved) return false;
  DWORD status = ERROR_SUCCESS;
  // Security that could not be read is never written back: a missing owner or list would
  // otherwise go on the object as nothing at all (a null list lets everybody in).
  if (!saved->Descriptor || (!saved->Owner && !saved->Dacl)) {
    status = ERROR_ACCESS_DENIED;
    if (saved->Key) {
      RegCloseKey(saved->Key);
      saved->Key = nullptr;
    }
  } else {
    TOwnershipPrivileges privileges;
    const TDaclInheritance inheritance = SavedInheritance(saved->Descriptor);
    if (saved->Kind == 4) {
      status = saved->Key ? WriteHandleSecurity(saved->Key, SE_REGISTRY_KEY, saved->Owner, saved->Dacl, inheritance)
                          : static_cast<DWORD>(ERROR_INVALID_HANDLE);
      if (saved->Key) {
        RegCloseKey(saved->Key);
        saved->Key = nullptr;
      }
    } else {
      const TFileSecurityCalls& calls = FileSecurityCalls();
      // Back on the file that was taken over, never on what took its name meanwhile.
      const UniqueHandle file = OpenOwnFile(saved->Path, status);
      TObjectIdentity now;
      if (file && (!IdentityOfHandle(file.get(), now) || !(now == saved->Identity))) status = ERROR_FILE_NOT_FOUND;
      if (file && status == ERROR_SUCCESS) status = calls.Write(file.get(), saved->Owner, saved->Dacl, inheritance);
      if (!otherPath.empty()) {
        // The new copy, which this run just wrote, as a plain file of its own.
        const UniqueHandle other = OpenOwnFile(otherPath, status);
        if (other) status = calls.Write(other.get(), saved->Owner, saved->Dacl, inheritance);
      }
    }
  }
  if (!keep) saved.reset();
  SetLastError(status);
  return status == ERROR_SUCCESS;
}

}  // namespace zov
