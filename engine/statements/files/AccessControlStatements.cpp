/*
 * Changes who may use an object: its access list is read, the entries of the chosen accounts are
 * replaced and the list is written back, or an empty list or none is written. RunSetAccessControl
 * reads the flags, picks the kind of object and wraps it in TSecuredObject, which reaches a
 * registry key through an open handle and other kinds by name through a replaceable pair of
 * functions. Grants are collected in memory, so the object is written once, after the last
 * account. Failed reads and writes throw, while a missing kind or a key that cannot be opened is
 * just logged.
 */
#include "engine/statements/files/AccessControlStatements.h"

#include <atomic>
#include <optional>

#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

DWORD SystemReadNamed(const std::wstring& name, SE_OBJECT_TYPE type, TObjectSecurity& security) {
  return ReadNamedSecurity(name, type, security);
}

// No list and an empty list are different things: null takes the unrestricted call, while a list
// without entries is written like any other.
DWORD SystemWriteNamed(const std::wstring& name, SE_OBJECT_TYPE type, PACL dacl) {
  return dacl ? WriteNamedSecurity(name, type, nullptr, dacl, TDaclInheritance::Keep)
              : WriteNamedUnrestricted(name, type);
}

// Null stands for the system's functions, so nothing has to be set before the first use. The table
// is not copied.
std::atomic<const TNamedSecurityFunctions*> namedSecurity{nullptr};
const TNamedSecurityFunctions& NamedSecurity() {
  // Loaded once into a local, so that a change between the test and the use cannot produce a null
  // reference.
  const TNamedSecurityFunctions* f = namedSecurity;
  return f ? *f : SystemNamedSecurityFunctions();
}

// The object the statement works on: a registry key it opened, or a name the functions take.
class TSecuredObject {
 public:
  // The key is borrowed: the caller keeps it open for as long as this object is used. A null key
  // means access by name.
  TSecuredObject(std::wstring name, SE_OBJECT_TYPE type, HKEY key) : name_(std::move(name)), type_(type), key_(key) {}

  TAccessList ReadList() const {
    TObjectSecurity security;
    const DWORD status = key_ ? ReadHandleSecurity(key_, SE_REGISTRY_KEY, security)
                              : NamedSecurity().read(name_, type_, security);
    // Takes the descriptor before the status is looked at, so that it is freed on the throwing
    // paths as well.
    UniqueLocal descriptor(security.Descriptor);
    if (status != ERROR_SUCCESS) Fail(L"reading the access list of ", status);
    // An object without a list gets one made of the grants alone.
    if (!security.Dacl) return TAccessList();
    TAccessList list(security.Dacl);
    // Valid() gives no status of its own, so a fitting Windows code is supplied for the message.
    if (!list.Valid()) Fail(L"reading the access list of ", ERROR_INVALID_ACL);
    return list;
  }

  // A null Dacl leaves the object without a list.
  void Write(PACL dacl) const {
    DWORD status = ERROR_SUCCESS;
    if (key_) {
      status = dacl ? WriteHandleSecurity(key_, SE_REGISTRY_KEY, nullptr, dacl, TDaclInheritance::Keep)
                    : WriteHandleUnrestricted(key_, SE_REGISTRY_KEY);
    } else {
      status = NamedSecurity().write(name_, type_, dacl);
    }
    if (status != ERROR_SUCCESS) Fail(L"writing the access list of ", status);
  }

  const std::wstring& Name() const { return name_; }

 private:
  [[noreturn]] void Fail(const wchar_t* what, DWORD status) const {
    throw Exception(L"Set Access Control: " + std::wstring(what) + name_ + L": " + SysErrorMessage(status));
  }

  std::wstring name_;
  SE_OBJECT_TYPE type_;
  HKEY key_;
};

// Switches the registry view to the target's for the statement and back to the 32-bit view.
class TOptionalTargetView {
 public:
  explicit TOptionalTargetView(bool on) : on_(on) {
    if (on_) SetRegistryViewForBitness();
  }
  // Being a destructor, this also runs on the early returns and exceptions of the statement. It
  // sets the 32-bit view outright instead of restoring a remembered one.
  ~TOptionalTargetView() {
    if (on_) SetRegistryView32();
  }
  // A copy would switch the view back when it ended, while the statement still needs it.
  TOptionalTargetView(const TOptionalTargetView&) = delete;
  TOptionalTargetView& operator=(const TOptionalTargetView&) = delete;

 private:
  bool on_;
};

// The number is that of the account's flag, 2 to 5 from the caller. The first three stand for
// fixed accounts; 5 reaches the default branch, which takes the account name from parameter 6.
TSidBytes GrantedSid(int accountParameter, const TScriptRun& run) {
  switch (accountParameter) {
    case 2: return WellKnownSidBytes(WinWorldSid);
    case 3: return CurrentUserSid();
    case 4: return WellKnownSidBytes(WinAuthenticatedUserSid);
    default: {
      const std::wstring account = ExpandPath(LocalizedParamText(run, 6, 2));
      TSidBytes sid = AccountSidBytes(account);
      // Thrown before the list is written, so the object keeps its old list even if earlier
      // accounts were already granted in memory.
      if (sid.empty()) throw Exception(L"Set Access Control: unknown account: " + account);
      return sid;
    }
  }
}

}  // namespace

