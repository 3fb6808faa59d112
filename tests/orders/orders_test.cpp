// The open-order rule, the money refresh, reship numbers, the phone line
// editor's facts and box_money, on a real database file.
#include "orders/orders.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "support/fixture.h"

namespace kr::orders {
namespace {

using kr::testing::Cols;

// Checks when an order may still change and what moves with it: the code's discount, the payment
// fee and the retail price kept on its lines. It also covers how reships are numbered, which stock
// and lots the phone editor offers, and how an amount is written into a form box. The tests put
// rows on file through the helpers, call one function, and read the changed columns back from the
// database. Several pair a case that must change with one that must not, so both sides of a rule
// are held.
class OrdersTest : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    // Orders dated inside closed books are set up here on purpose.
    open_books.emplace(*conn);
  }
  void TearDown() override { open_books.reset(); }
  // Optional because it is built on conn, so it can't be made before FreshDb::SetUp has run.
  std::optional<db::BooksUnlocked> open_books;

  // Puts Pending in for every order. A status in more would name that column twice, so tests that
  // need another one add the row themselves.
  void order(const std::string& id, Cols more = {}) {
    more.insert(more.begin(), {{"order_id", id}, {"status", "Pending"}});
    add("orders", more);
  }
  void product(const std::string& sku, double price) {
    add("products", {{"sku", sku}, {"product_name", "Product " + sku}, {"retail_price", price}});
  }
  void line(const std::string& order_id, const std::string& sku, double qty, Cols more = {}) {
    more.insert(more.begin(), {{"order_id", order_id}, {"sku", sku}, {"quantity", qty}});
    add("order_lines", more);
  }
  // An empty column reads as -1, so a missing amount can't pass for a 0.
  double money(const std::string& col, const std::string& id) {
    Value v = one("SELECT " + col + " FROM orders WHERE order_id = ?", {Value(id)});
    return v.is_none() ? -1 : v.as_real();
  }
  Value label(const std::string& id) {
    return one("SELECT payment_fee_label FROM orders WHERE order_id = ?", {Value(id)});
  }
  void refresh(const std::string& id) {
    _refresh_code_discount(*conn, id);
    _refresh_auto_fee(*conn, id);
  }
};

TEST_F(OrdersTest, TheOpenOrderRule) {
  meta("books_closed_through", "2026-03-31");
  struct Case {
    const char* id;
    Cols cols;
    bool open;
  };
  // The last closed day, March 31, is itself closed, and April 1 is open. An empty invoice number
  // counts as none. A ship date closes an order that is still Pending.
  const std::vector<Case> cases{
      {"ORD-0001", {}, true},
      {"ORD-0002", {{"order_date", "2026-03-31"}}, false},
      {"ORD-0003", {{"order_date", "2026-04-01"}}, true},
      {"ORD-0004", {{"invoice_number", ""}}, true},
      {"ORD-0005", {{"invoice_number", "1001"}}, false},
      {"ORD-0006", {{"ship_date", "2026-05-01"}}, false},
      {"ORD-0008", {{"status", "Delivered"}}, false},
  };
  for (const auto& c : cases) {
    Cols cols = c.cols;
    bool status = false;
    for (auto& [k, v] : cols) status |= k == "status";
    // These skip order(), which would add Pending as well. Just cols[0] is passed on, so a case
    // with a status can hold that one column and no more.
    if (status) {
      add("orders", {{"order_id", c.id}, cols[0]});
    } else {
      order(c.id, cols);
    }
  }
  order("ORD-0007");
  add("payments", {{"order_id", "ORD-0007"}, {"amount", 0}, {"date", ""}});
  for (const auto& c : cases) EXPECT_EQ(_order_is_open(*conn, c.id), c.open) << c.id;
  EXPECT_FALSE(_order_is_open(*conn, "ORD-0007")) << "a payment of 0 closes the order";
  EXPECT_TRUE(_order_is_open(*conn, "ord-0001")) << "ids compare without case";
  EXPECT_FALSE(_order_is_open(*conn, "ORD-9999"));
}

