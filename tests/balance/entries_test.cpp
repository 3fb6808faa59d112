// The owner's money entries and the "up to the day" condition, on a real
// SQLite file.
#include "balance/entries.h"

#include <gtest/gtest.h>

#include "support/money.h"

namespace balance = kr::balance;
using kr::Value;

namespace {

// Dates are passed as values and not as text, so a test can store a null, an empty text or a day
// in the same column.
class Entries : public kr::testing::RawBooks {
 protected:
  void entry(const std::string& kind, const Value& date, double amount) {
    add("money_entries", {{"kind", Value(kind)}, {"date", date}, {"amount", Value(amount)}});
  }
};

}  // namespace

// Spaces, tabs and line ends around the day are trimmed; the rest must be ten characters with both
// hyphens and name a day that exists. 2028-02-29 passes because 2028 is a leap year, and
// 2026-02-29 does not.
TEST(IsoDay, OnlyARealExtendedDayPasses) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {" 2026-12-31 ", "2026-12-31"},     {"\t2028-02-29\n", "2028-02-29"}, {"0001-01-01", "0001-01-01"},
      {"9999-12-31", "9999-12-31"},       {"2026-02-29", std::nullopt},     {"2026-13-01", std::nullopt},
      {"20261231", std::nullopt},         {"2026-W01-1", std::nullopt},     {"2026-1-5", std::nullopt},
      {"2026-01-5", std::nullopt},        {"0000-01-01", std::nullopt},     {"", std::nullopt},
      {"2026-12-31T00:00", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(balance::iso_day(text), want) << text;
}

// The column name is written into the SQL twice, but the day is bound once, so a caller adds
// exactly one argument per condition.
TEST(Upto, ColumnInBothPlacesAndTheDayOnce) {
  const balance::Upto u = balance::_upto("p.date", "2026-06-30");
  EXPECT_EQ(u.sql.str(), "(COALESCE(p.date, '') = '' OR p.date <= ?)");
  ASSERT_EQ(u.args.size(), 1u);
  EXPECT_EQ(u.args[0], Value("2026-06-30"));
}

// Null, empty text and 30 June pass and 1 July does not, which makes 3 of the 4 rows.
TEST_F(Entries, UptoLetsUndatedAndTheDayItselfThrough) {
  for (const Value& d : {Value(), Value(""), Value("2026-06-30"), Value("2026-07-01")})
    add("expenses", {{"date", d}, {"category", Value("Other")}, {"amount", Value(1.0)}});
  const balance::Upto u = balance::_upto("date", "2026-06-30");
  EXPECT_EQ(conn->execute(("SELECT COUNT(*) FROM expenses WHERE " + u.sql).text(), u.args).scalar(), Value(3));
}

TEST_F(Entries, SumsWindowsAndOrder) {
  entry("owner_in", Value("2026-03-31"), 200);
  entry("owner_in", Value("2026-04-01"), 500);
  entry("owner_in", Value("2026-06-30"), 25);
  entry("owner_in", Value("2026-07-01"), 1000);
  entry("owner_in", Value(""), 7);  // imported without a date: never counted
  entry("owner_in", Value(), 9);
  // The start is left out and the end is let in: 500 + 25. The 200 dated on the start itself
  // belongs to the time before.
  EXPECT_DOUBLE_EQ(balance::_sum(*conn, "owner_in", "2026-06-30", "2026-03-31"), 525.0);
  EXPECT_DOUBLE_EQ(balance::_sum(*conn, "owner_in", "2026-06-30"), 725.0);
  // A kind without rows sums to zero, not to a null or an error.
  EXPECT_DOUBLE_EQ(balance::_sum(*conn, "owner_out", "2026-06-30"), 0.0);
  EXPECT_TRUE(balance::_entries(*conn, "owner_out", "2026-06-30").empty());

  // Entered out of date order, so the order read back cannot be just the order of entry.
  entry("bank", Value("2026-05-01"), 10);
  entry("bank", Value("2026-04-01"), 20);
  entry("bank", Value("2026-05-01"), -30);
  const auto banks = balance::_entries(*conn, "bank", "2026-06-30");
  ASSERT_EQ(banks.size(), 3u);
  EXPECT_EQ(banks[0].amount, 20);
  EXPECT_EQ(banks[1].amount, 10);
  EXPECT_EQ(banks[2].amount, -30);  // the later of the same day last
  EXPECT_LT(banks[1].id, banks[2].id);
  // The amount stays a decimal number in the JSON, and columns never filled come out as null
  // instead of being dropped.
  EXPECT_EQ(banks[2].to_json().dump(), R"({"id":)" + std::to_string(banks[2].id) +
                                           R"(,"date":"2026-05-01","kind":"bank","amount":-30.0,"state":null,)"
                                           R"("notes":null,"created_at":null,"created_by":null})");
}
