// A tolerant reader of the HTML pages setups show (readme, index and licence pages): a
// tokenizer and tree builder that accepts what browsers accept (unclosed and misnested tags,
// entities without their semicolon, comments, stray "<"), decodes the page's bytes by the
// character set its <meta> names, and stays within fixed bounds whatever the page holds, so
// that a hostile page yields what it can and never a crash or a hang. Scripts and styles are
// read past and dropped: nothing of a page is ever run.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zov {

// What one page may cost. Past a bound the page is cut there (the rest is read as text or
// dropped), it never fails.
struct THtmlLimits {
  size_t MaxInputChars = 2 * 1024 * 1024;  // the characters read of a page
  size_t MaxDepth = 48;                    // open elements inside one another
  size_t MaxElements = 20000;              // elements of the whole page
  size_t MaxAttributes = 32;               // attributes of one element
  size_t MaxAttributeChars = 4096;         // characters of one attribute value
};

struct THtmlNode {
  bool IsText = false;
  std::wstring Tag;   // lower case; empty for text and for the root
  std::wstring Text;  // of a text node, entities decoded
  std::vector<std::pair<std::wstring, std::wstring>> Attributes;  // names lower case
  std::vector<std::unique_ptr<THtmlNode>> Children;
  THtmlNode* Parent = nullptr;

  // The attribute's value; null when the element has none of that name (lower case).
  const std::wstring* Attribute(std::wstring_view name) const;
};

struct THtmlDocument {
  THtmlNode Root;  // the page's content; <html>, <head> and <body> are kept as elements
  std::wstring Title;
  // <meta http-equiv="refresh" content="N; url=U">: the first one of the page.
  bool HasRefresh = false;
  int RefreshDelay = 0;  // seconds, 0 to 86400
  std::wstring RefreshUrl;
  size_t ElementCount = 0;
  bool Truncated = false;  // a bound cut the page
};

THtmlDocument ParseHtml(std::wstring_view text, const THtmlLimits& limits = {});

// The characters HTML counts as white space between words and attributes.
inline bool IsHtmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f'; }

// The bytes of a page as text: a byte-order mark decides, else the charset its <meta> names in
// the first 2048 bytes ("charset=..."), else the code page Fallback.
std::wstring DecodeHtmlBytes(std::string_view bytes, UINT fallback = 1252);
// The code page of a charset name as pages write them ("utf-8", "windows-1251",
// "iso-8859-2", "shift_jis" ...); 0 when unknown.
UINT CodePageOfCharset(std::wstring_view name);

// One named or numeric character reference at Text (which starts with "&"): the characters it
// stands for and how many characters of Text it takes; 0 taken when it is none.
size_t DecodeCharacterReference(std::wstring_view text, std::wstring& out);
std::wstring DecodeEntities(std::wstring_view text);

}  // namespace zov
