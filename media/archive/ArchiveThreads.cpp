/*
 * Runs extracting, testing, compressing and deleting on worker threads. A statement fills the
 * Direct... globals, and the thread's constructor copies them; Execute then passes a static Work
 * function to RunWork, which calls the matching archive wrapper. The library's progress comes back
 * through a plain function and runningArchiveThread to the thread's Progress, whose answer goes on
 * or stops the operation. RunWork publishes the outcome on the main thread, setting the Done flag
 * last, so results are to be read only after it is true.
 */
#include "media/archive/ArchiveThreads.h"

#include <exception>

#include "dialogs/progress/ProgressDisplay.h"
#include "engine/core/EngineMessages.h"
#include "engine/system/Wow64.h"
#include "media/archive/ArchiveAccess.h"
#include "media/archive/ArchiveDefaults.h"
#include "platform/classes/Callbacks.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

std::wstring DirectExtractArchive;
std::wstring DirectExtractDestination;
std::wstring DirectExtractPassword;
bool DirectExtractKeepPaths = false;
bool DirectExtractOverwriteAll = false;
bool DirectExtractTestOnly = false;
std::atomic<bool> DirectExtractDone{false};
bool DirectExtractSucceeded = false;
std::wstring DirectExtractErrorText;

std::wstring DirectCompressArchive;
std::wstring DirectCompressPassword;
std::wstring DirectCompressOptionText;
std::wstring DirectCompressFilesText;
std::wstring DirectCompressSecondListText;
int32_t DirectCompressMethodCode = 0;
int32_t DirectCompressMode = 0;
std::atomic<bool> DirectCompressDone{false};
bool DirectCompressSucceeded = false;
std::wstring DirectCompressErrorText;

std::wstring DirectDeleteArchive;
std::wstring DirectDeletePassword;
std::wstring DirectDeleteItemsText;
std::atomic<bool> DirectDeleteDone{false};
bool DirectDeleteSucceeded = false;
std::wstring DirectDeleteErrorText;

namespace {

constexpr int kCompleteMessage = 21;

// One archive operation runs at a time; the library's callback reaches its thread here.
std::atomic<TArchiveThread*> runningArchiveThread{nullptr};

// The callback has no parameter for user data, so the thread is found through the global pointer.
// With none registered it answers 1, which lets the operation go on; the 0 given to GuardCallback
// is the answer that stops it.
int32_t WINAPI ArchiveThreadProgress(const wchar_t* item, uint64_t done, uint64_t total) noexcept {
  return GuardCallback(ArchiveCallbackErrors(), int32_t{0}, [&] {
    TArchiveThread* thread = runningArchiveThread;
    return thread ? thread->Progress(item, done, total) : int32_t{1};
  });
}

}  // namespace

int32_t ArchiveProgressPercent(uint64_t done, uint64_t total) {
  // Besides giving the result for finished or empty work, this ensures that done is below total,
  // so total - done is at least 1 and cannot wrap.
  if (total == 0 || done >= total) return 100;
  // Done x 100 / Total without the product, which overflows for large sizes: 100 additions of
  // Done, each carrying into the quotient when the sum reaches Total.
  int32_t percent = 0;
  uint64_t sum = 0;
  for (int i = 0; i < 100; ++i) {
    // Equivalent to sum + done >= total, but without an addition that could overflow. The sum
    // stays below total; for done 1 and total 3 it carries 33 times in 100 rounds, and the
    // function returns 34.
    if (sum >= total - done) {
      sum -= total - done;
      ++percent;
    } else {
      sum += done;
    }
  }
  return percent + 1 > 100 ? 100 : percent + 1;
}

// The text a.txt|"b c.txt"|d e gives four items: a.txt, b c.txt, d and e. Names with blanks
// therefore have to be quoted by the caller.
TStringList SplitArchiveList(const std::wstring& text) {
  TStringList list;
  list.SetDelimitedText(text, L'|', false);
  return list;
}

TArchiveThread::~TArchiveThread() = default;

int32_t TArchiveThread::Progress(const wchar_t* item, uint64_t done, uint64_t total) {
  lastPercent_ = ArchiveProgressPercent(done, total);
  const std::wstring percent = IntToStr(lastPercent_) + EngineMessage(kCompleteMessage);
  // For docs\a.txt at 1 of 3 the text starts with "a.txt, 34". A null item leaves the name empty
  // but keeps the comma.
  lastText_ = report_ == TReport::ItemAndPercent ? ExtractFileName(item ? std::wstring(item) : std::wstring()) + L", " + percent
                                                 : percent;
  ReportThreadProgress(lastText_, lastPercent_, 100, 0);
  PostWakeMessages(progressWindow_);
  // The stop is cooperative: a termination request takes effect at the library's next progress
  // report, not at once.
  return Terminated() ? 0 : 1;
}

