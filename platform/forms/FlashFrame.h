// The Flash frame: a panel that plays a Shockwave Flash movie in the system's Flash ActiveX
// control, hosted by platform/activex. Where the control is missing or older than the copy
// the setup carries ("flash.ocx" in the support folder), that copy is installed in the system
// folder and registered; a movie that still cannot be played leaves the frame showing the
// engine's message as its caption.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/activex/ActiveXHost.h"
#include "platform/forms/Controls.h"

namespace zov {

// The player's dispatch ids for the movie and the loop setting.
inline constexpr DISPID kFlashMovieId = 102;
inline constexpr DISPID kFlashLoopId = 106;

// What the frame asks of the engine above it; the dialog engine binds it.
struct TFlashFrameServices {
  // Every file matching Mask ("<folder>\*flash*.ocx") in its folder and all subfolders.
  std::function<std::vector<std::wstring>(const std::wstring& mask)> ListFilesRecursive;
  // The most significant 32 bits of a file's version (major, minor); 0 without a version.
  std::function<DWORD(const std::wstring& file)> FileVersionMS;
  // "Unable to play Flash movie" in the language in effect.
  std::function<std::wstring()> UnableToPlayMessage;
  // The system folder, with a trailing backslash.
  std::function<std::wstring()> SystemFolder;
  // Makes the player in a child window of Parent filling Bounds.
  std::function<HRESULT(HWND parent, const RECT& bounds, std::unique_ptr<IActiveXControl>& player)> CreatePlayer;
};
TFlashFrameServices& FlashFrameServices();
// The entries the frame starts with: the system folder and the player through the host; the
// others raise until the dialog engine binds them.
TFlashFrameServices DefaultFlashFrameServices();

// The setup's own copy of the Flash control (set by the dialog engine before it loads or
// stops a movie); empty when none is known.
void SetSetupFlashControl(const std::wstring& path);
const std::wstring& SetupFlashControl();

// The frame size of a movie from its header: the 17 bytes at offset 8 as stored, the
// rectangle's Xmax and Ymax in twips divided by 20. None when the file cannot be read.
struct TSwfFrameSize {
  int Width = 0, Height = 0;
};
std::optional<TSwfFrameSize> ReadSwfHeader(const std::wstring& moviePath);
// The same from the bytes (at least 17).
std::optional<TSwfFrameSize> SwfFrameSizeOf(const unsigned char* bytes, size_t size);
int SwfFrameWidth(const std::wstring& moviePath);   // 0 without a size
int SwfFrameHeight(const std::wstring& moviePath);  // 0 without a size

class TFlashFrame : public TControl {
 public:
  TFlashFrame(const ClassInfo& cls, TComponent* owner);
  ~TFlashFrame() override;

  bool AutoRegisterFlash = true;
  bool AutoScale = true;
  bool Loop = false;

  // Creates the player if needed, sizes it and sets the movie; a movie that cannot be played
  // leaves the engine's message as the caption.
  void LoadMovie(const std::wstring& moviePath);
  void PlayMovie();
  // Stops playback and frees the player, when there is one.
  void StopMovie();
  // Version check, registration fallback and the player with the movie; false when no player
  // could be made. Errors other than a class that cannot be made are raised.
  bool CreateFlashControl(const std::wstring& moviePath);
  // Copies the setup's control over "flash.ocx" in the system folder and registers it.
  bool InstallSetupFlashControl();

  IActiveXControl* Player() const { return player_.get(); }
  // The player's loaded percentage; -1 when it cannot tell.
  int PercentLoaded() const;

 protected:
  bool WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void InitWindow(HWND wnd) override;

 private:
  void FreePlayer();
  void ShowUnableToPlay();
  HRESULT MakePlayer();

  std::unique_ptr<IActiveXControl> player_;
  std::wstring moviePath_;  // the movie the player holds, to load again with a new window
  bool playing_ = false;
  bool reloadWithWindow_ = false;
};

// Registers TFlashFrame under the panel class.
void RegisterFlashFrameClass(ClassRegistry& registry, const ClassInfo& panel);

}  // namespace zov
