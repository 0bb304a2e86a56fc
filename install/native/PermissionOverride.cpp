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

// The current user's entries out, then (unless OwnershipOnly) one allowing Access in, written
// on the object; OwnershipOnly protects the list from inheritance instead.
DWORD GrantCurrentUser(const std::wstring* path, HANDLE object, SE_OBJECT_TYPE type, PACL current,
                       const TSidBytes& user, bool ownershipOnly, ACCESS_MASK access) {
  // No list at all lets everybody in already: ownership was all that was missing.
  if (!current) return ERROR_SUCCESS;
  TAccessList list(current);
  if (!list.Valid()) return ERROR_INVALID_ACL;
  PSID sid = const_cast<BYTE*>(user.data());
  list.RemoveEntriesOf(sid);
  if (!ownershipOnly) list.AddAllowEntry(sid, access);
  PACL acl = list.Acl();
  if (!acl) return ERROR_INVALID_ACL;
  const TDaclInheritance inheritance = ownershipOnly ? TDaclInheritance::Protect : TDaclInheritance::Keep;
  return path ? WriteNamedSecurity(*path, type, nullptr, acl, inheritance)
              : WriteHandleSecurity(object, type, nullptr, acl, inheritance);
}

// Opens Key with Access; when that is denied (and unreadable security may be taken over),
// makes the current user the owner first and opens it again.
LONG OpenKeyTakingOwnership(HKEY root, const std::wstring& key, REGSAM access, REGSAM view, const TSidBytes& user,
                            bool mayTakeOwnership, UniqueRegKey& opened) {
  LONG status = RegOpenKeyExW(root, key.c_str(), 0, access | view, opened.put());
  if (status != ERROR_ACCESS_DENIED || !mayTakeOwnership) return status;
  UniqueRegKey owned;
  status = RegOpenKeyExW(root, key.c_str(), 0, WRITE_OWNER | view, owned.put());
  if (status != ERROR_SUCCESS) return status;
  const DWORD written = WriteHandleSecurity(owned.get(), SE_REGISTRY_KEY, const_cast<BYTE*>(user.data()), nullptr,
                                            TDaclInheritance::Keep);
  if (written != ERROR_SUCCESS) return static_cast<LONG>(written);
  return RegOpenKeyExW(root, key.c_str(), 0, access | view, opened.put());
}

}  // namespace

TSecurityStuff::~TSecurityStuff() {
  if (Key) RegCloseKey(Key);
  if (Descriptor) LocalFree(Descriptor);
}

std::unique_ptr<TSecurityStuff> OverrideFilePermissions(const std::wstring& path, bool ownershipOnly,
                                                        ACCESS_MASK access) {
  if (!OverrideOn() || path.empty()) return nullptr;
  const bool nonRestorable = OverrideNonRestorable();
  auto saved = std::make_unique<TSecurityStuff>();
  saved->Kind = 1;
  saved->Path = path;
  TObjectSecurity read;
  DWORD status = ReadNamedSecurity(path, SE_FILE_OBJECT, read);
  saved->Descriptor = read.Descriptor;
  saved->Owner = read.Owner;
  saved->Dacl = read.Dacl;
  if (status == ERROR_SUCCESS || (status == ERROR_ACCESS_DENIED && !nonRestorable)) {
    const TSidBytes user = CurrentUserSid();
    if (user.empty()) {
      status = ERROR_NO_TOKEN;
    } else {
      TOwnershipPrivileges privileges;
      status = WriteNamedSecurity(path, SE_FILE_OBJECT, const_cast<BYTE*>(user.data()), nullptr,
                                  TDaclInheritance::Keep);
      if (status == ERROR_SUCCESS) {
        // As the owner the list can be read now, also where it could not before.
        TObjectSecurity current;
        status = ReadNamedSecurity(path, SE_FILE_OBJECT, current);
        UniqueLocal currentDescriptor(current.Descriptor);
        if (status == ERROR_SUCCESS)
          status = GrantCurrentUser(&path, nullptr, SE_FILE_OBJECT, current.Dacl, user, ownershipOnly, access);
      }
    }
    if (status == ERROR_SUCCESS) return saved;
  }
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
  const TSidBytes user = CurrentUserSid();
  if (user.empty()) return ERROR_NO_TOKEN;
  TOwnershipPrivileges privileges;

  UniqueRegKey reading;
  LONG status = OpenKeyTakingOwnership(root, key, READ_CONTROL, view, user, !nonRestorable, reading);
  if (status != ERROR_SUCCESS) return status;
  TObjectSecurity read;
  status = static_cast<LONG>(ReadHandleSecurity(reading.get(), SE_REGISTRY_KEY, read));
  saved.Descriptor = read.Descriptor;
  saved.Owner = read.Owner;
  saved.Dacl = read.Dacl;
  reading.reset();
  if (status != ERROR_SUCCESS) return status;

  UniqueRegKey writing;
  status = OpenKeyTakingOwnership(root, key, READ_CONTROL | WRITE_DAC | WRITE_OWNER, view, user, true, writing);
  if (status != ERROR_SUCCESS) return status;
  TObjectSecurity current;
  status = static_cast<LONG>(ReadHandleSecurity(writing.get(), SE_REGISTRY_KEY, current));
  UniqueLocal currentDescriptor(current.Descriptor);
  if (status != ERROR_SUCCESS) return status;
  status = static_cast<LONG>(
      GrantCurrentUser(nullptr, writing.get(), SE_REGISTRY_KEY, current.Dacl, user, false, access));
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
      status = WriteNamedSecurity(saved->Path, SE_FILE_OBJECT, saved->Owner, saved->Dacl, inheritance);
      if (!otherPath.empty()) {
        // The other file (the new copy) is taken over first, so that its owner may be set.
        OverrideFilePermissions(otherPath, true);
        status = WriteNamedSecurity(otherPath, SE_FILE_OBJECT, saved->Owner, saved->Dacl, inheritance);
      }
    }
  }
  if (!keep) saved.reset();
  SetLastError(status);
  return status == ERROR_SUCCESS;
}

}  // namespace zov
