// Popup menus and their items.
#pragma once

#include <string>
#include <vector>

#include "platform/forms/Controls.h"

namespace zov {

class TMenu;

// One menu item; items are components of the form, streamed inside their menu or parent item.
class TMenuItem : public TComponent {
 public:
  using TComponent::TComponent;
  ~TMenuItem() override;

  std::wstring Caption, Hint;  // a caption of "-" makes a separator
  bool Checked = false, Enabled = true, Visible = true, RadioItem = false, Default = false, AutoCheck = false;
  int64_t GroupIndex = 0, ShortCut = 0, ImageIndex = -1;

  TMenuItem* Parent() const { return parent_; }
  // The menu the item is in, through its parents; null when it is in none.
  TMenu* GetParentMenu() const;
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Item(int index) const;
  const std::vector<TMenuItem*>& Items() const { return items_; }
  // Adds an item as the last child (taken out of its former place).
  void Add(TMenuItem* item);
  void Remove(TMenuItem* item);
  bool IsLine() const { return Caption == L"-"; }
  // The user chose the item: an AutoCheck item toggles (a radio item checks and unchecks the
  // others of its group), then OnClick.
  void Click();

  void SetParentComponent(TComponent* parent) override;

 private:
  friend class TMenu;
  TMenuItem* parent_ = nullptr;
  TMenu* menu_ = nullptr;  // the menu holding a top-level item
  std::vector<TMenuItem*> items_;
};

class TMenu : public TComponent {
 public:
  using TComponent::TComponent;
  ~TMenu() override;
  std::wstring Images;
  // The top-level items.
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Item(int index) const;
  const std::vector<TMenuItem*>& Items() const { return items_; }
  void Add(TMenuItem* item);
  void Remove(TMenuItem* item);
  // The first item (at any depth) with that shortcut; null when none.
  TMenuItem* FindItemByShortCut(int64_t shortCut) const;

 private:
  friend class TMenuItem;
  std::vector<TMenuItem*> items_;
};

// A menu handle made of the visible items, and the item of each command id (id - 1).
struct MenuBuild {
  HMENU Menu = nullptr;
  std::vector<TMenuItem*> Commands;
  std::vector<UniqueGdiObject> Bitmaps;  // the items' images, while the menu lives
  MenuBuild() = default;
  MenuBuild(const MenuBuild&) = delete;
  MenuBuild& operator=(const MenuBuild&) = delete;
  ~MenuBuild();
  TMenuItem* ItemOf(UINT id) const {
    return id >= 1 && id <= Commands.size() ? Commands[id - 1] : nullptr;
  }
};

class TPopupMenu : public TMenu, public IPopupComponent {
 public:
  using TMenu::TMenu;
  bool AutoPopup = true;
  int64_t Alignment = 0;  // paLeft, paRight, paCenter
  // The control the menu was last shown for (a context menu); null for Popup.
  TControl* PopupComponent = nullptr;

  // Shows the menu at a screen point and waits for the choice; the chosen item's Click runs.
  // Returns the chosen item, null when the menu was dismissed.
  TMenuItem* Popup(int x, int y);
  // Makes the menu handle of the current items (the menu Popup shows).
  void Build(MenuBuild& build) const;

  bool PopupFor(TControl& control, POINT screen) override;

 private:
  TMenuItem* Track(HWND owner, int x, int y);
};

// The text of a shortcut ("Ctrl+S", "Shift+F10", "Del"); "" for none.
std::wstring ShortCutToText(int64_t shortCut);

// Registers these classes; the control classes must be registered first.
void RegisterMenusClasses(ClassRegistry& registry);

}  // namespace zov
