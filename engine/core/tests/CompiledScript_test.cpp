#include "engine/core/CompiledScript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/EngineValues.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/win/WinHandles.h"

using namespace zov;

namespace {

const std::string G1 = "{11111111-0000-0000-0000-000000000001}";
const std::string G2 = "{11111111-0000-0000-0000-000000000002}";
const std::string G3 = "{11111111-0000-0000-0000-000000000003}";

// The 27 items of a compiled script, as the authoring tool writes them.
struct Parts {
  std::vector<std::string> names{"Comment", "Set Variable", "Display Dialog"};
  std::vector<std::string> guids{G1, G2, G3};
  std::vector<std::string> params{G2, "TARGETDIR", "C:\\X", G3, "Welcome", "MODAL", ""};
  std::vector<std::string> flags{"C", "", ""};
  std::string product = "{22222222-0000-0000-0000-000000000000}";
  std::string title = "T\xC3\xAFtle";
  std::vector<std::string> plugins{"Plug One"};
  std::string publisher = "Pub", contact = "Con", help = "http://h", update = "http://u",
              comments = "Com", version = "1.2.3";
  std::vector<std::string> webMedia{"Block1", "stored"};
  std::vector<std::string> media{"", "", "Block1"};
  std::string layout = "2";
  std::vector<std::string> sizes{"ZOVA-PREDEF-COMPONENT", "0", "Main", "12"};
  std::string revision = "{33333333-0000-0000-0000-000000000000}";
  std::vector<std::string> triples{"OFFLINE", "a\\b.txt", "OFFLINE\\1\\"};
  std::string languageChoice = "TRUE", defaultLanguage = "German";
  std::vector<std::string> headers{"0000ABCD", "1"};
  std::vector<std::string> constants{"A", "x", "B", "#A#y"};
  std::string codePage = "1250";
  std::vector<std::string> sources{"s.zsf*0", "s.zsf*1", "inc.zsf*7"};
  std::string total = "21474836480";
  std::vector<std::string> fileHeaders{"0000ABCD", "NEWHEADER", "OFFLINE\\0000ABCD\\1\\b.txt", ""};

  // Lines of the script; ends[k] is the number of lines up to and including item k + 1.
  std::vector<std::string> Lines(std::vector<size_t>* ends = nullptr) const {
    std::vector<std::string> out;
    auto mark = [&] {
      if (ends) ends->push_back(out.size());
    };
    auto section = [&](const std::vector<std::string>& lines) {
      out.insert(out.end(), lines.begin(), lines.end());
      out.push_back("$");
      mark();
    };
    auto line = [&](const std::string& l) {
      out.push_back(l);
      mark();
    };
    section(names), section(guids), section(params), section(flags), line(product), line(title);
    section(plugins), line(publisher), line(contact), line(help), line(update), line(comments);
    line(version), section(webMedia), section(media), line(layout), section(sizes), line(revision);
    section(triples), line(languageChoice), line(defaultLanguage), section(headers), section(constants);
    line(codePage), section(sources), line(total), section(fileHeaders);
    return out;
  }
  std::string Bytes(bool bom = false) const { return Join(Lines(), bom); }

  static std::string Join(const std::vector<std::string>& lines, bool bom = false) {
    std::string out = bom ? "\xEF\xBB\xBF" : "";
    for (const auto& l : lines) out += l + "\r\n";
    return out;
  }
};

std::wstring W(const std::string& utf8) { return Utf8ToWide(utf8); }

std::vector<std::wstring> Items(const TStringList& list) { return list.Items(); }
std::vector<std::wstring> Items(const TPackedStringList& list) { return list.ToStringList().Items(); }
std::vector<std::wstring> Ws(const std::vector<std::string>& lines) {
  std::vector<std::wstring> out;
  for (const auto& l : lines) out.push_back(W(l));
  return out;
}

std::wstring Param(const std::string& guid, int n) { return GetStatementParam(ParameterLists, W(guid), n); }

}  // namespace

