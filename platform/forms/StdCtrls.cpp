/*
 * Wraps the system's edit, rich edit, list box and combo box windows in control objects, adding
 * input masks and check marks. The fields hold a control's state while it has no window:
 * InitWindow pushes them into a new one, SaveWindowState reads them back, and UpdateWindowState
 * writes changed ones, recreating the window where a creation style differs. Messages to the
 * window pass through Hook, SubclassMessage and then the original procedure. Notifications arrive
 * in ControlNotify, which refreshes the fields before firing events. RegisterStdCtrlsClasses
 * publishes the classes and their properties by name.
 */
#include "platform/forms/StdCtrls.h"

#include <richedit.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/classes/Callbacks.h"
#include "platform/forms/ClassBuilder.h"

namespace zov {

namespace {

// The control and the window's original procedure are kept as two properties because they end at
// different times: the control can go first, and the window still needs its procedure until
// WM_NCDESTROY.
constexpr const wchar_t* kSubclassProp = L"ZovSubclass";
constexpr const wchar_t* kDefaultProcProp = L"ZovSubclassDefault";

WNDPROC DefaultProcOf(HWND wnd) {
  return reinterpret_cast<WNDPROC>(reinterpret_cast<LONG_PTR>(GetPropW(wnd, kDefaultProcProp)));
}

LRESULT CallDefaultProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC def = DefaultProcOf(wnd);
  return def ? CallWindowProcW(def, wnd, msg, wp, lp) : DefWindowProcW(wnd, msg, wp, lp);
}

// Rearranges items so that place i receives the old item order[i]: {c, a, b} with order {1, 2, 0}
// becomes {a, b, c}. The order needs an entry for each item, because an index missing from it
// drops that item.
template <class T>
void Permute(std::vector<T>& items, const std::vector<size_t>& order) {
  std::vector<T> out;
  out.reserve(order.size());
  for (size_t i : order) out.push_back(items[i]);
  items = std::move(out);
}

// The order the system sorts items in (letter case ignored); empty when they are in order.
std::vector<size_t> SortOrder(const std::vector<std::wstring>& items) {
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // The sort is stable, so texts that differ only in letter case keep their relative order and
  // sorting a sorted list again moves nothing.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return lstrcmpiW(items[a].c_str(), items[b].c_str()) < 0; });
  // One index out of place is enough to return the whole order; the identity becomes an empty
  // vector, which callers take as nothing to do.
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] != i) return order;
  return {};
}

// Finds where an old index went by searching for it: with order {1, 2, 0}, old index 0 is now at
// 2. An index that is not in the order, such as -1 for no item, comes back unchanged.
int64_t NewIndex(int64_t index, const std::vector<size_t>& order) {
  for (size_t i = 0; i < order.size(); ++i)
    if (static_cast<int64_t>(order[i]) == index) return static_cast<int64_t>(i);
  return index;
}

// With duplicate texts the lowest index wins. The -1 for no match can be stored directly as an
// ItemIndex that means no item.
int FirstEqual(const std::vector<std::wstring>& items, const std::wstring& text) {
  for (size_t i = 0; i < items.size(); ++i)
    if (AnsiSameText(items[i], text)) return static_cast<int>(i);
  return -1;
}

std::wstring ItemText(HWND wnd, UINT lenMsg, UINT textMsg, int index) {
  LRESULT n = SendMessageW(wnd, lenMsg, static_cast<WPARAM>(index), 0);
  if (n < 0) return {};
  // One character more than the reported length, for the terminator the window writes. The
  // reported length may exceed the real one, so the text is cut to the count the second message
  // returns.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = SendMessageW(wnd, textMsg, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

// Every item's text of a list or combo box window, in order.
std::vector<std::wstring> ItemTexts(HWND wnd, UINT countMsg, UINT lenMsg, UINT textMsg) {
  // An error reply is negative, so the loop does not run and the list stays empty.
  const int count = static_cast<int>(SendMessageW(wnd, countMsg, 0, 0));
  std::vector<std::wstring> items;
  for (int i = 0; i < count; ++i) items.push_back(ItemText(wnd, lenMsg, textMsg, i));
  return items;
}

}  // namespace

// Measures with the window's own font, which has to be selected first because a fresh device
// context carries the system font. If no context or metrics can be had, the result is 13 pixels.
int WindowFontTextHeight(HWND wnd) {
  int textHeight = 13;
  if (HDC dc = GetDC(wnd)) {
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(wnd, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm{};
    if (GetTextMetricsW(dc, &tm)) textHeight = tm.tmHeight;
    // The old font goes back before the release, so the window's font is not left selected in the
    // context.
    SelectObject(dc, old);
    ReleaseDC(wnd, dc);
  }
  return textHeight;
}

// Subclassing of system windows.

LRESULT SubclassedWindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The last message a window gets. The original procedure is fetched before both properties are
  // removed, since it still has to do its own cleanup with this message; the control is not
  // consulted.
  if (msg == WM_NCDESTROY) {
    WNDPROC def = DefaultProcOf(wnd);
    RemovePropW(wnd, kSubclassProp);
    RemovePropW(wnd, kDefaultProcProp);
    return def ? CallWindowProcW(def, wnd, msg, wp, lp) : DefWindowProcW(wnd, msg, wp, lp);
  }
  auto* c = static_cast<TSubclassedControl*>(GetPropW(wnd, kSubclassProp));
  // Without a control the window goes on as a plain system window. This happens once the
  // destructor has removed the property.
  if (!c) return CallDefaultProc(wnd, msg, wp, lp);
  LRESULT result = 0;
  // Hook comes before the control's own handling, and a true return ends the message with the
  // result it stored; AfterMessage is then skipped.
  if (c->Hook && c->Hook(msg, wp, lp, result)) return result;
  result = c->DefaultHandler(msg, wp, lp);
  // The message may have freed the control (or taken its window away).
  if (GetPropW(wnd, kSubclassProp) == c && c->AfterMessage) c->AfterMessage(msg);
  return result;
}

// An exception leaving a noexcept function would end the process, so the work runs inside
// GuardCallback, which is handed zero as the fallback result.
LRESULT CALLBACK SubclassWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  return GuardCallback(MessageCallbackErrors(), LRESULT{0}, [&] { return SubclassedWindowMessage(wnd, msg, wp, lp); });
}

// The control's own answer to a message: SubclassMessage may finish it, otherwise it goes to the
// procedure the window had before Subclass. Without a window the result is zero.
LRESULT TSubclassedControl::DefaultHandler(UINT msg, WPARAM wp, LPARAM lp) {
  HWND wnd = Handle();
  if (!wnd) return 0;
  LRESULT result = 0;
  if (SubclassMessage(wnd, msg, wp, lp, result)) return result;
  return CallDefaultProc(wnd, msg, wp, lp);
}

// Removes just the link to the control. The original procedure stays stored, so messages sent
// while the base class destroys the window reach that procedure and not an object whose derived
// part is already gone.
TSubclassedControl::~TSubclassedControl() {
  // The window outlives this part of the object while the base class destroys it.
  if (HandleAllocated()) RemovePropW(Handle(), kSubclassProp);
}

void TSubclassedControl::Subclass(HWND wnd) {
  DWORD exStyle = 0;
  std::wstring className;
  // Recorded even when the window turns out to be subclassed already; StylesDiffer later compares
  // against this value.
  StyleFor(createdStyle_, exStyle, className);
  // Subclassing twice would store SubclassWindowProc as its own default procedure, and each
  // message would then call itself without end.
  if (GetPropW(wnd, kDefaultProcProp)) return;
  // Both properties are in place before the procedure is switched, so the first message that
  // arrives there already finds them.
  SetPropW(wnd, kDefaultProcProp, reinterpret_cast<HANDLE>(GetWindowLongPtrW(wnd, GWLP_WNDPROC)));
  SetPropW(wnd, kSubclassProp, this);
  SetWindowLongPtrW(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassWindowProc));
}

// Overrides return true when result holds the final answer; false passes the message on to the
// window's original procedure.
bool TSubclassedControl::SubclassMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) { return false; }

LRESULT TSubclassedControl::CallDefault(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) const {
  return CallDefaultProc(wnd, msg, wp, lp);
}

// Compares the style the properties ask for now with the one recorded by Subclass, not with the
// live window. Callers pass in the mask the bits that can only be changed by making a new window.
bool TSubclassedControl::StylesDiffer(DWORD mask) const {
  DWORD style = 0, exStyle = 0;
  std::wstring className;
  StyleFor(style, exStyle, className);
  return (style & mask) != (createdStyle_ & mask);
}

