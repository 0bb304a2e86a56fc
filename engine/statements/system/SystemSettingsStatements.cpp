/*
 * Answers one numbered question about the computer and stores the answer as text in a script
 * variable. The handler turns the code into a set of fact bits, has the settings source gather
 * those facts, and then computes the answer from the code and the facts alone. Bits and answers
 * come from two functions that walk the same tables and ranges, so a new code must be handled in
 * both: a fact not requested by the first cannot be relied on in the second. One code goes past
 * the facts and asks the IIS administration, or a hook set in its place.
 */
#include "engine/statements/system/SystemSettingsStatements.h"

#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/ScriptBlocks.h"
#include "engine/statements/system/RegistryStatements.h"
#include "engine/statements/script/VariableStatements.h"
#include "install/iis/IisAdministration.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

const std::wstring kGetSystemSettingsTag = L"Get System Settings Action";

struct TVersion {
  uint32_t Parts[4];
};

// The first part that differs decides, and equal versions count as at least. Installed
// 6.0.2800.1106 against 6.0.2600.0 is settled by the third part, 2800 over 2600; the fourth is not
// looked at.
bool IsAtLeast(const uint32_t installed[4], const TVersion& wanted) {
  for (int i = 0; i < 4; ++i) {
    if (installed[i] != wanted.Parts[i]) return installed[i] > wanted.Parts[i];
  }
  return true;
}

// Codes 37 to 52 compare the file version of shdocvw.dll.
const TVersion kShellVersions[] = {
    {{6, 0, 2800, 1106}}, {{6, 0, 2600, 0}},    {{5, 5, 4807, 2300}}, {{5, 5, 4522, 1800}},
    {{5, 5, 4134, 100}},  {{5, 0, 3502, 5400}}, {{5, 0, 3314, 2100}}, {{5, 0, 2919, 6307}},
    {{5, 0, 2014, 213}},  {{4, 72, 3612, 1707}}, {{4, 72, 3110, 3}},  {{4, 72, 2106, 7}},
    {{4, 71, 1712, 5}},   {{4, 70, 1300, 0}},   {{4, 70, 1215, 0}},   {{4, 70, 1155, 0}},
};

struct TCodeVersion {
  int Code;
  TVersion Version;
};

// The codes that compare the Internet Explorer version text of the registry.
const TCodeVersion kInternetExplorerVersions[] = {
    {72, {{7, 0, 5730, 11}}},   {78, {{8, 0, 6001, 18702}}}, {85, {{9, 0, 8112, 16421}}},
    {86, {{9, 10, 8102, 0}}},   {94, {{9, 11, 9431, 0}}},
};

struct TCodeLevel {
  int Code;
  int Major;
  int Minor;
};

const TCodeLevel kIisVersions[] = {
    {53, 6, 0}, {54, 5, 1}, {55, 5, 0}, {56, 4, 0}, {57, 3, 0}, {58, 2, 0}, {73, 7, 0}, {80, 7, 5}, {89, 8, 0},
};

// The platform is not tested, so the codes of the 9x versions hold on every NT system.
const TCodeLevel kWindowsVersions[] = {
    {19, 4, 0},  {20, 4, 10}, {21, 4, 11}, {22, 4, 90}, {23, 4, 0}, {24, 5, 0}, {25, 5, 1},
    {26, 5, 2},  {69, 6, 0},  {76, 6, 0},  {79, 6, 1},  {81, 6, 1}, {87, 6, 2}, {88, 6, 2},
    {92, 6, 3},  {93, 6, 3},  {95, 6, 3},  {97, 6, 3},  {98, 6, 4}, {99, 6, 4},
};

// Returns a row of the static table, or null when the code is not in it, so callers use it both to
// look up a row and to test whether a code belongs to the table.
template <class T, size_t N>
const T* FindCode(const T (&table)[N], int code) {
  for (const T& row : table)
    if (row.Code == code) return &row;
  return nullptr;
}

// These codes also require a server. Codes 87 and 88 both ask for 6.2, but on a workstation 88
// answers "FALSE".
bool IsServerOnlyCode(int code) {
  return code == 26 || code == 76 || code == 81 || code == 88 || code == 93 || code == 97 || code == 99;
}

bool NeedsRecentRevision(int code) { return code == 95 || code == 97 || code == 98; }

bool WindowsVersionAtLeast(const TCodeLevel& level, const TSystemSettingsFacts& f) {
  bool result;
  if (level.Code == 76) {
    // Server 2008 is 6.0 with its first service pack.
    result = f.Major > 6 || (f.Major == 6 && f.Minor > 0) || (f.Major == 6 && f.Minor == 0 && f.ServicePack >= 1);
  } else {
    result = f.Major > level.Major || (f.Major == level.Major && f.Minor >= level.Minor);
  }
  if (IsServerOnlyCode(level.Code)) result = result && f.Server;
  // From 6.4 on the version number is enough, so the revision counts only below it. Code 95
  // answers "TRUE" on 6.3 only with the recent revision, but on 10.0 without it.
  if (NeedsRecentRevision(level.Code) && result && (f.Major < 6 || (f.Major == 6 && f.Minor < 4)) &&
      !f.RecentBuildRevision) {
    result = false;
  }
  return result;
}

