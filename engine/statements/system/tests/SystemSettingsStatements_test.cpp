/*
 * Checks how a numeric code is answered from facts about the machine, with the facts made up here
 * so that old, new and virtual systems can all be tested on one computer. Small builders fill a
 * facts structure, and a table runs the pure decision function on it. Further tests hold that
 * function and the list of facts each code asks for in step, since a code may read only what it
 * has requested. The statement tests then install a fake source that records each request, and
 * check what is asked for, what is stored and when no facts are gathered at all.
 */
#include "engine/statements/system/SystemSettingsStatements.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/core/VariableStore.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

// Binary megabytes, 1024 times 1024, so that the cases one byte below a limit come out exactly.
constexpr uint64_t kMegabyte = 1048576;

using TFacts = TSystemSettingsFacts;

// Each builder fills only its own facts and leaves the rest at their defaults, so a case shows
// which facts its answer depends on. The defaults here describe an NT workstation without a
// service pack.
TFacts Windows(int major, int minor, int servicePack = 0, bool server = false, bool recent = false) {
  TFacts f;
  f.IsNT = true;
  f.Major = major;
  f.Minor = minor;
  f.ServicePack = servicePack;
  f.Server = server;
  f.RecentBuildRevision = recent;
  return f;
}

// The major number is 4 for the whole family, so the minor number tells its members apart: 10
// stands for Windows 98 and 11 for 98 SE in the cases below.
TFacts Windows9x(int minor) {
  TFacts f = Windows(4, minor);
  f.IsNT = false;
  return f;
}

// Sets the byte count alone. The megabyte count is a separate fact that is not derived from it, so
// the case for code 84 sets that one itself.
TFacts Memory(uint64_t megabytes) {
  TFacts f;
  f.TotalPhysicalBytes = megabytes * kMegabyte;
  return f;
}

TFacts Screen(int width, int height) {
  TFacts f;
  f.ScreenWidth = width;
  f.ScreenHeight = height;
  return f;
}

TFacts ColorDepth(int bits) {
  TFacts f;
  f.ColorDepth = bits;
  return f;
}

// The memberships are independent and several can hold at once, as for an administrator who is
// also in Users. Code 63 then has to choose one word.
TFacts Groups(bool admin, bool power, bool users, bool guests) {
  TFacts f;
  f.AdministratorsMember = admin;
  f.PowerUsersMember = power;
  f.UsersMember = users;
  f.GuestsMember = guests;
  return f;
}

// The version stays raw text, as the registry holds it, so the cases can also feed in empty or
// malformed values.
TFacts Explorer(const wchar_t* version) {
  TFacts f;
  f.InternetExplorerVersion = version;
  return f;
}

// Four numbers from most to least significant. All zeros stand for a file without a version
// resource.
TFacts Shell(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  TFacts f;
  f.ShellVersion[0] = a;
  f.ShellVersion[1] = b;
  f.ShellVersion[2] = c;
  f.ShellVersion[3] = d;
  return f;
}

// IisKnown has to be set along with the numbers: it separates an installed server from a machine
// without IIS, which is simply the default structure.
TFacts Iis(int major, int minor) {
  TFacts f;
  f.IisKnown = true;
  f.IisMajor = major;
  f.IisMinor = minor;
  return f;
}

// The board text and the two probe results are separate facts, and a case can combine them:
// Virtual PC reports the same board as Hyper-V and only the probe tells them apart.
TFacts Machine(const wchar_t* baseBoard, bool vmware = false, bool virtualPc = false) {
  TFacts f;
  f.BaseBoard = baseBoard;
  f.Vmware = vmware;
  f.VirtualPc = virtualPc;
  return f;
}

struct TDecisionCase {
  // Shown when a case fails, since the code alone does not say which situation was meant.
  const char* what;
  int code;
  TFacts facts;
  // The exact text the statement would store. An empty text means the code has no decision.
  const wchar_t* expected;
};

class SystemSettingDecisionTest : public ::testing::TestWithParam<TDecisionCase> {};

