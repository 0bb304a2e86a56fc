/*
 * Builds one form from a text definition and drives its edits, list boxes and combo boxes through
 * window messages, comparing what the windows hold with what the control objects report. The
 * definition text is both the input and the expected result of the property round trip. Most cases
 * share that form and leave their changes in it, so they depend on running in the order written:
 * the early ones expect the definition's values, and a later one expects the phone number typed by
 * an earlier one. The sorting, line and mask-parsing cases at the end of the chain need no shared
 * form.
 */
#include "platform/forms/StdCtrls.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <richedit.h>

#include <cwctype>
#include <memory>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/FileControls.h"
#include "platform/forms/Forms.h"
#include "platform/forms/ShellControls.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionStream.h"

using namespace zov;

namespace {

using namespace zov::testdfm;

// The raw literal keeps the backslashes of the RTF lines as they are. Numbers asserted in the
// cases, such as item 2 of List2 or the four lines of Memo1, come from this text, so a change here
// usually needs one there.
const wchar_t* const kStdCtrlsDefinition = LR"dfm(
object Form1: TForm
  Left = 30
  Top = 20
  Caption = 'Lists and edits'
  ClientWidth = 620
  ClientHeight = 420
  object Memo1: TMemo
    Left = 8
    Top = 8
    Width = 180
    Height = 80
    TabOrder = 0
    Alignment = taCenter
    MaxLength = 500
    ReadOnly = True
    ScrollBars = ssVertical
    WantReturns = False
    WantTabs = True
    WordWrap = False
    OnChange = Changed
    Lines.Strings = (
      'first line'
      'second'
      ''
      'fourth')
  end
  object Memo2: TMemo
    Left = 196
    Top = 8
    Width = 180
    Height = 60
    TabOrder = 1
    ScrollBars = ssVertical
    OnChange = Changed
    Lines.Strings = (
      'line 0' 'line 1' 'line 2' 'line 3' 'line 4' 'line 5' 'line 6' 'line 7' 'line 8' 'line 9'
      'line 10' 'line 11' 'line 12' 'line 13' 'line 14' 'line 15')
  end
  object Rich1: TRichEdit
    Left = 384
    Top = 8
    Width = 220
    Height = 60
    TabOrder = 2
    ScrollBars = ssBoth
    WordWrap = False
    OnChange = Changed
    Lines.Strings = (
      '{\rtf1\ansi{\fonttbl{\f0 Tahoma;}}\f0\fs16 Hello \b bold\b0  world}')
  end
  object Rich2: TRichEdit
    Left = 384
    Top = 72
    Width = 220
    Height = 40
    TabOrder = 3
    PlainText = True
    Lines.Strings = (
      '{\rtf1 not rtf}'
      'plain über')
  end
  object Mask1: TMaskEdit
    Left = 8
    Top = 96
    Width = 120
    Height = 21
    TabOrder = 4
    EditMask = '!(999) 000-0000;1;_'
    Text = '(555) 123-4567'
    OnChange = Changed
  end
  object Mask2: TMaskEdit
    Left = 136
    Top = 96
    Width = 120
    Height = 21
    TabOrder = 5
    EditMask = '>LL-0000;0;*'
    Text = 'AB1234'
  end
  object List1: TListBox
    Left = 8
    Top = 128
    Width = 160
    Height = 80
    TabOrder = 6
    Columns = 2
    ExtendedSelect = False
    IntegralHeight = True
    ItemHeight = 15
    MultiSelect = True
    Sorted = True
    OnClick = Clicked
    Items.Strings = (
      'apple'
      'Fig'
      'pear')
  end
  object List2: TListBox
    Left = 176
    Top = 128
    Width = 120
    Height = 80
    TabOrder = 7
    ItemIndex = 2
    OnClick = Clicked
    OnDblClick = DoubleClicked
    Items.Strings = (
      'one' 'two' 'three' 'four' 'five' 'six' 'seven' 'eight' 'nine' 'ten' 'eleven' 'twelve')
  end
  object Check1: TCheckListBox
    Left = 304
    Top = 128
    Width = 120
    Height = 80
    TabOrder = 8
    AllowGrayed = True
    ItemIndex = 1
    OnClick = Clicked
    OnClickCheck = ClickChecked
    Items.Strings = (
      'alpha'
      'beta'
      'gamma')
  end
  object Combo1: TComboBox
    Left = 8
    Top = 216
    Width = 120
    Height = 21
    TabOrder = 9
    Style = csDropDownList
    DropDownCount = 5
    ItemIndex = 1
    Text = 'green'
    OnChange = Changed
    OnClick = Clicked
    Items.Strings = (
      'red'
      'green'
      'blue')
  end
  object Combo2: TComboBox
    Left = 136
    Top = 216
    Width = 120
    Height = 21
    TabOrder = 10
    MaxLength = 20
    Text = 'typed'
    OnChange = Changed
    Items.Strings = (
      'a'
      'b')
  end
  object Combo3: TComboBox
    Left = 264
    Top = 216
    Width = 120
    Height = 80
    TabOrder = 11
    Style = csSimple
    Text = 'simple'
    OnChange = Changed
    OnSelect = Selected
    Items.Strings = (
      'x'
      'y')
  end
  object Combo4: TComboBox
    Left = 392
    Top = 216
    Width = 120
    Height = 21
    TabOrder = 12
    Style = csOwnerDrawFixed
    Sorted = True
    ItemHeight = 18
    Items.Strings = (
      'k'
      'm')
  end
  object Files1: TFileListBox
    Left = 8
    Top = 304
    Width = 100
    Height = 60
    TabOrder = 13
  end
  object Dirs1: TDirectoryListBox
    Left = 116
    Top = 304
    Width = 100
    Height = 60
    TabOrder = 14
  end
  object Drive1: TDriveComboBox
    Left = 224
    Top = 304
    Width = 100
    Height = 21
    TabOrder = 15
  end
  object Filter1: TFilterComboBox
    Left = 332
    Top = 304
    Width = 100
    Height = 21
    TabOrder = 16
  end
  object Shell1: TPTShellCombo
    Left = 440
    Top = 304
    Width = 100
    Height = 21
    TabOrder = 17
  end
end
)dfm";

