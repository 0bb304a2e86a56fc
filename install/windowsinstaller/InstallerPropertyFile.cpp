#include "install/windowsinstaller/InstallerPropertyFile.h"

#include <sddl.h>

#include <iterator>
#include <vector>

#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "install/windowsinstaller/InstallerApply.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/security/FolderSecurity.h"

namespace zov {

namespace {

// The names Windows Installer sets or reads itself; a variable of such a name never reaches
// the property file.
constexpr const wchar_t* kReservedNames[] = {
    L"MSIDISABLEEEUI", L"MSIUNINSTALLSUPERSEDEDCOMPONENTS", L"MSIRESTARTMANAGERCONTROL",
    L"MSIARPSETTINGSIDENTIFIER", L"MsiLogging", L"MsiLogFileLocation", L"MsiSystemRebootPending",
    L"MsiRunningElevated", L"MsiRestartManagerSessionKey", L"MSIDISABLERMRESTART", L"MSIRMSHUTDOWN",
    L"MSIUSEREALADMINDETECTION", L"MinorUpdateTargetRTM", L"MSIDISABLELUAPATCHING",
    L"MSIENFORCEUPGRADECOMPONENTRULES", L"MSIPATCHREMOVE", L"MsiPatchRemovalList", L"MsiUISourceResOnly",
    L"MsiUIHideCancel", L"MsiUIProgressOnly", L"ACTION", L"ALLUSERS", L"ARPAUTHORIZEDCDFPREFIX",
    L"ARPCOMMENTS", L"ARPCONTACT", L"ARPINSTALLLOCATION", L"ARPNOMODIFY", L"ARPNOREMOVE", L"ARPNOREPAIR",
    L"ARPPRODUCTICON", L"ARPREADME", L"ARPSIZE", L"ARPSYSTEMCOMPONENT", L"ARPURLINFOABOUT",
    L"ARPURLUPDATEINFO", L"AVAILABLEFREEREG", L"CCP_DRIVE", L"DEFAULTUIFONT", L"DISABLEADVTSHORTCUTS",
    L"DISABLEMEDIA", L"DISABLEROLLBACK", L"EXECUTEACTION", L"EXECUTEMODE", L"FASTOEM", L"INSTALLLEVEL",
    L"LIMITUI", L"LOGACTION", L"MEDIAPACKAGEPATH", L"MSINODISABLEMEDIA", L"PRIMARYFOLDER", L"PRIVILEGED",
    L"PROMPTROLLBACKCOST", L"REBOOT", L"REBOOTPROMPT", L"ROOTDRIVE", L"SEQUENCE", L"SHORTFILENAMES",
    L"TRANSFORMS", L"TRANSFORMSATSOURCE", L"TRANSFORMSSECURE", L"DATE", L"TIME", L"ADDDEFAULT", L"ADDLOCAL",
    L"ADDSOURCE", L"ADVERTISE", L"COMPADDLOCAL", L"COMPADDSOURCE", L"FILEADDDEFAULT", L"FILEADDLOCAL",
    L"FILEADDSOURCE", L"PATCH", L"REINSTALL", L"REINSTALLMODE", L"REMOVE", L"ALPHA", L"BORDERSIDE",
    L"BORDERTOP", L"CAPTIONHEIGHT", L"COLORBITS", L"INTEL", L"INTEL64", L"MSIAMD64", L"PHYSICALMEMORY",
    L"SCREENX", L"SCREENY", L"TEXTHEIGHT", L"VIRTUALMEMORY", L"AFTERREBOOT", L"COSTINGCOMPLETE", L"INSTALLED",
    L"MSICHECKCRCS", L"MSIUIHIDECANCEL", L"MSIUIPROGRESSONLY", L"MSIUISOURCERESONLY", L"NOCOMPANYNAME",
    L"NOUSERNAME", L"OUTOFDISKSPACE", L"OUTOFNORBDISKSPACE", L"PRESELECTED", L"PRIMARYVOLUMEPATH",
    L"PRIMARYVOLUMESPACEAVAILABLE", L"PRIMARYVOLUMESPACEREMAINING", L"PRIMARYVOLUMESPACEREQUIRED",
    L"PRODUCTLANGUAGE", L"REPLACEINUSEFILES", L"RESUME", L"ROLLBACKDISABLED", L"UILEVEL", L"UPDATESTARTED",
    L"UPGRADINGPRODUCTCODE", L"VERSIONMSI", L"ADMINPROPERTIES", L"COMPANYNAME", L"LOGONUSER",
    L"MSIHIDDENPROPERTIES", L"PIDKEY", L"PRODUCTID", L"USERLANGUAGEID", L"USERNAME", L"USERSID",
    L"ADMINTOOLSFOLDER", L"APPDATAFOLDER", L"COMMONAPPDATAFOLDER", L"COMMONFILES64FOLDER",
    L"COMMONFILESFOLDER", L"DESKTOPFOLDER", L"FAVORITESFOLDER", L"FONTSFOLDER", L"LOCALAPPDATAFOLDER",
    L"MYPICTURESFOLDER", L"PERSONALFOLDER", L"PROGRAMFILES64FOLDER", L"PROGRAMFILESFOLDER",
    L"PROGRAMMENUFOLDER", L"SENDTOFOLDER", L"STARTMENUFOLDER", L"STARTUPFOLDER", L"SYSTEM16FOLDER",
    L"SYSTEM64FOLDER", L"SYSTEMFOLDER", L"TEMPFOLDER", L"TEMPLATEFOLDER", L"WINDOWSFOLDER", L"WINDOWSVOLUME",
    L"PATCHNEWPACKAGECODE", L"PATCHNEWSUMMARYCOMMENTS", L"PATCHNEWSUMMARYSUBJECT", L"ARPHELPLINK",
    L"ARPHELPTELEPHONE", L"DISKPROMPT", L"ISADMINPACKAGE", L"LEFTUNI", L"MANUFACTURER", L"MediaSourceDir",
    L"MSIINSTANCEGUID", L"MSINEWINSTANCE", L"PIDTEMPLATE", L"PRODUCTCODE", L"PRODUCTNAME", L"PRODUCTSTATE",
    L"PRODUCTVERSION", L"UPGRADECODE", L"ADMINUSER", L"COMPUTERNAME", L"MSINTPRODUCTTYPE",
    L"MSINTSUITEBACKOFFICE", L"MSINTSUITEDATACENTER", L"MSINTSUITEENTERPRISE", L"MSINTSUITESMALLBUSINESS",
    L"MSINTSUITESMALLBUSINESSRESTRICTED", L"MSINTSUITEWEBSERVER", L"MSINTSUITEPERSONAL",
    L"MSINETASSEMBLYSUPPORT", L"MSIWIN32ASSEMBLYSUPPORT", L"OLEADVTSUPPORT", L"REDIRECTEDDLLSUPORT",
    L"REMOTEADMINTS", L"SERVICEPACKLEVEL", L"SERVICEPACKLEVELMINOR", L"SHAREDWINDOWS", L"SHELLADVTSUPPORT",
    L"SYSTEMLANGUAGEID", L"TERMINALSERVER", L"TTCSUPPORT", L"VERSION9X", L"VERSIONDATABASE", L"VERSIONNT",
    L"VERSIONNT64", L"WINDOWSBUILD", L"ORIGINALDATABASE", L"SourceDir", L"SRCDIR",
    L"CLEANUPUNINSTALLROLLBACK", L"CLIENTPROCESSID", L"CLIENTUILEVEL", L"CURRENTDIRECTORY", L"DATABASE",
    L"SUPPORTDIR", L"PACKAGECODE", L"PACKAGECODECHANGING", L"SOURCEDIRPRODUCT",
};

const THashedStringList& ReservedNames() {
  static const THashedStringList names = [] {
    THashedStringList list;
    for (const wchar_t* name : kReservedNames) list.Add(name);
    return list;
  }();
  return names;
}

void AppendRecord(std::string& out, const std::wstring& name, const std::wstring& value) {
  // A line break inside a name or value would start a record of its own.
  out += WideToUtf8(EncodeSavedLine(name));
  out += "\r\n";
  out += WideToUtf8(EncodeSavedLine(value));
  out += "\r\n$ex\r\n";
}

bool HasDrivePart(const std::wstring& path) {
  return (path.size() >= 2 && path[1] == L':') || path.compare(0, 2, L"\\\\") == 0;
}

std::wstring CurrentUserSidText() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> data(size);
  if (!GetTokenInformation(token.get(), TokenUser, data.data(), size, &size)) return {};
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(data.data())->User.Sid, &text)) return {};
  const UniqueLocal owner(text);
  return text;
}

