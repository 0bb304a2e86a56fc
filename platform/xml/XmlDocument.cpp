/*
 * Wraps the system's DOM parser in value types: a document object owns the parser, and node
 * handles share its tree, so a change through one handle shows in the others. Input goes from file
 * or buffer into a memory stream and from there into the parser; a failed load leaves its reason
 * in the parse error text. White space handling has to be chosen before the load. Saving takes the
 * tree's text back as wide characters, puts the held declaration in front and encodes the result
 * here, or leaves that to the parser when the encoding name is not known.
 */
#include "platform/xml/XmlDocument.h"

#include <ole2.h>
#include <msxml2.h>
#include <shlwapi.h>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/OpenedFiles.h"
#include "platform/win/WinHandles.h"
#include "platform/win/ComValues.h"

namespace zov {

namespace {

// MSXML 6's documented identifiers.
constexpr CLSID kClsidDomDocument60 = {0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
constexpr IID kIidDomDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
constexpr IID kIidDomElement = {0x2933bf86, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
constexpr IID kIidDomNode = {0x2933bf80, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
constexpr IID kIidDomDocument = {0x2933bf81, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// Empty for a null node and for a node that is no element, since a failed QueryInterface leaves
// the pointer empty. The attribute methods below rely on this to refuse text, comment and document
// nodes.
ComPtr<IXMLDOMElement> AsElement(IXMLDOMNode* node) {
  ComPtr<IXMLDOMElement> element;
  if (node) node->QueryInterface(kIidDomElement, element.put_void());
  return element;
}

ComPtr<IXMLDOMNode> AsNode(IUnknown* unknown) {
  ComPtr<IXMLDOMNode> node;
  if (unknown) unknown->QueryInterface(kIidDomNode, node.put_void());
  return node;
}

// Copies the list into a vector in the same order. The parser's child lists are live, so a loop
// that removes or inserts nodes needs this fixed copy. An item that cannot be fetched is skipped,
// so the result may be shorter than the list's length.
std::vector<TXmlNode> NodesOfList(IXMLDOMNodeList* list) {
  std::vector<TXmlNode> nodes;
  long length = 0;
  if (!list || FAILED(list->get_length(&length))) return nodes;
  // A negative length would turn into a huge size_t, so it counts as zero.
  nodes.reserve(static_cast<size_t>(length > 0 ? length : 0));
  for (long i = 0; i < length; ++i) {
    ComPtr<IXMLDOMNode> item;
    if (SUCCEEDED(list->get_item(i, item.put())) && item) nodes.emplace_back(std::move(item));
  }
  return nodes;
}

// The value goes over as VARIANT_TRUE, which is -1 and not 1, or VARIANT_FALSE. The result is
// false when the parser does not know the property.
bool SetBoolProperty(IXMLDOMDocument2* document, const wchar_t* name, bool value) {
  TVariant v;
  v.get().vt = VT_BOOL;
  v.get().boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return SUCCEEDED(document->setProperty(TBstr(name).get(), v.get()));
}

bool SetIntegerProperty(IXMLDOMDocument2* document, const wchar_t* name, long value) {
  TVariant v;
  v.get().vt = VT_I4;
  v.get().lVal = value;
  return SUCCEEDED(document->setProperty(TBstr(name).get(), v.get()));
}

bool IsBlankText(std::wstring_view text) {
  for (wchar_t c : text)
    if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n') return false;
  return true;
}

// NODE_INVALID for a null node, which matches none of the types the callers compare with.
DOMNodeType TypeOf(IXMLDOMNode* node) {
  DOMNodeType type = NODE_INVALID;
  if (node) node->get_nodeType(&type);
  return type;
}

// Indentation of elements that hold only elements (and comments or processing instructions):
// white space there carries nothing, so it is replaced by a line break and two blanks a level.
// Mixed content is left as it is.
void IndentElement(IXMLDOMDocument2* document, IXMLDOMNode* element, int level) {
  // Bounds the recursion: the root is level 0, and elements below level 256 keep the white space
  // they have.
  if (level > 256) return;
  ComPtr<IXMLDOMNodeList> list;
  if (FAILED(element->get_childNodes(list.put()))) return;
  std::vector<TXmlNode> children = NodesOfList(list.get());
  bool hasElement = false;
  // The first pass only looks, so that mixed content is left before anything has changed. In
  // <a>x<b/></a> the text "x" is not blank and ends the work on a; its child b is not visited
  // either.
  for (const TXmlNode& child : children) {
    const DOMNodeType type = TypeOf(child.get());
    if (type == NODE_TEXT && !IsBlankText(child.Value())) return;
    if (type == NODE_CDATA_SECTION || type == NODE_ENTITY_REFERENCE) return;
    if (type == NODE_ELEMENT) hasElement = true;
  }
  // Without a child element the blanks may be the element's content, so <a>  </a> keeps its two
  // blanks.
  if (!hasElement) return;
  // Makes a line break with two blanks a level: depth 2 gives CR, LF and four blanks, depth 0 the
  // line break alone. The pointer stays empty when the node cannot be created, which is why both
  // uses test it.
  auto breakText = [&](int depth) {
    ComPtr<IXMLDOMText> text;
    document->createTextNode(TBstr(L"\r\n" + std::wstring(static_cast<size_t>(depth) * 2, L' ')).get(), text.put());
    return text;
  };
  // The second pass walks the copied list, so the text nodes it inserts are not visited. Old
  // blanks go out before new ones come in, so indenting a document twice gives the same result as
  // indenting it once.
  for (const TXmlNode& child : children) {
    // A text node that gets this far is blank; the first pass returned on the others.
    if (TypeOf(child.get()) == NODE_TEXT) {
      ComPtr<IXMLDOMNode> removed;
      element->removeChild(child.get(), removed.put());
      continue;
    }
    ComPtr<IXMLDOMText> text = breakText(level + 1);
    // insertBefore takes its reference child as a variant. Clearing a VT_UNKNOWN variant releases
    // the pointer in it, so the variant needs a reference of its own; without the AddRef the child
    // would be released once too often.
    TVariant before;
    before.get().vt = VT_UNKNOWN;
    before.get().punkVal = child.get();
    child.get()->AddRef();
    ComPtr<IXMLDOMNode> inserted;
    if (text) element->insertBefore(text.get(), before.get(), inserted.put());
    if (TypeOf(child.get()) == NODE_ELEMENT) IndentElement(document, child.get(), level + 1);
  }
  // Puts the end tag on its own line at the element's level. At level 0, <a><b/></a> becomes <a>,
  // a line with two blanks and <b/>, and a line with </a>.
  ComPtr<IXMLDOMText> closing = breakText(level);
  ComPtr<IXMLDOMNode> appended;
  if (closing) element->appendChild(closing.get(), appended.put());
}

// The value of a pseudo-attribute of the declaration's data (encoding="UTF-8").
std::wstring DeclarationValue(std::wstring_view data, std::wstring_view name) {
  // In version="1.0" encoding='UTF-8' the name "encoding" is found at 14, the equals sign at 22
  // and the quote at 23; the closing quote at 29 gives UTF-8. The name must not be empty, because
  // the search moves on by its length.
  size_t at = 0;
  while ((at = data.find(name, at)) != std::wstring_view::npos) {
    const bool startsWord = at == 0 || data[at - 1] == L' ' || data[at - 1] == L'\t' || data[at - 1] == L'\r' ||
                            data[at - 1] == L'\n';
    size_t i = at + name.size();
    // Moves past this match before the checks below can continue the loop; otherwise the same
    // match would be found again without end.
    at = i;
    // A match inside a longer word, such as the tail of "myencoding", does not count.
    if (!startsWord) continue;
    while (i < data.size() && (data[i] == L' ' || data[i] == L'\t')) ++i;
    if (i >= data.size() || data[i] != L'=') continue;
    ++i;
    while (i < data.size() && (data[i] == L' ' || data[i] == L'\t')) ++i;
    if (i >= data.size() || (data[i] != L'"' && data[i] != L'\'')) continue;
    const wchar_t quote = data[i];
    // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
    // A value that is never closed gives an empty result.
    const size_t close = data.find(quote, i + 1);
    if (close == std::wstring_view::npos) return {};
    return std::wstring(data.substr(i + 1, close - i - 1));
  }
  return {};
}

// Code pages of the encoding names a declaration commonly carries; 0 for a name not listed.
UINT CodePageOfEncoding(const std::wstring& name) {
  struct TEntry {
    const wchar_t* name;
    UINT codePage;
  };
  static const TEntry kEncodings[] = {
      {L"UTF-8", CP_UTF8},          {L"UTF8", CP_UTF8},           {L"US-ASCII", 20127},
      {L"ASCII", 20127},            {L"ISO-8859-1", 28591},       {L"ISO-8859-2", 28592},
      {L"ISO-8859-3", 28593},       {L"ISO-8859-4", 28594},       {L"ISO-8859-5", 28595},
      {L"ISO-8859-6", 28596},       {L"ISO-8859-7", 28597},       {L"ISO-8859-8", 28598},
      {L"ISO-8859-9", 28599},       {L"ISO-8859-13", 28603},      {L"ISO-8859-15", 28605},
      {L"LATIN1", 28591},           {L"WINDOWS-1250", 1250},      {L"WINDOWS-1251", 1251},
      {L"WINDOWS-1252", 1252},      {L"WINDOWS-1253", 1253},      {L"WINDOWS-1254", 1254},
      {L"WINDOWS-1255", 1255},      {L"WINDOWS-1256", 1256},      {L"WINDOWS-1257", 1257},
      {L"WINDOWS-1258", 1258},      {L"SHIFT_JIS", 932},          {L"GB2312", 936},
      {L"GBK", 936},                {L"KS_C_5601-1987", 949},     {L"EUC-KR", 51949},
      {L"BIG5", 950},               {L"KOI8-R", 20866},           {L"KOI8-U", 21866},
      {L"EUC-JP", 20932},
  };
  // The table is in upper case, so names match in any case: "utf-8" finds UTF-8.
  const std::wstring upper = UpperCase(name);
  for (const TEntry& entry : kEncodings)
    if (upper == entry.name) return entry.codePage;
  return 0;
}

// These names have no entry in the code page table, so SaveToBytes has to ask here before it takes
// a zero code page as unknown. UTF-16BE is in neither list and goes to the parser's own save.
bool IsUtf16Name(const std::wstring& name) {
  const std::wstring upper = UpperCase(name);
  return upper == L"UTF-16" || upper == L"UTF-16LE" || upper == L"UNICODE" || upper == L"ISO-10646-UCS-2" ||
         upper == L"UCS-2";
}

// Text in a single- or double-byte code page; a character the code page lacks becomes a
// character reference, so that nothing is lost to a replacement character.
std::string EncodeInCodePage(std::wstring_view text, UINT codePage) {
  // With WC_NO_BEST_FIT_CHARS a character the code page lacks is reported as lost and not swapped
  // for a similar one. UTF-8 conversion does not accept this flag.
  const DWORD flags = codePage == CP_UTF8 || codePage == 20127 ? 0 : WC_NO_BEST_FIT_CHARS;
  // Converts in two calls, the first for the length and the second for the bytes. Empty input
  // returns early because WideCharToMultiByte fails on a length of zero, which would look like a
  // loss.
  auto convert = [&](std::wstring_view part, bool& lost) {
    std::string out;
    if (part.empty()) return out;
    BOOL usedDefault = FALSE;
    // For UTF-8 this pointer must be null, or the call fails.
    BOOL* usedDefaultArg = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const int n = WideCharToMultiByte(codePage, flags, part.data(), static_cast<int>(part.size()), nullptr, 0,
                                      nullptr, usedDefaultArg);
    if (n <= 0) {
      lost = true;
      return out;
    }
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(codePage, flags, part.data(), static_cast<int>(part.size()), out.data(), n, nullptr,
                        usedDefaultArg);
    lost = usedDefault != FALSE;
    return out;
  };
  // The whole text is tried first, as one call is much cheaper. Only a loss leads to the slower
  // pass below, which converts character by character to find the ones that need a reference.
  bool lost = false;
  std::string whole = convert(text, lost);
  if (!lost) return whole;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    // A surrogate pair is one character and stays together: neither half converts alone, and the
    // reference needs the full code point.
    if (IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1])) length = 2;
    bool charLost = false;
    std::string one = convert(text.substr(i, length), charLost);
    if (charLost) {
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as &#128512;. A
      // single unit is its own code: the euro sign, 0x20AC, becomes &#8364; in ISO-8859-1.
      const uint32_t code = length == 2 ? 0x10000 + ((text[i] - 0xD800u) << 10) + (text[i + 1] - 0xDC00u) : text[i];
      one = "&#" + std::to_string(code) + ";";
    }
    out += one;
    i += length;
  }
  return out;
}

}  // namespace

TXmlOutputFormat XmlOutputFormatOfCode(int code) {
  switch (code) {
    case 1: return TXmlOutputFormat::Flat;
    case 2: return TXmlOutputFormat::Indent;
    default: return TXmlOutputFormat::AsIs;
  }
}

// ---- TXmlNode -------------------------------------------------------------------------------

bool TXmlNode::IsElement() const { return TypeOf(node_.get()) == NODE_ELEMENT; }

// An empty node and a failed call both give an empty string. An element's name includes its
// prefix, and a text node is called #text.
std::wstring TXmlNode::Name() const {
  TBstr name;
  if (!node_ || FAILED(node_->get_nodeName(name.put()))) return {};
  return name.text();
}

std::wstring TXmlNode::Value() const {
  TVariant value;
  if (!node_ || FAILED(node_->get_nodeValue(value.put()))) return {};
  return value.text();
}

std::wstring TXmlNode::Text() const {
  TBstr text;
  if (!node_ || FAILED(node_->get_text(text.put()))) return {};
  return text.text();
}

std::wstring TXmlNode::Xml() const {
  TBstr xml;
  if (!node_ || FAILED(node_->get_xml(xml.put()))) return {};
  return xml.text();
}

bool TXmlNode::SetText(const std::wstring& text) { return node_ && SUCCEEDED(node_->put_text(TBstr(text).get())); }

std::vector<TXmlNode> TXmlNode::Children() const {
  ComPtr<IXMLDOMNodeList> list;
  if (!node_ || FAILED(node_->get_childNodes(list.put()))) return {};
  return NodesOfList(list.get());
}

// The child must be a direct child of this node, or the parser refuses. Its handle still holds the
// node after the removal.
bool TXmlNode::RemoveChild(const TXmlNode& child) {
  ComPtr<IXMLDOMNode> removed;
  return node_ && child.node_ && SUCCEEDED(node_->removeChild(child.node_.get(), removed.put()));
}

// A DOM node is created by a document and then put in its place, so the owner is looked up first.
// createElement makes an element without a namespace, whatever the parent's is.
TXmlNode TXmlNode::AppendElement(const std::wstring& name) {
  if (!node_) return {};
  ComPtr<IXMLDOMDocument> owner;
  if (FAILED(node_->get_ownerDocument(owner.put())) || !owner) {
    // A document node owns itself and reports no owner.
    ComPtr<IXMLDOMNode> self = node_;
    self->QueryInterface(kIidDomDocument, owner.put_void());
  }
  if (!owner) return {};
  ComPtr<IXMLDOMElement> element;
  if (FAILED(owner->createElement(TBstr(name).get(), element.put())) || !element) return {};
  ComPtr<IXMLDOMNode> appended;
  if (FAILED(node_->appendChild(element.get(), appended.put())) || !appended) return {};
  return TXmlNode(std::move(appended));
}

int TXmlNode::AttributeCount() const {
  ComPtr<IXMLDOMNamedNodeMap> attributes;
  long length = 0;
  // A node that cannot have attributes answers S_FALSE with no map. FAILED would let that through,
  // hence the comparison with S_OK.
  if (!node_ || node_->get_attributes(attributes.put()) != S_OK || !attributes ||
      FAILED(attributes->get_length(&length)))
    return 0;
  return static_cast<int>(length);
}

// Asks for the attribute node and not just its value, so that a missing attribute differs from an
// empty one: a="" returns true with an empty value. The value is cleared first, so it is empty
// whenever the result is false.
bool TXmlNode::Attribute(const std::wstring& name, std::wstring& value) const {
  value.clear();
  ComPtr<IXMLDOMElement> element = AsElement(node_.get());
  if (!element) return false;
  ComPtr<IXMLDOMAttribute> attribute;
  if (element->getAttributeNode(TBstr(name).get(), attribute.put()) != S_OK || !attribute) return false;
  TVariant v;
  if (FAILED(attribute->get_value(v.put()))) return false;
  value = v.text();
  return true;
}

bool TXmlNode::HasAttribute(const std::wstring& name) const {
  std::wstring value;
  return Attribute(name, value);
}

bool TXmlNode::SetAttribute(const std::wstring& name, const std::wstring& value) {
  ComPtr<IXMLDOMElement> element = AsElement(node_.get());
  if (!element) return false;
  TVariant v;
  v.get().vt = VT_BSTR;
  // The variant owns this string and frees it when cleared. The length is passed along, so the
  // text need not end at its first null character.
  v.get().bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  return SUCCEEDED(element->setAttribute(TBstr(name).get(), v.get()));
}

bool TXmlNode::RemoveAttribute(const std::wstring& name) {
  ComPtr<IXMLDOMElement> element = AsElement(node_.get());
  return element && SUCCEEDED(element->removeAttribute(TBstr(name).get()));
}

void TXmlNode::RemoveAllAttributes() {
  ComPtr<IXMLDOMNamedNodeMap> attributes;
  if (!node_ || node_->get_attributes(attributes.put()) != S_OK || !attributes) return;
  long length = 0;
  if (FAILED(attributes->get_length(&length))) return;
  // The attribute map is live, so the names are collected before anything is removed. Removing a
  // from a, b, c by index would move b to position 0, and the next step, at 1, would miss it.
  std::vector<std::wstring> names;
  for (long i = 0; i < length; ++i) {
    ComPtr<IXMLDOMNode> item;
    if (SUCCEEDED(attributes->get_item(i, item.put())) && item) names.push_back(TXmlNode(item).Name());
  }
  for (const std::wstring& name : names) RemoveAttribute(name);
}

// A relative expression starts at this node, while one with a leading slash starts at the
// document. No prefixes are declared for XPath, so an element in a namespace needs a test such as
// local-name()='item'. A failed expression and one without matches look the same to the caller.
std::vector<TXmlNode> TXmlNode::SelectNodes(const std::wstring& expression) const {
  ComPtr<IXMLDOMNodeList> list;
  if (!node_ || node_->selectNodes(TBstr(expression).get(), list.put()) != S_OK) return {};
  return NodesOfList(list.get());
}

// ---- TXmlDocument ---------------------------------------------------------------------------

TXmlDocument::TXmlDocument() {
  // com_ is declared before document_, so it is constructed before this call and destroyed after
  // the parser is released. Keep that order of members.
  const HRESULT hr = CoCreateInstance(kClsidDomDocument60, nullptr, CLSCTX_INPROC_SERVER, kIidDomDocument2,
                                      document_.put_void());
  if (FAILED(hr) || !document_) {
    document_.reset();
    // LoadFromBytes hands this text on as the parse error, so a caller that only loads still
    // learns the reason.
    createError_ = L"MSXML 6 is not available (" + SysErrorMessage(static_cast<DWORD>(hr)) + L")";
    return;
  }
  // Makes the load finish before it returns; LoadFromBytes reads its result at once.
  document_->put_async(VARIANT_FALSE);
  document_->put_validateOnParse(VARIANT_FALSE);
  document_->put_resolveExternals(VARIANT_FALSE);
  // Properties an older parser lacks fail without harm; the two put_ calls above already
  // keep externals and validation off.
  SetBoolProperty(document_.get(), L"ProhibitDTD", false);
  SetBoolProperty(document_.get(), L"ResolveExternals", false);
  SetBoolProperty(document_.get(), L"AllowXsltScript", false);
  SetBoolProperty(document_.get(), L"AllowDocumentFunction", false);
  SetBoolProperty(document_.get(), L"NewParser", true);
  SetIntegerProperty(document_.get(), L"MaxXMLSize", kXmlMaxKilobytes);
  SetIntegerProperty(document_.get(), L"MaxElementDepth", kXmlMaxElementDepth);
  TVariant language;
  language.get().vt = VT_BSTR;
  language.get().bstrVal = SysAllocString(L"XPath");
  document_->setProperty(TBstr(L"SelectionLanguage").get(), language.get());
}

TXmlDocument::~TXmlDocument() = default;

// Has to be called before the load, because the parser keeps or drops blank text while it builds
// the tree.
void TXmlDocument::SetPreserveWhiteSpace(bool preserve) {
  if (document_) document_->put_preserveWhiteSpace(preserve ? VARIANT_TRUE : VARIANT_FALSE);
}

bool TXmlDocument::LoadFromFile(const std::wstring& path) {
  // Read once, as itself (a link in the file's place is not followed), and no further than
  // the bound: a larger file is refused before it is read.
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                      nullptr));
  if (!file) {
    parseError_ = L"The file cannot be read: " + SysErrorMessage(GetLastError());
    return false;
  }
  std::string bytes;
  if (!IsPlainDiskFile(file.get())) {
    parseError_ = L"The file is no plain file";
    return false;
  }
  if (!ReadHandleBytes(file.get(), MaxXmlFileBytes, bytes)) {
    parseError_ = L"The file is larger than " + IntToStr(static_cast<int64_t>(MaxXmlFileBytes)) +
                  L" bytes or cannot be read";
    return false;
  }
  return LoadFromBytes(bytes);
}

