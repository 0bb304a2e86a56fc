/*
 * Builds the tag document from the values of the running setup and writes or deletes it under one
 * file name in two folders. WriteSwidTags and RemoveSwidTags both ask IsSwidEnabled first, then
 * derive the name from the regid and "$TITLE$" and the folders from GetSwidFolder, so a removal
 * finds the files of an installation only while these values are still the same. Writing runs
 * through CurrentSwidTagValues, SwidTagDocument and WriteSwidTag. A tag file that cannot be
 * written or deleted is logged and does not stop the other one.
 */
#include "engine/statements/installation/SoftwareTags.h"

#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/ScriptBlocks.h"
#include "engine/system/SystemInfo.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// Used twice in the document, as the namespace bound to the prefix swid and as the first half of
// the schemaLocation pair; the two must be the same text.
constexpr std::wstring_view kSwidNamespace = L"http://standards.iso.org/iso/19770/-2/2009/schema.xsd";

void LogTag(const std::wstring& line) { WriteSetupLogLine(L"    Software identification tags: " + line); }

// Escaped for element text; characters XML cannot hold at all are dropped.
std::wstring XmlText(std::wstring_view text) {
  // One pass over the input, so the ampersands of inserted entities are not escaped again.
  // Quotation marks stay as they are: the results go between tags, not into attribute values.
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if ((c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') || c == 0xFFFE || c == 0xFFFF) continue;
    if (c == L'&')
      out += L"&amp;";
    else if (c == L'<')
      out += L"&lt;";
    else if (c == L'>')
      out += L"&gt;";
    else
      out += c;
  }
  return out;
}

void DeleteTagFile(const std::wstring& path) {
  // A missing file counts as deleted and is not logged.
  if (!FileExistsByAge(path)) return;
  // Only a plain file of one name in its folder itself, which is held without a link meanwhile.
  const THeldFolderFile held =
      OpenFileInHeldFolder(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, OPEN_EXISTING);
  // The deletion is set on the open handle, not made by path, so the file that goes is the one
  // that was opened. It disappears when the handle closes at the end of the function.
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!held.File ||
      !SetFileInformationByHandle(held.File.get(), FileDispositionInfo, &disposition, sizeof(disposition)))
    LogTag(L"not deleted (not a plain file of the folder, or in use): " + path);
}

// The result is ignored on purpose: a folder that still holds other files simply stays.
void RemoveFolderWhenEmpty(const std::wstring& folder) {
  // RemoveDirectoryW removes only an empty folder, and a link as the link.
  RemoveDirectoryW(StripTrailingBackslash(folder).c_str());
}

}  // namespace

// BuildConstants holds names at even positions with their values behind them. Stepping by two
// keeps a value spelled "SWID" from being taken for the name, and a last name without a value is
// not looked at.
std::wstring GetSwidRegId() {
  for (int i = 0; i + 1 < BuildConstants.Count(); i += 2)
    if (SameText(BuildConstants[i], L"SWID")) return ExpandBuildConstants(L"#SWID#");
  return {};
}

std::wstring GetSwidFolder(bool productFolder) {
  std::wstring folder;
  if (productFolder) {
    folder = AppendTrailingBackslash(ExpandPath(L"$TARGETDIR$"));
  } else {
    const std::wstring regId = GetSwidRegId();
    std::wstring common;
    // The regid becomes one folder name in the path, so it must be a plain name before it is
    // joined; an empty result here switches the tags off.
    if (!IsPlainFolderName(regId) || !GetSpecialFolderPath(CSIDL_COMMON_APPDATA, common)) return {};
    folder = AppendTrailingBackslash(common) + regId + L"\\";
  }
  if (!IsAbsolutePath(folder)) return {};
  // A failed creation becomes an empty result, so that IsSwidEnabled answers false and the tags
  // are skipped instead of an exception reaching the statement.
  try {
    if (!DirectoryExistsAttr(folder)) ForceDirectoriesEx(folder);
  } catch (const std::exception&) {
    return {};
  }
  return DirectoryExistsAttr(folder) ? folder : std::wstring();
}

// Asking has an effect: GetSwidFolder creates the folders when they are missing, also on the way
// into RemoveSwidTags. The regid is tested first, so a build without one creates nothing.
bool IsSwidEnabled() {
  if (GetSwidRegId().empty()) return false;
  return !GetSwidFolder(true).empty() && !GetSwidFolder(false).empty();
}

// The texts are handed on unescaped; SwidTagDocument escapes them, and doing it here too would
// escape twice.
TSwidTagValues CurrentSwidTagValues() {
  TSwidTagValues values;
  values.Title = ExpandVariables(L"$TITLE$");
  values.Version = ExpandVariables(L"$VERSION$");
  values.Company = ExpandVariables(L"$COMPANY$");
  values.RegId = GetSwidRegId();
  values.EntitlementRequired = IsBuildConstantTrue(L"SWID_ENTITLEMENT");
  return values;
}

