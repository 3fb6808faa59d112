// Holders, the split over lots, the line checks and putting a customer on
// an order, on a real database file.
#include "orders/lines.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "orders/orders.h"
#include "support/fixture.h"
#include "web/http.h"

namespace kr::orders {
namespace {

using kr::testing::Cols;

// Checks which lots an order may draw on, how a quantity is split over them, whether a sales
// person holds enough for a line, and how a line's price and testing details are read from a form.
// SetUp puts on file a product X, a testing service LAB and the sales person 4, whose id the lots
// carry as their holder. The tests add lots and settings and then call the functions directly.
// Where locks matter, rows are committed first, so that a rollback drops just what came after.
class LinesTest : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    add("products", {{"sku", "X"}, {"product_name", "Product X"}, {"retail_price", 10}});
    add("products", {{"sku", "LAB"}, {"product_name", "Lab test"}, {"product_type", "Testing service"}});
    add("sales_people", {{"id", 4}, {"name", "Sam"}});
  }
  // A column in more takes the place of the default with the same name, and others are added at
  // the end. That way no column is named twice in the insert.
  void lot(const std::string& id, int vials, const std::string& received, Cols more = {}) {
    Cols cols{
        {"lot_id", id}, {"sku", "X"}, {"vials_received", vials}, {"status", "Available"}, {"date_received", received}};
    for (auto& c : more) {
      bool replaced = false;
      for (auto& [k, v] : cols)
        if (k == c.first) v = c.second, replaced = true;
      if (!replaced) cols.push_back(c);
    }
    add("lots", cols);
  }
  // Keeps two answers apart: "none" when there is no split at all, and an empty text when the
  // split has no picks.
  std::string picks(const std::optional<std::vector<Pick>>& p) {
    if (!p) return "none";
    std::string out;
    for (const auto& x : *p) out += (out.empty() ? "" : ",") + x.lot_id + ":" + std::to_string(x.vials).substr(0, 3);
    return out;
  }
};

TEST_F(LinesTest, AllocationFollowsTheLotChoice) {
  // A came in before B but expires after it, so going by arrival and going by expiry give
  // different answers.
  lot("A", 3, "2026-01-01", {{"expiration_date", "2027-06-01"}});
  lot("B", 5, "2026-02-01", {{"expiration_date", "2027-01-01"}});
  // The oldest lot and by far the largest. fifo would take it first if a Reserved lot counted.
  lot("R", 50, "2025-01-01", {{"status", "Reserved"}});
  struct Case {
    const char* method;
    double qty;
    const char* want;
  };
  // fifo empties A and takes 3 from B. lifo and fefo both start at B, the last to arrive and the
  // first to expire, and need 1 from A. Asking for 0 gives an empty split, while manual gives
  // none.
  for (const Case& c : std::vector<Case>{{"fifo", 6, "A:3.0,B:3.0"},
                                         {"fifo", 0, ""},
                                         {"lifo", 6, "B:5.0,A:1.0"},
                                         {"fefo", 6, "B:5.0,A:1.0"},
                                         {"manual", 6, "none"}}) {
    // The method is a stored setting and not an argument, so it has to be written before the call.
    meta("lot_pick", c.method);
    EXPECT_EQ(picks(_allocate(*conn, Value("X"), c.qty)), c.want) << c.method << " " << c.qty;
  }
}

TEST_F(LinesTest, SplitsOverLotsAndPutsTheRestOnTheLast) {
  lot("A", 3, "2026-01-01");
  lot("B", 5, "2026-02-01");
  EXPECT_EQ(picks(_allocate(*conn, Value("x"), 6)), "A:3.0,B:3.0");
  // The two lots hold 8 between them. The 2 vials too many go on B, the last lot, so the split
  // still adds up to the 10 asked for.
  EXPECT_EQ(picks(_allocate(*conn, Value("X"), 10)), "A:3.0,B:7.0");
  EXPECT_EQ(picks(_allocate(*conn, Value("Y"), 1)), "none");
}

