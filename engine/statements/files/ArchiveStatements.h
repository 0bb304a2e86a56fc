// Statements on 7-zip archives: "Extract 7Zip Archive", "Test 7Zip Archive", "Compress 7Zip
// Archive" and "Delete 7Zip Archive" on their worker threads, "List 7Zip Archive" on the main
// thread. Each stores "SUCCESS" or the archive error text ("#" and the library's code); the
// listing stores the item names or "#ERROR\" and the error text.
#pragma once

#include <cstdint>
#include <string>

#include "engine/interpreter/StatementTable.h"
#include "platform/classes/StringList.h"

namespace zov {

// Parameter 5 of "Compress 7Zip Archive" to the library's method code; a value outside 0 to 6
// keeps Previous.
int32_t CompressionMethodCode(int64_t parameter, int32_t previous);
// Parameters 7, 8 and 9 to the update mode (2, 0, 1; the last true one wins); none keeps Previous.
int32_t CompressionUpdateMode(bool second, bool third, bool fourth, int32_t previous);
// The value "List 7Zip Archive" stores.
std::wstring ArchiveListResult(bool listed, const TStringList& names, const std::wstring& errorText);

void RunExtract7ZipArchive(TScriptRun& run);
void RunTest7ZipArchive(TScriptRun& run);
void RunCompress7ZipArchive(TScriptRun& run);
void RunDelete7ZipArchive(TScriptRun& run);
void RunList7ZipArchive(TScriptRun& run);

}  // namespace zov