bool TXmlDocument::LoadFromBytes(std::string_view bytes) {
  // Keeps the message of an earlier failed load from outliving a good one.
  parseError_.clear();
  if (!document_) {
    parseError_ = createError_;
    return false;
  }
  // 65536 KB times 1024 is 67108864 bytes, the same as MaxXmlFileBytes, so a file that
  // LoadFromFile could read passes here too. The bound also keeps the size within the UINT below.
  if (bytes.size() > static_cast<size_t>(kXmlMaxKilobytes) * 1024) {
    parseError_ = L"The document is larger than " + IntToStr(kXmlMaxKilobytes) + L" KB";
    return false;
  }
  // The stream takes a copy, so the caller's buffer need not outlive the call. The parser gets raw
  // bytes and works out the encoding from the byte order mark or the declaration.
  ComPtr<IStream> stream(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
  if (!stream) {
    parseError_ = L"Out of memory";
    return false;
  }
  TVariant source;
  source.get().vt = VT_UNKNOWN;
  source.get().punkVal = stream.get();
  // One reference for the variant and one for the ComPtr, as each releases its own.
  stream.get()->AddRef();
  VARIANT_BOOL loaded = VARIANT_FALSE;
  const HRESULT hr = document_->load(source.get(), &loaded);
  // A document that is not well-formed yields S_FALSE and not a failure code, so SUCCEEDED would
  // be too weak a test.
  if (hr == S_OK && loaded == VARIANT_TRUE) return true;
  ComPtr<IXMLDOMParseError> error;
  TBstr reason;
  long line = 0;
  if (SUCCEEDED(document_->get_parseError(error.put())) && error) {
    error->get_reason(reason.put());
    error->get_line(&line);
  }
  // The parser's reason may end in a line break, which would split the message from the line
  // number added below.
  parseError_ = Trim(reason.text());
  if (parseError_.empty()) parseError_ = L"The document is not well-formed";
  if (line > 0) parseError_ += L" (line " + IntToStr(line) + L")";
  return false;
}

TXmlNode TXmlDocument::DocumentElement() const {
  ComPtr<IXMLDOMElement> root;
  if (!document_ || document_->get_documentElement(root.put()) != S_OK || !root) return {};
  return TXmlNode(AsNode(root.get()));
}

bool TXmlDocument::RemoveDocumentElement() {
  const TXmlNode root = DocumentElement();
  ComPtr<IXMLDOMNode> removed;
  // An empty root ends the expression first, which also covers a parser that was not created.
  return root && SUCCEEDED(document_->removeChild(root.get(), removed.put()));
}

TXmlNode TXmlDocument::SetDocumentElement(const std::wstring& name) {
  if (!document_) return {};
  ComPtr<IXMLDOMElement> element;
  if (FAILED(document_->createElement(TBstr(name).get(), element.put())) || !element) return {};
  if (FAILED(document_->putref_documentElement(element.get()))) return {};
  return TXmlNode(AsNode(element.get()));
}

bool TXmlDocument::AddDeclaration(const std::wstring& data) {
  if (!document_) return false;
  ComPtr<IXMLDOMProcessingInstruction> pi;
  if (FAILED(document_->createProcessingInstruction(TBstr(L"xml").get(), TBstr(data).get(), pi.put())) || !pi)
    return false;
  ComPtr<IXMLDOMNode> first;
  document_->get_firstChild(first.put());
  // In an empty document this stays as constructed: without a reference child insertBefore
  // appends, so the declaration comes first either way.
  TVariant before;
  if (first) {
    before.get().vt = VT_UNKNOWN;
    before.get().punkVal = first.get();
    first.get()->AddRef();
  }
  ComPtr<IXMLDOMNode> inserted;
  return SUCCEEDED(document_->insertBefore(pi.get(), before.get(), inserted.put()));
}

TXmlNode TXmlDocument::Declaration() const {
  ComPtr<IXMLDOMNode> first;
  if (!document_ || document_->get_firstChild(first.put()) != S_OK || !first) return {};
  TXmlNode node(first);
  // A declaration can stand only at the very start, so no other child is looked at. The name test
  // keeps out other instructions, such as xml-stylesheet.
  if (TypeOf(first.get()) != NODE_PROCESSING_INSTRUCTION || node.Name() != L"xml") return {};
  return node;
}

std::wstring TXmlDocument::DeclaredEncoding() const {
  const TXmlNode declaration = Declaration();
  return declaration ? DeclarationValue(declaration.Value(), L"encoding") : std::wstring();
}

// Does not test document_ itself; SaveToBytes has done so before the call.
bool TXmlDocument::NativeSave(std::string& bytes) {
  ComPtr<IStream> stream(SHCreateMemStream(nullptr, 0));
  if (!stream) return false;
  TVariant target;
  target.get().vt = VT_UNKNOWN;
  target.get().punkVal = stream.get();
  stream.get()->AddRef();
  if (FAILED(document_->save(target.get()))) return false;
  STATSTG stat{};
  // The bound keeps the size within the ULONG that Read takes.
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart > 0x7fffffff) return false;
  // Saving leaves the stream's position at its end, so a read without this seek would return
  // nothing.
  LARGE_INTEGER start{};
  if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return false;
  bytes.assign(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
  ULONG got = 0;
  if (!bytes.empty() && FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got))) return false;
  // Cuts the buffer to what was really read.
  bytes.resize(got);
  return true;
}

