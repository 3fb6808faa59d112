// kestrum-dev ezformz over kept EZFormz orders, as an operator checks them:
// placing times, a submission's day in the account's zone, a row kept and
// refreshed, stock waits, news and a payment made there.
#include <gtest/gtest.h>

#include "core/json.h"
#include "exchange/forms/picks.h"
#include "orders_db.h"

namespace {

namespace ez = kr::ezformz;
using kr::Value;
using Json = nlohmann::ordered_json;

class EzDevOrders : public kr::testing::EzOrders {
 protected:
  // The verb's output, its exit status checked; `env` goes before it.
  std::string dev(const std::string& args, int status = 0, const std::string& env = "") {
    // The verb runs in a process of its own and sees only what is committed.
    conn->commit();
    // env stands directly before the command in the shell line, so it needs a blank at its end, as
    // in "TZ=Asia/Tokyo ".
    auto r = kr::testing::run(env + std::string(KR_BINARY_DIR) + "/kestrum-dev ezformz " + args + " 2>&1");
    EXPECT_EQ(r.status, status) << args << "\n" << r.out;
    return r.out;
  }
  Json dev_json(const std::string& args, int status = 0, const std::string& env = "") {
    const std::string out = dev(args, status, env);
    auto j = kr::json::parse(out);
    // Records the failure with the raw output, then lets the test go on with a null value.
    EXPECT_TRUE(j) << out;
    return j ? *j : Json();
  }
  std::string dir() { return "'" + conn->path().parent_path().string() + "'"; }
  // The order written to a file; its quoted path.
  std::string file(const Json& o, const std::string& name = "order.json") {
    // A second file under the same name replaces the first, so a test that needs both passes a
    // name.
    const auto path = data.path() / name;
    kr::testing::write_file(path, kr::json::dumps(o));
    return "'" + path.string() + "'";
  }
};

TEST_F(EzDevOrders, CreatedGivesThePlacingTimeOrZero) {
  // The tests' zone is America/New_York (EDT in May).
  const std::vector<std::pair<std::string, double>> cases = {
      {"1700000000", 1.7e9},
      {"1700000000000", 1.7e9},
      {"'\"1700000000000\"'", 1.7e9},
      {"1000000000000", 1e12},
      {"2024-05-01T12:00:00Z", 1714564800},
      {"2024-05-01T14:00:00+02:00", 1714564800},
      {"2024-05-01T08:00:00", 1714564800},
      {"2024-05-01", 1714536000},
      {"null", 0},
      {"soon", 0},
      {"nan", 0},
      {"inf", 0},
      {"0x10", 0},
      {"1" + std::string(400, '0'), 0},
  };
  // A number above 1e12 is taken as milliseconds: 1700000000000 becomes 1.7e9, while 1e12 itself
  // stays as it is. A time without a zone is local, so 08:00 in New York in May is 12:00 UTC, and
  // a bare date is local midnight, 04:00 UTC. Words, nan, inf, hex and a number too big for a
  // double give 0.
  for (const auto& [value, want] : cases)
    EXPECT_DOUBLE_EQ(dev_json("created " + dir() + " " + value).get<double>(), want) << value;
}

TEST_F(EzDevOrders, FormOfGivesTheDayInTheAccountsZoneElseThisComputers) {
  // 2024-05-02 03:00 UTC: the evening before on the US Pacific coast.
  const std::string early = file(order("5", R"({"created_at": 1714618800})"));
  store(js(R"({"timezone": "America/Los_Angeles"})"));
  // The zones are chosen to disagree: at that moment it is 20:00 on May 1 in Los Angeles and noon
  // on May 2 in Tokyo, so the date shows which one was used.
  EXPECT_EQ(dev_json("form-of " + dir() + " " + early, 0, "TZ=Asia/Tokyo ")["submission"]["date"], "2024-05-01");
  store(js(R"({"timezone": "Mars/Olympus"})"));
  EXPECT_EQ(dev_json("form-of " + dir() + " " + early, 0, "TZ=Asia/Tokyo ")["submission"]["date"], "2024-05-02")
      << "a zone this computer doesn't know: its own clock";
  // Without an id the verb fails with status 1 and a plain message, not with JSON, hence dev and
  // not dev_json.
  Json no_id = order("5");
  no_id.erase("id");
  EXPECT_EQ(dev("form-of " + dir() + " " + file(no_id), 1), "EZFormz sent an order without an id\n");
}

TEST_F(EzDevOrders, KeepWritesTheRowAndTheCallersColumns) {
  const std::string o = file(order("5", R"({"updated_at": "s1"})"));
  Json r = dev_json("keep " + dir() + " " + o + " --col state=imported --col order_id=O-1 --col history=1");
  EXPECT_EQ(r["ez_id"], "5");
  EXPECT_EQ(r["state"], "imported");
  EXPECT_EQ(r["history"], 1);
  EXPECT_EQ(r["customer"], "Ann Buyer");
  // A second keep of the same order updates its row. order_id isn't given this time and must keep
  // its O-1, so columns that aren't named are left alone.
  r = dev_json("keep " + dir() + " " + o + " --col state=skipped --col 'problem=cancelled on EZFormz'");
  EXPECT_EQ(r["state"], "skipped");
  EXPECT_EQ(r["problem"], "cancelled on EZFormz");
  EXPECT_EQ(r["order_id"], "O-1");
  EXPECT_EQ(dev_json("row " + dir() + " 5")["problem"], "cancelled on EZFormz");
  // A row that isn't kept prints null and still counts as success.
  EXPECT_EQ(dev_json("row " + dir() + " 6"), Json());
  // A column name can't be bound as a value in SQL, so one that the table doesn't have is refused
  // by name before it could become part of a statement.
  EXPECT_EQ(dev("keep " + dir() + " " + o + " --col 'state; DROP TABLE orders=x'", 1),
            "ezformz_orders has no column state; DROP TABLE orders\n");
  Json no_id = order("5");
  // An id that is there but null is treated as missing.
  no_id["id"] = nullptr;
  EXPECT_EQ(dev("seen " + dir() + " " + file(no_id), 1), "EZFormz's order has no 'id'\n");

  // The stamp is equal to the kept one, s1, and that settles it: the total differs, but the order
  // still counts as unchanged.
  EXPECT_EQ(dev("unchanged " + dir() + " 5 " + file(order("5", R"({"updated_at": "s1", "total": 1})"), "b.json")),
            "true\n");
  EXPECT_EQ(dev("unchanged " + dir() + " 5 " + file(order("5"), "c.json")), "true\n")
      << "no stamp: only the top-level stamp differs";
  // With no stamp to go by, the contents are compared, and the different total makes it changed.
  EXPECT_EQ(dev("unchanged " + dir() + " 5 " + file(order("5", R"({"total": 1})"), "d.json")), "false\n");
  EXPECT_EQ(dev("unchanged " + dir() + " 9 " + o, 1), "No EZFormz order 9 is kept here\n");
}

TEST_F(EzDevOrders, StockWaitAndLinesAnswerTheBringInsQuestions) {
  add("products", {{"sku", "T1"}, {"product_name", "Lab test"}, {"product_type", "Testing service"}});
  // Matches option 21 to the testing service, while option 11 is left without a match.
  kr::forms::remember(*conn, "ez-option:21", "T1", false);
  add("ezformz_option_map", {{"option_id", "11"}, {"form_id", "F1"}, {"label_seen", "Alpha 10mg"}});
  add("ezformz_option_map", {{"option_id", "21"}, {"form_id", "F1"}, {"label_seen", "Lab test"}});
  const std::string ordinary = file(order("5", R"({"order_items": {"items": [
      {"productName": "Alpha", "option_id": 11, "quantity": 2}, {"productName": "Alpha", "option_id": 11, "quantity": 3}]}})"));
  EXPECT_EQ(dev_json("stock-wait " + dir() + " " + ordinary),
            js(R"({"import_first": true, "needs_stock": true, "takes_stock": false})"));
  // Two lines of the same option become one, 2 + 3 = 5, under the label from the option map and
  // not the order's own "Alpha".
  EXPECT_EQ(dev_json("lines " + dir() + " " + ordinary), js(R"({"ez-option:11": ["Alpha 10mg", 5]})"));
  const std::string service = file(order("5", R"({"order_items": {"items": [
      {"productName": "Lab", "option_id": 21, "quantity": 1}, {"productName": "Custom COA", "quantity": 1}]}})"),
                                   "s.json");
  // Set after the first order was checked: both the order and this mark differ between the two
  // stock-wait calls, so their answers can't be laid to one of them alone.
  meta("ezformz_stock_at", "1714564800");
  EXPECT_EQ(dev_json("stock-wait " + dir() + " " + service),
            js(R"({"import_first": false, "needs_stock": false, "takes_stock": true})"));
  // An order without order_items gives null, which is not the same as an empty set of lines.
  Json bare = order("5");
  bare.erase("order_items");
  EXPECT_EQ(dev_json("lines " + dir() + " " + file(bare, "b.json")), Json());
}

