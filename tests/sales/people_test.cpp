// Sales people on a real database file: adding them, their commission code,
// the store they work for, and the settings save with its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sales/pages.h"
#include "sales/sales.h"
#include "support/fixture.h"

namespace kr::sales {
namespace {

// Runs adding, settings and store changes for sales people against a database that starts without
// any, and checks the rows these calls leave in sales_people, affiliates and promo_codes. The
// helper commission adds a person on commission, and row reads them again from the database, so it
// has to be called anew after a change. Products, stores, lots and orders are put in by the test
// that needs them.
class SalesPeople : public testing::FreshDb {
 protected:
  int64_t commission(const std::string& name, double pct = 10) {
    NewPerson p;
    p.name = name;
    p.money_mode = "commission";
    p.commission_value = pct;
    return add_person(*conn, p);
  }
  // Dereferences the result without a check, so the id has to exist; person gives nullopt for an
  // unknown one.
  Map row(int64_t id) { return *person(*conn, id); }
};

// One add_person call leaves three linked rows: the person, an affiliate with the trimmed name,
// and a promo code made of REP- and the person's id. The commission sits on the code, which itself
// gives the buyer no discount.
TEST_F(SalesPeople, CommissionPersonGetsAffiliateAndOwnCode) {
  const int64_t id = commission("  Dana Cruz  ", 12.5);
  Map p = row(id);
  EXPECT_EQ(p.get("name").str(), "Dana Cruz");
  EXPECT_EQ(p.get("active").as_int(), 1);
  EXPECT_TRUE(p.get("email").is_null());  // blanks stored as nothing
  const std::string code = p.get("promo_code").str();
  EXPECT_EQ(code, "REP-" + std::to_string(id));
  EXPECT_EQ(one("SELECT name FROM affiliates WHERE affiliate_id = ?", {p.get("affiliate_id")}).str(), "Dana Cruz");
  auto c = rows("SELECT * FROM promo_codes WHERE code = ?", {Value(code)});
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]["discount_type"].str(), "none");
  EXPECT_EQ(c[0]["commission_pct"].as_real(), 12.5);
  EXPECT_EQ(c[0]["active"].as_int(), 1);
  EXPECT_EQ(c[0]["notes"].str(), "Dana Cruz's own code: on every order they make");
}

// The limit of 100 holds for a percentage on commission: 150 per vial is taken as an amount, and
// on consign the terms aren't checked.
TEST_F(SalesPeople, RefusalsOfAddingSayWhy) {
  struct Case {
    std::string name, mode, type;
    double value;
    const char* why;  // nullptr: added
  } cases[] = {
      {"   ", "commission", "percent", 0, "Type the sales person's name."},
      {"Ann", "", "percent", 0, "Choose how the money works for this person."},
      {"Ann", "barter", "percent", 0, "Choose how the money works for this person."},
      {"Ann", "commission", "percent", 150, "Commission must be between 0 and 100%."},
      {"Ann", "commission", "per_vial", 150, nullptr},
      {"Ann", "consign", "percent", 150, nullptr},  // terms only matter on commission
  };
  for (const auto& c : cases) {
    NewPerson p;
    p.name = c.name;
    p.money_mode = c.mode;
    p.commission_type = c.type;
    p.commission_value = c.value;
    try {
      add_person(*conn, p);
      // Getting here means the person was added, which is right just for the cases without a
      // message.
      EXPECT_EQ(c.why, nullptr) << c.mode << " " << c.value;
    } catch (const MoveError& e) {
      ASSERT_NE(c.why, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.why);
    }
    // Takes back the person a successful case added, and whatever a refused one had begun.
    conn->rollback();
  }
}

