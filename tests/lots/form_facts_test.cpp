// What the lot form shows and the waiting-order notices, against a real
// database.
#include <gtest/gtest.h>

#include <map>

#include "lots/form.h"
#include "lots/lots.h"
#include "support/fixture.h"

namespace kr::lots {
namespace {

namespace t = kr::testing;

// P2 has an empty name on purpose, for the label without a separator, and Maker A is the only
// vendor, so a second choice in a vendor list must have come from the lot or the form.
class FormFacts : public t::FreshDb {
 protected:
  void SetUp() override {
    t::FreshDb::SetUp();
    add("products", {{"sku", Value("P1")}, {"product_name", Value("Alpha")}});
    add("products", {{"sku", Value("P2")}, {"product_name", Value("")}});
    add("vendors", {{"vendor_name", Value("Maker A")}});
  }
};

TEST_F(FormFacts, ALotShowsItsFiguresInTheUnitsTheyWereTypedIn) {
  // Cost and count are stored by the vial whatever the units say: 2.5 a vial shows as 25 a kit,
  // and 20 vials show as 2 kits.
  add("lots", {{"lot_id", Value("K1")},
               {"sku", Value("P1")},
               {"vial_cost", Value(2.5)},
               {"cost_unit", Value("kit")},
               {"vials_received", Value(20)},
               {"received_unit", Value("kit")},
               {"cdmo", Value("maker a")},
               {"dead_since", Value("2026-01-09")}});
  conn->commit();
  // The lot is read from the v_lot view and handed over as a map, so the form works from the row
  // it is given.
  const Map lot = conn->execute("SELECT * FROM v_lot WHERE lot_id = 'K1'").fetchone()->to_map();
  const Map form = lot_form_facts(*conn, lot);
  EXPECT_EQ(form.get("cost_unit").str(), "kit");
  EXPECT_EQ(form.get("cost_shown").str(), "25") << "ten vials a kit, trailing zeros dropped";
  EXPECT_EQ(form.get("received_unit").str(), "kit");
  EXPECT_DOUBLE_EQ(form.get("received_shown").as_real(), 2);
  EXPECT_EQ(form.get("dead_since").str(), "2026-01-09");
  EXPECT_EQ(form.get("vendor_choices").as_list().size(), 1u) << "the maker is listed in other letter case";
  std::map<std::string, std::string> labels;
  // Each product choice is a pair, the SKU and then its label. The labels are gathered by SKU so
  // the order of the choices doesn't matter.
  for (const auto& choice : form.get("product_choices").as_list())
    labels[choice.as_list()[0].str()] = choice.as_list()[1].str();
  EXPECT_EQ(labels["P1"], "P1 \u00b7 Alpha");
  EXPECT_EQ(labels["P2"], "P2") << "no name, no separator";
}

TEST_F(FormFacts, ANewLotOpensOnTheRememberedUnitsAndKeepsAMakerNotListed) {
  meta("last_cost_unit", "kit");
  meta("last_received_unit", "kit");
  conn->commit();
  // No lot means a new one, and its units then come from the two meta entries set above.
  const Map fresh = lot_form_facts(*conn, std::nullopt);
  EXPECT_EQ(fresh.get("cost_unit").str(), "kit");
  EXPECT_EQ(fresh.get("received_unit").str(), "kit");
  EXPECT_TRUE(fresh.get("lot").is_none());

  // A refused save shows what was typed: its own units, unless the count's
  // unit is none of ours.
  const Map typed = lot_form_facts(*conn, std::nullopt,
                                   Map{{"cost_unit", Value("vial")},
                                       {"vial_cost", Value("1.50")},
                                       {"received_unit", Value("crate")},
                                       {"cdmo", Value("Maker B")}});
  EXPECT_EQ(typed.get("cost_unit").str(), "vial");
  EXPECT_EQ(typed.get("cost_shown").str(), "1.5");
  EXPECT_EQ(typed.get("received_unit").str(), "kit");
  const List makers = typed.get("vendor_choices").as_list();
  // Stops the test before makers[1] is read from a shorter list. Maker B is added after the listed
  // vendor.
  ASSERT_EQ(makers.size(), 2u);
  EXPECT_EQ(makers[1].as_list()[0].str(), "Maker B");
}

// Of the four IDs passed in, only l1 earns a notice: Nope doesn't exist, Sold has a status orders
// can't take from, and no order waits for Idle's product.
TEST_F(FormFacts, WaitingNoticesNameOnlyLotsOrdersMayTakeFrom) {
  add("lots",
      {{"lot_id", Value("L1")}, {"sku", Value("P1")}, {"vials_received", Value(10)}, {"status", Value("Available")}});
  add("lots",
      {{"lot_id", Value("Sold")}, {"sku", Value("P1")}, {"vials_received", Value(10)}, {"status", Value("Sold Out")}});
  add("lots",
      {{"lot_id", Value("Idle")}, {"sku", Value("P2")}, {"vials_received", Value(10)}, {"status", Value("Available")}});
  // Two orders of 2 vials each. The notice counts orders, so it says 2 and not the 4 vials.
  for (const char* o : {"ORD-1", "ORD-2"}) {
    add("orders", {{"order_id", Value(o)}, {"order_date", Value("2026-01-02")}, {"status", Value("Pending")}});
    add("order_lines", {{"order_id", Value(o)}, {"seq", Value(1)}, {"sku", Value("P1")}, {"quantity", Value(2)}});
  }
  conn->commit();
  const auto notices = waiting_notices(*conn, {"l1", "Nope", "Sold", "Idle"});
  ASSERT_EQ(notices.size(), 1u);
  // The notice repeats the caller's spelling of the ID, though the lot it found is stored as L1.
  EXPECT_EQ(notices[0].lot_id, "l1") << "as passed in";
  EXPECT_EQ(notices[0].sku, "P1");
  EXPECT_EQ(notices[0].orders, 2);
}

}  // namespace
}  // namespace kr::lots