TEST_F(LinesTest, AReservedLotIsNeverPickedByItself) {
  lot("R", 50, "2025-01-01", {{"status", "Reserved"}});
  EXPECT_EQ(picks(_allocate(*conn, Value("X"), 2)), "none");
}

TEST_F(LinesTest, ASalesPersonsOrderTakesTheirLotsEvenUnderManual) {
  meta("lot_pick", "manual");
  lot("A", 3, "2026-01-01");
  lot("S1", 2, "2026-03-01", {{"holder", 4}});
  lot("S2", 4, "2026-04-01", {{"holder", 4}});
  lot("OWN", 9, "2026-01-01", {{"holder", 4}, {"owned_by_holder", 1}});
  // Holder 4 makes the split go ahead where manual would give none. S1 gives its 2 and S2 the
  // other 3. OWN has 9 and came in earlier, but its holder owns it, and A has no holder.
  EXPECT_EQ(picks(_allocate(*conn, Value("X"), 5, std::nullopt, 4)), "S1:2.0,S2:3.0");
  // S1's 2 and S2's 4. The 9 in OWN don't count as held for orders.
  EXPECT_EQ(held_vials(*conn, 4, Value("X")), 6);
  EXPECT_EQ(lot_holder(*conn, "S1"), (LotHolder{4, false}));
  EXPECT_EQ(lot_holder(*conn, "OWN"), (LotHolder{4, true}));
  EXPECT_EQ(lot_holder(*conn, "A"), LotHolder{});
  // A lot not on file gives the same empty answer as a lot without a holder, so this result can't
  // tell the two apart.
  EXPECT_EQ(lot_holder(*conn, "NOPE"), LotHolder{});
  EXPECT_TRUE(held_for(lot_holder(*conn, "S1"), 4));
  EXPECT_FALSE(held_for(lot_holder(*conn, "OWN"), 4)) << "an own lot goes on no order";
  EXPECT_FALSE(held_for(lot_holder(*conn, "A"), 4));
  // An order without a sales person goes with lots that have no holder.
  EXPECT_TRUE(held_for(lot_holder(*conn, "A"), std::nullopt));
}

TEST_F(LinesTest, HolderShortSumsPerProductAndSkipsServices) {
  lot("S1", 4, "2026-03-01", {{"holder", 4}});
  lot("SR", 9, "2026-03-01", {{"holder", 4}, {"status", "Reserved"}});
  // X and x are summed to 5 first; held against the 4 one at a time, the 3 and the 2 would both
  // pass. SR's 9 vials are Reserved and don't count.
  EXPECT_EQ(_holder_short(*conn, 4, {{Value("X"), Value(3)}, {Value("x"), Value(2)}}),
            "the sales person holds 4 vials of X they can sell, and the order needs 5. Move more to them first.");
  EXPECT_EQ(_holder_short(*conn, 4, {{Value("X"), Value(4)}}), std::nullopt);
  // LAB has no lots at all and still passes, because a service needs no stock. Z below isn't on
  // file, isn't taken for a service, and falls short with 0.
  EXPECT_EQ(_holder_short(*conn, 4, {{Value("LAB"), Value(1)}}), std::nullopt);
  EXPECT_EQ(_holder_short(*conn, 4, {{Value("Z"), Value(1)}}),
            "the sales person holds 0 vials of Z they can sell, and the order needs 1. Move more to them first.");
}