// Deletes the entry an opened handle (with DELETE access) stands for, read-only or not.
void DeleteOpenedEntry(HANDLE entry, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof(basic));
  }
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  SetFileInformationByHandle(entry, FileDispositionInfo, &dispose, sizeof(dispose));
}

// Removes the entry at Path as itself: a link (of either kind) or a hard link name goes
// without touching what it points to, a real folder with everything in it.
void RemovePlantedEntry(const std::wstring& path) {
  UniqueHandle entry(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(entry.get(), &info)) return;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    entry.reset();
    DeleteTreeForced(path + L"\\*");
    return;
  }
  DeleteOpenedEntry(entry.get(), info.dwFileAttributes);
}

}  // namespace

int ReservedMsiPropertyCount() { return static_cast<int>(std::size(kReservedNames)); }

bool IsReservedMsiProperty(const std::wstring& name) { return ReservedNames().IndexOf(name) >= 0; }

std::wstring NormalizeMsiPath(const std::wstring& value) { return ExpandPath(value); }

std::string MsiPropertyFileText(const TMsiApplySettings& settings, const TMsiFolders& folders, bool& silent,
                                std::wstring& title) {
  std::string out;
  AppendRecord(out, L"SourceDir", settings.Patch ? folders.PatchSourceFolder : folders.DataFolder);
  if (settings.Patch)
    AppendRecord(out, L"SRCDIREX", folders.PatchSourceFolder);
  else
    AppendRecord(out, L"MEDIAPACKAGEPATH", folders.MediaPackagePath);
  const bool removal = !settings.Install && !settings.Maintenance && !settings.Patch;
  TStringList pairs;
  pairs.SetCommaText(settings.PropertyPairs);
  // Secrets never go into the file: the command line gives them (MsiSecretPairs).
  for (int i = 0; i + 1 < pairs.Count(); i += 2) {
    if (IsSecretProperty(pairs[i])) continue;
    std::wstring value = NormalizeMsiPath(pairs[i + 1]);
    // The old sources of a product being removed may be gone: the setup's own take their place.
    if (removal && HasDrivePart(value) && !PathExists(value)) value = folders.DataFolder;
    AppendRecord(out, pairs[i], value);
  }
  pairs.SetCommaText(settings.VariablePairs);
  for (int i = 0; i + 1 < pairs.Count(); i += 2) {
    const std::wstring& name = pairs[i];
    if (UpperCase(name) == L"SILENT") silent = UpperCase(pairs[i + 1]) == L"TRUE";
    if (UpperCase(name) == L"TITLE") title = pairs[i + 1];
    if (IsReservedMsiProperty(name) || IsSecretVariable(name)) continue;
    AppendRecord(out, name, NormalizeMsiPath(OutgoingVariableValue(name, pairs[i + 1])));
  }
  pairs.WipeAndClear();
  return out;
}