TEST_F(EzDevOrders, NewsAndPaidWorkOnTheRowsKeptCopy) {
  add("customers", {{"customer_id", "C-1"}, {"name", "Ann"}});
  add("orders", {{"order_id", "O-1"}, {"customer_id", "C-1"}, {"order_date", "2024-05-01"}});
  // The kept copy has no payment time, so the paid_at in the later reading is new.
  keep(order("5", R"({"paid_at": null})"), {{ez::Col::state, Value("imported")}, {ez::Col::order_id, Value("O-1")}});
  const std::string now = file(order("5", R"({"status": "cancelled", "paid_at": "2024-05-02T12:00:00Z"})"));
  EXPECT_EQ(dev_json("news " + dir() + " 5 " + now), js(R"(["cancelled on EZFormz"])"));
  EXPECT_EQ(dev_json("news " + dir() + " 5 " + now), Json::array()) << "told once";
  // The payment is still found after news has run twice on the same reading, so telling the news
  // doesn't use it up. The tally names the order by its id here, O-1.
  EXPECT_EQ(dev_json("paid " + dir() + " 5 " + now),
            js(R"({"imported": [], "waiting": [], "skipped": [], "already": [], "flagged": [], "paid": ["O-1"]})"));
  // One payment, dated by the day EZFormz gave and not by the day the test runs.
  EXPECT_EQ(one("SELECT COUNT(*) || '|' || MAX(date) FROM payments WHERE order_id = 'O-1'").str(), "1|2024-05-02");
  // The row now records the payment as seen.
  EXPECT_FALSE(col("5", "paid_seen").is_null());
}

}  // namespace
