// The engine's shared values: what start-up finds out about the process (folders, the
// command line, the exit code) and the values of a run that several layers read. Each is
// written by one owner, named beside it; everybody else only reads.
#pragma once

#include <atomic>
#include <string>

#include "platform/classes/StringList.h"

namespace zov {

// Filled by start-up. Folders end with a backslash.
extern std::wstring ProgramFolder;        // folder of the executable
extern std::wstring ProgramName;          // executable's file name without extension
extern std::wstring TempFolder;           // the user's temporary folder
extern std::wstring MediaArchivePath;     // ProgramFolder + ProgramName + ".res"
// Where the setup's own files (the engine, zov.lib, the ".res" archive, the packages,
// "setup.bmp", "data\") are as the run took them: in an elevated run started from a folder
// others may change, the support folder's "setup\" copies made once at start-up, else
// ProgramFolder. What the run uses and what "Apply Changes" caches.
extern std::wstring SetupFilesFolder;
// Start-up took copies (it names the folder of them), and this is no process that never ran
// start-up (the extraction child, a tool).
bool SetupFilesTaken();
// The engine's file and zov.lib as the run took them: SetupFilesFolder's copies when start-up
// made them, else the engine the process was started from and the zov.lib beside the setup.
// What an extraction child runs, what a light-mode setup is made of and what "Apply Changes"
// caches.
std::wstring SetupEngineFile();
std::wstring SetupArchiveLibraryFile();
extern std::wstring CommandLineTail;      // the command line less the program path
// Switch "s" or "qn"; workers read it while the interpreter refreshes it from "SILENT".
extern std::atomic<bool> SilentRun;
extern std::wstring GpoPathArgument;      // "/g="
extern std::wstring SfxPathArgument;      // "/m="
extern std::wstring LogFilePath;          // "/l=" or "-l="
extern std::wstring MediaFolderArgument;  // "/p=" or "-p="
// Name=value arguments of the command line: two lines per argument, the upper-cased name
// then the value.
extern TStringList CommandLineOverrides;
extern std::wstring SupportFolder;        // TempFolder + "zov" + n + "\"
extern std::wstring DataFolder;           // ProgramFolder + "data\" (or the support folder's copy)
extern bool SecondInstanceFlag;           // set by the run when a single-instance marker exists
extern int ExitCode;                      // the process exit code

// Web media blocks of the run (filled by the media statements, saved with the state).
extern TStringList WebMediaBlockList;

// Language: the name last loaded from LANGUAGE (empty: no language in effect), and the four
// parallel translation lists that the interpreter loads from the support folder when it
// changes; statement texts and dialogs read them.
extern std::wstring CurrentLanguageName;
extern std::wstring PreviousLanguageName;
extern TStringList TranslationMap;   // "translations.Map": dialog name per line
extern TStringList TranslatedTexts;  // "translations." + LANGUAGE
extern TStringList OriginalTexts;    // "translations.Original"
extern TStringList ProjectMap;       // project name + ".mtx": control name / text key per line

// The revision code of the installed instance a patch run maintains (empty otherwise); the
// layout that takes its sources from the installed copy names folders by it.
extern std::wstring InstalledRevisionCode;

// The sources of the setup for "Apply Changes" and "Apply Patch". SourceMediaFolder: the folder
// the user located them in (written there and by the web media and the bootstrap);
// SourceProbeName: the compiled script's product code as the run started, the name of the file
// whose presence marks a folder as holding the sources.
extern std::wstring SourceMediaFolder;
extern std::wstring SourceProbeName;
// "Apply Changes" recorded the installation in this run: the native engine rolls back no more.
extern bool ApplyChangesCompleted;

// Lists the shortcut and file-type statements fill for the installation engines.
// PinRecords: link path "|" pin option "|" target path, saved as the ".lnk" of the cache.
// ShortcutTexts and FileTypeTexts: groups of three lines the package's texts are replaced by.
extern TStringList PinRecords;
extern TStringList ShortcutTexts;
extern TStringList FileTypeTexts;
// The shell properties "Create Shortcut" asks for, applied once the installation made the
// link files: link paths, and in AppUserModelIdLinks a link path followed by its identifier.
extern TStringList PreventPinningLinks;
extern TStringList RunAsAdminLinks;
extern TStringList ExcludeFromNewInstallLinks;
extern TStringList AppUserModelIdLinks;

// The lists above: emptied at start-up (SilentRun false too) and at shut-down.
void ResetEngineValues();
void FreeEngineValues();

}  // namespace zov
