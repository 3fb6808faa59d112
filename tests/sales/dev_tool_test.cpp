// The sales library through kestrum-dev on a database file, run as the pages
// will run it: the write lock, the call, a commit, or on a refusal its text,
// a rollback and status 1.
#include <gtest/gtest.h>

#include "support/fixture.h"

namespace {

// Runs the sales verbs of kestrum-dev as a separate process on the test's own database file and
// compares its exit status and printed text. dev() commits the test's pending rows, starts the
// tool with a fixed day and returns both results; ok() adds the demand that it succeeded.
// Afterwards one() reads single values through the test's connection to see what the tool wrote.
// OwnDev below uses the same helpers on people, lots and a customer of its own.
class SalesDev : public kr::testing::FreshDb {
 protected:
  // The output of `kestrum-dev sales VERB DB ARGS`, and its exit status.
  std::pair<int, std::string> dev(const std::string& verb, const std::string& args = "") {
    // Rows of an open transaction can't be seen by another process, and their write lock would
    // stand in the tool's way.
    conn->commit();
    // Only the path is quoted here. `args` reaches the shell as it is, so a test quotes values
    // with spaces itself. Standard error is joined in, since the refusals are compared as part of
    // the output.
    auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev sales " + verb + " '" + conn->path().string() +
                              "' " + args + " --today 2026-03-10 2>&1");
    return {r.status, r.out};
  }
  // A failing status is reported along with the output, but the test goes on with whatever was
  // printed.
  std::string ok(const std::string& verb, const std::string& args = "") {
    auto [status, out] = dev(verb, args);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  kr::Value one(const std::string& sql) { return conn->execute(sql).scalar(); }
};

TEST_F(SalesDev, PeopleAndTheirCodes) {
  // Refusals in their order, nothing written.
  EXPECT_EQ(dev("add-person", "'  ' barter"), (std::pair<int, std::string>{1, "Type the sales person's name.\n"}));
  // The mode is the same bad one as before, but with a name given the check gets one step further.
  EXPECT_EQ(dev("add-person", "Ann barter"),
            (std::pair<int, std::string>{1, "Choose how the money works for this person.\n"}));
  EXPECT_EQ(dev("add-person", "Ann commission --value 150"),
            (std::pair<int, std::string>{1, "Commission must be between 0 and 100%.\n"}));
  // Adding a person writes to all three tables, so a refusal has to leave each of them empty.
  for (const char* t : {"sales_people", "affiliates", "promo_codes"})
    EXPECT_EQ(one(std::string("SELECT COUNT(*) FROM ") + t).as_int(), 0) << t;

  // rep-1 and REP-1-2 are taken by another affiliate: the first person's code
  // is REP-1-3, whatever the letter case.
  conn->execute("INSERT INTO affiliates (affiliate_id, name) VALUES ('A-007', 'Other')");
  conn->execute("INSERT INTO promo_codes (code, affiliate_id) VALUES ('rep-1', 'A-007'), ('REP-1-2', 'A-007')");
  // The name is trimmed, the affiliate number follows the highest one there (A-007, so A-008), and
  // an empty email is stored as null.
  const std::string made = ok("add-person", "'  Dana Cruz  ' commission --value 12.5 --email ''");
  EXPECT_NE(made.find("\"name\": \"Dana Cruz\""), std::string::npos) << made;
  EXPECT_NE(made.find("\"affiliate_id\": \"A-008\""), std::string::npos) << made;
  EXPECT_NE(made.find("\"promo_code\": \"REP-1-3\""), std::string::npos) << made;
  EXPECT_NE(made.find("\"email\": null"), std::string::npos) << made;
  const std::string again = ok("set-commission", "1 --type per_vial --value 3");
  EXPECT_NE(again.find("\"commission_per_vial\": 3.0"), std::string::npos) << again;
  // Still A-007 and A-008: a new commission changes the person's affiliate and doesn't add
  // another.
  EXPECT_EQ(one("SELECT COUNT(*) FROM affiliates").as_int(), 2);

  // The store: any for what can't be a connected store.
  conn->execute("INSERT OR REPLACE INTO woo_stores (id, name, active) VALUES (1, 'Main', 1)");
  EXPECT_EQ(ok("set-store", "1 ' 1 '"), "1\n");
  EXPECT_EQ(ok("set-store", "1 abc"), "null\n");
  // A person that isn't a number ends with status 2, apart from the 1 of a refusal by the library.
  EXPECT_EQ(dev("person", "x").first, 2);
}

TEST_F(SalesDev, StockOutUpFrontBackAndUndone) {
  // The price list asks 30 where the shop price is 50, so the amounts below show which of the two
  // was used. Person 1 pays up front, person 2 holds stock on consignment.
  conn->executescript(R"(
    INSERT INTO products (sku, product_name, retail_price) VALUES ('P1', 'Product A', 50);
    INSERT INTO price_lists (id, name) VALUES (1, 'Wholesale');
    INSERT INTO price_list_items (price_list_id, sku, price) VALUES (1, 'P1', 30);
    INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status, date_received)
      VALUES ('L100', 'P1', 10, 4, 'Available', '2026-01-05');
    INSERT INTO sales_people (id, name, money_mode, price_list_id, active) VALUES (1, 'Uma', 'upfront', 1, 1),
      (2, 'Cy', 'consign', 1, 1);
  )");
  EXPECT_EQ(dev("move-out", "L100 1 many"), (std::pair<int, std::string>{1, "Type how many vials to move.\n"}));
  // Stock bought up front goes into a lot ending in P and the person's number, held stock into one
  // ending in S.
  EXPECT_EQ(ok("move-out", "L100 1 4 --by Owner --note 'for the fair'"), "\"L100-P1\"\n");
  EXPECT_EQ(one("SELECT note FROM stock_moves").str(), "for the fair \u00b7 order ORD-0001");
  EXPECT_EQ(ok("move-out", "L100 2 3.0"), "\"L100-S2\"\n");
  EXPECT_EQ(dev("move-back", "L100-S2 4"),
            (std::pair<int, std::string>{1, "They hold 3 of lot L100-S2; 4 can't move back.\n"}));
  EXPECT_NE(ok("move-back", "L100-S2 3").find("\"vials_on_hand\": 0"), std::string::npos);
  const std::string held = ok("held-order", "ORD-0001");
  EXPECT_NE(held.find("\"person\": \"Uma\""), std::string::npos) << held;
  // 4 vials at the list price of 30 make 120, and nothing is paid yet.
  EXPECT_EQ(ok("owed", "1"), "[120.0, 0.0]\n");
  EXPECT_EQ(ok("orders-to", "1"),
            "[{\"order_id\": \"ORD-0001\", \"order_date\": \"2026-03-10\", \"order_total\": 120.0, \"amount_paid\": "
            "0.0, \"balance_due\": 120.0, \"sale_id\": null}]\n");
  // Asked on behalf of person 2, the move of person 1 is answered as if it didn't exist.
  EXPECT_EQ(ok("undo-problem", "1 --person 2"), "\"There's no such move.\"\n");
  EXPECT_EQ(ok("undo-move", "1 1"),
            "{\"vials\": 4.0, \"batch\": \"L100\", \"lot\": \"L100-P1\", \"order_id\": \"ORD-0001\", \"cancelled\": "
            "true}\n");
  // The lot was emptied by the move back above; --all still lists it.
  EXPECT_NE(ok("held-lots", "2 --all").find("\"lot_id\": \"L100-S2\""), std::string::npos);
  // 10 less 4 up front and 3 held, then 3 moved back and 4 undone: all 10 are there again.
  EXPECT_EQ(one("SELECT vials_available FROM v_lot WHERE lot_id = 'L100'").as_real(), 10);
}

}  // namespace

