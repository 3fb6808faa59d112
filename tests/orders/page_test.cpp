// What the order page shows of one order (page_facts), on a real database
// file: a plain order, a paid and shipped one with a reship, and a person
// who may not see the sales side.
#include "orders/page.h"

#include <gtest/gtest.h>

#include "access/access.h"
#include "orders/steps.h"
#include "support/fixture.h"

namespace kr::orders {
namespace {

// The rows make one unpaid, unsent order of 2 vials at 10 each, taken from a lot of 10. The totals
// and stock figures in the tests follow from these numbers, so a change here moves them too.
class PageFactsTest : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    add("customers", {{"customer_id", "C-1"}, {"name", "Ada Lab"}, {"email", "ada@example.com"}});
    add("products", {{"sku", "X"}, {"product_name", "Product X"}, {"retail_price", 10}});
    add("lots", {{"lot_id", "X-1"}, {"sku", "X"}, {"vials_received", 10}, {"status", "Available"}});
    add("orders",
        {{"order_id", "ORD-0001"}, {"status", "Pending"}, {"order_date", clock::today()}, {"customer_id", "C-1"}});
    add("order_lines", {{"order_id", "ORD-0001"}, {"sku", "X"}, {"lot_id", "X-1"}, {"quantity", 2}});
    conn->commit();
  }

  // For viewers expected to get the sales view, as the default one is. The map is returned by
  // value, so it outlives the local result it is taken from.
  Map facts(const std::string& id, const access::Viewer& viewer = {}) {
    auto f = page_facts(*conn, id, viewer);
    EXPECT_TRUE(f.has_value());
    EXPECT_TRUE(f->sales_view);
    return f ? f->values : Map();
  }
  static size_t count(const Map& m, const char* key) { return m.get(key).as_list().size(); }
};

TEST_F(PageFactsTest, APlainOrder) {
  const Map m = facts("ORD-0001");
  EXPECT_EQ(m.get("order").get("order_id").str(), "ORD-0001");
  EXPECT_EQ(m.get("customer").get("name").str(), "Ada Lab");
  // Fatal on purpose: the next line indexes the first item, which must exist.
  ASSERT_EQ(count(m, "lines"), 1u);
  const Value line = m.get("lines").as_list()[0];
  EXPECT_EQ(line.get("sku").str(), "X");
  // No typed price: the line editor's box is empty.
  EXPECT_EQ(m.get("price_boxes").get(line.get("id").str()).str(), "");
  EXPECT_EQ(count(m, "payments"), 0u);
  EXPECT_EQ(count(m, "refunds"), 0u);
  EXPECT_EQ(count(m, "reships"), 0u);
  // This order has no reship_of, so there is no original to link back to.
  EXPECT_FALSE(m.get("original_exists").truthy());
  EXPECT_TRUE(m.get("tracking_email").is_none()) << "not sent: no shipped email";
  EXPECT_EQ(m.get("store_credit").as_real(), 0.0);

  // The pickers start with their empty choice, then what there is.
  const List& lists = m.get("price_list_options").as_list();
  // Each option is a short list: item 0 is the value the form sends, item 1 the label a person
  // reads.
  EXPECT_EQ(lists[0].as_list()[1].str(), "Retail prices");
  const List& customers = m.get("customer_options").as_list();
  ASSERT_EQ(customers.size(), 2u);
  EXPECT_EQ(customers[0].as_list()[1].str(), "No customer");
  EXPECT_EQ(customers[1].as_list()[0].str(), "C-1");
  // The product picker says what is in stock now: 10 received, 2 on this
  // order.
  std::string x_label;
  // The picker is searched by sku, so the test doesn't depend on the option order. If X were
  // absent, the label would stay empty and the comparison below would fail.
  for (const auto& option : m.get("product_options").as_list())
    if (option.as_list()[0].str() == "X") x_label = option.as_list()[1].str();
  EXPECT_EQ(x_label, "X \u00b7 Product X \u00b7 8 vials in stock");
  // The same 10 - 2 = 8 as in the label, here as a number keyed by sku.
  EXPECT_EQ(m.get("stock").get("X").as_real(), 8.0);

  EXPECT_FALSE(page_facts(*conn, "ORD-9999", {}).has_value()) << "an unknown order";
}

