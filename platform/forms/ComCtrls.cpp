/*
 * Puts the Windows common controls behind components and registers their classes and properties.
 * Component fields hold the state: StyleFor turns them into window styles, InitWindow sends them
 * to a new window, UpdateWindowState sends them again after a change, and SaveWindowState reads
 * back what the window altered. ControlNotify turns the window's messages into field updates and
 * events. Tree nodes exist apart from the window, whose items carry pointers to them, so items
 * must go before nodes; filling_ marks changes made by code, whose selection and expansion events
 * are held back. Stored nodes are decoded into records first and then added.
 */
#include "platform/forms/ComCtrls.h"

#include <algorithm>
#include <cstring>

#include "platform/classes/SysUtils.h"
#include "platform/classes/Callbacks.h"
#include "platform/forms/ClassBuilder.h"
#include "platform/forms/ImgList.h"

namespace zov {

namespace {


// Style bits a property change may switch in an existing window; the others stay.
void ReplaceStyle(HWND wnd, DWORD mask, DWORD style) {
  // Bits outside the mask come from the window, so states such as visibility survive. With old
  // 0x50000007, mask 3 and style 1 the result is 0x50000005.
  const LONG_PTR old = GetWindowLongPtrW(wnd, GWL_STYLE);
  const LONG_PTR now = (old & ~static_cast<LONG_PTR>(mask)) | static_cast<LONG_PTR>(style & mask);
  if (now != old) {
    SetWindowLongPtrW(wnd, GWL_STYLE, now);
    // The frame is recalculated because a window may cache what it derived from its style; nothing
    // is moved, resized or activated.
    SetWindowPos(wnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
}

// Properties are 64 bits wide while the controls take 32. Clamping keeps the sign and the
// direction: 5000000000 becomes 2147483647 instead of wrapping to an unrelated number.
int ToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The common controls' list of the image list a control names; null when it names none.
HIMAGELIST ImageListOf(const TComponent& c, const std::wstring& name) {
  // The name is looked up among the components of the same owner. A component of that name that is
  // no image list also gives null, through the cast.
  if (name.empty() || !c.Owner()) return nullptr;
  auto* list = dynamic_cast<TCustomImageList*>(c.Owner()->FindComponent(name));
  return list ? list->Handle() : nullptr;
}

}  // namespace

// Runs once, at the first call. Each StyleFor calls it before naming its window class, since a
// window cannot be created from a class that is not registered yet.
void InitCommonControlClasses() {
  static const bool done = [] {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES |
                ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS | ICC_ANIMATE_CLASS;
    return InitCommonControlsEx(&icc) != FALSE;
  }();
  (void)done;
}

// ---------------------------------------------------------------------------------------------
// Tree node streams.

namespace {

// A read cursor over the stream. A read that does not fit returns false and leaves the position
// unchanged, and pos_ never passes the end, so the subtractions of unsigned sizes cannot wrap.
class NodeStream {
 public:
  explicit NodeStream(std::span<const uint8_t> data) : data_(data) {}
  bool Int32(int32_t& v) {
    if (data_.size() - pos_ < 4) return false;
    uint32_t u = 0;
    // Assembled byte by byte from little-endian order, so the data needs no alignment.
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(data_[pos_ + static_cast<size_t>(i)]) << (8 * i);
    pos_ += 4;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool Take(size_t n, std::span<const uint8_t>& out) {
    if (data_.size() - pos_ < n) return false;
    out = data_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  size_t Left() const { return data_.size() - pos_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// Checks no bounds: the caller must know that off + 4 lies within the record. ReadNode calls it
// after its test of the fixed part. Four bytes of 0xFF give -1.
int32_t At32(std::span<const uint8_t> r, size_t off) {
  uint32_t u = 0;
  for (size_t i = 0; i < 4; ++i) u |= static_cast<uint32_t>(r[off + i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// Bounds the recursion of ReadNode, so that a deeply nested stream cannot exhaust the stack. Roots
// are at depth 0 and depth 256 still passes, which allows 257 levels.
constexpr int kMaxTreeDepth = 256;
// Image, selected, state and overlay indexes come first in every record, 4 bytes each.
// The fixed parts of the wide records: data as 32 bits before the count and the text length;
// and the later record with the expanded image and the enabled flag before the data.
constexpr size_t kWideFixed[] = {25, 30};
// The short-string record: indexes, data, count, then the length byte and the characters.
constexpr size_t kAnsiFixed = 25;

// Reads a size field, a record of that many bytes and then the node's children, which follow the
// record in the stream. On failure the node may be partly filled; DecodeTreeNodes throws such
// results away.
bool ReadNode(NodeStream& s, bool wide, int depth, TreeNodeRecord& node) {
  if (depth > kMaxTreeDepth) return false;
  int32_t size = 0;
  if (!s.Int32(size) || size < 0) return false;
  std::span<const uint8_t> r;
  if (!s.Take(static_cast<size_t>(size), r)) return false;
  const size_t n = r.size();
  size_t fixed = 0;
  if (wide) {
    // The layout is recognised by its length: fixed part plus two bytes per character must give
    // the record's size exactly. Three characters make 31 bytes in the first layout and 36 in the
    // second. One sum is odd and the other even, so no record can match both.
    for (size_t f : kWideFixed)
      if (n >= f && f + 2 * static_cast<size_t>(r[f - 1]) == n) {
        fixed = f;
        break;
      }
    if (!fixed) return false;
  } else {
    // Only a text running past the record is refused here; extra bytes after the characters are
    // tolerated, unlike in the wide layouts.
    if (n < kAnsiFixed || static_cast<size_t>(r[kAnsiFixed - 1]) > n - kAnsiFixed) return false;
    fixed = kAnsiFixed;
  }
  node.ImageIndex = At32(r, 0);
  node.SelectedIndex = At32(r, 4);
  node.StateIndex = At32(r, 8);
  node.OverlayIndex = At32(r, 12);
  // Data, child count and text length are placed from the end of the fixed part, which works for
  // both sizes: offsets 16, 20 and 24 for 25 bytes, and 21, 25 and 29 for 30 bytes.
  node.Data = static_cast<intptr_t>(At32(r, fixed - 9));
  const int32_t count = At32(r, fixed - 5);
  const size_t len = r[fixed - 1];
  if (wide) {
    node.Text.resize(len);
    for (size_t i = 0; i < len; ++i)
      node.Text[i] = static_cast<wchar_t>(r[fixed + 2 * i] | (r[fixed + 2 * i + 1] << 8));
  } else if (len) {
    const char* text = reinterpret_cast<const char*>(r.data() + fixed);
    // The first call measures and the second converts. The bytes are read in the system's ANSI
    // code page, so characters outside ASCII depend on the machine; a failed conversion leaves the
    // text empty.
    const int wn = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(len), nullptr, 0);
    node.Text.resize(static_cast<size_t>(wn > 0 ? wn : 0));
    if (wn > 0) MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(len), node.Text.data(), wn);
  }
  // Every child takes at least its size field and a fixed part: a count beyond what is
  // left is a bad stream, not a reason to reserve memory.
  if (count < 0 || static_cast<size_t>(count) > s.Left() / (4 + kAnsiFixed)) return false;
  // Sized once before the recursion, so the child references handed down stay valid.
  node.Children.resize(static_cast<size_t>(count));
  for (auto& child : node.Children)
    if (!ReadNode(s, wide, depth + 1, child)) return false;
  return true;
}

}  // namespace

// The result is built in a local vector and moved out at the end: the caller gets either the
// complete tree or an empty list. Bytes after the last root are ignored.
bool DecodeTreeNodes(std::span<const uint8_t> stream, bool wide, std::vector<TreeNodeRecord>& roots) {
  roots.clear();
  NodeStream s(stream);
  int32_t count = 0;
  // A record takes at least 4 + 25 = 29 bytes, so 100 remaining bytes allow a count of 3 at most.
  // The test comes before the vector is sized by the count.
  if (!s.Int32(count) || count < 0 || static_cast<size_t>(count) > s.Left() / (4 + kAnsiFixed)) return false;
  std::vector<TreeNodeRecord> out(static_cast<size_t>(count));
  for (auto& node : out)
    if (!ReadNode(s, wide, 0, node)) return false;
  roots = std::move(out);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Tree nodes.

TTreeNode* TTreeNode::Item(int index) const {
  return index >= 0 && index < Count() ? children_[static_cast<size_t>(index)].get() : nullptr;
}

// A node without a parent is searched for among the tree's roots. The search is linear, which
// GetNext pays for at each level it climbs.
int TTreeNode::Index() const {
  const auto& siblings = parent_ ? parent_->children_ : tree_->roots_;
  for (size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == this) return static_cast<int>(i);
  return -1;
}

int TTreeNode::Level() const {
  int level = 0;
  for (const TTreeNode* p = parent_; p; p = p->parent_) ++level;
  return level;
}

// Steps through the tree parent first. For A with children A1 and A2, followed by B, the order is
// A, A1, A2, B: from A2, which has no children and no later sibling, the loop climbs to A and
// returns its next sibling. Null marks the end.
TTreeNode* TTreeNode::GetNext() const {
  if (!children_.empty()) return children_.front().get();
  for (const TTreeNode* n = this; n; n = n->parent_) {
    const auto& siblings = n->parent_ ? n->parent_->children_ : n->tree_->roots_;
    const int i = n->Index();
    if (i >= 0 && static_cast<size_t>(i) + 1 < siblings.size()) return siblings[static_cast<size_t>(i) + 1].get();
  }
  return nullptr;
}

// Without a window only the flag is set, and InitWindow applies it when the items are made. The
// recursion comes last, so parents open before their children.
void TTreeNode::Expand(bool recurse) {
  Expanded = true;
  if (tree_->HandleAllocated() && item_) {
    // The previous value is put back instead of false, so that a call made while the tree is
    // already being filled does not end that state early.
    const bool was = tree_->filling_;
    tree_->filling_ = true;
    SendMessageW(tree_->Handle(), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item_));
    tree_->filling_ = was;
  }
  if (recurse)
    for (auto& c : children_) c->Expand(true);
}

void TTreeNode::Collapse(bool recurse) {
  // Children first, while they are still shown: some tree views lose the rows' places when
  // hidden items are collapsed.
  if (recurse)
    for (auto& c : children_) c->Collapse(true);
  Expanded = false;
  if (tree_->HandleAllocated() && item_) {
    const bool was = tree_->filling_;
    tree_->filling_ = true;
    SendMessageW(tree_->Handle(), TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(item_));
    tree_->filling_ = was;
  }
}

bool TTreeNode::Selected() const { return tree_->selected_ == this; }

RECT TTreeNode::DisplayRect(bool textOnly) const {
  RECT r{};
  if (!tree_->HandleAllocated() || !item_) return r;
  // The message takes the item in the rectangle's place.
  static_assert(sizeof(RECT) >= sizeof(HTREEITEM));
  std::memcpy(&r, &item_, sizeof item_);
  // The call fails for an item that is not shown, for instance under a collapsed parent. The
  // rectangle then still holds the bytes of the handle, so it is cleared before being returned.
  if (!SendMessageW(tree_->Handle(), TVM_GETITEMRECT, textOnly ? TRUE : FALSE, reinterpret_cast<LPARAM>(&r)))
    r = RECT{};
  return r;
}

// Changing a node's fields does not reach the window by itself; this sends the text, images and
// state of an existing item.
void TTreeNode::Update() {
  if (tree_->HandleAllocated() && item_) tree_->ApplyItem(tree_->Handle(), *this);
}

// ---------------------------------------------------------------------------------------------
// Tree views.

TCustomTreeView::~TCustomTreeView() {
  // The window goes before the nodes its items point to.
  DropHandle();
}

TTreeNode* TCustomTreeView::Item(int index) const {
  return index >= 0 && index < Count() ? roots_[static_cast<size_t>(index)].get() : nullptr;
}

std::vector<std::unique_ptr<TTreeNode>>& TCustomTreeView::SiblingsOf(TTreeNode* parent) {
  return parent ? parent->children_ : roots_;
}

// A parent from another tree is refused with null. The returned pointer stays valid as siblings
// are added, since the lists hold nodes by unique_ptr and only the pointers move.
TTreeNode* TCustomTreeView::AddChild(TTreeNode* parent, const std::wstring& text) {
  if (parent && parent->tree_ != this) return nullptr;
  auto node = std::make_unique<TTreeNode>();
  node->tree_ = this;
  node->parent_ = parent;
  node->Text = text;
  TTreeNode* n = node.get();
  SiblingsOf(parent).push_back(std::move(node));
  // If the parent has no item the node waits in the list, as InsertItems later covers whole
  // subtrees.
  if (HandleAllocated() && (!parent || parent->item_)) {
    const bool was = filling_;
    filling_ = true;
    InsertItems(Handle(), n, parent ? parent->item_ : TVI_ROOT);
    filling_ = was;
  }
  return n;
}

// Every pointer to the node is dealt with before its memory goes: first the fields here, then the
// window's items, which carry node pointers, and last the owning list.
void TCustomTreeView::Delete(TTreeNode* node) {
  if (!node || node->tree_ != this) return;
  // Climbs from n towards the root, so it is true for the node itself and for everything below it,
  // and false for null.
  auto within = [node](const TTreeNode* n) {
    for (; n; n = n->parent_)
      if (n == node) return true;
    return false;
  };
  if (within(selected_)) selected_ = nullptr;
  if (within(EventNode)) EventNode = nullptr;
  if (HandleAllocated() && node->item_) {
    const bool was = filling_;
    filling_ = true;
    SendMessageW(Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(node->item_));
    filling_ = was;
    // The window may have moved the selection to a node that stays.
    auto caret = reinterpret_cast<HTREEITEM>(SendMessageW(Handle(), TVM_GETNEXTITEM, TVGN_CARET, 0));
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_PARAM;
    tv.hItem = caret;
    // The caret item's lParam is the node it was inserted with. No caret means no selection.
    selected_ = caret && SendMessageW(Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))
                    ? reinterpret_cast<TTreeNode*>(tv.lParam)
                    : nullptr;
    if (within(selected_)) selected_ = nullptr;
  }
  auto& siblings = SiblingsOf(node->parent_);
  // Destroys the node and, through its children_, the whole subtree. The caller's pointer is
  // dangling from here on.
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [&](const auto& p) { return p.get() == node; }),
                 siblings.end());
}

// The window is emptied while the nodes still exist, because deleting items can send notifications
// that carry node pointers.
void TCustomTreeView::Clear() {
  selected_ = nullptr;
  EventNode = nullptr;
  if (HandleAllocated()) {
    const bool was = filling_;
    filling_ = true;
    SendMessageW(Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    filling_ = was;
  }
  roots_.clear();
}

int TCustomTreeView::TotalCount() const {
  int n = 0;
  for (TTreeNode* p = GetFirstNode(); p; p = p->GetNext()) ++n;
  return n;
}

// Null clears the selection, and a node of another tree is ignored. No OnChanging or OnChange
// results, although the window's notification still passes through ControlNotify and updates
// selected_.
void TCustomTreeView::SetSelected(TTreeNode* node) {
  if (node && node->tree_ != this) return;
  selected_ = node;
  if (HandleAllocated()) {
    const bool was = filling_;
    filling_ = true;
    SendMessageW(Handle(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node ? node->item_ : nullptr));
    filling_ = was;
  }
}

void TCustomTreeView::FullExpand() {
  for (auto& n : roots_) n->Expand(true);
}

void TCustomTreeView::FullCollapse() {
  for (auto& n : roots_) n->Collapse(true);
}

// Takes client coordinates. The flags are zeroed first, so a caller without a window reads 0 and
// not an old value.
TTreeNode* TCustomTreeView::GetNodeAt(int x, int y, UINT* flags) const {
  if (flags) *flags = 0;
  if (!HandleAllocated()) return nullptr;
  TVHITTESTINFO hit{};
  hit.pt = {x, y};
  auto item = reinterpret_cast<HTREEITEM>(SendMessageW(Handle(), TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (flags) *flags = hit.flags;
  if (!item) return nullptr;
  // The hit test yields an item handle; the node behind it is the item's lParam, set in
  // InsertItems.
  TVITEMW tv{};
  tv.mask = TVIF_PARAM | TVIF_HANDLE;
  tv.hItem = item;
  if (!SendMessageW(Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return nullptr;
  return reinterpret_cast<TTreeNode*>(tv.lParam);
}

// Replaces the whole content. Records are added parent first, since AddChild needs the parent node
// and its item.
void TCustomTreeView::LoadNodes(const std::vector<TreeNodeRecord>& records) {
  Clear();
  struct Adder {
    TCustomTreeView& tree;
    void operator()(TTreeNode* parent, const TreeNodeRecord& r) const {
      TTreeNode* n = tree.AddChild(parent, r.Text);
      n->ImageIndex = r.ImageIndex;
      n->SelectedIndex = r.SelectedIndex;
      n->StateIndex = r.StateIndex;
      n->OverlayIndex = r.OverlayIndex;
      n->Data = r.Data;
      // AddChild may already have put the item in the window with the default indexes, so it is
      // sent again once the record's values are in place.
      n->Update();
      for (const auto& c : r.Children) (*this)(n, c);
    }
  };
  Adder add{*this};
  for (const auto& r : records) add(nullptr, r);
}

// Check boxes are left out on purpose; InitWindow adds that style to the finished window. Two
// properties work in reverse: the selection stays visible when HideSelection is off, and labels
// can be edited when ReadOnly is off.
void TCustomTreeView::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  InitCommonControlClasses();
  className = WC_TREEVIEWW;
  style = WS_CHILD | WS_CLIPSIBLINGS;
  if (TabStop) style |= WS_TABSTOP;
  exStyle = BorderStyle == 1 ? WS_EX_CLIENTEDGE : 0;
  if (ShowLines) style |= TVS_HASLINES;
  if (ShowRoot) style |= TVS_LINESATROOT;
  if (ShowButtons) style |= TVS_HASBUTTONS;
  if (!HideSelection) style |= TVS_SHOWSELALWAYS;
  if (!ReadOnly) style |= TVS_EDITLABELS;
  if (RowSelect) style |= TVS_FULLROWSELECT;
  if (HotTrack) style |= TVS_TRACKSELECT;
  if (AutoExpand) style |= TVS_SINGLEEXPAND;
}

void TCustomTreeView::ApplyItem(HWND wnd, TTreeNode& node) const {
  TVITEMW tv{};
  tv.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
  tv.hItem = node.item_;
  tv.pszText = node.Text.data();
  tv.iImage = ToInt(node.ImageIndex);
  tv.iSelectedImage = ToInt(node.SelectedIndex);
  tv.stateMask = TVIS_STATEIMAGEMASK | TVIS_OVERLAYMASK;
  // With check boxes the state image is 1 for unchecked and 2 for checked, and StateIndex is not
  // used. Otherwise StateIndex counts from 1, with 0 or less for no image. The value sits in four
  // bits from bit 12 up, so 2 becomes 0x2000.
  const int64_t stateImage = CheckBoxes ? (node.Checked ? 2 : 1) : (node.StateIndex > 0 ? node.StateIndex : 0);
  tv.state = INDEXTOSTATEIMAGEMASK(static_cast<UINT>(stateImage & 0xF));
  // The window counts overlays from 1 in a four-bit field, with 0 for none. Indexes 0 to 14
  // therefore become 1 to 15, and anything else shows no overlay.
  if (node.OverlayIndex >= 0 && node.OverlayIndex < 15)
    tv.state |= INDEXTOOVERLAYMASK(static_cast<UINT>(node.OverlayIndex + 1));
  SendMessageW(wnd, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
}

// Adds the node and its subtree. Inserting at the end keeps the window's order equal to that of
// the lists, and the node pointer stored in lParam is what notifications and hit tests use to find
// the node again.
void TCustomTreeView::InsertItems(HWND wnd, TTreeNode* node, HTREEITEM parent) {
  TVINSERTSTRUCTW ins{};
  ins.hParent = parent;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM;
  ins.item.pszText = node->Text.data();
  ins.item.lParam = reinterpret_cast<LPARAM>(node);
  node->item_ = reinterpret_cast<HTREEITEM>(SendMessageW(wnd, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
  // Children need this handle as their parent, so a failed insertion ends the branch; item_ stays
  // null, which other methods test before they send anything.
  if (!node->item_) return;
  ApplyItem(wnd, *node);
  for (auto& c : node->children_) InsertItems(wnd, c.get(), node->item_);
}

// The tree view's own press handling waits for the release and takes it: the release the
// user made is reported once the press returns, at the press's point, as the class library
// does.
LRESULT CALLBACK TreeViewSubclass(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR ref) noexcept {
  // Event handlers run below this point. An exception escaping a noexcept function would end the
  // program, so the work is done inside GuardCallback, with 0 as the fallback result.
  return GuardCallback(MessageCallbackErrors(), LRESULT{0}, [&] { return TreeViewMessage(wnd, msg, wp, lp, id, ref); });
}

// A press fires OnMouseDown, passes through the control's own handling, which returns after the
// release, and then fires OnMouseUp. The tree pointer comes from the subclass data set in
// InitWindow.
LRESULT TreeViewMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR ref) {
  auto* tree = reinterpret_cast<TCustomTreeView*>(ref);
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
      // A window no longer tied to this tree gets the default handling, with no access to the
      // tree's fields.
      if (ControlOf(wnd) != tree) break;
      // The casts to short keep the sign: a coordinate word of 0xFFFF is -1, a point just outside
      // the window, not 65535.
      tree->MousePoint = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      tree->MouseButton = msg == WM_LBUTTONDOWN ? 0 : msg == WM_RBUTTONDOWN ? 1 : 2;
      tree->Fire(L"OnMouseDown");
      const LRESULT r = DefSubclassProc(wnd, msg, wp, lp);
      // The handler or the control's own message loop may have destroyed the window or the tree,
      // so the link is tested again before the pointer is used.
      if (ControlOf(wnd) == tree) {
        // Set a second time because events handled during the press may have changed both fields.
        tree->MousePoint = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        tree->MouseButton = msg == WM_LBUTTONDOWN ? 0 : msg == WM_RBUTTONDOWN ? 1 : 2;
        tree->Fire(L"OnMouseUp");
      }
      return r;
    }
    // This is the last message a window gets, and the subclass must be gone before the window is.
    // The message still goes on to the default handling below.
    case WM_NCDESTROY: RemoveWindowSubclass(wnd, TreeViewSubclass, id); break;
    default: break;
  }
  return DefSubclassProc(wnd, msg, wp, lp);
}

// A shared list handle wins over the named component. A null handle takes the list away from the
// window.
void TCustomTreeView::SetTreeImageLists(HWND wnd) const {
  HIMAGELIST normal = SharedImages ? SharedImages : ImageListOf(*this, Images);
  SendMessageW(wnd, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(normal));
  // The window's own state list holds the check box pictures; setting another one would replace
  // them.
  if (CheckBoxes) return;
  HIMAGELIST state = SharedStateImages ? SharedStateImages : ImageListOf(*this, StateImages);
  SendMessageW(wnd, TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(state));
}

// Rebuilds the window from the node lists: colours and image lists first, then the items, then
// expansion and selection, which need the items to exist.
void TCustomTreeView::InitWindow(HWND wnd) {
  SetWindowSubclass(wnd, TreeViewSubclass, 1, reinterpret_cast<DWORD_PTR>(this));
  filling_ = true;
  // The check box state images exist only when the style is set after the window is made.
  if (CheckBoxes) ReplaceStyle(wnd, TVS_CHECKBOXES, TVS_CHECKBOXES);
  // A colour of -1 tells the control to use the system's own, so the default colour is passed that
  // way instead of as a fixed RGB value.
  SendMessageW(wnd, TVM_SETBKCOLOR, 0, Color == kClWindow ? static_cast<LPARAM>(-1) : ColorToRGB(Color));
  const int64_t textColor = EffectiveFont().Color;
  SendMessageW(wnd, TVM_SETTEXTCOLOR, 0, textColor == kClWindowText ? static_cast<LPARAM>(-1) : ColorToRGB(textColor));
  SetTreeImageLists(wnd);
  for (auto& n : roots_) InsertItems(wnd, n.get(), TVI_ROOT);
  // Parents before their children, so that a node is shown when it expands.
  for (TTreeNode* n = GetFirstNode(); n; n = n->GetNext())
    if (n->Expanded && n->item_) SendMessageW(wnd, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(n->item_));
  SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(selected_ ? selected_->item_ : nullptr));
  filling_ = false;
}

// The counterpart of InitWindow: expansion, check marks and selection go back into the nodes, so
// that a window made later can show them again.
void TCustomTreeView::SaveWindowState(HWND wnd) {
  for (TTreeNode* n = GetFirstNode(); n; n = n->GetNext()) {
    if (!n->item_) continue;
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_STATE;
    tv.hItem = n->item_;
    tv.stateMask = TVIS_EXPANDED | TVIS_STATEIMAGEMASK;
    if (!SendMessageW(wnd, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) continue;
    // A node without children keeps the expansion asked for: the window shows none.
    if (n->HasChildren()) n->Expanded = (tv.state & TVIS_EXPANDED) != 0;
    // The state image number starts at bit 12: bits of 0x2000 shift down to 2, the checked image,
    // and 0x1000 to 1, the unchecked one.
    if (CheckBoxes) n->Checked = ((tv.state & TVIS_STATEIMAGEMASK) >> 12) == 2;
  }
  // Read from the window itself, so the saved selection is right whatever notifications were sent
  // before. Without a caret, or if the query fails, nothing is selected.
  auto caret = reinterpret_cast<HTREEITEM>(SendMessageW(wnd, TVM_GETNEXTITEM, TVGN_CARET, 0));
  selected_ = nullptr;
  if (caret) {
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_PARAM;
    tv.hItem = caret;
    if (SendMessageW(wnd, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv)))
      selected_ = reinterpret_cast<TTreeNode*>(tv.lParam);
  }
}

void TCustomTreeView::UpdateWindowState(HWND wnd) {
  DWORD style = 0, exStyle = 0;
  std::wstring cls;
  StyleFor(style, exStyle, cls);
  // Lists every bit that StyleFor or CheckBoxes may set. A new tree style belongs in both places,
  // or changing its property would not reach an existing window.
  const DWORD kMask = TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS | TVS_SHOWSELALWAYS | TVS_EDITLABELS |
                      TVS_FULLROWSELECT | TVS_TRACKSELECT | TVS_SINGLEEXPAND | TVS_CHECKBOXES;
  ReplaceStyle(wnd, kMask, style | (CheckBoxes ? TVS_CHECKBOXES : 0));
  filling_ = true;
  SendMessageW(wnd, TVM_SETBKCOLOR, 0, Color == kClWindow ? static_cast<LPARAM>(-1) : ColorToRGB(Color));
  SetTreeImageLists(wnd);
  // All items are sent again, as their state image depends on CheckBoxes as well as on their own
  // fields.
  for (TTreeNode* n = GetFirstNode(); n; n = n->GetNext())
    if (n->item_) ApplyItem(wnd, *n);
  filling_ = false;
}

// Returns true when the message is dealt with and result is the answer; false leaves it to the
// default handling. For the selection and expansion messages, EventNode is set before the event
// fires, so the handler can tell which node is meant.
bool TCustomTreeView::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg != WM_NOTIFY) return TControl::ControlNotify(msg, wp, lp, result);
  const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
  result = 0;
  switch (hdr->code) {
    case TVN_SELCHANGINGW: {
      if (filling_) return true;
      const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lp);
      EventNode = reinterpret_cast<TTreeNode*>(nm->itemNew.lParam);
      AllowChange = true;
      Fire(L"OnChanging");
      // The window's question is the reverse of the field: TRUE refuses the change. AllowChange is
      // reset to true before each event, so a refusal lasts for one change.
      result = AllowChange ? FALSE : TRUE;
      return true;
    }
    case TVN_SELCHANGEDW: {
      const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lp);
      // Updated even while code is filling the tree, since the window's selection has really
      // moved; only the event is held back.
      selected_ = nm->itemNew.hItem ? reinterpret_cast<TTreeNode*>(nm->itemNew.lParam) : nullptr;
      if (filling_) return true;
      EventNode = selected_;
      Fire(L"OnChange");
      return true;
    }
    case TVN_ITEMEXPANDINGW: {
      const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lp);
      if (filling_ || !(nm->action & (TVE_EXPAND | TVE_COLLAPSE))) return true;
      auto* node = reinterpret_cast<TTreeNode*>(nm->itemNew.lParam);
      // A toggle names no direction: the node's state says which way it goes.
      const bool expand = (nm->action & TVE_EXPAND) && !((nm->action & TVE_COLLAPSE) && node && node->Expanded);
      EventNode = node;
      AllowChange = true;
      Fire(expand ? L"OnExpanding" : L"OnCollapsing");
      result = AllowChange ? FALSE : TRUE;
      return true;
    }
    case TVN_ITEMEXPANDEDW: {
      const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lp);
      auto* node = reinterpret_cast<TTreeNode*>(nm->itemNew.lParam);
      if (!node) return true;
      // The outcome is read from the window and not from the action, so Expanded agrees with what
      // is shown, also after a toggle.
      TVITEMW tv{};
      tv.mask = TVIF_HANDLE | TVIF_STATE;
      tv.hItem = nm->itemNew.hItem;
      tv.stateMask = TVIS_EXPANDED;
      if (SendMessageW(hdr->hwndFrom, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv)))
        node->Expanded = (tv.state & TVIS_EXPANDED) != 0;
      if (filling_) return true;
      EventNode = node;
      Fire(node->Expanded ? L"OnExpanded" : L"OnCollapsed");
      return true;
    }
    case TVN_ENDLABELEDITW: {
      const auto* nm = reinterpret_cast<const NMTVDISPINFOW*>(lp);
      auto* node = reinterpret_cast<TTreeNode*>(nm->item.lParam);
      if (!nm->item.pszText || !node) return true;  // editing cancelled
      // The node's text is set before the event, so the handler sees the new label. TRUE tells the
      // window to keep it too.
      node->Text = nm->item.pszText;
      EventNode = node;
      Fire(L"OnEdited");
      result = TRUE;
      return true;
    }
    case TVN_GETDISPINFOW: {
      // An index of -1 is the window's "ask me" value: the answer is the node's -1, no image.
      auto* nm = reinterpret_cast<NMTVDISPINFOW*>(lp);
      const auto* node = reinterpret_cast<const TTreeNode*>(nm->item.lParam);
      if (!node) return true;
      // Only the fields named in the mask are being asked for, so the others are left alone.
      if (nm->item.mask & TVIF_IMAGE) nm->item.iImage = ToInt(node->ImageIndex);
      if (nm->item.mask & TVIF_SELECTEDIMAGE) nm->item.iSelectedImage = ToInt(node->SelectedIndex);
      return true;
    }
    case NM_CLICK:
      Fire(L"OnClick");
      return true;
    case NM_DBLCLK:
      Fire(L"OnDblClick");
      return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// List views.

void TCustomListView::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  InitCommonControlClasses();
  className = WC_LISTVIEWW;
  // With shared image lists the window does not destroy them when it goes; they belong to other
  // objects.
  style = WS_CHILD | WS_CLIPSIBLINGS | LVS_SHAREIMAGELISTS;
  if (TabStop) style |= WS_TABSTOP;
  exStyle = BorderStyle == 1 ? WS_EX_CLIENTEDGE : 0;
  static const DWORD kViews[] = {LVS_ICON, LVS_SMALLICON, LVS_LIST, LVS_REPORT};
  // ViewStyle is the position in the vsIcon to vsReport names, and the table has the same order. A
  // value outside it falls back to icons.
  style |= ViewStyle >= 0 && ViewStyle < 4 ? kViews[ViewStyle] : LVS_ICON;
  if (!MultiSelect) style |= LVS_SINGLESEL;
  if (!HideSelection) style |= LVS_SHOWSELALWAYS;
  if (!ShowColumnHeaders) style |= LVS_NOCOLUMNHEADER;
  if (!ReadOnly) style |= LVS_EDITLABELS;
}

// ---------------------------------------------------------------------------------------------
// Page controls.

TTabSheet::~TTabSheet() {
  // The page control keeps a plain pointer to each sheet, so a sheet takes itself out of the list
  // before it goes.
  if (pages_) {
    auto& list = pages_->sheets_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (pages_->active_ == this) pages_->active_ = nullptr;
  }
}

// Moves the sheet from the old page control's list to the end of the new one's. A parent of
// another class leaves the sheet without pages.
void TTabSheet::SetParentComponent(TComponent* parent) {
  TControl::SetParentComponent(parent);
  auto* pages = dynamic_cast<TPageControl*>(parent);
  // Being given the same parent again must not lose the sheet's place in the order.
  if (pages == pages_) return;
  if (pages_) {
    auto& list = pages_->sheets_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (pages_->active_ == this) pages_->active_ = nullptr;
  }
  pages_ = pages;
  if (pages_) pages_->sheets_.push_back(this);
}

int TTabSheet::SheetIndex() const {
  if (!pages_) return -1;
  const auto& list = pages_->sheets_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TTabSheet::SetSheetIndex(int index) {
  if (!pages_) return;
  auto& list = pages_->sheets_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // Clamped after the removal, against the shorter list. Moving A to 2 in A, B, C leaves B, C,
  // then inserts at 2 and gives B, C, A; an index of 9 ends up the same.
  index = std::clamp(index, 0, static_cast<int>(list.size()));
  list.insert(list.begin() + index, this);
  pages_->UpdateTabs();
}

// Counts visible sheets only, as hidden ones have no tab in the window. With A, hidden B and C,
// the tab of C is 1 while its SheetIndex is 2, and B gives -1. SheetOfTab is the way back.
int TTabSheet::TabIndex() const {
  if (!pages_ || !TabVisible) return -1;
  int tab = 0;
  for (TTabSheet* s : pages_->sheets_) {
    if (s == this) return tab;
    if (s->TabVisible) ++tab;
  }
  return -1;
}

void TTabSheet::WindowBounds(DWORD style, DWORD exStyle, RECT& bounds) const {
  if (!pages_ || !pages_->HandleAllocated()) {
    TControl::WindowBounds(style, exStyle, bounds);
    return;
  }
  GetClientRect(pages_->Handle(), &bounds);
  // FALSE converts the control's client area into the area left for a page once the tabs are taken
  // off. A sheet thus ignores its own stored bounds while the page control has a window.
  SendMessageW(pages_->Handle(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&bounds));
}

void TTabSheet::UpdateWindowState(HWND wnd) {
  TControl::UpdateWindowState(wnd);
  // Caption, image and visibility of a sheet appear on its tab, which belongs to the page
  // control's window.
  if (pages_) pages_->UpdateTabs();
}

void TCustomTabControl::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  InitCommonControlClasses();
  className = WC_TABCONTROLW;
  style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  if (TabStop) style |= WS_TABSTOP;
  exStyle = 0;
  // The cases follow the order tpTop, tpBottom, tpLeft, tpRight. Vertical tabs need the multiline
  // style to work, so it is set for them whatever MultiLine says.
  switch (TabPosition) {
    case 1: style |= TCS_BOTTOM; break;
    case 2: style |= TCS_VERTICAL | TCS_MULTILINE; break;
    case 3: style |= TCS_VERTICAL | TCS_RIGHT | TCS_MULTILINE; break;
    default: break;
  }
  if (TabStyle == 1) style |= TCS_BUTTONS;
  if (TabStyle == 2) style |= TCS_BUTTONS | TCS_FLATBUTTONS;
  if (HotTrack) style |= TCS_HOTTRACK;
  if (MultiLine) style |= TCS_MULTILINE;
  if (RaggedRight) style |= TCS_RAGGEDRIGHT;
}

TPageControl::~TPageControl() {
  // Sheets are held here by plain pointer and may live longer than the page control, so their
  // links back are cut.
  for (TTabSheet* s : sheets_) s->pages_ = nullptr;
}

TTabSheet* TPageControl::Page(int index) const {
  return index >= 0 && index < PageCount() ? sheets_[static_cast<size_t>(index)] : nullptr;
}

// The counter drops only at visible sheets, since the first test must pass before it is touched.
// For tab 1 in A, hidden B and C: A takes it to 0, B is skipped and C is returned.
TTabSheet* TPageControl::SheetOfTab(int tab) const {
  if (tab < 0) return nullptr;
  for (TTabSheet* s : sheets_)
    if (s->TabVisible && tab-- == 0) return s;
  return nullptr;
}

// A sheet that is hidden or belongs elsewhere is refused and the current one stays; null leaves no
// page active. ActivePage follows as the sheet's name.
void TPageControl::SetActiveSheet(TTabSheet* sheet) {
  if (sheet && (sheet->pages_ != this || !sheet->TabVisible)) return;
  active_ = sheet;
  ActivePage = sheet ? sheet->Name() : std::wstring();
  // This message raises no selection notification, so a change made by code fires neither
  // OnChanging nor OnChange.
  if (HandleAllocated()) SendMessageW(Handle(), TCM_SETCURSEL, static_cast<WPARAM>(sheet ? sheet->TabIndex() : -1), 0);
  ShowActive();
}

void TPageControl::ShowActive() {
  for (TTabSheet* s : sheets_) {
    s->Visible = s == active_;
    // Shown without activation, so that switching pages does not move the active window.
    if (s->HandleAllocated()) ShowWindow(s->Handle(), s->Visible ? SW_SHOWNA : SW_HIDE);
  }
}

// During the load only the page's name was stored, because the sheet may not have existed. A name
// that is missing, foreign or hidden gives way to the first visible sheet.
void TPageControl::Loaded() {
  TControl::Loaded();
  TTabSheet* found = nullptr;
  if (Owner() && !ActivePage.empty()) found = dynamic_cast<TTabSheet*>(Owner()->FindComponent(ActivePage));
  if (!found || found->pages_ != this || !found->TabVisible) found = SheetOfTab(0);
  SetActiveSheet(found);
}

// Brings tabs, selection and page area in line with the sheet list. It is called after changes of
// order, caption, visibility or style, and works without a window too, where only the active sheet
// is settled.
void TPageControl::UpdateTabs() {
  if (active_ && !active_->TabVisible) {
    // A hidden tab's sheet cannot stay shown: the next visible one takes its place.
    TTabSheet* next = nullptr;
    // Sheets after the hidden one are tried first. With A, B, C and B just hidden, C becomes
    // active; if nothing visible follows, the first visible sheet does, or none when all are
    // hidden.
    for (int i = active_->SheetIndex() + 1; i < PageCount() && !next; ++i)
      if (sheets_[static_cast<size_t>(i)]->TabVisible) next = sheets_[static_cast<size_t>(i)];
    active_ = next ? next : SheetOfTab(0);
    ActivePage = active_ ? active_->Name() : std::wstring();
  }
  if (!HandleAllocated()) {
    ShowActive();
    return;
  }
  HWND wnd = Handle();
  SendMessageW(wnd, TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(ImageListOf(*this, Images)));
  // The tabs are rebuilt instead of matched one by one. That loses the window's selection, which
  // is why it is set again after the loop.
  SendMessageW(wnd, TCM_DELETEALLITEMS, 0, 0);
  int tab = 0;
  for (TTabSheet* s : sheets_) {
    if (!s->TabVisible) continue;
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_IMAGE | TCIF_PARAM;
    item.pszText = s->Caption.data();
    item.iImage = ToInt(s->ImageIndex);
    item.lParam = reinterpret_cast<LPARAM>(s);
    SendMessageW(wnd, TCM_INSERTITEMW, static_cast<WPARAM>(tab++), reinterpret_cast<LPARAM>(&item));
  }
  SendMessageW(wnd, TCM_SETCURSEL, static_cast<WPARAM>(active_ ? active_->TabIndex() : -1), 0);
  // Measured after the tabs are in, because their number and rows decide how much room is left for
  // a page.
  RECT page{};
  GetClientRect(wnd, &page);
  SendMessageW(wnd, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
  // Hidden sheets and those without a window are given the bounds as well, so any of them can
  // become active without another layout.
  for (TTabSheet* s : sheets_) {
    s->Left = page.left;
    s->Top = page.top;
    s->Width = page.right - page.left;
    s->Height = page.bottom - page.top;
    if (s->HandleAllocated())
      MoveWindow(s->Handle(), page.left, page.top, page.right - page.left, page.bottom - page.top, TRUE);
  }
  ShowActive();
}

void TPageControl::InitWindow(HWND wnd) {
  (void)wnd;
  UpdateTabs();
}

void TPageControl::SaveWindowState(HWND wnd) {
  // The shown sheet is ours; a selection made without a notification is taken over too.
  TTabSheet* shown = SheetOfTab(static_cast<int>(SendMessageW(wnd, TCM_GETCURSEL, 0, 0)));
  if (shown && shown != active_) {
    active_ = shown;
    ActivePage = shown->Name();
  }
}

void TPageControl::UpdateWindowState(HWND wnd) {
  DWORD style = 0, exStyle = 0;
  std::wstring cls;
  StyleFor(style, exStyle, cls);
  ReplaceStyle(wnd, TCS_BOTTOM | TCS_VERTICAL | TCS_RIGHT | TCS_MULTILINE | TCS_BUTTONS | TCS_FLATBUTTONS |
                        TCS_HOTTRACK | TCS_RAGGEDRIGHT, style);
  UpdateTabs();
}

bool TPageControl::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg != WM_NOTIFY) return TControl::ControlNotify(msg, wp, lp, result);
  const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
  result = 0;
  if (hdr->code == TCN_SELCHANGING) {
    AllowChange = true;
    Fire(L"OnChanging");
    // TRUE refuses the change. The correction below is posted, not sent, so it takes effect after
    // the control has finished with this notification.
    result = AllowChange ? FALSE : TRUE;
    // Some tab controls move on with the keyboard although the change was refused.
    if (!AllowChange)
      PostMessageW(hdr->hwndFrom, TCM_SETCURSEL, static_cast<WPARAM>(active_ ? active_->TabIndex() : -1), 0);
    return true;
  }
  if (hdr->code == TCN_SELCHANGE) {
    // This notification comes after the change, so the control already answers with the new tab,
    // and no refusal is possible any more.
    active_ = SheetOfTab(static_cast<int>(SendMessageW(hdr->hwndFrom, TCM_GETCURSEL, 0, 0)));
    ActivePage = active_ ? active_->Name() : std::wstring();
    ShowActive();
    Fire(L"OnChange");
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Track bars.

TTrackBar::TTrackBar(const ClassInfo& cls, TComponent* owner) : TControl(cls, owner) {
  Max = 10;
  TabStop = true;
}

void TTrackBar::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  InitCommonControlClasses();
  className = TRACKBAR_CLASSW;
  // Without the selection range style the control ignores the start and end that InitWindow sends.
  style = WS_CHILD | WS_CLIPSIBLINGS | TBS_ENABLESELRANGE;
  if (TabStop) style |= WS_TABSTOP;
  exStyle = 0;
  style |= Orientation == 1 ? TBS_VERT : TBS_HORZ;
  // The values 0, 1 and 2 are tsNone, tsAuto and tsManual; the last sets no bit, so no ticks are
  // placed automatically.
  if (TickStyle == 0) style |= TBS_NOTICKS;
  if (TickStyle == 1) style |= TBS_AUTOTICKS;
  if (TickMarks == 1) style |= TBS_TOP;
  if (TickMarks == 2) style |= TBS_BOTH;
}

// The range goes in before the position because the control limits the position to it. The result
// is read back, so with a maximum of 10 a Position of 15 becomes 10. Redrawing waits for the last
// of the settings.
void TTrackBar::InitWindow(HWND wnd) {
  SendMessageW(wnd, TBM_SETRANGEMIN, FALSE, ToInt(Min));
  SendMessageW(wnd, TBM_SETRANGEMAX, FALSE, ToInt(Max));
  SendMessageW(wnd, TBM_SETPAGESIZE, 0, ToInt(PageSize));
  SendMessageW(wnd, TBM_SETLINESIZE, 0, ToInt(LineSize));
  SendMessageW(wnd, TBM_SETTICFREQ, static_cast<WPARAM>(ToInt(Frequency)), 0);
  SendMessageW(wnd, TBM_SETSELSTART, FALSE, ToInt(SelStart));
  SendMessageW(wnd, TBM_SETSELEND, FALSE, ToInt(SelEnd));
  SendMessageW(wnd, TBM_SETPOS, TRUE, ToInt(Position));
  Position = SendMessageW(wnd, TBM_GETPOS, 0, 0);
}

void TTrackBar::SaveWindowState(HWND wnd) { Position = SendMessageW(wnd, TBM_GETPOS, 0, 0); }

void TTrackBar::UpdateWindowState(HWND wnd) {
  DWORD style = 0, exStyle = 0;
  std::wstring cls;
  StyleFor(style, exStyle, cls);
  ReplaceStyle(wnd, TBS_VERT | TBS_NOTICKS | TBS_AUTOTICKS | TBS_TOP | TBS_BOTH, style);
  InitWindow(wnd);
}

bool TTrackBar::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg != WM_HSCROLL && msg != WM_VSCROLL) return TControl::ControlNotify(msg, wp, lp, result);
  result = 0;
  const int64_t pos = SendMessageW(Handle(), TBM_GETPOS, 0, 0);
  // One drag can send several messages with the same position; comparing with the stored value
  // fires OnChange once per real move.
  if (pos != Position) {
    Position = pos;
    Fire(L"OnChange");
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Progress bars.

namespace {

constexpr DWORD kMarquee = 0x08;  // PBS_MARQUEE

}  // namespace

void TProgressBar::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  InitCommonControlClasses();
  className = PROGRESS_CLASSW;
  style = WS_CHILD | WS_CLIPSIBLINGS;
  exStyle = 0;
  if (Smooth) style |= PBS_SMOOTH;
  if (Orientation == 1) style |= PBS_VERTICAL;
  if (Style == 1) style |= kMarquee;
}

// As with the track bar, the range must come before the position, which the control limits to it.
void TProgressBar::InitWindow(HWND wnd) {
  SendMessageW(wnd, PBM_SETRANGE32, static_cast<WPARAM>(ToInt(Min)), ToInt(Max));
  SendMessageW(wnd, PBM_SETSTEP, static_cast<WPARAM>(ToInt(Step)), 0);
  SendMessageW(wnd, PBM_SETPOS, static_cast<WPARAM>(ToInt(Position)), 0);
  SendMessageW(wnd, PBM_SETMARQUEE, Style == 1 ? TRUE : FALSE, ToInt(MarqueeInterval));
  // The order is that of the names pbsNormal, pbsError, pbsPaused. A value outside it counts as
  // normal.
  static const WPARAM kStates[] = {PBST_NORMAL, PBST_ERROR, PBST_PAUSED};
  SendMessageW(wnd, PBM_SETSTATE, State >= 0 && State < 3 ? kStates[State] : PBST_NORMAL, 0);
}

// A marquee shows activity and no amount, so Position is kept as it was in that style.
void TProgressBar::SaveWindowState(HWND wnd) {
  // The state stays ours: some systems answer PBM_GETSTATE without having taken it.
  if (Style != 1) Position = SendMessageW(wnd, PBM_GETPOS, 0, 0);
}

void TProgressBar::UpdateWindowState(HWND wnd) {
  DWORD style = 0, exStyle = 0;
  std::wstring cls;
  StyleFor(style, exStyle, cls);
  ReplaceStyle(wnd, PBS_SMOOTH | PBS_VERTICAL | kMarquee, style);
  InitWindow(wnd);
}

void TProgressBar::StepIt() {
  if (HandleAllocated()) {
    SendMessageW(Handle(), PBM_STEPIT, 0, 0);
    Position = SendMessageW(Handle(), PBM_GETPOS, 0, 0);
    return;
  }
  // As the window does: past the maximum it wraps round from the minimum.
  Position += Step;
  // With a range of 0 to 100, position 95 and step 10, the sum 105 wraps to 0 + 105 % 100 = 5.
  // Landing exactly on the maximum stays there, and the test of Max against Min avoids a division
  // by zero.
  if (Position > Max && Max > Min) Position = Min + (Position - Min) % (Max - Min);
}

void TProgressBar::StepBy(int64_t delta) {
  if (HandleAllocated()) {
    SendMessageW(Handle(), PBM_DELTAPOS, static_cast<WPARAM>(ToInt(delta)), 0);
    Position = SendMessageW(Handle(), PBM_GETPOS, 0, 0);
    return;
  }
  // Unlike StepIt this stops at the ends: 95 plus 10 in a range up to 100 gives 100. The bounds
  // are put in order because std::clamp requires the lower one first.
  Position = std::clamp(Position + delta, std::min(Min, Max), std::max(Min, Max));
}

// ---------------------------------------------------------------------------------------------
// Up-downs.

TControl* TCustomUpDown::AssociateControl() const {
  // The associated control is resolved by name at each call, so no pointer can go stale. The
  // up-down itself and controls that have no window of their own are ruled out as buddies.
  if (Associate.empty() || !Owner()) return nullptr;
  auto* c = dynamic_cast<TControl*>(Owner()->FindComponent(Associate));
  return c && c != this && c->IsWindowed() ? c : nullptr;
}

void TCustomUpDown::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  InitCommonControlClasses();
  className = UPDOWN_CLASSW;
  // No alignment style: the buddy keeps the bounds it was designed with.
  style = WS_CHILD | WS_CLIPSIBLINGS | UDS_SETBUDDYINT;
  exStyle = 0;
  if (Orientation == 1) style |= UDS_HORZ;
  if (ArrowKeys) style |= UDS_ARROWKEYS;
  if (!Thousands) style |= UDS_NOTHOUSANDS;
  if (Wrap) style |= UDS_WRAP;
}

