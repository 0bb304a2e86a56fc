/*
 * Checks the system queries against what Windows reports at run time, so the expected values fit
 * the machine the tests run on. Memory values are compared with a direct GlobalMemoryStatusEx
 * call, and the gathered facts with the single routines that answer the same question. Fact groups
 * are chosen by a bit mask, and a group left out must keep its empty or zero value.
 */
#include "engine/system/SystemSettings.h"

#include <gtest/gtest.h>

#include "engine/system/SystemInfo.h"
#include "engine/system/Wow64.h"

namespace zov {
namespace {

TEST(GetMemoryStatusValue, GivesTheLoadAndMegabytesOfEachKind) {
  const int32_t load = GetMemoryStatusValue(0);
  EXPECT_GE(load, 0);
  EXPECT_LE(load, 100);
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof(status);
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  // Rounded to the nearest megabyte, not cut down.
  const auto megabytes = [](uint64_t bytes) { return static_cast<int32_t>((bytes + 524288) / 1048576); };
  // Adding 524288, half of 1048576, before the division does the rounding: 1572864 bytes give 2,
  // one byte less gives 1.
  EXPECT_EQ(GetMemoryStatusValue(1), megabytes(status.ullTotalPhys));
  EXPECT_EQ(GetMemoryStatusValue(3), megabytes(status.ullTotalPageFile));
  EXPECT_EQ(GetMemoryStatusValue(5), megabytes(status.ullTotalVirtual));
  for (int kind = 1; kind <= 6; ++kind) EXPECT_GT(GetMemoryStatusValue(kind), 0) << kind;
  EXPECT_LE(GetMemoryStatusValue(2), GetMemoryStatusValue(1));
  // Kinds outside 0 to 6 give -1, which no load or size can be.
  EXPECT_EQ(GetMemoryStatusValue(7), -1);
  EXPECT_EQ(GetMemoryStatusValue(-1), -1);
}

TEST(GetIisVersion, FalseWithoutIis) {
  // Wine has no IIS.
  int major = 1, minor = 1;
  // Both numbers start at 1, so the zeros below prove that the outputs are written even when the
  // result is false.
  EXPECT_FALSE(GetIisVersion(major, minor));
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 0);
}

// The source gathers only what was asked for and gives the routines' own answers.
TEST(TRealSystemSettingsSource, GathersTheGroupsAskedFor) {
  const TRealSystemSettingsSource source;
  const TSystemSettingsFacts none = source.Gather(0, L"C:\\");
  EXPECT_EQ(none.ScreenWidth, 0);
  EXPECT_EQ(none.Major, 0);
  EXPECT_TRUE(none.Architecture.empty());

  const TSystemSettingsFacts f =
      source.Gather(kFactScreen | kFactWindowsVersion | kFactArchitecture | kFactMemory | kFactProcessors, L"C:\\");
  int width = 0, height = 0;
  GetScreenSize(width, height);
  EXPECT_EQ(f.ScreenWidth, width);
  EXPECT_EQ(f.ScreenHeight, height);
  bool isNT = false;
  int major = 0, minor = 0, servicePack = 0;
  GetWindowsVersion(isNT, major, minor, servicePack);
  EXPECT_EQ(f.IsNT, isNT);
  EXPECT_EQ(f.Major, major);
  EXPECT_EQ(f.Minor, minor);
  EXPECT_EQ(f.Architecture, GetNativeArchitecture());
  EXPECT_EQ(f.TotalPhysicalMegabytes, GetMemoryStatusValue(1));
  EXPECT_GT(f.TotalPhysicalBytes, 0u);
  EXPECT_GT(f.ProcessorCount, 0);
  // Nothing else was asked.
  EXPECT_TRUE(f.BaseBoard.empty());
  EXPECT_FALSE(f.AdministratorsMember);
}

}  // namespace
}  // namespace zov
