// The call of a plug-in library on its worker thread: the two bridges that load the library
// and call its wide or ANSI entry with the answer-buffer protocol, the progress callbacks the
// library gets, and TScriptThread, which the plug-in statement starts and waits for.
//
// A library is loaded by full path only, and only from the support folder or the engine
// cache; a library anywhere else is refused. A fault or an exception that leaves the library
// ends the call: the bridge raises, the thread ends with that error, and the statement reports
// it through the run-time error report. A faulted library stays loaded (its detach code could
// fault again).
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "install/workers/PluginLibrary.h"
#include "platform/threads/Thread.h"

namespace zov {

// The values of the next call, set by the plug-in statement before it creates TScriptThread
// (which copies them), and the answer, which the thread sets before it ends.
extern HWND PluginOwnerWindow;               // ModelessDialogHandle; null when no dialog is shown
extern std::wstring PluginLibraryPath;       // full path of the library
extern std::wstring PluginVariablesText;     // GetVariablesAsCommaText
extern std::wstring PluginParameterText;     // parameter 1, unexpanded
extern TPluginReservedCell PluginReservedCell;
extern std::wstring PluginResultText;
// The done flag: cleared by the statement, set by the thread through Synchronize.
extern std::atomic<bool> PluginThreadFinished;
// Set with the done flag when neither entry answered (the answer is then empty).
extern bool PluginCallFailed;

// The folders a library may be loaded from: the support folder and this revision's folder of
// the engine cache of the run's scope (ALLUSERS; in an elevated run only the all-users cache,
// since the user's own application data is the user's to change). Main thread.
std::vector<std::wstring> PluginLibraryFolders();
// Whether the opened file lies inside one of Folders (links on the way resolved).
bool IsInsidePluginFolders(HANDLE file, const std::vector<std::wstring>& folders);
// Tests only: runs between the check of a library and its load, to change what the path names.
extern std::function<void(const std::wstring& path)> PluginCheckedHook;

// The wide entry: 0 when the library does not load or lacks "RunTimeExecuteW" (the caller
// then tries the ANSI entry), -1 when the first call failed, else the answer's length with
// Answer set. Raises Exception for a library outside AllowedFolders and for a fault or an
// exception inside the library or its callback.
int32_t CallRunTimeExecuteW(HWND owner, const std::wstring& libraryPath, const std::wstring& variablesText,
                            const std::wstring& parameterText, TPluginProgressW callback,
                            TPluginReservedCell* reservedCell, std::wstring& answer,
                            const std::vector<std::wstring>& allowedFolders);
// The ANSI entry, texts in the system's ANSI code page: -1 when the library does not load,
// lacks "RunTimeExecute" or fails; raises as above.
int32_t CallRunTimeExecute(HWND owner, const std::wstring& libraryPath, const std::wstring& variablesText,
                           const std::wstring& parameterText, TPluginProgressA callback,
                           TPluginReservedCell* reservedCell, std::wstring& answer,
                           const std::vector<std::wstring>& allowedFolders);

// Handed to the library: the text and the position (maximum 100, minimum 1) go to the
// progress routine; 1 while the running TScriptThread has not been asked to stop, 0 after.
int32_t __stdcall PluginProgressCallbackW(int32_t position, const wchar_t* text);
int32_t __stdcall PluginProgressCallback(int32_t position, const char* text);

// Runs the call with the values above; the answer goes to PluginResultText. A missing wide
// entry falls back to the ANSI one; a failed ANSI call answers nothing (PluginCallFailed). Errors end
// the thread with their text (FatalError); RaiseCallError raises it on the statement's side.
class TScriptThread : public TThread {
 public:
  // Takes the values above and the allowed folders; main thread.
  TScriptThread();
  ~TScriptThread() override;
  // Raises Exception with the error that ended the call; nothing when there was none.
  void RaiseCallError() const;

 protected:
  void Execute() override;

 private:
  std::wstring Call();
  HWND owner_;
  bool failed_ = false;
  std::wstring libraryPath_, variablesText_, parameterText_;
  std::vector<std::wstring> folders_;
};

}  // namespace zov
