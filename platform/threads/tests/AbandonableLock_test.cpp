#include "platform/threads/AbandonableLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/threads/tests/ConditionWaitFixture.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

// Holds the lock for its life.
class THold {
 public:
  explicit THold(TAbandonableLock& lock) : lock_(lock), takenOver_(lock.Acquire()) {}
  ~THold() { lock_.Release(); }
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;
  bool TakenOver() const { return takenOver_; }

 private:
  TAbandonableLock& lock_;
  bool takenOver_;
};

// Threads that take the lock in turn, some of them twice over, never overlap inside it.
TEST(AbandonableLockTest, HoldersNeverOverlapAndMayTakeItAgain) {
  TAbandonableLock lock;
  long inside = 0;
  long total = 0;
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        THold hold(lock);
        EXPECT_FALSE(hold.TakenOver());
        if (++inside != 1) overlapped = true;
        if ((i + t) % 7 == 0) {
          THold again(lock);
          ++total;
        }
        ++total;
        --inside;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  long expected = 0;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 20000; ++i) expected += (i + t) % 7 == 0 ? 2 : 1;
  EXPECT_EQ(total, expected);
}

struct THolding {
  TAbandonableLock* Lock;
  HANDLE Held;
};

DWORD WINAPI HoldForEver(void* parameter) {
  auto* holding = static_cast<THolding*>(parameter);
  holding->Lock->Acquire();
  holding->Lock->Acquire();
  SetEvent(holding->Held);
  for (;;) Sleep(1000);
}

// A holder that ended without letting go hands the lock over, and says so to the thread that
// takes it; after that it is an ordinary lock again.
TEST(AbandonableLockTest, AHolderThatEndedHandsItOver) {
  TAbandonableLock lock;
  UniqueHandle held(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  THolding holding{&lock, held.get()};
  UniqueHandle thread(CreateThread(nullptr, 0, &HoldForEver, &holding, 0, nullptr));
  ASSERT_TRUE(thread);
  ASSERT_EQ(WaitForSingleObject(held.get(), testfixtures::kPatienceMs), WAIT_OBJECT_0);
  ASSERT_TRUE(TerminateThread(thread.get(), 0));
  ASSERT_EQ(WaitForSingleObject(thread.get(), testfixtures::kPatienceMs), WAIT_OBJECT_0);
  std::atomic<int> takenOver{-1};
  std::thread taker([&] {
    takenOver = lock.Acquire() ? 1 : 0;
    lock.Release();
  });
  ASSERT_TRUE(testfixtures::WaitUntil([&] { return takenOver.load() >= 0; })) << "the lock waits for the ended thread";
  taker.join();
  EXPECT_EQ(takenOver.load(), 1);
  EXPECT_FALSE(lock.Acquire());
  lock.Release();
}

// A holder that lives keeps the lock however long it holds it: the thread that waits gets it
// only once it is let go.
TEST(AbandonableLockTest, ALivingHolderKeepsIt) {
  TAbandonableLock lock;
  UniqueHandle held(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<bool> letGo{false};
  std::thread holder([&] {
    THold hold(lock);
    SetEvent(held.get());
    // Long past the point where a waiting thread looks whether the holder has ended.
    Sleep(300);
    letGo = true;
  });
  ASSERT_EQ(WaitForSingleObject(held.get(), testfixtures::kPatienceMs), WAIT_OBJECT_0);
  {
    THold hold(lock);
    EXPECT_FALSE(hold.TakenOver());
    EXPECT_TRUE(letGo);
  }
  holder.join();
}

}  // namespace
}  // namespace zov
