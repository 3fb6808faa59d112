// Kept copies of EZFormz orders on a real database: the row made and
// refreshed, the whole-order comparison, the placing time and a removed
// customer's copy staying scrubbed.
#include <gtest/gtest.h>

#include <cmath>

#include "core/json.h"
#include "orders_db.h"

namespace {

namespace ez = kr::ezformz;
using kr::Value;
using Json = nlohmann::ordered_json;
using Cols = ez::Cols;
using ez::Col;

class Kept : public kr::testing::EzOrders {};

TEST(KeptCopy, CreatedReadsNumbersIsoTextAndGivesZeroForTheRest) {
  // Tests run in America/New_York: May 2024 is EDT, four hours behind UTC.
  struct Case {
    const char* value;  // created_at as JSON
    double want;
  };
  const Case cases[] = {
      {"1700000000", 1.7e9},
      {"1.7e12", 1.7e9},
      {"\"1700000000000\"", 1.7e9},
      {"\" 1_700_000_000 \"", 1.7e9},  // float() takes blanks and underscores
      {"1000000000000", 1e12},         // not above the line: seconds
      {"-5", -5},
      {"\"2024-05-01T12:00:00Z\"", 1714564800},
      {"\"2024-05-01 14:00:00+02:00\"", 1714564800},
      {"\"2024-05-01T12:00:00.5Z\"", 1714564800.5},
      {"\"2024-05-01T08:00:00\"", 1714564800},  // naive: local time
      {"\"2024-05-01\"", 1714536000},           // a date alone: local midnight
      {"null", 0},
      {"\"soon\"", 0},
      {"\"nan\"", 0},
      {"\"inf\"", 0},
      {"\"0x1A\"", 0},
      {"\"2024-13-01\"", 0},
      {"[1]", 0},
      {"{}", 0},
      {"\"1e999\"", 0},
  };
  for (const auto& c : cases) {
    Json o = Json::object();
    o["created_at"] = *kr::json::parse(c.value);
    EXPECT_DOUBLE_EQ(ez::_created(o), c.want) << c.value;
  }
  // An integer far beyond a real number's range, as digits.
  Json big = Json::object();
  big["created_at"] = "1" + std::string(400, '0');
  EXPECT_EQ(ez::_created(big), 0);
  EXPECT_EQ(ez::_created(Json::object()), 0) << "missing";
}

TEST(KeptCopy, StampIsTheTextOfUpdatedAtAndNoneWhenBlank) {
  for (const auto& [in, want] : std::vector<std::pair<const char*, std::optional<std::string>>>{
           {R"({})", std::nullopt},
           {R"({"updated_at": null})", std::nullopt},
           {R"({"updated_at": ""})", std::nullopt},
           {R"({"updated_at": "2024-05-01T10:00:00Z"})", "2024-05-01T10:00:00Z"},
           {R"({"updated_at": 1714564800})", "1714564800"},
           {R"({"updated_at": 17.5})", "17.5"}})
    EXPECT_EQ(ez::_stamp(*kr::json::parse(in)), want) << in;
}

TEST(KeptCopy, SameIgnoresMemberOrderTopLevelStampAndNumberKinds) {
  const Json now = *kr::json::parse(R"({"id": 1, "updated_at": "b", "a": {"x": 1, "y": [1, 2]}, "t": 2.0})");
  struct Case {
    std::optional<std::string> raw;
    bool same;
  };
  const Case cases[] = {
      {R"({"t": 2, "a": {"y": [1, 2], "x": 1.0}, "id": 1, "updated_at": "a"})", true},
      {R"({"t": 2, "a": {"y": [1, 2], "x": 1}, "id": 1})", true},
      {R"({"t": 2, "a": {"y": [2, 1], "x": 1}, "id": 1})", false},  // arrays in order
      {R"({"t": 2, "a": {"y": [1, 2], "x": 1, "updated_at": "n"}, "id": 1})", false},
      {R"({"t": 2, "a": {"y": [1, 2], "x": "1"}, "id": 1})", false},
      {R"({"t": 2, "a": {"y": [1, 2], "x": 1}, "id": 1, "more": null})", false},
      {std::nullopt, false},
      {"", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ez::_same(c.raw, now), c.same) << c.raw.value_or("(none)");
  EXPECT_TRUE(ez::_same(std::nullopt, Json::object())) << "no kept copy reads as {}";
  EXPECT_FALSE(ez::_same(R"([1, 2.5])", *kr::json::parse("[1, 2]")));
  EXPECT_FALSE(ez::_same("9007199254740993", *kr::json::parse("9007199254740992.0")))
      << "integers against reals compare exactly";

  // Objects past the scanned size compare through the index.
  Json wide = Json::object(), reversed = Json::object();
  for (int i = 0; i < 50; ++i) wide["k" + std::to_string(i)] = i;
  for (int i = 49; i >= 0; --i) reversed["k" + std::to_string(i)] = i;
  EXPECT_TRUE(ez::_same(kr::json::dumps(reversed), wide));
  Json stamped = reversed;
  stamped["updated_at"] = "x";
  EXPECT_TRUE(ez::_same(kr::json::dumps(stamped), wide)) << "a stamp on one side only";
  EXPECT_TRUE(ez::_same(kr::json::dumps(wide), stamped));
  stamped.erase("updated_at");
  stamped["other"] = 1;
  EXPECT_FALSE(ez::_same(kr::json::dumps(wide), stamped)) << "any other member on one side";
  Json shuffled = Json::object();
  for (int i : {3, 41, 0, 17, 29, 8, 45, 12, 33, 1}) shuffled["k" + std::to_string(i)] = i;
  for (int i = 0; i < 50; ++i) shuffled["k" + std::to_string(i)] = i;
  EXPECT_TRUE(ez::_same(kr::json::dumps(shuffled), wide)) << "no order at all: through the index";
  reversed["k7"] = 8;
  EXPECT_FALSE(ez::_same(kr::json::dumps(reversed), wide));
  // A kept copy nested past the parser's depth is not JSON: changed, no crash.
  EXPECT_FALSE(ez::_same(std::string(100000, '[') + std::string(100000, ']'), Json::array()));
}

TEST_F(Kept, KeepInsertsThenUpdatesOnlyTheListedColumns) {
  kr::clock::Pin pin(kr::testing::local_noon(2026, 3, 5));
  const Json o = order("501", R"({"updated_at": 17})");
  keep(o, {{Col::state, Value("imported")}, {Col::order_id, Value("O-1")}, {Col::imported_at, Value("then")}});
  auto r = row("501");
  EXPECT_EQ(r["form_id"].str(), "F1");
  EXPECT_EQ(r["ez_status"].str(), "pending");
  EXPECT_EQ(r["total"].as_real(), 40);
  EXPECT_EQ(r["customer"].str(), "Ann Buyer");
  EXPECT_EQ(r["created"].str(), "2024-05-01");
  EXPECT_EQ(r["updated_at"].str(), "17");
  EXPECT_EQ(*kr::json::parse(r["data"].str()), o);
  EXPECT_EQ(r["seen_at"].str(), "2026-03-05T12:00:00");
  conn->execute("UPDATE ezformz_orders SET attention = 'noted'");

  const Json later = order("501", R"({"status": " Shipped ", "total": 45, "form_id": "F2"})");
  keep(later, {{Col::state, Value("skipped")}, {Col::problem, Value("why")}});
  r = row("501");
  EXPECT_EQ(r["state"].str(), "skipped");
  EXPECT_EQ(r["problem"].str(), "why");
  EXPECT_EQ(r["form_id"].str(), "F2");
  EXPECT_EQ(r["ez_status"].str(), "shipped");
  EXPECT_EQ(r["total"].as_real(), 45);
  EXPECT_TRUE(r["updated_at"].is_null()) << "no stamp now";
  EXPECT_EQ(r["order_id"].str(), "O-1");
  EXPECT_EQ(r["imported_at"].str(), "then");
  EXPECT_EQ(r["attention"].str(), "noted");
  EXPECT_EQ(one("SELECT COUNT(*) FROM ezformz_orders").as_int(), 1);

  // The caller's data and customer take the base columns' places.
  keep(later, {{Col::data, Value("{}")}, {Col::customer, Value("Removed customer C-1")}});
  EXPECT_EQ(col("501", "data").str(), "{}");
  EXPECT_EQ(col("501", "customer").str(), "Removed customer C-1");
}

TEST_F(Kept, AnOrderWithoutAnIdCanBeNeitherKeptNorSeen) {
  kr::forms::Submission sub;
  for (const char* o : {R"({"form_id": "F1"})", R"({"id": null})", R"({"id": ""})"}) {
    try {
      ez::_keep(*conn, js(o), sub);
      ADD_FAILURE() << o;
    } catch (const ez::EzError& e) {
      EXPECT_STREQ(e.what(), "EZFormz's order has no 'id'");
    }
    EXPECT_THROW(ez::_seen(*conn, js(o)), ez::EzError);
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM ezformz_orders").as_int(), 0);
}

TEST_F(Kept, UnchangedFollowsTheStampAloneWhenThereIsOne) {
  keep(order("7", R"({"updated_at": 1714564800})"));
  EXPECT_TRUE(ez::_unchanged(*conn, row("7"), order("7", R"({"updated_at": "1714564800", "total": 99})")))
      << "a numeric stamp matches its decimal text, whatever else differs";
  EXPECT_FALSE(ez::_unchanged(*conn, row("7"), order("7", R"({"updated_at": "1714564801"})")));
  conn->execute("UPDATE ezformz_orders SET updated_at = NULL");
  EXPECT_FALSE(ez::_unchanged(*conn, row("7"), order("7", R"({"updated_at": 1714564800})")))
      << "a null column never equals";

  // Without a stamp the whole order decides.
  keep(order("8"));
  EXPECT_TRUE(ez::_unchanged(*conn, row("8"), order("8", R"({"updated_at": null})")));
  EXPECT_FALSE(ez::_unchanged(*conn, row("8"), order("8", R"({"total": "41.00"})")));
  for (const char* data : {"NULL", "'not json'"}) {
    conn->execute(std::string("UPDATE ezformz_orders SET data = ") + data + " WHERE ez_id = '8'");
    EXPECT_FALSE(ez::_unchanged(*conn, row("8"), order("8"))) << data;
  }
}

TEST_F(Kept, ARemovedCustomersOrderIsComparedAndRefreshedScrubbed) {
  add("customers", {{"customer_id", "C-042"}, {"name", "Removed customer C-042"}, {"removed_at", "2026-01-01"}});
  add("orders", {{"order_id", "O-5"}, {"customer_id", "C-042"}, {"order_date", "2026-01-01"}});
  const Json o = order("31");
  keep(o, {{Col::order_id, Value("O-5")}, {Col::data, Value(kr::privacy::scrub_ezformz_order(kr::json::dumps(o)))}});
  keep(order("32"), {{Col::customer, Value("removed CUSTOMER C-042")}});
  keep(order("33"));

  EXPECT_TRUE(ez::_removed(*conn, "31")) << "its order's customer has removed_at";
  EXPECT_TRUE(ez::_removed(*conn, "32")) << "the removed name in any letter case";
  EXPECT_FALSE(ez::_removed(*conn, "33"));
  EXPECT_FALSE(ez::_removed(*conn, "nope"));
  EXPECT_EQ(ez::_removed_customer(*conn, "O-5"), "C-042");
  EXPECT_EQ(ez::_removed_customer(*conn, "O-6"), std::nullopt);

  // A new reading carrying the buyer's details again is the kept copy.
  EXPECT_TRUE(ez::_unchanged(*conn, row("31"), o));
  ez::_seen(*conn, order("31", R"({"status": "shipped"})"));
  const Json kept = js(col("31", "data").str());
  EXPECT_FALSE(kept.contains("customer_name"));
  EXPECT_FALSE(kept.contains("customer_email"));
  EXPECT_EQ(kept["shipping_address"], js(R"({"state": "TX", "country": "US"})"));
  EXPECT_EQ(kept["order_items"]["custom_fields"], Json::object());
  EXPECT_EQ(kept["order_items"]["items"], o["order_items"]["items"]);
  EXPECT_EQ(kept["status"], "shipped");
  EXPECT_EQ(col("31", "ez_status").str(), "shipped");
  EXPECT_EQ(col("31", "customer").str(), "Ann Buyer") << "only the four columns change";

  ez::_seen(*conn, order("99"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM ezformz_orders WHERE ez_id = '99'").as_int(), 0) << "no row, nothing";
}

}  // namespace
