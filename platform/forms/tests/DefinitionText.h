// The text form of definitions for the tests of the controls: parsed and
// compiled with the byte layout of tools/dfmc (binary values included).
#pragma once

#include <windows.h>

#include <cstdint>
#include <cwctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"

namespace zov::testdfm {

using Bytes = std::vector<uint8_t>;

// The text form of a definition, parsed and compiled with the byte layout of tools/dfmc.
struct TextValue {
  // The kind says which other field holds the data: Number for Int, Text for Str and Ident, Items
  // for Set and List, Bytes for Binary.
  enum Kind { Int, Str, Ident, True, False, Set, List, Binary } Kind = Int;
  int64_t Number = 0;
  std::wstring Text;
  std::vector<std::wstring> Items;
  std::vector<uint8_t> Bytes;
};
struct TextProp {
  std::wstring Name;
  TextValue Value;
};
struct TextObject {
  std::wstring Class, Name;
  std::vector<TextProp> Props;
  // The text may mix properties and nested objects; they are kept apart here because the compiled
  // form puts all properties before the first child.
  std::vector<TextObject> Children;
};

class TextForm {
 public:
  explicit TextForm(const std::wstring& text) : s_(text) {}
  // Reads one root object; text after its closing "end" is left unread.
  TextObject Parse() {
    Word(L"object");
    return Object();
  }

 private:
  void Skip() {
    while (i_ < s_.size() && std::iswspace(s_[i_])) ++i_;
  }
  // Gives the next word, or a single character for anything else, and an empty string at the end
  // of the text. A dot continues a word but cannot begin one, so Font.Style and -5 are one token
  // each, while "=" stands alone.
  std::wstring Token() {
    Skip();
    if (i_ >= s_.size()) return {};
    const size_t start = i_;
    const wchar_t c = s_[i_];
    if (std::iswalnum(c) || c == L'_' || c == L'-') {
      while (i_ < s_.size() && (std::iswalnum(s_[i_]) || s_[i_] == L'_' || s_[i_] == L'.' || s_[i_] == L'-')) ++i_;
      return s_.substr(start, i_ - start);
    }
    ++i_;
    return std::wstring(1, c);
  }
  // Looks ahead by reading a token and putting the position back.
  std::wstring Peek() {
    const size_t keep = i_;
    std::wstring t = Token();
    i_ = keep;
    return t;
  }
  void Word(const wchar_t* w) {
    const std::wstring t = Token();
    if (t != w) throw std::runtime_error("definition text: expected " + WideToUtf8(w) + ", got " + WideToUtf8(t));
  }
  std::wstring String() {
    Skip();
    // At the end of the text s_[i_] is the terminating null of the string, so this throws there
    // too.
    if (s_[i_] != L'\'') throw std::runtime_error("definition text: string expected");
    std::wstring out;
    ++i_;
    for (;;) {
      if (i_ >= s_.size()) throw std::runtime_error("definition text: open string");
      if (s_[i_] == L'\'') {
        // A doubled quote stands for one quote inside the string: 'it''s' gives it's. A single one
        // closes it.
        if (i_ + 1 < s_.size() && s_[i_ + 1] == L'\'') {
          out += L'\'';
          i_ += 2;
          continue;
        }
        ++i_;
        return out;
      }
      out += s_[i_++];
    }
  }
  TextValue Value() {
    TextValue v;
    Skip();
    // Looked at without being consumed, since String() and Token() need to see it themselves.
    const wchar_t c = s_[i_];
    if (c == L'\'') {
      v.Kind = TextValue::Str;
      v.Text = String();
    } else if (c == L'(') {
      ++i_;
      // Peek leaves the opening quote for String(). An unclosed list ends in its "string expected"
      // error.
      v.Kind = TextValue::List;
      while (Peek() != L")") v.Items.push_back(String());
      Token();
    } else if (c == L'{') {
      ++i_;
      v.Kind = TextValue::Binary;
      // The digits are joined before they are paired, so white space may fall inside a byte: "0A1
      // B" gives 0A 1B.
      std::wstring hex;
      for (std::wstring t = Token(); t != L"}"; t = Token()) {
        if (t.empty()) throw std::runtime_error("definition text: open binary value");
        hex += t;
      }
      if (hex.size() % 2) throw std::runtime_error("definition text: odd binary value");
      for (size_t k = 0; k < hex.size(); k += 2)
        v.Bytes.push_back(static_cast<uint8_t>(std::stoi(WideToUtf8(hex.substr(k, 2)), nullptr, 16)));
    } else if (c == L'[') {
      ++i_;
      v.Kind = TextValue::Set;
      for (std::wstring t = Token(); t != L"]"; t = Token())
        if (t != L",") v.Items.push_back(t);
    } else {
      v.Text = Token();
      if (std::iswdigit(v.Text[0]) || v.Text[0] == L'-') {
        v.Kind = TextValue::Int;
        v.Number = std::stoll(v.Text);
      } else {
        // The match is case-sensitive: "true" becomes an Ident.
        v.Kind = v.Text == L"True" ? TextValue::True : v.Text == L"False" ? TextValue::False : TextValue::Ident;
      }
    }
    return v;
  }
  // Expects the word "object" to have been consumed already, by Parse or by the loop below, which
  // calls back in here for a nested object.
  TextObject Object() {
    TextObject o;
    o.Name = Token();
    Word(L":");
    o.Class = Token();
    for (std::wstring t = Token(); t != L"end"; t = Token()) {
      if (t == L"object") {
        o.Children.push_back(Object());
        continue;
      }
      // Also stops an object that lacks its "end": the empty token of the end of the text fails
      // here.
      Word(L"=");
      o.Props.push_back({t, Value()});
    }
    return o;
  }
  std::wstring s_;
  size_t i_ = 0;
};

struct Writer {
  Bytes b;
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) { u8(static_cast<uint8_t>(v)), u8(static_cast<uint8_t>(v >> 8)); }
  void u32(uint32_t v) { u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v >> 16)); }
  // The length takes one byte and so does each character, so a name must fit in 255 characters
  // below 256.
  void name(const std::wstring& s) {
    u8(static_cast<uint8_t>(s.size()));
    for (wchar_t c : s) u8(static_cast<uint8_t>(c));
  }
  // Plain ASCII of up to 255 characters takes the short form, tag 6 with one byte of length.
  // Anything else takes tag 18 with a four-byte count of 16-bit units, not of bytes.
  void str(const std::wstring& s) {
    bool ascii = true;
    for (wchar_t c : s) ascii = ascii && c < 128;
    if (ascii && s.size() <= 255) {
      u8(6);
      name(s);
    } else {
      u8(18);
      u32(static_cast<uint32_t>(s.size()));
      for (wchar_t c : s) u16(static_cast<uint16_t>(c));
    }
  }
  void value(const TextValue& v) {
    switch (v.Kind) {
      case TextValue::Int:
        // Takes the narrowest form that holds the number, low byte first: 100 gives 02 64, 300
        // gives 03 2C 01, and 100000 gives 04 A0 86 01 00.
        if (v.Number >= -128 && v.Number <= 127) {
          u8(2), u8(static_cast<uint8_t>(v.Number));
        } else if (v.Number >= -32768 && v.Number <= 32767) {
          u8(3), u16(static_cast<uint16_t>(v.Number));
        } else {
          u8(4), u32(static_cast<uint32_t>(v.Number));
        }
        return;
      case TextValue::Str: str(v.Text); return;
      case TextValue::Ident: u8(7), name(v.Text); return;
      case TextValue::True: u8(9); return;
      case TextValue::False: u8(8); return;
      case TextValue::Set:
        u8(11);
        for (const auto& n : v.Items) name(n);
        // A name of length zero ends the set.
        u8(0);
        return;
      case TextValue::Binary:
        u8(10);
        u32(static_cast<uint32_t>(v.Bytes.size()));
        b.insert(b.end(), v.Bytes.begin(), v.Bytes.end());
        return;
      case TextValue::List:
        u8(1);
        for (const auto& item : v.Items) str(item);
        u8(0);
        return;
    }
  }
  // Class comes before name, the reverse of the text form. One zero ends the properties and
  // another the children, so an object with neither still ends in two zeros.
  void object(const TextObject& o) {
    name(o.Class);
    name(o.Name);
    for (const auto& p : o.Props) name(p.Name), value(p.Value);
    u8(0);
    for (const auto& c : o.Children) object(c);
    u8(0);
  }
};

