// Memos, masked edits, rich edits, list boxes, check list boxes and combo boxes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/forms/Controls.h"

namespace zov {

// A control over a system window class whose messages it sees before the class does.
class TSubclassedControl : public TControl {
 public:
  using TControl::TControl;
  ~TSubclassedControl() override;

  // Sees the messages of every window the control gets, before the control does (the class
  // library's WindowProc, which outlives re-created windows); true when it handled one.
  using WindowHook = std::function<bool(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)>;
  WindowHook Hook;
  // Runs after the control's own handling of every message of its window (not of those the
  // hook handled), while the control still owns the window.
  std::function<void(UINT msg)> AfterMessage;
  // The control's own handling of a message of its window, for a hook that passes it on.
  LRESULT DefaultHandler(UINT msg, WPARAM wp, LPARAM lp);

 protected:
  // Called by InitWindow of the subclasses once the window exists.
  void Subclass(HWND wnd);
  // A message of the window before its class sees it; true when handled.
  virtual bool SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  // The class's own handling of a message.
  LRESULT CallDefault(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) const;
  // True when the window's styles of mask differ from the styles the state asks for.
  bool StylesDiffer(DWORD mask) const;
  // WM_CTLCOLOR... of the window: the control's colour and font colour, as the class library
  // paints them (a read-only memo is not grey).
  bool ColorNotify(UINT msg, WPARAM wp, LRESULT& result);

 private:
  UniqueGdiObject brush_;
  COLORREF brushColor_ = 0;
  DWORD createdStyle_ = 0;  // the styles the window was made with
  friend LRESULT SubclassedWindowMessage(HWND, UINT, WPARAM, LPARAM);
};

// The height of a line of text in the font of a window (13 when it cannot be measured).
int WindowFontTextHeight(HWND wnd);

// A memo's text from its lines: CR LF between lines, none after the last.
std::wstring JoinLines(const std::vector<std::wstring>& lines);

// The memo and the rich edit: lines, scroll bars, wrapping, and the selection and top line
// that survive a new window.
class TCustomMemo : public TSubclassedControl {
 public:
  TCustomMemo(const ClassInfo& cls, TComponent* owner);
  bool WantReturns = true, WantTabs = false;
  int64_t SelStart = 0, SelLength = 0, TopLine = 0;
  // The lines' text, read from the window while there is one.
  std::wstring Text() const;
  void SetText(const std::wstring& text);

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  std::wstring WindowCaption() const override { return {}; }
  void InitWindow(HWND wnd) override;
  void SaveWindowState(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  bool SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  // The content of the window: put in from the state, read back into it.
  virtual void PutContent(HWND wnd);
  virtual std::vector<std::wstring> ReadLines(HWND wnd) const;
  // Limits and modes that an existing window takes by message.
  virtual void PutOptions(HWND wnd);
  // A state that only a new window shows.
  virtual bool NeedsNewWindow(HWND wnd) const;
  void ReadSelection(HWND wnd);
  void PutSelection(HWND wnd);
  bool creating_ = false;
  // The lines last put into the window or read from it: Lines differ from them only when
  // the program changed them.
  std::vector<std::wstring> shownLines_;
};

class TMemo : public TCustomMemo {
 public:
  using TCustomMemo::TCustomMemo;
};

// RichEdit 2.0. Lines whose text begins with "{\rtf" are RTF; the window's formatted content
// is kept as RTF while it has no window.
class TRichEdit : public TCustomMemo {
 public:
  using TCustomMemo::TCustomMemo;
  bool PlainText = false;
  // The content as RTF (the window's while there is one).
  std::string Rtf() const;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  void InitWindow(HWND wnd) override;
  void SaveWindowState(HWND wnd) override;
  void PutContent(HWND wnd) override;
  void PutOptions(HWND wnd) override;
  bool NeedsNewWindow(HWND wnd) const override;
  bool SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  LOGFONTW font_{};  // the font the window has: a rich edit gives every new font to all its text
  std::string rtf_;                         // streamed out when the window went
  std::vector<std::wstring> linesOfRtf_;    // the Lines that rtf_ shows
};

// The class library's edit mask: "body;save-literals;blank".
struct EditMaskInfo {
  struct Item {
    wchar_t Kind = 0;     // 0 for a literal, else the mask character (0 9 # L l A a C c)
    wchar_t Literal = 0;
    int Case = 0;         // 1 upper, 2 lower
  };
  std::vector<Item> Items;
  bool SaveLiterals = true;
  wchar_t Blank = L'_';
  bool Empty() const { return Items.empty(); }
  bool IsInput(size_t pos) const { return pos < Items.size() && Items[pos].Kind != 0; }
  // The character as the mask position takes it (case applied); 0 when it does not fit.
  wchar_t Accept(size_t pos, wchar_t ch) const;
  // The text as the window shows it, from a text with literals (EditText) or without.
  std::wstring Format(const std::wstring& value, bool withLiterals) const;
  // The text without literals unless they are saved; blanks read as spaces.
  std::wstring Unformat(const std::wstring& editText) const;
  // Every required position of the edit text is filled.
  bool Complete(const std::wstring& editText) const;
};
EditMaskInfo ParseEditMask(const std::wstring& mask);

class TMaskEdit : public TSubclassedControl {
 public:
  TMaskEdit(const ClassInfo& cls, TComponent* owner);
  // The text as shown, literals and blanks included (kept in Caption).
  std::wstring EditText() const;
  void SetEditText(const std::wstring& text);
  // The text as the mask saves it.
  std::wstring Text() const;
  void SetText(const std::wstring& text);
  void SetEditMask(const std::wstring& mask);
  // True when every required position of the mask is filled (or there is no mask).
  bool ValidateEdit() const;
  const EditMaskInfo& Mask() const { return mask_; }

