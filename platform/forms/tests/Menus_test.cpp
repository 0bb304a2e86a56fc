/*
 * Tests popup menus and their items, from a form definition through the native menu to the click
 * events. One form is loaded for the suite, and its handlers log entries such as Popup1.Popped,
 * which the cases compare in order. A native menu runs its own loop and returns only when it
 * closes, so the keys that will close it are queued first. Checks and PopupMenu values set on the
 * form carry over into later cases, so their order matters. Short cut text and the removal of
 * items are tested without that form.
 */
#include "platform/forms/Menus.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/classes/SysUtils.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionStream.h"

using namespace zov;
using namespace zov::testdfm;

namespace {

// The order of the items in Popup1 matters, as the cases count arrow presses and positions by it.
// The short cut 16467 is 0x4053, the Ctrl bit 0x4000 plus 'S' (0x53).
const wchar_t* const kMenusDefinition = LR"dfm(
object Form1: TForm
  Left = 40
  Top = 40
  BorderStyle = bsNone
  Caption = 'Menus'
  ClientWidth = 300
  ClientHeight = 200
  object Panel1: TPanel
    Left = 8
    Top = 8
    Width = 120
    Height = 80
    TabOrder = 0
    PopupMenu = Popup1
  end
  object Label1: TLabel
    Left = 140
    Top = 8
    Width = 100
    Height = 20
    Caption = 'label'
    PopupMenu = Popup1
  end
  object Popup1: TPopupMenu
    Alignment = paRight
    OnPopup = Popped
    object Install1: TMenuItem
      Caption = '&Install'
      Default = True
      ShortCut = 16467
      OnClick = ItemClick
    end
    object Sub1: TMenuItem
      Caption = 'More'
      object Deep1: TMenuItem
        Caption = 'Deep'
        Tag = 7
        OnClick = ItemClick
      end
    end
    object N1: TMenuItem
      Caption = '-'
    end
    object Radio1: TMenuItem
      Caption = 'One'
      AutoCheck = True
      Checked = True
      GroupIndex = 1
      RadioItem = True
      OnClick = ItemClick
    end
    object Radio2: TMenuItem
      Caption = 'Two'
      AutoCheck = True
      GroupIndex = 1
      RadioItem = True
      OnClick = ItemClick
    end
    object Hidden1: TMenuItem
      Caption = 'Hidden'
      Visible = False
    end
    object Off1: TMenuItem
      Caption = 'Off'
      Enabled = False
      Hint = 'not now'
      ImageIndex = 2
    end
  end
  object Popup2: TPopupMenu
    AutoPopup = False
  end
end
)dfm";

// One form for all cases: showing and hiding top-level windows is slow without a window manager.
class Menus : public FormSuite<Menus> {
 protected:
  // The two names are the handlers the definition refers to; their calls are logged as component
  // name, dot, handler name.
  static void SetUpTestSuite() { LoadSuite(kMenusDefinition, {L"Popped", L"ItemClick"}); }
  // Keys the menu's own loop will read once it runs.
  static void QueueKeys(std::initializer_list<WPARAM> keys) {
    for (WPARAM k : keys) {
      // Posted and not sent, so the key waits in the queue until the menu's loop takes it.
      PostMessageW(Form().Handle(), WM_KEYDOWN, k, 1);
      // A repeat count of 1 with the top two bits set: the key was down and is now released.
      PostMessageW(Form().Handle(), WM_KEYUP, k, 0xC0000001);
    }
  }
};

// Gathers the menus and items below o, depth first, looking inside objects of other classes too; o
// itself is not added. The pointers refer into the tree's Children, so the tree must stay
// unchanged while they are in use.
void CollectMenus(const TextObject& o, std::vector<const TextObject*>& out) {
  for (const auto& c : o.Children) {
    if (c.Class == L"TPopupMenu" || c.Class == L"TMenuItem") out.push_back(&c);
    CollectMenus(c, out);
  }
}

