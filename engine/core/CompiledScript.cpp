#include "engine/core/CompiledScript.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/ExpansionLimit.h"
#include "platform/classes/SysUtils.h"
#include "platform/win/WinHandles.h"

namespace zov {

TPackedStringList StatementNames;
TPackedStringList StatementGuids;
TPackedStringList ParameterLines;
TPackedStringList StatementFlags;
TPackedStringList StatementMediaBlocks;
TParameterLists ParameterLists;
TStringList PluginNames;
TStringList WebMediaBlockRecords;
TStringList ComponentSizes;
THashedStringList FileTriples;
THashedStringList CommandHeaderIndex;
THashedStringList BuildConstants;
TPackedStringList StatementSourceLines;
THashedStringList FileHeaderGroups;
TScriptValues ScriptValues;

namespace {

template <class T>
T ReadAt(const unsigned char* base, size_t offset) {
  T value;
  std::memcpy(&value, base + offset, sizeof(T));
  return value;
}

// Opens a file for reading; a path the system rejects is tried again in its "\\?\" form.
// Nobody may write, rename or delete the file while the handle is open, so what is read from
// it stays the file that was checked.
UniqueHandle OpenForReading(const std::wstring& path) {
  auto open = [](const std::wstring& p) {
    return UniqueHandle(
        CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  UniqueHandle file = open(path);
  if (!file && path.size() > 2 && path[1] == L':' && path.compare(0, 4, L"\\\\?\\") != 0) {
    DWORD error = GetLastError();
    file = open(L"\\\\?\\" + path);
    if (!file) SetLastError(error);
  }
  return file;
}

EInOutError FileError(const std::wstring& what, const std::wstring& path) {
  DWORD code = GetLastError();
  return EInOutError(what + L" " + path + L": " + SysErrorMessage(code), static_cast<int>(code));
}

// The markers of the dollar rule, in any letter case: each stands for a lone "$". Applied
// line by line as the lines are read, it gives what replacing every marker line afterwards
// would, since neither marker is "$" itself.
bool IsDollarMarker(std::wstring_view line) {
  return (line.size() == 13 || line.size() == 8) && line.front() == L'$' &&
         (SameText(line, L"$WILD_DOLLAR$") || SameText(line, L"$DOLLAR$"));
}

// Where the next CR or LF lies in [from, size) of Text (size when none), and in High the OR of
// the bytes before it. With Out, those bytes are copied there as they are scanned, and up to
// 16 bytes more are written past them: a script's lines are short and many, and one pass over
// their bytes finds, checks and copies them.
size_t ScanLine(const char* text, size_t from, size_t size, unsigned char& high, char* out) {
  size_t at = from;
  unsigned bits = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; at + 16 <= size; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    if (out) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (at - from)), bytes);
    const unsigned breaks =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf))));
    const unsigned top = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (breaks) {
      const unsigned first = static_cast<unsigned>(std::countr_zero(breaks));
      bits |= top & ((1u << first) - 1);
      high = bits ? 0x80 : 0;
      return at + first;
    }
    bits |= top;
  }
#endif
  unsigned char tail = 0;
  for (; at < size && text[at] != '\r' && text[at] != '\n'; ++at) {
    tail |= static_cast<unsigned char>(text[at]);
    if (out) out[at - from] = text[at];
  }
  high = static_cast<unsigned char>(tail | (bits ? 0x80 : 0));
  return at;
}

// How many line feeds and how many carriage returns [from, to) of Text holds.
void CountBreaks(const char* text, size_t from, size_t to, size_t& feeds, size_t& returns) {
  size_t at = from;
  feeds = returns = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (at + 16 <= to) {
    // Byte counters take at most 255 rounds before they are added up.
    __m128i feedCounts = zero, returnCounts = zero;
    for (int round = 0; round < 255 && at + 16 <= to; ++round, at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      feedCounts = _mm_sub_epi8(feedCounts, _mm_cmpeq_epi8(bytes, lf));
      returnCounts = _mm_sub_epi8(returnCounts, _mm_cmpeq_epi8(bytes, cr));
    }
    const __m128i f = _mm_sad_epu8(feedCounts, zero), r = _mm_sad_epu8(returnCounts, zero);
    feeds += static_cast<size_t>(_mm_cvtsi128_si32(f)) + static_cast<size_t>(_mm_extract_epi16(f, 4));
    returns += static_cast<size_t>(_mm_cvtsi128_si32(r)) + static_cast<size_t>(_mm_extract_epi16(r, 4));
  }
#endif
  for (; at < to; ++at) {
    feeds += text[at] == '\n';
    returns += text[at] == '\r';
  }
}

