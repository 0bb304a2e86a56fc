// The compiled setup script: finding the bytes appended to an image, reading them into the
// engine's lists and single values, statement parameters, build constants and the paths of
// dialog definition files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/system/ComRegistration.h"
#include "platform/classes/PackedStringList.h"
#include "platform/classes/StringList.h"
#include "platform/win/WinHandles.h"

namespace zov {

// The statement lists: one line per statement, in program order; the statement index is
// the position. Start-up fills them through ReadCompiledScript and frees them after the run.
// They are packed lists: the lines of a large script are many.
extern TPackedStringList StatementNames;
extern TPackedStringList StatementGuids;
// Groups of a statement's GUID line and its parameter lines, "$" lines already restored.
extern TPackedStringList ParameterLines;
extern TPackedStringList StatementFlags;        // "" or "C" (commented out)
extern TPackedStringList StatementMediaBlocks;  // web media block a plug-in statement needs

// The list of parameter lists that GetStatementParam searches; the script's ParameterLines
// is its only member once the script is read.
using TParameterLists = std::vector<const TPackedStringList*>;
extern TParameterLists ParameterLists;

extern TStringList PluginNames;  // statement names that run as plug-ins

// Engine-global lists the script fills.
extern TStringList WebMediaBlockRecords;      // pairs: block name, stored (scrambled) value
extern TStringList ComponentSizes;            // pairs: component name, size in bytes
extern THashedStringList FileTriples;         // source root, relative path, target folder
extern THashedStringList CommandHeaderIndex;  // pairs: command id, statement index
extern THashedStringList BuildConstants;      // pairs: name, value
extern TPackedStringList StatementSourceLines;  // per statement: source file "*" line
extern THashedStringList FileHeaderGroups;    // command id, "NEWHEADER", packed path, ""

// The script's single values.
struct TScriptValues {
  std::wstring ProductCode;
  std::wstring ProjectTitle;
  std::wstring Publisher;
  std::wstring Contact;
  std::wstring HelpLink;
  std::wstring UpdateInfoLink;
  std::wstring Comments;
  std::wstring ProductVersion;
  // 2: media in web media blocks; 3: sources from the installed copy; else beside the setup.
  int32_t LayoutCode = 0;
  std::wstring RevisionCode;
  bool LanguageChoiceOffered = false;
  std::wstring DefaultLanguageName;
  int32_t BuildCodePage = 0;
  int64_t TotalSize = 0;
};
extern TScriptValues ScriptValues;

// End of the image's data in its file: the largest section file offset + raw size (0 for an
// image without sections). The module is any mapped image, or a buffer holding PE headers.
uint32_t GetOverlayOffset(HMODULE module);

// The bytes of sourceFile from the offset to its end (the offset is `offset` when not 0, else
// GetOverlayOffset(module)). With a module, sourceFile must be the module's image (its
// headers are the module's) and the bytes end before the certificate table of a signed
// image. False when nothing follows the offset. A file that cannot be opened or read, or is
// not the module's image, raises EInOutError.
bool ReadOverlay(const std::wstring& sourceFile, HMODULE module, uint32_t offset, std::string& bytes);
// The same bytes mapped from the file instead of copied, while the object lives (the script is
// read once, straight from the file's pages). The file is opened once and held without write
// or delete sharing until Close and until the last holder of Keeper lets it go, so it can be
// neither changed nor renamed and replaced while it is read. Open answers and raises as
// ReadOverlay does.
class TOverlayView {
 public:
  TOverlayView() = default;
  TOverlayView(const TOverlayView&) = delete;
  TOverlayView& operator=(const TOverlayView&) = delete;
  bool Open(const std::wstring& sourceFile, HMODULE module, uint32_t offset);
  void Close();
  std::string_view Data() const { return data_; }
  // What keeps Data mapped and the file held after Close.
  std::shared_ptr<const void> Keeper() const { return state_; }

 private:
  struct TState {
    UniqueHandle file;
    UniqueHandle mapping;
    UniqueView view;
    std::string copy;  // when the tail is too large to map in one piece
  };
  std::shared_ptr<TState> state_;
  std::string_view data_;
};
// ReadOverlay written to targetFile (created or overwritten); false, and no file written,
// when nothing is appended. Write errors raise EInOutError.
bool ExtractOverlay(const std::wstring& sourceFile, const std::wstring& targetFile, HMODULE module,
                    uint32_t offset);

// Reads a compiled script (UTF-8, optional byte-order mark) into the lists and values above,
// replacing what they held, and makes ParameterLines the only parameter list. A script whose
// per-statement sections differ in length raises Exception. With Keeper, which keeps Bytes
// alive and unchanged, the packed lists read their lines from Bytes instead of copies.
void ReadCompiledScript(std::string_view bytes, std::shared_ptr<const void> keeper = {});
// Frees what start-up frees after the run: the statement lists, the parameter lists and
// PluginNames.
void FreeStatementLists();
// The script's other lists: emptied at start-up; at shut-down the single values go too.
void ResetScriptLists();
void FreeScriptLists();

// Where the parameters of the statement with this GUID are: the first list that holds the
// GUID and there the last line equal to it (List nullptr when no list holds it).
struct TParamGroup {
  const TPackedStringList* List = nullptr;
  int At = -1;
};
TParamGroup FindParamGroup(const TParameterLists& lists, std::wstring_view guid);

// Parameter n of the statement with this GUID (0: the GUID line itself); empty when no list
// holds the GUID. A position past the list's end raises EListError.
std::wstring GetStatementParam(const TParameterLists& lists, std::wstring_view guid, int n);

// "#NAME#" replaced by the build constant's value, ignoring case; repeated while the text
// still holds "#" and changes, at most BuildConstantPasses times. Raises Exception once the
// result would pass MaxExpansionChars (constants that name themselves grow on every pass).
constexpr int BuildConstantPasses = 16;
std::wstring ExpandBuildConstants(std::wstring_view text);
std::wstring ExpandBuildConstants(std::wstring_view text, const TStringList& constants);
// The build constant Name of the script read as a flag; false when absent.
bool IsBuildConstantTrue(std::wstring_view name);

// SupportFolder + dialogName + ".dfm".
std::wstring GetDialogDefinitionPath(std::wstring_view dialogName);

}  // namespace zov