TEST_F(Menus, APropertyTableRoundTripsThroughTheBinaryForm) {
  std::vector<const TextObject*> menus;
  CollectMenus(*definition, menus);
  // Two popup menus, the seven items directly in Popup1 and the nested Deep1. The count catches a
  // walk that misses a level.
  ASSERT_EQ(menus.size(), 10u);
  for (const TextObject* o : menus) {
    TComponent* c = owned->FindComponent(o->Name);
    ASSERT_NE(c, nullptr) << WideToUtf8(o->Name);
    EXPECT_EQ(c->ClassType().Name, o->Class);
    // Only the properties the definition writes are compared, not the defaults of the others.
    for (const TextProp& p : o->Props) {
      const std::string where = WideToUtf8(o->Name + L"." + p.Name);
      std::wstring text;
      ASSERT_TRUE(c->GetPropText(p.Name, text)) << where;
      EXPECT_EQ(text, ExpectedText(p.Value)) << where;
    }
  }
}

TEST_F(Menus, ItemsNestAsStreamed) {
  auto& popup = Get<TPopupMenu>(L"Popup1");
  // Hidden1 counts here, though the native menu leaves it out.
  ASSERT_EQ(popup.Count(), 7);
  const wchar_t* const order[] = {L"Install1", L"Sub1", L"N1", L"Radio1", L"Radio2", L"Hidden1", L"Off1"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(popup.Item(i)->Name(), order[i]);
  auto& sub = Get<TMenuItem>(L"Sub1");
  auto& deep = Get<TMenuItem>(L"Deep1");
  ASSERT_EQ(sub.Count(), 1);
  EXPECT_EQ(sub.Item(0), &deep);
  // Parent gives the item above, so it is null for Sub1 at the top level. GetParentMenu climbs
  // past the items to the menu itself.
  EXPECT_EQ(deep.Parent(), &sub);
  EXPECT_EQ(deep.GetParentMenu(), &popup);
  EXPECT_EQ(sub.Parent(), nullptr);
  EXPECT_TRUE(Get<TMenuItem>(L"N1").IsLine());
  EXPECT_EQ(popup.FindItemByShortCut(16467), &Get<TMenuItem>(L"Install1"));
  // 16468 is Ctrl+T, which no item uses.
  EXPECT_EQ(popup.FindItemByShortCut(16468), nullptr);
  EXPECT_EQ(Get<TPopupMenu>(L"Popup2").Count(), 0);
}

TEST(MenuShortCuts, Text) {
  // The low byte is the key; 0x2000 is Shift, 0x4000 Ctrl and 0x8000 Alt, so 0xC000 | 'A' is
  // Ctrl+Alt+A. A key without a name gives no text at all: 0x4000 | 0xE5 must be empty, not a bare
  // "Ctrl+".
  struct Case {
    int64_t shortCut;
    const wchar_t* text;
  } cases[] = {{0x4000 | 'S', L"Ctrl+S"}, {0x2000 | VK_F10, L"Shift+F10"}, {VK_DELETE, L"Del"},
               {0xC000 | 'A', L"Ctrl+Alt+A"}, {0x6000 | VK_RETURN, L"Shift+Ctrl+Enter"}, {0, L""},
               {0x4000 | 0xE5, L""}};
  for (const auto& c : cases) EXPECT_EQ(ShortCutToText(c.shortCut), c.text) << c.shortCut;
}

TEST_F(Menus, TheMenuHandleShowsTheVisibleItemsWithTheirStates) {
  auto& popup = Get<TPopupMenu>(L"Popup1");
  MenuBuild build;
  popup.Build(build);
  ASSERT_NE(build.Menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(build.Menu), 6);  // the hidden item is left out
  // Rows follow the native menu. With Hidden1 left out, Off1 is at position 5, though its index in
  // Popup1 is 6. The text keeps its ampersand, and the short cut follows a tab.
  struct Case {
    const wchar_t* name;  // null: the separator
    const wchar_t* text;
    UINT type, state;
    bool sub;
  } cases[] = {
      {L"Install1", L"&Install\tCtrl+S", 0, MFS_DEFAULT, false},
      {L"Sub1", L"More", 0, 0, true},
      {nullptr, L"", MFT_SEPARATOR, 0, false},
      {L"Radio1", L"One", MFT_RADIOCHECK, MFS_CHECKED, false},
      {L"Radio2", L"Two", MFT_RADIOCHECK, 0, false},
      {L"Off1", L"Off", 0, MFS_DISABLED, false},
  };
  for (UINT i = 0; i < 6; ++i) {
    const Case& c = cases[i];
    wchar_t text[64] = {};
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_SUBMENU;
    mi.dwTypeData = text;
    mi.cch = 64;
    // TRUE makes i a position and not a command id. The call overwrites cch with the length of the
    // text, so mi is set up afresh on each round.
    ASSERT_TRUE(GetMenuItemInfoW(build.Menu, i, TRUE, &mi)) << i;
    EXPECT_EQ(mi.fType & (MFT_SEPARATOR | MFT_RADIOCHECK), c.type) << i;
    EXPECT_EQ(mi.fState & (MFS_DEFAULT | MFS_CHECKED | MFS_DISABLED), c.state) << i;
    EXPECT_EQ(mi.hSubMenu != nullptr, c.sub) << i;
    if (!c.name) continue;
    EXPECT_STREQ(text, c.text) << i;
    // The command id has to lead back to the item it was made for; ids that belong to no item,
    // such as 0 and 999 below, give null.
    EXPECT_EQ(build.ItemOf(mi.wID), &Get<TMenuItem>(c.name)) << i;
  }
  HMENU sub = GetSubMenu(build.Menu, 1);
  ASSERT_EQ(GetMenuItemCount(sub), 1);
  EXPECT_EQ(build.ItemOf(GetMenuItemID(sub, 0)), &Get<TMenuItem>(L"Deep1"));
  EXPECT_EQ(build.ItemOf(0), nullptr);
  EXPECT_EQ(build.ItemOf(999), nullptr);
}

TEST_F(Menus, TheChosenItemFiresItsClick) {
  ShowForm();
  auto& popup = Get<TPopupMenu>(L"Popup1");
  // Down selects Install1, then Sub1, then Radio1, as the separator is skipped, so four presses
  // reach Radio2. Right opens the submenu on its first item, Deep1.
  struct Case {
    const char* name;
    std::initializer_list<WPARAM> keys;
    const wchar_t* chosen;  // null: dismissed
  } cases[] = {
      {"first item", {VK_DOWN, VK_RETURN}, L"Install1"},
      {"into the submenu", {VK_DOWN, VK_DOWN, VK_RIGHT, VK_RETURN}, L"Deep1"},
      {"second radio item, over the separator", {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, L"Radio2"},
      {"dismissed", {VK_ESCAPE}, nullptr},
  };
  for (const auto& c : cases) {
    events->clear();
    // Queued first, because Popup does not return until the menu closes and without keys it would
    // wait for input.
    QueueKeys(c.keys);
    TMenuItem* chosen = popup.Popup(50, 50);
    Pump();
    EXPECT_EQ(chosen, c.chosen ? &Get<TMenuItem>(c.chosen) : nullptr) << c.name;
    // OnPopup fires before a choice is made, so it is logged for the dismissed menu as well.
    std::vector<std::wstring> want{L"Popup1.Popped"};
    if (c.chosen) want.push_back(std::wstring(c.chosen) + L".ItemClick");
    EXPECT_EQ(*events, want) << c.name;
  }
  // The radio item checked itself and unchecked its group.
  EXPECT_TRUE(Get<TMenuItem>(L"Radio2").Checked);
  EXPECT_FALSE(Get<TMenuItem>(L"Radio1").Checked);
  // The menu was opened by a direct call and not through a control, so no component is recorded.
  EXPECT_EQ(popup.PopupComponent, nullptr);
}

TEST_F(Menus, AControlsPopupMenuOpensOnTheContextMenuMessage) {
  ShowForm();
  auto& popup = Get<TPopupMenu>(L"Popup1");
  auto& panel = Get<TControl>(L"Panel1");
  auto& label = Get<TControl>(L"Label1");
  HWND form = Form().Handle();
  // Client points inside Panel1 (8 to 128 across) and Label1 (140 to 240 across). The message
  // carries screen coordinates, hence the conversion.
  POINT inPanel{20, 20}, inLabel{150, 12};
  ClientToScreen(form, &inPanel);
  ClientToScreen(form, &inLabel);
  // A request from the keyboard has -1, -1 in place of a point, so the panel has to be found by
  // its window. The label has no window of its own, so the message names the form and the point
  // has to find the label.
  struct Case {
    const char* name;
    HWND from;
    LPARAM at;
    TControl* component;
  } cases[] = {
      {"a windowed control", panel.Handle(), MAKELPARAM(inPanel.x, inPanel.y), &panel},
      {"from the keyboard", panel.Handle(), MAKELPARAM(-1, -1), &panel},
      {"a windowless control", form, MAKELPARAM(inLabel.x, inLabel.y), &label},
  };
  for (const auto& c : cases) {
    events->clear();
    // Cleared so that the component of the round before cannot pass for this one's.
    popup.PopupComponent = nullptr;
    QueueKeys({VK_DOWN, VK_RETURN});
    SendMessageW(form, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(c.from), c.at);
    Pump();
    EXPECT_EQ(popup.PopupComponent, c.component) << c.name;
    EXPECT_EQ(*events, (std::vector<std::wstring>{L"Popup1.Popped", L"Install1.ItemClick"})) << c.name;
  }
  // Nothing pops up where no control names a menu, nor for a menu without AutoPopup.
  events->clear();
  // Right of Panel1 and below Label1, which ends at 28. No keys are queued from here on, so a menu
  // that did open would keep the test waiting.
  POINT outside{200, 150};
  ClientToScreen(form, &outside);
  SendMessageW(form, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(form), MAKELPARAM(outside.x, outside.y));
  ASSERT_TRUE(panel.SetPropText(L"PopupMenu", L"Popup2"));
  SendMessageW(form, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(panel.Handle()), MAKELPARAM(inPanel.x, inPanel.y));
  Pump();
  EXPECT_TRUE(events->empty());
  // Puts the shared form back as the definition has it.
  ASSERT_TRUE(panel.SetPropText(L"PopupMenu", L"Popup1"));
}

TEST(MenuItems, AFreedItemLeavesItsMenu) {
  ClassRegistry reg;
  RegisterStandardClasses(reg);
  const ClassInfo* formClass = reg.Find(L"TForm");
  auto form = formClass->Create(*formClass, nullptr);
  const ClassInfo* menuClass = reg.Find(L"TPopupMenu");
  const ClassInfo* itemClass = reg.Find(L"TMenuItem");
  // Insert hands the new component to the form and gives back a plain pointer to it.
  auto* menu = static_cast<TPopupMenu*>(form->Insert(menuClass->Create(*menuClass, form.get())));
  auto* a = static_cast<TMenuItem*>(form->Insert(itemClass->Create(*itemClass, form.get())));
  auto* b = static_cast<TMenuItem*>(form->Insert(itemClass->Create(*itemClass, form.get())));
  // Builds menu, a, b from the top down, so each of the two Add calls below would close a loop.
  a->SetParentComponent(menu);
  b->SetParentComponent(a);
  a->Add(a);  // no item holds itself
  b->Add(a);  // nor its own ancestor
  EXPECT_EQ(menu->Count(), 1);
  EXPECT_EQ(a->Count(), 1);
  EXPECT_EQ(b->Count(), 0);
  // b is removed while a still lists it. It has to leave a's items as well, or a would keep a
  // pointer to an item that is gone.
  form->Remove(b);
  EXPECT_EQ(a->Count(), 0);
  form->Remove(a);
  EXPECT_EQ(menu->Count(), 0);
}

}  // namespace