// The search for a free name tries the plain code, then -2, then -3. The plain one now belongs to
// A-900 and the -2 one is taken in lower case, so the comparison has to ignore case. Once moved, a
// further save keeps the -3 name.
TEST_F(SalesPeople, CodeTakenElsewhereGetsTheNextFreeName) {
  const int64_t id = commission("Eli");
  const std::string first = row(id).get("promo_code").str();
  // Another affiliate comes to own their code, and "rep-N-2" is taken in
  // another letter case: the next save moves them on to "-3".
  add("affiliates", {{"affiliate_id", Value("A-900")}, {"name", Value("Other")}});
  conn->execute("UPDATE promo_codes SET affiliate_id = 'A-900' WHERE code = ?", {Value(first)});
  add("promo_codes", {{"code", Value("rep-" + std::to_string(id) + "-2")}});
  set_commission(*conn, id, "per_vial", -4, true);
  const std::string code = row(id).get("promo_code").str();
  EXPECT_EQ(code, first + "-3");
  auto c = rows("SELECT commission_type, commission_per_vial, rep_pays_discount FROM promo_codes WHERE code = ?",
                {Value(code)});
  EXPECT_EQ(c[0][0].str(), "per_vial");
  EXPECT_EQ(c[0][1].as_real(), 0.0);  // a negative value counts as 0
  EXPECT_EQ(c[0][2].as_int(), 1);
  // Their own code, still theirs, is kept and switched on again.
  conn->execute("UPDATE promo_codes SET active = 0 WHERE code = ?", {Value(code)});
  set_commission(*conn, id, "percent", 5, false);
  EXPECT_EQ(row(id).get("promo_code").str(), code);
  EXPECT_EQ(one("SELECT active FROM promo_codes WHERE code = ?", {Value(code)}).as_int(), 1);
  // Their own affiliate and A-900: changing the code didn't add another.
  EXPECT_EQ(one("SELECT COUNT(*) FROM affiliates").as_int(), 2);
}

// Text that isn't the id of an active store means any store and isn't refused: abc, the inactive 3
// and the unknown 99 store NULL. The result of set_store matches what was stored.
TEST_F(SalesPeople, StoreIsAnyUnlessAConnectedStoreInUse) {
  const int64_t id = commission("Fay");
  add("woo_stores", {{"id", Value(1)}, {"name", Value("Main")}});
  add("woo_stores", {{"id", Value(2)}, {"name", Value("Wholesale")}});
  add("woo_stores", {{"id", Value(3)}, {"name", Value("Old")}, {"active", Value(0)}});
  for (const auto& [typed, stored] : std::vector<std::pair<std::string, Value>>{
           {"2", Value(2)}, {"", Value()}, {"abc", Value()}, {"3", Value()}, {"99", Value()}, {" 1 ", Value(1)}}) {
    // The last pair leaves the person on store 1, the state the refusal below starts from.
    const auto set = set_store(*conn, id, Value(typed));
    EXPECT_EQ(row(id).get("store_id"), stored) << typed;
    EXPECT_EQ(set ? Value(*set) : Value(), stored) << typed;
  }
  // They hold stock sold under store 1: store 2 waits until it comes back.
  add("products", {{"sku", Value("P")}, {"product_name", Value("Product P")}});
  add("lots", {{"lot_id", Value("L1-S1")},
               {"sku", Value("P")},
               {"vials_received", Value(5)},
               {"status", Value("Available")},
               {"store_id", Value(1)},
               {"holder", Value(id)}});
  try {
    set_store(*conn, id, Value("2"));
    FAIL() << "moved to another store";
  } catch (const MoveError& e) {
    EXPECT_STREQ(e.what(),
                 "they hold stock sold under another store (L1-S1). Move it back first, then choose Wholesale.");
  }
  set_store(*conn, id, Value(""));  // any store is always fine
  EXPECT_TRUE(row(id).get("store_id").is_null());
}

