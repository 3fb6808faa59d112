// The order page's header form through the real server: the status picker
// and its stored results, the changed-field filter, every refusal leaving
// the order as it was, the store pushes of a cancellation, and the money,
// customer, price-list and tax fields.
#include <gtest/gtest.h>

#include "app/app.h"
#include "as_person.h"
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/re.h"
#include "core/text.h"
#include "helpers/toolkit.h"
#include "site/effects.h"
#include "stores/push.h"

namespace kr::integration {
namespace order_save_test {

const char* ORDER = "/orders/ORD-0001";

// Product X at $10 a vial, lot A (10 vials), order ORD-0001 of 2 vials from A
// for Ann, dated 2026-05-01.
void business() {
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10)");
  run("INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES "
      "('A', 'X', 10, 'Available', '2026-01-01')");
  run("INSERT INTO customers (customer_id, name) VALUES ('C1', 'Ann')");
  run("INSERT INTO orders (order_id, status, order_date, customer_id) VALUES "
      "('ORD-0001', 'Pending', '2026-05-01', 'C1')");
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-0001', 1, 'X', 'A', 2)");
}

std::string unescape(std::string s) {
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&#34;", "\""}, {"&#39;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    s = text::replace(s, from, to);
  return s;
}

// The fields the order page's header form posts as drawn: inputs, the chosen
// option of each picker, text areas.
std::vector<std::pair<std::string, std::string>> header_form(Browser& b) {
  auto page = b.get(ORDER);
  EXPECT_TRUE(page && page->status == 200);
  const std::string html = page ? page->body : "";
  auto form = re::search("<form [^>]*class=\"header-form\"[^>]*>([\\s\\S]*?)</form>", html);
  EXPECT_TRUE(form) << "the order page draws the header form";
  std::vector<std::pair<std::string, std::string>> out;
  if (!form) return out;
  const std::string body = form->group(1);
  for (const auto& m : re::compiled("<input [^>]*name=\"([^\"]*)\" value=\"([^\"]*)\"").finditer(body))
    out.emplace_back(m.group(1), unescape(m.group(2)));
  for (const auto& m : re::compiled("<select [^>]*name=\"([^\"]*)\"[^>]*>([\\s\\S]*?)</select>").finditer(body)) {
    auto chosen = re::search("<option value=\"([^\"]*)\" selected", m.group(2));
    out.emplace_back(m.group(1), chosen ? unescape(chosen->group(1)) : "");
  }
  for (const auto& m : re::compiled("<textarea [^>]*name=\"([^\"]*)\"[^>]*>([\\s\\S]*?)</textarea>").finditer(body))
    out.emplace_back(m.group(1), unescape(m.group(2)));
  return out;
}

// The header form with `changes` typed over it.
httplib::Params typed_over(Browser& b, const std::map<std::string, std::string>& changes) {
  httplib::Params out;
  for (auto [name, value] : header_form(b)) {
    if (auto at = changes.find(name); at != changes.end()) value = at->second;
    out.emplace(name, value);
  }
  return out;
}

httplib::Result save(Browser& b, httplib::Params fields) { return send(b, std::string(ORDER) + "/save", fields); }

// "status|ship_date|status_before_refund" of the order, "-" for none.
std::string state() {
  auto c = db::connect();
  auto r =
      c->execute("SELECT status, ship_date, status_before_refund FROM orders WHERE order_id = 'ORD-0001'").fetchone();
  auto t = [](const Value& v) { return v.is_none() ? std::string("-") : v.str(); };
  return t((*r)[0]) + "|" + t((*r)[1]) + "|" + t((*r)[2]);
}

// Everything a refusal must leave as it was: the order row, its lines'
// prices and its movement rows.
std::string snapshot() {
  auto c = db::connect();
  std::string out;
  for (const char* sql : {"SELECT * FROM orders WHERE order_id = 'ORD-0001'",
                          "SELECT id, price_list_price, price_override FROM order_lines ORDER BY id",
                          "SELECT lot_id, transaction_type, qty_signed, reference FROM movements ORDER BY id"})
    for (const auto& r : c->execute(sql).fetchall())
      for (size_t i = 0; i < r.size(); ++i) out += (r[i].is_none() ? "-" : r[i].str()) + "|";
  return out;
}

nlohmann::ordered_json only(const std::string& category, const std::string& message) {
  return nlohmann::ordered_json::array({flash(category, message)});
}

TEST(OrderSave, EachStatusLeavesWhatTheLifecycleSays) {
  AppServer s(every_page);
  business();
  const std::string today = clock::today();
  struct Case {
    const char* before;  // status, ship date ("" none), status_before_refund
    bool alone;          // the status on its own, or through the whole header form
    const char* posted;
    std::string want;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {"Pending||", true, "Shipped", "Pending|" + today + "|-", "Status set to Shipped."},
           {"Pending|2026-05-03|", true, "Shipped", "Pending|2026-05-03|-", "Status set to Shipped."},
           {"Cancelled||", true, "Shipped", "Pending|" + today + "|-", "Status set to Shipped."},
           {"Pending||", false, "Delivered", "Delivered|" + today + "|-", "Order ORD-0001 saved."},
           {"Pending|2026-05-03|", true, "Delivered", "Delivered|2026-05-03|-", "Status set to Delivered."},
           {"Pending|2026-05-03|", true, "Pending", "Pending|-|-", "Status set to Pending."},
           {"Delivered|2026-05-03|", true, "Pending", "Pending|2026-05-03|-", "Status set to Pending."},
           {"Pending||", true, "Cancelled", "Cancelled|-|-", "Status set to Cancelled."},
           {"Delivered|2026-05-03|", false, "Refunded", "Refunded|2026-05-03|Delivered", "Order ORD-0001 saved."},
           {"Refunded|2026-05-03|Delivered", true, "Refunded", "Refunded|2026-05-03|Delivered",
            "Status set to Refunded."},
           {"Refunded|2026-05-03|Delivered", true, "Delivered", "Delivered|2026-05-03|-", "Status set to Delivered."},
           {"Cancelled||Pending", true, "Cancelled", "Cancelled|-|-", "Status set to Cancelled."},
       }) {
    auto parts = text::split(c.before, "|");
    run("UPDATE orders SET status = ?, ship_date = ?, status_before_refund = ?",
        {Value(parts[0]), parts[1].empty() ? Value() : Value(parts[1]), parts[2].empty() ? Value() : Value(parts[2])});
    Browser b = browser(s);
    auto r = c.alone ? save(b, {{"status", c.posted}}) : save(b, typed_over(b, {{"status", c.posted}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), ORDER) << c.before << " " << c.posted;
    EXPECT_EQ(state(), c.want) << c.before << " " << c.posted;
    EXPECT_EQ(flashes(b), only("ok", c.message)) << c.before << " " << c.posted;
  }
}

TEST(OrderSave, PendingWithAnotherChangeKeepsTheDateSent) {
  AppServer s(every_page);
  business();
  run("UPDATE orders SET ship_date = '2026-05-03'");
  Browser b = browser(s);
  save(b, typed_over(b, {{"status", "Pending"}, {"notes", "left at the door"}}));
  EXPECT_EQ(state(), "Pending|2026-05-03|-");
  EXPECT_EQ(scalar("SELECT notes FROM orders"), Value("left at the door"));
}

TEST(OrderSave, AnUnchangedFormWritesNothingAndStillSaves) {
  AppServer s(every_page);
  business();
  run("UPDATE orders SET notes = ' keep ', discount = 12.5");
  run("DELETE FROM movements");
  Browser b = browser(s);
  httplib::Params same = typed_over(b, {});
  const std::string before = scalar("SELECT notes || '|' || discount FROM orders").str();
  auto r = save(b, same);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(scalar("SELECT notes || '|' || discount FROM orders").str(), before) << "no column written";
  EXPECT_EQ(flashes(b), only("ok", "Order ORD-0001 saved."));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM movements WHERE reference = 'ORD-0001'"), Value(1))
      << "the order's movements are made again";

  // A companion compares stripped; 12.5 against 12.50 is a change.
  save(b, {{"notes", "keep"}, {"notes__was", " keep "}, {"discount", "12.50"}, {"discount__was", "12.5"}});
  EXPECT_EQ(scalar("SELECT notes FROM orders"), Value(" keep "));
  EXPECT_EQ(scalar("SELECT discount FROM orders"), Value(12.5));
}

TEST(OrderSave, EveryRefusalLeavesTheOrderAsItWas) {
  AppServer s(every_page);
  business();
  run("INSERT INTO customers (customer_id, name, price_list_id) VALUES ('C2', 'Bob', 2)");
  run("INSERT INTO price_lists (id, name) VALUES (2, 'Wholesale')");
  run("INSERT INTO price_list_items (price_list_id, sku, price) VALUES (2, 'X', 6)");
  run("INSERT INTO orders (order_id, status, order_date) VALUES ('ORD-0002', 'Pending', '2026-05-01')");
  const std::string day_after = clock::iso(clock::add_days(clock::today_day(), 2));
  struct Case {
    std::string setup;
    httplib::Params form;
    std::string message;
    std::string location;
  };
  const std::string order_page = ORDER;
  const std::vector<Case> cases{
      {"",
       {{"status", "Lost"}},
       "\"Lost\" isn't a status an order can have: choose Pending, Shipped, Delivered, Cancelled or Refunded. "
       "Nothing was saved.",
       order_page},
      {"UPDATE order_lines SET lot_id = NULL",
       {{"status", "Shipped"}},
       "ORD-0001 has a line with no lot picked. Fix the line on the order first. Nothing was saved.",
       order_page},
      {"UPDATE orders SET status = 'Cancelled'",
       {{"ship_date", "2026-05-04"}},
       "ORD-0001 is cancelled. Nothing was saved.",
       order_page},
      {"INSERT INTO returned_items (order_line_id, lot_id, quantity, restock) "
       "SELECT id, 'A', 1, 1 FROM order_lines",
       {{"status", "Cancelled"}, {"next", "/orders"}},
       "ORD-0001 has vials returned to stock already. Record the rest as a return (Refund) instead of cancelling, "
       "or remove its returns first. Nothing was saved.",
       "/orders"},
      {"", {{"ship_date", day_after}}, "The date sent can't be in the future. Nothing was saved.", order_page},
      {"",
       {{"ship_date", "2026-04-30"}},
       "The date sent can't be before the order date (May\u00a01,\u00a02026). Nothing was saved.",
       order_page},
      {"UPDATE orders SET ship_date = '2026-05-03'",
       {{"order_date", "2026-05-04"}},
       "The order date can't be after its date sent (May\u00a03,\u00a02026). Nothing was saved.",
       order_page},
      {"INSERT INTO sales_people (id, name) VALUES (4, 'Sam'); "
       "INSERT INTO own_sales (sales_person_id, settlement_order_id) VALUES (4, 'ORD-0001')",
       {{"customer_id", "c1"}, {"customer_id__was", "C2"}, {"notes", "x"}},
       "",
       order_page},  // differs only in case: no move, and the note may change
      {"INSERT INTO sales_people (id, name) VALUES (4, 'Sam'); "
       "INSERT INTO own_sales (sales_person_id, settlement_order_id) VALUES (4, 'ORD-0001')",
       {{"customer_id", "C2"}},
       "Not saved: order ORD-0001 is what Sam owes the business for its stock, and the vials are already with them "
       "or their customer, so it stays theirs: its customer can't change. Its payments, prices, notes and tracking "
       "can still change.",
       order_page},
      {"", {{"discount", "-1"}}, "The discount can't be less than zero. Nothing was saved.", order_page},
      {"",
       {{"customer_id", "C-404"}},
       "There is no customer C-404. Type a name and pick them from the list, or leave the box empty for no "
       "customer. Nothing was saved.",
       order_page},
      {"",
       {{"customer_id", "C2"}, {"tax_mode", "rate"}, {"tax_value", "100"}},
       "Enter the tax as a percentage (e.g. 8.25) or an amount. Nothing was saved.",
       order_page},
      {"",
       {{"tax_rate", "abc"}, {"next", "/orders"}},
       "The tax rate is a percentage, e.g. 8.25. Nothing was saved.",
       order_page},
      {"", {{"discount", "lots"}}, "Not saved: Discount needs a number, not \"lots\".", "/"},
  };
  for (const auto& c : cases) {
    run("DELETE FROM returned_items");
    run("DELETE FROM own_sales");
    run("DELETE FROM sales_people");
    run("UPDATE orders SET status = 'Pending', ship_date = NULL, customer_id = 'C1', price_list_id = NULL, "
        "notes = NULL WHERE order_id = 'ORD-0001'");
    run("UPDATE order_lines SET lot_id = 'A', price_list_price = NULL");
    {
      auto conn = db::connect();
      calc::regenerate_movements(*conn);
      for (const auto& sql : text::split(c.setup, "; "))
        if (!sql.empty()) conn->execute(sql);
      conn->commit();
    }
    const std::string before = snapshot();
    Browser b = browser(s);
    auto r = save(b, c.form);
    ASSERT_TRUE(r);
    if (c.message.empty()) {
      EXPECT_EQ(flashes(b), only("ok", "Order ORD-0001 saved."));
      continue;
    }
    EXPECT_EQ(r->get_header_value("Location"), c.location) << c.message;
    EXPECT_EQ(flashes(b), only("error", c.message));
    EXPECT_EQ(snapshot(), before) << c.message;
  }
}

TEST(OrderSave, UncancellingNeedsTheStockBack) {
  AppServer s(every_page);
  business();
  run("INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES "
      "('B', 'X', 1, 'Available', '2026-01-01')");
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-0001', 2, 'X', 'B', 3)");
  run("INSERT INTO orders (order_id, status, order_date) VALUES ('ORD-0002', 'Pending', '2026-05-02')");
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-0002', 1, 'X', 'A', 9)");
  run("UPDATE orders SET status = 'Cancelled' WHERE order_id = 'ORD-0001'");
  Browser b = browser(s);
  save(b, {{"status", "Pending"}});
  EXPECT_EQ(flashes(b), only("error",
                             "ORD-0001 needs 2 from lot A, which has only 1 left now. Pick another lot on its lines "
                             "first. Nothing was saved."))
      << "both lots are short: the first by code point is named";
  EXPECT_EQ(state(), "Cancelled|-|-");

  // A restocked return into the same lot typed in other capitals nets out.
  run("UPDATE lots SET vials_received = 4 WHERE lot_id = 'B'");
  run("INSERT INTO returned_items (order_line_id, lot_id, quantity, restock) "
      "SELECT id, 'a', 1, 1 FROM order_lines WHERE order_id = 'ORD-0001' AND lot_id = 'A'");
  save(b, {{"status", "Pending"}});
  EXPECT_EQ(flashes(b)[0], flash("ok", "Status set to Pending.")) << "A: needs 2 - 1 back = 1, and 1 is left";
  EXPECT_EQ(state(), "Pending|-|-");
}

TEST(OrderSave, CancellingTellsTheStores) {
  AppServer s(every_page);
  business();
  auto& counts = stores::push_counts();
  auto& worker = site::run_state(s.app()).background;
  struct Case {
    bool linked;
    const char* posted;
    int woo, ezformz;
  };
  for (const Case& c : std::vector<Case>{{true, "Cancelled", 1, 1},
                                         {false, "Cancelled", 0, 1},
                                         {true, "Shipped", 0, 0},
                                         {true, "Delivered", 0, 0},
                                         {true, "Refunded", 0, 0}}) {
    run("UPDATE orders SET status = 'Pending', ship_date = NULL");
    run("DELETE FROM woo_orders");
    if (c.linked) run("INSERT INTO woo_orders (woo_id, state, order_id) VALUES (77, 'imported', 'ORD-0001')");
    const int64_t woo = counts.woo, ez = counts.ezformz;
    Browser b = browser(s);
    save(b, {{"status", c.posted}});
    worker.idle();
    EXPECT_EQ(counts.woo - woo, c.woo) << c.posted << c.linked;
    EXPECT_EQ(counts.ezformz - ez, c.ezformz) << c.posted << c.linked;
  }
}

TEST(OrderSave, PaymentMethodFees) {
  AppServer s(every_page);
  business();
  run("INSERT INTO payment_method_costs (method, surcharge_pct) VALUES ('Card', 3)");
  run("UPDATE orders SET discount = 2, shipping = 7");
  Browser b = browser(s);
  save(b, typed_over(b, {{"payment_method", "Card"}}));
  // 3% of $20 less $2 plus $7.
  EXPECT_EQ(scalar("SELECT payment_fee || '|' || payment_fee_label FROM orders"), Value("0.75|3% Card fee"));
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("ok", "Order ORD-0001 saved."),
                             flash("warn",
                                   "Added a 3% Card fee ($0.75) to the order's total, because that payment method "
                                   "charges the customer a fee (Settings \u2192 Payment Methods). Clear it under "
                                   "Payment fee if it shouldn't apply.")}));

  save(b, typed_over(b, {{"payment_fee", "4.00"}}));
  EXPECT_EQ(scalar("SELECT payment_fee || '|' || payment_fee_label FROM orders"), Value("4.0|Card fee"));
  save(b, typed_over(b, {{"shipping", "50"}}));
  EXPECT_EQ(scalar("SELECT payment_fee FROM orders"), Value(4.0)) << "a typed fee no longer follows the order";

  run("UPDATE orders SET status = 'Cancelled', payment_method = NULL, payment_fee = 0, payment_fee_label = NULL");
  flashes(b);
  save(b, typed_over(b, {{"payment_method", "Card"}}));
  EXPECT_EQ(scalar("SELECT COALESCE(payment_fee, 0) || '|' || COALESCE(payment_fee_label, '-') FROM orders"),
            Value("0.0|-"));
  EXPECT_EQ(flashes(b), only("ok", "Order ORD-0001 saved.")) << "no fee of $0.01 stored or announced";
}

