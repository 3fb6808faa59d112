// Rules of the money and invoices library that need no tables: rounding,
// promo-code wording, kits, invoice terms, states and thresholds, contacts.
#include <gtest/gtest.h>

#include "calc/money/guards.h"
#include "calc/money/invoice.h"
#include "calc/money/money.h"
#include "calc/money/prices.h"
#include "calc/money/promo.h"
#include "calc/money/tax.h"
#include "core/num.h"
#include "support/testing.h"
#include "wording/wording.h"

namespace calc = kr::calc;
using kr::Map;
using kr::Value;

namespace {

Value row(std::initializer_list<Map::Item> items) { return Value(Map(items)); }

}  // namespace

TEST(Money, TheTwoRoundings) {
  // cents: the shortest decimal form, halves away from zero.
  struct {
    // 2.675 is stored slightly below its decimal value, but its shortest text is "2.675", so it
    // rounds up to 2.68. Working on the text is what makes the result match the figure people see.
    double in, out;
  } cents[] = {{1.125, 1.13}, {2.675, 2.68}, {-1.125, -1.13}, {5, 5.0}, {9.995, 10.0}, {0.005, 0.01}, {99.999, 100.0}};
  for (auto c : cents) EXPECT_EQ(calc::cents(c.in), c.out) << c.in;
  // Null and empty text count as zero, so a missing amount can go straight into a sum.
  EXPECT_EQ(calc::cents(Value()), 0.0);
  EXPECT_EQ(calc::cents(Value("")), 0.0);
  // round: the exact binary value, halves to even.
  struct {
    // 0.125 is an exact tie and goes to the even 0.12. 2.675 is really a little less than that and
    // gives 2.67, where cents gives 2.68, so swapping the two functions changes prices.
    double in;
    int places;
    double out;
  } rounds[] = {{5.35 * 0.5, 2, 2.67},     {17.85 * 0.5, 2, 8.93},    {0.125, 2, 0.12},
                {100 * 0.85 / 10, 6, 8.5}, {100.0 / 3, 6, 33.333333}, {2.675, 2, 2.67}};
  for (auto r : rounds) EXPECT_EQ(kr::num::round(r.in, r.places), r.out) << r.in;
  EXPECT_EQ(calc::fmt_g(15.0), "15");
  EXPECT_EQ(calc::fmt_g(12.5), "12.5");
  // fmt_g keeps six significant digits and turns to exponent form at a million, so larger amounts
  // need fmt_money.
  EXPECT_EQ(calc::fmt_g(1000000), "1e+06");
  EXPECT_EQ(calc::fmt_money(1250), "$1,250.00");
}

TEST(PromoCodes, DiscountOnASubtotal) {
  Value pct10 = row({{"discount_type", "percent"}, {"discount_value", 10}});
  Value off20 = row({{"discount_type", "amount"}, {"discount_value", 20}});
  // The value of 50 is there to show that a code of type "none" ignores it.
  Value none = row({{"discount_type", "none"}, {"discount_value", 50}});
  Value zero = row({{"discount_type", "percent"}, {"discount_value", 0}});
  EXPECT_EQ(calc::code_discount(pct10, Value(99.95)), 10.0);  // 9.995 rounds half up
  EXPECT_EQ(calc::code_discount(off20, Value(15)), 15.0);     // never more than the products
  EXPECT_EQ(calc::code_discount(off20, Value(40)), 20.0);
  // A negative or missing subtotal gives no discount, never a negative one.
  EXPECT_EQ(calc::code_discount(pct10, Value(-5)), 0.0);
  EXPECT_EQ(calc::code_discount(pct10, Value()), 0.0);
  EXPECT_EQ(calc::code_discount(none, Value(100)), 0.0);
  EXPECT_EQ(calc::code_discount(zero, Value(100)), 0.0);
  EXPECT_EQ(calc::code_discount(Value(), Value(100)), 0.0);
}

