// The program's day and moment: local wall-clock text, cut to the second,
// across midnight and both daylight-saving changes.
#include "core/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "support/testing.h"

using namespace std::chrono;

namespace {

// An instant given in UTC, to the millisecond.
kr::clock::TimePoint utc(int y, unsigned m, unsigned d, int h, int min, int s, int ms = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s} + milliseconds{ms};
}

TEST(TodayAndNow, LocalTextCutToTheSecond) {
  struct Case {
    kr::clock::TimePoint at;
    const char* day;
    const char* moment;
  };
  const Case cases[] = {
      // Just before and just after local midnight (UTC-5 in winter).
      {utc(2026, 1, 16, 4, 59, 59, 999), "2026-01-15", "2026-01-15T23:59:59"},
      {utc(2026, 1, 16, 5, 0, 0), "2026-01-16", "2026-01-16T00:00:00"},
      // The fraction is dropped, never rounded up.
      {utc(2026, 1, 16, 14, 5, 3, 999), "2026-01-16", "2026-01-16T09:05:03"},
      // A whole minute still carries its seconds.
      {utc(2026, 7, 1, 16, 0, 0), "2026-07-01", "2026-07-01T12:00:00"},
      // Clocks go back: the repeated hour is written with the same texts.
      {utc(2026, 11, 1, 5, 30, 0), "2026-11-01", "2026-11-01T01:30:00"},
      {utc(2026, 11, 1, 6, 30, 0), "2026-11-01", "2026-11-01T01:30:00"},
      // Clocks go forward: 01:59:59 is followed by 03:00:00.
      {utc(2026, 3, 8, 6, 59, 59), "2026-03-08", "2026-03-08T01:59:59"},
      {utc(2026, 3, 8, 7, 0, 0), "2026-03-08", "2026-03-08T03:00:00"},
  };
  {
    kr::testing::EnvVar tz("TZ", "America/New_York");
    tzset();
    for (const auto& c : cases) {
      kr::clock::Pin pin(c.at);
      EXPECT_EQ(kr::clock::today(), c.day);
      EXPECT_EQ(kr::clock::now_iso(), c.moment);
      EXPECT_EQ(kr::clock::now_iso().substr(0, 10), kr::clock::today());
    }
  }
  // Text order is time order; a moment sorts after its own day.
  EXPECT_LT(std::string("2026-03-01"), std::string("2026-03-01T00:00:00"));
  tzset();
}

TEST(TodayAndNow, ReadsTheClockAfreshEachCall) {
  std::string first;
  {
    kr::clock::Pin pin(utc(2026, 1, 16, 17, 0, 0));
    first = kr::clock::now_iso();
  }
  kr::clock::Pin later(utc(2026, 1, 16, 17, 0, 1));
  EXPECT_NE(kr::clock::now_iso(), first);
}

}  // namespace
