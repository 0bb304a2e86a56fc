#include "platform/forms/FlashFrame.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/activex/tests/FakeDispatchFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/ClassRegistry.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionStream.h"

namespace zov {
namespace {

using namespace testdfm;
using zov::testing::TFakeDispatch;

constexpr wchar_t kUnable[] = L"Unable to play Flash movie";

// The SWF frame rectangle: Nbits, then Xmin, Xmax, Ymin, Ymax in twips, most significant bit first.
std::vector<unsigned char> Rect(int nbits, int xmin, int xmax, int ymin, int ymax) {
  std::vector<unsigned char> bytes(17, 0);
  size_t bit = 0;
  auto put = [&](uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i, ++bit)
      if ((value >> i) & 1u) bytes[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
  };
  put(static_cast<uint32_t>(nbits), 5);
  for (int v : {xmin, xmax, ymin, ymax}) put(static_cast<uint32_t>(v), nbits);
  return bytes;
}

std::wstring TempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, buffer);
  std::wstring folder = std::wstring(buffer) + L"zovflash" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::wstring ExeFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  std::wstring path(buffer);
  return path.substr(0, path.rfind(L'\\') + 1);
}

void WriteFile(const std::wstring& path, const std::vector<unsigned char>& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
}

// A movie of 550 x 400 pixels.
std::vector<unsigned char> Movie550x400() {
  std::vector<unsigned char> file = {'F', 'W', 'S', 10, 0, 0, 0, 0};
  const std::vector<unsigned char> rect = Rect(15, 0, 11000, 0, 8000);
  file.insert(file.end(), rect.begin(), rect.end());
  file.resize(40, 0);
  return file;
}

// The fake player: a window of its own that counts left-button presses, and the fake object.
struct TFakePlayer : IActiveXControl {
  explicit TFakePlayer(HWND parent, const RECT& r, TFakeDispatch& d) : dispatch(d) {
    window = CreateWindowExW(0, L"STATIC", L"player", WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, parent, nullptr, nullptr, nullptr);
  }
  ~TFakePlayer() override {
    if (IsWindow(window)) DestroyWindow(window);
  }
  HWND Window() const override { return window; }
  IDispatch* Dispatch() const override { return &dispatch; }
  HWND window;
  TFakeDispatch& dispatch;
};

class FlashFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TempFolder();
    TFlashFrameServices& s = FlashFrameServices();
    s = DefaultFlashFrameServices();
    s.ListFilesRecursive = [this](const std::wstring& mask) {
      masks_.push_back(mask);
      return installed_;
    };
    s.FileVersionMS = [this](const std::wstring& file) -> DWORD {
      for (const auto& [name, version] : versions_)
        if (file == name) return version;
      return 0;
    };
    s.UnableToPlayMessage = [] { return std::wstring(kUnable); };
    s.SystemFolder = [this] { return folder_; };
    s.CreatePlayer = [this](HWND parent, const RECT& r, std::unique_ptr<IActiveXControl>& player) -> HRESULT {
      ++creations_;
      if (!refusals_.empty()) {
        const HRESULT hr = refusals_.front();
        refusals_.erase(refusals_.begin());
        return hr;
      }
      player = std::make_unique<TFakePlayer>(parent, r, fake_);
      return S_OK;
    };
    SetSetupFlashControl(L"");

    Stream st;
    st.b = {'T', 'P', 'F', '0'};
    st.object("TForm", "F").num("ClientWidth", 700).num("ClientHeight", 500).end();
    st.object("TFlashFrame", "Flash1").num("Left", 10).num("Top", 10).num("Width", 300).num("Height", 200).end().end();
    st.end();
    RegisterStandardClasses(registry_);
    form_ = LoadForm(registry_, st.File(), nullptr);
    auto* form = static_cast<TForm*>(form_.get());
    form->CreateHandle();
    frame_ = dynamic_cast<TFlashFrame*>(form->FindComponent(L"Flash1"));
    ASSERT_NE(frame_, nullptr);
    movie_ = folder_ + L"movie.swf";
    WriteFile(movie_, Movie550x400());
  }
  void TearDown() override {
    form_.reset();
    FlashFrameServices() = DefaultFlashFrameServices();
    SetSetupFlashControl(L"");
    DeleteFileW(movie_.c_str());
    DeleteFileW((folder_ + L"flash.ocx").c_str());
    RemoveDirectoryW(folder_.c_str());
  }

  std::wstring folder_, movie_;
  std::vector<std::wstring> masks_, installed_;
  std::vector<std::pair<std::wstring, DWORD>> versions_;
  std::vector<HRESULT> refusals_;
  int creations_ = 0;
  TFakeDispatch fake_;
  ClassRegistry registry_;  // the form's classes, while it lives
  std::unique_ptr<TComponent> form_;
  TFlashFrame* frame_ = nullptr;
};