TEST_F(OrdersTest, TheRetailTriggerAgreesWithTheOpenOrderRule) {
  meta("books_closed_through", "2026-03-31");
  product("A", 10);
  order("ORD-0001", {{"order_date", "2026-04-02"}});
  order("ORD-0002", {{"order_date", "2026-03-30"}});
  order("ORD-0003", {{"invoice_number", "77"}});
  for (const char* id : {"ORD-0001", "ORD-0002", "ORD-0003"}) line(id, "A", 1);
  // Touches products alone; that the order lines change with it is the work of a trigger in the
  // database.
  conn->execute("UPDATE products SET retail_price = 12 WHERE sku = 'A'");
  for (const auto& r : rows("SELECT order_id, retail_at_sale FROM order_lines ORDER BY order_id")) {
    const std::string id = r[0].str();
    // The rule stands twice, in the database and in _order_is_open. This holds one against the
    // other: 12 on the line if the order is open, and the old 10 if not. Whoever changes one has
    // to change both.
    EXPECT_EQ(r[1].as_real() == 12, _order_is_open(*conn, id)) << id;
  }
}

TEST_F(OrdersTest, CodeDiscountFollowsTheProductsWhileOpen) {
  product("A", 123.45);
  product("B", 5);
  add("promo_codes", {{"code", "TEN"}, {"active", 1}, {"discount_type", "percent"}, {"discount_value", 10}});
  add("promo_codes", {{"code", "TWENTY"}, {"active", 1}, {"discount_type", "amount"}, {"discount_value", 20}});
  order("ORD-0001", {{"promo_code", "ten"}});
  line("ORD-0001", "A", 1);
  _refresh_code_discount(*conn, "ORD-0001");
  // 10% of 123.45 is 12.345, kept in cents as 12.35. The order says ten and the code is TEN, so
  // letter case doesn't matter.
  EXPECT_DOUBLE_EQ(money("discount", "ORD-0001"), 12.35);
  EXPECT_DOUBLE_EQ(money("code_discount", "ORD-0001"), 12.35);

  order("ORD-0002", {{"promo_code", "TWENTY"}, {"discount", 20}});
  line("ORD-0002", "B", 3);
  _refresh_code_discount(*conn, "ORD-0002");
  // 3 vials at 5 make 15, less than the code's 20. With 2 more the products come to 25, and the
  // next refresh gives the full 20 again, so the limit isn't remembered.
  EXPECT_DOUBLE_EQ(money("discount", "ORD-0002"), 15.00) << "an amount code stays within the products";
  line("ORD-0002", "B", 2);
  _refresh_code_discount(*conn, "ORD-0002");
  EXPECT_DOUBLE_EQ(money("discount", "ORD-0002"), 20.00);

  // Within 0.004 nothing is written, not even code_discount.
  conn->execute("UPDATE orders SET discount = 20.003, code_discount = 7 WHERE order_id = 'ORD-0002'");
  _refresh_code_discount(*conn, "ORD-0002");
  EXPECT_DOUBLE_EQ(money("discount", "ORD-0002"), 20.003);
  EXPECT_DOUBLE_EQ(money("code_discount", "ORD-0002"), 7);

  // Closed, store-set or code gone: left alone.
  order("ORD-0003", {{"promo_code", "TEN"}, {"discount", 1}, {"invoice_number", "5"}});
  order("ORD-0004", {{"promo_code", "TEN"}, {"discount", 1}});
  add("woo_orders", {{"order_id", "ORD-0004"}, {"woo_id", 1}});
  order("ORD-0005", {{"promo_code", "GONE"}, {"discount", 1}});
  order("ORD-0006", {{"promo_code", "TEN"}, {"discount", 1}});
  // The same table holds both kinds, and the start of the submission id tells them apart: ez:
  // counts as set by the store, jf-1 doesn't.
  add("jotform_submissions", {{"submission_id", "ez:1"}, {"order_id", "ORD-0006"}});
  order("ORD-0007", {{"promo_code", "TEN"}, {"discount", 1}});
  add("jotform_submissions", {{"submission_id", "jf-1"}, {"order_id", "ORD-0007"}});
  for (const char* id : {"ORD-0003", "ORD-0004", "ORD-0005", "ORD-0006", "ORD-0007"}) {
    // With this line a refresh would give 12.35, so a discount still at 1 proves that the order
    // was left alone.
    line(id, "A", 1);
    _refresh_code_discount(*conn, id);
  }
  for (const char* id : {"ORD-0003", "ORD-0004", "ORD-0005", "ORD-0006"})
    EXPECT_DOUBLE_EQ(money("discount", id), 1) << id;
  EXPECT_DOUBLE_EQ(money("discount", "ORD-0007"), 12.35) << "a JotForm order is not store-set";
}

