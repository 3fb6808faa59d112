// One-time repairs of store orders brought in earlier, and the block of
// store repairs a launch runs.
#include "woo/repairs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backups/backups.h"
#include "core/log.h"
#include "db/db.h"
#include "intake_db.h"
#include "stores/woo.h"
#include "support/testing.h"
#include "woo/record.h"
#include "woo/try.h"

namespace {

namespace woo = kr::woo;
using kr::Value;
using State = woo::TryResult::State;

// Gives each test a database and a log file in a temporary directory, because some repairs report
// an order they couldn't redo only in the log and a test has to read it back.
class Repairs : public kr::testing::IntakeDb {
 protected:
  void SetUp() override {
    IntakeDb::SetUp();
    kr::log::setup(logs / "kestrum.log", false);
  }
  // Runs before the fixture's members are destroyed, so the log is shut down before the directory
  // holding its file goes.
  void TearDown() override { kr::log::shutdown(); }
  // Reads the link as it stands now. A repair can give a store order a new order id here, so a
  // test that needs the old one must take it beforehand.
  std::string oid_of(int64_t woo_id) {
    return one("SELECT order_id FROM woo_orders WHERE woo_id = ?", {Value(woo_id)}).text_or_empty();
  }
  // A store order of one vial of P.
  static Json small(int id) {
    Json w = order();
    w["id"] = id;
    w["line_items"] = js(R"([{"sku": "P", "name": "Peptide", "quantity": 1, "subtotal": "10"}])");
    return w;
  }
  // A flag that was never set and one set to null both read as empty text, so empty means the
  // repair has yet to run.
  std::string flag(const char* key) { return kr::db::get_meta(*conn, key).text_or_empty(); }
  std::string log_text() {
    std::ifstream in(logs / "kestrum.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  kr::testing::TempDir logs;
};

// An order counts as a past retry when it came in after an import of past orders and the store's
// record of it is no longer open. Such an order is removed and brought in again as a past one,
// under a new order id.
TEST_F(Repairs, PastRetriesAreMadeAgainAsPastOrdersOnce) {
  // A past order import at 10:00, then three orders a retry brought in open.
  ASSERT_EQ(woo::try_order(*conn, order(R"({"id": 1, "status": "completed"})"), true).state, State::Imported);
  conn->execute("UPDATE woo_orders SET imported_at = '2026-02-25T10:00:00' WHERE woo_id = 1");
  // Four orders, each with its own ending: 2 is made again, 3 lies in closed books, 4 is still
  // open in the store and 5 can't come in again.
  for (int id : {2, 3, 4, 5}) ASSERT_EQ(woo::try_order(*conn, small(id)).state, State::Imported);
  // A day after order 1's import. The times are written by hand, as the repair goes by which
  // import came first.
  conn->execute("UPDATE woo_orders SET imported_at = '2026-02-26T10:00:00' WHERE woo_id > 1");
  // Order 4 is left out, so its saved record keeps the open status it came in with.
  for (int id : {2, 3, 5}) {
    Json w = small(id);
    w["status"] = id == 3 ? "cancelled" : "completed";
    // No product has the SKU GONE, so bringing this order in again can't succeed and the repair
    // has to put everything back.
    if (id == 5) w["line_items"] = js(R"([{"sku": "GONE", "quantity": 1}])");
    // Only the saved store record changes. The order here stays as the retry made it, and that
    // mismatch is what the repair looks for.
    conn->execute("UPDATE woo_orders SET data = ? WHERE woo_id = ?", {Value(woo::_dump(w)), Value(id)});
  }
  // The day falls before the closing date of 2026-01-31 set next, which is what protects this
  // order.
  conn->execute("UPDATE orders SET order_date = '2026-01-10' WHERE order_id = ?", {Value(oid_of(3))});
  conn->execute("INSERT INTO meta (k, v) VALUES ('books_closed_through', '2026-01-31')");
  const std::string old2 = oid_of(2), old3 = oid_of(3), old5 = oid_of(5);
  // A payment added by hand on the order that can't be redone: it would be lost if the old order
  // were deleted before the new import was known to work and not restored.
  add("payments", {{"order_id", old5}, {"date", "2026-02-26"}, {"amount", 1}, {"method", "Cash"}});
  conn->commit();

  // The count is of orders taken up, not of orders replaced: 5 is in it although it ends as it
  // began.
  EXPECT_EQ(woo::repair_past_retries(*conn), 2) << "2 and 5: 3 is in closed books, 4 still open in the store";
  auto c = other();
  EXPECT_EQ(c->execute("SELECT COUNT(*) FROM orders WHERE order_id = ?", {Value(old2)}).scalar().as_int(), 0);
  const auto now2 = *c->execute(
                          "SELECT w.history, o.status FROM woo_orders w JOIN orders o ON o.order_id = w.order_id "
                          "WHERE w.woo_id = 2")
                         .fetchone();
  EXPECT_EQ(now2["history"].as_int(), 1);
  EXPECT_EQ(now2["status"].str(), "Delivered");
  EXPECT_EQ(oid_of(3), old3);
  EXPECT_EQ(oid_of(5), old5) << "an order that can't come in again is kept as it was";
  EXPECT_EQ(c->execute("SELECT COUNT(*) FROM payments WHERE order_id = ?", {Value(old5)}).scalar().as_int(), 2)
      << "its store payment and the one added here stay";
  EXPECT_EQ(c->execute("SELECT state FROM woo_orders WHERE woo_id = 5").scalar().str(), "imported");
  EXPECT_NE(log_text().find("was left as it was"), std::string::npos);
  EXPECT_FALSE(flag(woo::PAST_RETRIES_FLAG).empty());
  // One snapshot serves the whole run, though two orders were taken up, and its reason tells which
  // repair took it.
  const auto snaps = kr::backups::snapshot_paths();
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(kr::backups::reason(snaps[0]), woo::PAST_RETRIES_REASON);
  EXPECT_EQ(woo::repair_past_retries(*conn), 0) << "once per database";
}

// A run that finds nothing must still set its flag, or each launch would search again. The flag's
// value is the time of the run, and comparing it with the current time works because the clock
// stands still in the test.
TEST_F(Repairs, NothingToRepairStillSetsEachFlag) {
  EXPECT_EQ(woo::repair_past_retries(*conn), 0);
  EXPECT_TRUE(kr::backups::snapshot_paths().empty()) << "no past orders imported: no snapshot";
  EXPECT_EQ(woo::backfill_store_fees(*conn), 0);
  EXPECT_EQ(woo::backfill_coa_headers(*conn), 0);
  EXPECT_EQ(woo::backfill_telegram(*conn), 0);
  for (const char* f : {woo::PAST_RETRIES_FLAG, woo::FEES_FLAG, woo::COA_HEADERS_FLAG, woo::TELEGRAM_FLAG})
    EXPECT_EQ(flag(f), kr::clock::now_iso()) << f;
}

TEST_F(Repairs, FeesCoaHeadersAndHandlesAreBackfilledOnce) {
  const std::string coa_line = R"([{"sku": "P", "name": "Peptide", "quantity": 1, "subtotal": "10"},
                                   {"sku": "COA-1", "name": "Custom COA", "quantity": 1, "subtotal": "0"}])";
  Json bought = order(R"({"id": 1})");
  bought["line_items"] = js(coa_line);
  // The double space is deliberate: the client name is expected with a single one.
  bought["meta_data"] =
      js(R"([{"key": "coa_header", "value": "Ann  Lee Labs"}, {"key": "telegram", "value": "@ann_new"}])");
  // This order keeps its default lines, with no custom COA among them, so its header has no line
  // to go to and ends up in the order's notes.
  Json typed = order(R"({"id": 2})");
  typed["meta_data"] =
      js(R"([{"key": "coa_header", "value": "Typed only"}, {"key": "whatsapp", "value": "+15550100"}])");
  for (const Json& w : {bought, typed}) ASSERT_EQ(woo::try_order(*conn, w).state, State::Imported);
  // Makes order 1 the newer one by a day, since the handles are filled in with the newest order
  // going first.
  conn->execute("UPDATE woo_orders SET created = CASE woo_id WHEN 1 THEN '2026-02-21' ELSE '2026-02-20' END");
  // Clears what the import may have filled in, so the values found below can only come from the
  // backfills.
  conn->execute("UPDATE orders SET payment_fee = 0, payment_fee_label = NULL, notes = ''");
  conn->execute("UPDATE order_lines SET custom_coa = 0, coa_client = NULL");
  conn->execute("UPDATE customers SET telegram = NULL, whatsapp = NULL, discord = NULL");
  conn->commit();