TEST_F(LinesTest, OverHeldCountsTheLinesOwnVialsBackOnlyOnItsLot) {
  lot("S1", 5, "2026-03-01", {{"holder", 4}});
  lot("S2", 1, "2026-03-02", {{"holder", 4}});
  add("orders", {{"order_id", "ORD-0001"}, {"status", "Pending"}, {"sales_person_id", 4}});
  const int64_t id = add("order_lines", {{"order_id", "ORD-0001"}, {"sku", "X"}, {"lot_id", "S1"}, {"quantity", 2}});
  // Ends the setup's own transaction. Without this, in_transaction below would be true whatever
  // _over_held did.
  conn->commit();
  const Value line = conn->execute("SELECT * FROM order_lines WHERE id = ?", {Value(id)}).fetchone()->to_value();
  // S1 has 3 left beside the line's 2, and those 2 count back, so 5 just fits.
  EXPECT_EQ(_over_held(*conn, line, Value("X"), Value("s1"), 5), std::nullopt);
  EXPECT_TRUE(conn->in_transaction()) << "the lock stays for the caller's save";
  conn->rollback();
  // 6 is 4 more than the line has now, and 3 are left. The message gives these differences, not
  // the totals.
  EXPECT_EQ(_over_held(*conn, line, Value("X"), Value("S1"), 6),
            "the sales person holds 3 more vials of X for it, not 4.");
  EXPECT_FALSE(conn->in_transaction()) << "a refusal lets the lock go";
  // Moved to S2, the line brings nothing along: its 2 vials belong to S1, so S2's single vial
  // stands against the full 2.
  EXPECT_EQ(_over_held(*conn, line, Value("X"), Value("S2"), 2),
            "the sales person holds 1 more vial of X for it, not 2.");
  conn->rollback();

  // Without a lot: the person's other lot-less lines that are still to go
  // out take their share; a cancelled or sent order's don't.
  add("orders", {{"order_id", "ORD-0002"}, {"status", "Pending"}, {"sales_person_id", 4}});
  add("orders", {{"order_id", "ORD-0003"}, {"status", "Cancelled"}, {"sales_person_id", 4}});
  add("orders", {{"order_id", "ORD-0004"}, {"status", "Pending"}, {"sales_person_id", 4}, {"ship_date", "2026-01-05"}});
  for (const char* o : {"ORD-0002", "ORD-0003", "ORD-0004"})
    add("order_lines", {{"order_id", o}, {"sku", "X"}, {"quantity", 2}});
  conn->commit();
  // Held: S1 has 3 left, S2 1: 4, less ORD-0002's 2 lot-less vials.
  EXPECT_EQ(_over_held(*conn, line, Value("X"), Value(), 3), "the sales person holds 2 more vials of X for it, not 3.");
  EXPECT_EQ(_over_held(*conn, line, Value("X"), Value(), 2), std::nullopt);
  conn->rollback();

  add("orders", {{"order_id", "ORD-0009"}, {"status", "Pending"}});
  // Built by hand and not on file. Its order has no sales person, which is what lets 1000 vials
  // pass.
  const Value business{Map{{"order_id", "ORD-0009"}, {"id", 99}, {"sku", "X"}, {"quantity", 1}}};
  EXPECT_EQ(_over_held(*conn, business, Value("X"), Value(), 1000), std::nullopt) << "business stock isn't checked";
}

