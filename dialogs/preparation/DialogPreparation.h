// Dialog preparation: turns a pooled dialog as designed into the page of this run (handlers
// bound, texts expanded from their design texts, language, support files, bound values,
// feature tree, glass), and undoes the bindings before the next dialog. Nothing in a silent run.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace zov {

class TComponent;
class TControl;

void PrepareDialog(const std::wstring& key);
void UnprepareDialog(const std::wstring& key);
// The component's Caption := its load-time text expanded, when they differ.
void RefreshControlCaption(TComponent& component, const std::wstring& dialogName);
// Scroll bars only where the text overflows.
void FitMemoScrollBars(TControl& memo);
// "\\" becomes "\", except at the start (UNC paths).
std::wstring FoldDoubleBackslashes(std::wstring_view text);
bool HasCharsetOverride();
int GetCharsetOverride();
// "TARGETDIR" folded, or its nearest existing parent.
std::wstring ExistingTargetFolder();
// The window of the dialog UnprepareDialog handled last (the display hides it too).
HWND UnpreparedDialogWindow();

// The list view's extended style: LVM_SETEXTENDEDLISTVIEWSTYLE with mask 0 (the whole style),
// LVM_GETEXTENDEDLISTVIEWSTYLE.
void SetListViewExtendedStyle(HWND listView, DWORD style);
DWORD GetListViewExtendedStyle(HWND listView);

}  // namespace zov
