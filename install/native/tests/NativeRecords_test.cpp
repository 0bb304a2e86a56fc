/*
 * Checks the text records that carry one statement's parameters to the native worker.
 * BuildNativeRecord finds the statement by its GUID, replaces variables, picks and reorders the
 * parameters its kind needs and writes them as comma text. NativeRecordFields splits such a text
 * again, and the codec tests hold the two directions together. Some kinds begin with fields taken
 * from the global NativeRecordPrefix, so that list has to be filled before the build and emptied
 * between tests. The last tests read the file pairs of a command from another global list.
 */
#include "install/native/NativeRecords.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

using ::testing::ElementsAreArray;

constexpr const wchar_t* kRecordGuid = L"{11111111-2222-3333-4444-555555555555}";

// Gives the record tests a small script in packed lists. Build may be called several times in one
// test, with the prefix list left for the test to fill.
class NativeRecordTest : public testfixtures::EngineStateFixture {
 protected:
  void TearDown() override {
    // The prefix is global and would otherwise lead the records of a later test.
    NativeRecordPrefix.Clear();
    testfixtures::EngineStateFixture::TearDown();
  }
  // The record of the second statement of a script whose first one is another statement, so
  // that the index really picks the GUID.
  std::wstring Build(const std::wstring& mode, const std::vector<std::wstring>& params) {
    // Both lists are refilled on each call; lists_ only points at lines_ and needs no change.
    guids_.Clear();
    lines_.Clear();
    guids_.Add(L"{other}");
    guids_.Add(kRecordGuid);
    // The lines hold a statement's GUID followed by its parameters. The first statement has one
    // parameter of its own, so a lookup that ignored the GUID would return "not this one".
    lines_.Add(L"{other}");
    lines_.Add(L"not this one");
    lines_.Add(kRecordGuid);
    for (const std::wstring& p : params) lines_.Add(p);
    // Statement numbers count from 1, so 2 picks kRecordGuid.
    return BuildNativeRecord(mode, lists_, guids_, 2);
  }
  TPackedStringList guids_, lines_;
  TParameterLists lists_{&lines_};
};

// One statement kind with its input and the fields expected. prefix is what is already in
// NativeRecordPrefix; where it reads "ignored", the kind must not take it over, which the missing
// field proves.
struct RecordCase {
  const char* name;
  std::wstring mode;
  std::vector<std::wstring> prefix;
  std::vector<std::wstring> params;
  std::vector<std::wstring> fields;
};

class RecordKindTest : public NativeRecordTest, public ::testing::WithParamInterface<RecordCase> {};

// The values are chosen to be awkward: V holds a blank, a comma and quotes, so it only survives if
// the record quotes it. Variables are replaced in the forms $T$ and [T], and a doubled backslash
// behind one shrinks to a single one: "$T$\\app" becomes "C:\Prog\app".
TEST_P(RecordKindTest, ParametersBecomeFields) {
  const RecordCase& c = GetParam();
  SetVariable(L"T", L"C:\\Prog", L"");
  SetVariable(L"V", L"a b, \"c\"", L"");
  SetVariable(L"HOST", L"db1", L"");
  SetVariable(L"ALLUSERS", L"TRUE", L"");
  // Kinds that use the prefix put it in front unchanged: for the assembly, CMD2 is followed by the
  // folder and then the flag, although the parameters have them the other way round.
  for (const std::wstring& field : c.prefix) NativeRecordPrefix.Add(field);
  // Some fields are derived and not copied. For the registry, 10 as first parameter gives TRUE
  // while 0 and 1 give FALSE, and the last two give the type: "TRUE" gives STRING, "FALSE" with
  // "-1" gives INTEGER, and a name such as EXPANDSTRING is taken as it is. For a copy, "x|TRUE"
  // yields the flag behind the bar, and a value without a bar yields FALSE even if it reads TRUE.
  const std::wstring record = Build(c.mode, c.params);
  // Compared after splitting, so this test depends on the fields and not on how they are quoted;
  // the exact text is checked by the codec tests.
  EXPECT_THAT(NativeRecordFields(record).Items(), ElementsAreArray(c.fields)) << WideToUtf8(record);
}

