// Common controls: tree views, list views, page controls and tab sheets, track bars, progress bars, up-downs and animations.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/forms/Controls.h"

#include <commctrl.h>

namespace zov {

// Makes the common control classes of these controls available (once per process).
void InitCommonControlClasses();

// ---------------------------------------------------------------------------------------------
// Tree views.

class TCustomTreeView;

class TTreeNode {
 public:
  std::wstring Text;
  int64_t ImageIndex = -1, SelectedIndex = -1, StateIndex = -1, OverlayIndex = -1;
  intptr_t Data = 0;
  bool Expanded = false;
  bool Checked = false;  // the check box of a tree with CheckBoxes

  TTreeNode* Parent() const { return parent_; }
  TCustomTreeView* TreeView() const { return tree_; }
  int Count() const { return static_cast<int>(children_.size()); }
  TTreeNode* Item(int index) const;
  bool HasChildren() const { return !children_.empty(); }
  // Position among its siblings; depth below the root level (0 for the top level).
  int Index() const;
  int Level() const;
  // The next node in depth-first order (the whole tree, collapsed or not); null after the last.
  TTreeNode* GetNext() const;
  // Also when the window exists: expands or collapses it in the window.
  void Expand(bool recurse);
  void Collapse(bool recurse);
  bool Selected() const;
  // The rectangle of the node's text (or whole row) in the tree's client area; empty when
  // the window does not exist or the node is not shown.
  RECT DisplayRect(bool textOnly) const;
  // Applies Text, images and the check to the node's window item.
  void Update();
  HTREEITEM ItemId() const { return item_; }

 private:
  friend class TCustomTreeView;
  TCustomTreeView* tree_ = nullptr;
  TTreeNode* parent_ = nullptr;
  std::vector<std::unique_ptr<TTreeNode>> children_;
  HTREEITEM item_ = nullptr;
};

// Node records of the class library's "Items.NodeData" (UTF-16 texts) and "Items.Data" (older:
// short strings of the ANSI code page) streams, decoded into nodes; every length is checked.
struct TreeNodeRecord {
  std::wstring Text;
  int64_t ImageIndex = -1, SelectedIndex = -1, StateIndex = -1, OverlayIndex = -1;
  intptr_t Data = 0;
  std::vector<TreeNodeRecord> Children;
};
// False (and nothing in roots) for a stream that is truncated, has a bad length or nests too deep.
bool DecodeTreeNodes(std::span<const uint8_t> stream, bool wide, std::vector<TreeNodeRecord>& roots);

class TCustomTreeView : public TControl {
 public:
  using TControl::TControl;
  ~TCustomTreeView() override;

  bool ShowLines = true, ShowRoot = true, ShowButtons = true, HideSelection = true, CheckBoxes = false;
  bool RowSelect = false, HotTrack = false, AutoExpand = false;
  std::wstring Images, StateImages;
  // Image lists that belong to no component of the form (the engine's own feature images);
  // when set they take the place of the named ones. Not owned.
  HIMAGELIST SharedImages = nullptr, SharedStateImages = nullptr;
  // The node of the event being fired (OnExpanding, OnCollapsing, OnChange ...).
  TTreeNode* EventNode = nullptr;
  // OnExpanding, OnCollapsing and OnChanging may set it false to refuse the change.
  bool AllowChange = true;
  // The point (client coordinates) and button (mbLeft 0, mbRight 1, mbMiddle 2) of the
  // OnMouseDown or OnMouseUp being fired.
  POINT MousePoint{};
  int64_t MouseButton = 0;