TEST_P(SystemSettingDecisionTest, Answers) {
  const TDecisionCase& c = GetParam();
  // Both sides become UTF-8 so that a mismatch is printed as readable text.
  EXPECT_EQ(WideToUtf8(SystemSettingValue(c.code, c.facts)), WideToUtf8(c.expected))
      << c.what << " (code " << c.code << ")";
}

const TDecisionCase kDecisionCases[] = {
    // Memory: at least N - 2 megabytes.
    {"254 MB against 256", 4, Memory(254), L"TRUE"},
    {"253 MB against 256", 4, Memory(253), L"FALSE"},
    {"a byte short of 30 MB", 1, [] { TFacts f; f.TotalPhysicalBytes = 30 * kMegabyte - 1; return f; }(), L"FALSE"},
    {"2046 MB against 2048", 7, Memory(2046), L"TRUE"},
    {"16 GB against 2048", 7, Memory(16384), L"TRUE"},
    // Screens, in either orientation.
    {"portrait 768 x 1024 against 1024 x 768", 9, Screen(768, 1024), L"TRUE"},
    {"landscape 1024 x 768", 9, Screen(1024, 768), L"TRUE"},
    {"1024 x 700", 9, Screen(1024, 700), L"FALSE"},
    {"portrait 1440 x 1920 against 1920 x 1440", 12, Screen(1440, 1920), L"TRUE"},
    {"1920 x 1080 against 1920 x 1440", 12, Screen(1920, 1080), L"FALSE"},
    {"800 x 600", 8, Screen(800, 600), L"TRUE"},
    {"screen width", 82, Screen(768, 1024), L"768"},
    {"screen height", 83, Screen(768, 1024), L"1024"},
    // Colour depth.
    {"24 bits against 32", 16, ColorDepth(24), L"FALSE"},
    {"32 bits against 32", 16, ColorDepth(32), L"TRUE"},
    {"8 bits against 8", 13, ColorDepth(8), L"TRUE"},
    // Platform.
    {"Windows 10 is not 9x", 17, Windows(10, 0), L"FALSE"},
    {"Windows 10 is NT", 18, Windows(10, 0), L"TRUE"},
    {"Windows 98 is 9x", 17, Windows9x(10), L"TRUE"},
    // Windows versions.
    {"Windows 95 code on Windows 10", 19, Windows(10, 0), L"TRUE"},
    {"Windows ME code on Windows 7", 22, Windows(6, 1), L"TRUE"},
    {"Windows 98 SE code on Windows 98", 21, Windows9x(10), L"FALSE"},
    {"Windows 98 SE code on Windows 98 SE", 21, Windows9x(11), L"TRUE"},
    {"Vista code on Server 2008 R2", 69, Windows(6, 1, 0, true), L"TRUE"},
    {"Windows 7 code on Vista", 79, Windows(6, 0, 2), L"FALSE"},
    {"Windows 7 code on Windows 10", 79, Windows(10, 0), L"TRUE"},
    {"2003 code on XP x64", 26, Windows(5, 2, 2, false), L"FALSE"},
    {"2003 code on Server 2003", 26, Windows(5, 2, 2, true), L"TRUE"},
    {"2003 code on Server 2008", 26, Windows(6, 0, 1, true), L"TRUE"},
    {"2003 code on Windows 7", 26, Windows(6, 1), L"FALSE"},
    {"2008 code on Server 2008", 76, Windows(6, 0, 1, true), L"TRUE"},
    {"2008 code on a server 6.0 without service pack", 76, Windows(6, 0, 0, true), L"FALSE"},
    {"2008 code on Vista SP1", 76, Windows(6, 0, 1, false), L"FALSE"},
    {"2008 code on Server 2012", 76, Windows(6, 2, 0, true), L"TRUE"},
    {"2008 R2 code on Server 2008 R2", 81, Windows(6, 1, 0, true), L"TRUE"},
    {"2008 R2 code on Windows 7", 81, Windows(6, 1), L"FALSE"},
    {"2012 code on Server 2008 R2", 88, Windows(6, 1, 0, true), L"FALSE"},
    {"Windows 8 code on Windows 8", 87, Windows(6, 2), L"TRUE"},
    {"Windows 8.1 code on Windows 8", 92, Windows(6, 2), L"FALSE"},
    {"2012 R2 code on Server 2012 R2", 93, Windows(6, 3, 0, true), L"TRUE"},
    {"8.1 update code with revision 17031", 95, Windows(6, 3, 0, false, true), L"TRUE"},
    {"8.1 update code with revision 16384", 95, Windows(6, 3, 0, false, false), L"FALSE"},
    {"8.1 update code on Windows 10", 95, Windows(10, 0), L"TRUE"},
    {"2012 R2 update code, server with the revision", 97, Windows(6, 3, 0, true, true), L"TRUE"},
    {"2012 R2 update code, server without the revision", 97, Windows(6, 3, 0, true, false), L"FALSE"},
    {"2012 R2 update code, workstation with the revision", 97, Windows(6, 3, 0, false, true), L"FALSE"},
    {"Windows 10 code on 8.1 with the revision", 98, Windows(6, 3, 0, false, true), L"FALSE"},
    {"Windows 10 code on Windows 10", 98, Windows(10, 0), L"TRUE"},
    {"Server 2016 code on Windows 10", 99, Windows(10, 0), L"FALSE"},
    {"Server 2016 code on Server 2016", 99, Windows(10, 0, 0, true), L"TRUE"},
    // Service packs.
    {"SP1 code with SP1", 27, Windows(6, 1, 1), L"TRUE"},
    {"SP2 code with SP1", 28, Windows(6, 1, 1), L"FALSE"},
    {"SP6 code with SP6", 32, Windows(4, 0, 6), L"TRUE"},
    // Groups.
    {"administrator", 0, Groups(true, false, true, false), L"TRUE"},
    {"no administrator", 0, Groups(false, false, true, false), L"FALSE"},
    {"Users only", 63, Groups(false, false, true, false), L"USER"},
    {"administrator and user", 63, Groups(true, false, true, false), L"ADMIN"},
    {"power user", 63, Groups(false, true, true, false), L"POWER"},
    {"guest", 63, Groups(false, false, false, true), L"GUEST"},
    {"no group", 63, Groups(false, false, false, false), L"ERROR"},
    // Internet Explorer from the registry.
    {"IE 11 text against 9.11.9431", 94, Explorer(L"9.11.9600.17843"), L"TRUE"},
    {"IE 10 text against 9.11.9431", 94, Explorer(L"9.10.9200.16384"), L"FALSE"},
    {"IE 10 text against 9.10.8102", 86, Explorer(L"9.10.9200.16384"), L"TRUE"},
    {"exactly 7.0.5730.11", 72, Explorer(L"7.0.5730.11"), L"TRUE"},
    {"one below 7.0.5730.11", 72, Explorer(L"7.0.5730.10"), L"FALSE"},
    {"a bare major version", 85, Explorer(L"11"), L"TRUE"},
    {"a text that is no number", 72, Explorer(L"abc.def"), L"FALSE"},
    {"a text whose first part is no number", 72, Explorer(L"x.99.0.0"), L"FALSE"},
    {"no version", 72, Explorer(L""), L"FALSE"},
    // shdocvw.dll.
    {"exactly 6.0.2800.1106", 37, Shell(6, 0, 2800, 1106), L"TRUE"},
    {"one below 6.0.2800.1106", 37, Shell(6, 0, 2800, 1105), L"FALSE"},
    {"a newer minor", 40, Shell(5, 6, 0, 0), L"TRUE"},
    {"no version resource", 52, Shell(0, 0, 0, 0), L"FALSE"},
    {"IE 11's shell against 4.70.1155", 52, Shell(11, 0, 9600, 17416), L"TRUE"},
    // IIS.
    {"IIS 6.0 against 6.0", 53, Iis(6, 0), L"TRUE"},
    {"IIS 7.5 against 7.5", 80, Iis(7, 5), L"TRUE"},
    {"IIS 7.0 against 7.5", 80, Iis(7, 0), L"FALSE"},
    {"IIS 10.0 against 8.0", 89, Iis(10, 0), L"TRUE"},
    {"no IIS", 58, TFacts{}, L"FALSE"},
    // Virtual machines.
    {"a physical board", 74, Machine(L"Dell Inc. 0X3D66"), L"TRUE"},
    {"no board text", 74, Machine(L""), L"TRUE"},
    {"a Hyper-V board is not physical", 74, Machine(L"Microsoft Corporation Virtual Machine"), L"FALSE"},
    {"VMware is not physical", 74, Machine(L"Intel Corporation 440BX Desktop Reference Platform", true), L"FALSE"},
    {"Virtual PC is not physical", 74, Machine(L"", false, true), L"FALSE"},
    {"a Hyper-V board", 90, Machine(L"Microsoft Corporation Virtual Machine"), L"TRUE"},
    {"a board in capitals", 90, Machine(L"MICROSOFT CORPORATION Virtual Machine"), L"TRUE"},
    {"a Surface Pro is no virtual machine", 90, Machine(L"Microsoft Corporation Surface Pro 4"), L"FALSE"},
    {"Virtual PC's board", 90, Machine(L"Microsoft Corporation Virtual Machine", false, true), L"FALSE"},
    {"a physical board is no Hyper-V", 90, Machine(L"Dell Inc. 0X3D66"), L"FALSE"},
    {"VMware probe", 70, Machine(L"", true), L"TRUE"},
    {"Virtual PC probe", 71, Machine(L"", false, true), L"TRUE"},
    // Values.
    {"physical megabytes", 84, [] { TFacts f; f.TotalPhysicalMegabytes = 8192; return f; }(), L"8192"},
    {"processors", 91, [] { TFacts f; f.ProcessorCount = 12; return f; }(), L"12"},
    {"language id", 33, [] { TFacts f; f.LanguageId = 1031; return f; }(), L"1031"},
    {"architecture", 75, [] { TFacts f; f.Architecture = L"AMD64"; return f; }(), L"AMD64"},
    {"dpi", 64, [] { TFacts f; f.ScreenDpi = 144; return f; }(), L"144"},
    {"server edition", 68, Windows(6, 1, 0, true), L"TRUE"},
    {"solid-state target", 96, [] { TFacts f; f.TargetOnSolidState = true; return f; }(), L"TRUE"},
    // Outside the table.
    {"code 100", 100, Windows(10, 0), L""},
    {"code -1", -1, Windows(10, 0), L""},
    {"the IIS anonymous user is no decision", 59, TFacts{}, L""},
};