TEST_F(OrdersTest, CardFeeFollowsTheMethod) {
  product("A", 100);
  add("payment_method_costs", {{"method", "PayPal"}, {"surcharge_pct", 1.5}});
  add("payment_method_costs", {{"method", "Card"}, {"surcharge_pct", 4}});
  order("ORD-0001", {{"payment_method", "Card"},
                     {"payment_fee", 3},
                     {"payment_fee_label", "3% Card fee"},
                     {"discount", 10},
                     {"shipping", 5}});
  line("ORD-0001", "A", 1);
  _refresh_auto_fee(*conn, "ORD-0001");
  // 3% of 100 - 10 + 5 = 95. At the setting of 4% it would be 3.80.
  EXPECT_DOUBLE_EQ(money("payment_fee", "ORD-0001"), 2.85) << "the label's rate, not Card's setting of 4%";
  EXPECT_EQ(label("ORD-0001").str(), "3% Card fee");

  conn->execute("UPDATE orders SET payment_method = ' PayPal ' WHERE order_id = 'ORD-0001'");
  _refresh_auto_fee(*conn, "ORD-0001");
  // The label's rate was Card's, so the new method brings its own: 1.5% of 95 is 1.425, kept as
  // 1.43. The spaces around PayPal are dropped for both the lookup and the label.
  EXPECT_DOUBLE_EQ(money("payment_fee", "ORD-0001"), 1.43);
  EXPECT_EQ(label("ORD-0001").str(), "1.5% PayPal fee");

  conn->execute("UPDATE orders SET payment_method = 'Cash' WHERE order_id = 'ORD-0001'");
  _refresh_auto_fee(*conn, "ORD-0001");
  // Cash has no row in payment_method_costs, so the fee goes to 0 and the label is emptied.
  EXPECT_DOUBLE_EQ(money("payment_fee", "ORD-0001"), 0);
  EXPECT_TRUE(label("ORD-0001").is_none());

  // A base below zero keeps the label with a fee of 0.
  order("ORD-0002",
        {{"payment_method", "Card"}, {"payment_fee", 1}, {"payment_fee_label", "3% Card fee"}, {"discount", 500}});
  line("ORD-0002", "A", 1);
  _refresh_auto_fee(*conn, "ORD-0002");
  // 100 - 500 is -400, and 3% of that would be a fee of -12.
  EXPECT_DOUBLE_EQ(money("payment_fee", "ORD-0002"), 0);
  EXPECT_EQ(label("ORD-0002").str(), "3% Card fee");
}

TEST_F(OrdersTest, FeesTheRefreshLeavesAlone) {
  product("A", 100);
  add("payment_method_costs", {{"method", "PayPal"}, {"surcharge_pct", 1.5}});
  meta("books_closed_through", "2026-01-31");
  struct Case {
    const char* id;
    const char* label;
    Cols more;
  };
  // Each has its own reason to stay at 9. Rush fee isn't an automatic label, and the next two look
  // like one but have no readable rate. ORD-0004 is cancelled, ORD-0005 is dated on the last
  // closed day, and ORD-0006 gets its ezformz_orders row below. A refresh that went ahead would
  // write 1.50.
  const std::vector<Case> cases{
      {"ORD-0001", "Rush fee", {}},
      {"ORD-0002", "1.2.3% PayPal fee", {}},
      {"ORD-0003", ".% PayPal fee", {}},
      {"ORD-0004", "3% Card fee", {{"status", "Cancelled"}}},
      {"ORD-0005", "3% Card fee", {{"order_date", "2026-01-31"}}},
      {"ORD-0006", "3% Card fee", {}},
  };
  for (const auto& c : cases) {
    Cols cols{{"order_id", c.id}, {"payment_method", "PayPal"}, {"payment_fee", 9}, {"payment_fee_label", c.label}};
    bool status = false;
    for (const auto& kv : c.more) status |= kv.first == "status";
    // Added just when the case brings no status, so that the column is named once.
    if (!status) cols.emplace_back("status", "Pending");
    cols.insert(cols.end(), c.more.begin(), c.more.end());
    add("orders", cols);
    line(c.id, "A", 1);
  }
  add("ezformz_orders", {{"order_id", "ORD-0006"}});
  for (const auto& c : cases) {
    _refresh_auto_fee(*conn, c.id);
    EXPECT_DOUBLE_EQ(money("payment_fee", c.id), 9) << c.id;
    EXPECT_EQ(label(c.id).str(), c.label) << c.id;
  }
  // One day after the closed books the fee follows again, shipped or not.
  order("ORD-0007", {{"order_date", "2026-02-01"},
                     {"ship_date", "2026-02-02"},
                     {"payment_method", "PayPal"},
                     {"payment_fee", 9},
                     {"payment_fee_label", "3% Card fee"}});
  line("ORD-0007", "A", 1);
  _refresh_auto_fee(*conn, "ORD-0007");
  // 1.5% of 100, as the method is PayPal although the label still says Card. This order has a ship
  // date, which closes it for _order_is_open, so the fee goes by a looser rule than the code
  // discount does.
  EXPECT_DOUBLE_EQ(money("payment_fee", "ORD-0007"), 1.5);
}

