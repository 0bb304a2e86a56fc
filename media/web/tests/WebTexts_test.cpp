#include "media/web/WebTexts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/core/EngineMessages.h"
#include "media/web/WebDownload.h"

namespace zov {
namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

// ---- Credentials in URLs --------------------------------------------------------------------

struct TCredentialsCase {
  const wchar_t* Url;
  const wchar_t* Left;  // the URL afterwards
  const wchar_t* User;
  const wchar_t* Password;
};

class SplitUrlCredentialsTest : public ::testing::TestWithParam<TCredentialsCase> {};

TEST_P(SplitUrlCredentialsTest, TakesThemOutBeforeTheFirstSlashOnly) {
  const TCredentialsCase& c = GetParam();
  std::wstring url = c.Url, user = L"stale", password = L"stale";
  SplitUrlCredentials(url, user, password);
  EXPECT_EQ(url, c.Left);
  EXPECT_EQ(user, c.User);
  EXPECT_EQ(password, c.Password);
  // What a progress text would show of the URL holds no password either.
  EXPECT_EQ(HideUrlCredentials(c.Url), c.Left);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SplitUrlCredentialsTest,
    ::testing::Values(
        TCredentialsCase{L"http://ann:secret@host/a.7zip", L"http://host/a.7zip", L"ann", L"secret"},
        TCredentialsCase{L"HTTPS://ann:secret@host:8443/d/a", L"HTTPS://host:8443/d/a", L"ann", L"secret"},
        // The password keeps what follows its first colon.
        TCredentialsCase{L"http://ann:se:cr@host/a", L"http://host/a", L"ann", L"se:cr"},
        TCredentialsCase{L"http://:pw@host/a", L"http://host/a", L"", L"pw"},
        // An "@" after the first "/" belongs to the path.
        TCredentialsCase{L"http://host/x:y@z", L"http://host/x:y@z", L"", L""},
        TCredentialsCase{L"http://host:80/a@b", L"http://host:80/a@b", L"", L""},
        // No colon before the "@", or no "/" at all: unchanged.
        TCredentialsCase{L"http://ann@host/a", L"http://ann@host/a", L"", L""},
        TCredentialsCase{L"http://ann:pw@host", L"http://ann:pw@host", L"", L""},
        // Only http and https.
        TCredentialsCase{L"ftp://ann:pw@host/a", L"ftp://ann:pw@host/a", L"", L""},
        TCredentialsCase{L"", L"", L"", L""}));

// ---- Numbers and percentages ----------------------------------------------------------------

TEST(FormatThousandsTest, GroupsOfThreeFromTheRight) {
  const struct {
    int64_t Value;
    const wchar_t* Text;
  } cases[] = {{0, L"0"},
               {999, L"999"},
               {1000, L"1,000"},
               {1234567, L"1,234,567"},
               {100000, L"100,000"},
               {5 * kGiB, L"5,368,709,120"},
               {INT64_MAX, L"9,223,372,036,854,775,807"},
               {-1234, L"-1,234"},
               {INT64_MIN, L"-9,223,372,036,854,775,808"}};
  for (const auto& c : cases) EXPECT_EQ(FormatThousands(c.Value), c.Text) << c.Value;
}

TEST(DownloadPercentTest, KnownSize) {
  const struct {
    int64_t Done, Total;
    int32_t Percent;
  } cases[] = {{0, 1000, 1},      {1, 1000, 1},       {10, 1000, 2},  {500, 1000, 51}, {999, 1000, 100},
               {1000, 1000, 100}, {2000, 1000, 100},  {-5, 1000, 1},
               // Past 2 GiB and 4 GiB: no 32-bit step on the way.
               {3 * kGiB, 6 * kGiB, 51}, {5 * kGiB - 1, 10 * kGiB, 50}, {INT64_MAX / 2, INT64_MAX, 50}};
  for (const auto& c : cases) {
    int32_t last = 42;
    EXPECT_EQ(DownloadPercent(c.Done, c.Total, last), c.Percent) << c.Done << " of " << c.Total;
    EXPECT_EQ(last, 42) << "a known size leaves the moving bar where it was";
  }
}

TEST(DownloadPercentTest, UnknownSizeKeepsMovingThroughZeroToHundred) {
  int32_t last = 0;
  EXPECT_EQ(DownloadPercent(123456, 0, last), 1) << "a new process starts at 1";
  EXPECT_EQ(DownloadPercent(1, 0, last), 2);
  last = 99;
  EXPECT_EQ(DownloadPercent(1, 0, last), 100);
  EXPECT_EQ(DownloadPercent(1, 0, last), 0);
  EXPECT_EQ(DownloadPercent(1, 0, last), 1);
  EXPECT_EQ(last, 1);
}

TEST(ReceivedProgressTextTest, PercentOnlyWithAKnownSize) {
  ResetEngineMessages();
  EXPECT_EQ(ReceivedProgressText(1234567, true, 42), L"1,234,567 bytes received, 42% complete");
  EXPECT_EQ(ReceivedProgressText(1234567, false, 42), L"1,234,567 bytes received");
  EXPECT_EQ(ReceivedProgressText(0, true, 1), L"0 bytes received, 1% complete");
}

TEST(MonikerStatusTextTest, NamesTheCodesZeroToThirtyThree) {
  ResetEngineMessages();
  EXPECT_EQ(MonikerStatusText(1, L"host"), L"Locating resource host");
  EXPECT_EQ(MonikerStatusText(1, L""), L"Locating resource");
  EXPECT_EQ(MonikerStatusText(33, L""), L"Accept ranges");
  // Code 0 has an empty text, codes above 33 none: the moniker's own text alone.
  EXPECT_EQ(MonikerStatusText(0, L"text"), L"text");
  EXPECT_EQ(MonikerStatusText(34, L"text"), L"text");
  EXPECT_EQ(MonikerStatusText(4000, L""), L"");
  // A URL the moniker names is shown without its credentials.
  EXPECT_EQ(MonikerStatusText(3, L"http://ann:secret@host/a"), L"Redirecting to http://host/a");
  EXPECT_TRUE(IsTransferText(MonikerStatusText(5, L"http://host/a")));
  EXPECT_FALSE(IsTransferText(MonikerStatusText(4, L"http://host/a")));
}

// ---- Resumption -----------------------------------------------------------------------------

TEST(ResumeOffsetTest, LastBlockFetchedAgain) {
  const struct {
    int64_t Existing;
    bool Resume;
    int64_t Offset;
  } cases[] = {{0, true, 0},
               {2048, true, 0},
               {2049, true, 1},
               {10000, true, 7952},
               {10000, false, 0},
               // 64-bit positions: a partial file past 2 GiB and past 4 GiB.
               {2 * kGiB + 4096, true, 2 * kGiB + 2048},
               {5 * kGiB, true, 5 * kGiB - 2048},
               {5 * kGiB, false, 0}};
  for (const auto& c : cases) EXPECT_EQ(ResumeOffset(c.Existing, c.Resume), c.Offset) << c.Existing;
}

struct TBodyCase {
  const char* Name;
  uint32_t Status;
  int64_t Offset, ContentLength, RangeStart, RangeTotal, HeadTotal;
  bool Usable;
  int64_t WriteFrom, Total;
};

class PlanBodyTest : public ::testing::TestWithParam<TBodyCase> {};

TEST_P(PlanBodyTest, WhereTheBodyGoesAndTheWholeSize) {
  const TBodyCase& c = GetParam();
  const TBodyPlan plan = PlanBody(c.Status, c.Offset, c.ContentLength, c.RangeStart, c.RangeTotal, c.HeadTotal);
  EXPECT_EQ(plan.Usable, c.Usable);
  if (!c.Usable) return;
  EXPECT_EQ(plan.WriteFrom, c.WriteFrom);
  EXPECT_EQ(plan.Total, c.Total);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PlanBodyTest,
    ::testing::Values(
        TBodyCase{"WholeFile", 200, 0, 5000, -1, -1, 5000, true, 0, 5000},
        TBodyCase{"RangeAnswered", 206, 7952, 2048 + 100, 7952, 10100, 10100, true, 7952, 10100},
        // The total is counted once: the HEAD's size, never that plus the part already here.
        TBodyCase{"RangeWithoutTotal", 206, 7952, 2148, 7952, -1, 10100, true, 7952, 10100},
        TBodyCase{"RangeWithoutContentRange", 206, 7952, 2148, -1, -1, 0, true, 7952, 10100},
        // A server that ignores Range sends everything: written again from 0.
        TBodyCase{"RangeIgnored", 200, 7952, 10100, -1, -1, 10100, true, 0, 10100},
        TBodyCase{"RangeIgnoredNoLength", 200, 7952, -1, -1, -1, 10100, true, 0, 10100},
        TBodyCase{"NoLengthAnywhere", 200, 0, -1, -1, -1, 0, true, 0, 0},
        // A part that starts before the offset overwrites good bytes; one after it leaves a gap.
        TBodyCase{"RangeEarlier", 206, 7952, 3148, 6952, 10100, 10100, true, 6952, 10100},
        TBodyCase{"RangeLater", 206, 7952, 100, 10000, 10100, 10100, false, 0, 0},
        TBodyCase{"NotFound", 404, 0, 10, -1, -1, 0, false, 0, 0},
        TBodyCase{"RedirectLeft", 302, 0, 0, -1, -1, 0, false, 0, 0},
        TBodyCase{"NoAnswer", 0, 0, -1, -1, -1, 0, false, 0, 0},
        // Past 2 GiB and 4 GiB.
        TBodyCase{"LargeRange", 206, 5 * kGiB - 2048, 1 * kGiB + 2048, 5 * kGiB - 2048, 6 * kGiB, 6 * kGiB, true,
                  5 * kGiB - 2048, 6 * kGiB},
        TBodyCase{"LargeRangeIgnored", 200, 3 * kGiB, 6 * kGiB, -1, -1, 6 * kGiB, true, 0, 6 * kGiB}),
    [](const ::testing::TestParamInfo<TBodyCase>& info) { return std::string(info.param.Name); });

TEST(ContentHeadersTest, RangeAndLength) {
  int64_t first = 0, total = 0;
  EXPECT_TRUE(ParseContentRange(L"bytes 7952-10099/10100", first, total));
  EXPECT_EQ(first, 7952);
  EXPECT_EQ(total, 10100);
  EXPECT_TRUE(ParseContentRange(L" bytes 5368707072-6442450943/6442450944 ", first, total));
  EXPECT_EQ(first, 5 * kGiB - 2048);
  EXPECT_EQ(total, 6 * kGiB);
  EXPECT_TRUE(ParseContentRange(L"bytes 0-9/*", first, total));
  EXPECT_EQ(total, -1);
  for (const wchar_t* bad : {L"", L"bytes */100", L"bytes 10-5/100", L"bytes 0-99/99", L"items 0-1/2",
                             L"bytes -1-2/3", L"bytes 0-1/x"}) {
    EXPECT_FALSE(ParseContentRange(bad, first, total)) << bad;
  }
  EXPECT_EQ(ParseContentLength(L"6442450944"), 6 * kGiB);
  EXPECT_EQ(ParseContentLength(L" 12 "), 12);
  EXPECT_EQ(ParseContentLength(L""), -1);
  EXPECT_EQ(ParseContentLength(L"-5"), -1);
  EXPECT_EQ(ParseContentLength(L"12a"), -1);
  EXPECT_EQ(ParseContentLength(L"99999999999999999999"), -1);
}

TEST(ResolveRedirectTest, AbsoluteAndRelativeLocations) {
  const struct {
    const wchar_t* Base;
    const wchar_t* Location;
    const wchar_t* Target;
  } cases[] = {
      {L"http://a:81/d/f.7zip", L"http://b/g", L"http://b/g"},
      {L"http://a:81/d/f.7zip", L"HTTPS://b/g", L"HTTPS://b/g"},
      {L"http://a:81/d/f.7zip", L"/g?x=1", L"http://a:81/g?x=1"},
      {L"https://a/d/f.7zip", L"//b/g", L"https://b/g"},
      {L"http://a:81/d/f.7zip?q=/x", L"g.7zip", L"http://a:81/d/g.7zip"},
      {L"http://a", L"g", L"http://a/g"},
      {L"http://a/d/f", L"ftp://b/g", L""},
      {L"http://a/d/f", L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveRedirect(c.Base, c.Location), c.Target) << c.Location;
}

TEST(DownloadWebFileTest, RaisesWithoutTheWebForm) {
  FreeWebForm();
  EXPECT_ANY_THROW(DownloadWebFile(L"http://127.0.0.1:9/a", L"C:\\nowhere\\a", L"", L"", L"", L"", false,
                                   [](int32_t, const std::wstring&) { return true; }));
}

}  // namespace
}  // namespace zov
