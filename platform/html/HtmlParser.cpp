/*
 * Turns the bytes of a page into UTF-16 and the text into a tree of elements and text nodes,
 * tolerating unclosed and misnested tags. DecodeHtmlBytes picks the encoding from a byte order
 * mark, a meta tag or the caller's fallback. ParseHtml then makes one pass over the text, handing
 * text, start tags and end tags to TTreeBuilder in page order. The builder keeps a stack of open
 * elements, and the top of it receives whatever comes next. Going over a limit cuts the result
 * short and sets Truncated instead of failing.
 */
#include "platform/html/HtmlParser.h"

#include <algorithm>
#include <array>
#include <cwctype>

#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

bool IsAsciiAlpha(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsAsciiAlnum(wchar_t c) { return IsAsciiAlpha(c) || (c >= L'0' && c <= L'9'); }
wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

std::wstring AsciiLowerCase(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = AsciiLower(c);
  return out;
}

// Prefix must be in lower case, since only the text is folded. At may equal the length of the text
// but not exceed it, or the unsigned subtraction would wrap around.
bool StartsWithNoCase(std::wstring_view text, size_t at, std::wstring_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (AsciiLower(text[at + i]) != prefix[i]) return false;
  return true;
}

// The character references, as HTML 4 names them (the Latin-1 ones also work without their
// semicolon, as browsers read old pages).
struct TEntity {
  const wchar_t* Name;
  char32_t Code;
};

// The order is the data: the name at index i stands for the code 0xA0 + i. "eacute" at index 73
// gives 0xE9, so an insertion or a swap would shift the meaning of the names after it.
constexpr std::array<const wchar_t*, 96> kLatin1Names = {
    L"nbsp",   L"iexcl",  L"cent",   L"pound",  L"curren", L"yen",    L"brvbar", L"sect",   L"uml",    L"copy",
    L"ordf",   L"laquo",  L"not",    L"shy",    L"reg",    L"macr",   L"deg",    L"plusmn", L"sup2",   L"sup3",
    L"acute",  L"micro",  L"para",   L"middot", L"cedil",  L"sup1",   L"ordm",   L"raquo",  L"frac14", L"frac12",
    L"frac34", L"iquest", L"Agrave", L"Aacute", L"Acirc",  L"Atilde", L"Auml",   L"Aring",  L"AElig",  L"Ccedil",
    L"Egrave", L"Eacute", L"Ecirc",  L"Euml",   L"Igrave", L"Iacute", L"Icirc",  L"Iuml",   L"ETH",    L"Ntilde",
    L"Ograve", L"Oacute", L"Ocirc",  L"Otilde", L"Ouml",   L"times",  L"Oslash", L"Ugrave", L"Uacute", L"Ucirc",
    L"Uuml",   L"Yacute", L"THORN",  L"szlig",  L"agrave", L"aacute", L"acirc",  L"atilde", L"auml",   L"aring",
    L"aelig",  L"ccedil", L"egrave", L"eacute", L"ecirc",  L"euml",   L"igrave", L"iacute", L"icirc",  L"iuml",
    L"eth",    L"ntilde", L"ograve", L"oacute", L"ocirc",  L"otilde", L"ouml",   L"divide", L"oslash", L"ugrave",
    L"uacute", L"ucirc",  L"uuml",   L"yacute", L"thorn",  L"yuml"};

// Names are compared with their case, which keeps "dagger" and "Dagger" apart. Those with a code
// below 0x80 may also stand without a semicolon.
constexpr TEntity kOtherEntities[] = {
    {L"amp", U'&'},        {L"lt", U'<'},         {L"gt", U'>'},         {L"quot", U'"'},      {L"apos", U'\''},
    {L"OElig", 0x152},     {L"oelig", 0x153},     {L"Scaron", 0x160},    {L"scaron", 0x161},   {L"Yuml", 0x178},
    {L"fnof", 0x192},      {L"circ", 0x2C6},      {L"tilde", 0x2DC},     {L"ensp", 0x2002},    {L"emsp", 0x2003},
    {L"thinsp", 0x2009},   {L"zwnj", 0x200C},     {L"zwj", 0x200D},      {L"lrm", 0x200E},     {L"rlm", 0x200F},
    {L"ndash", 0x2013},    {L"mdash", 0x2014},    {L"lsquo", 0x2018},    {L"rsquo", 0x2019},   {L"sbquo", 0x201A},
    {L"ldquo", 0x201C},    {L"rdquo", 0x201D},    {L"bdquo", 0x201E},    {L"dagger", 0x2020},  {L"Dagger", 0x2021},
    {L"bull", 0x2022},     {L"hellip", 0x2026},   {L"permil", 0x2030},   {L"prime", 0x2032},   {L"Prime", 0x2033},
    {L"lsaquo", 0x2039},   {L"rsaquo", 0x203A},   {L"euro", 0x20AC},     {L"trade", 0x2122},   {L"larr", 0x2190},
    {L"uarr", 0x2191},     {L"rarr", 0x2192},     {L"darr", 0x2193},     {L"harr", 0x2194},    {L"minus", 0x2212},
    {L"le", 0x2264},       {L"ge", 0x2265},       {L"ne", 0x2260},       {L"infin", 0x221E},   {L"asymp", 0x2248},
    {L"alpha", 0x3B1},     {L"beta", 0x3B2},      {L"gamma", 0x3B3},     {L"delta", 0x3B4},    {L"pi", 0x3C0},
    {L"mu", 0x3BC},        {L"sigma", 0x3C3},     {L"Omega", 0x3A9},     {L"omega", 0x3C9},    {L"hearts", 0x2665},
};

void AppendCode(std::wstring& out, char32_t code) {
  // Zero, surrogates and codes beyond Unicode become the replacement character, so that no broken
  // UTF-16 is produced from a number in the page.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  // The old pages' Windows-1252 numbers for quotes, dashes and the euro sign.
  static constexpr char16_t kWindows1252[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  // For example &#150; is 0x96, the entry at index 22, and comes out as the en dash 0x2013.
  if (code >= 0x80 && code <= 0x9F) code = kWindows1252[code - 0x80];
  // Codes above 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which splits into
  // 0xD83D and 0xDE00.
  if (code > 0xFFFF) {
    code -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(code));
  }
}

// A named reference: the code of Name, 0 when unknown; Legacy tells whether it may stand
// without its semicolon.
char32_t NamedEntity(std::wstring_view name, bool& legacy) {
  for (size_t i = 0; i < kLatin1Names.size(); ++i)
    if (name == kLatin1Names[i]) {
      legacy = true;
      return static_cast<char32_t>(0xA0 + i);
    }
  for (const TEntity& e : kOtherEntities)
    if (name == e.Name) {
      legacy = e.Code < 0x80;
      return e.Code;
    }
  return 0;
}

}  // namespace