TEST(ScriptFile, ReadsEveryItemIntoItsList) {
  Parts p;
  ReadCompiledScript(p.Bytes());
  EXPECT_EQ(Items(StatementNames), Ws(p.names));
  EXPECT_EQ(Items(StatementGuids), Ws(p.guids));
  EXPECT_EQ(Items(ParameterLines), Ws(p.params));
  EXPECT_EQ(Items(StatementFlags), Ws(p.flags));
  EXPECT_EQ(Items(StatementMediaBlocks), Ws(p.media));
  ASSERT_EQ(ParameterLists.size(), 1u);
  EXPECT_EQ(ParameterLists[0], &ParameterLines);
  EXPECT_EQ(Items(PluginNames), Ws(p.plugins));
  EXPECT_EQ(Items(WebMediaBlockRecords), Ws(p.webMedia));
  EXPECT_EQ(Items(ComponentSizes), Ws(p.sizes));
  EXPECT_EQ(Items(FileTriples), Ws(p.triples));
  EXPECT_EQ(Items(CommandHeaderIndex), Ws(p.headers));
  EXPECT_EQ(Items(BuildConstants), Ws(p.constants));
  EXPECT_EQ(Items(StatementSourceLines), Ws(p.sources));
  EXPECT_EQ(Items(FileHeaderGroups), Ws(p.fileHeaders));
  const TScriptValues& v = ScriptValues;
  EXPECT_EQ(v.ProductCode, W(p.product));
  EXPECT_EQ(v.ProjectTitle, L"T\u00EFtle");
  EXPECT_EQ(v.Publisher, L"Pub");
  EXPECT_EQ(v.Contact, L"Con");
  EXPECT_EQ(v.HelpLink, L"http://h");
  EXPECT_EQ(v.UpdateInfoLink, L"http://u");
  EXPECT_EQ(v.Comments, L"Com");
  EXPECT_EQ(v.ProductVersion, L"1.2.3");
  EXPECT_EQ(v.LayoutCode, 2);
  EXPECT_EQ(v.RevisionCode, W(p.revision));
  EXPECT_TRUE(v.LanguageChoiceOffered);
  EXPECT_EQ(v.DefaultLanguageName, L"German");
  EXPECT_EQ(v.BuildCodePage, 1250);
  EXPECT_EQ(v.TotalSize, 21474836480LL);
}

TEST(ScriptFile, ByteOrderMarkIsSkippedOnlyAtTheStart) {
  Parts p;
  for (bool bom : {true, false}) {
    ReadCompiledScript(p.Bytes(bom));
    EXPECT_EQ(StatementNames[0], L"Comment") << bom;
  }
  // A mark further in is text.
  p.title = "\xEF\xBB\xBFX";
  ReadCompiledScript(p.Bytes(true));
  EXPECT_EQ(ScriptValues.ProjectTitle, L"\uFEFFX");
}

TEST(ScriptFile, LineEndsAndInvalidUtf8) {
  Parts p;
  p.title = "A\xFF" "B";
  std::string bytes = p.Bytes();
  // Lines ended by LF alone read the same.
  std::string lf;
  for (char c : bytes)
    if (c != '\r') lf += c;
  ReadCompiledScript(lf);
  EXPECT_EQ(Items(StatementNames), Ws(p.names));
  EXPECT_EQ(ScriptValues.ProjectTitle, L"A\uFFFDB");
  EXPECT_EQ(Items(FileHeaderGroups), Ws(p.fileHeaders));
  // A multi-byte sequence cut short by the line end, and lines ended by CR alone.
  p.contact = "x\xC3";
  p.publisher = "Caf\xC3\xA9";
  std::string cr;
  for (char c : p.Bytes())
    if (c != '\n') cr += c;
  ReadCompiledScript(cr);
  EXPECT_EQ(ScriptValues.Contact, L"x\uFFFD");
  EXPECT_EQ(ScriptValues.Publisher, L"Caf\u00E9");
  EXPECT_EQ(Items(StatementNames), Ws(p.names));
}

TEST(ScriptFile, LanguageChoiceIsExactlyTrue) {
  for (const char* text : {"true", "TRUE ", "-1", ""}) {
    Parts p;
    p.languageChoice = text;
    ReadCompiledScript(p.Bytes());
    EXPECT_FALSE(ScriptValues.LanguageChoiceOffered) << text;
  }
}

