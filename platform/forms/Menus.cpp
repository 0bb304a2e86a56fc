/*
 * Keeps the tree of menu items and turns it into a native popup menu each time one is shown. An
 * item hangs either under another item (parent_) or at the top of a menu (menu_), and the Add and
 * Remove methods keep those back pointers and the item lists in agreement. Popup and PopupFor
 * choose an owner window and call Track, which fires OnPopup, builds the menu, waits for the
 * choice and clicks the chosen item. The native menu lasts for that one showing, so changes to the
 * items appear the next time.
 */
#include "platform/forms/Menus.h"

#include <algorithm>

#include "platform/classes/SysUtils.h"
#include "platform/forms/ClassBuilder.h"
#include "platform/forms/ImgList.h"

namespace zov {

// ---------------------------------------------------------------------------------------------
// Items.

TMenuItem::~TMenuItem() {
  // Leaves whichever list holds this item, so that no list keeps a dangling pointer.
  if (parent_) parent_->Remove(this);
  if (menu_) menu_->Remove(this);
  // The children are not deleted, only cut loose. Their pointer is cleared directly because Remove
  // would erase from items_ while the loop walks it.
  for (TMenuItem* c : items_) c->parent_ = nullptr;
}

// Only the topmost item has menu_ set, so the climb goes there first. Null when that item is in no
// menu.
TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* top = this;
  while (top->parent_) top = top->parent_;
  return top->menu_;
}

TMenuItem* TMenuItem::Item(int index) const {
  return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)] : nullptr;
}

// Moves the item here from wherever it was; adding it again to the same parent puts it at the end.
void TMenuItem::Add(TMenuItem* item) {
  if (!item || item == this) return;
  // A cycle would make the climb in GetParentMenu and the recursion in AddItems endless.
  for (const TMenuItem* p = this; p; p = p->parent_)
    if (p == item) return;  // an item cannot hold its own ancestor
  // Leaving the old holder first keeps an item in one list at a time, with at most one of parent_
  // and menu_ set.
  if (item->parent_) item->parent_->Remove(item);
  if (item->menu_) item->menu_->Remove(item);
  item->parent_ = this;
  items_.push_back(item);
}

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->parent_ = nullptr;
}

// Hangs the item under another item or at the top of a menu, according to what the parent is; any
// other component leaves it where it stands.
void TMenuItem::SetParentComponent(TComponent* parent) {
  if (auto* item = dynamic_cast<TMenuItem*>(parent)) {
    item->Add(this);
  } else if (auto* menu = dynamic_cast<TMenu*>(parent)) {
    menu->Add(this);
  }
}

// The check mark changes before OnClick fires, so the handler sees the new state. Enabled is not
// looked at here.
void TMenuItem::Click() {
  if (AutoCheck) {
    if (RadioItem) {
      // Checking a radio item unchecks the others of its group among its siblings.
      const std::vector<TMenuItem*>* siblings = nullptr;
      // A top-level item has no parent_, so its siblings are the menu's own items. An item in
      // neither list checks only itself.
      if (parent_) siblings = &parent_->items_;
      else if (menu_) siblings = &menu_->items_;
      if (siblings)
        for (TMenuItem* s : *siblings)
          if (s != this && s->RadioItem && s->GroupIndex == GroupIndex) s->Checked = false;
      // Clicking a radio item that is already checked leaves it checked; only plain items toggle.
      Checked = true;
    } else {
      Checked = !Checked;
    }
  }
  Fire(L"OnClick");
}

// ---------------------------------------------------------------------------------------------
// Menus.

TMenu::~TMenu() {
  // The items outlive the menu, so their pointer to it is cleared.
  for (TMenuItem* c : items_) c->menu_ = nullptr;
}

TMenuItem* TMenu::Item(int index) const {
  return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)] : nullptr;
}

// Needs no check for cycles, unlike the item's Add, because a menu can never lie below an item.
void TMenu::Add(TMenuItem* item) {
  if (!item) return;
  if (item->parent_) item->parent_->Remove(item);
  if (item->menu_) item->menu_->Remove(item);
  item->menu_ = this;
  items_.push_back(item);
}

void TMenu::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->menu_ = nullptr;
}

TMenuItem* TMenu::FindItemByShortCut(int64_t shortCut) const {
  // Zero means no shortcut; without this test the search would return the first item that has
  // none.
  if (shortCut == 0) return nullptr;
  // Searches depth first and in order, each item before its children, so the first of several
  // items with the same shortcut wins. Hidden and disabled items are found too.
  struct Finder {
    int64_t key;
    TMenuItem* operator()(const std::vector<TMenuItem*>& items) const {
      for (TMenuItem* i : items) {
        if (i->ShortCut == key) return i;
        if (TMenuItem* found = (*this)(i->Items())) return found;
      }
      return nullptr;
    }
  };
  return Finder{shortCut}(items_);
}

// ---------------------------------------------------------------------------------------------
// Shortcuts: a virtual key in the low byte and the modifiers above it.

