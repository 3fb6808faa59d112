// How a supplier order's state is shown and a line's kit and unit
// arithmetic, on plain values.
#include <gtest/gtest.h>

#include "pages/inventory/internal/supplier.h"
#include "support/fixture.h"
#include "wording/wording.h"

namespace kr::pages::internal {
namespace {

// These rows carry no kits_filled column, and the table below shows that they are then judged by
// kits_received alone. Either figure may be none, as for an order without lines.
Map order(const std::string& status, Value received, Value ordered) {
  return Map{{"status", Value(status)}, {"kits_received", received}, {"kits_ordered", ordered}};
}

// The map is taken by value, so the caller's row stays as it was. When kits_filled is present it
// decides whether the order came complete, because a surplus on one line must not hide a shortage
// on another.
Map with_filled(Map o, double filled) {
  o.set("kits_filled", Value(filled));
  return o;
}

TEST(SupplierState, EachStoredStatusEitherSideOfItsBoundary) {
  struct Case {
    Map order;
    std::string label, pill;
  };
  const Case cases[] = {
      {order("Draft", Value(), Value()), "Draft", "inactive"},
      {order("Placed", Value(0.0001), Value(10.0)), "Placed", "shipped"},
      {order("Placed", Value(0.0002), Value(10.0)), "Part received", "pending"},
      {order("Placed", Value(), Value(10.0)), "Placed", "shipped"},
      {order("Received", Value(9.5), Value(10.0)), "Closed short", "closed-short"},
      {order("Received", Value(9.9998), Value(10.0)), "Closed short", "closed-short"},
      {order("Received", Value(9.99995), Value(10.0)), "Received", "delivered"},
      {order("Received", Value(10.0), Value(10.0)), "Received", "delivered"},
      {order("Received", Value(11.0), Value(10.0)), "Received", "delivered"},
      // 12 kits on one line of 10 and 8 on another: 20 came, but only 18
      // of them fill the order, so it came short.
      {with_filled(order("Received", Value(20.0), Value(20.0)), 18.0), "Closed short", "closed-short"},
      {with_filled(order("Placed", Value(20.0), Value(20.0)), 18.0), "Part received", "pending"},
      {with_filled(order("Received", Value(21.0), Value(20.0)), 20.0), "Received", "delivered"},
      // An order with no lines: the view gives no figures.
      {order("Received", Value(), Value()), "Received", "delivered"},
      {order("Cancelled", Value(), Value(3.0)), "Cancelled", "cancelled"},
      {order("Open", Value(), Value()), "Open", "inactive"},
      {order("placed", Value(5.0), Value(10.0)), "placed", "inactive"},
  };
  for (const auto& c : cases) {
    auto [label, pill, overdue] = supplier_state(c.order);
    // The cases have no names, so the status and the received figure are attached to any failure
    // reported during this pass of the loop.
    SCOPED_TRACE(c.order.get("status").str() + " " + c.order.get("kits_received").repr());
    EXPECT_EQ(label, c.label);
    EXPECT_EQ(pill, c.pill);
    EXPECT_FALSE(overdue);
  }
}

// Nothing has arrived and the date is long past, which is the strongest case for an overdue mark,
// yet the third value stays false.
TEST(SupplierState, PastItsExpectedDateIsNeverOverdue) {
  Map o = order("Placed", Value(0.0), Value(2.0));
  o.set("expected_date", Value("2001-01-01"));
  EXPECT_FALSE(std::get<2>(supplier_state(o)));
}

// Kit is the fallback for whatever is not the exact word: a capital, a plural, a leading space, a
// blank or no field at all.
TEST(SupplierLine, OnlyTheExactWordUnitMeansUnits) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"unit", "unit"}, {"kit", "kit"}, {"Unit", "kit"},      {"units", "kit"},
      {" unit", "kit"}, {"", "kit"},    {std::nullopt, "kit"}};
  for (const auto& [typed, want] : cases) {
    web::MultiDict form;
    // A nullopt case leaves the field out of the form, while the "" case posts it blank. They are
    // different forms, and both have to end up as kits.
    if (typed) form.add("unit", *typed);
    EXPECT_EQ(_line_unit(form), want) << (typed ? *typed : "(missing)");
  }
}

