#include "install/windowsinstaller/PackageEdits.h"

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/InterpreterServices.h"
#include "engine/system/ComRegistration.h"
#include "platform/classes/SysUtils.h"
#include "platform/msi/InstalledProducts.h"
#include "platform/msi/WindowsInstaller.h"

namespace zov {

std::wstring EditedPackagePath;
bool NewInstanceRequested = false;
bool ComponentIdsRegenerated = false;

namespace {

constexpr std::wstring_view kNewLine = L"$NEWLINE$";
// Packages and their custom actions read a quote in a queued value as this mark.
constexpr std::wstring_view kQuoteMark = L"$QUOTE$";

// Summary information properties of a package.
constexpr UINT kTemplateProperty = 7;
constexpr UINT kPackageCodeProperty = 9;
constexpr UINT kWordCountProperty = 15;

// Component attributes: a 64-bit component, and the mark of one that stays 32-bit.
constexpr int kComponent64Bit = 0x100;
constexpr int kComponentKeeps32Bit = 0x200;

// The queue: names, and values with their line breaks as "$NEWLINE$", side by side.
TStringList& QueuedNames() {
  static TStringList names;
  return names;
}
TStringList& QueuedValues() {
  static TStringList values;
  return values;
}

// A package database opened for one edit. Every step is its own view, and a step that fails
// is skipped: the rest of the edit still goes in when it is committed.
class TPackageDatabase {
 public:
  explicit TPackageDatabase(const std::wstring& path) : path_(path) {
    const auto open = MsiApi().OpenDatabase;
    if (!open || path.empty()) return;
    MSIHANDLE opened = 0;
    // Opened direct, not transacted: the package is the run's own copy in its support folder,
    // which nothing else uses before the installer gets it, so nothing needs the old content
    // while the edit goes on. A transacted storage keeps the changed sectors in a scratch file
    // of the user's temporary folder (one the user may change while an elevated run edits)
    // and copies them back at the commit; for a large package that costs about three times
    // the direct edit.
    if (open(path.c_str(), MSIDBOPEN_DIRECT, &opened) == ERROR_SUCCESS) database_.reset(opened);
  }

  bool IsOpen() const { return static_cast<bool>(database_); }
  MSIHANDLE Handle() const { return database_.get(); }
  const std::wstring& Path() const { return path_; }

  // Runs Sql with its "?" markers bound, in order, to Values (stored as given).
  bool Run(const wchar_t* sql, std::initializer_list<std::wstring> values) const {
    return RunOn(database_.get(), sql, values);
  }

  // Runs Sql with its markers bound to Values on an open database.
  static bool RunOn(MSIHANDLE database, const wchar_t* sql, std::initializer_list<std::wstring> values) {
    const TMsiApi& api = MsiApi();
    if (!database || !api.DatabaseOpenView || !api.ViewExecute || !api.ViewClose) return false;
    TMsiHandle parameters;
    if (values.size() > 0) {
      if (!api.CreateRecord || !api.RecordSetString) return false;
      parameters.reset(api.CreateRecord(static_cast<UINT>(values.size())));
      if (!parameters) return false;
      UINT field = 1;
      for (const std::wstring& value : values)
        if (api.RecordSetString(parameters.get(), field++, value.c_str()) != ERROR_SUCCESS) return false;
    }
    TMsiHandle view;
    if (api.DatabaseOpenView(database, sql, view.put()) != ERROR_SUCCESS) return false;
    const bool executed = api.ViewExecute(view.get(), parameters.get()) == ERROR_SUCCESS;
    api.ViewClose(view.get());
    return executed;
  }

  // Every row Sql selects is given to Edit, and written back when Edit changed it. False when
  // the rows could not be read at all.
  static bool UpdateRowsOn(MSIHANDLE database, const wchar_t* sql, const std::function<bool(MSIHANDLE row)>& edit) {
    const TMsiApi& api = MsiApi();
    if (!database || !api.DatabaseOpenView || !api.ViewExecute || !api.ViewFetch || !api.ViewModify ||
        !api.ViewClose)
      return false;
    TMsiHandle view;
    if (api.DatabaseOpenView(database, sql, view.put()) != ERROR_SUCCESS) return false;
    if (api.ViewExecute(view.get(), 0) != ERROR_SUCCESS) {
      api.ViewClose(view.get());
      return false;
    }
    for (;;) {
      TMsiHandle row;
      if (api.ViewFetch(view.get(), row.put()) != ERROR_SUCCESS) break;
      bool changed = false;
      try {
        changed = edit(row.get());
      } catch (const Exception&) {
        changed = false;
      }
      if (changed) api.ViewModify(view.get(), MSIMODIFY_UPDATE, row.get());
    }
    api.ViewClose(view.get());
    return true;
  }