INSTANTIATE_TEST_SUITE_P(Table, SystemSettingDecisionTest, ::testing::ValuesIn(kDecisionCases));

// Keeps the request list complete. A code that asked for nothing would be decided on default
// facts, with no error to show for it. The IIS account is the one exception, as it is answered
// without any gathered facts.
TEST(SystemSettingFacts, EveryCodeAsksForWhatItReadsAndOnlyTwoAskTheManagementService) {
  for (int code = 0; code <= 99; ++code) {
    const uint32_t facts = SystemSettingFactsOf(code);
    if (code == kIisAnonymousUserCode) {
      EXPECT_EQ(facts, 0u);
      continue;
    }
    EXPECT_NE(facts, 0u) << "code " << code;
    // The board text comes from the management service, so a third code asking for it would bring
    // that query to statements that do not need it. The probes for VMware and Virtual PC, codes 70
    // and 71, manage without it.
    EXPECT_EQ((facts & kFactBaseBoard) != 0, code == 74 || code == 90) << "code " << code;
  }
  EXPECT_EQ(SystemSettingFactsOf(100), 0u);
  EXPECT_EQ(SystemSettingFactsOf(-5), 0u);
  // Workstation XP and Server 2003 share version 5.2, so code 26 cannot decide on the version
  // alone.
  EXPECT_NE(SystemSettingFactsOf(26) & kFactServer, 0u);
  EXPECT_NE(SystemSettingFactsOf(95) & kFactRecentRevision, 0u);
  // Plain 8.1, code 92, is settled by the version number; only the update needs the revision.
  EXPECT_EQ(SystemSettingFactsOf(92) & kFactRecentRevision, 0u);
}

