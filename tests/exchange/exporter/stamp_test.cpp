// The stamp in the names of downloaded files: the local date and time to
// the minute, digits only but for one "-", so names sort in time order.
#include "exchange/exporter/stamp.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/clock.h"
#include "support/testing.h"

namespace kr::exporter {
namespace {

using namespace std::chrono_literals;
namespace t = kr::testing;

TEST(Stamp, IsTheLocalMinuteAsYYYYMMDDDashHHMM) {
  struct Case {
    clock::TimePoint at;
    const char* want;
  };
  const Case cases[] = {
      {t::local_noon(2026, 3, 5), "20260305-1200"},                  // month and day keep their zero
      {t::local_noon(2026, 3, 5) + 7min + 59s, "20260305-1207"},     // seconds are dropped, not rounded
      {t::local_noon(2026, 12, 31) + 11h + 59min, "20261231-2359"},  // the last minute of the year
      {t::local_noon(2027, 1, 1) - 12h, "20270101-0000"},            // midnight starts the day
  };
  for (const auto& c : cases) {
    clock::Pin pin(c.at);
    EXPECT_EQ(stamp(), c.want);
  }
}

TEST(Stamp, FollowsTheLocalClockNotUtc) {
  // 2026-07-01 03:30 UTC is still the evening before in New York (the
  // tests' time zone), four hours behind in summer.
  clock::Pin pin(t::at(1782876600));
  EXPECT_EQ(stamp(), "20260630-2330");
}

}  // namespace
}  // namespace kr::exporter
