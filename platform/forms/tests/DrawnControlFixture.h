// What the tests of the own-drawn controls share: forms made from their text form with the
// standard classes, pictures written as property values, and the controls looked up by name.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/classes/SysUtils.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionStream.h"
#include "platform/forms/tests/DefinitionText.h"

namespace zov::drawntest {

// A picture property's value in the text form: a 24-bit bitmap's bytes in braces.
inline std::wstring Picture(int w, int h, const std::function<uint32_t(int, int)>& rgb) {
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring out = L"{";
  for (uint8_t b : testdfm::Bmp24(w, h, rgb)) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out + L"}";
}

// The same for a picture of one colour.
inline std::wstring Solid(int w, int h, uint32_t rgb) {
  return Picture(w, h, [rgb](int, int) { return rgb; });
}

inline const ClassRegistry& Registry() {
  static const ClassRegistry registry = [] {
    ClassRegistry r;
    RegisterStandardClasses(r);
    return r;
  }();
  return registry;
}

inline std::unique_ptr<TForm> LoadText(const std::wstring& text) {
  auto owned = testdfm::LoadForm(Registry(), testdfm::Compile(testdfm::TextForm(text).Parse()));
  return std::unique_ptr<TForm>(static_cast<TForm*>(owned.release()));
}

template <class T = TControl>
T& Get(TForm& form, const wchar_t* name) {
  auto* c = dynamic_cast<T*>(form.FindComponent(name));
  if (!c) throw std::runtime_error("no component " + WideToUtf8(name));
  return *c;
}

}  // namespace zov::drawntest
