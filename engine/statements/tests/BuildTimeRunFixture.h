// A build-time statement run as in StatementRunFixture, with what it hands on recorded: the
// installer properties it queues ("name=value"), and the native engine's calls (the mode or
// statement, " delayed" when spooled; the running statement's name beside it) with the record
// prefix of the last one. "$T$" is "C:\Prog"; the statement's command id is "CMD7".
#pragma once

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "install/native/NativeRecords.h"

namespace zov::testing {

class BuildTimeRunFixture : public StatementRunFixture {
 protected:
  void SetUp() override {
    StatementRunFixture::SetUp();
    savedServices_ = InterpreterServices();
    InterpreterServices().QueueInstallerProperty = [this](const std::wstring& name, const std::wstring& value) {
      queued_.push_back(name + L"=" + value);
    };
    NativeEngineHooks().RunNativeEngine = [this](const std::wstring& mode, TScriptRun& run, bool delayed) {
      calls_.push_back(mode + (delayed ? L" delayed" : L""));
      callNames_.push_back(run.CurrentStatementName);
      prefix_ = NativeRecordPrefix.Items();
      return mode == L"ROLLBACK" || engineResult_;
    };
    SetVariable(L"T", L"C:\\Prog", L"");
    CommandHeaderIndex.Add(L"CMD7");
    CommandHeaderIndex.Add(L"0");
  }
  void TearDown() override {
    InterpreterServices() = savedServices_;
    NativeEngineHooks() = {};
    NativeRecordPrefix.Clear();
    StatementRunFixture::TearDown();
  }
  void Native(bool delayed = false) {
    SetVariable(L"NATIVE_ENGINE", L"TRUE", L"");
    SetVariable(L"DELAYUNTIL_APPLYCHANGES", delayed ? L"TRUE" : L"FALSE", L"");
  }

  std::vector<std::wstring> queued_, calls_, callNames_, prefix_;
  bool engineResult_ = true;
  TInterpreterServices savedServices_;
};

}  // namespace zov::testing
