/*
 * Carries an extraction to a child process of the engine and its error text back. The parent makes
 * two pipes, starts the child with both handle numbers on its command line, sends the encoded job
 * and closes that pipe, then reads the reply to its end and takes the exit code. The child decodes
 * the job, extracts and writes the error text. The password travels only inside the job, not on
 * the command line. Encoder and decoder must keep the same field order.
 */
#include "media/archive/ExtractionJob.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "engine/core/EngineValues.h"
#include "media/archive/ArchiveAccess.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/CommandLine.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

constexpr std::string_view kJobMark = "ZXJ1";
constexpr uint32_t kKeepPaths = 1;
constexpr uint32_t kOverwriteAll = 2;
// Far above any real item list; a job past it is refused rather than read without end.
constexpr size_t kMaxJobBytes = 64u << 20;
constexpr size_t kMaxReplyBytes = 64u << 10;

// Lowest byte first: 258 becomes the bytes 2, 1, 0, 0. JobReader::Number reads them back in that
// order.
void PutNumber(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutText(std::string& out, const std::wstring& text) {
  std::string utf8 = WideToUtf8(text);
  // The length counts UTF-8 bytes, not characters: a single U+00E9 is written with length 2.
  PutNumber(out, static_cast<uint32_t>(utf8.size()));
  out += utf8;
  WipeBytes(utf8);
}

// Reads the fields of a job in order; any field past the end fails the whole reader.
class JobReader {
 public:
  explicit JobReader(std::string_view bytes) : bytes_(bytes) {}
  bool Mark(std::string_view mark) {
    // pos_ never passes the size, so this subtraction cannot wrap. Comparing what is left, rather
    // than adding to pos_, also keeps a huge length from overflowing.
    if (bytes_.size() - pos_ < mark.size() || bytes_.substr(pos_, mark.size()) != mark) return false;
    pos_ += mark.size();
    return true;
  }
  bool Number(uint32_t& value) {
    if (bytes_.size() - pos_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool Text(std::wstring& text) {
    uint32_t length = 0;
    if (!Number(length) || bytes_.size() - pos_ < length) return false;
    std::string_view utf8 = bytes_.substr(pos_, length);
    pos_ += length;
    if (utf8.find('\0') != std::string_view::npos) return false;
    text = Utf8ToWide(utf8);
    // Invalid sequences decode to replacement characters, which do not encode back to them.
    std::string back = WideToUtf8(text);
    bool exact = back == utf8;
    WipeBytes(back);
    return exact;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }
  size_t Left() const { return bytes_.size() - pos_; }

 private:
  // Only a view: the bytes given to the constructor must outlive the reader.
  std::string_view bytes_;
  size_t pos_ = 0;
};

bool WriteAll(HANDLE pipe, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    // One call may take less than the chunk, so the loop goes on from what was written. Zero bytes
    // count as failure, since the loop would otherwise never advance.
    if (!WriteFile(pipe, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// Everything until the writer closes its end; false past Limit bytes or on a failed read.
bool ReadAll(HANDLE pipe, size_t limit, std::string& bytes) {
  bytes.clear();
  char buffer[16384];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr)) {
      // A broken pipe is the normal end here: the writer has closed its handle and everything was
      // read.
      bool ended = GetLastError() == ERROR_BROKEN_PIPE;
      // The buffer may hold the job's password, so it is zeroed on each way out.
      SecureZeroMemory(buffer, sizeof(buffer));
      return ended;
    }
    if (got == 0) break;
    if (got > limit - bytes.size()) {
      SecureZeroMemory(buffer, sizeof(buffer));
      return false;
    }
    bytes.append(buffer, got);
  }
  SecureZeroMemory(buffer, sizeof(buffer));
  return true;
}

// A handle of this process that an argument names, when it is a pipe; the child owns it.
UniqueHandle InheritedPipe(const std::vector<std::wstring>& args, size_t index) {
  if (index >= args.size()) return {};
  const std::wstring& text = args[index];
  // 20 digits are the length of the largest 64-bit number, 18446744073709551615.
  if (text.empty() || text.size() > 20) return {};
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return {};
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  if (value == 0 || value > UINTPTR_MAX) return {};
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  // The number comes from the command line and may name no handle or one of another kind; only a
  // pipe is taken over and later closed.
  if (GetFileType(h) != FILE_TYPE_PIPE) return {};
  return UniqueHandle(h);
}

// An inherited handle has the same value in the child, so its decimal number is enough to pass it
// on.
std::wstring HandleText(HANDLE h) {
  return std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
}

class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    // This first call only asks for the size and is expected to fail. If the second one fails too,
    // get() stays null, which callers have to check.
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    if (size == 0) return;
    buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (InitializeProcThreadAttributeList(list, count, 0, &size)) list_ = list;
  }
  ~AttributeList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  // list_ points into buffer_, so a copy would refer to the other object's memory and delete the
  // list twice.
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<BYTE> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A pipe whose one end goes to the child: both ends start private, and only the child's end
// is then marked inheritable (the handle list passes it to that child alone).
bool MakePipe(UniqueHandle& read, UniqueHandle& write, bool childReads) {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return false;
  read.reset(r);
  write.reset(w);
  HANDLE childEnd = childReads ? read.get() : write.get();
  return SetHandleInformation(childEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != FALSE;
}

}  // namespace

TExtractionJob::~TExtractionJob() { WipeText(Password); }

std::string EncodeExtractionJob(const TExtractionJob& job) {
  std::string out(kJobMark);
  PutNumber(out, (job.KeepPaths ? kKeepPaths : 0) | (job.OverwriteAll ? kOverwriteAll : 0));
  PutText(out, job.Archive);
  PutText(out, job.Password);
  PutText(out, job.Destination);
  PutNumber(out, static_cast<uint32_t>(job.Items.Count()));
  for (const std::wstring& item : job.Items) PutText(out, item);
  return out;
}

bool DecodeExtractionJob(const std::string& bytes, TExtractionJob& job) {
  JobReader in(bytes);
  uint32_t flags = 0, count = 0;
  // Unknown flag bits refuse the job: 3 sets both known flags, 4 is rejected.
  if (!in.Mark(kJobMark) || !in.Number(flags) || (flags & ~(kKeepPaths | kOverwriteAll)) != 0) return false;
  if (!in.Text(job.Archive) || !in.Text(job.Password) || !in.Text(job.Destination) || !in.Number(count)) {
    WipeText(job.Password);
    return false;
  }
  job.KeepPaths = (flags & kKeepPaths) != 0;
  job.OverwriteAll = (flags & kOverwriteAll) != 0;
  job.Items.Clear();
  // Each item takes at least its length: a count beyond that is malformed, not a reason to
  // reserve memory.
  if (count > in.Left() / 4) {
    WipeText(job.Password);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::wstring item;
    if (!in.Text(item)) {
      WipeText(job.Password);
      return false;
    }
    job.Items.Add(std::move(item));
  }
  // Bytes after the last item mean the count and the content disagree, so the whole job is
  // refused. Fields already read stay in job, apart from the password.
  if (!in.AtEnd()) {
    WipeText(job.Password);
    return false;
  }
  return true;
}

std::wstring ExtractionChildProgram() { return SetupEngineFile(); }

int RunExtractionChildProcess(const std::wstring& exe, const TExtractionJob& job, std::wstring& reply) {
  reply.clear();
  UniqueHandle jobRead, jobWrite, replyRead, replyWrite;
  if (!MakePipe(jobRead, jobWrite, true) || !MakePipe(replyRead, replyWrite, false)) return -1;
  AttributeList attributes(1);
  // The attribute list keeps the address of this array rather than a copy, so the array must live
  // until the process is created.
  HANDLE inherited[2] = {jobRead.get(), replyWrite.get()};
  if (!attributes.get() || !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                      inherited, sizeof(inherited), nullptr, nullptr))
    return -1;
  STARTUPINFOEXW si{};
  // The size is that of the extended structure; EXTENDED_STARTUPINFO_PRESENT below makes
  // CreateProcessW read the attribute list behind the plain part.
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.lpAttributeList = attributes.get();
  std::wstring commandLine = ProgramCommandLine(
      exe, L"OutOfProcessExtract " + HandleText(jobRead.get()) + L" " + HandleText(replyWrite.get()));
  PROCESS_INFORMATION pi{};
  // Inheritance must be TRUE for the handle list to work; the list then limits it to the two pipe
  // ends. CreateProcessW may write into the command line, hence the modifiable buffer.
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      nullptr, &si.StartupInfo, &pi))
    return -1;
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  // The child holds its ends now; ours would keep the pipes from ever reporting their end.
  jobRead.reset();
  replyWrite.reset();

  std::string bytes = EncodeExtractionJob(job);
  WriteAll(jobWrite.get(), bytes);  // a child that stops reading fails by its exit code
  WipeBytes(bytes);
  // Closing our end is what tells the child that the job is complete; its ReadAll would wait
  // forever otherwise.
  jobWrite.reset();
  std::string answer;
  // Read before the wait: a child blocked on a full reply pipe would never exit. Writing the whole
  // job first is no deadlock either, since the child reads it all before it replies.
  bool answered = ReadAll(replyRead.get(), kMaxReplyBytes, answer);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.get(), &exitCode)) return -1;
  if (answered) reply = Utf8ToWide(answer);
  return static_cast<int>(exitCode);
}

// Exit code 1 means unusable pipes or an unreadable job, 2 that the archive was not found. 0 says
// only that the extraction was run; its failure shows in the reply.
int RunExtractionChild(const std::vector<std::wstring>& args) {
  UniqueHandle jobPipe = InheritedPipe(args, 1);
  UniqueHandle replyPipe = InheritedPipe(args, 2);
  if (!jobPipe || !replyPipe) return 1;
  TExtractionJob job;
  {
    std::string bytes;
    bool read = ReadAll(jobPipe.get(), kMaxJobBytes, bytes);
    bool decoded = read && DecodeExtractionJob(bytes, job);
    WipeBytes(bytes);
    if (!decoded) return 1;
  }
  jobPipe.reset();
  if (!FileExistsByAge(job.Archive)) return 2;
  std::wstring errorText;
  ExtractArchiveFiles(job.Archive, job.Password, job.Destination, job.KeepPaths, job.OverwriteAll, errorText,
                      job.Items.Empty() ? nullptr : &job.Items);
  WipeText(job.Password);
  WriteAll(replyPipe.get(), WideToUtf8(errorText));
  return 0;
}

}  // namespace zov
