// Native records: the flat list of text fields that a build-time statement becomes in native
// mode, read back by position by the native actions. A record is the comma text of its fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "platform/classes/StringList.h"

namespace zov {

// The first fields of the record of the running statement, set by its handler just before it
// hands the statement over (seven kinds); the other kinds start empty.
extern TStringList NativeRecordPrefix;

// The record of statement Mode (its index counting from 1); empty for the modes "UNINSTALL",
// "DELAYEDINSTALL", "ROLLBACK" and for a name that is no native statement.
std::wstring BuildNativeRecord(const std::wstring& mode, const TParameterLists& parameterLists,
                               const TPackedStringList& guidList, int statementIndex);

// The comma text of Fields, and the fields of a comma text.
std::wstring NativeRecordText(const TStringList& fields);
TStringList NativeRecordFields(std::wstring_view record);

// A boolean field: "TRUE" in any letter case, or "-1".
bool NativeFieldIsTrue(std::wstring_view field);

// One file of a command's group in FileHeaderGroups: the source path relative to DataFolder,
// and the kind's value (a subfolder, an assembly's display name, a driver's setup library).
struct TFileHeaderPair {
  std::wstring Source;
  std::wstring Value;
};
// The group of CommandId; empty when the id is missing or its group has no pairs.
std::vector<TFileHeaderPair> FileHeaderGroupPairs(std::wstring_view commandId);

}  // namespace zov
