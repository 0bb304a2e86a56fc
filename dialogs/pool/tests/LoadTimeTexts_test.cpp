/*
 * Tests the text cache and its translations through the public functions. A test fills three
 * parallel translation lists, may name a language, stores texts and then reads them back in
 * differing case. Cache, lists and language name are shared by the whole process, so each test has
 * to begin from a known state.
 */
#include "dialogs/pool/LoadTimeTexts.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "engine/core/EngineValues.h"
#include "engine/core/tests/EngineStateFixture.h"

using namespace zov;

namespace {

class LoadTimeTexts : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    // The cache outlives a single test, and a text left under the same key would win over the one
    // stored next.
    ClearLoadTimeTexts();
  }
  void TearDown() override {
    ClearLoadTimeTexts();
    CurrentLanguageName.clear();
    EngineStateFixture::TearDown();
  }
  // The three parallel lists of a language: dialog, control, text per line.
  static void Translations(std::initializer_list<std::array<const wchar_t*, 3>> lines) {
    // All three lists are emptied before filling, because an entry is found by its position and
    // leftovers would shift the lines against each other.
    TranslationMap.Clear();
    ProjectMap.Clear();
    TranslatedTexts.Clear();
    for (const auto& l : lines) {
      TranslationMap.Add(l[0]);
      ProjectMap.Add(l[1]);
      TranslatedTexts.Add(l[2]);
    }
  }
};

TEST_F(LoadTimeTexts, FirstStoredTextStaysUnderAKeyThatIgnoresCase) {
  StoreLoadTimeText(L"Welcome.dfm", L"Label1", L"Hello $NAME$");
  // Upper-casing gives the same key as the line before, so this text is dropped.
  StoreLoadTimeText(L"WELCOME.DFM", L"label1", L"Later text");
  EXPECT_EQ(GetLoadTimeText(L"welcome.dfm", L"LABEL1"), L"Hello $NAME$");
  // The form's own caption is stored under the file name twice.
  StoreLoadTimeText(L"Welcome.dfm", L"Welcome.dfm", L"Setup of $PRODUCT$");
  EXPECT_EQ(GetLoadTimeText(L"Welcome.dfm", L"Welcome.dfm"), L"Setup of $PRODUCT$");
  EXPECT_EQ(GetLoadTimeText(L"Welcome.dfm", L"Label2"), L"");
  // The dialog name and the control name are joined by a dot, not merely concatenated.
  EXPECT_EQ(GetLoadTimeText(L"Welcome.dfmL", L"abel1"), L"");
  ClearLoadTimeTexts();
  EXPECT_EQ(GetLoadTimeText(L"Welcome.dfm", L"Label1"), L"");
}

TEST_F(LoadTimeTexts, WithoutATranslationLineTheLoadTimeTextAnswers) {
  // Each line matches in one part only, the first in the control and the second in the dialog; a
  // translation needs both.
  Translations({{L"Other.dfm", L"Label1", L"Anderer"}, {L"Welcome.dfm", L"Label2", L"Zwei"}});
  StoreLoadTimeText(L"Welcome.dfm", L"Label1", L"Hello");
  EXPECT_EQ(GetTranslatedText(L"Welcome.dfm", L"Label1"), L"Hello");
  // Never stored and never translated: empty.
  EXPECT_EQ(GetTranslatedText(L"Welcome.dfm", L"Label9"), L"");
}

TEST_F(LoadTimeTexts, TheFirstMatchingLineTranslatesIgnoringCase) {
  Translations({{L"Welcome.dfm", L"Label2", L"Zwei"},
                {L"WELCOME.DFM", L"label1", L"Hallo"},
                {L"Welcome.dfm", L"Label1", L"Zweites Hallo"}});
  EXPECT_EQ(GetTranslatedText(L"Welcome.dfm", L"Label1"), L"Hallo");
  EXPECT_EQ(GetTranslatedText(L"welcome.dfm", L"LABEL2"), L"Zwei");
}

TEST_F(LoadTimeTexts, WhileALanguageIsInEffectTheTranslationIsStored) {
  Translations({{L"Welcome.dfm", L"Label1", L"Hallo"}, {L"Welcome.dfm", L"Label2", L""}});
  // The language is set before storing, because the choice between text and translation is
  // expected at that moment.
  CurrentLanguageName = L"German";
  StoreLoadTimeText(L"Welcome.dfm", L"Label1", L"Hello");
  // An empty translation keeps the text as designed.
  StoreLoadTimeText(L"Welcome.dfm", L"Label2", L"Two");
  EXPECT_EQ(GetLoadTimeText(L"Welcome.dfm", L"Label1"), L"Hallo");
  EXPECT_EQ(GetLoadTimeText(L"Welcome.dfm", L"Label2"), L"Two");
}

TEST_F(LoadTimeTexts, WithoutALanguageTheTextIsStoredAsDesigned) {
  // The lists hold a matching line, but no language is named, so the stored text must stay
  // "Hello".
  Translations({{L"Welcome.dfm", L"Label1", L"Hallo"}});
  StoreLoadTimeText(L"Welcome.dfm", L"Label1", L"Hello");
  EXPECT_EQ(GetLoadTimeText(L"Welcome.dfm", L"Label1"), L"Hello");
}

TEST_F(LoadTimeTexts, ListsThatDoNotLineUpTranslateOnlyTheLinesAllThreeHave) {
  TranslationMap.Clear();
  ProjectMap.Clear();
  TranslatedTexts.Clear();
  TranslationMap.Add(L"Welcome.dfm");
  TranslationMap.Add(L"Welcome.dfm");
  ProjectMap.Add(L"Label1");
  ProjectMap.Add(L"Label2");
  TranslatedTexts.Add(L"Hallo");
  StoreLoadTimeText(L"Welcome.dfm", L"Label2", L"Two");
  EXPECT_EQ(GetTranslatedText(L"Welcome.dfm", L"Label1"), L"Hallo");
  EXPECT_EQ(GetTranslatedText(L"Welcome.dfm", L"Label2"), L"Two");
}

}  // namespace