  // The summary information of the database, opened for changes.
  TMsiHandle Summary() const {
    TMsiHandle summary;
    const auto get = MsiApi().GetSummaryInformation;
    if (database_ && get) {
      MSIHANDLE opened = 0;
      if (get(database_.get(), nullptr, 20, &opened) == ERROR_SUCCESS) summary.reset(opened);
    }
    return summary;
  }

  static bool SetSummaryText(MSIHANDLE summary, UINT property, const std::wstring& text) {
    const auto set = MsiApi().SummaryInfoSetProperty;
    return summary && set && set(summary, property, VT_LPSTR, 0, nullptr, text.c_str()) == ERROR_SUCCESS;
  }

  static bool SetSummaryInteger(MSIHANDLE summary, UINT property, int value) {
    const auto set = MsiApi().SummaryInfoSetProperty;
    return summary && set && set(summary, property, VT_I4, value, nullptr, nullptr) == ERROR_SUCCESS;
  }

  // The text of a summary property; empty when it cannot be read.
  static std::wstring SummaryText(MSIHANDLE summary, UINT property) {
    const auto get = MsiApi().SummaryInfoGetProperty;
    if (!summary || !get) return {};
    std::wstring text(260, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UINT type = 0;
      INT number = 0;
      FILETIME time = {};
      DWORD size = static_cast<DWORD>(text.size());
      const UINT result = get(summary, property, &type, &number, &time, text.data(), &size);
      if (result == ERROR_SUCCESS) {
        if (type != VT_LPSTR) return {};
        text.resize(size < text.size() ? size : text.size() - 1);
        return text;
      }
      if (result != ERROR_MORE_DATA) return {};
      text.assign(static_cast<size_t>(size) + 1, L'\0');
    }
    return {};
  }

  // The integer of a summary property; false when it has none.
  static bool SummaryInteger(MSIHANDLE summary, UINT property, int& value) {
    const auto get = MsiApi().SummaryInfoGetProperty;
    if (!summary || !get) return false;
    UINT type = 0;
    FILETIME time = {};
    DWORD size = 0;
    return get(summary, property, &type, &value, &time, nullptr, &size) == ERROR_SUCCESS && type == VT_I4;
  }

  static bool Persist(MSIHANDLE summary) {
    const auto persist = MsiApi().SummaryInfoPersist;
    return summary && persist && persist(summary) == ERROR_SUCCESS;
  }

  bool Commit() const {
    const auto commit = MsiApi().DatabaseCommit;
    return database_ && commit && commit(database_.get()) == ERROR_SUCCESS;
  }

