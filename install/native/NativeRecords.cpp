// STAND-IN: BuildNativeRecord is replaced by the records' own file; the codec and the group
// reader below are what it keeps or rewrites.
#include "install/native/NativeRecords.h"

#include "platform/classes/SysUtils.h"

namespace zov {

TStringList NativeRecordPrefix;

std::wstring BuildNativeRecord(const std::wstring& mode, const TParameterLists&, const THashedStringList&, int) {
  throw Exception(L"stand-in: BuildNativeRecord " + mode);
}

std::wstring NativeRecordText(const TStringList& fields) { return fields.CommaText(); }

TStringList NativeRecordFields(std::wstring_view record) {
  TStringList fields;
  fields.SetCommaText(record);
  return fields;
}

bool NativeFieldIsTrue(std::wstring_view field) { return SameText(field, L"TRUE") || field == L"-1"; }

std::vector<TFileHeaderPair> FileHeaderGroupPairs(std::wstring_view commandId) {
  std::vector<TFileHeaderPair> pairs;
  const int count = FileHeaderGroups.Count();
  for (int i = 0; i + 1 < count; ++i) {
    if (FileHeaderGroups[i] != commandId || FileHeaderGroups[i + 1] != L"NEWHEADER") continue;
    for (int j = i + 2; j + 1 < count && FileHeaderGroups[j] != L"NEWHEADER"; j += 2)
      pairs.push_back({FileHeaderGroups[j], FileHeaderGroups[j + 1]});
    break;
  }
  return pairs;
}

}  // namespace zov
