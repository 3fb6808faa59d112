// The home pages' Today cards on a real database: the card record's row
// limits and tile, the shipping cards over a ship queue, the store-orders
// card's groups, and the owner's Today and the staff homes as a whole.
#include <gtest/gtest.h>

#include <stdexcept>

#include "access/access.h"
#include "app/app.h"
#include "core/clock.h"
#include "ezformz/choices.h"
#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "pages/home/routes.h"
#include "support/fixture.h"
#include "wording/wording.h"

namespace kr::pages::home {
namespace home_cards_test {

using kr::testing::FreshDb;

// Checks how the Today cards are put together, from one card up to whole home pages. The first
// tests call _tcard and CardRow directly; the fixtures then build on each other, Cards adding an
// app to a fresh database, StoreCard adding waiting store orders, and Today adding a customer and
// products. The shipping cards take their queue as a list made by entry, while the store and home
// cards read rows the tests insert through conn. The owner's page drops cards with nothing to
// show, whereas the staff homes keep their usual cards at zero.
std::vector<CardRow> n_rows(int n) { return std::vector<CardRow>(static_cast<size_t>(n)); }

// A left card shows up to five rows and the other columns three. What is left over is counted from
// the rows given, not from the total: six rows with a total of 12 leave 6 - 5 = 1 more, not 7.
TEST(TodayCard, KeepsItsRowLimitAndLeadsItsTileByTheTotal) {
  struct Case {
    std::string col;
    int given;
    double total;
    std::size_t shown;
    int more;
  } cases[] = {
      {"left", 7, 7, 5, 2}, {"right", 7, 7, 3, 4}, {"middle", 4, 4, 3, 1}, {"left", 6, 12, 5, 1}, {"left", 2, 2, 2, 0}};
  for (const auto& c : cases) {
    TodayCard card = _tcard("k", "T", c.col, n_rows(c.given), c.total, "", {});
    EXPECT_EQ(card.rows.size(), c.shown) << c.col << " " << c.given;
    EXPECT_EQ(card.more, c.more) << c.col << " " << c.given;
  }

  // With a total of zero the card turns quiet even though its level is bad, and its tile leads to
  // the list page, since there are no rows on the card to jump to. Without a tile link it falls
  // back to "#".
  CardOptions link;
  link.tile_link = "/list";
  link.level = "bad";
  TodayCard empty = _tcard("k", "T", "left", {}, 0, "", {}, link);
  EXPECT_EQ(empty.tile, "0");
  EXPECT_EQ(empty.cls, "quiet");
  EXPECT_EQ(empty.href, "/list");
  EXPECT_EQ(_tcard("k", "T", "left", {}, 0, "", {}).href, "#");

  // Once there is something to show, the tile jumps to the card on the same page, and the tile
  // link is not used.
  TodayCard full = _tcard("ready", "T", "left", n_rows(1), 1, "", {}, {.tile_link = "/list"});
  EXPECT_EQ(full.cls, "") << "a non-zero total keeps its (empty) level";
  EXPECT_EQ(full.href, "#today-ready");
  // A tile text given in the options replaces the total, which is how a card can lead with money
  // instead of a count.
  EXPECT_EQ(_tcard("k", "T", "left", {}, 3, "", {}, {.tile = "$1,234"}).tile, "$1,234");

  EXPECT_EQ(_plural(1, "order"), "1 order");
  EXPECT_EQ(_plural(3, "order"), "3 orders");
  // Only exactly 1 takes the singular, so zero reads as a plural.
  EXPECT_EQ(_plural(0, "order"), "0 orders");
}

// An unset field is missing from the map altogether and not present as null, so a test for the key
// is enough to tell whether the row has it.
TEST(TodayCard, ARowFieldLeftOutIsNotInItsValue) {
  CardRow r;
  r.ref = "ORD-1";
  Value v = r.to_value();
  EXPECT_EQ(v.get("ref").str(), "ORD-1");
  EXPECT_FALSE(v.as_map().contains("detail"));
  EXPECT_FALSE(v.as_map().contains("n"));
}

class Cards : public FreshDb {
 protected:
  // The override hides the base's SetUp, so it has to be called here for the fresh database to
  // exist; the app is made after it.
  void SetUp() override {
    FreshDb::SetUp();
    app = app::make_app();
  }
  std::unique_ptr<web::App> app;
};

// Makes one queue entry in the shape _ship_cards reads. No waiting value becomes a null, meaning
// an order without a usable date, and an empty customer becomes a null name. An entry with codes
// belongs on the blocked card, one without on the ready card.
Value entry(const std::string& id, std::optional<int64_t> waiting, std::vector<std::string> codes = {},
            const std::string& box = "2 × Product X", double due = 0, double vials = 2,
            const std::string& customer = "Ann") {
  List attention;
  for (auto& c : codes) attention.push_back(Value(c));
  return Value(Map{{"o", Value(Map{{"order_id", Value(id)},
                                   {"customer_name", customer.empty() ? Value() : Value(customer)},
                                   {"vial_count", Value(vials)},
                                   {"balance_due", Value(due)}})},
                   {"box", Value(box)},
                   {"attention", Value(std::move(attention))},
                   {"waiting", waiting ? Value(*waiting) : Value()}});
}

// Waiting days run C 4, B 3, D 1, then A and E. A has no date and is treated as waiting zero days,
// so it reads "today" and keeps its place before E. The warning starts above three days: C has it
// and B, at exactly three, doesn't.
TEST_F(Cards, ShipCardsSortByWaitingAndWarnOnlyPastThreeDays) {
  List queue{entry("A", std::nullopt), entry("B", 3), entry("C", 4, {}, ""), entry("D", 1, {}, "box", 0, 1.5),
             entry("E", 0)};
  auto cards = _ship_cards(*app, queue);
  // Both cards come back whatever the queue holds: the ready one first, the blocked one second.
  ASSERT_EQ(cards.size(), 2u);
  const TodayCard& ready = cards[0];
  std::vector<std::string> order, flags, levels;
  for (const auto& r : ready.rows) {
    order.push_back(*r.ref);
    flags.push_back(*r.flag);
    levels.push_back(*r.flag_level);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"C", "B", "D", "A", "E"})) << "undated stays ahead of today's";
  EXPECT_EQ(flags, (std::vector<std::string>{"4 days", "3 days", "1 day", "today", "today"}));
  EXPECT_EQ(levels, (std::vector<std::string>{"warn", "", "", "", ""}));
  EXPECT_EQ(*ready.rows[0].detail, "paid") << "an empty box is left out";
  EXPECT_EQ(*ready.rows[1].detail, "2 × Product X · paid");
  // 2 + 2 + 2 + 1.5 + 2 = 9.5 vials. A part vial brings in two decimals, while the empty queue
  // below shows a plain 0.
  EXPECT_EQ(ready.summary, "5 orders · 9.50 vials · oldest first");
  EXPECT_EQ(ready.tile_note, "oldest 4 days");
  EXPECT_EQ(ready.more_note, "1 of them over 3 days old");
  ASSERT_EQ(ready.buttons.size(), 2u);
  EXPECT_EQ(ready.buttons[0].label, "Print all 5 packing slips");
  // The ids follow the card's sorted order, not the queue's, so the slips are asked for oldest
  // first.
  EXPECT_EQ(ready.buttons[0].href, "/shipping/packing-slips?id=C&id=B&id=D&id=A&id=E");
  EXPECT_FALSE(ready.buttons[0].primary);
  EXPECT_EQ(ready.buttons[1].label, "Open the shipping queue");
  EXPECT_EQ(*ready.rows[0].action_link, "/orders/C/pack");