TEST(OrderSave, AnotherCustomerBringsTheirPricesAndTax) {
  AppServer s(every_page);
  business();
  run("INSERT INTO price_lists (id, name) VALUES (2, 'Wholesale')");
  run("INSERT INTO price_list_items (price_list_id, sku, price) VALUES (2, 'X', 6)");
  run("INSERT INTO customers (customer_id, name, price_list_id, tax_exempt) VALUES ('C2', 'Bob', 2, 1)");
  run("INSERT INTO meta (k, v) VALUES ('tax_rate_default', '8.25')");
  run("UPDATE orders SET tax_rate = 8.25");
  Browser b = browser(s);
  save(b, typed_over(b, {{"customer_id", "C2"}}));
  EXPECT_EQ(flashes(b), only("ok",
                             "Order ORD-0001 saved. Lines are now priced on Wholesale (overrides kept). Tax is now "
                             "0% (tax-exempt customer)."));
  EXPECT_EQ(scalar("SELECT price_list_id || '|' || tax_rate FROM orders"), Value("2|0.0"));
  EXPECT_EQ(scalar("SELECT price_list_price FROM order_lines"), Value(6.0));

  run("UPDATE orders SET customer_id = 'C1', price_list_id = NULL, tax_rate = 8.25, ship_date = '2026-05-03'");
  save(b, typed_over(b, {{"customer_id", "C2"}}));
  EXPECT_EQ(flashes(b), only("ok",
                             "Order ORD-0001 saved. Its prices stay as they are: the order is sent, paid or "
                             "invoiced. Tax is now 0% (tax-exempt customer)."));
  EXPECT_TRUE(scalar("SELECT price_list_id FROM orders").is_none());
}

TEST(OrderSave, TheTaxBoxSaysTheTax) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  save(b, {{"tax_mode", "rate"}, {"tax_value", "8.25"}});
  // The amount is the order's figure as v_order gives it.
  const std::string amount = helpers::_money(scalar("SELECT tax FROM v_order"));
  EXPECT_EQ(flashes(b), only("ok", "Tax set to " + amount + " (8.25%)."));
  EXPECT_EQ(scalar("SELECT tax_rate FROM orders"), Value(8.25));
  save(b, {{"tax_mode", "amount"}, {"tax_value", "3"}});
  EXPECT_EQ(flashes(b), only("ok", "Tax set to $3.00."));
}

TEST(OrderSave, UnknownOrder) {
  AppServer s(every_page);
  Browser b = browser(s);
  EXPECT_EQ(send(b, "/orders/NOPE/save", {{"status", "Pending"}})->status, 404);
}

}  // namespace order_save_test
}  // namespace kr::integration
