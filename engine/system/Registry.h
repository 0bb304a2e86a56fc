// The engine's registry layer: reads, writes, tests, deletes and enumerates keys and values on
// this computer or on another one, always in the registry view of the script's target
// platform. Every operation opens what it needs and closes it again before it returns.
//
// Root is a predefined root key. Key is a path below it without a leading backslash; an empty
// ValueName is the key's default value. Machine is empty for this computer, otherwise the
// computer whose registry is reached through a remote connection. Error receives the Windows
// error code of the step that failed, 0 when none failed. A value of another kind than the
// one asked for gives false with Error 0.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zov {

// The root of a root code: 0 classes root, 1 current user, 2 local machine, 3 users,
// 4 current config; nullptr for any other code.
HKEY RegistryRootFromCode(int code);
// "HKEY_LOCAL_MACHINE" and the like; empty for a root that is none of the five.
std::wstring RegistryRootName(HKEY root);
// The root's handle constant as a 32-bit signed number (HKEY_LOCAL_MACHINE -2147483646), as
// the native action log records it, and back (sign-extended in the 64-bit build).
int32_t RegistryRootLogValue(HKEY root);
HKEY RegistryRootFromLogValue(int32_t value);
// The remote computer for this root: only the local machine and the users roots are reached
// remotely; the name gets a leading "\\" when it lacks one. Empty for every other root.
std::wstring RemoteMachineForRoot(HKEY root, std::wstring_view machine);

// Access masks; the current registry view flags are added to them at every call.
inline constexpr REGSAM kRegReadAccess = 0x20019;
inline constexpr REGSAM kRegWriteAccess = 0x20006;

// Text of kind 1 without its terminating zero.
bool ReadRegString(HKEY root, std::wstring_view key, std::wstring_view valueName, int& error,
                   std::wstring& text);
// Text of kind 2, unexpanded.
bool ReadRegExpandString(HKEY root, std::wstring_view key, std::wstring_view valueName, int& error,
                         std::wstring& text);
bool ReadRegDWord(HKEY root, std::wstring_view key, std::wstring_view valueName, int& error,
                  DWORD& value);
// A list of texts as one text: the items each followed by one zero character.
bool ReadRegMultiString(HKEY root, std::wstring_view key, std::wstring_view valueName,
                        std::wstring_view machine, int& error, std::wstring& text);

// Path form: Path is the key path and the value name joined by a backslash. A path without a
// backslash gives false without touching the registry.
bool ReadRegMultiStringPath(HKEY root, std::wstring_view path, std::wstring_view machine,
                            std::wstring& text);
// A binary value, one character per byte (the character's code is the byte's value).
bool ReadRegBinaryPath(HKEY root, std::wstring_view path, std::wstring_view machine,
                       std::wstring& text);

bool RegKeyExists(HKEY root, std::wstring_view key, std::wstring_view machine);
bool RegValueExists(HKEY root, std::wstring_view key, std::wstring_view valueName,
                    std::wstring_view machine);
bool RegDefaultValueExists(HKEY root, std::wstring_view key, std::wstring_view machine);
bool GetRegValueType(HKEY root, std::wstring_view key, std::wstring_view valueName,
                     std::wstring_view machine, DWORD& type);

// Writers create missing key levels.
bool WriteRegString(HKEY root, std::wstring_view key, std::wstring_view valueName,
                    std::wstring_view text, std::wstring_view machine, int& error);
bool WriteRegExpandString(HKEY root, std::wstring_view key, std::wstring_view valueName,
                          std::wstring_view text, std::wstring_view machine, int& error);
// Text holds the zero-separated items; the stored value always ends in exactly two zeros.
bool WriteRegMultiString(HKEY root, std::wstring_view key, std::wstring_view valueName,
                         std::wstring_view text, std::wstring_view machine, int& error);
bool WriteRegDWord(HKEY root, std::wstring_view key, std::wstring_view valueName, DWORD value,
                   std::wstring_view machine, int& error);
bool WriteRegBinary(HKEY root, std::wstring_view key, std::wstring_view valueName,
                    const std::vector<uint8_t>& bytes, std::wstring_view machine, int& error);

// A value of any kind as stored: its kind and its bytes; and written back so.
bool ReadRegValueRaw(HKEY root, std::wstring_view key, std::wstring_view valueName, std::wstring_view machine,
                     DWORD& type, std::vector<uint8_t>& bytes);
bool WriteRegValueRaw(HKEY root, std::wstring_view key, std::wstring_view valueName, DWORD type,
                      const std::vector<uint8_t>& bytes, std::wstring_view machine, int& error);

bool DeleteRegValue(HKEY root, std::wstring_view key, std::wstring_view valueName,
                    std::wstring_view machine, int& error);
// Removes a key without subkeys; a key that still has subkeys gives the Windows error and stays.
bool DeleteRegKey(HKEY root, std::wstring_view key, std::wstring_view machine, int& error);

// A text value as stored, ending at its terminating zero when it has one.
std::wstring TextOfData(const std::vector<BYTE>& data);

// The view a 32-bit engine has of its own registry whatever the target: the 32-bit view on
// 64-bit Windows (so also in the 64-bit build), none elsewhere.
REGSAM OwnRegistryView();
// Reads of this computer's registry in the view given (0, KEY_WOW64_32KEY or KEY_WOW64_64KEY)
// instead of the target's, with KEY_READ. A text value of the plain or expandable kind comes
// back unexpanded; a missing key or value, or one of another kind, gives an empty text or
// false.
std::wstring ReadRegTextInView(HKEY root, std::wstring_view key, std::wstring_view valueName, REGSAM view);
bool ReadRegDWordInView(HKEY root, std::wstring_view key, std::wstring_view valueName, REGSAM view,
                        DWORD& value);

// Kind and data of a value of an open key, and the Windows error code of the query. The size
// is asked first; a value that grows in between is asked again.
LONG QueryValue(HKEY key, std::wstring_view valueName, DWORD& type, std::vector<BYTE>& data);

// Names of the subkeys (values) joined by CR LF; true whenever the key opened.
bool EnumRegKeyNames(HKEY root, std::wstring_view key, std::wstring_view machine,
                     std::wstring& names);
bool EnumRegValueNames(HKEY root, std::wstring_view key, std::wstring_view machine,
                       std::wstring& names);

// One byte per started pair of hexadecimal digits (a final single digit is a byte by itself);
// the conversion stops at the first pair that is no hexadecimal number, the rest stays 0.
std::vector<uint8_t> HexToBytes(std::wstring_view hexText);

}  // namespace zov
