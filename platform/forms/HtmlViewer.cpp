/*
 * Shows an HTML page in a scrolling control with links, text selection and copying. Loading parses
 * the text and hands it to Show, which resets the page's state, reads its local pictures and lays
 * it out. Painting, hit tests and scrolling then share that layout, whose coordinates differ from
 * the window's by scrollY_. layoutWidth_ holds the width the layout was made for; setting it to -1
 * makes the next Layout call rebuild it. Names found in a page are expanded to local paths before
 * anything is opened, and reading goes through a replaceable service.
 */
#include "platform/forms/HtmlViewer.h"

#include <algorithm>
#include <cwctype>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/ClassBuilder.h"
#include "platform/html/HtmlParser.h"

namespace zov {

namespace {

// A page or a picture is read no further than this: the pages setups show are small.
constexpr size_t kMaxPageBytes = 8 * 1024 * 1024;
constexpr size_t kMaxPictureBytes = 16 * 1024 * 1024;
constexpr size_t kMaxPictures = 256;
// What one page's pictures may take, read and decoded together: many large pictures on one
// page would otherwise hold gigabytes. Pictures past it show as empty frames.
constexpr size_t kPagePictureBudget = size_t{128} * 1024 * 1024;
// Pixels for one scroll bar line, one arrow key or one drag step past the edge; a full wheel notch
// moves three of them.
constexpr int kLineStep = 16;

THtmlViewerServices DefaultServices() {
  THtmlViewerServices s;
  s.ReadFile = [](const std::wstring& path, size_t limit, std::string& bytes) {
    return ReadFilePrefix(path, limit, bytes);
  };
  return s;
}

bool ReadLimited(const std::wstring& path, std::string& bytes, size_t limit) {
  const auto& read = HtmlViewerServices().ReadFile;
  if (!read || !read(path, limit, bytes)) return false;
  // The reader can be replaced, so its result is cut here too, however much it returned.
  if (bytes.size() > limit) bytes.resize(limit);
  return true;
}

bool IsUncPath(const std::wstring& path) {
  return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// A page that names no character set is read in the code page of the viewer's font charset.
UINT CodePageOfFontCharset(int64_t charset) {
  // The default charset names no particular code page, and a value outside one byte is no charset;
  // both fall back to the system's ANSI code page.
  if (charset == DEFAULT_CHARSET || charset < 0 || charset > 255) return CP_ACP;
  CHARSETINFO info{};
  // With TCI_SRCCHARSET the first argument carries the charset value itself in the pointer, not
  // the address of one.
  if (TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(charset)), &info, TCI_SRCCHARSET))
    return info.ciACP;
  return CP_ACP;
}

// Lets plain text pass through the HTML parser unchanged in meaning. Carriage returns are dropped
// and line feeds become breaks, so a CR LF pair gives one break, not two.
std::wstring HtmlEscaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'<') out += L"&lt;";
    else if (c == L'>') out += L"&gt;";
    else if (c == L'&') out += L"&amp;";
    else if (c == L'\n') out += L"<br>";
    else if (c != L'\r') out.push_back(c);
  }
  return out;
}

// Walks the tree depth first, so the sources come in document order and repeats are kept.
// LoadImages skips the repeats, and this order decides which pictures get the page's budget first.
void CollectImageSources(const THtmlNode& node, std::vector<std::wstring>& out) {
  for (const auto& child : node.Children) {
    if (child->IsText) continue;
    if (child->Tag == L"img")
      if (const std::wstring* src = child->Attribute(L"src"); src && !src->empty()) out.push_back(*src);
    CollectImageSources(*child, out);
  }
}

}  // namespace

// Returns a reference to the one shared set, built on first use, so assigning to its members
// changes how every viewer reads files.
THtmlViewerServices& HtmlViewerServices() {
  static THtmlViewerServices services = DefaultServices();
  return services;
}

void ResetHtmlViewerServices() { HtmlViewerServices() = DefaultServices(); }

