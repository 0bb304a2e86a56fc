/*
 * Keeps the engine's texts by line number of a language block, and with them the language
 * look-ups, the wizard caption and the last-resort error handling. The live texts start as a copy
 * of the built-in table; reading a language file overwrites them in place, and EngineMessage
 * returns them from there. LoadLanguageFile picks its block by turning the user's language
 * identifier into a name of the language table. The live texts, caption variables and ending flag
 * are shared by the whole process, and only the ending flag is guarded against several threads.
 */
#include "engine/core/EngineMessages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

// Built-in English texts, by line of a language block; nullptr for the dropped lines.
constexpr std::array<const wchar_t*, kLanguageBlockLines> kDefaultMessages = {
    L"Please install the common controls update from Microsoft before attempting to install this product.",  // 1
    L"Setup resource not found",  // 2
    L"Setup resource decompression failure",  // 3
    L"Setup database not found",  // 4
    L"Runtime error in install: ",  // 5
    L"bytes",  // 6
    L"KB",  // 7
    L"MB",  // 8
    L"Attempting to get value of undefined variable ",  // 9
    L"Attempting to set value of undefined variable ",  // 10
    L"Copying: ",  // 11
    L"Unable to copy installation data to local folders",  // 12
    L"Downloading Web Media: ",  // 13
    L"Unable to download installation data from the web",  // 14
    L"Extracting Web Media: ",  // 15
    L"Unable to extract installation data downloaded from the web",  // 16
    L"Please locate your original setup sources to continue operation",  // 17
    L"Original setup sources required to complete operation, sources not found",  // 18
    L"General setup failure",  // 19
    L"Runtime error in setup script:",  // 20
    L"% complete",  // 21
    L"bytes received",  // 22
    L"Quillmont Wizard",  // 23
    L"Quillmont is preparing the Quillmont Wizard which will install this application. Please wait.",  // 24
    L"Retry Download?",  // 25
    L"Downloading of installation data from the web has failed. Would you like to try again?",  // 26
    L" Proxy Information (optional) ",  // 27
    L"Proxy &Server:",  // 28
    L"Proxy &Port:",  // 29
    L"If you choose No, setup will exit. However, you will be able to resume your download from where it left off when you re-run setup.",  // 30
    L"&Yes",  // 31
    L"&No",  // 32
    L"Retry Extraction?",  // 33
    L"Extraction of installation data downloaded from the web has failed. What would you like to do?",  // 34
    L"&Download a fresh copy of the installation data.",  // 35
    L"Try to &extract the existing download data again.",  // 36
    L"If you choose Cancel, setup will exit. Your existing download data will be preserved.",  // 37
    L"&OK",  // 38
    L"&Cancel",  // 39
    L"Are you sure you want to cancel?",  // 40
    L"Proxy &User:",  // 41
    L"Proxy Pass&word:",  // 42
    L"Fatal Error",  // 43
    L"Error",  // 44
    L"Warning",  // 45
    L"Message",  // 46
    L"Files in Use",  // 47
    L"Out of Disk Space",  // 48
    L"Downloading of installation data from the web has failed. Please make sure you are connected to the Internet.",  // 49
    L"Would you like to:",  // 50
    L"Try to &resume the broken download?",  // 51
    L"Download a &new copy of the data instead?",  // 52
    L"If you choose Cancel, setup will exit. However, you will be able to resume your download from where it left off when you re-run setup.",  // 53
    L"",  // 54
    L"Locating resource",  // 55
    L"Connecting to",  // 56
    L"Redirecting to",  // 57
    L"Beginning data transfer",  // 58
    L"Transferring data",  // 59
    L"Finishing data transfer",  // 60
    L"Beginning component download",  // 61
    L"Installing components",  // 62
    L"Finishing component download",  // 63
    L"Resuming broken download",  // 64
    L"Requesting data",  // 65
    L"CLASSID available",  // 66
    L"Download data recognized",  // 67
    L"Saving download information",  // 68
    L"Beginning synchronous operation",  // 69
    L"Finishing synchronous operation",  // 70
    L"Beginning data upload",  // 71
    L"Uploading data",  // 72
    L"Finishing data upload",  // 73
    L"Protocol CLASSID",  // 74
    L"Encoding",  // 75
    L"Download data recognized and verified",  // 76
    L"Class install location",  // 77
    L"Decoding",  // 78
    L"Loading data handler",  // 79
    L"Content disposition attach",  // 80
    L"Download data filtered",  // 81
    L"CLSID can instantiate",  // 82
    L"COM services unavailable",  // 83
    L"Direct bind",  // 84
    L"Unrecognized download data",  // 85
    L"Detecting proxy information",  // 86
    L"Accept ranges",  // 87
    L"A previously executed setup still has pending operations on the system. Please restart your computer before attempting to install this product.",  // 88
    L"Select Setup Language",  // 89
    L"Please select the language to use during the installation:",  // 90
    nullptr,  // 91: read and discarded
    nullptr,  // 92: read and discarded
    nullptr,  // 93: read and discarded
    nullptr,  // 94: read and discarded
    nullptr,  // 95: read and discarded
    nullptr,  // 96: read and discarded
    nullptr,  // 97: read and discarded
    nullptr,  // 98: read and discarded
    nullptr,  // 99: read and discarded
    nullptr,  // 100: read and discarded
    nullptr,  // 101: read and discarded
    nullptr,  // 102: read and discarded
    nullptr,  // 103: read and discarded
    nullptr,  // 104: read and discarded
    nullptr,  // 105: read and discarded
    nullptr,  // 106: read and discarded
    nullptr,  // 107: read and discarded
    nullptr,  // 108: read and discarded
    nullptr,  // 109: read and discarded
    nullptr,  // 110: read and discarded
    nullptr,  // 111: read and discarded
    L"Unable to play Flash movie",  // 112
    L"Will be &installed on local hard drive",  // 113
    L"&Entire feature will be installed on local hard drive",  // 114
    L"Entire feature will be &unavailable",  // 115
    L"Setup cancelled",  // 116
    L"Would you like to try again?",  // 117
    L"Unable to create shortcut",  // 118
    L"Old file date: ",  // 119
    L"Old file version: ",  // 120
    L"New file date: ",  // 121
    L"New file version: ",  // 122
    L"Overwrite",  // 123
    L"Would you like to overwrite this file?",  // 124
    L"<unknown date>",  // 125
    L"<no version information>",  // 126
};

