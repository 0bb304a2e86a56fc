// Rules of the changes that the installation engines make to INI entries and to the
// environment: comma-separated INI lists (an item put in front of a list, an item taken out
// of it) and the notice that the environment changed.
#pragma once

#include <string>
#include <string_view>

namespace zov {

// The list with Item put in front: Item + ", " + Current, or Item alone for an empty Current.
std::wstring IniListWithItemInFront(std::wstring_view current, std::wstring_view item);

// Current without its first item that equals Item: the items are the comma-separated parts,
// compared trimmed and without regard to case, so that "ab, c" minus "b" stays as it is. The
// other items keep their text and the separators between them. False, and Result equal to
// Current, when no item equals Item (or Item is blank); an empty Result means no item is
// left (the key goes).
bool IniListWithoutItem(std::wstring_view current, std::wstring_view item, std::wstring& result);

// Tells every top-level window that the environment changed (WM_SETTINGCHANGE with
// "Environment"), waiting at most 5 s for each and skipping windows that hang. A pointer
// argument cannot travel with a posted or notify message, so the message is sent.
bool BroadcastEnvironmentChange();

}  // namespace zov
