/*
 * Checks the name helpers and the flag mapping as plain functions, then drives the component
 * against a live scheduler service. The fixture gives each of its tests a task name of its own and
 * deletes that task afterwards. A component keeps its own item list, so several tests save a task
 * through the fixture's component and look at it through a second one, which can learn of it only
 * from the scheduler. Error cases compare the message text as well as the exception type.
 */
#include "platform/scheduler/TaskScheduler.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

// A suffix already there is kept as written, so "Backup.JOB" is its own file form. A foreign
// extension counts as part of the name, so "Backup.txt" becomes "Backup.txt.job".
TEST(TaskNameTest, FileAndBareForms) {
  const struct {
    const wchar_t* name;
    const wchar_t* file;
    const wchar_t* bare;
  } cases[] = {{L"Backup", L"Backup.job", L"Backup"},
               {L"Backup.job", L"Backup.job", L"Backup"},
               {L"Backup.JOB", L"Backup.JOB", L"Backup"},
               {L"Backup.txt", L"Backup.txt.job", L"Backup.txt"},
               {L"", L".job", L""}};
  for (const auto& c : cases) {
    EXPECT_EQ(TaskFileName(c.name), c.file) << WideToUtf8(c.name);
    EXPECT_EQ(TaskBareName(c.name), c.bare) << WideToUtf8(c.name);
  }
  EXPECT_EQ(CompareTaskNamesIgnoringCase(L"backup.job", L"BACKUP.job"), 0);
  EXPECT_NE(CompareTaskNamesExactly(L"backup.job", L"BACKUP.job"), 0);
  EXPECT_LT(CompareTaskNamesExactly(L"a.job", L"b.job"), 0);
}

// Each member is converted alone in both directions. A member's place in the enum does not give
// its scheduler bit: tfHidden is the fourth member, 0x8 inside the set, but 0x200 for the
// scheduler.
TEST(TaskFlagsTest, EveryMemberHasItsSchedulerBit) {
  const struct {
    TTaskFlag member;
    DWORD bit;
  } cases[] = {{TTaskFlag::tfInteractive, 0x1},          {TTaskFlag::tfDeleteWhenDone, 0x2},
               {TTaskFlag::tfDisabled, 0x4},             {TTaskFlag::tfHidden, 0x200},
               {TTaskFlag::tfRunOnlyIfLoggedOn, 0x2000}, {TTaskFlag::tfStartOnlyIfIdle, 0x10},
               {TTaskFlag::tfSystemRequired, 0x1000},    {TTaskFlag::tfKillOnIdleEnd, 0x20},
               {TTaskFlag::tfRestartOnIdleResume, 0x800}, {TTaskFlag::tfDontStartIfOnBatteries, 0x40},
               {TTaskFlag::tfKillIfGoingOnBatteries, 0x80}, {TTaskFlag::tfRunIfConnectedToInternet, 0x400}};
  for (const auto& c : cases) {
    EXPECT_EQ(TTaskFlags{c.member}.SchedulerFlags(), c.bit);
    EXPECT_EQ(TTaskFlags::FromSchedulerFlags(c.bit), TTaskFlags{c.member});
  }
  // Bits outside the set are dropped.
  EXPECT_EQ(TTaskFlags::FromSchedulerFlags(0x8000 | 0x1), TTaskFlags{TTaskFlag::tfInteractive});
}

// Wine's scheduler, with its "Schedule" service started by the component. Each test's task
// names hold the process, so that test programs side by side never share a task.
class TaskSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = L"ZovUnit" + UIntToStr(GetCurrentProcessId()) + L"_" +
            Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A fatal failure here skips the test body but still runs TearDown, which is why TearDown asks
    // whether the component is active before it deletes.
    ASSERT_TRUE(TTaskScheduler::StartSchedulerService());
    scheduler_.Activate();
  }
  void TearDown() override {
    if (scheduler_.Active()) {
      try {
        // Some tests never save their task or have deleted it already, so an exception here does
        // not fail the test.
        scheduler_.DeleteTask(name_);
      } catch (const Exception&) {
      }
    }
  }
  // A saved task of Name with one daily trigger.
  void SaveTask(TTaskScheduler& scheduler) {
    TTaskItem* item = scheduler.AddTask(name_);
    item->SetApplicationName(L"C:\\windows\\system32\\notepad.exe");
    TTrigger& trigger = item->GetTriggers().Add();
    trigger.SetBeginDate(2026, 12, 17);
    trigger.SetStartTime(3, 30);
    trigger.SetTriggerType(TASK_TIME_TRIGGER_DAILY);
    TRIGGER_TYPE_UNION data{};
    data.Daily.DaysInterval = 1;
    trigger.SetTypeData(data);
    // Update has to come before Save: the setters above only fill the trigger's local record,
    // Update hands it to the scheduler, and Save then stores the task.
    trigger.Update();
    item->Save();
  }
  std::wstring name_;
  TTaskScheduler scheduler_;
};

