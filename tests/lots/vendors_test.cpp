// Vendors against a real database file: ids issued past every width, names
// kept trimmed and refused in any letter case, and a rename that reaches
// every reference in one commit or, refused, changes nothing and leaves the
// connection with foreign keys on and no transaction open.
#include "lots/vendors.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "db/keys_off.h"
#include "lots/errors.h"
#include "support/fixture.h"

namespace kr::lots {
namespace {

namespace t = kr::testing;

// Rows set up through add() carry ids and names chosen by the test, while add_vendor and
// save_vendor are the calls being tested.
class Vendors : public t::FreshDb {
 protected:
  std::string add_named(const std::string& name) { return add_vendor(*conn, Map{{"vendor_name", Value(name)}}); }
  // Every reference column naming a vendor, in other letter cases too.
  void references(const std::string& name) {
    // The rows repeat the name exactly as given, so a test can store it in another letter case
    // than the vendor row has.
    add("lots", {{"lot_id", Value("L1")}, {"sku", Value("P")}, {"cdmo", Value(name)}});
    add("supplier_orders", {{"po_number", Value("PO-1")}, {"vendor", Value(name)}});
    add("products", {{"sku", Value("P")}, {"product_name", Value("P")}, {"default_cdmo", Value(name)}});
    add("receipts", {{"vendor", Value(name)}});
    add("expenses", {{"payee_vendor", Value(name)}, {"category", Value("Other")}});
    // Once committed, these rows can't be undone by a rollback inside the save_vendor call that
    // follows.
    conn->commit();
  }
  std::vector<std::string> named() {
    std::vector<std::string> out;
    // One query for each column that references() fills, in the same order. A new reference column
    // needs a row there, a query here and a higher count than 5 in the tests that compare the
    // result.
    for (const char* sql : {"SELECT cdmo FROM lots", "SELECT vendor FROM supplier_orders",
                            "SELECT default_cdmo FROM products WHERE sku = 'P'", "SELECT vendor FROM receipts",
                            "SELECT payee_vendor FROM expenses"})
      out.push_back(one(sql).text_or_empty());
    return out;
  }
  void expect_whole_connection() {
    EXPECT_EQ(one("PRAGMA foreign_keys").as_int(), 1);
    EXPECT_FALSE(conn->in_transaction());
  }
};

TEST_F(Vendors, IdsGrowPastEveryWidth) {
  EXPECT_EQ(add_named("First"), "V001");
  // The next id follows the highest one present: V009 gives V010, and V999 gives V1000, so three
  // digits is a least width and not a limit.
  add("vendors", {{"vendor_id", Value("V009")}, {"vendor_name", Value("Nine")}});
  EXPECT_EQ(add_named("Tenth"), "V010");
  add("vendors", {{"vendor_id", Value("V999")}, {"vendor_name", Value("Last three")}});
  EXPECT_EQ(add_vendor(*conn, Map{{"vendor_name", Value("Four digits")}, {"vendor_id", Value("V5")}}), "V1000")
      << "a posted id is replaced";
}

TEST_F(Vendors, NamesAreTrimmedAndRefusedInAnyLetterCase) {
  // The no-break space in front has to go as well as the plain space and the tab, while the space
  // between the words stays.
  EXPECT_EQ(add_named("\u00a0 Borealis Labs \t"), "V001");
  EXPECT_EQ(one("SELECT vendor_name FROM vendors").str(), "Borealis Labs");
  struct Case {
    std::string name, why;
  };
  // An em space between blanks trims to nothing and gets the same message as an empty name. The
  // duplicate message quotes the trimmed name in the letter case typed, not the stored one.
  const Case cases[] = {
      {"", "A vendor name is required."},
      {" \u2003 ", "A vendor name is required."},
      {" borealis LABS ", "A vendor named borealis LABS already exists."},
  };
  for (const auto& c : cases) {
    try {
      add_named(c.name);
      // Unlike FAIL, this doesn't return from the test, so the remaining cases still run.
      ADD_FAILURE() << c.name;
    } catch (const LotError& e) {
      EXPECT_EQ(std::string(e.what()), c.why);
    }
    // Ends whatever transaction the refused add may have left, so the next case doesn't start
    // inside it.
    conn->rollback();
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM vendors").as_int(), 1);
}

TEST_F(Vendors, ARenameReachesEveryReferenceInAnyLetterCase) {
  add("vendors", {{"vendor_id", Value("V001")}, {"vendor_name", Value("Supplier A")}});
  add("vendors", {{"vendor_id", Value("V002")}, {"vendor_name", Value("Other Co")}});
  references("supplier a");
  // The third argument is the name before the change. The posted id X isn't taken, as the row is
  // still found under V001 below, and the references get the trimmed name.
  save_vendor(*conn, "V001", "Supplier A", Map{{"vendor_name", Value(" Supplier Alpha ")}, {"vendor_id", Value("X")}});
  expect_whole_connection();
  EXPECT_EQ(named(), std::vector<std::string>(5, "Supplier Alpha"));
  EXPECT_EQ(one("SELECT vendor_name FROM vendors WHERE vendor_id = 'V001'").str(), "Supplier Alpha");
  // Only letter case changes: no duplicate test, references follow.
  save_vendor(*conn, "V001", "Supplier Alpha", Map{{"vendor_name", Value("SUPPLIER ALPHA")}});
  // The comparison is exact, so a save that took names equal but for letter case as unchanged
  // would fail here.
  EXPECT_EQ(named(), std::vector<std::string>(5, "SUPPLIER ALPHA"));
  // Another vendor's name in any letter case is refused.
  EXPECT_THROW(save_vendor(*conn, "V001", "SUPPLIER ALPHA", Map{{"vendor_name", Value("other co")}}), LotError);
  EXPECT_EQ(named(), std::vector<std::string>(5, "SUPPLIER ALPHA"));
}

TEST_F(Vendors, ARefusedRenameChangesNothingAndLeavesTheConnectionWhole) {
  add("vendors", {{"vendor_id", Value("V001")}, {"vendor_name", Value("Supplier A")}});
  references("Supplier A");
  // A value its column refuses, and a statement the database refuses on
  // the fourth reference.
  EXPECT_THROW(save_vendor(*conn, "V001", "Supplier A",
                           Map{{"vendor_name", Value("Supplier B")}, {"lead_time_days", Value("two weeks")}}),
               db::BadValue);
  expect_whole_connection();
  // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction open,
  // so reference updates made before it stay pending until save_vendor rolls them back.
  conn->execute(
      "CREATE TRIGGER no_receipt_change BEFORE UPDATE OF vendor ON receipts BEGIN "
      "SELECT RAISE(ABORT, 'BOOKS_CLOSED: the books are closed'); END");
  // The trigger has to be committed first, or the rollback of the refused rename would remove it
  // too.
  conn->commit();
  EXPECT_ANY_THROW(save_vendor(*conn, "V001", "Supplier A", Map{{"vendor_name", Value("Supplier B")}}));
  expect_whole_connection();
  EXPECT_EQ(named(), std::vector<std::string>(5, "Supplier A"));
  EXPECT_EQ(one("SELECT vendor_name FROM vendors").str(), "Supplier A");
  // The lead time refused in the first attempt was not stored either.
  EXPECT_TRUE(one("SELECT lead_time_days FROM vendors").is_none());
}

TEST_F(Vendors, TheListGoesBySpendThenName) {
  add("vendors", {{"vendor_id", Value("V001")}, {"vendor_name", Value("Zeta")}});
  add("vendors", {{"vendor_id", Value("V002")}, {"vendor_name", Value("Alpha")}});
  add("vendors", {{"vendor_id", Value("V003")}, {"vendor_name", Value("Mid")}});
  add("supplier_orders",
      {{"id", Value(1)}, {"vendor", Value("Zeta")}, {"status", Value("Placed")}, {"shipping_and_fees", Value(50)}});
  // Mid's 500 is on a draft and counts as 0, which ties it with Alpha, and the name settles the
  // tie. Zeta leads with 50 placed; counting drafts would put Mid first.
  add("supplier_orders",
      {{"id", Value(2)}, {"vendor", Value("Mid")}, {"status", Value("Draft")}, {"shipping_and_fees", Value(500)}});
  std::vector<std::string> order;
  for (const auto& r : vendor_list(*conn)) order.push_back(r.get("vendor_name").str());
  EXPECT_EQ(order, (std::vector<std::string>{"Zeta", "Alpha", "Mid"})) << "a draft spent nothing";
}

}  // namespace
}  // namespace kr::lots
