/*
 * Reads and writes the owner and access list of named or open objects, and edits such a list in
 * memory. The pieces chain together: the list in a TObjectSecurity is copied into a TAccessList,
 * changed there, and turned back into an ACL that a write function takes. SavedInheritance derives
 * the inheritance setting for putting the saved list back from its descriptor. SIDs travel as byte
 * copies in which empty means failure, so they outlive the system buffers they came from. A
 * TPrivilegeScope has to be alive while the calls that need its privileges run.
 */
#include "platform/security/ObjectSecurity.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>

#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// These types share a layout with a flags field and up to two optional GUIDs ahead of the SID, so
// EntrySid must work out the SID's position instead of using a fixed offset.
bool IsObjectEntry(BYTE type) {
  return type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
         type == SYSTEM_AUDIT_OBJECT_ACE_TYPE || type == SYSTEM_ALARM_OBJECT_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE ||
         type == SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE || type == SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE;
}

// AddAllowEntry uses this to find the end of the explicit denying entries. A denying type left out
// here would get allowing entries placed in front of it.
bool IsDenyingEntry(BYTE type) {
  return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
         type == ACCESS_DENIED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// Builds the flags that tell Windows which arguments to apply. Zero means there is nothing to
// write, and the callers turn that into an error. The inheritance choice counts only together with
// a list; Keep adds neither protection flag.
SECURITY_INFORMATION InformationFor(PSID owner, PACL dacl, TDaclInheritance inheritance) {
  SECURITY_INFORMATION info = 0;
  if (owner) info |= OWNER_SECURITY_INFORMATION;
  if (dacl) {
    info |= DACL_SECURITY_INFORMATION;
    if (inheritance == TDaclInheritance::Protect) info |= PROTECTED_DACL_SECURITY_INFORMATION;
    if (inheritance == TDaclInheritance::Unprotect) info |= UNPROTECTED_DACL_SECURITY_INFORMATION;
  }
  return info;
}

}  // namespace

TSidBytes CopySidBytes(PSID sid) {
  if (!sid || !IsValidSid(sid)) return {};
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return TSidBytes(bytes, bytes + GetLengthSid(sid));
}

// Asks for the process token, so a thread that impersonates another user still gets the process's
// user.
TSidBytes CurrentUserSid() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
  DWORD size = 0;
  // This call is meant to fail: with no buffer it only reports the size needed, which is why size
  // is tested and not the result.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  // User.Sid points into buffer, so the SID is copied out before buffer is destroyed.
  return CopySidBytes(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !IsValidSid(sid) || !ConvertSidToStringSidW(sid, &text)) return {};
  // The text is allocated by the system with LocalAlloc. It gets its owner before the string is
  // built, since building the string can throw.
  UniqueLocal owner(text);
  return std::wstring(text);
}

TSidBytes WellKnownSidBytes(WELL_KNOWN_SID_TYPE type) {
  // Starts with room for the largest possible SID; size goes in as the capacity and comes back as
  // the length used. Cutting off the rest leaves exactly the SID's bytes.
  TSidBytes sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

TSidBytes AccountSidBytes(const std::wstring& account) {
  if (account.empty()) return {};
  PSID converted = nullptr;
  // The prefix test keeps two-letter SDDL abbreviations such as "BA", which the conversion would
  // also accept, as account names. A name that merely begins with "S-" fails the conversion and
  // goes on to the lookup below.
  if (account.size() > 2 && (account[0] == L'S' || account[0] == L's') && account[1] == L'-' &&
      ConvertStringSidToSidW(account.c_str(), &converted)) {
    UniqueLocal owner(converted);
    return CopySidBytes(converted);
  }
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use{};
  // A measuring call that fills in both sizes. An unknown account leaves sidSize at 0.
  LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) return {};
  TSidBytes sid(sidSize);
  // The domain name is not used, but the call insists on returning it. The extra element keeps the
  // buffer from being empty.
  std::vector<wchar_t> domain(domainSize + 1);
  domainSize = static_cast<DWORD>(domain.size());
  if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)) return {};
  return CopySidBytes(sid.data());
}