  // With no orders both cards remain, quiet, and their tiles lead to the shipping list already
  // filtered to that kind of order.
  auto empty = _ship_cards(*app, {});
  EXPECT_EQ(empty[0].summary, "0 orders · 0 vials · oldest first");
  EXPECT_EQ(empty[0].buttons[0].label, "Print all 0 packing slips");
  EXPECT_EQ(empty[0].cls, "quiet");
  EXPECT_EQ(empty[0].href, "/shipping?show=ready");
  EXPECT_EQ(empty[1].summary, "");
  EXPECT_EQ(empty[1].href, "/shipping?show=attention");
  EXPECT_EQ(_ship_cards(*app, {entry("A", 1)})[0].buttons[0].label, "Print all 1 packing slip");
}

// Rows sort by waiting as on the ready card: N 5, M 2, P 1. The summary counts reasons, so three
// orders give 2 + 1 + 1 = 4, because M is stuck for two.
TEST_F(Cards, BlockedCardCountsReasonsAndHidesAmountsWhenAsked) {
  List queue{entry("M", 2, {"money", "address"}, "b", 12.5), entry("N", 5, {"money"}, "b", 3, 1, ""),
             entry("P", 1, {"presale"})};
  auto owner = _ship_cards(*app, queue)[1];
  EXPECT_EQ(*owner.rows[0].ref, "N");
  EXPECT_EQ(*owner.rows[0].name, "No customer");
  EXPECT_EQ(*owner.rows[1].detail, "Not paid, No address · $12.50 due");
  // M has two reasons in its detail, but the flag shows only the first of its codes.
  EXPECT_EQ(*owner.rows[1].flag, "Not paid");
  EXPECT_EQ(*owner.rows[1].flag_level, "warn");
  EXPECT_EQ(owner.summary,
            "2 not paid · 1 no address · 1 pre-sale not in yet (an order can be stuck for more than one reason)");
  EXPECT_EQ(owner.level, "bad");

  // The staff version softens the card to warn and drops the amount due from the detail. The
  // reasons and the order of the rows don't change.
  ShipSwitches staff;
  staff.blocked_level = "warn";
  staff.show_due = false;
  auto shipping = _ship_cards(*app, queue, staff)[1];
  EXPECT_EQ(*shipping.rows[1].detail, "Not paid, No address");
  EXPECT_EQ(*shipping.rows[2].flag_level, "bad") << "pre-sale stays bad on a warn card";
  EXPECT_EQ(shipping.cls, "warn");
}