TEST(SwfHeaderTest, FrameSizeFromTheRectangle) {
  const auto size = SwfFrameSizeOf(Rect(15, 0, 11000, 0, 8000).data(), 17);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->Width, 550);
  EXPECT_EQ(size->Height, 400);
  // Signed fields and integer division; the widest fields still fit the 17 bytes.
  const auto odd = SwfFrameSizeOf(Rect(16, -40, 1039, -20, 30000).data(), 17);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->Width, 51);
  EXPECT_EQ(odd->Height, 1500);
  const auto wide = SwfFrameSizeOf(Rect(31, 0, 0x3FFFFFFF, 0, -200).data(), 17);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->Width, 0x3FFFFFFF / 20);
  EXPECT_EQ(wide->Height, -10);
  EXPECT_FALSE(SwfFrameSizeOf(Rect(15, 0, 1, 0, 1).data(), 16));
}

TEST_F(FlashFrameTest, HeaderIsReadWhateverTheSignatureAndNotFromAShortFile) {
  EXPECT_EQ(SwfFrameWidth(movie_), 550);
  EXPECT_EQ(SwfFrameHeight(movie_), 400);
  std::vector<unsigned char> compressed = Movie550x400();
  compressed[0] = 'C';
  WriteFile(movie_, compressed);
  EXPECT_EQ(SwfFrameWidth(movie_), 550);
  WriteFile(movie_, std::vector<unsigned char>(20, 0));
  EXPECT_FALSE(ReadSwfHeader(movie_));
  EXPECT_FALSE(ReadSwfHeader(folder_ + L"missing.swf"));
}

TEST_F(FlashFrameTest, MovieFillsTheFrameLoopsAndIsClickedOnce) {
  frame_->Loop = true;
  frame_->LoadMovie(movie_);
  ASSERT_NE(frame_->Player(), nullptr);
  EXPECT_EQ(masks_, std::vector<std::wstring>{folder_ + L"*flash*.ocx"});
  const auto movie = fake_.CallsOf(kFlashMovieId);
  ASSERT_EQ(movie.size(), 1u);
  EXPECT_EQ(movie[0].text, movie_);
  EXPECT_TRUE(movie[0].namedPut);
  const auto loop = fake_.CallsOf(kFlashLoopId);
  ASSERT_EQ(loop.size(), 1u);
  EXPECT_EQ(loop[0].argumentType, VT_BOOL);
  EXPECT_TRUE(loop[0].flag);
  RECT r{};
  GetClientRect(frame_->Player()->Window(), &r);
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.bottom, 200);
  frame_->PlayMovie();
  EXPECT_EQ(fake_.CallsOf(0x70).size(), 1u);
  frame_->StopMovie();
  EXPECT_EQ(fake_.CallsOf(0x71).size(), 1u);
  EXPECT_EQ(frame_->Player(), nullptr);
  EXPECT_TRUE(frame_->Caption.empty());
}

TEST_F(FlashFrameTest, AutoSizeTakesTheMoviesSizeAndUnscaledPlayerIsTwoPixelsSmaller) {
  frame_->AutoSize = true;
  frame_->AutoScale = false;
  frame_->LoadMovie(movie_);
  ASSERT_NE(frame_->Player(), nullptr);
  RECT client{}, player{};
  GetClientRect(frame_->Handle(), &client);
  EXPECT_EQ(client.right, 550);
  EXPECT_EQ(client.bottom, 400);
  GetWindowRect(frame_->Player()->Window(), &player);
  MapWindowPoints(HWND_DESKTOP, frame_->Handle(), reinterpret_cast<POINT*>(&player), 2);
  EXPECT_EQ(player.left, 0);
  EXPECT_EQ(player.top, 0);
  EXPECT_EQ(player.right - player.left, 548);
  EXPECT_EQ(player.bottom - player.top, 398);
}