TEST_F(LinesTest, LineExtras) {
  struct Case {
    const char* sku;
    web::MultiDict::Items form;
    // Null means the form is accepted.
    const char* error;
    int custom;
  };
  // A detail left blank or holding just spaces counts as missing, and the error names the missing
  // ones in a fixed order. On X a ticked custom COA is dropped without an error. A blank price
  // means the usual one for X but is refused for LAB, as 0 is. The last case shows that the price
  // is checked even with no product.
  const std::vector<Case> cases{
      {"X", {{"price_override", ""}}, nullptr, 0},
      {"X",
       {{"price_override", "-1"}},
       "The price can't be less than zero. A discount goes in the order's Discount box.",
       0},
      {"LAB",
       {{"price_override", "0"}},
       "Enter the amount you're charging for testing \u2014 it goes in the price box.",
       0},
      {"LAB",
       {{"price_override", "90"}, {"custom_coa", "1"}, {"coa_batch", " B1 "}, {"coa_client", ""}},
       "A custom COA needs Sample, Manufacturer, Client.",
       0},
      {"LAB",
       {{"price_override", "90"},
        {"custom_coa", "1"},
        {"coa_batch", "B1"},
        {"coa_sample", "S"},
        {"coa_manufacturer", "M"},
        {"coa_client", "C"}},
       nullptr,
       1},
      {"X", {{"price_override", "9"}, {"custom_coa", "1"}, {"coa_batch", "B1"}}, nullptr, 0},
      {"X", {{"price_override", "12x"}}, "The price must be a number.", 0},
      {"X", {{"price_override", "$1,250.50"}}, nullptr, 0},
      {"X", {{"price_override", "  "}}, nullptr, 0},  // blank: the usual price
      {"LAB", {{"price_override", "nan"}}, "The price must be a number.", 0},
      {"LAB",
       {{"price_override", ""}},
       "Enter the amount you're charging for testing \u2014 it goes in the price box.",
       0},
      {"LAB",
       {{"price_override", "90"},
        {"custom_coa", "on"},
        {"coa_batch", "B1"},
        {"coa_sample", "  "},
        {"coa_manufacturer", "M"}},
       "A custom COA needs Sample, Client.",
       0},
      {"LAB", {{"price_override", "90"}, {"custom_coa", ""}, {"coa_batch", "B1"}}, nullptr, 0},  // tick not set
      {"",
       {{"price_override", "-5"}},
       "The price can't be less than zero. A discount goes in the order's Discount box.",
       0},
  };
  for (const auto& c : cases) {
    LineExtras e = _line_extras(*conn, web::MultiDict(c.form).to_map(), Value(c.sku));
    EXPECT_EQ(e.error.value_or(""), c.error ? c.error : "") << c.sku;
    EXPECT_EQ(e.fields.get("custom_coa").as_int(), c.custom) << c.sku;
    EXPECT_EQ(e.service, std::string(c.sku) == "LAB");
    // Whenever the tick ends at 0 the batch must be gone as well, also when the form sent one, as
    // with the B1 on X.
    if (e.fields.get("custom_coa").as_int() == 0) {
      EXPECT_TRUE(e.fields.get("coa_batch").is_none()) << c.sku;
    }
  }
  // The dollar sign and the comma are taken off, and the price comes back as a number.
  EXPECT_EQ(
      _line_extras(*conn, web::MultiDict(web::MultiDict::Items{{"price_override", "$1,250.50"}}).to_map(), Value("X"))
          .fields.get("price_override"),
      Value(1250.5));
  // cases[4] is the form with all four details filled in, so a new case has to go after it or this
  // number must change.
  LineExtras full = _line_extras(*conn, web::MultiDict(cases[4].form).to_map(), Value("LAB"));
  EXPECT_EQ(full.fields.get("coa_batch"), Value("B1"));
  EXPECT_EQ(full.fields.get("price_override"), Value(90.0));
  EXPECT_TRUE(_line_extras(*conn, web::MultiDict({{"price_override", "9"}, {"coa_batch", "B1"}}).to_map(), Value("X"))
                  .fields.get("coa_batch")
                  .is_none())
      << "only a testing service carries COA details";
}

TEST_F(LinesTest, LineChangedIgnoresLetterCase) {
  const Value stored{Map{{"sku", "X"}, {"lot_id", "a-1"}, {"quantity", 2}}};
  // Letter case in the product and the lot is no change, and neither is a quantity 1e-10 apart,
  // which passes as rounding.
  EXPECT_FALSE(_line_changed(stored, Map{{"sku", "x"}, {"lot_id", "A-1"}, {"quantity", 2.0000000001}}));
  // Taking the lot off a line does count as a change.
  EXPECT_TRUE(_line_changed(stored, Map{{"sku", "X"}, {"lot_id", Value()}, {"quantity", 2}}));
  EXPECT_TRUE(_line_changed(stored, Map{{"sku", "X"}, {"lot_id", "A-1"}, {"quantity", 3}}));
}