// The buddy is attached before the position is set, because the control writes the position into
// the buddy's text at that moment.
void TCustomUpDown::InitWindow(HWND wnd) {
  SendMessageW(wnd, UDM_SETRANGE32, static_cast<WPARAM>(ToInt(Min)), ToInt(Max));
  // A single entry from second 0 gives one constant step. An increment below 1 is raised to 1, as
  // a step of 0 would make the arrows do nothing.
  UDACCEL accel{0, static_cast<UINT>(ToInt(Increment < 1 ? 1 : Increment))};
  SendMessageW(wnd, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
  TControl* buddy = AssociateControl();
  // The buddy may come later in the window order: it is made now, in its own parent.
  if (buddy && !buddy->HandleAllocated() && buddy->Parent() && buddy->Parent()->HandleAllocated())
    buddy->CreateHandle();
  SendMessageW(wnd, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy ? buddy->Handle() : nullptr), 0);
  SendMessageW(wnd, UDM_SETPOS32, 0, ToInt(Position));
}

void TCustomUpDown::SaveWindowState(HWND wnd) {
  BOOL error = FALSE;
  // The position is a 32-bit number; the cast keeps a negative one negative when it is widened.
  Position = static_cast<int32_t>(SendMessageW(wnd, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)));
}

void TCustomUpDown::UpdateWindowState(HWND wnd) {
  DWORD style = 0, exStyle = 0;
  std::wstring cls;
  StyleFor(style, exStyle, cls);
  ReplaceStyle(wnd, UDS_HORZ | UDS_ARROWKEYS | UDS_NOTHOUSANDS | UDS_WRAP, style);
  InitWindow(wnd);
}