// Gives the full local path for a name written in a page, or an empty string when it is refused.
// For example "C|/docs/a%20b.htm" becomes "C:\docs\a b.htm". A relative name is joined directly to
// the folder, which must therefore end with a backslash.
std::wstring ExpandHtmlFileName(const std::wstring& name, const std::wstring& folder) {
  std::wstring path = Trim(name);
  // The longest prefix goes first: the shorter ones match the same text and would leave slashes in
  // front of the drive, which the later check takes for a network path.
  if (StartsText(L"file:///", path)) path.erase(0, 8);
  else if (StartsText(L"file://", path)) path.erase(0, 7);
  else if (StartsText(L"file:", path)) path.erase(0, 5);
  // Any other scheme is no file ("C:" is a drive).
  const size_t colon = path.find(L':');
  // "mailto:someone" has its first colon at index 6 and is refused; in "C:\a.htm" it is at index
  // 1.
  if (colon != std::wstring::npos && colon != 1) return {};
  std::wstring decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    // Both digits must exist and be hexadecimal, otherwise the percent sign stays as ordinary
    // text. "%41" gives 4 * 16 + 1 = 65, the letter A.
    if (path[i] == L'%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 && HexValue(path[i + 2]) >= 0) {
      decoded.push_back(static_cast<wchar_t>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2])));
      i += 2;
      continue;
    }
    decoded.push_back(path[i] == L'/' ? L'\\' : path[i] == L'|' ? L':' : path[i]);
  }
  // Tested after decoding, so a network name whose backslashes were written as "%5C" is refused as
  // well.
  if (decoded.empty() || IsUncPath(decoded)) return {};
  const bool absolute = (decoded.size() >= 2 && decoded[1] == L':') || decoded[0] == L'\\';
  if (!absolute) {
    if (folder.empty()) return {};
    decoded = folder + decoded;
  }
  // The first call returns the size with the terminating null, the second the length without it. A
  // second result that is not smaller than the first means the path did not fit, and the name is
  // refused.
  const DWORD needed = GetFullPathNameW(decoded.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(decoded.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return {};
  full.resize(written);
  // The full form of a name can still lead to another machine ("\\?\UNC\...", a drive-relative
  // "\\" after folding).
  if (IsUncPath(full) || StartsText(L"\\\\?\\UNC\\", full)) return {};
  return full;
}

THtmlViewer::THtmlViewer(const ClassInfo& cls, TComponent* owner)
    : TControl(cls, owner), measurer_(std::make_unique<TGdiHtmlMeasurer>()) {
  TabStop = true;
  Color = DefBackground;
}

// The handle is dropped here, while this class's members and overrides still exist; from the base
// destructor virtual calls would no longer reach them.
THtmlViewer::~THtmlViewer() { DropHandle(); }

void THtmlViewer::Loaded() {
  TControl::Loaded();
  layoutWidth_ = -1;
}

void THtmlViewer::PropertyChanged() {
  // Fonts, margins or colours may have changed, so the layout is marked stale before the base
  // class reacts to the change.
  layoutWidth_ = -1;
  TControl::PropertyChanged();
}

std::wstring THtmlViewer::ExpandFileName(const std::wstring& name) const {
  // The page's own folder; a page from text resolves against the folder it was given.
  return ExpandHtmlFileName(name, folder_);
}

bool THtmlViewer::LoadFromFile(const std::wstring& path) {
  std::string bytes;
  // A failed read returns before Show, so the page already on display stays. A file over the limit
  // is shown as far as it was read.
  if (!ReadLimited(path, bytes, kMaxPageBytes)) return false;
  Show(ParseHtml(DecodeHtmlBytes(bytes, CodePageOfFontCharset(Font.Charset))), path, ExtractFilePath(path));
  return true;
}

void THtmlViewer::LoadFromString(const std::wstring& html, const std::wstring& folder) {
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\') base.push_back(L'\\');
  Show(ParseHtml(html), L"", base);
}

// Both loaders end here. The folder must be set before LoadImages, which resolves names against
// it, and the pictures must be there before Relayout, which asks for their sizes. Link indexes and
// selection positions refer to the old layout, so they are cleared with it.
void THtmlViewer::Show(THtmlDocument document, const std::wstring& file, const std::wstring& folder) {
  document_ = std::move(document);
  currentFile_ = file;
  folder_ = folder;
  hasPage_ = true;
  scrollY_ = 0;
  hotLink_ = pressedLink_ = -1;
  hasSelection_ = selecting_ = false;
  LoadImages();
  layoutWidth_ = -1;
  if (HandleAllocated()) {
    SetWindowTextW(Handle(), WindowCaption().c_str());
    Relayout();
    InvalidateRect(Handle(), nullptr, FALSE);
  }
  // Fired last, when the page is complete, because a handler may load another page and so run this
  // method again.
  if (document_.HasRefresh) {
    EventDelay = document_.RefreshDelay;
    EventUrl = document_.RefreshUrl;
    Fire(L"OnMetaRefresh");
  }
}

void THtmlViewer::LoadImages() {
  images_.clear();
  std::vector<std::wstring> sources;
  CollectImageSources(document_.Root, sources);
  size_t budget = kPagePictureBudget;
  for (const std::wstring& src : sources) {
    if (images_.size() >= kMaxPictures) break;
    // The key is the source as the page writes it, so one file under two spellings is read and
    // charged twice.
    if (images_.count(src)) continue;
    Bitmap32 bitmap;
    const std::wstring path = ExpandFileName(src);
    std::string bytes;
    // Only local pictures: a picture that cannot be read or decoded shows as an empty frame.
    if (!path.empty() && budget > 0 && ReadLimited(path, bytes, std::min(kMaxPictureBytes, budget))) {
      DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bitmap);
      // The file's bytes and its decoded pixels both count. A file of 1,000,000 bytes with 4000 by
      // 3000 pixels costs 49,000,000, so two such pictures fit the page's budget and a third does
      // not.
      const size_t cost = bytes.size() + bitmap.Pixels.size() * sizeof(uint32_t);
      if (cost > budget) {
        bitmap = {};
        // One picture over the budget ends reading for the rest of the page, even for smaller ones
        // that would have fitted.
        budget = 0;
      } else {
        budget -= cost;
      }
    }
    // Stored even when empty, so a repeated source is not tried again and failures count toward
    // kMaxPictures too.
    images_.emplace(src, std::move(bitmap));
  }
}

