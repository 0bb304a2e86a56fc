// Edits of the product's Windows Installer package before it is applied: the queued installer
// properties, fresh component codes for a new instance, the platform template, the word count,
// localized shortcut and ProgId texts; and the package code of an installed product.
#pragma once

#include <string>

#include "platform/classes/StringList.h"

namespace zov {

// Path of the package copy the queued properties went into when a new instance was written
// (the package code and product code changed); empty at the start of every run.
extern std::wstring EditedPackagePath;
// Set by "Transform Instance" for a new instance; the component codes are renewed once per
// instance (ComponentIdsRegenerated is cleared when a new instance starts).
extern bool NewInstanceRequested;
extern bool ComponentIdsRegenerated;

// Queues one package property (the value's line breaks kept as "$NEWLINE$"). Main thread.
void QueueMsiProperty(const std::wstring& name, const std::wstring& value);
// The queue as it stands, pairs of name and value lines (for the tests and the log).
const TStringList& QueuedMsiProperties();
// Writes the queue into the package database and empties it.
void WriteQueuedMsiProperties(const std::wstring& packagePath);
// Gives every component of the open database a new code.
void RegenerateComponentIds(unsigned long database);
void SetMsiPlatformTemplate(const std::wstring& packagePath, const std::wstring& bitness);
void SetMsiWordCount(const std::wstring& packagePath);
// The edits before the package is applied, in one opening of it and one commit (none when
// nothing changed): with WithQueue the queued properties (as WriteQueuedMsiProperties), then
// the platform template for Bitness and the word count. Every opening and commit of a large
// package costs time, the commit a rewrite of the whole file.
void EditPackageForApply(const std::wstring& packagePath, const std::wstring& bitness, bool withQueue);
// Triplets: groups of three lines (key, first text, second text).
void UpdateMsiShortcutTexts(const std::wstring& packagePath, const TStringList& triplets);
void UpdateMsiProgIdTexts(const std::wstring& packagePath, const TStringList& triplets);
// Whether the installed product's package code is PackageCode (compared lower-cased).
bool ProductPackageCodeIs(const std::wstring& productCode, const std::wstring& packageCode);

}  // namespace zov