TEST_F(TaskSchedulerTest, ANewTaskCarriesTheBatteryFlagsAndIsFoundWithAndWithoutItsSuffix) {
  TTaskItem* item = scheduler_.AddTask(name_);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Name(), name_ + L".job");
  EXPECT_TRUE(item->Activated());
  EXPECT_EQ(item->GetFlags(),
            (TTaskFlags{TTaskFlag::tfDontStartIfOnBatteries, TTaskFlag::tfKillIfGoingOnBatteries}));
  // Comparing pointers shows that both spellings lead to the one listed item and not to a second
  // one made for the lookup.
  EXPECT_EQ(scheduler_.FindTask(name_), item);
  EXPECT_EQ(scheduler_.FindTask(name_ + L".job"), item);
  // Nothing is on disk before Save: another component does not find it.
  TTaskScheduler other;
  other.Activate();
  EXPECT_EQ(other.FindTask(name_), nullptr);
}

TEST_F(TaskSchedulerTest, ATaskOnDiskThatIsNotListedIsTakenOrRefusedByTheDuplicateRule) {
  SaveTask(scheduler_);
  TTaskScheduler taking;
  taking.Duplicate = TTaskDuplicate::tdActivateFirst;
  taking.Activate();
  TTaskItem* item = taking.AddTask(name_);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->Activated());
  EXPECT_EQ(item->GetFlags(),
            (TTaskFlags{TTaskFlag::tfDontStartIfOnBatteries, TTaskFlag::tfKillIfGoingOnBatteries}));

  TTaskScheduler refusing;
  refusing.Activate();
  try {
    // The suffix is passed on purpose: the message must still show the bare name.
    refusing.AddTask(name_ + L".job");
    FAIL() << "no error";
  } catch (const ETaskError& e) {
    EXPECT_EQ(e.Message(), L"Task with the name \"" + name_ + L"\" already exists.");
  }
}

TEST_F(TaskSchedulerTest, FoundItemsStartInactiveAndActivateLoadsTheirTriggers) {
  SaveTask(scheduler_);
  TTaskScheduler reader;
  reader.Activate();
  TTaskItem* item = reader.FindTask(name_);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->Activated());
  try {
    item->SetApplicationName(L"C:\\x.exe");
    FAIL() << "no error";
  } catch (const ETaskError& e) {
    EXPECT_EQ(e.Message(), L"Task \"" + name_ + L"\" is not activated.");
  }
  item->Activate();
  TTriggers& triggers = item->GetTriggers();
  ASSERT_EQ(triggers.Count(), 1);
  EXPECT_EQ(triggers.Items(0).Record().TriggerType, TASK_TIME_TRIGGER_DAILY);
  EXPECT_EQ(triggers.Items(0).Record().wStartHour, 3);
  EXPECT_EQ(triggers.Items(0).Record().wStartMinute, 30);
  try {
    triggers.Items(-1);
    FAIL() << "no error";
  } catch (const ETriggerError& e) {
    EXPECT_EQ(e.Message(), L"Trigger index out of bounds (-1)");
  }
  triggers.Clear();
  EXPECT_EQ(triggers.Count(), 0);
  // Starts at 9 so that the zero below must come from the scheduler, which shows that Clear
  // removed the trigger there and not just from the component's list.
  WORD count = 9;
  ASSERT_TRUE(SUCCEEDED(item->Task()->GetTriggerCount(&count)));
  EXPECT_EQ(count, 0);
}

TEST_F(TaskSchedulerTest, ARefreshListsSavedTasksAndADeletionRemovesThem) {
  SaveTask(scheduler_);
  TTaskScheduler lister;
  lister.Activate();
  int asked = 0;
  lister.OnBeforeTaskAdded = [&](TTaskScheduler&, TTaskItem& task, bool& canAdd) {
    ++asked;
    // Other tasks may exist on the machine, so the callback keeps only this test's own. The list
    // then holds exactly one item, while the number of calls is only known to be at least one.
    canAdd = CompareTaskNamesIgnoringCase(TaskBareName(task.Name()), name_) == 0;
  };
  lister.Refresh();
  EXPECT_GE(asked, 1);
  ASSERT_EQ(lister.Count(), 1);
  EXPECT_FALSE(lister.Items(0).Activated());
  lister.DeleteTask(name_);
  EXPECT_EQ(lister.Count(), 0);
  EXPECT_EQ(lister.FindTask(name_), nullptr);
}

TEST_F(TaskSchedulerTest, WithoutActivationTheComponentRefusesAsNotRunning) {
  TTaskScheduler inactive;
  EXPECT_EQ(inactive.GetTargetComputer(), L"");
  try {
    inactive.SetTargetComputer(L"");
    FAIL() << "no error";
  } catch (const ESchedulerError& e) {
    EXPECT_EQ(e.Message(), L"Task Scheduler service is not running.");
  }
}

}  // namespace
}  // namespace zov
