// Report periods through the developer tool (a window and its label, or all
// time for anything unreadable) and the periods the records hold; and what
// each payment method costs, on the real schema and on a file without the
// table.
#include "calc/reports/periods.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "calc/reports/books.h"
#include "core/json.h"
#include "support/money.h"

namespace calc = kr::calc;
using kr::Value;

namespace {

// Returns the raw output with its final newline, so the comparisons also hold the tool to its
// exact formatting.
std::string tool(const std::string& args) {
  auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev money " + args + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

}  // namespace

TEST(Periods, BoundsOfMonthsQuartersAndYears) {
  struct Case {
    std::string args, json;
  };
  const std::string all = R"({"start": null, "end": null, "label": "All-time"})";
  // The first eight are real periods, the rest fall back to all time. Years are taken from 1900 to
  // 2100, so 1899 and 2101 are refused, yet a month in 1850 is accepted. December 9999 is refused
  // although it is well formed, and a value after "all" is ignored.
  const Case cases[] = {
      {"month 2024-02", R"({"start": "2024-02-01", "end": "2024-02-29", "label": "February 2024"})"},
      {"month 2025-02", R"({"start": "2025-02-01", "end": "2025-02-28", "label": "February 2025"})"},
      {"month 2025-12", R"({"start": "2025-12-01", "end": "2025-12-31", "label": "December 2025"})"},
      {"month 1850-03", R"({"start": "1850-03-01", "end": "1850-03-31", "label": "March 1850"})"},
      {"quarter 2025-Q4", R"({"start": "2025-10-01", "end": "2025-12-31", "label": "Q4 2025"})"},
      {"quarter 2025-Q1", R"({"start": "2025-01-01", "end": "2025-03-31", "label": "Q1 2025"})"},
      {"year 2025", R"({"start": "2025-01-01", "end": "2025-12-31", "label": "2025"})"},
      {"year 2100", R"({"start": "2100-01-01", "end": "2100-12-31", "label": "2100"})"},
      {"month 2025-13", all},
      {"month 2025-00", all},
      {"quarter 2025-Q5", all},
      {"quarter 2025-Q0", all},
      {"quarter 2025-Q", all},
      {"month 9999-12", all},
      {"year 1899", all},
      {"year 2101", all},
      {"year twenty", all},
      {"month ''", all},
      {"month", all},
      {"all 2025", all},
      {"week 2025-01", all},
  };
  for (const Case& c : cases) EXPECT_EQ(tool("bounds " + c.args), c.json + "\n") << c.args;
}

TEST(Periods, MonthEnds) {
  // Leap years decide these: 2024 is one, 1900 is not because it divides by 100 but not by 400,
  // and 2000 is because it divides by 400. December checks the step over the end of a year.
  EXPECT_EQ(kr::clock::iso(calc::_month_end(2024, 2)), "2024-02-29");
  EXPECT_EQ(kr::clock::iso(calc::_month_end(1900, 2)), "1900-02-28");
  EXPECT_EQ(kr::clock::iso(calc::_month_end(2000, 2)), "2000-02-29");
  EXPECT_EQ(kr::clock::iso(calc::_month_end(2025, 12)), "2025-12-31");
}

using PeriodOptions = kr::testing::Books;

TEST_F(PeriodOptions, MonthsQuartersAndYearsOfOrderAndExpenseDatesNewestFirst) {
  // The tool opens the file in another process, so rows must be committed before each call.
  conn->commit();
  EXPECT_EQ(tool("periods '" + conn->path().string() + "'"), R"({"month": [], "quarter": [], "year": []})"
                                                             "\n");
  auto order = [&](const std::string& id, const Value& day, const std::string& status = "Delivered") {
    add("orders", {{"order_id", Value(id)}, {"order_date", day}, {"status", Value(status)}});
  };
  order("A", Value("2025-03-15"));
  // Cancelled, and the one record in October 2025: the month and Q4 2025 are offered because the
  // order's status does not matter here.
  order("B", Value("2025-10-02"), "Cancelled");
  order("C", Value("2024-12-31"));
  // From here to H no date may produce an option: two years outside 1900 to 2100, a month written
  // with one digit, an empty text and a NULL.
  order("D", Value("1899-05-01"));
  order("E", Value("2101-01-01"));
  order("F", Value("2025-9"));
  order("G", Value(""));
  order("H", Value());
  // Falls in the same month as order A, so March 2025 must be listed once and not twice.
  add("expenses", {{"date", Value("2025-03-02")}, {"category", Value("Other")}, {"amount", Value(1.0)}});
  // No order is dated in September, so this expense alone brings in that month and Q3 2025.
  add("expenses", {{"date", Value("2025-09-30")}, {"category", Value("Other")}, {"amount", Value(1.0)}});
  conn->commit();
  EXPECT_EQ(tool("periods '" + conn->path().string() + "'"),
            R"({"month": [["2025-10", "October 2025"], ["2025-09", "September 2025"], ["2025-03", "March 2025"], )"
            R"(["2024-12", "December 2024"]], "quarter": [["2025-Q4", "Q4 2025"], ["2025-Q3", "Q3 2025"], )"
            R"(["2025-Q1", "Q1 2025"], ["2024-Q4", "Q4 2024"]], "year": [["2025", "2025"], ["2024", "2024"]]})"
            "\n");
  // Every option goes back to period_bounds unchanged.
  const calc::PeriodOptions o = calc::period_options(*conn);
  ASSERT_EQ(o.quarter.size(), 4u);
  // Newest first, entry 1 is 2025-Q3, whose last day is September 30.
  EXPECT_EQ(calc::period_bounds("quarter", o.quarter[1].first).window.end, "2025-09-30");
  EXPECT_EQ(calc::period_bounds("month", o.month[0].first).label, "October 2025");
}

// ---- Payment-method costs ----

using MethodCosts = kr::testing::Books;

TEST_F(MethodCosts, ListedInLetterCaseBlindOrderWithTheirRawValues) {
  // A cost of 0 that was typed in has to stay 0.0 and not turn into null, which means that nothing
  // was set.
  add("payment_method_costs", {{"method", Value("zelle")}, {"cost_pct", Value(0)}});
  add("payment_method_costs",
      {{"method", Value("Card")}, {"cost_pct", Value(2.9)}, {"cost_flat", Value(0.3)}, {"surcharge_pct", Value(3)}});
  add("payment_method_costs", {{"method", Value("Apple Pay")}, {"surcharge_pct", Value(2.5)}});
  add("payment_method_costs", {{"method", Value(" Spaced ")}, {"surcharge_pct", Value(1)}});
  conn->commit();
  EXPECT_EQ(tool("method-costs '" + conn->path().string() + "'"),
            R"({" Spaced ": {"cost_pct": null, "cost_flat": null, "surcharge_pct": 1.0}, )"
            R"("Apple Pay": {"cost_pct": null, "cost_flat": null, "surcharge_pct": 2.5}, )"
            R"("Card": {"cost_pct": 2.9, "cost_flat": 0.3, "surcharge_pct": 3.0}, )"
            R"("zelle": {"cost_pct": 0.0, "cost_flat": null, "surcharge_pct": null}})"
            "\n");
  struct Case {
    Value method;
    double surcharge;
  };
  // Looked up by the trimmed name, whatever its case.
  const Case cases[] = {{Value(), 0},         {Value(""), 0},     {Value("   "), 0},
                        {Value(" Card "), 3}, {Value("card"), 3}, {Value("Apple Pay"), 2.5},
                        {Value("zelle"), 0},  {Value("Cash"), 0}, {Value("Spaced"), 0}};
  // Blanks are trimmed from the name asked for, not from the stored one, so neither "Spaced" nor
  // any padded form finds the row " Spaced ". An unknown method and one whose surcharge is NULL,
  // like zelle, both give 0.
  for (const Case& c : cases)
    EXPECT_EQ(calc::payment_surcharge(*conn, c.method.is_null() ? "" : c.method.str()), c.surcharge) << c.method.str();
  EXPECT_EQ(tool("method-costs '" + conn->path().string() + "' ' Apple Pay'"), "2.5\n");
}

TEST(MethodCostsOlderFile, NoTableMeansNothingSet) {
  kr::testing::DataDir dir;
  auto c = kr::db::Connection::open(dir.path() / "old.db");
  // A file with no costs table: both functions must answer with nothing set instead of failing.
  c->executescript("CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);");
  EXPECT_TRUE(calc::payment_method_costs(*c).empty());
  EXPECT_EQ(calc::payment_surcharge(*c, "Card"), 0);
}

TEST(MethodCostsBusyFile, ABusyDatabaseReachesTheCaller) {
  kr::testing::DataDir dir;
  const auto path = dir.path() / "busy.db";
  auto holder = kr::db::Connection::open(path);
  holder->executescript(
      "CREATE TABLE payment_method_costs (method TEXT PRIMARY KEY, cost_pct REAL, cost_flat REAL, "
      "surcharge_pct REAL);");
  // Holds the whole database, so that another connection cannot even read it.
  holder->execute("BEGIN EXCLUSIVE");
  auto c = kr::db::Connection::open(path);
  // Gives up after 20 milliseconds, so the test does not sit through a longer wait for the lock.
  sqlite3_busy_timeout(c->handle(), 20);
  // A locked file must not pass for one without the table: an empty answer here would silently
  // drop every surcharge.
  EXPECT_THROW(calc::payment_method_costs(*c), kr::db::OperationalError);
  EXPECT_THROW(calc::payment_surcharge(*c, "Card"), kr::db::OperationalError);
  holder->rollback();
}

TEST(MethodLabel, TrimmedWithItsCaseOrNotRecorded) {
  EXPECT_EQ(calc::_method_label(Value()), "Not recorded");
  EXPECT_EQ(calc::_method_label(Value("")), "Not recorded");
  EXPECT_EQ(calc::_method_label(Value(" \t ")), "Not recorded");
  // The case is kept, so "Zelle" and "zelle" stay two different labels.
  EXPECT_EQ(calc::_method_label(Value("  Zelle ")), "Zelle");
  EXPECT_EQ(calc::_method_label(Value("zelle")), "zelle");
}
