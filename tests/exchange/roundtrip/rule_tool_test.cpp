// `kestrum-dev roundtrip rule` on a seeded data folder: each check answers
// "ok" or its exact refusal with a non-zero status, and the folder is left
// as it was.
#include <gtest/gtest.h>

#include "check_fixture.h"
#include "paths/paths.h"

namespace kr::roundtrip {
namespace {

// Hands one rule name, a table and a row written as JSON to the command-line tool and compares the
// whole printed answer, so the wording and the exit status are checked together. Each test but the
// last walks a table of cases in one loop and prints the row of a case that fails. The last one
// calls the tool case by case, adds a refund of its own halfway, and then reads the database
// through the fixture's connection to see that the printed rows were not kept.
class RuleTool : public RoundtripBusiness {
 protected:
  void SetUp() override {
    RoundtripBusiness::SetUp();
    // The tool runs as another process, and SQLite shows that process committed rows only. Without
    // the commit the rules would answer as if the seeded records did not exist.
    conn->commit();
  }
  // Runs the rule; the answer's text, with " [1]" after a refusal.
  std::string rule(const std::string& name, const std::string& table, const std::string& row,
                   const std::string& more = "") {
    // The row stands between single quotes for the shell, so a case whose JSON holds a single
    // quote would break the command. The 2>&1 folds the error stream into the output, so a refusal
    // is caught whichever stream it is printed on.
    const auto r =
        testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev roundtrip rule " + name + " --data-dir '" +
                     paths::data_dir().string() + "' --table " + table + " --row '" + row + "' " + more + " 2>&1");
    std::string out = r.out;
    // Just the last newline goes. Those inside an answer, as between "ok" and the rows a rule
    // would write, stay and are compared.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return r.status == 0 ? out : out + " [" + std::to_string(r.status) + "]";
  }
};

TEST_F(RuleTool, FigureLimitsAnswerAtTheirBoundaries) {
  struct Case {
    const char *table, *row, *more, *want;
  };
  // The limits differ at the edge itself: a quantity of exactly 100000 passes and 100000.5
  // doesn't, while a tax rate of exactly 100 and an amount of exactly 0 are refused. With both a
  // price of -1 and a quantity of 0, the price is the one reported. Given --cols notes, the same
  // -1 price passes, because only the named column is judged.
  const Case cases[] = {
      {"lots", R"({"vial_cost": -0.5})", "", "the cost can't be below zero (-0.5), as on the app's own pages [1]"},
      {"orders", R"({"tax_rate": 100})", "", "the tax rate is a percentage, below 100 (8.25 for 8.25%), not 100 [1]"},
      {"order_lines", R"({"quantity": 100000})", "", "ok"},
      {"order_lines", R"({"quantity": 100000.5})", "",
       "the quantity can't be more than 100,000 (100000 looks like a typing slip) [1]"},
      {"commission_payouts", R"({"amount": 0})", "", "the amount paid must be more than 0, not 0 [1]"},
      {"order_lines", R"({"price_override": -1, "quantity": 0})", "",
       "the price can't be below zero (-1), as on the app's own pages [1]"},
      {"order_lines", R"({"id": 4, "price_override": -1, "notes": "x"})", "--cols notes", "ok"},
      {"payments", R"({"amount": 0})", "", "amount must be more than 0 (money given back goes on the refunds tab) [1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule("rules", c.table, c.row, c.more), c.want) << c.row;
}

TEST_F(RuleTool, PageRulesAndReferencesWithTheClockSet) {
  struct Case {
    const char *name, *table, *row, *more, *want;
  };
  const Case cases[] = {
      {"page", "payments", R"({"date": {"date": "2026-05-02"}})", "--now 2026-05-01", "ok"},
      {"page", "payments", R"({"date": "2026-05-03"})", "--now 2026-05-01T09:30:00",
       "a payment's date can't be in the future (2026-05-03), as on the app's own pages [1]"},
      {"page", "order_lines", R"({"quantity": 4})", "--match 1",
       "order ORD-1 is already sent, so its vials have left: lowering the line would put them back in stock as if "
       "they never went. If some came back, record a return (Refund on the order page) [1]"},
      {"page", "order_lines", R"({"quantity": 4.9999999999})", "--match 1", "ok"},
      {"page", "sales_people", R"({"money_mode": "consign"})", "--match 1",
       "they still have 1 open order on commission (ORD-S): send or cancel it first, then switch them [1]"},
      {"refs", "lots", R"({"lot_id": "N1", "sku": "VIAL-A", "holder": 7.0})", "",
       "there's no sales person number '7' (add it on the sales_people tab, or check the spelling) [1]"},
      {"refs", "payments", R"({"amount": 5})", "", "order_id is missing [1]"},
      {"refs", "payments", R"({"id": 1, "amount": 5})", "--match 1", "ok"},
      {"refs", "order_lines", R"({"order_id": "ORD-9", "sku": "NOPE"})", "",
       "there's no order 'ORD-9' (add it on the orders tab, or check the spelling) [1]"},
      {"whose-kept", "lots", R"({"lot_id": "batch-s1", "holder": 1.0})", "", "ok"},
      {"whose-kept", "lots", R"({"lot_id": "BATCH-S1", "holder": null})", "",
       "whose it is (holder) changes in the app, by moving stock under Catalog → Sales people, not in the workbook "
       "[1]"},
      {"move", "stock_moves",
       R"({"kind": "OUT", "vials": 2, "from_lot": "BATCH", "to_lot": "BATCH-S1", "sales_person_id": 1})", "", "ok"},
      {"cells", "payments", R"({"amount": "abc"})", "", "Amount needs a number, not \"abc\". [1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule(c.name, c.table, c.row, c.more), c.want) << c.name << " " << c.row;
}

TEST_F(RuleTool, SalesPeoplesRecordsKeepTheShapesTheAppMakes) {
  struct Case {
    const char *name, *table, *row, *want;
  };
  // Ids are compared without regard to case and numbers by value, so "ord-s" with 1.0 matches what
  // is stored, and so does "c-sam". The move back is refused because LA isn't Sam's own lot of
  // BATCH.
  const Case cases[] = {
      {"whose-kept", "orders", R"({"order_id": "ord-s", "sales_person_id": 1.0})", "ok"},
      {"whose-kept", "customers", R"({"customer_id": "C-SAM", "sales_person_id": null})",
       "whose it is (sales_person_id) changes in the app, by moving stock under Catalog → Sales people, not in the "
       "workbook [1]"},
      {"whose-new", "lots", R"({"lot_id": "N1", "holder": 1, "owned_by_holder": 1})", "ok"},
      {"whose-new", "lots", R"({"lot_id": "N1", "parent_lot_id": "BATCH"})",
       "a sales person's lot needs both holder and parent_lot_id (a business lot neither; their own shipment's lot "
       "has holder and owned_by_holder 1) [1]"},
      {"rep-code", "orders", R"({"order_id": "N1", "promo_code": "SamCode"})",
       "SamCode is Sam Rep's own code: it goes only on the orders they make [1]"},
      {"move", "stock_moves",
       R"({"kind": "back", "vials": 2, "from_lot": "LA", "to_lot": "BATCH", "sales_person_id": 1})",
       "a move goes between a batch and that sales person's own lot of it (from_lot back to to_lot): moves are made "
       "under Catalog → Sales people [1]"},
      {"own", "own_sales", R"({"sales_person_id": 1, "customer_id": "C1"})",
       "an own sale's customer is one of that sales person's own customers [1]"},
      {"own", "own_sales", R"({"sales_person_id": 1, "customer_id": "c-sam"})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule(c.name, c.table, c.row), c.want) << c.name << " " << c.row;
}

TEST_F(RuleTool, RefundsCreditAndReturnsShowWhatTheyWriteAndLeaveNothing) {
  // The answer shows the row tidied: "ord-1" becomes ORD-1 and "Credit" becomes "credit". A credit
  // refund of 25 also brings a store credit row of +25 for the order's customer, tied to refund 3.
  EXPECT_EQ(rule("refund", "refunds", R"({"id": 3, "order_id": "ord-1", "amount": 25, "kind": "Credit"})",
                 "--now 2026-03-01"),
            "ok\n{\"refund\": [{\"id\": 3, \"order_id\": \"ORD-1\", \"date\": null, \"amount\": 25.0, \"kind\": "
            "\"credit\", \"method\": null, \"reason\": null, \"notes\": null, \"created_at\": null, \"created_by\": "
            "null, \"excess\": 0}], \"store_credit\": [{\"customer_id\": \"C1\", \"date\": null, \"amount\": 25.0, "
            "\"order_id\": \"ORD-1\", \"refund_id\": 3, \"note\": \"Refund on ORD-1\"}]}");
  // The amount is rounded to cents for the message: 50.006 reads as $50.01 against the $50.00
  // paid.
  EXPECT_EQ(rule("refund", "refunds", R"({"order_id": "ORD-1", "amount": 50.006})"),
            "a money refund of $50.01 is more than was paid on ORD-1 ($50.00); use kind 'owed' to take it off what's "
            "still owed [1]");
  EXPECT_EQ(rule("refund", "refunds", R"({"order_id": "ORD-X", "amount": 5, "kind": "credit"})"),
            "store credit belongs to a customer, and order ORD-X has none [1]");
  // The method is matched after trimming and without regard to case. Spending credit is written as
  // a negative amount, so the payment of 50 gives -50.
  EXPECT_EQ(rule("payment-credit", "payments", R"({"method": " STORE CREDIT "})", "--match 1"),
            "ok\n{\"store_credit\": [{\"customer_id\": \"C1\", \"date\": \"2026-02-01\", \"amount\": -50.0, "
            "\"order_id\": \"ORD-1\", \"payment_id\": 1, \"note\": \"Used on ORD-1\"}]}");
  conn->executescript(R"(
    INSERT INTO refunds (id, order_id, amount, kind) VALUES (7, 'ORD-1', 0, 'money');
  )");
  // Refund 7 has to be committed before the tool can find it.
  conn->commit();
  // Numbers sent as text come back as numbers, and the line and lot the vials were sold from are
  // looked up from the refund's order and the SKU.
  EXPECT_EQ(rule("return", "returned_items", R"({"refund_id": "7", "sku": "VIAL-A", "quantity": "2", "restock": "1"})"),
            "ok\n{\"refund_id\": 7, \"order_line_id\": 1, \"quantity\": 2.0, \"restock\": 1, \"lot_id\": \"LA\"}");
  EXPECT_EQ(rule("return", "returned_items", R"({"refund_id": 7, "sku": "VIAL-A", "quantity": 6})"),
            "only 5 of VIAL-A can come back on order ORD-1 [1]");
  // Every rule ran in a savepoint rolled back.
  EXPECT_EQ(one("SELECT COUNT(*) FROM refunds").as_int(), 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM store_credit").as_int(), 0);
  EXPECT_EQ(one("SELECT method FROM payments WHERE id = 1").str(), "Card");
}

}  // namespace
}  // namespace kr::roundtrip
