// The display filters and typed-value tests: every figure in the house style,
// and no stored value, however odd, makes a filter fail.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "access/access.h"
#include "access/viewer.h"
#include "core/clock.h"
#include "exchange/privacy/privacy.h"
#include "helpers/helpers.h"
#include "support/testing.h"

namespace h = kr::helpers;
using kr::List;
using kr::Map;
using kr::Value;

namespace {

// Feeds each display filter tables of values and compares the exact text, down to the minus sign,
// dashes and no-break spaces defined here. Records are built with `rec`, and `junk` supplies
// values that must give a dash instead of an error. Money filters also take a viewer, which
// decides whether the amount is shown; an empty one stands for work outside a request. Date tests
// pin the clock, because the short style depends on the current year. The last test covers the
// stricter readers for typed form values.
const std::string M = "\u2212";  // minus sign
const std::string D = "\u2014";  // em dash
const std::string S = "\u00a0";  // no-break space

Value rec(std::initializer_list<Map::Item> items) { return Value(Map(items)); }

using kr::testing::local_noon;

// Values no number filter may fail on.
std::vector<Value> junk() {
  // "$12.50" and "1,234.5" look like amounts but are not read as numbers. "1e999" is too large for
  // a double, and the doubled underscore in "1__0" is malformed, whereas " 1_000 " is accepted in
  // the money table.
  return {Value(),         Value::undefined("x"), Value(""),       Value("abc"),
          Value("$12.50"), Value("1,234.5"),      Value("inf"),    Value("nan"),
          Value("1e999"),  Value(std::nan("")),   Value(INFINITY), Value::list({1, 2}),
          rec({{"a", 1}}), Value("0x10"),         Value("1__0"),   Value("   ")};
}

}  // namespace

