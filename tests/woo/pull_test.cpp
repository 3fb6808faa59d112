// Tracking pulled for orders shipped from the store's side: what the order
// here gets, the flags, the looks counted, the store going quiet part-way,
// and one movement-log rebuild per pass.
#include "woo/pull.h"

#include <gtest/gtest.h>

#include "push_db.h"
#include "stores/rest.h"
#include "support/statements.h"
#include "vocab/vocab.h"

namespace {

namespace woo = kr::woo;
using kr::Map;
using kr::Value;

class Pull : public kr::testing::PushDb {
 protected:
  void SetUp() override {
    PushDb::SetUp();
    product("P");
  }
  // Order `oid` from store order `woo_id`, marked for a pull; the store
  // order's notes are `notes` (JSON list).
  void marked(int64_t woo_id, const std::string& notes = "[]", const Cols& row_more = {}, const Cols& order_more = {}) {
    // Each order id is "W-" and the store order's number, so marked(1) makes W-1 and its row can
    // be read back with row(1, ...). The order starts with no ship date, carrier or number unless
    // order_more gives one.
    const std::string oid = "W-" + std::to_string(woo_id);
    shop.add_order(woo_id, "completed", R"({"notes": )" + notes + "}");
    // The saved data holds nothing but the id, so a number can only come from what the store
    // answers, unless a test puts other data in row_more.
    order_from_store(oid, woo_id, order_more,
                     with({{"track_pending", Value(int64_t{1})},
                           {"track_tries", Value(int64_t{0})},
                           {"woo_status", Value("completed")},
                           {"data", Value(R"({"id": )" + std::to_string(woo_id) + "}")}},
                          row_more));
    add("order_lines", {{"order_id", Value(oid)}, {"sku", Value("P")}, {"quantity", Value(int64_t{1})}});
    conn->commit();
  }
  // The text is pasted into the JSON as it stands, so it must hold no quotes or backslashes.
  static std::string note(const std::string& text, const std::string& at = "2026-02-20T09:00:00") {
    return R"([{"note": ")" + text + R"(", "date_created": ")" + at + R"("}])";
  }
  std::string order(const std::string& oid) {
    return table(*conn, "SELECT carrier, tracking_number, ship_date FROM orders WHERE order_id = ?", {Value(oid)});
  }
  int64_t rebuilds(kr::testing::StatementCounter& c) {
    int64_t n = 0;
    // A rebuild is recognised by the exact text of its first delete; if that statement is
    // reworded, the count falls to 0 and the tests that expect 1 fail.
    for (const auto& t : c.texts()) n += t == "DELETE FROM movements WHERE source <> 'Manual'";
    return n;
  }
};

TEST_F(Pull, FoundTrackingIsWrittenOnTheOrderItsLinesTickedAndTheLogRebuiltOnce) {
  // The spaces inside the number are dropped when it is stored, and the ship date is the day part
  // of the note's own time.
  marked(1, note("Shipped via USPS, tracking number 9400 1000 0000 0000 0000 00"));
  // No carrier is named here, so UPS has to be worked out from the form of the number.
  marked(2, note("tracking: 1Z999AA10123456784", "2026-02-31T09:00:00"));  // not a real day
  marked(3, "[]", {}, {{"ship_date", Value("2026-02-10")}});               // already sent here
  kr::testing::StatementCounter statements(*conn, true);
  std::vector<std::string> problems;
  EXPECT_EQ(woo::pull_tracking(*conn, {}, &problems), (std::vector<std::string>{"W-1", "W-2"}));
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(order("W-1"), R"([["USPS", "9400100000000000000000", "2026-02-20"]])");
  EXPECT_EQ(order("W-2"), R"([["UPS", "1Z999AA10123456784", "2026-03-01"]])") << "today for a day that isn't one";
  EXPECT_EQ(rebuilds(statements), 1);
  // The pull stamps tracking_pulled_at and leaves shipped_pushed_at null, since nothing was told
  // to the store.
  EXPECT_EQ(row(1, "track_pending, tracking_pulled_at, shipped_pushed_at"),
            R"([[0, ")" + kr::clock::now_iso() + R"(", null]])");
  // The lines are ticked with the ship date from the note, not with the day of the pull.
  EXPECT_EQ(table(*conn, "SELECT packed_at, packed_by FROM order_lines WHERE order_id = 'W-1'"),
            R"([["2026-02-20", ")" + std::string(kr::vocab::PACKED_BY) + R"("]])");
  EXPECT_EQ(row(3, "track_pending"), "[[0]]");
  EXPECT_EQ(shop.count("GET", "/orders/3/notes"), 0u) << "the store isn't asked for an order sent here";
}

TEST_F(Pull, NothingFoundIsLookedAtFourTimesThenFlaggedAndANumberWithoutCarrierAtOnce) {
  marked(1);
  marked(2, note("tracking code ZZ12345678"));
  marked(3, "[]", {{"woo_status", Value("")}});
  // The first three passes each add one to track_tries and leave the flag set. The fourth clears
  // the flag and writes the message, while the count stays at 3.
  for (int look = 1; look <= 3; ++look) {
    EXPECT_TRUE(woo::pull_tracking(*conn).empty());
    EXPECT_EQ(row(1, "track_pending, track_tries, attention"), "[[1, " + std::to_string(look) + ", null]]");
  }
  // Row 2 was settled in the first pass: a number was found, so looking again would not help, and
  // the flag went off with the message naming it.
  EXPECT_EQ(
      row(2, "track_pending, attention"),
      R"([[0, "Shipped in the store with tracking ZZ12345678, but the carrier isn't clear: add it on the order"]])");
  EXPECT_TRUE(woo::pull_tracking(*conn).empty());
  EXPECT_EQ(row(1, "track_pending, track_tries, attention"),
            R"([[0, 3, "Completed in the store with no tracking number found: add it on the order if it was sent"]])");
  EXPECT_EQ(row(3, "attention"), row(1, "attention")) << "an empty status reads as completed";
  EXPECT_EQ(order("W-2"), "[[null, null, null]]");
}

TEST_F(Pull, ARefusalForOneRowIsAProblemAndTheOthersGoOn) {
  marked(1, note("tracking: 1Z999AA10123456784"));
  marked(2, note("tracking: 1Z999AA10123456785"));
  marked(3, "[]", {{"data", Value("not json")}});
  // One row uses up both refusals, because the keys are tried a second way before the row is given
  // up. The other row with a note then gets its answer, which leaves one order filled and one
  // problem.
  shop.fail("GET", "notes", 401, 2);  // the keys refused, header and query string
  std::vector<std::string> problems;
  const auto filled = woo::pull_tracking(*conn, {}, &problems);
  EXPECT_EQ(filled.size(), 1u);
  ASSERT_EQ(problems.size(), 1u);
  // The order in which the rows are visited isn't fixed by this test, so the refused row is
  // whichever of the two wasn't filled.
  const int64_t refused = filled[0] == "W-1" ? 2 : 1;
  // A refusal doesn't count as a look: the row stays marked and still has all its tries.
  EXPECT_EQ(row(refused, "track_pending, track_tries"), "[[1, 0]]");
  EXPECT_EQ(row(3, "track_tries"), "[[1]]") << "unreadable data is a look that found nothing";
}

TEST_F(Pull, AStoreGoneQuietEndsThePassAfterTheFilledOrdersAreRebuilt) {
  // The number is already in the saved data, so W-1 can be filled without the request that breaks
  // off below.
  marked(1, "[]", {{"data", Value(R"({"id": 1, "meta_data": [{"key": "_wc_shipment_tracking_items",
                              "value": [{"tracking_number": "1Z999AA10123456784"}]}]})")}});
  marked(2);
  marked(3);
  shop.fail("GET", "trackings", 0, 1);  // the answer breaks off part-way
  kr::testing::StatementCounter statements(*conn, true);
  std::vector<std::string> problems;
  EXPECT_THROW(woo::pull_tracking(*conn, {}, &problems), kr::stores::WooUnreachable);
  // An unreachable store is reported by the exception alone; the problems list is for refusals of
  // single rows.
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(rebuilds(statements), 1);
  // Reading through another connection shows that W-1 was committed before the exception left the
  // pass.
  auto c = other();
  EXPECT_EQ(table(*c, "SELECT carrier, tracking_number FROM orders WHERE order_id = 'W-1'"),
            R"([["UPS", "1Z999AA10123456784"]])");
  // Neither the row being asked about nor the one after it loses a look to the outage.
  EXPECT_EQ(table(*c, "SELECT woo_id, track_pending, track_tries FROM woo_orders WHERE woo_id > 1 ORDER BY woo_id"),
            "[[2, 1, 0], [3, 1, 0]]");
  EXPECT_FALSE(conn->in_transaction());
}

TEST_F(Pull, WithThePullOffNothingIsReadOrWritten) {
  marked(1, note("tracking: 1Z999AA10123456784"));
  Map s = settings_of();
  s.set("pull_tracking", Value(false));
  EXPECT_TRUE(woo::pull_tracking(*conn, s).empty());
  EXPECT_TRUE(shop.requests().empty());
  // The flag stays set, so the order is still waiting for a pull.
  EXPECT_EQ(row(1, "track_pending"), "[[1]]");
}

}  // namespace