// The range has to cover exactly the nullptr entries of the table. DefaultEngineMessage turns
// every line outside it into a view, and a view must not be built from a null pointer.
constexpr int kFirstDroppedLine = 91;
constexpr int kLastDroppedLine = 111;

// Lines count from 1. Callers index the arrays only after this check, so zero, negative and too
// large numbers are harmless to pass in.
bool CarriesMessage(int line) {
  return line >= 1 && line <= kLanguageBlockLines && (line < kFirstDroppedLine || line > kLastDroppedLine);
}

std::array<std::wstring, kLanguageBlockLines + 1> MakeDefaultMessages() {
  std::array<std::wstring, kLanguageBlockLines + 1> texts;
  for (int line = 1; line <= kLanguageBlockLines; ++line)
    if (const wchar_t* text = kDefaultMessages[static_cast<size_t>(line - 1)]) texts[static_cast<size_t>(line)] = text;
  return texts;
}

// Built on first use, so the texts are ready even for a caller that runs during static
// initialisation. Later changes take no lock.
std::array<std::wstring, kLanguageBlockLines + 1>& Messages() {
  static std::array<std::wstring, kLanguageBlockLines + 1> texts = MakeDefaultMessages();
  return texts;
}

// EngineMessage returns a reference, so its empty answer needs an object that outlives the call.
const std::wstring& EmptyText() {
  static const std::wstring empty;
  return empty;
}

}  // namespace

// The reference is to the live slot: a language file loaded later, or a reset, changes the text
// seen through it. Copy the text if it has to stay as it was. A line that carries no message gives
// an empty string.
const std::wstring& EngineMessage(int line) {
  if (!CarriesMessage(line)) return EmptyText();
  return Messages()[static_cast<size_t>(line)];
}

// Views the built-in literal, so it stays valid for the whole run and a loaded language file does
// not affect it.
std::wstring_view DefaultEngineMessage(int line) {
  if (!CarriesMessage(line)) return {};
  return kDefaultMessages[static_cast<size_t>(line - 1)];
}