// Each code, answered on facts gathered for that code alone, gives what it gives on every
// fact: no code reads a fact it does not ask for.
TEST(SystemSettingFacts, NoCodeReadsAFactItDoesNotAskFor) {
  // The values differ from the defaults, so a code that reads a fact without requesting it meets a
  // default in the reduced structure and can give a different answer. A new fact has to be added
  // both here and in the copying below, or the codes that rightly read it will fail.
  TFacts all = Windows(6, 3, 1, true, true);
  all.AdministratorsMember = all.PowerUsersMember = all.UsersMember = all.GuestsMember = true;
  all.Elevated = true;
  all.TotalPhysicalBytes = 4096 * kMegabyte;
  all.TotalPhysicalMegabytes = 4096;
  all.ScreenWidth = 1920;
  all.ScreenHeight = 1440;
  all.ColorDepth = 32;
  all.ScreenDpi = 120;
  all.LanguageId = 1033;
  all.LanguageName = L"English";
  all.Owner = L"Owner";
  all.Organization = L"Org";
  all.UserName = L"user";
  all.ComputerName = L"PC";
  all.DomainName = L"DOMAIN";
  // Only the first part is set and only the first part is copied below; the others are zero in
  // both structures. The same goes for the minor number of IIS.
  all.ShellVersion[0] = 11;
  all.InternetExplorerVersion = L"11.0.9600.1";
  all.IisKnown = true;
  all.IisMajor = 10;
  all.TabletPc = all.MediaCenter = all.Wow64 = true;
  all.Architecture = L"AMD64";
  all.ProcessorCount = 4;
  all.Vmware = all.VirtualPc = true;
  all.BaseBoard = L"Microsoft Corporation Virtual Machine";
  all.TargetOnSolidState = true;
  for (int code = 0; code <= 99; ++code) {
    const uint32_t needed = SystemSettingFactsOf(code);
    // Starts from defaults for each code, so nothing copied for the previous one remains.
    TFacts only;
    // Copies a group of facts only if the code's request contains its bit. Fields that are
    // gathered under one bit are copied together, so a code asking for memory gets both the bytes
    // and the megabytes.
    auto take = [&](uint32_t fact, auto copy) {
      if (needed & fact) copy();
    };
    take(kFactGroups, [&] {
      only.AdministratorsMember = all.AdministratorsMember;
      only.PowerUsersMember = all.PowerUsersMember;
      only.UsersMember = all.UsersMember;
      only.GuestsMember = all.GuestsMember;
    });
    take(kFactElevation, [&] { only.Elevated = all.Elevated; });
    take(kFactMemory, [&] {
      only.TotalPhysicalBytes = all.TotalPhysicalBytes;
      only.TotalPhysicalMegabytes = all.TotalPhysicalMegabytes;
    });
    take(kFactScreen, [&] {
      only.ScreenWidth = all.ScreenWidth;
      only.ScreenHeight = all.ScreenHeight;
    });
    take(kFactColorDepth, [&] { only.ColorDepth = all.ColorDepth; });
    take(kFactDpi, [&] { only.ScreenDpi = all.ScreenDpi; });
    take(kFactWindowsVersion, [&] {
      only.IsNT = all.IsNT;
      only.Major = all.Major;
      only.Minor = all.Minor;
      only.ServicePack = all.ServicePack;
    });
    take(kFactServer, [&] { only.Server = all.Server; });
    take(kFactRecentRevision, [&] { only.RecentBuildRevision = all.RecentBuildRevision; });
    take(kFactLanguage, [&] {
      only.LanguageId = all.LanguageId;
      only.LanguageName = all.LanguageName;
    });
    take(kFactOwner, [&] {
      only.Owner = all.Owner;
      only.Organization = all.Organization;
    });
    take(kFactNames, [&] {
      only.UserName = all.UserName;
      only.ComputerName = all.ComputerName;
      only.DomainName = all.DomainName;
    });
    take(kFactShellVersion, [&] { only.ShellVersion[0] = all.ShellVersion[0]; });
    take(kFactInternetExplorer, [&] { only.InternetExplorerVersion = all.InternetExplorerVersion; });
    take(kFactIisVersion, [&] {
      only.IisKnown = all.IisKnown;
      only.IisMajor = all.IisMajor;
    });
    take(kFactEditions, [&] {
      only.TabletPc = all.TabletPc;
      only.MediaCenter = all.MediaCenter;
    });
    take(kFactWow64, [&] { only.Wow64 = all.Wow64; });
    take(kFactArchitecture, [&] { only.Architecture = all.Architecture; });
    take(kFactProcessors, [&] { only.ProcessorCount = all.ProcessorCount; });
    take(kFactVirtualMachines, [&] {
      only.Vmware = all.Vmware;
      only.VirtualPc = all.VirtualPc;
    });
    take(kFactBaseBoard, [&] { only.BaseBoard = all.BaseBoard; });
    take(kFactSolidState, [&] { only.TargetOnSolidState = all.TargetOnSolidState; });
    // Holds for the IIS account code too: it requests nothing and gives the empty text on both
    // structures.
    EXPECT_EQ(SystemSettingValue(code, only), SystemSettingValue(code, all)) << "code " << code;
  }
}