// An order is open here when it is Pending and has no ship_date, so ORD-0100 (shipped) and
// ORD-0101 (Delivered without a ship date) don't count. The message lists eight orders at most:
// with nine open it ends in "and more".
TEST_F(SalesPeople, LeavingCommissionWaitsForOpenOrders) {
  const int64_t id = commission("Gus");
  auto order = [&](const std::string& oid, const char* status, const char* shipped) {
    add("orders", {{"order_id", Value(oid)},
                   {"status", Value(status)},
                   {"ship_date", shipped ? Value(shipped) : Value()},
                   {"sales_person_id", Value(id)}});
  };
  Settings s;
  s.name = "Gus Typed";
  s.money_mode = "consign";
  s.active = true;
  // Takes s by reference, so later changes to it are what the next call saves. Nothing is rolled
  // back here.
  auto refusal = [&] {
    try {
      save_settings(*conn, row(id), s);
      return std::string();
    } catch (const MoveError& e) {
      return std::string(e.what());
    }
  };
  order("ORD-0100", "Pending", "2026-01-02");  // sent: no longer open
  order("ORD-0101", "Delivered", nullptr);
  order("ORD-0001", "Pending", nullptr);
  // The message uses the name just typed, not the stored Gus.
  EXPECT_EQ(refusal(),
            "Gus Typed still has 1 open order on commission (ORD-0001). Send or cancel it first, then switch them "
            "to \"They owe you as they sell\".");
  for (int i = 2; i <= 9; ++i) order("ORD-000" + std::to_string(i), "Pending", nullptr);
  EXPECT_EQ(refusal(),
            "Gus Typed still has 9 open orders on commission (ORD-0001, ORD-0002, ORD-0003, ORD-0004, ORD-0005, "
            "ORD-0006, ORD-0007, ORD-0008 and more). Send or cancel them first, then switch them to \"They owe you "
            "as they sell\".");
  // No rollback has run, so the old name shows that the refused save left nothing behind.
  EXPECT_EQ(row(id).get("name").str(), "Gus");
  // Staying on commission with open orders is fine, and rewrites the terms.
  s.money_mode = "commission";
  s.commission_type = "per_vial";
  s.commission_value = 3;
  EXPECT_EQ(refusal(), "");
  EXPECT_EQ(row(id).get("name").str(), "Gus Typed");
  EXPECT_EQ(one("SELECT commission_per_vial FROM promo_codes WHERE code = ?", {row(id).get("promo_code")}).as_real(),
            3.0);
}

// Leaving commission switches the person's code off instead of deleting it, so coming back finds
// the same code and needs no new name.
TEST_F(SalesPeople, PersonalCodeFollowsTheMode) {
  const int64_t id = commission("Hal");
  const Value code = row(id).get("promo_code");
  Settings s;
  s.name = "Hal";
  s.money_mode = "upfront";
  s.active = true;
  save_settings(*conn, row(id), s);
  EXPECT_EQ(one("SELECT active FROM promo_codes WHERE code = ?", {code}).as_int(), 0);
  s.money_mode = "nonsense";  // an unknown mode keeps theirs
  save_settings(*conn, row(id), s);
  EXPECT_EQ(row(id).get("money_mode").str(), "upfront");
  s.money_mode = "commission";
  save_settings(*conn, row(id), s);
  EXPECT_EQ(row(id).get("promo_code"), code);  // the same code, on again
  EXPECT_EQ(one("SELECT active FROM promo_codes WHERE code = ?", {code}).as_int(), 1);
  s.commission_value = 150;
  EXPECT_THROW(save_settings(*conn, row(id), s), MoveError);
}

// Consign is enough by itself, while a person on commission needs a lot of their own. The lot
// below is added without a vial count, so the row is enough.
TEST_F(SalesPeople, OwnSalesOnForAnyoneButPlainCommission) {
  const int64_t com = commission("Ivy");
  NewPerson c;
  c.name = "Jo";
  c.money_mode = "consign";
  const int64_t con = add_person(*conn, c);
  EXPECT_FALSE(own_sales_on(*conn, std::nullopt));
  EXPECT_TRUE(own_sales_on(*conn, row(con)));
  EXPECT_FALSE(own_sales_on(*conn, row(com)));
  add("products", {{"sku", Value("P")}, {"product_name", Value("P")}});
  add("lots", {{"lot_id", Value("L9")}, {"sku", Value("P")}, {"holder", Value(com)}, {"owned_by_holder", Value(1)}});
  EXPECT_TRUE(own_sales_on(*conn, row(com)));
}