TEST_F(OrdersTest, AutoFeeLabels) {
  // The rate is written without needless zeros, and auto_fee_rate has to read the same text back.
  // Changing the wording in one means changing the other.
  EXPECT_EQ(auto_fee_label(3, "Card"), "3% Card fee");
  EXPECT_EQ(auto_fee_label(2.9, "Card"), "2.9% Card fee");
  EXPECT_EQ(auto_fee_label(3.25, "Card"), "3.25% Card fee");
  std::string method;
  // Gives both the rate and the method. The second argument may be left out, as in the calls
  // below.
  EXPECT_EQ(auto_fee_rate("3% Card fee", &method), 3.0);
  EXPECT_EQ(method, "Card");
  EXPECT_FALSE(auto_fee_rate("3% Card fee\n")) << "only the whole label counts";
  EXPECT_FALSE(auto_fee_rate("3% Card fees"));
  EXPECT_FALSE(auto_fee_rate("1.2.3% Card fee"));
  EXPECT_FALSE(auto_fee_rate("x3% Card fee"));
}

TEST_F(OrdersTest, ReshipNumbers) {
  order("ORD-1047");
  EXPECT_EQ(_reship_id(*conn, Value(Map{{"order_id", "ORD-1047"}})), "ORD-1047-R1");
  order("ORD-1047-R1", {{"reship_of", "ORD-1047"}});
  EXPECT_EQ(_reship_id(*conn, Value(Map{{"order_id", "ORD-1047"}})), "ORD-1047-R2");
  // A reship of a reship is numbered from the first order, so this gives R2 and not R1-R1.
  EXPECT_EQ(_reship_id(*conn, Value(Map{{"order_id", "ORD-1047-R1"}, {"reship_of", "ORD-1047"}})), "ORD-1047-R2");
  order("ORD-1047-R2", {{"reship_of", "ORD-1047-R1"}});
  conn->execute("DELETE FROM orders WHERE order_id = 'ORD-1047-R1'");
  // R2 is still on file, yet R1 is given out again once its order is gone. The numbers fill gaps
  // and don't count on from the highest.
  EXPECT_EQ(_reship_id(*conn, Value(Map{{"order_id", "ORD-1047"}})), "ORD-1047-R1") << "the smallest free number";
  EXPECT_EQ(_reship_id(*conn, Value(Map{{"order_id", "ORD-1047-R2"}, {"reship_of", "ORD-1047-R1"}})), "ORD-1047-R1-R1")
      << "the walk stops at an order no longer on file and numbers from it";

  // A loop of links ends at the order seen before.
  order("ORD-0001", {{"reship_of", "ORD-0002"}});
  order("ORD-0002", {{"reship_of", "ORD-0003"}});
  // Spelled in small letters, so the loop is noticed only if ids are compared without case.
  order("ORD-0003", {{"reship_of", "ord-0001"}});
  const std::string id = _reship_id(*conn, Value(Map{{"order_id", "ORD-0001"}, {"reship_of", "ORD-0002"}}));
  // What matters is that the walk ends. Any order of the loop will do as the base.
  EXPECT_TRUE(id == "ORD-0001-R1" || id == "ORD-0002-R1" || id == "ORD-0003-R1" || id == "ord-0001-R1") << id;
}

TEST_F(OrdersTest, BoxMoney) {
  struct Case {
    Value in;
    Value out;
  };
  // Nothing gives an empty box. Two decimals are used when they lose nothing: 0.1 + 0.2 is off by
  // a rounding error and reads 0.30, while 12.345 keeps its third decimal. Text that isn't a
  // finite number, and infinity itself, come back as they are.
  const std::vector<Case> cases{
      {Value(), Value("")},
      {Value(""), Value("")},
      {Value(150.0), Value("150.00")},
      {Value("12.5"), Value("12.50")},
      {Value(3), Value("3.00")},
      {Value(-5), Value("-5.00")},
      {Value(7.333333), Value("7.333333")},
      {Value(12.345), Value("12.345")},
      {Value(0.1 + 0.2), Value("0.30")},
      {Value("n/a"), Value("n/a")},
      {Value("inf"), Value("inf")},
      {Value(1e308 * 10), Value(1e308 * 10)},
  };
  // Compared by repr so that the type counts too: the text 3.00 must not pass for the number 3.
  for (const auto& c : cases) EXPECT_EQ(box_money(c.in).repr(), c.out.repr()) << c.in.repr();
}

