// The upkeep loop, the stop event and the main thread's wait.
#include "desktop/upkeep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "db/connection.h"
#include "program.h"

using namespace kr::desktop;
using kr::desktop_test::LogCapture;

namespace {

using Made = std::vector<std::pair<std::string, std::string>>;

// Hooks that record what ran, each pass on a real database file.
struct Recorder {
  kr::testing::TempDir dir;
  // Guards calls, which the loop's thread appends to. The tests read calls without the lock, which
  // holds only because run() has joined that thread by then.
  std::mutex mu;
  std::vector<std::string> calls;
  // Atomic because run() reads it from the test's thread while the loop's thread counts it up.
  std::atomic<int> passes{0};
  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(what);
  }
  // The hooks hold a pointer to this recorder, so it must outlive the loop that runs them; run()
  // joins the loop before it returns.
  UpkeepHooks hooks() {
    UpkeepHooks h;
    h.connect = [this] {
      // Counted before the database is opened, so a pass whose connection fails still counts as
      // begun.
      ++passes;
      note("connect");
      return kr::db::Connection::open(dir / "kestrum.db");
    };
    h.daily_backups = [this](kr::db::Connection&) {
      note("backups");
      return Made{};
    };
    h.weekly_summary = [this](kr::db::Connection&) { note("summary"); };
    h.update_due = [this](kr::db::Connection&) {
      note("due");
      return false;
    };
    h.update_check = [this](kr::db::Connection&) -> std::optional<std::string> {
      note("check");
      return std::nullopt;
    };
    return h;
  }
  // Runs the loop with a short period until `n` passes began, then stops it.
  void run(const UpkeepHooks& h, int n) {
    StopEvent stopped;
    std::thread loop([&] { upkeep_loop(stopped, h, 0.05); });
    // Gives up after 400 waits of 5 ms, about two seconds, so a loop that never starts fails the
    // test instead of hanging it. A pass is counted at its start: with n = 2 the first pass is
    // over, with n = 1 it may still be running.
    for (int i = 0; i < 400 && passes < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The event must be set before the join, or the join would wait on a loop that has no reason
    // to end.
    stopped.set();
    loop.join();
  }
};

}  // namespace

TEST(UpkeepLoop, StopSetBeforeTheFirstWaitRunsNoPass) {
  Recorder r;
  StopEvent stopped;
  stopped.set();
  upkeep_loop(stopped, r.hooks(), 1800);  // returns at once
  EXPECT_TRUE(r.calls.empty());
}

TEST(UpkeepLoop, PassWithNothingDueLogsNothing) {
  Recorder r;
  LogCapture log;
  r.run(r.hooks(), 1);
  // Stops here on a short list, because begin() + 4 below would run past its end. Further passes
  // may have added more calls, so only the first four are compared.
  ASSERT_GE(r.calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(r.calls.begin(), r.calls.begin() + 4),
            (std::vector<std::string>{"connect", "backups", "summary", "due"}));
  EXPECT_EQ(log.text(), "");
}

TEST(UpkeepLoop, LogsWhatEachPassDid) {
  struct Case {
    std::string name;
    // Edits the recorder's hooks before the run, so a case replaces only what it is about.
    std::function<void(UpkeepHooks&)> change;
    // Pieces of text the log must contain; where a case gives two, the first must also come first
    // in the log.
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"two items in their order",
       [](UpkeepHooks& h) {
         h.daily_backups = [](kr::db::Connection&) { return Made{{"snapshot", "/b/s.db"}, {"folder", "/f/a.zip"}}; };
       },
       {"INFO daily snapshot: /b/s.db\n", "INFO daily folder: /f/a.zip\n"}},
      {"an update found",
       [](UpkeepHooks& h) {
         h.update_due = [](kr::db::Connection&) { return true; };
         h.update_check = [](kr::db::Connection&) -> std::optional<std::string> { return "2026-12-01.1"; };
       },
       {"INFO update available: 2026-12-01.1\n"}},
      {"any other failure is one warning per pass",
       [](UpkeepHooks& h) { h.weekly_summary = [](kr::db::Connection&) { throw std::runtime_error("mail down"); }; },
       {"WARNING daily backup skipped: mail down\n"}},
      {"a database that can't be opened",
       [](UpkeepHooks& h) {
         // A copy of the recorder's own hook, taken before it is replaced and captured by value,
         // since this local is gone when the loop calls the new one.
         auto inner = h.connect;
         h.connect = [inner] {
           inner();  // counts the pass
           return kr::db::Connection::open("/nonexistent-folder/x/kestrum.db");
         };
       },
       {"WARNING daily backup skipped: "}},
  };
  for (const auto& c : cases) {
    Recorder r;
    LogCapture log;
    UpkeepHooks h = r.hooks();
    c.change(h);
    r.run(h, 2);  // a second pass proves the loop went on after the first
    std::string text = log.text();
    for (const auto& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << c.name << "\n" << text;
    // Only the first place of each line counts here, as the second pass logs both again.
    if (c.lines.size() == 2) {
      EXPECT_LT(text.find(c.lines[0]), text.find(c.lines[1])) << c.name;
    }
    EXPECT_GE(r.passes, 2) << c.name;
  }
}

TEST(UpkeepLoop, UpdateCheckReasonIsInformationAfterTheSummary) {
  Recorder r;
  LogCapture log;
  UpkeepHooks h = r.hooks();
  h.update_due = [](kr::db::Connection&) { return true; };
  h.update_check = [&r](kr::db::Connection&) -> std::optional<std::string> {
    // This hook replaces the recorder's, so it has to note its own call for the order check below.
    r.note("check");
    throw UpdateError("the feed is out of date");
  };
  r.run(h, 1);
  auto summary = std::find(r.calls.begin(), r.calls.end(), "summary");
  auto check = std::find(r.calls.begin(), r.calls.end(), "check");
  // Only check needs this guard: if summary were missing, its iterator would be end() and the
  // comparison below would fail by itself.
  ASSERT_NE(check, r.calls.end());
  EXPECT_LT(summary, check);
  // At least one, not exactly one, because another pass may begin before the loop is stopped.
  EXPECT_GE(log.count("INFO update check: the feed is out of date\n"), 1);
  EXPECT_EQ(log.count("WARNING"), 0);
}

TEST(WaitUntilStopped, EndsOnTheEventOrCtrlC) {
  StopEvent stopped;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopped.set();
  });
  wait_until_stopped(stopped);
  setter.join();
  EXPECT_TRUE(stopped.is_set());

  // Must come before the thread below sends SIGINT, whose default action would end the whole test
  // program.
  install_interrupt_handler();
  StopEvent never;
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(::getpid(), SIGINT);
  });
  wait_until_stopped(never);  // returns normally, with no error
  interrupter.join();
  EXPECT_TRUE(interrupted());
  // Ctrl-C ends the wait without setting the event, so interrupted() is what tells the two endings
  // apart.
  EXPECT_FALSE(never.is_set());
  // The interrupt mark and the signal handler belong to the whole process, so both are put back
  // for the tests that follow.
  clear_interrupted();
  std::signal(SIGINT, SIG_DFL);
}