  // The top-level nodes.
  int Count() const { return static_cast<int>(roots_.size()); }
  TTreeNode* Item(int index) const;
  TTreeNode* GetFirstNode() const { return roots_.empty() ? nullptr : roots_.front().get(); }
  // Adds a node as the last child of parent (the top level when null).
  TTreeNode* AddChild(TTreeNode* parent, const std::wstring& text);
  void Delete(TTreeNode* node);
  void Clear();
  int TotalCount() const;
  TTreeNode* Selected() const { return selected_; }
  // Selects the node (null: none) in the window too; fires no OnChange.
  void SetSelected(TTreeNode* node);
  void FullExpand();
  void FullCollapse();
  // The node at a point of the client area and the window's hit-test flags (TVHT_*).
  TTreeNode* GetNodeAt(int x, int y, UINT* flags = nullptr) const;
  // Replaces the nodes by records, e.g. decoded from a stream.
  void LoadNodes(const std::vector<TreeNodeRecord>& records);

  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  void InitWindow(HWND wnd) override;
  void SaveWindowState(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;
  std::wstring WindowCaption() const override { return {}; }

 private:
  friend class TTreeNode;
  friend LRESULT TreeViewMessage(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  void SetTreeImageLists(HWND wnd) const;
  void InsertItems(HWND wnd, TTreeNode* node, HTREEITEM parent);
  void ApplyItem(HWND wnd, TTreeNode& node) const;
  void ForgetItems();
  std::vector<std::unique_ptr<TTreeNode>>& SiblingsOf(TTreeNode* parent);
  std::vector<std::unique_ptr<TTreeNode>> roots_;
  TTreeNode* selected_ = nullptr;
  bool filling_ = false;  // the window is being filled from the state: no events
};

LRESULT CALLBACK TreeViewSubclass(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR ref) noexcept;
// The subclass's handling of one message, which may raise.
LRESULT TreeViewMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR ref);

class TTreeView : public TCustomTreeView {
 public:
  using TCustomTreeView::TCustomTreeView;
};

// ---------------------------------------------------------------------------------------------
// List views (the shell list stands on it; items come later).

class TCustomListView : public TControl {
 public:
  using TControl::TControl;
  int64_t ViewStyle = 0;  // vsIcon, vsSmallIcon, vsList, vsReport
  bool RowSelect = false, MultiSelect = false, HideSelection = true, ShowColumnHeaders = true;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  std::wstring WindowCaption() const override { return {}; }
};

class TListView : public TCustomListView {
 public:
  using TCustomListView::TCustomListView;
};

// ---------------------------------------------------------------------------------------------
// Page controls and their sheets.

class TPageControl;

class TTabSheet : public TControl {
 public:
  using TControl::TControl;
  ~TTabSheet() override;
  bool TabVisible = true;
  TPageControl* PageControl() const { return pages_; }
  // Its place among the page control's sheets; -1 without one.
  int SheetIndex() const;
  void SetSheetIndex(int index);
  // Its tab's index among the visible tabs; -1 when its tab is hidden.
  int TabIndex() const;
  void SetParentComponent(TComponent* parent) override;

 protected:
  void WindowBounds(DWORD style, DWORD exStyle, RECT& bounds) const override;
  std::wstring WindowCaption() const override { return {}; }
  void UpdateWindowState(HWND wnd) override;

 private:
  friend class TPageControl;
  TPageControl* pages_ = nullptr;
};

class TCustomTabControl : public TControl {
 public:
  using TControl::TControl;
  int64_t TabPosition = 0;  // tpTop, tpBottom, tpLeft, tpRight
  int64_t TabStyle = 0;     // tsTabs, tsButtons, tsFlatButtons (the "Style" property)
  bool HotTrack = false, MultiLine = false, RaggedRight = false;
  std::wstring Images;
  bool AllowChange = true;  // OnChanging may set it false

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  std::wstring WindowCaption() const override { return {}; }
};

class TPageControl : public TCustomTabControl {
 public:
  using TCustomTabControl::TCustomTabControl;
  ~TPageControl() override;
  int PageCount() const { return static_cast<int>(sheets_.size()); }
  TTabSheet* Page(int index) const;
  TTabSheet* ActiveSheet() const { return active_; }
  // Shows the sheet (null: none); fires no event. A sheet whose tab is hidden cannot be active.
  void SetActiveSheet(TTabSheet* sheet);
  int ActivePageIndex() const { return active_ ? active_->SheetIndex() : -1; }
  // The sheet at a visible tab's index.
  TTabSheet* SheetOfTab(int tab) const;
  // Makes the tabs again from the sheets (after a caption, TabVisible or order changed).
  void UpdateTabs();

