// The money, customer, price-list and tax stage of the order save, on a real
// database file: what it refuses, what it changes in the data and what it
// hands back for the messages.
#include "orders/save.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "support/fixture.h"

namespace kr::orders {
namespace {

// O1 belongs to C1, who has no price list and no tax exemption. The other customers each bring one
// rule into play when the order moves to them: C2 a price list, EX an exemption, BL a block.
class MoneyStageTest : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    add("products", {{"sku", "X"}, {"product_name", "Product X"}, {"retail_price", 10}});
    add("lots", {{"lot_id", "A"}, {"sku", "X"}, {"vials_received", 50}, {"status", "Available"}});
    add("price_lists", {{"id", 2}, {"name", "Wholesale"}});
    // X costs 6 on this list against 10 at retail, so a repriced line can be told from an
    // untouched one.
    add("price_list_items", {{"price_list_id", 2}, {"sku", "X"}, {"price", 6}});
    add("customers", {{"customer_id", "C1"}, {"name", "Ann"}});
    add("customers", {{"customer_id", "C2"}, {"name", "Bob"}, {"price_list_id", 2}});
    add("customers", {{"customer_id", "EX"}, {"name", "Exempt Co"}, {"tax_exempt", 1}});
    add("customers", {{"customer_id", "BL"}, {"name", "Blocked Bo"}, {"status", "Blocked"}});
    add("payment_method_costs", {{"method", "Card"}, {"surcharge_pct", 3}});
    add("orders", {{"order_id", "O1"}, {"status", "Pending"}, {"order_date", "2026-05-01"}, {"customer_id", "C1"}});
    // 2 vials at 10 make products of $20.00, the ceiling the discount cases are measured against.
    add("order_lines", {{"order_id", "O1"}, {"sku", "X"}, {"lot_id", "A"}, {"quantity", 2}});
    conn->commit();
  }
  // Read afresh on each run, so a change made through set or by an earlier run is seen by the next
  // stage.
  Value stored() { return conn->execute("SELECT * FROM orders WHERE order_id = 'O1'").fetchone()->to_value(); }
  // The stage on a changed form; `data` is its projection as the save makes it.
  MoneyStage run(const Map& changed, Map* data_out = nullptr) {
    // The stage edits this projection in place, and the caller gets the edited copy. The stage may
    // also write to the database without committing, so a test that runs it again can roll back
    // first.
    Map data = db::clean("orders", changed);
    MoneyStage out = money_stage(*conn, stored(), changed, data);
    if (data_out) *data_out = data;
    return out;
  }
  void set(const std::string& sql) { conn->execute(sql); }
};

TEST_F(MoneyStageTest, Refusals) {
  struct Case {
    Map changed;
    const char* want;
    bool to_order_page;
  };
  // Limits shown here: a discount of 20.01 is a cent over the products, and a rate of 100 is
  // already too high. Only the bare tax_rate field sends the person to the order page; the same
  // mistake in the tax box doesn't.
  for (const Case& c : std::vector<Case>{
           {{{"discount", "-1"}}, "The discount can't be less than zero. Nothing was saved.", false},
           {{{"shipping", "-0.5"}}, "The shipping charge can't be less than zero. Nothing was saved.", false},
           {{{"shipping", "-$1"}}, "The shipping charge can't be less than zero. Nothing was saved.", false},
           {{{"discount", "20.01"}},
            "The discount can't be more than the products ($20.00). Nothing was saved.",
            false},
           {{{"customer_id", "BL"}},
            "Blocked Bo is blocked, so orders can't be moved to them. Nothing was saved.",
            false},
           {{{"tax_mode", "rate"}, {"tax_value", "100"}},
            "Enter the tax as a percentage (e.g. 8.25) or an amount. Nothing was saved.",
            false},
           {{{"tax_mode", "amount"}, {"tax_value", "-1"}},
            "Enter the tax as a percentage (e.g. 8.25) or an amount. Nothing was saved.",
            false},
           {{{"tax_rate", "abc"}}, "The tax rate is a percentage, e.g. 8.25. Nothing was saved.", true},
           {{{"tax_rate", "100"}}, "The tax rate is a percentage, e.g. 8.25. Nothing was saved.", true},
       }) {
    MoneyStage m = run(c.changed);
    EXPECT_EQ(m.refusal.value_or(""), c.want);
    EXPECT_EQ(m.to_order_page, c.to_order_page) << c.want;
  }
  // 20.005 is only half a cent over $20.00, which is tolerated. Dollar signs and thousands commas
  // are read as part of an amount, 100 is fine as a tax amount though not as a rate, and blanks
  // are no error.
  for (const Map& fine : std::vector<Map>{{{"discount", "20.005"}},
                                          {{"discount", "abc"}},  // left for the write to refuse
                                          {{"discount", "$10"}},
                                          {{"shipping", "$1,250.50"}},
                                          {{"tax_mode", "amount"}, {"tax_value", "100"}},
                                          {{"tax_rate", "0"}},
                                          {{"discount", ""}, {"shipping", ""}}})
    EXPECT_FALSE(run(fine).refusal) << fine.begin()->first;
  set("DELETE FROM order_lines");
  // With no lines the products come to 0, so even 0.004 would be over the limit if it were
  // compared.
  EXPECT_FALSE(run({{"discount", "0.004"}}).refusal) << "only discounts above half a cent are compared";
}