std::string SwidTagDocument(const TSwidTagValues& values) {
  std::vector<std::wstring> notNumbers;
  const std::vector<int> parts = ReadVersionParts(values.Version, 4, &notNumbers);
  for (const std::wstring& part : notNumbers) LogTag(L"the version part '" + part + L"' is no number; it is written as 0");
  const std::wstring title = XmlText(values.Title);
  const std::wstring regId = XmlText(values.RegId);
  // The same name and regid lines serve the creator, the licensor and the tag creator.
  const std::wstring creator = L"    <swid:name>" + XmlText(values.Company) + L"</swid:name>\r\n    <swid:regid>" + regId +
                               L"</swid:regid>\r\n";
  std::wstring text;
  text += L"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  text += L"<swid:software_identification_tag xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:swid=\"" +
          std::wstring(kSwidNamespace) + L"\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" " +
          L"xsi:schemaLocation=\"" + std::wstring(kSwidNamespace) + L" software_identification_tag.xsd\">\r\n";
  text += L"  <swid:entitlement_required_indicator>" + std::wstring(values.EntitlementRequired ? L"true" : L"false") +
          L"</swid:entitlement_required_indicator>\r\n";
  text += L"  <swid:product_title>" + title + L"</swid:product_title>\r\n";
  text += L"  <swid:product_version>\r\n";
  text += L"    <swid:name>" + XmlText(values.Version) + L"</swid:name>\r\n";
  text += L"    <swid:numeric>\r\n";
  const wchar_t* names[] = {L"major", L"minor", L"build", L"review"};
  // Indexes parts without a check, so it relies on ReadVersionParts giving the four parts it was
  // asked for. The name element above keeps the version as written.
  for (int i = 0; i < 4; ++i)
    text += L"      <swid:" + std::wstring(names[i]) + L">" + IntToStr(parts[static_cast<size_t>(i)]) + L"</swid:" +
            names[i] + L">\r\n";
  text += L"    </swid:numeric>\r\n";
  text += L"  </swid:product_version>\r\n";
  for (const wchar_t* role : {L"software_creator", L"software_licensor"})
    text += L"  <swid:" + std::wstring(role) + L">\r\n" + creator + L"  </swid:" + role + L">\r\n";
  text += L"  <swid:software_id>\r\n";
  text += L"    <swid:unique_id>" + title + L"</swid:unique_id>\r\n";
  text += L"    <swid:tag_creator_regid>" + regId + L"</swid:tag_creator_regid>\r\n";
  text += L"  </swid:software_id>\r\n";
  text += L"  <swid:tag_creator>\r\n" + creator + L"  </swid:tag_creator>\r\n";
  text += L"</swid:software_identification_tag>\r\n";
  return WideToUtf8(text);
}

// Example: regid "r1" and title "App: Pro/2" give "r1_App_ Pro_2.swidtag". Writing and removal
// both take the name from here, so a change of the rule makes tags written earlier unfindable.
std::wstring SwidTagFileName(std::wstring_view regId, std::wstring_view title) {
  std::wstring name = std::wstring(regId) + L"_" + std::wstring(title) + L".swidtag";
  for (wchar_t& c : name)
    if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) c = L'_';
  return name;
}

bool WriteSwidTag(const std::wstring& path) {
  const std::string document = SwidTagDocument(CurrentSwidTagValues());
  // As the deletion opens it: a plain file of one name in its folder, held meanwhile.
  const THeldFolderFile held =
      OpenFileInHeldFolder(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, OPEN_ALWAYS);
  DWORD written = 0;
  // OPEN_ALWAYS keeps the old content, so the file is cut to nothing before the write; otherwise a
  // shorter document would leave the tail of a longer one behind it. The chain stops at the first
  // failing step, and a short write counts as a failure.
  const bool done = held.File && SetFilePointer(held.File.get(), 0, nullptr, FILE_BEGIN) == 0 &&
                    SetEndOfFile(held.File.get()) &&
                    WriteFile(held.File.get(), document.data(), static_cast<DWORD>(document.size()), &written,
                              nullptr) &&
                    written == document.size();
  if (!done) LogTag(L"not written (not a plain file of the folder, or not writable): " + path);
  return done;
}

void WriteSwidTags() {
  if (!IsSwidEnabled()) return;
  const std::wstring name = SwidTagFileName(GetSwidRegId(), ExpandVariables(L"$TITLE$"));
  WriteSwidTag(GetSwidFolder(true) + name);
  WriteSwidTag(GetSwidFolder(false) + name);
}

void RemoveSwidTags() {
  if (!IsSwidEnabled()) return;
  const std::wstring name = SwidTagFileName(GetSwidRegId(), ExpandVariables(L"$TITLE$"));
  // Both paths are fetched before anything is deleted, because GetSwidFolder would create a
  // removed folder again. The files go first, since only empty folders can be removed.
  const std::wstring product = GetSwidFolder(true);
  const std::wstring regIdFolder = GetSwidFolder(false);
  DeleteTagFile(product + name);
  DeleteTagFile(regIdFolder + name);
  RemoveFolderWhenEmpty(regIdFolder);
  RemoveFolderWhenEmpty(product);
}

}  // namespace zov
