/*
 * Answers script questions about the Windows version, special folders and disk space. Each handler
 * reads its parameters, defines the output variable, has a helper work out the answer and stores
 * it as text. Folder codes go through a table of Windows folder numbers first, and those marked -1
 * get a rule of their own. Failures raise no message here: an unknown version gives a word, a
 * failed disk query 0.
 */
#include "engine/statements/system/SystemQueryStatements.h"

#include <vector>

#include "engine/core/VariableStore.h"
#include "engine/statements/system/RegistryStatements.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/system/ComRegistration.h"
#include "engine/system/Registry.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/WindowsHelpers.h"
#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// A text value in the view a 32-bit engine has of its own.
std::wstring ReadOwnViewText(HKEY root, const wchar_t* key, const wchar_t* name) {
  return ReadRegTextInView(root, key, name, OwnRegistryView());
}

// Virtual root entries hold the folder first and further fields after commas: "C:\Web,,201" gives
// "C:\Web". Text without a comma is returned unchanged.
std::wstring CutAtComma(std::wstring text) {
  const size_t comma = text.find(L',');
  if (comma != std::wstring::npos) text.resize(comma);
  return text;
}

}  // namespace

// Pure mapping from numbers to words; the caller gathers the facts. The server, servicePack and
// recentRevision arguments matter only for the versions that test them.
std::wstring OsLevelWord(bool isNT, int major, int minor, int servicePack, bool server, bool recentRevision) {
  if (!isNT) {
    if (major != 4) return L"UNKNOWN";
    switch (minor) {
      case 0: return L"95";
      case 10: return L"98";
      case 11: return L"98SE";
      case 90: return L"ME";
      default: return L"UNKNOWN";
    }
  }
  // Joins both numbers into one case label: 6.1 gives 601 and 10.0 gives 1000. This is unambiguous
  // as long as minor stays below 100.
  const int version = major * 100 + minor;
  switch (version) {
    case 400: return L"NT4";
    case 500: return L"2000";
    case 501: return L"XP";
    // Version 5.2 is shared by Server 2003 and the 64-bit edition of XP, so the server flag
    // decides.
    case 502: return server ? L"2003" : L"XP";
    // Server 2008 was first released at service pack level 1; a 6.0 server reporting 0 gets the
    // VISTA word.
    case 600: return server && servicePack >= 1 ? L"2008" : L"VISTA";
    case 601: return server ? L"2008R2" : L"SEVEN";
    case 602: return server ? L"SERVER8" : L"METRO";
    case 603:
      if (server) return recentRevision ? L"SERVER8R2U1" : L"SERVER8R2";
      return recentRevision ? L"METROR2U1" : L"METROR2";
    // Early previews of Windows 10 reported 6.4, so both numbers share one answer.
    case 604:
    case 1000: return server ? L"SERVERTEN" : L"TEN";
    default: return L"UNKNOWN";
  }
}

int FolderLocationCsidl(int code, bool allUsers) {
  // Per user, all users; -1: a rule of its own.
  static const int table[][2] = {
      {32, 32}, {33, 33}, {5, 46},  {6, 31},  {13, 53}, {39, 54}, {14, 55}, {19, 19}, {27, 27}, {-1, -1},
      {-1, -1}, {48, 47}, {11, 22}, {7, 24},  {2, 23},  {26, 35}, {59, 59}, {0, 25},  {20, 20}, {40, 62},
      {38, 43}, {8, 8},   {9, 9},   {-1, -1}, {21, 21}, {-1, -1}, {-1, -1}, {-1, -1}, {28, 28}, {-1, -1},
  };
  // The bound follows the table's size, so added rows are accepted without a change here. Code 30
  // is the first one past the present end.
  if (code < 0 || code >= static_cast<int>(sizeof table / sizeof table[0])) return -1;
  // Code 2 gives 5 for one user and 46 for all users; rows with equal numbers ignore the flag.
  return table[code][allUsers ? 1 : 0];
}

