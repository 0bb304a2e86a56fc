// What the shortcut settings and the pins ask of the shell, behind one small interface: the
// property store and the link flags of a link file, the verbs the shell offers on a file and
// their invocation, and the localized texts of the shell's own string resources. The engine
// uses the system's shell; tests put in their own (Wine has no pin verbs and keeps no link
// properties).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zov {

// The shell's application-user-model property set {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}.
enum class TLinkPropertyId : DWORD {
  AppUserModelId = 5,
  ExcludeFromNewInstall = 8,
  PreventPinning = 9,
  StartPinOption = 12,
};

// One value of the property set: a wide string, a boolean or a 32-bit unsigned number.
struct TLinkPropertyValue {
  enum class TKind { Text, Flag, Number } Kind = TKind::Flag;
  std::wstring Text;
  bool Flag = false;
  uint32_t Number = 0;
};

class TShortcutShell {
 public:
  virtual ~TShortcutShell() = default;
  // Loads the link file, sets the property, commits and saves the file in place.
  virtual bool SetLinkProperty(const std::wstring& link, TLinkPropertyId id, const TLinkPropertyValue& value) = 0;
  // Adds Flags to the link's data flags and saves the file in place.
  virtual bool AddLinkFlags(const std::wstring& link, DWORD flags) = 0;
  // The names of the verbs the shell offers on the file, in the shell's order; raises when the
  // shell cannot be asked.
  virtual std::vector<std::wstring> ItemVerbs(const std::wstring& path) = 0;
  // Carries out verb Index (from 0) of ItemVerbs(Path).
  virtual void InvokeVerb(const std::wstring& path, int index) = 0;
  // String resource Id of the shell: from every "shell32.dll.mui" below the system folder
  // (FromMuiFiles), or from the system's "shell32.dll"; the texts that are not empty.
  virtual std::vector<std::wstring> ShellStrings(UINT id, bool fromMuiFiles) = 0;
};

// The shell in use: the system's unless a test put another in.
TShortcutShell& ShortcutShell();
// Puts Shell in place (nullptr: the system's again) and forgets the verb names found so far.
void SetShortcutShell(std::unique_ptr<TShortcutShell> shell);

// String Id of the module at ModulePath, loaded as data only; empty when absent.
std::wstring LoadModuleString(const std::wstring& modulePath, UINT id);

}  // namespace zov