bool TSubclassedControl::ColorNotify(UINT msg, WPARAM wp, LRESULT& result) {
  // Read-only and disabled edits ask for their colours with WM_CTLCOLORSTATIC, so it is answered
  // like the other two.
  if (msg != WM_CTLCOLOREDIT && msg != WM_CTLCOLORSTATIC && msg != WM_CTLCOLORLISTBOX) return false;
  HDC dc = reinterpret_cast<HDC>(wp);
  const COLORREF back = ColorToRGB(Color);
  // The system paints with the returned brush but does not take ownership, so the brush must stay
  // alive after this call. It is replaced only when the resolved colour changes.
  if (!brush_ || brushColor_ != back) {
    brush_.reset(CreateSolidBrush(back));
    brushColor_ = back;
  }
  SetTextColor(dc, Enabled ? ColorToRGB(EffectiveFont().Color) : GetSysColor(COLOR_GRAYTEXT));
  SetBkColor(dc, back);
  result = reinterpret_cast<LRESULT>(brush_.get());
  return true;
}

// Lines.

std::wstring JoinLines(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Line breaks go between lines, not after the last: {a, b} gives "a\r\nb", and a trailing
    // break in the text appears as an empty last line, as in {a, ""} giving "a\r\n".
    if (i) text += L"\r\n";
    text += lines[i];
  }
  return text;
}

// Memos.

TCustomMemo::TCustomMemo(const ClassInfo& cls, TComponent* owner) : TSubclassedControl(cls, owner) {
  WordWrap = true;
  TabStop = true;
  Color = kClWindow;
}

// While a window exists its text counts, since the user may have edited it; before that the stored
// lines do.
std::wstring TCustomMemo::Text() const {
  return JoinLines(HandleAllocated() ? ReadLines(Handle()) : Lines);
}

void TCustomMemo::SetText(const std::wstring& text) {
  Lines = SplitLines(text);
  if (HandleAllocated()) PutContent(Handle());
}

void TCustomMemo::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  className = L"EDIT";
  style = WS_CHILD | WS_CLIPSIBLINGS | ES_MULTILINE | ES_AUTOVSCROLL;
  exStyle = WS_EX_CLIENTEDGE;
  if (TabStop) style |= WS_TABSTOP;
  // A multiline edit wraps its lines unless it scrolls sideways by itself, so word wrap is
  // expressed by leaving this style out.
  if (!WordWrap) style |= ES_AUTOHSCROLL;
  // ScrollBars works as a pair of switches: 1 is horizontal, 2 is vertical and 3 is both.
  if (ScrollBars == 1 || ScrollBars == 3) style |= WS_HSCROLL;
  if (ScrollBars == 2 || ScrollBars == 3) style |= WS_VSCROLL;
  if (WantReturns) style |= ES_WANTRETURN;
  if (ReadOnly) style |= ES_READONLY;
  if (Alignment == 1) style |= ES_RIGHT;
  if (Alignment == 2) style |= ES_CENTER;
}

void TCustomMemo::InitWindow(HWND wnd) {
  // The class library reports no change while the window is made.
  creating_ = true;
  PutOptions(wnd);
  PutContent(wnd);
  creating_ = false;
  // Subclassed after the content is in, so Hook and AfterMessage do not see the messages that fill
  // the window. The selection follows last because its positions refer to text that must already
  // be there.
  Subclass(wnd);
  PutSelection(wnd);
}

void TCustomMemo::PutContent(HWND wnd) {
  const std::wstring text = JoinLines(Lines);
  SetWindowTextW(wnd, text.c_str());
  // Remembers what the window holds. UpdateWindowState compares Lines with this copy to tell a
  // change made by the program from text that is already shown.
  shownLines_ = Lines;
}

std::vector<std::wstring> TCustomMemo::ReadLines(HWND wnd) const { return SplitLines(WindowText(wnd)); }

void TCustomMemo::PutOptions(HWND wnd) {
  // A limit of zero selects the control's own maximum, so zero and negative MaxLength both mean no
  // limit set here.
  SendMessageW(wnd, EM_LIMITTEXT, static_cast<WPARAM>(MaxLength > 0 ? MaxLength : 0), 0);
  SendMessageW(wnd, EM_SETREADONLY, ReadOnly ? TRUE : FALSE, 0);
}

bool TCustomMemo::NeedsNewWindow(HWND) const {
  // These bits take effect only when the window is created. ES_READONLY is left out because
  // PutOptions switches it on a live window with EM_SETREADONLY.
  return StylesDiffer(WS_HSCROLL | WS_VSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN | ES_RIGHT | ES_CENTER);
}

void TCustomMemo::ReadSelection(HWND wnd) {
  DWORD start = 0, end = 0;
  // The positions are taken through pointers because the message's return value packs them into 16
  // bits each, which fails for text beyond 65535 characters.
  SendMessageW(wnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  SelStart = start;
  SelLength = end >= start ? end - start : 0;
  TopLine = SendMessageW(wnd, EM_GETFIRSTVISIBLELINE, 0, 0);
}

void TCustomMemo::PutSelection(HWND wnd) {
  SendMessageW(wnd, EM_SETSEL, static_cast<WPARAM>(SelStart), static_cast<LPARAM>(SelStart + SelLength));
  const LRESULT top = SendMessageW(wnd, EM_GETFIRSTVISIBLELINE, 0, 0);
  if (top != TopLine) SendMessageW(wnd, EM_LINESCROLL, 0, static_cast<LPARAM>(TopLine - top));
}

// Moves text, selection and scroll position into the fields from which InitWindow rebuilds the
// same view in another window.
void TCustomMemo::SaveWindowState(HWND wnd) {
  Lines = ReadLines(wnd);
  shownLines_ = Lines;
  ReadSelection(wnd);
}

void TCustomMemo::UpdateWindowState(HWND wnd) {
  // Rewriting the text would reset caret and scrolling, so it is written only when Lines really
  // differs from what is shown.
  if (Lines != shownLines_) PutContent(wnd);
  PutOptions(wnd);
  // Comes last because wnd is no longer the control's window after RecreateHandle.
  if (NeedsNewWindow(wnd)) RecreateHandle();
}

bool TCustomMemo::ControlNotify(UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
  if (ColorNotify(msg, wp, result)) return true;
  if (msg != WM_COMMAND || HIWORD(wp) != EN_CHANGE || !HandleAllocated()) return false;
  // The fields are brought up to date before the event, so a handler sees the new text. Updating
  // the shown copy as well keeps UpdateWindowState from writing the user's typing back into the
  // window.
  Lines = ReadLines(Handle());
  shownLines_ = Lines;
  if (!creating_) Fire(L"OnChange");
  result = 0;
  return true;
}

bool TCustomMemo::SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_GETDLGCODE:
      // Starts from the window's own answer and changes just the flags for Tab and Return, so that
      // its other flags stay as the edit control reports them.
      result = CallDefault(wnd, msg, wp, lp);
      if (WantTabs)
        result |= DLGC_WANTTAB;
      else
        result &= ~static_cast<LRESULT>(DLGC_WANTTAB);
      if (!WantReturns) result &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
      return true;
    case WM_CHAR:
      // An unwanted Tab or Return can still arrive as a character; it is swallowed here so that it
      // does not end up in the text.
      if ((wp == L'\t' && !WantTabs) || (wp == L'\r' && !WantReturns)) {
        result = 0;
        return true;
      }
      return false;
    default: return false;
  }
}

// Rich edits.