std::wstring FolderLocation(int code, bool allUsers) {
  std::wstring path;
  const int csidl = FolderLocationCsidl(code, allUsers);
  // Zero is a valid folder number (code 17 for one user), so the test must include it.
  if (csidl >= 0) {
    GetSpecialFolderPath(csidl, path);
  } else {
    switch (code) {
      case 9: path = GetBootDir(); break;
      case 10: path = GetFirstCdRomDrive(); break;
      case 23: path = SystemFolderForTarget(); break;
      case 25: {
        wchar_t buffer[MAX_PATH + 1] = {};
        const UINT n = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
        // With too small a buffer GetWindowsDirectoryW returns the size it needs instead of the
        // length copied, and on failure 0. Only a length within the buffer is taken.
        if (n > 0 && n <= MAX_PATH) path.assign(buffer, n);
        break;
      }
      case 26: {
        const std::wstring appData =
            ReadOwnViewText(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\",
                            L"AppData");
        // Without this test a missing AppData entry would produce a path starting at "\Microsoft".
        if (!appData.empty()) path = appData + L"\\Microsoft\\Internet Explorer\\Quick Launch\\";
        break;
      }
      case 27: {
        // Three sources are tried in turn and the first non-empty one wins: the web server's own
        // setup entry, then its virtual root stored under the name "/", then under "/,".
        path = ExpandEnvironmentText(ReadOwnViewText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\InetStp", L"PathWWWRoot"));
        const wchar_t* roots = L"SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots\\";
        if (path.empty()) path = CutAtComma(ReadOwnViewText(HKEY_LOCAL_MACHINE, roots, L"/"));
        if (path.empty()) path = CutAtComma(ReadOwnViewText(HKEY_LOCAL_MACHINE, roots, L"/,"));
        break;
      }
      default: break;
    }
  }
  return AppendTrailingBackslash(path);
}

uint64_t DiskSpaceOf(const std::wstring& folder, bool available) {
  ULARGE_INTEGER toCaller{}, total{}, free{};
  // A failed query, for example on a folder that does not exist, gives 0 and so looks like a full
  // disk to the script.
  if (!GetDiskFreeSpaceExW(folder.c_str(), &toCaller, &total, &free)) return 0;
  // The available figure is what the calling user may still use, which disk quotas can make
  // smaller than the free space; the other one is the size of the whole volume.
  return available ? toCaller.QuadPart : total.QuadPart;
}

// ---- Handlers -------------------------------------------------------------------------------

namespace {

const std::wstring kGetOsLevelTag = L"Get OS or SP Level Action";
const std::wstring kGetFolderLocationTag = L"Get Folder Location Action";
const std::wstring kCheckDiskSpaceTag = L"Check Disk Space Action";

}  // namespace

void RunGetOsOrSpLevel(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  const std::wstring target = run.Param(1);
  const bool word = ParamFlag(run, 2);
  DefineOutputVariable(target, kGetOsLevelTag);
  bool isNT = false;
  int major = 0, minor = 0, servicePack = 0;
  GetWindowsVersion(isNT, major, minor, servicePack);
  std::wstring value;
  if (word) {
    // Only 6.3 has words that depend on the revision, so it is looked up for that version alone.
    const bool needsRevision = isNT && major == 6 && minor == 3;
    value = OsLevelWord(isNT, major, minor, servicePack, isNT && IsServerWindows(),
                        needsRevision && IsRecentBuildRevision());
  } else {
    // With the flag off the script gets the bare service pack number, such as "1", or "0" when
    // GetWindowsVersion reports none.
    value = IntToStr(servicePack);
  }
  SetVariableChecked(target, value, kGetOsLevelTag);
}

void RunGetFolderLocation(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  // Parameters are copied before the output variable is defined, so defining it cannot change
  // them.
  const std::wstring target = run.Param(1);
  const int code = ParamInt(run, 2);
  const bool allUsers = ParamFlag(run, 3);
  DefineOutputVariable(target, kGetFolderLocationTag);
  SetVariableChecked(target, FolderLocation(code, allUsers), kGetFolderLocationTag);
}

void RunCheckDiskSpace(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  // Unlike the two handlers above, this one puts the name through StripOutputName and sets the
  // variable under its upper-case form.
  const std::wstring target = StripOutputName(run.Param(1));
  const std::wstring folder = ParamP(run, 2);
  const bool available = ParamFlag(run, 3);
  DefineOutputVariable(target, kCheckDiskSpaceTag);
  // The byte count is formatted as unsigned 64-bit, since volumes beyond 4 GB do not fit in 32
  // bits.
  SetVariableChecked(UpperCase(target), UIntToStr(DiskSpaceOf(folder, available)), kCheckDiskSpaceTag);
}

namespace {

const TStatementRegistration systemQueryStatements[] = {
    {L"Get OS or SP Level", {.handler = &RunGetOsOrSpLevel, .rule = RequiredOutput(1)}},
    {L"Get Folder Location", {.handler = &RunGetFolderLocation, .rule = RequiredOutput(1)}},
    {L"Check Disk Space", {.handler = &RunCheckDiskSpace, .rule = RequiredOutput(1)}},
};

}  // namespace

}  // namespace zov