const std::wstring* THtmlNode::Attribute(std::wstring_view name) const {
  for (const auto& [key, value] : Attributes)
    if (key == name) return &value;
  return nullptr;
}

// Returns how many characters of the text the reference took, counted from the "&". A result of 0
// means that it is none and that nothing was appended, so the caller keeps the "&" as text.
size_t DecodeCharacterReference(std::wstring_view text, std::wstring& out) {
  if (text.size() < 2 || text[0] != L'&') return 0;
  if (text[1] == L'#') {
    size_t i = 2;
    const bool hex = i < text.size() && (text[i] == L'x' || text[i] == L'X');
    if (hex) ++i;
    const size_t digitsFrom = i;
    char32_t code = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
      const wchar_t c = text[i];
      int digit = -1;
      if (c >= L'0' && c <= L'9') digit = c - L'0';
      else if (hex && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
      else if (hex && c >= L'A' && c <= L'F') digit = c - L'A' + 10;
      if (digit < 0) break;
      // After an overflow the remaining digits are still consumed but no longer added, so the code
      // cannot wrap around to a valid one and the whole number turns into a single replacement
      // character.
      if (!overflow) {
        code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
        if (code > 0x10FFFF) overflow = true;
      }
    }
    if (i == digitsFrom) return 0;
    AppendCode(out, overflow ? 0xFFFD : code);
    if (i < text.size() && text[i] == L';') ++i;
    return i;
  }
  // The name is read up to 32 letters and digits, which bounds the work for a long word after a
  // bare "&".
  size_t end = 1;
  while (end < text.size() && end < 33 && IsAsciiAlnum(text[end])) ++end;
  if (end == 1) return 0;
  bool legacy = false;
  if (end < text.size() && text[end] == L';') {
    if (const char32_t code = NamedEntity(text.substr(1, end - 1), legacy)) {
      AppendCode(out, code);
      return end + 1;
    }
  }
  // Without the semicolon: the longest old name at the start ("&copy2024"); none is longer
  // than six letters.
  for (size_t length = std::min<size_t>(end - 1, 6); length >= 2; --length) {
    // For "&copy2024" the tries are "copy20", "copy2" and "copy"; the last is known, so 5
    // characters are taken and "2024" stays text. A name such as "ndash" is refused here, as it
    // needs its semicolon.
    const char32_t code = NamedEntity(text.substr(1, length), legacy);
    if (code && legacy) {
      AppendCode(out, code);
      return 1 + length;
    }
  }
  return 0;
}