// Finds the SID inside the entry without copying it, so the result lives only as long as the
// entry. A plain entry has it at offset 8; an object entry at 12, 28 or 44, depending on how many
// GUIDs are present. For S-1-5-18, with one sub-authority, the length is 8 + 4 = 12, so a plain
// entry needs at least 20 bytes.
PSID EntrySid(const ACE_HEADER* header) {
  const BYTE* start = reinterpret_cast<const BYTE*>(header);
  const BYTE* at = nullptr;
  if (IsObjectEntry(header->AceType)) {
    const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(header);
    // Flags is read next, so the entry must reach at least to the end of that field.
    if (header->AceSize < offsetof(ACCESS_ALLOWED_OBJECT_ACE, ObjectType)) return nullptr;
    at = reinterpret_cast<const BYTE*>(&ace->ObjectType);
    if (ace->Flags & ACE_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
    if (ace->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
  } else {
    at = start + offsetof(ACCESS_ALLOWED_ACE, SidStart);
  }
  // The fixed part of a SID (revision, count, authority) must fit, and then its sub-authorities.
  constexpr size_t kSidFixed = 8;
  if (at + kSidFixed > start + header->AceSize) return nullptr;
  const size_t length = kSidFixed + 4u * at[1];
  if (at + length > start + header->AceSize) return nullptr;
  return const_cast<BYTE*>(at);
}

// Copies each entry whole, whatever its type, so that kinds this class does not interpret survive
// an edit. If one cannot be fetched, everything is dropped: a partial list could lose a denying
// entry unnoticed.
TAccessList::TAccessList(const ACL* source) {
  if (!source || !IsValidAcl(const_cast<ACL*>(source))) {
    valid_ = false;
    return;
  }
  revision_ = source->AclRevision;
  for (DWORD i = 0; i < source->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(source), i, &ace)) {
      entries_.clear();
      valid_ = false;
      return;
    }
    const BYTE* bytes = static_cast<const BYTE*>(ace);
    entries_.emplace_back(bytes, bytes + static_cast<const ACE_HEADER*>(ace)->AceSize);
  }
}

// The pointer leads into the list's own storage and must not be kept across a change of the list.
const ACE_HEADER* TAccessList::Entry(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return reinterpret_cast<const ACE_HEADER*>(entries_[index].data());
}

// Entries whose SID cannot be read are kept. Pass a SID stored outside this list, because erasing
// moves and frees entries while the comparison is still going on.
void TAccessList::RemoveEntriesOf(PSID sid) {
  if (!sid || !IsValidSid(sid)) return;
  std::erase_if(entries_, [sid](const std::vector<BYTE>& entry) {
    const PSID entrySid = EntrySid(reinterpret_cast<const ACE_HEADER*>(entry.data()));
    return entrySid && IsValidSid(entrySid) && EqualSid(entrySid, sid);
  });
  built_.clear();
}

// Does nothing for a null or invalid SID. The new entry goes before the first entry that is
// inherited or not denying: in deny, allow, inherited allow it lands at index 1, ahead of the
// older allow.
void TAccessList::AddAllowEntry(PSID sid, ACCESS_MASK mask, BYTE flags) {
  if (!sid || !IsValidSid(sid)) return;
  const DWORD sidLength = GetLengthSid(sid);
  std::vector<BYTE> entry(offsetof(ACCESS_ALLOWED_ACE, SidStart) + sidLength);
  auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(entry.data());
  ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
  // Only the inheritance a new entry passes on: an "inherited" mark would misplace it.
  ace->Header.AceFlags = flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE);
  ace->Header.AceSize = static_cast<WORD>(entry.size());
  ace->Mask = mask;
  std::memcpy(&ace->SidStart, sid, sidLength);
  auto at = std::find_if(entries_.begin(), entries_.end(), [](const std::vector<BYTE>& e) {
    const auto* header = reinterpret_cast<const ACE_HEADER*>(e.data());
    return (header->AceFlags & INHERITED_ACE) || !IsDenyingEntry(header->AceType);
  });
  entries_.insert(at, std::move(entry));
  built_.clear();
}

// Builds the ACL once and keeps it until an edit clears built_. After a failed copy it returns
// null, even if entries were added since, so a broken source cannot lead to a near-empty list
// being written. A valid list without entries gives a bare header, which grants nobody access.
PACL TAccessList::Acl() {
  if (!valid_) return nullptr;
  if (built_.empty()) {
    size_t size = sizeof(ACL);
    for (const auto& entry : entries_) size += entry.size();
    // An ACL's size is a 16-bit count, DWORD-aligned.
    size = (size + 3) & ~size_t{3};
    if (size > 0xFFFC) return nullptr;
    std::vector<BYTE> built(size);
    auto* acl = reinterpret_cast<PACL>(built.data());
    // Keeps a higher source revision, which object entries need, and raises a lower one to
    // ACL_REVISION.
    const DWORD revision = std::max<DWORD>(revision_, ACL_REVISION);
    if (!InitializeAcl(acl, static_cast<DWORD>(size), revision)) return nullptr;
    for (auto& entry : entries_)
      if (!AddAce(acl, revision, MAXDWORD, entry.data(), static_cast<DWORD>(entry.size()))) return nullptr;
    // Stored only when complete, so a failure above leaves no half-built list to be returned by
    // the next call.
    built_ = std::move(built);
  }
  return reinterpret_cast<PACL>(built_.data());
}