// Own sales and incoming shipments through the tool: a step with --as
// another person answers "not found" and changes nothing; with the right
// one it runs and prints the settlement order's movement rows rebuilt.
class OwnDev : public SalesDev {
 protected:
  // The base comes first, since the script needs its connection. Person 1 holds 3 vials of the
  // business's and 4 of her own, so a sale of 5 has to draw on both lots.
  void SetUp() override {
    SalesDev::SetUp();
    conn->executescript(R"(
      INSERT INTO products (sku, product_name, product_type) VALUES ('P1', 'Product A', 'Vial');
      INSERT INTO price_lists (id, name) VALUES (1, 'Wholesale');
      INSERT INTO price_list_items (price_list_id, sku, price) VALUES (1, 'P1', 30);
      INSERT INTO sales_people (id, name, money_mode, price_list_id, active) VALUES
        (1, 'Dana', 'consign', 1, 1), (2, 'Cam', 'commission', NULL, 1);
      INSERT INTO customers (customer_id, name, sales_person_id, status) VALUES ('C-100', 'Buyer', 1, 'Active');
      INSERT INTO lots (lot_id, sku, vials_received, status, date_received, holder, owned_by_holder) VALUES
        ('HELD-1', 'P1', 3, 'Available', '2026-01-05', 1, 0), ('OWN-1', 'P1', 4, 'Available', '2026-01-02', 1, 1);
    )");
  }
};

