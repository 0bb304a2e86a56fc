// The acquisition of one web media block: the block is taken from the cache when a previous
// run completed it, copied from the setup's own data folder ("OFFLINE\"), or downloaded from
// its mirrors (or taken from a copy beside the setup), checked against the SHA-256 its record
// carries, extracted with its key into a fresh working folder and moved into the block folder
// of the revision's engine cache. Failures ask to retry (the retry dialogs) or raise.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/classes/StringList.h"
#include "platform/threads/Thread.h"

namespace zov {

// What the "Web Media Block" statement says of the block the next acquisition fetches. Key
// (the archive's password) is a secret: never logged, shown or put into a variable.
struct TWebMediaBlock {
  std::wstring Name;
  std::wstring MediaFile;  // DataFolder + name + ".7zip"
  std::wstring Key;
  std::wstring Sha256;     // 64 lower-case hexadecimal digits; empty when the record has none
};

// The run's download settings, which a retry dialog may change for the later blocks of the
// run. The password is a secret.
struct TWebProxySettings {
  std::wstring Server;
  std::wstring Port;
  std::wstring User;
  std::wstring Password;
  bool Resume = true;
  // Empty values and Resume true, as every run starts.
  void Reset();
};

// Engine messages of the failures (their texts are the raised errors' messages).
inline constexpr int CopyMediaFailedMessage = 12;      // "Unable to copy installation data to local folders"
inline constexpr int DownloadMediaFailedMessage = 14;  // "Unable to download installation data from the web"
inline constexpr int ExtractMediaFailedMessage = 16;   // "Unable to extract installation data downloaded from the web"

// Fetches BlockName ("OFFLINE\" or a statement's block, with its trailing backslash) from Urls.
// In layout 2 the cache folder of the revision becomes DataFolder first, and the blocks of a
// previous folder of this run move there. True when the block is in place; raises Exception
// with one of the three messages above otherwise.
bool AcquireWebMediaBlock(const std::wstring& blockName, const TStringList& urls, const TWebMediaBlock& block,
                          TWebProxySettings& settings);
// The same without the preparation of the cache folder.
bool AcquireWebMedia(const std::wstring& blockName, const TStringList& urls, const TWebMediaBlock& block,
                     TWebProxySettings& settings);

// Local copies of blocks (full paths, upper case) whose extraction failed and that the user
// chose to replace by a download, or whose bytes did not match their record: not used again in
// the process.
extern TStringList RejectedLocalMedia;
// The DataFolder of the run's last acquisition; cleared when a run starts.
extern std::wstring LastWebMediaFolder;
void ResetWebMediaRun();
// The lists above at start-up and shut-down.
void ResetWebMediaLists();
inline void FreeWebMediaLists() { ResetWebMediaLists(); }

// Moves every file below Source to the same place below Target (replacing what is there), then
// removes Source. False at the first file that cannot be moved; Long: the moves go through the
// "\\?\" forms. Links below Source are not entered.
bool MoveFolder(const std::wstring& source, const std::wstring& target);
bool MoveFolderLong(const std::wstring& source, const std::wstring& target);

// Keeps a copy of Source at Target ("COPYWEBLOCK"): nothing when Target has no drive or both
// have the same size; errors are not reported.
void CacheMediaFile(const std::wstring& source, const std::wstring& target);

// The SHA-256 of a file read through Handle from its start, as 64 lower-case hexadecimal
// digits; empty when it cannot be read.
std::wstring Sha256OfOpenFile(void* handle);

// What the acquisition asks of the modules around it; tests put their own in place.
using TDownloadProgress = std::function<bool(int percent, const std::wstring& text)>;
struct TWebMediaHooks {
  // One mirror into Destination; true when the file is complete there.
  std::function<bool(const std::wstring& url, const std::wstring& destination, const TWebProxySettings& settings,
                     bool resume, const TDownloadProgress& progress)>
      Download;
  // The light-weight transport is in use (the dialog without proxy fields).
  std::function<bool()> LightTransport;
  // Around the downloads of one download thread (the web form, made on the main thread).
  std::function<void(TThread& thread, HWND waitWindow)> BeginDownloads;
  std::function<void(TThread& thread)> EndDownloads;
  // The retry dialogs, shown owned by the dialog on screen (never in a silent run). True for
  // OK or Yes. RetryDownloadEx: Resume is the choice; RetryDownload: the proxy fields;
  // RetryExtract: Download is the choice (false: extract again).
  std::function<bool(bool& resume)> RetryDownloadEx;
  std::function<bool(TWebProxySettings& settings)> RetryDownload;
  std::function<bool(bool& download)> RetryExtract;
};
TWebMediaHooks& WebMediaHooks();
TWebMediaHooks DefaultWebMediaHooks();

}  // namespace zov