  void Loaded() override;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  void InitWindow(HWND wnd) override;
  void SaveWindowState(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;

 private:
  friend class TTabSheet;
  void ShowActive();
  std::vector<TTabSheet*> sheets_;
  TTabSheet* active_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Track bars, progress bars, up-downs, animations.

class TTrackBar : public TControl {
 public:
  explicit TTrackBar(const ClassInfo& cls, TComponent* owner);
  int64_t Orientation = 0;  // trHorizontal, trVertical
  int64_t TickStyle = 1;    // tsNone, tsAuto, tsManual
  int64_t TickMarks = 0;    // tmBottomRight, tmTopLeft, tmBoth
  int64_t PageSize = 2, LineSize = 1, SelStart = 0, SelEnd = 0;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  std::wstring WindowCaption() const override { return {}; }
  void InitWindow(HWND wnd) override;
  void SaveWindowState(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;
};

class TProgressBar : public TControl {
 public:
  using TControl::TControl;
  int64_t Step = 10, Orientation = 0;  // pbHorizontal, pbVertical
  bool Smooth = false;
  int64_t MarqueeInterval = 10;
  // Style: pbstNormal, pbstMarquee; State: pbsNormal, pbsError, pbsPaused (the shared fields).
  void StepIt();
  void StepBy(int64_t delta);

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  std::wstring WindowCaption() const override { return {}; }
  void InitWindow(HWND wnd) override;
  void SaveWindowState(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;
};

class TCustomUpDown : public TControl {
 public:
  using TControl::TControl;
  int64_t Increment = 1, Orientation = 0;  // udVertical, udHorizontal
  bool Wrap = false, Thousands = true, ArrowKeys = true;
  std::wstring Associate;
  // The button of the last OnClick: btNext (0) or btPrev (1); the delta of OnChanging.
  int64_t LastButton = 0, EventDelta = 0;
  bool AllowChange = true;  // OnChanging may set it false
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  std::wstring WindowCaption() const override { return {}; }
  void InitWindow(HWND wnd) override;
  void SaveWindowState(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;

 private:
  TControl* AssociateControl() const;
};

class TUpDown : public TCustomUpDown {
 public:
  using TCustomUpDown::TCustomUpDown;
};

class TAnimate : public TControl {
 public:
  using TControl::TControl;
  ~TAnimate() override;
  int64_t CommonAVI = 0;  // aviNone, aviFindFolder, aviFindFile, ...
  std::wstring FileName;
  bool Active = false;
  int64_t Repetitions = 0;  // 0: forever
  int64_t StartFrame = 1, StopFrame = 0;  // 1-based; StopFrame 0: the last frame
  // Plays frames From..To (1-based, To 0: the last) Count times (0: forever); false when
  // there is no clip or no window.
  bool Play(int64_t from, int64_t to, int64_t count);
  void Stop();
  bool Seek(int64_t frame);
  // Whether the window holds a clip (the file or the common animation opened).
  bool Opened() const { return opened_; }

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  std::wstring WindowCaption() const override { return {}; }
  void InitWindow(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;

 private:
  void OpenClip(HWND wnd);
  UniqueModule shell_;
  bool opened_ = false;
  int64_t openedAvi_ = -1;
  std::wstring openedFile_;
};

// Registers these classes; the control classes must be registered first.
void RegisterComCtrlsClasses(ClassRegistry& registry);

}  // namespace zov
