// Native records: what each of the fourteen statement kinds becomes in native mode, field by
// field, and the comma-text codec the executor reads them back with.
#include "install/native/NativeRecords.h"

#include <functional>

#include "engine/core/VariableStore.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

TStringList NativeRecordPrefix;

namespace {

// The parameters of the statement whose record is being built.
class TRecordParameters {
 public:
  // The lists are held by reference, so they must outlive this object; BuildNativeRecord makes it
  // as a temporary for one Build call.
  TRecordParameters(const TParameterLists& lists, std::wstring guid) : lists_(lists), guid_(std::move(guid)) {}
  std::wstring Raw(int n) const { return GetStatementParam(lists_, guid_, n); }
  std::wstring Expanded(int n) const { return ExpandVariables(Raw(n)); }
  std::wstring PathExpanded(int n) const { return ExpandPath(Raw(n)); }
  // The text before the first "|", the whole text when it has none.
  std::wstring Head(int n) const {
    const std::wstring text = Raw(n);
    return text.substr(0, text.find(L'|'));
  }

 private:
  const TParameterLists& lists_;
  std::wstring guid_;
};

// "[NAME]" becomes "$NAME$". Both users call this before ExpandVariables, so the expansion sees
// the dollar form; the other way round, the bracketed names would reach it unconverted.
std::wstring BracketsToDollars(std::wstring text) {
  for (wchar_t& c : text)
    if (c == L'[' || c == L']') c = L'$';
  return text;
}

// "4" names the root of the installation's scope: the machine's for all users.
std::wstring RegistryRootField(const std::wstring& parameter) {
  // The result has a bar even when the parameter has none: "3" gives "3|", while "4|PC" gives
  // "2|PC" if ALLUSERS is true and "1|PC" otherwise.
  const size_t bar = parameter.find(L'|');
  std::wstring code = parameter.substr(0, bar);
  const std::wstring machine = bar == std::wstring::npos ? std::wstring() : parameter.substr(bar + 1);
  if (code == L"4") code = TextToBool(GetVariable(L"ALLUSERS")) ? L"2" : L"1";
  return code + L"|" + machine;
}

using TFieldBuilder = std::function<void(const TRecordParameters& p, TStringList& fields)>;

struct TRecordKind {
  std::wstring_view Name;
  bool Prefix;
  TFieldBuilder Build;
};

// The order of the Add calls is the record layout. The fields are read back by position, so a
// field inserted in the middle shifts those after it and the reading side must change with it.
const std::vector<TRecordKind>& RecordKinds() {
  static const std::vector<TRecordKind> kinds = {
      {L"Write Registry", false,
       [](const TRecordParameters& p, TStringList& f) {
         f.Add(p.Raw(1) == L"10" ? L"TRUE" : L"FALSE");
         f.Add(RegistryRootField(p.Raw(2)));
         f.Add(p.PathExpanded(3));
         f.Add(p.PathExpanded(4));
         f.Add(p.PathExpanded(5));
         // Parameter 6 wins over 7. When neither is true, the text of parameter 7 itself goes into
         // the record as the type.
         if (NativeFieldIsTrue(p.Raw(6)))
           f.Add(L"STRING");
         else if (NativeFieldIsTrue(p.Raw(7)))
           f.Add(L"INTEGER");
         else
           f.Add(p.Raw(7));
       }},
      {L"Install Files", true,
       [](const TRecordParameters& p, TStringList& f) {
         f.Add(p.PathExpanded(3));
         // Parameter 8 is left out. Counted after the prefix, the path is field 0, parameters 4 to
         // 7 are fields 1 to 4, and 9 to 12 are fields 5 to 8.
         for (int n : {4, 5, 6, 7, 9, 10, 11, 12}) f.Add(p.Raw(n));
       }},
      {L"Create Folder", false, [](const TRecordParameters& p, TStringList& f) { f.Add(p.PathExpanded(1)); }},
      {L"Install Assembly", true,
       [](const TRecordParameters& p, TStringList& f) {
         f.Add(p.PathExpanded(3));
         f.Add(p.Raw(2));
       }},
      {L"Install Service", true,
       [](const TRecordParameters& p, TStringList& f) {
         f.Add(p.PathExpanded(2));
         for (int n : {7, 8, 11, 12}) f.Add(p.Raw(n));
         for (int n : {13, 14, 15}) f.Add(p.Expanded(n));
       }},
      {L"Control Service", true,
       [](const TRecordParameters& p, TStringList& f) {
         f.Add(p.PathExpanded(2));
         f.Add(p.Raw(3));
         // Parameter 5 goes in ahead of 4, so the field order differs from the parameter order
         // here.
         f.Add(p.Raw(5));
         f.Add(p.Raw(4));
       }},
      {L"Delete Files", false,
       [](const TRecordParameters& p, TStringList& f) {
         f.Add(p.PathExpanded(1));
         f.Add(p.Expanded(2));
       }},
      {L"Set Environment", false,
       [](const TRecordParameters& p, TStringList& f) {
         f.Add(p.Expanded(1));
         f.Add(p.Expanded(2));
         for (int n : {3, 4, 5, 6}) f.Add(p.Raw(n));
       }},
      {L"Edit INI File", false,
       [](const TRecordParameters& p, TStringList& f) {
         // The folder and the file name become one path: "C:\App" and "a.ini" give "C:\App\a.ini",
         // with or without a backslash on the folder.
         f.Add(AppendTrailingBackslash(p.PathExpanded(1)) + p.Expanded(2));
         for (int n : {4, 5, 6, 3}) f.Add(p.Expanded(n));
       }},
      {L"Create ODBC DSN", false,
       [](const TRecordParameters& p, TStringList& f) {
         f.Add(p.Expanded(1));
         f.Add(p.Expanded(2));
         f.Add(p.Raw(3));
         f.Add(ExpandVariables(BracketsToDollars(p.Raw(4))));
       }},
      {L"Copy/Move Local Files", false,
       [](const TRecordParameters& p, TStringList& f) {
         f.Add(p.PathExpanded(1));
         f.Add(p.Expanded(2));
         f.Add(p.PathExpanded(3));
         f.Add(p.Raw(5));
         // Only the part after the bar is kept, so "x|TRUE" yields "TRUE" and a text with no bar
         // yields "FALSE". It must land in field 4: CopyMoveSourceBytes reads it there for its
         // file search, with fields 0 and 1 as folder and pattern.
         const std::wstring subfolders = p.Raw(6);
         const size_t bar = subfolders.find(L'|');
         f.Add(bar == std::wstring::npos ? std::wstring(L"FALSE") : subfolders.substr(bar + 1));
         f.Add(p.PathExpanded(4));
       }},
      {L"Create Shortcut", true,
       [](const TRecordParameters& p, TStringList& f) {
         // The text is cut at the bar before it is expanded, so a bar brought in by a variable's
         // value cannot shorten the path.
         f.Add(ExpandPath(p.Head(7)));
         f.Add(p.Head(8));
         f.Add(p.Head(9));
       }},
      {L"Create File Type", true,
       [](const TRecordParameters& p, TStringList& f) {
         f.Add(p.Raw(6));
         f.Add(p.Raw(7));
       }},
      {L"Install ODBC Driver", true,
       [](const TRecordParameters& p, TStringList& f) {
         f.Add(p.Expanded(1));
         f.Add(p.PathExpanded(4));
         f.Add(ExpandVariables(BracketsToDollars(p.Raw(6))));
       }},
  };
  return kinds;
}

}  // namespace