THtmlLayoutOptions THtmlViewer::Options() const {
  THtmlLayoutOptions o;
  o.BaseFont.Face = DefFontName.empty() ? L"Times New Roman" : DefFontName;
  // Points to pixels at 96 per inch: 12 points give 16. Clamping first keeps the product small
  // whatever the property holds.
  o.BaseFont.Size = static_cast<int>(std::clamp<int64_t>(DefFontSize, 1, 72) * 96 / 72);
  o.MonoFace = DefPreFontName.empty() ? L"Courier New" : DefPreFontName;
  o.TextColor = ColorToRGB(DefFontColor);
  o.Background = ColorToRGB(DefBackground);
  o.LinkColor = ColorToRGB(DefHotSpotColor);
  o.MarginWidth = static_cast<int>(std::clamp<int64_t>(MarginWidth, 0, 200));
  o.MarginHeight = static_cast<int>(std::clamp<int64_t>(MarginHeight, 0, 200));
  return o;
}

int THtmlViewer::ClientWidthNow() const {
  if (HandleAllocated()) {
    RECT r{};
    GetClientRect(Handle(), &r);
    return r.right - r.left;
  }
  // Without a window the client width is estimated from the control's width less the scroll bar
  // and 4 pixels for the border: 300 with a 17-pixel bar gives 279. InitWindow lays out again with
  // the real width.
  return static_cast<int>(std::max<int64_t>(Width - GetSystemMetrics(SM_CXVSCROLL) - 4, 1));
}

