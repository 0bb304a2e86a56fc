// A small Windows Installer package database that a test makes itself through msi.dll (tables,
// rows and summary information), and readers of what a package holds afterwards.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/msi/WindowsInstaller.h"

namespace zov::testfixtures {

// The standard columns of the tables the engine edits (only those it reads or writes, and the
// keys).
inline constexpr const wchar_t* kPropertyTable =
    L"CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL LOCALIZABLE "
    L"PRIMARY KEY `Property`)";
inline constexpr const wchar_t* kComponentTable =
    L"CREATE TABLE `Component` (`Component` CHAR(72) NOT NULL, `ComponentId` CHAR(38), `Directory_` CHAR(72) "
    L"NOT NULL, `Attributes` SHORT NOT NULL, `Condition` CHAR(255), `KeyPath` CHAR(72) PRIMARY KEY `Component`)";
inline constexpr const wchar_t* kShortcutTable =
    L"CREATE TABLE `Shortcut` (`Shortcut` CHAR(72) NOT NULL, `Directory_` CHAR(72) NOT NULL, `Name` CHAR(128) "
    L"NOT NULL LOCALIZABLE, `Component_` CHAR(72) NOT NULL, `Target` CHAR(72) NOT NULL, `Description` CHAR(255) "
    L"LOCALIZABLE PRIMARY KEY `Shortcut`)";
inline constexpr const wchar_t* kProgIdTable =
    L"CREATE TABLE `ProgId` (`ProgId` CHAR(255) NOT NULL, `ProgId_Parent` CHAR(255), `Class_` CHAR(38), "
    L"`Description` CHAR(255) LOCALIZABLE, `Icon_` CHAR(72), `IconIndex` SHORT PRIMARY KEY `ProgId`)";

// A record of the values for the "?" markers of a statement (none without values).
inline TMsiHandle PackageSqlParameters(std::initializer_list<std::wstring> values) {
  TMsiHandle parameters;
  if (values.size() == 0) return parameters;
  parameters.reset(MsiApi().CreateRecord(static_cast<UINT>(values.size())));
  UINT field = 1;
  for (const std::wstring& value : values) MsiApi().RecordSetString(parameters.get(), field++, value.c_str());
  return parameters;
}

// Runs Sql on an open database with its "?" markers bound to Values; false when a step fails.
inline bool RunPackageSql(MSIHANDLE database, const std::wstring& sql, std::initializer_list<std::wstring> values = {}) {
  TMsiApi& api = MsiApi();
  const TMsiHandle parameters = PackageSqlParameters(values);
  TMsiHandle view;
  if (api.DatabaseOpenView(database, sql.c_str(), view.put()) != ERROR_SUCCESS) return false;
  const bool executed = api.ViewExecute(view.get(), parameters.get()) == ERROR_SUCCESS;
  api.ViewClose(view.get());
  return executed;
}

// A package being made: tables created, rows inserted and summary information set, then
// committed by Commit (or when it goes).
class TTestPackage {
 public:
  explicit TTestPackage(const std::wstring& path) {
    EXPECT_EQ(MsiApi().OpenDatabase(path.c_str(), MSIDBOPEN_CREATE, database_.put()),
              static_cast<UINT>(ERROR_SUCCESS))
        << WideToUtf8(path);
  }
  ~TTestPackage() { Commit(); }
  TTestPackage(const TTestPackage&) = delete;
  TTestPackage& operator=(const TTestPackage&) = delete;

  void Run(const std::wstring& sql, std::initializer_list<std::wstring> values = {}) {
    EXPECT_TRUE(RunPackageSql(database_.get(), sql, values)) << WideToUtf8(sql);
  }
  void Summary(UINT property, const std::wstring& text) {
    TMsiHandle summary = OpenSummary();
    EXPECT_EQ(MsiApi().SummaryInfoSetProperty(summary.get(), property, VT_LPSTR, 0, nullptr, text.c_str()),
              static_cast<UINT>(ERROR_SUCCESS));
    MsiApi().SummaryInfoPersist(summary.get());
  }
  void Summary(UINT property, int value) {
    TMsiHandle summary = OpenSummary();
    EXPECT_EQ(MsiApi().SummaryInfoSetProperty(summary.get(), property, VT_I4, value, nullptr, nullptr),
              static_cast<UINT>(ERROR_SUCCESS));
    MsiApi().SummaryInfoPersist(summary.get());
  }
  void Commit() {
    if (!database_) return;
    EXPECT_EQ(MsiApi().DatabaseCommit(database_.get()), static_cast<UINT>(ERROR_SUCCESS));
    database_.reset();
  }

 private:
  TMsiHandle OpenSummary() {
    TMsiHandle summary;
    MsiApi().GetSummaryInformation(database_.get(), nullptr, 20, summary.put());
    return summary;
  }
  TMsiHandle database_;
};

// The rows a query gives, each row its first Fields fields as text (integers in decimal), sorted
// (Wine's ORDER BY follows its string pool, not the texts); empty when the package or the query
// cannot be opened.
inline std::vector<std::vector<std::wstring>> PackageRows(const std::wstring& path, const std::wstring& sql,
                                                          UINT fields,
                                                          std::initializer_list<std::wstring> values = {}) {
  std::vector<std::vector<std::wstring>> rows;
  TMsiApi& api = MsiApi();
  TMsiHandle database;
  if (api.OpenDatabase(path.c_str(), MSIDBOPEN_READONLY, database.put()) != ERROR_SUCCESS) return rows;
  const TMsiHandle parameters = PackageSqlParameters(values);
  TMsiHandle view;
  if (api.DatabaseOpenView(database.get(), sql.c_str(), view.put()) != ERROR_SUCCESS) return rows;
  if (api.ViewExecute(view.get(), parameters.get()) != ERROR_SUCCESS) return rows;
  for (;;) {
    TMsiHandle row;
    if (api.ViewFetch(view.get(), row.put()) != ERROR_SUCCESS) break;
    rows.emplace_back();
    for (UINT field = 1; field <= fields; ++field) rows.back().push_back(MsiRecordText(row.get(), field));
  }
  api.ViewClose(view.get());
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The package summary properties the tests read and set.
inline constexpr UINT kSummaryTemplate = 7, kSummaryPackageCode = 9, kSummaryPageCount = 14, kSummaryWordCount = 15;

// Summary property Property of the package as text (integers in decimal); empty when missing.
inline std::wstring PackageSummary(const std::wstring& path, UINT property) {
  TMsiApi& api = MsiApi();
  TMsiHandle summary;
  if (api.GetSummaryInformation(0, path.c_str(), 0, summary.put()) != ERROR_SUCCESS) return {};
  UINT type = 0;
  INT number = 0;
  FILETIME time = {};
  wchar_t text[512] = {};
  DWORD size = 512;
  if (api.SummaryInfoGetProperty(summary.get(), property, &type, &number, &time, text, &size) != ERROR_SUCCESS)
    return {};
  if (type == VT_I2 || type == VT_I4) return IntToStr(number);
  return type == VT_LPSTR ? std::wstring(text) : std::wstring();
}

}  // namespace zov::testfixtures
