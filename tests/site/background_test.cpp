// The background worker: a job asked for again before it starts runs once,
// one asked for while it runs runs once more afterwards, a failing job is
// dropped, stopping runs what was queued before joining, and stopping now
// interrupts the job that runs and drops the rest.
#include "site/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "paths/paths.h"
#include "support/fixture.h"

namespace kr::site {
namespace {

using kr::testing::FreshDb;

class BackgroundWorker : public FreshDb {};

TEST_F(BackgroundWorker, CoalescesWaitingJobsAndRunsOnceMoreForOneAskedWhileRunning) {
  conn->commit();
  Background bg;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, started = false;
  std::atomic<int> slow{0}, quick{0};
  auto blocker = [&](db::Connection& c) {
    c.execute("SELECT 1");
    std::unique_lock lock(mu);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    ++slow;
  };
  bg.soon("slow", paths::db_path(), blocker);
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started; });
  }
  // "slow" runs now: asked again it runs once more, however often it is asked.
  for (int i = 0; i < 3; ++i) bg.soon("slow", paths::db_path(), [&](db::Connection&) { ++slow; });
  for (int i = 0; i < 3; ++i) bg.soon("quick", paths::db_path(), [&](db::Connection&) { ++quick; });
  bg.soon("fails", paths::db_path(), [](db::Connection&) { throw kr::Error("no store answered"); });
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  bg.idle();
  EXPECT_EQ(slow, 2);
  EXPECT_EQ(quick, 1);
  bg.soon("quick", paths::db_path(), [&](db::Connection&) { ++quick; });
  bg.stop();
  EXPECT_EQ(quick, 2) << "what was queued runs before the worker ends";
  bg.soon("quick", paths::db_path(), [&](db::Connection&) { ++quick; });
  bg.stop();
  EXPECT_EQ(quick, 2) << "nothing runs once stopped";
}

TEST_F(BackgroundWorker, StoppingNowInterruptsTheRunningJobAndDropsTheQueue) {
  conn->commit();
  Background bg;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, interrupted = false;
  std::atomic<int> queued{0};
  bg.soon("endless", paths::db_path(), [&](db::Connection& c) {
    {
      std::lock_guard lock(mu);
      started = true;
    }
    cv.notify_all();
    try {
      // Never ends by itself: only an interrupt stops it.
      c.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n").scalar();
    } catch (const db::DbError&) {
      interrupted = true;
      throw;
    }
  });
  bg.soon("queued", paths::db_path(), [&](db::Connection&) { ++queued; });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started; });
  }
  bg.stop_now();
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(queued, 0) << "what was queued is dropped";
  bg.soon("queued", paths::db_path(), [&](db::Connection&) { ++queued; });
  bg.stop();
  EXPECT_EQ(queued, 0) << "nothing runs once stopped";
}

}  // namespace
}  // namespace kr::site