std::wstring BuildNativeRecord(const std::wstring& mode, const TParameterLists& parameterLists,
                               const TPackedStringList& guidList, int statementIndex) {
  // In TNativeThread::Execute these modes work from the logs or the spool list, so there is no
  // single statement to build from.
  if (mode == L"UNINSTALL" || mode == L"DELAYEDINSTALL" || mode == L"ROLLBACK") return {};
  for (const TRecordKind& kind : RecordKinds()) {
    if (kind.Name != mode) continue;
    // Checked only once the name has matched, so an unknown mode with index 0 gives an empty
    // record instead of an exception. In a list of three, index 3 is the last valid one and reads
    // entry 2.
    if (statementIndex < 1 || statementIndex > guidList.Count())
      throw Exception(L"No statement " + IntToStr(statementIndex) + L" for the native record of " + mode);
    TStringList fields;
    // With two prefix entries, the first field added by Build lands at position 2. The prefix is
    // read as it stands now, so it must already belong to this statement.
    if (kind.Prefix)
      for (int i = 0; i < NativeRecordPrefix.Count(); ++i) fields.Add(NativeRecordPrefix[i]);
    kind.Build(TRecordParameters(parameterLists, guidList[statementIndex - 1]), fields);
    return NativeRecordText(fields);
  }
  return {};
}

std::wstring NativeRecordText(const TStringList& fields) { return fields.CommaText(); }

TStringList NativeRecordFields(std::wstring_view record) {
  TStringList fields;
  // Undoes NativeRecordText; the two must change together, because spooled records are written
  // with one and read with the other.
  fields.SetCommaText(record);
  return fields;
}

bool NativeFieldIsTrue(std::wstring_view field) { return SameText(field, L"TRUE") || field == L"-1"; }

// For the list A, NEWHEADER, x.dll, v, B, NEWHEADER, y.dll, w, asking for A matches at 0 and takes
// {x.dll, v} from 2. At 4 the following entry is NEWHEADER, so the walk ends before B is taken as
// a source.
std::vector<TFileHeaderPair> FileHeaderGroupPairs(std::wstring_view commandId) {
  std::vector<TFileHeaderPair> pairs;
  const int count = FileHeaderGroups.Count();
  for (int i = 0; i + 1 < count; ++i) {
    // The id counts only with NEWHEADER right behind it, so a source or value that happens to
    // equal the id does not start a group.
    if (FileHeaderGroups[i] != commandId || FileHeaderGroups[i + 1] != L"NEWHEADER") continue;
    // The next group's id stands before its "NEWHEADER": it ends this group too.
    for (int j = i + 2; j + 1 < count && FileHeaderGroups[j] != L"NEWHEADER" && FileHeaderGroups[j + 1] != L"NEWHEADER";
         j += 2)
      pairs.push_back({FileHeaderGroups[j], FileHeaderGroups[j + 1]});
    // Only the first group with this id is read; a later one with the same id is ignored.
    break;
  }
  return pairs;
}

}  // namespace zov
