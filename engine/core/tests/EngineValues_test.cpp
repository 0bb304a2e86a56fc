#include "engine/core/EngineValues.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/tests/EngineStateFixture.h"
#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

class TakenSetupFilesTest : public testfixtures::EngineStateFixture {};

// What the run runs and copies of the engine and zov.lib: start-up's copies once it made them,
// else the engine the process was started from and the zov.lib beside the setup.
TEST_F(TakenSetupFilesTest, TheEngineAndZovLibAreTheCopiesStartUpTook) {
  const std::wstring engine = ModuleFilePath(nullptr);
  const std::wstring own = engine.substr(0, engine.find_last_of(L'\\') + 1);
  const std::wstring copies = L"C:\\Windows\\Temp\\zov7\\setup\\";
  struct TCase {
    const char* what;
    std::wstring taken;  // SetupFilesFolder
    std::wstring engine, library;
  };
  const TCase cases[] = {
      {"no start-up ran (the extraction child)", L"", engine, own + L"zov.lib"},
      {"used where they are", own, engine, own + L"zov.lib"},
      {"copies taken", copies, copies + ExtractFileName(engine), copies + L"zov.lib"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFolder = own;
    SetupFilesFolder = c.taken;
    EXPECT_EQ(SetupEngineFile(), c.engine);
    EXPECT_EQ(SetupArchiveLibraryFile(), c.library);
  }
}

}  // namespace
}  // namespace zov