TEST(PromoCodes, Wording) {
  Value code = row({{"code", "SPRING"},
                    {"discount_type", "percent"},
                    {"discount_value", 10},
                    {"affiliate_name", "Ann Lee"},
                    {"commission_type", "percent"},
                    {"commission_pct", 15},
                    {"rep_pays_discount", 1}});
  // The bytes \xC2\xB7 are the UTF-8 middle dot between the parts. Passing false leaves out the
  // commission and its affiliate.
  EXPECT_EQ(calc::describe_code(code), "10% off \xC2\xB7 15% to Ann Lee, less the discount");
  EXPECT_EQ(calc::describe_code(code, false), "10% off");
  Value amount = row({{"discount_type", "amount"}, {"discount_value", 1250}});
  EXPECT_EQ(calc::describe_code(amount), "$1,250.00 off");
  // This code has a commission percentage but no commission type, and is read as a percentage. "No
  // discount" appears only when there is no commission part to show in its place.
  Value bare = row({{"discount_type", "none"}, {"affiliate_name", "Bo"}, {"commission_pct", 7.5}});
  EXPECT_EQ(calc::describe_code(bare, false), "No discount");
  EXPECT_EQ(calc::describe_code(bare), "7.5% to Bo");
  EXPECT_EQ(calc::describe_code(Value()), "");
  // A per-vial commission with no amount is still worded as one, at $0.00.
  EXPECT_EQ(calc::commission_terms(row({{"commission_type", "per_vial"}})), "$0.00/vial");
  EXPECT_EQ(calc::commission_terms(row({{"commission_type", "per_vial"}, {"commission_per_vial", 5}})), "$5.00/vial");
  EXPECT_EQ(calc::code_limits(row({{"expiry_date", "2026-12-31"}, {"usage_limit", 50}})),
            "ends 2026-12-31 \xC2\xB7 up to 50 orders");
  EXPECT_EQ(calc::code_limits(row({{"usage_limit", 1}})), "up to 1 order");
  // An empty expiry date and a limit of 0 both mean no limit, so neither is mentioned.
  EXPECT_EQ(calc::code_limits(row({{"expiry_date", ""}, {"usage_limit", 0}})), "");
  EXPECT_EQ(calc::code_limits(Value()), "");
}

TEST(Kits, TheKitRule) {
  using O = std::optional<int64_t>;
  // A product sold by the vial refuses a kit unless explicit_kit is set. "either" means vials
  // until a kit is asked for. An unknown unit such as "bundle" falls back to the way the product
  // is sold, and an explicit "vial" wins even on a kit product.
  struct {
    const char* sell;
    const char* unit;  // null: as the product is sold
    bool explicit_kit;
    O want;
  } cases[] = {
      {"vial", "kit", false, std::nullopt}, {"vial", "kit", true, 10},    {"either", nullptr, false, std::nullopt},
      {"kit", nullptr, false, 10},          {"kit", "bundle", false, 10}, {"kit", "vial", true, std::nullopt},
      {"either", "kit", false, 10},         {"kit", "kit", false, 10},
  };
  for (const auto& c : cases) {
    // A null unit has to become an empty optional, since a std::string can't be built from a null
    // pointer.
    std::optional<std::string> unit;
    if (c.unit) unit = c.unit;
    EXPECT_EQ(calc::kit_for(c.sell, 10, unit, c.explicit_kit), c.want) << c.sell << " " << (c.unit ? c.unit : "-");
  }
  // Two kits of 10 at 90 each become 20 vials at 9. A missing price stays missing while the
  // quantity is still converted, and without a kit size both figures pass through unchanged.
  EXPECT_EQ(calc::per_vial(2, 90.0, 10.0), std::make_pair(20.0, std::optional<double>(9.0)));
  EXPECT_EQ(calc::per_vial(3, std::nullopt, 10.0), std::make_pair(30.0, std::optional<double>()));
  EXPECT_EQ(calc::per_vial(4, 12.5, std::nullopt), std::make_pair(4.0, std::optional<double>(12.5)));
  // The price per vial is kept to six decimals, not to the cent, so that 3 x 33.333333 still comes
  // to 100.00 once rounded.
  EXPECT_EQ(calc::per_vial(1, 100.0, 3.0), std::make_pair(3.0, std::optional<double>(33.333333)));
}

