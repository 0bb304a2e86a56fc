/*
 * Tests the statements that read and change INI and XML files, and the helpers for node paths,
 * attribute lists and matching that the XML statements rest on. Most tests write a small file into
 * a temporary folder, run a statement by name and then look at a variable or at the file. Edited
 * XML is compared in parsed form, so layout does not matter, while a file that must stay untouched
 * is compared byte for byte. The last test swaps in hooks of its own to record what an INI edit
 * hands on instead of writing, and puts the installer hook back at its end.
 */
#include "engine/statements/files/SettingsFileStatements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/xml/tests/XmlTextFixture.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The root element of a file as the parser gives it back, white space between elements
// dropped: files are compared by what they hold, not byte for byte.
std::wstring ParsedRoot(const std::wstring& file) {
  TXmlDocument document;
  // The failure text is returned as if it were the content. It equals no expected root, so the
  // comparison fails and its message shows the parser's reason.
  if (!document.LoadFromFile(file)) return L"(not loaded: " + document.ParseError() + L")";
  return testfixtures::CompactXml(document.DocumentElement().Xml());
}

std::string Bytes(const std::wstring& file) {
  std::string bytes;
  // A failed read is recorded as a test failure but does not stop the test; the caller goes on
  // with whatever bytes there are.
  EXPECT_TRUE(ReadFileBytes(file, bytes));
  return bytes;
}

class SettingsFileStatementTest : public testing::StatementRunFixture {
 protected:
  // Returns the full path, so that a test can hand it straight to a statement.
  std::wstring Write(const std::wstring& name, const std::string& bytes) {
    const std::wstring file = temp_.Path() + name;
    EXPECT_TRUE(WriteFileBytes(file, bytes));
    return file;
  }
  // Runs the statement and reads one variable. The statement must be told to store into that same
  // variable, which is why the parameter lists name R.
  std::wstring Result(const std::wstring& statement, const std::vector<std::wstring>& params,
                      const std::wstring& variable = L"R") {
    Run(statement, params);
    return GetVariable(variable);
  }
  // A new test object is made for every test, so each one starts with an empty folder. The member
  // outlives TearDown and goes with the object.
  testfixtures::TTempFolder temp_{L"settings_files"};
};

// ---- Rules ----------------------------------------------------------------------------------

TEST(XmlNodePathTest, SplitsAtBackslashesOnly) {
  const std::pair<std::wstring, std::vector<std::wstring>> cases[] = {
      {L"root", {L"root"}},
      {L"root\\child\\leaf", {L"root", L"child", L"leaf"}},
      {L"\\root\\\\child\\", {L"root", L"child"}},
      {L"ns:root\\ns:item", {L"ns:root", L"ns:item"}},
      {L"a:b:c", {L"a:b:c"}},
      {L"", {}},
      {L"\\\\", {}},
  };
  for (const auto& [path, names] : cases) EXPECT_THAT(SplitXmlNodePath(path), ElementsAreArray(names)) << WideToUtf8(path);
}

TEST(XmlAttributeListTest, ItemsAreNamesAndValues) {
  // The list is unpacked twice. The outer pass splits at commas and removes one layer of quotes,
  // which leaves title,"a b" as the second item; the inner pass splits that into the name title
  // and the value a b. An item without a comma is a name with an empty value.
  const std::vector<TXmlAttributeItem> items = ParseXmlAttributeList(L"\"id,5\",\"title,\"\"a b\"\"\",flag");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Name, L"id");
  EXPECT_EQ(items[0].Value, L"5");
  EXPECT_EQ(items[1].Name, L"title");
  EXPECT_EQ(items[1].Value, L"a b");
  EXPECT_EQ(items[2].Name, L"flag");
  EXPECT_EQ(items[2].Value, L"");
  EXPECT_TRUE(ParseXmlAttributeList(L"").empty());
}

struct MatchCase {
  const char* name;
  // The path that picks the node under test; it has to select exactly one.
  std::wstring element;
  std::wstring text;
  // Written like the attribute parameter of Edit XML File, and it may contain variable references.
  std::wstring attributes;
  bool matches;
};

