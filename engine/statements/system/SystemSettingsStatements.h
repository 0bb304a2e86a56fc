// "Get System Settings": one question about the computer, chosen by a code from 0 to 99. The
// facts come from the system-settings source; what a code answers on them is decided here,
// by a function of the code and the facts alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/interpreter/StatementTable.h"
#include "engine/system/SystemSettings.h"

namespace zov {

// The code that asks the IIS administration for its anonymous user instead of deciding on
// facts.
inline constexpr int kIisAnonymousUserCode = 59;

// The fact groups (TSystemFact bits) that code reads; 0 for codes outside the table and for
// the IIS anonymous user.
uint32_t SystemSettingFactsOf(int code);

// The answer of Code: "TRUE" or "FALSE" for the tests, a text for the values. Empty for a code
// outside 0 to 99 and for the IIS anonymous user.
std::wstring SystemSettingValue(int code, const TSystemSettingsFacts& facts);

// A version text from the registry cut into four numbers. A part before a dot that is no
// number makes the whole version 0.0.0.0 (a last part that is none counts as 0), so that a
// stray registry value answers "no" instead of ending the run.
void RegistryVersionParts(const std::wstring& text, uint32_t parts[4]);

// ---- What tests put in place ------------------------------------------------------------------

struct TSystemSettingsHooks {
  // The IIS administration: the anonymous user account of the web service on Host; empty
  // when it has none. Empty: the IIS administration itself (install/iis).
  std::function<std::wstring(const std::wstring& host)> IisAnonymousUser;
};
TSystemSettingsHooks& SystemSettingsHooks();

// ---- Handlers -------------------------------------------------------------------------------

void RunGetSystemSettings(TScriptRun& run);

}  // namespace zov