  EXPECT_EQ(woo::backfill_store_fees(*conn), 2);
  EXPECT_EQ(
      one("SELECT COUNT(*) FROM orders WHERE payment_fee = 6 AND payment_fee_label = '6% Conversion Fee'").as_int(), 2);
  // Both orders have a header but only the one put on a line is counted. Order 2's goes into the
  // notes uncounted.
  EXPECT_EQ(woo::backfill_coa_headers(*conn), 1);
  EXPECT_EQ(table(*conn, "SELECT sku, custom_coa, coa_client FROM order_lines WHERE custom_coa = 1"),
            R"([["COA-1", 1, "Ann Lee Labs"]])");
  // The text is added after a line break even when the notes were empty, hence the leading one.
  EXPECT_EQ(one("SELECT notes FROM orders WHERE order_id = ?", {Value(oid_of(2))}).str(),
            "\nCOA header typed at checkout (no custom COA bought): Typed only");
  EXPECT_EQ(woo::backfill_telegram(*conn), 2) << "one field from each order, counted by rows changed";
  // Both handles must be on the same customer row. The leading % allows for whatever is stored
  // before the name or number.
  EXPECT_EQ(one("SELECT COUNT(*) FROM customers WHERE telegram LIKE '%ann_new' AND whatsapp LIKE '%15550100'").as_int(),
            1)
      << "the newer order's Telegram, the older one's WhatsApp";
  for (auto run : {woo::backfill_store_fees, woo::backfill_coa_headers, woo::backfill_telegram})
    EXPECT_EQ(run(*conn), 0);
}

TEST_F(Repairs, TheLaunchBlockRunsInOrderAndItsFirstErrorNamesTheStep) {
  std::vector<std::string> ran;
  auto& hooks = woo::repair_hooks();
  // The hooks are shared by the whole process, so they are copied here and put back at the end.
  // Left in place, they would write to this test's `ran` after it is gone.
  const auto before = hooks;
  hooks.baseline_store_customers = [&](kr::db::Connection&) -> int64_t {
    ran.push_back("baseline");
    return 0;
  };
  // Notes books_open as the step sees it: it is expected to be 1, so this step may write to orders
  // in closed books.
  hooks.backfill_packed = [&](kr::db::Connection& c) -> int64_t {
    ran.push_back("packed, unlocked " + std::to_string(c.books_open));
    return 0;
  };
  // The block isn't given this connection, so anything still uncommitted here would be out of its
  // sight.
  conn->commit();
  const auto counts = woo::run_startup_repairs();
  std::vector<std::string> names;
  for (const auto& [n, count] : counts) names.push_back(n);
  // The counts come back in the order the steps ran, so comparing the list as a whole checks the
  // order too. Moving a step means changing this list.
  EXPECT_EQ(names, (std::vector<std::string>{"fix_testing_products", "repair_past_retries", "baseline_store_customers",
                                             "review_old_links", "fix_kit_prices", "adopt_own_wordings",
                                             "fix_store_refunds", "retry_waiting", "backfill_telegram",
                                             "backfill_packed", "backfill_store_fees", "backfill_coa_headers"}));
  EXPECT_EQ(ran, (std::vector<std::string>{"baseline", "packed, unlocked 1"}));

  // Clears a flag that the first run set. If the block got as far as the fees step again, the flag
  // would be back.
  kr::db::set_meta(*conn, woo::FEES_FLAG, Value());
  conn->commit();
  hooks.review_old_links = [](kr::db::Connection&) -> int64_t { throw kr::Error("links can't be read"); };
  try {
    woo::run_startup_repairs();
    ADD_FAILURE() << "the block should fail";
  } catch (const woo::RepairFailed& e) {
    EXPECT_EQ(std::string(e.what()), "review_old_links failed (Error): links can't be read");
  }
  // The failing step is fourth and the fees step eleventh, so an empty flag shows that the block
  // stopped in between.
  EXPECT_TRUE(flag(woo::FEES_FLAG).empty()) << "the steps after the failing one are skipped";
  hooks = before;
}

}  // namespace
