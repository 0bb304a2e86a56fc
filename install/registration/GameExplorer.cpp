/*
 * Unpacks a helper library, loads it and calls its two exports on a worker thread while the
 * calling thread goes on handling messages. GameuxHelperPath and the module behind HelperModule
 * are the shared state: extraction sets them, a call needs both, and freeing resets both.
 * Extraction therefore comes first and freeing last, with no call under way.
 */
#include "install/registration/GameExplorer.h"

#include "engine/core/SupportFolder.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/threads/Thread.h"
#include "platform/win/OwnResources.h"
#include "platform/win/SystemLibraries.h"
#include "platform/win/WinHandles.h"

namespace zov {

std::wstring GameuxHelperPath;

namespace {

// A local static, so the holder exists from its first use on, whatever the order in which globals
// are built.
UniqueModule& HelperModule() {
  static UniqueModule module;
  return module;
}

using TInstallFn = HRESULT(WINAPI*)(const char* gdfFile, const char* installFolder, int scope);
using TUninstallFn = HRESULT(WINAPI*)(const char* gdfFile);

// The worker that makes the helper's call; its arguments are set before it starts and its
// result read after it ended.
class TGameUX : public TThread {
 public:
  TGameUX(bool install, std::string gdfFile, std::string installFolder, int scope)
      : install_(install), gdfFile_(std::move(gdfFile)), installFolder_(std::move(installFolder)), scope_(scope) {}
  // Waits here too, so that the members Execute reads outlive the thread.
  ~TGameUX() override { WaitFor(); }
  // Stays like this when the export cannot be found, because Execute then assigns nothing.
  int32_t Result = kGameExplorerUnavailable;

 protected:
  void Execute() override {
    HMODULE helper = HelperModule().get();
    if (install_) {
      if (const auto fn = BindProc<TInstallFn>(helper, "GameExplorerInstallA"))
        Result = fn(gdfFile_.c_str(), installFolder_.c_str(), scope_);
    } else if (const auto fn = BindProc<TUninstallFn>(helper, "GameExplorerUninstallA")) {
      Result = fn(gdfFile_.c_str());
    }
  }

 private:
  bool install_;
  std::string gdfFile_, installFolder_;
  int scope_;
};

// Waits for the worker while the calling thread's messages are served, so that the wizard
// stays painted and answers while the helper works.
void WaitServingMessages(TGameUX& worker) {
  // A quit message ends the serving but not the wait: the closing WaitFor still blocks until the
  // worker is done, since the worker lives in the caller's frame and its Result is read next.
  bool quit = false;
  while (!quit && !worker.Finished()) {
    if (ServeWait(worker.Handle(), true, 100)) break;
    while (!quit && HandleOneMessage(&quit)) {
    }
  }
  worker.WaitFor();
}

int32_t RunGameUX(bool install, const std::wstring& gdfFile, const std::wstring& installFolder, int scope) {
  if (GameuxHelperPath.empty() || !HelperModule()) return kGameExplorerUnavailable;
  TGameUX worker(install, WideToAnsi(gdfFile), WideToAnsi(installFolder), scope);
  worker.Start();
  WaitServingMessages(worker);
  return worker.Result;
}

}  // namespace

std::function<bool(std::string& bytes)>& GameExplorerHelperImage() {
  static std::function<bool(std::string& bytes)> image;
  return image;
}

bool ExtractGameuxHelper(const std::wstring& folder) {
  if (!GameuxHelperPath.empty()) return false;
  // Set before the checks, so even a refused folder counts as the one attempt.
  GameuxHelperPath = AppendTrailingBackslash(folder) + kGameExplorerHelperName;
  // Only into a folder named in full: a relative one would be completed by the current folder.
  if (!IsFullPath(folder)) return false;
  const auto& image = GameExplorerHelperImage();
  std::string bytes;
  // An image function, when set, takes the place of the resource; a false from either ends the
  // extraction before anything is written.
  if (!(image ? image(bytes) : OwnResourceBytes(L"GAMEUX", bytes))) return false;
  // Registered before the file is written, so the release is in place even if writing or loading
  // fails.
  AddSupportFolderRelease(&FreeGameExplorerHelper);
  if (!WriteResourceFile(GameuxHelperPath, bytes) || !CanOpenSupportFile(GameuxHelperPath)) return false;
  HelperModule().reset(LoadLibraryByFullPath(GameuxHelperPath, TDependencySearch::SystemFolder));
  return static_cast<bool>(HelperModule());
}

int32_t RegisterGameExplorerGame(const std::wstring& gdfFile, const std::wstring& installFolder, int scope) {
  return RunGameUX(true, gdfFile, installFolder, scope);
}

int32_t UnregisterGameExplorerGame(const std::wstring& gdfFile) { return RunGameUX(false, gdfFile, L"", 0); }

void FreeGameExplorerHelper() {
  const bool written = static_cast<bool>(HelperModule());
  // Unloaded before the deletion, because Windows does not delete a library that is still mapped.
  // The flag above has to be read before this line.
  HelperModule().reset();
  if (written && !GameuxHelperPath.empty()) DeleteFileW(GameuxHelperPath.c_str());
  GameuxHelperPath.clear();
}

}  // namespace zov
