/*
 * Feeds compiled definitions built by hand to the reader and checks the tree, or the refusal, that
 * comes back. Byte builders write the object stream, and two wrappers put a 16-bit or a 32-bit
 * resource header before it. The result goes to TryReadDfm, which reports by return value and
 * message, or to ReadDfm, which throws. A set of dump functions turns a tree into canonical text
 * for a test that reads a folder named in the environment and is skipped without one. The closing
 * tests hold the size of the tree against a memory budget.
 */
#include "platform/forms/DfmReader.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <charconv>
#include <cstring>
#include <fstream>

#include "platform/classes/SysUtils.h"

using namespace zov;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds component streams byte by byte, so that every malformation can be made on purpose.
struct Builder {
  Bytes b;
  Builder& u8(uint8_t v) { b.push_back(v); return *this; }
  // Low byte first; u32 builds on this and so puts its low word first.
  Builder& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Builder& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  // Writes no length, which suits the signature and the strings whose four-byte length is written
  // separately.
  Builder& raw(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  Builder& name(const std::string& s) { return u8(static_cast<uint8_t>(s.size())).raw(s); }
};

// The default name makes a header of 16 bytes: 3 for the marker and type, 7 for the name with its
// zero, 2 for the 0x1030 word and 4 for the size. The patches and cuts further down count on these
// offsets.
Bytes With16BitHeader(const Bytes& stream, const std::string& resName = "TFORM1") {
  Builder h;
  h.u8(0xFF).u16(10).raw(resName).u8(0).u16(0x1030).u32(static_cast<uint32_t>(stream.size()));
  h.b.insert(h.b.end(), stream.begin(), stream.end());
  return h.b;
}

// An empty entry of 32 bytes comes first, as in a Win32 .res file, then the real entry's header,
// also 32 bytes. So the data size stands at offset 32, the header size at 36, and the stream
// begins at 64. A word of 0xFFFF says that a number follows in place of a type name.
Bytes With32BitHeader(const Bytes& stream, uint16_t type = 10) {
  Builder h;
  h.u32(0).u32(32).u16(0xFFFF).u16(0).u16(0xFFFF).u16(0).u32(0).u32(0).u32(0).u32(0);
  // Entry: sizes, type, name "F", padding, version fields.
  h.u32(static_cast<uint32_t>(stream.size())).u32(32).u16(0xFFFF).u16(type).u16('F').u16(0);
  h.u32(0).u16(0x1030).u16(0).u32(0).u32(0);
  h.b.insert(h.b.end(), stream.begin(), stream.end());
  return h.b;
}

// A form with one label carrying every value type.
Bytes AllTypesStream() {
  Builder s;
  s.raw("TPF0").name("TForm1").name("Form1");
  s.name("Caption").u8(6).name("Hello");
  s.name("Left").u8(2).u8(0xFB);                    // -5
  s.name("Top").u8(3).u16(0x8000);                  // -32768
  s.name("Width").u8(4).u32(100000);
  // The low half comes first, so 0 and 1 make 1 * 2^32.
  s.name("Big").u8(19).u32(0).u32(1);               // 2^32
  // An 80-bit float: the mantissa C000000000000000 has its integer bit stored and reads 1.5, and
  // the exponent 3FFF equals the bias, which gives 1.5 * 2^0.
  s.name("Ext").u8(5).u32(0).u32(0xC0000000).u16(0x3FFF);  // 1.5
  s.name("Sng").u8(15).u32(0x3F000000);             // 0.5
  // The exponent field is 0x400, or 2^1, and the fraction 0x90000 / 0x100000 is 0.5625, so the
  // value is 1.5625 * 2.
  s.name("Dbl").u8(21).u32(0).u32(0x40090000);      // 3.125
  s.name("Dat").u8(17).u32(0).u32(0x40F00000);      // 65536.0
  // Currency is a 64-bit integer in ten-thousandths.
  s.name("Cur").u8(16).u32(12345).u32(0);           // 1.2345
  s.name("Long").u8(12).u32(3).raw("abc");
  // The count is in 16-bit units: 2 here means four bytes.
  s.name("Wide").u8(18).u32(2).u16(0x00E4).u16(0x20AC);
  // This count is in bytes: the two make one character.
  s.name("Utf8").u8(20).u32(2).raw("\xC3\xB6");
  s.name("Color").u8(7).name("clBtnFace");
  s.name("Off").u8(8);
  s.name("On").u8(9);
  s.name("Data").u8(10).u32(3).u8(1).u8(2).u8(3);
  s.name("Font.Style").u8(11).name("fsBold").name("fsItalic").u8(0);
  s.name("Lines.Strings").u8(1).u8(6).name("a").u8(6).name("b").u8(0);
  s.name("PopupMenu").u8(13);
  // The first item opens with 1, holds Width = 50 and closes with 0. The second has an index
  // before its opening 1, the integer value 02 07, and no properties. The last zero ends the
  // collection.
  s.name("Panels").u8(14).u8(1).name("Width").u8(2).u8(50).u8(0).u8(2).u8(7).u8(1).u8(0).u8(0);
  s.u8(0);  // end of properties
  // The low bits of the prefix are flags; this one announces a position, written as an ordinary
  // integer value (tag 2, then 3).
  s.u8(0xF2).u8(2).u8(3).name("TLabel").name("Label1").u8(0).u8(0);  // child at position 3
  s.u8(0xF1).name("TButton").name("Button1").u8(0).u8(0);            // inherited
  // Ends the children of the form.
  s.u8(0);
  return s.b;
}

TEST(DfmReader, ReadsEveryValueTypeAndObjectPrefix) {
  // The tree must come out the same whichever header stands before the stream.
  for (const Bytes& file : {With16BitHeader(AllTypesStream()), With32BitHeader(AllTypesStream())}) {
    DfmObject root;
    std::wstring error;
    ASSERT_TRUE(TryReadDfm(file, root, {}, &error)) << WideToUtf8(error);
    EXPECT_EQ(root.ClassName, L"TForm1");
    EXPECT_EQ(root.Name, L"Form1");
    // A missing property is reported and then replaced by an empty value, so the checks after it
    // go on instead of following a null pointer. The value is static because a reference to it is
    // returned.
    auto P = [&](const wchar_t* n) -> const DfmValue& {
      const DfmProperty* p = root.FindProperty(n);
      static const DfmValue none;
      EXPECT_NE(p, nullptr) << WideToUtf8(n);
      return p ? p->Value : none;
    };
    // Asked for in lower case though the stream says "Caption": the lookup ignores case.
    EXPECT_EQ(P(L"caption").Text, L"Hello");
    EXPECT_EQ(P(L"Left").Int, -5);
    EXPECT_EQ(P(L"Top").Int, -32768);
    EXPECT_EQ(P(L"Width").Int, 100000);
    EXPECT_EQ(P(L"Big").Int, int64_t(1) << 32);
    EXPECT_DOUBLE_EQ(P(L"Ext").Float, 1.5);
    EXPECT_DOUBLE_EQ(P(L"Sng").Float, 0.5);
    EXPECT_DOUBLE_EQ(P(L"Dbl").Float, 3.125);
    EXPECT_DOUBLE_EQ(P(L"Dat").Float, 65536.0);
    // The scaled integer is kept as stored, 12345 for 1.2345, with no rounding to a float.
    EXPECT_EQ(P(L"Cur").Int, 12345);
    EXPECT_EQ(P(L"Long").Text, L"abc");
    EXPECT_EQ(P(L"Wide").Text, L"\u00e4\u20ac");
    EXPECT_EQ(P(L"Utf8").Text, L"\u00f6");
    EXPECT_EQ(P(L"Color").Type, DfmValueType::Ident);
    EXPECT_EQ(P(L"Color").Text, L"clBtnFace");
    EXPECT_EQ(P(L"Off").Type, DfmValueType::False);
    EXPECT_EQ(P(L"On").Type, DfmValueType::True);
    EXPECT_EQ(P(L"Data").Bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(P(L"Font.Style").Names, (std::vector<std::wstring>{L"fsBold", L"fsItalic"}));
    // Stops the test on a wrong size, because the next line indexes the items.
    ASSERT_EQ(P(L"Lines.Strings").Items.size(), 2u);
    EXPECT_EQ(P(L"Lines.Strings").Items[1].Text, L"b");
    EXPECT_EQ(P(L"PopupMenu").Type, DfmValueType::Nil);
    const auto& coll = P(L"Panels").CollectionItems;
    ASSERT_EQ(coll.size(), 2u);
    EXPECT_FALSE(coll[0].HasIndex);
    EXPECT_EQ(coll[0].Properties.at(0).Value.Int, 50);
    EXPECT_TRUE(coll[1].HasIndex);
    EXPECT_EQ(coll[1].Index, 7);
    EXPECT_TRUE(coll[1].Properties.empty());
    ASSERT_EQ(root.Children.size(), 2u);
    EXPECT_EQ(root.Children[0].Name, L"Label1");
    EXPECT_EQ(root.Children[0].Flags, DfmChildPos);
    EXPECT_EQ(root.Children[0].Position, 3);
    EXPECT_EQ(root.Children[1].Flags, DfmInherited);
  }
}

TEST(DfmReader, UnknownClassesAreDroppedWithTheirChildren) {
  Builder s;
  s.raw("TPF0").name("TForm1").name("F").u8(0);
  // An object carries no length, so the reader must still parse this one, its property and its
  // child to find where the next sibling starts.
  s.name("TMystery").name("M1").name("Odd").u8(6).name("x").u8(0);
  s.name("TLabel").name("Inner").u8(0).u8(0);  // child of the unknown object
  s.u8(0);
  s.name("TLabel").name("Kept").u8(0).u8(0);
  s.u8(0);
  DfmReadOptions opts;
  // Asked about a class name, it rejects just this one; the form's own class and TLabel pass.
  opts.IsKnownClass = [](const std::wstring& c) { return c != L"TMystery"; };
  DfmObject root = ReadDfm(With16BitHeader(s.b), opts);
  ASSERT_EQ(root.Children.size(), 1u);
  EXPECT_EQ(root.Children[0].Name, L"Kept");
}

TEST(DfmReader, MalformedFilesFailCleanly) {
  const Bytes good = AllTypesStream();
  // Both helpers take the bytes by value, so the good file they start from stays intact for the
  // other cases.
  auto cut = [](Bytes b, size_t n) { b.resize(n); return b; };
  auto patch = [](Bytes b, size_t at, uint8_t v) { b.at(at) = v; return b; };
  Bytes noSig = good;
  std::memcpy(noSig.data(), "TPF1", 4);
  Bytes deep;
  {
    Builder s;
    s.raw("TPF0").name("TForm1").name("F").name("L");
    // Each list opens as the first item of the one before and none is closed. A reader that
    // followed them all would recurse 10,000 calls deep.
    for (int i = 0; i < 10000; ++i) s.u8(1);  // lists in lists
    deep = s.b;
  }
  Bytes deepObjects;
  {
    Builder s;
    s.raw("TPF0");
    // The properties end at once and the children do not, so each panel becomes the child of the
    // previous one.
    for (int i = 0; i < 10000; ++i) s.name("TPanel").name("P").u8(0);
    deepObjects = s.b;
  }
  Builder hugeString;
  // Claims almost 4 GB with three bytes present; adding such a length to a 32-bit offset would
  // wrap round.
  hugeString.raw("TPF0").name("TForm1").name("F").name("Caption").u8(12).u32(0xFFFFFFF0).raw("abc");
  Builder hugeWide;
  // 0x80000001 units of two bytes wrap to 2 in 32-bit arithmetic, which is just what follows, so a
  // check made on the wrapped product would pass.
  hugeWide.raw("TPF0").name("TForm1").name("F").name("Caption").u8(18).u32(0x80000001).raw("ab");
  Builder hugeBinary;
  hugeBinary.raw("TPF0").name("TForm1").name("F").name("Data").u8(10).u32(100).raw("ab");
  Builder badTag;
  // 22 lies one above the highest tag in AllTypesStream.
  badTag.raw("TPF0").name("TForm1").name("F").name("X").u8(22).u8(0).u8(0);
  Builder nullValue;
  // Tag 0 ends a list and cannot stand where a property's value is due.
  nullValue.raw("TPF0").name("TForm1").name("F").name("X").u8(0).u8(0).u8(0);
  Builder badPrefix;
  // 0xF8 has the form of a prefix, but with a flag bit other than those used in AllTypesStream.
  badPrefix.raw("TPF0").u8(0xF8).name("TForm1").name("F").u8(0).u8(0);
  Builder badCollection;
  // An item must open with 1, or with an integer index before it; 6 is the tag of a string.
  badCollection.raw("TPF0").name("TForm1").name("F").name("Items").u8(14).u8(6).u8(0).u8(0).u8(0).u8(0);
  Builder emptyClass;
  // The zero is a class name of length zero, where the root object has to name its class.
  emptyClass.raw("TPF0").u8(0).name("F").u8(0).u8(0);

  Bytes header16 = With16BitHeader(good);
  Bytes wrongSize16 = header16;
  // Offset 15 is the top byte of the size, after 3 bytes of marker and type, 7 of name, 2 of the
  // 0x1030 word and the 3 lower size bytes.
  wrongSize16[3 + 7 + 2 + 3] = 0x7F;  // size beyond the file
  // The name runs to the end of the file without its zero.
  Bytes noTerminator16 = {0xFF, 10, 0, 'T', 'F', 'O'};
  Bytes text = {};
  {
    std::string t = "object Form1: TForm1\r\n  Caption = 'x'\r\nend\r\n";
    text.assign(t.begin(), t.end());
  }
  Bytes bom = {0xEF, 0xBB, 0xBF, 'o', 'b', 'j'};
  Bytes headerless = good;
  Bytes header32 = With32BitHeader(good);
  Bytes header32BadSize = header32;
  // Changes the lowest and highest bytes of the real entry's data size.
  header32BadSize[32] = 0xFF;
  header32BadSize[35] = 0x7F;
  Bytes header32HeaderSize = header32;
  // The third byte of the header size: 32 becomes 0x100020, about a megabyte.
  header32HeaderSize[36 + 2] = 0x10;  // header size far beyond the file

  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"empty file", {}},
      {"text form", text},
      {"text form with BOM", bom},
      {"stream without header", headerless},
      {"16-bit header, other type", patch(header16, 1, 3)},
      {"16-bit header, size beyond file", wrongSize16},
      {"16-bit header, name not terminated", noTerminator16},
      {"16-bit header only", cut(header16, 14)},
      {"32-bit header, other type", With32BitHeader(good, 3)},
      {"32-bit header, size beyond file", header32BadSize},
      {"32-bit header, header size beyond file", header32HeaderSize},
      {"32-bit header, cut in the entry", cut(header32, 40)},
      {"wrong signature", With16BitHeader(noSig)},
      {"string longer than the file", With16BitHeader(hugeString.b)},
      {"wide string longer than the file", With16BitHeader(hugeWide.b)},
      {"binary longer than the file", With16BitHeader(hugeBinary.b)},
      {"unknown value tag", With16BitHeader(badTag.b)},
      {"null as a value", With16BitHeader(nullValue.b)},
      {"unknown object prefix", With16BitHeader(badPrefix.b)},
      {"collection item without list", With16BitHeader(badCollection.b)},
      {"empty class name", With16BitHeader(emptyClass.b)},
      {"lists nested too deep", With16BitHeader(deep)},
      {"objects nested too deep", With16BitHeader(deepObjects)},
  };
  // Both ways in must agree: TryReadDfm returns false with the one fixed message, and ReadDfm
  // throws EReadError for the same bytes.
  for (const auto& c : cases) {
    DfmObject root;
    std::wstring error;
    EXPECT_FALSE(TryReadDfm(c.file, root, {}, &error)) << c.what;
    EXPECT_EQ(error, L"Invalid stream format") << c.what;
    EXPECT_THROW(ReadDfm(c.file), EReadError) << c.what;
  }
  // Every truncation of a good file fails cleanly, in both header forms.
  for (size_t n = 0; n < good.size(); ++n) {
    // The headers are built for the shortened stream, so their size is right and the reader has to
    // notice the missing end in the stream itself.
    Bytes s(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    DfmObject root;
    EXPECT_FALSE(TryReadDfm(With16BitHeader(s), root)) << "stream cut at " << n;
    EXPECT_FALSE(TryReadDfm(With32BitHeader(s), root)) << "stream cut at " << n;
  }
  // And a file cut anywhere (header included) fails too.
  for (size_t n = 0; n < header16.size(); ++n) {
    DfmObject root;
    // Here the header, where it survives, still states the full size.
    EXPECT_FALSE(TryReadDfm(cut(header16, n), root)) << "file cut at " << n;
  }
}

TEST(DfmReader, MissingFileRaisesTheSystemError) {
  // A file that cannot be opened raises a different exception from one that is malformed.
  EXPECT_THROW(ReadDfmFile(L"Z:\\no\\such\\folder\\x.dfm"), EOSError);
}

// Canonical text of a tree; the compiler's test writes the same text from the source form.
std::string Esc(const std::wstring& s) {
  std::string out = "\"";
  // Room for the backslash, the u, four hex digits and the null: seven characters, since wchar_t
  // has 16 bits on Windows.
  char buf[8];
  for (wchar_t c : s) {
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out + "\"";
}

std::string Num(double d) {
  char buf[64];
  // Seventeen significant digits tell any two different doubles apart, and to_chars ignores the
  // locale, so the decimal sign is a point everywhere.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
  // No null is written after the digits; r.ptr marks their end.
  return std::string(buf, r.ptr);
}

// Declared ahead because a collection's items hold properties, whose values come back here through
// DumpProps.
std::string DumpValue(const DfmValue& v);

std::string DumpProps(const std::vector<DfmProperty>& props) {
  std::string out;
  for (const auto& p : props) out += WideToUtf8(p.Name) + "=" + DumpValue(p.Value) + ";";
  return out;
}

std::string DumpValue(const DfmValue& v) {
  // The width of an integer and the encoding of a string are left out, so a different choice of
  // tag for the same value gives the same text.
  if (v.IsInteger()) return "int:" + std::to_string(v.Int);
  if (v.IsString()) return "str:" + Esc(v.Text);
  switch (v.Type) {
    case DfmValueType::Extended: return "ext:" + Num(v.Float);
    case DfmValueType::Single: return "single:" + Num(v.Float);
    case DfmValueType::Double: return "double:" + Num(v.Float);
    case DfmValueType::Date: return "date:" + Num(v.Float);
    // Printed as the scaled integer, which is exact: 1.2345 becomes cur:12345.
    case DfmValueType::Currency: return "cur:" + std::to_string(v.Int);
    case DfmValueType::Ident: return "ident:" + WideToUtf8(v.Text);
    case DfmValueType::True: return "true";
    case DfmValueType::False: return "false";
    case DfmValueType::Nil: return "nil";
    case DfmValueType::Set: {
      std::string out = "set:[";
      for (size_t i = 0; i < v.Names.size(); ++i) out += (i ? "," : "") + WideToUtf8(v.Names[i]);
      return out + "]";
    }
    case DfmValueType::List: {
      std::string out = "list:(";
      for (size_t i = 0; i < v.Items.size(); ++i) out += (i ? " " : "") + DumpValue(v.Items[i]);
      return out + ")";
    }
    case DfmValueType::Binary: {
      std::string out = "bin:";
      char buf[4];
      for (uint8_t b : v.Bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
      }
      return out;
    }
    case DfmValueType::Collection: {
      std::string out = "coll:<";
      // An index appears in brackets when the item has one. The Panels value of AllTypesStream
      // would give coll:<{Width=int:50;}[7]{}>.
      for (const auto& item : v.CollectionItems)
        out += (item.HasIndex ? "[" + std::to_string(item.Index) + "]" : std::string()) + "{" +
               DumpProps(item.Properties) + "}";
      return out + ">";
    }
    default: return "?";
  }
}

void DumpObject(const DfmObject& o, int indent, std::string& out) {
  std::string pad(static_cast<size_t>(indent) * 2, ' ');
  // If both flags are set, "inline" wins.
  const char* kind = (o.Flags & DfmInline) ? "inline" : (o.Flags & DfmInherited) ? "inherited" : "object";
  out += pad + kind + " " + WideToUtf8(o.Name) + ": " + WideToUtf8(o.ClassName);
  // Flags, not the value of Position, decide this, so a position of 0 that was streamed is shown
  // as [0].
  if (o.Flags & DfmChildPos) out += " [" + std::to_string(o.Position) + "]";
  out += "\n";
  for (const auto& p : o.Properties) out += pad + "  " + WideToUtf8(p.Name) + " = " + DumpValue(p.Value) + "\n";
  // Children follow all the properties, two spaces further in, and each closes with its own "end"
  // line.
  for (const auto& c : o.Children) DumpObject(c, indent + 1, out);
  out += pad + "end\n";
}

// Driven by the compiler's end-to-end test: every *.dfm in ZOV_DFM_ROUNDTRIP is read and
// its canonical text written beside it as *.dump.
TEST(DfmReader, CompiledFilesRoundTrip) {
  wchar_t dir[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"ZOV_DFM_ROUNDTRIP", dir, MAX_PATH);
  // The call returns 0 when the variable is not set, and the size it would need when the buffer is
  // too small; both skip the test.
  if (n == 0 || n >= MAX_PATH) GTEST_SKIP() << "ZOV_DFM_ROUNDTRIP is not set";
  std::wstring folder(dir);
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"\\*.dfm").c_str(), &fd);
  // A folder with no matching file fails here, before the handle is used.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int count = 0;
  // FindFirstFileW has already delivered the first file, so the body runs before the next one is
  // asked for.
  do {
    std::wstring path = folder + L"\\" + fd.cFileName;
    DfmObject root = ReadDfmFile(path);
    std::string dump;
    DumpObject(root, 0, dump);
    // Takes off the four characters ".dfm" and adds ".dump". Binary mode keeps each line end a
    // single \n, so the text can be compared byte for byte. The unnamed stream closes at the end
    // of the statement.
    std::ofstream(path.substr(0, path.size() - 4).append(L".dump").c_str(), std::ios::binary) << dump;
    ++count;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  EXPECT_GT(count, 0);
}

}  // namespace