namespace {

HMODULE RichEditLibrary() {
  // Kept for the process: windows of its class may exist until the end.
  static UniqueModule module(LoadSystemLibrary(L"riched20.dll"));
  return module.get();
}

// Progress of one transfer. Both strings are borrowed from the caller and must outlive the stream
// message; a transfer uses either In with Pos or Out.
struct StreamState {
  const std::string* In = nullptr;
  size_t Pos = 0;
  std::string* Out = nullptr;
};

DWORD CALLBACK StreamInProc(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done) noexcept {
  auto* s = reinterpret_cast<StreamState*>(cookie);
  // The control calls until it is given zero bytes. With 10000 bytes and a buffer of 4096 the
  // calls deliver 4096, 4096, 1808 and then 0. Pos cannot pass the end, so the subtraction does
  // not wrap.
  const size_t n = std::min(static_cast<size_t>(size < 0 ? 0 : size), s->In->size() - s->Pos);
  std::copy_n(s->In->data() + s->Pos, n, buffer);
  s->Pos += n;
  *done = static_cast<LONG>(n);
  return 0;
}

// Appends each piece the control hands over. Growing the string may throw, which is caught inside
// the guard; the count of bytes taken then stays zero and the result is 1.
DWORD CALLBACK StreamOutProc(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done) noexcept {
  auto* s = reinterpret_cast<StreamState*>(cookie);
  *done = 0;
  // A nonzero result stops the stream.
  return GuardCallback(MessageCallbackErrors(), DWORD{1}, [&]() -> DWORD {
    if (size > 0) s->Out->append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
    *done = size;
    return 0;
  });
}

void StreamIn(HWND wnd, UINT format, const std::string& data) {
  StreamState state;
  state.In = &data;
  EDITSTREAM es{};
  es.dwCookie = reinterpret_cast<DWORD_PTR>(&state);
  es.pfnCallback = StreamInProc;
  // SendMessage returns when the whole transfer is over, which is why the state and the stream
  // description can live on the stack and the data need not be copied.
  SendMessageW(wnd, EM_STREAMIN, format, reinterpret_cast<LPARAM>(&es));
}

std::string StreamOut(HWND wnd, UINT format) {
  std::string out;
  StreamState state;
  state.Out = &out;
  EDITSTREAM es{};
  es.dwCookie = reinterpret_cast<DWORD_PTR>(&state);
  es.pfnCallback = StreamOutProc;
  SendMessageW(wnd, EM_STREAMOUT, format, reinterpret_cast<LPARAM>(&es));
  return out;
}

// A text shorter than five characters simply compares as different, so no length check is needed.
bool IsRtf(const std::wstring& text) { return text.compare(0, 5, L"{\\rtf") == 0; }

// RTF source is 7-bit; other characters become \u escapes.
std::string RtfBytes(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
    }
  }
  return out;
}

}  // namespace

// Takes the formatting from the live window if there is one, else from the last saved RTF while
// Lines still matches it, else from Lines when they hold RTF source themselves. Plain lines
// without a window give an empty string.
std::string TRichEdit::Rtf() const {
  if (HandleAllocated()) return StreamOut(Handle(), SF_RTF);
  if (!rtf_.empty() && Lines == linesOfRtf_) return rtf_;
  const std::wstring text = JoinLines(Lines);
  return IsRtf(text) ? RtfBytes(text) : std::string();
}

void TRichEdit::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  TCustomMemo::StyleFor(style, exStyle, className);
  // Loading the library registers the window class named on the next line, so it has to happen
  // before a window of that class can be created.
  RichEditLibrary();
  className = L"RICHEDIT20W";
  style &= ~static_cast<DWORD>(ES_WANTRETURN);
}

void TRichEdit::InitWindow(HWND wnd) {
  // The text mode can only change while the control is empty.
  if (PlainText) SendMessageW(wnd, EM_SETTEXTMODE, TM_PLAINTEXT | TM_MULTILEVELUNDO | TM_MULTICODEPAGE, 0);
  TCustomMemo::InitWindow(wnd);
  // A rich edit sends EN_CHANGE only if its event mask asks for it. Asking after the content is in
  // keeps the initial fill from being reported as a change.
  SendMessageW(wnd, EM_SETEVENTMASK, 0, ENM_CHANGE);
  // The font the window was made with, sent before the window was subclassed.
  font_ = LOGFONTW{};
  UniqueGdiObject font(MakeFont(EffectiveFont()));
  // Only the description is kept, as the temporary font is deleted on return. SubclassMessage
  // compares descriptions because an equal font can arrive under another handle.
  GetObjectW(font.get(), sizeof font_, &font_);
}

void TRichEdit::PutContent(HWND wnd) {
  // Saved RTF is used only while Lines is what it was when the RTF was taken. Once the program has
  // changed the lines, the saved formatting no longer belongs to them and the text is put in anew.
  if (!rtf_.empty() && Lines == linesOfRtf_) {
    StreamIn(wnd, SF_RTF, rtf_);
  } else {
    const std::wstring text = JoinLines(Lines);
    if (!PlainText && IsRtf(text)) {
      StreamIn(wnd, SF_RTF, RtfBytes(text));
    } else {
      // The stream counts bytes and SF_UNICODE expects UTF-16, so five characters are passed as
      // ten bytes.
      std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
      StreamIn(wnd, SF_TEXT | SF_UNICODE, bytes);
    }
  }
  shownLines_ = Lines;
}

void TRichEdit::PutOptions(HWND wnd) {
  // The default limit of a rich edit is 32767 characters.
  SendMessageW(wnd, EM_EXLIMITTEXT, 0, static_cast<LPARAM>(MaxLength > 0 ? MaxLength : 0x7FFFFFF0));
  SendMessageW(wnd, EM_SETREADONLY, ReadOnly ? TRUE : FALSE, 0);
  // Without a target device, line width 0 wraps at the window's edge and 1 turns wrapping off.
  // WordWrap can therefore change on a live window, and NeedsNewWindow does not test
  // ES_AUTOHSCROLL.
  SendMessageW(wnd, EM_SETTARGETDEVICE, 0, WordWrap ? 0 : 1);
  // A rich edit does not ask for its background with the WM_CTLCOLOR messages ColorNotify answers,
  // so the colour has to be sent to it.
  SendMessageW(wnd, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(ColorToRGB(Color)));
}

bool TRichEdit::NeedsNewWindow(HWND wnd) const {
  // The mode is asked of the window itself. It cannot be switched once there is text, so a
  // difference from PlainText calls for a new window.
  const bool plain = (SendMessageW(wnd, EM_GETTEXTMODE, 0, 0) & TM_PLAINTEXT) != 0;
  return plain != PlainText || StylesDiffer(WS_HSCROLL | WS_VSCROLL | ES_RIGHT | ES_CENTER);
}

bool TRichEdit::SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_SETFONT) {
    // The same font again (every property change sends it) would clear the text's formatting.
    LOGFONTW lf{};
    if (wp && GetObjectW(reinterpret_cast<HGDIOBJ>(wp), sizeof lf, &lf) == sizeof lf &&
        std::memcmp(&lf, &font_, sizeof lf) == 0) {
      result = 0;
      return true;
    }
    // A null or unreadable font leaves lf zeroed, so the next real font counts as different and is
    // passed through to the control.
    font_ = lf;
    return false;
  }
  return TCustomMemo::SubclassMessage(wnd, msg, wp, lp, result);
}

void TRichEdit::SaveWindowState(HWND wnd) {
  // The base class goes first because it refreshes Lines, which is then stored beside the RTF as
  // the proof that both belong together.
  TCustomMemo::SaveWindowState(wnd);
  rtf_ = StreamOut(wnd, SF_RTF);
  linesOfRtf_ = Lines;
}

// Edit masks.

wchar_t EditMaskInfo::Accept(size_t pos, wchar_t ch) const {
  // Zero means refused, for literal positions and control characters alike; otherwise the
  // character to store is returned, which can differ from the typed one in letter case.
  if (!IsInput(pos) || ch < L' ') return 0;
  const Item& item = Items[pos];
  const bool digit = ch >= L'0' && ch <= L'9';
  bool ok = false;
  switch (item.Kind) {
    // Kinds that share a line accept the same characters here. They differ in Complete, where 0,
    // L, A and C must be filled and the others may stay blank.
    case L'0':
    case L'9': ok = digit; break;
    case L'#': ok = digit || ch == L'+' || ch == L'-'; break;
    case L'L':
    case L'l': ok = IsCharAlphaW(ch) != FALSE; break;
    case L'A':
    case L'a': ok = IsCharAlphaNumericW(ch) != FALSE; break;
    default: ok = true; break;  // C, c
  }
  if (!ok) return 0;
  wchar_t buf[2] = {ch, 0};
  if (item.Case == 1) CharUpperBuffW(buf, 1);
  if (item.Case == 2) CharLowerBuffW(buf, 1);
  return buf[0];
}