TEST_F(FlashFrameTest, WithoutARegisteredControlAndNoRegistrationTheFrameSaysSo) {
  frame_->AutoRegisterFlash = false;
  refusals_ = {CO_E_CLASSSTRING};
  frame_->LoadMovie(movie_);
  EXPECT_EQ(frame_->Player(), nullptr);
  EXPECT_EQ(frame_->Caption, kUnable);
  EXPECT_EQ(WindowText(frame_->Handle()), kUnable);
  EXPECT_EQ(creations_, 1);
  frame_->StopMovie();  // nothing to stop
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(FlashFrameTest, AnUnregisteredControlIsInstalledFromTheSetupsCopyAndTriedOnceMore) {
  const std::wstring own = ExeFolder() + L"zovtest_comdll.dll";  // exports DllRegisterServer
  ASSERT_NE(GetFileAttributesW(own.c_str()), INVALID_FILE_ATTRIBUTES);
  SetSetupFlashControl(own);
  refusals_ = {REGDB_E_CLASSNOTREG};
  frame_->LoadMovie(movie_);
  EXPECT_EQ(creations_, 2);
  ASSERT_NE(frame_->Player(), nullptr);
  EXPECT_NE(GetFileAttributesW((folder_ + L"flash.ocx").c_str()), INVALID_FILE_ATTRIBUTES);

  // Still not registered after the registration: the caption tells.
  refusals_ = {REGDB_E_CLASSNOTREG, REGDB_E_CLASSNOTREG};
  frame_->LoadMovie(movie_);
  EXPECT_EQ(frame_->Player(), nullptr);
  EXPECT_EQ(frame_->Caption, kUnable);
}

TEST_F(FlashFrameTest, AMovieThatDidNotLoadGetsOneMoreTryAfterTheRegistration) {
  const std::wstring own = ExeFolder() + L"zovtest_comdll.dll";
  SetSetupFlashControl(own);
  fake_.answers[0x7C] = 40;
  frame_->LoadMovie(movie_);
  EXPECT_EQ(creations_, 2);
  EXPECT_EQ(frame_->Player(), nullptr);
  EXPECT_EQ(frame_->Caption, kUnable);

  frame_->AutoRegisterFlash = false;  // no registration, no second try
  creations_ = 0;
  frame_->LoadMovie(movie_);
  EXPECT_EQ(creations_, 1);
  EXPECT_EQ(frame_->Caption, kUnable);
}

TEST_F(FlashFrameTest, AnOlderInstalledControlIsReplacedByTheSetupsOwn) {
  const std::wstring own = ExeFolder() + L"zovtest_comdll.dll";
  SetSetupFlashControl(own);
  installed_ = {folder_ + L"Macromed\\Flash\\flash9.ocx", folder_ + L"flash.ocx"};
  versions_ = {{installed_[0], 0x00090000}, {installed_[1], 0x00080000}, {own, 0x000A0000}};
  frame_->LoadMovie(movie_);
  ASSERT_NE(frame_->Player(), nullptr);
  EXPECT_NE(GetFileAttributesW((folder_ + L"flash.ocx").c_str()), INVALID_FILE_ATTRIBUTES);

  DeleteFileW((folder_ + L"flash.ocx").c_str());
  versions_[0].second = 0x000B0000;  // newer than the setup's: left alone
  frame_->LoadMovie(movie_);
  EXPECT_EQ(GetFileAttributesW((folder_ + L"flash.ocx").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FlashFrameTest, OtherCreationErrorsReachTheCaller) {
  refusals_ = {E_OUTOFMEMORY};
  EXPECT_THROW(frame_->LoadMovie(movie_), Exception);
}

// The real host under Wine, which has no Flash control: the placeholder is drawn.
TEST_F(FlashFrameTest, WithoutFlashTheRealHostLeavesThePlaceholderDrawn) {
  FlashFrameServices().CreatePlayer = DefaultFlashFrameServices().CreatePlayer;
  frame_->AutoRegisterFlash = false;
  frame_->LoadMovie(movie_);
  EXPECT_EQ(frame_->Player(), nullptr);
  EXPECT_EQ(frame_->Caption, kUnable);
  auto* form = static_cast<TForm*>(form_.get());
  SetWindowPos(form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  HDC dc = GetDC(frame_->Handle());
  const COLORREF background = GetPixel(dc, 2, 2);
  int text = 0;
  for (int y = 80; y < 120; ++y)
    for (int x = 0; x < 300; ++x) text += GetPixel(dc, x, y) != background;
  ReleaseDC(frame_->Handle(), dc);
  EXPECT_GT(text, 40) << "the caption is not drawn";
}

}  // namespace
}  // namespace zov