// A click arrives in two parts: a notification before the change, which OnChanging may refuse, and
// a scroll message after it, which fires OnClick.
bool TCustomUpDown::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  result = 0;
  if (msg == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lp)->code == UDN_DELTAPOS) {
    const auto* nm = reinterpret_cast<const NMUPDOWN*>(lp);
    // Kept beyond this event: its sign tells the scroll message that follows which arrow was
    // pressed.
    EventDelta = nm->iDelta;
    AllowChange = true;
    Fire(L"OnChanging");
    result = AllowChange ? 0 : 1;
    return true;
  }
  if ((msg == WM_VSCROLL || msg == WM_HSCROLL) && LOWORD(wp) == SB_THUMBPOSITION) {
    // Some systems report a refused change too: only a position that moved is a click.
    BOOL error = FALSE;
    const int64_t pos = static_cast<int32_t>(SendMessageW(Handle(), UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)));
    if (pos != Position) {
      Position = pos;
      // 0 stands for an increase and 1 for a decrease, by the sign of the last delta.
      LastButton = EventDelta >= 0 ? 0 : 1;
      Fire(L"OnClick");
    }
    return true;
  }
  // The remaining scroll codes, such as the end of scrolling, are taken without an event.
  if (msg == WM_VSCROLL || msg == WM_HSCROLL) return true;
  return TControl::ControlNotify(msg, wp, lp, result);
}