void TArchiveThread::RunWork(bool (*work)(TArchiveThread& self), const std::wstring& errorText,
                             std::atomic<bool>& done, bool& succeeded, std::wstring& publishedError) {
  bool result = false;
  std::exception_ptr error;
  // Forced: the thread keeps its own setting, whatever the interpreter's is.
  DisableWow64Redirection(true);
  // Has to be set before work starts, since the library may report progress from its first call
  // on.
  runningArchiveThread = this;
  // Exceptions are held back so that the pointer is cleared, redirection restored and Done set in
  // every case; a waiting statement would otherwise never see the end. After an exception the
  // result stays false.
  error = CatchAll([&] { result = work(*this); });
  runningArchiveThread = nullptr;
  RevertWow64Redirection(true);
  Synchronize([&] {
    succeeded = result;
    // errorText refers to the thread's own member, which work fills, so it is read only now.
    publishedError = errorText;
    done = true;
  });
  if (error) std::rethrow_exception(error);
}

// ---- Extract and test -----------------------------------------------------------------------

TDirectExtractMedia::TDirectExtractMedia()
    : TArchiveThread(TReport::ItemAndPercent),
      archive_(DirectExtractArchive),
      destination_(DirectExtractDestination),
      password_(DirectExtractPassword),
      keepPaths_(DirectExtractKeepPaths),
      overwriteAll_(DirectExtractOverwriteAll),
      testOnly_(DirectExtractTestOnly) {
  // The global copy is gone once the thread has its own, so the password must be set again for
  // each new thread.
  WipeText(DirectExtractPassword);
}

TDirectExtractMedia::~TDirectExtractMedia() {
  // The wait belongs in this destructor, not the base class's: Work uses the members of this
  // class, which are destroyed before the base destructor runs.
  if (Started() && !Finished()) WaitFor();
  WipeText(password_);
}

bool TDirectExtractMedia::Work(TArchiveThread& self) {
  // The cast holds because Execute passes this function together with its own object.
  auto& t = static_cast<TDirectExtractMedia&>(self);
  if (t.testOnly_) return TestArchiveFile(t.archive_, t.password_, t.errorText_, &ArchiveThreadProgress);
  ForceDirectoriesEx(t.destination_);
  // The null item list means the whole archive is extracted.
  return ExtractArchiveFiles(t.archive_, t.password_, t.destination_, t.keepPaths_, t.overwriteAll_, t.errorText_,
                             nullptr, &ArchiveThreadProgress);
}

void TDirectExtractMedia::Execute() {
  RunWork(&Work, errorText_, DirectExtractDone, DirectExtractSucceeded, DirectExtractErrorText);
}

// ---- Compress -------------------------------------------------------------------------------

TDirectCompressMedia::TDirectCompressMedia()
    : TArchiveThread(TReport::ItemAndPercent),
      archive_(DirectCompressArchive),
      password_(DirectCompressPassword),
      optionText_(DirectCompressOptionText),
      filesText_(DirectCompressFilesText),
      secondListText_(DirectCompressSecondListText),
      methodCode_(DirectCompressMethodCode),
      mode_(DirectCompressMode) {
  WipeText(DirectCompressPassword);
}

TDirectCompressMedia::~TDirectCompressMedia() {
  if (Started() && !Finished()) WaitFor();
  WipeText(password_);
}

bool TDirectCompressMedia::Work(TArchiveThread& self) {
  auto& t = static_cast<TDirectCompressMedia&>(self);
  const TStringList files = SplitArchiveList(t.filesText_);
  const TStringList second = SplitArchiveList(t.secondListText_);
  // The second list goes before the files. Both have the same type, so the compiler would not
  // notice a swap.
  return CompressArchiveFiles(t.archive_, t.password_, t.optionText_, t.methodCode_, t.mode_, t.errorText_, second,
                              files, &ArchiveThreadProgress);
}

void TDirectCompressMedia::Execute() {
  RunWork(&Work, errorText_, DirectCompressDone, DirectCompressSucceeded, DirectCompressErrorText);
}

// ---- Delete ---------------------------------------------------------------------------------

TDirectDeleteMedia::TDirectDeleteMedia()
    : TArchiveThread(TReport::PercentOnly),
      archive_(DirectDeleteArchive),
      password_(DirectDeletePassword),
      itemsText_(DirectDeleteItemsText) {
  WipeText(DirectDeletePassword);
}

TDirectDeleteMedia::~TDirectDeleteMedia() {
  // As in the other threads, Work must have ended before the password is wiped and the members go.
  if (Started() && !Finished()) WaitFor();
  WipeText(password_);
}

bool TDirectDeleteMedia::Work(TArchiveThread& self) {
  auto& t = static_cast<TDirectDeleteMedia&>(self);
  return DeleteArchiveItems(t.archive_, t.password_, t.errorText_, SplitArchiveList(t.itemsText_),
                            &ArchiveThreadProgress);
}

void TDirectDeleteMedia::Execute() {
  RunWork(&Work, errorText_, DirectDeleteDone, DirectDeleteSucceeded, DirectDeleteErrorText);
}

}  // namespace zov
