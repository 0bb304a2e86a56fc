/*
 * Writes queued options into installed link files. The property setters wrap their value in a
 * TLinkPropertyValue and pass through SetProperty to ShortcutShell(), while run-as-administrator
 * goes to AddLinkFlags, because it is a link flag and not a property. ApplyShortcutOptions walks
 * the queues and picks them by Windows version; the links must exist by then, since a missing file
 * is passed over without an error.
 */
#include "install/shell/ShortcutProperties.h"

#include <shlobj.h>

#include "dialogs/service/ServiceForm.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "install/shell/Pinning.h"
#include "install/shell/ShortcutShell.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

// True also covers a link that does not exist, so a caller that logs on false stays quiet about
// links that were never created. An exception from the shell becomes false and does not leave this
// function.
bool SetProperty(const std::wstring& link, TLinkPropertyId id, const TLinkPropertyValue& value) {
  if (!FileExistsByAge(link)) return true;
  try {
    return ShortcutShell().SetLinkProperty(link, id, value);
  } catch (const std::exception&) {
    return false;
  }
}

TLinkPropertyValue FlagValue() {
  TLinkPropertyValue value;
  value.Kind = TLinkPropertyValue::TKind::Flag;
  value.Flag = true;
  return value;
}

TLinkPropertyValue NumberValue(uint32_t number) {
  TLinkPropertyValue value;
  value.Kind = TLinkPropertyValue::TKind::Number;
  value.Number = number;
  return value;
}

// The Marechal timer gives queued links their Start-pin option through this setter.
const bool noPinOnInstallBound = [] {
  // Runs while this constant is initialized, so no caller has to register the setter.
  SetNoPinOnInstallSetter([](const std::wstring& link) { ShortcutSetNoPinOnInstall(link); });
  return true;
}();

}  // namespace

void ShortcutSetAppUserModelId(const std::wstring& link, const std::wstring& id) {
  TLinkPropertyValue value;
  value.Kind = TLinkPropertyValue::TKind::Text;
  value.Text = id;
  SetProperty(link, TLinkPropertyId::AppUserModelId, value);
}

void ShortcutSetExcludeFromNewInstall(const std::wstring& link) {
  SetProperty(link, TLinkPropertyId::ExcludeFromNewInstall, FlagValue());
}

void ShortcutSetPreventPinning(const std::wstring& link) {
  // A message box here would stop a silent run; the log keeps the failure.
  if (!SetProperty(link, TLinkPropertyId::PreventPinning, FlagValue()))
    WriteSetupLogLine(L"    Shortcut: the prevent-pinning property could not be set on " + link);
}

void ShortcutSetStartPinOption(const std::wstring& link, bool userPinned, bool isDefault) {
  // The default wins over userPinned: (true, true) stores 0, (true, false) stores 2 and (false,
  // false) stores 1.
  SetProperty(link, TLinkPropertyId::StartPinOption, NumberValue(isDefault ? 0u : userPinned ? 2u : 1u));
}

void ShortcutSetNoPinOnInstall(const std::wstring& link) { ShortcutSetStartPinOption(link, false, false); }

void ShortcutSetUserPinned(const std::wstring& link) { ShortcutSetStartPinOption(link, true, false); }

void ShortcutSetRunAsAdmin(const std::wstring& link) {
  if (!FileExistsByAge(link)) return;
  try {
    ShortcutShell().AddLinkFlags(link, SLDF_RUNAS_USER);
  } catch (const std::exception&) {
  }
}

void ApplyShortcutOptions() {
  if (WindowsVersionAtLeast(6, 2))
    for (const std::wstring& link : StartPinQueueSnapshot()) ShortcutSetNoPinOnInstall(link);
  if (WindowsVersionAtLeast(6, 1))
    for (const std::wstring& link : PreventPinningLinks) ShortcutSetPreventPinning(link);
  for (const std::wstring& link : RunAsAdminLinks) ShortcutSetRunAsAdmin(link);
  // The two checks together leave just 6.1: 6.2 and 10.0 pass the first and fail the second.
  if (WindowsVersionAtLeast(6, 1) && !WindowsVersionAtLeast(6, 2))
    for (const std::wstring& link : ExcludeFromNewInstallLinks) ShortcutSetExcludeFromNewInstall(link);
  // The list is flat, link then identifier. The bound drops an unpaired last entry: with 5
  // strings, i takes 0 and 2, and entry 4 is never read.
  for (int i = 0; i + 1 < AppUserModelIdLinks.Count(); i += 2)
    ShortcutSetAppUserModelId(AppUserModelIdLinks[i], AppUserModelIdLinks[i + 1]);
}

}  // namespace zov