TEST(ScriptFile, IntegerLinesAreWholeLines) {
  struct Case {
    const char* text;
    int32_t low32;
    int64_t value;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 0, 0},
      {" 42 ", 42, 42},
      {"42 and more", 42, 42},
      {"-5", -5, -5},
      {"4294967297", 1, 4294967297LL},
      {"99999999999999999999", 0, 0},
  };
  for (const Case& c : cases) {
    Parts p;
    p.layout = p.codePage = p.total = c.text;
    ReadCompiledScript(p.Bytes());
    EXPECT_EQ(ScriptValues.LayoutCode, c.low32) << c.text;
    EXPECT_EQ(ScriptValues.BuildCodePage, c.low32) << c.text;
    EXPECT_EQ(ScriptValues.TotalSize, c.value) << c.text;
    // A blank or odd integer line swallows nothing that follows it.
    EXPECT_EQ(Items(ComponentSizes), Ws(p.sizes)) << c.text;
    EXPECT_EQ(Items(StatementSourceLines), Ws(p.sources)) << c.text;
    EXPECT_EQ(Items(FileHeaderGroups), Ws(p.fileHeaders)) << c.text;
  }
}

TEST(ScriptFile, TruncatedScriptEndsEverySection) {
  Parts p;
  std::vector<size_t> ends;
  std::vector<std::string> lines = p.Lines(&ends);
  ASSERT_EQ(ends.size(), 27u);
  for (size_t item = 0; item < 27; ++item) {
    // Cut where the item's "$" or its single line would start.
    size_t cut = ends[item] - 1;
    std::vector<std::string> head(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(cut));
    SCOPED_TRACE(testing::Message() << "cut in item " << item + 1);
    // A section's lines are all there and only its "$" is missing; from the source lines on,
    // every per-statement list is complete.
    bool complete = item + 1 >= 25;
    if (!complete) {
      EXPECT_THROW(ReadCompiledScript(Parts::Join(head)), Exception);
      continue;
    }
    ReadCompiledScript(Parts::Join(head));
    EXPECT_EQ(Items(StatementSourceLines), Ws(p.sources));
    EXPECT_EQ(ScriptValues.TotalSize, item + 1 == 27 ? 21474836480LL : 0);
    EXPECT_EQ(Items(FileHeaderGroups), item + 1 == 27 ? Ws(p.fileHeaders) : std::vector<std::wstring>{});
  }
  // The last line without its line end, and nothing at all.
  std::string bytes = p.Bytes();
  ReadCompiledScript(bytes.substr(0, bytes.size() - 2));
  EXPECT_EQ(FileHeaderGroups.Count(), 4);
  ReadCompiledScript("");
  EXPECT_EQ(StatementNames.Count(), 0);
  EXPECT_EQ(ScriptValues.ProductCode, L"");
  EXPECT_EQ(ScriptValues.TotalSize, 0);
}

TEST(ScriptFile, UnequalStatementSectionsAreACorruptScriptAndChangeNothing) {
  Parts good;
  ReadCompiledScript(good.Bytes());
  std::vector<Parts> bad(5);
  bad[0].names.push_back("Extra");
  bad[1].guids.pop_back();
  bad[2].flags.push_back("");
  bad[3].media.pop_back();
  bad[4].sources.push_back("s.zsf*9");
  for (size_t i = 0; i < bad.size(); ++i) {
    bad[i].title = "Bad";
    try {
      ReadCompiledScript(bad[i].Bytes());
      ADD_FAILURE() << "case " << i;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(L"corrupt"), std::wstring::npos) << i;
    }
    EXPECT_EQ(ScriptValues.ProjectTitle, L"T\u00EFtle") << i;
    EXPECT_EQ(Items(StatementNames), Ws(good.names)) << i;
  }
}

TEST(ScriptFile, DollarRuleAppliesToWholeParameterLines) {
  Parts p;
  p.params = {G2, "$DOLLAR$", "$wild_dollar$", "$Dollar$", "x$DOLLAR$", "$DOLLAR$ "};
  ReadCompiledScript(p.Bytes());
  EXPECT_EQ(Param(G2, 1), L"$");
  EXPECT_EQ(Param(G2, 2), L"$");
  EXPECT_EQ(Param(G2, 3), L"$");
  EXPECT_EQ(Param(G2, 4), L"x$DOLLAR$");
  EXPECT_EQ(Param(G2, 5), L"$DOLLAR$ ");
}

