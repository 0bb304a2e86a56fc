// The worker threads of the archive statements: TDirectExtractMedia ("Extract 7Zip Archive",
// and "Test 7Zip Archive" with TestOnly), TDirectCompressMedia and TDirectDeleteMedia. Each
// calls one archive wrapper, reports the library's progress, stops the operation once it was
// asked to terminate (its progress callback answers 0) and signals its end.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/classes/StringList.h"
#include "platform/threads/Thread.h"

namespace zov {

// The arguments of each thread, set by the statement before it creates the thread (which
// copies them; the passwords are wiped once copied), and the results, written on the main
// thread through Synchronize.
extern std::wstring DirectExtractArchive;
extern std::wstring DirectExtractDestination;
extern std::wstring DirectExtractPassword;
extern bool DirectExtractKeepPaths;
extern bool DirectExtractOverwriteAll;
extern bool DirectExtractTestOnly;
extern std::atomic<bool> DirectExtractDone;
extern bool DirectExtractSucceeded;
extern std::wstring DirectExtractErrorText;

extern std::wstring DirectCompressArchive;
extern std::wstring DirectCompressPassword;
extern std::wstring DirectCompressOptionText;
extern std::wstring DirectCompressFilesText;
extern std::wstring DirectCompressSecondListText;
extern int32_t DirectCompressMethodCode;
extern int32_t DirectCompressMode;
extern std::atomic<bool> DirectCompressDone;
extern bool DirectCompressSucceeded;
extern std::wstring DirectCompressErrorText;

extern std::wstring DirectDeleteArchive;
extern std::wstring DirectDeletePassword;
extern std::wstring DirectDeleteItemsText;
extern std::atomic<bool> DirectDeleteDone;
extern bool DirectDeleteSucceeded;
extern std::wstring DirectDeleteErrorText;

// The percentage of a progress report: Done x 100 / Total + 1, at most 100; 100 for a total
// of 0.
int32_t ArchiveProgressPercent(uint64_t done, uint64_t total);
// A "|"-separated list as the statements give it: outside double quotes a blank or any other
// character up to 32 also ends an item; a quoted item keeps them and "|", "" standing for ".
TStringList SplitArchiveList(const std::wstring& text);

// What the three threads share: the wait window, the progress they report and the stop.
class TArchiveThread : public TThread {
 public:
  ~TArchiveThread() override;
  // The window woken at every report (the statement's main window).
  void SetProgressWindow(HWND window) { progressWindow_ = window; }

 protected:
  enum class TReport { ItemAndPercent, PercentOnly };
  explicit TArchiveThread(TReport report) : report_(report) {}
  // Runs Work with this thread's progress callback in place, then publishes Succeeded, the
  // error text and, last, Done.
  void RunWork(bool (*work)(TArchiveThread& self), const std::wstring& errorText, std::atomic<bool>& done,
               bool& succeeded, std::wstring& publishedError);

 public:
  // Called by the library through the progress callback.
  int32_t Progress(const wchar_t* item, uint64_t done, uint64_t total);

 private:
  TReport report_;
  HWND progressWindow_ = nullptr;
  int32_t lastPercent_ = 0;
  std::wstring lastText_;
};

class TDirectExtractMedia : public TArchiveThread {
 public:
  TDirectExtractMedia();
  ~TDirectExtractMedia() override;

 protected:
  void Execute() override;

 private:
  static bool Work(TArchiveThread& self);
  std::wstring archive_, destination_, password_, errorText_;
  bool keepPaths_, overwriteAll_, testOnly_;
};

class TDirectCompressMedia : public TArchiveThread {
 public:
  TDirectCompressMedia();
  ~TDirectCompressMedia() override;

 protected:
  void Execute() override;

 private:
  static bool Work(TArchiveThread& self);
  std::wstring archive_, password_, optionText_, filesText_, secondListText_, errorText_;
  int32_t methodCode_, mode_;
};

class TDirectDeleteMedia : public TArchiveThread {
 public:
  TDirectDeleteMedia();
  ~TDirectDeleteMedia() override;

 protected:
  void Execute() override;

 private:
  static bool Work(TArchiveThread& self);
  std::wstring archive_, password_, itemsText_, errorText_;
};

}  // namespace zov