 private:
  std::wstring path_;
  TMsiHandle database_;
};

// New codes for every component; false when the components could not be read.
bool RenewComponentIds(MSIHANDLE database) {
  return TPackageDatabase::UpdateRowsOn(database, L"SELECT `ComponentId` FROM `Component`", [](MSIHANDLE row) {
    const auto set = MsiApi().RecordSetString;
    return set && set(row, 1, NewGuidTextUpper().c_str()) == ERROR_SUCCESS;
  });
}

// A new instance is a new package of a new product: its package code is the instance's
// revision code and its "ProductCode" the instance's product code.
void WriteNewInstanceIdentity(const TPackageDatabase& package) {
  const TMsiHandle summary = package.Summary();
  if (TPackageDatabase::SetSummaryText(summary.get(), kPackageCodeProperty, ScriptValues.RevisionCode))
    TPackageDatabase::Persist(summary.get());
  package.Run(L"UPDATE `Property` SET `Value` = ? WHERE `Property` = ?", {ScriptValues.ProductCode, L"ProductCode"});
}

// Inserting fails when the property is already there; the update then sets it.
void WriteProperty(const TPackageDatabase& package, const std::wstring& name, const std::wstring& value) {
  package.Run(L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", {name, value});
  package.Run(L"UPDATE `Property` SET `Value` = ? WHERE `Property` = ?", {value, name});
}

struct TPlatformTemplate {
  const wchar_t* bitness;
  const wchar_t* platform;
};
constexpr TPlatformTemplate kPlatforms[] = {{L"Win32", L"Intel"}, {L"ia64", L"Intel64"}, {L"x64", L"x64"}};

// One update of a triplet list: the text of line Line of each group (1 or 2) set where the key
// (line 0) matches.
struct TTextUpdate {
  const wchar_t* sql;
  int line;
};

void UpdateTextsByKey(const std::wstring& packagePath, const TStringList& triplets,
                      std::initializer_list<TTextUpdate> updates) {
  // Nothing to write is no commit: a commit rewrites the whole file, its cabinet included.
  if (triplets.Count() < 3) return;
  const TPackageDatabase package(packagePath);
  if (!package.IsOpen()) return;
  // An incomplete group at the end is no triplet.
  for (int i = 0; i + 2 < triplets.Count(); i += 3)
    for (const TTextUpdate& update : updates) package.Run(update.sql, {triplets[i + update.line], triplets[i]});
  package.Commit();
}

}  // namespace

void QueueMsiProperty(const std::wstring& name, const std::wstring& value) {
  QueuedNames().Add(name);
  QueuedValues().Add(ReplaceAll(value, L"\r\n", kNewLine));
}

const TStringList& QueuedMsiProperties() {
  static TStringList pairs;
  pairs.Clear();
  for (int i = 0; i < QueuedNames().Count(); ++i) {
    pairs.Add(QueuedNames()[i]);
    pairs.Add(QueuedValues()[i]);
  }
  return pairs;
}

namespace {

// Takes the queue: it is used once, whether or not a package takes it.
void TakeQueue(TStringList& names, TStringList& values) {
  names.Assign(std::move(QueuedNames()));
  values.Assign(std::move(QueuedValues()));
  QueuedNames().Clear();
  QueuedValues().Clear();
}

// Writes the taken queue into the open package. Whether the package changed; Renewed tells
// whether its component codes did.
bool WriteQueueInto(const TPackageDatabase& package, TStringList& names, TStringList& values, bool& renewed) {
  renewed = false;
  if (NewInstanceRequested && !ComponentIdsRegenerated) renewed = RenewComponentIds(package.Handle());
  for (int i = 0; i < names.Count(); ++i) {
    if (i == names.Count() - 1 && NewInstanceRequested) {
      WriteNewInstanceIdentity(package);
      EditedPackagePath = package.Path();
    }
    // Windows Installer caches the package with its table: a secret is given at the call.
    if (IsSecretProperty(names[i])) continue;
    WriteProperty(package, names[i], ReplaceAll(ReplaceAll(values[i], kNewLine, L"\r\n"), L"'", kQuoteMark));
  }
  values.WipeAndClear();
  return names.Count() > 0 || renewed;
}

}  // namespace

void WriteQueuedMsiProperties(const std::wstring& packagePath) {
  TStringList names, values;
  TakeQueue(names, values);
  const TPackageDatabase package(packagePath);
  if (!package.IsOpen()) return;
  bool renewed = false;
  WriteQueueInto(package, names, values, renewed);
  if (package.Commit() && renewed) ComponentIdsRegenerated = true;
}

void RegenerateComponentIds(unsigned long database) {
  if (RenewComponentIds(database)) ComponentIdsRegenerated = true;
}

namespace {

// The platform template and the components' bits for the target bitness, in the open package;
// whether it changed.
bool SetPlatformTemplateIn(const TPackageDatabase& package, const std::wstring& bitness) {
  const TMsiHandle summary = package.Summary();
  const std::wstring text = TPackageDatabase::SummaryText(summary.get(), kTemplateProperty);
  const size_t separator = text.find(L';');
  std::wstring platform = text.substr(0, separator);
  const std::wstring languages = separator == std::wstring::npos ? std::wstring() : text.substr(separator + 1);

  bool matched = false;
  for (const TPlatformTemplate& known : kPlatforms)
    if (bitness == known.bitness) {
      matched = platform == known.platform;
      platform = known.platform;
    }
  // A package already made for the target is left as it is: a commit rewrites the whole file,
  // its cabinet included.
  if (matched) return false;
  // A template that cannot be read is not written back without its languages.
  if (!text.empty() && TPackageDatabase::SetSummaryText(summary.get(), kTemplateProperty, platform + L";" + languages))
    TPackageDatabase::Persist(summary.get());

  const bool to32Bit = bitness == L"Win32";
  TPackageDatabase::UpdateRowsOn(package.Handle(), L"SELECT `Attributes` FROM `Component`", [to32Bit](MSIHANDLE row) {
    const TMsiApi& api = MsiApi();
    if (!api.RecordGetInteger || !api.RecordSetInteger) return false;
    int attributes = api.RecordGetInteger(row, 1);
    if (attributes == static_cast<int>(MSI_NULL_INTEGER)) return false;
    const bool keeps32Bit = (attributes & kComponentKeeps32Bit) != 0;
    attributes &= ~kComponentKeeps32Bit;
    if (keeps32Bit || to32Bit)
      attributes &= ~kComponent64Bit;
    else
      attributes |= kComponent64Bit;
    return api.RecordSetInteger(row, 1, attributes) == ERROR_SUCCESS;
  });
  return true;
}

// The word count 8 in the open package; whether it changed.
bool SetWordCountIn(const TPackageDatabase& package) {
  const TMsiHandle summary = package.Summary();
  int wordCount = 0;
  if (TPackageDatabase::SummaryInteger(summary.get(), kWordCountProperty, wordCount) && wordCount == 8) return false;
  if (TPackageDatabase::SetSummaryInteger(summary.get(), kWordCountProperty, 8)) TPackageDatabase::Persist(summary.get());
  return true;
}

// One edit of the open package: one that raises leaves the others to go in.
template <class Edit>
bool TryEdit(Edit&& edit) {
  try {
    return edit();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void SetMsiPlatformTemplate(const std::wstring& packagePath, const std::wstring& bitness) {
  const TPackageDatabase package(packagePath);
  if (package.IsOpen() && SetPlatformTemplateIn(package, bitness)) package.Commit();
}

void SetMsiWordCount(const std::wstring& packagePath) {
  const TPackageDatabase package(packagePath);
  if (package.IsOpen() && SetWordCountIn(package)) package.Commit();
}

void EditPackageForApply(const std::wstring& packagePath, const std::wstring& bitness, bool withQueue) {
  TStringList names, values;
  if (withQueue) TakeQueue(names, values);
  const TPackageDatabase package(packagePath);
  if (!package.IsOpen()) return;
  bool renewed = false;
  bool changed = withQueue && TryEdit([&] { return WriteQueueInto(package, names, values, renewed); });
  changed = TryEdit([&] { return SetPlatformTemplateIn(package, bitness); }) || changed;
  changed = TryEdit([&] { return SetWordCountIn(package); }) || changed;
  if (changed && package.Commit() && renewed) ComponentIdsRegenerated = true;
}

void UpdateMsiShortcutTexts(const std::wstring& packagePath, const TStringList& triplets) {
  UpdateTextsByKey(packagePath, triplets,
                   {{L"UPDATE `Shortcut` SET `Name` = ? WHERE `Directory_` = ?", 1},
                    {L"UPDATE `Shortcut` SET `Description` = ? WHERE `Directory_` = ?", 2}});
}

void UpdateMsiProgIdTexts(const std::wstring& packagePath, const TStringList& triplets) {
  UpdateTextsByKey(packagePath, triplets,
                   {{L"UPDATE `ProgId` SET `Description` = ? WHERE `ProgId` = ?", 2},
                    {L"UPDATE `ProgId` SET `ProgId` = ? WHERE `ProgId` = ?", 1}});
}

bool ProductPackageCodeIs(const std::wstring& productCode, const std::wstring& packageCode) {
  return InstalledPackageCodeIs(productCode, packageCode);
}

namespace {

// Build-time statements queue their installer properties here.
const bool propertyQueueBound = [] {
  InterpreterServices().QueueInstallerProperty = [](const std::wstring& name, const std::wstring& value) {
    QueueMsiProperty(name, value);
  };
  return true;
}();

}  // namespace

}  // namespace zov