// Lays a value over the mask, always giving one character per item. For mask 00/00 with blank "_",
// "1234" without literals and "12/34" with them both give "12/34", and "12" gives "12/__". A
// refused character is used up and leaves a blank in its place.
std::wstring EditMaskInfo::Format(const std::wstring& value, bool withLiterals) const {
  std::wstring out(Items.size(), Blank);
  size_t next = 0;
  for (size_t pos = 0; pos < Items.size(); ++pos) {
    if (!IsInput(pos)) {
      out[pos] = Items[pos].Literal;
      // The value has a character of its own for this literal; it is skipped without being
      // compared.
      if (withLiterals) ++next;
      continue;
    }
    const wchar_t ch = next < value.size() ? value[next++] : 0;
    const wchar_t taken = ch && ch != Blank && ch != L' ' ? Accept(pos, ch) : 0;
    out[pos] = taken ? taken : Blank;
  }
  return out;
}

std::wstring EditMaskInfo::Unformat(const std::wstring& editText) const {
  std::wstring out;
  for (size_t pos = 0; pos < Items.size(); ++pos) {
    if (!IsInput(pos)) {
      if (SaveLiterals) out += Items[pos].Literal;
      continue;
    }
    const wchar_t ch = pos < editText.size() ? editText[pos] : Blank;
    // A blank becomes a space rather than vanishing, so later characters keep their places:
    // "1_/34" without literals gives "1 34", and Format turns the space into a blank again.
    out += ch == Blank ? L' ' : ch;
  }
  return out;
}

// Tests only the required kinds. Text shorter than the mask counts as blank at the end, and a mask
// without items is always complete.
bool EditMaskInfo::Complete(const std::wstring& editText) const {
  for (size_t pos = 0; pos < Items.size(); ++pos) {
    const wchar_t kind = Items[pos].Kind;
    if (kind != L'0' && kind != L'L' && kind != L'A' && kind != L'C') continue;
    const wchar_t ch = pos < editText.size() ? editText[pos] : Blank;
    if (ch == Blank || ch == L' ') return false;
  }
  return true;
}

EditMaskInfo ParseEditMask(const std::wstring& mask) {
  EditMaskInfo info;
  // The body ends at the first ";" that is not escaped; then the save-literals flag and the blank.
  size_t end = 0;
  while (end < mask.size() && mask[end] != L';') end += mask[end] == L'\\' ? 2 : 1;
  // An escape advances by two, so a backslash as the last character carries end one past the mask;
  // this brings it back.
  end = std::min(end, mask.size());
  if (end < mask.size()) {
    const std::wstring fields = mask.substr(end + 1);
    // The mask "00/00;0;_" has body "00/00", does not save literals and uses "_" as blank. Fields
    // that are absent keep the defaults of EditMaskInfo.
    if (!fields.empty()) info.SaveLiterals = fields[0] != L'0';
    const size_t semi = fields.find(L';');
    if (semi != std::wstring::npos && semi + 1 < fields.size()) info.Blank = fields[semi + 1];
  }
  int caseMode = 0;
  for (size_t i = 0; i < end; ++i) {
    const wchar_t c = mask[i];
    EditMaskInfo::Item item;
    // The escaped character becomes a literal whatever it would otherwise mean, so "\0" is a fixed
    // zero. A backslash at the very end has nothing to escape and falls through to be a literal
    // itself.
    if (c == L'\\' && i + 1 < end) {
      item.Literal = mask[++i];
    } else if (c == L'<' && i + 1 < end && mask[i + 1] == L'>') {
      caseMode = 0;
      ++i;
      continue;
    } else if (c == L'<' || c == L'>') {
      // The mode applies to the input positions that follow until it is changed: ">LL<LL" gives
      // two upper-case and then two lower-case letters. It takes no position in the text.
      caseMode = c == L'>' ? 1 : 2;
      continue;
    } else if (c == L'!') {
      continue;  // leading blanks: no position of its own
    } else if (std::wstring_view(L"09#LlAaCc").find(c) != std::wstring_view::npos) {
      item.Kind = c;
      item.Case = caseMode;
    } else {
      item.Literal = c == L'_' ? L' ' : c;
    }
    info.Items.push_back(item);
  }
  return info;
}

TMaskEdit::TMaskEdit(const ClassInfo& cls, TComponent* owner) : TSubclassedControl(cls, owner) {
  TabStop = true;
  Color = kClWindow;
}

std::wstring TMaskEdit::EditText() const {
  if (!HandleAllocated()) return Caption;
  const std::wstring text = WindowText(Handle());
  return mask_.Empty() ? text : mask_.Format(text, true);
}

void TMaskEdit::SetEditText(const std::wstring& text) {
  Caption = mask_.Empty() ? text : mask_.Format(text, true);
  // An equal text is not written again, as that would lose the caret position for nothing.
  if (HandleAllocated() && WindowText(Handle()) != Caption) SetWindowTextW(Handle(), Caption.c_str());
}

std::wstring TMaskEdit::Text() const { return mask_.Empty() ? EditText() : mask_.Unformat(EditText()); }

void TMaskEdit::SetText(const std::wstring& text) {
  // A value comes with or without its literals according to the mask's own flag, the same form
  // Text returns: with "00/00;0;_", setting "1234" shows "12/34" and reads back as "1234".
  SetEditText(mask_.Empty() ? text : mask_.Format(text, mask_.SaveLiterals));
}

void TMaskEdit::SetEditMask(const std::wstring& mask) {
  // The value must be read while the old mask is still in force, since Unformat decides by mask
  // position what is a literal. It is then laid out again under the new mask.
  const std::wstring text = Text();
  EditMask = mask;
  mask_ = ParseEditMask(mask);
  SetText(text);
}

bool TMaskEdit::ValidateEdit() const { return mask_.Complete(EditText()); }

void TMaskEdit::InitWindow(HWND wnd) {
  TControl::InitWindow(wnd);
  if (!mask_.Empty()) SendMessageW(wnd, EM_LIMITTEXT, mask_.Items.size(), 0);
  Subclass(wnd);
}

void TMaskEdit::SaveWindowState(HWND wnd) {
  Caption = mask_.Empty() ? WindowText(wnd) : mask_.Format(WindowText(wnd), true);
}

void TMaskEdit::UpdateWindowState(HWND wnd) {
  if (WindowText(wnd) != Caption) SetWindowTextW(wnd, Caption.c_str());
  SendMessageW(wnd, EM_SETREADONLY, ReadOnly ? TRUE : FALSE, 0);
  // Under a mask the text has exactly one character per item, so the item count takes the place of
  // MaxLength.
  const size_t limit = mask_.Empty() ? static_cast<size_t>(MaxLength > 0 ? MaxLength : 0) : mask_.Items.size();
  SendMessageW(wnd, EM_LIMITTEXT, limit, 0);
}

bool TMaskEdit::ControlNotify(UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
  if (ColorNotify(msg, wp, result)) return true;
  if (msg != WM_COMMAND || HIWORD(wp) != EN_CHANGE || !HandleAllocated()) return false;
  // Caption is refreshed before the event so that it matches the window while the handler runs.
  SaveWindowState(Handle());
  Fire(L"OnChange");
  result = 0;
  return true;
}

void TMaskEdit::SelectAt(HWND wnd, size_t pos) {
  // Like the class library: the character the next key goes to is selected.
  const size_t end = mask_.IsInput(pos) ? pos + 1 : pos;
  CallDefault(wnd, EM_SETSEL, pos, static_cast<LPARAM>(end));
}