// Lines of the script text: CR LF, LF or CR end a line; the end of the text ends the last.
// Each line is decoded on its own: line ends are never part of a multi-byte sequence, and a
// script's text decoded whole would take as much memory again as its lists.
class TScriptLines {
 public:
  explicit TScriptLines(std::string_view bytes) : text_(bytes) {}

  bool AtEnd() const { return pos_ >= text_.size(); }

  // An empty line once the text is used up, so that a truncated script reads as empty items.
  std::wstring Line() {
    bool ascii = true;
    const std::string_view bytes = RawLine(ascii);
    if (!ascii) return Utf8ToWide(bytes);
    return std::wstring(bytes.begin(), bytes.end());
  }

  // The next line's bytes, undecoded, and whether they are all below 0x80. With Out, they are
  // copied there as ScanLine does.
  std::string_view RawLine(bool& ascii, char* out = nullptr) {
    const size_t start = pos_;
    unsigned char high = 0;
    pos_ = ScanLine(text_.data(), pos_, text_.size(), high, out);
    ascii = high < 0x80;
    const std::string_view bytes = text_.substr(start, pos_ - start);
    if (pos_ < text_.size()) {
      if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
    }
    return bytes;
  }

  // A line of a section as it is stored: false for the "$" that ends the section. With the
  // dollar rule, a line that stands for a lone "$" becomes one.
  static bool SectionLine(std::wstring& line, bool dollarRule) {
    if (line == L"$") return false;
    if (dollarRule && IsDollarMarker(line)) line.assign(1, L'$');
    return true;
  }

  // Whether a line of these bytes is stored as them: ASCII, and none that stands for a "$".
  static bool StoredAsItsBytes(std::string_view raw, bool ascii, bool dollarRule) {
    return ascii && !(dollarRule && (raw.size() == 13 || raw.size() == 8) && raw.front() == '$');
  }

  // The line Raw is stored as, when it is not stored as its bytes; false as SectionLine.
  static bool DecodedSectionLine(std::string_view raw, bool ascii, bool dollarRule, std::wstring& line) {
    line = ascii ? std::wstring(raw.begin(), raw.end()) : Utf8ToWide(raw);
    return SectionLine(line, dollarRule);
  }

  // Lines up to a line "$" or the end of the text.
  void Section(TStringList& list, bool dollarRule = false) {
    int lines = 0;
    SectionEnd(lines);
    list.Reserve(list.Count() + lines);
    while (!AtEnd()) {
      std::wstring line = Line();
      if (!SectionLine(line, dollarRule)) return;
      list.Add(std::move(line));
    }
  }

  // The same into a packed list: its characters are taken as one block (UTF-8 never takes
  // fewer bytes than UTF-16 units), and an ASCII line is copied straight into it while it is
  // scanned.
  void Section(TPackedStringList& list, bool dollarRule = false) {
    int lines = 0;
    const size_t end = SectionEnd(lines);
    list.Reserve(lines, end - pos_ + TPackedStringList::kRoomSlack);
    while (!AtEnd()) {
      bool ascii = true;
      // A line that starts before the end also ends before it: a line break precedes the "$".
      char* room = pos_ < end ? list.Room(end - pos_) : nullptr;
      const std::string_view raw = RawLine(ascii, room);
      if (raw.size() == 1 && raw.front() == '$') return;
      if (StoredAsItsBytes(raw, ascii, dollarRule)) {
        if (room)
          list.AddWritten(raw.size());
        else
          list.AddAscii(raw);
        continue;
      }
      std::wstring line;
      if (!DecodedSectionLine(raw, ascii, dollarRule, line)) return;
      list.Add(line);
    }
  }

  // The same as views into the text, which Keeper keeps: only lines that read otherwise than
  // their bytes (not ASCII, or a dollar marker) take memory of the list's own.
  void SharedSection(TPackedStringList& list, bool dollarRule, const std::shared_ptr<const void>& keeper) {
    int lines = 0;
    const size_t end = SectionEnd(lines);
    const size_t base = pos_;
    list.Share(text_.substr(base, end - base), keeper, lines);
    while (!AtEnd()) {
      bool ascii = true;
      const std::string_view raw = RawLine(ascii);
      if (raw.size() == 1 && raw.front() == '$') return;
      const size_t rawEnd = static_cast<size_t>(raw.data() - text_.data()) + raw.size() - base;
      if (StoredAsItsBytes(raw, ascii, dollarRule)) {
        list.AddShared(rawEnd);
        continue;
      }
      std::wstring line;
      if (!DecodedSectionLine(raw, ascii, dollarRule, line)) return;
      list.AddSharedAs(rawEnd, line);
    }
  }

