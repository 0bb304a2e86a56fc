/*
 * Starts, ends and removes system restore points through srclient.dll, which is loaded at the
 * first use. BeginRestorePoint returns the sequence number that EndRestorePoint or
 * RemoveRestorePoint takes later. These three first go through ClientReady, which sets
 * RestorePointStatus anew, so the status has to be read before the next call.
 */
#include "install/registration/SystemRestore.h"

#include "platform/classes/SysUtils.h"
#include "platform/win/SystemLibraries.h"
#include "platform/win/WinHandles.h"

namespace zov {

uint32_t RestorePointStatus = 0;

namespace {

struct TRestoreClient {
  // Set at the first attempt, whether it succeeds or not, so a missing library is not searched for
  // again on later calls.
  bool Bound = false;
  UniqueModule Library;
  TSetRestorePointFn Set = nullptr;
  TRemoveRestorePointFn Remove = nullptr;
};

TRestoreClient& Client() {
  static TRestoreClient client;
  if (!client.Bound) {
    client.Bound = true;
    client.Library.reset(LoadSystemLibrary(L"srclient.dll"));
    client.Set = BindProc<TSetRestorePointFn>(client.Library.get(), "SRSetRestorePointA");
    client.Remove = BindProc<TRemoveRestorePointFn>(client.Library.get(), "SRRemoveRestorePoint");
    // Both entries or neither: half a client is dropped together with its library.
    if (!client.Set || !client.Remove) {
      client.Set = nullptr;
      client.Remove = nullptr;
      client.Library.reset();
    }
  }
  return client;
}

// Both entry points, or the status that says the client is missing.
bool ClientReady() {
  const TRestoreClient& c = Client();
  if (c.Set && c.Remove) {
    RestorePointStatus = 0;
    return true;
  }
  RestorePointStatus = kRestoreUnavailable;
  return false;
}

constexpr DWORD kBeginNestedSystemChange = 102;
constexpr DWORD kEndNestedSystemChange = 103;
constexpr DWORD kCancelledOperation = 13;

// A failure the client gave no status for must not read as a success.
void KeepFailure(const STATEMGRSTATUS& status) {
  RestorePointStatus = status.nStatus != 0 ? status.nStatus : kRestoreFailedWithoutStatus;
}

}  // namespace

// Client() binds first, so the lazy binding cannot overwrite the given entries later. A null in
// either makes ClientReady answer false.
void SetRestorePointEntries(TSetRestorePointFn set, TRemoveRestorePointFn remove) {
  TRestoreClient& c = Client();
  c.Set = set;
  c.Remove = remove;
}

// Binds afresh, which also replaces entries put in by SetRestorePointEntries.
void BindRestorePointLibrary() {
  TRestoreClient& c = Client();
  c.Library.reset();
  c.Bound = false;
  Client();
}

std::string RestorePointDescription(const std::wstring& description) {
  const std::string ansi = WideToAnsi(description);
  // Cut at a character's start, so that no lead byte is left without its trail byte.
  size_t end = 0;
  while (end < ansi.size()) {
    const size_t step = IsDBCSLeadByte(static_cast<BYTE>(ansi[end])) ? 2 : 1;
    // At most MAX_DESC - 1 bytes are taken. With a limit of 63, a two-byte character that starts
    // at offset 62 would reach 64 and is left out whole.
    if (end + step > MAX_DESC - 1) break;
    end += step;
  }
  // A lone lead byte at the end counts as 2 and carries end one past the size, hence the min.
  return ansi.substr(0, std::min(end, ansi.size()));
}

uint32_t BeginRestorePoint(const std::wstring& description, uint32_t restorePointType) {
  if (!ClientReady()) return kRestoreUnavailable;
  RESTOREPOINTINFOA info{};
  STATEMGRSTATUS status{};
  info.dwEventType = kBeginNestedSystemChange;
  info.dwRestorePtType = restorePointType;
  const std::string text = RestorePointDescription(description);
  // copy adds no terminator; the zeroed structure supplies it, since the last byte is left alone.
  text.copy(info.szDescription, sizeof(info.szDescription) - 1);
  if (!Client().Set(&info, &status)) {
    KeepFailure(status);
    // The same value as for a missing client; the reason is in RestorePointStatus.
    return kRestoreUnavailable;
  }
  // The client counts in 64 bits; the low 32 are kept, and EndRestorePoint hands them back.
  return static_cast<uint32_t>(status.llSequenceNumber & 0xFFFFFFFFu);
}

bool EndRestorePoint(uint32_t sequenceNumber, bool cancel) {
  if (!ClientReady()) return false;
  RESTOREPOINTINFOA info{};
  STATEMGRSTATUS status{};
  info.dwEventType = kEndNestedSystemChange;
  info.dwRestorePtType = cancel ? kCancelledOperation : 0;
  info.llSequenceNumber = sequenceNumber;
  if (!Client().Set(&info, &status)) {
    KeepFailure(status);
    return false;
  }
  return true;
}

uint32_t RemoveRestorePoint(uint32_t sequenceNumber) {
  if (!ClientReady()) return kRestoreUnavailable;
  // The client's code goes straight to the caller; RestorePointStatus keeps the 0 from
  // ClientReady.
  return Client().Remove(sequenceNumber);
}

std::wstring RestorePointStatusName(uint32_t status) {
  switch (status) {
    case 0: return {};
    case 10: return L"SAFEMODE";
    case 13: return L"SEQUENCE";
    case 80: return L"FILERENAME";
    case 112: return L"DISKFULL";
    case 1058: return L"DISABLED";
    case 1359: return L"INTERNAL";
    case 1460: return L"TIMEOUT";
    case kRestoreUnavailable: return L"UNINSTALLED";
    default: return L"UNKNOWN";
  }
}

std::wstring GetRestorePointStatusName() { return RestorePointStatusName(RestorePointStatus); }

}  // namespace zov