// Missing parts count as zero and a fifth part is dropped. One part that is no number clears all
// four, so 7.x.1.1 gives zeros and not 7.0.1.1. This is why x.99.0.0 fails against 7.0.5730.11 in
// the table above.
TEST(RegistryVersionParts, CutsFourNumbersAndTakesTextAsZero) {
  struct {
    const wchar_t* text;
    uint32_t parts[4];
  } cases[] = {
      {L"9.11.9600.17843", {9, 11, 9600, 17843}},
      {L"11", {11, 0, 0, 0}},
      {L"8.0.6001.18702.5", {8, 0, 6001, 18702}},
      {L"", {0, 0, 0, 0}},
      {L"abc.def", {0, 0, 0, 0}},
      {L"7.x.1.1", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Starts at ones so that a zero in the result must have been written by the call.
    uint32_t parts[4] = {1, 1, 1, 1};
    RegistryVersionParts(c.text, parts);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(parts[i], c.parts[i]) << WideToUtf8(c.text) << " part " << i;
  }
}

// ---- The statement ----------------------------------------------------------------------------

class TFakeSource : public ISystemSettingsSource {
 public:
  explicit TFakeSource(TFacts facts) : facts_(std::move(facts)) {}
  // Returns all its facts whatever was requested; the request is only recorded, for the tests to
  // check.
  TFacts Gather(uint32_t needed, const std::wstring& targetDir) const override {
    ++Calls;
    LastNeeded = needed;
    LastTargetDir = targetDir;
    return facts_;
  }
  // Static for two reasons: Gather is const, and the object itself is handed over to the engine,
  // so the tests keep no pointer to it. The values outlive the fake and must be reset for each
  // test.
  static inline int Calls = 0;
  static inline uint32_t LastNeeded = 0;
  static inline std::wstring LastTargetDir;

 private:
  TFacts facts_;
};

class SystemSettingsStatementTest : public testing::StatementRunFixture {
 protected:
  // Call this once in each test. A second call would put the first fake into previous_ and destroy
  // the source that TearDown has to give back.
  void PutFacts(TFacts facts) {
    TFakeSource::Calls = 0;
    TFakeSource::LastNeeded = 0;
    TFakeSource::LastTargetDir.clear();
    // Ownership of the fake passes to the engine, and the source it replaces is held here until
    // TearDown.
    previous_ = SetSystemSettingsSource(std::make_unique<TFakeSource>(std::move(facts)));
  }
  void TearDown() override {
    // Puts the earlier source back so that code running later in the process does not see made-up
    // facts.
    SetSystemSettingsSource(std::move(previous_));
    // The hook a test installs refers to that test's local variables, which are gone by now, so it
    // must not stay behind to be called again.
    SystemSettingsHooks().IisAnonymousUser = nullptr;
    StatementRunFixture::TearDown();
  }
  std::unique_ptr<ISystemSettingsSource> previous_;
};

TEST_F(SystemSettingsStatementTest, StoresTheDecisionOnTheGatheredFacts) {
  TFacts facts = Screen(768, 1024);
  // One structure serves both runs of this test, as the screen and the disk are separate facts and
  // neither code reads the other's.
  facts.TargetOnSolidState = true;
  PutFacts(facts);
  Run(L"Get System Settings", {L"Portrait", L"9"});
  EXPECT_EQ(GetVariable(L"PORTRAIT"), L"TRUE");
  // An exact match, not a bit test: a screen question must not cause anything else to be gathered.
  EXPECT_EQ(TFakeSource::LastNeeded, static_cast<uint32_t>(kFactScreen));
  SetVariable(L"TARGETDIR", L"D:\\Product", L"Test");
  Run(L"Get System Settings", {L"SSD", L"96"});
  EXPECT_EQ(GetVariable(L"SSD"), L"TRUE");
  // TARGETDIR was set without a closing backslash, and the source receives it with one.
  EXPECT_EQ(WideToUtf8(TFakeSource::LastTargetDir), "D:\\Product\\");
}

TEST_F(SystemSettingsStatementTest, ACodeOutsideTheTableGivesTheEmptyTextWithoutAsking) {
  PutFacts(Windows(10, 0));
  // The old value proves that the variable is really overwritten with the empty text and not just
  // left alone.
  SetVariable(L"R", L"before", L"Test");
  Run(L"Get System Settings", {L"R", L"100"});
  EXPECT_EQ(GetVariable(L"R"), L"");
  // No facts are needed for an unknown code, so the source is not even called.
  EXPECT_EQ(TFakeSource::Calls, 0);
}

// The code is converted before anything is gathered, so a bad one throws while the call count is
// still zero.
TEST_F(SystemSettingsStatementTest, ACodeThatIsNoIntegerEndsTheRun) {
  PutFacts(Windows(10, 0));
  EXPECT_THROW(Run(L"Get System Settings", {L"R", L"nine"}), EConvertError);
  EXPECT_EQ(TFakeSource::Calls, 0);
}

TEST_F(SystemSettingsStatementTest, TheIisAnonymousUserAsksTheIisAdministrationOfIisHost) {
  PutFacts(TFacts{});
  // This machine has no IIS: the administration itself answers no account.
  SetVariable(L"ANON", L"before", L"Test");
  // No hook is set yet, so this goes to the real administration; the result therefore depends on
  // the machine.
  Run(L"Get System Settings", {L"ANON", L"59"});
  EXPECT_EQ(GetVariable(L"ANON"), L"");
  std::wstring askedHost;
  // Captures by reference so that the host the statement passes can be checked after the run.
  SystemSettingsHooks().IisAnonymousUser = [&](const std::wstring& host) {
    askedHost = host;
    return std::wstring(L"IUSR_PC");
  };
  // The host is taken from the IISHOST variable, not from a parameter of the statement.
  SetVariable(L"IISHOST", L"webhost", L"Test");
  Run(L"Get System Settings", {L"ANON", L"59"});
  EXPECT_EQ(GetVariable(L"ANON"), L"IUSR_PC");
  EXPECT_EQ(WideToUtf8(askedHost), "webhost");
  // Counts both runs: the account is fetched past the facts source, with the hook and without it.
  EXPECT_EQ(TFakeSource::Calls, 0);
}

}  // namespace
}  // namespace zov
