// Changes made on EZFormz to an order already here: the flag note, the line
// and address comparisons, and each of the six news tests on real rows.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/text.h"
#include "orders_db.h"

namespace {

namespace ez = kr::ezformz;
using kr::Value;
using Json = nlohmann::ordered_json;
using ez::Col;

// Base for the tests of notes and news; each works on EZFormz order 5, kept in ezformz_orders and,
// where needed, linked to O-1 in orders.
class Changes : public kr::testing::EzOrders {
 protected:
  // Order O-1 here and EZFormz order 5 kept as `kept`, imported as O-1.
  void imported(const Json& kept, const std::string& status = "Pending", const std::string& ship_date = "") {
    add("orders", {{"order_id", "O-1"}, {"order_date", "2024-05-01"}, {"status", status}, {"ship_date", ship_date}});
    keep(kept, {{Col::state, Value("imported")}, {Col::order_id, Value("O-1")}});
  }
  // Reads the row anew each time, so a second call sees the note and the copy as they stand by
  // then.
  std::vector<std::string> news(const Json& now) { return ez::_news(*conn, row("5"), now); }
  // A missing note reads as "", the same as an empty one.
  std::string note() { return col("5", "attention").text_or_empty(); }
};

TEST_F(Changes, FlagAddsEachTextOnceAndKeepsTheNewestWithinTheLimit) {
  keep(order("5"));
  EXPECT_TRUE(ez::_flag(*conn, "5", "first"));
  EXPECT_TRUE(ez::_flag(*conn, "5", "second"));
  EXPECT_EQ(note(), "first; second");
  // "econ" is part of "second", so it counts as already told; _flag then returns false and writes
  // nothing.
  EXPECT_FALSE(ez::_flag(*conn, "5", "econ")) << "inside a longer line counts as there";
  EXPECT_EQ(note(), "first; second");
  EXPECT_FALSE(ez::_flag(*conn, "nope", "first")) << "no row: nothing stands in a note";

  // A note a few characters short of the limit still takes the new line.
  const std::string old = std::string(200, 'a') + "; " + std::string(390, 'b');
  // The note holds 200 + 2 + 390 = 592 characters. The new line with its separator adds 22, which
  // makes 614 and passes the limit of 600, so the 200 a at the front go as a whole part.
  conn->execute("UPDATE ezformz_orders SET attention = ? WHERE ez_id = '5'", {Value(old)});
  EXPECT_TRUE(ez::_flag(*conn, "5", "cancelled on EZFormz"));
  EXPECT_EQ(note(), std::string(390, 'b') + "; cancelled on EZFormz") << "the oldest part made room";
  EXPECT_LE(kr::text::length(note()), ez::ATTENTION_MAX);

  // A line longer than the whole note is kept cut, on a character boundary.
  const std::string huge = std::string(599, 'x') + "\u00e9\u00e9";
  // _flag_line returns the text as stored, which can differ from the text given: 601 characters
  // here, cut to 600. The notes already there give way entirely.
  const auto stored = ez::_flag_line(*conn, "5", huge);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::string(599, 'x') + "\u00e9");
  EXPECT_EQ(note(), *stored);
}

TEST_F(Changes, WhatChangedSortsByNameAndWordsEachKind) {
  const ez::Lines before{{"k1", {"Beta", 2}}, {"k3", {"gamma", 1}}};
  const ez::Lines after{{"k1", {"Beta", 3}}, {"k2", {"Alpha", 1}}, {"k3", {"Gamma", 1}}};
  // gamma and Gamma under the same key and quantity are no change. k2 comes after k1 by key, but
  // Alpha sorts before Beta by name.
  EXPECT_EQ(ez::_what_changed(before, after), "Alpha added (1); Beta 2 \u2192 3");
  EXPECT_EQ(ez::_what_changed(before, {{"k3", {"Gamma", 1}}}), "Beta taken off");
  EXPECT_EQ(ez::_what_changed(before, before), "");
  // Equal names in lower case keep the order first met: before's, then after's.
  EXPECT_EQ(ez::_what_changed({{"a", {"Same", 1}}}, {{"b", {"same", 2}}}), "Same taken off; same added (2)");
}

TEST_F(Changes, AddressIgnoresSpacingAndLetterCaseInAnyAlphabet) {
  const Json a = js(R"({"shipping_address": {"street": "1  Élan  St ", "city": "Dallas", "zip": 75201}})");
  // The same address as JSON text inside a string, with the zip as text and not as a number; both
  // forms must come out alike.
  const Json b = js(R"({"shipping_address": "{\"street\": \"1 élan st\", \"city\": \"DALLAS\", \"zip\": \"75201\"}"})");
  EXPECT_EQ(ez::_address(a), ez::_address(b));
  // Runs of blanks shrink to one, the ends are trimmed and É is lowered to é, which a change of
  // ASCII letters alone would miss.
  EXPECT_EQ(ez::_address(a)[0], "1 élan st");
  // An address in an unusable form gives five empty parts and no error.
  for (const char* odd : {R"({"shipping_address": null})", R"({"shipping_address": "not json"})",
                          R"({"shipping_address": [1]})", R"({})", R"({"shipping_address": 5})"})
    EXPECT_EQ(ez::_address(js(odd)), (std::array<std::string, 5>{})) << odd;
}

