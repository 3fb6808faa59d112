// The background worker: a job asked for again before it starts runs once,
// one asked for while it runs runs once more afterwards, a failing job is
// dropped, stopping runs what was queued before joining, and stopping now
// interrupts the job that runs and drops the rest. A job runs under its own
// thread name and failure handler; a store push waiting at a stop is
// dropped, and one running is waited for only a short while.
#include "site/background.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

namespace kr::site {
namespace {

std::string thread_name() {
  char name[32] = {0};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST_F(BackgroundWorker, AJobRunsUnderItsNameAndItsOwnFailureLineAndStoppingDropsWaitingStorePushes) {
  conn->commit();
  Background bg;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  std::string seen_name;
  std::atomic<int> told{0}, other{0}, failures{0};
  const Background::Kind store{.failed = [&](const std::exception&) { ++failures; }, .store = true};
  // The running push ends only once stopping has begun, so the push queued
  // behind it is still waiting when the stop decides what to drop.
  bg.soon(
      "woo-push", paths::db_path(),
      [&](db::Connection&) {
        {
          std::lock_guard lock(mu);
          seen_name = thread_name();
          started = true;
        }
        cv.notify_all();
        bg.pause_until(std::chrono::steady_clock::now() + std::chrono::minutes(1));
        ++told;
        throw kr::Error("the store said no");
      },
      store);
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started; });
  }
  bg.soon(
      "woo-push", paths::db_path(), [&](db::Connection&) { ++told; }, store);
  bg.soon("badge", paths::db_path(), [&](db::Connection&) { ++other; });
  bg.stop();
  EXPECT_EQ(seen_name, "woo-push");
  EXPECT_EQ(told, 1) << "the waiting store push is dropped at the stop";
  EXPECT_EQ(other, 1) << "other work still runs";
  EXPECT_EQ(failures, 1) << "the job's own failure handler, once";
}

TEST_F(BackgroundWorker, StoppingWaitsForARunningStorePushOnlyAShortWhile) {
  conn->commit();
  Background bg;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, started = false;
  auto hold = std::make_shared<std::atomic<int>>(0);
  bg.soon("woo-push", paths::db_path(),
          [&, hold](db::Connection&) {
            {
              std::unique_lock lock(mu);
              started = true;
              cv.notify_all();
              cv.wait(lock, [&] { return release; });
            }
            ++*hold;  // the last the job does: the test may be gone after it
          },
          {.store = true});
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started; });
  }
  const auto t0 = std::chrono::steady_clock::now();
  bg.stop();
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(waited, Background::STOP_WAIT + std::chrono::seconds(2));
  EXPECT_EQ(*hold, 0) << "still held up when the stop returned";
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The push left running ends by itself; give it its moment before the
  // test's locals go.
  for (int i = 0; i < 200 && *hold == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(*hold, 1);
}

}  // namespace
}  // namespace kr::site