// ---------------------------------------------------------------------------------------------
// Animations.

namespace {

// The shell's built-in clips, by CommonAVI value.
constexpr WORD kCommonAviIds[] = {0, 150, 151, 152, 160, 161, 162, 163, 164};

}  // namespace

TAnimate::~TAnimate() {
  // The window plays from the shell's resources: it goes before the module is freed.
  DropHandle();
}

void TAnimate::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  InitCommonControlClasses();
  className = ANIMATE_CLASSW;
  style = WS_CHILD | WS_CLIPSIBLINGS;
  exStyle = 0;
  if (Center) style |= ACS_CENTER;
  if (Transparent) style |= ACS_TRANSPARENT;
}

// The requested clip is noted before it is opened, so a failed one is not tried again at every
// update, only after FileName or CommonAVI changes. A file name wins over a built-in clip.
void TAnimate::OpenClip(HWND wnd) {
  opened_ = false;
  openedAvi_ = CommonAVI;
  openedFile_ = FileName;
  SendMessageW(wnd, ACM_OPENW, 0, 0);  // closes what was open
  if (!FileName.empty()) {
    opened_ = SendMessageW(wnd, ACM_OPENW, 0, reinterpret_cast<LPARAM>(FileName.c_str())) != 0;
  } else if (CommonAVI > 0 && CommonAVI < static_cast<int64_t>(std::size(kCommonAviIds))) {
    // The module is loaded at first need and kept, since the window plays the clip out of its
    // resources.
    if (!shell_) shell_.reset(LoadSystemLibrary(L"shell32.dll"));
    if (shell_)
      opened_ = SendMessageW(wnd, ACM_OPENW, reinterpret_cast<WPARAM>(shell_.get()),
                             reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(kCommonAviIds[CommonAVI]))) != 0;
  }
}

