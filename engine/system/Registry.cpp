/*
 * Reads, writes, deletes and lists registry keys and values through a few private helpers that the
 * public functions wrap. Typed reads go through ReadValueOfKind to QueryValue, writes end in
 * WriteValue, and both listings run through EnumNames. The helpers first connect a RegRoot, then
 * open or create the key below it with the flags from RegistryViewFlags, and turn the Windows
 * result into a bool and, where the caller asks for it, an error code. The two InView reads bypass
 * RegRoot and those shared flags and use the view they are given. No key handle outlives the call
 * that opened it.
 */
#include "engine/system/Registry.h"

#include <cstring>

#include "engine/system/Wow64.h"
#include "engine/system/ShellUtils.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// Loaded anew for each open, so a change of the shared flags takes effect with the next operation,
// while a key already open keeps the view it was opened with.
REGSAM ViewFlags() { return RegistryViewFlags.load(); }

// The root an operation works below: Root itself, or Root of the remote computer. Declared
// before the keys opened below it, so that it is closed after them.
class RegRoot {
 public:
  // Must succeed before get() is used; until then, and after a failed connection, get() gives
  // nullptr. A local root is stored as it is and leaves remote_ empty, so the predefined handle is
  // not owned here.
  LONG Connect(HKEY root, std::wstring_view machine) {
    if (machine.empty()) {
      root_ = root;
      return ERROR_SUCCESS;
    }
    const std::wstring name(machine);
    const LONG rc = RegConnectRegistryW(name.c_str(), root, remote_.put());
    if (rc == ERROR_SUCCESS) root_ = remote_.get();
    return rc;
  }
  HKEY get() const noexcept { return root_; }

 private:
  // Borrowed: either the caller's predefined root or the handle that remote_ owns.
  HKEY root_ = nullptr;
  UniqueRegKey remote_;
};

// The copy supplies the terminating zero that Windows needs. A view may be a part of a longer
// text: the key "Software\App" cut out of "Software\App\Name" would otherwise be read on to the
// end of the whole path.
LONG OpenKey(const RegRoot& root, std::wstring_view key, REGSAM access, UniqueRegKey& out) {
  const std::wstring path(key);
  return RegOpenKeyExW(root.get(), path.c_str(), 0, access | ViewFlags(), out.put());
}

// Opens the key when it exists and creates it, with its missing parent levels, when it does not.
// Which of the two happened is not reported.
LONG CreateKey(const RegRoot& root, std::wstring_view key, UniqueRegKey& out) {
  const std::wstring path(key);
  return RegCreateKeyExW(root.get(), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                         kRegWriteAccess | ViewFlags(), nullptr, out.put(), nullptr);
}

// Opens Key for reading and reads one value of the given kind. Error is 0 when the value
// exists with another kind.
bool ReadValueOfKind(HKEY root, std::wstring_view key, std::wstring_view valueName,
                     std::wstring_view machine, DWORD kind, int& error, std::vector<BYTE>& data) {
  error = 0;
  data.clear();
  RegRoot base;
  LONG rc = base.Connect(root, machine);
  if (rc != ERROR_SUCCESS) {
    error = static_cast<int>(rc);
    return false;
  }
  UniqueRegKey opened;
  rc = OpenKey(base, key, kRegReadAccess, opened);
  if (rc != ERROR_SUCCESS) {
    error = static_cast<int>(rc);
    return false;
  }
  DWORD type = REG_NONE;
  rc = QueryValue(opened.get(), valueName, type, data);
  if (rc != ERROR_SUCCESS) {
    error = static_cast<int>(rc);
    // QueryValue can leave a buffer from an unfinished attempt behind, so it is emptied to keep
    // the rule that a failed read hands out no bytes.
    data.clear();
    return false;
  }
  // The kind must match exactly and nothing is converted: REG_SZ asked of a REG_EXPAND_SZ value
  // fails here, with error still 0, while a missing key or value has already left with its Windows
  // code (2 for not found).
  if (type != kind) {
    data.clear();
    return false;
  }
  return true;
}

