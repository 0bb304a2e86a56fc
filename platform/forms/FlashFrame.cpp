/*
 * Hosts a Flash player control in a form control and keeps it matched to the frame's window.
 * LoadMovie drives the work: it creates the player through the replaceable services, installs the
 * setup's copy of the control when creation or loading fails, then sizes frame and player from the
 * movie's header. The player lives inside the frame's window, so WindowMessage drops it on
 * WM_DESTROY and InitWindow loads the movie again. The path, the playing flag and the reload flag
 * carry the state across that gap.
 */
#include "platform/forms/FlashFrame.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <utility>

#include "platform/classes/SysUtils.h"
#include "platform/forms/ClassBuilder.h"
#include "platform/win/SystemLibraries.h"

namespace zov {

namespace {

constexpr wchar_t kFlashClass[] = L"ShockwaveFlash.ShockwaveFlash";
constexpr wchar_t kSystemControlName[] = L"flash.ocx";
constexpr size_t kSwfRectBytes = 17;
constexpr LONGLONG kSwfRectOffset = 8;

[[noreturn]] void Unbound(const wchar_t* what) {
  throw Exception(std::wstring(L"The Flash frame cannot ") + what + L": the dialog engine has not bound it");
}

std::wstring SystemFolderOfProcess() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  // A result above MAX_PATH is the size the call would have needed, not a length written. The
  // empty string makes callers skip both the search for installed controls and the installation.
  if (n == 0 || n > MAX_PATH) return std::wstring();
  std::wstring folder(buffer, n);
  if (folder.back() != L'\\') folder += L'\\';
  return folder;
}

std::wstring& SetupControlPath() {
  static std::wstring path;
  return path;
}

// Only attributes are looked at: the path exists and is no folder. The file is not opened, so a
// later read may still be refused.
bool FileReadable(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Nbits signed bits from a bit position, most significant bit first.
int64_t SignedBits(const unsigned char* bytes, size_t& bit, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i, ++bit) value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
  // Three bits 110 give 6; the top bit is set, so all bits from bit 3 up are filled and the result
  // is -2. The count test avoids a negative shift for a zero-width field, which yields 0. The
  // caller must make sure that the bits lie inside the buffer.
  if (count > 0 && (value >> (count - 1)) & 1u) value |= ~uint64_t{0} << count;  // sign
  return static_cast<int64_t>(value);
}

}  // namespace

// The first three services throw until a caller replaces them, while the system folder and the
// player work as they are. The first two lambdas run as soon as CreateFlashControl searches, so
// they need binding before a movie is loaded.
TFlashFrameServices DefaultFlashFrameServices() {
  TFlashFrameServices s;
  s.ListFilesRecursive = [](const std::wstring&) -> std::vector<std::wstring> { Unbound(L"list the installed controls"); };
  s.FileVersionMS = [](const std::wstring&) -> DWORD { Unbound(L"read a control's version"); };
  s.UnableToPlayMessage = []() -> std::wstring { Unbound(L"name a movie that cannot be played"); };
  s.SystemFolder = [] { return SystemFolderOfProcess(); };
  s.CreatePlayer = [](HWND parent, const RECT& bounds, std::unique_ptr<IActiveXControl>& player) {
    auto host = std::make_unique<TActiveXHost>();
    const HRESULT hr = host->Create(parent, kFlashClass, bounds);
    if (SUCCEEDED(hr)) player = std::move(host);
    return hr;
  };
  return s;
}

// Built on first use and returned by reference, so a replaced service takes effect at the next
// call for every frame.
TFlashFrameServices& FlashFrameServices() {
  static TFlashFrameServices services = DefaultFlashFrameServices();
  return services;
}

void SetSetupFlashControl(const std::wstring& path) { SetupControlPath() = path; }
const std::wstring& SetupFlashControl() { return SetupControlPath(); }

std::optional<TSwfFrameSize> SwfFrameSizeOf(const unsigned char* bytes, size_t size) {
  if (!bytes || size < kSwfRectBytes) return std::nullopt;
  size_t bit = 0;
  // The width field is unsigned but is read by the signed reader: 10000 comes back as -16, and the
  // mask restores 16.
  const int nbits = static_cast<int>(SignedBits(bytes, bit, 5) & 0x1F);
  // 5 + 4 * 31 bits fit in the 17 bytes, so every field is inside them.
  SignedBits(bytes, bit, nbits);  // Xmin
  const int64_t xmax = SignedBits(bytes, bit, nbits);
  SignedBits(bytes, bit, nbits);  // Ymin
  const int64_t ymax = SignedBits(bytes, bit, nbits);
  // SWF measures in twips, 20 to a pixel: an Xmax of 11000 becomes 550. Only the maxima are used,
  // so the result is the size when the minima are 0.
  return TSwfFrameSize{static_cast<int>(xmax / 20), static_cast<int>(ymax / 20)};
}