// B is added before A so that insertion order can't pass for order by name. Gamma is left out for
// not_for_sale and Assay for its type.
TEST_F(SalesPeople, ShipmentFormsOfferVialProductsForSaleByName) {
  add("products", {{"sku", Value("B")}, {"product_name", Value("beta")}, {"product_type", Value("Vial")}});
  add("products", {{"sku", Value("A")}, {"product_name", Value("Alpha")}, {"product_type", Value("Vial")}});
  add("products", {{"sku", Value("C")},
                   {"product_name", Value("Gamma")},
                   {"product_type", Value("Vial")},
                   {"not_for_sale", Value(1)}});
  add("products", {{"sku", Value("T")}, {"product_name", Value("Assay")}, {"product_type", Value("Testing service")}});
  std::vector<std::string> skus;
  for (const auto& r : vial_products(*conn)) skus.push_back(r.get("sku").str());
  EXPECT_EQ(skus, (std::vector<std::string>{"A", "B"}));
}

TEST_F(SalesPeople, ARefusedCommissionPersonLeavesNothingAfterTheRollback) {
  NewPerson p;
  p.name = "Hal";
  p.money_mode = "commission";
  p.commission_value = 100.5;
  EXPECT_THROW(add_person(*conn, p), MoveError);
  conn->rollback();
  // A second connection sees committed rows alone, so a count of 0 means nothing reached the
  // database.
  auto other = db::connect(paths::db_path());
  for (const char* t : {"sales_people", "affiliates", "promo_codes"})
    EXPECT_EQ(other->execute(std::string("SELECT COUNT(*) FROM ") + t).scalar().as_int(), 0) << t;
  // Neither of the other modes gets an affiliate or a code, whatever the terms.
  p.money_mode = "upfront";
  p.price_list_id = Value(0);  // false: stored as nothing
  // The commission value is still 100.5, refused above on commission and ignored on upfront.
  const int64_t id = add_person(*conn, p);
  EXPECT_TRUE(row(id).get("affiliate_id").is_null());
  EXPECT_TRUE(row(id).get("price_list_id").is_null());
  EXPECT_EQ(one("SELECT COUNT(*) FROM promo_codes").as_int(), 0);
  EXPECT_EQ(person(*conn, 999), std::nullopt);
}