TEST(ScriptFile, StatementParameters) {
  Parts p;
  ReadCompiledScript(p.Bytes());
  EXPECT_EQ(Param(G2, 0), W(G2));
  EXPECT_EQ(Param(G2, 1), L"TARGETDIR");
  EXPECT_EQ(Param(G2, 2), L"C:\\X");
  // The look-up does not stop at the group's end.
  EXPECT_EQ(Param(G2, 3), W(G3));
  std::string lower = G3;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Param(lower, 1), L"Welcome");
  EXPECT_EQ(Param(G3, 3), L"");
  // Statements without parameters and unknown GUIDs give empty parameters.
  EXPECT_EQ(Param(G1, 1), L"");
  EXPECT_EQ(Param("{nope}", 0), L"");
  try {
    Param(G3, 4);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), L"List index out of bounds (7)");
  }
  EXPECT_THROW(Param(G2, -1), EListError);
}

TEST(ScriptFile, ParameterLookupFindsTheLastEqualLineAndTheFirstList) {
  Parts p;
  p.params = {G2, "a", G3, "b", G2, "c"};
  ReadCompiledScript(p.Bytes());
  EXPECT_EQ(Param(G2, 1), L"c");
  TPackedStringList first;
  first.Add(W(G3));
  first.Add(L"from first");
  TParameterLists lists{nullptr, &first, &ParameterLines};
  EXPECT_EQ(GetStatementParam(lists, W(G3), 1), L"from first");
  EXPECT_EQ(GetStatementParam(lists, W(G2), 1), L"c");
  EXPECT_EQ(GetStatementParam({}, W(G2), 1), L"");
}

TEST(ScriptFile, BuildConstants) {
  TStringList c{L"A", L"x", L"B", L"#A#y", L"SELF", L"#SELF#z", L"ODD"};
  EXPECT_EQ(ExpandBuildConstants(L"#B#", c), L"xy");
  EXPECT_EQ(ExpandBuildConstants(L"[#b#|#a#]", c), L"[xy|x]");
  EXPECT_EQ(ExpandBuildConstants(L"#NOPE# #ODD#", c), L"#NOPE# #ODD#");
  EXPECT_EQ(ExpandBuildConstants(L"no marks", c), L"no marks");
  // A constant holding its own reference grows once per pass until the bound.
  EXPECT_EQ(ExpandBuildConstants(L"#SELF#", c), L"#SELF#" + std::wstring(BuildConstantPasses, L'z'));
  Parts p;
  ReadCompiledScript(p.Bytes());
  EXPECT_EQ(ExpandBuildConstants(L"#B#-#A#"), L"xy-x");
}

// A constant naming itself ten times grows tenfold on each pass: far past the bound by the
// sixteenth. The expansion stops with the error every expansion gives.
TEST(ScriptFile, BuildConstantsPastTheBoundRaise) {
  std::wstring tenfold;
  for (int k = 0; k < 10; ++k) tenfold += L"#SINGLEINSTANCE#";
  const TStringList c{L"SINGLEINSTANCE", tenfold, L"TWICE", L"#twice##TWICE#"};
  try {
    ExpandBuildConstants(L"#SINGLEINSTANCE#", c);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_THAT(WideToUtf8(e.Message()), ::testing::HasSubstr("larger than 64 MiB"));
  }
  // Doubling on each of the sixteen passes stays below it.
  EXPECT_EQ(ExpandBuildConstants(L"#TWICE#", c).size(), (size_t{1} << 16) * 7);
}

// 20,000 constants of one name, each bringing the name back: the text grows by a few
// characters at every one of them, and every replacement copies it. The copies together
// are bounded, so this ends with the error at once instead of copying for hours.
TEST(ScriptFile, ConstantsThatKeepBringingBackANameRaise) {
  TStringList c;
  for (int i = 0; i < 20000; ++i) {
    c.Add(L"OTHER");
    c.Add(L"v#OTHER#-");
  }
  EXPECT_THROW(ExpandBuildConstants(L"#OTHER#", c), Exception);
  // A few of them, as a script might hold, expand as before.
  const TStringList few{L"OTHER", L"v#OTHER#-", L"OTHER", L"w#OTHER#+"};
  EXPECT_EQ(ExpandBuildConstants(L"#OTHER#", few).size(), 7u + 4 * BuildConstantPasses);
}