 protected:
  void InitWindow(HWND wnd) override;
  void SaveWindowState(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  bool SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  void TypeChars(HWND wnd, const std::wstring& chars);
  void ClearRange(HWND wnd, size_t from, size_t to);
  void SelectAt(HWND wnd, size_t pos);
  EditMaskInfo mask_;
};

// List boxes: items, the selection (several items with MultiSelect) and the top item kept.
class TCustomListBox : public TSubclassedControl {
 public:
  TCustomListBox(const ClassInfo& cls, TComponent* owner);
  bool MultiSelect = false, ExtendedSelect = true, Sorted = false, IntegralHeight = false;
  int64_t Columns = 0, ItemHeight = 13, TopIndex = 0;
  int Count() const { return static_cast<int>(Lines.size()); }
  // The selected (for MultiSelect: focused) item, read from the window while there is one.
  int64_t CurrentItemIndex() const;
  void SetItemIndex(int64_t index);
  bool Selected(int index) const;
  void SetSelected(int index, bool selected);
  int SelCount() const;
  // The first item equal to the text, letter case ignored; -1 when none.
  int IndexOf(const std::wstring& text) const;
  void Loaded() override;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  std::wstring WindowCaption() const override { return {}; }
  void InitWindow(HWND wnd) override;
  void SaveWindowState(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void ReadSelection(HWND wnd);
  void PutItems(HWND wnd);
  void PutSelection(HWND wnd);
  void SortItems();
  // Keeps the per-item state as long as the items.
  void FitItems();
  virtual void ItemsChanged() {}
  virtual void PermuteItems(const std::vector<size_t>& order) { (void)order; }
  std::vector<bool> selected_;
  std::vector<std::wstring> shownItems_;
  int64_t shownIndex_ = -1;
  std::vector<bool> shownSelected_;
};

class TListBox : public TCustomListBox {
 public:
  using TCustomListBox::TCustomListBox;
};

// Owner-drawn check boxes before the items; a click on the box or Space toggles one.
class TCheckListBox : public TCustomListBox {
 public:
  using TCustomListBox::TCustomListBox;
  bool AllowGrayed = false;
  bool Checked(int index) const { return State(index) == 1; }
  void SetChecked(int index, bool checked) { SetState(index, checked ? 1 : 0); }
  // cbUnchecked 0, cbChecked 1, cbGrayed 2.
  int State(int index) const;
  void SetState(int index, int state);
  // The next state of a click: unchecked, grayed (when allowed), checked, unchecked.
  void ToggleClickCheck(int index);

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  void InitWindow(HWND wnd) override;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  bool SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void ItemsChanged() override { states_.resize(Lines.size(), 0); }
  void PermuteItems(const std::vector<size_t>& order) override;

 private:
  int BoxWidth() const;
  std::vector<int> states_;
};

// The file and directory list boxes stand on it (FileControls.h).

// Combo boxes: csDropDown, csSimple, csDropDownList; the owner-draw styles as drop-down lists.
class TCustomComboBox : public TSubclassedControl {
 public:
  TCustomComboBox(const ClassInfo& cls, TComponent* owner);
  bool Sorted = false;
  int64_t DropDownCount = 8, ItemHeight = 16;
  bool IsList() const { return Style >= 2; }
  // Text and selection, read from the window while there is one.
  std::wstring Text() const;
  void SetText(const std::wstring& text);
  int64_t CurrentItemIndex() const;
  void SetItemIndex(int64_t index);
  int IndexOf(const std::wstring& text) const;
  void Loaded() override;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  void WindowBounds(DWORD style, DWORD exStyle, RECT& bounds) const override;
  std::wstring WindowCaption() const override { return {}; }
  void InitWindow(HWND wnd) override;
  void SaveWindowState(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  void PutItems(HWND wnd);
  void PutSelection(HWND wnd);
  std::vector<std::wstring> shownItems_;
  int64_t shownIndex_ = -1;
  std::wstring shownText_;
};

class TComboBox : public TCustomComboBox {
 public:
  using TCustomComboBox::TCustomComboBox;
};
// The drive and filter combo boxes (FileControls.h) and the shell combo box
// (ShellControls.h) stand on it.

// Registers these classes; the control classes must be registered first.
void RegisterStdCtrlsClasses(ClassRegistry& registry);

}  // namespace zov