  // One whole line holding a number; blank or no number gives 0.
  int64_t Integer() {
    std::wstring line = Trim(Line());
    size_t end = 0;
    while (end < line.size() && line[end] > L' ') ++end;
    int64_t value = 0;
    if (!TryStrToInt64(std::wstring_view(line).substr(0, end), value)) value = 0;
    return value;
  }

  // Where the section's "$" line starts (the end of the text without one), and about how
  // many lines come before it (a hint for the list's size only), found without decoding:
  // a large script's sections are read into lists that take their size once.
  size_t SectionEnd(int& lines) const {
    size_t end = text_.size();
    for (size_t at = pos_; at < text_.size(); ++at) {
      at = FindDollar(at);
      if (at >= text_.size()) break;
      const bool starts = at == pos_ || text_[at - 1] == '\r' || text_[at - 1] == '\n';
      const bool ends = at + 1 == text_.size() || text_[at + 1] == '\r' || text_[at + 1] == '\n';
      if (starts && ends) {
        end = at;
        break;
      }
    }
    size_t feeds = 0, returns = 0;
    CountBreaks(text_.data(), pos_, end, feeds, returns);
    const size_t breaks = std::max(feeds, returns);
    lines = static_cast<int>(std::min<size_t>(breaks + 1, std::numeric_limits<int>::max()));
    return end;
  }

  int32_t Integer32() { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Integer()))); }

 private:
  // The next "$" from At on (the text's size when none).
  size_t FindDollar(size_t at) const {
    const char* text = text_.data();
    const size_t size = text_.size();
#if defined(__SSE2__)
    const __m128i dollar = _mm_set1_epi8('$');
    for (; at + 16 <= size; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, dollar)));
      if (found) return at + static_cast<size_t>(std::countr_zero(found));
    }
#endif
    while (at < size && text[at] != '$') ++at;
    return at;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

struct TScriptContent {
  TPackedStringList Names, Guids, Parameters, Flags, MediaBlocks, SourceLines;
  THashedStringList FileTriples, CommandHeaderIndex, BuildConstants, FileHeaderGroups;
  TStringList Plugins, WebMediaBlocks, ComponentSizes;
  TScriptValues Values;
};


void CheckStatementSections(const TScriptContent& c) {
  int n = c.Names.Count();
  if (c.Guids.Count() == n && c.Flags.Count() == n && c.MediaBlocks.Count() == n && c.SourceLines.Count() == n)
    return;
  throw Exception(L"The setup script is corrupt: its statement lists differ in length (names " +
                  IntToStr(n) + L", GUIDs " + IntToStr(c.Guids.Count()) + L", flags " +
                  IntToStr(c.Flags.Count()) + L", web media blocks " + IntToStr(c.MediaBlocks.Count()) +
                  L", source lines " + IntToStr(c.SourceLines.Count()) + L").");
}

}  // namespace