TEST(ScriptFile, DialogDefinitionPathAndFreeingTheStatementLists) {
  SupportFolder = L"C:\\Temp\\zov1\\";
  EXPECT_EQ(GetDialogDefinitionPath(L"Welcome"), L"C:\\Temp\\zov1\\Welcome.dfm");
  SupportFolder.clear();
  Parts p;
  ReadCompiledScript(p.Bytes());
  FreeStatementLists();
  EXPECT_TRUE(ParameterLists.empty());
  EXPECT_EQ(StatementNames.Count() + StatementGuids.Count() + ParameterLines.Count() + StatementFlags.Count() +
                StatementMediaBlocks.Count() + PluginNames.Count(),
            0);
  EXPECT_EQ(Items(BuildConstants), Ws(p.constants));
}

namespace {

// A minimal image header: DOS header, signature, file header, optional header of the given
// size and a section table of (raw size, file offset) pairs.
std::vector<unsigned char> ImageHeaders(uint16_t optionalSize, uint16_t magic,
                                        const std::vector<std::pair<uint32_t, uint32_t>>& sections) {
  const size_t peAt = 0x80;
  std::vector<unsigned char> image(peAt + 4 + 20 + optionalSize + 40 * sections.size(), 0);
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&image[at], &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); };
  put16(0, IMAGE_DOS_SIGNATURE);
  put32(0x3C, peAt);
  put32(peAt, IMAGE_NT_SIGNATURE);
  put16(peAt + 4, magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64);
  put16(peAt + 4 + 2, static_cast<uint16_t>(sections.size()));
  put16(peAt + 4 + 16, optionalSize);
  put16(peAt + 4 + 20, magic);
  size_t table = peAt + 4 + 20 + optionalSize;
  for (size_t i = 0; i < sections.size(); ++i) {
    put32(table + 40 * i + 16, sections[i].first);
    put32(table + 40 * i + 20, sections[i].second);
  }
  return image;
}

HMODULE AsModule(std::vector<unsigned char>& image) { return reinterpret_cast<HMODULE>(image.data()); }