TEST_F(LinesTest, LotChecks) {
  lot("A-1", 3, "2026-01-01");
  lot("BAD", 3, "2026-01-01", {{"status", "Recalled"}});
  lot("PRE", 0, "2026-01-01", {{"status", "On Order"}});
  EXPECT_TRUE(_lot_of(*conn, Value("x"), Value("a-1")));
  EXPECT_FALSE(_lot_of(*conn, Value(), Value("A-1")));
  EXPECT_FALSE(_lot_of(*conn, Value("LAB"), Value("A-1")));
  EXPECT_EQ(_lot_cant_sell(*conn, Value("BAD")), "Recalled");
  // On Order with 0 vials is no reason to refuse the lot. An unknown lot gets the same answer, so
  // nullopt doesn't prove that a lot exists.
  EXPECT_EQ(_lot_cant_sell(*conn, Value("PRE")), std::nullopt);
  EXPECT_EQ(_lot_cant_sell(*conn, Value("NOPE")), std::nullopt);
}

TEST_F(LinesTest, AssigningACustomerRepricesOnlyAnOpenOrder) {
  db::BooksUnlocked open_books(*conn);
  add("price_lists", {{"id", 7}, {"name", "Wholesale"}, {"percent_off", 20}});
  add("promo_codes", {{"code", "TEN"}, {"discount_type", "percent"}, {"discount_value", 10}});
  add("customers", {{"customer_id", "C-001"}, {"name", "Ann"}, {"price_list_id", 7}});
  add("customers", {{"customer_id", "C-002"}, {"name", "Bo"}});
  for (const char* id : {"ORD-0001", "ORD-0002"})
    add("orders",
        {{"order_id", id}, {"status", "Pending"}, {"promo_code", "TEN"}, {"discount", 2}, {"code_discount", 2}});
  // The one difference between the two orders: the invoice number closes ORD-0002.
  conn->execute("UPDATE orders SET invoice_number = '1001' WHERE order_id = 'ORD-0002'");
  for (const char* id : {"ORD-0001", "ORD-0002"}) add("order_lines", {{"order_id", id}, {"sku", "X"}, {"quantity", 2}});

  // 20% off 10 makes 8 a vial. The 2 vials come to 16, so TEN's 10% goes from 2 down to 1.60.
  EXPECT_EQ(_assign_customer(*conn, "ORD-0001", Value("C-001")), "lines priced on Wholesale");
  EXPECT_EQ(one("SELECT price_list_price FROM order_lines WHERE order_id = 'ORD-0001'"), Value(8.0));
  EXPECT_EQ(one("SELECT discount FROM orders WHERE order_id = 'ORD-0001'"), Value(1.6)) << "the code follows";

  // The closed order still gets its customer, but no price list, no new line prices and no new
  // discount. The empty text says that nothing was repriced.
  EXPECT_EQ(_assign_customer(*conn, "ORD-0002", Value("C-001")), "");
  EXPECT_TRUE(one("SELECT price_list_price FROM order_lines WHERE order_id = 'ORD-0002'").is_none());
  EXPECT_TRUE(one("SELECT price_list_id FROM orders WHERE order_id = 'ORD-0002'").is_none());
  EXPECT_EQ(one("SELECT customer_id FROM orders WHERE order_id = 'ORD-0002'"), Value("C-001"));
  EXPECT_EQ(one("SELECT discount FROM orders WHERE order_id = 'ORD-0002'"), Value(2.0));

  // Bo has no price list, so the lines leave Wholesale again. An order not on file, as in the next
  // call, gives the same empty text as a closed one.
  EXPECT_EQ(_assign_customer(*conn, "ORD-0001", Value("C-002")), "lines priced on retail prices");
  EXPECT_EQ(_assign_customer(*conn, "ORD-0404", Value("C-002")), "");
}

}  // namespace
}  // namespace kr::orders