void TAnimate::InitWindow(HWND wnd) {
  OpenClip(wnd);
  if (Active && opened_) Play(StartFrame, StopFrame, Repetitions);
}

void TAnimate::UpdateWindowState(HWND wnd) {
  DWORD style = 0, exStyle = 0;
  std::wstring cls;
  StyleFor(style, exStyle, cls);
  ReplaceStyle(wnd, ACS_CENTER | ACS_TRANSPARENT, style);
  // Opening again would interrupt a clip that has not changed, so it is done only for a different
  // one.
  if (openedAvi_ != CommonAVI || openedFile_ != FileName) OpenClip(wnd);
  if (Active) {
    Play(StartFrame, StopFrame, Repetitions);
  } else {
    SendMessageW(wnd, ACM_STOP, 0, 0);
  }
}

// Frames count from 1 here and from 0 in the control. Play(3, 5, 2) sends frames 2 to 4 twice;
// Play(1, 0, 0) sends 0 to 0xFFFF, meaning up to the end, repeated until stopped. The clamp to
// 0xFFFE keeps a large frame number from being taken for that end mark. Active is set even when
// false is returned, so InitWindow can start the clip later.
bool TAnimate::Play(int64_t from, int64_t to, int64_t count) {
  Active = true;
  if (!HandleAllocated() || !opened_) return false;
  const WORD first = static_cast<WORD>(std::clamp<int64_t>(from - 1, 0, 0xFFFE));
  const WORD last = to <= 0 ? 0xFFFF : static_cast<WORD>(std::clamp<int64_t>(to - 1, 0, 0xFFFE));
  const WPARAM times = count <= 0 ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(ToInt(count));
  return SendMessageW(Handle(), ACM_PLAY, times, MAKELONG(first, last)) != 0;
}

