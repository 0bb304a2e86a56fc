/*
 * Picks, finds and reads the support file a dialog control shows. SupportFileNames gives the
 * candidates in order of preference, FindSupportFile returns the first that exists, and
 * ReadSupportText or CheckSupportFileReadable then opens it. When nothing is found,
 * SupportFilePlaceholder supplies the text to show instead. A file that exists but cannot be
 * opened raises and does not fall back to the placeholder.
 */
#include "dialogs/preparation/SupportFiles.h"

#include "engine/core/SupportFolder.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

const wchar_t* BaseName(TSupportFile file) {
  switch (file) {
    case TSupportFile::Readme: return L"readme";
    case TSupportFile::License: return L"license";
    case TSupportFile::Index: return L"index";
    case TSupportFile::Movie: return L"movie";
  }
  return L"";
}

// Takes the error code before building the message, since later calls could overwrite it. A
// failure that left no code is reported as ERROR_ACCESS_DENIED.
[[noreturn]] void RaiseUnreadable(const std::wstring& path) {
  const DWORD error = GetLastError();
  throw EOSError(L"Cannot open file \"" + path + L"\". " + SysErrorMessage(error ? error : ERROR_ACCESS_DENIED),
                 error ? error : ERROR_ACCESS_DENIED);
}

}  // namespace

// The extension outranks the language: a rich-text licence in German tries license.German.rtf,
// license.rtf, license.German.txt, then license.txt.
std::vector<std::wstring> SupportFileNames(TSupportFile file, bool richText, const std::wstring& language) {
  const std::wstring base = BaseName(file);
  std::vector<std::wstring> extensions;
  if (file == TSupportFile::Index) extensions = {L"htm"};
  else if (file == TSupportFile::Movie) extensions = {L"swf"};
  else if (richText) extensions = {L"rtf", L"txt"};
  else extensions = {L"txt"};
  std::vector<std::wstring> names;
  for (const std::wstring& ext : extensions) {
    // Without a language the specific name would be "readme..txt": never looked for.
    if (!language.empty()) names.push_back(base + L"." + language + L"." + ext);
    names.push_back(base + L"." + ext);
  }
  return names;
}

// The language goes in unchecked, so an empty one reads "readme..txt" here although
// SupportFileNames leaves that name out.
std::wstring SupportFilePlaceholder(TSupportFile file, bool richText, const std::wstring& language) {
  static const std::wstring tail = L" file to your project as a support file/creative to display it here.";
  switch (file) {
    case TSupportFile::Readme:
    case TSupportFile::License: {
      const std::wstring base = BaseName(file);
      if (richText)
        return L"Add a " + base + L"." + language + L".rtf or " + base + L".rtf, or " + base + L"." + language +
               L".txt or " + base + L".txt" + tail;
      return L"Add a " + base + L"." + language + L".txt or " + base + L".txt" + tail;
    }
    case TSupportFile::Index:
      return L"Add an index.htm file to your project to display it here, along with any other additional "
             L"support/linked files.";
    case TSupportFile::Movie: return L"Add a movie.swf file to your project to display it here.";
  }
  return {};
}

// Tests existence only; a locked file is still returned and fails later, when it is read.
std::wstring FindSupportFile(const std::wstring& folder, const std::vector<std::wstring>& names) {
  const std::wstring base = IncludeTrailingBackslash(folder);
  for (const std::wstring& name : names)
    if (FileExistsByAge(base + name)) return base + name;
  return {};
}

std::wstring ReadSupportText(const std::wstring& path) {
  std::string bytes;
  if (!ReadSupportFileBytes(path, bytes)) RaiseUnreadable(path);
  return DecodeText(bytes, TextEncoding::Ansi);
}

void CheckSupportFileReadable(const std::wstring& path) {
  if (!CanOpenSupportFile(path)) RaiseUnreadable(path);
}

}  // namespace zov
