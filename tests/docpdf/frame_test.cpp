// The frame both documents share: formatters, address lines, the seller
// block, page breaks and the footer, read back from the file's own content.
#include "docpdf/frame.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "pdfdoc/text.h"
#include "reading.h"
#include "support/images.h"

namespace dp = kr::docpdf;
namespace rd = kr::docread;
using kr::Map;
using kr::Value;

namespace {

// Reads the drawing commands back from the finished bytes, one list for each page, so the checks
// see what was written and not what the writer meant to write.
std::vector<std::vector<rd::Cmd>> drawn(const dp::Writer& w) { return rd::pages(w.doc.bytes()); }

// Makes a PNG of the given pixel size and loads it as a logo.
kr::pdfdoc::ImagePtr png(uint32_t width, uint32_t height) {
  return kr::pdfdoc::load_image(kr::testing::make_png(
      {.width = width, .height = height, .color_type = 6, .pixels = kr::testing::logo_pixels(width, height)}));
}

const char* CLOSING = "Thank you. Product records describe compound identity, strength, purity and storage only.";

}  // namespace

// money rounds to cents and puts the sign before the dollar. An amount that rounds to zero loses
// its sign, so -0.004 is "$0.00" while qty keeps "-0.004". qty writes whole numbers out in full,
// even 1e20, and others to six significant digits, so 1234567.891 becomes "1.23457e+06". Null and
// empty text count as zero, and true as one.
TEST(Formatters, MoneyDayAndQuantity) {
  struct Case {
    Value in;
    const char* money;
    const char* qty;
  } cases[] = {
      {Value(), "$0.00", "0"},
      {Value(""), "$0.00", "0"},
      {Value(0), "$0.00", "0"},
      {Value(-0.004), "$0.00", "-0.004"},
      {Value(-0.01), "-$0.01", "-0.01"},
      {Value(-12.3), "-$12.30", "-12.3"},
      {Value(1234.5), "$1,234.50", "1234.5"},
      {Value(1234567.891), "$1,234,567.89", "1.23457e+06"},
      {Value(2.675), "$2.67", "2.675"},  // the stored binary value is below the half
      {Value(3.0), "$3.00", "3"},
      {Value(-0.0), "$0.00", "0"},
      {Value(1e20), "$100,000,000,000,000,000,000.00", "100000000000000000000"},
      {Value(2.5), "$2.50", "2.5"},
      {Value(true), "$1.00", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dp::money(c.in), c.money) << c.in.repr();
    EXPECT_EQ(dp::qty(c.in), c.qty) << c.in.repr();
  }
  // Empty text is zero, but other text is refused even when it looks like a number.
  EXPECT_THROW(dp::money(Value("12.50")), dp::Error);
  EXPECT_THROW(dp::qty(Value("3")), dp::Error);

  // Only the first ten characters are read as a date, so a time or zone after them is ignored.
  // Text that isn't a real calendar day, such as February 30, comes back whole and unchanged, and
  // so does a number, as its digits.
  struct Day {
    Value in;
    const char* out;
  } days[] = {
      {Value("2026-10-04"), "Oct 4, 2026"},
      {Value("2026-01-31"), "Jan 31, 2026"},
      {Value("2026-10-04T23:59:00"), "Oct 4, 2026"},
      {Value("2026-10-04 23:59:00+05:00"), "Oct 4, 2026"},
      {Value(), ""},
      {Value(""), ""},
      {Value("soon"), "soon"},
      {Value("2026-13-01"), "2026-13-01"},
      {Value("2026-02-30"), "2026-02-30"},
      {Value("\xc3\xa9t\xc3\xa9 2026-10-04"), "\xc3\xa9t\xc3\xa9 2026-10-04"},  // cut by characters
      {Value(20261004), "20261004"},
  };
  for (const auto& d : days) EXPECT_EQ(dp::day(d.in), d.out) << d.in.repr();
}