std::wstring Flag(bool value) { return BoolToTrueFalse(value); }

// Only the board text is put into lower case, so part must be given in lower case.
bool BaseBoardHas(const TSystemSettingsFacts& f, std::wstring_view part) {
  return AnsiLowerCase(f.BaseBoard).find(part) != std::wstring::npos;
}

// Tested from the strongest group down, because a user can be in several: an administrator who is
// also in Users reads "ADMIN". "ERROR" means membership in none of the four.
std::wstring GroupWord(const TSystemSettingsFacts& f) {
  if (f.AdministratorsMember) return L"ADMIN";
  if (f.PowerUsersMember) return L"POWER";
  if (f.UsersMember) return L"USER";
  if (f.GuestsMember) return L"GUEST";
  return L"ERROR";
}

}  // namespace

void RegistryVersionParts(const std::wstring& text, uint32_t parts[4]) {
  // A working copy, since each call of ExtractVersionPart takes its part off the front.
  std::wstring rest = text;
  try {
    for (int i = 0; i < 4; ++i) parts[i] = static_cast<uint32_t>(ExtractVersionPart(rest));
  } catch (const EConvertError&) {
    // Clears the parts already read as well: for "9.x.8112" the 9 must not remain, or the text
    // would pass as version 9.
    for (int i = 0; i < 4; ++i) parts[i] = 0;
  }
}

// The tables are asked first, then the ranges and single codes, which fill the gaps around them:
// 19 to 26 are Windows table rows, while 17, 18 and 27 to 32 come from the range test. A result of
// 0 lets the handler skip the gathering.
uint32_t SystemSettingFactsOf(int code) {
  if (code < 0 || code > 99 || code == kIisAnonymousUserCode) return 0;
  if (const TCodeLevel* level = FindCode(kWindowsVersions, code)) {
    uint32_t facts = kFactWindowsVersion;
    if (IsServerOnlyCode(level->Code)) facts |= kFactServer;
    if (NeedsRecentRevision(level->Code)) facts |= kFactRecentRevision;
    return facts;
  }
  if (FindCode(kInternetExplorerVersions, code)) return kFactInternetExplorer;
  if (FindCode(kIisVersions, code)) return kFactIisVersion;
  if (code == 0 || code == 63) return kFactGroups;
  if (code >= 1 && code <= 7) return kFactMemory;
  if ((code >= 8 && code <= 12) || code == 82 || code == 83) return kFactScreen;
  if (code >= 13 && code <= 16) return kFactColorDepth;
  if ((code >= 17 && code <= 18) || (code >= 27 && code <= 32)) return kFactWindowsVersion;
  if (code == 33 || code == 34) return kFactLanguage;
  if (code == 35 || code == 36) return kFactOwner;
  if (code >= 37 && code <= 52) return kFactShellVersion;
  if (code >= 60 && code <= 62) return kFactNames;
  switch (code) {
    case 64: return kFactDpi;
    case 65: return kFactWow64;
    case 66:
    case 67: return kFactEditions;
    case 68: return kFactServer;
    case 70:
    case 71: return kFactVirtualMachines;
    // Two groups, because the answer rests on the detected virtual machines and on the base board
    // text.
    case 74: return kFactVirtualMachines | kFactBaseBoard;
    case 75: return kFactArchitecture;
    case 77: return kFactElevation;
    case 84: return kFactMemory;
    case 90: return kFactVirtualMachines | kFactBaseBoard;
    case 91: return kFactProcessors;
    case 96: return kFactSolidState;
    default: return 0;
  }
}