TEST_F(Changes, StatusNewsComesOnlyUnderItsConditions) {
  struct Case {
    const char* was;
    const char* now;
    const char* here_status;
    const char* ship_date;
    const char* pushed;  // a column set before the reading, or ""
    std::vector<std::string> want;
  };
  // Both spellings of cancelled are one status, so going from one to the other is no news. A
  // filled cancel_pushed_at or shipped_pushed_at silences the matching news, as does an order
  // already cancelled or with a ship date here. Among the returns, each new status is told.
  const std::vector<Case> cases = {
      {"pending", "cancelled", "Pending", "", "", {"cancelled on EZFormz"}},
      {"pending", "cancelled", "Cancelled", "", "", {}},
      {"pending", "canceled", "Pending", "", "cancel_pushed_at", {}},
      {"cancelled", "canceled", "Pending", "", "", {}},
      {"shipped", "return_received", "Pending", "", "", {"returned on EZFormz (return_received)"}},
      {"return_received", "return_refunded", "Pending", "", "", {"returned on EZFormz (return_refunded)"}},
      {"pending", "Shipped", "Pending", "", "", {"shipped on EZFormz, but still to pack here"}},
      {"pending", "completed", "Cancelled", "", "", {}},
      {"pending", "shipped", "Pending", "2024-05-03", "", {}},
      {"pending", "shipped", "Pending", "", "shipped_pushed_at", {}},
      {"pending", "delivered", "Pending", "", "", {}},
  };
  for (const auto& c : cases) {
    // Both tables are emptied for each case; a note left over from the case before would hold back
    // the same news.
    conn->execute("DELETE FROM orders");
    conn->execute("DELETE FROM ezformz_orders");
    // The old status goes into the kept copy; the new one comes with the reading that is compared
    // against it.
    imported(order("5", std::string(R"({"status": ")") + c.was + "\"}"), c.here_status, c.ship_date);
    // Needs no WHERE, since the one row just kept is the only one in the table.
    if (*c.pushed) conn->execute(std::string("UPDATE ezformz_orders SET ") + c.pushed + " = 'then'");
    EXPECT_EQ(news(order("5", std::string(R"({"status": ")") + c.now + "\"}")), c.want) << c.was << " → " << c.now;
  }
}

TEST_F(Changes, LinesAddressAndTotalNewsAndNothingTwice) {
  imported(order("5"));
  Json now = order("5", R"({"total": "$1,040.00", "order_items": {"items": [
      {"productName": "Alpha", "option_id": 11, "quantity": 3}, {"productName": "Beta", "quantity": 1}]},
      "shipping_address": {"street": "9 Oak Ave", "city": "Dallas", "state": "TX", "zip": "75201"}})");
  // The news comes in a fixed order, lines, address, then total, and the note joins it the same
  // way.
  const std::vector<std::string> want = {"lines changed on EZFormz: Alpha 2 \u2192 3; Beta added (1)",
                                         "address changed on EZFormz", "total changed on EZFormz: $40.00 to $1,040.00"};
  EXPECT_EQ(news(now), want);
  EXPECT_EQ(note(), kr::text::join(want, "; "));
  // The kept copy still holds the old values, so it is the text in the note that stops the repeat.
  EXPECT_EQ(news(now), std::vector<std::string>{}) << "the same reading again adds nothing";

  // Against a fresh copy: same amounts however written, spacing in the
  // address, a cent's difference.
  conn->execute("UPDATE ezformz_orders SET attention = NULL, data = ? WHERE ez_id = '5'",
                {Value(kr::json::dumps(order("5", R"({"total": 1234.5})")))});
  EXPECT_EQ(news(order("5", R"({"total": "$1,234.50", "shipping_address": {"street": "1  main st ", "city": "DALLAS",
                                 "state": "tx", "zip": "75201", "country": "US"}})")),
            std::vector<std::string>{});
  // One cent is enough: 1234.50 against 1234.51.
  EXPECT_EQ(news(order("5", R"({"total": 1234.51})")),
            std::vector<std::string>{"total changed on EZFormz: $1,234.50 to $1,234.51"});
  EXPECT_EQ(news(order("5", R"({"total": ""})")), std::vector<std::string>{}) << "a blank total: no total test";

  // A removed customer's copy holds no address to compare.
  conn->execute("UPDATE ezformz_orders SET attention = NULL, customer = 'Removed customer C-1'");
  // The street differs, yet nothing is told. The total equals the kept 1234.5 so that it can't
  // bring news of its own, which also shows that the readings above left the kept copy as it was.
  EXPECT_EQ(news(order("5", R"({"total": 1234.5, "shipping_address": {"street": "elsewhere"}})")),
            std::vector<std::string>{});
  // No kept copy: nothing is news.
  for (const char* data : {"NULL", "'not json'", "'{}'", "'[1]'"}) {
    conn->execute(std::string("UPDATE ezformz_orders SET attention = NULL, data = ") + data);
    // A cancelled status would be news against a usable copy, so the empty result comes from the
    // copy alone.
    EXPECT_EQ(news(order("5", R"({"status": "cancelled"})")), std::vector<std::string>{}) << data;
    EXPECT_TRUE(col("5", "attention").is_null());
  }
}

TEST_F(Changes, NewsWhenTheNoteIsFullStillStoresTheNewLine) {
  imported(order("5"));
  // One part of 595 characters with no separator in it: the new line needs 22 more, and there is
  // no older part to drop on its own.
  conn->execute("UPDATE ezformz_orders SET attention = ?", {Value(std::string(595, 'n'))});
  EXPECT_EQ(news(order("5", R"({"status": "cancelled"})")), std::vector<std::string>{"cancelled on EZFormz"});
  EXPECT_TRUE(kr::text::ends_with(note(), "cancelled on EZFormz"));
  EXPECT_LE(kr::text::length(note()), ez::ATTENTION_MAX);
}

}  // namespace