// Stored text of the text kinds: size / 2 characters less one terminating zero when there is
// one, so that a value stored without its terminator keeps its last character.
std::wstring TextFromData(const std::vector<BYTE>& data) {
  // The division drops an odd last byte: 7 bytes give 3 characters.
  std::wstring text(data.size() / 2, L'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  // Just one zero goes. For a list this matters: the stored items a and b with their zeros and the
  // closing zero lose the closing one, so each item still ends in its own zero.
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// Shared by the three text kinds. Text is replaced on failure too, so a caller never sees what it
// held before.
bool ReadText(HKEY root, std::wstring_view key, std::wstring_view valueName,
              std::wstring_view machine, DWORD kind, int& error, std::wstring& text) {
  std::vector<BYTE> data;
  const bool ok = ReadValueOfKind(root, key, valueName, machine, kind, error, data);
  text = ok ? TextFromData(data) : std::wstring();
  return ok;
}

// Key path and value name of the path form; false when the path holds no backslash.
bool SplitRegPath(std::wstring_view path, std::wstring_view& key, std::wstring_view& valueName) {
  // The last backslash divides: "Software\App\Name" gives the key "Software\App" and the value
  // "Name", and "Software\App\" gives an empty name, the default value. Both results point into
  // path, which must outlive them.
  const size_t pos = path.rfind(L'\\');
  if (pos == std::wstring_view::npos) return false;
  key = path.substr(0, pos);
  valueName = path.substr(pos + 1);
  return true;
}

// "PC1" becomes "\\PC1", and a name that already starts so is kept. An empty name stays empty,
// because RegRoot takes that as this computer.
std::wstring UncMachineName(std::wstring_view machine) {
  if (machine.empty() || machine.substr(0, 2) == L"\\\\") return std::wstring(machine);
  return L"\\\\" + std::wstring(machine);
}

// Each step runs only when the one before succeeded, so rc holds the code of the first failure. A
// key created on the way stays when storing the value then fails. Size counts bytes, including
// whatever terminators the caller wants stored.
bool WriteValue(HKEY root, std::wstring_view key, std::wstring_view valueName, DWORD kind,
                const void* data, size_t size, std::wstring_view machine, int& error) {
  error = 0;
  RegRoot base;
  LONG rc = base.Connect(root, machine);
  if (rc == ERROR_SUCCESS) {
    UniqueRegKey opened;
    rc = CreateKey(base, key, opened);
    if (rc == ERROR_SUCCESS) {
      const std::wstring name(valueName);
      rc = RegSetValueExW(opened.get(), name.c_str(), 0, kind, static_cast<const BYTE*>(data),
                          static_cast<DWORD>(size));
    }
  }
  error = static_cast<int>(rc);
  return rc == ERROR_SUCCESS;
}

bool WriteText(HKEY root, std::wstring_view key, std::wstring_view valueName, DWORD kind,
               std::wstring_view text, std::wstring_view machine, int& error) {
  const std::wstring stored(text);  // carries the one terminating zero
  // Bytes, not characters: "ab" is stored as 3 characters, 6 bytes.
  return WriteValue(root, key, valueName, kind, stored.c_str(), (stored.size() + 1) * sizeof(wchar_t),
                    machine, error);
}

// Joins the names that Next yields for index 0, 1, ... by CR LF. Next gets the buffer and its
// capacity in characters (in: capacity, out: length) and returns the Windows result.
template <class Next>
void CollectNames(DWORD longestName, Next next, std::wstring& names) {
  // Windows reports the longest name without its terminating zero, hence the extra character.
  std::vector<wchar_t> buffer(static_cast<size_t>(longestName) + 1);
  constexpr size_t kLargest = 1 << 16;  // far beyond the longest name Windows stores
  for (DWORD index = 0;; ++index) {
    // Length is both input and output, so it has to be set back to the full capacity before each
    // call; the call before left the length of a name in it.
    DWORD length = static_cast<DWORD>(buffer.size());
    LONG rc = next(index, buffer.data(), length);
    // A name longer than expected, such as one added since the sizes were asked, is retried at the
    // same index with a doubled buffer. The limit keeps a call that reports ERROR_MORE_DATA again
    // and again from looping forever.
    while (rc == ERROR_MORE_DATA && buffer.size() < kLargest) {
      buffer.resize(buffer.size() * 2);
      length = static_cast<DWORD>(buffer.size());
      rc = next(index, buffer.data(), length);
    }
    // The normal end is ERROR_NO_MORE_ITEMS, but any other error stops the listing too and keeps
    // the names gathered so far.
    if (rc != ERROR_SUCCESS) return;
    // Decided by the index and not by whether names is empty, so a nameless default value keeps
    // its place: listed first and followed by "Path", it gives an empty first line.
    if (index > 0) names += L"\r\n";
    names.append(buffer.data(), length);
  }
}

enum class EnumWhat { Keys, Values };

bool EnumNames(HKEY root, std::wstring_view key, std::wstring_view machine, EnumWhat what,
               std::wstring& names) {
  names.clear();
  RegRoot base;
  if (base.Connect(root, machine) != ERROR_SUCCESS) return false;
  UniqueRegKey opened;
  if (OpenKey(base, key, kRegReadAccess, opened) != ERROR_SUCCESS) return false;
  DWORD longestKey = 0;
  DWORD longestValue = 0;
  if (RegQueryInfoKeyW(opened.get(), nullptr, nullptr, nullptr, nullptr, &longestKey, nullptr,
                       nullptr, &longestValue, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    // The sizes only serve as a first guess for the buffer, so a failed query does not fail the
    // listing; CollectNames enlarges the buffer when 1024 is too small.
    longestKey = longestValue = 1024;
  }
  const HKEY k = opened.get();
  if (what == EnumWhat::Keys) {
    CollectNames(
        longestKey,
        [k](DWORD index, wchar_t* buffer, DWORD& length) {
          return RegEnumKeyExW(k, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
        },
        names);
  } else {
    CollectNames(
        longestValue,
        [k](DWORD index, wchar_t* buffer, DWORD& length) {
          return RegEnumValueW(k, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
        },
        names);
  }
  return true;
}

}  // namespace

HKEY RegistryRootFromCode(int code) {
  switch (code) {
    case 0: return HKEY_CLASSES_ROOT;
    case 1: return HKEY_CURRENT_USER;
    case 2: return HKEY_LOCAL_MACHINE;
    case 3: return HKEY_USERS;
    case 4: return HKEY_CURRENT_CONFIG;
    default: return nullptr;
  }
}

// Compares handle values, so a handle obtained by opening or connecting to one of these roots
// gives the empty text.
std::wstring RegistryRootName(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return L"HKEY_CLASSES_ROOT";
  if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE";
  if (root == HKEY_USERS) return L"HKEY_USERS";
  if (root == HKEY_CURRENT_CONFIG) return L"HKEY_CURRENT_CONFIG";
  return {};
}

int32_t RegistryRootLogValue(HKEY root) {
  // In a 64-bit build HKEY_LOCAL_MACHINE is 0xFFFFFFFF80000002; the cast keeps the low half,
  // 0x80000002, which read as signed is -2147483646.
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(root)));
}

HKEY RegistryRootFromLogValue(int32_t value) {
  // The signed intermediate type is essential: it restores the high half to ones, so the result
  // equals the predefined constant again. Widening through an unsigned type would give a handle
  // that matches no root.
  return reinterpret_cast<HKEY>(static_cast<intptr_t>(value));
}

// The result can be passed on as the machine argument. For HKEY_CURRENT_USER and "PC1" it is
// empty, so the operation then works on this computer.
std::wstring RemoteMachineForRoot(HKEY root, std::wstring_view machine) {
  if (root != HKEY_LOCAL_MACHINE && root != HKEY_USERS) return {};
  return UncMachineName(machine);
}

LONG QueryValue(HKEY key, std::wstring_view valueName, DWORD& type, std::vector<BYTE>& data) {
  const std::wstring name(valueName);
  LONG rc = ERROR_MORE_DATA;
  // Size and data are two separate calls, and another process may enlarge the value between them.
  // Eight attempts bound the wait for a value that keeps growing; after that the caller gets
  // ERROR_MORE_DATA.
  for (int attempt = 0; attempt < 8 && rc == ERROR_MORE_DATA; ++attempt) {
    DWORD size = 0;
    rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    data.assign(size, 0);
    DWORD got = size;
    rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(),
                          &got);
    // The value may also have shrunk since its size was asked, so the buffer is cut to the bytes
    // really delivered.
    if (rc == ERROR_SUCCESS) data.resize(got);
  }
  return rc;
}

std::wstring TextOfData(const std::vector<BYTE>& data) {
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  // Cuts at the first zero, unlike TextFromData, which removes a single zero at the end: "ab",
  // zero, "cd" gives "ab" here and keeps all five characters there.
  const size_t zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);
  return text;
}