// Store orders: one store unless a second is added.
class StoreCard : public Cards {
 protected:
  // Empty strings go in as null, so a test can leave out the problem, number, data or customer.
  // The remainder keeps the day between 01 and 09: id 1 gets 2026-05-02 and id 8 gets 2026-05-09,
  // so ids 1 to 8 run from oldest to newest.
  void woo(int64_t woo_id, const std::string& data, const std::string& problem = "", int64_t store = 1,
           const std::string& number = "", const std::string& customer = "Cy", const std::string& state = "waiting") {
    add("woo_orders", {{"store_id", store},
                       {"woo_id", woo_id},
                       {"number", number.empty() ? Value() : Value(number)},
                       {"state", state},
                       {"problem", problem.empty() ? Value() : Value(problem)},
                       {"data", data.empty() ? Value() : Value(data)},
                       {"customer", customer.empty() ? Value() : Value(customer)},
                       {"created", "2026-05-0" + std::to_string(woo_id % 9 + 1) + " 10:00"}});
  }
  // SKUs are numbered by position, not by product, so Beta is NOPE-1 in one order and NOPE-0 in
  // another; grouping them has to go by name. Names are pasted in as they are, so they must not
  // contain quotes or backslashes.
  static std::string items(const std::vector<std::string>& names) {
    std::string out = R"({"line_items": [)";
    for (size_t i = 0; i < names.size(); ++i)
      out +=
          (i ? "," : "") + std::string(R"({"sku": "NOPE-)") + std::to_string(i) + R"(", "name": ")" + names[i] + "\"}";
    return out + "]}";
  }
  // Same idea as woo, with one fixed date for each order, so nothing in the tests can rest on
  // their age.
  void ez(const std::string& id, const std::string& problem = "", const std::string& customer = "Ez") {
    add("ezformz_orders", {{"ez_id", id},
                           {"state", "waiting"},
                           {"problem", problem.empty() ? Value() : Value(problem)},
                           {"customer", customer},
                           {"created", "2026-05-01 09:00"}});
  }
  // Takes away a check set by the test. TearDown runs even after a failed ASSERT, so a check that
  // throws can't reach the next test.
  void TearDown() override { ezformz::set_problems_for_tests({}); }
};