int THtmlViewer::ClientHeightNow() const {
  if (HandleAllocated()) {
    RECT r{};
    GetClientRect(Handle(), &r);
    return r.bottom - r.top;
  }
  return static_cast<int>(std::max<int64_t>(Height - 4, 1));
}

// Call this before using layout_ directly, as it rebuilds a stale layout. The reference is to the
// member itself, so a later Relayout changes what it shows.
const THtmlLayout& THtmlViewer::Layout() {
  if (layoutWidth_ != ClientWidthNow()) Relayout();
  return layout_;
}

void THtmlViewer::Relayout() {
  measurer_->SetCharset(static_cast<BYTE>(Font.Charset));
  const int width = ClientWidthNow();
  if (!hasPage_ && shownCaption_ != Caption) {
    // Without a page the caption (a placeholder) shows as plain text.
    document_ = ParseHtml(HtmlEscaped(Caption));
    shownCaption_ = Caption;
  }
  // False for a picture that is unknown or could not be decoded; the width and height are then
  // left untouched.
  const THtmlImageSize sizes = [this](const std::wstring& src, int& w, int& h) {
    const auto it = images_.find(src);
    if (it == images_.end() || it->second.Empty()) return false;
    w = it->second.Width, h = it->second.Height;
    return true;
  };
  layout_ = LayoutHtml(document_, width, *measurer_, sizes, Options());
  layoutWidth_ = width;
  UpdateScrollBar();
}

void THtmlViewer::UpdateScrollBar() {
  const int page = ClientHeightNow();
  // A page 1000 high in a window 300 high scrolls from 0 to 700, and one that fits stays at 0.
  // This runs without a window too, so scrollY_ keeps to the range of the layout last made.
  scrollY_ = std::clamp(scrollY_, 0, std::max(layout_.Height - page, 0));
  if (!HandleAllocated()) return;
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  // SIF_DISABLENOSCROLL greys the bar instead of hiding it when the page fits. Hiding it would
  // widen the client area and call for yet another layout.
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  si.nMin = 0;
  // The range includes its last value, so a height of 1000 gives 999. With a page of 300 the thumb
  // then stops at 999 - 300 + 1 = 700, the same limit as the clamp above.
  si.nMax = std::max(layout_.Height - 1, 0);
  si.nPage = static_cast<UINT>(std::max(page, 0));
  si.nPos = scrollY_;
  SetScrollInfo(Handle(), SB_VERT, &si, TRUE);
}

// Takes any value: the layout is brought up to date first, then UpdateScrollBar clamps to its
// height. Callers can pass targets past either end, and nothing is repainted when the position
// stays the same.
void THtmlViewer::SetScrollY(int y) {
  (void)Layout();
  const int old = scrollY_;
  scrollY_ = y;
  UpdateScrollBar();
  if (HandleAllocated() && old != scrollY_) InvalidateRect(Handle(), nullptr, FALSE);
}

bool THtmlViewer::ScrollToAnchor(const std::wstring& name) {
  for (const THtmlAnchor& a : Layout().Anchors)
    if (a.Name == name) {
      SetScrollY(a.Y);
      return true;
    }
  return false;
}

// The link's first rectangle in client coordinates, which may lie outside the visible part; empty
// for an index out of range or a link without rectangles.
RECT THtmlViewer::LinkRect(int link) {
  const THtmlLayout& l = Layout();
  if (link < 0 || static_cast<size_t>(link) >= l.Links.size() || l.Links[static_cast<size_t>(link)].Rects.empty())
    return {};
  RECT r = l.Links[static_cast<size_t>(link)].Rects.front();
  OffsetRect(&r, 0, -scrollY_);
  return r;
}