TEST_F(MoneyStageTest, TypedFees) {
  Map data;
  run({{"payment_fee", "-5"}}, &data);
  // A negative fee becomes zero and loses its label, where a negative discount or shipping charge
  // is refused.
  EXPECT_EQ(data.get("payment_fee"), Value(0.0));
  EXPECT_TRUE(data.get("payment_fee_label").is_none());
  set("UPDATE orders SET payment_method = 'Card', payment_fee = 0.6, payment_fee_label = '3% Card fee'");
  run({{"payment_fee", "4.004"}}, &data);
  // 4.004 is rounded to whole cents. The stored label then loses its "3% " because 4.00 is not 3%
  // of this order.
  EXPECT_EQ(data.get("payment_fee"), Value(4.0));
  EXPECT_EQ(data.get("payment_fee_label"), Value("Card fee")) << "a typed amount no longer follows the percentage";
  run({{"payment_fee", "4"}, {"payment_fee_label", "Rush"}}, &data);
  EXPECT_EQ(data.get("payment_fee_label"), Value("Rush"));
  // "1.2.3" doesn't read as a number, so nothing is cut from the front of the label.
  run({{"payment_fee", "4"}, {"payment_fee_label", "1.2.3% Card fee"}}, &data);
  EXPECT_EQ(data.get("payment_fee_label"), Value("1.2.3% Card fee")) << "no percentage: a typed label";
}

TEST_F(MoneyStageTest, ChoosingAMethodWithASurchargeAddsItsFee) {
  Map data;
  // The form sends only the method; the stage builds the label from its 3% surcharge and its name.
  MoneyStage m = run({{"payment_method", "Card"}}, &data);
  EXPECT_EQ(m.fee_added.value_or(""), "3% Card fee");
  EXPECT_EQ(data.get("payment_fee_label"), Value("3% Card fee"));
  EXPECT_FALSE(run({{"payment_method", "Card"}, {"payment_fee", "2"}}).fee_added) << "a fee typed with it";
  EXPECT_FALSE(run({{"payment_method", "Cash"}}).fee_added) << "no surcharge";
  EXPECT_FALSE(run({{"payment_method", "Card"}, {"status", "Cancelled"}}).fee_added)
      << "the fee wouldn't be worked out: no stand-in amount";
  set("UPDATE orders SET status = 'Cancelled'");
  // The same outcome when the order was cancelled before this save, not by it: both the stored and
  // the submitted status count.
  EXPECT_FALSE(run({{"payment_method", "Card"}}).fee_added);
  set("UPDATE orders SET status = 'Pending'");
  // This row marks O1 as imported from a store. It is deleted again below so that the last check
  // rests on the existing fee alone.
  add("woo_orders", {{"woo_id", 5}, {"state", "imported"}, {"order_id", "O1"}});
  EXPECT_FALSE(run({{"payment_method", "Card"}}).fee_added) << "a store set its money";
  set("DELETE FROM woo_orders");
  set("UPDATE orders SET payment_fee = 1");
  EXPECT_FALSE(run({{"payment_method", "Card"}}).fee_added) << "it has a fee already";
}