std::vector<TGrantEntry> GrantEntries(bool full, bool printer) {
  constexpr BYTE kFilesAndFolders = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;  // 3
  constexpr BYTE kObjectsOnly = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE;           // 9
  if (printer) {
    if (!full) return {{0x20008, 0}};
    // Two entries, because an inherit-only entry has no effect on the printer itself: the first
    // covers the printer and the second is passed on to objects inside it.
    return {{0xF000C, 0}, {0xF0010, kObjectsOnly}};
  }
  // Shares, keys and services get these masks and flags too, since printers alone are told apart.
  return {{full ? 0x1F01FFu : 0x1200A9u, kFilesAndFolders}};
}

void GrantAccount(TAccessList& list, PSID account, bool read, bool full, bool printer) {
  for (const bool fullGrant : {false, true}) {
    // Picks the flag of this pass, read on the first and full on the second. With neither set the
    // list stays untouched, including the entries the account already has.
    if (!(fullGrant ? full : read)) continue;
    list.RemoveEntriesOf(account);
    for (const TGrantEntry& entry : GrantEntries(fullGrant, printer)) list.AddAllowEntry(account, entry.Mask, entry.Flags);
  }
}

const TNamedSecurityFunctions& SystemNamedSecurityFunctions() {
  static const TNamedSecurityFunctions functions{SystemReadNamed, SystemWriteNamed};
  return functions;
}

void SetNamedSecurityFunctions(const TNamedSecurityFunctions* functions) { namedSecurity = functions; }

HKEY AccessControlKeyRoot(const std::wstring& text, std::wstring& subKey) {
  static const struct {
    const wchar_t* prefix;
    HKEY root;
  } roots[] = {{L"HKCR\\", HKEY_CLASSES_ROOT},
               {L"HKCU\\", HKEY_CURRENT_USER},
               {L"HKLM\\", HKEY_LOCAL_MACHINE},
               {L"HKU\\", HKEY_USERS},
               {L"HKCC\\", HKEY_CURRENT_CONFIG}};
  for (const auto& r : roots) {
    const std::wstring_view prefix(r.prefix);
    // The match is case-sensitive and includes the backslash: HKLM\Software\X gives the machine
    // root and Software\X, while hklm\Software or a bare HKLM gives nullptr. A text shorter than
    // the prefix simply does not match.
    if (text.compare(0, prefix.size(), prefix) != 0) continue;
    subKey = text.substr(prefix.size());
    return r.root;
  }
  subKey.clear();
  return nullptr;
}

void RunSetAccessControl(TScriptRun& run) {
  auto flag = [&](int n) { return TextToBool(ParamP(run, n)); };
  const bool files = flag(12), share = flag(13), key = flag(14), service = flag(15), printer = flag(16);
  // Optional, because redirection stays off for as long as the object lives: it is made for files
  // alone and then lasts to the end of the statement.
  std::optional<TRedirectionOff> redirectionOff;
  if (files) redirectionOff.emplace();
  const TOptionalTargetView view(key);

  std::optional<SE_OBJECT_TYPE> type;
  // The flags do not exclude each other, and the last one set wins: files and printer together
  // give a printer. With printer tested last, its flag and the chosen type agree, which the call
  // of GrantAccount relies on.
  if (files) type = SE_FILE_OBJECT;
  if (share) type = SE_LMSHARE;
  if (key) type = SE_REGISTRY_KEY;
  if (service) type = SE_SERVICE;
  if (printer) type = SE_PRINTER;
  const std::wstring name = ExpandPath(LocalizedParamText(run, 1, 1));
  if (!type) {
    WriteSetupLogLine(L"    Set Access Control: no kind of object chosen for " + name);
    return;
  }

  // Declared before the object that borrows its handle, so it is closed after it. For the other
  // kinds it stays empty, which makes TSecuredObject go by name.
  UniqueRegKey opened;
  if (*type == SE_REGISTRY_KEY) {
    std::wstring subKey;
    const HKEY root = AccessControlKeyRoot(name, subKey);
    // Changing a key's list needs WRITE_DAC, which read-and-write access does not hold.
    if (!root || RegOpenKeyExW(root, subKey.c_str(), 0, READ_CONTROL | WRITE_DAC | RegistryViewFlags.load(),
                               opened.put()) != ERROR_SUCCESS) {
      WriteSetupLogLine(L"    Set Access Control: cannot open the key " + name);
      return;
    }
  }
  const TSecuredObject object(name, *type, opened.get());

  // Flag 9 grants, 10 empties the list and 11 removes it. The first one set wins, and with none
  // set the object is left as it is.
  if (flag(9)) {
    const bool read = flag(7), full = flag(8);
    TAccessList list = object.ReadList();
    for (int account = 2; account <= 5; ++account) {
      if (!flag(account)) continue;
      TSidBytes sid = GrantedSid(account, run);
      GrantAccount(list, sid.data(), read, full, printer);
    }
    PACL acl = list.Acl();
    // A null list must not reach Write, which would take it as the order to remove the list and so
    // open the object to everybody.
    if (!acl) throw Exception(L"Set Access Control: the access list of " + name + L" grew too large");
    object.Write(acl);
  } else if (flag(10)) {
    // The empty list is written at once: never a moment without a list on the way.
    TAccessList empty;
    // A list without entries refuses access to everybody, the opposite of having no list.
    object.Write(empty.Acl());
  } else if (flag(11)) {
    WriteSetupLogLine(L"    Set Access Control: " + name + L" is left without an access list: everybody may do anything with it");
    object.Write(nullptr);
  }
}

namespace {

const TStatementRegistration accessControlStatements[] = {
    {L"Set Access Control", {.handler = &RunSetAccessControl}},
};

}  // namespace

}  // namespace zov