// The base fixture is already a test class, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second test base.
class XmlNodeMatchesTest : public SettingsFileStatementTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(XmlNodeMatchesTest, ComparesTextAndEveryAttribute) {
  const MatchCase& c = GetParam();
  // Both variables serve the case that writes $T$ and $ONE$; the other cases use literal text. T
  // holds a small t, so a literal capital T still differs from the node's text.
  SetVariable(L"T", L"t", L"");
  SetVariable(L"ONE", L"1", L"");
  TXmlDocument document;
  // The break inside m is a bare line feed. The node's text is compared with its breaks as
  // carriage return and line feed, so the two-character form matches and the bare one does not.
  ASSERT_TRUE(document.LoadFromBytes("<r><n a=\"1\" b=\"x\">t</n><m>line1\nline2</m><e/></r>"));
  const std::vector<TXmlNode> found = document.DocumentElement().SelectNodes(c.element);
  ASSERT_EQ(found.size(), 1u);
  // The attributes must agree as a whole set: order is free, but a list that names one of the two
  // attributes fails just as one that adds a third does. Text and values are compared with regard
  // to case.
  EXPECT_EQ(XmlNodeMatches(found[0], c.text, c.attributes), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlNodeMatchesTest,
    ::testing::Values(MatchCase{"Equal", L"n", L"t", L"\"a,1\",\"b,x\"", true},
                      MatchCase{"AttributeOrderFree", L"n", L"t", L"\"b,x\",\"a,1\"", true},
                      MatchCase{"FewerItems", L"n", L"t", L"\"a,1\"", false},
                      MatchCase{"MoreItems", L"n", L"t", L"\"a,1\",\"b,x\",\"c,2\"", false},
                      MatchCase{"TextCase", L"n", L"T", L"\"a,1\",\"b,x\"", false},
                      MatchCase{"ValueCase", L"n", L"t", L"\"a,1\",\"b,X\"", false},
                      MatchCase{"OtherName", L"n", L"t", L"\"a,1\",\"c,x\"", false},
                      MatchCase{"Expanded", L"n", L"$T$", L"\"a,$ONE$\",\"b,x\"", true},
                      MatchCase{"LineBreaksAsCrLf", L"m", L"line1\r\nline2", L"", true},
                      MatchCase{"BareLfDiffers", L"m", L"line1\nline2", L"", false},
                      MatchCase{"EmptyElement", L"e", L"", L"", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Get INI File Settings -----------------------------------------------------------------

TEST_F(SettingsFileStatementTest, GetIniFileSettings) {
  // The line without a key name is there on purpose: asking for an empty key must not return its
  // value. The file name has a blank and a letter beyond ASCII to test the path handling as well.
  const std::wstring ini = Write(L"app settings \u00e9.ini", "[Main]\r\nKey=Value\r\n=nameless\r\nEmpty=\r\n");
  SetVariable(L"F", ini, L"");
  EXPECT_EQ(Result(L"Get INI File Settings", {L"R", L"$F$", L"Main", L"Key"}), L"Value");
  // Section and key are found without regard to case.
  EXPECT_EQ(Result(L"Get INI File Settings", {L"R", L"$F$", L"main", L"KEY"}), L"Value");
  EXPECT_EQ(Result(L"Get INI File Settings", {L"R", L"$F$", L"Main", L"Missing"}), L"");
  // An empty key or section gives nothing, not the list of keys or sections.
  EXPECT_EQ(Result(L"Get INI File Settings", {L"R", L"$F$", L"Main", L""}), L"");
  EXPECT_EQ(Result(L"Get INI File Settings", {L"R", L"$F$", L"", L"Key"}), L"");
  EXPECT_EQ(Result(L"Get INI File Settings", {L"R", temp_.Path() + L"none.ini", L"Main", L"Key"}), L"");
}

// ---- Get XML File Settings and Evaluate XPath Query ----------------------------------------

TEST_F(SettingsFileStatementTest, GetXmlFileSettings) {
  const std::wstring file =
      Write(L"get \u00e9.xml",
            "<?xml version=\"1.0\"?>\r\n<config><item id=\"1\">a</item><item>b</item><item id=\"3\">c</item>"
            "<group><item>first</item></group><group><item>second</item></group><text>one\r\ntwo</text></config>");
  SetVariable(L"F", file, L"");
  // When the last name of the path matches several elements, their texts come last first, joined
  // by the literal mark $NEWLINE$ and not by a real line break.
  EXPECT_EQ(Result(L"Get XML File Settings", {L"R", L"$F$", L"config\\item", L""}), L"c$NEWLINE$b$NEWLINE$a");
  // With an attribute name the values of that attribute are collected. The middle item has no id
  // and is left out, without an empty place in the result.
  EXPECT_EQ(Result(L"Get XML File Settings", {L"R", L"$F$", L"config\\item", L"id"}), L"3$NEWLINE$1");
  // Inner levels go on in the first match in document order.
  EXPECT_EQ(Result(L"Get XML File Settings", {L"R", L"$F$", L"config\\group\\item", L""}), L"first");
  // A line break inside a text is stored as the same mark, so a script cannot tell it from the
  // border between two matches.
  EXPECT_EQ(Result(L"Get XML File Settings", {L"R", L"$F$", L"config\\text", L""}), L"one$NEWLINE$two");
  EXPECT_EQ(Result(L"Get XML File Settings", {L"R", L"$F$", L"config\\missing\\item", L""}), L"");
  // Unlike INI names, element names depend on case, and this includes the root.
  EXPECT_EQ(Result(L"Get XML File Settings", {L"R", L"$F$", L"Config\\item", L""}), L"");
  EXPECT_EQ(Result(L"Get XML File Settings", {L"R", temp_.Path() + L"none.xml", L"config", L""}), L"");
  // Names are not only ASCII; a colon belongs to the name.
  const std::wstring names =
      Write(L"names.xml", "<gr\xc3\xb6\xc3\x9f" "e><\xc3\xa9l\xc3\xa9ment>x</\xc3\xa9l\xc3\xa9ment>"
                          "<n:a xmlns:n=\"urn:n\">y</n:a></gr\xc3\xb6\xc3\x9f" "e>");
  EXPECT_EQ(Result(L"Get XML File Settings", {L"R", names, L"gr\u00f6\u00dfe\\\u00e9l\u00e9ment", L""}), L"x");
  EXPECT_EQ(Result(L"Get XML File Settings", {L"R", names, L"gr\u00f6\u00dfe\\n:a", L""}), L"y");
  const std::wstring broken = Write(L"broken.xml", "<config><item>");
  // A file that is not well formed gives the same empty result as a missing one.
  EXPECT_EQ(Result(L"Get XML File Settings", {L"R", broken, L"config\\item", L""}), L"");
}

TEST_F(SettingsFileStatementTest, EvaluateXPathQuery) {
  const std::wstring file = Write(L"query.xml",
                                  "<config><group name=\"g1\"><v>1</v></group><group name=\"g2\"><v>2</v></group>"
                                  "</config>");
  // The kind chooses what is taken from each node found: 0 gives its markup, 1 its name, 2 its
  // value and 3 its text. The query starts at the root element, so config itself is not written in
  // it.
  auto query = [&](const std::wstring& q, const std::wstring& kind) {
    return Result(L"Evaluate XPath Query", {file, q, L"R", kind});
  };
  // The second expression runs in the first node the first one selected.
  EXPECT_EQ(query(L"group[@name='g2'] + v", L"3"), L"2");
  EXPECT_EQ(query(L"group[@name='g2']+v", L"0"), L"<v>2</v>");
  EXPECT_EQ(query(L"group", L"1"), L"group$NEWLINE$group");
  EXPECT_EQ(query(L"group/@name", L"2"), L"g1$NEWLINE$g2");
  // Several results are joined in document order, the reverse of what Get XML File Settings does.
  EXPECT_EQ(query(L"group/v", L"3"), L"1$NEWLINE$2");
  EXPECT_EQ(query(L"nothing", L"3"), L"");
  // A malformed expression gives an empty result, while a kind that is no number raises, as the
  // last check shows.
  EXPECT_EQ(query(L"group[", L"3"), L"");
  EXPECT_EQ(Result(L"Evaluate XPath Query", {temp_.Path() + L"none.xml", L"group", L"R", L"3"}), L"");
  EXPECT_THROW(Run(L"Evaluate XPath Query", {file, L"group", L"R", L"text"}), Exception);
}

// A file of a few hundred bytes whose entities would expand to a thousand million characters
// gives the reading statements nothing and is left as it was by the edit; each says why.
TEST_F(SettingsFileStatementTest, AFileThatPassesTheParsersBoundsIsRefusedAndLogged) {
  testfixtures::TSetupLogFile log(temp_.Path() + L"setup.log");
  const std::string laughs = testfixtures::ExpandingEntitiesXml();
  const std::wstring file = Write(L"laughs.xml", laughs);
  EXPECT_EQ(Result(L"Get XML File Settings", {L"R", file, L"config\\item", L""}), L"");
  EXPECT_EQ(Result(L"Evaluate XPath Query", {file, L"item", L"R", L"3"}), L"");
  Run(L"Edit XML File", {file, L"UTF-8", L"0", L"config\\item", L"new", L"", L"0", L"FALSE", L"FALSE", L"FALSE"});
  // The edit must give up before writing; saving an empty or partly read document would destroy
  // the file.
  EXPECT_EQ(Bytes(file), laughs);
  const std::wstring text = log.Text();
  // Each of the three statements must leave its own line, with its name, the file and the start of
  // the reason in brackets. The reason itself is left open.
  for (const wchar_t* statement : {L"Get XML File Settings", L"Evaluate XPath Query", L"Edit XML File"})
    EXPECT_NE(text.find(std::wstring(L"    ") + statement + L": " + file + L" does not load ("), std::wstring::npos)
        << WideToUtf8(statement) << "\n" << WideToUtf8(text);
}

// ---- Edit XML File --------------------------------------------------------------------------

const char kItems[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                      "<config><item id=\"1\">a</item><item id=\"2\">b</item><other/><item id=\"2\">b</item></config>";

struct EditCase {
  const char* name;
  const char* initial;  // nullptr: no file
  // All parameters are texts, also the numbers and flags, and they are appended after the file in
  // just this order.
  std::vector<std::wstring> params;  // p2 to p10; p1 is the file
  std::wstring expected;  // the parsed root afterwards; empty: the file is unchanged
};

// Mode 0 sets text and attributes and makes whatever is missing on the path, even a new root if
// the name differs. Mode 1 changes only elements and attributes that exist. Mode 2 adds an element
// unless an equal one is there. Mode 3 deletes elements whose text and attributes all match. Mode
// 4 removes the listed attributes, or all of them for an empty list, and leaves the text alone.
class EditXmlFileTest : public SettingsFileStatementTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditXmlFileTest, ChangesTheFileAsTheModeSays) {
  const EditCase& c = GetParam();
  const std::wstring file = temp_.Path() + L"edit \u00e9.xml";
  // Without initial content nothing is written, so the statement meets a path with no file and has
  // to create it.
  if (c.initial) Write(L"edit \u00e9.xml", c.initial);
  const std::string before = c.initial ? c.initial : "";
  SetVariable(L"V", L"expanded", L"");
  std::vector<std::wstring> params{file};
  params.insert(params.end(), c.params.begin(), c.params.end());
  // The all flag decides between one match and every match, and the single one is the last.
  // Setting id 9 on config\item in kItems with the flag off changes only the third item; with it
  // on, all three. An empty text parameter in mode 0 leaves the existing texts a and b as they
  // are.
  Run(L"Edit XML File", params);
  // An empty expectation means that the file was not saved at all, so even its declaration and
  // line breaks must be the same. Cases that may save without a change give the full root instead.
  if (c.expected.empty()) {
    EXPECT_EQ(Bytes(file), before);
  } else {
    EXPECT_EQ(ParsedRoot(file), c.expected);
  }
}

// p2 encoding, p3 format, p4 path, p5 text, p6 attributes, p7 mode, p8 all, p9 white space, p10 backup
INSTANTIATE_TEST_SUITE_P(
    Modes, EditXmlFileTest,
    ::testing::Values(
        EditCase{"Mode0NewFileMakesThePath",
                 nullptr,
                 {L"UTF-8", L"0", L"config\\group\\entry", L"$V$", L"\"id,5\",\"name,$V$\"", L"0", L"FALSE", L"FALSE",
                  L"FALSE"},
                 L"<config><group><entry id=\"5\" name=\"expanded\">expanded</entry></group></config>"},
        EditCase{"Mode0SetsTheLastMatch",
                 kItems,
                 {L"UTF-8", L"0", L"config\\item", L"z", L"\"id,9\",\"new,x\"", L"0", L"FALSE", L"FALSE", L"FALSE"},
                 L"<config><item id=\"1\">a</item><item id=\"2\">b</item><other/><item id=\"9\" new=\"x\">z</item>"
                 L"</config>"},
        EditCase{"Mode0AllMatches",
                 kItems,
                 {L"UTF-8", L"0", L"config\\item", L"", L"\"id,9\"", L"0", L"TRUE", L"FALSE", L"FALSE"},
                 L"<config><item id=\"9\">a</item><item id=\"9\">b</item><other/><item id=\"9\">b</item></config>"},
        EditCase{"Mode0OtherRootIsReplaced",
                 kItems,
                 {L"UTF-8", L"0", L"settings\\value", L"v", L"", L"0", L"FALSE", L"FALSE", L"FALSE"},
                 L"<settings><value>v</value></settings>"},
        EditCase{"Mode1SetsOnlyExistingAttributes",
                 kItems,
                 {L"UTF-8", L"0", L"config\\item", L"t", L"\"id,7\",\"new,x\"", L"1", L"TRUE", L"FALSE", L"FALSE"},
                 L"<config><item id=\"7\">t</item><item id=\"7\">t</item><other/><item id=\"7\">t</item></config>"},
        EditCase{"Mode1MissingElementsAreNotMade",
                 kItems,
                 {L"UTF-8", L"0", L"config\\missing\\x", L"t", L"\"id,7\"", L"1", L"FALSE", L"FALSE", L"FALSE"},
                 L"<config><item id=\"1\">a</item><item id=\"2\">b</item><other/><item id=\"2\">b</item></config>"},
        EditCase{"Mode1OtherRootLeavesTheFile",
                 kItems,
                 {L"UTF-8", L"0", L"settings\\item", L"t", L"", L"1", L"FALSE", L"FALSE", L"FALSE"},
                 L""},
        EditCase{"Mode2AddsANewElement",
                 kItems,
                 {L"UTF-8", L"0", L"config\\item", L"c", L"\"id,3\"", L"2", L"FALSE", L"FALSE", L"FALSE"},
                 L"<config><item id=\"1\">a</item><item id=\"2\">b</item><other/><item id=\"2\">b</item>"
                 L"<item id=\"3\">c</item></config>"},
        EditCase{"Mode2EqualElementThereLeavesTheFile",
                 kItems,
                 {L"UTF-8", L"0", L"config\\item", L"b", L"\"id,2\"", L"2", L"TRUE", L"FALSE", L"FALSE"},
                 L""},
        EditCase{"Mode3DeletesTheLastPassingElement",
                 kItems,
                 {L"UTF-8", L"0", L"config\\item", L"b", L"\"id,2\"", L"3", L"FALSE", L"FALSE", L"FALSE"},
                 L"<config><item id=\"1\">a</item><item id=\"2\">b</item><other/></config>"},
        EditCase{"Mode3AllPassingElements",
                 kItems,
                 {L"UTF-8", L"0", L"config\\item", L"b", L"\"id,2\"", L"3", L"TRUE", L"FALSE", L"FALSE"},
                 L"<config><item id=\"1\">a</item><other/></config>"},
        EditCase{"Mode3NoPassingElement",
                 kItems,
                 {L"UTF-8", L"0", L"config\\item", L"b", L"\"id,1\"", L"3", L"TRUE", L"FALSE", L"FALSE"},
                 L"<config><item id=\"1\">a</item><item id=\"2\">b</item><other/><item id=\"2\">b</item></config>"},
        EditCase{"Mode4EmptyListRemovesEveryAttribute",
                 "<config><item id=\"1\" n=\"x\">a</item><item id=\"2\">b</item></config>",
                 {L"UTF-8", L"0", L"config\\item", L"ignored", L"", L"4", L"TRUE", L"FALSE", L"FALSE"},
                 L"<config><item>a</item><item>b</item></config>"},
        EditCase{"Mode4RemovesListedAttributes",
                 "<config><item id=\"1\" n=\"x\">a</item><item id=\"2\" n=\"y\">b</item></config>",
                 {L"UTF-8", L"0", L"config\\item", L"", L"\"n,any\",\"missing,1\"", L"4", L"FALSE", L"FALSE", L"FALSE"},
                 L"<config><item id=\"1\" n=\"x\">a</item><item id=\"2\">b</item></config>"},
        EditCase{"NotWellFormedIsLeftAlone",
                 "<config><item>",
                 {L"UTF-8", L"0", L"config\\item", L"t", L"", L"0", L"FALSE", L"FALSE", L"FALSE"},
                 L""},
        EditCase{"IndentedOutput",
                 kItems,
                 {L"UTF-8", L"2", L"config\\other", L"o", L"", L"0", L"FALSE", L"FALSE", L"FALSE"},
                 L"<config><item id=\"1\">a</item><item id=\"2\">b</item><other>o</other><item id=\"2\">b</item>"
                 L"</config>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileStatementTest, NewFileCarriesTheDeclarationAndItsEncoding) {
  const std::wstring file = temp_.Path() + L"latin.xml";
  // The letter given here is one byte, E9, in ISO-8859-1 but two in UTF-8, so the bytes on disk
  // show whether the text was really converted or only the declaration changed.
  Run(L"Edit XML File", {file, L"ISO-8859-1", L"0", L"r\\e", L"\u00e9", L"", L"0", L"FALSE", L"FALSE", L"FALSE"});
  const std::string bytes = Bytes(file);
  // A result of 0 from rfind with start 0 means that the file begins with the declaration, with no
  // byte order mark before it.
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("<e>\xe9</e>"), std::string::npos) << bytes;
  // Reading the file back proves that the declaration and the bytes agree.
  EXPECT_EQ(ParsedRoot(file), L"<r><e>\u00e9</e></r>");
}

TEST_F(SettingsFileStatementTest, Mode2AddsOnceWithAllMatches) {
  const std::wstring file = Write(L"twice.xml", "<config/>");
  // The first round finds no item and adds one. The second finds an element equal in text and
  // attributes and adds nothing, so running the same script twice does not pile up entries.
  for (int i = 0; i < 2; ++i)
    Run(L"Edit XML File", {file, L"UTF-8", L"0", L"config\\item", L"x", L"\"id,1\"", L"2", L"TRUE", L"FALSE", L"FALSE"});
  EXPECT_EQ(ParsedRoot(file), L"<config><item id=\"1\">x</item></config>");
}

TEST_F(SettingsFileStatementTest, BackupTakesTheNextFreeNumber) {
  const std::wstring file = Write(L"backed up.xml", kItems);
  Write(L"backed up.xml.backup. 0", "zero");
  Write(L"backed up.xml.backup. 1", "one");
  // Numbers 0 and 1 are taken, so 2 is next. The name has a blank between the dot and the number.
  // It is asked for before the edit, since afterwards 2 would be taken too.
  EXPECT_EQ(XmlBackupName(file), file + L".backup. 2");
  Run(L"Edit XML File", {file, L"UTF-8", L"0", L"config\\other", L"o", L"", L"0", L"FALSE", L"FALSE", L"TRUE"});
  // The backup must hold the content from before the edit, byte for byte, and the older backups
  // must not be overwritten.
  EXPECT_EQ(Bytes(file + L".backup. 2"), std::string(kItems));
  EXPECT_EQ(Bytes(file + L".backup. 0"), "zero");
  EXPECT_EQ(Bytes(file + L".backup. 1"), "one");
  EXPECT_NE(ParsedRoot(file).find(L"<other>o</other>"), std::wstring::npos);
}

TEST_F(SettingsFileStatementTest, ModeOrFormatThatIsNoNumberEndsTheRun) {
  const std::wstring file = Write(L"codes.xml", kItems);
  // Here the format is wrong, and in the next call the mode. Both raise instead of falling back to
  // 0, because mode 0 would change the file.
  EXPECT_THROW(Run(L"Edit XML File", {file, L"UTF-8", L"x", L"config", L"", L"", L"0", L"", L"", L""}), Exception);
  EXPECT_THROW(Run(L"Edit XML File", {file, L"UTF-8", L"0", L"config", L"", L"", L"zero", L"", L"", L""}), Exception);
  // Both numbers are therefore read before anything is written.
  EXPECT_EQ(Bytes(file), std::string(kItems));
}

// ---- Edit INI File in Windows Installer and native mode ------------------------------------

TEST_F(SettingsFileStatementTest, EditIniFileIsABuildTimeStatement) {
  std::vector<std::wstring> queued;
  // The hook is shared by the whole program, so the old one is kept and put back in the last line.
  // The replacement holds a reference to a local list and must not stay installed after this test.
  auto saved = InterpreterServices().QueueInstallerProperty;
  InterpreterServices().QueueInstallerProperty = [&](const std::wstring& name, const std::wstring& value) {
    queued.push_back(name + L"=" + value);
  };
  // The first entry is the identifier of the statement; it comes back inside each property name
  // queued below.
  CommandHeaderIndex.Add(L"00001NI0");
  CommandHeaderIndex.Add(L"0");
  // The folder is stored with a doubled backslash. Both the folder and the value built from it are
  // expected with a single one, so the reduction applies to each parameter.
  SetVariable(L"DIR", L"C:\\\\App\\", L"");
  const std::wstring ini = temp_.Path() + L"never.ini";
  Run(L"Edit INI File", {L"$DIR$", L"never.ini", L"0", L"S", L"K", L"$DIR$v"});
  // One property switches the edit on, and four numbered ones carry the folder, the section, the
  // key and the value. The file name and the third parameter are not queued at this point.
  EXPECT_THAT(queued, ElementsAre(L"A00001NI0=TRUE", L"P00001NI0_1=C:\\App\\", L"P00001NI0_2=S", L"P00001NI0_3=K",
                                  L"P00001NI0_4=C:\\App\\v"));
  EXPECT_EQ(GetFileAttributesW(ini.c_str()), INVALID_FILE_ATTRIBUTES);

  SetVariable(L"NATIVE_ENGINE", L"TRUE", L"");
  SetVariable(L"NATIVE_ROLLBACK", L"FALSE", L"");
  // Emptied so that the later check sees only what the native run would queue.
  queued.clear();
  std::vector<std::wstring> handed;
  NativeEngineHooks().RunNativeEngine = [&](const std::wstring& mode, TScriptRun&, bool) {
    handed.push_back(mode);
    return false;
  };
  Run(L"Edit INI File", {L"$DIR$", L"never.ini", L"0", L"S", L"K", L"v"});
  EXPECT_TRUE(ended_);
  EXPECT_THAT(handed, ElementsAre(L"Edit INI File"));
  // In native mode the edit goes to the engine alone; queueing it as well would carry it out
  // twice.
  EXPECT_TRUE(queued.empty());
  // Clears the hooks, which drops the reference to the local list and sets up the next check,
  // where no engine is present.
  NativeEngineHooks() = {};
  // Without a native engine the statement fails loudly.
  EXPECT_THROW(Run(L"Edit INI File", {L"$DIR$", L"never.ini", L"0", L"S", L"K", L"v"}), Exception);
  InterpreterServices().QueueInstallerProperty = saved;
}

}  // namespace
}  // namespace zov