// Parameters numbered from 1; "-" marks parameters the kind does not read.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RecordKindTest,
    ::testing::Values(
        RecordCase{"WriteRegistryString", L"Write Registry", {L"ignored"},
                   {L"10", L"4|", L"SOFTWARE\\\\$V$", L"Name", L"$V$", L"TRUE", L"FALSE"},
                   {L"TRUE", L"2|", L"SOFTWARE\\a b, \"c\"", L"Name", L"a b, \"c\"", L"STRING"}},
        RecordCase{"WriteRegistryInteger", L"Write Registry", {},
                   {L"0", L"3|OTHERPC", L"K", L"", L"5", L"FALSE", L"-1"},
                   {L"FALSE", L"3|OTHERPC", L"K", L"", L"5", L"INTEGER"}},
        RecordCase{"WriteRegistryNamedType", L"Write Registry", {},
                   {L"1", L"0", L"K", L"N", L"%PATH%", L"FALSE", L"EXPANDSTRING"},
                   {L"FALSE", L"0|", L"K", L"N", L"%PATH%", L"EXPANDSTRING"}},
        RecordCase{"InstallFiles", L"Install Files", {L"CMD1"},
                   {L"-", L"-", L"$T$\\\\app", L"TRUE", L"FALSE", L"-1", L"TRUE", L"-", L"FALSE", L"TRUE", L"FALSE",
                    L"TRUE"},
                   {L"CMD1", L"C:\\Prog\\app", L"TRUE", L"FALSE", L"-1", L"TRUE", L"FALSE", L"TRUE", L"FALSE",
                    L"TRUE"}},
        RecordCase{"CreateFolder", L"Create Folder", {L"ignored"}, {L"$T$\\\\data"}, {L"C:\\Prog\\data"}},
        RecordCase{"InstallAssembly", L"Install Assembly", {L"CMD2"}, {L"-", L"TRUE", L"$T$"},
                   {L"CMD2", L"C:\\Prog", L"TRUE"}},
        RecordCase{"InstallService", L"Install Service",
                   {L"CMD3", L"Svc", L"Svc Display", L"", L"carried", L"dep1$NULL$+grp"},
                   {L"-", L"$T$\\\\bin", L"-", L"-", L"-", L"-", L"0", L"FALSE", L"-", L"-", L"1", L"2", L".\\svc",
                    L"p w,\"d\"", L"-x $T$"},
                   {L"CMD3", L"Svc", L"Svc Display", L"", L"carried", L"dep1$NULL$+grp", L"C:\\Prog\\bin", L"0",
                    L"FALSE", L"1", L"2", L".\\svc", L"p w,\"d\"", L"-x C:\\Prog"}},
        RecordCase{"ControlService", L"Control Service", {L"Svc"}, {L"-", L"$T$\\\\arg", L"4", L"20", L"TRUE"},
                   {L"Svc", L"C:\\Prog\\arg", L"4", L"TRUE", L"20"}},
        RecordCase{"DeleteFiles", L"Delete Files", {}, {L"$T$\\\\tmp", L"*.$V$"},
                   {L"C:\\Prog\\tmp", L"*.a b, \"c\""}},
        RecordCase{"SetEnvironment", L"Set Environment", {}, {L"PATH", L"$T$", L"0", L"1", L"TRUE", L"FALSE"},
                   {L"PATH", L"C:\\Prog", L"0", L"1", L"TRUE", L"FALSE"}},
        RecordCase{"EditIniFile", L"Edit INI File", {}, {L"$T$", L"app.ini", L"4", L"Sec", L"Key", L"$V$"},
                   {L"C:\\Prog\\app.ini", L"Sec", L"Key", L"a b, \"c\"", L"4"}},
        RecordCase{"CreateOdbcDsn", L"Create ODBC DSN", {}, {L"Dsn", L"Driver X", L"TRUE", L"Server=[HOST]\r\nDb=x"},
                   {L"Dsn", L"Driver X", L"TRUE", L"Server=db1\r\nDb=x"}},
        RecordCase{"CopyMoveWithSubfolders", L"Copy/Move Local Files", {},
                   {L"$T$\\\\src", L"*.txt", L"$T$\\\\dst", L"new.txt", L"TRUE", L"x|TRUE"},
                   {L"C:\\Prog\\src", L"*.txt", L"C:\\Prog\\dst", L"TRUE", L"TRUE", L"new.txt"}},
        RecordCase{"CopyMoveWithoutBar", L"Copy/Move Local Files", {}, {L"a", L"*", L"b", L"", L"FALSE", L"TRUE"},
                   {L"a", L"*", L"b", L"FALSE", L"FALSE", L""}},
        RecordCase{"CreateShortcut", L"Create Shortcut", {L"Name", L"Desc", L"C:\\Links", L"C:\\a.exe", L"", L"C:\\"},
                   {L"-", L"-", L"-", L"-", L"-", L"-", L"$T$\\\\i.ico|opt", L"3|x", L"1|y"},
                   {L"Name", L"Desc", L"C:\\Links", L"C:\\a.exe", L"", L"C:\\", L"C:\\Prog\\i.ico", L"3", L"1"}},
        RecordCase{"CreateFileType", L"Create File Type", {L"App.Doc", L"C:\\a.exe", L"Doc", L"", L""},
                   {L"-", L"-", L"-", L"-", L"-", L".a,.b", L"open,\"%1\",,,"},
                   {L"App.Doc", L"C:\\a.exe", L"Doc", L"", L"", L".a,.b", L"open,\"%1\",,,"}},
        RecordCase{"InstallOdbcDriver", L"Install ODBC Driver", {L"CMD4"},
                   {L"Drv $V$", L"-", L"-", L"$T$", L"-", L"[T]=1$NEWLINE$B=2"},
                   {L"CMD4", L"Drv a b, \"c\"", L"C:\\Prog", L"C:\\Prog=1$NEWLINE$B=2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Root code 4 has no fixed meaning: it becomes 2 when ALLUSERS is TRUE or -1 and 1 when it is
// FALSE or empty. The "4" here has no bar, and the field still ends in one.
TEST_F(NativeRecordTest, RootCodeFourFollowsAllUsers) {
  for (const auto& [allUsers, root] : {std::pair{L"TRUE", L"2|"}, std::pair{L"-1", L"2|"}, std::pair{L"FALSE", L"1|"},
                                       std::pair{L"", L"1|"}}) {
    SetVariable(L"ALLUSERS", allUsers, L"");
    const TStringList fields = NativeRecordFields(Build(L"Write Registry", {L"0", L"4", L"K", L"N", L"D", L"TRUE", L""}));
    EXPECT_EQ(fields[1], root) << WideToUtf8(allUsers);
  }
}

// Kinds are matched by exact case, so "write registry" is as unknown as a mode name. The prefix
// must survive such a call, since it was collected for a statement still to come.
TEST_F(NativeRecordTest, ModesAndOtherNamesGiveAnEmptyRecordAndKeepThePrefix) {
  NativeRecordPrefix.Add(L"kept");
  for (const wchar_t* mode : {L"UNINSTALL", L"DELAYEDINSTALL", L"ROLLBACK", L"Set Variable", L"write registry"})
    EXPECT_EQ(Build(mode, {L"10", L"2|", L"K", L"N", L"D", L"TRUE", L""}), L"") << WideToUtf8(mode);
  EXPECT_THAT(NativeRecordPrefix.Items(), ElementsAreArray({L"kept"}));
}

struct CodecCase {
  const char* name;
  std::vector<std::wstring> fields;
  std::wstring text;
};

class RecordCodecTest : public ::testing::TestWithParam<CodecCase> {};

// Checks both directions with the same pair. A single empty field has to be written as two quotes,
// because empty text reads back as no field at all, whereas empty fields beside others need only
// their commas: "a,,,b" has four. A quote inside a field is doubled, so a field of one quote
// becomes four.
TEST_P(RecordCodecTest, WrittenAsCommaTextAndReadBack) {
  const CodecCase& c = GetParam();
  TStringList fields;
  for (const std::wstring& f : c.fields) fields.Add(f);
  EXPECT_EQ(NativeRecordText(fields), c.text);
  EXPECT_THAT(NativeRecordFields(c.text).Items(), ElementsAreArray(c.fields));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RecordCodecTest,
    ::testing::Values(CodecCase{"Plain", {L"a", L"b"}, L"a,b"},
                      CodecCase{"OneEmptyField", {L""}, L"\"\""},
                      CodecCase{"EmptyFieldsBetween", {L"a", L"", L"", L"b"}, L"a,,,b"},
                      CodecCase{"EmptyFirstAndLast", {L"", L"x", L""}, L",x,"},
                      CodecCase{"Blanks", {L"a b", L" lead", L"tail "}, L"\"a b\",\" lead\",\"tail \""},
                      CodecCase{"CommasAndQuotes", {L"a,b", L"say \"hi\"", L"\""}, L"\"a,b\",\"say \"\"hi\"\"\",\"\"\"\""},
                      CodecCase{"LineBreaksAndTabs", {L"x\r\ny", L"\t"}, L"\"x\r\ny\",\"\t\""},
                      CodecCase{"NestedList", {L".a,.b", L"open"}, L"\".a,.b\",open"}),
    [](const auto& info) { return std::string(info.param.name); });

// This is why the writer quotes fields with blanks: unquoted, "a b" comes back as two fields and
// later fields move up by one.
TEST(RecordCodec, BlankOutsideQuotesEndsAField) {
  EXPECT_THAT(NativeRecordFields(L"a b,c").Items(), ElementsAreArray({L"a", L"b", L"c"}));
  EXPECT_THAT(NativeRecordFields(L"").Items(), ElementsAreArray(std::vector<std::wstring>{}));
}

// TRUE counts in any case, and so does -1. The match is otherwise exact: 1 is false, and so is "-1
// " with its trailing blank.
TEST(RecordCodec, BooleanFields) {
  for (const wchar_t* yes : {L"TRUE", L"true", L"True", L"-1"}) EXPECT_TRUE(NativeFieldIsTrue(yes)) << WideToUtf8(yes);
  for (const wchar_t* no : {L"FALSE", L"1", L"", L"yes", L"-1 "}) EXPECT_FALSE(NativeFieldIsTrue(no)) << WideToUtf8(no);
}

class FileHeaderGroupTest : public testfixtures::EngineStateFixture {};

// A group starts with a command id followed by NEWHEADER, and then come lines in pairs of source
// and value. For CMD1 that gives two pairs, the first with an empty value, which must be kept or
// the pairs after it would shift by one line.
TEST_F(FileHeaderGroupTest, PairsOfTheCommandUpToTheNextHeader) {
  for (const wchar_t* line : {L"CMD1", L"NEWHEADER", L"a\\one.dll", L"", L"two.dll", L"sub", L"CMD2", L"NEWHEADER",
                              L"CMD1", L"x", L"NEWHEADER", L"CMD3", L"NEWHEADER"})
    FileHeaderGroups.Add(line);
  const std::vector<TFileHeaderPair> first = FileHeaderGroupPairs(L"CMD1");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].Source, L"a\\one.dll");
  EXPECT_EQ(first[0].Value, L"");
  EXPECT_EQ(first[1].Source, L"two.dll");
  EXPECT_EQ(first[1].Value, L"sub");
  // A source line equal to an id is no group start: only an id followed by "NEWHEADER" is.
  const std::vector<TFileHeaderPair> second = FileHeaderGroupPairs(L"CMD2");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].Source, L"CMD1");
  // A group without pairs, here at the very end of the list, and an id with no group both give an
  // empty result, so the caller can't tell them apart.
  EXPECT_TRUE(FileHeaderGroupPairs(L"CMD3").empty());
  EXPECT_TRUE(FileHeaderGroupPairs(L"CMD9").empty());
}

}  // namespace
}  // namespace zov
