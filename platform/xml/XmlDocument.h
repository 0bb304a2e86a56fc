// XML documents through the system's MSXML 6 parser, created with CoCreateInstance (MinGW has
// no import library for it; its identifiers are declared in XmlDocument.cpp). The parser is
// set up so that it never fetches anything: no external entities or DTDs, no validation, no
// script; an internal DTD still loads. Files are read and written by the engine itself and
// handed to the parser as bytes, so a path is never taken for a URL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/WinHandles.h"

struct IXMLDOMNode;
struct IXMLDOMDocument2;

namespace zov {

// What a document is read from a file at most; the edits read no more either.
inline constexpr size_t MaxXmlFileBytes = size_t{64} * 1024 * 1024;

class TXmlDocument;

// One node of a document; empty (false) when a look-up found nothing.
class TXmlNode {
 public:
  TXmlNode() = default;
  explicit TXmlNode(ComPtr<IXMLDOMNode> node) : node_(std::move(node)) {}
  explicit operator bool() const { return static_cast<bool>(node_); }

  bool IsElement() const;
  std::wstring Name() const;
  // The node's value (an attribute's or a text node's); empty for an element.
  std::wstring Value() const;
  // The text of the node and everything below it.
  std::wstring Text() const;
  std::wstring Xml() const;
  // Replaces the node's children by one text node.
  bool SetText(const std::wstring& text);

  // The children in document order.
  std::vector<TXmlNode> Children() const;
  bool RemoveChild(const TXmlNode& child);
  // A new element of that name appended as the last child; empty on failure.
  TXmlNode AppendElement(const std::wstring& name);

  // Attributes of an element (namespace declarations count as attributes).
  int AttributeCount() const;
  // False when the attribute is missing.
  bool Attribute(const std::wstring& name, std::wstring& value) const;
  bool HasAttribute(const std::wstring& name) const;
  bool SetAttribute(const std::wstring& name, const std::wstring& value);
  bool RemoveAttribute(const std::wstring& name);
  void RemoveAllAttributes();

  // The nodes an XPath expression selects with this node as context; none for an expression
  // that does not parse.
  std::vector<TXmlNode> SelectNodes(const std::wstring& expression) const;

  IXMLDOMNode* get() const { return node_.get(); }

 private:
  ComPtr<IXMLDOMNode> node_;
};

// What the save does with the white space between elements: 0 leaves the document as it
// stands, 1 writes it flat (as it stands: a document loaded without preserved white space has
// none), 2 indents elements that hold only elements by two blanks a level. Other codes are
// taken as 0.
enum class TXmlOutputFormat { AsIs = 0, Flat = 1, Indent = 2 };
TXmlOutputFormat XmlOutputFormatOfCode(int code);

// The bounds of a document the parser builds (its text with every entity expanded, and the
// nesting of its elements): an internal DTD of a few kilobytes could otherwise expand into
// more memory than the setup has. A document past them is refused.
inline constexpr long kXmlMaxKilobytes = 64 * 1024;
inline constexpr long kXmlMaxElementDepth = 256;

class TXmlDocument {
 public:
  TXmlDocument();
  ~TXmlDocument();
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

  // False when the parser could not be created (then every other call fails).
  bool Available() const { return static_cast<bool>(document_); }
  // The system's reason when the parser could not be created.
  const std::wstring& CreateError() const { return createError_; }

  void SetPreserveWhiteSpace(bool preserve);
  // False when the file cannot be read (a link in its place, or more than MaxXmlFileBytes),
  // is not well-formed or passes the bounds above; ParseError() says why.
  bool LoadFromFile(const std::wstring& path);
  bool LoadFromBytes(std::string_view bytes);
  const std::wstring& ParseError() const { return parseError_; }

  TXmlNode DocumentElement() const;
  bool RemoveDocumentElement();
  // A new element of that name becomes the root, replacing any other root.
  TXmlNode SetDocumentElement(const std::wstring& name);
  // The XML declaration with this data (such as version="1.0" encoding="UTF-8") put in front
  // of the document.
  bool AddDeclaration(const std::wstring& data);
  // The encoding the XML declaration names; empty without a declaration or an encoding.
  std::wstring DeclaredEncoding() const;

  // The document's bytes in the encoding its declaration names (UTF-8 when it names none),
  // and the same written to a file. False on failure.
  bool SaveToBytes(TXmlOutputFormat format, std::string& bytes);
  bool SaveToFile(const std::wstring& path, TXmlOutputFormat format);

 private:
  TXmlNode Declaration() const;
  bool NativeSave(std::string& bytes);

  ComInit com_;
  ComPtr<IXMLDOMDocument2> document_;
  std::wstring createError_;
  std::wstring parseError_;
};

}  // namespace zov