TEST(Kits, CountsAsKits) {
  // 25 vials in tens are 2 kits with 5 over, and the short form drops the last word. A missing
  // size counts plain vials, where fractions are kept. 29.9999999 reads as 3 kits, so a small
  // floating-point error doesn't show up as loose vials.
  struct {
    Value vials, size;
    bool short_form;
    const char* want;
  } cases[] = {
      {25, 10, false, "2 kits + 5 vials"},
      {25, 10, true, "2 kits + 5"},
      {10, 10, false, "1 kit"},
      {11, 10, false, "1 kit + 1 vial"},
      {0, 10, false, "0 kits"},
      {3, Value(), false, "3 vials"},
      {1, Value(), false, "1 vial"},
      {Value(), Value(), false, "0 vials"},
      {2.5, Value(), false, "2.5 vials"},
      {29.9999999, 10, false, "3 kits"},
  };
  for (const auto& c : cases) EXPECT_EQ(calc::kits_text(c.vials, c.size, c.short_form), c.want) << c.want;
}

TEST(Invoices, TermsLabelAndDocumentKind) {
  EXPECT_EQ(calc::terms_label(Value(30)), "Net 30");
  EXPECT_EQ(calc::terms_label(Value(20)), "Net 20");
  EXPECT_EQ(calc::terms_label(Value("45")), "Net 45");
  // Zero, negative and missing terms all mean payment at once.
  for (Value v : {Value(0), Value(-3), Value(), Value("")}) EXPECT_EQ(calc::terms_label(v), "Due on receipt");

  // Being 0.004 short of 100 still counts as paid or refunded in full. The refunded status makes a
  // credit note without any amounts. A part refund of 40 on a paid order leaves a receipt, and an
  // order of 0 with no payments is still an invoice.
  struct {
    Value order;
    const char* want;
  } kinds[] = {
      {row({{"order_total", 100.0}, {"refunded", 99.996}}), "Credit note"},
      {row({{"order_total", 100.0}, {"status", "Refunded"}}), "Credit note"},
      {row({{"order_total", 100.0}, {"payments_total", 99.996}}), "Receipt"},
      {row({{"order_total", 100.0}, {"payments_total", 100.0}, {"refunded", 40.0}, {"refunded_out", 40.0}}), "Receipt"},
      {row({{"order_total", 0.0}}), "Invoice"},
      {row({{"order_total", 100.0}, {"payments_total", 50.0}}), "Invoice"},
  };
  for (const auto& k : kinds) EXPECT_EQ(calc::doc_kind(k.order), k.want) << k.order.repr();
}