bool TXmlDocument::SaveToBytes(TXmlOutputFormat format, std::string& bytes) {
  bytes.clear();
  if (!document_) return false;
  if (format == TXmlOutputFormat::Indent) {
    const TXmlNode root = DocumentElement();
    // This changes the tree itself: a later save as it stands keeps the indentation, and blank
    // text nodes the caller still holds are no longer part of the document.
    if (root) IndentElement(document_.get(), root.get(), 0);
  }
  // The document's text is written here in the declared encoding: the parser's own save
  // does not convert everywhere (some versions write UTF-8 under any declaration). Only an
  // encoding this table does not know is left to the parser.
  const TXmlNode declaration = Declaration();
  const std::wstring encoding = declaration ? DeclarationValue(declaration.Value(), L"encoding") : std::wstring();
  const bool utf16 = IsUtf16Name(encoding);
  // No name means UTF-8, "windows-1251" gives 1251, and "UTF-16" gives 0 but is caught by the flag
  // above. What remains at 0 is a name neither list has.
  const UINT codePage = encoding.empty() ? CP_UTF8 : CodePageOfEncoding(encoding);
  if (!utf16 && codePage == 0) return NativeSave(bytes);

  TBstr xml;
  if (FAILED(document_->get_xml(xml.put()))) return false;
  std::wstring text = xml.text();
  if (declaration) {
    // The text form of a document may leave the encoding out of its declaration: it is
    // written as the document holds it.
    if (text.rfind(L"<?xml", 0) == 0) {
      // Cuts the old declaration through its "?>" and the line breaks after it, so that just one
      // declaration and one line break stand before the content. From <?xml version="1.0"?>, a
      // line break and <a/>, this leaves <a/>.
      const size_t end = text.find(L"?>");
      if (end != std::wstring::npos) text.erase(0, end + 2);
      while (!text.empty() && (text.front() == L'\r' || text.front() == L'\n')) text.erase(0, 1);
    }
    text = L"<?xml " + declaration.Value() + L"?>\r\n" + text;
  }
  // UTF-16 is no code page WideCharToMultiByte can write, so it takes its own path.
  if (utf16) {
    bytes = EncodeText(text, TextEncoding::Utf16LE, true);
    return true;
  }
  bytes = EncodeInCodePage(text, codePage);
  return true;
}

bool TXmlDocument::SaveToFile(const std::wstring& path, TXmlOutputFormat format) {
  std::string bytes;
  // The bytes are complete before the file is touched, so a failed conversion leaves an existing
  // file as it was.
  return SaveToBytes(format, bytes) && WriteFileBytes(path, bytes);
}

}  // namespace zov
