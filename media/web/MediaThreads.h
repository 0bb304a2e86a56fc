// The worker threads of the web media acquisition: TCopyMedia copies the setup's offline data
// into the cache, TGrabMedia downloads a block from the first mirror that gives the bytes its
// record names, TExtractMedia unpacks a block and moves its files into place. Each reports its
// progress through the reserved variables and stops at its next check once asked to.
#pragma once

#include <windows.h>

#include <string>

#include "media/web/WebMedia.h"
#include "platform/classes/StringList.h"
#include "platform/threads/Thread.h"
#include "platform/win/WinHandles.h"

namespace zov {

class TCopyMedia : public TThread {
 public:
  TCopyMedia(bool compress, HWND waitWindow, std::wstring source, std::wstring destination);
  bool Succeeded() const { return succeeded_; }

 protected:
  void Execute() override;

 private:
  bool Copy();
  bool compress_;
  HWND waitWindow_;
  std::wstring source_, destination_;
  bool succeeded_ = false;
};

class TGrabMedia : public TThread {
 public:
  // Sha256 empty: the record has none, and only https mirrors are used.
  TGrabMedia(const TStringList& urls, std::wstring destination, std::wstring sha256, const TWebProxySettings& settings,
             HWND waitWindow, std::wstring title);
  ~TGrabMedia() override;
  bool Succeeded() const { return succeeded_; }
  // The downloaded file, held open for reading only from its check on, so that what is
  // extracted is what was checked.
  UniqueHandle TakeCheckedFile() { return std::move(checked_); }

 protected:
  void Execute() override;

 private:
  bool Grab();
  TStringList urls_;
  std::wstring destination_, sha256_, title_;
  TWebProxySettings settings_;
  HWND waitWindow_;
  bool succeeded_ = false;
  UniqueHandle checked_;
};

class TExtractMedia : public TThread {
 public:
  // WorkingFolder: the fresh folder of this acquisition the archive is unpacked into.
  TExtractMedia(std::wstring key, HWND waitWindow, std::wstring archive, bool localCopy, std::wstring destination,
                std::wstring title, std::wstring workingFolder);
  ~TExtractMedia() override;
  bool Succeeded() const { return succeeded_; }
  // The archive could not be opened or is no archive (also with a wrong key).
  bool Unreadable() const { return unreadable_; }
  int32_t Progress(const wchar_t* item, uint64_t done, uint64_t total);

 protected:
  void Execute() override;

 private:
  bool Extract(bool hardLinks, bool& restart);
  bool PlaceFiles(const std::wstring& base, bool hardLinks, bool& restart);
  std::wstring key_, archive_, destination_, title_, working_;
  bool localCopy_;
  HWND waitWindow_;
  bool succeeded_ = false;
  bool unreadable_ = false;
};

// The texts of the library's failures that mean the archive cannot be read at all.
bool IsUnreadableArchiveError(const std::wstring& errorText);
// The SHA-256 of a file matches Expected (lower or upper case digits); the file is opened
// without following a link and, when it matches, held open for reading only in Held.
bool OpenCheckedFile(const std::wstring& path, const std::wstring& expected, UniqueHandle& held);

}  // namespace zov
