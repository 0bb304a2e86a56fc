// "Create Shortcut", "Advertised Shortcut", "Create File Type" and "Advertised File Type". Like
// every build-time statement they switch their package parts on in Windows Installer mode, or
// hand their records to the native engine; besides, they fill the lists the installation
// engines read afterwards: the package's translated shortcut and file-type texts, the pin
// records, the Start-pin queue and the shell properties the link files get.
#pragma once

#include <string>
#include <string_view>

#include "engine/interpreter/StatementTable.h"

namespace zov {

// The Windows Installer name of a shortcut: its first six characters, trimmed, "~1|" and the
// whole name ("My App~1|My Application").
std::wstring ShortShortcutName(std::wstring_view name);

// One handler for "Create Shortcut" and "Advertised Shortcut".
void RunShortcutStatement(TScriptRun& run);
void RunCreateFileType(TScriptRun& run);
void RunAdvertisedFileType(TScriptRun& run);

}  // namespace zov