TEST(Formatters, ContactAndAddressLines) {
  EXPECT_EQ(dp::_contact(Value(Map{{"company_phone", "555-0100"}})), std::vector<std::string>{"555-0100"});
  EXPECT_TRUE(dp::_contact(Value(Map{})).empty());
  EXPECT_EQ(dp::_contact(rd::meta()),
            (std::vector<std::string>{"12 Harbor Rd, Salem, MA 01970", "orders@northwind.test"}));
  // The email comes before the website whatever order they are given in. A value of blanks isn't
  // empty, so it keeps its line.
  EXPECT_EQ(dp::_contact(Value(Map{{"company_website", "  "}, {"company_email", "a@b.test"}})),
            (std::vector<std::string>{"a@b.test", "  "}));

  // Fills in all four keys, since _address refuses a record that has some of them missing.
  auto place = [](const char* city, const char* state, const char* postal, const char* country) {
    return Value(Map{{"city", city}, {"ship_to_state", state}, {"postal_code", postal}, {"country", country}});
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(dp::_address(rd::customer()), (L{"400 Elm St", "Portland, OR 97201"}));
  // Empty parts leave no stray comma or space behind, and the home country gets no line. "Canada"
  // below gets one of its own.
  EXPECT_EQ(dp::_address(place("", "", "97201", "USA")), L{"97201"});
  EXPECT_EQ(dp::_address(place("Portland", "", "", "United States")), L{"Portland"});
  EXPECT_EQ(dp::_address(place("Toronto", "ON", "M5V 2T6", "Canada")), (L{"Toronto, ON M5V 2T6", "Canada"}));
  EXPECT_EQ(dp::_address(place("", "", "", "usa")), L{"usa"});  // compared as stored
  EXPECT_TRUE(dp::_address(Value()).empty());
  EXPECT_TRUE(dp::_address(Value(Map{})).empty());
  // An empty record means no address, but a partly filled one with keys missing is an error.
  EXPECT_THROW(dp::_address(Value(Map{{"city", "Portland"}})), dp::Error);
}

TEST(Seller, WorkedFiguresWithAndWithoutALogo) {
  {
    dp::Writer w("Invoice 1", rd::meta(), nullptr, dp::DEFAULT_ACCENT);
    w.new_page();
    // From the top at 52: 22 for the name, 12 for each of two contact lines and 6 after them make
    // 104.
    EXPECT_EQ(w.seller(), 104);
    // seller() returns where the block ends but leaves y where it was, so the caller has to move
    // down itself.
    EXPECT_EQ(w.y, 52);
    auto page = drawn(w).at(0);
    auto name = rd::text(page, "Northwind Research Supply");
    EXPECT_AT(name, 48, 66);
    EXPECT_EQ(name.size, 16);
    EXPECT_TRUE(name.bold);
    EXPECT_AT(rd::text(page, "12 Harbor Rd, Salem, MA 01970"), 48, 86);
    EXPECT_AT(rd::text(page, "orders@northwind.test"), 48, 98);
  }
  {
    Value meta = rd::with(rd::meta(), {{"company_email", ""}});
    // The logo's 380 by 92 pixels are halved to fit a box of 190 by 46 points.
    dp::Writer w("Invoice 1", meta, png(380, 92), dp::DEFAULT_ACCENT);
    w.new_page();
    // 52 + 46 for the logo + 10 below it + 22 for the name + 12 for the one contact line + 6 =
    // 148. The empty email takes no line.
    EXPECT_EQ(w.seller(), 148);
    auto page = drawn(w).at(0);
    auto logo = rd::of_kind(page, rd::Cmd::image).at(0);
    EXPECT_AT(logo, 48, 52);
    EXPECT_EQ(logo.w, 190);
    EXPECT_EQ(logo.h, 46);
    EXPECT_AT(rd::text(page, "Northwind Research Supply"), 48, 122);
    EXPECT_AT(rd::text(page, "12 Harbor Rd, Salem, MA 01970"), 48, 142);
  }
}

// The tighter side sets the scale and nothing is enlarged. 100 by 20 stays as it is, 760 by 46 is
// cut to a quarter by its width, and 95 by 92 is halved by its height.
TEST(Seller, TheLogoFitsItsBoxAtOnePointPerPixelAtMost) {
  struct Case {
    uint32_t w, h;
    double dw, dh;
  } cases[] = {{100, 20, 100, 20}, {760, 46, 190, 11.5}, {95, 92, 47.5, 46}};
  for (const auto& c : cases) {
    dp::Writer w("t", Value(Map{}), png(c.w, c.h), dp::DEFAULT_ACCENT);
    w.new_page();
    // No contact lines here, so only the logo's height varies. The returned end must match
    // exactly, while the size read back from the file gets a small tolerance.
    EXPECT_EQ(w.seller(), 52 + c.dh + 10 + 22 + 6);
    auto logo = rd::of_kind(drawn(w).at(0), rd::Cmd::image).at(0);
    EXPECT_NEAR(logo.w, c.dw, 0.006);
    EXPECT_NEAR(logo.h, c.dh, 0.006);
  }
}

// The name shown falls back to the program's, but that fallback must not be recorded as the
// document's author.
TEST(Seller, NoNameGivesKestrumAndNoAuthor) {
  dp::Writer w("Receipt 7", Value(Map{{"company_name", ""}}), nullptr, dp::DEFAULT_ACCENT);
  w.new_page();
  EXPECT_EQ(w.seller(), 52 + 22 + 6);
  std::string pdf = w.doc.bytes();
  EXPECT_AT(rd::text(rd::pages(pdf).at(0), "Kestrum"), 48, 66);
  EXPECT_EQ(pdf.find("/Author"), std::string::npos);
  EXPECT_NE(pdf.find("/Title (Receipt 7) /Creator (Kestrum)"), std::string::npos);
}

// The bottom is at 740: 700 + 40 still fits and 700 + 41 doesn't. The header runs after the break
// and moves y itself, from 52 to 76.
TEST(Writer, NeedBreaksOnlyPastTheBottomAndThenDrawsTheHeader) {
  dp::Writer w("t", Value(Map{}), nullptr, dp::DEFAULT_ACCENT);
  int headers = 0;
  std::function<void()> header = [&] {
    ++headers;
    w.y += 24;
  };
  w.new_page();
  w.y = 700;
  w.need(40, &header);  // exactly at the bottom
  EXPECT_EQ(w.y, 700);
  EXPECT_EQ(headers, 0);
  w.need(41, &header);
  EXPECT_EQ(w.y, 76);
  EXPECT_EQ(headers, 1);
  // 76 + 700 is past the bottom, and so is 52 + 700 on the new page. One break is made and no
  // more, or this would never end. Without a header function none is drawn.
  w.need(700);  // taller than a page: a fresh page even from the top
  EXPECT_EQ(w.y, 52);
  EXPECT_EQ(headers, 1);
  EXPECT_EQ(w.doc.pages().size(), 3u);
}

TEST(Footer, WorkedFiguresAndItsPageBreak) {
  const std::string ruo =
      "For research use only. Not for human or veterinary use, nor for use in food, drugs, "
      "cosmetics or household products.";
  // The figures below hold only if the research-use line wraps to two lines at this width and
  // size.
  ASSERT_EQ(kr::pdfdoc::wrap(kr::text::upper(ruo), 516, 8.5, true).size(), 2u);
  dp::Writer w("t", Value(Map{}), nullptr, dp::DEFAULT_ACCENT);
  w.new_page();
  w.y = 600;
  dp::_footer(w, "Leave at the side door.", ruo);
  EXPECT_EQ(w.y, 676);
  auto page = drawn(w).at(0);
  auto rule = rd::of_kind(page, rd::Cmd::line).at(0);
  EXPECT_AT(rule, 48, 618);
  EXPECT_EQ(rule.x2, 564);
  EXPECT_EQ(rule.w, 0.5);
  EXPECT_AT(rd::text(page, "Notes. Leave at the side door."), 48, 634);
  std::vector<double> ruo_lines;
  // The research-use lines are the only bold text on this page, as the seller block isn't drawn.
  for (const auto& c : page)
    if (c.kind == rd::Cmd::text && c.bold) ruo_lines.push_back(c.y);
  EXPECT_EQ(ruo_lines, (std::vector<double>{650, 663}));
  EXPECT_AT(rd::text(page, CLOSING), 48, 676);

  // Without texts the footer needs 60 points: 680 + 60 just reaches the bottom at 740, and 681
  // breaks. On the new page the rule lies at 52 + 18 = 70.
  for (auto [start, pages, rule_y] : {std::tuple{680.0, 1u, 698.0}, {681.0, 2u, 70.0}, {700.0, 2u, 70.0}}) {
    dp::Writer v("t", Value(Map{}), nullptr, dp::DEFAULT_ACCENT);
    v.new_page();
    v.y = start;
    dp::_footer(v);
    auto doc = drawn(v);
    ASSERT_EQ(doc.size(), pages) << start;
    // Rule and closing line have to move together, so neither is left behind on the earlier page.
    EXPECT_EQ(doc.back().size(), 2u) << "a rule and the closing line, nothing else";
    EXPECT_AT(rd::of_kind(doc.back(), rd::Cmd::line).at(0), 48, rule_y);
    EXPECT_EQ(v.y, rule_y + 16) << "the closing line 34 below the start";
  }
}

// A long note and a long research-use line carry on over the page instead
// of running off it; every line lies inside the page and the margins.
TEST(Footer, LongTextsBreakThePageLineByLine) {
  std::string note;
  for (int i = 1; i <= 80; ++i) note += "Note line " + std::to_string(i) + ": handle with care.\n";
  std::string ruo;
  while (kr::text::length(ruo) < 300)
    ruo +=
        "Research use only; keep cold, mind Stra\xc3\x9f"
        "e rules. ";
  // The address mixes capitals and small letters so that any change of case would show.
  ruo += "Terms: https://Example.test/Terms/RUO?Ref=AbC";
  dp::Writer w("t", Value(Map{}), nullptr, dp::DEFAULT_ACCENT);
  w.new_page();
  w.y = 600;
  dp::_footer(w, note, ruo);
  auto doc = drawn(w);
  // Without at least one break the position checks below would prove nothing about carrying on
  // over the page.
  ASSERT_GE(doc.size(), 2u);
  std::string all = rd::all_text(doc);
  for (int i = 1; i <= 80; ++i) EXPECT_NE(all.find("Note line " + std::to_string(i) + ":"), std::string::npos) << i;
  for (const auto& page : doc) {
    for (const auto& c : page) {
      if (c.kind != rd::Cmd::text) continue;
      EXPECT_LE(c.y, dp::BOTTOM) << c.s;
      EXPECT_GE(c.y, dp::TOP) << c.s;
      // Width depends on size and weight, so each piece is measured with its own. The tiny
      // allowance covers floating-point error in the sum.
      EXPECT_LE(c.x + kr::pdfdoc::text_width(c.s, c.size, c.bold), dp::RIGHT + 1e-9) << c.s;
    }
  }
  // The wording in capitals (\u00df as SS); " Terms: " and the address as
  // typed, the address whole.
  EXPECT_NE(all.find("STRASSE RULES."), std::string::npos);
  EXPECT_NE(all.find("Terms:"), std::string::npos);
  EXPECT_EQ(all.find("TERMS"), std::string::npos);
  EXPECT_NE(all.find("https://Example.test/Terms/RUO?Ref=AbC"), std::string::npos);
}