// With nothing waiting the card still names WooCommerce and offers its page, on both the button
// and the tile.
TEST_F(StoreCard, NothingWaitingLeadsToTheStorePage) {
  TodayCard card = _store_card(*app, *conn);
  EXPECT_TRUE(card.rows.empty());
  EXPECT_EQ(card.total, 0);
  EXPECT_EQ(card.summary, "0 orders waiting in WooCommerce");
  ASSERT_EQ(card.buttons.size(), 1u);
  EXPECT_EQ(card.buttons[0].label, "Open store orders");
  EXPECT_EQ(card.buttons[0].href, "/woocommerce");
  EXPECT_EQ(card.href, "/woocommerce");
}

TEST_F(StoreCard, GroupsByHoldUpLargestFirst) {
  // One order with two unmatched products counts in both groups, which is why the groups add up to
  // 3 + 2 + 1 + 1 + 1 = 8 while the card's total is 7.
  woo(1, items({"Alpha", "Beta"}), "Alpha: SKU NOPE-0 isn't in your Catalog; Beta: SKU NOPE-1 isn't in your Catalog");
  woo(2, items({"Beta"}), "Beta: SKU NOPE-0 isn't in your Catalog");
  woo(3, items({"Beta"}), "Beta: x");
  // Unreadable data and no problem text leave nothing to name, so this order lands under "Needs a
  // look", together with the matched order 6.
  woo(4, "not json", "", 1, "", "");
  woo(5, "", "Address differs", 1, "1005");
  woo(6, R"({"line_items": [{"sku": "X", "name": "Fine"}]})", "");  // matched: no products to blame
  woo(7, items({"Gone"}), "", 1, "", "Cy", "imported");
  // Sixty letters are too many for a row's name: 57 are kept and an ellipsis added. The problem
  // "held" doesn't mention the product, so this row gets an example order instead of "isn't
  // matched".
  const std::string long_name(60, 'L');
  woo(8, items({long_name}), "held");
  add("products", {{"sku", "X"}, {"product_name", "X"}});

  TodayCard card = _store_card(*app, *conn);
  std::vector<std::string> names, details;
  std::vector<int> ns;
  for (const auto& r : card.rows) {
    names.push_back(*r.name);
    details.push_back(*r.detail);
    ns.push_back(*r.n);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "Needs a look", "Alpha", "Address differs",
                                             std::string(57, 'L') + "\u2026"}))
      << "ties keep the order first met";
  EXPECT_EQ(ns, (std::vector<int>{3, 2, 1, 1, 1}));
  EXPECT_EQ(details[0], "isn't matched to a product yet · 3 orders");
  EXPECT_EQ(details[1], "2 orders · e.g. #4 ") << "no number: the woo id; no customer: a blank";
  EXPECT_EQ(details[2], "isn't matched to a product yet · 1 order");
  EXPECT_EQ(details[3], "isn't matched to a product yet · 1 order") << "the problem text contains itself";
  EXPECT_EQ(details[4], "1 order · e.g. #8 Cy");
  EXPECT_EQ(card.total, 7) << "orders, not groups";
  EXPECT_EQ(card.summary, "7 orders waiting in WooCommerce");
  EXPECT_EQ(*card.rows[0].link, "/woocommerce");
  EXPECT_EQ(*card.rows[0].action, "Match it");
}