void TAnimate::Stop() {
  Active = false;
  if (HandleAllocated()) SendMessageW(Handle(), ACM_STOP, 0, 0);
}

// Shows a still frame by playing a range of one frame once: frame 4 is sent as 3 to 3. The clip
// counts as stopped afterwards.
bool TAnimate::Seek(int64_t frame) {
  Active = false;
  if (!HandleAllocated() || !opened_) return false;
  const WORD f = static_cast<WORD>(std::clamp<int64_t>(frame - 1, 0, 0xFFFE));
  return SendMessageW(Handle(), ACM_PLAY, 1, MAKELONG(f, f)) != 0;
}

// ---------------------------------------------------------------------------------------------
// Class rows.

using namespace props;

namespace {

// The defaults of the class library's windowed common controls.
template <class C>
ComponentFactory MakeWith(void (*init)(C&)) {
  // The defaults are applied right after construction, before the reader sets any property, so
  // values from the definition file override them.
  return [init](const ClassInfo& cls, TComponent* owner) -> std::unique_ptr<TComponent> {
    auto c = std::make_unique<C>(cls, owner);
    init(*c);
    return c;
  };
}

// BorderStyle 1 is what the StyleFor methods turn into the sunken edge, and kClWindow lets the
// tree use the system's background colour.
template <class C>
void BorderedWindow(C& c) {
  c.TabStop = true;
  c.BorderStyle = 1;
  c.Color = kClWindow;
}

// The sum covers all levels. Its recursion is as deep as the records, which the decoder has
// limited.
uint64_t TreeNodeCost(const std::vector<TreeNodeRecord>& nodes) {
  uint64_t cost = 0;
  for (const auto& n : nodes) cost += sizeof(TreeNodeRecord) + n.Text.size() * sizeof(wchar_t) + TreeNodeCost(n.Children);
  return cost;
}

// The cast in Load is valid because the property is listed under TCustomTreeView, so the loader
// finds it only on classes below that one. The flag wide selects the record layout.
PropInfo TreeItems(const wchar_t* name, bool wide) {
  PropInfo p;
  p.Name = name;
  p.Kind = PropKind::Binary;
  p.Load = [wide](TComponent& c, const DfmValue& v) {
    auto& tree = static_cast<TCustomTreeView&>(c);
    std::vector<TreeNodeRecord> roots;
    // A bad stream leaves the tree empty.
    if (!DecodeTreeNodes(v.Bytes, wide, roots)) roots.clear();
    // The records, and the tree's own nodes made from them.
    tree.ChargeLoad(2 * TreeNodeCost(roots));
    // Reached only after the charge has been accepted, so an oversized tree fails before its nodes
    // are made.
    tree.LoadNodes(roots);
  };
  return p;
}

PropInfo ActivePageProp() {
  PropInfo p;
  p.Name = L"ActivePage";
  p.Kind = PropKind::Component;
  // An active sheet answers with its current name, which stays right after a rename; the stored
  // text serves while none is active.
  p.GetStr = [](const TComponent& c) {
    const auto& pages = static_cast<const TPageControl&>(c);
    return pages.ActiveSheet() ? pages.ActiveSheet()->Name() : pages.ActivePage;
  };
  p.SetStr = [](TComponent& c, const std::wstring& v) {
    auto& pages = static_cast<TPageControl&>(c);
    pages.ActivePage = v;
    // References are resolved while Loading is still set, so only the name is kept here, and
    // Loaded activates the sheet afterwards.
    if (pages.Loading) return;
    TTabSheet* sheet = nullptr;
    if (pages.Owner()) sheet = dynamic_cast<TTabSheet*>(pages.Owner()->FindComponent(v));
    pages.SetActiveSheet(sheet);
  };
  return p;
}

PropInfo PageIndexProp() {
  PropInfo p;
  p.Name = L"PageIndex";
  p.Kind = PropKind::Integer;
  p.GetOrd = [](const TComponent& c) {
    const auto& sheet = static_cast<const TTabSheet&>(c);
    // Inside a page control the real place in the list counts, since other sheets may have moved
    // it; the stored number is for a sheet without one.
    return sheet.PageControl() ? static_cast<int64_t>(sheet.SheetIndex()) : sheet.PageIndex;
  };
  p.SetOrd = [](TComponent& c, int64_t v) {
    auto& sheet = static_cast<TTabSheet&>(c);
    sheet.PageIndex = v;
    // The sheet moves at once, limited to the sheets present at this moment; without a page
    // control only the number is stored.
    sheet.SetSheetIndex(ToInt(v));
  };
  return p;
}

}  // namespace