// Reads the live style of the window, which can differ from the control's properties: an edit
// control changes its own ES_READONLY bit on EM_SETREADONLY, for instance.
LONG_PTR StyleOf(HWND w) { return GetWindowLongPtrW(w, GWL_STYLE); }

// The bounds come back through the pointers because the return value of EM_GETSEL has only 16 bits
// for each of them. The end is exclusive, so equal values mean a bare caret.
std::pair<DWORD, DWORD> Selection(HWND w) {
  DWORD start = 0, end = 0;
  SendMessageW(w, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return {start, end};
}

// Coordinates are relative to the client area of the window. The release must follow the press,
// because a list box captures the mouse until the button goes up. Both messages are sent, not
// posted, so their handlers have run when this returns.
void Click(HWND w, int x, int y) {
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

// Sends characters without key-down messages, so only WM_CHAR handling is exercised. Backspace and
// Return can be passed as \b and \r; arrow keys have no character and are sent as WM_KEYDOWN by
// the cases that need them.
void Type(HWND w, const std::wstring& keys) {
  for (wchar_t c : keys) SendMessageW(w, WM_CHAR, c, 1);
}

// One form for all cases: showing and hiding top-level windows is slow without a window manager.
class StdCtrls : public FormSuite<StdCtrls> {
 protected:
  // Runs once, before the first case. The names are the handlers that the definition binds, and a
  // call is recorded in events as component and handler, such as Combo3.Selected.
  static void SetUpTestSuite() {
    LoadSuite(kStdCtrlsDefinition, {L"Changed", L"Clicked", L"DoubleClicked", L"ClickChecked", L"Selected"});
  }
  // Every written property reads back as written (the dotted string lists as the items).
  static void ExpectWrittenProperties(bool withBounds) {
    // Walks the definition instead of a list of expectations, so a property added to the text is
    // checked without further code. Only direct children of the form are visited, which covers the
    // definition because no control in it has children.
    for (const TextObject& o : definition->Children) {
      TControl& c = Get(o.Name.c_str());
      EXPECT_EQ(c.ClassType().Name, o.Class);
      for (const TextProp& p : o.Props) {
        const std::string where = WideToUtf8(o.Name + L"." + p.Name);
        if (p.Value.Kind == TextValue::List) {
          // A rich edit's RTF lines read back as the text they show once a window had them.
          if (!withBounds && c.Is(L"TCustomRichEdit") && p.Value.Items[0].rfind(L"{\\rtf", 0) == 0 &&
              !static_cast<TRichEdit&>(c).PlainText)
            continue;
          // Memo lines and list items are both kept in Lines, so one comparison serves
          // Lines.Strings and Items.Strings alike.
          EXPECT_EQ(c.Lines, p.Value.Items) << where;
          continue;
        }
        // Windows may settle on sizes of their own: a list box with IntegralHeight trims itself to
        // whole items and a combo box works out its closed height. Bounds are therefore compared
        // only while no window has had a say.
        if (!withBounds && (p.Name == L"Left" || p.Name == L"Top" || p.Name == L"Width" || p.Name == L"Height"))
          continue;
        std::wstring text;
        // A failed ASSERT leaves only this helper, not the calling case, and needs it to return
        // void.
        ASSERT_TRUE(c.GetPropText(p.Name, text)) << where;
        EXPECT_EQ(text, ExpectedText(p.Value)) << where;
      }
    }
  }
};

// Checks the same properties three times: as loaded, with windows made, and after those windows
// were replaced. It has to come before the cases that change the shared form.
TEST_F(StdCtrls, APropertyTableRoundTripsThroughTheBinaryFormAndTheWindows) {
  ExpectWrittenProperties(true);
  ShowForm();
  ExpectWrittenProperties(false);
  Form().RecreateHandle();
  Pump();
  ExpectWrittenProperties(false);
}

TEST_F(StdCtrls, EveryClassHasItsOwnTypeAndWindow) {
  ShowForm();
  // All bits of with must be set and all bits of without clear; a zero mask checks nothing. Memo1
  // shows the mapping: WordWrap = False gives ES_AUTOHSCROLL, ssVertical gives WS_VSCROLL but no
  // WS_HSCROLL, and WantReturns = False leaves out ES_WANTRETURN.
  struct Case {
    const wchar_t* name;
    const wchar_t* windowClass;
    LONG_PTR with, without;
  } cases[] = {
      {L"Memo1", L"Edit", ES_MULTILINE | ES_AUTOHSCROLL | WS_VSCROLL | ES_READONLY | ES_CENTER,
       WS_HSCROLL | ES_WANTRETURN},
      {L"Memo2", L"Edit", ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL, ES_AUTOHSCROLL | ES_READONLY},
      // A rich edit hides the scroll bars its text does not need.
      {L"Rich1", L"RichEdit20W", ES_MULTILINE | ES_AUTOHSCROLL, ES_READONLY},
      {L"Rich2", L"RichEdit20W", ES_MULTILINE, ES_AUTOHSCROLL},
      {L"Mask1", L"Edit", 0, ES_MULTILINE},
      {L"List1", L"ListBox", LBS_MULTIPLESEL | LBS_MULTICOLUMN, LBS_NOINTEGRALHEIGHT | LBS_EXTENDEDSEL},
      {L"List2", L"ListBox", LBS_NOINTEGRALHEIGHT | LBS_NOTIFY, LBS_MULTIPLESEL | LBS_OWNERDRAWFIXED},
      {L"Check1", L"ListBox", LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, 0},
      {L"Files1", L"ListBox", 0, 0},
      {L"Dirs1", L"ListBox", 0, 0},
  };
  for (const Case& c : cases) {
    HWND w = H(c.name);
    ASSERT_NE(w, nullptr) << WideToUtf8(c.name);
    EXPECT_TRUE(SameText(ClassOf(w), c.windowClass)) << WideToUtf8(c.name);
    // Comparing with the whole mask matters: a test for nonzero would pass with just one of the
    // bits set.
    EXPECT_EQ(StyleOf(w) & c.with, c.with) << WideToUtf8(c.name);
    EXPECT_EQ(StyleOf(w) & c.without, 0) << WideToUtf8(c.name);
  }
  // The combo box kinds are a number in the low two bits, not separate flags: CBS_SIMPLE is 1,
  // CBS_DROPDOWN 2 and CBS_DROPDOWNLIST 3. Combo4 is csOwnerDrawFixed and still has to be of the
  // drop-down list kind.
  struct ComboCase {
    const wchar_t* name;
    LONG_PTR style;
  } combos[] = {{L"Combo1", CBS_DROPDOWNLIST}, {L"Combo2", CBS_DROPDOWN}, {L"Combo3", CBS_SIMPLE},
                {L"Combo4", CBS_DROPDOWNLIST}, {L"Drive1", CBS_DROPDOWNLIST}, {L"Filter1", CBS_DROPDOWNLIST},
                {L"Shell1", CBS_DROPDOWNLIST}};
  for (const ComboCase& c : combos) {
    HWND w = H(c.name);
    ASSERT_NE(w, nullptr) << WideToUtf8(c.name);
    EXPECT_TRUE(SameText(ClassOf(w), L"ComboBox")) << WideToUtf8(c.name);
    // Masking with 3 and comparing for equality keeps a drop-down list, 3, from passing as
    // CBS_DROPDOWN, 2.
    EXPECT_EQ(StyleOf(w) & 3, c.style) << WideToUtf8(c.name);
  }
  // WantTabs and WantReturns decide which keys the memo takes from the dialog keys.
  EXPECT_TRUE(SendMessageW(H(L"Memo1"), WM_GETDLGCODE, 0, 0) & DLGC_WANTTAB);
  EXPECT_FALSE(SendMessageW(H(L"Memo1"), WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS);
  // Memo2 sets neither property in the definition, so these two checks hold the defaults: Tab
  // moves on to the next control and Return stays in the memo.
  EXPECT_FALSE(SendMessageW(H(L"Memo2"), WM_GETDLGCODE, 0, 0) & DLGC_WANTTAB);
  EXPECT_TRUE(SendMessageW(H(L"Memo2"), WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS);
  // The window class cannot tell these types apart, since TListBox and TCheckListBox both have a
  // ListBox window. The null results matter as much as the others: a rich edit must not pass as a
  // TMemo, nor a plain list box as a TCheckListBox.
  EXPECT_NE(dynamic_cast<TMemo*>(&Get(L"Memo1")), nullptr);
  EXPECT_NE(dynamic_cast<TRichEdit*>(&Get(L"Rich1")), nullptr);
  EXPECT_EQ(dynamic_cast<TMemo*>(&Get(L"Rich1")), nullptr);
  EXPECT_NE(dynamic_cast<TMaskEdit*>(&Get(L"Mask1")), nullptr);
  EXPECT_NE(dynamic_cast<TCheckListBox*>(&Get(L"Check1")), nullptr);
  EXPECT_EQ(dynamic_cast<TCheckListBox*>(&Get(L"List1")), nullptr);
  EXPECT_NE(dynamic_cast<TFileListBox*>(&Get(L"Files1")), nullptr);
  EXPECT_NE(dynamic_cast<TDirectoryListBox*>(&Get(L"Dirs1")), nullptr);
  EXPECT_NE(dynamic_cast<TDriveComboBox*>(&Get(L"Drive1")), nullptr);
  EXPECT_NE(dynamic_cast<TFilterComboBox*>(&Get(L"Filter1")), nullptr);
  EXPECT_NE(dynamic_cast<TPTShellCombo*>(&Get(L"Shell1")), nullptr);
}

// Compares the windows with the values of the definition, so it too must run before the cases that
// edit the form.
TEST_F(StdCtrls, WindowsShowTheState) {
  ShowForm();
  // Lines are joined by CR LF with none after the last. The empty third line shows as two breaks
  // in a row.
  EXPECT_EQ(WindowText(H(L"Memo1")), L"first line\r\nsecond\r\n\r\nfourth");
  EXPECT_EQ(SendMessageW(H(L"Memo1"), EM_GETLIMITTEXT, 0, 0), 500);
  // RTF lines are formatted text; a plain-text rich edit shows them as they are.
  EXPECT_EQ(WindowText(H(L"Rich1")), L"Hello bold world");
  EXPECT_EQ(WindowText(H(L"Rich2")), L"{\\rtf1 not rtf}\r\nplain \u00FCber");
  // Rich1 sets no MaxLength, and a rich edit left alone stops at about 32K characters. A limit of
  // at least 1048576 shows that the control raised it.
  EXPECT_GE(SendMessageW(H(L"Rich1"), EM_GETLIMITTEXT, 0, 0), 0x100000);
  EXPECT_EQ(WindowText(H(L"Mask1")), L"(555) 123-4567");
  // The 0 in the second field of this mask keeps literals out of the value: the window shows
  // AB-1234 while Text gives AB1234.
  EXPECT_EQ(WindowText(H(L"Mask2")), L"AB-1234");
  EXPECT_EQ(Get<TMaskEdit>(L"Mask2").Text(), L"AB1234");
  // Sorted lists are sorted; the owner-draw combo box is sorted as well.
  EXPECT_EQ(Get(L"List1").Lines, (std::vector<std::wstring>{L"apple", L"Fig", L"pear"}));
  EXPECT_EQ(SendMessageW(H(L"List2"), LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageW(H(L"Check1"), LB_GETCURSEL, 0, 0), 1);
  EXPECT_GE(SendMessageW(H(L"Check1"), LB_GETITEMHEIGHT, 0, 0), 15);
  EXPECT_EQ(SendMessageW(H(L"Combo1"), CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(WindowText(H(L"Combo1")), L"green");
  EXPECT_EQ(WindowText(H(L"Combo2")), L"typed");
  EXPECT_EQ(WindowText(H(L"Combo3")), L"simple");
  EXPECT_EQ(SendMessageW(H(L"Combo2"), CB_GETCOUNT, 0, 0), 2);
  // The message reports the rectangle of the opened list even while it is closed. The definition's
  // Height of 21 covers only the closed box, so more than 60 pixels means that room for the list
  // was added.
  RECT dropped{};
  SendMessageW(H(L"Combo1"), CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  EXPECT_GT(dropped.bottom - dropped.top, 60);  // the list has room for DropDownCount items
}

// Changes the windows by messages, then replaces them in two ways and expects the same contents,
// selections and scroll positions each time. The texts it leaves in the form, such as the number
// in Mask1, are the starting point of the next case.
TEST_F(StdCtrls, RecreatingKeepsWhatTheUserChanged) {
  ShowForm();
  HWND memo = H(L"Memo2");
  SendMessageW(memo, EM_SETSEL, 0, 0);
  SendMessageW(memo, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"new "));
  SendMessageW(memo, EM_SETSEL, 9, 14);
  // Scrolling comes after the selection and leaves the caret above the visible part. A restore
  // that scrolls to the caret would therefore lose the position.
  SendMessageW(memo, EM_LINESCROLL, 0, 4);
  const LRESULT memoTop = SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0);
  // The position is read back because the edit control limits it to its text. At 0 the later
  // comparison would prove nothing, since a new window starts there anyway.
  ASSERT_GT(memoTop, 0);

  HWND rich = H(L"Rich1");
  // The insertion moves the bold word: in "Hello bold world" it lies at 6 to 10, and with four
  // characters in front at 10 to 14, the range examined below.
  SendMessageW(rich, EM_SETSEL, 0, 0);
  SendMessageW(rich, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"Oh, "));

  HWND mask = H(L"Mask1");
  // Emptying the window first clears the old digits, and the caret goes to the start since typing
  // begins there. The ten digits then fill the places between the literals, giving (212) 555-0199.
  SendMessageW(mask, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  SendMessageW(mask, EM_SETSEL, 0, 0);
  Type(mask, L"2125550199");

  SendMessageW(H(L"List1"), LB_SETSEL, TRUE, 0);
  SendMessageW(H(L"List1"), LB_SETSEL, TRUE, 2);
  // Neither LB_SETSEL nor LB_SETCURSEL notifies the parent. The control can keep these selections
  // only by asking the window before it goes away.
  SendMessageW(H(L"List2"), LB_SETCURSEL, 9, 0);
  // Set after the selection, because selecting an item scrolls it into view. The list box may
  // limit the top index, hence the value read back.
  SendMessageW(H(L"List2"), LB_SETTOPINDEX, 4, 0);
  const LRESULT listTop = SendMessageW(H(L"List2"), LB_GETTOPINDEX, 0, 0);
  ASSERT_GT(listTop, 0);
  auto& checks = Get<TCheckListBox>(L"Check1");
  RECT item{};
  SendMessageW(H(L"Check1"), LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&item));
  Click(H(L"Check1"), item.left + 6, (item.top + item.bottom) / 2);  // on the box of "gamma"
  // One click takes an unchecked item to 2, grayed, because AllowGrayed is set; the full cycle is
  // 0, 2, 1, 0.
  ASSERT_EQ(checks.State(2), 2);
  // CB_SETCURSEL sends no CBN_SELCHANGE either, so here as well the window knows the selection
  // before the control does.
  SendMessageW(H(L"Combo1"), CB_SETCURSEL, 2, 0);
  SendMessageW(H(L"Combo2"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"own words"));
  SendMessageW(H(L"Combo3"), CB_SETCURSEL, 1, 0);

  // Run once after each way of replacing the windows. It looks the handles up afresh, since those
  // taken above belong to destroyed windows, and compares scroll positions with the ones measured
  // before.
  auto expectKept = [&](const char* how) {
    SCOPED_TRACE(how);
    HWND m = H(L"Memo2");
    EXPECT_EQ(WindowText(m).substr(0, 14), L"new line 0\r\nli");
    EXPECT_EQ(Get(L"Memo2").Lines.front(), L"new line 0");
    EXPECT_EQ(Selection(m), (std::pair<DWORD, DWORD>{9, 14}));
    EXPECT_EQ(SendMessageW(m, EM_GETFIRSTVISIBLELINE, 0, 0), memoTop);
    HWND r = H(L"Rich1");
    EXPECT_EQ(WindowText(r), L"Oh, Hello bold world");
    // The formatting survives: "bold" is still bold.
    SendMessageW(r, EM_SETSEL, 10, 14);
    // The rich edit tells the version of the structure by cbSize, so it must be filled in before
    // the call.
    CHARFORMAT2W cf{};
    cf.cbSize = sizeof cf;
    SendMessageW(r, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    EXPECT_TRUE(cf.dwEffects & CFE_BOLD);
    // Puts the caret back at the start, so the check leaves no selection of its own for the next
    // round.
    SendMessageW(r, EM_SETSEL, 0, 0);
    EXPECT_EQ(WindowText(H(L"Mask1")), L"(212) 555-0199");
    EXPECT_EQ(Get<TMaskEdit>(L"Mask1").Text(), L"(212) 555-0199");
    auto& list1 = Get<TListBox>(L"List1");
    EXPECT_TRUE(list1.Selected(0));
    EXPECT_FALSE(list1.Selected(1));
    EXPECT_TRUE(list1.Selected(2));
    EXPECT_EQ(SendMessageW(H(L"List1"), LB_GETSELCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(H(L"List2"), LB_GETCURSEL, 0, 0), 9);
    EXPECT_EQ(SendMessageW(H(L"List2"), LB_GETTOPINDEX, 0, 0), listTop);
    EXPECT_EQ(Get<TCheckListBox>(L"Check1").State(2), 2);
    EXPECT_EQ(SendMessageW(H(L"Check1"), LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(SendMessageW(H(L"Combo1"), CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(WindowText(H(L"Combo1")), L"blue");
    EXPECT_EQ(WindowText(H(L"Combo2")), L"own words");
    EXPECT_EQ(SendMessageW(H(L"Combo2"), CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(H(L"Combo3"), CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(WindowText(H(L"Combo3")), L"y");
    EXPECT_EQ(Get<TComboBox>(L"Combo1").Text(), L"blue");
  };
  Form().RecreateHandle();
  Pump();
  expectKept("form re-created");
  // Here the form's window stays and only the children go, one by one, so each control has to save
  // and restore its state without its parent being rebuilt. Without the check on HandleAllocated,
  // a DestroyHandle that did nothing could pass.
  for (const wchar_t* name :
       {L"Memo2", L"Rich1", L"Mask1", L"List1", L"List2", L"Check1", L"Combo1", L"Combo2", L"Combo3"}) {
    Get(name).DestroyHandle();
    EXPECT_FALSE(Get(name).HandleAllocated());
    Get(name).CreateHandle();
  }
  Pump();
  expectKept("controls destroyed and made again");
  // The state, not just the windows, holds the changes.
  EXPECT_EQ(Get<TComboBox>(L"Combo2").Caption, L"own words");
  EXPECT_EQ(Get(L"List2").ItemIndex, 9);
}

// Handlers record the control's own properties, not the window's, so an entry in seen proves that
// the state was updated before the event fired.
TEST_F(StdCtrls, NotificationsFireEventsWithTheStateUpdated) {
  ShowForm();
  std::vector<std::wstring> seen;
  auto& memo = Get<TMemo>(L"Memo1");
  memo.Events[L"OnChange"] = [&](TComponent&) { seen.push_back(L"memo:" + JoinLines(memo.Lines)); };
  // Memo1 is read-only by definition. Left so, it would refuse the Return sent below for that
  // reason, and WantReturns would go untested.
  SendMessageW(memo.Handle(), EM_SETREADONLY, FALSE, 0);
  SendMessageW(memo.Handle(), EM_SETSEL, 0, 5);
  SendMessageW(memo.Handle(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"1st"));
  ASSERT_FALSE(seen.empty());
  // Only the last entry is compared, so the number of change events for one replacement is left
  // open.
  EXPECT_EQ(seen.back(), L"memo:1st line\r\nsecond\r\n\r\nfourth");
  EXPECT_EQ(memo.Lines.front(), L"1st line");
  // Without WantReturns, Return is no line break.
  SendMessageW(memo.Handle(), EM_SETSEL, 3, 3);
  SendMessageW(memo.Handle(), WM_CHAR, L'\r', 1);
  EXPECT_EQ(memo.Lines.size(), 4u);
  EXPECT_EQ(memo.Lines.front(), L"1st line");

  auto& list = Get<TListBox>(L"List2");
  list.Events[L"OnClick"] = [&](TComponent&) { seen.push_back(L"list:" + IntToStr(list.ItemIndex)); };
  list.Events[L"OnDblClick"] = [&](TComponent&) { seen.push_back(L"dbl:" + IntToStr(list.ItemIndex)); };
  // The previous case left List2 scrolled down, which would put item 3 above the visible part and
  // the click outside the window.
  SendMessageW(list.Handle(), LB_SETTOPINDEX, 0, 0);
  RECT item{};
  SendMessageW(list.Handle(), LB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&item));
  seen.clear();
  Click(list.Handle(), item.left + 5, item.top + 2);
  // A real double click arrives as press, release, double click and release. With Click before it
  // this makes the full sequence, and it must give one OnClick and one OnDblClick: the second
  // release may not count as another click.
  SendMessageW(list.Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(item.left + 5, item.top + 2));
  SendMessageW(list.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(item.left + 5, item.top + 2));
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"list:3", L"dbl:3"}));

  auto& combo = Get<TComboBox>(L"Combo2");
  combo.Events[L"OnChange"] = [&](TComponent&) { seen.push_back(L"combo:" + combo.Caption); };
  combo.Events[L"OnClick"] = [&](TComponent&) { seen.push_back(L"click:" + IntToStr(combo.ItemIndex)); };
  // A combo box with an edit field keeps it and the list in windows of their own. Keys have to go
  // to those, and GetComboBoxInfo fails unless cbSize is set.
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(combo.Handle(), &info));
  SendMessageW(combo.Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  seen.clear();
  Type(info.hwndItem, L"hi");
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"combo:h", L"combo:hi"}));
  EXPECT_EQ(combo.Text(), L"hi");
  // A selection from the list: OnClick, then OnChange, with the item's text already taken.
  seen.clear();
  // The text "hi" matches no item, so nothing is selected and Down moves to item 0, "a". Return
  // then accepts it and closes the list.
  SendMessageW(combo.Handle(), CB_SHOWDROPDOWN, TRUE, 0);
  SendMessageW(info.hwndList, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageW(info.hwndList, WM_KEYDOWN, VK_RETURN, 0);
  SendMessageW(combo.Handle(), CB_SHOWDROPDOWN, FALSE, 0);
  Pump();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), L"click:0");
  EXPECT_EQ(seen[1], L"combo:a");

  // With OnSelect bound, a selection fires it instead of OnChange.
  events->clear();
  HWND simple = H(L"Combo3");
  COMBOBOXINFO simpleInfo{};
  simpleInfo.cbSize = sizeof simpleInfo;
  ASSERT_TRUE(GetComboBoxInfo(simple, &simpleInfo));
  // The previous case left item 1 selected. Going back to 0 raises no event, and Down then moves
  // to item 1, "y", so the record must hold exactly one call, Selected, and no Changed.
  SendMessageW(simple, CB_SETCURSEL, 0, 0);
  SendMessageW(simpleInfo.hwndList, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(*events, (std::vector<std::wstring>{L"Combo3.Selected"}));
  EXPECT_EQ(Get<TComboBox>(L"Combo3").Caption, L"y");

  auto& mask = Get<TMaskEdit>(L"Mask1");
  mask.Events[L"OnChange"] = [&](TComponent&) { seen.push_back(L"mask:" + mask.Text()); };
  // Mask1 still holds (212) 555-0199 from the previous case. Position 0 is the parenthesis, so the
  // range 1 to 2 is the first digit, and 9 replaces it to give (912) 555-0199 with a single event.
  SendMessageW(mask.Handle(), EM_SETSEL, 1, 2);
  seen.clear();
  Type(mask.Handle(), L"9");
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"mask:(912) 555-0199"}));
  EXPECT_EQ(mask.Caption[1], L'9');
}

TEST_F(StdCtrls, ACheckListBoxTogglesByClickOnTheBoxAndBySpace) {
  ShowForm();
  auto& checks = Get<TCheckListBox>(L"Check1");
  std::vector<std::wstring> seen;
  // The handler reads the state of the item at ItemIndex, so the selection has to move to the
  // clicked item before OnClickCheck fires.
  checks.Events[L"OnClickCheck"] = [&](TComponent&) {
    seen.push_back(L"check:" + IntToStr(checks.ItemIndex) + L"=" + IntToStr(checks.State(checks.ItemIndex)));
  };
  checks.Events[L"OnClick"] = [&](TComponent&) { seen.push_back(L"click:" + IntToStr(checks.ItemIndex)); };
  // The shared form may carry a state from an earlier case, and the cycle below counts from
  // unchecked.
  checks.SetState(0, 0);
  HWND w = checks.Handle();
  RECT item{};
  SendMessageW(w, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
  const int y = (item.top + item.bottom) / 2;
  // Grayed is allowed: unchecked, grayed, checked, unchecked.
  for (int expected : {2, 1, 0}) {
    Click(w, item.left + 6, y);
    EXPECT_EQ(checks.State(0), expected);
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), L"check:0=2"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), L"click:0"), seen.end());
  // A click on the text selects without toggling.
  seen.clear();
  // Ten pixels from the right edge is still the same row but well past the box at the left.
  Click(w, item.right - 10, y);
  EXPECT_EQ(checks.State(0), 0);
  // rfind with position 0 tests for a prefix: it gives 0 when the entry starts with "check:" and
  // npos otherwise.
  for (const auto& s : seen) EXPECT_EQ(s.rfind(L"check:", 0), std::wstring::npos) << WideToUtf8(s);
  // Space toggles the selected item; without grayed, unchecked goes to checked.
  checks.AllowGrayed = false;
  seen.clear();
  // The clicks above left item 0 selected, so Space acts on it. The exact comparison also shows
  // that Space fires OnClickCheck without OnClick.
  SendMessageW(w, WM_CHAR, L' ', 1);
  EXPECT_TRUE(checks.Checked(0));
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"check:0=1"}));
  SendMessageW(w, WM_CHAR, L' ', 1);
  EXPECT_FALSE(checks.Checked(0));
  checks.AllowGrayed = true;
  // The drawing is ours: every item is drawn through the parent.
  InvalidateRect(w, nullptr, TRUE);
  // Paints at once instead of waiting for the message queue, so the drawing code runs within this
  // case. No pixels are compared.
  UpdateWindow(w);
}

