/*
 * Turns a compiled form resource into a tree of DfmObject nodes. FindDfmStream strips the 16-bit
 * or 32-bit resource header and yields a view of the payload, which StreamReader then walks once
 * from front to back, recursing for child objects and nested values. Malformed input of whatever
 * kind throws BadStream, which TryReadDfm turns into false and an empty root; ReadDfm turns that
 * into EReadError, and ReadDfmFile adds loading from disk. Nesting depth and memory are limited by
 * the read options, so a small stream can't build an unbounded tree. The tree holds copies, so the
 * input bytes may go once reading is done.
 */
#include "platform/forms/DfmReader.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "platform/classes/SysUtils.h"
#include "platform/win/WinHandles.h"

namespace zov {

// Tells whether Int holds a plain whole number. Currency also fills Int, but with its raw scaled
// value, so neither this nor IsFloat accepts it.
bool DfmValue::IsInteger() const {
  return Type == DfmValueType::Int8 || Type == DfmValueType::Int16 || Type == DfmValueType::Int32 ||
         Type == DfmValueType::Int64;
}

bool DfmValue::IsString() const {
  return Type == DfmValueType::String || Type == DfmValueType::LString || Type == DfmValueType::WString ||
         Type == DfmValueType::Utf8String;
}

bool DfmValue::IsFloat() const {
  return Type == DfmValueType::Extended || Type == DfmValueType::Single || Type == DfmValueType::Double ||
         Type == DfmValueType::Date;
}

// Linear search ignoring case; with duplicate names the first in stream order wins. The pointer
// goes into Properties and is invalid once that vector grows or the object is destroyed.
const DfmProperty* DfmObject::FindProperty(std::wstring_view name) const {
  for (const auto& p : Properties)
    if (SameText(p.Name, name)) return &p;
  return nullptr;
}

namespace {

// Any malformation unwinds to TryReadDfm through this one type.
struct BadStream {};

// These three assemble little-endian values byte by byte, so p needs no alignment: bytes 34 12
// give 0x1234. They check no bounds; callers make sure that enough bytes are there.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

class StreamReader {
 public:
  // Holds references to the options and to the caller's budget, so both must outlive the reader.
  // Without a caller's budget it charges its own.
  StreamReader(std::span<const uint8_t> data, const DfmReadOptions& options)
      : data_(data), options_(options), budget_(options.Budget ? *options.Budget : ownBudget_) {}

  void ReadSignature() {
    const uint8_t* p = Take(4);
    if (std::memcmp(p, "TPF0", 4) != 0) throw BadStream{};
  }

  // Reads one object; false when it was dropped for its unknown class.
  bool ReadObject(DfmObject& obj, int depth) {
    if (depth > options_.MaxDepth) throw BadStream{};
    uint8_t prefix = Peek();
    // The first byte is either a flag prefix or the length of the class name. A high nibble of F
    // marks the prefix, so 0xF4 means flags 4, and a class name can be at most 239 bytes long.
    if ((prefix & 0xF0) == 0xF0) {
      ++pos_;
      obj.Flags = prefix & 0x0F;
      if (obj.Flags & ~(DfmInherited | DfmChildPos | DfmInline)) throw BadStream{};
      if (obj.Flags & DfmChildPos) {
        DfmValue v;
        ReadValue(v, depth);
        if (!v.IsInteger()) throw BadStream{};
        obj.Position = v.Int;
      }
    }
    obj.ClassName = ReadName();
    if (obj.ClassName.empty()) throw BadStream{};
    obj.Name = ReadName();
    ReadProperties(obj.Properties, depth);
    // A zero byte ends the children, as it ends the properties before them; an object without
    // children still has both zeros.
    while (Peek() != 0) {
      Charge(sizeof(DfmObject));
      DfmObject child;
      if (ReadObject(child, depth + 1)) obj.Children.push_back(std::move(child));
    }
    ++pos_;
    // The class is checked only after the whole object has been consumed, because the stream has
    // no object size to skip by. A dropped object takes its descendants with it, and what it
    // charged to the budget stays charged.
    return !options_.IsKnownClass || options_.IsKnownClass(obj.ClassName);
  }

 private:
  const uint8_t* Take(size_t n) {
    // pos_ never exceeds the data size, so the subtraction can't wrap; testing pos_ + n instead
    // could overflow for a large n.
    if (n > data_.size() - pos_) throw BadStream{};
    const uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
  }
  uint8_t Peek() const {
    if (pos_ >= data_.size()) throw BadStream{};
    return data_[pos_];
  }
  uint8_t Byte() { return *Take(1); }

  // Every element and text of the tree is counted before it is made.
  void Charge(uint64_t bytes) {
    if (!budget_.Take(bytes)) throw BadStream{};
  }
  // Charges one wide character per source byte. That is an upper bound for UTF-8, where a
  // three-byte character becomes a single UTF-16 unit.
  void ChargeText(size_t chars) { Charge(uint64_t{chars} * sizeof(wchar_t)); }

