/*
 * Reads text files line by line across statements and adds single lines to existing or new files.
 * The reader is one global object paired with the path it was opened for: a read of the same path
 * goes on where the last one stopped, while another path, the end of the file, a write to that
 * file or the end of the run closes it. Writing loads the whole file, works out its encoding from
 * the byte-order mark, checks it, and only then rewrites it through the same handle.
 */
#include "engine/statements/files/TextFileStatements.h"

#include <cstdint>
#include <string>

#include "engine/core/ExpansionLimit.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/PrePass.h"
#include "engine/statements/script/VariableStatements.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/OpenedFiles.h"

namespace zov {

// These two change together: the path is set after a successful open and cleared by
// CloseTextReader, so a path left behind cannot match a closed reader.
TTextReaderFile TextReaderFile;
std::wstring TextReaderPath;

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr std::wstring_view kReadAllPrefix = L"#READALL\\";

bool StartsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// What a text statement reads of one file at most: more is an error, not a run out of memory.
constexpr size_t kMaxTextBytes = MaxExpansionBytes;

// Counts UTF-8 bytes before conversion; a line of exactly the limit still passes. The message is
// logged before the throw, so it is in the setup log whatever becomes of the exception.
void CheckLineLength(size_t bytes) {
  if (bytes > kMaxTextBytes) {
    const std::wstring message =
        L"Read from Text File: a line is longer than " + IntToStr(static_cast<int64_t>(kMaxTextBytes)) + L" bytes";
    WriteSetupLogLine(L"    " + message);
    throw Exception(message);
  }
}

}  // namespace

// ---- Reader ---------------------------------------------------------------------------------

bool TTextReaderFile::Open(const std::wstring& path) {
  Close();
  file_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file_) return false;
  // A folder opens too, without backup semantics it does not; anything but a disk file is
  // no text file to read, and a link in the file's place is not followed.
  if (!IsPlainDiskFile(file_.get())) {
    Close();
    return false;
  }
  // One read may bring fewer than three bytes, so filling goes on until a mark could be recognised
  // or the file ends. Nothing is consumed yet, so Fill appends without dropping bytes.
  while (buffer_.size() < kUtf8Mark.size() && Fill()) {
  }
  if (StartsWith(buffer_, kUtf8Mark)) at_ = kUtf8Mark.size();
  return true;
}

void TTextReaderFile::Close() {
  file_.reset();
  buffer_.clear();
  at_ = 0;
  ended_ = false;
}

// Drops the consumed bytes, then appends up to one chunk. Since this moves the unread part to the
// front and sets at_ to 0, an index into buffer_ taken before the call is no longer valid after
// it. True means that new bytes arrived.
bool TTextReaderFile::Fill() {
  if (!file_ || ended_) return false;
  if (at_ > 0) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  const size_t had = buffer_.size();
  buffer_.resize(had + kReadChunk);
  DWORD got = 0;
  const bool ok = ReadFile(file_.get(), buffer_.data() + had, static_cast<DWORD>(kReadChunk), &got, nullptr);
  // Cuts the buffer back to what was really read; a failed read adds nothing and counts as the end
  // of the file.
  buffer_.resize(had + (ok ? got : 0));
  if (!ok || got == 0) ended_ = true;
  return ok && got > 0;
}

// May read from the file to find out, since an empty buffer alone does not mean the end.
bool TTextReaderFile::AtEnd() {
  if (at_ < buffer_.size()) return false;
  return !Fill();
}

std::wstring TTextReaderFile::ReadLine() {
  std::string line;
  for (;;) {
    // At the end of the file this returns what has been gathered, so a last line without a line
    // break is still delivered. With nothing left the result is an empty line, which is why
    // callers ask AtEnd first.
    if (at_ >= buffer_.size() && !Fill()) break;
    const size_t end = buffer_.find_first_of("\r\n", at_);
    if (end == std::string::npos) {
      // Checked before appending, so an endless line is stopped before it grows past the limit.
      // The search then goes on in the next chunk.
      CheckLineLength(line.size() + (buffer_.size() - at_));
      line.append(buffer_, at_, std::string::npos);
      at_ = buffer_.size();
      continue;
    }
    CheckLineLength(line.size() + (end - at_));
    line.append(buffer_, at_, end - at_);
    at_ = end + 1;
    if (buffer_[end] == '\r') {
      // A CR may be the last byte of a chunk with its LF in the next one. Without this Fill the LF
      // would be taken for an additional empty line. The index end is not used after it.
      if (at_ >= buffer_.size()) Fill();
      if (at_ < buffer_.size() && buffer_[at_] == '\n') ++at_;
    }
    break;
  }
  // Converted once the line is complete, so a character whose bytes are split between two chunks
  // is decoded whole.
  return Utf8ToWide(line);
}

