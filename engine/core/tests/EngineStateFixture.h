// A clean engine state for each test: the variable store and every module's lists made afresh
// as start-up makes them, and freed again when the test ends, with the folders start-up finds
// put back and nothing logged, so that no test sees what another one left.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/startup/EngineGlobals.h"

namespace zov::testfixtures {

class EngineStateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests without the fixture may have made the store and filled lists.
    FreeEngineGlobals();
    CreateEngineGlobals();
    programFolder_ = ProgramFolder;
    setupFilesFolder_ = SetupFilesFolder;
    dataFolder_ = DataFolder;
    supportFolder_ = SupportFolder;
    tempFolder_ = TempFolder;
  }
  void TearDown() override {
    FreeEngineGlobals();
    // Values of a run that no module's free resets.
    SilentRun = false;
    SetSetupLogPath(L"");
    ProgramFolder = programFolder_;
    SetupFilesFolder = setupFilesFolder_;
    DataFolder = dataFolder_;
    SupportFolder = supportFolder_;
    TempFolder = tempFolder_;
  }

 private:
  std::wstring programFolder_, setupFilesFolder_, dataFolder_, supportFolder_, tempFolder_;
};

}  // namespace zov::testfixtures