TEST_F(StdCtrls, PropertyChangesReachTheWindowAndKeepItsPlace) {
  ShowForm();
  auto& memo = Get<TMemo>(L"Memo1");
  // Scroll bars and word wrap are fixed when an edit window is created, so changing them takes a
  // new window. Its neighbours are noted first because the order of siblings is also the tab
  // order, which the new window must not disturb.
  HWND before = GetWindow(memo.Handle(), GW_HWNDPREV), after = GetWindow(memo.Handle(), GW_HWNDNEXT);
  const std::vector<std::wstring> lines = memo.Lines;
  ASSERT_TRUE(memo.SetPropText(L"ScrollBars", L"ssBoth"));
  ASSERT_TRUE(memo.SetPropText(L"WordWrap", L"True"));
  // The handle is taken only after both changes, since either may replace the window. Text and
  // MaxLength below are checked through this same handle, so they have to be applied to the
  // existing window.
  HWND w = memo.Handle();
  EXPECT_EQ(StyleOf(w) & (WS_HSCROLL | WS_VSCROLL), WS_HSCROLL | WS_VSCROLL);
  EXPECT_EQ(StyleOf(w) & ES_AUTOHSCROLL, 0);
  EXPECT_EQ(SplitLines(WindowText(w)), lines);
  EXPECT_EQ(GetWindow(w, GW_HWNDPREV), before);
  EXPECT_EQ(GetWindow(w, GW_HWNDNEXT), after);
  ASSERT_TRUE(memo.SetPropText(L"Text", L"a\r\nb"));
  EXPECT_EQ(WindowText(w), L"a\r\nb");
  EXPECT_EQ(memo.Lines, (std::vector<std::wstring>{L"a", L"b"}));
  ASSERT_TRUE(memo.SetPropText(L"MaxLength", L"2147483647"));
  EXPECT_EQ(SendMessageW(w, EM_GETLIMITTEXT, 0, 0), 2147483647);

  // New lines replace what the window kept of the old ones, formatting included.
  auto& rich = Get<TRichEdit>(L"Rich1");
  ASSERT_TRUE(rich.SetPropText(L"Text", L"{\\rtf1\\ansi{\\fonttbl{\\f0 Tahoma;}}\\f0\\fs16 now \\i slanted\\i0  text}"));
  EXPECT_EQ(WindowText(rich.Handle()), L"now slanted text");
  // In "now slanted text" the word at 4 to 11 must be italic and nothing of the old bold may
  // remain. The first round looks at the window that received the text, the second at one made
  // anew from the saved state.
  for (int round = 0; round < 2; ++round) {
    SendMessageW(rich.Handle(), EM_SETSEL, 4, 11);
    CHARFORMAT2W cf{};
    cf.cbSize = sizeof cf;
    SendMessageW(rich.Handle(), EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    EXPECT_TRUE(cf.dwEffects & CFE_ITALIC) << round;
    EXPECT_FALSE(cf.dwEffects & CFE_BOLD) << round;
    rich.DestroyHandle();
    rich.CreateHandle();
  }
  EXPECT_EQ(rich.Text(), L"now slanted text");

  // A property set while the user reads (the read-to-end rules set MaxLength) keeps the view.
  auto& reader = Get<TMemo>(L"Memo2");
  // As with the memo before, the caret stays at the top while the view moves down, so scrolling to
  // the caret would be noticed.
  SendMessageW(reader.Handle(), EM_SETSEL, 2, 2);
  SendMessageW(reader.Handle(), EM_LINESCROLL, 0, 6);
  const LRESULT readerTop = SendMessageW(reader.Handle(), EM_GETFIRSTVISIBLELINE, 0, 0);
  ASSERT_GT(readerTop, 0);
  ASSERT_TRUE(reader.SetPropText(L"MaxLength", L"2147483647"));
  EXPECT_EQ(SendMessageW(reader.Handle(), EM_GETFIRSTVISIBLELINE, 0, 0), readerTop);
  EXPECT_EQ(Selection(reader.Handle()), (std::pair<DWORD, DWORD>{2, 2}));

  // A hook on the messages stays with the control through new windows.
  int scrolls = 0;
  // Returning true means the message is dealt with and result is its answer; false passes it on to
  // the control. The three branches swallow a character, act around the default handling, and let
  // all else through.
  reader.Hook = [&](UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (msg == WM_CHAR && wp == L'x') {
      result = 0;
      return true;
    }
    if (msg == WM_VSCROLL) {
      // The default handler has to be called here, because returning true ends the handling:
      // without this call the memo would be counted as scrolled but stay where it was.
      result = reader.DefaultHandler(msg, wp, lp);
      ++scrolls;
      return true;
    }
    return false;
  };
  // The window is replaced after the hook was set, so what follows shows that the hook also serves
  // the new one.
  reader.RecreateHandle();
  const std::wstring readerText = WindowText(reader.Handle());
  Type(reader.Handle(), L"x");
  EXPECT_EQ(WindowText(reader.Handle()), readerText);
  Type(reader.Handle(), L"y");
  EXPECT_NE(WindowText(reader.Handle()), readerText);
  // Measured after the typing, since an accepted character brings the caret back into view and so
  // can move the top line.
  const LRESULT top = SendMessageW(reader.Handle(), EM_GETFIRSTVISIBLELINE, 0, 0);
  SendMessageW(reader.Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(SendMessageW(reader.Handle(), EM_GETFIRSTVISIBLELINE, 0, 0), top + 1);
  // The hook refers to locals of this case, while the control lives on in the shared form.
  reader.Hook = nullptr;

  auto& multi = Get<TListBox>(L"List1");
  multi.SetSelected(0, false);
  multi.SetSelected(1, true);
  EXPECT_EQ(SendMessageW(multi.Handle(), LB_GETSEL, 0, 0), 0);
  EXPECT_GT(SendMessageW(multi.Handle(), LB_GETSEL, 1, 0), 0);
  // Compared with the window's own count and not a fixed number, because item 2 may still be
  // selected from an earlier case.
  EXPECT_EQ(multi.SelCount(), static_cast<int>(SendMessageW(multi.Handle(), LB_GETSELCOUNT, 0, 0)));

  auto& list = Get<TListBox>(L"List2");
  ASSERT_TRUE(list.SetPropText(L"ItemIndex", L"4"));
  EXPECT_EQ(SendMessageW(list.Handle(), LB_GETCURSEL, 0, 0), 4);
  SendMessageW(list.Handle(), LB_SETCURSEL, 6, 0);  // no notification: the property reads the window
  std::wstring text;
  ASSERT_TRUE(list.GetPropText(L"ItemIndex", text));
  EXPECT_EQ(text, L"6");

  // The control's colour, not the system's grey of read-only edits.
  struct ColorCase {
    const wchar_t* name;
    UINT msg;
  } colors[] = {{L"Memo1", WM_CTLCOLORSTATIC}, {L"List2", WM_CTLCOLORLISTBOX}, {L"Mask2", WM_CTLCOLOREDIT}};
  for (const ColorCase& c : colors) {
    HDC dc = GetDC(H(c.name));
    ASSERT_TRUE(Get(c.name).SetPropText(L"Color", L"clYellow"));
    // The form answers by setting colours on the device context it is given, so the case can send
    // the question itself and read the background colour back without any painting.
    SendMessageW(Form().Handle(), c.msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(H(c.name)));
    EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 0)) << WideToUtf8(c.name);
    ASSERT_TRUE(Get(c.name).SetPropText(L"Color", L"clWindow"));
    SendMessageW(Form().Handle(), c.msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(H(c.name)));
    EXPECT_EQ(GetBkColor(dc), GetSysColor(COLOR_WINDOW)) << WideToUtf8(c.name);
    ReleaseDC(H(c.name), dc);
  }

  auto& combo = Get<TComboBox>(L"Combo1");
  ASSERT_TRUE(combo.SetPropText(L"Text", L"RED"));  // a drop-down list selects the item
  // "RED" finds "red" regardless of case, and Text then reads as the item is written, not as it
  // was set.
  EXPECT_EQ(SendMessageW(combo.Handle(), CB_GETCURSEL, 0, 0), 0);
  ASSERT_TRUE(combo.GetPropText(L"Text", text));
  EXPECT_EQ(text, L"red");
  // Switching Enabled off and on must not shrink the opened list to the height of the closed box,
  // which the rectangle below would show.
  ASSERT_TRUE(combo.SetPropText(L"Enabled", L"False"));
  ASSERT_TRUE(combo.SetPropText(L"Enabled", L"True"));
  RECT dropped{};
  SendMessageW(combo.Handle(), CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  EXPECT_GT(dropped.bottom - dropped.top, 60);
  // The kind of a combo box is fixed at creation, so each style change means a new window. The
  // text has to pass from the selected item to the edit field and back.
  ASSERT_TRUE(combo.SetPropText(L"Style", L"csDropDown"));
  EXPECT_EQ(StyleOf(combo.Handle()) & 3, CBS_DROPDOWN);
  EXPECT_EQ(WindowText(combo.Handle()), L"red");
  ASSERT_TRUE(combo.SetPropText(L"Style", L"csDropDownList"));
  EXPECT_EQ(combo.Text(), L"red");
}

TEST(StdCtrlsLines, SplitAndJoin) {
  // CR LF, a lone LF and a lone CR each end a line, and a break at the very end starts no further
  // one: "a" plus a break gives one line, with two breaks it gives "a" and an empty line. Joining
  // puts no break after the last line, so a final break is lost on the way round.
  struct Case {
    std::wstring text;
    std::vector<std::wstring> lines;
    std::wstring joined;
  } cases[] = {{L"", {}, L""},
               {L"a", {L"a"}, L"a"},
               {L"a\r\nb", {L"a", L"b"}, L"a\r\nb"},
               {L"a\r\n", {L"a"}, L"a"},
               {L"a\r\n\r\n", {L"a", L""}, L"a\r\n"},
               {L"a\nb\rc", {L"a", L"b", L"c"}, L"a\r\nb\r\nc"},
               {L"\r\n", {L""}, L""}};
  for (const auto& c : cases) {
    EXPECT_EQ(SplitLines(c.text), c.lines) << WideToUtf8(c.text);
    EXPECT_EQ(JoinLines(SplitLines(c.text)), c.joined) << WideToUtf8(c.text);
  }
}

// Masks: what typing each key gives, with and without literals, and whether the mask is filled.
TEST_F(StdCtrls, MasksRestrictWhatTheUserTypes) {
  ShowForm();
  // editText is what the window shows, with the blank character in open places. In text those
  // places are spaces, and literals are present only if the second mask field is 1: typing 12 into
  // the first mask shows "(12_)___-____" but gives "(12 )   -    ". complete tells whether the
  // required places are filled.
  struct Case {
    const wchar_t* mask;
    const wchar_t* keys;
    const wchar_t* editText;
    const wchar_t* text;
    bool complete;
  } cases[] = {
      {L"(999)000-0000;1;_", L"5551234567", L"(555)123-4567", L"(555)123-4567", true},
      {L"(999)000-0000;1;_", L"12", L"(12_)___-____", L"(12 )   -    ", false},
      {L"(999)000-0000;0;_", L"5551234567", L"(555)123-4567", L"5551234567", true},
      {L"000;0;_", L"1a2", L"12_", L"12 ", false},
      {L">LL-00;0;*", L"ab12", L"AB-12", L"AB12", true},
      {L">LL-00;0;*", L"1ab", L"AB-**", L"AB  ", false},
      {L"<LLL;1;_", L"ABC", L"abc", L"abc", true},
      {L">L<ll;1;_", L"aBC", L"Abc", L"Abc", true},
      {L"\\A\\9-00;1;_", L"12", L"A9-12", L"A9-12", true},
      {L"00-00;1;_", L"12-34", L"12-34", L"12-34", true},
      {L"000-00;1;_", L"123\b", L"12_-__", L"12 -  ", false},
      {L"aaa;1;_", L"a1-", L"a1_", L"a1 ", true},
      {L"#00;1;_", L"-12", L"-12", L"-12", true},
      {L"AAAA;1;_", L"a-1b2", L"a1b2", L"a1b2", true},
      {L"CC;1;_", L"-+x", L"-+", L"-+", true},
      {L"99 99;1;_", L"1 2", L"1_ 2_", L"1  2 ", true},
      {L"0\\;0;1;_", L"12", L"1;2", L"1;2", true},
      {L"", L"free text", L"free text", L"free text", true},
  };
  auto& edit = Get<TMaskEdit>(L"Mask2");
  HWND w = edit.Handle();
  // Some rows show how keys are skipped: "1a2" on 000 refuses the letter and gives "12_", and
  // "12-34" on 00-00 does not double the typed literal. On "99 99" the space after 1 leaves a
  // place open, so 2 lands behind the literal. Backspace turns its place back into a blank.
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.mask) + L" <- " + c.keys));
    // The mask is set before the text is cleared, so nothing typed under the previous row's mask
    // remains in the new one. The handle w is kept throughout, so changing EditMask must not
    // replace the window.
    ASSERT_TRUE(edit.SetPropText(L"EditMask", c.mask));
    ASSERT_TRUE(edit.SetPropText(L"Text", L""));
    SendMessageW(w, EM_SETSEL, 0, 0);
    Type(w, c.keys);
    EXPECT_EQ(WindowText(w), c.editText);
    EXPECT_EQ(edit.EditText(), c.editText);
    EXPECT_EQ(edit.Text(), c.text);
    EXPECT_EQ(edit.ValidateEdit(), c.complete);
    std::wstring text;
    ASSERT_TRUE(edit.GetPropText(L"Text", text));
    EXPECT_EQ(text, c.text);
  }
  // A text set by the program goes through the mask as well.
  ASSERT_TRUE(edit.SetPropText(L"EditMask", L"(999) 000-0000;0;_"));
  ASSERT_TRUE(edit.SetPropText(L"Text", L"5551234567"));
  EXPECT_EQ(WindowText(w), L"(555) 123-4567");
  // A character that does not fit leaves its place blank instead of shifting the rest: x is no
  // digit, so the third place stays open. Without the literals that reads as "12", a space and
  // "4567890".
  SendMessageW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"(12x) 456-7890"));
  EXPECT_EQ(WindowText(w), L"(12_) 456-7890");
  EXPECT_EQ(edit.Text(), L"12 4567890");
  EXPECT_TRUE(edit.ValidateEdit());  // the first three digits are optional
}