std::wstring TestFolder() {
  wchar_t buffer[MAX_PATH];
  GetTempPathW(MAX_PATH, buffer);
  std::wstring folder = std::wstring(buffer) + L"ScriptFile_test_" + IntToStr(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

}  // namespace

TEST(ScriptFile, OverlayOffsetOf32BitImage) {
  auto image = ImageHeaders(224, IMAGE_NT_OPTIONAL_HDR32_MAGIC, {{0x200, 0x400}, {0x800, 0x1600}, {0x100, 0x600}, {0, 0}});
  EXPECT_EQ(GetOverlayOffset(AsModule(image)), 0x1E00u);
  auto none = ImageHeaders(224, IMAGE_NT_OPTIONAL_HDR32_MAGIC, {});
  EXPECT_EQ(GetOverlayOffset(AsModule(none)), 0u);
  // The table lies where the header's own optional-header size puts it.
  auto wide = ImageHeaders(240, IMAGE_NT_OPTIONAL_HDR64_MAGIC, {{0x300, 0x400}});
  EXPECT_EQ(GetOverlayOffset(AsModule(wide)), 0x700u);
}

TEST(ScriptFile, OverlayOffsetOfTheRunningImageIsTheEndOfItsLastSection) {
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  std::string file;
  ASSERT_TRUE(ReadFileBytes(path, file));
  uint32_t peAt;
  std::memcpy(&peAt, file.data() + 0x3C, 4);
  IMAGE_FILE_HEADER header;
  std::memcpy(&header, file.data() + peAt + 4, sizeof(header));
  size_t table = peAt + 4 + sizeof(header) + header.SizeOfOptionalHeader;
  uint32_t end = 0;
  for (unsigned i = 0; i < header.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER s;
    std::memcpy(&s, file.data() + table + i * sizeof(s), sizeof(s));
    end = std::max<uint32_t>(end, s.PointerToRawData + s.SizeOfRawData);
  }
  ASSERT_GT(end, 0u);
  EXPECT_EQ(GetOverlayOffset(GetModuleHandleW(nullptr)), end);
  UniqueModule asData(LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(asData);
  EXPECT_EQ(GetOverlayOffset(asData.get()), end);
  std::string tail;
  bool appended = ReadOverlay(path, GetModuleHandleW(nullptr), 0, tail);
  EXPECT_EQ(appended, end < file.size());
  EXPECT_EQ(tail.size(), file.size() - end);
  EXPECT_TRUE(tail == file.substr(end));
}

// The mapped tail is the same as the copied one, wherever it starts against the view's
// 64 KB alignment.
TEST(ScriptFile, OverlayViewMapsTheAppendedBytes) {
  std::wstring folder = TestFolder();
  std::string file(200000, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('a' + i % 26);
  const std::wstring path = folder + L"big.bin";
  ASSERT_TRUE(WriteFileBytes(path, file));
  for (uint32_t offset : {1u, 65535u, 65536u, 70000u, 199999u}) {
    TOverlayView view;
    ASSERT_TRUE(view.Open(path, nullptr, offset)) << offset;
    std::string copied;
    ASSERT_TRUE(ReadOverlay(path, nullptr, offset, copied));
    EXPECT_TRUE(view.Data() == copied) << offset;
    EXPECT_TRUE(view.Data() == std::string_view(file).substr(offset)) << offset;
    view.Close();
    EXPECT_TRUE(view.Data().empty());
  }
  TOverlayView view;
  EXPECT_FALSE(view.Open(path, nullptr, 200000));
  EXPECT_THROW(view.Open(folder + L"missing.bin", nullptr, 1), EInOutError);
  // The file can go once the view is closed.
  ASSERT_TRUE(view.Open(path, nullptr, 10));
  view.Close();
  EXPECT_TRUE(DeleteFileW(path.c_str()));
  RemoveDirectoryW(folder.c_str());
}

TEST(ScriptFile, ExtractOverlay) {
  std::wstring folder = TestFolder();
  auto image = ImageHeaders(224, IMAGE_NT_OPTIONAL_HDR32_MAGIC, {{0x10, 0x1F0}});
  std::string file(reinterpret_cast<const char*>(image.data()), image.size());
  file.resize(0x200, '\0');
  std::wstring bare = folder + L"bare.dll", withTail = folder + L"tail.dll", target = folder + L"lang.loc";
  ASSERT_TRUE(WriteFileBytes(bare, file));
  ASSERT_TRUE(WriteFileBytes(withTail, file + "appended text"));

  EXPECT_FALSE(ExtractOverlay(bare, target, AsModule(image), 0));
  EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(ExtractOverlay(withTail, target, AsModule(image), 0));
  std::string got;
  ASSERT_TRUE(ReadFileBytes(target, got));
  EXPECT_EQ(got, "appended text");
  // An explicit offset wins over the module's; an offset past the end has nothing after it.
  ASSERT_TRUE(ExtractOverlay(withTail, target, nullptr, 0x200 + 9));
  ASSERT_TRUE(ReadFileBytes(target, got));
  EXPECT_EQ(got, "text");
  EXPECT_FALSE(ExtractOverlay(bare, target, nullptr, 0x400));
  EXPECT_THROW(ExtractOverlay(folder + L"missing.dll", target, nullptr, 1), EInOutError);
  EXPECT_THROW(ExtractOverlay(withTail, folder + L"no\\such\\folder\\x", AsModule(image), 0), EInOutError);

  // A script appended to a stub reads back.
  Parts p;
  ASSERT_TRUE(WriteFileBytes(withTail, file + p.Bytes(true)));
  std::string script;
  ASSERT_TRUE(ReadOverlay(withTail, AsModule(image), 0, script));
  ReadCompiledScript(script);
  EXPECT_EQ(Items(StatementNames), Ws(p.names));

  for (const std::wstring& f : {bare, withTail, target}) DeleteFileW(f.c_str());
  RemoveDirectoryW(folder.c_str());
}

namespace {

// A 32-bit image of one section ending at 0x200, signed when certificateAt is not 0: its
// security directory entry points at that file offset.
std::vector<unsigned char> SignedImageHeaders(uint32_t certificateAt, uint32_t certificateSize) {
  auto image = ImageHeaders(224, IMAGE_NT_OPTIONAL_HDR32_MAGIC, {{0x10, 0x1F0}});
  const size_t optional = 0x80 + 4 + 20;
  const uint32_t directories = 16;
  std::memcpy(&image[optional + 92], &directories, 4);
  const size_t security = optional + 96 + IMAGE_DIRECTORY_ENTRY_SECURITY * 8;
  std::memcpy(&image[security], &certificateAt, 4);
  std::memcpy(&image[security + 4], &certificateSize, 4);
  return image;
}

std::string ImageFile(const std::vector<unsigned char>& headers) {
  std::string file(reinterpret_cast<const char*>(headers.data()), headers.size());
  file.resize(0x200, '\0');
  return file;
}

}  // namespace

// A signing tool appends the certificate table after everything, the script included: the
// script ends where the table starts.
TEST(ScriptFile, OverlayEndsBeforeTheCertificateTable) {
  const std::wstring folder = TestFolder();
  const std::wstring path = folder + L"signed.exe";
  const std::string script = "script bytes\r\n$\r\n";
  const std::string certificate(0x48, 'C');
  struct Case {
    uint32_t certificateAt, certificateSize;
    std::string expected;
  } cases[] = {
      {0x200 + static_cast<uint32_t>(script.size()), static_cast<uint32_t>(certificate.size()), script},
      {0, 0, script + certificate},           // not signed: everything after the image
      {0x200, 0x48, ""},                      // a table and no script
  };
  for (const Case& c : cases) {
    auto headers = SignedImageHeaders(c.certificateAt, c.certificateSize);
    const std::string file = ImageFile(headers) + (c.certificateAt == 0x200 ? certificate : script + certificate);
    ASSERT_TRUE(WriteFileBytes(path, file));
    std::string copied;
    EXPECT_EQ(ReadOverlay(path, AsModule(headers), 0, copied), !c.expected.empty()) << c.certificateAt;
    EXPECT_EQ(copied, c.expected) << c.certificateAt;
    TOverlayView view;
    EXPECT_EQ(view.Open(path, AsModule(headers), 0), !c.expected.empty()) << c.certificateAt;
    EXPECT_EQ(std::string(view.Data()), c.expected) << c.certificateAt;
  }
  DeleteFileW(path.c_str());
  RemoveDirectoryW(folder.c_str());
}

// The view reads from the one handle it opened: while it is open the file can be neither
// renamed away and replaced nor rewritten, and what it holds stays the original bytes.
TEST(ScriptFile, OverlayViewHoldsItsFileAgainstASwap) {
  const std::wstring folder = TestFolder();
  const std::wstring path = folder + L"setup.exe", moved = folder + L"moved.exe";
  auto headers = SignedImageHeaders(0, 0);
  const std::string original = ImageFile(headers) + "original script";
  ASSERT_TRUE(WriteFileBytes(path, original));
  TOverlayView view;
  ASSERT_TRUE(view.Open(path, AsModule(headers), 0));
  EXPECT_FALSE(MoveFileExW(path.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_FALSE(WriteFileBytes(path, ImageFile(headers) + "planted script"));
  EXPECT_EQ(std::string(view.Data()), "original script");
  view.Close();
  EXPECT_TRUE(MoveFileExW(path.c_str(), moved.c_str(), 0));
  DeleteFileW(moved.c_str());
  RemoveDirectoryW(folder.c_str());
}

// A file whose headers are not the module's is not read as its script: a different image
// put at the path of the running one is refused.
TEST(ScriptFile, OverlayOfAnotherImageIsRefused) {
  const std::wstring folder = TestFolder();
  const std::wstring path = folder + L"other.exe";
  auto running = SignedImageHeaders(0, 0);
  auto other = ImageHeaders(224, IMAGE_NT_OPTIONAL_HDR32_MAGIC, {{0x10, 0x1F0}, {0x200, 0x200}});
  ASSERT_TRUE(WriteFileBytes(path, ImageFile(other) + std::string(0x200, 'x') + "script"));
  std::string copied;
  EXPECT_THROW(ReadOverlay(path, AsModule(running), 0, copied), EInOutError);
  TOverlayView view;
  EXPECT_THROW(view.Open(path, AsModule(running), 0), EInOutError);
  // Without a module there is nothing to compare with: the offset alone says where to read.
  EXPECT_TRUE(ReadOverlay(path, nullptr, 0x400, copied));
  EXPECT_EQ(copied, "script");
  DeleteFileW(path.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST(IsBuildConstantTrue, ReadsTheScriptConstants) {
  const TStringList saved = BuildConstants;
  BuildConstants.Clear();
  BuildConstants.Add(L"SWID_ENTITLEMENT");
  BuildConstants.Add(L"True");
  BuildConstants.Add(L"CACHESOURCES");
  BuildConstants.Add(L"FALSE");
  EXPECT_TRUE(IsBuildConstantTrue(L"swid_entitlement"));
  EXPECT_FALSE(IsBuildConstantTrue(L"CACHESOURCES"));
  EXPECT_FALSE(IsBuildConstantTrue(L"SINGLEINSTANCE"));
  BuildConstants.Assign(saved);
}

// The lists read as views into a kept text hold exactly what copies hold: every line, every
// look-up, for lines ended in every way, lines that are not ASCII or stand for a "$", long
// lines and a script cut anywhere; and the text is let go once no list refers to it.
TEST(ScriptFile, ListsReadFromTheKeptTextEqualCopies) {
  Parts p;
  p.names = {"Comment", "Set Variable", "Display Dialog", "A statement name of more than sixteen bytes", ""};
  p.guids = {G1, G2, G3, "{44444444-0000-0000-0000-000000000004}", "g5"};
  p.params = {G2, "TARGETDIR", "$DOLLAR$", "$wild_dollar$", "Caf\xC3\xA9", "", G3, "x", G1, "0123456789abcdef0"};
  p.flags = {"C", "", "", "", "C"};
  p.media = {"", "", "Block1", "", "Bl\xC3\xB6" "ck"};
  p.sources = {"s.zsf*0", "s.zsf*1", "inc.zsf*7", "\xC3\xA4.zsf*9", ""};
  const std::string crlf = p.Bytes();
  std::string lf, cr, mixed;
  for (char c : crlf)
    if (c != '\r') lf += c;
  for (char c : crlf)
    if (c != '\n') cr += c;
  for (size_t i = 0, line = 0; i < crlf.size(); ++i) {
    if (crlf[i] == '\r') continue;
    if (crlf[i] == '\n') {
      mixed += ++line % 3 == 0 ? "\r\n" : line % 3 == 1 ? "\n" : "\r";
      continue;
    }
    mixed += crlf[i];
  }
  std::vector<std::string> scripts{crlf, lf, cr, mixed, "\xEF\xBB\xBF" + crlf, ""};
  for (size_t cut = 1; cut < crlf.size(); cut += 7) scripts.push_back(crlf.substr(0, cut));
  const TPackedStringList* lists[] = {&StatementNames, &StatementGuids, &ParameterLines,
                                      &StatementFlags, &StatementMediaBlocks, &StatementSourceLines};
  for (size_t k = 0; k < scripts.size(); ++k) {
    std::vector<std::vector<std::wstring>> copied;
    std::wstring copyError, keptError;
    try {
      ReadCompiledScript(scripts[k]);
      for (const TPackedStringList* list : lists) copied.push_back(Items(*list));
    } catch (const Exception& e) {
      copyError = e.Message();
    }
    auto kept = std::make_shared<std::string>(scripts[k]);
    std::weak_ptr<std::string> watch = kept;
    try {
      ReadCompiledScript(*kept, kept);
    } catch (const Exception& e) {
      keptError = e.Message();
    }
    kept.reset();
    ASSERT_EQ(keptError, copyError) << "script " << k;
    if (!copyError.empty()) {
      EXPECT_TRUE(watch.expired()) << "script " << k;
      continue;
    }
    for (size_t l = 0; l < std::size(lists); ++l) {
      ASSERT_EQ(Items(*lists[l]), copied[l]) << "script " << k << " list " << l;
      for (int i = 0; i < lists[l]->Count(); ++i) {
        const std::wstring line = (*lists[l])[i];
        int last = -1;
        for (int j = 0; j < lists[l]->Count(); ++j)
          if (AnsiSameText((*lists[l])[j], line)) last = j;
        ASSERT_EQ(lists[l]->IndexOf(line), last) << "script " << k << " list " << l << " line " << i;
        ASSERT_TRUE(lists[l]->Is(i, line));
      }
    }
    FreeStatementLists();
    EXPECT_FALSE(watch.expired()) << "script " << k;  // the source lines still read from it
    ResetScriptLists();
    EXPECT_TRUE(watch.expired()) << "script " << k;
  }
}
