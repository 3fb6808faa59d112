// Order status pills and each order line's stock check, with lot statuses
// read from a real database file.
#include "helpers/pills.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

namespace pills_test {

namespace h = kr::helpers;
using kr::Map;
using kr::Value;

namespace {

// Checks the order status pill's HTML, the lot statuses read from a database, and the stock pill
// drawn for an order line. The last two form a chain: lot_states turns the lines' lot ids into a
// map of statuses, _lot_status_in finds an id in such a map whatever its case, and stock_pill
// takes a map of that shape to learn of recalls. The small helpers here build rows as values and
// flatten a returned pill so that its fields can be compared one by one.
Value rec(std::initializer_list<Map::Item> items) { return Value(Map(items)); }

struct Pill {
  std::string label, cls;
  bool problem;
  std::string why;
};
// The problem field is read by truthiness, so a true-like value passes as well as a real bool.
Pill read(const Map& m) {
  return {m.get("label").str(), m.get("cls").str(), m.get("problem").truthy(), m.get("why").str()};
}

}  // namespace

// A ship date turns only the exact status "Pending" into Shipped: "pending" in small letters and
// Delivered keep their own text. The class is the status in lower case, and both class and label
// are escaped. With no status at all, an em dash fills both.
TEST(Pills, OrderStatus) {
  struct {
    Value status, ship;
    std::string html;
  } cases[] = {
      {"Pending", "2026-11-18", R"(<span class="pill shipped">Shipped</span>)"},
      {"Pending", "", R"(<span class="pill pending">Pending</span>)"},
      {"Pending", Value(), R"(<span class="pill pending">Pending</span>)"},
      {"Delivered", "2026-11-18", R"(<span class="pill delivered">Delivered</span>)"},
      {"pending", "2026-11-18", R"(<span class="pill pending">pending</span>)"},
      {Value(), Value(), "<span class=\"pill \u2014\">\u2014</span>"},
      {"A<b>&", Value(), R"(<span class="pill a&lt;b&gt;&amp;">A&lt;b&gt;&amp;</span>)"},
  };
  for (auto& c : cases) {
    Value pill = h::order_pill(c.status, c.ship);
    // The pill must come back marked as HTML, or a template would escape its tags and show them as
    // text.
    ASSERT_TRUE(pill.is_markup());
    EXPECT_EQ(pill.markup_html(), c.html) << c.status.repr();
  }
  std::vector<std::string> choices;
  for (auto& v : h::STATUS_CHOICES()) choices.push_back(v.str());
  // The order counts too, since the lists are compared item by item.
  EXPECT_EQ(choices, (std::vector<std::string>{"Pending", "Shipped", "Delivered", "Cancelled", "Refunded"}));
}

TEST(Pills, LotStatesReadOnceWhateverTheCase) {
  kr::testing::DataDir data;
  auto conn = kr::upgrade::init_db();
  conn->execute("INSERT INTO products (sku, product_name) VALUES ('BPC', 'BPC-157')");
  conn->execute("INSERT INTO lots (lot_id, sku, status) VALUES ('LOT-A', 'BPC', 'Recalled')");
  conn->execute("INSERT INTO lots (lot_id, sku, status) VALUES ('LOT-B', 'BPC', 'Available')");
  conn->commit();

  Value lines = Value::list({rec({{"lot_id", "lot-a"}}), rec({{"lot_id", "LOT-B"}}), rec({{"lot_id", "LOT-B"}}),
                             rec({{"lot_id", ""}}), rec({{"lot_id", Value()}}), rec({{"lot_id", "GONE"}})});
  Map states = h::lot_states(*conn, lines);
  // Six lines give two entries: lot-a finds LOT-A, the repeated LOT-B collapses into one, and the
  // blank, null and unknown ids add nothing.
  ASSERT_EQ(states.size(), 2u);
  // Keys are the ids as the lots store them.
  EXPECT_EQ(states.get("LOT-A"), Value("Recalled"));
  EXPECT_EQ(states.get("LOT-B"), Value("Available"));
  // The line's own spelling still finds the status, although the map is keyed by the stored
  // spelling.
  EXPECT_EQ(h::_lot_status_in(Value(states), Value("lot-a")), Value("Recalled"));
  EXPECT_TRUE(h::_lot_status_in(Value(states), Value("GONE")).is_null());

  // No lot on any line: an empty answer.
  EXPECT_TRUE(h::lot_states(*conn, Value::list({rec({{"lot_id", ""}})})).empty());
  EXPECT_TRUE(h::lot_states(*conn, Value::list()).empty());
}

TEST(Pills, LotStatusLookup) {
  // Two keys that differ only in case show which one wins.
  Value both = rec({{"lot-a", "Hold"}, {"LOT-A", "Recalled"}});
  EXPECT_EQ(h::_lot_status_in(both, Value("LOT-A")), Value("Recalled"));  // exact wins
  EXPECT_EQ(h::_lot_status_in(both, Value("Lot-A")), Value("Hold"));      // first in order
  // An empty map, a null in place of the map and a blank id each answer null and don't throw, so a
  // caller can pass on what it has.
  EXPECT_TRUE(h::_lot_status_in(rec({}), Value("LOT-A")).is_null());
  EXPECT_TRUE(h::_lot_status_in(Value(), Value("LOT-A")).is_null());
  EXPECT_TRUE(h::_lot_status_in(both, Value("")).is_null());
}

// The cases fix which rule wins. Quarantine or a sold out lot blocks first, even on a sent line
// whose lot is recalled. Next, a sent line on a recalled lot shows Recalled, whatever else its
// check says. After that a sent "! short 3" is merely Sent. What remains keeps its own text: a
// leading "!" blocks, the on-order dash gets its own class, and the rest, blank and null included,
// is ok.
TEST(Pills, StockCheck) {
  Value recalled = rec({{"L1", "Recalled"}});
  // The line number 2 and lot L1 are fixed here because the expected reasons below quote both.
  auto line = [](Value check) { return rec({{"stock_check", check}, {"lot_id", "L1"}, {"line_number", 2}}); };
  const std::string wrong_sku = "! lot \u2260 SKU";
  // This reason is given only for sent lines: with the same recalled lot, an unsent "ok" stays ok
  // and has no reason.
  const std::string recall_why =
      "line 2 went out from lot L1, which has since been recalled. Its recall list names every customer who got it.";
  struct {
    Value check;
    bool sent;
    Value states;
    Pill want;
  } cases[] = {
      {"! lot quarantine",
       false,
       Value(),
       {"In quarantine", "blocking", true,
        "line 2 is on lot L1, which is in quarantine. Pick another lot for it (or remove the line): the order "
        "can't be marked sent until then."}},
      {"! lot sold out",
       true,
       recalled,
       {"Sold out", "blocking", true,
        "line 2 is on lot L1, which is sold out. Pick another lot for it (or remove the line): the order can't "
        "be marked sent until then."}},
      {"! short 3", true, Value(), {"Sent", "ok", false, ""}},
      {"! short 3", true, recalled, {"Recalled", "blocking", true, recall_why}},
      {"! short 3", false, Value(), {"! short 3", "blocking", true, ""}},
      {"ok", true, recalled, {"Recalled", "blocking", true, recall_why}},
      {"ok", false, recalled, {"ok", "ok", false, ""}},
      {"ok", true, Value(), {"ok", "ok", false, ""}},
      {wrong_sku, false, Value(), {wrong_sku, "blocking", true, ""}},
      {wrong_sku, true, recalled, {"Recalled", "blocking", true, recall_why}},
      {"\u2014 on order", false, Value(), {"\u2014 on order", "on-order", false, ""}},
      {"", false, Value(), {"", "ok", false, ""}},
      {Value(), false, Value(), {"", "ok", false, ""}},
  };
  for (auto& c : cases) {
    // The states argument may be null, as in several cases, and then no recall is known.
    Pill got = read(h::stock_pill(line(c.check), c.sent, c.states));
    EXPECT_EQ(got.label, c.want.label) << c.check.repr() << c.sent;
    EXPECT_EQ(got.cls, c.want.cls) << c.check.repr() << c.sent;
    EXPECT_EQ(got.problem, c.want.problem) << c.check.repr() << c.sent;
    EXPECT_EQ(got.why, c.want.why) << c.check.repr() << c.sent;
  }
}

}  // namespace pills_test
