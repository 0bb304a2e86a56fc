// Reader of dialog definition files: a binary component stream ("TPF0") behind a resource
// header, read into a plain tree of objects with typed property values. Binding the tree to
// classes and controls is the class registry's work; the reader only checks the format.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zov {

// Value types in the order of their tags in the stream.
enum class DfmValueType : uint8_t {
  Null = 0, List = 1, Int8 = 2, Int16 = 3, Int32 = 4, Extended = 5, String = 6, Ident = 7,
  False = 8, True = 9, Binary = 10, Set = 11, LString = 12, Nil = 13, Collection = 14,
  Single = 15, Currency = 16, Date = 17, WString = 18, Int64 = 19, Utf8String = 20, Double = 21,
};

struct DfmProperty;

// One item of a collection: its optional order index and its own properties.
struct DfmCollectionItem {
  bool HasIndex = false;
  int64_t Index = 0;
  std::vector<DfmProperty> Properties;
};

struct DfmValue {
  DfmValueType Type = DfmValueType::Null;
  int64_t Int = 0;      // integer kinds; currency in ten-thousandths
  double Float = 0.0;   // extended, single, double, date
  std::wstring Text;    // string kinds, identifiers
  std::vector<uint8_t> Bytes;        // binary
  std::vector<std::wstring> Names;   // set elements
  std::vector<DfmValue> Items;       // list
  std::vector<DfmCollectionItem> CollectionItems;

  bool IsInteger() const;
  bool IsString() const;
  bool IsFloat() const;
};

struct DfmProperty {
  std::wstring Name;  // may be dotted: "Font.Height", "Items.Strings"
  DfmValue Value;
};

enum DfmObjectFlags : uint8_t { DfmInherited = 1, DfmChildPos = 2, DfmInline = 4 };

struct DfmObject {
  uint8_t Flags = 0;
  int64_t Position = -1;  // child position when DfmChildPos is set
  std::wstring ClassName;
  std::wstring Name;
  std::vector<DfmProperty> Properties;
  std::vector<DfmObject> Children;

  const DfmProperty* FindProperty(std::wstring_view name) const;  // case-insensitive
};

// The memory one definition file may cost: its tree as read, and what the classes make of it
// while it loads (components, texts, items, lines, pictures, image-list images). A file that
// would take more fails as malformed before it takes it.
inline constexpr uint64_t kDefinitionBudget = uint64_t{256} << 20;

class TDefinitionBudget {
 public:
  explicit TDefinitionBudget(uint64_t limit = kDefinitionBudget) : left_(limit) {}
  // False, and nothing taken, when Bytes do not fit in what is left.
  bool Take(uint64_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }
  uint64_t Left() const { return left_; }

 private:
  uint64_t left_;
};

struct DfmReadOptions {
  // When set, an object whose class it rejects is dropped with all its children.
  std::function<bool(const std::wstring& className)> IsKnownClass;
  // Objects and lists may nest at most this deep.
  int MaxDepth = 64;
  // What the tree may cost; null for a budget of kDefinitionBudget of the read's own. Hand the
  // same budget to the load of the tree to bound the file as a whole.
  TDefinitionBudget* Budget = nullptr;
};

// The message of every malformed file.
inline constexpr const wchar_t* kInvalidStreamFormat = L"Invalid stream format";

// The component stream behind the 16-bit or 32-bit resource header; empty when there is none.
bool FindDfmStream(std::span<const uint8_t> file, std::span<const uint8_t>& stream);

// Reads a definition file's bytes (with its resource header). Expected failures are the
// result: false with error = "Invalid stream format".
bool TryReadDfm(std::span<const uint8_t> file, DfmObject& root, const DfmReadOptions& options = {},
                std::wstring* error = nullptr);
// The same, raising EReadError("Invalid stream format") on a malformed file.
DfmObject ReadDfm(std::span<const uint8_t> file, const DfmReadOptions& options = {});
// Reads the file at path; a missing or unreadable file raises EOSError, a malformed one EReadError.
DfmObject ReadDfmFile(const std::wstring& path, const DfmReadOptions& options = {});

}  // namespace zov