// The same product in two stores makes two rows, because groups are kept apart by store. Store 1
// is linked without a parameter and the others with ?store=. Rows tie at one order each, so the
// store of the first order comes first.
TEST_F(StoreCard, SeveralStoresNameEachRowAndLinkToTheirStore) {
  add("woo_stores", {{"id", 1}, {"name", "Main"}});
  add("woo_stores", {{"id", 2}, {"name", "Second"}});
  add("woo_stores", {{"id", 3}, {"name", "Closed"}, {"active", 0}});
  woo(1, items({"Alpha"}), "Alpha: no", 2);
  woo(2, items({"Alpha"}), "Alpha: no", 1);
  woo(3, items({"Alpha"}), "Alpha: no", 3);
  TodayCard card = _store_card(*app, *conn);
  ASSERT_EQ(card.rows.size(), 2u);
  EXPECT_EQ(*card.rows[0].detail, "Second · isn't matched to a product yet · 1 order");
  EXPECT_EQ(*card.rows[0].link, "/woocommerce?store=2");
  EXPECT_EQ(*card.rows[1].detail, "Main · isn't matched to a product yet · 1 order");
  EXPECT_EQ(*card.rows[1].link, "/woocommerce");
  EXPECT_EQ(card.total, 2) << "a store no longer in use is not counted";
  EXPECT_EQ(card.buttons[0].href, "/woocommerce") << "the lowest store in the groups";
}

TEST_F(StoreCard, EzformzRowsJoinAndAFailureLeavesThemOutWhole) {
  woo(1, items({"Alpha"}), "Alpha: no");
  ez("E1", "Card declined");
  ez("E2");
  // The forms reach the card as the checks last saw them: the option's
  // label names the product.
  add("ezformz_forms", {{"form_id", "F1"}, {"title", "Spring"}, {"kind", "shelf"}});
  add("ezformz_option_map", {{"option_id", "77"}, {"form_id", "F1"}, {"label_seen", "Alpha"}});
  // Blames a product only for E2, and only when form F1 arrives with a filled catalogue. The third
  // row below therefore also proves that the forms were loaded and passed on, with the option's
  // label as the product's name.
  ezformz::set_problems_for_tests([](db::Connection&, const db::Row& o, const ezformz::Forms& forms) {
    std::vector<ezformz::Problem> out;
    const ezformz::FormInfo* f = forms.find("F1");
    if (o["ez_id"].str() == "E2" && f && !f->catalog.empty())
      out.emplace_back(f->catalog[0].key, f->catalog[0].name, "not matched to a product here yet");
    return out;
  });
  TodayCard both = _store_card(*app, *conn);
  ASSERT_EQ(both.rows.size(), 3u);
  EXPECT_EQ(*both.rows[0].action, "Match it") << "equal n: WooCommerce first";
  // E1 carries its own problem text and names no product, so it gets an example order. E2 is held
  // up by Alpha like the WooCommerce order, yet stays a row of its own that leads to the EZFormz
  // page.
  EXPECT_EQ(*both.rows[1].detail, "1 order · e.g. #E1 Ez");
  EXPECT_EQ(*both.rows[2].detail, "isn't matched to a product yet · 1 order");
  EXPECT_EQ(*both.rows[2].link, "/ezformz");
  EXPECT_EQ(both.summary, "3 orders waiting in WooCommerce and EZFormz");
  ASSERT_EQ(both.buttons.size(), 2u);
  EXPECT_FALSE(both.buttons[1].primary);

  // The failure must cost only the EZFormz part: its rows, count, button and mention in the
  // summary all go, E1 included, and the WooCommerce row stays.
  ezformz::set_problems_for_tests(
      [](db::Connection&, const db::Row&, const ezformz::Forms&) -> std::vector<ezformz::Problem> {
        throw std::runtime_error("EZFormz check failed");
      });
  TodayCard woo_only = _store_card(*app, *conn);
  EXPECT_EQ(woo_only.rows.size(), 1u);
  EXPECT_EQ(woo_only.total, 1);
  EXPECT_EQ(woo_only.summary, "1 order waiting in WooCommerce");
  EXPECT_EQ(woo_only.buttons.size(), 1u);

  ezformz::set_problems_for_tests({});
  // With no store orders left, the EZFormz button is the only one and becomes the primary; beside
  // the WooCommerce button it was not.
  conn->execute("DELETE FROM woo_orders");
  TodayCard ez_only = _store_card(*app, *conn);
  EXPECT_EQ(ez_only.summary, "2 orders waiting in EZFormz");
  ASSERT_EQ(ez_only.buttons.size(), 1u);
  EXPECT_EQ(ez_only.buttons[0].label, "Open EZFormz orders");
  EXPECT_TRUE(ez_only.buttons[0].primary);
}