std::optional<TSwfFrameSize> ReadSwfHeader(const std::wstring& moviePath) {
  UniqueHandle file(CreateFileW(moviePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  LARGE_INTEGER at{};
  at.QuadPart = kSwfRectOffset;
  if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return std::nullopt;
  unsigned char bytes[kSwfRectBytes] = {};
  DWORD got = 0;
  if (!ReadFile(file.get(), bytes, sizeof bytes, &got, nullptr) || got != sizeof bytes) return std::nullopt;
  return SwfFrameSizeOf(bytes, sizeof bytes);
}

int SwfFrameWidth(const std::wstring& moviePath) {
  const auto size = ReadSwfHeader(moviePath);
  return size ? size->Width : 0;
}

int SwfFrameHeight(const std::wstring& moviePath) {
  const auto size = ReadSwfHeader(moviePath);
  return size ? size->Height : 0;
}

TFlashFrame::TFlashFrame(const ClassInfo& cls, TComponent* owner) : TControl(cls, owner) {
  BevelOuter = 0;
  BevelInner = 0;
  Alignment = 2;  // a panel's caption is centred
}

TFlashFrame::~TFlashFrame() { FreePlayer(); }

// The flag is cleared with the player, so a caller that wants playback to resume must save it
// first.
void TFlashFrame::FreePlayer() {
  player_.reset();
  playing_ = false;
}

void TFlashFrame::ShowUnableToPlay() {
  Caption = FlashFrameServices().UnableToPlayMessage();
  moviePath_.clear();
  ApplyState();
}

// Gives -1 without a player, when the call fails, or when the answer is no number. LoadMovie takes
// anything but 100 as a failed load.
int TFlashFrame::PercentLoaded() const {
  if (!player_) return -1;
  VARIANT v;
  VariantInit(&v);
  const HRESULT hr = TDispatchCaller(player_->Dispatch()).CallMethod(L"PercentLoaded", &v);
  int percent = -1;
  if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4))) percent = v.lVal;
  VariantClear(&v);
  return percent;
}

HRESULT TFlashFrame::MakePlayer() {
  RECT client{};
  GetClientRect(Handle(), &client);
  std::unique_ptr<IActiveXControl> player;
  const HRESULT hr = FlashFrameServices().CreatePlayer(Handle(), client, player);
  // A player without a dispatch interface counts as a failure, since the code after a successful
  // creation uses Dispatch() unchecked. player_ is set only on success.
  if (SUCCEEDED(hr) && (!player || !player->Dispatch())) return E_NOINTERFACE;
  if (SUCCEEDED(hr)) player_ = std::move(player);
  return hr;
}

// True means that the registration function was found and called; its own result is not passed on.
// Without a setup copy, or when copying fails, a control already at the target path is registered
// instead.
bool TFlashFrame::InstallSetupFlashControl() {
  if (!AutoRegisterFlash) return false;
  const std::wstring folder = FlashFrameServices().SystemFolder();
  if (folder.empty()) return false;
  const std::wstring target = folder + kSystemControlName;
  if (!SetupFlashControl().empty()) CopyFileW(SetupFlashControl().c_str(), target.c_str(), FALSE);
  UniqueModule library(LoadLibraryByFullPath(target, TDependencySearch::SystemFolder));
  if (!library) return false;
  using TRegister = HRESULT(STDAPICALLTYPE*)();
  const auto registerServer = BindProc<TRegister>(library.get(), "DllRegisterServer");
  if (!registerServer) return false;
  registerServer();
  return true;
}

// False means that the control is missing or could not be installed, and LoadMovie then shows the
// message; any other creation error is thrown.
bool TFlashFrame::CreateFlashControl(const std::wstring& moviePath) {
  FreePlayer();
  TFlashFrameServices& services = FlashFrameServices();
  // The newest Flash control installed anywhere under the system folder.
  DWORD installed = 0;
  const std::wstring folder = services.SystemFolder();
  if (!folder.empty())
    for (const std::wstring& file : services.ListFilesRecursive(folder + L"*flash*.ocx"))
      installed = std::max(installed, services.FileVersionMS(file));
  // The setup's copy is compared where it lies: a temporary copy in the system folder, as
  // such a check is often made, could replace and then delete a file of that name there.
  const std::wstring own = SetupFlashControl();
  // With no control found, installed stays 0, so a setup copy of any higher version goes in; an
  // equal version does not. The result is ignored because a control already present can still be
  // tried.
  if (!own.empty() && FileReadable(own) && installed < services.FileVersionMS(own)) InstallSetupFlashControl();

  // MakePlayer needs the window as parent and for its client size.
  if (!HandleAllocated()) CreateHandle();
  if (!HandleAllocated()) return false;
  HRESULT hr = MakePlayer();
  // An unregistered class gets one installation and one more attempt.
  if (FAILED(hr) && IsClassCreationError(hr)) {
    if (!InstallSetupFlashControl()) return false;
    hr = MakePlayer();
    if (FAILED(hr) && (IsClassCreationError(hr) || IsHostMissingError(hr))) return false;
  }
  if (FAILED(hr) && IsHostMissingError(hr)) return false;
  if (FAILED(hr)) {
    wchar_t code[16] = {};
    swprintf(code, std::size(code), L"%08lX", static_cast<unsigned long>(hr));
    throw EOSError(std::wstring(L"The Flash player could not be made: error ") + code, static_cast<DWORD>(hr));
  }
  VARIANT movie;
  VariantInit(&movie);
  movie.vt = VT_BSTR;
  movie.bstrVal = SysAllocString(moviePath.c_str());
  TDispatchCaller(player_->Dispatch()).PutProperty(kFlashMovieId, movie);  // a movie that did not load shows below
  VariantClear(&movie);
  return true;
}

