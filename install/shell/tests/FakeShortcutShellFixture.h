// A shell of the test's own in place of the system's: link properties and flags are recorded
// per link, each file offers the verbs the test gives it, invoked verbs are recorded, and the
// shell's verb texts come from a table. Wine has no pin verbs and keeps no link properties.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "install/shell/ShortcutShell.h"
#include "platform/classes/SysUtils.h"

namespace zov::testfixtures {

struct TFakeShellRecord {
  // "link: id=value" for properties, "link: flags+N" for link flags, "verb path: name".
  std::vector<std::wstring> Calls;
  std::map<std::wstring, std::vector<std::wstring>> Verbs;   // by lower-cased path
  std::map<UINT, std::vector<std::wstring>> Strings;         // by resource id
  int StringQueries = 0;
  bool PropertiesFail = false;
  bool VerbsRaise = false;
};

class TFakeShortcutShell : public TShortcutShell {
 public:
  explicit TFakeShortcutShell(TFakeShellRecord& record) : r_(record) {}
  bool SetLinkProperty(const std::wstring& link, TLinkPropertyId id, const TLinkPropertyValue& value) override {
    std::wstring text;
    switch (value.Kind) {
      case TLinkPropertyValue::TKind::Text: text = value.Text; break;
      case TLinkPropertyValue::TKind::Flag: text = value.Flag ? L"true" : L"false"; break;
      case TLinkPropertyValue::TKind::Number: text = UIntToStr(value.Number); break;
    }
    r_.Calls.push_back(link + L": " + UIntToStr(static_cast<DWORD>(id)) + L"=" + text);
    return !r_.PropertiesFail;
  }
  bool AddLinkFlags(const std::wstring& link, DWORD flags) override {
    r_.Calls.push_back(link + L": flags+" + UIntToStr(flags));
    return true;
  }
  std::vector<std::wstring> ItemVerbs(const std::wstring& path) override {
    if (r_.VerbsRaise) throw Exception(L"no shell");
    const auto found = r_.Verbs.find(AnsiLowerCase(path));
    return found == r_.Verbs.end() ? std::vector<std::wstring>{} : found->second;
  }
  void InvokeVerb(const std::wstring& path, int index) override {
    r_.Calls.push_back(L"verb " + path + L": " + r_.Verbs.at(AnsiLowerCase(path)).at(static_cast<size_t>(index)));
  }
  std::vector<std::wstring> ShellStrings(UINT id, bool) override {
    ++r_.StringQueries;
    const auto found = r_.Strings.find(id);
    return found == r_.Strings.end() ? std::vector<std::wstring>{} : found->second;
  }

 private:
  TFakeShellRecord& r_;
};

// The fake shell for one scope, with the pin verb texts of an English and a German system.
class TFakeShellScope {
 public:
  TFakeShellScope() {
    record.Strings[5386] = {L"Pin to Tas&kbar", L"An Tas&kleiste anheften"};
    record.Strings[5387] = {L"Unpin from Tas&kbar", L"Von Tas&kleiste l\u00f6sen"};
    record.Strings[5381] = {L"P&in to Start Menu", L"An Start&men\u00fc anheften"};
    record.Strings[5382] = {L"Unpin from Start Men&u", L"Vom Start&men\u00fc l\u00f6sen"};
    record.Strings[51201] = {L"Pin to Start"};
    record.Strings[51394] = {L"Unpin from Start"};
    SetShortcutShell(std::make_unique<TFakeShortcutShell>(record));
  }
  ~TFakeShellScope() { SetShortcutShell(nullptr); }
  TFakeShellScope(const TFakeShellScope&) = delete;
  TFakeShellScope& operator=(const TFakeShellScope&) = delete;

  TFakeShellRecord record;
};

}  // namespace zov::testfixtures