// Blanks input positions in place and leaves literals alone, so nothing moves up: clearing 0 to 2
// in "12/34" gives "__/34". A range past the end is cut off.
void TMaskEdit::ClearRange(HWND wnd, size_t from, size_t to) {
  std::wstring text = mask_.Format(WindowText(wnd), true);
  for (size_t pos = from; pos < to && pos < text.size(); ++pos)
    if (mask_.IsInput(pos)) text[pos] = mask_.Blank;
  if (text != WindowText(wnd)) CallDefault(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Overwrites from the selection start, one character per position. In "__/__" both "123" and
// "12/3" give "12/3_": the slash is stepped over whether it is typed or not. At the first
// character that does not fit it beeps and stops, keeping what was accepted before.
void TMaskEdit::TypeChars(HWND wnd, const std::wstring& chars) {
  DWORD start = 0, end = 0;
  CallDefault(wnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const std::wstring shown = WindowText(wnd);
  std::wstring text = mask_.Format(shown, true);
  const size_t n = text.size();
  // A selection of one character is the caret of the class library's overwrite mode.
  if (end > start + 1)
    for (size_t pos = start; pos < end && pos < n; ++pos)
      if (mask_.IsInput(pos)) text[pos] = mask_.Blank;
  size_t pos = start;
  for (wchar_t ch : chars) {
    if (pos < n && !mask_.IsInput(pos) && mask_.Items[pos].Literal == ch) {
      ++pos;  // typing a literal steps over it
      continue;
    }
    while (pos < n && !mask_.IsInput(pos)) ++pos;
    if (pos >= n) {
      MessageBeep(0);
      break;
    }
    const wchar_t kind = mask_.Items[pos].Kind;
    wchar_t taken = mask_.Accept(pos, ch);
    if (!taken && ch == L' ' && (kind == L'9' || kind == L'#' || kind == L'l' || kind == L'a' || kind == L'c'))
      taken = mask_.Blank;  // an optional position may stay blank
    if (!taken) {
      MessageBeep(0);
      break;
    }
    text[pos++] = taken;
  }
  while (pos < n && !mask_.IsInput(pos)) ++pos;
  // Goes to the original procedure, not through this class's own WM_SETTEXT handling, because the
  // text is already formatted. Setting text moves the caret to the start, so the selection is
  // placed afterwards.
  if (text != shown) CallDefault(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  SelectAt(wnd, pos);
}

bool TMaskEdit::SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // Without a mask, or when read-only, the system's edit control does all the work itself.
  if (mask_.Empty() || ReadOnly) return false;
  result = 0;
  DWORD start = 0, end = 0;
  switch (msg) {
    case WM_CHAR:
      if (wp == VK_BACK) {
        CallDefault(wnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        if (end > start + 1) {
          ClearRange(wnd, start, end);
        } else {
          // Steps left over literals to the previous input position: from 3 in "12/34" it passes
          // the slash at 2 and stops at 1, giving "1_/34".
          while (start > 0 && !mask_.IsInput(--start)) {
          }
          ClearRange(wnd, start, start + 1);
        }
        SelectAt(wnd, start);
        return true;
      }
      if (wp == 0x16 || wp == 0x18) {  // Ctrl+V, Ctrl+X
        // Sent as a message to the window so that it comes back through this method and the mask
        // is applied to the clipboard text too.
        SendMessageW(wnd, wp == 0x16 ? WM_PASTE : WM_CUT, 0, 0);
        return true;
      }
      if (wp < L' ') return false;
      TypeChars(wnd, std::wstring(1, static_cast<wchar_t>(wp)));
      return true;
    case WM_KEYDOWN:
      // Delete produces no WM_CHAR, so it is handled at the key press. With nothing selected it
      // clears the position at the caret.
      if (wp != VK_DELETE) return false;
      CallDefault(wnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
      ClearRange(wnd, start, end > start ? end : start + 1);
      SelectAt(wnd, start);
      return true;
    case WM_PASTE: {
      std::wstring text;
      if (OpenClipboard(wnd)) {
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
          if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
            // Copied before the unlock, as the memory belongs to the clipboard and may not be used
            // after it is closed.
            text = p;
            GlobalUnlock(data);
          }
        }
        CloseClipboard();
      }
      if (!text.empty()) TypeChars(wnd, text);
      return true;
    }
    case WM_CUT:
    case WM_CLEAR:
      CallDefault(wnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
      // The copy must be taken before the range is blanked, while the selection is still intact.
      if (msg == WM_CUT) CallDefault(wnd, WM_COPY, 0, 0);
      ClearRange(wnd, start, end);
      SelectAt(wnd, start);
      return true;
    case EM_REPLACESEL:
      if (lp) TypeChars(wnd, reinterpret_cast<const wchar_t*>(lp));
      return true;
    case WM_SETTEXT: {
      // Text from outside is fitted to the mask before it is shown, and a null pointer counts as
      // empty text, which shows just blanks and literals.
      const std::wstring text = mask_.Format(lp ? reinterpret_cast<const wchar_t*>(lp) : L"", true);
      result = CallDefault(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
      return true;
    }
    default: return false;
  }
}

// List boxes.

TCustomListBox::TCustomListBox(const ClassInfo& cls, TComponent* owner) : TSubclassedControl(cls, owner) {
  TabStop = true;
  Color = kClWindow;
}

// Keeps the selection flags as long as the list; added items start unselected. ItemsChanged lets
// derived classes do the same, which SetState of the check list relies on before it indexes its
// states.
void TCustomListBox::FitItems() {
  selected_.resize(Lines.size(), false);
  ItemsChanged();
}

void TCustomListBox::SortItems() {
  // Permute reads the flags at each index of the order, so they must have the length of Lines
  // first.
  FitItems();
  const std::vector<size_t> order = SortOrder(Lines);
  if (order.empty()) return;
  Permute(Lines, order);
  Permute(selected_, order);
  // Lets a derived class move its own per-item data in the same order, so that a check mark stays
  // with its item.
  PermuteItems(order);
  ItemIndex = NewIndex(ItemIndex, order);
}

void TCustomListBox::Loaded() {
  TSubclassedControl::Loaded();
  if (Sorted) SortItems();
  FitItems();
}

int TCustomListBox::IndexOf(const std::wstring& text) const { return FirstEqual(Lines, text); }

void TCustomListBox::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  className = L"LISTBOX";
  // Sorted lists are sorted here, not by the window, so that the items and their selection
  // and check states keep one order.
  style = WS_CHILD | WS_CLIPSIBLINGS | WS_VSCROLL | LBS_NOTIFY;
  exStyle = WS_EX_CLIENTEDGE;
  if (TabStop) style |= WS_TABSTOP;
  if (MultiSelect) style |= ExtendedSelect ? LBS_EXTENDEDSEL : LBS_MULTIPLESEL;
  if (Columns > 0) style |= LBS_MULTICOLUMN | WS_HSCROLL;
  if (!IntegralHeight) style |= LBS_NOINTEGRALHEIGHT;
}

void TCustomListBox::PutItems(HWND wnd) {
  SendMessageW(wnd, WM_SETREDRAW, FALSE, 0);
  // Emptying the window also drops its selection, so a caller that fills an existing list must
  // follow with PutSelection.
  SendMessageW(wnd, LB_RESETCONTENT, 0, 0);
  for (const auto& item : Lines) SendMessageW(wnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  SendMessageW(wnd, WM_SETREDRAW, TRUE, 0);
  // Switching redrawing back on does not paint what was missed, so the whole list is invalidated.
  InvalidateRect(wnd, nullptr, TRUE);
  shownItems_ = Lines;
  FitItems();
}

void TCustomListBox::PutSelection(HWND wnd) {
  FitItems();
  if (MultiSelect) {
    // Index -1 addresses all items: the selection is cleared as a whole and then built up from the
    // flags.
    SendMessageW(wnd, LB_SETSEL, FALSE, -1);
    for (size_t i = 0; i < selected_.size(); ++i)
      if (selected_[i]) SendMessageW(wnd, LB_SETSEL, TRUE, static_cast<LPARAM>(i));
    if (ItemIndex >= 0) SendMessageW(wnd, LB_SETCARETINDEX, static_cast<WPARAM>(ItemIndex), FALSE);
  } else {
    SendMessageW(wnd, LB_SETCURSEL, static_cast<WPARAM>(ItemIndex), 0);
  }
  shownIndex_ = ItemIndex;
  shownSelected_ = selected_;
}

void TCustomListBox::ReadSelection(HWND wnd) {
  const int count = static_cast<int>(SendMessageW(wnd, LB_GETCOUNT, 0, 0));
  selected_.assign(static_cast<size_t>(std::max(count, 0)), false);
  if (MultiSelect) {
    for (int i = 0; i < count; ++i) selected_[static_cast<size_t>(i)] = SendMessageW(wnd, LB_GETSEL, i, 0) > 0;
    // With MultiSelect, ItemIndex is the item with the focus, selected or not; an empty list gives
    // -1.
    ItemIndex = count > 0 ? SendMessageW(wnd, LB_GETCARETINDEX, 0, 0) : -1;
  } else {
    const LRESULT sel = SendMessageW(wnd, LB_GETCURSEL, 0, 0);
    ItemIndex = sel >= 0 && sel < count ? sel : -1;
    if (ItemIndex >= 0) selected_[static_cast<size_t>(ItemIndex)] = true;
  }
  shownIndex_ = ItemIndex;
  shownSelected_ = selected_;
}

void TCustomListBox::InitWindow(HWND wnd) {
  PutItems(wnd);
  if (Columns > 0) SendMessageW(wnd, LB_SETCOLUMNWIDTH, static_cast<WPARAM>(std::max<int64_t>(Width / Columns, 1)), 0);
  PutSelection(wnd);
  // Setting the selection can scroll the list, so the saved top item is restored after it.
  SendMessageW(wnd, LB_SETTOPINDEX, static_cast<WPARAM>(TopIndex), 0);
  Subclass(wnd);
}

void TCustomListBox::SaveWindowState(HWND wnd) {
  Lines = ItemTexts(wnd, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
  shownItems_ = Lines;
  ReadSelection(wnd);
  FitItems();
  TopIndex = SendMessageW(wnd, LB_GETTOPINDEX, 0, 0);
}

void TCustomListBox::UpdateWindowState(HWND wnd) {
  if (Sorted) SortItems();
  // Kept in a variable because PutItems makes the two lists equal, yet the selection it lost must
  // still be put back below.
  const bool newItems = Lines != shownItems_;
  if (newItems) PutItems(wnd);
  if (newItems || ItemIndex != shownIndex_ || selected_ != shownSelected_) PutSelection(wnd);
  if (Columns > 0) SendMessageW(wnd, LB_SETCOLUMNWIDTH, static_cast<WPARAM>(std::max<int64_t>(Width / Columns, 1)), 0);
  if (StylesDiffer(LBS_MULTIPLESEL | LBS_EXTENDEDSEL | LBS_MULTICOLUMN | LBS_NOINTEGRALHEIGHT)) RecreateHandle();
}

int64_t TCustomListBox::CurrentItemIndex() const {
  if (!HandleAllocated()) return ItemIndex;
  HWND wnd = Handle();
  const LRESULT count = SendMessageW(wnd, LB_GETCOUNT, 0, 0);
  if (MultiSelect) return count > 0 ? SendMessageW(wnd, LB_GETCARETINDEX, 0, 0) : -1;
  const LRESULT sel = SendMessageW(wnd, LB_GETCURSEL, 0, 0);
  return sel >= 0 && sel < count ? sel : -1;
}

void TCustomListBox::SetItemIndex(int64_t index) {
  // Takes over what the user has selected meanwhile; PutSelection below would otherwise overwrite
  // it with old flags.
  if (HandleAllocated()) ReadSelection(Handle());
  FitItems();
  if (index < -1 || index >= Count()) index = -1;
  ItemIndex = index;
  // In a single-selection list the flags follow the index. With MultiSelect only the focused item
  // moves and the selection stays.
  if (!MultiSelect) {
    selected_.assign(Lines.size(), false);
    if (index >= 0) selected_[static_cast<size_t>(index)] = true;
  }
  if (HandleAllocated()) PutSelection(Handle());
}

bool TCustomListBox::Selected(int index) const {
  if (index < 0 || index >= Count()) return false;
  if (HandleAllocated()) return SendMessageW(Handle(), LB_GETSEL, static_cast<WPARAM>(index), 0) > 0;
  if (!MultiSelect) return index == ItemIndex;
  return static_cast<size_t>(index) < selected_.size() && selected_[static_cast<size_t>(index)];
}

void TCustomListBox::SetSelected(int index, bool selected) {
  if (index < 0 || index >= Count()) return;
  if (!MultiSelect) {
    if (selected)
      SetItemIndex(index);
    else if (CurrentItemIndex() == index)
      SetItemIndex(-1);
    return;
  }
  if (HandleAllocated()) ReadSelection(Handle());
  FitItems();
  selected_[static_cast<size_t>(index)] = selected;
  if (HandleAllocated()) PutSelection(Handle());
}

int TCustomListBox::SelCount() const {
  int n = 0;
  for (int i = 0; i < Count(); ++i) n += Selected(i) ? 1 : 0;
  return n;
}

bool TCustomListBox::ControlNotify(UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
  if (ColorNotify(msg, wp, result)) return true;
  if (msg != WM_COMMAND || !HandleAllocated()) return false;
  const UINT code = HIWORD(wp);
  if (code != LBN_SELCHANGE && code != LBN_DBLCLK) return false;
  ReadSelection(Handle());
  Fire(code == LBN_SELCHANGE ? L"OnClick" : L"OnDblClick");
  result = 0;
  return true;
}

// Check list boxes.

int TCheckListBox::State(int index) const {
  return index >= 0 && static_cast<size_t>(index) < states_.size() ? states_[static_cast<size_t>(index)] : 0;
}

void TCheckListBox::SetState(int index, int state) {
  if (index < 0 || index >= Count()) return;
  FitItems();
  // Only 0, 1 and 2 are ever stored, other values becoming 0; ToggleClickCheck uses the state as
  // an array index.
  states_[static_cast<size_t>(index)] = state == 2 ? 2 : state == 1 ? 1 : 0;
  if (HandleAllocated()) {
    RECT r{};
    if (SendMessageW(Handle(), LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)) != LB_ERR)
      InvalidateRect(Handle(), &r, FALSE);
  }
}

void TCheckListBox::ToggleClickCheck(int index) {
  if (index < 0 || index >= Count() || !Enabled) return;
  static const int kNext[] = {1, 0, 1};  // unchecked, checked, grayed
  const int state = State(index);
  // With AllowGrayed a click goes from unchecked to grayed, checked and back (0, 2, 1, 0); without
  // it the cycle is 0, 1, 0, and an item already grayed becomes checked.
  SetState(index, state == 0 && AllowGrayed ? 2 : kNext[state]);
  Fire(L"OnClickCheck");
}

void TCheckListBox::PermuteItems(const std::vector<size_t>& order) {
  states_.resize(Lines.size(), 0);
  Permute(states_, order);
}

// A box of 13 pixels with 2 on either side, matching the offset used when the box is drawn; clicks
// are tested against the same width.
int TCheckListBox::BoxWidth() const { return 13 + 4; }

void TCheckListBox::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  TCustomListBox::StyleFor(style, exStyle, className);
  // An owner-drawn list keeps its texts only with LBS_HASSTRINGS, and both drawing and
  // SaveWindowState read them back from the window.
  style |= LBS_OWNERDRAWFIXED | LBS_HASSTRINGS;
}

void TCheckListBox::InitWindow(HWND wnd) {
  TCustomListBox::InitWindow(wnd);
  // The largest of three wishes: a font 16 pixels high with ItemHeight 13 gives 18. The minimum of
  // 15 leaves one pixel above and below the box.
  const int64_t height = std::max<int64_t>({ItemHeight, WindowFontTextHeight(wnd) + 2, 15});
  SendMessageW(wnd, LB_SETITEMHEIGHT, 0, MAKELPARAM(static_cast<WORD>(height), 0));
}

bool TCheckListBox::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg != WM_DRAWITEM) return TCustomListBox::ControlNotify(msg, wp, lp, result);
  const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
  HDC dc = dis->hDC;
  RECT item = dis->rcItem;
  result = TRUE;
  // An item number of -1 asks only for the focus of an empty list, so there is no text or state to
  // look up.
  if (dis->itemID == static_cast<UINT>(-1)) {
    if (dis->itemState & ODS_FOCUS) DrawFocusRect(dc, &item);
    return true;
  }
  const int index = static_cast<int>(dis->itemID);
  RECT boxArea = item;
  boxArea.right = std::min<LONG>(item.left + BoxWidth(), item.right);
  UniqueGdiObject back(CreateSolidBrush(ColorToRGB(Color)));
  FillRect(dc, &boxArea, static_cast<HBRUSH>(back.get()));
  const int side = 13;
  // Centred vertically: in an item 15 high the box starts (15 - 13) / 2 = 1 pixel down. The bottom
  // is filled in on the next line from the computed top.
  RECT box{item.left + 2, item.top + (item.bottom - item.top - side) / 2, item.left + 2 + side, 0};
  box.bottom = box.top + side;
  const int state = State(index);
  UINT flags = DFCS_BUTTONCHECK | DFCS_FLAT;
  if (state == 1) flags |= DFCS_CHECKED;
  if (state == 2) flags = DFCS_BUTTON3STATE | DFCS_CHECKED | DFCS_FLAT;
  if (!Enabled) flags |= DFCS_INACTIVE;
  DrawFrameControl(dc, &box, DFC_BUTTON, flags);
  RECT text = item;
  text.left = boxArea.right;
  const bool selected = (dis->itemState & ODS_SELECTED) != 0;
  FillRect(dc, &text, selected ? GetSysColorBrush(COLOR_HIGHLIGHT) : static_cast<HBRUSH>(back.get()));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, !Enabled    ? GetSysColor(COLOR_GRAYTEXT)
                   : selected ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                              : ColorToRGB(EffectiveFont().Color));
  const std::wstring caption = ItemText(dis->hwndItem, LB_GETTEXTLEN, LB_GETTEXT, index);
  RECT textInner = text;
  textInner.left += 2;
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &textInner,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
  if (dis->itemState & ODS_FOCUS) DrawFocusRect(dc, &text);
  return true;
}

bool TCheckListBox::SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // The second press of two quick clicks arrives as a double click, and without it here that press
  // would not toggle the box.
  if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK) {
    // The item is selected first, as by any click; a press on its box also toggles it.
    result = CallDefault(wnd, msg, wp, lp);
    // The casts keep the sign, since coordinates may be negative.
    const POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    const LRESULT hit = SendMessageW(wnd, LB_ITEMFROMPOINT, 0, MAKELPARAM(pt.x, pt.y));
    // A nonzero high word means the point lies outside the client area and the index is merely the
    // nearest item.
    if (HIWORD(hit) == 0) {
      const int index = static_cast<int>(LOWORD(hit));
      RECT r{};
      if (SendMessageW(wnd, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)) != LB_ERR &&
          pt.x >= r.left && pt.x < r.left + BoxWidth()) {
        // The default handling has changed the selection in the window; the fields must match
        // before OnClickCheck runs.
        ReadSelection(wnd);
        ToggleClickCheck(index);
      }
    }
    return true;
  }
  if (msg == WM_CHAR && wp == L' ') {
    // A multiple-selection list toggles the focused item, a single one the selected item. With
    // none selected the reply is negative and nothing is toggled.
    const LRESULT index =
        SendMessageW(wnd, MultiSelect ? LB_GETCARETINDEX : LB_GETCURSEL, 0, 0);
    if (index >= 0) ToggleClickCheck(static_cast<int>(index));
    result = 0;
    return true;
  }
  return false;
}

