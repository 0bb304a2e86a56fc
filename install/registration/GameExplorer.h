// Games Explorer registration through the engine's own helper library, which it carries as its
// resource "GAMEUX", writes once into its protected support folder and loads from there by full
// path (kept loaded for the run, so that no file swapped later is ever run). The helper's
// exports run on the worker TGameUX while the calling thread waits and serves its messages.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace zov {

// The helper's file name: not the system's own library name, which the loader would then
// take for the system library the helper itself loads.
inline constexpr const wchar_t* kGameExplorerHelperName = L"gameexplorer_helper.dll";
// The helper is missing, did not load or lacks an entry point.
inline constexpr int32_t kGameExplorerUnavailable = 0x7FFFFFFF;

// Install scopes of the helper.
inline constexpr int kGameScopeCurrentUser = 2;
inline constexpr int kGameScopeAllUsers = 3;

// The helper's path; empty until ExtractGameuxHelper first ran.
extern std::wstring GameuxHelperPath;

// Writes the helper into Folder (a full path) and loads it, once per process: false, and
// nothing written, when the path is already set; false when the resource is missing or the
// file cannot be written or loaded (the path stays set, so the later calls answer
// kGameExplorerUnavailable).
bool ExtractGameuxHelper(const std::wstring& folder);
// The helper's HRESULT for the game definition binary, or kGameExplorerUnavailable.
int32_t RegisterGameExplorerGame(const std::wstring& gdfFile, const std::wstring& installFolder, int scope);
int32_t UnregisterGameExplorerGame(const std::wstring& gdfFile);
// Frees the helper and deletes its file (before the support folder is removed); the path is
// cleared.
void FreeGameExplorerHelper();

// Where the module takes the helper's bytes; tests replace it (empty: the program's resource).
std::function<bool(std::string& bytes)>& GameExplorerHelperImage();

}  // namespace zov