TEST_F(MoneyStageTest, MovingToAnotherCustomerTakesTheirPriceListWhileOpen) {
  Map data;
  MoneyStage m = run({{"customer_id", "C2"}}, &data);
  // The result holds one of three things: a list's name when the lines were repriced, Kept when a
  // sent order held on to its prices, or nothing when no list came into it.
  EXPECT_EQ(std::get<std::string>(m.repriced), "Wholesale");
  EXPECT_EQ(data.get("price_list_id"), Value(2));
  // The new price is written straight to the order line, not handed back in the data.
  EXPECT_EQ(one("SELECT price_list_price FROM order_lines"), Value(6.0)) << "the lines are repriced";
  // Undoes the uncommitted repricing, so the next run starts from retail prices again.
  conn->rollback();

  add("price_lists", {{"id", 3}, {"name", "Friends"}});
  // C2's own list is 2, so getting 3 proves that the picked list takes precedence.
  m = run({{"customer_id", "C2"}, {"price_list_id", "3"}}, &data);
  EXPECT_EQ(std::get<std::string>(m.repriced), "Friends") << "the list picked in the same save wins";
  EXPECT_EQ(data.get("price_list_id"), Value(3));
  conn->rollback();

  // "2x" is not read as 2, although list 2 exists.
  m = run({{"price_list_id", "2x"}}, &data);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.repriced)) << "not a list: retail, as it was";

  set("UPDATE orders SET ship_date = '2026-05-02'");
  // Same move as the first one; the ship date alone makes the difference.
  m = run({{"customer_id", "C2"}}, &data);
  EXPECT_TRUE(std::holds_alternative<Kept>(m.repriced)) << "a sent order keeps its prices";
  EXPECT_TRUE(data.get("price_list_id").is_none());
}

TEST_F(MoneyStageTest, MovingToAnotherCustomerTakesTheirTaxRate) {
  meta("tax_rate_default", "8.25");
  set("UPDATE orders SET tax_rate = 8.25");
  Map data;
  // The exemption beats both the default rate and the 8.25 already on the order.
  MoneyStage m = run({{"customer_id", "EX"}}, &data);
  EXPECT_EQ(m.tax_note.value_or(""), "Tax is now 0% (tax-exempt customer).");
  EXPECT_EQ(data.get("tax_rate"), Value(0));
  set("UPDATE orders SET tax_rate = NULL, tax = 4.5");
  m = run({{"customer_id", "EX"}}, &data);
  EXPECT_FALSE(m.tax_note) << "a typed tax amount stays";
  // The key is absent, not null: a null here would be a change to the rate, while absence leaves
  // it alone.
  EXPECT_FALSE(data.contains("tax_rate"));
  set("UPDATE orders SET tax_rate = NULL, tax = NULL");
  m = run({{"customer_id", "C2"}}, &data);
  // With neither a rate nor an amount stored, and a customer who isn't exempt, the default of 8.25
  // applies.
  EXPECT_EQ(m.tax_note.value_or(""), "Tax is now 8.25% (default rate).");
}

TEST_F(MoneyStageTest, TheTaxBox) {
  Map data;
  run({{"tax_mode", "rate"}, {"tax_value", " 7.5 "}}, &data);
  EXPECT_EQ(data.get("tax_rate"), Value(7.5));
  EXPECT_FALSE(data.contains("tax"));
  run({{"tax_mode", "amount"}, {"tax_value", "3.456"}}, &data);
  // An amount replaces the rate, so the rate is set to null and 3.456 is rounded to 3.46.
  EXPECT_TRUE(data.get("tax_rate").is_none());
  EXPECT_EQ(data.get("tax"), Value(3.46));
  run({{"tax_mode", "amount"}}, &data);
  EXPECT_EQ(data.get("tax"), Value(0.0)) << "no value: no tax";
  // Without a tax_mode the plain fields count: a blank rate becomes null and a blank tax becomes
  // 0.
  run({{"tax_rate", ""}, {"tax", ""}}, &data);
  EXPECT_TRUE(data.get("tax_rate").is_none());
  EXPECT_EQ(data.get("tax"), Value(0));
}

TEST_F(MoneyStageTest, ACustomCoaStaysWithTheFirstCustomer) {
  add("custom_coa_files", {{"customer_id", "C1"}, {"order_id", "O1"}, {"filename", "c.pdf"}});
  // BL is blocked, so this move is refused too; the COA warning has to be gathered before that
  // refusal ends the stage.
  MoneyStage m = run({{"customer_id", "BL"}});
  ASSERT_EQ(m.warnings.size(), 1u);
  EXPECT_EQ(m.warnings[0],
            "O1 has a custom COA made for its first customer. It stays with them and won't be sent to the new one: "
            "make a new one if they need it.");
  EXPECT_TRUE(m.refusal) << "the warning stands beside a later refusal";
}

}  // namespace
}  // namespace kr::orders
