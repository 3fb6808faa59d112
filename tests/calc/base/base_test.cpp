// The frame the rules share: days in the future, date windows for a WHERE
// clause and the same day a year earlier.
#include "calc/base/base.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "support/testing.h"

namespace calc = kr::calc;
using kr::Value;

// With today pinned to 2026-03-10, tomorrow still counts as not in the future and 2026-03-12 is
// the first day that does, so the check leaves one day of slack.
TEST(Dates, FutureWindowsAndYearAgo) {
  kr::clock::Pin pin(kr::testing::local_noon(2026, 3, 10));
  for (const char* yes : {"2026-03-12", "2099-01-01"}) EXPECT_TRUE(calc::in_future(Value(yes))) << yes;
  for (const char* no : {"2026-03-11", "2026-03-10", "2026-13-01", "2026-02-30", "2026-1-5", " 2099-01-01",
                         "2099-01-01T10:00", "someday", ""})
    EXPECT_FALSE(calc::in_future(Value(no))) << no;
  EXPECT_FALSE(calc::in_future(Value()));
  // A bare number is refused, however large; a date has to arrive as text.
  EXPECT_FALSE(calc::in_future(Value(46300)));

  auto r = calc::_range("o.order_date", std::string("2025-01-01"), std::nullopt);
  EXPECT_EQ(r.sql, " AND o.order_date >= ?");
  EXPECT_EQ(r.args, kr::db::Params{Value("2025-01-01")});
  r = calc::_range("o.order_date", std::string("2025-01-01"), std::string("2025-03-31"));
  EXPECT_EQ(r.sql, " AND o.order_date >= ? AND o.order_date <= ?");
  EXPECT_EQ(r.args.size(), 2u);
  // An empty bound acts like a missing one: no SQL and no parameter.
  r = calc::_range("o.order_date", std::string(""), std::string(""));
  EXPECT_TRUE(r.sql.empty() && r.args.empty());

  // 2023 has no 29 February, so the day drops to the 28th.
  EXPECT_EQ(calc::_year_ago({2024, 2, 29}), (kr::clock::Day{2023, 2, 28}));
  EXPECT_EQ(calc::_year_ago({2025, 3, 1}), (kr::clock::Day{2024, 3, 1}));
}