namespace {

// A form whose one property is a list of Count one-byte integers: two bytes in the file,
// a whole value in the tree.
Bytes FormWithLongList(size_t count) {
  Builder s;
  s.raw("TPF0").name("TForm").name("Form1").name("Items").u8(1);
  // The value wraps round at 256, which does no harm: the tests look at how many items there are,
  // not at what they hold.
  for (size_t i = 0; i < count; ++i) s.u8(2).u8(static_cast<uint8_t>(i));
  s.u8(0).u8(0).u8(0);  // end of list, of properties, of children
  return With16BitHeader(s.b);
}

}  // namespace

TEST(DfmReader, AFileWhoseTreeWouldPassTheBudgetIsRefused) {
  // 5 MB of file, some 400 MB of tree.
  const Bytes file = FormWithLongList(2'500'000);
  DfmObject root;
  std::wstring error;
  EXPECT_FALSE(TryReadDfm(file, root, {}, &error));
  EXPECT_EQ(error, L"Invalid stream format");
  // A refused file leaves no half-built tree in the caller's object.
  EXPECT_TRUE(root.Properties.empty());
}

TEST(DfmReader, TheBudgetCountsWhatTheTreeTakes) {
  const Bytes file = FormWithLongList(10'000);
  DfmObject root;
  ASSERT_TRUE(TryReadDfm(file, root));
  ASSERT_EQ(root.Properties.size(), 1u);
  EXPECT_EQ(root.Properties[0].Value.Items.size(), 10'000u);
  // A budget handed in is the one counted, and shared with whatever comes next.
  TDefinitionBudget budget(10'000 * sizeof(DfmValue) + 4096);
  DfmReadOptions options;
  // The options hold a pointer, so the budget must outlive the read.
  options.Budget = &budget;
  ASSERT_TRUE(TryReadDfm(file, root, options));
  EXPECT_LT(budget.Left(), 4096u);
  // Room for 9,000 values cannot hold 10,000, so the file that was just accepted is refused with
  // the message used for malformed ones.
  TDefinitionBudget small(9'000 * sizeof(DfmValue));
  options.Budget = &small;
  std::wstring error;
  EXPECT_FALSE(TryReadDfm(file, root, options, &error));
  EXPECT_EQ(error, L"Invalid stream format");
}