// The owner's Today on a seeded business.
class Today : public Cards {
 protected:
  // Product X is an ordinary product and LAB a testing service, which the check for lots without a
  // cost has to leave out.
  void SetUp() override {
    Cards::SetUp();
    add("customers", {{"customer_id", "C1"}, {"name", "Ann"}});
    add("products", {{"sku", "X"}, {"product_name", "Product X"}, {"retail_price", 10}});
    add("products", {{"sku", "LAB"}, {"product_name", "Lab"}, {"product_type", "Testing service"}});
  }
  // One line with quantity 1 and an overriding price, so the order owes exactly the amount given
  // whatever the product's retail price of 10.
  void owing(const std::string& id, const std::string& due, double amount, const std::string& invoice = "") {
    add("orders", {{"order_id", id},
                   {"customer_id", "C1"},
                   {"status", "Pending"},
                   {"order_date", "2026-01-01"},
                   {"due_date", due},
                   {"invoice_number", invoice.empty() ? Value() : Value(invoice)}});
    add("order_lines", {{"order_id", id}, {"sku", "X"}, {"quantity", 1}, {"seq", 1}, {"price_override", amount}});
  }
  // Dates are counted from the clock's today, so "overdue" and "due today" hold whenever the tests
  // run.
  std::string day(int from_today) { return clock::iso(clock::add_days(clock::today_day(), from_today)); }
  // The pointer leads into the vector passed in, so that vector must outlive it. nullptr means the
  // card isn't there, which is how a hidden card is checked.
  const TodayCard* find(const std::vector<TodayCard>& cards, const std::string& key) {
    for (const auto& c : cards)
      if (c.key == key) return &c;
    return nullptr;
  }
};

TEST_F(Today, EmptyBusinessHasNoCards) { EXPECT_TRUE(_today(*app, *conn, {}, {}, {}).empty()); }

