/*
 * Shows three modal retry dialogs, each built from a table of controls on one shared form class. A
 * Show function creates the form, presets its controls, runs it and reads the answer back while
 * the hidden window still exists. Buttons and the timer destroy nothing themselves; they store a
 * result for the modal loop. Two of the dialogs answer by themselves after a time, while the one
 * asking for proxy data waits for the user.
 */
#include "dialogs/retry/RetryDialogs.h"

#include <vector>

#include "engine/core/EngineMessages.h"
#include "engine/core/TaskbarProgress.h"
#include "platform/classes/Callbacks.h"
#include "platform/classes/SysUtils.h"
#include "platform/win/ModalLoop.h"
#include "platform/win/WinHandles.h"

namespace zov {

// Milliseconds, one minute by default. It is read each time a form is shown, so a change does not
// affect a timer already running.
std::atomic<UINT> RetryDialogTimerMs{60000};

namespace {

constexpr wchar_t kRetryFormClass[] = L"TzovRetryForm";
// Without WS_CLIPCHILDREN: the group box paints only its frame, the form the white under it.
constexpr DWORD kRetryFormStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kRetryFormExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
constexpr UINT_PTR kRetryTimerId = 1;
// Client width at 96 dpi. A full-width control runs from 16 to 16 + 330 = 346, which leaves a
// margin of 16 on the right too.
constexpr int kRetryFormWidth = 362;

// The edit ids must stay the highest: the constructor gives a sunken edge to each control whose id
// is kServerEdit or above.
enum RetryControlId : int {
  kFirstRadio = 110,
  kSecondRadio = 111,
  kServerEdit = 120,
  kPortEdit = 121,
  kUserEdit = 122,
  kPasswordEdit = 123,
};

// One control of a form: its class, the engine message of its text (0: none), style, id and
// place in pixels at 96 dpi.
struct TRetryControl {
  const wchar_t* className;
  int message;
  DWORD style;
  int id;
  int left, top, width, height;
};

// None starts no timer. Ok accepts the radio buttons as they stand when the time is up, while
// CheckFirstAndOk selects the first one before accepting.
enum class TTimerChoice { None, Ok, CheckFirstAndOk };

// Owns the window from construction to destruction, so callers can fill controls before ShowModal
// and read them after it. The window keeps a pointer to this object, which therefore must not be
// copied.
class TRetryForm {
 public:
  TRetryForm(HWND owner, int captionMessage, const std::vector<TRetryControl>& controls, int height,
             TTimerChoice timerChoice, int okResult, int cancelResult)
      : owner_(owner), timerChoice_(timerChoice), okResult_(okResult), cancelResult_(cancelResult) {
    // Comes first because the font, the frame and the controls are all scaled with it: at 144 dpi
    // a width of 80 becomes 120. Without a screen DC the initial 96 stands.
    if (HDC screen = GetDC(nullptr)) {
      dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
      ReleaseDC(nullptr, screen);
      if (dpi_ <= 0) dpi_ = 96;
    }
    // A negative height asks for the height of the characters, not of the cell: 11 pixels at 96
    // dpi, about 8 points.
    font_.reset(CreateFontW(-Scale(11), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma"));
    RegisterRetryFormClass();
    // The table gives the client size. Adjusting adds caption and border, which can make left and
    // top negative, so the window size is taken as a difference.
    RECT frame{0, 0, Scale(kRetryFormWidth), Scale(height)};
    AdjustWindowRectEx(&frame, kRetryFormStyle, FALSE, kRetryFormExStyle);
    // Passes this along for WM_NCCREATE to store. The style has no WS_VISIBLE, so the form stays
    // hidden until ShowModal has placed it.
    window_.reset(CreateWindowExW(kRetryFormExStyle, kRetryFormClass, EngineMessage(captionMessage).c_str(),
                                  kRetryFormStyle, 0, 0, frame.right - frame.left, frame.bottom - frame.top, owner_,
                                  nullptr, GetModuleHandleW(nullptr), this));
    if (!window_) throw EOSError::LastError();
    if (font_) SendMessageW(window_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    for (const TRetryControl& c : controls) {
      // For a child window the menu argument carries the control id, by which Item finds it later.
      HWND child = CreateWindowExW(c.id >= kServerEdit ? WS_EX_CLIENTEDGE : 0, c.className,
                                   c.message ? EngineMessage(c.message).c_str() : L"", WS_CHILD | WS_VISIBLE | c.style,
                                   Scale(c.left), Scale(c.top), Scale(c.width), Scale(c.height), window_.get(),
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), GetModuleHandleW(nullptr),
                                   nullptr);
      if (!child) throw EOSError::LastError();
      if (font_) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    }
  }
  ~TRetryForm() {
    // The window is destroyed after this body, when window_ goes, and still receives messages
    // then. With the pointer cleared they no longer reach this object.
    if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  }
  TRetryForm(const TRetryForm&) = delete;
  TRetryForm& operator=(const TRetryForm&) = delete;

  HWND Item(int id) const { return GetDlgItem(window_.get(), id); }
  void Check(int id, bool checked) {
    SendMessageW(Item(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  bool Checked(int id) const { return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  void SetText(int id, const std::wstring& text) { SetWindowTextW(Item(id), text.c_str()); }
  std::wstring Text(int id) const {
    HWND item = Item(id);
    // The reported length can be larger than the text, and one more character is needed for the
    // terminator. The string is then cut to what was really copied; an empty text or a failure
    // gives an empty string.
    const int length = GetWindowTextLengthW(item);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(item, text.data(), length + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
  }

  int ShowModal(int focusId) {
    HWND form = window_.get();
    CentreOnOwner();
    // Remembered so that an owner that was already disabled before the call is not enabled at the
    // end.
    const bool disableOwner = owner_ && IsWindowEnabled(owner_);
    if (disableOwner) EnableWindow(owner_, FALSE);
    // Cleared before the timer starts, so that neither an old result ends this run nor a new one
    // is lost.
    modalResult_ = 0;
    FormShow();
    ShowWindow(form, SW_SHOW);
    SetForegroundWindow(form);
    SetFocus(Item(focusId));
    modalResult_ = RunModalLoop(form, modalResult_, cancelResult_);
    // Must come before the form is hidden: with its owner still disabled, Windows would activate
    // some other window instead.
    if (disableOwner) EnableWindow(owner_, TRUE);
    FormHide();
    ShowWindow(form, SW_HIDE);
    return modalResult_;
  }

 private:
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

  static void RegisterRetryFormClass() {
    // Runs once per process and keeps the outcome, so after a failure each later form throws as
    // well. A class that already exists counts as success.
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &TRetryForm::WindowProc;
      // DefDlgProcW keeps its own state in these extra bytes, so a class that uses it must reserve
      // them.
      wc.cbWndExtra = DLGWINDOWEXTRA;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
      wc.lpszClassName = kRetryFormClass;
      return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) throw EOSError::LastError();
  }

  // Centres over a visible owner, otherwise over the primary screen. For an owner from 100 to 900
  // and a form 368 wide, left is 100 + (800 - 368) / 2 = 316.
  void CentreOnOwner() {
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner_ && IsWindowVisible(owner_)) GetWindowRect(owner_, &area);
    RECT rect{};
    GetWindowRect(window_.get(), &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    SetWindowPos(window_.get(), nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // The timer runs only while the form is shown; the taskbar button is paused meanwhile.
  void FormShow() {
    SetTaskbarProgressMode(true, false, false);
    if (timerChoice_ != TTimerChoice::None) SetTimer(window_.get(), kRetryTimerId, RetryDialogTimerMs.load(), nullptr);
  }
  void FormHide() {
    // TimerTimer may have stopped the timer already; a second KillTimer merely fails.
    if (timerChoice_ != TTimerChoice::None) KillTimer(window_.get(), kRetryTimerId);
    SetTaskbarProgressMode(false, false, false);
  }

  void TimerTimer() {
    // A window timer repeats until it is killed, and one choice is enough.
    KillTimer(window_.get(), kRetryTimerId);
    if (timerChoice_ == TTimerChoice::CheckFirstAndOk) {
      // Both buttons are set by hand, because BM_SETCHECK, unlike a click, does not clear the
      // other button of the group.
      Check(kFirstRadio, true);
      Check(kSecondRadio, false);
    }
    modalResult_ = okResult_;
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    // An exception must not travel through the system code that calls a window procedure, so the
    // handling runs inside the guard.
    return GuardCallback(MessageCallbackErrors(), LRESULT{0}, [&] { return HandleMessage(window, message, wParam, lParam); });
  }
  static LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Some messages arrive before this one; they find no pointer and get the default handling.
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TRetryForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
      switch (message) {
        case WM_COMMAND:
          // Only OK and Cancel give a result. Clicks on the radio buttons go on to the default
          // handling.
          if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            self->modalResult_ = LOWORD(wParam) == IDOK ? self->okResult_ : self->cancelResult_;
            return 0;
          }
          break;
        case WM_TIMER:
          if (wParam == kRetryTimerId) {
            self->TimerTimer();
            return 0;
          }
          break;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
          // Gives labels, radio buttons and the group box the white of the form. The stock brush
          // needs no deleting.
          SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
          return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        default:
          break;
      }
    }
    return DefDlgProcW(window, message, wParam, lParam);
  }

  HWND owner_;
  TTimerChoice timerChoice_;
  int okResult_;
  int cancelResult_;
  int dpi_ = 96;
  int modalResult_ = 0;
  // Declared before window_ and so destroyed after it: WM_SETFONT does not hand over the font, and
  // the controls use it as long as they exist.
  UniqueGdiObject font_;
  UniqueWindow window_;
};

constexpr DWORD kLabel = SS_LEFT;
// A group lasts until the next control with WS_GROUP. The second radio button has none, so the two
// form one group, which the default button ends.
constexpr DWORD kRadioFirst = BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP;
constexpr DWORD kRadioNext = BS_AUTORADIOBUTTON;
constexpr DWORD kDefaultButton = BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP;
constexpr DWORD kButton = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP;

// A form of two radio buttons: First in, checked first or second, and which is checked out.
int ShowChoice(TRetryForm& form, bool& first) {
  form.Check(kFirstRadio, first);
  form.Check(kSecondRadio, !first);
  const int result = form.ShowModal(IDOK);
  // Read back after a cancel too, so the caller has to go by the result before using the choice.
  first = form.Checked(kFirstRadio);
  return result;
}

// Overwrites the text with as many spaces before emptying it, since emptying alone need not touch
// the old characters.
void WipeWindowText(HWND item) {
  const int length = GetWindowTextLengthW(item);
  SetWindowTextW(item, std::wstring(static_cast<size_t>(length), L' ').c_str());
  SetWindowTextW(item, L"");
}

}  // namespace

// When the time runs out, the button checked at that moment counts, so an untouched form returns
// the caller's own preset.
int ShowRetryDownloadEx(HWND owner, bool& resume) {
  TRetryForm form(owner, 25,
                  {{L"STATIC", 49, kLabel, -1, 16, 12, 330, 30},
                   {L"STATIC", 50, kLabel, -1, 16, 48, 330, 16},
                   {L"BUTTON", 51, kRadioFirst, kFirstRadio, 32, 70, 300, 20},
                   {L"BUTTON", 52, kRadioNext, kSecondRadio, 32, 92, 300, 20},
                   {L"STATIC", 53, kLabel, -1, 16, 122, 330, 44},
                   {L"BUTTON", 38, kDefaultButton, IDOK, 176, 174, 80, 25},
                   {L"BUTTON", 39, kButton, IDCANCEL, 264, 174, 80, 25}},
                  212, TTimerChoice::Ok, RetryModalOk, RetryModalCancel);
  return ShowChoice(form, resume);
}

int ShowRetryDownload(HWND owner, TProxyFields& fields) {
  TRetryForm form(owner, 25,
                  {{L"STATIC", 26, kLabel, -1, 16, 12, 330, 30},
                   {L"BUTTON", 27, BS_GROUPBOX, -1, 16, 46, 330, 128},
                   {L"STATIC", 28, kLabel, -1, 28, 71, 96, 16},
                   {L"EDIT", 0, kEdit, kServerEdit, 128, 68, 206, 21},
                   {L"STATIC", 29, kLabel, -1, 28, 97, 96, 16},
                   {L"EDIT", 0, kEdit, kPortEdit, 128, 94, 206, 21},
                   {L"STATIC", 41, kLabel, -1, 28, 123, 96, 16},
                   {L"EDIT", 0, kEdit, kUserEdit, 128, 120, 206, 21},
                   {L"STATIC", 42, kLabel, -1, 28, 149, 96, 16},
                   {L"EDIT", 0, kEdit | ES_PASSWORD, kPasswordEdit, 128, 146, 206, 21},
                   {L"STATIC", 30, kLabel, -1, 16, 182, 330, 44},
                   {L"BUTTON", 31, kDefaultButton, IDOK, 176, 234, 80, 25},
                   {L"BUTTON", 32, kButton, IDCANCEL, 264, 234, 80, 25}},
                  272, TTimerChoice::None, RetryModalYes, RetryModalNo);
  form.SetText(kServerEdit, fields.Server);
  form.SetText(kPortEdit, fields.Port);
  form.SetText(kUserEdit, fields.User);
  form.SetText(kPasswordEdit, fields.Password);
  const int result = form.ShowModal(IDOK);
  // Any other answer leaves the caller's fields as they were.
  if (result == RetryModalYes) {
    fields.Server = form.Text(kServerEdit);
    fields.Port = form.Text(kPortEdit);
    fields.User = form.Text(kUserEdit);
    // The old password is wiped first, because the assignment could release its buffer with the
    // characters still in it.
    WipeText(fields.Password);
    fields.Password = form.Text(kPasswordEdit);
  }
  // Done for either answer, but only after the password has been read out above.
  WipeWindowText(form.Item(kPasswordEdit));
  return result;
}

int ShowRetryExtract(HWND owner, bool& download) {
  TRetryForm form(owner, 33,
                  {{L"STATIC", 34, kLabel, -1, 16, 12, 330, 30},
                   {L"BUTTON", 35, kRadioFirst, kFirstRadio, 32, 50, 310, 20},
                   {L"BUTTON", 36, kRadioNext, kSecondRadio, 32, 72, 310, 20},
                   {L"STATIC", 37, kLabel, -1, 16, 102, 330, 30},
                   {L"BUTTON", 38, kDefaultButton, IDOK, 176, 142, 80, 25},
                   {L"BUTTON", 39, kButton, IDCANCEL, 264, 142, 80, 25}},
                  180, TTimerChoice::CheckFirstAndOk, RetryModalOk, RetryModalCancel);
  // The incoming value is ignored. The timer also returns to this first choice, even if the user
  // had checked the second.
  download = true;
  return ShowChoice(form, download);
}

}  // namespace zov
