// Closing the books on the real views: what a closing keeps and when it
// refuses, reusing whole months on a later closing, accepting and opening,
// the drift of kept figures (changed through a connection without the
// guard), kept figures of an older rule, and the sentence for a change the
// guard refused.
#include "calc/reports/books.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "core/log.h"
#include "support/money.h"
#include "support/statements.h"

namespace calc = kr::calc;
using kr::Value;

namespace {

// Gives each test the same small set of books on the real views, under a clock pinned to noon on
// June 15, 2026: one lot worth 50 (ten vials at 5.00) and expenses of 100, 50 and 25 in January,
// February and March. A test calls close_books, then reads back the two meta rows it writes,
// books_closed_through for the day and books_closed_figures for the months as JSON. close_books
// leaves its transaction open, so a test commits before another connection or the developer tool
// reads the file. Drift below starts from the same books, already closed through March 31.
class Closing : public kr::testing::Books {
 protected:
  void SetUp() override {
    Books::SetUp();
    // The pinned day fixes both the "at" stamp in the kept figures and the last day a closing
    // accepts, so tests can compare whole strings and try June 15 against June 16.
    pin = std::make_unique<kr::clock::Pin>(kr::testing::local_noon(2026, 6, 15));
    add("products", {{"sku", Value("P1")}, {"product_name", Value("Product P1")}});
    // Ten vials at 5.00 each, in stock from January.
    add("lots", {{"lot_id", Value("L1")},
                 {"sku", Value("P1")},
                 {"vials_received", Value(10)},
                 {"vial_cost", Value(5.0)},
                 {"status", Value("Available")},
                 {"date_received", Value("2026-01-05")}});
    expense("2026-01-10", 100);
    expense("2026-02-05", 50);
    expense("2026-03-10", 25);
  }
  // The pin is released last, so the base class still tears down under the pinned day, and the
  // next test starts on its own clock.
  void TearDown() override {
    Books::TearDown();
    pin.reset();
  }
  void expense(const std::string& day, double amount) {
    add("expenses", {{"date", Value(day)}, {"category", Value("Other")}, {"amount", Value(amount)}});
  }
  Value meta_row(const std::string& key) { return one("SELECT v FROM meta WHERE k = ?", {Value(key)}); }
  // Text that does not parse fails the test here and gives a null JSON value, so the caller goes
  // on without reading an empty optional.
  nlohmann::ordered_json kept() {
    auto j = kr::json::parse(meta_row("books_closed_figures").str());
    EXPECT_TRUE(j);
    return j.value_or(nlohmann::ordered_json());
  }
  // The P&Ls a call works out, by the statement that opens each.
  template <class F>
  int pnls(F&& call) {
    // The counter is in place before the call, so it sees the statements the call runs. The count
    // rests on this piece of SQL turning up in one statement per P&L: if the P&L's opening query
    // is reworded, every count here drops to 0 and the search text has to follow.
    kr::testing::StatementCounter counter(*conn, true);
    call();
    int n = 0;
    for (const auto& sql : counter.texts())
      n += sql.find("SUM(CASE WHEN status = 'Cancelled' AND") != std::string::npos;
    return n;
  }
  // Changes a record the way an outside program would: no guard triggers.
  void outside(const std::string& sql) {
    // The second connection sees only committed rows and can't write while this one holds an open
    // write transaction, so whatever the test has pending is committed first.
    conn->commit();
    auto bare = kr::db::Connection::open(conn->path());
    bare->execute(sql);
    bare->commit();
  }
  std::unique_ptr<kr::clock::Pin> pin;
};

}  // namespace