void CloseTextReader() {
  TextReaderFile.Close();
  TextReaderPath.clear();
}

// ---- Writer ---------------------------------------------------------------------------------

namespace {

enum class TFileEncoding { Utf8, Utf16Le, Utf16Be };

bool IsValidUtf8(std::string_view bytes) {
  // The Windows call fails for a length of 0, so empty input is answered here. Without an output
  // buffer it returns the length needed, or 0 when the bytes are invalid.
  if (bytes.empty()) return true;
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                             0) > 0;
}

std::string Encode(std::wstring_view text, TFileEncoding encoding) {
  if (encoding == TFileEncoding::Utf8) return WideToUtf8(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (wchar_t c : text) {
    // A wchar_t is one UTF-16 unit on Windows, so surrogate pairs pass through as two units.
    // U+20AC becomes AC 20 in little-endian and 20 AC in big-endian order.
    const auto unit = static_cast<uint16_t>(c);
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    if (encoding == TFileEncoding::Utf16Le) {
      out += low;
      out += high;
    } else {
      out += high;
      out += low;
    }
  }
  return out;
}

// Whether the text ends with a line break, in the file's encoding.
bool EndsWithLineBreak(std::string_view body, TFileEncoding encoding) {
  if (body.empty()) return false;
  if (encoding == TFileEncoding::Utf8) return body.back() == '\n' || body.back() == '\r';
  if (body.size() < 2) return false;
  const char a = body[body.size() - 2], b = body[body.size() - 1];
  // Looks at the last unit as a whole: the other byte has to be 0. The little-endian bytes 0D 0A
  // are the single character U+0A0D, not a line break, and give 0 here.
  const char unit = encoding == TFileEncoding::Utf16Le ? (b == 0 ? a : 0) : (a == 0 ? b : 0);
  return unit == '\n' || unit == '\r';
}

}  // namespace

bool WriteTextFileLine(const std::wstring& file, std::wstring_view line, bool insertFirst, std::wstring& error) {
  // Read and written back through one handle: nothing can take the file's place in between.
  DWORD code = 0;
  const UniqueHandle handle = OpenFileForUpdate(file, true, code, error);
  if (!handle && code == ERROR_PATH_NOT_FOUND) {
    // Nothing there to lose: the file just cannot be made.
    WriteSetupLogLine(L"    Write to Text File: " + file + L" could not be saved: " + error);
    return true;
  }
  if (!handle) return false;
  std::string bytes;
  if (!ReadHandleBytes(handle.get(), kMaxTextBytes, bytes)) {
    error = L"it is larger than " + IntToStr(static_cast<int64_t>(kMaxTextBytes)) + L" bytes or cannot be read";
    return false;
  }
  TFileEncoding encoding = TFileEncoding::Utf8;
  // The length of the byte-order mark, 0 without one. It separates the mark from the body, which
  // alone is checked for validity and line breaks.
  size_t mark = 0;
  if (StartsWith(bytes, kUtf8Mark)) {
    mark = kUtf8Mark.size();
  } else if (StartsWith(bytes, kUtf16LeMark)) {
    encoding = TFileEncoding::Utf16Le;
    mark = kUtf16LeMark.size();
  } else if (StartsWith(bytes, kUtf16BeMark)) {
    encoding = TFileEncoding::Utf16Be;
    mark = kUtf16BeMark.size();
  }
  const std::string_view body = std::string_view(bytes).substr(mark);
  // UTF-8 is checked character by character; for UTF-16 the test is just that the bytes make whole
  // units, so a body of 5 bytes is refused.
  if (encoding == TFileEncoding::Utf8 ? !IsValidUtf8(body) : body.size() % 2 != 0) {
    error = L"the file is not valid in its encoding";
    return false;
  }
  const std::string added = Encode(std::wstring(line) + L"\r\n", encoding);
  std::string out;
  // The 4 spare bytes hold the longest line break that may be put in between, CR LF in UTF-16.
  out.reserve(bytes.size() + added.size() + 4);
  if (insertFirst) {
    // The mark must stay at the very start of the file, so the new line goes in behind it.
    out.append(bytes, 0, mark);
    out += added;
    out.append(body);
  } else {
    out = bytes;
    // Keeps the new line from running on from an unfinished last one: "a" with "b" added becomes
    // "a", CR LF, "b", CR LF. An empty body needs no break.
    if (!body.empty() && !EndsWithLineBreak(body, encoding)) out += Encode(L"\r\n", encoding);
    out += added;
  }
  if (!RewriteOpenedFile(handle.get(), out))
    WriteSetupLogLine(L"    Write to Text File: " + file + L" could not be saved: " + SysErrorMessage(GetLastError()));
  return true;
}