REGSAM OwnRegistryView() { return IsWow64() ? KEY_WOW64_32KEY : 0; }

// An empty result does not tell a missing value from one that holds an empty text.
std::wstring ReadRegTextInView(HKEY root, std::wstring_view key, std::wstring_view valueName, REGSAM view) {
  UniqueRegKey opened;
  const std::wstring path(key);
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, opened.put()) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  std::vector<BYTE> data;
  if (QueryValue(opened.get(), valueName, type, data) != ERROR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  return TextOfData(data);
}

bool ReadRegDWordInView(HKEY root, std::wstring_view key, std::wstring_view valueName, REGSAM view,
                        DWORD& value) {
  value = 0;
  UniqueRegKey opened;
  const std::wstring path(key);
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, opened.put()) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  std::vector<BYTE> data;
  if (QueryValue(opened.get(), valueName, type, data) != ERROR_SUCCESS) return false;
  // Short data is refused here, whereas ReadRegDWord fills it up with zeros.
  if (type != REG_DWORD || data.size() < sizeof(DWORD)) return false;
  std::memcpy(&value, data.data(), sizeof(DWORD));
  return true;
}

bool ReadRegString(HKEY root, std::wstring_view key, std::wstring_view valueName, int& error,
                   std::wstring& text) {
  return ReadText(root, key, valueName, {}, REG_SZ, error, text);
}