void ResetEngineMessages() { Messages() = MakeDefaultMessages(); }

// Language files.

bool TLanguageFile::Open(const std::wstring& fileName) {
  // Drops what is left of an earlier file first; otherwise its unread bytes would be returned as
  // the start of the new one.
  Close();
  file_.reset(CreateFileW(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  return static_cast<bool>(file_);
}

void TLanguageFile::Close() {
  file_.reset();
  buffer_.clear();
  pos_ = 0;
  // Lets the next file's byte-order mark be recognised again.
  atStart_ = true;
}

// Keeps at least one unread byte in the buffer while the file has any.
bool TLanguageFile::Fill() {
  // The buffer is replaced only when all of it has been consumed. A call may therefore move pos_
  // and change the buffer's contents, and positions found before it must not be used after it.
  if (pos_ < buffer_.size()) return true;
  buffer_.clear();
  pos_ = 0;
  if (!file_) return false;
  constexpr DWORD kChunk = 64 * 1024;
  buffer_.resize(kChunk);
  DWORD got = 0;
  // A read error counts as the end of the file.
  if (!ReadFile(file_.get(), buffer_.data(), kChunk, &got, nullptr)) got = 0;
  buffer_.resize(got);
  if (got == 0) return false;
  if (atStart_) {
    atStart_ = false;
    // The mark is looked for only in the first chunk. If the file holds nothing else, pos_ now
    // equals the buffer size, and the call below reads on and reports the end.
    if (buffer_.size() >= 3 && buffer_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    return Fill();
  }
  return true;
}

// May read from the file to find out. After "A" and a final line break it is true at once, so the
// break adds no empty last line.
bool TLanguageFile::Eof() { return !Fill(); }

// Accepts CR LF, lone CR and lone LF: "A\r\n\nB" gives "A", an empty line and "B". At the end of
// the file the result is empty, so callers tell that from an empty line with Eof.
std::wstring TLanguageFile::ReadLine() {
  std::string bytes;
  while (Fill()) {
    const size_t end = buffer_.find_first_of("\r\n", pos_);
    const size_t stop = end == std::string::npos ? buffer_.size() : end;
    // Bytes above the limit are dropped but still consumed up to the break, so an overlong line
    // remains one line and those after it keep their numbers.
    if (bytes.size() < kMaxLanguageLineBytes)
      bytes.append(buffer_, pos_, std::min(stop - pos_, kMaxLanguageLineBytes - bytes.size()));
    pos_ = stop;
    // The line goes on in the next chunk.
    if (end == std::string::npos) continue;
    const char breakChar = buffer_[pos_++];
    // The LF of a CR LF pair may be the first byte of the next chunk, hence the Fill before
    // looking. The break character was copied beforehand because Fill may replace the buffer.
    if (breakChar == '\r' && Fill() && buffer_[pos_] == '\n') ++pos_;
    break;
  }
  // Decoded only once the line is complete, so a character whose bytes lie in two chunks comes out
  // whole.
  return Utf8ToWide(bytes);
}

// Consumes a full block whatever it holds, which leaves the file at the name of the next language.
// An empty line replaces its text too.
void ReadMessageLines(TLanguageFile& file) {
  auto& texts = Messages();
  for (int line = 1; line <= kLanguageBlockLines; ++line) {
    // Dropped lines have to be read as well, or the texts after them would land in the wrong
    // slots.
    std::wstring text = file.ReadLine();
    if (CarriesMessage(line)) texts[static_cast<size_t>(line)] = std::move(text);
  }
}

// The file begins with a block without a name, followed by pairs of a language name line and a
// block. True means the file could be opened, not that the user's language was in it; on false the
// texts are unchanged.
bool LoadLanguageFile(const std::wstring& fileName) {
  TLanguageFile file;
  if (!file.Open(fileName)) return false;
  ReadMessageLines(file);
  // For a user set to German the identifier is 1031, the name "German" and the target "GERMAN".
  const std::wstring target = UpperCase(LcidToLanguageName(GetDefaultLanguageId(true, false)));
  while (!file.Eof()) {
    const std::wstring name = file.ReadLine();
    ReadMessageLines(file);
    // Blocks are read over one another into the live texts, so reading must stop right after the
    // matching one.
    if (UpperCase(name) == target) break;
  }
  return true;
}

// Language tables.

namespace {

struct LanguageEntry {
  const wchar_t* name;  // the name returned for the LCID; its upper-cased form is accepted
  int lcid;
};

// Each LCID occurs once, so the order does not matter. The spelling does: these names are compared
// with the name lines of language files.
constexpr LanguageEntry kLanguages[] = {
    {L"Arabic", 1025},
    {L"Catalan", 1027},
    {L"Chinese (Taiwan)", 1028},
    {L"Chinese (PRC)", 2052},
    {L"Czech", 1029},
    {L"Danish", 1030},
    {L"German", 1031},
    {L"Greek", 1032},
    {L"English", 1033},
    {L"Spanish", 3082},
    {L"Estonian", 1061},
    {L"Finnish", 1035},
    {L"French", 1036},
    {L"Hebrew", 1037},
    {L"Hungarian", 1038},
    {L"Italian", 1040},
    {L"Japanese", 1041},
    {L"Korean", 1042},
    {L"Lithuanian", 1063},
    {L"Latvian", 1062},
    {L"Dutch", 1043},
    {L"Norwegian", 1044},
    {L"Polish", 1045},
    {L"Portuguese (Brazil)", 1046},
    {L"Portuguese (Portugal)", 2070},
    {L"Romanian", 1048},
    {L"Russian", 1049},
    {L"Croatian", 1050},
    {L"Slovak", 1051},
    {L"Swedish", 1053},
    {L"Thai", 1054},
    {L"Turkish", 1055},
    {L"Slovenian", 1060},
    {L"Vietnamese", 1066},
    {L"Basque", 1069},
};

// Misspellings that earlier language files carry.
constexpr LanguageEntry kExtraNames[] = {
    {L"PORTUGESE (BRAZIL)", 1046},
    {L"PORTUGESE (PORTUGAL)", 2070},
};

// Matches the whole LCID, so a regional variant such as 2057 is not found and gives null. The
// misspelled names are not searched and are therefore never returned.
const wchar_t* TableName(int lcid) {
  for (const auto& entry : kLanguages)
    if (entry.lcid == lcid) return entry.name;
  return nullptr;
}

}  // namespace

// Ignores case: "german" gives "1031". The extra names are compared as they stand, so they have to
// be written in capitals. An unknown or empty name counts as English.
std::wstring LanguageNameToLcid(std::wstring_view name) {
  const std::wstring upper = UpperCase(name);
  for (const auto& entry : kLanguages)
    if (UpperCase(entry.name) == upper) return IntToStr(entry.lcid);
  for (const auto& entry : kExtraNames)
    if (upper == entry.name) return IntToStr(entry.lcid);
  return L"1033";
}

// An LCID outside the table goes through the system's English name of its language: 3079, German
// in Austria, gives "German", then 1031, then the table's "German". A name the table lacks ends as
// "English".
std::wstring LcidToLanguageName(int lcid) {
  if (const wchar_t* name = TableName(lcid)) return name;
  wchar_t buffer[128] = {};
  const int n = GetLocaleInfoW(static_cast<LCID>(lcid), LOCALE_SENGLANGUAGE, buffer, 128);
  const std::wstring systemName = n > 0 ? std::wstring(buffer) : std::wstring();
  const wchar_t* name = TableName(StrToIntDef(LanguageNameToLcid(systemName), 1033));
  return name ? name : L"English";
}

int GetDefaultLanguageId(bool user, bool defaultLanguage) {
  wchar_t buffer[16] = {};
  const int n = GetLocaleInfoW(user ? LOCALE_USER_DEFAULT : LOCALE_SYSTEM_DEFAULT,
                               defaultLanguage ? LOCALE_IDEFAULTLANGUAGE : LOCALE_ILANGUAGE, buffer, 16);
  if (n <= 0) return 0;
  int id = 0;
  // Windows gives the identifier as hexadecimal digits, and the "$" makes the conversion read them
  // so: "0407" becomes 1031. Zero means it could not be determined.
  return TryStrToInt(L"$" + std::wstring(buffer), id) ? id : 0;
}

// Wizard caption.

namespace {
constexpr const wchar_t* kProductName = L"Quillmont";
constexpr const wchar_t* kWizardWord = L" Wizard";
}  // namespace

// With WizardOwnCaption set, the title is the whole caption, even when empty. Otherwise "Demo"
// gives "Demo - Quillmont Wizard", and an empty title gives "Quillmont Wizard".
std::wstring WizardCaptionTitle;
bool WizardOwnCaption = false;

std::wstring GetWizardCaption() {
  if (WizardOwnCaption) return WizardCaptionTitle;
  if (!WizardCaptionTitle.empty()) return WizardCaptionTitle + L" - " + kProductName + kWizardWord;
  return std::wstring(kProductName) + kWizardWord;
}

// Has to stay equal to what GetWizardCaption appends to a title.
std::wstring GetWizardCaptionSuffix() { return std::wstring(L" - ") + kProductName + kWizardWord; }

void ShowErrorMessage(HWND owner, const std::wstring& text) {
  // A silent run gets no box, and nothing is logged here either; a caller that needs a trace has
  // to write it itself.
  if (SilentRun) return;
  const std::wstring caption = GetWizardCaption();
  MessageBoxW(owner, text.c_str(), caption.c_str(), MB_ICONERROR | MB_OK);
}

// Run-time error handling.

namespace {

// Set by the first handler to run and never cleared.
std::atomic<bool> g_ending{false};

// Fills from the right and pads with zeros: 0x2AF in 4 digits gives "02AF". Higher digits that do
// not fit are cut off.
std::wstring Hex(uint64_t value, int digits) {
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring text(static_cast<size_t>(digits), L'0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 0xF];
  return text;
}

// Logs the line once and ends the process without running any more of its code: after an
// unexpected error neither destructors nor other threads' locks can be trusted.
[[noreturn]] void EndUnexpectedly(const std::wstring& line) {
  // The flag is set before the write, so an error raised by the logging itself comes back here,
  // skips the log and goes on to end the process.
  if (!g_ending.exchange(true)) WriteSetupLogLine(line);
  TerminateProcess(GetCurrentProcess(), kUnexpectedErrorExitCode);
  // Reached only if the call above returns; it keeps the promise of [[noreturn]].
  ExitProcess(kUnexpectedErrorExitCode);
}

LONG WINAPI UnhandledExceptionHandler(EXCEPTION_POINTERS* info) {
  std::wstring line = L"Unexpected error: exception ";
  if (info && info->ExceptionRecord) {
    line += Hex(info->ExceptionRecord->ExceptionCode, 8);
    line += L" at ";
    // Two digits for each byte of a pointer: 8 in a 32-bit build, 16 in a 64-bit one.
    line += Hex(reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress), static_cast<int>(sizeof(void*) * 2));
  } else {
    line += L"(no record)";
  }
  EndUnexpectedly(line);
}

void TerminateHandler() {
  std::wstring line = L"Unexpected error: ";
  try {
    // Rethrowing inside the try is how the type and text of the pending exception are learnt; the
    // catch clauses keep it from leaving the handler. With no exception pending, terminate was
    // called directly.
    if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
    line += L"terminate called";
  } catch (const std::exception& e) {
    line += ExceptionText(e);
  } catch (...) {
    line += L"unknown exception";
  }
  EndUnexpectedly(line);
}

// Gives abort the same log line and exit code path as the other unexpected ends.
void AbortHandler(int) { EndUnexpectedly(L"Unexpected error: abort"); }

}  // namespace

// Covers three ways to fail: system exceptions nobody handled, C++ termination and abort. Errors
// before this call get none of it, so it belongs early in start-up.
void InitErrorHandling() {
  // Replaces the whole error mode of the process, and child processes inherit it by default. No
  // system box then holds up a run that nobody watches.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOALIGNMENTFAULTEXCEPT);
  // Run-time library messages (abort, assertions) to standard error instead of a box.
  _set_error_mode(_OUT_TO_STDERR);
  SetUnhandledExceptionFilter(UnhandledExceptionHandler);
  std::set_terminate(TerminateHandler);
  std::signal(SIGABRT, AbortHandler);
}

}  // namespace zov