TEST(States, ReadingAStateAndACountry) {
  // Case, dots, hyphens, the en dash, the no-break space and a trailing ZIP code don't matter.
  // "Washington" alone is the state, but with DC after it the district. Partial names, a name
  // followed by its code and a bare number give nothing rather than a guess.
  struct {
    Value typed;
    std::optional<std::string> code;
  } cases[] = {
      {"N.Y.", "NY"},
      {"ny 10001", "NY"},
      {"New-York", "NY"},
      {"new york", "NY"},
      {"New\u2013York", "NY"},
      {"New\u00a0York", "NY"},
      {"Washington, D.C.", "DC"},
      {"Washington DC", "DC"},
      {"D.C.", "DC"},
      {"District of Columbia", "DC"},
      {"Washington", "WA"},
      {"Calif.", std::nullopt},
      {"Puerto Rico", std::nullopt},
      {"New York NY", std::nullopt},
      {Value(), std::nullopt},
      {"", std::nullopt},
      {"12345", std::nullopt},
      {"DC", "DC"},
      {"Nüw York", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(calc::us_state(c.typed), c.code) << c.typed.repr();
  // An empty or missing country is taken as the United States. "Puerto Rico" and "US-CA" are not,
  // so the name must match as a whole.
  for (const char* us : {"", "U.S.", "usa", "United States", "United States of America", "America"})
    EXPECT_TRUE(calc::is_us_country(Value(us))) << us;
  EXPECT_TRUE(calc::is_us_country(Value()));
  for (const char* other : {"Canada", "Puerto Rico", "US-CA"}) EXPECT_FALSE(calc::is_us_country(Value(other))) << other;
}

TEST(States, ThresholdWordingProgressAndDefaults) {
  calc::StateRecord ny;
  ny.dollars = Value(500000);
  ny.orders = Value(100);
  ny.rule = "and";
  EXPECT_EQ(calc::_threshold_text(ny), "$500,000 and 100 orders");
  // A threshold of 0 dollars with no order count is no threshold at all, so there is no progress
  // to measure either.
  calc::StateRecord none;
  none.dollars = Value(0);
  EXPECT_EQ(calc::_threshold_text(none), "No threshold set");
  EXPECT_EQ(calc::_progress(none, 50, 1), std::nullopt);

  calc::StateRecord both;
  both.dollars = Value(100000);
  both.orders = Value(200);
  both.rule = "or";
  // Sales are at 50,000 / 100,000 = 0.5 and orders at 150 / 200 = 0.75. With "or" the nearer
  // threshold decides, so the larger share is taken. With "and" both must be met, so the smaller
  // one is.
  EXPECT_EQ(calc::_progress(both, 50000, 150), 0.75);
  both.rule = "and";
  EXPECT_EQ(calc::_progress(both, 50000, 150), 0.5);

  calc::StateRecord tx;  // a dollar-only state: its rule isn't compared
  tx.dollars = Value(500000.0);
  tx.rule = "and";
  EXPECT_TRUE(calc::state_is_default("TX", tx));
  calc::StateRecord ct;
  ct.dollars = Value(100000);
  ct.orders = Value(200);
  ct.rule = "or";
  // Connecticut has both a dollar and an order figure, so its rule is compared, and "or" differs
  // from the default "and".
  EXPECT_FALSE(calc::state_is_default("CT", ct, true));
  ct.rule = "and";
  // The third argument is the registration the default expects. A registered state matches when it
  // is true, and differs when it is left out.
  ct.registered = true;
  EXPECT_TRUE(calc::state_is_default("CT", ct, true));
  EXPECT_FALSE(calc::state_is_default("CT", ct));
  calc::StateRecord ak;
  ak.dollars = Value(100000);
  // An empty note differs from Alaska's built-in one, so clearing a note counts as a change.
  ak.notes = Value("");
  EXPECT_FALSE(calc::state_is_default("AK", ak));
  ak.notes = Value(std::string(*calc::state_tax_note("AK")));
  EXPECT_TRUE(calc::state_is_default("AK", ak));
  calc::StateRecord de;  // no sales tax: no figure compared
  de.no_tax = true;
  de.dollars = Value(5);
  EXPECT_TRUE(calc::state_is_default("DE", de));
  // A code outside the state table throws, even for a record marked as having no tax.
  EXPECT_THROW(calc::state_is_default("PR", de), kr::Error);
}

TEST(Contacts, TidyingAHandle) {
  // One letter or digit is too little to be a handle, whatever signs stand around it, and two are
  // enough. Line breaks and tabs become single spaces, and anything past 60 characters is cut.
  struct {
    Value in;
    std::optional<std::string> out;
  } cases[] = {
      {"@ + @", std::nullopt},
      {"@a", std::nullopt},
      {"+1", std::nullopt},
      {"@ab", "@ab"},
      {Value(), std::nullopt},
      {"", std::nullopt},
      {"  my\n  handle\t x ", "my handle x"},
      {std::string(70, 'h'), std::string(60, 'h')},
      {std::string(30, 'x') + std::string(40, 'e') + "\xC3\xA9", std::string(30, 'x') + std::string(30, 'e')},
  };
  for (const auto& c : cases) EXPECT_EQ(calc::contact_value(c.in), c.out) << c.in.repr();
}

TEST(Guards, LotCameIn) {
  // Sold vials prove that a lot arrived even when its date was never filled in, and a date is
  // enough without a sales figure.
  EXPECT_FALSE(calc::lot_came_in(row({{"date_received", ""}, {"vials_sold", 0}})));
  EXPECT_TRUE(calc::lot_came_in(row({{"date_received", Value()}, {"vials_sold", 3}})));
  EXPECT_TRUE(calc::lot_came_in(row({{"date_received", "2025-01-01"}})));
}
