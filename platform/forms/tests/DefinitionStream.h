// Compiled definitions built byte by byte, and the window and pixel readers the
// tests of the controls share.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/forms/ClassRegistry.h"
#include "platform/forms/DfmReader.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionText.h"

namespace zov::testdfm {

// A compiled definition file (16-bit resource header), built byte by byte as dfmc writes it.
struct Stream {
  Bytes b;
  Stream& u8(uint8_t v) { b.push_back(v); return *this; }
  Stream& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Stream& name(const std::string& s) {
    u8(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Stream& object(const std::string& cls, const std::string& nm) { return name(cls).name(nm); }
  Stream& end() { return u8(0); }
  Stream& str(const std::string& prop, const std::string& v) { return name(prop).u8(6).name(v); }
  Stream& num(const std::string& prop, int32_t v) { return name(prop).u8(4).u32(static_cast<uint32_t>(v)); }
  Stream& ident(const std::string& prop, const std::string& v) { return name(prop).u8(7).name(v); }
  Stream& flag(const std::string& prop, bool v) { return name(prop).u8(v ? 9 : 8); }
  Stream& set(const std::string& prop, const std::vector<std::string>& items) {
    name(prop).u8(11);
    for (const auto& i : items) name(i);
    return u8(0);
  }
  Stream& bin(const std::string& prop, const Bytes& v) {
    name(prop).u8(10).u32(static_cast<uint32_t>(v.size()));
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Stream& bounds(int l, int t, int w, int h) { return num("Left", l).num("Top", t).num("Width", w).num("Height", h); }
  Bytes File() const {
    Stream h;
    h.u8(0xFF).u8(10).u8(0);
    for (char c : std::string("TFORM1")) h.u8(static_cast<uint8_t>(c));
    h.u8(0).u8(0x30).u8(0x10).u32(static_cast<uint32_t>(b.size()));
    h.b.insert(h.b.end(), b.begin(), b.end());
    return h.b;
  }
};

// A 24-bit bitmap file; Rgb gives 0xRRGGBB of each pixel, rows from the top.
inline Bytes Bmp24(int w, int h, const std::function<uint32_t(int, int)>& rgb) {
  Stream s;
  const int row = (w * 3 + 3) & ~3;
  const uint32_t size = 54 + static_cast<uint32_t>(row * h);
  s.u8('B').u8('M').u32(size).u32(0).u32(54);
  s.u32(40).u32(static_cast<uint32_t>(w)).u32(static_cast<uint32_t>(h)).u8(1).u8(0).u8(24).u8(0);
  s.u32(0).u32(static_cast<uint32_t>(row * h)).u32(2835).u32(2835).u32(0).u32(0);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t c = rgb(x, y);
      s.u8(static_cast<uint8_t>(c)).u8(static_cast<uint8_t>(c >> 8)).u8(static_cast<uint8_t>(c >> 16));
    }
    for (int p = w * 3; p < row; ++p) s.u8(0);
  }
  return s.b;
}

// The colours the tests paint and read back.
inline constexpr COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255), kMagenta = RGB(255, 0, 255),
                          kBlack = RGB(0, 0, 0);

// A memory device context over a top-down 32-bit DIB filled with one colour.
class Canvas {
 public:
  Canvas(int w, int h, COLORREF fill) : w_(w) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    dc_ = CreateCompatibleDC(nullptr);
    bmp_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<uint32_t*>(bits);
    old_ = SelectObject(dc_, bmp_);
    HBRUSH brush = CreateSolidBrush(fill);
    RECT r{0, 0, w, h};
    FillRect(dc_, &r, brush);
    DeleteObject(brush);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bmp_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  COLORREF At(int x, int y) const {
    GdiFlush();
    const uint32_t px = bits_[y * w_ + x];
    return RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
  }

 private:
  int w_;
  HDC dc_;
  HBITMAP bmp_;
  HGDIOBJ old_;
  uint32_t* bits_ = nullptr;
};

// A new form of the registry's TForm class with the compiled definition File loaded into it.
inline std::unique_ptr<TComponent> LoadForm(const ClassRegistry& registry, const Bytes& file,
                                            const MethodTable* methods = nullptr) {
  const ClassInfo* cls = registry.Find(L"TForm");
  std::unique_ptr<TComponent> form = cls->Create(*cls, nullptr);
  LoadOptions options;
  options.Methods = methods;
  LoadComponentTree(ReadDfm(file), *form, registry, options);
  return form;
}

// A published property's text, or a streamed (dotted) one's.
inline std::wstring PropText(const TComponent& c, const std::wstring& name) {
  std::wstring text;
  if (c.GetPropText(name, text)) return text;
  const PropInfo* p = c.ClassType().FindProp(name);
  return p ? PropValueText(c, *p) : L"<none>";
}

inline std::wstring Text(HWND w) {
  wchar_t buf[256] = {};
  GetWindowTextW(w, buf, 256);
  return buf;
}

inline std::wstring ClassOf(HWND w) {
  wchar_t buf[64] = {};
  GetClassNameW(w, buf, 64);
  return buf;
}

// One form loaded from a text definition and shared by the tests of a suite (showing a form
// costs time on the display). Each handler named at loading records "Sender.Handler" in
// `events`, then runs its entry in `hooks`, if any; both are emptied before every test.
template <class Suite>
class FormSuite : public ::testing::Test {
 protected:
  static void LoadSuite(const std::wstring& text, std::initializer_list<const wchar_t*> handlers) {
    reg = std::make_unique<ClassRegistry>();
    RegisterStandardClasses(*reg);
    definition = std::make_unique<TextObject>(TextForm(text).Parse());
    methods = std::make_unique<MethodTable>();
    events = std::make_unique<std::vector<std::wstring>>();
    hooks = std::make_unique<std::map<std::wstring, std::function<void(TComponent&)>>>();
    for (const wchar_t* name : handlers) {
      std::wstring n = name;
      (*methods)[n] = [n](TComponent& sender) {
        events->push_back(sender.Name() + L"." + n);
        auto it = hooks->find(n);
        if (it != hooks->end() && it->second) it->second(sender);
      };
    }
    owned = LoadForm(*reg, Compile(*definition), methods.get());
  }
  static void TearDownTestSuite() {
    owned.reset();  // before the classes it was made from
    definition.reset();
    methods.reset();
    events.reset();
    hooks.reset();
    reg.reset();
  }
  void SetUp() override {
    events->clear();
    hooks->clear();
  }
  static TForm& Form() { return static_cast<TForm&>(*owned); }
  static void ShowForm() {
    if (!Form().Showing()) Form().Show();
    Pump();
  }
  template <class C = TControl>
  static C& Get(const wchar_t* name) {
    auto* c = dynamic_cast<C*>(owned->FindComponent(name));
    if (!c) throw std::runtime_error("no component " + WideToUtf8(name));
    return *c;
  }
  static HWND H(const wchar_t* name) { return Get(name).Handle(); }

  static inline std::unique_ptr<ClassRegistry> reg;
  static inline std::unique_ptr<TextObject> definition;
  static inline std::unique_ptr<MethodTable> methods;
  static inline std::unique_ptr<std::vector<std::wstring>> events;
  static inline std::unique_ptr<std::map<std::wstring, std::function<void(TComponent&)>>> hooks;
  static inline std::unique_ptr<TComponent> owned;
};

}  // namespace zov::testdfm