// Each kept month is its first day, its last day and five figures, of which the third is operating
// expenses and the fourth net operating profit: January's 100 of expenses with no sales gives 100
// and -100. The last month stops at the closing day, so March runs from the 1st to the 15th and
// still holds the expense of the 10th. The stock is 10 vials at 5.00, or 50.
TEST_F(Closing, KeepsEveryMonthsFiguresAndTheStockInOneOpenTransaction) {
  ASSERT_EQ(calc::close_books(*conn, "2026-03-15"), std::nullopt);
  EXPECT_TRUE(conn->in_transaction()) << "the caller commits";
  EXPECT_EQ(meta_row("books_closed_through").str(), "2026-03-15");
  EXPECT_EQ(kr::json::dumps(kept()),
            R"({"through": "2026-03-15", "at": "2026-06-15T12:00:00", "months": [)"
            R"(["2026-01-01", "2026-01-31", [0.0, 0.0, 100.0, -100.0, 0.0]], )"
            R"(["2026-02-01", "2026-02-28", [0.0, 0.0, 50.0, -50.0, 0.0]], )"
            R"(["2026-03-01", "2026-03-15", [0.0, 0.0, 25.0, -25.0, 0.0]]], "rule": 2, "inventory": 50.0})");
  EXPECT_EQ(calc::books_closed(*conn), "2026-03-15");
  // Both rows were written in the open transaction, so rolling it back opens the books again. The
  // check before it read the closing day on the same connection, ahead of any commit.
  conn->rollback();
  EXPECT_EQ(calc::books_closed(*conn), std::nullopt);
}

TEST_F(Closing, ADayNotWrittenAsADayOrAfterTodayIsRefusedAndNothingWritten) {
  struct Case {
    std::string day, refusal;
  };
  // The first case has the right shape but names no real day. The next four are days written
  // another way: slashes, a month without its zero, a leading space, no dashes. The last is well
  // written but one day past the pinned today, so it gets the other refusal.
  const Case cases[] = {{"2025-02-30", calc::BOOKS_DAY_FORMAT}, {"31/12/2025", calc::BOOKS_DAY_FORMAT},
                        {"2026-3-01", calc::BOOKS_DAY_FORMAT},  {" 2026-03-01", calc::BOOKS_DAY_FORMAT},
                        {"20260301", calc::BOOKS_DAY_FORMAT},   {"2026-06-16", calc::BOOKS_DAY_AHEAD}};
  for (const Case& c : cases) {
    EXPECT_EQ(calc::close_books(*conn, c.day), c.refusal) << c.day;
    // Checked after each case, so a refusal that had already written one of its rows would be
    // pinned to the day that caused it.
    EXPECT_EQ(one("SELECT COUNT(*) FROM meta WHERE k LIKE 'books_closed%'").as_int(), 0) << c.day;
  }
  EXPECT_EQ(calc::close_books(*conn, "2026-06-15"), std::nullopt) << "today";
}

// The walk over the months starts at the earliest dated record. With none, or with the first on
// May 1 after a closing day of March 31, there is no month to keep, yet the closing goes through
// and its figures still carry the rule number.
TEST_F(Closing, NoDatedRecordsOrOnlyLaterOnesKeepNoMonths) {
  // The expenses and the lot both carry dates, so both tables are emptied to leave no dated
  // record.
  conn->execute("DELETE FROM expenses");
  conn->execute("DELETE FROM lots");
  ASSERT_EQ(calc::close_books(*conn, "2026-03-31"), std::nullopt);
  EXPECT_EQ(kept()["months"].size(), 0u);
  EXPECT_EQ(kept()["rule"], 2);
  expense("2026-05-01", 1);
  ASSERT_EQ(calc::close_books(*conn, "2026-03-31"), std::nullopt);
  EXPECT_EQ(kept()["months"].size(), 0u);
}

// The only record inside the closed span is from June 1985. Starting there would keep 57 months
// through February 1990; starting at January 1990 keeps two, the second cut at the closing day,
// and the 7 spent in 1985 is in neither.
TEST_F(Closing, TheWalkNeverStartsBeforeJanuary1990) {
  expense("1985-06-01", 7);
  ASSERT_EQ(calc::close_books(*conn, "1990-02-10"), std::nullopt);
  EXPECT_EQ(kr::json::dumps(kept()["months"]), R"([["1990-01-01", "1990-01-31", [0.0, 0.0, 0.0, 0.0, 0.0]], )"
                                               R"(["1990-02-01", "1990-02-10", [0.0, 0.0, 0.0, 0.0, 0.0]]])");
}

