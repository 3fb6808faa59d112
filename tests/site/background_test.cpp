// The background worker: a job asked for again before it starts runs once,
// one asked for while it runs runs once more afterwards, a failing job is
// dropped, and stopping runs what was queued before joining.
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

}  // namespace
}  // namespace kr::site
