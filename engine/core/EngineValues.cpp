#include "engine/core/EngineValues.h"

namespace zov {

std::wstring ProgramFolder;
std::wstring ProgramName;
std::wstring TempFolder;
std::wstring MediaArchivePath;
std::wstring CommandLineTail;
std::atomic<bool> SilentRun{false};
std::wstring GpoPathArgument;
std::wstring SfxPathArgument;
std::wstring LogFilePath;
std::wstring MediaFolderArgument;
TStringList CommandLineOverrides;
std::wstring SupportFolder;
std::wstring DataFolder;
bool SecondInstanceFlag = false;
int ExitCode = 0;

TStringList WebMediaBlockList;

std::wstring CurrentLanguageName;
std::wstring PreviousLanguageName;
TStringList TranslationMap;
TStringList TranslatedTexts;
TStringList OriginalTexts;
TStringList ProjectMap;

std::wstring InstalledRevisionCode;


void FreeEngineValues() {
  TStringList* lists[] = {&CommandLineOverrides, &TranslationMap, &TranslatedTexts,
                          &OriginalTexts,        &ProjectMap,     &WebMediaBlockList};
  for (TStringList* list : lists) list->Clear();
}

void ResetEngineValues() {
  SilentRun = false;
  FreeEngineValues();
}

}  // namespace zov