std::wstring DecodeEntities(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == L'&') {
      // What a reference yields is not scanned again, so "&amp;lt;" becomes the text "&lt;" and
      // not "<".
      const size_t taken = DecodeCharacterReference(text.substr(i), out);
      if (taken) {
        i += taken;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

// Returns 0 for a name it does not know, which callers take as no answer. Case and surrounding
// spaces do not matter.
UINT CodePageOfCharset(std::wstring_view name) {
  const std::wstring n = AsciiLowerCase(Trim(name));
  struct TName {
    const wchar_t* Name;
    UINT CodePage;
  };
  static constexpr TName kNames[] = {
      {L"utf-8", 65001},       {L"utf8", 65001},         {L"us-ascii", 1252},      {L"ascii", 1252},
      {L"iso-8859-1", 1252},   {L"latin1", 1252},        {L"iso8859-1", 1252},     {L"iso-8859-2", 28592},
      {L"iso-8859-3", 28593},  {L"iso-8859-4", 28594},   {L"iso-8859-5", 28595},   {L"iso-8859-6", 28596},
      {L"iso-8859-7", 28597},  {L"iso-8859-8", 28598},   {L"iso-8859-9", 1254},    {L"iso-8859-13", 28603},
      {L"iso-8859-15", 28605}, {L"koi8-r", 20866},       {L"koi8-u", 21866},       {L"shift_jis", 932},
      {L"shift-jis", 932},     {L"sjis", 932},           {L"x-sjis", 932},         {L"euc-jp", 20932},
      {L"gb2312", 936},        {L"gbk", 936},            {L"gb18030", 54936},      {L"big5", 950},
      {L"euc-kr", 949},        {L"ks_c_5601-1987", 949}, {L"windows-874", 874},    {L"tis-620", 874},
      {L"utf-16", 1200},       {L"utf-16le", 1200},      {L"utf-16be", 1201},
  };
  for (const TName& entry : kNames)
    if (n == entry.Name) return entry.CodePage;
  // The last digit is the offset: "windows-1251" has 12 characters and gives 1250 + 1. The length
  // test keeps longer names from passing.
  if (n.starts_with(L"windows-125") && n.size() == 12 && n[11] >= L'0' && n[11] <= L'8')
    return 1250 + static_cast<UINT>(n[11] - L'0');
  if (n.starts_with(L"cp125") && n.size() == 6 && n[5] >= L'0' && n[5] <= L'8') return 1250 + static_cast<UINT>(n[5] - L'0');
  return 0;
}

namespace {

std::wstring Utf16Of(std::string_view bytes, bool bigEndian) {
  // Halving the length drops an odd byte at the end, so the loop does not read past the input.
  std::wstring out(bytes.size() / 2, L'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const auto a = static_cast<uint8_t>(bytes[2 * i]), b = static_cast<uint8_t>(bytes[2 * i + 1]);
    out[i] = static_cast<wchar_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  }
  return out;
}

std::wstring BytesInCodePage(std::string_view bytes, UINT codePage, UINT fallback) {
  // UTF-16 is put together by hand because MultiByteToWideChar does not convert these two code
  // pages.
  if (codePage == 1200 || codePage == 1201) return Utf16Of(bytes, codePage == 1201);
  if (bytes.empty()) return {};
  // A code page the system lacks reads as the fallback.
  for (const UINT cp : {codePage, fallback, 1252u}) {
    // Zero means that no code page was given. It has to be skipped, because Windows would read it
    // as CP_ACP, the system's own code page.
    if (!cp || !IsValidCodePage(cp)) continue;
    if (bytes.size() > 0x7FFFFFFF) bytes = bytes.substr(0, 0x7FFFFFFF);
    const int size = static_cast<int>(bytes.size());
    // The first call only asks for the length and the second fills the string. With no flags set,
    // invalid bytes do not make the call fail, so one bad byte does not push a page on to the next
    // code page.
    const int needed = MultiByteToWideChar(cp, 0, bytes.data(), size, nullptr, 0);
    if (needed <= 0) continue;
    std::wstring out(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), size, out.data(), needed);
    return out;
  }
  return {};
}

}  // namespace

std::wstring DecodeHtmlBytes(std::string_view bytes, UINT fallback) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return BytesInCodePage(bytes.substr(3), 65001, fallback);
  if (bytes.starts_with("\xFF\xFE")) return Utf16Of(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return Utf16Of(bytes.substr(2), true);
  // A byte order mark has priority over what the page says of itself. Without one, only the first
  // 2048 bytes are searched for a meta tag.
  const std::string_view head = bytes.substr(0, std::min<size_t>(bytes.size(), 2048));
  std::wstring lower(head.size(), L'\0');
  // Each byte becomes one character, whatever the encoding. That is enough to find the tag and the
  // charset name, which are plain ASCII.
  for (size_t i = 0; i < head.size(); ++i) lower[i] = AsciiLower(static_cast<wchar_t>(static_cast<uint8_t>(head[i])));
  UINT codePage = 0;
  for (size_t at = lower.find(L"<meta"); at != std::wstring::npos && !codePage; at = lower.find(L"<meta", at + 5)) {
    const size_t close = lower.find(L'>', at);
    const std::wstring_view tag = std::wstring_view(lower).substr(at, close == std::wstring::npos ? std::wstring::npos : close - at);
    // Looking for the bare word finds both forms, <meta charset="utf-8"> and the
    // content="text/html; charset=utf-8" of an http-equiv tag.
    const size_t cs = tag.find(L"charset");
    if (cs == std::wstring_view::npos) continue;
    size_t i = cs + 7;
    while (i < tag.size() && IsHtmlSpace(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != L'=') continue;
    ++i;
    while (i < tag.size() && (IsHtmlSpace(tag[i]) || tag[i] == L'"' || tag[i] == L'\'')) ++i;
    const size_t from = i;
    while (i < tag.size() && (IsAsciiAlnum(tag[i]) || tag[i] == L'-' || tag[i] == L'_' || tag[i] == L':' || tag[i] == L'.'))
      ++i;
    // An unknown name leaves 0 here, so the search goes on with the next meta tag and ends with
    // the fallback when there is none.
    codePage = CodePageOfCharset(tag.substr(from, i - from));
  }
  return BytesInCodePage(bytes, codePage ? codePage : fallback, fallback);
}

namespace {

// These elements have no content and no end tag. If one were left open, the rest of the page would
// become its children.
bool IsVoidTag(std::wstring_view tag) {
  static constexpr std::wstring_view kVoid[] = {L"br",    L"hr",   L"img",   L"meta",     L"link",  L"input",
                                                L"area",  L"base", L"col",   L"param",    L"wbr",   L"basefont",
                                                L"embed", L"source", L"track", L"frame", L"isindex", L"keygen"};
  return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

// Elements whose start closes an open paragraph.
bool ClosesParagraph(std::wstring_view tag) {
  static constexpr std::wstring_view kBlocks[] = {
      L"p",  L"div", L"h1",         L"h2",     L"h3",      L"h4",    L"h5",  L"h6", L"ul", L"ol",
      L"dl", L"pre", L"blockquote", L"table",  L"hr",      L"center", L"form", L"address", L"li", L"dt", L"dd"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), tag) != std::end(kBlocks);
}

bool IsHeading(std::wstring_view tag) { return tag.size() == 2 && tag[0] == L'h' && tag[1] >= L'1' && tag[1] <= L'6'; }

bool IsTablePart(std::wstring_view tag) {
  return tag == L"table" || tag == L"tr" || tag == L"td" || tag == L"th" || tag == L"tbody" || tag == L"thead" ||
         tag == L"tfoot" || tag == L"caption";
}

// Builds the tree from the tags in page order. The stack holds plain pointers to nodes owned by
// their parents' Children; each node is allocated on its own, so the pointers stay good while
// those vectors grow. The root is at the bottom and is not popped, so there is a parent for
// whatever comes.
class TTreeBuilder {
 public:
  TTreeBuilder(THtmlDocument& doc, const THtmlLimits& limits) : doc_(doc), limits_(limits) {
    stack_.push_back(&doc_.Root);
  }

  void Text(std::wstring_view raw) {
    if (raw.empty()) return;
    THtmlNode* parent = stack_.back();
    std::wstring text = DecodeEntities(raw);
    // Text that arrives in pieces joins into one node. "a < b" comes as "a <" and " b", because
    // the scanner hands over a stray "<" separately.
    if (!parent->Children.empty() && parent->Children.back()->IsText) {
      parent->Children.back()->Text += text;
      return;
    }
    auto node = std::make_unique<THtmlNode>();
    node->IsText = true;
    node->Text = std::move(text);
    node->Parent = parent;
    parent->Children.push_back(std::move(node));
  }

  void Start(std::wstring tag, std::vector<std::pair<std::wstring, std::wstring>> attributes, bool selfClosing) {
    if (tag == L"html" || tag == L"head") return;  // containers only: their content is the page's
    if (tag == L"body") {
      // A second <body> makes no element; it only adds the attributes that the first one lacks.
      if (body_) {
        for (auto& attribute : attributes)
          if (!body_->Attribute(attribute.first)) body_->Attributes.push_back(std::move(attribute));
        return;
      }
    }
    if (tag == L"meta") Meta(attributes);
    // The first list is what to close, the second where the search stops. A <p> outside a table is
    // therefore left open by a <div> inside one of its cells.
    if (ClosesParagraph(tag)) CloseIfOpen({L"p"}, {L"td", L"th", L"table", L"li", L"div", L"blockquote", L"caption"});
    // In <li>a<ul><li>b<li>c the second item stops at the <ul> and nests in the first, while the
    // third closes the second and becomes its sibling.
    if (tag == L"li") CloseIfOpen({L"li"}, {L"ul", L"ol", L"table", L"td", L"th"});
    if (tag == L"dt" || tag == L"dd") CloseIfOpen({L"dt", L"dd"}, {L"dl", L"table", L"td", L"th"});
    if (tag == L"tr") CloseIfOpen({L"tr"}, {L"table"});
    if (tag == L"td" || tag == L"th") CloseIfOpen({L"td", L"th"}, {L"tr", L"table"});
    // Closing the previous section takes its open row along. The second call is for a row that
    // stands directly in the table, without a section.
    if (tag == L"tbody" || tag == L"thead" || tag == L"tfoot")
      CloseIfOpen({L"tbody", L"thead", L"tfoot"}, {L"table"}), CloseIfOpen({L"tr"}, {L"table"});
    if (tag == L"option") CloseIfOpen({L"option"}, {L"select"});
    if (tag == L"a") CloseIfOpen({L"a"}, {L"td", L"th", L"table"});
    if (IsHeading(tag)) CloseIfOpen({L"h1", L"h2", L"h3", L"h4", L"h5", L"h6"}, {L"td", L"th", L"table", L"div"});
    // This test comes after the implied closings, so a refused element has still ended what its
    // tag ends. The stack includes the root, so MaxDepth elements can be open at once. Text inside
    // a refused element goes to the parent that is open.
    if (doc_.ElementCount >= limits_.MaxElements || stack_.size() > limits_.MaxDepth) {
      doc_.Truncated = true;
      return;
    }
    auto node = std::make_unique<THtmlNode>();
    node->Tag = std::move(tag);
    node->Attributes = std::move(attributes);
    THtmlNode* parent = stack_.back();
    node->Parent = parent;
    THtmlNode* raw = node.get();
    parent->Children.push_back(std::move(node));
    ++doc_.ElementCount;
    // The name is read from the node, since the parameter has been moved from.
    if (raw->Tag == L"body") body_ = raw;
    // An element that is not pushed stays empty, and what follows becomes its sibling. This holds
    // for every tag written with "/>".
    if (!selfClosing && !IsVoidTag(raw->Tag)) stack_.push_back(raw);
  }

  void End(const std::wstring& tag) {
    if (tag == L"br") {  // </br> is read as <br>, as browsers do
      Start(L"br", {}, true);
      return;
    }
    // These end tags are ignored, so content after </body> still lands in the body.
    if (tag == L"html" || tag == L"head" || tag == L"body") return;
    // The boundaries limit how far an end tag reaches. </table> passes through everything, the
    // other table tags stop at the nearest table, and the rest stop at a cell, so </b> in a cell
    // cannot close a <b> around the table.
    std::vector<std::wstring_view> boundaries;
    if (tag == L"table") boundaries = {};
    else if (IsTablePart(tag)) boundaries = {L"table"};
    else boundaries = {L"td", L"th", L"table", L"caption"};
    for (size_t i = stack_.size(); i-- > 1;) {
      const std::wstring& open = stack_[i]->Tag;
      // Any heading end tag closes any open heading, as in <h1>x</h2>. Cutting the stack here also
      // ends the unclosed elements inside: in <b><i>x</b>y the "y" is neither bold nor italic.
      if (open == tag || (IsHeading(tag) && IsHeading(open))) {
        stack_.resize(i);
        return;
      }
      if (std::find(boundaries.begin(), boundaries.end(), open) != boundaries.end()) return;
    }
  }

 private:
  // Closes the innermost open element named in the first list together with everything inside it.
  // Nothing happens when an element of the second list, or the root, is met first.
  void CloseIfOpen(std::initializer_list<std::wstring_view> tags, std::initializer_list<std::wstring_view> boundaries) {
    for (size_t i = stack_.size(); i-- > 1;) {
      const std::wstring& open = stack_[i]->Tag;
      if (std::find(tags.begin(), tags.end(), open) != tags.end()) {
        stack_.resize(i);
        return;
      }
      if (std::find(boundaries.begin(), boundaries.end(), open) != boundaries.end()) return;
    }
  }

  void Meta(const std::vector<std::pair<std::wstring, std::wstring>>& attributes) {
    // The first refresh that names an address wins; one without an address does not block a later
    // one.
    if (doc_.HasRefresh) return;
    const std::wstring* equiv = nullptr;
    const std::wstring* content = nullptr;
    for (const auto& [name, value] : attributes) {
      if (name == L"http-equiv") equiv = &value;
      if (name == L"content") content = &value;
    }
    if (!equiv || !content || AsciiLowerCase(Trim(*equiv)) != L"refresh") return;
    const std::wstring_view c = *content;
    size_t i = 0;
    while (i < c.size() && IsHtmlSpace(c[i])) ++i;
    int64_t delay = 0;
    const size_t digits = i;
    while (i < c.size() && c[i] >= L'0' && c[i] <= L'9') {
      // The cap is applied at every digit, so a number of any length cannot overflow.
      delay = std::min<int64_t>(delay * 10 + (c[i] - L'0'), 86400);
      ++i;
    }
    if (i == digits) return;
    while (i < c.size() && (c[i] == L'.' || (c[i] >= L'0' && c[i] <= L'9'))) ++i;  // "5.5" waits 5 s
    while (i < c.size() && (IsHtmlSpace(c[i]) || c[i] == L';' || c[i] == L',')) ++i;
    // The "url=" is optional: "5; url=a.htm" and "5; a.htm" both lead to a.htm. Without the "="
    // the letters belong to the address, so "5; urls.htm" keeps its full name.
    if (StartsWithNoCase(c, i, L"url")) {
      size_t j = i + 3;
      while (j < c.size() && IsHtmlSpace(c[j])) ++j;
      if (j < c.size() && c[j] == L'=') {
        i = j + 1;
        while (i < c.size() && IsHtmlSpace(c[i])) ++i;
      }
    }
    std::wstring url(c.substr(i));
    if (!url.empty() && (url[0] == L'\'' || url[0] == L'"')) {
      // A quoted address ends at its closing quote and drops what follows; if the quote is never
      // closed, the rest of the value is taken.
      const size_t close = url.find(url[0], 1);
      url = url.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    }
    url = Trim(url);
    if (url.empty()) return;  // a page that only reloads itself
    doc_.HasRefresh = true;
    doc_.RefreshDelay = static_cast<int>(delay);
    doc_.RefreshUrl = std::move(url);
  }

  THtmlDocument& doc_;
  const THtmlLimits& limits_;
  std::vector<THtmlNode*> stack_;
  THtmlNode* body_ = nullptr;
};

// A run of spaces is only noted and is written as one when another character follows, so none
// remain at either end. No-break spaces count as well.
std::wstring CollapseSpaces(std::wstring_view text) {
  std::wstring out;
  bool space = false;
  for (wchar_t c : text) {
    if (IsHtmlSpace(c) || c == 0xA0) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(L' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// Past the end of a raw-text element (script, style, title): the position after its end tag,
// or the end of the text.
size_t FindRawEnd(std::wstring_view text, size_t from, std::wstring_view tag, size_t& contentEnd) {
  for (size_t at = text.find(L"</", from); at != std::wstring_view::npos; at = text.find(L"</", at + 2)) {
    if (!StartsWithNoCase(text, at + 2, tag)) continue;
    const size_t after = at + 2 + tag.size();
    // The name must end here, so that "</scripts>" does not end a script.
    if (after < text.size() && IsAsciiAlnum(text[after])) continue;
    contentEnd = at;
    const size_t close = text.find(L'>', after);
    return close == std::wstring_view::npos ? text.size() : close + 1;
  }
  contentEnd = text.size();
  return text.size();
}

}  // namespace

THtmlDocument ParseHtml(std::wstring_view text, const THtmlLimits& limits) {
  THtmlDocument doc;
  if (text.size() > limits.MaxInputChars) {
    text = text.substr(0, limits.MaxInputChars);
    doc.Truncated = true;
  }
  TTreeBuilder builder(doc, limits);
  bool haveTitle = false;
  size_t i = 0;
  while (i < text.size()) {
    const size_t lt = text.find(L'<', i);
    if (lt == std::wstring_view::npos) {
      builder.Text(text.substr(i));
      break;
    }
    const size_t next = lt + 1;
    if (StartsWithNoCase(text, lt, L"<!--")) {
      builder.Text(text.substr(i, lt - i));
      const size_t end = text.find(L"-->", lt + 4);
      // A comment that is never closed swallows the rest of the page.
      i = end == std::wstring_view::npos ? text.size() : end + 3;
      continue;
    }
    if (next < text.size() && (text[next] == L'!' || text[next] == L'?')) {
      builder.Text(text.substr(i, lt - i));
      const size_t end = text.find(L'>', next);
      i = end == std::wstring_view::npos ? text.size() : end + 1;
      continue;
    }
    const bool endTag = next < text.size() && text[next] == L'/';
    size_t p = endTag ? next + 1 : next;
    if (p >= text.size() || !IsAsciiAlpha(text[p])) {
      // A "<" that starts no tag is text.
      builder.Text(text.substr(i, next - i));
      i = next;
      continue;
    }
    builder.Text(text.substr(i, lt - i));
    const size_t nameFrom = p;
    while (p < text.size() && (IsAsciiAlnum(text[p]) || text[p] == L'-' || text[p] == L':' || text[p] == L'_')) ++p;
    // Only 64 characters of the name are kept, but P has passed all of it, so the remainder is not
    // mistaken for an attribute.
    std::wstring tag = AsciiLowerCase(text.substr(nameFrom, std::min<size_t>(p - nameFrom, 64)));
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    bool selfClosing = false;
    // Attributes, up to the ">" (a quoted value may hold one).
    while (p < text.size() && text[p] != L'>') {
      if (IsHtmlSpace(text[p])) {
        ++p;
        continue;
      }
      if (text[p] == L'/') {
        // A slash counts only directly before the ">"; elsewhere between attributes it is skipped.
        selfClosing = p + 1 < text.size() && text[p + 1] == L'>';
        ++p;
        continue;
      }
      const size_t an = p;
      while (p < text.size() && !IsHtmlSpace(text[p]) && text[p] != L'=' && text[p] != L'>' &&
             !(text[p] == L'/' && p + 1 < text.size() && text[p + 1] == L'>'))
        ++p;
      if (p == an) {  // a stray "=" before any name
        // Without this step P would stay on the "=" and the loop would never end.
        ++p;
        continue;
      }
      std::wstring name = AsciiLowerCase(text.substr(an, std::min<size_t>(p - an, 64)));
      while (p < text.size() && IsHtmlSpace(text[p])) ++p;
      std::wstring value;
      if (p < text.size() && text[p] == L'=') {
        ++p;
        while (p < text.size() && IsHtmlSpace(text[p])) ++p;
        // An unquoted value ends only at a space or ">", so the slashes of href=a/b/ belong to it.
        // A quote that is never closed runs to the end of the text.
        size_t vf = p, ve = p;
        if (p < text.size() && (text[p] == L'"' || text[p] == L'\'')) {
          const wchar_t quote = text[p];
          vf = p + 1;
          ve = text.find(quote, vf);
          if (ve == std::wstring_view::npos) ve = text.size();
          p = std::min(ve + 1, text.size());
        } else {
          while (p < text.size() && !IsHtmlSpace(text[p]) && text[p] != L'>') ++p;
          ve = p;
        }
        // The limit counts characters as written, before the references are decoded.
        value = DecodeEntities(text.substr(vf, std::min(ve - vf, limits.MaxAttributeChars)));
      }
      // The first of two attributes with the same name is kept. Those over the limit are still
      // scanned, since the end of the tag has to be found.
      if (attributes.size() < limits.MaxAttributes) {
        bool seen = false;
        for (const auto& a : attributes) seen = seen || a.first == name;
        if (!seen) attributes.emplace_back(std::move(name), std::move(value));
      }
    }
    i = p < text.size() ? p + 1 : text.size();
    // The attributes of an end tag are read only to find its true ">" and are then dropped.
    if (endTag) {
      builder.End(tag);
      continue;
    }
    // The content of these elements is not markup, so a "<" in a script must not reach the tag
    // scanner. Scripts, styles and every title after the first leave nothing in the tree.
    if (tag == L"script" || tag == L"style" || tag == L"title" || tag == L"textarea" || tag == L"xmp") {
      size_t contentEnd = 0;
      // A self-closing tag has no content to skip; contentEnd then stays 0, and the branches below
      // do not use it.
      const size_t after = selfClosing ? i : FindRawEnd(text, i, tag, contentEnd);
      if (tag == L"title" && !haveTitle && !selfClosing) {
        doc.Title = CollapseSpaces(DecodeEntities(text.substr(i, contentEnd - i)));
        haveTitle = true;
      } else if ((tag == L"textarea" || tag == L"xmp") && !selfClosing) {
        // Both are shown as preformatted text. Their content goes in as one text node, so tags
        // inside appear as written while character references are decoded.
        builder.Start(L"pre", {}, false);
        builder.Text(text.substr(i, contentEnd - i));
        builder.End(L"pre");
      }
      i = after;
      continue;
    }
    builder.Start(std::move(tag), std::move(attributes), selfClosing);
  }
  return doc;
}

}  // namespace zov
