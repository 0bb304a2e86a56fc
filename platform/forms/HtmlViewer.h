// The HTML viewer control of the dialogs: shows a local page (readme, index, licence pages)
// laid out by platform/html, scrolls it, lets the user select and copy its text, tracks the
// link under the mouse and reports clicked links (OnHotSpotClick) and the page's meta refresh
// (OnMetaRefresh) to the form. Links the form leaves alone it follows itself, to local pages
// only: it never fetches from the network, never opens a UNC path and never runs script.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/forms/Controls.h"
#include "platform/html/HtmlLayout.h"
#include "platform/html/HtmlPainter.h"
#include "platform/imaging/Imaging.h"

namespace zov {

// What the form's link and refresh handlers ask of the viewer.
class IHtmlViewerPage {
 public:
  virtual std::wstring CurrentFile() const = 0;  // the page shown; empty when none
  virtual bool LoadFromFile(const std::wstring& path) = 0;
  virtual std::wstring DocumentTitle() const = 0;
  virtual std::wstring ExpandFileName(const std::wstring& name) const = 0;  // relative to the page

 protected:
  ~IHtmlViewerPage() = default;
};

// How the viewer reads the files of pages and their pictures; the dialog engine reads them
// through its support folder's checks.
struct THtmlViewerServices {
  // Reads no more than Limit bytes of the file (a longer file is cut there).
  std::function<bool(const std::wstring& path, size_t limit, std::string& bytes)> ReadFile;
};
THtmlViewerServices& HtmlViewerServices();
void ResetHtmlViewerServices();

// A name as links write it (file: prefixes, "/" separators, %xx escapes) as a path: relative
// names against Folder (with its trailing backslash). Empty for a link with another scheme
// (http:, mailto:, javascript: ...) and for UNC paths, which the viewer never opens.
std::wstring ExpandHtmlFileName(const std::wstring& name, const std::wstring& folder);

class THtmlViewer : public TControl, public IHtmlViewerPage {
 public:
  THtmlViewer(const ClassInfo& cls, TComponent* owner);
  ~THtmlViewer() override;

  // IHtmlViewerPage. LoadFromFile shows the page (and fires OnMetaRefresh when it asks for
  // one); false when the file cannot be read, the page shown before stays.
  std::wstring CurrentFile() const override { return currentFile_; }
  bool LoadFromFile(const std::wstring& path) override;
  std::wstring DocumentTitle() const override { return document_.Title; }
  std::wstring ExpandFileName(const std::wstring& name) const override;
  // Shows a page from text; relative names resolve against Folder.
  void LoadFromString(const std::wstring& html, const std::wstring& folder = L"");

  // Published properties of the class library's viewer.
  std::wstring DefFontName = L"Times New Roman";
  int64_t DefFontSize = 12;  // points
  int64_t DefFontColor = kClWindowText;
  int64_t DefBackground = kClWindow;
  int64_t DefHotSpotColor = 0xFF0000;                          // clBlue
  std::wstring DefPreFontName = L"Courier New";
  int64_t MarginWidth = 10, MarginHeight = 5;

  // The arguments of the event being fired: OnHotSpotClick's link (its handler sets Handled
  // when it took care of it), OnMetaRefresh's delay and URL.
  std::wstring EventLink;
  bool EventHandled = false;
  int EventDelay = 0;
  std::wstring EventUrl;

  // A click on a link: the form's handler first; what it leaves, the viewer follows (an
  // anchor of this page, or a local page).
  void ClickLink(const std::wstring& href);
  // Scrolls to an anchor of the page; false when it has none of that name.
  bool ScrollToAnchor(const std::wstring& name);

  const THtmlDocument& Document() const { return document_; }
  // The page laid out for the control's present width.
  const THtmlLayout& Layout();
  int ScrollY() const { return scrollY_; }
  void SetScrollY(int y);
  // The client rectangle of a link's first part as the window shows it now; empty when the
  // link is not on the page.
  RECT LinkRect(int link);

  std::wstring SelectedText() const;
  void SelectAll();
  void ClearSelection();
  bool CopyToClipboard() const;

  void Loaded() override;
  void PropertyChanged() override;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  std::wstring WindowCaption() const override;
  void SaveWindowState(HWND wnd) override;
  void InitWindow(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;
  bool WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  void Show(THtmlDocument document, const std::wstring& file, const std::wstring& folder);
  void LoadImages();
  void Relayout();
  int ClientWidthNow() const;
  int ClientHeightNow() const;
  void UpdateScrollBar();
  void Paint(HDC dc, const RECT& client);
  void SetHotLink(int link);
  void MouseDownAt(POINT client);
  void MouseMoveAt(POINT client, bool dragging);
  void MouseUpAt(POINT client);
  // The window messages' own steps.
  void PaintWindow(HWND wnd);
  int ScrollTarget(HWND wnd, WPARAM request) const;
  bool KeyDown(WPARAM key);
  void MouseMoveMessage(HWND wnd, POINT at, WPARAM keys);
  bool SetCursorOverLink(HWND wnd, LPARAM hit);
  THtmlLayoutOptions Options() const;

  THtmlDocument document_;
  std::wstring currentFile_, folder_;
  bool hasPage_ = false;  // a page was loaded (else the caption shows as plain text)
  std::map<std::wstring, Bitmap32> images_;  // by src as written
  THtmlLayout layout_;
  int layoutWidth_ = -1;
  std::unique_ptr<TGdiHtmlMeasurer> measurer_;
  int scrollY_ = 0;
  int hotLink_ = -1;
  int pressedLink_ = -1;
  bool selecting_ = false, dragged_ = false;
  POINT pressPoint_{};
  THtmlTextPosition anchor_, focus_;
  bool hasSelection_ = false;
  bool tracking_ = false;
  std::wstring shownCaption_;
};

void RegisterHtmlViewerClass(ClassRegistry& registry, const ClassInfo& customControl);

}  // namespace zov