TEST(Money, HouseStyle) {
  // Rounding works on the double as stored. 0.005 is held slightly above its decimal value, so
  // -0.005 becomes one cent; 2.675 is held slightly below and stays at 2.67. Exact halves in whole
  // dollars go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The sign is decided after
  // rounding, so -0.004 shows no minus. True counts as 1.
  struct {
    Value in;
    std::string money, money0;
  } cases[] = {
      {1234.5, "$1,234.50", "$1,234"},
      {-36.05, M + "$36.05", M + "$36"},
      {-0.004, "$0.00", "$0"},
      {-0.005, M + "$0.01", "$0"},
      {2.5, "$2.50", "$2"},  // whole dollars: ties to even
      {3.5, "$3.50", "$4"},
      {2.675, "$2.67", "$3"},  // held as slightly less than 2.675
      {-0.4, M + "$0.40", "$0"},
      {-0.5, M + "$0.50", "$0"},  // rounds to 0: never a negative zero
      {-1.5, M + "$1.50", M + "$2"},
      {0, "$0.00", "$0"},
      {Value(7), "$7.00", "$7"},
      {Value(true), "$1.00", "$1"},
      {Value("12.5"), "$12.50", "$12"},
      {Value(" 1_000 "), "$1,000.00", "$1,000"},
      {1234567.891, "$1,234,567.89", "$1,234,568"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(h::f_money(c.in, {}), c.money) << c.in.repr();
    EXPECT_EQ(h::f_money0(c.in, {}), c.money0) << c.in.repr();
  }
  // Not a number and infinity get the dash too, so a filter has to test the parsed value and not
  // only whether parsing worked.
  for (auto& v : junk()) {
    EXPECT_EQ(h::f_money(v, {}), D) << v.repr();
    EXPECT_EQ(h::f_money0(v, {}), D) << v.repr();
    EXPECT_EQ(h::f_pct(v), D) << v.repr();
    EXPECT_EQ(h::f_qty(v), D) << v.repr();
  }
}

TEST(Money, HiddenFromPeopleWhoMayNotSeeAmounts) {
  kr::access::User shipper(std::nullopt, std::string("sam"), "Sam", "shipping");
  kr::access::User seller(std::nullopt, std::string("sue"), "Sue", "sales");
  kr::access::User owner(std::nullopt, std::string("own"), "Own", "owner");
  {
    const kr::access::Viewer look{&shipper};
    // A hidden amount gives the same dash as an unreadable one, so the output alone does not tell
    // which it was.
    EXPECT_EQ(h::f_money(12.5, look), D);
    EXPECT_EQ(h::f_money0(12.5, look), D);
    EXPECT_EQ(h::f_pct(0.125), "12.5%");  // percentages are never hidden
    // money_text takes no viewer and shows the amount regardless; its caller has to decide who may
    // see it.
    EXPECT_EQ(h::money_text(12.5), "$12.50");
  }
  {
    const kr::access::Viewer look{&seller};  // a sales person sees their own amounts
    EXPECT_EQ(h::f_money(12.5, look), "$12.50");
  }
  {
    const kr::access::Viewer look{&owner};
    EXPECT_EQ(h::f_money(12.5, look), "$12.50");
  }
  {
    // A viewer without a user is a different case from no viewer at all, though both show amounts.
    const kr::access::Viewer look{nullptr};  // nobody signed in on an open page
    EXPECT_EQ(h::f_money(12.5, look), "$12.50");
  }
  // Outside a request (an email made in the background) amounts show.
  EXPECT_EQ(h::f_money(-3, {}), M + "$3.00");
}

TEST(Numbers, PercentAndQuantity) {
  struct {
    Value in;
    // The input is a fraction: 0.125 is 12.5%. 0.0005 becomes 0.05 percent, held slightly above
    // that, and rounds up to 0.1%. -0.0004 rounds to zero and loses its sign.
    std::string out;
  } pct[] = {{-0.0004, "0.0%"}, {0.0005, "0.1%"}, {0.125, "12.5%"}, {-0.25, "-25.0%"}, {Value("0.5"), "50.0%"}};
  for (auto& c : pct) EXPECT_EQ(h::f_pct(c.in), c.out) << c.in.repr();
  struct {
    Value in;
    // Whole numbers print without decimals and others with two. The test for wholeness comes
    // before rounding, so 2.999 gives "3.00" and not "3". 1e20 is beyond a 64-bit integer, so the
    // whole-number path must not pass through one.
    std::string out;
  } qty[] = {{20.0, "20"},
             {-3, "-3"},
             {2.5, "2.50"},
             {2.999, "3.00"},
             {Value("3"), "3"},
             {-0.0, "0"},
             {1e20, "100000000000000000000"},
             {0.004, "0.00"}};
  for (auto& c : qty) EXPECT_EQ(h::f_qty(c.in), c.out) << c.in.repr();
}

TEST(Numbers, OrderLines) {
  // quantity and unit_price count single vials. 25 vials in kits of 10 make 2 kits with 5 left
  // over, or 25 / 10 = 2.50 units, and the price of a unit is 12.5 * 10 = 125.
  Value kit_line = rec({{"quantity", 25}, {"kit_size", 10}, {"unit_price", 12.5}});
  EXPECT_EQ(h::f_line_qty(kit_line), "2 kits + 5 vials (25 vials)");
  // Passing false leaves out the total in brackets.
  EXPECT_EQ(h::f_line_qty(kit_line, false), "2 kits + 5 vials");
  EXPECT_EQ(h::f_line_units(kit_line), "2.50");
  EXPECT_EQ(h::f_line_unit_price(kit_line), Value(125.0));
  EXPECT_EQ(h::f_line_qty(rec({{"quantity", 20}, {"kit_size", 10}})), "2 kits (20 vials)");
  EXPECT_EQ(h::f_line_units(rec({{"quantity", 20}, {"kit_size", 10}})), "2");
  // A missing quantity counts as 0, while one that is unreadable text gives the dash further down.
  EXPECT_EQ(h::f_line_units(rec({{"quantity", Value()}, {"kit_size", 10}})), "0");
  // Another price field, rounded to the cent.
  EXPECT_EQ(h::f_line_unit_price(rec({{"quantity", 3}, {"kit_size", 3}, {"list_price", 3.333}}), "list_price"),
            Value(10.0));
  // A kit line without a price keeps no value, never 0.
  EXPECT_TRUE(h::f_line_unit_price(rec({{"quantity", 20}, {"kit_size", 10}, {"unit_price", Value()}})).is_null());

  // A kit size of 0, none or missing is a vial line for all three.
  for (Value kit : {Value(0), Value(), Value("junk")}) {
    // Without a usable kit size the line is counted in vials: the quantity is printed as it is and
    // the price is not multiplied, which also avoids dividing by 0.
    Value line = rec({{"quantity", 20.0}, {"kit_size", kit}, {"unit_price", 4.5}});
    EXPECT_EQ(h::f_line_qty(line), "20");
    EXPECT_EQ(h::f_line_units(line), "20");
    EXPECT_EQ(h::f_line_unit_price(line), Value(4.5));
  }
  Value no_field = rec({{"quantity", 2.5}, {"unit_price", 4.5}});
  EXPECT_EQ(h::f_line_qty(no_field), "2.50");
  // A value that is not a record has no kit size, so callers need not check the type first.
  EXPECT_FALSE(h::_kit(Value("not a line")));
  // Lines that are not records, or hold junk, give the dash rather than fail.
  EXPECT_EQ(h::f_line_qty(Value()), D);
  EXPECT_EQ(h::f_line_units(rec({{"quantity", "lots"}, {"kit_size", 10}})), D);
  EXPECT_EQ(h::f_line_qty(rec({{"quantity", "lots"}, {"kit_size", 10}})), D);
}

TEST(Numbers, BlankBytesNotesAndCodes) {
  // Only null and empty text become the dash. Zero is a real figure, and text made of blanks is
  // left alone.
  EXPECT_EQ(h::f_blank(Value(0)), Value(0));
  EXPECT_EQ(h::f_blank(Value("  ")), Value("  "));
  EXPECT_EQ(h::f_blank(Value("")), Value(D));
  EXPECT_EQ(h::f_blank(Value()), Value(D));

  // The unit is chosen before rounding, so 1048575 bytes is still under a megabyte and prints as
  // 1024.0 KB. GB is the largest unit, so five times 1024 GB stays 5120.0 GB. Null means 0 B, but
  // unreadable text gives the dash.
  struct {
    Value in;
    std::string out;
  } sizes[] = {{Value(), "0 B"},    {0, "0 B"},
               {1023, "1023 B"},    {1024, "1.0 KB"},
               {1536, "1.5 KB"},    {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"}, {5.0 * 1024 * 1024 * 1024 * 1024, "5120.0 GB"},
               {Value("big"), D}};
  for (auto& c : sizes) EXPECT_EQ(h::f_bytes(c.in), c.out) << c.in.repr();

  // discount_value is already a percentage here, so 10 means 10%, unlike the fractions f_pct
  // takes.
  Value code = rec({{"discount_type", "percent"},
                    {"discount_value", 10},
                    {"affiliate_name", "Ann"},
                    {"commission_type", "percent"},
                    {"commission_value", 15}});
  EXPECT_NE(h::f_code_terms(code, {}).find("Ann"), std::string::npos);
  kr::access::User clerk(std::nullopt, std::string("cl"), "Clerk", "order_entry");
  {
    const kr::access::Viewer look{&clerk};  // no view_money: the discount only
    // The affiliate's name and commission are left out together, so a viewer without money rights
    // cannot learn either from this text.
    EXPECT_EQ(h::f_code_terms(code, look), "10% off");
  }
  EXPECT_EQ(h::f_code_terms(Value("junk"), {}), "");
}

TEST(Notes, CustomerDocumentsLeaveOutTheProgramsEzformzLines) {
  std::string notes =
      "EZFormz: Spring form (order 991)\n"
      "Shipping charge: Priority $9.00\n"
      "Customer's note: leave at the door\n"
      "Your note on EZFormz: watch this one\n"
      "Not paid yet on EZFormz: the payment is recorded when the connection sees it paid there.\n"
      "On the form, not added to the customer (EZFormz doesn't confirm who placed an order): phone.\n"
      "Called to confirm";
  // Lines are dropped one by one according to how they start, and the rest keep their order. The
  // customer's own note stays although it sits between two dropped lines.
  EXPECT_EQ(h::_customer_notes_filter(Value(notes)),
            Value("Shipping charge: Priority $9.00\nCustomer's note: leave at the door\nCalled to confirm"));
  // A line of similar shape from another form service is kept; only the blank end is trimmed.
  EXPECT_EQ(kr::privacy::customer_notes("JotForm: Order form (submission 5)\n  "),
            std::optional<std::string>("JotForm: Order form (submission 5)"));
  // When every line is dropped the result is null and not empty text, the same as when there were
  // no notes.
  EXPECT_TRUE(h::_customer_notes_filter(Value("EZFormz: x (order 1)")).is_null());
  EXPECT_TRUE(h::_customer_notes_filter(Value()).is_null());
}

TEST(Address, LabelLines) {
  auto lines = [](Value r) {
    std::vector<std::string> out;
    for (auto& v : h::f_address_lines(r)) out.push_back(v.str());
    return out;
  };
  using L = std::vector<std::string>;
  // The country is left off for domestic addresses, and each part is trimmed before the lines are
  // joined.
  Value full = rec({{"address_line1", " 1 Main St "},
                    {"address_line2", "Suite 4"},
                    {"city", "Springfield"},
                    {"ship_to_state", "IL"},
                    {"postal_code", "62701"},
                    {"country", "USA"}});
  EXPECT_EQ(lines(full), (L{"1 Main St", "Suite 4", "Springfield, IL 62701"}));
  // Case and the listed dotted forms make no difference, and an empty country counts as domestic.
  for (const char* us : {"", "us", "United States", "UNITED STATES OF AMERICA", "u.s.a.", "U.S."}) {
    Value r = rec({{"address_line1", "1 Main St"},
                   {"city", "Springfield"},
                   {"ship_to_state", "IL"},
                   {"postal_code", "62701"},
                   {"country", us}});
    EXPECT_EQ(lines(r), (L{"1 Main St", "Springfield, IL 62701"})) << us;
  }
  EXPECT_EQ(lines(rec({{"address_line1", "9 Elm"}, {"city", "Toronto"}, {"country", " Canada "}})),
            (L{"9 Elm", "Toronto", "Canada"}));
  // The match is on whole spellings: "U.S" without its last dot is not one of them and is printed
  // like a foreign country.
  EXPECT_EQ(lines(rec({{"address_line1", "9 Elm"}, {"city", "Nome"}, {"country", "U.S"}})),
            (L{"9 Elm", "Nome", "U.S"}));
  // The town line never keeps a separator at either end.
  struct {
    const char *city, *state, *zip, *town;
  } towns[] = {{"City", "", "12345", "City, 12345"},
               {"", "ST", "12345", "ST 12345"},
               {"City", "ST", "", "City, ST"},
               {"City", "", "", "City"}};
  for (auto& t : towns)
    EXPECT_EQ(lines(rec({{"city", t.city}, {"ship_to_state", t.state}, {"postal_code", t.zip}})), (L{t.town}));
  // A postal code alone is enough for a label, while a state alone gives no lines at all.
  EXPECT_EQ(lines(rec({{"postal_code", "12345"}})), (L{"12345"}));
  // Nothing to put on a label.
  EXPECT_EQ(lines(rec({{"address_line2", "Suite 4"}, {"country", "Canada"}})), L{});
  EXPECT_EQ(lines(rec({{"ship_to_state", "IL"}})), L{});
  // Blank text and null both count as missing.
  EXPECT_EQ(lines(rec({{"address_line1", "   "}, {"city", Value()}})), L{});
  EXPECT_EQ(lines(Value()), L{});
  EXPECT_EQ(lines(Value("1 Main St")), L{});
}

TEST(Dates, HouseStyle) {
  // The short style leaves out the year only when it is the current one, so without this pin the
  // expected texts would change every January.
  kr::clock::Pin pin(local_noon(2026, 6, 1));
  // Every space in a formatted date is a no-break space, so a date does not wrap across lines.
  // This lets the table below be written with ordinary spaces.
  auto nb = [](std::string s) {
    std::string out;
    for (char c : s) out += c == ' ' ? S : std::string(1, c);
    return out;
  };
  // A time is shown as written, so an offset such as -05:00 does not shift it, and seconds are
  // dropped. Hour 0 is 12 AM and hour 12 is 12 PM. An unknown style acts like the default. The
  // compact and week forms of ISO 8601 are read too: day 3 of week 47 in 2026 is Wednesday,
  // November 18.
  struct {
    Value in;
    std::string style;
    std::string out;
  } cases[] = {
      {"2026-11-18", "", nb("Nov 18, 2026")},
      {"2026-11-18", "short", nb("Nov 18")},
      {"2025-11-18", "short", nb("Nov 18, 2025")},
      {"2026-11-18T14:05:09", "", nb("Nov 18, 2026, 2:05 PM")},
      {"2026-11-18T14:05:09", "day", nb("Nov 18, 2026")},
      {"2026-11-18T14:05:09", "short", nb("Nov 18, 2:05 PM")},
      {"2026-11-18 00:30", "", nb("Nov 18, 2026, 12:30 AM")},
      {"2026-11-18T12:00:00", "", nb("Nov 18, 2026, 12:00 PM")},
      {"2026-11-18T09:07:00-05:00", "", nb("Nov 18, 2026, 9:07 AM")},
      {"  2026-01-05  ", "", nb("Jan 5, 2026")},
      {"2026-11-18", "anything", nb("Nov 18, 2026")},
      {"20261118", "", nb("Nov 18, 2026")},
      {"2026-W47-3", "", nb("Nov 18, 2026")},
  };
  for (auto& c : cases) EXPECT_EQ(h::f_date(c.in, c.style), Value(c.out)) << c.in.repr() << " " << c.style;
  // What is not a date comes back as it was; nothing gives empty text.
  EXPECT_EQ(h::f_date(Value()), Value(""));
  EXPECT_EQ(h::f_date(Value("")), Value(""));
  EXPECT_EQ(h::f_date(Value("TBD")), Value("TBD"));
  // The blanks around it stay, so trimming happens only for the parse and does not touch the value
  // handed back.
  EXPECT_EQ(h::f_date(Value(" TBD ")), Value(" TBD "));
  EXPECT_EQ(h::f_date(Value("2026-13-01")), Value("2026-13-01"));
  // The result is a Value so that a number or a list can pass through with its type unchanged.
  EXPECT_EQ(h::f_date(Value(42)), Value(42));
  EXPECT_EQ(h::f_date(Value::list({1})), Value::list({1}));

  // The long form uses ordinary spaces, unlike f_date, and drops any time.
  EXPECT_EQ(h::f_longdate(Value("2026-10-04")), Value("Oct 4, 2026"));
  EXPECT_EQ(h::f_longdate(Value("2026-10-04T10:00:00")), Value("Oct 4, 2026"));
  EXPECT_EQ(h::f_dayname(Value("2026-11-19")), Value("Thursday, November 19"));
  EXPECT_EQ(h::f_dayname(Value("soon")), Value("soon"));
  EXPECT_EQ(h::f_longdate(Value()), Value(""));
}

TEST(Dates, Ranges) {
  using Day = kr::clock::Day;
  const std::string en = " \u2013 ";
  // Parts that both ends share are written once: the month and year here, only the year when the
  // months differ, and nothing when the years differ. Equal days give a single date.
  EXPECT_EQ(h::_date_range(Day{2026, 10, 1}, Day{2026, 10, 5}), "Oct 1" + en + "5, 2026");
  EXPECT_EQ(h::_date_range(Day{2026, 9, 6}, Day{2026, 10, 5}), "Sep 6" + en + "Oct 5, 2026");
  EXPECT_EQ(h::_date_range(Day{2025, 12, 1}, Day{2026, 1, 5}), "Dec 1, 2025" + en + "Jan 5, 2026");
  EXPECT_EQ(h::_date_range(Day{2026, 10, 1}, Day{2026, 10, 1}), "Oct 1, 2026");
  // A range needs both ends; with the first one missing there is no text to show.
  EXPECT_EQ(h::_date_range(std::nullopt, Day{2026, 10, 1}), std::nullopt);
}

TEST(Dates, UnitsLinksAndFlags) {
  for (const char* pair : {"10 mg", "5 mL", "500 IU", "2 vials", "1 kit", "3 \u00b5g", "4  caps"}) {
    std::string in = std::string("BPC-157 ") + pair;
    std::string want = in;
    // "BPC-157 " is 8 characters long, so searching from index 8 skips the space after the name
    // and finds the one between amount and unit.
    size_t sp = want.find(' ', 8);
    size_t end = want.find_first_not_of(' ', sp);
    // The whole run of spaces is replaced by one no-break space, so the two in "4  caps" become
    // one. The space after the product name stays ordinary and may still wrap.
    want.replace(sp, end - sp, S);
    EXPECT_EQ(h::f_keepunits(Value(in)), Value(want)) << pair;
  }
  // Units match by exact case and as whole words, after the number: "MG", "mgs" and a unit placed
  // first are all left alone.
  for (const char* same : {"10 MG", "10 mgs", "5 packs", "mg 10"})
    EXPECT_EQ(h::f_keepunits(Value(same)), Value(same)) << same;
  EXPECT_EQ(h::f_keepunits(Value(10)), Value(10));

  EXPECT_EQ(h::f_weblink(Value(5)), "");
  // A link that is not a web address gives empty text, so a script link from stored data never
  // reaches the page as a target.
  EXPECT_EQ(h::f_weblink(Value("javascript:alert(1)")), "");
  EXPECT_EQ(h::f_weblink(Value("https://lab.example.com/c/1")), "https://lab.example.com/c/1");

  // Known flags get house wording and blank ones the dash; a flag without special wording, such as
  // "Disputed", is shown unchanged.
  EXPECT_EQ(h::f_flag_label(Value("Query Raised")), Value("Query raised"));
  EXPECT_EQ(h::f_flag_label(Value("Clean")), Value("No query"));
  EXPECT_EQ(h::f_flag_label(Value("")), Value(D));
  EXPECT_EQ(h::f_flag_label(Value()), Value(D));
  EXPECT_EQ(h::f_flag_label(Value("Disputed")), Value("Disputed"));
}

TEST(FormValues, DatesAndNumbers) {
  for (const char* ok : {"2024-02-29", "0001-01-01", "9999-12-31"}) EXPECT_TRUE(h::_is_date(Value(ok))) << ok;
  // Stricter than f_date: only the ten-character year-month-day form passes, with no blanks around
  // it and no time after it. The day must exist, so February 29 fails in 2026 though it passes in
  // 2024, and year 0 is out of range.
  for (Value bad :
       {Value("2026-02-29"), Value("2026-13-01"), Value("2026-04-31"), Value("0000-01-01"), Value("2026-1-05"),
        Value(" 2026-01-05"), Value("2026-01-05 "), Value("2026-01-05T10:00:00"), Value(""), Value(), Value(20260105)})
    EXPECT_FALSE(h::_is_date(bad)) << bad.repr();

  // Nothing typed gives no value, which stays distinct from a typed 0. Infinity, not-a-number and
  // overflow such as "1e999" also give no value, so a caller that gets a number can count on it
  // being finite. Text has to be a number as a whole: "1,250" and "5 mg" are refused and not cut
  // short to 1 or 5.
  struct {
    Value in;
    std::optional<double> out;
  } nums[] = {{Value(""), std::nullopt},
              {Value(), std::nullopt},
              {Value("0"), 0.0},
              {Value(" 12.50 "), 12.5},
              {Value("-3"), -3.0},
              {Value("1e3"), 1000.0},
              {Value(".5"), 0.5},
              {Value("5."), 5.0},
              {Value("1_000"), 1000.0},
              {Value("inf"), std::nullopt},
              {Value("-Infinity"), std::nullopt},
              {Value("NaN"), std::nullopt},
              {Value("1e999"), std::nullopt},
              {Value("1,250"), std::nullopt},
              {Value("$5"), std::nullopt},
              {Value("5 mg"), std::nullopt},
              {Value("   "), std::nullopt},
              {Value("0x1A"), std::nullopt},
              {Value("1__0"), std::nullopt},
              {Value("_1"), std::nullopt},
              {Value(7), 7.0},
              {Value(2.25), 2.25}};
  for (auto& c : nums) EXPECT_EQ(h::num_or_none(c.in), c.out) << c.in.repr();
}
