// The shell properties of installed link files: the seven setters, and the options that
// "Create Shortcut" queued, applied by both installation engines once the links exist.
#pragma once

#include <string>

namespace zov {

// Each acts only when Link names an existing file; failures are swallowed (the prevent-
// pinning setter logs its own).
void ShortcutSetAppUserModelId(const std::wstring& link, const std::wstring& id);
void ShortcutSetExcludeFromNewInstall(const std::wstring& link);
void ShortcutSetPreventPinning(const std::wstring& link);
// Start-pin option 0 when Default, else 2 when UserPinned, else 1.
void ShortcutSetStartPinOption(const std::wstring& link, bool userPinned, bool isDefault);
void ShortcutSetNoPinOnInstall(const std::wstring& link);
void ShortcutSetUserPinned(const std::wstring& link);
void ShortcutSetRunAsAdmin(const std::wstring& link);

// The queued options, each list on the systems it is meant for: the Start-pin queue on
// Windows 8 and later (no pin on install), PreventPinningLinks on Windows 7 and later,
// RunAsAdminLinks always, ExcludeFromNewInstallLinks on Windows 7 (6.1) only, and every
// (link, identifier) pair of AppUserModelIdLinks.
void ApplyShortcutOptions();

}  // namespace zov
