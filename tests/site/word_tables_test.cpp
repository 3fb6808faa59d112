// Status words, the Exceptions page's checks and certificate labels.
#include <gtest/gtest.h>

#include <algorithm>

#include "calc/base/vocab.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/db.h"
#include "site/tables.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"
#include "wording/wording.h"

namespace w = kr::site;
using kr::Value;

TEST(WordTables, StatusWords) {
  EXPECT_EQ(w::STATUS_CHOICES(), (w::Words{"Pending", "Shipped", "Delivered", "Cancelled", "Refunded"}));
  // These are capitalised while LOT_PROBLEM_WORDS has lower-case keys, so each is lowered before
  // the lookup: "Recalled" is found as "recalled".
  EXPECT_EQ(w::CANT_SELL(), (w::Words{"Recalled", "Quarantine", "Hold", "Disposed", "Expired"}));
  // Each status nothing may be sold from has its word for the stock check.
  for (const auto& s : w::CANT_SELL()) EXPECT_NE(w::lookup(w::LOT_PROBLEM_WORDS(), kr::text::lower(s)), nullptr) << s;
  EXPECT_EQ(*w::lookup(w::COA_FLAG_LABEL(), "Unresolved"), "Query unresolved");
  EXPECT_EQ(w::ATTENTION_LABEL().size(), 8u);
  EXPECT_EQ(*w::lookup(w::ATTENTION_LABEL(), "presale"), "Pre-sale not in yet");
  EXPECT_EQ(w::SUPPLIER_CLAIM_STATUSES().size(), 6u);
  EXPECT_EQ(w::SUPPLIER_CLAIM_STATUSES().back(), "Dropped");
}

TEST(WordTables, ExceptionChecksInDisplayOrderUnderTheirSeverities) {
  const auto& checks = w::EXCEPTION_CHECKS();
  ASSERT_EQ(checks.size(), 22u);
  EXPECT_EQ(checks.front().key, "negative_inventory");
  EXPECT_EQ(checks[15].key, "undated_lots");
  // This check carries none for both texts, which is not the same as the empty string that the
  // "action" severity has for its note.
  EXPECT_TRUE(checks[15].title.is_none());
  EXPECT_TRUE(checks[15].explanation.is_none());
  EXPECT_EQ(checks.back().key, "short_lines_historical");

  std::vector<std::string> severities;
  for (const auto& s : w::EXCEPTION_SEVERITIES()) severities.push_back(s.key);
  EXPECT_EQ(severities, (std::vector<std::string>{"blocking", "action", "review"}));
  EXPECT_EQ(w::EXCEPTION_SEVERITIES()[1].note, "");
  // The checks come grouped: every blocking one, then action, then review.
  size_t at = 0;
  std::vector<size_t> counts;
  // The position is never reset, so each severity takes the run that starts where the one before
  // stopped. A check out of its group halts the scan, leaving the position short of the table's
  // end. In order, the runs are 6 + 13 + 3 = 22.
  for (const auto& s : severities) {
    size_t n = 0;
    while (at < checks.size() && checks[at].severity == s) ++at, ++n;
    counts.push_back(n);
  }
  EXPECT_EQ(at, checks.size());
  EXPECT_EQ(counts, (std::vector<size_t>{6, 13, 3}));
}

// The badge's list is kept in calc, apart from the page's table, so a new blocking or action check
// must be added to both. Only membership matters: both lists are sorted before they are compared,
// and 6 + 13 = 19 keys are expected.
TEST(WordTables, TheBadgeCountsTheBlockingAndActionChecks) {
  std::vector<std::string> counted;
  for (const auto& c : w::EXCEPTION_CHECKS())
    if (c.severity != "review") counted.push_back(c.key);
  std::vector<std::string> actionable(kr::calc::ACTIONABLE_EXCEPTIONS.begin(), kr::calc::ACTIONABLE_EXCEPTIONS.end());
  std::sort(counted.begin(), counted.end());
  std::sort(actionable.begin(), actionable.end());
  EXPECT_EQ(counted, actionable);
}