void THtmlViewer::ClickLink(const std::wstring& href) {
  EventLink = href;
  // Cleared before each event, so a handler must set it anew to keep the viewer from following the
  // link.
  EventHandled = false;
  Fire(L"OnHotSpotClick");
  if (EventHandled) return;
  const size_t hash = href.find(L'#');
  // "a.htm#top" splits into "a.htm" and "top". Without a hash the position is npos and substr
  // takes the whole text.
  const std::wstring file = href.substr(0, hash);
  const std::wstring anchor = hash == std::wstring::npos ? L"" : href.substr(hash + 1);
  if (Trim(file).empty()) {
    if (!anchor.empty()) ScrollToAnchor(anchor);
    return;
  }
  // Only pages of this machine are followed; a link to the network stays a link.
  const std::wstring path = ExpandFileName(file);
  if (path.empty()) return;
  // Without a dot the search gives npos, which min turns into the path's length; the extension is
  // then empty and the link is not followed.
  const std::wstring ext = LowerCase(path.substr(std::min(path.find_last_of(L'.'), path.size())));
  if (ext != L".htm" && ext != L".html" && ext != L".txt") return;
  // A link into the page already shown only scrolls. When another page cannot be read, the present
  // one stays where it is.
  if (path != currentFile_ && !LoadFromFile(path)) return;
  if (!anchor.empty()) ScrollToAnchor(anchor);
}

std::wstring THtmlViewer::SelectedText() const {
  if (!hasSelection_) return {};
  // A selection dragged upwards has its focus before its anchor, so the two are put in order
  // first.
  const THtmlTextPosition a = std::min(anchor_, focus_), b = std::max(anchor_, focus_);
  return layout_.TextBetween(a.Run, a.Char, b.Run, b.Char);
}

void THtmlViewer::SelectAll() {
  (void)Layout();
  if (layout_.Runs.empty()) return;
  anchor_ = {0, 0};
  // The end position lies after the last character, so its index is the length of the last run.
  focus_ = {layout_.Runs.size() - 1, layout_.Runs.back().Text.size()};
  hasSelection_ = true;
  if (HandleAllocated()) InvalidateRect(Handle(), nullptr, FALSE);
}

void THtmlViewer::ClearSelection() {
  hasSelection_ = false;
  if (HandleAllocated()) InvalidateRect(Handle(), nullptr, FALSE);
}

bool THtmlViewer::CopyToClipboard() const {
  const std::wstring text = SelectedText();
  if (text.empty()) return false;
  if (!OpenClipboard(HandleAllocated() ? Handle() : nullptr)) return false;
  bool done = false;
  EmptyClipboard();
  // One character more for the terminating null that CF_UNICODETEXT requires.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(memory)) {
      memcpy(p, text.c_str(), bytes);
      GlobalUnlock(memory);
      done = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    }
    // Once SetClipboardData succeeds the system owns the memory; it is freed here only when that
    // did not happen.
    if (!done) GlobalFree(memory);
  }
  CloseClipboard();
  return done;
}

void THtmlViewer::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  TControl::StyleFor(style, exStyle, className);
  style |= WS_VSCROLL | WS_TABSTOP;
  style &= ~static_cast<DWORD>(WS_CLIPCHILDREN);
  if (BorderStyle != 0) exStyle |= WS_EX_CLIENTEDGE;
}

std::wstring THtmlViewer::WindowCaption() const { return hasPage_ ? document_.Title : Caption; }

// Nothing is taken back from the window: its text comes from WindowCaption and its scroll position
// is kept in scrollY_.
void THtmlViewer::SaveWindowState(HWND) {}

void THtmlViewer::InitWindow(HWND) {
  // An earlier layout may rest on the estimated width, and the new window's scroll bar has not
  // been set yet.
  layoutWidth_ = -1;
  Relayout();
}

void THtmlViewer::UpdateWindowState(HWND wnd) {
  const std::wstring text = WindowCaption();
  if (WindowText(wnd) != text) SetWindowTextW(wnd, text.c_str());
  Relayout();
}