bool ReadRegExpandString(HKEY root, std::wstring_view key, std::wstring_view valueName, int& error,
                         std::wstring& text) {
  return ReadText(root, key, valueName, {}, REG_EXPAND_SZ, error, text);
}

bool ReadRegDWord(HKEY root, std::wstring_view key, std::wstring_view valueName, int& error,
                  DWORD& value) {
  value = 0;
  std::vector<BYTE> data;
  if (!ReadValueOfKind(root, key, valueName, {}, REG_DWORD, error, data)) return false;
  // A number stored with fewer than four bytes reads its missing bytes as 0.
  data.resize(sizeof(DWORD) > data.size() ? sizeof(DWORD) : data.size(), 0);
  // Takes the first four bytes, lowest first: a stored 05 01 was filled up to 05 01 00 00 and
  // reads as 261. Longer data is ignored past them.
  std::memcpy(&value, data.data(), sizeof(DWORD));
  return true;
}

bool ReadRegMultiString(HKEY root, std::wstring_view key, std::wstring_view valueName,
                        std::wstring_view machine, int& error, std::wstring& text) {
  return ReadText(root, key, valueName, machine, REG_MULTI_SZ, error, text);
}

bool ReadRegMultiStringPath(HKEY root, std::wstring_view path, std::wstring_view machine,
                            std::wstring& text) {
  text.clear();
  std::wstring_view key, valueName;
  if (!SplitRegPath(path, key, valueName)) return false;
  int error = 0;
  // The temporary machine name lives until the end of this full expression, so the view made of it
  // stays valid throughout the call.
  return ReadText(root, key, valueName, UncMachineName(machine), REG_MULTI_SZ, error, text);
}

