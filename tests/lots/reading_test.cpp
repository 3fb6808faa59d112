// The background reading of certificates, with a reader put in through the
// reader interface: slow ones, failing ones, counted ones.
#include "lots/reading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "support/testing.h"

namespace kr::lots {
namespace {

namespace t = kr::testing;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Holds readings until the test opens it.
struct Gate {
  std::promise<void> opened;
  std::shared_future<void> is_open = opened.get_future().share();
  void open() { opened.set_value(); }
};

// A reader that takes `latency` seconds (after `gate` opens, when given)
// and counts its readings and how many ran at once.
struct SlowReader {
  double latency;
  Gate* gate = nullptr;
  std::atomic<int> calls{0}, active{0}, most{0};
  CoaReader fn() {
    return [this](const std::string& path, const std::string&) {
      ++calls;
      const int now = ++active;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      if (gate) gate->is_open.wait();
      std::this_thread::sleep_for(std::chrono::duration<double>(latency));
      --active;
      coa::ReadResult r;
      r.method = "text";
      r.is_coa = true;
      r.fields.put("cdmo_lot_number", coa::FieldValue{path}, 0.9, "Lot");
      return r;
    };
  }
};

// Puts the reader in for one test and coa::read back after it.
struct Using {
  explicit Using(CoaReader r) { use_coa_reader(std::move(r)); }
  ~Using() {
    use_coa_reader({});
    use_read_clock({});
    set_read_wait(20);
  }
};

TEST(CoaReadPool, AtMostTwoReadingsRunAndEachCallerWaitsOnlyItsWait) {
  t::TempDir dir;
  // Readings held until every caller has given up: a caller that waited for
  // a reading instead of its own 0.1 s would not come back at all.
  Gate gate;
  SlowReader slow{0, &gate};
  Using in(slow.fn());
  std::vector<std::future<bool>> callers;
  for (int i = 0; i < 6; ++i)
    callers.push_back(std::async(std::launch::async, [&, i] {
      return _read_coa((dir / ("c" + std::to_string(i) + ".pdf")).string(), "", 0.1).has_value();
    }));
  for (auto& c : callers) {
    ASSERT_EQ(c.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a caller waited past its wait";
    EXPECT_FALSE(c.get()) << "no reading ends while they are held";
  }
  gate.open();
  // Every reading ends in its turn, two at a time.
  for (int i = 0; i < 6; ++i) {
    auto r = _read_coa((dir / ("c" + std::to_string(i) + ".pdf")).string(), "", 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "text");
  }
  EXPECT_EQ(slow.most.load(), 2);
  EXPECT_EQ(slow.calls.load(), 6);
  EXPECT_LE(_most_reading_at_once(), 2);
}

TEST(CoaReadPool, TheSameFileIsReadOnceAndAnsweredAtOnceAfterwards) {
  t::TempDir dir;
  SlowReader slow{0.2};
  Using in(slow.fn());
  const std::string path = (dir / "same.pdf").string();
  EXPECT_FALSE(_read_coa(path, "application/pdf", 0)) << "a wait of 0 only takes what is in";
  // Several callers wait on the one job and all get its result.
  auto a = std::async(std::launch::async, [&] { return _read_coa(path, "application/pdf", 5); });
  auto b = std::async(std::launch::async, [&] { return _read_coa(path, "application/pdf", 5); });
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  const auto start = Clock::now();
  // The same file under another spelling of its path is the same job.
  auto again = _read_coa((dir / "." / "same.pdf").string(), "application/pdf", 0);
  ASSERT_TRUE(again);
  EXPECT_LT(seconds_since(start), 0.05);
  EXPECT_EQ(std::get<std::string>(again->fields.find("cdmo_lot_number")->value), path);
  EXPECT_EQ(slow.calls.load(), 1);
}

TEST(CoaReadPool, TheDefaultWaitIsReadAtEachCall) {
  t::TempDir dir;
  Gate gate;
  SlowReader slow{0, &gate};
  Using in(slow.fn());
  set_read_wait(0.05);
  auto start = Clock::now();
  EXPECT_FALSE(_read_coa((dir / "a.pdf").string(), ""));
  EXPECT_LT(seconds_since(start), 10) << "the short wait, not the one before it";
  // A long wait now outlasts a reading let go after the call began.
  set_read_wait(30);
  auto later = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate.open();
  });
  EXPECT_TRUE(_read_coa((dir / "a.pdf").string(), ""));
  later.get();
}

TEST(CoaReadPool, AFailedReadingIsLoggedAndGivesTheFixedResultOnce) {
  t::TempDir dir;
  const auto log_file = dir / "kestrum.log";
  log::setup(log_file, false);
  std::atomic<int> calls{0};
  Using in([&](const std::string&, const std::string&) -> coa::ReadResult {
    ++calls;
    throw std::runtime_error("no text layer and the helper died");
  });
  const std::string path = (dir / "broken.pdf").string();
  for (int i = 0; i < 2; ++i) {
    auto r = _read_coa(path, "application/pdf", 5);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "none");
    EXPECT_FALSE(r->is_coa);
    EXPECT_TRUE(r->fields.empty());
    EXPECT_FALSE(r->note);
  }
  EXPECT_EQ(calls.load(), 1) << "a failed result is kept like any other";
  log::shutdown();
  const std::string logged = t::read_file(log_file);
  EXPECT_NE(logged.find("ERROR reading " + path), std::string::npos) << logged;
  EXPECT_NE(logged.find("no text layer and the helper died"), std::string::npos) << logged;
}

TEST(CoaReadPool, AResultIsKeptAnHourAfterItsReadingAndNoLonger) {
  t::TempDir dir;
  SlowReader quick{0};
  Using in(quick.fn());
  std::atomic<double> now{1000};
  use_read_clock([&] { return now.load(); });
  const std::string kept = (dir / "kept.pdf").string(), other = (dir / "other.pdf").string();
  ASSERT_TRUE(_read_coa(kept, "", 5));  // finished at 1000
  now = 1000 + READ_KEEP_SECONDS;       // exactly an hour: stays
  ASSERT_TRUE(_read_coa(other, "", 5));
  ASSERT_TRUE(_read_coa(kept, "", 0));
  EXPECT_EQ(quick.calls.load(), 2);
  now = 1000 + READ_KEEP_SECONDS + 0.5;  // more than an hour: gone at this call
  ASSERT_TRUE(_read_coa(kept, "", 5));
  EXPECT_EQ(quick.calls.load(), 3) << "asked again after the hour, the file is read again";
}

}  // namespace
}  // namespace kr::lots