void THtmlViewer::Paint(HDC target, const RECT& client) {
  (void)Layout();
  // Drawn off screen first: a page of many runs would flicker.
  const int w = std::max<int>(client.right - client.left, 1), h = std::max<int>(client.bottom - client.top, 1);
  HDC dc = CreateCompatibleDC(target);
  HBITMAP bitmap = CreateCompatibleBitmap(target, w, h);
  if (!dc || !bitmap) {
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    return;
  }
  HGDIOBJ old = SelectObject(dc, bitmap);
  THtmlPaintState state;
  // Moving the origin up by scrollY_ brings the visible part of the page into the bitmap.
  state.Origin = {0, -scrollY_};
  state.HasSelection = hasSelection_;
  state.SelectionStart = std::min(anchor_, focus_);
  state.SelectionEnd = std::max(anchor_, focus_);
  state.HotLink = hotLink_;
  state.HotColor = GetSysColor(COLOR_HOTLIGHT);
  state.Image = [this](const std::wstring& src) -> const Bitmap32* {
    const auto it = images_.find(src);
    return it == images_.end() ? nullptr : &it->second;
  };
  const RECT area{0, 0, w, h};
  PaintHtmlLayout(dc, area, layout_, *measurer_, state);
  if (!Enabled) {
    // A disabled viewer greys its page as the class library's does.
    const RECT all = area;
    HBRUSH brush = GetSysColorBrush(COLOR_GRAYTEXT);
    FrameRect(dc, &all, brush);
  }
  BitBlt(target, client.left, client.top, w, h, dc, 0, 0, SRCCOPY);
  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

void THtmlViewer::SetHotLink(int link) {
  if (link == hotLink_) return;
  hotLink_ = link;
  if (HandleAllocated()) InvalidateRect(Handle(), nullptr, FALSE);
}

void THtmlViewer::MouseDownAt(POINT client) {
  const POINT page{client.x, client.y + scrollY_};
  pressPoint_ = client;
  dragged_ = false;
  pressedLink_ = Layout().LinkAt(page);
  selecting_ = true;
  // Anchor and focus start at the same place, an empty selection that MouseMoveAt extends. The
  // Layout call above has already made layout_ current for this.
  anchor_ = focus_ = HtmlTextPositionAt(layout_, page, *measurer_);
  if (hasSelection_) ClearSelection();
  if (HandleAllocated()) {
    SetFocus(Handle());
    // With the mouse captured, moves and the release still arrive when the pointer leaves the
    // window.
    SetCapture(Handle());
  }
}

void THtmlViewer::MouseMoveAt(POINT client, bool dragging) {
  const POINT page{client.x, client.y + scrollY_};
  if (!dragging || !selecting_) {
    SetHotLink(Layout().LinkAt(page));
    return;
  }
  // Small movements still count as a click: 2 across and 1 down does not start a drag, 2 and 2
  // does. Once set, the flag stays until the next press, even if the pointer returns.
  if (std::abs(client.x - pressPoint_.x) + std::abs(client.y - pressPoint_.y) > 3) dragged_ = true;
  if (!dragged_) return;
  // Dragging past the top or the bottom scrolls.
  const int height = ClientHeightNow();
  if (client.y < 0) SetScrollY(scrollY_ - kLineStep);
  if (client.y > height) SetScrollY(scrollY_ + kLineStep);
  // Uses scrollY_ as it is after the scrolling above, so the selection reaches the text now under
  // the pointer.
  focus_ = HtmlTextPositionAt(layout_, {client.x, client.y + scrollY_}, *measurer_);
  hasSelection_ = focus_ != anchor_;
  if (HandleAllocated()) InvalidateRect(Handle(), nullptr, FALSE);
}

void THtmlViewer::MouseUpAt(POINT client) {
  // Taken before the capture goes: releasing it reports the end of the press.
  const bool wasSelecting = selecting_;
  const int pressed = pressedLink_;
  selecting_ = false;
  pressedLink_ = -1;
  if (HandleAllocated() && GetCapture() == Handle()) ReleaseCapture();
  if (!wasSelecting) return;
  const int link = Layout().LinkAt({client.x, client.y + scrollY_});
  // A link is followed only when press and release hit the same one with no drag between, so
  // selecting text inside a link does not open it.
  if (!dragged_ && link >= 0 && link == pressed) ClickLink(layout_.Links[static_cast<size_t>(link)].Href);
}

void THtmlViewer::PaintWindow(HWND wnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(wnd, &ps);
  RECT client{};
  GetClientRect(wnd, &client);
  Paint(dc, client);
  EndPaint(wnd, &ps);
}

// Where a scroll bar request (WM_VSCROLL's code) moves the page to.
int THtmlViewer::ScrollTarget(HWND wnd, WPARAM request) const {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  GetScrollInfo(wnd, SB_VERT, &si);
  int y = scrollY_;
  const int page = ClientHeightNow();
  switch (LOWORD(request)) {
    case SB_LINEUP: y -= kLineStep; break;
    case SB_LINEDOWN: y += kLineStep; break;
    // A page step keeps one line of the old view: a window 300 high moves 284. In a very low
    // window it still moves one line.
    case SB_PAGEUP: y -= std::max(page - kLineStep, kLineStep); break;
    case SB_PAGEDOWN: y += std::max(page - kLineStep, kLineStep); break;
    case SB_THUMBTRACK:
    // The message itself carries only 16 bits of the thumb's position; nTrackPos has all 32, which
    // long pages need.
    case SB_THUMBPOSITION: y = si.nTrackPos; break;
    case SB_TOP: y = 0; break;
    case SB_BOTTOM: y = layout_.Height; break;
    default: break;
  }
  return y;
}

// Scrolling, copying and selecting by key; false for a key the viewer leaves alone.
bool THtmlViewer::KeyDown(WPARAM key) {
  // The high bit marks a key that is down, which makes the short value negative.
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const int page = ClientHeightNow();
  switch (key) {
    case VK_UP: SetScrollY(scrollY_ - kLineStep); break;
    case VK_DOWN: SetScrollY(scrollY_ + kLineStep); break;
    case VK_PRIOR: SetScrollY(scrollY_ - std::max(page - kLineStep, kLineStep)); break;
    case VK_NEXT: SetScrollY(scrollY_ + std::max(page - kLineStep, kLineStep)); break;
    case VK_HOME: if (control) SetScrollY(0); break;
    case VK_END: if (control) SetScrollY(layout_.Height); break;
    case 'C':
    case VK_INSERT:
      if (control) CopyToClipboard();
      break;
    case 'A':
      if (control) SelectAll();
      break;
    default: return false;
  }
  return true;
}

void THtmlViewer::MouseMoveMessage(HWND wnd, POINT at, WPARAM keys) {
  // Windows reports the pointer leaving only once per request. WM_MOUSELEAVE clears the flag, and
  // the next move asks again.
  if (!tracking_) {
    TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, wnd, 0};
    tracking_ = TrackMouseEvent(&tme) != FALSE;
  }
  MouseMoveAt(at, (keys & MK_LBUTTON) != 0);
}