  // Length-prefixed names (classes, components, properties, identifiers) in UTF-8.
  std::wstring ReadName() {
    uint8_t len = Byte();
    const uint8_t* p = Take(len);
    ChargeText(len);
    return Utf8ToWide(std::string_view(reinterpret_cast<const char*>(p), len));
  }

  uint32_t Length32() {
    uint32_t len = Get32(Take(4));
    if (len > data_.size() - pos_) throw BadStream{};
    return len;
  }

  void ReadProperties(std::vector<DfmProperty>& props, int depth) {
    while (Peek() != 0) {
      Charge(sizeof(DfmProperty));
      DfmProperty prop;
      prop.Name = ReadName();
      ReadValue(prop.Value, depth);
      props.push_back(std::move(prop));
    }
    ++pos_;
  }

  void ReadValue(DfmValue& v, int depth) {
    // Values share the depth limit with objects: a list in a property of an object at depth 3 is
    // read at depth 3 and its items at depth 4. This bounds the recursion and so the stack.
    if (depth > options_.MaxDepth) throw BadStream{};
    uint8_t tag = Byte();
    // Rejects tags above the highest known one before the cast, since the switch has no default to
    // catch them.
    if (tag > static_cast<uint8_t>(DfmValueType::Double)) throw BadStream{};
    v.Type = static_cast<DfmValueType>(tag);
    switch (v.Type) {
      case DfmValueType::Null:  // only as a list terminator, never as a value
        throw BadStream{};
      case DfmValueType::List: ReadListItems(v, depth); break;
      case DfmValueType::Int8: v.Int = static_cast<int8_t>(Byte()); break;
      case DfmValueType::Int16: v.Int = static_cast<int16_t>(Get16(Take(2))); break;
      case DfmValueType::Int32: v.Int = static_cast<int32_t>(Get32(Take(4))); break;
      case DfmValueType::Int64: v.Int = static_cast<int64_t>(Get64(Take(8))); break;
      case DfmValueType::Extended: v.Float = ReadExtended(); break;
      case DfmValueType::Single: v.Float = ReadSingle(); break;
      case DfmValueType::Double:
      case DfmValueType::Date: v.Float = ReadDouble(); break;
      case DfmValueType::Currency: v.Int = static_cast<int64_t>(Get64(Take(8))); break;
      case DfmValueType::String: v.Text = AnsiToWide(TakeText(Byte())); break;
      case DfmValueType::LString: v.Text = AnsiToWide(TakeText(Length32())); break;
      case DfmValueType::Utf8String: v.Text = Utf8ToWide(TakeText(Length32())); break;
      case DfmValueType::WString: v.Text = ReadWideText(); break;
      case DfmValueType::Ident:
        v.Text = ReadName();
        if (v.Text.empty()) throw BadStream{};
        break;
      // The type is the whole value here; no bytes follow the tag.
      case DfmValueType::False:
      case DfmValueType::True:
      case DfmValueType::Nil:
        break;
      case DfmValueType::Binary: ReadBinary(v); break;
      case DfmValueType::Set: ReadSetNames(v); break;
      case DfmValueType::Collection: ReadCollectionItems(v, depth); break;
    }
  }

  // Single-byte or UTF-8 text of Length bytes, charged as text.
  std::string_view TakeText(uint32_t length) {
    const uint8_t* p = Take(length);
    ChargeText(length);
    return std::string_view(reinterpret_cast<const char*>(p), length);
  }

  void ReadListItems(DfmValue& v, int depth) {
    while (Peek() != 0) {
      Charge(sizeof(DfmValue));
      DfmValue item;
      ReadValue(item, depth + 1);
      v.Items.push_back(std::move(item));
    }
    ++pos_;
  }

  // The 80-bit extended float of the class library.
  double ReadExtended() {
    const uint8_t* p = Take(10);
    uint64_t mantissa = Get64(p);
    uint16_t se = Get16(p + 8);
    int exponent = se & 0x7FFF;
    double value;
    // The all-ones exponent marks infinity or NaN. The shift drops the explicit integer bit at the
    // top, so only fraction bits decide which.
    if (exponent == 0x7FFF)
      value = (mantissa << 1) ? NAN : INFINITY;
    else
      value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (se & 0x8000) ? -value : value;
  }

  double ReadSingle() {
    uint32_t bits = Get32(Take(4));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }

  double ReadDouble() {
    uint64_t bits = Get64(Take(8));
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }

  std::wstring ReadWideText() {
    uint32_t chars = Get32(Take(4));
    // The count is in 16-bit units. Dividing the remaining size, rather than doubling the count,
    // avoids overflow where size_t has 32 bits.
    if (chars > (data_.size() - pos_) / 2) throw BadStream{};
    const uint8_t* p = Take(static_cast<size_t>(chars) * 2);
    ChargeText(chars);
    std::wstring text(chars, L'\0');
    for (uint32_t i = 0; i < chars; ++i) text[i] = static_cast<wchar_t>(Get16(p + 2 * i));
    return text;
  }