bool ReadRegBinaryPath(HKEY root, std::wstring_view path, std::wstring_view machine,
                       std::wstring& text) {
  text.clear();
  std::wstring_view key, valueName;
  if (!SplitRegPath(path, key, valueName)) return false;
  int error = 0;
  std::vector<BYTE> data;
  if (!ReadValueOfKind(root, key, valueName, UncMachineName(machine), REG_BINARY, error, data))
    return false;
  // Widens each byte without a code page: E9 becomes U+00E9. Zero bytes are kept, so the length of
  // the text counts, not its first zero.
  text.assign(data.begin(), data.end());
  return true;
}

// False also covers a key that may not be read and a computer that cannot be reached, not just a
// missing key.
bool RegKeyExists(HKEY root, std::wstring_view key, std::wstring_view machine) {
  RegRoot base;
  if (base.Connect(root, machine) != ERROR_SUCCESS) return false;
  UniqueRegKey opened;
  return OpenKey(base, key, kRegReadAccess, opened) == ERROR_SUCCESS;
}

bool GetRegValueType(HKEY root, std::wstring_view key, std::wstring_view valueName,
                     std::wstring_view machine, DWORD& type) {
  type = REG_NONE;
  RegRoot base;
  if (base.Connect(root, machine) != ERROR_SUCCESS) return false;
  UniqueRegKey opened;
  if (OpenKey(base, key, kRegReadAccess, opened) != ERROR_SUCCESS) return false;
  const std::wstring name(valueName);
  // Without a data buffer the call reports just the kind, whatever the size of the value. REG_NONE
  // is itself a kind that can be stored, so the returned bool, not type, tells whether the value
  // exists.
  return RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

bool RegValueExists(HKEY root, std::wstring_view key, std::wstring_view valueName,
                    std::wstring_view machine) {
  DWORD type = REG_NONE;
  return GetRegValueType(root, key, valueName, machine, type);
}

// A key can exist without its default value; this is true only when one has been set.
bool RegDefaultValueExists(HKEY root, std::wstring_view key, std::wstring_view machine) {
  return RegValueExists(root, key, {}, machine);
}

bool WriteRegString(HKEY root, std::wstring_view key, std::wstring_view valueName,
                    std::wstring_view text, std::wstring_view machine, int& error) {
  return WriteText(root, key, valueName, REG_SZ, text, machine, error);
}

bool WriteRegExpandString(HKEY root, std::wstring_view key, std::wstring_view valueName,
                          std::wstring_view text, std::wstring_view machine, int& error) {
  return WriteText(root, key, valueName, REG_EXPAND_SZ, text, machine, error);
}

bool WriteRegMultiString(HKEY root, std::wstring_view key, std::wstring_view valueName,
                         std::wstring_view text, std::wstring_view machine, int& error) {
  // Callers hand the items with or without their final zero; the list is stored with exactly
  // two, as readers of the kind expect.
  size_t length = text.size();
  while (length > 0 && text[length - 1] == L'\0') --length;
  // Items a and b with a zero after each are cut to a, zero, b and then get two zeros: 5
  // characters, 10 bytes. An empty text is stored as the two zeros alone.
  std::wstring stored(text.substr(0, length));
  stored.append(2, L'\0');
  return WriteValue(root, key, valueName, REG_MULTI_SZ, stored.data(), stored.size() * sizeof(wchar_t),
                    machine, error);
}

bool WriteRegDWord(HKEY root, std::wstring_view key, std::wstring_view valueName, DWORD value,
                   std::wstring_view machine, int& error) {
  return WriteValue(root, key, valueName, REG_DWORD, &value, sizeof(value), machine, error);
}

bool WriteRegBinary(HKEY root, std::wstring_view key, std::wstring_view valueName,
                    const std::vector<uint8_t>& bytes, std::wstring_view machine, int& error) {
  return WriteValue(root, key, valueName, REG_BINARY, bytes.data(), bytes.size(), machine, error);
}

// Accepts every kind and leaves the bytes as they are, terminators included, so that
// WriteRegValueRaw can store the same value again. Type counts only when the result is true.
bool ReadRegValueRaw(HKEY root, std::wstring_view key, std::wstring_view valueName, std::wstring_view machine,
                     DWORD& type, std::vector<uint8_t>& bytes) {
  type = REG_NONE;
  bytes.clear();
  RegRoot base;
  if (base.Connect(root, machine) != ERROR_SUCCESS) return false;
  UniqueRegKey opened;
  if (OpenKey(base, key, kRegReadAccess, opened) != ERROR_SUCCESS) return false;
  std::vector<BYTE> data;
  if (QueryValue(opened.get(), valueName, type, data) != ERROR_SUCCESS) return false;
  bytes.assign(data.begin(), data.end());
  return true;
}

bool WriteRegValueRaw(HKEY root, std::wstring_view key, std::wstring_view valueName, DWORD type,
                      const std::vector<uint8_t>& bytes, std::wstring_view machine, int& error) {
  return WriteValue(root, key, valueName, type, bytes.data(), bytes.size(), machine, error);
}

bool DeleteRegValue(HKEY root, std::wstring_view key, std::wstring_view valueName,
                    std::wstring_view machine, int& error) {
  error = 0;
  RegRoot base;
  LONG rc = base.Connect(root, machine);
  if (rc == ERROR_SUCCESS) {
    UniqueRegKey opened;
    // Opens and does not create, so deleting from a missing key fails with the Windows code
    // instead of leaving a new empty key behind.
    rc = OpenKey(base, key, kRegWriteAccess, opened);
    if (rc == ERROR_SUCCESS) {
      const std::wstring name(valueName);
      rc = RegDeleteValueW(opened.get(), name.c_str());
    }
  }
  error = static_cast<int>(rc);
  return rc == ERROR_SUCCESS;
}

bool DeleteRegKey(HKEY root, std::wstring_view key, std::wstring_view machine, int& error) {
  error = 0;
  RegRoot base;
  LONG rc = base.Connect(root, machine);
  if (rc == ERROR_SUCCESS) {
    using DeleteKeyExFn = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
    // Declared before the function pointer and kept to the end of the block, since the pointer is
    // valid only while the module stays loaded.
    const UniqueModule advapi(LoadSystemLibrary(L"advapi32.dll"));
    const auto deleteKeyEx = BindProc<DeleteKeyExFn>(advapi.get(), "RegDeleteKeyExW");
    const std::wstring path(key);
    // The extended call is looked up at run time because not every Windows has it. It is preferred
    // because it takes the view flags, which RegDeleteKeyW has no parameter for.
    if (deleteKeyEx) {
      rc = deleteKeyEx(base.get(), path.c_str(), ViewFlags(), 0);
      // A remote computer that does not offer the extended call.
      if (rc == RPC_S_PROCNUM_OUT_OF_RANGE) rc = RegDeleteKeyW(base.get(), path.c_str());
    } else {
      rc = RegDeleteKeyW(base.get(), path.c_str());
    }
  }
  error = static_cast<int>(rc);
  return rc == ERROR_SUCCESS;
}

bool EnumRegKeyNames(HKEY root, std::wstring_view key, std::wstring_view machine,
                     std::wstring& names) {
  return EnumNames(root, key, machine, EnumWhat::Keys, names);
}

bool EnumRegValueNames(HKEY root, std::wstring_view key, std::wstring_view machine,
                       std::wstring& names) {
  return EnumNames(root, key, machine, EnumWhat::Values, names);
}

// "1AF" gives (3 + 1) / 2 = 2 bytes, 26 and 15. "1G22" gives 0 and 0: the byte is stored only
// after its whole pair is read, so a bad second digit leaves nothing of the first.
std::vector<uint8_t> HexToBytes(std::wstring_view hexText) {
  std::vector<uint8_t> bytes((hexText.size() + 1) / 2, 0);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const std::wstring_view pair = hexText.substr(i * 2, 2);
    int value = 0;
    for (const wchar_t c : pair) {
      const int digit = HexDigitValue(c);
      if (digit < 0) return bytes;
      value = value * 16 + digit;
    }
    bytes[i] = static_cast<uint8_t>(value);
  }
  return bytes;
}

}  // namespace zov