namespace {

// What the overlay readers take from an image's headers (a mapped module or a buffer holding
// the headers): where its data ends in the file, where a certificate table lies, and how far
// the headers go that must equal the file's.
struct TImageLayout {
  const unsigned char* image = nullptr;
  uint64_t dataEnd = 0;        // largest section file offset + raw size
  uint64_t certificateAt = 0;  // file offset of the certificate table; 0: not signed
  size_t headersEnd = 0;       // end of the section table
  size_t imageBaseAt = 0;      // the loader may rewrite this field of a mapped image
  size_t imageBaseSize = 0;
};

TImageLayout ImageLayoutOf(HMODULE module) {
  TImageLayout layout;
  // A module loaded as a data file carries tag bits in its handle's low bits.
  const auto* image = reinterpret_cast<const unsigned char*>(reinterpret_cast<uintptr_t>(module) & ~uintptr_t{3});
  if (!image || ReadAt<uint16_t>(image, 0) != IMAGE_DOS_SIGNATURE) return layout;
  size_t signature = ReadAt<uint32_t>(image, 0x3C);
  if (ReadAt<uint32_t>(image, signature) != IMAGE_NT_SIGNATURE) return layout;
  layout.image = image;
  size_t fileHeader = signature + 4;
  unsigned sections = ReadAt<uint16_t>(image, fileHeader + 2);
  // The optional header's own size: 224 bytes in 32-bit images, 240 in 64-bit ones.
  size_t optionalSize = ReadAt<uint16_t>(image, fileHeader + 16);
  size_t optional = fileHeader + 20;
  size_t table = optional + optionalSize;
  for (unsigned i = 0; i < sections; ++i) {
    size_t entry = table + static_cast<size_t>(i) * 40;
    uint64_t sectionEnd = static_cast<uint64_t>(ReadAt<uint32_t>(image, entry + 20)) + ReadAt<uint32_t>(image, entry + 16);
    if (sectionEnd > layout.dataEnd) layout.dataEnd = sectionEnd;
  }
  layout.headersEnd = table + static_cast<size_t>(sections) * 40;
  const bool wide = optionalSize >= 2 && ReadAt<uint16_t>(image, optional) == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  layout.imageBaseAt = optional + (wide ? 24 : 28);
  layout.imageBaseSize = wide ? 8 : 4;
  // The security entry of the data directories holds a file offset, not an address.
  const size_t countAt = optional + (wide ? 108 : 92);
  const size_t security = optional + (wide ? 112 : 96) + IMAGE_DIRECTORY_ENTRY_SECURITY * 8;
  if (security + 8 <= table && ReadAt<uint32_t>(image, countAt) > IMAGE_DIRECTORY_ENTRY_SECURITY &&
      ReadAt<uint32_t>(image, security + 4) != 0)
    layout.certificateAt = ReadAt<uint32_t>(image, security);
  return layout;
}

void ReadAtOffset(HANDLE file, uint64_t offset, char* into, size_t count, const std::wstring& path) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) throw FileError(L"Cannot read", path);
  size_t done = 0;
  while (done < count) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 24));
    DWORD got = 0;
    if (!ReadFile(file, into + done, chunk, &got, nullptr)) throw FileError(L"Cannot read", path);
    if (got == 0) throw EInOutError(L"Unexpected end of " + path, ERROR_HANDLE_EOF);
    done += got;
  }
}

// The appended bytes of one file, opened once: [Start, End) of File.
struct TOverlayFile {
  UniqueHandle File;
  uint64_t Start = 0;
  uint64_t End = 0;
};

// Opens sourceFile and finds its appended bytes. With a module, the file must be that
// module's image (its headers are the module's, so a file put in the place of the running
// one is refused), and the bytes end before the image's certificate table when it is signed.
TOverlayFile OpenOverlayFile(const std::wstring& sourceFile, HMODULE module, uint32_t offset) {
  const TImageLayout layout = ImageLayoutOf(module);
  TOverlayFile overlay;
  overlay.File = OpenForReading(sourceFile);
  if (!overlay.File) throw FileError(L"Cannot open", sourceFile);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(overlay.File.get(), &size)) throw FileError(L"Cannot read the size of", sourceFile);
  const uint64_t total = static_cast<uint64_t>(size.QuadPart);
  if (layout.image) {
    std::string headers(layout.headersEnd, '\0');
    if (total < headers.size()) throw EInOutError(sourceFile + L" is not the loaded image", ERROR_FILE_INVALID);
    ReadAtOffset(overlay.File.get(), 0, headers.data(), headers.size(), sourceFile);
    std::memcpy(headers.data() + layout.imageBaseAt, layout.image + layout.imageBaseAt, layout.imageBaseSize);
    if (std::memcmp(headers.data(), layout.image, headers.size()) != 0)
      throw EInOutError(sourceFile + L" is not the loaded image", ERROR_FILE_INVALID);
  }
  overlay.Start = offset != 0 ? offset : layout.dataEnd;
  overlay.End = total;
  if (layout.certificateAt >= overlay.Start && layout.certificateAt < overlay.End) overlay.End = layout.certificateAt;
  return overlay;
}