namespace {

constexpr int64_t kScShift = 0x2000, kScCtrl = 0x4000, kScAlt = 0x8000;

std::wstring KeyName(UINT key) {
  // The virtual keys of digits and letters equal their character codes, so the key is its own
  // name.
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return std::wstring(1, static_cast<wchar_t>(key));
  // Counts from VK_F1: F5 is 0x74 - 0x70 + 1 = 5.
  if (key >= VK_F1 && key <= VK_F24) return L"F" + IntToStr(static_cast<int64_t>(key - VK_F1 + 1));
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9) return L"Num " + IntToStr(static_cast<int64_t>(key - VK_NUMPAD0));
  static const std::pair<UINT, const wchar_t*> kNames[] = {
      {VK_BACK, L"BkSp"}, {VK_TAB, L"Tab"},     {VK_RETURN, L"Enter"}, {VK_ESCAPE, L"Esc"},
      {VK_SPACE, L"Space"}, {VK_PRIOR, L"PgUp"}, {VK_NEXT, L"PgDn"},   {VK_END, L"End"},
      {VK_HOME, L"Home"},  {VK_LEFT, L"Left"},   {VK_UP, L"Up"},       {VK_RIGHT, L"Right"},
      {VK_DOWN, L"Down"},  {VK_INSERT, L"Ins"},  {VK_DELETE, L"Del"}};
  for (const auto& n : kNames)
    if (n.first == key) return n.second;
  // An empty name makes ShortCutToText return nothing, so a key unknown here shows no shortcut at
  // all rather than bare modifiers.
  return {};
}

class UniqueMenuOwner {
 public:
  // A hidden window of this thread that owns menus popped up for no control.
  static HWND Get() {
    static UniqueWindow window;
    // IsWindow catches a window that was destroyed since the last call; a new one is then made.
    if (!window || !IsWindow(window.get()))
      window.reset(CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr));
    return window.get();
  }
};

// Fills one level and calls itself for submenus. All levels share one MenuBuild, so command
// numbers are unique across the whole tree.
void AddItems(HMENU menu, const std::vector<TMenuItem*>& items, const TCustomImageList* images, MenuBuild& build) {
  auto& commands = build.Commands;
  UINT pos = 0;
  for (TMenuItem* item : items) {
    // Hidden items are skipped without using up a position, so pos counts only what is inserted.
    if (!item->Visible) continue;
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    if (item->IsLine()) {
      mi.fMask = MIIM_FTYPE;
      mi.fType = MFT_SEPARATOR;
      InsertMenuItemW(menu, pos++, TRUE, &mi);
      continue;
    }
    std::wstring text = item->Caption;
    const std::wstring keys = ShortCutToText(item->ShortCut);
    // Windows shows the text after a tab in a column of its own at the right.
    if (!keys.empty()) text += L"\t" + keys;
    mi.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_STATE | MIIM_ID | MIIM_DATA;
    mi.fType = item->RadioItem ? MFT_RADIOCHECK : 0;
    mi.fState = (item->Enabled ? MFS_ENABLED : MFS_DISABLED) | (item->Checked ? MFS_CHECKED : 0) |
                (item->Default ? MFS_DEFAULT : 0);
    // The item is stored before its number is taken, so the first command is 1. Zero must stay
    // unused, as it is what TrackPopupMenuEx returns when nothing is chosen.
    commands.push_back(item);
    mi.wID = static_cast<UINT>(commands.size());
    mi.dwItemData = reinterpret_cast<ULONG_PTR>(item);
    mi.dwTypeData = text.data();
    if (images && item->ImageIndex >= 0 && item->ImageIndex < images->Count()) {
      // Premultiplied 32-bit bitmaps show with their alpha in menus.
      if (HBITMAP bmp = CreateDibFromBitmap32(images->Image(static_cast<int>(item->ImageIndex)))) {
        // The menu only refers to the bitmap, so the build keeps it for as long as the menu is in
        // use.
        build.Bitmaps.emplace_back(bmp);
        mi.fMask |= MIIM_BITMAP;
        mi.hbmpItem = bmp;
      }
    }
    if (item->Count() > 0) {
      HMENU sub = CreatePopupMenu();
      AddItems(sub, item->Items(), images, build);
      mi.fMask |= MIIM_SUBMENU;
      // Once attached, the submenu belongs to the menu above it and is destroyed along with that
      // one.
      mi.hSubMenu = sub;
    }
    InsertMenuItemW(menu, pos++, TRUE, &mi);
  }
}

}  // namespace

// For example 0x4043 has key 0x43 (C) and the Ctrl bit, giving "Ctrl+C"; 0x6043 gives
// "Shift+Ctrl+C".
std::wstring ShortCutToText(int64_t shortCut) {
  const std::wstring key = KeyName(static_cast<UINT>(shortCut & 0xFF));
  if (key.empty()) return {};
  std::wstring out;
  if (shortCut & kScShift) out += L"Shift+";
  if (shortCut & kScCtrl) out += L"Ctrl+";
  if (shortCut & kScAlt) out += L"Alt+";
  return out + key;
}

MenuBuild::~MenuBuild() {
  if (Menu) DestroyMenu(Menu);  // with its submenus; the bitmaps go after
}

