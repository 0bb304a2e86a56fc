// The engine's own texts and the language files that translate them, the language tables,
// the wizard caption, the engine's error box and the start-up that silences the run-time
// library's error boxes.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/win/WinHandles.h"

namespace zov {

// Engine messages: named by their line in a block of a language file (1 to 126); message
// line 5 is "Runtime error in install: ". Lines 91 to 111 of a block are read and dropped,
// so 105 lines carry a message. Written only on the main thread while no worker reads them.
constexpr int kLanguageBlockLines = 126;

// The current text of a message line; empty for the dropped lines and outside 1 to 126.
const std::wstring& EngineMessage(int line);
// The built-in English text of a message line (empty for line 54 and where EngineMessage is).
std::wstring_view DefaultEngineMessage(int line);
// All messages back to their built-in English texts.
void ResetEngineMessages();

// A language text file open for reading line by line: UTF-8 (invalid bytes read as U+FFFD),
// a leading byte-order mark skipped, lines ending in CR LF, LF or CR. A line longer than
// kMaxLanguageLineBytes keeps its first bytes only.
class TLanguageFile {
 public:
  static constexpr size_t kMaxLanguageLineBytes = 65536;

  TLanguageFile() = default;
  TLanguageFile(const TLanguageFile&) = delete;
  TLanguageFile& operator=(const TLanguageFile&) = delete;
  ~TLanguageFile() = default;

  bool Open(const std::wstring& fileName);
  void Close();
  // No further line (also when the file is not open or cannot be read on).
  bool Eof();
  // The next line without its line break; an empty text at the end of the file.
  std::wstring ReadLine();

 private:
  bool Fill();

  UniqueHandle file_;
  std::string buffer_;
  size_t pos_ = 0;
  bool atStart_ = true;
};

// Reads the next 126 lines of File into the messages in the order of the lines; lines 91 to
// 111 are read and dropped. Past the end of the file the lines read as empty texts.
void ReadMessageLines(TLanguageFile& file);

// Loads the messages from a language text file: block 0, then the named blocks up to the one
// named after the user's language (or to the end). The texts of the last block read stay in
// effect. False, with the messages unchanged, when the file cannot be opened.
bool LoadLanguageFile(const std::wstring& fileName);

// Language tables. Names are compared after upper-casing; LCIDs are decimal texts.
// The LCID of an English language name; "1033" for a name outside the table.
std::wstring LanguageNameToLcid(std::wstring_view name);
// The table name of an LCID; an LCID outside the table goes through the system's English
// name of its language, so that every LCID gives a table name ("English" when unknown).
std::wstring LcidToLanguageName(int lcid);
// The user's (User) or the system's language, its default language id (DefaultLanguage) or its
// language id, read as the hexadecimal number the system gives; 0 on failure.
int GetDefaultLanguageId(bool user, bool defaultLanguage);

// The wizard caption. The interpreter sets both values before every statement: the title from
// "TITLE" and the flag from "ZOVALOGO"; before the script runs they are empty and false.
extern std::wstring WizardCaptionTitle;
extern bool WizardOwnCaption;
// The caption of every engine message box and of the wizard.
std::wstring GetWizardCaption();
// " - Quillmont Wizard": what the dialog engine adds to or removes from dialog captions.
std::wstring GetWizardCaptionSuffix();

// The engine's error report: a message box with the error icon, an OK button and the caption
// GetWizardCaption, owned by Owner (may be null). Nothing is shown in a silent run.
void ShowErrorMessage(HWND owner, const std::wstring& text);

// Start-up of the run-time error handling, called first thing by the program block: no
// critical-error, fault or run-time library boxes (SetErrorMode(7)), and every unexpected end
// (an exception no handler caught, std::terminate, abort) logs one line to the setup log and
// ends the process with exit code 11.
void InitErrorHandling();
constexpr int kUnexpectedErrorExitCode = 11;

}  // namespace zov
