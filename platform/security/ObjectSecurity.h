// Owners and access lists of single files and registry keys: reading and writing them, and
// editing an access list in memory (an account's entries taken out, an allowing entry put
// in), so that an object can be taken over for one change and given back its security after.
#pragma once

#include <windows.h>
#include <accctrl.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win/WinHandles.h"

namespace zov {

// A SID held as its bytes.
using TSidBytes = std::vector<BYTE>;
// A copy of Sid; empty for a null or invalid SID.
TSidBytes CopySidBytes(PSID sid);
// The user of the process token; empty when it cannot be read.
TSidBytes CurrentUserSid();
// The string form ("S-1-5-18"); empty for a null or invalid SID.
std::wstring SidText(PSID sid);
// A well-known SID of this computer (the world, the authenticated users, ...); empty when
// the system cannot make it.
TSidBytes WellKnownSidBytes(WELL_KNOWN_SID_TYPE type);
// The SID of an account: a SID text ("S-1-5-32-544") is converted, any other text is looked
// up as an account name on this computer. Empty when neither works.
TSidBytes AccountSidBytes(const std::wstring& account);

// The SID of an access entry (object entries carry up to two GUIDs before it); null when the
// entry is too short to hold one.
PSID EntrySid(const ACE_HEADER* header);

// An access list edited in memory: a copy of its entries, made into an ACL on demand.
class TAccessList {
 public:
  // An empty list (which allows nobody anything).
  TAccessList() = default;
  // The entries of Source; an invalid Source gives an empty list and Valid false. A null
  // Source (no list at all) is not copied either: it cannot be edited into a list.
  explicit TAccessList(const ACL* source);

  bool Valid() const { return valid_; }
  int Count() const { return static_cast<int>(entries_.size()); }
  // The header of entry Index (0 to Count-1).
  const ACE_HEADER* Entry(int index) const;

  // Takes out every entry (allowing, denying, inherited or not) whose SID is Sid.
  void RemoveEntriesOf(PSID sid);
  // Adds an explicit allowing entry for Sid with Mask and the inheritance Flags
  // (OBJECT_INHERIT_ACE and its siblings), placed after the explicit denying entries so that
  // the list stays in the order Windows evaluates it in.
  void AddAllowEntry(PSID sid, ACCESS_MASK mask, BYTE flags = 0);

  // The list as an ACL; valid until the next change. Null when it cannot be built.
  PACL Acl();

 private:
  std::vector<std::vector<BYTE>> entries_;
  std::vector<BYTE> built_;
  BYTE revision_ = ACL_REVISION;
  bool valid_ = true;
};

// What a write does to the protection of an access list from inheritance.
enum class TDaclInheritance {
  Keep,       // as the object has it
  Protect,    // nothing inherited from the parent any more
  Unprotect,  // the parent's inheritable entries apply again
};
// The inheritance a saved descriptor asks for when its access list is put back.
TDaclInheritance SavedInheritance(PSECURITY_DESCRIPTOR descriptor);

// The security of an object as read: the descriptor (LocalFree'd by its owner) and the owner
// and access list inside it.
struct TObjectSecurity {
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
  PSID Owner = nullptr;
  PACL Dacl = nullptr;
};

// Reads owner and access list of a file or folder by path, or of an open object (a registry
// key opened with READ_CONTROL). A Windows status code, 0 for success.
DWORD ReadNamedSecurity(const std::wstring& path, SE_OBJECT_TYPE type, TObjectSecurity& security);
DWORD ReadHandleSecurity(HANDLE object, SE_OBJECT_TYPE type, TObjectSecurity& security);

// Writes Owner (when not null) and Dacl (when not null) on a file by path or on an open
// object. Never writes a null access list, which would let everybody do anything: with both
// null nothing is written and ERROR_INVALID_PARAMETER comes back.
DWORD WriteNamedSecurity(const std::wstring& path, SE_OBJECT_TYPE type, PSID owner, PACL dacl,
                         TDaclInheritance inheritance);
DWORD WriteHandleSecurity(HANDLE object, SE_OBJECT_TYPE type, PSID owner, PACL dacl, TDaclInheritance inheritance);
// Removes the access list altogether, so that everybody may do anything with the object:
// only for a caller that was asked for exactly that.
DWORD WriteNamedUnrestricted(const std::wstring& path, SE_OBJECT_TYPE type);
DWORD WriteHandleUnrestricted(HANDLE object, SE_OBJECT_TYPE type);

// Enables privileges of the process token for its lifetime and puts their previous state
// back at its end; privileges the token lacks are left out.
class TPrivilegeScope {
 public:
  explicit TPrivilegeScope(std::initializer_list<const wchar_t*> names);
  ~TPrivilegeScope();
  TPrivilegeScope(const TPrivilegeScope&) = delete;
  TPrivilegeScope& operator=(const TPrivilegeScope&) = delete;

 private:
  UniqueHandle token_;
  std::vector<BYTE> previous_;
};

// Taking ownership (SeTakeOwnershipPrivilege) and setting an owner other than oneself
// (SeRestorePrivilege): what taking an object over and giving back its security need.
class TOwnershipPrivileges : public TPrivilegeScope {
 public:
  TOwnershipPrivileges() : TPrivilegeScope({L"SeTakeOwnershipPrivilege", L"SeRestorePrivilege"}) {}
};

}  // namespace zov