TEST(WordTables, CountWordTextsFollowTheBusiness) {
  kr::testing::DataDir data;
  auto conn = kr::upgrade::init_db();
  // Both are references into the tables, held while the word changes. The same Value gives a new
  // text later, so the wording is worked out when str() is called, and a string saved early would
  // keep the old word.
  const Value& title = w::EXCEPTION_CHECKS()[9].title;
  const Value& received = *w::lookup(w::LOT_NOT_NEGATIVE(), "vials_received");
  // No request scope is open yet, so the texts use the default word, "vial".
  EXPECT_EQ(title.str(), "Sold Out Lots Still Holding Vials");
  EXPECT_EQ(received.str(), "Vials received");
  // Only the singular is stored; the plural and the capital in "Units" are worked out from it.
  kr::db::set_meta(*conn, "count_word", "unit");
  conn->commit();
  {
    // Inside this scope the texts take their word from the connection the callback returns. The
    // block ends the scope before the connection goes away.
    kr::wording::RequestScope request([&]() -> kr::db::Connection& { return *conn; });
    EXPECT_EQ(title.str(), "Sold Out Lots Still Holding Units");
    EXPECT_EQ(w::EXCEPTION_CHECKS()[9].explanation.str(),
              "Marked Sold Out, so the units they still hold can't be picked for orders.");
    // Sixteen characters are "More units left " with its last space, enough to show the word in
    // the middle of a sentence.
    EXPECT_EQ(w::EXCEPTION_CHECKS()[0].explanation.str().substr(0, 16), "More units left ");
    EXPECT_EQ(received.str(), "Units received");
    // A label without the count word reads the same whatever the business calls its units.
    EXPECT_EQ(w::lookup(w::LOT_NOT_NEGATIVE(), "testing_fee_override")->str(), "Testing fee");
  }
}

TEST(WordTables, FieldsMadeFromTheDatabaseVocabulary) {
  EXPECT_EQ(w::COST_UNIT_KEYS(), (std::set<std::string>{"kit", "vial"}));
  std::vector<std::string> fields;
  // The fields are compared in table order, so moving one fails as surely as dropping one.
  for (const auto& [k, v] : w::LOT_NOT_NEGATIVE()) fields.push_back(k);
  EXPECT_EQ(fields, (std::vector<std::string>{"vial_cost", "shipping_and_fees", "vials_received",
                                              "prior_depletion_vials", "vials_reserved", "test_vials_override",
                                              "testing_fee_override", "writeoff_vials_override"}));

  const auto& labels = w::COA_LABELS();
  // The size is asserted first because the checks below index up to 13.
  ASSERT_EQ(labels.size(), 14u);
  EXPECT_EQ(labels[5], (std::pair<std::string, std::string>{"flag_status", "Query with lab"}));
  EXPECT_EQ(labels[6], (std::pair<std::string, std::string>{"endotoxin_value", "Endotoxin"}));
  EXPECT_EQ(labels[9], (std::pair<std::string, std::string>{"heavy_metals_value", "Heavy metals"}));
  EXPECT_EQ(labels[10], (std::pair<std::string, std::string>{"endotoxin_result", "Endotoxin result"}));
  EXPECT_EQ(labels[13], (std::pair<std::string, std::string>{"heavy_metals_result", "Heavy metals result"}));
  ASSERT_EQ(w::COA_ADD_SHOWN().size(), 14u);
  EXPECT_EQ(w::COA_ADD_SHOWN().back(), (std::pair<std::string, std::string>{"lab_name", "Lab"}));
}

// A bare in-memory table with the two columns the query uses is enough, as the condition is tested
// on its own.
TEST(WordTables, NotShippedCountsNullAndEmptyAlike) {
  auto conn = kr::db::Connection::open_memory();
  kr::db::Connection& c = *conn;
  c.execute("CREATE TABLE orders (order_id TEXT, ship_date TEXT)");
  // In SQL a comparison with NULL is never true, so testing for '' alone would miss order 'a', and
  // testing for NULL alone would miss 'b'.
  c.execute("INSERT INTO orders VALUES ('a', NULL), ('b', ''), ('c', '2026-11-18')");
  auto rows =
      c.execute(std::string("SELECT order_id FROM orders WHERE ") + w::NOT_SHIPPED + " ORDER BY order_id").fetchall();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], Value("a"));
  EXPECT_EQ(rows[1][0], Value("b"));
}
