/*
 * Turns the settings of one apply into the property string that goes with the Windows Installer
 * call. FormMsiFolders comes first: it may create the data folder, shortens the paths and records
 * which need quotes, and BuildMsiCommandLine takes those results as they stand. Values that vary
 * go through MsiCommandLineProperty, which keeps each inside its own property. MsiSecretPairs
 * picks the secrets both for the command line and for the list of names to hide, so the two agree
 * when given the same pairs, while MaskSecretPairs prepares pairs for display.
 */
#include "install/windowsinstaller/InstallerCommandLine.h"

#include <vector>

#include "engine/core/EngineCache.h"
#include "engine/core/VariableStore.h"
#include "install/windowsinstaller/InstallerApply.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

bool HasBlank(const std::wstring& text) { return text.find(L' ') != std::wstring::npos; }

// The length of the drive part: "C:" or "\\server\share".
size_t DrivePartLength(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return 2;
  if (path.compare(0, 2, L"\\\\") != 0) return 0;
  // The search starts after the two leading backslashes. For "\\srv\share\Setup\" the server ends
  // at 5 and the share at 11, so 11 is returned and the rest, "\Setup\", keeps its leading
  // backslash.
  const size_t server = path.find(L'\\', 2);
  if (server == std::wstring::npos) return path.size();
  const size_t share = path.find(L'\\', server + 1);
  return share == std::wstring::npos ? path.size() : share;
}

}  // namespace