// The hand over a link, the text cursor elsewhere in the page; false outside the client area.
bool THtmlViewer::SetCursorOverLink(HWND wnd, LPARAM hit) {
  if (LOWORD(hit) != HTCLIENT) return false;
  POINT pt{};
  GetCursorPos(&pt);
  ScreenToClient(wnd, &pt);
  const bool overLink = Layout().LinkAt({pt.x, pt.y + scrollY_}) >= 0;
  SetCursor(LoadCursorW(nullptr, overLink ? IDC_HAND : IDC_IBEAM));
  return true;
}

bool THtmlViewer::WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // Coordinates are signed: with the mouse captured, a point 5 pixels left of the window would
  // otherwise read as 65531.
  const POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  switch (msg) {
    case WM_ERASEBKGND:
      // Reported as erased without drawing, because Paint covers the whole client area and erasing
      // first would flicker.
      result = 1;
      return true;
    case WM_PAINT:
      PaintWindow(wnd);
      result = 0;
      return true;
    case WM_SIZE:
      // Lines break by width, so a change of height alone only needs the scroll range and position
      // fitted again.
      if (layoutWidth_ != LOWORD(lp)) Relayout();
      else UpdateScrollBar();
      InvalidateRect(wnd, nullptr, FALSE);
      return false;
    case WM_VSCROLL:
      SetScrollY(ScrollTarget(wnd, wp));
      result = 0;
      return true;
    case WM_MOUSEWHEEL: {
      const int delta = GET_WHEEL_DELTA_WPARAM(wp);
      // One notch of 120 moves 48 pixels. Multiplying before dividing keeps the small steps of
      // fine wheels: 30 moves 12.
      SetScrollY(scrollY_ - delta * 3 * kLineStep / WHEEL_DELTA);
      result = 0;
      return true;
    }
    case WM_GETDLGCODE:
      // Without this a dialog would use the arrow keys to move between its controls.
      result = DLGC_WANTARROWS | DLGC_WANTCHARS;
      return true;
    case WM_KEYDOWN:
      if (!KeyDown(wp)) return false;
      result = 0;
      return true;
    case WM_CHAR:
      // Ctrl+C and Ctrl+A arrive as control characters too: nothing more to do with them.
      if (wp == 3 || wp == 1) {
        result = 0;
        return true;
      }
      return false;
    case WM_COPY:
      CopyToClipboard();
      result = 0;
      return true;
    case WM_LBUTTONDOWN:
      MouseDownAt(at);
      result = 0;
      return true;
    case WM_LBUTTONDBLCLK:
      result = 0;
      return true;
    case WM_MOUSEMOVE:
      MouseMoveMessage(wnd, at, wp);
      result = 0;
      return true;
    case WM_MOUSELEAVE:
      tracking_ = false;
      if (!selecting_) SetHotLink(-1);
      result = 0;
      return true;
    case WM_LBUTTONUP:
      MouseUpAt(at);
      result = 0;
      return true;
    case WM_CAPTURECHANGED:
      // Another window took the capture, or it was released, so the press is over and no link is
      // followed. MouseUpAt has copied both values before its own release leads here.
      if (reinterpret_cast<HWND>(lp) != wnd) selecting_ = false, pressedLink_ = -1;
      return false;
    case WM_SETCURSOR:
      if (!SetCursorOverLink(wnd, lp)) return false;
      result = TRUE;
      return true;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(wnd, nullptr, FALSE);
      return false;
    default: return false;
  }
}

