// Dialog files for the tests of the dialog engine: definitions written from their text form
// (compiled as tools/dfmc compiles them) and rules files, in a test's own folder.
#pragma once

#include <string>
#include <string_view>

#include "platform/classes/StringList.h"
#include "platform/forms/tests/DefinitionText.h"

namespace zov::testdialogs {

// Folder + Name holding the compiled definition; returns that path.
inline std::wstring WriteDefinition(const std::wstring& folder, const std::wstring& name, const std::wstring& text) {
  const testdfm::Bytes bytes = testdfm::Compile(testdfm::TextForm(text).Parse());
  const std::wstring path = folder + name;
  WriteFileBytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return path;
}

// The rules file beside a definition file, as the authoring tool writes it (UTF-8 bytes).
inline void WriteRules(const std::wstring& definitionFile, std::string_view utf8) {
  WriteFileBytes(definitionFile + L".zovf", utf8);
}

// A dialog with a check box, a button, an edit and a label, and nothing bound.
inline constexpr const wchar_t* kLicenceDialog = LR"(object Licence: TLicence
  Caption = 'Licence'
  ClientWidth = 400
  ClientHeight = 200
  object CheckBox1: TRzCheckBox
    Left = 8
    Top = 8
    Width = 200
    Height = 17
    Caption = 'I accept'
    Checked = False
  end
  object Button1: TButton
    Left = 300
    Top = 160
    Width = 75
    Height = 25
    Caption = 'Next'
    Enabled = False
  end
  object Edit1: TEdit
    Left = 8
    Top = 40
    Width = 200
    Height = 21
    Text = 'C:\Apps'
  end
  object Label1: TLabel
    Left = 8
    Top = 70
    Width = 200
    Height = 13
    Caption = 'Label1'
  end
end
)";

}  // namespace zov::testdialogs
