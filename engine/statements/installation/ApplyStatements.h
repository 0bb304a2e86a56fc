// "Apply Changes" and "Apply Patch": where the product is installed, maintained, patched or
// removed (through Windows Installer, or the native engine), and the maintenance record that
// follows: the revision's engine cache folder, "instance.dat", the uninstall entry and the
// "Ident.Cache" key, written after an installation and deleted by a removal.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "engine/interpreter/StatementTable.h"
#include "platform/classes/StringList.h"

namespace zov {

// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\".
inline constexpr std::wstring_view UninstallKeyPrefix = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The error when the sources are not given (the folder browser is SourceFolderBrowser).
inline constexpr std::wstring_view SourcesNotFoundText =
    L"Original setup sources required to complete operation, sources not found";

// The word stored for a result code of the apply: -1 "ERROR", 0 "CANCEL", 1 "COMPLETE",
// 2 "REBOOT"; "ERROR" for anything else.
std::wstring ApplyResultWord(int code);

// The folder part of an uninstall command ("\"C:\x\setup.exe\" REMOVE=TRUE" gives "C:\x\"):
// its first double quote removed, everything from the next one on cut.
std::wstring FolderOfUninstallString(std::wstring_view command);

// The first "~" + n (n from 0) beside Folder that names nothing yet; empty when none is free.
std::wstring FreeSiblingName(const std::wstring& folder);
// Both paths name the same file (by path, or by the file's identity).
bool IsSameFile(const std::wstring& a, const std::wstring& b);
// Folder lies strictly below Base (both full paths, compared without regard to case).
bool IsFolderBelow(const std::wstring& folder, const std::wstring& base);

// What the statements ask of the modules around them. The defaults are the real ones where
// they exist (Windows Installer apply, package text updates, message box);
// the seams of modules built later start empty.
struct TApplyStatementHooks {
  // ApplyMsiChanges of the Windows Installer apply.
  std::function<int(bool patch, const std::wstring& packagePath, const std::wstring& workingPath,
                    const std::wstring& installLocation, std::wstring& errorText, bool maintenance, bool install,
                    const std::wstring& productCode, const std::wstring& propertyPairs,
                    const std::wstring& variablePairs)>
      ApplyMsiChanges;
  std::function<void(const std::wstring& packagePath, const TStringList& triplets)> UpdateMsiShortcutTexts;
  std::function<void(const std::wstring& packagePath, const TStringList& triplets)> UpdateMsiProgIdTexts;
  std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags)> MessageBox;
  // Web media: fetches the block (raises on failure). Empty: a loud failure, "Web media acquisition not bound".
  std::function<void(const std::wstring& block)> AcquireWebMediaBlock;
  // Software identification tags written after a recording and removed with it (tests put
  // in their own; empty: none).
  std::function<void()> WriteSwidTags;
  std::function<void()> RemoveSwidTags;
};
TApplyStatementHooks& ApplyStatementHooks();
TApplyStatementHooks DefaultApplyStatementHooks();

// The native engine's delayed installation ("DELAYEDINSTALL"), rolled back when it fails and
// native rollback is enabled. True on success.
bool RunDelayedNativeInstall(TScriptRun& run);

// A web media block a statement needs (layout 2): fetched; a failure is shown (not in a silent
// run), then either the native changes are rolled back and the run ends ("ABORTONERROR"), or
// "ABORTEDONERROR" becomes "TRUE" and the statement goes on. False when the run ends. Raises
// when web media is not part of the build.
bool AcquireStatementWebMedia(TScriptRun& run, const std::wstring& block);

// One handler for both statements.
void RunApplyChanges(TScriptRun& run);

}  // namespace zov