// A percentage fills commission_pct and leaves commission_per_vial NULL; per_vial fills the other
// and sets the percentage to 0. Negative, infinite and nan values are stored as 0 rather than
// refused, whereas 100.5 percent is refused.
TEST_F(SalesPeople, TermsAreStoredAsTheirKindAsks) {
  const int64_t id = commission("Ivy", 100);  // 100 itself is accepted
  const std::string code = row(id).get("promo_code").str();
  // Looks the row up by the code's first name, so these reads also depend on the saves keeping
  // that name.
  auto terms = [&] {
    return rows(
        "SELECT commission_type, commission_pct, commission_per_vial, discount_type, discount_value, notes, "
        "active FROM promo_codes WHERE code = ?",
        {Value(code)})[0];
  };
  EXPECT_EQ(terms()[0].str(), "percent");
  EXPECT_EQ(terms()[1].as_real(), 100);
  EXPECT_TRUE(terms()[2].is_null());
  // The owner gave the code a discount and switched it off: saving again
  // changes only its terms and switches it on.
  conn->execute("UPDATE promo_codes SET discount_type = 'percent', discount_value = 5, notes = 'kept', active = 0");
  struct Case {
    std::string type;
    double value;
    const char* kind;
    double pct;
    Value per_vial;
  } cases[] = {
      {"per_vial", 150, "per_vial", 0, Value(150.0)},
      {"PER_VIAL", 7, "percent", 7, Value()},  // only exactly "per_vial" is per vial
      {"", -3, "percent", 0, Value()},
      {"per_vial", std::numeric_limits<double>::infinity(), "per_vial", 0, Value(0.0)},  // not finite: 0
      {"percent", std::nan(""), "percent", 0, Value()},
  };
  for (const auto& c : cases) {
    set_commission(*conn, id, c.type, c.value, false);
    auto t = terms();
    EXPECT_EQ(t[0].str(), c.kind) << c.type << c.value;
    EXPECT_EQ(t[1].as_real(), c.pct) << c.type << c.value;
    EXPECT_EQ(t[2], c.per_vial) << c.type << c.value;
    EXPECT_EQ(t[3].str(), "percent");
    EXPECT_EQ(t[4].as_real(), 5);
    EXPECT_EQ(t[5].str(), "kept");
    EXPECT_EQ(t[6].as_int(), 1);
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM affiliates").as_int(), 1);
  EXPECT_THROW(set_commission(*conn, id, "percent", 100.5, false), MoveError);
}

// Whether a code is theirs depends on its affiliate: a deleted name is free and is used again,
// while the same name with no affiliate counts as taken, so they get -2 and the old row keeps its
// NULL.
TEST_F(SalesPeople, ADeletedCodeComesBackAndOneWithoutItsAffiliateIsLeftAlone) {
  const int64_t id = commission("Jo");
  const std::string code = row(id).get("promo_code").str();
  conn->execute("DELETE FROM promo_codes");
  set_commission(*conn, id, "percent", 3, false);
  EXPECT_EQ(row(id).get("promo_code").str(), code);
  EXPECT_EQ(one("SELECT discount_type FROM promo_codes WHERE code = ?", {Value(code)}).str(), "none");
  // A code of that name that belongs to no affiliate isn't theirs.
  conn->execute("UPDATE promo_codes SET affiliate_id = NULL");
  set_commission(*conn, id, "percent", 4, false);
  EXPECT_EQ(row(id).get("promo_code").str(), code + "-2");
  EXPECT_TRUE(one("SELECT affiliate_id FROM promo_codes WHERE code = ?", {Value(code)}).is_null());
}

// Lots of store 1 stand in the way of a change to store 2, but not of saving the store the person
// already has. The message names four lots at most, so E is left out.
TEST_F(SalesPeople, ThePresentStoreIsWrittenAgainWithoutLookingAtTheirLots) {
  const int64_t id = commission("Kit");
  add("woo_stores", {{"id", Value(1)}, {"name", Value("Main")}});
  add("woo_stores", {{"id", Value(2)}, {"name", Value("Second")}});
  add("products", {{"sku", Value("P")}, {"product_name", Value("Product P")}});
  for (const char* lot : {"A", "B", "C", "D", "E"})
    add("lots", {{"lot_id", Value(lot)},
                 {"sku", Value("P")},
                 {"vials_received", Value(1)},
                 {"status", Value("Available")},
                 {"store_id", Value(1)},
                 {"holder", Value(id)}});
  add("lots", {{"lot_id", Value("F")},
               {"sku", Value("P")},
               {"status", Value("Available")},
               {"holder", Value(id)},
               {"store_id", Value(1)}});  // no vials on hand: never in the way
  try {
    set_store(*conn, id, Value("2"));
    FAIL();
  } catch (const MoveError& e) {
    EXPECT_STREQ(e.what(),
                 "they hold stock sold under another store (A, B, C, D). Move it back first, then choose Second.");
  }
  // Already theirs: written again, never refused.
  conn->execute("UPDATE sales_people SET store_id = 2 WHERE id = ?", {Value(id)});
  EXPECT_EQ(set_store(*conn, id, Value(int64_t{2})), 2);
  // A sign and spaces around the number are accepted, and going to store 1 works because the lots
  // are already under it.
  EXPECT_EQ(set_store(*conn, id, Value(" +1 ")), 1);
  // No value means any store, given back as nullopt.
  EXPECT_EQ(set_store(*conn, id, Value()), std::nullopt);
}

}  // namespace
}  // namespace kr::sales