// A kept month is reused when it is whole and was kept under the current rule, so a later closing
// costs one P&L for each month not yet kept whole. Passing true as the last argument accepts the
// present figures instead: every month is worked out from the records as they now stand.
TEST_F(Closing, ALaterClosingWorksOutOnlyNewMonthsWhileAcceptingWorksOutAll) {
  ASSERT_EQ(calc::close_books(*conn, "2026-01-31"), std::nullopt);
  ASSERT_EQ(calc::close_books(*conn, "2026-02-15"), std::nullopt);
  // A part month is worked out again; whole months keep their kept figures
  // even when their records have changed since.
  conn->execute("UPDATE expenses SET amount = 999 WHERE date = '2026-01-10'");
  // January is whole and reused. February was kept only from the 1st to the 15th, so it is the one
  // P&L worked out here.
  int n = pnls([&] { ASSERT_EQ(calc::close_books(*conn, "2026-02-28"), std::nullopt); });
  EXPECT_EQ(n, 1);
  // January and February are both whole by now, which leaves March.
  n = pnls([&] { ASSERT_EQ(calc::close_books(*conn, "2026-03-31"), std::nullopt); });
  EXPECT_EQ(n, 1);
  // The indexes read the first month, its list of figures, then operating expenses. It is still
  // 100 although the record now says 999, which shows January was not worked out again.
  EXPECT_EQ(kept()["months"][0][2][2], 100.0);
  EXPECT_EQ(kept()["months"].size(), 3u);
  // Through an earlier day: the whole months up to it stay, the rest go.
  n = pnls([&] { ASSERT_EQ(calc::close_books(*conn, "2026-02-28"), std::nullopt); });
  EXPECT_EQ(n, 0);
  EXPECT_EQ(kept()["months"].size(), 2u);
  // Accepting through the same day works out January and February afresh, and the 999 now takes
  // the place of the 100.
  n = pnls([&] { ASSERT_EQ(calc::close_books(*conn, "2026-02-28", true), std::nullopt); });
  EXPECT_EQ(n, 2);
  EXPECT_EQ(kept()["months"][0][2][2], 999.0);
}

// The stored months are whole and end on the right days, and only their rule number, 1 where
// closings now write 2, keeps them from being reused. With reuse the closing to March 31 would
// take one P&L, for March; it takes three, and January's placeholder 1 becomes 100.
TEST_F(Closing, MonthsKeptUnderAnOlderRuleAreWorkedOutAgain) {
  conn->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('books_closed_through', '2026-02-28')");
  conn->execute(
      "INSERT OR REPLACE INTO meta (k, v) VALUES ('books_closed_figures', '{\"through\": \"2026-02-28\", "
      "\"months\": [[\"2026-01-01\", \"2026-01-31\", [1, 1, 1, 1, 1]], [\"2026-02-01\", \"2026-02-28\", "
      "[1, 1, 1, 1, 1]]], \"rule\": 1, \"inventory\": 50}')");
  EXPECT_EQ(pnls([&] { ASSERT_EQ(calc::close_books(*conn, "2026-03-31"), std::nullopt); }), 3);
  EXPECT_EQ(kept()["months"][0][2][2], 100.0);
  // Kept figures that are not JSON, or not of their shape, count as none.
  for (const char* bad : {"not json", "{\"through\": 5}", "{\"months\": [[1, 2, 3]], \"through\": \"x\"}", "NaN"}) {
    // Each round spoils the good figures written by the closing before it. The closing day's own
    // row is untouched, so the books still count as closed while there is nothing usable to
    // compare with.
    conn->execute("UPDATE meta SET v = ? WHERE k = 'books_closed_figures'", {Value(bad)});
    EXPECT_EQ(calc::books_drift(*conn, "2026-01-01", "2026-01-31"), std::nullopt) << bad;
    EXPECT_EQ(pnls([&] { ASSERT_EQ(calc::close_books(*conn, "2026-03-31"), std::nullopt); }), 3) << bad;
  }
}