TEST(StdCtrlsMask, FieldsOfTheMask) {
  // The marks ! and > produce no items of their own, which leaves four: L, L, the escaped hyphen
  // and 0. A Kind of 0 marks a literal, and a Case of 1 is what > gives to the letters after it.
  EditMaskInfo m = ParseEditMask(L"!>LL\\-0;0;*");
  EXPECT_FALSE(m.SaveLiterals);
  EXPECT_EQ(m.Blank, L'*');
  ASSERT_EQ(m.Items.size(), 4u);
  EXPECT_EQ(m.Items[0].Kind, L'L');
  EXPECT_EQ(m.Items[0].Case, 1);
  EXPECT_EQ(m.Items[2].Kind, 0);
  EXPECT_EQ(m.Items[2].Literal, L'-');
  // With the second and third fields missing, literals are saved and the blank is an underscore.
  EditMaskInfo plain = ParseEditMask(L"00_00");
  EXPECT_TRUE(plain.SaveLiterals);
  EXPECT_EQ(plain.Blank, L'_');
  EXPECT_EQ(plain.Items[2].Literal, L' ');  // "_" stands for a blank literal
}

// Loads a form of its own through the text, binary and component steps and never shows it, so the
// sorting is checked in the controls' state alone.
TEST(StdCtrlsSorting, SortedItemsKeepTheirSelectionAndChecks) {
  ClassRegistry reg;
  RegisterStandardClasses(reg);
  const ClassInfo* cls = reg.Find(L"TForm");
  auto form = cls->Create(*cls, nullptr);
  TextObject def = TextForm(LR"(object F: TForm
    object L: TCheckListBox
      Sorted = True
      ItemIndex = 0
      Items.Strings = ('pear' 'Apple' 'fig')
    end
    object C: TComboBox
      Sorted = True
      Style = csDropDownList
      ItemIndex = 0
      Items.Strings = ('pear' 'Apple' 'fig')
    end
  end)")
                           .Parse();
  LoadComponentTree(ReadDfm(Compile(def)), *form, reg);
  auto& list = static_cast<TCheckListBox&>(*form->FindComponent(L"L"));
  EXPECT_EQ(list.Lines, (std::vector<std::wstring>{L"Apple", L"fig", L"pear"}));
  // The ItemIndex of 0 in the definition counts in the written order, where "pear" is first.
  // Sorting moves that item to the end, and the index has to follow it to 2.
  EXPECT_EQ(list.ItemIndex, 2);  // "pear" stays selected
  auto& combo = static_cast<TComboBox&>(*form->FindComponent(L"C"));
  EXPECT_EQ(combo.Lines, (std::vector<std::wstring>{L"Apple", L"fig", L"pear"}));
  EXPECT_EQ(combo.ItemIndex, 2);
  EXPECT_EQ(combo.Text(), L"pear");
}

}  // namespace