// Copies [Start, End); false when that is empty.
bool CopyOverlay(const TOverlayFile& overlay, const std::wstring& sourceFile, std::string& bytes) {
  bytes.clear();
  // An offset past the end (a truncated file) has nothing after it either.
  if (overlay.Start >= overlay.End) return false;
  const uint64_t remaining = overlay.End - overlay.Start;
  if (remaining > std::numeric_limits<size_t>::max() / 2)
    throw EInOutError(L"The data appended to " + sourceFile + L" is too large", ERROR_NOT_ENOUGH_MEMORY);
  bytes.resize(static_cast<size_t>(remaining));
  ReadAtOffset(overlay.File.get(), overlay.Start, bytes.data(), bytes.size(), sourceFile);
  return true;
}

}  // namespace

uint32_t GetOverlayOffset(HMODULE module) {
  const uint64_t end = ImageLayoutOf(module).dataEnd;
  return end > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(end);
}

bool ReadOverlay(const std::wstring& sourceFile, HMODULE module, uint32_t offset, std::string& bytes) {
  bytes.clear();
  return CopyOverlay(OpenOverlayFile(sourceFile, module, offset), sourceFile, bytes);
}

void TOverlayView::Close() {
  data_ = {};
  state_.reset();
}

bool TOverlayView::Open(const std::wstring& sourceFile, HMODULE module, uint32_t offset) {
  Close();
  TOverlayFile overlay = OpenOverlayFile(sourceFile, module, offset);
  if (overlay.Start >= overlay.End) return false;
  auto state = std::make_shared<TState>();
  // A view starts at a multiple of the allocation granularity.
  SYSTEM_INFO si{};
  GetSystemInfo(&si);
  const uint64_t base = overlay.Start - overlay.Start % si.dwAllocationGranularity;
  const uint64_t length = overlay.End - base;
  if (length > (static_cast<uint64_t>(1) << 30)) {
    if (!CopyOverlay(overlay, sourceFile, state->copy)) return false;
    data_ = state->copy;
    state->file = std::move(overlay.File);
    state_ = std::move(state);
    return true;
  }
  state->mapping.reset(CreateFileMappingW(overlay.File.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!state->mapping) throw FileError(L"Cannot read", sourceFile);
  state->view.reset(MapViewOfFile(state->mapping.get(), FILE_MAP_READ, static_cast<DWORD>(base >> 32),
                                  static_cast<DWORD>(base & 0xFFFFFFFFu), static_cast<SIZE_T>(length)));
  if (!state->view) throw FileError(L"Cannot read", sourceFile);
  data_ = std::string_view(static_cast<const char*>(state->view.get()) + (overlay.Start - base),
                           static_cast<size_t>(overlay.End - overlay.Start));
  state->file = std::move(overlay.File);
  state_ = std::move(state);
  return true;
}

bool ExtractOverlay(const std::wstring& sourceFile, const std::wstring& targetFile, HMODULE module,
                    uint32_t offset) {
  std::string bytes;
  if (!ReadOverlay(sourceFile, module, offset, bytes)) return false;
  if (!WriteFileBytes(targetFile, bytes)) throw FileError(L"Cannot write", targetFile);
  return true;
}

void ReadCompiledScript(std::string_view bytes, std::shared_ptr<const void> keeper) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.remove_prefix(3);
  TScriptLines in(bytes);
  TScriptContent c;
  TScriptValues& v = c.Values;
  auto packed = [&](TPackedStringList& list, bool dollarRule) {
    if (keeper)
      in.SharedSection(list, dollarRule, keeper);
    else
      in.Section(list, dollarRule);
  };
  packed(c.Names, false);
  packed(c.Guids, false);
  packed(c.Parameters, true);
  packed(c.Flags, false);
  v.ProductCode = in.Line();
  v.ProjectTitle = in.Line();
  in.Section(c.Plugins);
  v.Publisher = in.Line();
  v.Contact = in.Line();
  v.HelpLink = in.Line();
  v.UpdateInfoLink = in.Line();
  v.Comments = in.Line();
  v.ProductVersion = in.Line();
  in.Section(c.WebMediaBlocks);
  packed(c.MediaBlocks, false);
  v.LayoutCode = in.Integer32();
  in.Section(c.ComponentSizes);
  v.RevisionCode = in.Line();
  in.Section(c.FileTriples);
  v.LanguageChoiceOffered = in.Line() == L"TRUE";
  v.DefaultLanguageName = in.Line();
  in.Section(c.CommandHeaderIndex);
  in.Section(c.BuildConstants);
  v.BuildCodePage = in.Integer32();
  packed(c.SourceLines, false);
  v.TotalSize = in.Integer();
  in.Section(c.FileHeaderGroups);
  CheckStatementSections(c);

  StatementNames = std::move(c.Names);
  StatementGuids = std::move(c.Guids);
  ParameterLines = std::move(c.Parameters);
  StatementFlags = std::move(c.Flags);
  StatementMediaBlocks = std::move(c.MediaBlocks);
  ParameterLists.assign(1, &ParameterLines);
  PluginNames.Assign(std::move(c.Plugins));
  WebMediaBlockRecords.Assign(std::move(c.WebMediaBlocks));
  ComponentSizes.Assign(std::move(c.ComponentSizes));
  FileTriples.Assign(std::move(c.FileTriples));
  CommandHeaderIndex.Assign(std::move(c.CommandHeaderIndex));
  BuildConstants.Assign(std::move(c.BuildConstants));
  StatementSourceLines = std::move(c.SourceLines);
  FileHeaderGroups.Assign(std::move(c.FileHeaderGroups));
  ScriptValues = std::move(c.Values);
}