TEST_F(Today, OverdueLowStockAndLotsWithoutCost) {
  // 1000 + 200 + 34.50 gives the $1,234.50 of the summary, while the tile shows whole dollars.
  // Rows go from most to least days late: 12, 3, 1.
  owing("O1", day(-1), 1000, "INV-9");
  owing("O2", day(-12), 200);
  owing("O3", day(-3), 34.5);
  // Only L1 should be listed: L2 is disposed of, L3 belongs to a testing service and L4 has a
  // cost.
  add("lots", {{"lot_id", "L1"}, {"sku", "X"}, {"vials_received", 5}, {"status", "Available"}});
  add("lots", {{"lot_id", "L2"}, {"sku", "X"}, {"vials_received", 5}, {"status", "Disposed"}});
  add("lots", {{"lot_id", "L3"}, {"sku", "LAB"}, {"vials_received", 5}, {"status", "Available"}});
  add("lots", {{"lot_id", "L4"}, {"sku", "X"}, {"vials_received", 5}, {"status", "Available"}, {"vial_cost", 3}});
  // Ties O1's single vial to L1, which gives that lot its one vial sold.
  conn->execute("UPDATE order_lines SET lot_id = 'L1' WHERE order_id = 'O1'");
  conn->commit();
  // B is given first but is short by 5 - 4 = 1, while A is short by 10 - 0 = 10 and must lead. A
  // has no product name, which has to come out as an empty text.
  List low{Value(Map{{"sku", "B"}, {"product_name", "Bee"}, {"vials_on_hand", 4}, {"reorder_point_vials", 5}}),
           Value(Map{{"sku", "A"}, {"product_name", Value()}, {"vials_on_hand", 0}, {"reorder_point_vials", 10}})};

  auto cards = _today(*app, *conn, {}, {}, low);
  std::vector<std::string> keys;
  for (const auto& c : cards) keys.push_back(c.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"overdue", "low", "nocost"}));

  const TodayCard& overdue = *find(cards, "overdue");
  EXPECT_EQ(overdue.summary, "$1,234.50 across 3 orders");
  EXPECT_EQ(overdue.tile, "$1,234");
  EXPECT_EQ(overdue.tile_note, "3 orders");
  EXPECT_EQ(*overdue.rows[0].ref, "O2");
  EXPECT_EQ(*overdue.rows[0].detail, "12 days late");
  EXPECT_EQ(*overdue.rows[2].ref, "O1 · INV-9");
  EXPECT_EQ(*overdue.rows[2].detail, "1 day late");
  EXPECT_EQ(overdue.buttons[0].href, "/orders?paid=overdue");

  const TodayCard& low_card = *find(cards, "low");
  EXPECT_EQ(*low_card.rows[0].ref, "A") << "short by 10 before short by 1";
  EXPECT_EQ(*low_card.rows[0].name, "");
  EXPECT_EQ(*low_card.rows[0].detail, "0 left · reorder at 10");
  EXPECT_EQ(low_card.summary, "2 products at or below the reorder point");

  const TodayCard& nocost = *find(cards, "nocost");
  ASSERT_EQ(nocost.rows.size(), 1u) << "disposed lots and testing services are left out";
  EXPECT_EQ(*nocost.rows[0].detail, "Available · 1 vials sold");
  EXPECT_EQ(nocost.summary, "1 lot · 1 vials sold at $0 cost");

  // The word for what is sold comes from a stored setting, and a page built after the change
  // already uses it.
  db::set_meta(*conn, wording::META_KEY, Value("unit"));
  conn->commit();
  auto in_units = _today(*app, *conn, {}, {}, low, {"today_low"});
  EXPECT_EQ(find(in_units, "low"), nullptr) << "a hidden tile takes its card away";
  EXPECT_EQ(find(in_units, "nocost")->summary, "1 lot · 1 units sold at $0 cost");
}

TEST_F(Today, CardsNeedTheirCapabilities) {
  add("lots", {{"lot_id", "L1"}, {"sku", "X"}, {"vials_received", 5}, {"status", "Available"}});
  conn->commit();
  // One ready and one blocked order, so either shipping card would have something to show if the
  // role allowed it.
  List queue{entry("A", 1), entry("B", 1, {"money"})};
  access::User viewer(std::nullopt, std::nullopt, "Viewer", "read_only");
  // The viewer holds a pointer to the user, who must therefore live as long as it does. The {}
  // passed in the tests above has no user and isn't held back by a role.
  const access::Viewer looking{&viewer};
  // Guards the premise: if this role were ever given "ship", the empty result below would say
  // nothing about capabilities.
  ASSERT_FALSE(looking.can("ship"));
  auto cards = _today(*app, *conn, looking, queue, {});
  EXPECT_TRUE(cards.empty()) << "no ship: no shipping cards; no view_money: no lots without cost";
}

