/*
 * Defines the process-wide values the engine's layers share, and works out from them which copy of
 * the engine and of zov.lib a run uses. Start-up has to fill the folders before the two file
 * functions are called, since they join folder and file name without adding a backslash. The lists
 * and a few run values are emptied together at start-up and shut-down.
 */
#include "engine/core/EngineValues.h"

#include "platform/classes/SysUtils.h"

namespace zov {

std::wstring ProgramFolder;
std::wstring ProgramName;
std::wstring TempFolder;
std::wstring MediaArchivePath;
std::wstring SetupFilesFolder;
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

std::wstring SourceMediaFolder;
std::wstring SourceProbeName;
bool ApplyChangesCompleted = false;

// With ProgramFolder "D:\", a SetupFilesFolder of "D:\" or an empty one gives false, and
// "C:\T\zov1\setup\" gives true.
bool SetupFilesTaken() { return !SetupFilesFolder.empty() && !SameText(SetupFilesFolder, ProgramFolder); }

std::wstring SetupEngineFile() {
  const std::wstring engine = ModuleFilePath(nullptr);
  return SetupFilesTaken() ? SetupFilesFolder + ExtractFileName(engine) : engine;
}

std::wstring SetupArchiveLibraryFile() {
  return (SetupFilesTaken() ? SetupFilesFolder : ProgramFolder) + L"zov.lib";
}

TStringList PinRecords;
TStringList ShortcutTexts;
TStringList FileTypeTexts;
TStringList PreventPinningLinks;
TStringList RunAsAdminLinks;
TStringList ExcludeFromNewInstallLinks;
TStringList AppUserModelIdLinks;


void FreeEngineValues() {
  // Holds pointers, so that the shared lists themselves are cleared. A list added above needs an
  // entry here too, or its lines outlive the reset.
  TStringList* lists[] = {&CommandLineOverrides, &TranslationMap, &TranslatedTexts,
                          &OriginalTexts,        &ProjectMap,     &WebMediaBlockList,
                          &PinRecords,           &ShortcutTexts,  &FileTypeTexts,
                          &PreventPinningLinks,  &RunAsAdminLinks, &ExcludeFromNewInstallLinks,
                          &AppUserModelIdLinks};
  for (TStringList* list : lists) list->Clear();
  // The folders, the language names and ExitCode keep their values here.
  SourceMediaFolder.clear();
  SourceProbeName.clear();
  ApplyChangesCompleted = false;
}

void ResetEngineValues() {
  SilentRun = false;
  FreeEngineValues();
}

}  // namespace zov