// Combo boxes.

TCustomComboBox::TCustomComboBox(const ClassInfo& cls, TComponent* owner) : TSubclassedControl(cls, owner) {
  TabStop = true;
  Color = kClWindow;
}

int TCustomComboBox::IndexOf(const std::wstring& text) const { return FirstEqual(Lines, text); }

void TCustomComboBox::Loaded() {
  TSubclassedControl::Loaded();
  if (Sorted) {
    const std::vector<size_t> order = SortOrder(Lines);
    if (!order.empty()) {
      Permute(Lines, order);
      ItemIndex = NewIndex(ItemIndex, order);
    }
  }
  // Checked only now because index, text and items may be loaded in any order.
  if (ItemIndex >= static_cast<int64_t>(Lines.size())) ItemIndex = -1;
  if (!IsList() && ItemIndex >= 0 && Caption.empty()) Caption = Lines[static_cast<size_t>(ItemIndex)];
  if (IsList()) {
    // A text stored during loading can be looked up now that the items are present. A text that
    // matches no item is dropped on the next line, as a list style can show only its items.
    if (ItemIndex < 0 && !Caption.empty()) ItemIndex = IndexOf(Caption);
    Caption = ItemIndex >= 0 ? Lines[static_cast<size_t>(ItemIndex)] : std::wstring();
  }
}