// TWinControl must be registered beforehand, as its entry is used without a test. Each class is
// added after its parent, whose address it keeps.
void RegisterComCtrlsClasses(ClassRegistry& r) {
  using K = PropKind;
  ClassInfo& win = *r.FindMutable(L"TWinControl");
  // Shared rows: the same definition is copied into each class that publishes the property.
  const PropInfo position = Ord(L"Position", K::Integer, &TControl::Position);
  const PropInfo pmin = Ord(L"Min", K::Integer, &TControl::Min);
  const PropInfo pmax = Ord(L"Max", K::Integer, &TControl::Max);
  const PropInfo border = Ord(L"BorderStyle", K::Enum, &TControl::BorderStyle, &kBorder);

  // Added without a factory, as are the other TCustom classes, so the loader skips objects of this
  // class and only descendants can be created.
  ClassInfo& customTree = r.Add(L"TCustomTreeView", &win);
  customTree.Props = {Ord(L"ReadOnly", K::Boolean, &TControl::ReadOnly),
                      Ord(L"ShowLines", K::Boolean, &TCustomTreeView::ShowLines),
                      Ord(L"ShowRoot", K::Boolean, &TCustomTreeView::ShowRoot),
                      Ord(L"ShowButtons", K::Boolean, &TCustomTreeView::ShowButtons),
                      Ord(L"HideSelection", K::Boolean, &TCustomTreeView::HideSelection),
                      Ord(L"CheckBoxes", K::Boolean, &TCustomTreeView::CheckBoxes),
                      Ord(L"RowSelect", K::Boolean, &TCustomTreeView::RowSelect),
                      Ord(L"HotTrack", K::Boolean, &TCustomTreeView::HotTrack),
                      Ord(L"AutoExpand", K::Boolean, &TCustomTreeView::AutoExpand),
                      border,
                      Str(L"Images", &TCustomTreeView::Images, K::Component),
                      Str(L"StateImages", &TCustomTreeView::StateImages, K::Component),
                      TreeItems(L"Items.NodeData", true),
                      TreeItems(L"Items.Data", false),
                      Event(L"OnChange"), Event(L"OnChanging"), Event(L"OnExpanding"), Event(L"OnCollapsing"),
                      Event(L"OnExpanded"), Event(L"OnCollapsed"), Event(L"OnEdited")};
  r.Add(L"TTreeView", &customTree, MakeWith<TTreeView>(BorderedWindow<TTreeView>));

  // The name lists are static because the properties keep pointers to them. A name's position is
  // the stored value, so the order must match the table in StyleFor.
  static const Names kViewStyle = {L"vsIcon", L"vsSmallIcon", L"vsList", L"vsReport"};
  ClassInfo& customListView = r.Add(L"TCustomListView", &win);
  customListView.Props = {Ord(L"ViewStyle", K::Enum, &TCustomListView::ViewStyle, &kViewStyle),
                          Ord(L"RowSelect", K::Boolean, &TCustomListView::RowSelect),
                          Ord(L"MultiSelect", K::Boolean, &TCustomListView::MultiSelect),
                          Ord(L"HideSelection", K::Boolean, &TCustomListView::HideSelection),
                          Ord(L"ShowColumnHeaders", K::Boolean, &TCustomListView::ShowColumnHeaders),
                          Ord(L"ReadOnly", K::Boolean, &TControl::ReadOnly), border, Event(L"OnChange")};
  r.Add(L"TListView", &customListView, MakeWith<TListView>(BorderedWindow<TListView>));

  static const Names kTabPosition = {L"tpTop", L"tpBottom", L"tpLeft", L"tpRight"};
  static const Names kTabStyle = {L"tsTabs", L"tsButtons", L"tsFlatButtons"};
  ClassInfo& customTab = r.Add(L"TCustomTabControl", &win);
  // The property called Style is stored in TabStyle here, whereas the progress bar's Style uses
  // the field of TControl.
  customTab.Props = {Ord(L"TabPosition", K::Enum, &TCustomTabControl::TabPosition, &kTabPosition),
                     Ord(L"Style", K::Enum, &TCustomTabControl::TabStyle, &kTabStyle),
                     Ord(L"HotTrack", K::Boolean, &TCustomTabControl::HotTrack),
                     Ord(L"MultiLine", K::Boolean, &TCustomTabControl::MultiLine),
                     Ord(L"RaggedRight", K::Boolean, &TCustomTabControl::RaggedRight),
                     Str(L"Images", &TCustomTabControl::Images, K::Component), Event(L"OnChange"),
                     Event(L"OnChanging")};
  ClassInfo& pages = r.Add(L"TPageControl", &customTab, MakeWith<TPageControl>([](TPageControl& c) {
                             c.TabStop = true;
                           }));
  pages.Props = {ActivePageProp()};
  ClassInfo& sheet = r.Add(L"TTabSheet", &win, Make<TTabSheet>());
  sheet.Props = {Str(L"Caption", &TControl::Caption), PageIndexProp(),
                 Ord(L"ImageIndex", K::Integer, &TControl::ImageIndex),
                 Ord(L"TabVisible", K::Boolean, &TTabSheet::TabVisible)};

  static const Names kTrackOrientation = {L"trHorizontal", L"trVertical"};
  // The positions are what TTrackBar::StyleFor tests: tsNone is 0 and tsAuto 1, and in the next
  // list tmTopLeft is 1 and tmBoth 2.
  static const Names kTickStyle = {L"tsNone", L"tsAuto", L"tsManual"};
  static const Names kTickMarks = {L"tmBottomRight", L"tmTopLeft", L"tmBoth"};
  ClassInfo& track = r.Add(L"TTrackBar", &win, Make<TTrackBar>());
  track.Props = {position, pmin, pmax, Ord(L"Frequency", K::Integer, &TControl::Frequency),
                 Ord(L"Orientation", K::Enum, &TTrackBar::Orientation, &kTrackOrientation),
                 Ord(L"TickStyle", K::Enum, &TTrackBar::TickStyle, &kTickStyle),
                 Ord(L"TickMarks", K::Enum, &TTrackBar::TickMarks, &kTickMarks),
                 Ord(L"PageSize", K::Integer, &TTrackBar::PageSize), Ord(L"LineSize", K::Integer, &TTrackBar::LineSize),
                 Ord(L"SelStart", K::Integer, &TTrackBar::SelStart), Ord(L"SelEnd", K::Integer, &TTrackBar::SelEnd),
                 Event(L"OnChange")};

  static const Names kProgressState = {L"pbsNormal", L"pbsError", L"pbsPaused"};
  static const Names kProgressStyle = {L"pbstNormal", L"pbstMarquee"};
  static const Names kProgressOrientation = {L"pbHorizontal", L"pbVertical"};
  ClassInfo& progress = r.Add(L"TProgressBar", &win, Make<TProgressBar>());
  progress.Props = {position, pmin, pmax, Ord(L"Style", K::Enum, &TControl::Style, &kProgressStyle),
                    Ord(L"State", K::Enum, &TControl::State, &kProgressState),
                    Ord(L"Step", K::Integer, &TProgressBar::Step), Ord(L"Smooth", K::Boolean, &TProgressBar::Smooth),
                    Ord(L"Orientation", K::Enum, &TProgressBar::Orientation, &kProgressOrientation),
                    Ord(L"MarqueeInterval", K::Integer, &TProgressBar::MarqueeInterval)};

  static const Names kUpDownOrientation = {L"udVertical", L"udHorizontal"};
  ClassInfo& customUpDown = r.Add(L"TCustomUpDown", &win);
  customUpDown.Props = {position, pmin, pmax, Ord(L"Increment", K::Integer, &TCustomUpDown::Increment),
                        Str(L"Associate", &TCustomUpDown::Associate, K::Component),
                        Ord(L"Orientation", K::Enum, &TCustomUpDown::Orientation, &kUpDownOrientation),
                        Ord(L"Wrap", K::Boolean, &TCustomUpDown::Wrap),
                        Ord(L"Thousands", K::Boolean, &TCustomUpDown::Thousands),
                        Ord(L"ArrowKeys", K::Boolean, &TCustomUpDown::ArrowKeys), Event(L"OnChanging")};
  r.Add(L"TUpDown", &customUpDown, Make<TUpDown>());

  // Positions here are indexes into kCommonAviIds, so both must keep the same length and order:
  // aviCopyFiles is 4 and selects 160. The first entry, 0, opens nothing.
  static const Names kCommonAvi = {L"aviNone",     L"aviFindFolder",  L"aviFindFile",
                                   L"aviFindComputer", L"aviCopyFiles", L"aviCopyFile",
                                   L"aviRecycleFile",  L"aviEmptyRecycle", L"aviDeleteFile"};
  ClassInfo& animate = r.Add(L"TAnimate", &win, MakeWith<TAnimate>([](TAnimate& a) {
                               a.Center = true;
                               a.Transparent = true;
                             }));
  animate.Props = {Ord(L"Active", K::Boolean, &TAnimate::Active),
                   Ord(L"CommonAVI", K::Enum, &TAnimate::CommonAVI, &kCommonAvi),
                   Str(L"FileName", &TAnimate::FileName),
                   Ord(L"Center", K::Boolean, &TControl::Center),
                   Ord(L"Transparent", K::Boolean, &TControl::Transparent),
                   Ord(L"Repetitions", K::Integer, &TAnimate::Repetitions),
                   Ord(L"StartFrame", K::Integer, &TAnimate::StartFrame),
                   Ord(L"StopFrame", K::Integer, &TAnimate::StopFrame)};
}

}  // namespace zov