TEST_F(PageFactsTest, APaidShippedOrderWithAReship) {
  // The payment covers the order exactly: 2 vials at the retail price of 10 make 20, which is why
  // the balance is expected to be zero.
  add("payments", {{"order_id", "ORD-0001"}, {"amount", 20}, {"date", clock::today()}, {"method", "Card"}});
  // Only the shipping columns change and the status stays Pending, so the shipped email below
  // can't depend on a status saying the order was sent.
  conn->execute("UPDATE orders SET ship_date = ?, tracking_number = '1Z999', carrier = 'UPS' WHERE order_id = ?",
                {Value(clock::today()), Value("ORD-0001")});
  add("orders", {{"order_id", "ORD-0001-R1"},
                 {"status", "Pending"},
                 {"order_date", clock::today()},
                 {"customer_id", "C-1"},
                 {"reship_of", "ORD-0001"}});
  conn->commit();

  const Map m = facts("ORD-0001");
  ASSERT_EQ(count(m, "payments"), 1u);
  EXPECT_EQ(m.get("payments").as_list()[0].get("amount").as_real(), 20.0);
  // Money is compared as a real number, so the check allows half a cent either way instead of
  // asking for an exact zero.
  EXPECT_NEAR(m.get("order").get("balance_due").as_real(), 0.0, 0.005);
  // Sent with a tracking number to a customer with an email: the shipped
  // email is ready to go.
  ASSERT_TRUE(m.get("tracking_email").is_map());
  EXPECT_EQ(m.get("tracking_email").get("to").str(), "ada@example.com");
  ASSERT_EQ(count(m, "reships"), 1u);
  EXPECT_EQ(m.get("reships").as_list()[0].get("order_id").str(), "ORD-0001-R1");

  // The link is read from its other end: the reship finds its original, but the original isn't
  // listed among the reship's own reships.
  const Map reship = facts("ORD-0001-R1");
  EXPECT_TRUE(reship.get("original_exists").truthy());
  EXPECT_EQ(count(reship, "reships"), 0u);
}

TEST_F(PageFactsTest, APersonWhoMayNotSeeTheSalesSide) {
  // The two users differ in role, which decides the view. The viewer is given their addresses, so
  // both are named locals that live through the calls.
  const access::User packer(7, std::string("sam"), "Sam", "shipping");
  const access::User clerk(8, std::string("kim"), "Kim", "order_entry");
  // Calls page_facts directly because the facts helper expects the sales view and would fail for
  // this person.
  auto f = page_facts(*conn, "ORD-0001", access::Viewer{&packer});
  ASSERT_TRUE(f.has_value());
  EXPECT_FALSE(f->sales_view) << "the page sends them to the pack page";
  // The order itself is still filled in although the values are empty, so a caller can tell which
  // order was asked for.
  EXPECT_EQ(f->order.get("order_id").str(), "ORD-0001");
  EXPECT_TRUE(f->values.empty()) << "nothing of the sales side is read for them";

  auto g = page_facts(*conn, "ORD-0001", access::Viewer{&clerk});
  ASSERT_TRUE(g.has_value());
  EXPECT_TRUE(g->sales_view);
  EXPECT_EQ(g->values.get("order").get("order_id").str(), "ORD-0001");
}

// The money history reads as the person would say it, never as the stored
// field names and "None".
TEST(MoneyChangeText, InThePersonsWords) {
  // Builds one history row. An empty Value stands for no old or no new value, and the default
  // record id 5 is the one that has a line number below.
  auto row = [](const char* record, const char* field, const char* change, Value was, Value now, const char* id = "5") {
    return Value(Map{{"record", Value(record)},
                     {"record_id", Value(id)},
                     {"field", Value(field)},
                     {"change", Value(change)},
                     {"old_value", was},
                     {"new_value", now}});
  };
  const Map numbers{{"5", Value(2)}};
  // A stored payment is amount, method and date split by single spaces, so the double space in "95
  // 2026-01-07" is an empty method and is left out. A stored line is quantity × typed price, and
  // only the half that differs is told. A missing amount shows as a dash, but a stored 0 shows as
  // $0.00.
  const std::pair<Value, const char*> cases[] = {
      {row("refund", "amount", "added", Value(), Value("185.25")), "Refund of $185.25 recorded"},
      {row("payment", "amount", "removed", Value("90"), Value()), "Payment of $90.00 removed"},
      {row("payment", "amount", "changed", Value("90 Cash 2026-01-06"), Value("95  2026-01-07")),
       "Payment changed: $90.00 \u00b7 Cash \u00b7 Jan\u00a06,\u00a02026 \u2192 $95.00 \u00b7 Jan\u00a07,\u00a02026"},
      {row("line", "price_override", "changed", Value("30 \u00d7 "), Value("3 \u00d7 ")),
       "Line 2 quantity: 30 \u2192 3"},
      {row("line", "price_override", "changed", Value("3 \u00d7 "), Value("3 \u00d7 4.5"), "9"),
       "Line 9 typed price: \u2014 \u2192 $4.50"},
      {row("order", "discount", "changed", Value(), Value("10")), "Discount: \u2014 \u2192 $10.00"},
      {row("order", "payment_fee", "changed", Value("2.5"), Value("0")), "Payment fee: $2.50 \u2192 $0.00"},
  };
  for (const auto& [r, want] : cases) EXPECT_EQ(money_change_text(r, numbers), want);
}

// Two customers whose names look the same show their ids; others only
// their name.
TEST(PickerLabels, LookAlikesShowTheirIds) {
  auto c = [](const char* id, const char* name) {
    return Value(Map{{"customer_id", Value(id)}, {"name", Value(name)}});
  };
  // The first two names differ in letter case, spacing and a full stop, and still count as alike.
  const List customers{c("C-1", "Ann Lab"), c("C-2", "ann  lab."), c("C-3", "Bob")};
  // Labels keep the order of the customers and the spelling as stored; the looser form is used
  // only for comparing.
  EXPECT_EQ(picker_labels(customers), (std::vector<std::string>{"Ann Lab \u00b7 C-1", "ann  lab. \u00b7 C-2", "Bob"}));
}

}  // namespace
}  // namespace kr::orders