TEST_F(OrdersTest, PhoneEditorFacts) {
  meta("lot_pick", "fifo");
  for (const char* sku : {"A", "B", "C", "D"}) product(sku, 10);
  add("lots", {{"lot_id", "A-1"},
               {"sku", "A"},
               {"vials_received", 5},
               {"status", "Available"},
               {"date_received", "2026-01-01"}});
  add("lots", {{"lot_id", "A-2"},
               {"sku", "A"},
               {"vials_received", 2},
               {"status", "Reserved"},
               {"date_received", "2026-01-02"}});
  add("lots", {{"lot_id", "B-1"}, {"sku", "B"}, {"vials_received", 1}, {"status", "Available"}});
  add("lots", {{"lot_id", "C-1"}, {"sku", "C"}, {"vials_received", 0}, {"status", "Reserved"}});
  add("customers", {{"customer_id", "C-001"}, {"name", "Ann"}});
  order("ORD-0001", {{"customer_id", "C-001"}, {"order_date", "2026-02-01"}});
  line("ORD-0001", "B", 1, {{"lot_id", "B-1"}});
  line("ORD-0001", "A", 1.5, {{"lot_id", "A-1"}});
  // A sales person's own stock stays theirs.
  add("sales_people", {{"id", 7}, {"name", "Sam"}});
  add("lots", {{"lot_id", "D-S"}, {"sku", "D"}, {"vials_received", 4}, {"status", "Available"}, {"holder", 7}});

  Map facts = _phone_editor(*conn, Value(Map{{"order_id", "ORD-0001"}, {"customer_id", "C-001"}}));
  // A is 5 - 1.5 = 3.5, without the 2 reserved vials. B-1's one vial is on a line and C has just a
  // reserved lot, so both are 0. D is missing altogether, because its one lot is held by a sales
  // person.
  EXPECT_EQ(facts.get("stock").repr(), Value(Map{{"A", 3.5}, {"B", 0}, {"C", 0}}).repr());
  // B has no entry, since its lot is used up. Reserved lots are offered, but with the word
  // reserved in place of a number.
  EXPECT_EQ(facts.get("lot_choices").repr(),
            Value(Map{{"A", Value(List{Value::tuple({"A-1", "A-1 \u00b7 3.50 avail"}),
                                       Value::tuple({"A-2", "A-2 \u00b7 reserved"})})},
                      {"C", Value(List{Value::tuple({"C-1", "C-1 \u00b7 reserved"})})}})
                .repr());
  EXPECT_EQ(facts.get("usual_skus").repr(), Value(List{"A", "B"}).repr());

  order("ORD-0002", {{"sales_person_id", 7}});
  Map sales = _phone_editor(*conn, Value(Map{{"order_id", "ORD-0002"}}));
  EXPECT_EQ(sales.get("stock").repr(), Value(Map{{"D", 4}}).repr()) << "a sales person's order sees their lots only";

  // A store's order gets only the lots that store may sell.
  add("lots", {{"lot_id", "B-2"}, {"sku", "B"}, {"vials_received", 3}, {"status", "Available"}, {"store_id", 2}});
  order("ORD-0003");
  // This row is what ties the order to store 1.
  add("woo_orders", {{"order_id", "ORD-0003"}, {"store_id", 1}, {"woo_id", 5}, {"state", "imported"}});
  Map store = _phone_editor(*conn, Value(Map{{"order_id", "ORD-0003"}}));
  // B-1 is used up, so B's stock hangs on B-2 alone: 0 for store 1's order, but 3 for the
  // business's own order below.
  EXPECT_EQ(store.get("stock").as_map().get("B").repr(), Value(0).repr()) << "lot B-2 is store 2's";
  Map business = _phone_editor(*conn, Value(Map{{"order_id", "ORD-0001"}}));
  EXPECT_EQ(business.get("stock").as_map().get("B").repr(), Value(3).repr());

  add("customers", {{"customer_id", "C-002"}, {"name", "New"}});
  // The map has no order number, so the facts can be had for a customer alone. The two products
  // are A and B, the ones with lines on file.
  Map fresh = _phone_editor(*conn, Value(Map{{"customer_id", "C-002"}}));
  EXPECT_EQ(fresh.get("usual_skus").as_list().size(), 2u) << "no lines of their own: the best sellers";
}

}  // namespace
}  // namespace kr::orders