// ---------------------------------------------------------------------------------------------
// Popup menus.

void TPopupMenu::Build(MenuBuild& build) const {
  // The old menu goes before its bitmaps, which its items still refer to. This lets one MenuBuild
  // be used again.
  if (build.Menu) DestroyMenu(build.Menu);
  build.Menu = nullptr;
  build.Commands.clear();
  build.Bitmaps.clear();
  const TCustomImageList* images = nullptr;
  // Images holds the name of a component, looked up in the owner at each build. If the name is not
  // found or is no image list, the menu appears without pictures.
  if (!Images.empty() && Owner()) images = dynamic_cast<const TCustomImageList*>(Owner()->FindComponent(Images));
  build.Menu = CreatePopupMenu();
  if (build.Menu) AddItems(build.Menu, Items(), images, build);
}

TMenuItem* TPopupMenu::Track(HWND owner, int x, int y) {
  // Fires before the build, so that a handler can still add, hide or check items for this showing.
  Fire(L"OnPopup");
  MenuBuild build;
  Build(build);
  if (!build.Menu) return nullptr;
  // TPM_RETURNCMD makes the call return the chosen number instead of sending WM_COMMAND to the
  // owner, which therefore needs no code for these menus.
  UINT flags = TPM_RETURNCMD | TPM_RIGHTBUTTON;
  flags |= Alignment == 1 ? TPM_RIGHTALIGN : Alignment == 2 ? TPM_CENTERALIGN : TPM_LEFTALIGN;
  // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
  SetForegroundWindow(owner);
  const UINT id = static_cast<UINT>(TrackPopupMenuEx(build.Menu, flags, x, y, owner, nullptr));
  // The customary companion of SetForegroundWindow: an empty message makes the owner's thread turn
  // to its queue, without which the next popup may close at once.
  PostMessageW(owner, WM_NULL, 0, 0);
  TMenuItem* chosen = build.ItemOf(id);
  // Clicked after the native menu has closed, so the handler may open dialogs or another popup.
  if (chosen) chosen->Click();
  return chosen;
}

TMenuItem* TPopupMenu::Popup(int x, int y) {
  // Cleared so that handlers do not take the control of an earlier PopupFor for the source of this
  // popup.
  PopupComponent = nullptr;
  HWND owner = nullptr;
  if (auto* form = dynamic_cast<TControl*>(Owner()); form && form->HandleAllocated()) owner = form->Handle();
  if (!owner) owner = UniqueMenuOwner::Get();
  return Track(owner, x, y);
}

// True means that the menu was shown, not that something was chosen; false only when AutoPopup is
// off.
bool TPopupMenu::PopupFor(TControl& control, POINT screen) {
  if (!AutoPopup) return false;
  // Set before Track, because the OnPopup and OnClick handlers run inside it.
  PopupComponent = &control;
  HWND owner = nullptr;
  // Climbs to the nearest control that already has a window and takes its top-level window, which
  // is the one that can come to the foreground. No window is created for a control here.
  for (TControl* c = &control; c && !owner; c = c->Parent())
    if (c->HandleAllocated()) owner = GetAncestor(c->Handle(), GA_ROOT);
  if (!owner) owner = UniqueMenuOwner::Get();
  Track(owner, screen.x, screen.y);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Class rows.

using namespace props;

void RegisterMenusClasses(ClassRegistry& r) {
  using K = PropKind;
  const ClassInfo* component = r.Find(L"TComponent");
  ClassInfo& menu = r.Add(L"TMenu", component);
  menu.Props = {Str(L"Images", &TMenu::Images, K::Component)};
  // The order matters: Track compares Alignment with 1 for right and 2 for centre.
  static const Names kPopupAlignment = {L"paLeft", L"paRight", L"paCenter"};
  ClassInfo& popup = r.Add(L"TPopupMenu", &menu, Make<TPopupMenu>());
  popup.Props = {Ord(L"AutoPopup", K::Boolean, &TPopupMenu::AutoPopup),
                 Ord(L"Alignment", K::Enum, &TPopupMenu::Alignment, &kPopupAlignment), Event(L"OnPopup")};
  ClassInfo& item = r.Add(L"TMenuItem", component, Make<TMenuItem>());
  item.Props = {Str(L"Caption", &TMenuItem::Caption),
                Ord(L"Checked", K::Boolean, &TMenuItem::Checked),
                Ord(L"Enabled", K::Boolean, &TMenuItem::Enabled),
                Ord(L"Visible", K::Boolean, &TMenuItem::Visible),
                Ord(L"RadioItem", K::Boolean, &TMenuItem::RadioItem),
                Ord(L"GroupIndex", K::Integer, &TMenuItem::GroupIndex),
                Ord(L"Default", K::Boolean, &TMenuItem::Default),
                Ord(L"AutoCheck", K::Boolean, &TMenuItem::AutoCheck),
                Ord(L"ShortCut", K::Integer, &TMenuItem::ShortCut),
                Ord(L"ImageIndex", K::Integer, &TMenuItem::ImageIndex),
                Str(L"Hint", &TMenuItem::Hint),
                Event(L"OnClick")};
}

}  // namespace zov