void TFlashFrame::LoadMovie(const std::wstring& moviePath) {
  reloadWithWindow_ = false;
  if (!CreateFlashControl(moviePath)) {
    FreePlayer();
    ShowUnableToPlay();
    return;
  }
  // The second attempt repeats the whole creation after installing, and happens once; a movie
  // still not at 100 percent ends in the message.
  if (PercentLoaded() != 100) {
    FreePlayer();
    if (!InstallSetupFlashControl() || !CreateFlashControl(moviePath) || PercentLoaded() != 100) {
      FreePlayer();
      ShowUnableToPlay();
      return;
    }
  }
  // Set only once the movie has loaded, because WM_DESTROY reads a non-empty path as a movie to
  // restore.
  moviePath_ = moviePath;
  const std::optional<TSwfFrameSize> size = ReadSwfHeader(moviePath);
  HWND frame = Handle();
  if (AutoSize && size) {
    // The client area takes the movie's size; the frame's own border stays around it.
    RECT window{}, client{};
    GetWindowRect(frame, &window);
    GetClientRect(frame, &client);
    // The border is the window size less the client size: a window 204 wide with a client of 200,
    // for a movie of 550, becomes 554.
    Width = size->Width + (window.right - window.left) - client.right;
    Height = size->Height + (window.bottom - window.top) - client.bottom;
    ClientWidth = size->Width;
    ClientHeight = size->Height;
    SetWindowPos(frame, nullptr, 0, 0, static_cast<int>(Width), static_cast<int>(Height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Read again because the frame may just have been resized. With AutoScale off and no readable
  // header, the player keeps the bounds it was created with.
  RECT client{};
  GetClientRect(frame, &client);
  if (AutoScale)
    MoveWindow(player_->Window(), 0, 0, client.right, client.bottom, TRUE);
  else if (size)
    MoveWindow(player_->Window(), 0, 0, size->Width - 2, size->Height - 2, TRUE);
  VARIANT loop;
  VariantInit(&loop);
  loop.vt = VT_BOOL;
  loop.boolVal = Loop ? VARIANT_TRUE : VARIANT_FALSE;
  TDispatchCaller(player_->Dispatch()).PutProperty(kFlashLoopId, loop);  // an error here is ignored
  SendMessageW(player_->Window(), WM_LBUTTONDOWN, MK_LBUTTON, 0);
}

void TFlashFrame::PlayMovie() {
  if (!player_) return;
  TDispatchCaller(player_->Dispatch()).CallMethod(L"Play");
  playing_ = true;
}

void TFlashFrame::StopMovie() {
  // Cleared before the player test, so stopping while the window is gone also cancels the pending
  // reload.
  reloadWithWindow_ = false;
  moviePath_.clear();
  if (!player_) return;
  TDispatchCaller(player_->Dispatch()).CallMethod(L"Stop");
  FreePlayer();
}

bool TFlashFrame::WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_DESTROY && player_) {
    // The player's window goes with the frame's: a new window gets the movie again.
    if (auto* host = dynamic_cast<TActiveXHost*>(player_.get())) host->Detach();
    reloadWithWindow_ = !moviePath_.empty();
    const bool wasPlaying = playing_;
    FreePlayer();
    playing_ = wasPlaying;
  }
  if (msg == WM_SIZE && player_ && AutoScale)
    MoveWindow(player_->Window(), 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
  return TControl::WindowMessage(wnd, msg, wp, lp, result);
}

void TFlashFrame::InitWindow(HWND wnd) {
  TControl::InitWindow(wnd);
  if (!reloadWithWindow_) return;
  // Path and flag are taken out first, so a load that fails or throws is not repeated with the
  // next window. PlayMovie does nothing when no player came of it.
  const std::wstring movie = std::exchange(moviePath_, std::wstring());
  const bool wasPlaying = std::exchange(playing_, false);
  reloadWithWindow_ = false;
  LoadMovie(movie);
  if (wasPlaying) PlayMovie();
}

void RegisterFlashFrameClass(ClassRegistry& registry, const ClassInfo& panel) {
  using namespace props;
  using K = PropKind;
  // The entry is tied to the panel's, while the C++ base is TControl; the constructor therefore
  // sets the panel-like bevels and alignment itself.
  ClassInfo& frame = registry.Add(L"TFlashFrame", &panel, Make<TFlashFrame>());
  frame.Props = {Ord(L"AutoSize", K::Boolean, &TControl::AutoSize),
                 Ord(L"AutoRegisterFlash", K::Boolean, &TFlashFrame::AutoRegisterFlash),
                 Ord(L"AutoScale", K::Boolean, &TFlashFrame::AutoScale), Ord(L"Loop", K::Boolean, &TFlashFrame::Loop)};
}

}  // namespace zov