// The base class must be registered already, as its ClassInfo is passed in. The two event names
// must match the ones that ClickLink and Show pass to Fire.
void RegisterHtmlViewerClass(ClassRegistry& r, const ClassInfo& customControl) {
  using namespace props;
  using K = PropKind;
  ClassInfo& viewer = r.Add(L"THtmlViewer", &customControl, Make<THtmlViewer>());
  viewer.Props = {Str(L"DefFontName", &THtmlViewer::DefFontName),
                  Ord(L"DefFontSize", K::Integer, &THtmlViewer::DefFontSize),
                  Ord(L"DefFontColor", K::Color, &THtmlViewer::DefFontColor),
                  Ord(L"DefBackground", K::Color, &THtmlViewer::DefBackground),
                  Ord(L"DefHotSpotColor", K::Color, &THtmlViewer::DefHotSpotColor),
                  Str(L"DefPreFontName", &THtmlViewer::DefPreFontName),
                  Ord(L"MarginWidth", K::Integer, &THtmlViewer::MarginWidth),
                  Ord(L"MarginHeight", K::Integer, &THtmlViewer::MarginHeight),
                  Ord(L"BorderStyle", K::Enum, &TControl::BorderStyle, &kBorder),
                  Event(L"OnHotSpotClick"),
                  Event(L"OnMetaRefresh")};
}

}  // namespace zov