std::wstring SystemSettingValue(int code, const TSystemSettingsFacts& f) {
  if (code < 0 || code > 99 || code == kIisAnonymousUserCode) return {};
  if (const TCodeLevel* level = FindCode(kWindowsVersions, code)) return Flag(WindowsVersionAtLeast(*level, f));
  if (const TCodeVersion* wanted = FindCode(kInternetExplorerVersions, code)) {
    uint32_t installed[4];
    RegistryVersionParts(f.InternetExplorerVersion, installed);
    return Flag(IsAtLeast(installed, wanted->Version));
  }
  // Major and minor are folded into one number: an installed 7.5 gives 75 and meets the 70 of code
  // 73. This holds while minor numbers have one digit, as in the table. An unknown IIS version
  // answers "FALSE".
  if (const TCodeLevel* level = FindCode(kIisVersions, code))
    return Flag(f.IisKnown && f.IisMajor * 10 + f.IisMinor >= level->Major * 10 + level->Minor);
  if (code >= 1 && code <= 7) {
    // The size doubles with each code, less 2 MB, so that a machine reporting slightly under its
    // nominal memory still passes. Code 1 asks for 30 MB, code 4 for 256 - 2 = 254 MB and code 7
    // for 2046 MB. The ull suffix keeps the arithmetic in 64 bits.
    const uint64_t megabytes = (32ull << (code - 1)) - 2;
    return Flag(f.TotalPhysicalBytes >= megabytes * 1048576ull);
  }
  if (code >= 8 && code <= 12) {
    static const int sizes[][2] = {{800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}, {1920, 1440}};
    // Both numbers come from one row. Code 9 asks for 1024 by 768, and a 768 by 1024 screen meets
    // it through the second alternative below.
    const int w = sizes[code - 8][0], h = sizes[code - 8][1];
    // A portrait screen counts as well.
    return Flag((f.ScreenWidth >= w && f.ScreenHeight >= h) || (f.ScreenHeight >= w && f.ScreenWidth >= h));
  }
  if (code >= 13 && code <= 16) {
    static const int depths[] = {8, 16, 24, 32};
    return Flag(f.ColorDepth >= depths[code - 13]);
  }
  // Codes 27 to 32 ask for service pack 1 to 6; code 29 needs at least 3.
  if (code >= 27 && code <= 32) return Flag(f.ServicePack >= code - 26);
  // The code is the index: 37 reads the first row and 52 the sixteenth, so rows must not be
  // inserted or reordered without changing the range.
  if (code >= 37 && code <= 52) return Flag(IsAtLeast(f.ShellVersion, kShellVersions[code - 37]));
  switch (code) {
    case 0: return Flag(f.AdministratorsMember);
    case 17: return Flag(!f.IsNT);
    case 18: return Flag(f.IsNT);
    case 33: return IntToStr(f.LanguageId);
    case 34: return f.LanguageName;
    case 35: return f.Owner;
    case 36: return f.Organization;
    case 60: return f.UserName;
    case 61: return f.ComputerName;
    case 62: return f.DomainName;
    case 63: return GroupWord(f);
    case 64: return IntToStr(f.ScreenDpi);
    case 65: return Flag(f.Wow64);
    case 66: return Flag(f.TabletPc);
    case 67: return Flag(f.MediaCenter);
    case 68: return Flag(f.Server);
    case 70: return Flag(f.Vmware);
    case 71: return Flag(f.VirtualPc);
    case 74: return Flag(!f.Vmware && !f.VirtualPc && !BaseBoardHas(f, L"microsoft"));
    case 75: return f.Architecture;
    case 77: return Flag(f.Elevated);
    case 82: return IntToStr(f.ScreenWidth);
    case 83: return IntToStr(f.ScreenHeight);
    case 84: return IntToStr(f.TotalPhysicalMegabytes);
    // Not the opposite of code 74: a board text with both "microsoft" and "surface pro" gives
    // "FALSE" for either code.
    case 90: return Flag(BaseBoardHas(f, L"microsoft") && !BaseBoardHas(f, L"surface pro") && !f.VirtualPc);
    case 91: return IntToStr(f.ProcessorCount);
    case 96: return Flag(f.TargetOnSolidState);
    default: return {};
  }
}

// One object for the whole program, made on first use, so it does not depend on the order in which
// static objects are initialized.
TSystemSettingsHooks& SystemSettingsHooks() {
  static TSystemSettingsHooks hooks;
  return hooks;
}

namespace {

std::wstring IisAnonymousUser() {
  const std::wstring host = GetVariable(L"IISHOST");
  // A hook receives the host as its argument. The built-in query takes none, so IisHost has to be
  // set before it is called.
  if (const auto& query = SystemSettingsHooks().IisAnonymousUser) return query(host);
  IisHost = host;
  return IisGetAnonymousUser();
}

}  // namespace

void RunGetSystemSettings(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  TTargetRegistryView registryView;
  const std::wstring target = run.Param(1);
  const int code = ParamInt(run, 2);
  // The variable is defined before any fact is gathered, and set under the same tag once the value
  // is known.
  DefineOutputVariable(target, kGetSystemSettingsTag);
  std::wstring value;
  if (code == kIisAnonymousUserCode) {
    value = IisAnonymousUser();
  } else {
    // With no bits to gather the source is not called and default facts are used; a code outside
    // the table then stores an empty text.
    const uint32_t needed = SystemSettingFactsOf(code);
    const TSystemSettingsFacts facts =
        needed ? SystemSettingsSource().Gather(needed, AppendTrailingBackslash(GetVariable(L"TARGETDIR")))
               : TSystemSettingsFacts{};
    value = SystemSettingValue(code, facts);
  }
  SetVariableChecked(target, value, kGetSystemSettingsTag);
}

namespace {

const TStatementRegistration systemSettingsStatements[] = {
    {L"Get System Settings", {.handler = &RunGetSystemSettings, .rule = RequiredOutput(1)}},
};

}  // namespace

}  // namespace zov