inline Bytes Compile(const TextObject& root) {
  // The stream is built first because the header has to state its size.
  Writer stream;
  for (char c : std::string("TPF0")) stream.u8(static_cast<uint8_t>(c));
  stream.object(root);
  Writer file;
  file.u8(0xFF), file.u16(10);
  for (wchar_t c : UpperCase(root.Class)) file.u8(static_cast<uint8_t>(c));
  file.u8(0), file.u16(0x1030), file.u32(static_cast<uint32_t>(stream.b.size()));
  file.b.insert(file.b.end(), stream.b.begin(), stream.b.end());
  return file.b;
}

// The property text the class library's notation gives a value as written.
inline std::wstring ExpectedText(const TextValue& v) {
  // A set is written without spaces, as [a,b], and an empty one as []. List and Binary reach the
  // default, where Text is empty.
  switch (v.Kind) {
    case TextValue::Int: return IntToStr(v.Number);
    case TextValue::True: return L"True";
    case TextValue::False: return L"False";
    case TextValue::Set: {
      std::wstring out = L"[";
      for (size_t i = 0; i < v.Items.size(); ++i) out += (i ? L"," : L"") + v.Items[i];
      return out + L"]";
    }
    default: return v.Text;
  }
}

inline std::string Hex(const Bytes& b) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t c : b) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Handles the messages now queued for this thread, including those that their handlers add, and
// returns without waiting for more.
inline void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace zov::testdfm