std::wstring ShortFolderForm(const std::wstring& folder, bool& needsQuotes) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD got = GetShortPathNameW(folder.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // On success the call returns the length without the terminator, but for a small buffer the size
  // it needs. A result not below the buffer size therefore means nothing usable was written yet.
  if (got >= buffer.size()) {
    buffer.resize(got + 1);
    got = GetShortPathNameW(folder.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  }
  if (got == 0 || got >= buffer.size()) {
    needsQuotes = true;
    return folder;
  }
  const std::wstring shortForm = AppendTrailingBackslash(std::wstring(buffer.data(), got));
  // A short form can still hold a blank, for instance on a volume that keeps no 8.3 names, so the
  // result is tested rather than assumed.
  needsQuotes = HasBlank(shortForm);
  return shortForm;
}

std::wstring MediaPackagePathOf(const std::wstring& dataFolder) {
  // The trailing backslash has to go first, or the folder itself would count as its own parent.
  // "C:\Setup\Data\" gives "C:\Setup\", and without the drive "\Setup\".
  const std::wstring parent = AppendTrailingBackslash(ExtractFilePath(StripTrailingBackslash(dataFolder)));
  return parent.substr(DrivePartLength(parent));
}

TMsiFolders FormMsiFolders(const TMsiApplySettings& settings) {
  TMsiFolders folders;
  folders.MsiFolder = ShortFolderForm(AppendTrailingBackslash(ExtractFilePath(settings.PackagePath)),
                                      folders.QuoteMsiFolder);
  folders.DataFolder = settings.DataFolder;
  // Creation has to precede the shortening below, because only an existing folder has a short
  // form. The package's extension decides here, not the Patch flag.
  if (!SameText(ExtractFileExtNoDot(settings.PackagePath), L"msp") && !folders.DataFolder.empty() &&
      !DirectoryExistsAttr(folders.DataFolder))
    ForceDirectoriesEx(folders.DataFolder);
  // Starts as true so that a folder that still does not exist, and so keeps its long form, is
  // quoted.
  bool dataQuotes = true;
  if (DirectoryExistsAttr(folders.DataFolder)) folders.DataFolder = ShortFolderForm(folders.DataFolder, dataQuotes);
  bool patchQuotes = false;
  folders.PatchSourceFolder = settings.PatchSourceFolder;
  if (settings.Patch) {
    patchQuotes = true;
    if (DirectoryExistsAttr(folders.PatchSourceFolder))
      folders.PatchSourceFolder = ShortFolderForm(folders.PatchSourceFolder, patchQuotes);
  }
  // One flag serves both folders: if either needs quotes, both get them, which does not change a
  // value that could do without.
  folders.QuoteDataFolder = dataQuotes || patchQuotes;
  // Taken from the data folder after its shortening, so QuoteDataFolder covers this path too.
  folders.MediaPackagePath = MediaPackagePathOf(folders.DataFolder);
  return folders;
}

std::wstring MsiCommandLineProperty(const std::wstring& name, const std::wstring& value, bool quoted) {
  const bool mustQuote = quoted || value.find_first_of(L" \t\"") != std::wstring::npos;
  // The closing blank separates properties, so callers can append results directly. With quotes, a
  // value a"b under the name N becomes N="a""b" and a blank.
  if (!mustQuote) return name + L"=" + value + L" ";
  return name + L"=\"" + ReplaceAll(value, L"\"", L"\"\"") + L"\" ";
}

std::wstring BuildMsiCommandLine(const TMsiApplySettings& settings, const TMsiFolders& folders, bool installed,
                                 bool hasAdvertiseFolder, const std::wstring& hidden) {
  std::wstring line = TextToBool(GetVariable(L"ALLUSERS")) ? L"ALLUSERS=1 " : L"ALLUSERS=\"\" ";
  if (TextToBool(GetVariable(L"ZOVA_DISABLE_ROLLBACK"))) line += L"DISABLEROLLBACK=1 ";
  if (TextToBool(GetVariable(L"ZOVA_DISABLE_VISTA_RESTART_MANAGER"))) line += L"MSIRESTARTMANAGERCONTROL=Disable ";
  const bool install = settings.Install || settings.Maintenance;
  if (settings.Patch) {
    line = L"ADDLOCAL=ALL " + line;
    line += MsiCommandLineProperty(L"SRCDIR", folders.PatchSourceFolder, folders.QuoteDataFolder);
    line += MsiCommandLineProperty(L"SRCDIREX", folders.PatchSourceFolder, folders.QuoteDataFolder);
  } else {
    if (install) {
      line += L"ARPSYSTEMCOMPONENT=1 ARPNOREMOVE=1 ARPNOMODIFY=1 ARPNOREPAIR=1 ";
      line += MsiCommandLineProperty(L"ARPINSTALLLOCATION", settings.InstallLocation, true);
      // An earlier maintenance run only advertised the features, and REINSTALL acts only on
      // features already installed; ADDLOCAL=ALL is what brings them onto the machine in that
      // case.
      if (installed)
        line = (hasAdvertiseFolder ? L"ADDLOCAL=ALL ADVERTISE=\"\" " : L"REINSTALL=ALL REINSTALLMODE=vomus ") + line;
      else
        line = (settings.Maintenance ? L"ADVERTISE=ALL " : L"ADDLOCAL=ALL ") + line;
    } else {
      line = L"REMOVE=ALL " + line;
    }
    line += MsiCommandLineProperty(L"SRCDIR", folders.DataFolder, folders.QuoteDataFolder);
    // Two folders form one value, so a need for quotes in either one quotes the whole.
    line += MsiCommandLineProperty(L"SOURCELIST", folders.DataFolder + L";" + folders.MsiFolder,
                                   folders.QuoteMsiFolder || folders.QuoteDataFolder);
    line += MsiCommandLineProperty(L"MEDIAPACKAGEPATH", folders.MediaPackagePath, folders.QuoteDataFolder);
    // Keeps Windows Installer from restarting the machine itself or asking to.
    line += L"REBOOT=R ";
  }
  // Secrets are given at the call only: neither the property file nor the package's own
  // table (which Windows Installer caches) holds them.
  TStringList secrets = MsiSecretPairs(settings.PropertyPairs, settings.VariablePairs);
  for (int i = 0; i + 1 < secrets.Count(); i += 2) line += MsiCommandLineProperty(secrets[i], secrets[i + 1], true);
  // Only the list is wiped. The returned line still carries the secret values, so it must not be
  // logged as it is.
  secrets.WipeAndClear();
  if (!hidden.empty()) line += MsiCommandLineProperty(L"MsiHiddenProperties", hidden, true);
  return line;
}

TStringList MsiSecretPairs(const std::wstring& propertyPairs, const std::wstring& variablePairs) {
  TStringList secrets;
  const auto collect = [&secrets](const std::wstring& pairs, bool (*isSecret)(std::wstring_view)) {
    TStringList items;
    items.SetCommaText(pairs);
    for (int i = 0; i + 1 < items.Count(); i += 2) {
      if (!isSecret(items[i]) || IsReservedMsiProperty(items[i])) continue;
      // Names sit at even indexes and values at odd ones, so the parity of the hit tells a name
      // from a value that happens to read the same.
      const int at = secrets.IndexOf(items[i]);
      // The last value given for a name is the one that counts, as in the package's table.
      if (at >= 0 && at % 2 == 0) {
        secrets.Put(at + 1, items[i + 1]);
      } else {
        secrets.Add(items[i]);
        secrets.Add(items[i + 1]);
      }
    }
    items.WipeAndClear();
  };
  // Variables go first, so a property of the same name replaces their value: A=1 here and A=2 from
  // the properties leave the single pair A, 2.
  collect(variablePairs, &IsSecretVariable);
  collect(propertyPairs, &IsSecretProperty);
  return secrets;
}

std::wstring MsiHiddenPropertyNames(const std::wstring& propertyPairs, const std::wstring& variablePairs) {
  TStringList secrets = MsiSecretPairs(propertyPairs, variablePairs);
  std::wstring joined;
  for (int i = 0; i + 1 < secrets.Count(); i += 2) joined += (joined.empty() ? L"" : L";") + secrets[i];
  secrets.WipeAndClear();
  return joined;
}

std::wstring MaskSecretPairs(const std::wstring& pairs, bool (*isSecret)(std::wstring_view name)) {
  TStringList items;
  items.SetCommaText(pairs);
  bool masked = false;
  for (int i = 0; i + 1 < items.Count(); i += 2) {
    const std::wstring shown =
        isSecret(items[i]) ? std::wstring(MaskedValue) : OutgoingVariableValue(items[i], items[i + 1]);
    // Unchanged values do not count as masked, so pairs with nothing to hide are returned exactly
    // as given instead of being rebuilt by CommaText.
    if (shown == items[i + 1]) continue;
    items.Put(i + 1, shown);
    masked = true;
  }
  return masked ? items.CommaText() : pairs;
}

}  // namespace zov
