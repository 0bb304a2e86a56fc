/*
 * Checks how a dialog form reacts to its HTML pages: decoding refresh addresses, deciding which
 * clicked links are opened, played, refused or left to the viewer, and loading a refresh target
 * later from a timer. The fixture compiles a small form into a temporary folder, starts the dialog
 * engine on it and swaps the shell and sound services for recorders, so a test reads what would
 * have been launched. Most tests call the form's handlers directly with a fake viewer. The last
 * one binds the same handlers to a THtmlViewer and drives them through page loads and clicks.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/form/PoolTemplate.h"
#include "dialogs/pool/DialogPool.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/HtmlViewer.h"
#include "platform/forms/tests/DefinitionText.h"

using namespace zov;
using namespace zov::testdfm;

namespace {

// The viewer as the handlers see it: names relative to the dialogs folder, pages loaded by
// name.
class FakeViewer final : public IHtmlViewerPage {
 public:
  explicit FakeViewer(std::wstring folder) : folder_(std::move(folder)) {}
  std::wstring CurrentFile() const override { return current; }
  // Succeeds for every path and never touches the disk, so a load that does not happen must have
  // been held back by the form.
  bool LoadFromFile(const std::wstring& path) override {
    loaded.push_back(path);
    current = path;
    return true;
  }
  // Builds the title from the file name, so the form's caption tells which page was loaded.
  std::wstring DocumentTitle() const override { return L"Title of " + ExtractFileName(current); }
  std::wstring ExpandFileName(const std::wstring& name) const override {
    // A name with a colon or a leading backslash passes unchanged; everything else gets the folder
    // put in front without further cleaning. "..\outside.exe" therefore still holds its ".." when
    // the form judges it.
    if (name.find(L':') != std::wstring::npos || (!name.empty() && name[0] == L'\\')) return name;
    return folder_ + name;
  }
  std::wstring current;
  // Paths in the order they were requested, which lets a test tell no load from one load.
  std::vector<std::wstring> loaded;

 private:
  std::wstring folder_;
};

TEST(MetaRefreshUrl, DecodesAsTheViewerWritesThem) {
  // Traced example: in "a%2541.htm" the "%25" becomes "%", which joins the following "41" to form
  // "%41", and that becomes "A".
  struct Case {
    const wchar_t* url;
    const wchar_t* file;
  } cases[] = {
      {L"page%202.htm", L"page 2.htm"},
      {L"%41bc.htm", L"%41bc.htm"},          // a leading "%" stops the decoding
      {L"a%4", L"a%4"},                      // no two characters after it
      {L"a%zz%41.htm", L"a%zz%41.htm"},      // the first pair that is no number stops it
      {L"a%2541.htm", L"aA.htm"},            // a decoded "%" is decoded again
      {L"file:///C|/setup/next.htm", L"C:\\setup\\next.htm"},
      {L"FILE://sub/next.htm", L"sub\\next.htm"},
      {L"sub/next.htm", L"sub\\next.htm"},
      {L"no|slash.htm", L"no|slash.htm"},    // without "/" nothing more changes
      {L"next.htm", L"next.htm"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeMetaRefreshUrl(c.url), c.file) << WideToUtf8(c.url);
}

class HtmlEvents : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    // The folder comes first because the engine is initialised with its path and the form is read
    // from it. Its path ends in a backslash, so names are appended directly.
    folder_ = std::make_unique<testfixtures::TTempFolder>(L"htmlevents");
    InitDialogEngine(folder_->Path());
    ResetFormEventServices();
    // Joins file and parameters with "|", so one string shows where the link was split; a web link
    // without parameters ends in a bare "|".
    FormEventServices().ShellOpen = [this](const std::wstring& file, const std::wstring& parameters) {
      opened.push_back(file + L"|" + parameters);
    };
    FormEventServices().PlaySound = [this](const std::wstring& file) { played.push_back(file); };
    const std::wstring path = folder_->Path() + L"page.dfm";
    const Bytes bytes = Compile(TextForm(L"object Html1: TPoolTemplate\n  Caption = 'Start'\nend\n").Parse());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the form's constructor opens the file.
    std::ofstream(WideToUtf8(path), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
    form = std::make_unique<TPoolTemplate>(path);
    viewer = std::make_unique<FakeViewer>(folder_->Path());
    // Only a name: no index.htm is written here. The refresh tests use it as the page that asked
    // for the refresh.
    viewer->current = folder_->Path() + L"index.htm";
  }
  void TearDown() override {
    // The form goes before the engine it was created under. The services are reset afterwards
    // because their lambdas hold this fixture's pointer and must not outlive it.
    form.reset();
    DoneDialogEngine();
    ResetFormEventServices();
    folder_.reset();
    EngineStateFixture::TearDown();
  }
  // The content is irrelevant; the file only has to exist, since a refresh to a missing file is
  // ignored.
  void WriteFile(const std::wstring& name) { std::ofstream(WideToUtf8(folder_->Path() + name)) << "x"; }

  std::unique_ptr<testfixtures::TTempFolder> folder_;
  std::unique_ptr<TPoolTemplate> form;
  std::unique_ptr<FakeViewer> viewer;
  std::vector<std::wstring> opened, played;
};

TEST_F(HtmlEvents, HotSpotsOpenLinksAndStartOnlyWhatTheSetupBrought) {
  const std::wstring dir = folder_->Path();
  // "handled" false leaves the link to the viewer. Handled with nothing opened or played means the
  // click was swallowed. For example "setup.exe /quiet /norestart" is split at the first space and
  // "tool.EXE?mode=1" at the "?", while "sub\..\..\outside.wav" climbs one level above the folder
  // and is dropped.
  struct Case {
    std::wstring link;
    bool handled;
    std::wstring opened, played;
    bool refused = false;  // and the setup log says so
  } cases[] = {
      {L"http://example.org/", true, L"http://example.org/|", L""},
      {L"HTTPS://example.org/x", true, L"HTTPS://example.org/x|", L""},
      {L"mailto:someone@example.org", true, L"mailto:someone@example.org|", L""},
      {L"other.htm", false, L"", L""},                  // the viewer follows it
      {L"ftp://example.org/", false, L"", L""},
      {L"setup.exe /quiet /norestart", true, dir + L"setup.exe|/quiet /norestart", L""},
      {L"tool.EXE?mode=1", true, dir + L"tool.EXE|mode=1", L""},
      {L"ding.wav", true, L"", dir + L"ding.wav"},
      {L"sub\\tune.Wav", true, L"", dir + L"sub\\tune.Wav"},
      // Programs and sounds elsewhere on the disk are never started or played.
      {L"C:\\windows\\notepad.exe", true, L"", L""},
      {L"..\\outside.exe", true, L"", L""},
      {L"sub\\..\\..\\outside.wav", true, L"", L""},
      {L"file:///C:/windows/system32/calc.exe", true, L"", L""},
      {L"setup.exe:stream", false, L"", L""},  // a scheme, not a file
      // Only the exact schemes reach the shell: a UNC path or another handler naming one is not.
      {L"\\\\host\\share\\x?http:", true, L"", L"", true},
      {L"\\\\host\\share\\page?mailto:a@b", true, L"", L"", true},
      {L"ms-anything:open?http://example.org/", true, L"", L"", true},
      {L"xhttp://example.org/", true, L"", L"", true},
      {L"javascript:alert('https://x')", true, L"", L"", true},
  };
  testfixtures::TSetupLogFile log(dir + L"setup.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.link));
    opened.clear();
    played.clear();
    EXPECT_EQ(form->htmlLite1HotSpotClick(*viewer, c.link), c.handled);
    // An empty expectation means no call at all, not a call with an empty string.
    EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.opened});
    EXPECT_EQ(played, c.played.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.played});
    // Checked both ways: a refused link must be logged, and the others must not be. The log grows
    // over the whole loop, so the search includes the link and the line end to match this case
    // alone.
    EXPECT_EQ(log.Text().find(L"Link refused, it is no web or mail link: " + c.link + L"\r\n") != std::wstring::npos,
              c.refused);
  }
}

// Pages and pictures are read as the support files are, and no further than the viewer's cap:
// a large file is not read whole before it is cut.
TEST_F(HtmlEvents, TheViewerReadsItsFilesNoFurtherThanItsCap) {
  std::ofstream(WideToUtf8(folder_->Path() + L"big.htm"), std::ios::binary) << std::string(4096, 'x');
  std::string bytes;
  ASSERT_TRUE(HtmlViewerServices().ReadFile(folder_->Path() + L"big.htm", 100, bytes));
  // The file holds 4096 bytes and the cap is 100. Reaching the cap still counts as a successful
  // read.
  EXPECT_EQ(bytes.size(), 100u);
}

TEST_F(HtmlEvents, InsideTheDialogsFolder) {
  const std::wstring dir = folder_->Path();
  EXPECT_TRUE(IsInsideDialogsFolder(dir + L"a.exe"));
  EXPECT_TRUE(IsInsideDialogsFolder(dir + L"sub\\..\\a.exe"));
  // The folder itself is not inside itself; only something below it is.
  EXPECT_FALSE(IsInsideDialogsFolder(dir));
  EXPECT_FALSE(IsInsideDialogsFolder(dir + L"..\\a.exe"));
  EXPECT_FALSE(IsInsideDialogsFolder(StripTrailingBackslash(dir) + L"x\\a.exe"));  // a sibling with a longer name
  EXPECT_FALSE(IsInsideDialogsFolder(L""));
  // The colon after the file name addresses an NTFS alternate stream, so the path is rejected
  // although a.txt would lie in the folder.
  EXPECT_FALSE(IsInsideDialogsFolder(dir + L"a.txt:hidden.exe"));
}

TEST_F(HtmlEvents, MetaRefreshLoadsTheTargetWhenThePageIsStillShown) {
  if (!form->MetaTimer()) GTEST_SKIP() << "the form's constructor makes the meta-refresh timer";
  WriteFile(L"next page.htm");
  form->htmlLite1MetaRefresh(*viewer, 3, L"next%20page.htm");
  // What is remembered is the page that asked for the refresh, not its target; the timer handler
  // needs it to see whether the reader has moved on.
  EXPECT_EQ(LastMetaRefreshPage(), folder_->Path() + L"index.htm");
  if (TTimer* timer = form->MetaTimer()) {
    // The delay arrives in seconds and the timer counts milliseconds, so 3 becomes 3000.
    EXPECT_EQ(timer->Interval(), 3000);
    EXPECT_TRUE(timer->Enabled());
  }
  // Called directly, so the test does not wait out the delay.
  form->MetaTimerTimer(*form);
  ASSERT_EQ(viewer->loaded.size(), 1u);
  EXPECT_EQ(viewer->loaded[0], folder_->Path() + L"next page.htm");
  EXPECT_EQ(form->Caption, L"Title of next page.htm");
  if (TTimer* timer = form->MetaTimer()) {
    // The refresh fires once; a timer left running would load the page again at each interval.
    EXPECT_FALSE(timer->Enabled());
  }
}

TEST_F(HtmlEvents, MetaRefreshIsDroppedWhenTheReaderMovedOn) {
  if (!form->MetaTimer()) GTEST_SKIP() << "the form's constructor makes the meta-refresh timer";
  WriteFile(L"next.htm");
  form->htmlLite1MetaRefresh(*viewer, 1, L"next.htm");
  // Stands for the reader opening another page during the delay. The current page no longer
  // matches the remembered index.htm, so the pending load is dropped and the caption stays as it
  // was.
  viewer->current = folder_->Path() + L"chosen.htm";
  form->MetaTimerTimer(*form);
  EXPECT_TRUE(viewer->loaded.empty());
  EXPECT_EQ(form->Caption, L"Start");
}

TEST_F(HtmlEvents, MetaRefreshToAMissingFileIsIgnored) {
  // Compared with its earlier value instead of an assumed empty one. The current page is then
  // changed to second.htm, so a request recorded by mistake would show.
  const std::wstring before = LastMetaRefreshPage();
  viewer->current = folder_->Path() + L"second.htm";
  form->htmlLite1MetaRefresh(*viewer, 1, L"missing.htm");
  form->htmlLite1MetaRefresh(*viewer, 1, L"file:///elsewhere/next.htm");
  EXPECT_EQ(LastMetaRefreshPage(), before);
  if (TTimer* timer = form->MetaTimer()) {
    EXPECT_FALSE(timer->Enabled());
  }
}

// The form's handlers as the real viewer fires them, bound as dialog preparation binds them.
TEST_F(HtmlEvents, TheViewerReportsLinksAndRefreshesToTheForm) {
  const std::wstring dir = folder_->Path();
  const std::wstring path = dir + L"viewer.dfm";
  const Bytes bytes = Compile(TextForm(L"object Html1: TPoolTemplate\n  Caption = 'Start'\n"
                                       L"  object Page: THtmlViewer\n    Width = 300\n    Height = 200\n  end\nend\n")
                                  .Parse());
  std::ofstream(WideToUtf8(path), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
  TPoolTemplate page(path);
  // This local hides the fixture's fake viewer of the same name for the rest of the test.
  auto* viewer = dynamic_cast<THtmlViewer*>(page.FindComponent(L"Page"));
  ASSERT_NE(viewer, nullptr);
  // Both events are bound before the page is loaded, because the load itself reports the meta
  // refresh.
  viewer->Events[L"OnMetaRefresh"] = page.Handler(L"htmlLite1MetaRefresh");
  viewer->Events[L"OnHotSpotClick"] = page.Handler(L"htmlLite1HotSpotClick");
  std::ofstream(WideToUtf8(dir + L"index.htm")) << "<title>First</title><meta http-equiv=refresh "
                                                   "content=\"2;url=second%20page.htm\">first";
  // Must exist before index.htm is loaded, or the refresh would be ignored and the timer would
  // stay off.
  std::ofstream(WideToUtf8(dir + L"second page.htm")) << "<title>Second</title>second";
  ASSERT_TRUE(viewer->LoadFromFile(dir + L"index.htm"));
  ASSERT_NE(page.MetaTimer(), nullptr);
  EXPECT_TRUE(page.MetaTimer()->Enabled());
  EXPECT_EQ(page.MetaTimer()->Interval(), 2000);
  page.MetaTimerTimer(page);
  EXPECT_EQ(viewer->CurrentFile(), dir + L"second page.htm");
  // Here the title comes from the page's own title tag, not from its file name.
  EXPECT_EQ(page.Caption, L"Second");
  EXPECT_FALSE(page.MetaTimer()->Enabled());

  struct Case {
    std::wstring link;
    std::wstring opened;
  } cases[] = {
      {L"setup.exe /q", dir + L"setup.exe|/q"},
      {L"http://example.org/", L"http://example.org/|"},
      // Never a program of another machine, however the link names it.
      {L"\\\\server\\share\\setup.exe", L""},
      {L"//server/share/setup.exe", L""},
      {L"file://\\\\server\\share\\setup.exe", L""},
      {L"C:\\windows\\notepad.exe", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.link));
    opened.clear();
    viewer->ClickLink(c.link);
    EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.opened});
    // A click the form has handled must leave the shown page alone, whether or not something was
    // opened.
    EXPECT_EQ(viewer->CurrentFile(), dir + L"second page.htm");
  }
  // A local page the form leaves alone is followed by the viewer.
  viewer->ClickLink(L"index.htm");
  EXPECT_EQ(viewer->CurrentFile(), dir + L"index.htm");
}

}  // namespace
