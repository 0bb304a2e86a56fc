#include "media/archive/ExtractionJob.h"

#include <objbase.h>

#include <vector>

#include "media/archive/ArchiveAccess.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

void WipeBytes(std::string& bytes) {
  if (!bytes.empty()) SecureZeroMemory(bytes.data(), bytes.size());
  bytes.clear();
}

void WipeText(std::wstring& text) {
  if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}

// A security descriptor whose access list lets only the current user read and write.
class OwnerOnlySecurity {
 public:
  bool Init() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return false;
    user_.resize(size);
    if (!GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size)) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(aclSize);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION)) return false;
    if (!AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ | GENERIC_WRITE | DELETE, sid)) return false;
    if (!InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION)) return false;
    if (!SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE)) return false;
    // Nothing inherited from the temporary folder widens it.
    if (!SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) return false;
    sa_.nLength = sizeof(sa_);
    sa_.lpSecurityDescriptor = &sd_;
    sa_.bInheritHandle = FALSE;
    return true;
  }
  SECURITY_ATTRIBUTES* get() { return &sa_; }

 private:
  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES sa_{};
};

bool WriteNewFile(const std::wstring& path, const std::string& bytes, SECURITY_ATTRIBUTES* security) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// The system's text-to-boolean rule: true and false words in any case, or a number
// (non-zero is true). Anything else counts as false.
bool JobFlag(const std::wstring& text) {
  int value = 0;
  if (TryStrToInt(text, value)) return value != 0;
  return SameText(Trim(text), L"TRUE");
}

// Item names go in the ANSI code page; names it cannot hold would be lost, so then the
// list is written as UTF-8 with a byte-order mark, which the child's reader recognises.
std::string EncodeItemList(const TStringList& items) {
  std::wstring text = items.Text();
  std::string ansi = EncodeText(text, TextEncoding::Ansi, false);
  if (DecodeText(ansi, TextEncoding::Ansi) == text) return ansi;
  return EncodeText(text, TextEncoding::Utf8, true);
}

}  // namespace

std::wstring NewExtractionJobPath() {
  GUID guid;
  if (CoCreateGuid(&guid) != S_OK) return {};
  wchar_t text[64] = {};
  if (StringFromGUID2(guid, text, 64) == 0) return {};
  return AppendTrailingBackslash(GetTempFolder()) + text;
}

bool WriteExtractionJob(const std::wstring& jobPath, const std::wstring& archive, const std::wstring& password,
                        const std::wstring& destination, bool keepPaths, bool overwriteAll,
                        const TStringList& items) {
  if (jobPath.empty()) return false;
  OwnerOnlySecurity security;
  if (!security.Init()) return false;
  std::wstring text = archive + L"\r\n" + password + L"\r\n" + AppendTrailingBackslash(destination) + L"\r\n" +
                      (keepPaths ? L"TRUE" : L"FALSE") + L"\r\n" + (overwriteAll ? L"TRUE" : L"FALSE") + L"\r\n";
  std::string bytes = WideToUtf8(text);
  WipeText(text);
  bool ok = WriteNewFile(jobPath, bytes, security.get());
  WipeBytes(bytes);
  return ok && WriteNewFile(jobPath + L"items", EncodeItemList(items), security.get());
}

std::wstring ReadExtractionReply(const std::wstring& jobPath) {
  std::string bytes;
  if (!ReadFileBytes(jobPath, bytes)) return {};
  TStringList lines;
  lines.SetText(DecodeText(bytes, TextEncoding::Utf8));
  return lines.Empty() ? std::wstring() : lines[0];
}

void ParseExtractionJob(std::string& bytes, TExtractionJob& job) {
  // Split by hand so that the password line can be wiped in place.
  std::vector<std::wstring> lines;
  lines.reserve(5);
  {
    std::wstring text = DecodeText(bytes, TextEncoding::Utf8);
    WipeBytes(bytes);
    size_t start = 0;
    while (start < text.size() && lines.size() < 5) {
      size_t end = text.find_first_of(L"\r\n", start);
      if (end == std::wstring::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + ((end + 1 < text.size() && text[end] == L'\r' && text[end + 1] == L'\n') ? 2 : 1);
    }
    WipeText(text);
  }
  lines.resize(5);
  job.Archive = std::move(lines[0]);
  // Copied, not moved: a moved short text leaves its characters behind in the line.
  job.Password = lines[1];
  WipeText(lines[1]);
  job.Destination = std::move(lines[2]);
  job.KeepPaths = JobFlag(lines[3]);
  job.OverwriteAll = JobFlag(lines[4]);
}

int RunExtractionChild(const std::vector<std::wstring>& args) {
  const std::wstring job = args.size() > 1 ? args[1] : std::wstring();
  if (job.empty() || !FileExistsByAge(job)) return 1;
  std::string bytes;
  if (!ReadFileBytes(job, bytes)) return 1;
  TExtractionJob parsed;
  ParseExtractionJob(bytes, parsed);
  const std::wstring& archive = parsed.Archive;
  std::wstring& password = parsed.Password;
  const std::wstring& destination = parsed.Destination;
  const bool keepPaths = parsed.KeepPaths;
  const bool overwriteAll = parsed.OverwriteAll;

  TStringList items;
  items.LoadFromFile(job + L"items", TextEncoding::Ansi);
  if (!FileExistsByAge(archive)) {
    WipeText(password);
    return 2;
  }
  std::wstring errorText;
  ExtractArchiveFiles(archive, password, destination, keepPaths, overwriteAll, errorText,
                      items.Empty() ? nullptr : &items);
  WipeText(password);
  WriteFileBytes(job, WideToUtf8(errorText + L"\r\n"));
  return 0;
}

}  // namespace zov