TEST_F(Today, StaffHomesKeepEveryCountAndTheirOrder) {
  access::User entry_person(std::nullopt, std::nullopt, "E", "order_entry");
  const access::Viewer looking{&entry_person};
  auto empty = role_cards(*app, *conn, looking, "order_entry");
  std::vector<std::string> keys;
  for (const auto& c : empty) keys.push_back(c.key);
  // No store card here: unlike the others it joins only once a store order waits, as the second
  // list of keys shows.
  EXPECT_EQ(keys, (std::vector<std::string>{"unpaid", "blocked", "unfinished", "ready", "customers"}));
  EXPECT_EQ(n_attention(empty), 0);

  // O1 is a day overdue and O2 is due today, so both are unpaid, 10 + 5 = $15.00, but only O1
  // counts as overdue.
  owing("O1", day(-1), 10);
  owing("O2", day(0), 5);
  // An order with neither customer nor lines is what the unfinished card is for.
  add("orders", {{"order_id", "O3"}, {"status", "Pending"}, {"order_date", "2026-02-01"}});
  // Left with today's ship date, so it is the row the shipping home's shipped card shows, with its
  // carrier as the detail.
  add("orders", {{"order_id", "O4"},
                 {"customer_id", "C1"},
                 {"status", "Pending"},
                 {"order_date", "2026-03-01"},
                 {"ship_date", day(0)},
                 {"carrier", "UPS"}});
  add("woo_orders", {{"store_id", 1}, {"woo_id", 5}, {"state", "waiting"}, {"problem", "x"}});
  conn->commit();
  auto cards = role_cards(*app, *conn, looking, "order_entry");
  keys.clear();
  for (const auto& c : cards) keys.push_back(c.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"unpaid", "blocked", "unfinished", "ready", "store", "customers"}));
  const TodayCard& unpaid = *find(cards, "unpaid");
  EXPECT_EQ(unpaid.summary, "$15.00 across 2 orders · 1 overdue");
  EXPECT_EQ(unpaid.level, "bad");
  EXPECT_EQ(*unpaid.rows[0].flag, "Overdue");
  EXPECT_EQ(*unpaid.rows[1].flag, "") << "due today is not overdue";
  EXPECT_EQ(*unpaid.rows[0].action_link, "/orders/O1#payments");
  EXPECT_EQ(*find(cards, "unfinished")->rows[0].name, "No customer yet");
  const TodayCard& people = *find(cards, "customers");
  EXPECT_EQ(*people.rows[0].action_post, "/orders/new");
  EXPECT_TRUE(people.info);
  EXPECT_FALSE(people.strip);

  access::User shipper(std::nullopt, std::nullopt, "S", "shipping");
  auto ship = role_cards(*app, *conn, access::Viewer{&shipper}, "shipping");
  keys.clear();
  for (const auto& c : ship) keys.push_back(c.key);
  // The shipping home has its own set and order of cards, none of them about what is owed.
  EXPECT_EQ(keys, (std::vector<std::string>{"ready", "blocked", "receive", "shipped"}));
  const TodayCard& shipped = *find(ship, "shipped");
  EXPECT_EQ(*shipped.rows[0].detail, "UPS");
  EXPECT_EQ(shipped.cls, "quiet") << "grey however many shipped";
  EXPECT_TRUE(shipped.info);
  // Goes through the rows of every card, so a dollar sign in the detail of any of them fails the
  // test.
  for (const auto& c : ship)
    for (const auto& r : c.rows) EXPECT_EQ(r.detail->find('$'), std::string::npos) << "no amounts: " << *r.detail;
  // The shipped card is information only and is left out of the count of things needing attention.
  EXPECT_EQ(n_attention(ship),
            find(ship, "ready")->total + find(ship, "blocked")->total + find(ship, "receive")->total);
}

}  // namespace home_cards_test
}  // namespace kr::pages::home
