// Runs one statement through the handler bound to its name, outside a script run and from a
// clean engine state, for the tests of the statement families.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineValues.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/interpreter/StatementTable.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"

namespace zov::testing {

class StatementRunFixture : public testfixtures::EngineStateFixture {
 protected:
  // The statement runs as statement Index of a list of that many more statements of its name,
  // with these parameters; ended_ tells whether it ended the run.
  void Run(const std::wstring& statement, const std::vector<std::wstring>& params, int index = 0) {
    lines_.Clear();
    names_.Clear();
    guids_.Clear();
    const std::wstring guid = kGuid;
    for (int i = 0; i <= index; ++i) {
      names_.Add(statement);
      guids_.Add(i == index ? guid : L"{0}");
    }
    lines_.Add(guid);
    for (const auto& p : params) lines_.Add(p);
    TScriptRun run(names_, guids_, flags_, media_, lists_, nullptr, L"");
    run.ProgramCounter = index + 1;
    run.CurrentStatementName = statement;
    run.CurrentGuid = guid;
    TStatementHandler handler = FindStatementHandler(statement);
    ASSERT_NE(handler, nullptr) << WideToUtf8(statement);
    handler(run);
    ended_ = run.Ended;
  }

  // A language in effect that translates texts 1 and 2 of the statement Run runs (its
  // localized parameters) from Original to Translated.
  void TranslateStatementTexts(const std::wstring& original1, const std::wstring& translated1,
                               const std::wstring& original2, const std::wstring& translated2) {
    CurrentLanguageName = L"German";
    ProjectMap.Assign(TStringList{kGuid, kGuid});
    OriginalTexts.Assign(TStringList{original1, original2});
    TranslatedTexts.Assign(TStringList{translated1, translated2});
  }
  void TearDown() override {
    CurrentLanguageName.clear();
    EngineStateFixture::TearDown();
  }

  static constexpr const wchar_t* kGuid = L"{22222222-2222-3333-4444-555555555555}";
  TPackedStringList names_, guids_, flags_, media_, lines_;
  TParameterLists lists_{&lines_};
  bool ended_ = false;
};

}  // namespace zov::testing