// ---- Handlers -------------------------------------------------------------------------------

void RunReadFromTextFile(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  std::wstring path = ParamVP(run, 1);
  const std::wstring lineName = run.Param(2);
  const std::wstring endName = run.Param(3);
  const std::wstring tag = run.ActionTag();
  // Both variables are defined before the file is opened, so they exist even when that fails.
  DefineOutputVariable(lineName, tag);
  DefineOutputVariable(endName, tag);
  const bool readAll = path.compare(0, kReadAllPrefix.size(), kReadAllPrefix) == 0;
  // The prefix is removed before the path is compared, so reading all after some single-line reads
  // continues the same reader and returns the rest of the file.
  if (readAll) path.erase(0, kReadAllPrefix.size());
  auto setEnd = [&](bool ended) {
    if (!endName.empty()) SetVariableChecked(endName, BoolToText(ended), tag);
  };
  if (!TextReaderFile.IsOpen() || !SameText(TextReaderPath, path)) {
    CloseTextReader();
    if (!TextReaderFile.Open(path)) {
      // A file that cannot be opened reports the end, so a script loop that waits for it stops.
      // The line variable is not assigned.
      setEnd(true);
      return;
    }
    TextReaderPath = path;
  }
  if (!TextReaderFile.AtEnd()) {
    std::wstring text = TextReaderFile.ReadLine();
    if (readAll)
      while (!TextReaderFile.AtEnd()) {
        text += L"$NEWLINE$" + TextReaderFile.ReadLine();
        // The limit on one line does not bound the sum of many, so the joined text is checked
        // after each addition.
        CheckExpansionLength(text.size());
      }
    SetVariableChecked(lineName, text, tag);
  }
  // Asked after reading, so the end is reported together with the last line. For a file of two
  // lines the reads give FALSE and TRUE; a third finds the reader closed and starts again at line
  // one.
  const bool ended = TextReaderFile.AtEnd();
  if (ended) CloseTextReader();
  setEnd(ended);
}

void RunWriteToTextFile(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  const std::wstring path = ParamVP(run, 1);
  const std::wstring line = ParamV(run, 2);
  const bool insertFirst = TextToBool(ParamV(run, 3));
  // A later read of this file starts again at its beginning.
  if (SameText(TextReaderPath, path)) CloseTextReader();
  std::wstring error;
  if (WriteTextFileLine(path, line, insertFirst, error)) return;
  // Saving over a file that could not be read would lose what it holds.
  const std::wstring message = L"Write to Text File: " + path + L" cannot be read (" + error + L"); it was left unchanged";
  WriteSetupLogLine(L"    " + message);
  throw Exception(message);
}

namespace {

void CheckReadFromTextFile(TParameterCheck& check, int i) {
  // The line variable is required, the end variable is not, matching the handler's test for an
  // empty end name.
  check.RequiredDefine(i, check.Param(i, 2));
  check.Define(check.Param(i, 3));
}

const TStatementRegistration textFileStatements[] = {
    {L"Read from Text File", {.handler = &RunReadFromTextFile, .rule = CheckedBy(&CheckReadFromTextFile)}},
    {L"Write to Text File", {.handler = &RunWriteToTextFile}},
};

// The end of a run closes a reader left open.
const bool textReaderBound = [] {
  // Bound during static initialisation, so the interpreter can close the reader without knowing
  // this code.
  InterpreterServices().CloseScriptTextFile = [] { CloseTextReader(); };
  return true;
}();

}  // namespace

}  // namespace zov