// A readable descriptor never gives Keep: if the object was protected in the meantime, only an
// explicit Unprotect lets the parent's entries apply again.
TDaclInheritance SavedInheritance(PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!descriptor || !GetSecurityDescriptorControl(descriptor, &control, &revision)) return TDaclInheritance::Keep;
  return (control & SE_DACL_PROTECTED) ? TDaclInheritance::Protect : TDaclInheritance::Unprotect;
}

// Owner and Dacl point into Descriptor and end with it, so only Descriptor is freed. The reset
// drops earlier pointers without freeing them; release an earlier result before reusing the
// struct.
DWORD ReadNamedSecurity(const std::wstring& path, SE_OBJECT_TYPE type, TObjectSecurity& security) {
  security = {};
  return GetNamedSecurityInfoW(path.c_str(), type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                               &security.Owner, nullptr, &security.Dacl, nullptr, &security.Descriptor);
}

DWORD ReadHandleSecurity(HANDLE object, SE_OBJECT_TYPE type, TObjectSecurity& security) {
  security = {};
  return GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &security.Owner,
                         nullptr, &security.Dacl, nullptr, &security.Descriptor);
}

DWORD WriteNamedSecurity(const std::wstring& path, SE_OBJECT_TYPE type, PSID owner, PACL dacl,
                         TDaclInheritance inheritance) {
  const SECURITY_INFORMATION info = InformationFor(owner, dacl, inheritance);
  if (info == 0) return ERROR_INVALID_PARAMETER;
  return SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), type, info, owner, nullptr, dacl, nullptr);
}

DWORD WriteHandleSecurity(HANDLE object, SE_OBJECT_TYPE type, PSID owner, PACL dacl, TDaclInheritance inheritance) {
  const SECURITY_INFORMATION info = InformationFor(owner, dacl, inheritance);
  if (info == 0) return ERROR_INVALID_PARAMETER;
  return SetSecurityInfo(object, type, info, owner, nullptr, dacl, nullptr);
}

// The DACL flag with a null list sets "no access list", which grants everybody everything. An
// empty list would do the opposite.
DWORD WriteNamedUnrestricted(const std::wstring& path, SE_OBJECT_TYPE type) {
  return SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), type, DACL_SECURITY_INFORMATION, nullptr,
                               nullptr, nullptr, nullptr);
}

DWORD WriteHandleUnrestricted(HANDLE object, SE_OBJECT_TYPE type) {
  return SetSecurityInfo(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr);
}

// Handles each name on its own, so one missing privilege does not stop the others. The change
// affects the whole process, including its other threads.
TPrivilegeScope::TPrivilegeScope(std::initializer_list<const wchar_t*> names) {
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token_.put())) return;
  for (const wchar_t* name : names) {
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    if (!LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) continue;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    TOKEN_PRIVILEGES previous{};
    DWORD size = sizeof(previous);
    SetLastError(ERROR_SUCCESS);
    // Succeeds without assigning a privilege the token lacks; only the last error tells.
    if (!AdjustTokenPrivileges(token_.get(), FALSE, &wanted, sizeof(previous), &previous, &size) ||
        GetLastError() != ERROR_SUCCESS)
      continue;
    // A privilege that was enabled already comes back with no change to undo.
    if (previous.PrivilegeCount == 0) continue;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&previous);
    // Kept as raw 16-byte records, one for each privilege really changed; the destructor walks
    // them in the same steps. In nested scopes the inner one records nothing for a privilege the
    // outer one enabled, so it stays on until the outer scope ends.
    previous_.insert(previous_.end(), bytes, bytes + sizeof(previous));
  }
}

TPrivilegeScope::~TPrivilegeScope() {
  if (!token_) return;
  for (size_t at = 0; at + sizeof(TOKEN_PRIVILEGES) <= previous_.size(); at += sizeof(TOKEN_PRIVILEGES)) {
    TOKEN_PRIVILEGES previous{};
    std::memcpy(&previous, previous_.data() + at, sizeof(previous));
    AdjustTokenPrivileges(token_.get(), FALSE, &previous, 0, nullptr, nullptr);
  }
}

}  // namespace zov
