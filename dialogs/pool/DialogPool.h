// The dialog pool: one form per registered "Display Dialog" key, made from its definition
// file and rules file at start-up, handed out by key and made again on demand when it could
// not be made or was freed. Main GUI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace zov {

class TPoolTemplate;

// Starts the dialog engine: the dialogs folder, the service form, the pool lists, the
// centre-next flag, "ZOVA_IsCancelled" = "FALSE" (tag "ShowDesign").
void InitDialogEngine(const std::wstring& dialogsFolder);
// Makes and registers one dialog; its window handle (made hidden), or -1 when the form could
// not be made (the entry stays, so the form is made when first needed). A rules file that is
// missing or cannot be read raises its file error; one that is no UTF-8 text gives no rules and
// is logged once.
intptr_t RegisterPoolDialog(const std::wstring& key, const std::wstring& definitionFile);
// The form of Key (letter case ignored); made again when it is not loaded, after freeing other
// loaded forms one at a time (never the dialog on screen, the previous form of the display, or
// Key's own); when nothing more can be freed, one last attempt is made with what is loaded.
// Null for an unknown key or when that attempt fails too.
TPoolTemplate* GetPoolDialog(const std::wstring& key, bool retry = true);
// The form of Key when it is loaded now; never makes one.
TPoolTemplate* FindLoadedPoolDialog(const std::wstring& key);
// Frees the pool at the end of the run (also safe when it was never started).
void DoneDialogEngine();
bool DialogEngineStarted();

// What the pool makes its forms with: a TPoolTemplate loaded from the definition file unless
// a test puts another maker in (to make creation fail, say). Raising means the form cannot be
// made. An empty maker puts the default back; the previous one is returned.
using TPoolFormFactory = std::function<std::unique_ptr<TPoolTemplate>(const std::wstring& definitionFile)>;
TPoolFormFactory SetPoolFormFactory(TPoolFormFactory factory);

// The key of the dialog on screen; empty when none.
std::wstring GetCurrentDialogName();
void SetCurrentDialogName(const std::wstring& key);
// The folder InitDialogEngine was given, unchanged, and with a trailing backslash.
const std::wstring& DialogsFolder();
const std::wstring& DialogsFolderWithBackslash();

// Every loaded form, in pool order (the display and the progress timer walk them).
template <class F>
void ForEachLoadedPoolDialog(F&& visit);
// What ForEachLoadedPoolDialog walks; valid until the pool changes.
int PoolDialogCount();
TPoolTemplate* PoolDialogAt(int index);  // null while that entry is not loaded

template <class F>
void ForEachLoadedPoolDialog(F&& visit) {
  for (int i = 0; i < PoolDialogCount(); ++i)
    if (TPoolTemplate* form = PoolDialogAt(i)) visit(*form);
}

}  // namespace zov
