// Pooled dialogs for the tests of the display and the progress routines: small definitions in
// the text form, compiled into a fresh dialogs folder and registered with the real pool, and
// the display's and pool's state put back when the test ends.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dialogs/display/DialogDisplay.h"
#include "dialogs/form/PoolTemplate.h"
#include "dialogs/pool/DialogPool.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/forms/Application.h"
#include "platform/forms/tests/DefinitionText.h"

namespace zov::testfixtures {

// A dialog of that client size with the controls given in the text form.
inline std::wstring DialogText(int width, int height, const std::wstring& controls = L"") {
  return L"object PoolTemplate: TPoolTemplate\n  Left = 100\n  Top = 80\n  BorderStyle = bsDialog\n"
         L"  Caption = 'Test'\n  ClientWidth = " +
         std::to_wstring(width) + L"\n  ClientHeight = " + std::to_wstring(height) + L"\n" + controls + L"end\n";
}

// The dialog engine started over a fresh dialogs folder, and stopped (with the display's state
// put back) when it goes.
class TTestDialogs {
 public:
  TTestDialogs() : folder_(L"zovpool") {
    Application();
    InitDialogEngine(folder_.Path());
    ResetDialogDisplay();
    ModelessDialogHandle = nullptr;
  }
  ~TTestDialogs() {
    SetCurrentDialogName(L"");
    DoneDialogEngine();
    ResetDialogDisplay();
    ModelessDialogHandle = nullptr;
    testdfm::Pump();
  }
  TTestDialogs(const TTestDialogs&) = delete;
  TTestDialogs& operator=(const TTestDialogs&) = delete;

  // Writes Key's definition file into the dialogs folder and registers it.
  TPoolTemplate& Register(const std::wstring& key, const std::wstring& text) {
    const std::wstring path = folder_.Path() + key + L".dfm";
    const testdfm::Bytes bytes = testdfm::Compile(testdfm::TextForm(text).Parse());
    MakeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    MakeFile(path + L".zovf", "");
    EXPECT_NE(RegisterPoolDialog(key, path), -1) << WideToUtf8(key);
    TPoolTemplate* form = FindLoadedPoolDialog(key);
    if (!form) throw std::runtime_error("the dialog was not registered");
    return *form;
  }

  const std::wstring& Folder() const { return folder_.Path(); }

 private:
  TTempFolder folder_;
};

template <class T>
T& FindDialogControl(TPoolTemplate& form, const wchar_t* name) {
  auto* found = dynamic_cast<T*>(form.FindComponent(name));
  if (!found) throw std::runtime_error("no such control: " + WideToUtf8(name));
  return *found;
}

class PoolDialogFixture : public EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    dialogs_ = std::make_unique<TTestDialogs>();
  }
  void TearDown() override {
    dialogs_.reset();
    EngineStateFixture::TearDown();
  }
  TPoolTemplate& Register(const std::wstring& key, const std::wstring& text) { return dialogs_->Register(key, text); }
  template <class T>
  static T& Find(TPoolTemplate& form, const wchar_t* name) {
    return FindDialogControl<T>(form, name);
  }
  const std::wstring& Folder() const { return dialogs_->Folder(); }

 private:
  std::unique_ptr<TTestDialogs> dialogs_;
};

}  // namespace zov::testfixtures