void TCustomComboBox::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  className = L"COMBOBOX";
  exStyle = 0;
  style = WS_CHILD | WS_CLIPSIBLINGS | WS_VSCROLL | CBS_AUTOHSCROLL;
  if (TabStop) style |= WS_TABSTOP;
  // Besides 2, the owner-draw styles 3 and 4 also end up here as a drop-down list.
  style |= Style == 0 ? CBS_DROPDOWN : Style == 1 ? CBS_SIMPLE : CBS_DROPDOWNLIST;
  // A simple combo box's list fills its height; an integral list leaves a strip nobody paints.
  if (Style == 1) style |= CBS_NOINTEGRALHEIGHT;
}

void TCustomComboBox::WindowBounds(DWORD style, DWORD exStyle, RECT& bounds) const {
  TControl::WindowBounds(style, exStyle, bounds);
  // A drop-down combo box's window height includes its list.
  if (Style != 1) bounds.bottom += static_cast<LONG>(std::max<int64_t>(DropDownCount, 1) * ItemHeight + 2);
}

void TCustomComboBox::PutItems(HWND wnd) {
  SendMessageW(wnd, CB_RESETCONTENT, 0, 0);
  for (const auto& item : Lines) SendMessageW(wnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  shownItems_ = Lines;
}

void TCustomComboBox::PutSelection(HWND wnd) {
  SendMessageW(wnd, CB_SETCURSEL, static_cast<WPARAM>(ItemIndex), 0);
  if (!IsList()) {
    // Selecting an item replaces the edit's text, so Caption is written afterwards. The index is
    // then read back from the window, whatever the text did to it.
    if (WindowText(wnd) != Caption) SetWindowTextW(wnd, Caption.c_str());
    const LRESULT sel = SendMessageW(wnd, CB_GETCURSEL, 0, 0);
    ItemIndex = sel >= 0 ? sel : -1;
  }
  shownIndex_ = ItemIndex;
  shownText_ = Caption;
}

void TCustomComboBox::InitWindow(HWND wnd) {
  PutItems(wnd);
  if (!IsList()) SendMessageW(wnd, CB_LIMITTEXT, static_cast<WPARAM>(MaxLength > 0 ? MaxLength : 0), 0);
  PutSelection(wnd);
  Subclass(wnd);
}

void TCustomComboBox::SaveWindowState(HWND wnd) {
  Lines = ItemTexts(wnd, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
  shownItems_ = Lines;
  const LRESULT sel = SendMessageW(wnd, CB_GETCURSEL, 0, 0);
  ItemIndex = sel >= 0 && sel < static_cast<LRESULT>(Lines.size()) ? sel : -1;
  if (IsList())
    Caption = ItemIndex >= 0 ? Lines[static_cast<size_t>(ItemIndex)] : std::wstring();
  else
    Caption = WindowText(wnd);
  shownIndex_ = ItemIndex;
  shownText_ = Caption;
}

void TCustomComboBox::UpdateWindowState(HWND wnd) {
  if (Sorted) {
    const std::vector<size_t> order = SortOrder(Lines);
    if (!order.empty()) {
      Permute(Lines, order);
      ItemIndex = NewIndex(ItemIndex, order);
    }
  }
  const bool newItems = Lines != shownItems_;
  if (newItems) PutItems(wnd);
  if (newItems || ItemIndex != shownIndex_ || Caption != shownText_) PutSelection(wnd);
  if (!IsList()) SendMessageW(wnd, CB_LIMITTEXT, static_cast<WPARAM>(MaxLength > 0 ? MaxLength : 0), 0);
  if (StylesDiffer(CBS_SIMPLE | CBS_DROPDOWN | CBS_DROPDOWNLIST)) {
    RecreateHandle();
    // The old window handle must not be used for the sizing below once the window has been
    // recreated.
    return;
  }
  if (Style != 1) {
    // Moving the window to its state's height left no room for the list.
    RECT bounds{};
    // Only the size is taken from these bounds, as the position is left alone by SWP_NOMOVE.
    WindowBounds(0, 0, bounds);
    SetWindowPos(wnd, nullptr, 0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

std::wstring TCustomComboBox::Text() const {
  if (!HandleAllocated()) return Caption;
  if (!IsList()) return WindowText(Handle());
  const LRESULT sel = SendMessageW(Handle(), CB_GETCURSEL, 0, 0);
  return sel >= 0 ? ItemText(Handle(), CB_GETLBTEXTLEN, CB_GETLBTEXT, static_cast<int>(sel)) : std::wstring();
}

void TCustomComboBox::SetText(const std::wstring& text) {
  if (Loading) {
    Caption = text;  // the items may come later
    return;
  }
  // Brings items and shown copies in line with the window before the text is looked up in them.
  if (HandleAllocated()) SaveWindowState(Handle());
  if (IsList()) {
    ItemIndex = IndexOf(text);
    Caption = ItemIndex >= 0 ? Lines[static_cast<size_t>(ItemIndex)] : std::wstring();
  } else {
    Caption = text;
  }
  if (HandleAllocated()) PutSelection(Handle());
}

int64_t TCustomComboBox::CurrentItemIndex() const {
  if (!HandleAllocated()) return ItemIndex;
  const LRESULT sel = SendMessageW(Handle(), CB_GETCURSEL, 0, 0);
  return sel >= 0 ? sel : -1;
}

void TCustomComboBox::SetItemIndex(int64_t index) {
  if (HandleAllocated()) SaveWindowState(Handle());
  if (index < -1 || index >= static_cast<int64_t>(Lines.size())) index = -1;
  ItemIndex = index;
  // No item leaves no text, also in an edit field (the system clears it).
  Caption = index >= 0 ? Lines[static_cast<size_t>(index)] : std::wstring();
  if (HandleAllocated()) PutSelection(Handle());
}

bool TCustomComboBox::ControlNotify(UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
  if (msg != WM_COMMAND || !HandleAllocated()) return false;
  const UINT code = HIWORD(wp);
  HWND wnd = Handle();
  if (code == CBN_EDITCHANGE) {
    Caption = WindowText(wnd);
    const LRESULT sel = SendMessageW(wnd, CB_GETCURSEL, 0, 0);
    ItemIndex = sel >= 0 ? sel : -1;
    // The shown copies follow too, so a later UpdateWindowState does not take the user's typing
    // for a change to be written back.
    shownIndex_ = ItemIndex;
    shownText_ = Caption;
    Fire(L"OnChange");
    result = 0;
    return true;
  }
  if (code == CBN_SELCHANGE) {
    // The edit shows the new item only after this notification: take its text from the list.
    const LRESULT sel = SendMessageW(wnd, CB_GETCURSEL, 0, 0);
    ItemIndex = sel >= 0 ? sel : -1;
    if (ItemIndex >= 0) Caption = ItemText(wnd, CB_GETLBTEXTLEN, CB_GETLBTEXT, static_cast<int>(ItemIndex));
    shownIndex_ = ItemIndex;
    shownText_ = Caption;
    Fire(L"OnClick");
    // The class library's OnSelect replaces OnChange for a selection when it is set.
    auto it = Events.find(L"OnSelect");
    Fire(it != Events.end() && it->second ? L"OnSelect" : L"OnChange");
    result = 0;
    return true;
  }
  return false;
}

// Class rows.

using namespace props;

namespace {

// Builds the Text row from a class's own getter and setter. The casts are unchecked, so the row
// may only be given to a registered class whose created objects are of type C.
template <class C>
PropInfo TextProp(std::wstring (C::*get)() const, void (C::*set)(const std::wstring&)) {
  PropInfo p;
  p.Name = L"Text";
  p.Kind = PropKind::String;
  p.GetStr = [get](const TComponent& c) { return (static_cast<const C&>(c).*get)(); };
  p.SetStr = [set](TComponent& c, const std::wstring& v) { (static_cast<C&>(c).*set)(v); };
  return p;
}

// ItemIndex reads the window while there is one; while loading the items may come later.
template <class C>
PropInfo ItemIndexProp() {
  PropInfo p;
  p.Name = L"ItemIndex";
  p.Kind = PropKind::Integer;
  p.GetOrd = [](const TComponent& c) { return static_cast<const C&>(c).CurrentItemIndex(); };
  p.SetOrd = [](TComponent& c, int64_t v) {
    auto& ctl = static_cast<C&>(c);
    // During loading the number is stored as it is, because SetItemIndex would turn an index
    // beyond the items loaded so far into -1.
    if (ctl.Loading)
      ctl.ItemIndex = v;
    else
      ctl.SetItemIndex(v);
  };
  return p;
}

}  // namespace

void RegisterStdCtrlsClasses(ClassRegistry& r) {
  using K = PropKind;
  // Both base classes must be registered before this call. The references stay in use across the
  // later Add calls, which relies on the registry keeping its entries in place.
  ClassInfo& win = *r.FindMutable(L"TWinControl");
  ClassInfo& customEdit = *r.FindMutable(L"TCustomEdit");

  ClassInfo& customMask = r.Add(L"TCustomMaskEdit", &customEdit);
  customMask.Props = {TextProp<TMaskEdit>(&TMaskEdit::Text, &TMaskEdit::SetText)};
  ClassInfo& mask = r.Add(L"TMaskEdit", &customMask, Make<TMaskEdit>());
  {
    PropInfo editMask = Str(L"EditMask", &TControl::EditMask);
    // Replaces the plain field setter, which would not rebuild the parsed mask; SetEditMask does
    // that and lays the current text out again.
    editMask.SetStr = [](TComponent& c, const std::wstring& v) { static_cast<TMaskEdit&>(c).SetEditMask(v); };
    mask.Props = {editMask};
  }

  // Registered without a Make entry, so it serves as an ancestor that carries the shared
  // properties for TMemo and the rich edits.
  ClassInfo& customMemo = r.Add(L"TCustomMemo", &customEdit);
  customMemo.Props = {StringsProp(L"Lines.Strings", &TControl::Lines),
                      Ord(L"ScrollBars", K::Enum, &TControl::ScrollBars, &kScrollBars),
                      Ord(L"WordWrap", K::Boolean, &TControl::WordWrap),
                      Ord(L"Alignment", K::Enum, &TControl::Alignment, &kAlignment),
                      Ord(L"WantReturns", K::Boolean, &TCustomMemo::WantReturns),
                      Ord(L"WantTabs", K::Boolean, &TCustomMemo::WantTabs),
                      TextProp<TCustomMemo>(&TCustomMemo::Text, &TCustomMemo::SetText)};
  r.Add(L"TMemo", &customMemo, Make<TMemo>());
  ClassInfo& customRich = r.Add(L"TCustomRichEdit", &customMemo);
  customRich.Props = {Ord(L"PlainText", K::Boolean, &TRichEdit::PlainText)};
  r.Add(L"TRichEdit", &customRich, Make<TRichEdit>());

  ClassInfo& customList = r.Add(L"TCustomListBox", &win);
  customList.Props = {StringsProp(L"Items.Strings", &TControl::Lines),
                      ItemIndexProp<TCustomListBox>(),
                      Ord(L"MultiSelect", K::Boolean, &TCustomListBox::MultiSelect),
                      Ord(L"ExtendedSelect", K::Boolean, &TCustomListBox::ExtendedSelect),
                      Ord(L"Sorted", K::Boolean, &TCustomListBox::Sorted),
                      Ord(L"Columns", K::Integer, &TCustomListBox::Columns),
                      Ord(L"IntegralHeight", K::Boolean, &TCustomListBox::IntegralHeight),
                      Ord(L"ItemHeight", K::Integer, &TCustomListBox::ItemHeight)};
  r.Add(L"TListBox", &customList, Make<TListBox>());
  ClassInfo& customCheckList = r.Add(L"TCustomCheckListBox", &customList);
  customCheckList.Props = {Ord(L"AllowGrayed", K::Boolean, &TCheckListBox::AllowGrayed), Event(L"OnClickCheck")};
  r.Add(L"TCheckListBox", &customCheckList, Make<TCheckListBox>());

  // The position of a name is its Style number, so the order must match the tests on Style in
  // StyleFor. The list is static because the property row is given its address.
  static const Names kComboStyle = {L"csDropDown", L"csSimple", L"csDropDownList", L"csOwnerDrawFixed",
                                    L"csOwnerDrawVariable"};
  ClassInfo& customCombo = r.Add(L"TCustomComboBox", &win);
  customCombo.Props = {TextProp<TCustomComboBox>(&TCustomComboBox::Text, &TCustomComboBox::SetText),
                       StringsProp(L"Items.Strings", &TControl::Lines),
                       ItemIndexProp<TCustomComboBox>(),
                       Event(L"OnChange"),
                       Ord(L"Style", K::Enum, &TControl::Style, &kComboStyle),
                       Ord(L"Sorted", K::Boolean, &TCustomComboBox::Sorted),
                       Ord(L"DropDownCount", K::Integer, &TCustomComboBox::DropDownCount),
                       Ord(L"ItemHeight", K::Integer, &TCustomComboBox::ItemHeight),
                       Ord(L"MaxLength", K::Integer, &TControl::MaxLength),
                       Event(L"OnSelect")};
  r.Add(L"TComboBox", &customCombo, Make<TComboBox>());
}

}  // namespace zov