TEST_F(OwnDev, OwnSaleStepsForTheirPersonOnly) {
  // The product is found in small letters too.
  const std::string lots = ok("own-lots", "1 p1");
  EXPECT_LT(lots.find("HELD-1"), lots.find("OWN-1")) << "the business's stock first: " << lots;
  ok("own-new", "1 C-100");
  const std::string added = ok("own-add", "1 P1 5 --price 80 --as 1");
  EXPECT_NE(added.find("\"movements_after\": [{"), std::string::npos) << added;
  // 3 vials from HELD-1 and the other 2 from OWN-1, each on a line of its own.
  EXPECT_EQ(one("SELECT COUNT(*) FROM own_sale_lines").as_int(), 2);
  for (const std::string& step : {"own-remove 1 1", "own-ship 1", "own-cancel 1", "own-paid 1 120"})
    EXPECT_EQ(dev(step.substr(0, step.find(' ')), step.substr(step.find(' ') + 1) + " --as 2"),
              (std::pair<int, std::string>{1, "not found\n"}))
        << step;
  // One row tells it all: after four refused steps the sale is still open, unpaid and has both
  // lines.
  EXPECT_EQ(one("SELECT status || '|' || paid || '|' || COUNT(*) FROM own_sales JOIN own_sale_lines ON sale_id = "
                "own_sales.id")
                .str(),
            "Open|0.0|2");
  ok("own-paid", "1 12.345 --as 1");
  // Kept to the cent: 12.345 is stored as 12.34.
  EXPECT_EQ(one("SELECT paid FROM own_sales").as_real(), 12.34);
  EXPECT_EQ(dev("own-ship", "1 --day 2026-2-5"),
            (std::pair<int, std::string>{1, "Type the day it was sent as a date, today or before (YYYY-MM-DD).\n"}));
}

TEST_F(OwnDev, AShipmentEnteredCountedAndSplit) {
  // Neither "::" nor "::12" names a product, so no line is left to enter.
  EXPECT_EQ(dev("shipment-new", "1 :: ::12"),
            (std::pair<int, std::string>{1, "Add at least one product and how many kits are coming.\n"}));
  const std::string made = ok("shipment-new", "1 --tracking '1Z1, 1Z2' P1:2");
  EXPECT_NE(made.find("\"tracking\": \"1Z1\\n1Z2\""), std::string::npos) << made;
  EXPECT_NE(made.find("\"kit_size\": 10"), std::string::npos) << made;
  EXPECT_EQ(dev("shipment-receive", "1"),
            (std::pair<int, std::string>{1, "Type the vials counted as a whole number.\n"}));
  // 2 kits of 10 make 20 vials, and the count is given as line=vials.
  ok("shipment-receive", "1 1=20");
  EXPECT_EQ(ok("shipment-split", "1 1=5:2.5"), "[\"P1-IN1\", \"P1-IN1-2\"]\n");
  // A shipment that has been split can't be split again.
  EXPECT_EQ(dev("shipment-split", "1").first, 1);
  EXPECT_NE(ok("shipments", "1").find("\"status\": \"split\""), std::string::npos);
}