// Ten units make a kit, so 25 units are 2.5 kits and a unit cost of 12.5 is 125 per kit. Lines
// already in kits pass through unchanged. Results are rounded to six places, and the comparisons
// are exact, with no tolerance.
TEST(SupplierLine, KitsAndCostsPerKitRoundHalfToEvenOnTheExactDouble) {
  EXPECT_EQ(_in_kits(25, "unit"), 2.5);
  EXPECT_EQ(_in_kits(3, "unit"), 0.3);
  EXPECT_EQ(_in_kits(25, "kit"), 25);
  EXPECT_EQ(_in_kits(1, "unit"), 0.1);
  // The quotient's exact double decides: 2.0000025 is stored just below
  // the half and goes down, 12.5000005 just above it and goes up.
  EXPECT_EQ(_in_kits(20.000025, "unit"), 2.000002);
  EXPECT_EQ(_in_kits(125.000005, "unit"), 12.500001);
  // A true tie would go to the even neighbour, 0. The result of 0.000001 shows that the double
  // behind this quotient lies above the half.
  EXPECT_EQ(_in_kits(0.000005, "unit"), 0.000001);
  EXPECT_EQ(_per_kit(12.5, "unit"), 125.0);
  // A cost that isn't known stays none and doesn't turn into 0.
  EXPECT_EQ(_per_kit(std::nullopt, "unit"), std::nullopt);
  EXPECT_EQ(_per_kit(12.5, "kit"), 12.5);
  EXPECT_EQ(_per_kit(0.20000025, "unit"), 2.000002);
  // On paper this product is the same 12.5000005 as the quotient above that rounds up to
  // 12.500001, but multiplying lands on a double just below the half, so it goes down. Rewriting
  // the arithmetic in another form can therefore change the sixth place.
  EXPECT_EQ(_per_kit(1.25000005, "unit"), 12.5);
  EXPECT_EQ(_per_kit(1.0 / 3.0, "unit"), 3.333333);
}

TEST(SupplierLine, ShownInItsOwnUnit) {
  Map unit_line{
      {"unit", Value("unit")}, {"kits", Value(2.5)}, {"kits_received", Value(0.3)}, {"kit_cost", Value(125.0)}};
  Map shown = _shown_line(unit_line);
  EXPECT_EQ(shown.get("shown_qty").as_real(), 25.0);
  EXPECT_EQ(shown.get("shown_received").as_real(), 3.0);
  EXPECT_EQ(shown.get("shown_cost").as_real(), 12.5);
  EXPECT_EQ(shown.get("kits").as_real(), 2.5) << "the row's own columns stay";

  // A missing received count shows as 0, but a missing cost stays none, so an unpriced line is not
  // shown as a free one.
  Map kit_line{{"unit", Value("kit")}, {"kits", Value(2.0)}, {"kits_received", Value()}, {"kit_cost", Value()}};
  shown = _shown_line(kit_line);
  EXPECT_EQ(shown.get("shown_qty").as_real(), 2.0);
  EXPECT_EQ(shown.get("shown_received").as_real(), 0.0);
  EXPECT_TRUE(shown.get("shown_cost").is_none());

  // A cost that doesn't divide evenly is cut to 6 places.
  Map odd{{"unit", Value("unit")}, {"kits", Value(0.1)}, {"kit_cost", Value(100.0 / 3.0)}};
  EXPECT_EQ(_shown_line(odd).get("shown_cost").as_real(), 3.333333);
}

// The word for a unit comes from the settings, so even this small function needs a database.
class UnitWord : public kr::testing::FreshDb {};

// Only exactly 1 is singular: 0, 0.5 and 1.5 all take the plural. A unit name that is not known is
// worded as kits.
TEST_F(UnitWord, PluralUnlessExactlyOneAndFollowsTheCountWord) {
  const std::tuple<std::string, double, std::string> vials[] = {
      {"kit", 1, "kit"},    {"kit", 1.0, "kit"}, {"kit", 2, "kits"},     {"kit", 0, "kits"},
      {"kit", 0.5, "kits"}, {"unit", 1, "vial"}, {"unit", 1.5, "vials"}, {"other", 3, "kits"}};
  for (const auto& [unit, n, want] : vials) EXPECT_EQ(_unit_word(unit, n), want) << unit << " " << n;

  meta("count_word", "unit");
  conn->commit();
  EXPECT_EQ(_unit_word("unit", 1), "unit");
  EXPECT_EQ(_unit_word("unit", 2), "units");
  // The count word replaces only "vial"; a kit is still called a kit.
  EXPECT_EQ(_unit_word("kit", 2), "kits");
}

}  // namespace
}  // namespace kr::pages::internal
