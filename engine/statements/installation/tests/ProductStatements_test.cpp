/*
 * Checks the statements that describe the product and its web media: block records, 64-bit mode,
 * the installed state and new instances. The first tests call the lookup and the scrambling of
 * media values directly; the later ones run statements and read the engine values they change. Web
 * Media Block combines both parts, since it looks up a block's record and unscrambles it into the
 * current block's key and hash. Installed-state queries are replaced by fakes, so results don't
 * depend on the products on the machine.
 */
#include "engine/statements/installation/ProductStatements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/Bootstrap.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "engine/system/Wow64.h"
#include "install/windowsinstaller/PackageEdits.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TempFolderFixture.h"

namespace zov {
namespace {

using ::testing::ElementsAre;

constexpr wchar_t kHashOfAbc[] = L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class ProductStatementsTest : public testing::StatementRunFixture {
 protected:
  // Run values and target bitness belong to the whole process, so they are reset before and after
  // each test.
  void SetUp() override {
    StatementRunFixture::SetUp();
    InterpreterServices().ResetRunValues();
    TargetBitness = L"Win32";
  }
  void TearDown() override {
    TargetBitness = L"Win32";
    // Takes out the fake queries, one of which refers to a local variable of its test.
    ResetInstalledStateQueries();
    InterpreterServices().ResetRunValues();
    StatementRunFixture::TearDown();
  }
  static std::vector<std::wstring> Urls() {
    std::vector<std::wstring> urls;
    for (const std::wstring& url : WebMediaBlockList) urls.push_back(url);
    return urls;
  }
};

TEST(MediaBlockValueTest, NamesAreTheEvenEntriesComparedWithoutCase) {
  struct Case {
    const wchar_t* name;
    const wchar_t* value;
  } cases[] = {
      {L"block1", L"v1"},
      {L"BLOCK1", L"v1"},      // case does not matter, the first of two equal names wins
      {L"v1", L""},            // a value is never a name
      {L"offline", L"v-off"},
      {L"missing", L""},
      {L"", L""},
  };
  // Names are at 0, 2 and 4 and values at 1, 3 and 5. Looking for BLOCK1 stops at entry 0 and
  // gives v1, so v2 is never reached; v1 itself is at an odd place and isn't found as a name.
  WebMediaBlockRecords.Assign(TStringList{L"Block1", L"v1", L"block1", L"v2", L"offline", L"v-off"});
  for (const Case& c : cases) EXPECT_EQ(GetMediaBlockValue(c.name), c.value) << WideToUtf8(c.name);
  // An odd last entry has no value after it.
  WebMediaBlockRecords.Assign(TStringList{L"a", L"1", L"lonely"});
  // The name is entry 2 of 3, so a lookup must check that entry 3 exists before reading it.
  EXPECT_EQ(GetMediaBlockValue(L"lonely"), L"");
  WebMediaBlockRecords.Clear();
}

TEST(MediaBlockValueTest, StoredValuesUnscrambleToTheirKeyAndHash) {
  std::wstring key, sha;
  // Written by the tests' script writer (tools/zovscript: scramble_media_value("pw")).
  EXPECT_TRUE(UnscrambleMediaValue(L"ZV1:A5B494", key, sha));
  EXPECT_EQ(key, L"pw");
  EXPECT_EQ(sha, L"");

  // Both directions agree, with and without a hash, for keys of any characters.
  for (const std::wstring& k : {std::wstring(), std::wstring(L"secret"), std::wstring(L"p\u00e4ss w\u00f6rd|:$")}) {
    for (const std::wstring& h : {std::wstring(), std::wstring(kHashOfAbc)}) {
      const std::wstring stored = ScrambleMediaValue(k, h);
      // An empty text is found at position 0 of any string, which would fail the check, so a
      // character that the stored form doesn't contain is searched for when the key is empty.
      EXPECT_EQ(stored.find(k.empty() ? L"\x1" : k), std::wstring::npos) << "the key is not readable as stored";
      ASSERT_TRUE(UnscrambleMediaValue(stored, key, sha)) << WideToUtf8(stored);
      EXPECT_EQ(key, k);
      EXPECT_EQ(sha, h);
    }
  }
  // An upper-case hash is read as the same hash.
  ASSERT_TRUE(UnscrambleMediaValue(ScrambleMediaValue(L"k", UpperCase(kHashOfAbc)), key, sha));
  // The hash was passed in upper case and comes back in lower case, so callers can compare hashes
  // as plain text.
  EXPECT_EQ(sha, kHashOfAbc);
}

TEST(MediaBlockValueTest, ValuesOfNoKnownFormGiveNothing) {
  const std::wstring withHash = ScrambleMediaValue(L"key", kHashOfAbc);
  const wchar_t* bad[] = {
      L"",
      L"ZV1:",
      L"plain text",
      L"zv1:A5B494",    // the prefix is exact
      L"ZV1:A5B49",     // an odd number of digits
      L"ZV1:A5B4G4",    // no hexadecimal digit
      L"ZV1:A7B494",    // form 2 does not exist
  };
  for (const wchar_t* value : bad) {
    // Both outputs start with a value, so the test sees that a failed call empties them and
    // doesn't leave an old key behind.
    std::wstring key = L"left", sha = L"left";
    EXPECT_FALSE(UnscrambleMediaValue(value, key, sha)) << WideToUtf8(value);
    EXPECT_EQ(key, L"");
    EXPECT_EQ(sha, L"");
  }
  // A form-1 value cut inside its hash.
  std::wstring key, sha;
  // The cut leaves the 4 characters of the prefix and 40 hexadecimal digits. Those are 20 bytes,
  // fewer than the 32 that a SHA-256 hash alone takes.
  EXPECT_FALSE(UnscrambleMediaValue(withHash.substr(0, 4 + 2 * 20), key, sha));
  // Reading a bad value returns false, but writing one with a malformed hash throws.
  EXPECT_THROW(ScrambleMediaValue(L"k", L"abc"), Exception);
}

TEST_F(ProductStatementsTest, WebMediaBlockNamesTheBlockItsMirrorsAndItsKey) {
  DataFolder = L"C:\\cache\\{REV}\\";
  // Block1 has its own record and OFFLINE is the fallback, each with a different key, so the key
  // shows which record was used.
  WebMediaBlockRecords.Assign(TStringList{L"Block1", ScrambleMediaValue(L"k1", kHashOfAbc), L"OFFLINE",
                                          ScrambleMediaValue(L"k-off", kHashOfAbc)});
  SetVariable(L"HOST", L"mirror.example", L"");
  Run(L"Web Media Block", {L"Block1", L"http://$HOST$/a/Block1.7zip", L"ignored"});
  // The name differs only in case, so this adds a second address to the same block and doesn't
  // start a new list. The media file's name follows this latest spelling.
  Run(L"Web Media Block", {L"block1", L"http://second/Block1.7zip"});
  EXPECT_THAT(Urls(), ElementsAre(L"http://mirror.example/a/Block1.7zip", L"http://second/Block1.7zip"));
  // The reference stays bound to the engine's current block, so the checks after the next
  // statements see the new values without asking again.
  const TWebMediaBlock& block = CurrentWebMediaBlock();
  EXPECT_EQ(block.MediaFile, L"C:\\cache\\{REV}\\block1.7zip");
  EXPECT_EQ(block.Key, L"k1");
  EXPECT_EQ(block.Sha256, kHashOfAbc);

  // Another block starts its own list, and without a record of its own takes the offline key
  // but no hash: the offline record's hash is another block's.
  Run(L"Web Media Block", {L"Block2", L"https://third/Block2.7zip"});
  EXPECT_THAT(Urls(), ElementsAre(L"https://third/Block2.7zip"));
  EXPECT_EQ(block.Key, L"k-off");
  EXPECT_EQ(block.Sha256, L"");

  // With neither record the key is empty.
  WebMediaBlockRecords.Clear();
  Run(L"Web Media Block", {L"Block3", L"https://x/Block3.7zip"});
  EXPECT_EQ(block.Key, L"");
  EXPECT_EQ(block.Sha256, L"");

  // A new run starts with no block.
  InterpreterServices().ResetRunValues();
  EXPECT_EQ(CurrentWebMediaBlock().Name, L"");
  EXPECT_EQ(CurrentWebMediaBlock().Key, L"");
}

// The three parameters stand for Win32, ia64 and x64, and a later TRUE overrides an earlier one:
// TRUE, TRUE, FALSE ends as ia64. Without an exact TRUE the bitness stays as it was.
TEST_F(ProductStatementsTest, Set64BitModeTakesTheLastExactTrue) {
  struct Case {
    std::vector<std::wstring> params;
    const wchar_t* before;
    const wchar_t* after;
  } cases[] = {
      {{L"TRUE", L"", L""}, L"x64", L"Win32"},
      {{L"", L"TRUE", L""}, L"Win32", L"ia64"},
      {{L"", L"", L"TRUE"}, L"Win32", L"x64"},
      {{L"TRUE", L"TRUE", L"TRUE"}, L"Win32", L"x64"},
      {{L"TRUE", L"TRUE", L"FALSE"}, L"Win32", L"ia64"},
      {{L"", L"", L"true"}, L"Win32", L"Win32"},  // compared exactly
      {{L"FALSE", L"-1", L"yes"}, L"x64", L"x64"},
      {{L"", L"", L""}, L"ia64", L"ia64"},
  };
  for (const Case& c : cases) {
    // Set anew for each case, so that no case depends on the result of the one before.
    TargetBitness = c.before;
    Run(L"Set 64 Bit Mode", c.params);
    EXPECT_EQ(TargetBitness, c.after);
  }
}

TEST_F(ProductStatementsTest, IsMsiSetupInstalledAsksTheInstalledState) {
  std::vector<std::wstring> asked;
  // The fake answers 5 for one code and 1 for others. Only the 5 counts as installed, and the list
  // of codes shows that $CODE$ was expanded before the query.
  InstalledStateQueries().GetProductInstallState = [&](const std::wstring& code) {
    asked.push_back(code);
    return code == L"{INSTALLED}" ? 5 : 1;  // 1: advertised
  };
  SetVariable(L"CODE", L"{INSTALLED}", L"");
  // The result variable is named in lower case here and read in upper case, so variable names must
  // match without regard to case.
  Run(L"Is MSI Setup Installed", {L"$CODE$", L"result"});
  EXPECT_EQ(GetVariable(L"RESULT"), L"TRUE");
  Run(L"Is MSI Setup Installed", {L"{ADVERTISED}", L"RESULT"});
  EXPECT_EQ(GetVariable(L"RESULT"), L"FALSE");
  EXPECT_THAT(asked, ElementsAre(L"{INSTALLED}", L"{ADVERTISED}"));
}

TEST_F(ProductStatementsTest, TransformInstanceMakesANewInstanceOnlyWhenAskedAndNoPatch) {
  testfixtures::TTempFolder support(L"transform");
  SupportFolder = support.Path();
  ProgramName = L"setup";
  ScriptValues.ProductCode = L"{11111111-1111-1111-1111-111111111111}";
  ScriptValues.RevisionCode = L"{22222222-2222-2222-2222-222222222222}";
  // The statement overwrites these global values. The copy serves for comparison and is put back
  // at the end.
  const TScriptValues original = ScriptValues;
  // Set to true beforehand so that the reset made by a new instance can be seen.
  ComponentIdsRegenerated = true;

  SetVariable(L"NEWINSTANCE", L"FALSE", L"");
  Run(L"Transform Instance", {});
  EXPECT_EQ(ScriptValues.ProductCode, original.ProductCode);
  EXPECT_FALSE(NewInstanceRequested);

  // A patch run keeps the installed instance's codes.
  SetVariable(L"NEWINSTANCE", L"TRUE", L"");
  // A file in the support folder with the program's name and the extension msp makes this a patch
  // run, even though NEWINSTANCE is TRUE. It is deleted afterwards, or the next run would count as
  // a patch too.
  ASSERT_TRUE(WriteFileBytes(support.Path() + L"setup.msp", "patch"));
  Run(L"Transform Instance", {});
  EXPECT_EQ(ScriptValues.RevisionCode, original.RevisionCode);
  EXPECT_FALSE(NewInstanceRequested);
  DeleteFileW((support.Path() + L"setup.msp").c_str());

  // Both queries answer -1, the Windows Installer value for an unknown product, whatever code is
  // asked for.
  InstalledStateQueries().GetProductInstallState = [](const std::wstring&) { return -1; };
  InstalledStateQueries().QueryProductState = [](const std::wstring&) { return -1; };
  Run(L"Transform Instance", {});
  EXPECT_NE(ScriptValues.ProductCode, original.ProductCode);
  EXPECT_NE(ScriptValues.RevisionCode, original.RevisionCode);
  EXPECT_NE(ScriptValues.ProductCode, ScriptValues.RevisionCode);
  for (const std::wstring& code : {ScriptValues.ProductCode, ScriptValues.RevisionCode}) {
    // A GUID has 32 hexadecimal digits and 4 hyphens, which makes 38 characters with the two
    // braces.
    EXPECT_EQ(code.size(), 38u);
    EXPECT_EQ(code.front(), L'{');
    EXPECT_EQ(code, UpperCase(code));
  }
  EXPECT_TRUE(NewInstanceRequested);
  EXPECT_FALSE(ComponentIdsRegenerated);
  // The bootstrap ran again: the engine cache follows the new revision.
  EXPECT_NE(GetVariable(L"ENGINECACHE").find(ScriptValues.RevisionCode), std::wstring::npos)
      << WideToUtf8(GetVariable(L"ENGINECACHE"));
  // The fixture's TearDown doesn't restore these values itself, so the test puts them back.
  ScriptValues = original;
  NewInstanceRequested = false;
}

}  // namespace
}  // namespace zov
