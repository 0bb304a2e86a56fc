/*
 * Exercises TXmlDocument and TXmlNode end to end: bytes are parsed, the tree is read or edited,
 * and the result is checked as text, as saved bytes or after a second load. The refusal cases look
 * at three things together: a false return, a non-empty ParseError and an empty DocumentElement.
 * Each test builds its own documents, so no state passes between them. Expectations on serialized
 * output either search for a fragment or strip layout white space first.
 */
#include "platform/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/xml/tests/XmlTextFixture.h"

namespace zov {
namespace {

// Parses the bytes afresh and returns the root's XML without layout white space. EXPECT is used
// because ASSERT needs a function returning void, so after a failed load the helper still runs on
// and returns what the empty document gives.
std::wstring RootXml(std::string_view bytes) {
  TXmlDocument document;
  EXPECT_TRUE(document.LoadFromBytes(bytes)) << WideToUtf8(document.ParseError());
  return testfixtures::CompactXml(document.DocumentElement().Xml());
}

TEST(XmlDocumentTest, InternalDtdLoadsAndExternalEntitiesAreNotFetched) {
  testfixtures::TTempFolder temp(L"xml_entities");
  const std::wstring secret = temp.Path() + L"secret.txt";
  // The file must really exist: otherwise a missing SECRET below would prove nothing about
  // fetching.
  ASSERT_TRUE(WriteFileBytes(secret, "SECRET"));
  const std::string uri = "file:///" + WideToUtf8(ReplaceAll(secret, L"\\", L"/"));
  const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [ <!ENTITY inner \"INNER\"> <!ENTITY outer SYSTEM \"" +
                          uri + "\"> ]>\n<r>&inner;|&outer;</r>";
  TXmlDocument document;
  ASSERT_TRUE(document.Available()) << WideToUtf8(document.CreateError());
  // Both outcomes are accepted: the parser may refuse the external entity outright, or load the
  // document with that entity left unexpanded. Only in the second case is there text to check.
  if (document.LoadFromBytes(xml)) {
    const std::wstring text = document.DocumentElement().Text();
    EXPECT_NE(text.find(L"INNER"), std::wstring::npos) << WideToUtf8(text);
    EXPECT_EQ(text.find(L"SECRET"), std::wstring::npos) << WideToUtf8(text);
  }
  // An internal DTD alone must load.
  TXmlDocument internal;
  ASSERT_TRUE(internal.LoadFromBytes("<!DOCTYPE r [ <!ENTITY e \"E\"> ]><r>&e;</r>"))
      << WideToUtf8(internal.ParseError());
  EXPECT_EQ(internal.DocumentElement().Text(), L"E");
}

// A few hundred bytes whose entities expand to a thousand million characters, and elements
// nested far deeper than any settings file: both refused with a reason, in bounded memory.
TEST(XmlDocumentTest, DocumentsPastTheParsersBoundsAreRefused) {
  std::string laughs = testfixtures::ExpandingEntitiesXml();
  const int depth = 100000;
  std::string deep;
  for (int i = 0; i < depth; ++i) deep += "<a>";
  for (int i = 0; i < depth; ++i) deep += "</a>";
  std::string large = "<r>";
  // The filler alone is kXmlMaxKilobytes * 1024 bytes, so the seven bytes of tags push the
  // document past that size. The cast makes the product a size_t.
  large.append(static_cast<size_t>(kXmlMaxKilobytes) * 1024, 'x');
  large += "</r>";
  for (const std::string* bytes : {&laughs, &deep, &large}) {
    TXmlDocument document;
    ASSERT_TRUE(document.Available()) << WideToUtf8(document.CreateError());
    // Only the first 40 bytes go into a failure message; the nested input alone is 700,000 bytes
    // long.
    EXPECT_FALSE(document.LoadFromBytes(*bytes)) << bytes->substr(0, 40);
    EXPECT_FALSE(document.ParseError().empty());
    EXPECT_FALSE(document.DocumentElement());
  }
  // Within the bounds, entities still expand.
  TXmlDocument small;
  ASSERT_TRUE(small.LoadFromBytes("<!DOCTYPE r [ <!ENTITY a \"ab\"> <!ENTITY b \"&a;&a;\"> ]><r>&b;</r>"))
      << WideToUtf8(small.ParseError());
  EXPECT_EQ(small.DocumentElement().Text(), L"abab");
}

TEST(XmlDocumentTest, NotWellFormedFailsWithAReason) {
  TXmlDocument document;
  EXPECT_FALSE(document.LoadFromBytes("<r><a></r>"));
  EXPECT_FALSE(document.ParseError().empty());
  EXPECT_FALSE(document.DocumentElement());
}

// One row of the encoding table: the declaration to write and the bytes that must appear in the
// saved output.
struct EncodingCase {
  const char* name;
  std::wstring declaration;  // empty: none
  std::string expectedBytes;  // what the text "\u00e9\u20ac" becomes, found in the output
};

class XmlEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(XmlEncodingTest, SavesInTheDeclaredEncoding) {
  const EncodingCase& c = GetParam();
  TXmlDocument document;
  if (!c.declaration.empty()) {
    ASSERT_TRUE(document.AddDeclaration(c.declaration));
  }
  TXmlNode root = document.SetDocumentElement(L"r");
  ASSERT_TRUE(root);
  root.SetText(L"\u00e9\u20ac");
  std::string bytes;
  ASSERT_TRUE(document.SaveToBytes(TXmlOutputFormat::AsIs, bytes));
  // A search, not a full comparison, since the declaration and markup surround the encoded text.
  EXPECT_NE(bytes.find(c.expectedBytes), std::string::npos) << bytes;
  // And it reads back as the same text.
  TXmlDocument again;
  ASSERT_TRUE(again.LoadFromBytes(bytes)) << WideToUtf8(again.ParseError());
  EXPECT_EQ(again.DocumentElement().Text(), L"\u00e9\u20ac");
  if (!c.declaration.empty()) {
    EXPECT_EQ(again.DeclaredEncoding(), document.DeclaredEncoding());
  }
}

// 8364 is the decimal form of U+20AC. The UTF-16 bytes are low byte first, E9 00 then AC 20, and
// need an explicit length because the zero byte would end a plain C string. The names become test
// name suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Encodings, XmlEncodingTest,
    ::testing::Values(EncodingCase{"None", L"", "\xc3\xa9\xe2\x82\xac"},
                      EncodingCase{"Utf8", L"version=\"1.0\" encoding=\"UTF-8\"", "\xc3\xa9\xe2\x82\xac"},
                      // The euro sign is no Latin-1 character: it goes as a reference.
                      EncodingCase{"Latin1", L"version=\"1.0\" encoding=\"ISO-8859-1\"", "\xe9&#8364;"},
                      EncodingCase{"Windows1252", L"version='1.0' encoding='windows-1252'", "\xe9\x80"},
                      EncodingCase{"Utf16", L"version=\"1.0\" encoding=\"UTF-16\"",
                                   std::string("\xe9\x00\xac\x20", 4)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlDocumentTest, IndentBreaksOnlyElementOnlyContent) {
  TXmlDocument document;
  ASSERT_TRUE(document.LoadFromBytes("<r><a><b>x</b></a><m>t<i/>u</m></r>"));
  std::string bytes;
  ASSERT_TRUE(document.SaveToBytes(TXmlOutputFormat::Indent, bytes));
  // Here r and a hold only elements and are broken over lines, b holds only text, and m mixes text
  // with an element, where added white space would change the content.
  EXPECT_NE(bytes.find("<r>\r\n  <a>\r\n    <b>x</b>\r\n  </a>\r\n  <m>t<i/>u</m>\r\n</r>"), std::string::npos)
      << bytes;
  // Indenting twice gives the same text.
  TXmlDocument again;
  // Keeps the first pass's line breaks in the tree as text, so the second pass has to cope with
  // them without doubling the indentation.
  again.SetPreserveWhiteSpace(true);
  ASSERT_TRUE(again.LoadFromBytes(bytes));
  std::string twice;
  ASSERT_TRUE(again.SaveToBytes(TXmlOutputFormat::Indent, twice));
  EXPECT_EQ(twice, bytes);
}

TEST(XmlDocumentTest, NodesAttributesAndXPath) {
  TXmlDocument document;
  ASSERT_TRUE(document.LoadFromBytes("<cfg x=\"1\" y=\"2\"><a:item xmlns:a=\"urn:a\">one</a:item><item n=\"2\">two</item></cfg>"));
  TXmlNode root = document.DocumentElement();
  EXPECT_EQ(root.Name(), L"cfg");
  EXPECT_EQ(root.AttributeCount(), 2);
  std::wstring value;
  EXPECT_TRUE(root.Attribute(L"y", value));
  EXPECT_EQ(value, L"2");
  EXPECT_FALSE(root.Attribute(L"z", value));
  std::vector<TXmlNode> children = root.Children();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].Name(), L"a:item");
  EXPECT_TRUE(root.SetAttribute(L"z", L"3"));
  EXPECT_TRUE(root.RemoveAttribute(L"x"));
  // Two at the start, plus z, minus x, gives two again.
  EXPECT_EQ(root.AttributeCount(), 2);
  root.RemoveAllAttributes();
  EXPECT_EQ(root.AttributeCount(), 0);
  TXmlNode added = root.AppendElement(L"new");
  ASSERT_TRUE(added);
  added.SetText(L"n");
  // The union comes back in document order, so item precedes the appended new. The n attribute is
  // still there because RemoveAllAttributes was called on the root alone.
  std::vector<TXmlNode> selected = root.SelectNodes(L"item[@n='2'] | new");
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].Text(), L"two");
  EXPECT_EQ(selected[1].Xml(), L"<new>n</new>");
  // A malformed expression yields an empty result, the same as one that matches nothing.
  EXPECT_TRUE(root.SelectNodes(L"item[").empty());
  // This handle was taken before the append and must still name the second item.
  EXPECT_TRUE(root.RemoveChild(children[1]));
  EXPECT_EQ(RootXml(WideToUtf8(root.Xml())), L"<cfg><a:item xmlns:a=\"urn:a\">one</a:item><new>n</new></cfg>");
}

}  // namespace
}  // namespace zov
