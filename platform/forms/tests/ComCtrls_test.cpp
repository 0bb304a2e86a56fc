/*
 * Tests the common controls of the form library against real windows, together with the decoder
 * for tree node streams. The first cases need no window: they build node streams in three layouts,
 * decode them, and then damage them to check that the decoder refuses them. The remaining cases
 * share one form, loaded once from a text definition; each case shows it, drives the controls with
 * window messages or property calls, and compares the component, the window and the log of fired
 * events. Because the form is shared, changes made by one case are still there in the next, so
 * cases set their starting values or put back what they changed.
 */
#include "platform/forms/ComCtrls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/classes/SysUtils.h"
#include "platform/forms/Forms.h"
#include "platform/forms/ImgList.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionStream.h"

using namespace zov;
using namespace zov::testdfm;

namespace {

// ---------------------------------------------------------------------------------------------
// Tree node streams as the class library writes them.

struct NodeSpec {
  // Members are filled by position in brace lists, so their order matters: text, image, selected
  // image, state, overlay, data, children. Swapping two of the integers would still compile and
  // silently change every stream.
  std::wstring Text;
  // Fixed 32-bit integers, because each one is written to the stream as exactly four bytes. An
  // index of -1 goes out as FF FF FF FF.
  int32_t Image = -1, Selected = -1, State = -1, Overlay = -1, Data = 0;
  // A vector of the type being defined: std::vector accepts an incomplete element type here, so a
  // node can own its children by value and copying a node copies the whole subtree.
  std::vector<NodeSpec> Children;
};

// Wide and Wide2 both hold the text as 16-bit units; Wide2 adds five bytes, an expanded image and
// an enabled flag, between the overlay and the data. Ansi has the fixed fields of Wide but one
// byte per character.
enum class Layout { Wide, Wide2, Ansi };

// Appends the value with its lowest byte first, whatever the byte order of the machine. The cast
// to unsigned makes the shift well defined for negative values. For example, 39 becomes 27 00 00
// 00.
void Put32(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// Appends one record and then, depth first, the records of its children. The body is collected in
// a buffer of its own, since its size has to stand in front of it and is known only when the body
// is complete. In the Wide layout, "Program" gives 24 bytes of fixed fields, 1 length byte and 14
// bytes of text, so its size field holds 39.
void PutNode(Bytes& b, const NodeSpec& n, Layout layout) {
  Bytes r;
  Put32(r, n.Image);
  Put32(r, n.Selected);
  Put32(r, n.State);
  Put32(r, n.Overlay);
  if (layout == Layout::Wide2) {
    Put32(r, 7);      // expanded image
    r.push_back(1);   // enabled
  }
  Put32(r, n.Data);
  // Only the number of direct children is stored. A reader needs it to know how many of the
  // following records belong to this node.
  Put32(r, static_cast<int32_t>(n.Children.size()));
  if (layout == Layout::Ansi) {
    // The length byte counts the bytes of the converted text, so a non-ASCII letter would count as
    // more than one character. Cases using this layout therefore keep to ASCII.
    std::string text = WideToUtf8(n.Text);  // ASCII in these cases
    r.push_back(static_cast<uint8_t>(text.size()));
    r.insert(r.end(), text.begin(), text.end());
  } else {
    // The length is the number of 16-bit units, not bytes, and has a single byte to fit in, so
    // texts here must not exceed 255 units.
    r.push_back(static_cast<uint8_t>(n.Text.size()));
    // Each unit is written low byte first: "Ü", U+00DC, becomes DC 00.
    for (wchar_t c : n.Text) {
      r.push_back(static_cast<uint8_t>(c));
      r.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
  // The size covers the record's own body only, neither these four bytes nor the children that
  // follow it.
  Put32(b, static_cast<int32_t>(r.size()));
  b.insert(b.end(), r.begin(), r.end());
  for (const auto& c : n.Children) PutNode(b, c, layout);
}

// The stream opens with the number of root nodes, followed by each root with its subtree. The five
// sample nodes in the Wide layout take 4 bytes for the count and 43 + 49 + 43 + 37 + 41 for the
// records, 217 in all.
Bytes NodeStreamOf(const std::vector<NodeSpec>& roots, Layout layout) {
  Bytes b;
  Put32(b, static_cast<int32_t>(roots.size()));
  for (const auto& n : roots) PutNode(b, n, layout);
  return b;
}

// The tree of the tests: a feature tree.
std::vector<NodeSpec> SampleNodes() {
  // Five nodes on three levels, with two roots. Program and Über have different image and selected
  // indexes, and Help files has an overlay of 0 where the others have -1, so a decoder that mixes
  // up neighbouring fields is noticed. The "Ü" checks that wide text survives.
  return {{L"Program", 1, 2, -1, -1, 1,
           {{L"Help files", 3, 3, -1, 0, 2, {}}, {L"Samples", 4, 4, -1, -1, 3, {{L"Über", 5, 6, -1, -1, 4, {}}}}}},
          {L"Extras", 0, 0, -1, -1, 0, {}}};
}

// Compares two trees level by level. The path built up in the message, such as
// "wide/Program/Samples", tells which node differs.
void ExpectNodes(const std::vector<NodeSpec>& want, const std::vector<TreeNodeRecord>& got, const std::string& where) {
  // The size check must be the fatal kind: it leaves this call before the loop could index past
  // the end of a shorter result. It ends only this level; the caller goes on with the next
  // sibling.
  ASSERT_EQ(got.size(), want.size()) << where;
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string at = where + "/" + WideToUtf8(want[i].Text);
    EXPECT_EQ(got[i].Text, want[i].Text) << at;
    EXPECT_EQ(got[i].ImageIndex, want[i].Image) << at;
    EXPECT_EQ(got[i].SelectedIndex, want[i].Selected) << at;
    EXPECT_EQ(got[i].StateIndex, want[i].State) << at;
    EXPECT_EQ(got[i].OverlayIndex, want[i].Overlay) << at;
    EXPECT_EQ(got[i].Data, want[i].Data) << at;
    ExpectNodes(want[i].Children, got[i].Children, at);
  }
}

TEST(TreeNodeStream, DecodesEveryLayoutTheClassLibraryWrites) {
  const auto nodes = SampleNodes();
  // Both wide layouts are decoded with the same flag, so the decoder has to tell the extra five
  // bytes of Wide2 from the stream itself.
  for (Layout layout : {Layout::Wide, Layout::Wide2}) {
    std::vector<TreeNodeRecord> got;
    ASSERT_TRUE(DecodeTreeNodes(NodeStreamOf(nodes, layout), true, got));
    ExpectNodes(nodes, got, layout == Layout::Wide ? "wide" : "wide2");
  }
  std::vector<NodeSpec> ansi = nodes;
  // The Ansi layout can hold only ASCII here, so the one text with an umlaut is replaced, and the
  // same changed nodes serve as the expectation.
  ansi[0].Children[1].Children[0].Text = L"Uber";
  std::vector<TreeNodeRecord> got;
  ASSERT_TRUE(DecodeTreeNodes(NodeStreamOf(ansi, Layout::Ansi), false, got));
  ExpectNodes(ansi, got, "ansi");
  // An empty tree and an empty text are fine.
  ASSERT_TRUE(DecodeTreeNodes(NodeStreamOf({}, Layout::Wide), true, got));
  // The result vector still held the Ansi nodes before this call, so being empty also shows that
  // decoding replaces earlier contents.
  EXPECT_TRUE(got.empty());
  // With no text the record is at its smallest, 25 bytes: the fixed fields and a length byte of 0.
  ASSERT_TRUE(DecodeTreeNodes(NodeStreamOf({{L"", 0, 0, 0, 0, 0, {}}}, Layout::Wide), true, got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Text, L"");
}

// Every damaged stream must be refused as a whole: the decoder returns false and hands back no
// partly decoded nodes, even where the first records were intact.
TEST(TreeNodeStream, CorruptStreamsFailAndLeaveNothing) {
  const Bytes good = NodeStreamOf(SampleNodes(), Layout::Wide);
  // Returns a copy of the good stream with some bytes overwritten from the given offset. In the
  // first record the size is at 4, the child count at 28 and the text length at 32; the root count
  // is at 0.
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = good;
    size_t i = at;
    for (uint8_t v : bytes) b[i++] = v;
    return b;
  };
  // The first record's size field is at 4, its text length byte at 4 + 4 + 24.
  Bytes deep;
  {
    // Each round wraps the chain so far in a new parent, which gives 401 nodes nested one inside
    // the other. The stream is well formed, so only a limit on depth can refuse it.
    NodeSpec chain{L"x", 0, 0, 0, 0, 0, {}};
    for (int i = 0; i < 400; ++i) chain = NodeSpec{L"x", 0, 0, 0, 0, 0, {chain}};
    deep = NodeStreamOf({chain}, Layout::Wide);
  }
  // Most entries change a single count or size of the good stream. The one cut after a record ends
  // at 47 bytes, exactly behind "Program", which still announces two children; the one cut in the
  // last record loses the final 3 bytes of the text "Extras".
  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"empty", {}},
      {"short count", {1, 0}},
      {"more roots than the stream holds", with(0, {3, 0, 0, 0})},
      {"a huge root count", with(0, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"negative root count", with(0, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"negative record size", with(4, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"record size past the end", with(4, {0xFF, 0xFF, 0, 0})},
      {"record size smaller than its fixed part", with(4, {8, 0, 0, 0})},
      {"text length not matching the size", with(32, {100})},
      {"more children than the stream holds", with(28, {50, 0, 0, 0})},
      {"negative child count", with(28, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"truncated in the last record", Bytes(good.begin(), good.end() - 3)},
      {"truncated after a record", Bytes(good.begin(), good.begin() + 4 + 4 + 25 + 2 * 7)},
      {"nesting too deep", deep},
  };
  for (const auto& c : cases) {
    // The result starts with one node in it, so the check for emptiness fails if the decoder
    // returns early without clearing it.
    std::vector<TreeNodeRecord> got{TreeNodeRecord{}};
    EXPECT_FALSE(DecodeTreeNodes(c.stream, true, got)) << c.name;
    EXPECT_TRUE(got.empty()) << c.name;
  }
  // The short-string layout checks its length byte against the record too.
  Bytes ansi = NodeStreamOf({{L"abc", 0, 0, 0, 0, 0, {}}}, Layout::Ansi);
  // The length byte lies at offset 32 as in the Wide layout, because the fixed fields are the same
  // size. It now claims 200 characters where 3 follow.
  ansi[4 + 4 + 24] = 200;
  std::vector<TreeNodeRecord> got;
  EXPECT_FALSE(DecodeTreeNodes(ansi, false, got));
}

// ---------------------------------------------------------------------------------------------
// The form of the control tests.

std::wstring Definition(const Bytes& treeNodes, const Bytes& badNodes) {
  // Controls mostly come in pairs with opposite settings, so that a style bit is tested both set
  // and clear. Some references point forwards: UpDown1 names Edit1 and Pages1 names Sheet3 before
  // those objects appear, so the loader can only resolve them later. The two marks in the text
  // stand for the node streams and are filled in below.
  std::wstring def = LR"dfm(
object Form1: TForm
  Left = 20
  Top = 20
  BorderStyle = bsNone
  Caption = 'Common controls'
  ClientWidth = 700
  ClientHeight = 520
  object ImageList1: TImageList
  end
  object Tree1: TTreeView
    Left = 8
    Top = 8
    Width = 200
    Height = 160
    TabOrder = 0
    CheckBoxes = True
    HideSelection = False
    ReadOnly = True
    ShowRoot = False
    Images = ImageList1
    OnChange = TreeChange
    OnExpanding = TreeExpanding
    OnCollapsing = TreeCollapsing
    Items.NodeData = {%NODES%}
  end
  object Tree2: TTreeView
    Left = 216
    Top = 8
    Width = 100
    Height = 60
    TabOrder = 1
    ShowLines = False
    ShowButtons = False
    RowSelect = True
    BorderStyle = bsNone
    Items.NodeData = {%BAD%}
  end
  object ShellTree1: TPTShellTree
    Left = 216
    Top = 72
    Width = 100
    Height = 60
    TabOrder = 2
    HotTrack = True
    OnChange = ShellChange
  end
  object List1: TListView
    Left = 324
    Top = 8
    Width = 120
    Height = 60
    TabOrder = 3
    ViewStyle = vsReport
    RowSelect = True
    MultiSelect = True
  end
  object ShellList1: TPTShellList
    Left = 324
    Top = 72
    Width = 120
    Height = 60
    TabOrder = 4
    HideSelection = False
    OnChange = ShellChange
  end
  object Pages1: TPageControl
    Left = 8
    Top = 176
    Width = 300
    Height = 150
    TabOrder = 5
    ActivePage = Sheet3
    HotTrack = True
    MultiLine = True
    Images = ImageList1
    OnChange = PageChange
    OnChanging = PageChanging
    object Sheet1: TTabSheet
      Caption = 'First'
      ImageIndex = 2
      object SheetEdit: TEdit
        Left = 4
        Top = 4
        Width = 100
        Height = 21
        TabOrder = 0
        Text = 'on a sheet'
      end
    end
    object Sheet2: TTabSheet
      Caption = 'Hidden'
      TabVisible = False
    end
    object Sheet3: TTabSheet
      Caption = 'Third'
    end
  end
  object Pages2: TPageControl
    Left = 316
    Top = 176
    Width = 200
    Height = 100
    TabOrder = 6
    Style = tsFlatButtons
    TabPosition = tpBottom
    RaggedRight = True
    object Sheet4: TTabSheet
      Caption = 'Only'
    end
  end
  object Track1: TTrackBar
    Left = 8
    Top = 336
    Width = 200
    Height = 40
    TabOrder = 7
    Min = 2
    Max = 20
    Position = 5
    Frequency = 2
    PageSize = 4
    LineSize = 1
    SelStart = 3
    SelEnd = 8
    TickMarks = tmBoth
    OnChange = TrackChange
  end
  object Track2: TTrackBar
    Left = 216
    Top = 336
    Width = 40
    Height = 120
    TabOrder = 8
    Orientation = trVertical
    TickStyle = tsNone
    TickMarks = tmTopLeft
  end
  object Progress1: TProgressBar
    Left = 8
    Top = 384
    Width = 200
    Height = 17
    TabOrder = 9
    Max = 200
    Position = 50
    Step = 20
    Smooth = True
  end
  object Progress2: TProgressBar
    Left = 8
    Top = 408
    Width = 200
    Height = 17
    TabOrder = 10
    Style = pbstMarquee
    MarqueeInterval = 40
    State = pbsError
    Orientation = pbVertical
  end
  object UpDown1: TUpDown
    Left = 380
    Top = 336
    Width = 17
    Height = 21
    TabOrder = 11
    Associate = Edit1
    Min = -5
    Max = 50
    Position = 10
    Increment = 5
    Thousands = False
    OnChanging = UpDownChanging
    OnClick = UpDownClick
  end
  object Edit1: TEdit
    Left = 300
    Top = 336
    Width = 80
    Height = 21
    TabOrder = 12
    Text = '0'
  end
  object UpDown2: TUpDown
    Left = 300
    Top = 364
    Width = 40
    Height = 17
    TabOrder = 13
    Orientation = udHorizontal
    Wrap = True
    ArrowKeys = False
  end
  object Anim1: TAnimate
    Left = 460
    Top = 8
    Width = 100
    Height = 60
    TabOrder = 14
    CommonAVI = aviCopyFiles
    Center = False
    Transparent = False
    Repetitions = 3
    StartFrame = 2
    StopFrame = 5
  end
  object Anim2: TAnimate
    Left = 460
    Top = 72
    Width = 100
    Height = 60
    TabOrder = 15
    Active = True
    FileName = 'C:\missing folder\none.avi'
  end
end
)dfm";
  auto put = [&](const std::wstring& mark, const Bytes& b) {
    // Replaces the first occurrence of the mark with the bytes as hex digits, the form binary data
    // has in a text definition. The mark must be present, since replacing at a position that was
    // not found throws.
    def.replace(def.find(mark), mark.size(), Utf8ToWide(Hex(b)));
  };
  put(L"%NODES%", treeNodes);
  put(L"%BAD%", badNodes);
  return def;
}

// One form for all cases: showing and hiding top-level windows is slow without a window manager.
class ComCtrls : public FormSuite<ComCtrls> {
 protected:
  // Runs once, before the first case of the suite. The names listed are the handlers the
  // definition refers to; when one fires, the cases read it from the log as "Tree1.TreeChange".
  static void SetUpTestSuite() {
    Bytes bad = NodeStreamOf(SampleNodes(), Layout::Wide);
    // This changes the low byte of the first size field from 39 to 240, while only 209 bytes
    // follow the field. Tree2 gets this stream, to show that loading the form goes on without its
    // nodes.
    bad[4] = 0xF0;  // the first record claims more than there is
    LoadSuite(Definition(NodeStreamOf(SampleNodes(), Layout::Wide), bad),
              {L"TreeChange", L"TreeExpanding", L"TreeCollapsing", L"ShellChange", L"PageChange", L"PageChanging",
               L"TrackChange", L"UpDownChanging", L"UpDownClick"});
  }
  // Reads the style from the window at the time of the call, looking the handle up by name, so it
  // stays correct after a control has made a new window.
  static LONG_PTR StyleOf(const wchar_t* name) { return GetWindowLongPtrW(H(name), GWL_STYLE); }
  // Gives the form new windows in one of two ways: destroyed first and made again on showing, or
  // re-created in one step. Window handles and item handles fetched earlier are invalid
  // afterwards; references to components and nodes stay usable.
  static void Recreate(bool destroyFirst) {
    if (destroyFirst) {
      Form().DestroyHandle();
      Form().Show();
    } else {
      Form().RecreateHandle();
    }
    Pump();
  }
};

// The objects of the definition this module's classes make, the sheets included.
void CollectOwn(const TextObject& o, std::vector<const TextObject*>& out) {
  // Form1, ImageList1, SheetEdit and Edit1 are of other classes and are left out, which leaves 19
  // objects.
  static const wchar_t* const kOwn[] = {L"TTreeView", L"TPTShellTree", L"TListView",   L"TPTShellList",
                                        L"TPageControl", L"TTabSheet", L"TTrackBar", L"TProgressBar",
                                        L"TUpDown",   L"TAnimate"};
  for (const auto& c : o.Children) {
    for (const wchar_t* k : kOwn)
      if (c.Class == k) out.push_back(&c);
    // Descends into every object, whether it was taken or not, because the sheets are children of
    // a page control that is itself in the list. The pointers lead into the definition and are
    // valid only as long as it is left unchanged.
    CollectOwn(c, out);
  }
}

// Reads every plain property back as text and compares it with the definition: after loading,
// after showing and after new windows were made. It relies on running before the cases that change
// the shared form; a track bar already moved from 5, for instance, would fail it.
TEST_F(ComCtrls, APropertyTableRoundTripsThroughTheBinaryFormAndTheWindows) {
  std::vector<const TextObject*> own;
  CollectOwn(*definition, own);
  ASSERT_EQ(own.size(), 19u);
  auto check = [&](const char* phase, bool withBounds) {
    for (const TextObject* o : own) {
      TControl& c = Get(o->Name.c_str());
      EXPECT_EQ(c.ClassType().Name, o->Class);
      for (const TextProp& p : o->Props) {
        if (p.Name.find(L'.') != std::wstring::npos) continue;  // streamed data, not published
        // The window decides the bounds of sheets and the place of others after showing.
        if (!withBounds && (p.Name == L"Left" || p.Name == L"Top" || p.Name == L"Width" || p.Name == L"Height"))
          continue;
        // Names the phase, object and property, as in "shown Track1.Position", since one loop
        // covers all of them.
        const std::string where = std::string(phase) + " " + WideToUtf8(o->Name + L"." + p.Name);
        std::wstring text;
        ASSERT_TRUE(c.GetPropText(p.Name, text)) << where;
        EXPECT_EQ(text, ExpectedText(p.Value)) << where;
      }
    }
  };
  // The bounds are compared only here, before the form is shown, while they are still those of the
  // definition.
  check("loaded", true);
  ShowForm();
  check("shown", false);
  Recreate(false);
  check("re-created", false);
}

TEST_F(ComCtrls, EveryClassHasItsOwnTypeWindowClassAndStyles) {
  ShowForm();
  EXPECT_NE(dynamic_cast<TTreeView*>(&Get(L"Tree1")), nullptr);
  EXPECT_NE(dynamic_cast<TCustomTreeView*>(&Get(L"ShellTree1")), nullptr);
  EXPECT_NE(dynamic_cast<TListView*>(&Get(L"List1")), nullptr);
  EXPECT_NE(dynamic_cast<TCustomListView*>(&Get(L"ShellList1")), nullptr);
  EXPECT_NE(dynamic_cast<TPageControl*>(&Get(L"Pages1")), nullptr);
  EXPECT_NE(dynamic_cast<TTabSheet*>(&Get(L"Sheet1")), nullptr);
  EXPECT_NE(dynamic_cast<TTrackBar*>(&Get(L"Track1")), nullptr);
  EXPECT_NE(dynamic_cast<TProgressBar*>(&Get(L"Progress1")), nullptr);
  EXPECT_NE(dynamic_cast<TUpDown*>(&Get(L"UpDown1")), nullptr);
  EXPECT_NE(dynamic_cast<TAnimate*>(&Get(L"Anim1")), nullptr);
  // For each control, the bits that must all be present and the bits that must all be absent. Bits
  // in neither column are not checked, and a 0 means nothing to check in that column.
  struct Case {
    const wchar_t* name;
    const wchar_t* windowClass;
    LONG_PTR set, clear;
  } cases[] = {
      {L"Tree1", WC_TREEVIEWW, TVS_HASLINES | TVS_HASBUTTONS | TVS_SHOWSELALWAYS | TVS_CHECKBOXES,
       TVS_LINESATROOT | TVS_EDITLABELS},
      {L"Tree2", WC_TREEVIEWW, TVS_LINESATROOT | TVS_EDITLABELS | TVS_FULLROWSELECT,
       TVS_HASLINES | TVS_HASBUTTONS | TVS_SHOWSELALWAYS | TVS_CHECKBOXES},
      {L"ShellTree1", WC_TREEVIEWW, TVS_TRACKSELECT, 0},
      {L"List1", WC_LISTVIEWW, LVS_REPORT, LVS_SINGLESEL},
      {L"ShellList1", WC_LISTVIEWW, LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0},
      {L"Pages1", WC_TABCONTROLW, TCS_HOTTRACK | TCS_MULTILINE, TCS_BUTTONS | TCS_BOTTOM},
      {L"Pages2", WC_TABCONTROLW, TCS_BUTTONS | TCS_FLATBUTTONS | TCS_BOTTOM | TCS_RAGGEDRIGHT, TCS_MULTILINE},
      {L"Track1", TRACKBAR_CLASSW, TBS_AUTOTICKS | TBS_BOTH | TBS_ENABLESELRANGE, TBS_VERT | TBS_NOTICKS},
      {L"Track2", TRACKBAR_CLASSW, TBS_VERT | TBS_NOTICKS | TBS_LEFT, TBS_AUTOTICKS},
      {L"Progress1", PROGRESS_CLASSW, PBS_SMOOTH, PBS_VERTICAL | PBS_MARQUEE},
      {L"Progress2", PROGRESS_CLASSW, PBS_VERTICAL | PBS_MARQUEE, PBS_SMOOTH},
      {L"UpDown1", UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
       UDS_HORZ | UDS_WRAP | UDS_ALIGNRIGHT},
      {L"UpDown2", UPDOWN_CLASSW, UDS_HORZ | UDS_WRAP, UDS_ARROWKEYS | UDS_NOTHOUSANDS},
      {L"Anim1", ANIMATE_CLASSW, 0, ACS_CENTER | ACS_TRANSPARENT},
      {L"Anim2", ANIMATE_CLASSW, ACS_CENTER | ACS_TRANSPARENT, 0},
  };
  for (const auto& c : cases) {
    HWND w = H(c.name);
    ASSERT_NE(w, nullptr) << WideToUtf8(c.name);
    const std::wstring cls = ClassOf(w);
    EXPECT_TRUE(SameText(cls, c.windowClass)) << WideToUtf8(c.name) << " is " << WideToUtf8(cls);
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    // Comparing with the whole set, not just with nonzero, demands every listed bit.
    EXPECT_EQ(style & c.set, c.set) << WideToUtf8(c.name);
    EXPECT_EQ(style & c.clear, 0) << WideToUtf8(c.name);
  }
  // Image lists by name.
  const auto images = reinterpret_cast<LRESULT>(Get<TCustomImageList>(L"ImageList1").Handle());
  // The handle must not be zero, or the comparisons with 0 for the controls without an image list
  // would prove nothing.
  ASSERT_NE(images, 0);
  EXPECT_EQ(SendMessageW(H(L"Tree1"), TVM_GETIMAGELIST, TVSIL_NORMAL, 0), images);
  EXPECT_EQ(SendMessageW(H(L"Tree2"), TVM_GETIMAGELIST, TVSIL_NORMAL, 0), 0);
  EXPECT_EQ(SendMessageW(H(L"Pages1"), TCM_GETIMAGELIST, 0, 0), images);
  EXPECT_EQ(SendMessageW(H(L"Pages2"), TCM_GETIMAGELIST, 0, 0), 0);

  // The sheets are windows of the page control, inside its page area.
  HWND pages = H(L"Pages1");
  for (const wchar_t* s : {L"Sheet1", L"Sheet2", L"Sheet3"}) EXPECT_EQ(GetParent(H(s)), pages);
  EXPECT_EQ(GetParent(H(L"SheetEdit")), H(L"Sheet1"));
  RECT page{}, sheet{};
  GetClientRect(pages, &page);
  // With FALSE the message turns the rectangle of the tab control into the area left for a page,
  // without the tabs and borders.
  SendMessageW(pages, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
  GetWindowRect(H(L"Sheet3"), &sheet);
  // The window rectangle is in screen coordinates and has to be brought into those of the page
  // control before comparing. The rectangle is passed as two points, its top left and bottom right
  // corners. Sheet3 is used because it is the active page of the definition.
  MapWindowPoints(HWND_DESKTOP, pages, reinterpret_cast<POINT*>(&sheet), 2);
  EXPECT_EQ(sheet.left, page.left);
  EXPECT_EQ(sheet.top, page.top);
  EXPECT_EQ(sheet.right, page.right);
  EXPECT_EQ(sheet.bottom, page.bottom);
}

// The node of a window item.
TTreeNode* NodeOf(HWND tree, HTREEITEM item) {
  // The tree view keeps the address of the node in the item's application value, so a window item
  // leads back to its node. A null item, or a failed query, gives null.
  TVITEMW tv{};
  tv.mask = TVIF_HANDLE | TVIF_PARAM;
  tv.hItem = item;
  return item && SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))
             ? reinterpret_cast<TTreeNode*>(tv.lParam)
             : nullptr;
}

// Asks the window, not the node, so that a case can compare the two. The node must have an item in
// the current window, as its handle is what identifies it.
UINT ItemState(HWND tree, const TTreeNode* node, UINT mask) {
  TVITEMW tv{};
  tv.mask = TVIF_HANDLE | TVIF_STATE;
  tv.hItem = node->ItemId();
  tv.stateMask = mask;
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  // Masked once more so that the result can be compared for equality with the bits asked for.
  return tv.state & mask;
}

// Joins text, image and selected image into one string, as in "Program/1/2", so that one
// comparison covers all three. The buffer holds texts of up to 63 characters.
std::wstring ItemText(HWND tree, const TTreeNode* node) {
  wchar_t buf[64] = {};
  TVITEMW tv{};
  tv.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  tv.hItem = node->ItemId();
  tv.pszText = buf;
  tv.cchTextMax = 64;
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  return std::wstring(buf) + L"/" + IntToStr(tv.iImage) + L"/" + IntToStr(tv.iSelectedImage);
}

TEST_F(ComCtrls, TreeNodesComeFromTheStreamAndABadStreamLeavesTheTreeEmpty) {
  ShowForm();
  auto& tree = Get<TTreeView>(L"Tree1");
  ASSERT_EQ(tree.Count(), 2);
  // Count gives the two roots, TotalCount all five nodes. The window's own count must agree with
  // the second, since it includes items under collapsed parents.
  EXPECT_EQ(tree.TotalCount(), 5);
  TTreeNode* program = tree.Item(0);
  ASSERT_EQ(program->Count(), 2);
  TTreeNode* uber = program->Item(1)->Item(0);
  ASSERT_NE(uber, nullptr);
  EXPECT_EQ(uber->Text, L"Über");
  // Levels count from 0 at the roots: Program is 0, Samples 1 and Über 2.
  EXPECT_EQ(uber->Level(), 2);
  EXPECT_EQ(uber->Data, 4);
  EXPECT_EQ(uber->Parent(), program->Item(1));
  HWND w = tree.Handle();
  EXPECT_EQ(SendMessageW(w, TVM_GETCOUNT, 0, 0), 5);
  EXPECT_EQ(ItemText(w, uber), L"Über/5/6");
  EXPECT_EQ(ItemText(w, program), L"Program/1/2");
  EXPECT_EQ(NodeOf(w, reinterpret_cast<HTREEITEM>(SendMessageW(w, TVM_GETNEXTITEM, TVGN_ROOT, 0))), program);
  // The corrupt stream of Tree2.
  EXPECT_EQ(Get<TTreeView>(L"Tree2").Count(), 0);
  EXPECT_EQ(SendMessageW(H(L"Tree2"), TVM_GETCOUNT, 0, 0), 0);
}

TEST_F(ComCtrls, TreeEventsFireWithTheStateUpdated) {
  ShowForm();
  auto& tree = Get<TTreeView>(L"Tree1");
  HWND w = tree.Handle();
  TTreeNode* program = tree.Item(0);
  TTreeNode* extras = tree.Item(1);
  // Filled from inside the handler, to show that the component already reports the new selection
  // when the event fires and not only afterwards.
  TTreeNode* seen = nullptr;
  (*hooks)[L"TreeChange"] = [&](TComponent&) { seen = tree.Selected(); };
  // A message sent straight to the window counts as a change by the user and fires the event,
  // unlike SetSelected further down.
  SendMessageW(w, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(extras->ItemId()));
  EXPECT_EQ(seen, extras);
  EXPECT_EQ(tree.EventNode, extras);
  EXPECT_EQ(*events, std::vector<std::wstring>{L"Tree1.TreeChange"});

  // The user expands with the keyboard; the handler may refuse.
  events->clear();
  SetFocus(w);
  SendMessageW(w, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(program->ItemId()));
  // Selecting the node has just logged a change of its own, which would spoil the exact comparison
  // of the log below.
  events->clear();
  (*hooks)[L"TreeExpanding"] = [&](TComponent&) { tree.AllowChange = false; };
  SendMessageW(w, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(*events, std::vector<std::wstring>{L"Tree1.TreeExpanding"});
  EXPECT_EQ(tree.EventNode, program);
  // A refusal must hold on both sides: the window item is still collapsed and so is the node's own
  // flag.
  EXPECT_EQ(ItemState(w, program, TVIS_EXPANDED), 0u);
  EXPECT_FALSE(program->Expanded);
  (*hooks)[L"TreeExpanding"] = nullptr;
  // The same key now has to succeed, so the refusal given last time must not carry over to the
  // next event.
  events->clear();
  SendMessageW(w, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(*events, std::vector<std::wstring>{L"Tree1.TreeExpanding"});
  EXPECT_EQ(ItemState(w, program, TVIS_EXPANDED), static_cast<UINT>(TVIS_EXPANDED));
  EXPECT_TRUE(program->Expanded);
  events->clear();
  SendMessageW(w, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(*events, std::vector<std::wstring>{L"Tree1.TreeCollapsing"});
  EXPECT_FALSE(program->Expanded);
  // Programmatic changes fire nothing.
  events->clear();
  tree.SetSelected(extras);
  // Expands the whole subtree, which is why Samples, one level further down, is checked as well.
  program->Expand(true);
  EXPECT_TRUE(events->empty());
  EXPECT_EQ(tree.Selected(), extras);
  EXPECT_EQ(ItemState(w, program->Item(1), TVIS_EXPANDED), static_cast<UINT>(TVIS_EXPANDED));
  // Leaves the branch collapsed for the cases that use the form next.
  program->Collapse(true);
}

TEST_F(ComCtrls, AClickOnATreeSelectsAndReportsTheReleaseOnTheNode) {
  ShowForm();
  auto& tree = Get<TTreeView>(L"Tree1");
  HWND w = tree.Handle();
  TTreeNode* extras = tree.Item(1);
  // Starts from the other root, so that the click on Extras is a real change of selection.
  tree.SetSelected(tree.Item(0));
  const RECT text = extras->DisplayRect(true);
  ASSERT_GT(text.right, text.left);
  // The icon is left of the text.
  const POINT icon{text.left - 8, (text.top + text.bottom) / 2};
  std::vector<std::wstring> seen;
  TTreeNode* under = nullptr;
  UINT flags = 0;
  tree.Events[L"OnMouseUp"] = [&](TComponent&) {
    seen.push_back(L"up");
    under = tree.GetNodeAt(tree.MousePoint.x, tree.MousePoint.y, &flags);
  };
  tree.Events[L"OnClick"] = [&](TComponent&) { seen.push_back(L"click"); };
  (*hooks)[L"TreeChange"] = [&](TComponent&) { seen.push_back(L"change"); };
  // The release is posted before the press is sent. A tree view handles the press in a loop of its
  // own that waits for the release, so the release must already be in the queue; sending the two
  // in the usual order would leave the press waiting.
  PostMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(icon.x, icon.y));
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(icon.x, icon.y));
  Pump();
  // These handlers refer to local variables of this case, while the tree outlives it, so they have
  // to be removed before the case ends.
  tree.Events.erase(L"OnMouseUp");
  tree.Events.erase(L"OnClick");
  EXPECT_EQ(tree.Selected(), extras);
  EXPECT_EQ(under, extras);
  // The point lies 8 pixels left of the text, so the hit test has to report the icon and not the
  // label.
  EXPECT_TRUE(flags & TVHT_ONITEMICON) << flags;
  EXPECT_EQ(tree.MouseButton, 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), L"up");  // once, after the selection and the click
  EXPECT_EQ(std::count(seen.begin(), seen.end(), L"up"), 1);
  EXPECT_NE(std::find(seen.begin(), seen.end(), L"change"), seen.end());
}

TEST_F(ComCtrls, TreeNodesAddedEditedAndDeletedByTheProgramAndTheUser) {
  ShowForm();
  // The tree whose stream was corrupt is empty; the shell tree shows the shell's folders.
  auto& tree = Get<TCustomTreeView>(L"Tree2");
  // Fetched again after the window is re-created below, because the old handle is then no longer
  // valid.
  HWND w = tree.Handle();
  TTreeNode* a = tree.AddChild(nullptr, L"a");
  TTreeNode* b = tree.AddChild(a, L"b");
  TTreeNode* c = tree.AddChild(nullptr, L"c");
  EXPECT_EQ(SendMessageW(w, TVM_GETCOUNT, 0, 0), 3);
  // The user renames a node (the tree is not read-only).
  SetFocus(w);
  // Label editing needs the tree to have the focus, hence the call before. The result is the edit
  // window the tree makes for the label.
  HWND editor = reinterpret_cast<HWND>(SendMessageW(w, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(c->ItemId())));
  ASSERT_NE(editor, nullptr);
  SetWindowTextW(editor, L"renamed");
  // FALSE ends the editing and keeps the new text; TRUE would cancel it.
  SendMessageW(w, TVM_ENDEDITLABELNOW, FALSE, 0);
  Pump();
  EXPECT_EQ(c->Text, L"renamed");
  tree.RecreateHandle();
  w = tree.Handle();
  // The new window is filled from the nodes, so the user's text must have reached the node. Nodes
  // added without an image show -1 for both indexes.
  EXPECT_EQ(ItemText(w, c), L"renamed/-1/-1");
  // Deleting the selected subtree leaves no pointer into it.
  tree.SetSelected(b);
  // Deleting a takes its child b along, which is the selected node. From here on b is only
  // compared as an address and must not be dereferenced. Of the three nodes, c remains.
  tree.Delete(a);
  EXPECT_EQ(tree.Count(), 1);
  EXPECT_NE(tree.Selected(), b);
  EXPECT_EQ(SendMessageW(w, TVM_GETCOUNT, 0, 0), 1);
  // Also returns the shared tree to the empty state in which this case found it.
  tree.Clear();
  EXPECT_EQ(tree.Selected(), nullptr);
  EXPECT_EQ(SendMessageW(w, TVM_GETCOUNT, 0, 0), 0);
}

// Changes the controls through their windows, as a user would, and then replaces the windows
// twice. The new windows can show the changes only if the components took them over before the old
// windows went away.
TEST_F(ComCtrls, RecreatingKeepsWhatTheUserChanged) {
  ShowForm();
  auto& tree = Get<TTreeView>(L"Tree1");
  TTreeNode* program = tree.Item(0);
  TTreeNode* samples = program->Item(1);
  TTreeNode* help = program->Item(0);
  {
    // The handle is kept in a block of its own so that it cannot be used after the windows are
    // replaced.
    HWND w = tree.Handle();
    SendMessageW(w, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(program->ItemId()));
    SendMessageW(w, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(samples->ItemId()));
    SendMessageW(w, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(samples->Item(0)->ItemId()));
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_STATE;
    tv.hItem = help->ItemId();
    tv.stateMask = TVIS_STATEIMAGEMASK;
    // State image 2 is a ticked box and 1 an empty one. Help files is ticked while Samples is left
    // alone, so both values are checked later.
    tv.state = INDEXTOSTATEIMAGEMASK(2);  // what a click on the box does
    SendMessageW(w, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  }
  // The tab the user picks with the keyboard.
  SendMessageW(H(L"Pages1"), WM_KEYDOWN, VK_LEFT, 0);
  // One step left from Sheet3 reaches Sheet1, because Sheet2 between them has no tab.
  ASSERT_EQ(Get<TPageControl>(L"Pages1").ActiveSheet(), &Get<TTabSheet>(L"Sheet1"));
  SendMessageW(H(L"Track1"), TBM_SETPOS, TRUE, 17);
  SendMessageW(H(L"UpDown1"), UDM_SETPOS32, 0, 35);
  SendMessageW(H(L"Progress1"), PBM_SETPOS, 120, 0);
  ASSERT_TRUE(Get(L"Progress2").SetPropText(L"State", L"pbsPaused"));

  // The second round starts from the windows of the first, so the changes have to survive both
  // ways of replacing windows, one after the other.
  for (bool destroyFirst : {false, true}) {
    const std::string round = destroyFirst ? "destroyed and made" : "re-created";
    Recreate(destroyFirst);
    HWND w = tree.Handle();
    EXPECT_EQ(ItemState(w, program, TVIS_EXPANDED), static_cast<UINT>(TVIS_EXPANDED)) << round;
    EXPECT_EQ(ItemState(w, samples, TVIS_EXPANDED), static_cast<UINT>(TVIS_EXPANDED)) << round;
    EXPECT_EQ(ItemState(w, help, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2)) << round;
    EXPECT_EQ(ItemState(w, samples, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1)) << round;
    EXPECT_TRUE(help->Checked) << round;
    // The item handles are new in each round, but the nodes are the same objects, so the window's
    // selected item must lead back to the same node as before.
    EXPECT_EQ(NodeOf(w, reinterpret_cast<HTREEITEM>(SendMessageW(w, TVM_GETNEXTITEM, TVGN_CARET, 0))),
              samples->Item(0))
        << round;
    EXPECT_EQ(tree.Selected(), samples->Item(0)) << round;
    // The rows follow each other in the window.
    const TTreeNode* rows[] = {program, help, samples, samples->Item(0), tree.Item(1)};
    for (size_t i = 1; i < std::size(rows); ++i)
      EXPECT_GT(rows[i]->DisplayRect(false).top, rows[i - 1]->DisplayRect(false).top) << round << " row " << i;

    auto& pages = Get<TPageControl>(L"Pages1");
    EXPECT_EQ(pages.ActiveSheet(), &Get<TTabSheet>(L"Sheet1")) << round;
    EXPECT_EQ(SendMessageW(pages.Handle(), TCM_GETCURSEL, 0, 0), 0) << round;
    EXPECT_TRUE(IsWindowVisible(H(L"Sheet1"))) << round;
    EXPECT_FALSE(IsWindowVisible(H(L"Sheet3"))) << round;
    EXPECT_EQ(SendMessageW(H(L"Track1"), TBM_GETPOS, 0, 0), 17) << round;
    EXPECT_EQ(SendMessageW(H(L"UpDown1"), UDM_GETPOS32, 0, 0), 35) << round;
    wchar_t text[16] = {};
    GetWindowTextW(H(L"Edit1"), text, 16);
    // Edit1 is the partner of the up-down control and started with '0' in the definition, so 35
    // shows that the new pair of windows is connected and in step.
    EXPECT_STREQ(text, L"35") << round;
    EXPECT_EQ(SendMessageW(H(L"Progress1"), PBM_GETPOS, 0, 0), 120) << round;
    EXPECT_TRUE(StyleOf(L"Progress2") & PBS_MARQUEE) << round;
    std::wstring state;
    ASSERT_TRUE(Get(L"Progress2").GetPropText(L"State", state));
    EXPECT_EQ(state, L"pbsPaused") << round;
  }
}

TEST_F(ComCtrls, APageControlShowsTheActiveSheetAndFiresItsEvents) {
  ShowForm();
  auto& pages = Get<TPageControl>(L"Pages1");
  auto& sheet1 = Get<TTabSheet>(L"Sheet1");
  auto& sheet3 = Get<TTabSheet>(L"Sheet3");
  // Set explicitly, since an earlier case may have left Sheet1 active.
  pages.SetActiveSheet(&sheet3);
  HWND w = pages.Handle();
  // The hidden sheet has no tab.
  EXPECT_EQ(SendMessageW(w, TCM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(w, TCM_GETCURSEL, 0, 0), 1);
  // Two numberings are in play. TabIndex counts only sheets with a tab and is -1 for one without;
  // SheetIndex counts all sheets. Sheet3 is therefore tab 1 but sheet 2.
  EXPECT_EQ(sheet3.TabIndex(), 1);
  EXPECT_EQ(Get<TTabSheet>(L"Sheet2").TabIndex(), -1);
  EXPECT_EQ(sheet3.SheetIndex(), 2);
  EXPECT_TRUE(IsWindowVisible(sheet3.Handle()));
  EXPECT_FALSE(IsWindowVisible(sheet1.Handle()));
  EXPECT_FALSE(IsWindowVisible(H(L"Sheet2")));

  TTabSheet* during = nullptr;
  (*hooks)[L"PageChange"] = [&](TComponent&) { during = pages.ActiveSheet(); };
  (*hooks)[L"PageChanging"] = [&](TComponent&) { pages.AllowChange = false; };
  // A click on the first tab.
  RECT tab{};
  SendMessageW(w, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tab));
  // The middle of the first tab, taken from the window, so it does not depend on the font or the
  // width of the caption.
  const LPARAM onFirst = MAKELPARAM((tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2);
  auto click = [&] {
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, onFirst);
    SendMessageW(w, WM_LBUTTONUP, 0, onFirst);
    Pump();
  };
  click();
  // A refused change fires only the question, not the change itself, and both the sheet and the
  // selected tab stay as they were.
  EXPECT_EQ(*events, std::vector<std::wstring>{L"Pages1.PageChanging"});
  EXPECT_EQ(pages.ActiveSheet(), &sheet3);
  EXPECT_EQ(SendMessageW(w, TCM_GETCURSEL, 0, 0), 1);
  // The keyboard too.
  events->clear();
  SendMessageW(w, WM_KEYDOWN, VK_LEFT, 0);
  Pump();
  EXPECT_EQ(*events, std::vector<std::wstring>{L"Pages1.PageChanging"});
  EXPECT_EQ(pages.ActiveSheet(), &sheet3);
  EXPECT_EQ(SendMessageW(w, TCM_GETCURSEL, 0, 0), 1);

  events->clear();
  (*hooks)[L"PageChanging"] = nullptr;
  click();
  EXPECT_EQ(*events, (std::vector<std::wstring>{L"Pages1.PageChanging", L"Pages1.PageChange"}));
  // Recorded inside the handler: the new sheet is already active when the change is reported.
  EXPECT_EQ(during, &sheet1);
  std::wstring active;
  ASSERT_TRUE(pages.GetPropText(L"ActivePage", active));
  EXPECT_EQ(active, L"Sheet1");
  EXPECT_TRUE(IsWindowVisible(sheet1.Handle()));
  EXPECT_FALSE(IsWindowVisible(sheet3.Handle()));

  // By text; a sheet of another page control or an unknown name is not taken.
  const size_t fired = events->size();
  ASSERT_TRUE(pages.SetPropText(L"ActivePage", L"Sheet3"));
  EXPECT_EQ(SendMessageW(w, TCM_GETCURSEL, 0, 0), 1);
  EXPECT_TRUE(IsWindowVisible(sheet3.Handle()));
  // Setting the property returns true even though Sheet4 belongs to Pages2; the name is accepted
  // as text, but the active sheet stays the same.
  ASSERT_TRUE(pages.SetPropText(L"ActivePage", L"Sheet4"));
  EXPECT_EQ(pages.ActiveSheet(), &sheet3);

  // A sheet moved by its PageIndex moves its tab.
  ASSERT_TRUE(sheet3.SetPropText(L"PageIndex", L"0"));
  EXPECT_EQ(pages.Page(0), &sheet3);
  wchar_t caption[32] = {};
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = caption;
  item.cchTextMax = 32;
  SendMessageW(w, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(caption, L"Third");
  EXPECT_EQ(SendMessageW(w, TCM_GETCURSEL, 0, 0), 0);
  ASSERT_TRUE(sheet3.SetPropText(L"PageIndex", L"2"));
  EXPECT_EQ(pages.Page(2), &sheet3);

  // Showing a hidden tab, and hiding the active one, which passes the page on.
  ASSERT_TRUE(Get(L"Sheet2").SetPropText(L"TabVisible", L"True"));
  // The hidden sheet stands between the other two, so its new tab pushes the active Sheet3 from
  // tab 1 to tab 2.
  EXPECT_EQ(SendMessageW(w, TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageW(w, TCM_GETCURSEL, 0, 0), 2);
  ASSERT_TRUE(sheet3.SetPropText(L"TabVisible", L"False"));
  ASSERT_TRUE(Get(L"Sheet2").SetPropText(L"TabVisible", L"False"));
  // With Sheet3 and Sheet2 both hidden, Sheet1 is the only sheet with a tab left to become active.
  EXPECT_EQ(pages.ActiveSheet(), &sheet1);
  EXPECT_EQ(SendMessageW(w, TCM_GETITEMCOUNT, 0, 0), 1);
  // Gives Sheet3 its tab back and makes it active again, as in the definition.
  ASSERT_TRUE(sheet3.SetPropText(L"TabVisible", L"True"));
  pages.SetActiveSheet(&sheet3);
  EXPECT_EQ(events->size(), fired);  // the program's own changes fire nothing
}

TEST_F(ComCtrls, TrackBarsAndUpDownsFireTheirEventsWithThePositionUpdated) {
  ShowForm();
  auto& track = Get<TTrackBar>(L"Track1");
  // Earlier cases move this bar, so it is put on 5 first. ReadState follows because the message
  // goes to the window alone and the component has to catch up before events are compared.
  SendMessageW(track.Handle(), TBM_SETPOS, TRUE, 5);
  track.ReadState();
  int64_t seen = -1;
  (*hooks)[L"TrackChange"] = [&](TComponent&) { seen = track.Position; };
  SendMessageW(track.Handle(), WM_KEYDOWN, VK_RIGHT, 0);
  SendMessageW(track.Handle(), WM_KEYUP, VK_RIGHT, 0);
  // The arrow key moves by the line size, 5 + 1 = 6, and the page key below by the page size, 6 +
  // 4 = 10.
  EXPECT_EQ(seen, 6);
  EXPECT_EQ(*events, std::vector<std::wstring>{L"Track1.TrackChange"});  // once, not for the end of tracking
  events->clear();
  SendMessageW(track.Handle(), WM_KEYDOWN, VK_NEXT, 0);  // a page
  EXPECT_EQ(seen, 10);
  // The range and the selection reached the window.
  EXPECT_EQ(SendMessageW(track.Handle(), TBM_GETRANGEMIN, 0, 0), 2);
  EXPECT_EQ(SendMessageW(track.Handle(), TBM_GETRANGEMAX, 0, 0), 20);
  EXPECT_EQ(SendMessageW(track.Handle(), TBM_GETSELSTART, 0, 0), 3);
  EXPECT_EQ(SendMessageW(track.Handle(), TBM_GETSELEND, 0, 0), 8);

  auto& updown = Get<TUpDown>(L"UpDown1");
  HWND edit = H(L"Edit1");
  SendMessageW(updown.Handle(), UDM_SETPOS32, 0, 10);
  updown.ReadState();
  events->clear();
  int64_t clicked = -1;
  (*hooks)[L"UpDownClick"] = [&](TComponent&) { clicked = updown.Position; };
  // The arrow keys in the buddy edit step by the increment.
  SendMessageW(edit, WM_KEYDOWN, VK_UP, 0);
  SendMessageW(edit, WM_KEYUP, VK_UP, 0);
  EXPECT_EQ(clicked, 15);
  // The last button is 0 for up and 1 for down.
  EXPECT_EQ(updown.LastButton, 0);
  EXPECT_EQ(updown.EventDelta, 5);
  wchar_t text[16] = {};
  GetWindowTextW(edit, text, 16);
  EXPECT_STREQ(text, L"15");
  // The fatal check guards the two accesses by index that follow.
  ASSERT_GE(events->size(), 2u);
  EXPECT_EQ((*events)[0], L"UpDown1.UpDownChanging");
  EXPECT_EQ((*events)[1], L"UpDown1.UpDownClick");
  SendMessageW(edit, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageW(edit, WM_KEYUP, VK_DOWN, 0);
  EXPECT_EQ(clicked, 10);
  EXPECT_EQ(updown.LastButton, 1);
  // A refused change leaves everything.
  events->clear();
  (*hooks)[L"UpDownChanging"] = [&](TComponent&) { updown.AllowChange = false; };
  SendMessageW(edit, WM_KEYDOWN, VK_UP, 0);
  SendMessageW(edit, WM_KEYUP, VK_UP, 0);
  EXPECT_EQ(*events, std::vector<std::wstring>{L"UpDown1.UpDownChanging"});
  // Neither the position nor the text of the edit may have moved, and no click is logged.
  EXPECT_EQ(SendMessageW(updown.Handle(), UDM_GETPOS32, 0, 0), 10);
  GetWindowTextW(edit, text, 16);
  EXPECT_STREQ(text, L"10");
}

TEST_F(ComCtrls, ProgressBarsKeepStyleStateAndStep) {
  ShowForm();
  auto& bar = Get<TProgressBar>(L"Progress1");
  // Starts from a known value, as an earlier case leaves the bar at 120. The step of 20 then gives
  // 70, and going back by 30 gives 40.
  ASSERT_TRUE(bar.SetPropText(L"Position", L"50"));
  bar.StepIt();
  EXPECT_EQ(bar.Position, 70);
  EXPECT_EQ(SendMessageW(bar.Handle(), PBM_GETPOS, 0, 0), 70);
  bar.StepBy(-30);
  EXPECT_EQ(bar.Position, 40);
  // FALSE asks for the upper limit of the range, the 200 of the definition.
  EXPECT_EQ(SendMessageW(bar.Handle(), PBM_GETRANGE, FALSE, 0), 200);
  // Marquee and back with the window in place; the state is kept by the control.
  ASSERT_TRUE(bar.SetPropText(L"Style", L"pbstMarquee"));
  EXPECT_TRUE(StyleOf(L"Progress1") & PBS_MARQUEE);
  ASSERT_TRUE(bar.SetPropText(L"Style", L"pbstNormal"));
  ASSERT_TRUE(bar.SetPropText(L"State", L"pbsError"));
  EXPECT_FALSE(StyleOf(L"Progress1") & PBS_MARQUEE);
  // The position must come through the change to marquee and back unharmed.
  EXPECT_EQ(SendMessageW(bar.Handle(), PBM_GETPOS, 0, 0), 40);
  std::wstring state;
  ASSERT_TRUE(bar.GetPropText(L"State", state));
  EXPECT_EQ(state, L"pbsError");
  ASSERT_TRUE(bar.SetPropText(L"State", L"pbsNormal"));

  // Without a window the steps wrap round as the window's do.
  const ClassInfo* cls = reg->Find(L"TProgressBar");
  // Made directly from its registered class and never shown, so the steps are worked out by the
  // component itself. The cast below is valid because this class makes progress bars.
  auto loose = cls->Create(*cls, nullptr);
  auto& b = static_cast<TProgressBar&>(*loose);
  b.Position = 95;
  b.StepIt();
  // 95 plus the default step of 10 passes the default maximum of 100 by 5, so the bar starts again
  // at 5.
  EXPECT_EQ(b.Position, 5);
  b.StepBy(200);
  // StepBy does not wrap: 5 + 200 stops at the maximum of 100.
  EXPECT_EQ(b.Position, 100);
}

TEST_F(ComCtrls, AnimationsOpenTheShellClipsAndAMissingFileFailsNothing) {
  ShowForm();
  auto& missing = Get<TAnimate>(L"Anim2");
  EXPECT_FALSE(missing.Opened());
  EXPECT_TRUE(missing.Active);  // kept as written, for the next window
  // Without an open clip, playing and seeking report failure by their result and do not throw.
  EXPECT_FALSE(missing.Play(1, 0, 1));
  EXPECT_FALSE(missing.Seek(1));
  auto& anim = Get<TAnimate>(L"Anim1");
  // The shell's built-in clip.
  ASSERT_TRUE(anim.Opened());
  EXPECT_FALSE(anim.Active);
  EXPECT_TRUE(anim.Play(1, 0, 1));
  EXPECT_TRUE(anim.Active);
  EXPECT_TRUE(anim.Seek(2));
  // Seeking shows a single frame, so it also ends the playing.
  EXPECT_FALSE(anim.Active);
  ASSERT_TRUE(anim.SetPropText(L"Active", L"True"));
  // The new window has to open the clip again and go on playing, since Active was set when the old
  // one went away.
  anim.RecreateHandle();
  EXPECT_TRUE(anim.Opened());
  EXPECT_TRUE(anim.Active);
  // Another clip by name, and none.
  ASSERT_TRUE(anim.SetPropText(L"CommonAVI", L"aviFindFolder"));
  EXPECT_TRUE(anim.Opened());
  ASSERT_TRUE(anim.SetPropText(L"CommonAVI", L"aviNone"));
  EXPECT_FALSE(anim.Opened());
  EXPECT_FALSE(anim.Play(1, 0, 1));
  ASSERT_TRUE(anim.SetPropText(L"CommonAVI", L"aviCopyFiles"));
  // Choosing a clip again does not settle whether it plays, so it is stopped explicitly before the
  // check.
  anim.Stop();
  EXPECT_FALSE(anim.Active);
  ASSERT_TRUE(anim.SetPropText(L"Center", L"True"));
  // The style is read from the window after the property is set, so the change must reach the
  // window at once; the value of the definition is put back afterwards.
  EXPECT_TRUE(StyleOf(L"Anim1") & ACS_CENTER);
  ASSERT_TRUE(anim.SetPropText(L"Center", L"False"));
}

}  // namespace