std::function<void(const std::wstring& path)> PropertyFileWrittenHook;

std::wstring PropertyFileSddl(bool elevated) {
  // The token's user of an elevated run is, with a split token, the user's own account.
  if (elevated) return L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
  return UserOnlyFileSddl();
}

std::wstring PropertyFileFolder(bool elevated) { return elevated ? SupportFolder : GetTempFolder(); }

std::wstring UserOnlyFileSddl() {
  const std::wstring user = CurrentUserSidText();
  if (user.empty()) return {};
  return L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + user + L")";
}

bool TMsiPropertyFile::Create(const std::wstring& folder, const std::wstring& productCode, const std::string& text) {
  Delete();
  if (folder.empty() || !IsPlainFolderName(productCode)) return false;
  const std::wstring sddl = PropertyFileSddl(IsNtElevatedAdmin());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (sddl.empty() ||
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  const UniqueLocal descriptorOwner(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  const std::wstring path = AppendTrailingBackslash(folder) + productCode;
  UniqueHandle written;
  // Whatever is planted again between the removal and the creation makes CREATE_NEW fail.
  for (int attempt = 0; attempt < 3 && !written; ++attempt) {
    RemovePlantedEntry(path);
    written.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!written) return false;
  path_ = path;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(written.get(), &info)) {
    volume_ = info.dwVolumeSerialNumber;
    index_ = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  // Not waited onto the disk: the file lives only while the apply runs, and what the package
  // reads is checked below against what was written. A flush here waits for everything the
  // machine still has to write (the setup's copied files included).
  const bool complete = WriteAllBytes(written.get(), text);
  written.reset();
  if (PropertyFileWrittenHook) PropertyFileWrittenHook(path);
  // Held for reading only, sharing only reading: the package's actions read it, nobody can
  // change, rename or delete it meanwhile. Opened as itself, and only when it is still the
  // file written here holding what was written (read back through the held handle: the file
  // was closed in between).
  if (complete)
    held_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  std::string back;
  const bool same = held_ && IsThisFile(held_.get()) && ReadHandleBytes(held_.get(), text.size() + 1, back) &&
                    back == text;
  WipeBytes(back);
  if (!same) {
    Delete();
    return false;
  }
  return true;
}

bool TMsiPropertyFile::IsThisFile(HANDLE file) const {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file, &info) && info.dwVolumeSerialNumber == volume_ &&
         ((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == index_;
}

void TMsiPropertyFile::Delete() {
  if (path_.empty()) return;
  held_.reset();
  // Only the file made here goes: the entry at the path is opened as itself and compared.
  UniqueHandle entry(CreateFileW(path_.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (entry && IsThisFile(entry.get()) && GetFileInformationByHandle(entry.get(), &info))
    DeleteOpenedEntry(entry.get(), info.dwFileAttributes);
  path_.clear();
  volume_ = 0;
  index_ = 0;
}

}  // namespace zov