TEST_F(Closing, AcceptingWhileTheBooksAreOpenIsRefusedAndOpeningRemovesBothRows) {
  EXPECT_EQ(calc::close_books(*conn, "", true), calc::BOOKS_NOTHING_TO_ACCEPT);
  EXPECT_EQ(calc::close_books(*conn, "2026-03-31", true), calc::BOOKS_NOTHING_TO_ACCEPT);
  EXPECT_EQ(one("SELECT COUNT(*) FROM meta WHERE k LIKE 'books_closed%'").as_int(), 0);
  // The tool runs as a process of its own, so the fixture's rows have to be committed before it
  // can see them.
  conn->commit();

  // Through the developer tool, which commits what goes through.
  const std::string tool = std::string(KR_BINARY_DIR) + "/kestrum-dev money ";
  const std::string db = " '" + conn->path().string() + "'";
  // Error output is joined to standard output, so the refusal is caught whichever of the two it is
  // printed on. A refusal ends with status 1 and its sentence on one line.
  auto r = kr::testing::run(tool + "accept" + db + " 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(calc::BOOKS_NOTHING_TO_ACCEPT) + "\n");
  r = kr::testing::run(tool + "close" + db + " 2026-13-01 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(calc::BOOKS_DAY_FORMAT) + "\n");
  r = kr::testing::run(tool + "close" + db + " 2026-03-31 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(one("SELECT COUNT(*) FROM meta WHERE k LIKE 'books_closed%'").as_int(), 2);
  // Accept takes no day on the command line: it keeps the closing day already stored, which the
  // next check reads back as March 31.
  r = kr::testing::run(tool + "accept" + db + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(meta_row("books_closed_through").str(), "2026-03-31");
  r = kr::testing::run(tool + "drift" + db + " 2026-01-01 2026-03-31 2>&1");
  EXPECT_EQ(r.out, "[]\n");
  // The marker at the front picks the sentence, here the one for a lot without a date. The text
  // after the colon does not show up in it, and the day comes from the stored closing.
  r = kr::testing::run(tool + "books-message" + db + " 'BOOKS_CLOSED UNDATED: x' 2>&1");
  EXPECT_EQ(r.out,
            "Enter the day this lot came in: while the books are closed through Mar 31, 2026, a lot with no date "
            "would change the cost of sales already in them.\n");
  r = kr::testing::run(tool + "open" + db + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(one("SELECT COUNT(*) FROM meta WHERE k LIKE 'books_closed%'").as_int(), 0);
}

// ---- Drift ----

class Drift : public Closing {
 protected:
  // A failed closing stops here, and the test body is then not run. The commit leaves no
  // transaction open, so a test can tell whether books_drift left one behind.
  void SetUp() override {
    Closing::SetUp();
    ASSERT_EQ(calc::close_books(*conn, "2026-03-31"), std::nullopt);
    conn->commit();
  }
  // An empty list means the period was compared and nothing moved. No answer at all means there
  // was nothing to compare with, and that fails the test here, so the two can't be mistaken for
  // each other.
  std::vector<std::string> labels(const std::string& start, const std::string& end) {
    auto rows = calc::books_drift(*conn, start, end);
    EXPECT_TRUE(rows) << start << ".." << end;
    std::vector<std::string> out;
    for (const auto& r : rows.value_or(std::vector<calc::DriftRow>{})) out.push_back(r.label);
    return out;
  }
};

// Moving the expense from 100 to 100.01 also moves the profit from -100 to -100.01, so one change
// gives two rows. Over January to March the kept months add up to 175 against 175.01 now, and the
// same two rows are reported.
TEST_F(Drift, AFigureMovedByACentIsReportedWithItsKeptAndCurrentValues) {
  EXPECT_EQ(labels("2026-01-01", "2026-01-31"), std::vector<std::string>{});
  outside("UPDATE expenses SET amount = 100.004 WHERE date = '2026-01-10'");
  EXPECT_EQ(labels("2026-01-01", "2026-01-31"), std::vector<std::string>{}) << "below a cent";
  outside("UPDATE expenses SET amount = 100.01 WHERE date = '2026-01-10'");
  auto rows = calc::books_drift(*conn, "2026-01-01", "2026-01-31");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].label, "Operating expenses");
  EXPECT_EQ((*rows)[0].kept, 100.0);
  EXPECT_EQ((*rows)[0].now, 100.01);
  EXPECT_EQ((*rows)[1].label, "Net operating profit");
  // The caller's own P&L of the period is used as the current figures.
  calc::Pnl p = calc::pnl(*conn, {"2026-01-01", "2026-01-31"});
  // The P&L passed in is set back to the kept 100 and -100 while the records still say 100.01. No
  // rows come back, so the figures were taken from it and not worked out again.
  p.total_opex = 100;
  p.net_operating_profit = -100;
  EXPECT_EQ(calc::books_drift(*conn, "2026-01-01", "2026-01-31", &p)->size(), 0u);
  // A year holding the month sums its kept months.
  EXPECT_EQ(labels("2026-01-01", "2026-03-31"),
            (std::vector<std::string>{"Operating expenses", "Net operating profit"}));
}

// A closing keeps one stock value, that of the closing day, so a period ending in February has
// none to compare with. Ten vials at 6 are worth 60 against the kept 50. None were sold, so the
// cost of sales stays put and stock is the only row.
TEST_F(Drift, TheStockRowOnlyForPeriodsEndingInTheClosingMonth) {
  outside("UPDATE lots SET vial_cost = 6 WHERE lot_id = 'L1'");
  const std::string stock = "Inventory at the end of Mar 31, 2026";
  EXPECT_EQ(labels("2026-03-01", "2026-03-31"), std::vector<std::string>{stock});
  EXPECT_EQ(labels("2026-01-01", "2026-03-31"), std::vector<std::string>{stock});
  EXPECT_EQ(labels("2026-02-01", "2026-02-28"), std::vector<std::string>{});
  auto rows = calc::books_drift(*conn, "2026-03-01", "2026-03-31");
  EXPECT_EQ(rows->at(0).kept, 50.0);
  EXPECT_EQ(rows->at(0).now, 60.0);
}

TEST_F(Drift, PeriodsPastTheClosingDayAllTimeAndOpenBooksGiveNone) {
  EXPECT_EQ(calc::books_drift(*conn, "2026-03-01", "2026-04-30"), std::nullopt);
  EXPECT_EQ(calc::books_drift(*conn, "", "2026-03-31"), std::nullopt);
  EXPECT_EQ(calc::books_drift(*conn, "", ""), std::nullopt);
  // An empty day opens the books, after which even a month that was closed before gives no answer.
  ASSERT_EQ(calc::close_books(*conn, ""), std::nullopt);
  EXPECT_EQ(calc::books_drift(*conn, "2026-01-01", "2026-01-31"), std::nullopt);
}

// Figures with no rule number count as older ones. Comparing with the planted 1s would report a
// drift that no record caused, so books_drift first works the months out again under the present
// rule and commits them itself.
TEST_F(Drift, OlderRuleFiguresAreKeptAgainAndCommittedOnTheFirstQuestion) {
  auto old = kept();
  old.erase("rule");
  old["months"][0][2] = {1, 1, 1, 1, 1};
  conn->execute("UPDATE meta SET v = ? WHERE k = 'books_closed_figures'", {Value(kr::json::dumps(old))});
  conn->commit();
  EXPECT_EQ(labels("2026-01-01", "2026-01-31"), std::vector<std::string>{});
  EXPECT_FALSE(conn->in_transaction());
  // A second connection reads only what was committed, so finding rule 2 and the 100 here proves
  // the new figures are in the file.
  auto other = kr::db::Connection::open(conn->path());
  auto j = kr::json::parse(other->execute("SELECT v FROM meta WHERE k = 'books_closed_figures'").scalar().str());
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["rule"], 2);
  EXPECT_EQ((*j)["months"][0][2][2], 100.0);
}

// Keeping the figures again means closing through March 31, which is refused while today is March
// 20. The stored text then stays as it was, letter for letter, no transaction is left open, and
// the refusal goes to the log as the reason.
TEST_F(Drift, OlderRuleFiguresWithTheClockSetBackGiveNoneAndOneWarning) {
  auto old = kept();
  old["rule"] = 1;
  const std::string stored = kr::json::dumps(old);
  conn->execute("UPDATE meta SET v = ? WHERE k = 'books_closed_figures'", {Value(stored)});
  conn->commit();
  // This pin lies over the fixture's own and goes at the end of the test body, before TearDown
  // releases the other.
  kr::clock::Pin back(kr::testing::local_noon(2026, 3, 20));
  const auto log_file = data.path() / "drift.log";
  kr::log::setup(log_file, false);
  EXPECT_EQ(calc::books_drift(*conn, "2026-01-01", "2026-01-31"), std::nullopt);
  // The log is shut down before the file is read, so that the warning has been written out by
  // then.
  kr::log::shutdown();
  EXPECT_EQ(meta_row("books_closed_figures").str(), stored);
  EXPECT_FALSE(conn->in_transaction());
  std::ifstream in(log_file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
  EXPECT_NE(log.find(calc::BOOKS_DAY_AHEAD), std::string::npos) << log;
}

// ---- The sentence for a refused change ----

TEST_F(Closing, TheGuardsRefusalBecomesTheSentenceWithTheLongDay) {
  // With the books open there is no day to name, so "a date" stands in both places where the
  // closing day would go.
  const std::string open_text = calc::books_message(*conn, "BOOKS_CLOSED: dated on or before");
  EXPECT_EQ(open_text,
            "The books are closed through a date, so a record dated on or before then can't be added, changed or "
            "deleted. To change one, open the books again at the bottom of the P&L page; something new can be "
            "dated after a date.");
  ASSERT_EQ(calc::close_books(*conn, "2026-03-31"), std::nullopt);
  conn->commit();
  open_books.reset();  // the guard triggers now refuse dated changes
  std::string err;
  try {
    expense("2026-03-10", 5);
  } catch (const kr::db::IntegrityError& e) {
    err = e.what();
  }
  // An expense that went through would leave err empty and stop the test here. The marker in the
  // database's own error text is what books_message goes by to choose the sentence.
  ASSERT_NE(err.find(kr::db::BOOKS_CLOSED), std::string::npos) << err;
  EXPECT_EQ(calc::books_message(*conn, err),
            "The books are closed through Mar 31, 2026, so a record dated on or before then can't be added, changed "
            "or deleted. To change one, open the books again at the bottom of the P&L page; something new can be "
            "dated after Mar 31, 2026.");
  // Cleared so that the first refusal can't stand in for the second if the undated lot goes
  // through.
  err.clear();
  try {
    add("lots", {{"lot_id", Value("L2")}, {"sku", Value("P1")}, {"status", Value("Available")}});
  } catch (const kr::db::IntegrityError& e) {
    err = e.what();
  }
  ASSERT_NE(err.find(kr::db::BOOKS_UNDATED), std::string::npos) << err;
  EXPECT_EQ(calc::books_message(*conn, err),
            "Enter the day this lot came in: while the books are closed through Mar 31, 2026, a lot with no date "
            "would change the cost of sales already in them.");
}

TEST(LongDate, EnglishMonthAbbreviationDayWithoutZeroAndYear) {
  EXPECT_EQ(calc::_longdate("2026-10-05"), "Oct 5, 2026");
  EXPECT_EQ(calc::_longdate("2025-12-01"), "Dec 1, 2025");
  EXPECT_EQ(calc::_longdate("2024-02-29"), "Feb 29, 2024");
}