void FreeStatementLists() {
  ParameterLists.clear();
  StatementNames.Clear();
  StatementGuids.Clear();
  ParameterLines.Clear();
  StatementFlags.Clear();
  StatementMediaBlocks.Clear();
  PluginNames.Clear();
}

TParamGroup FindParamGroup(const TParameterLists& lists, std::wstring_view guid) {
  for (const TPackedStringList* list : lists) {
    if (!list) continue;
    const int at = list->IndexOf(guid);
    if (at >= 0) return {list, at};
  }
  return {};
}

std::wstring GetStatementParam(const TParameterLists& lists, std::wstring_view guid, int n) {
  const TParamGroup group = FindParamGroup(lists, guid);
  if (!group.List) return {};
  const int64_t index = static_cast<int64_t>(group.At) + n;
  if (index < 0 || index >= group.List->Count()) throw EListError::IndexOutOfBounds(index);
  return (*group.List)[static_cast<int>(index)];
}

namespace {

constexpr size_t kMaxBuildConstantCopies = MaxExpansionChars;

}  // namespace

std::wstring ExpandBuildConstants(std::wstring_view text, const TStringList& constants) {
  std::wstring current(text);
  if (current.find(L'#') == std::wstring::npos) return current;
  // The marked names in upper case, made once: a constant whose name the text does not hold
  // is passed over without a copy of the text.
  std::vector<std::wstring> marks;
  marks.reserve(static_cast<size_t>(constants.Count() / 2));
  for (int i = 0; i + 1 < constants.Count(); i += 2) marks.push_back(AnsiUpperCase(L"#" + constants[i] + L"#"));
  // Every replacement copies the text: the copies together stay within the bound of the result,
  // or constants that keep bringing back each other's names would cost the square of their
  // number (each copy longer than the last).
  size_t copied = 0;
  for (int pass = 0; pass < BuildConstantPasses; ++pass) {
    if (current.find(L'#') == std::wstring::npos) return current;
    std::wstring result = current, replaced;
    std::wstring upper = AnsiUpperCase(result);
    for (int i = 0; i + 1 < constants.Count(); i += 2) {
      if (upper.find(marks[static_cast<size_t>(i / 2)]) == std::wstring::npos) continue;
      if (!ReplaceAllWithin(result, L"#" + constants[i] + L"#", constants[i + 1], true, MaxExpansionChars, replaced))
        RaiseExpansionTooLarge();
      result.swap(replaced);
      copied += result.size();
      if (copied > kMaxBuildConstantCopies) RaiseExpansionTooLarge();
      upper = AnsiUpperCase(result);
    }
    if (result == current) return result;
    current = std::move(result);
  }
  return current;
}

std::wstring ExpandBuildConstants(std::wstring_view text) { return ExpandBuildConstants(text, BuildConstants); }

bool IsBuildConstantTrue(std::wstring_view name) { return IsBuildConstantTrue(BuildConstants, name); }

std::wstring GetDialogDefinitionPath(std::wstring_view dialogName) {
  return SupportFolder + std::wstring(dialogName) + L".dfm";
}


void ResetScriptLists() {
  TStringList* lists[] = {&ComponentSizes, &FileTriples, &CommandHeaderIndex, &BuildConstants, &WebMediaBlockRecords,
                          &FileHeaderGroups};
  for (TStringList* list : lists) list->Clear();
  StatementSourceLines.Clear();
}

void FreeScriptLists() {
  ResetScriptLists();
  ScriptValues = TScriptValues{};
}

}  // namespace zov