  void ReadBinary(DfmValue& v) {
    uint32_t len = Length32();
    const uint8_t* p = Take(len);
    Charge(len);
    v.Bytes.assign(p, p + len);
  }

  // A set has no count and no zero tag of its own: a name of length zero ends it.
  void ReadSetNames(DfmValue& v) {
    for (;;) {
      std::wstring name = ReadName();
      if (name.empty()) break;
      Charge(sizeof(std::wstring));
      v.Names.push_back(std::move(name));
    }
  }

  void ReadCollectionItems(DfmValue& v, int depth) {
    while (Peek() != 0) {
      Charge(sizeof(DfmCollectionItem));
      DfmCollectionItem item;
      uint8_t t = Peek();
      // An item may begin with an integer index before its List tag. The two are told apart by
      // peeking, so an item without an index leaves HasIndex unset. A 64-bit index isn't accepted
      // and fails at the List check.
      if (t == static_cast<uint8_t>(DfmValueType::Int8) || t == static_cast<uint8_t>(DfmValueType::Int16) ||
          t == static_cast<uint8_t>(DfmValueType::Int32)) {
        DfmValue index;
        ReadValue(index, depth + 1);
        item.HasIndex = true;
        item.Index = index.Int;
      }
      if (Byte() != static_cast<uint8_t>(DfmValueType::List)) throw BadStream{};
      // The zero that ends the item's properties is consumed in this call; the next zero seen by
      // the loop ends the collection.
      ReadProperties(item.Properties, depth + 1);
      v.CollectionItems.push_back(std::move(item));
    }
    ++pos_;
  }

  std::span<const uint8_t> data_;
  const DfmReadOptions& options_;
  // Must stay declared before budget_, which may be bound to it.
  TDefinitionBudget ownBudget_;
  TDefinitionBudget& budget_;
  size_t pos_ = 0;
};

}  // namespace

bool FindDfmStream(std::span<const uint8_t> file, std::span<const uint8_t>& stream) {
  stream = {};
  const uint8_t* p = file.data();
  size_t n = file.size();
  if (n >= 1 && p[0] == 0xFF) {
    // 16-bit: 0xFF, type, zero-terminated name, flags, size.
    if (n < 3 || Get16(p + 1) != 10) return false;
    size_t i = 3;
    while (i < n && p[i] != 0) ++i;
    if (i >= n) return false;
    // Past the name's terminator at i come two bytes of flags and four of size. With a six-letter
    // name i is 9, the size is read at 12 and the payload starts at 16.
    size_t start = i + 1 + 2 + 4;
    if (start > n) return false;
    uint32_t size = Get32(p + i + 3);
    if (size > n - start) return false;
    stream = file.subspan(start, size);
    return true;
  }
  // 32-bit: the empty first entry (data size 0, header size 32), then the RT_RCDATA entry.
  if (n < 32 + 12 || Get32(p) != 0 || Get32(p + 4) != 32) return false;
  const uint8_t* e = p + 32;
  uint32_t dataSize = Get32(e);
  uint32_t headerSize = Get32(e + 4);
  if (Get16(e + 8) != 0xFFFF || Get16(e + 10) != 10) return false;
  // The sizes are checked in this order so that neither subtraction can wrap: the header must fit
  // behind the 32-byte first entry, then the data behind the header. Bytes after the data are
  // ignored.
  if (headerSize < 12 || headerSize > n - 32) return false;
  if (dataSize > n - 32 - headerSize) return false;
  stream = file.subspan(32 + headerSize, dataSize);
  return true;
}

bool TryReadDfm(std::span<const uint8_t> file, DfmObject& root, const DfmReadOptions& options,
                std::wstring* error) {
  // Cleared first so that nothing from an earlier read remains; the handler clears it again to
  // discard a partly built tree. Exceptions other than BadStream pass through to the caller.
  root = DfmObject{};
  std::span<const uint8_t> stream;
  try {
    if (!FindDfmStream(file, stream)) throw BadStream{};
    StreamReader reader(stream, options);
    reader.ReadSignature();
    // The root is the form itself: the class filter applies to its children only.
    reader.ReadObject(root, 0);
    return true;
  } catch (const BadStream&) {
    root = DfmObject{};
    if (error) *error = kInvalidStreamFormat;
    return false;
  }
}

DfmObject ReadDfm(std::span<const uint8_t> file, const DfmReadOptions& options) {
  DfmObject root;
  if (!TryReadDfm(file, root, options)) throw EReadError(kInvalidStreamFormat);
  return root;
}

DfmObject ReadDfmFile(const std::wstring& path, const DfmReadOptions& options) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw EOSError::LastError();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) throw EOSError::LastError();
  // Definition files are small; anything huge is no form.
  if (size.QuadPart > 64 * 1024 * 1024) throw EReadError(kInvalidStreamFormat);
  std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  // An empty file skips the read and then fails in ReadDfm as an invalid stream, not as a system
  // error.
  if (!bytes.empty() && (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                         got != bytes.size()))
    throw EOSError::LastError();
  return ReadDfm(bytes, options);
}

}  // namespace zov
