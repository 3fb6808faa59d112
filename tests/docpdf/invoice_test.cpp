// The invoice, receipt and credit note of one order, read back from the
// file's inflated content streams.
#include <gtest/gtest.h>

#include <thread>

#include "core/clock.h"
#include "db/connection.h"
#include "db/db.h"
#include "docpdf/docpdf.h"
#include "paths/paths.h"
#include "pdfdoc/text.h"
#include "reading.h"
#include "support/testing.h"
#include "wording/wording.h"

namespace dp = kr::docpdf;
namespace rd = kr::docread;
using kr::List;
using kr::Map;
using kr::Value;
using rd::Cmd;
using rd::right_end;

namespace {

// Renders invoices from the fixture records in reading.h and checks what the finished PDF draws:
// the texts, their places, their order and the badge. Input holds the records and options passed
// to dp::invoice; make() renders them and has rd::pages inflate the bytes into drawing commands,
// which Made keeps page by page. A test edits its own Input first and then calls make(), because a
// Made is a snapshot that later edits do not reach. Places are in points from the top-left corner
// of a page 792 high.
struct Made {
  std::string pdf;
  std::vector<std::vector<Cmd>> pages;
  const std::vector<Cmd>& first() const { return pages.at(0); }
  std::string text() const { return rd::all_text(pages); }
  // The added newline pins the end of a text but not its start. "Custom COA" is therefore not
  // satisfied by "Custom COA - Batch: B-12", while a text that merely ends in `s` would count.
  bool has(const std::string& s) const { return text().find(s + "\n") != std::string::npos; }
};

// The default figures agree with one another: 3 at 40.00 make 120.00, 8.25% tax adds 9.90 for a
// total of 129.90, and the payment of 100.00 leaves 29.90. The fixed day lies before the due date
// of 2026-11-03, so the unchanged order is not overdue.
struct Input {
  Value order = rd::order();
  Value lines = Value(List{rd::line()});
  Value customer = rd::customer();
  Value payments = Value(List{rd::payment("2026-10-05", "Card", 100)});
  dp::InvoiceOptions options{.terms = "Net 30", .today = "2026-10-20"};
  std::string bytes() const { return dp::invoice(order, lines, customer, payments, rd::meta(), options); }
  Made make() const {
    Made m;
    m.pdf = bytes();
    m.pages = rd::pages(m.pdf);
    return m;
  }
};

// Right-aligned text ends at `x` (to the hundredth the file keeps).
#define EXPECT_RIGHT_AT(cmd, X, Y)                      \
  do {                                                  \
    EXPECT_NEAR(right_end(cmd), (X), 0.006) << (cmd).s; \
    EXPECT_NEAR((cmd).y, (Y), 0.006) << (cmd).s;        \
  } while (0)

// Looks for whole texts in capitals, so the label "Balance due" and a row such as "Paid Oct 5,
// 2026 - Card" are not taken for a badge. With no badge on the first page it returns an empty
// string, and the caller's comparison reports the failure.
std::string badge_of(const Made& m) {
  for (const char* b : {"CANCELLED", "PAID", "OVERDUE", "BALANCE DUE"})
    if (!rd::texts(m.first(), b).empty()) return b;
  return "";
}

// Every text of every page lies on its page, inside the margins.
void expect_on_page(const Made& m) {
  for (const auto& page : m.pages)
    for (const Cmd& c : page) {
      // For a box or image, y is the top edge and there is no string to measure, so the bounds
      // below suit text alone.
      if (c.kind != Cmd::text) continue;
      // The y of a text is its baseline, so these two bounds hold the baselines between the
      // margins, not the tops of the letters.
      EXPECT_GE(c.y, dp::TOP) << c.s;
      EXPECT_LE(c.y, dp::BOTTOM) << c.s;
      EXPECT_LE(right_end(c), dp::RIGHT + 0.006) << c.s;  // positions kept to the hundredth
    }
}

}  // namespace

// The default order drawn in full, checked from the seller block down to the footer. The figures
// depend on one another: an extra fact row or detail line in the fixtures would move what stands
// below it.
TEST(Invoice, OnePageWorkedFigures) {
  Made m = Input{}.make();
  ASSERT_EQ(m.pages.size(), 1u);
  const auto& p = m.first();
  EXPECT_AT(rd::text(p, "Northwind Research Supply"), 48, 66);
  EXPECT_AT(rd::text(p, "orders@northwind.test"), 48, 98);

  // The colour is compared as written in the file, three decimals for each part, so a change in
  // number formatting fails here too.
  Cmd title = rd::text(p, "INVOICE");
  EXPECT_RIGHT_AT(title, 564, 72);
  EXPECT_EQ(title.size, 22);
  EXPECT_EQ(title.color, "0.051 0.431 0.992");
  EXPECT_RIGHT_AT(rd::text(p, "INV-0007"), 564, 92);
  // The four fact rows stand 12 apart, at 108, 120, 132 and 144, under the document's number at
  // 92.
  EXPECT_RIGHT_AT(rd::text(p, "Order: ORD-1001"), 564, 108);
  EXPECT_RIGHT_AT(rd::text(p, "Invoice date: Oct 4, 2026"), 564, 120);
  EXPECT_RIGHT_AT(rd::text(p, "Due: Nov 3, 2026 (Net 30)"), 564, 132);
  EXPECT_RIGHT_AT(rd::text(p, "Payment: Card"), 564, 144);

  auto boxes = rd::of_kind(p, Cmd::box);
  // Boxes come back in drawing order and are used by index below, so the count must hold before
  // boxes[2] is read.
  ASSERT_EQ(boxes.size(), 3u);  // badge, heading band, balance box
  // The badge ends on the right margin: 489.78 + 74.22 = 564.
  EXPECT_AT(boxes[0], 489.78, 158);
  EXPECT_NEAR(boxes[0].w, 74.22, 0.006);
  EXPECT_EQ(boxes[0].h, 15);
  EXPECT_EQ(boxes[0].color, "1.000 0.953 0.804");
  Cmd badge = rd::text(p, "BALANCE DUE");
  // The badge's words are centred in their box: its middle is 489.78 + 74.22 / 2 = 526.89. The
  // width is measured at 8 points bold.
  EXPECT_NEAR(badge.x + kr::pdfdoc::text_width("BALANCE DUE", 8, true) / 2, 526.892, 0.006);
  EXPECT_EQ(badge.y, 168.5);

  auto rules = rd::of_kind(p, Cmd::line);
  ASSERT_EQ(rules.size(), 4u);  // head rule, separator, totals rule, footer rule
  EXPECT_AT(rules[0], 48, 182);
  // For a line command, w is the stroke's thickness, not its length.
  EXPECT_EQ(rules[0].w, 1.4);
  EXPECT_AT(rd::text(p, "BILLED TO"), 48, 206);
  EXPECT_AT(rd::text(p, "Dana Whitfield"), 48, 221);
  EXPECT_AT(rd::text(p, "400 Elm St"), 48, 233);
  EXPECT_AT(rd::text(p, "Portland, OR 97201"), 48, 245);
  EXPECT_AT(rd::text(p, "dana@whitfield.test"), 48, 257);
  EXPECT_AT(rd::text(p, "CUSTOMER ID"), 330, 206);
  EXPECT_AT(rd::text(p, "C-0042"), 330, 221);

  // The band spans the page between the margins, 48 + 516 = 564. The first row's baseline is 33
  // below its top, at 312.
  EXPECT_AT(boxes[1], 48, 279);
  EXPECT_EQ(boxes[1].w, 516);
  EXPECT_AT(rd::text(p, "DESCRIPTION"), 74, 291);
  // A heading over a column of amounts shares the right edge of those amounts, here 500.
  EXPECT_RIGHT_AT(rd::text(p, "UNIT PRICE"), 500, 291);
  // Matches the line number alone, since rd::text compares whole texts and fails on a second
  // match. The quantity of 3 keeps the two columns apart.
  EXPECT_AT(rd::text(p, "1"), 52, 312);
  EXPECT_AT(rd::text(p, "BPC-157 10mg"), 74, 312);
  EXPECT_AT(rd::text(p, "L2409A"), 318, 312);
  EXPECT_EQ(rd::text(p, "L2409A").size, 8.5);
  EXPECT_RIGHT_AT(rd::text(p, "3"), 440, 312);
  EXPECT_RIGHT_AT(rd::text(p, "$40.00"), 500, 312);
  auto amounts = rd::texts(p, "$120.00");  // the line's amount and the subtotal
  ASSERT_EQ(amounts.size(), 2u);
  EXPECT_RIGHT_AT(amounts[0], 560, 312);
  EXPECT_RIGHT_AT(amounts[1], 560, 333);
  // The row runs from 303 to 323, and its separator lies 3 above the end.
  EXPECT_AT(rules[1], 48, 320);
  EXPECT_EQ(rules[1].w, 0.4);

  EXPECT_AT(rd::text(p, "Subtotal"), 340, 333);
  EXPECT_AT(rd::text(p, "Tax (8.25%)"), 340, 349);
  EXPECT_RIGHT_AT(rd::text(p, "$9.90"), 560, 349);
  EXPECT_AT(rules[2], 340, 359);
  EXPECT_EQ(rules[2].x2, 564);
  EXPECT_AT(rd::text(p, "Total"), 340, 373);
  EXPECT_RIGHT_AT(rd::text(p, "$129.90"), 560, 373);
  EXPECT_AT(rd::text(p, "Paid Oct 5, 2026 - Card"), 340, 391);
  EXPECT_RIGHT_AT(rd::text(p, "-$100.00"), 560, 391);
  // The balance box starts 6 left of the labels at 340 and still ends on the margin: 334 + 230 =
  // 564.
  EXPECT_AT(boxes[2], 334, 401);
  EXPECT_EQ(boxes[2].w, 230);
  EXPECT_EQ(boxes[2].h, 20);
  EXPECT_AT(rd::text(p, "Balance due"), 340, 415);
  EXPECT_RIGHT_AT(rd::text(p, "$29.90"), 560, 415);
  // The footer begins at 431: its rule 18 below, the closing line 34 below.
  EXPECT_AT(rules[3], 48, 449);
  EXPECT_AT(rd::text(p, "Thank you. Product records describe compound identity, strength, purity and storage only."),
            48, 465);
  // The title is searched for in the raw bytes, as it belongs to the document's information and
  // not to a page's drawing commands.
  EXPECT_NE(m.pdf.find("/Title (Invoice INV-0007)"), std::string::npos);
  EXPECT_EQ(m.pdf.find("secret-logo"), std::string::npos) << "only the company_* settings reach the file";
}

// Title, badge, box label and due row are expected separately because they do not move together: a
// cancelled but paid order is titled RECEIPT and badged CANCELLED. OVERDUE needs a due date before
// 2026-10-20 and an amount owed: 2026-10-19 with 0.01 qualifies, with 0.005 it does not, and
// neither does a due date of the 20th itself. The refunded order keeps BALANCE DUE although its
// date has passed.
TEST(Invoice, KindTitleBadgeAndBalanceBox) {
  struct Case {
    const char* name;
    // An initializer_list does not own its items. They live as long as `cases` because the array
    // is initialised in place from braces; a Case built elsewhere and copied in would be left
    // pointing at dead items.
    std::initializer_list<Map::Item> changes;
    const char* title;
    const char* badge;
    const char* box;
    bool due_row;
  } cases[] = {
      {"open", {}, "INVOICE", "BALANCE DUE", "Balance due", true},
      {"overdue", {{"due_date", "2026-10-19"}, {"balance_due", 0.01}}, "INVOICE", "OVERDUE", "Balance due", true},
      {"a half cent is not owed",
       {{"due_date", "2026-10-19"}, {"balance_due", 0.005}},
       "INVOICE",
       "BALANCE DUE",
       "Balance due",
       true},
      {"due today", {{"due_date", "2026-10-20"}}, "INVOICE", "BALANCE DUE", "Balance due", true},
      {"paid", {{"payments_total", 129.9}, {"balance_due", 0.0}}, "RECEIPT", "PAID", "Paid in full", false},
      {"refunded",
       {{"status", "Refunded"}, {"due_date", "2026-10-01"}},
       "CREDIT NOTE",
       "BALANCE DUE",
       "Balance due",
       false},
      {"refunded in full", {{"refunded", 129.9}}, "CREDIT NOTE", "BALANCE DUE", "Balance due", true},
      {"cancelled",
       {{"status", "Cancelled"}, {"due_date", "2026-10-01"}},
       "INVOICE",
       "CANCELLED",
       "Balance due",
       false},
      {"cancelled yet paid",
       {{"status", "Cancelled"}, {"payments_total", 129.9}},
       "RECEIPT",
       "CANCELLED",
       "Paid in full",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Input in;
    in.order = rd::with(rd::order(), c.changes);
    Made m = in.make();
    EXPECT_EQ(rd::texts(m.first(), c.title).size(), 1u);
    EXPECT_EQ(badge_of(m), c.badge);
    EXPECT_TRUE(m.has(c.box));
    // The colon and capital D tell the fact row from "Balance due" and "BALANCE DUE".
    EXPECT_EQ(m.text().find("Due: ") != std::string::npos, c.due_row);
  }
}

TEST(Invoice, TodayDefaultsToTheLocalDate) {
  Input in;
  // Without a given day the invoice takes it from the clock, which the pins below hold still.
  in.options.today.reset();
  in.order = rd::with(rd::order(), {{"due_date", "2026-10-19"}});
  {
    // The inner block ends this pin before the next one is made. On the due date itself the order
    // is not yet overdue; one day later it is.
    kr::clock::Pin pin(kr::testing::local_noon(2026, 10, 19));
    EXPECT_EQ(badge_of(in.make()), "BALANCE DUE");
  }
  kr::clock::Pin pin(kr::testing::local_noon(2026, 10, 20));
  EXPECT_EQ(badge_of(in.make()), "OVERDUE");
}

// Covers the fallbacks for empty fields. With no invoice number the order id takes its place at 92
// and the "Order:" row goes; with neither date, the date row shows "-"; without terms, the due row
// loses its brackets.
TEST(Invoice, FactRowsAndBilledTo) {
  Input in;
  in.order = rd::with(rd::order(), {{"invoice_number", ""},
                                    {"invoice_date", ""},
                                    {"order_date", ""},
                                    {"ship_date", "2026-10-06"},
                                    {"carrier", "UPS"},
                                    {"tracking_number", "1Z999"},
                                    {"customer_name", ""}});
  in.options.terms.reset();
  in.customer = Value();
  // Changes this test's own copy in place, since rd::with cloned the fixture. A rate of 0.0 is
  // still a rate and gives the "Tax (0%)" row.
  in.order.as_map().set("tax_rate", 0.0);
  in.order.as_map().set("tax", 0.0);
  Made m = in.make();
  const auto& p = m.first();
  EXPECT_RIGHT_AT(rd::text(p, "ORD-1001"), 564, 92);
  EXPECT_RIGHT_AT(rd::text(p, "Order date: -"), 564, 108);
  EXPECT_RIGHT_AT(rd::text(p, "Due: Nov 3, 2026"), 564, 120);
  EXPECT_RIGHT_AT(rd::text(p, "Shipped: Oct 6, 2026 - UPS"), 564, 132);
  EXPECT_RIGHT_AT(rd::text(p, "Tracking: 1Z999"), 564, 144);
  EXPECT_RIGHT_AT(rd::text(p, "Payment: Card"), 564, 156);
  EXPECT_FALSE(m.has("Order: ORD-1001"));
  EXPECT_NE(m.pdf.find("/Title (Invoice ORD-1001)"), std::string::npos);
  // No customer record: the fallback name, no details, no customer column.
  EXPECT_TRUE(m.has("Customer"));
  EXPECT_TRUE(rd::texts(p, "CUSTOMER ID").empty());
  EXPECT_TRUE(m.has("Tax (0%)"));

  // Now there is a customer record but its name is empty, so the name comes from the order. The
  // exemption also changes the tax label: "Tax (exempt)" instead of the 0% seen above.
  in.order = rd::with(rd::order(), {{"customer_name", "D. Whitfield (order)"}, {"tax_rate", 0.0}, {"tax", 0.0}});
  in.customer = rd::with(rd::customer(), {{"name", ""}, {"tax_exempt", 1}, {"tax_exempt_id", "EX-77"}});
  m = in.make();
  EXPECT_TRUE(m.has("D. Whitfield (order)"));
  EXPECT_AT(rd::text(m.first(), "Tax-exempt - certificate EX-77"), 330, 234);
  EXPECT_TRUE(m.has("Tax (exempt)"));
}

// The amounts are drawn as the order gives them: the total stays at 129.90 although a discount,
// shipping and a fee were added, so this test is about rows and labels, not sums.
TEST(Invoice, TotalsRows) {
  Input in;
  in.order = rd::with(rd::order(), {{"discount", 12.0},
                                    {"promo_code", "FALL10"},
                                    {"shipping", 8.5},
                                    {"payment_fee", 3.1},
                                    {"payment_fee_label", "Card fee"},
                                    {"tax_rate", 7.0}});
  Made m = in.make();
  std::string t = m.text();
  size_t at = 0;
  for (const char* s : {"Subtotal", "$120.00", "Discount (FALL10)", "-$12.00", "Shipping", "$8.50", "Card fee", "$3.10",
                        "Tax (7%)", "$9.90", "Total"}) {
    // Each search starts where the last one matched, which checks the order of the rows. Starting
    // from "Subtotal" also passes over the same $120.00 in the line's own row.
    size_t found = t.find(std::string(s) + "\n", at);
    ASSERT_NE(found, std::string::npos) << s;
    at = found;
  }
  // A cancelled order keeps its discount row but loses shipping, fee and tax. The fee's label is
  // emptied as well, so the loop below looks for both the given label and "Payment fee".
  in.order = rd::with(in.order, {{"status", "Cancelled"}, {"payment_fee_label", ""}});
  m = in.make();
  EXPECT_TRUE(m.has("Discount (FALL10)"));
  EXPECT_TRUE(m.has("Cancelled: nothing is owed"));
  for (const char* gone : {"Shipping", "Card fee", "Payment fee", "Tax (7%)"}) EXPECT_FALSE(m.has(gone)) << gone;
  // Neither tax nor rate: no tax row; a rate with no tax: a row of $0.00.
  in.order = rd::with(rd::order(), {{"tax", 0.0}, {"tax_rate", nullptr}});
  // The rate must be null for the row to go, as 0.0 would leave "Tax (0%)". The search has no
  // newline, so it catches a tax label of whatever ending.
  EXPECT_EQ(in.make().text().find("Tax"), std::string::npos);
  in.order = rd::with(rd::order(), {{"tax", 0.0}, {"tax_rate", 6.0}});
  EXPECT_TRUE(in.make().has("Tax (6%)"));
}

// An ordinary refund gives a negative row, and "credit" or "money" adds a positive row saying
// where the sum went. An overpayment gives just that second row, in other words, and nothing at
// all while it is "owed". A refund of zero draws nothing.
TEST(Invoice, RefundsOfEachKind) {
  auto refund = [](const char* kind, double amount, std::optional<bool> excess) {
    Value r(Map{{"amount", amount}, {"date", "2026-10-09"}, {"reason", "Damaged"}, {"kind", kind}, {"method", "Card"}});
    // Three states: an unset optional leaves the key out, while false and true store 0 and 1. A
    // missing key must read as no excess.
    if (excess) r.as_map().set("excess", *excess ? 1 : 0);
    return r;
  };
  struct Case {
    Value refund;
    std::vector<std::string> lines;  // label, value, label, value
  } cases[] = {
      {refund("owed", 10, std::nullopt), {"Refund Oct 9, 2026 - Damaged", "-$10.00"}},
      {refund("credit", 10, false),
       {"Refund Oct 9, 2026 - Damaged", "-$10.00", "Kept as store credit - Card", "$10.00"}},
      {refund("money", 10, std::nullopt),
       {"Refund Oct 9, 2026 - Damaged", "-$10.00", "Refunded to you - Card", "$10.00"}},
      {refund("money", 10, true), {"Overpayment refunded - Card", "$10.00"}},
      {refund("credit", 10, true), {"Overpayment kept as store credit - Card", "$10.00"}},
      {refund("owed", 10, true), {}},
      {refund("money", 0, std::nullopt), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refund.repr());
    Input in;
    in.options.refunds = Value(List{c.refund});
    Made m = in.make();
    // The lines between the payment and the balance box, in order.
    std::string t = m.text();
    // The payment's text and its newline are 9 characters, so the slice starts on the next line.
    size_t from = t.find("-$100.00\n") + 9, to = t.find("Balance due\n");
    std::string between = t.substr(from, to - from);
    std::string want;
    for (const auto& s : c.lines) want += s + "\n";
    // Whole equality also catches a row too many, and the cases with no lines expect an empty
    // slice.
    EXPECT_EQ(between, want);
  }
}

// With a kit size, quantity and price are shown by the kit: 20 in kits of 10 is "2 kits" at 10 x
// 4.50 = $45.00, and 13 is "1 kit + 3" at $400.00. The count in vials goes on a smaller line
// beneath.
TEST(Invoice, LinesInKitsInUnitsWithNotesAndCustomCoas) {
  Input in;
  Value kit = rd::with(rd::line(1), {{"quantity", 20}, {"kit_size", 10.0}, {"unit_price", 4.5}});
  Value rest = rd::with(rd::line(2), {{"quantity", 13}, {"kit_size", 10}});
  // The service still carries the fixture's lot id, yet its lot column must show "-".
  Value service = rd::with(rd::line(3), {{"is_service", 1}, {"product_name", ""}, {"sku", ""}});
  Value coa =
      rd::with(rd::line(4), {{"custom_coa", 1}, {"coa_batch", "B-12"}, {"coa_client", "Acme"}, {"notes", "Ship cold"}});
  Value bare_coa = rd::with(rd::line(5), {{"custom_coa", 1}});
  Value no_kit_field = rd::line(6);
  // The fixture stores a null kit size; here the key is missing altogether, and both must count as
  // no kits.
  no_kit_field.as_map().erase("kit_size");
  in.lines = Value(List{kit, rest, service, coa, bare_coa, no_kit_field});
  Made m = in.make();
  const auto& p = m.first();
  EXPECT_RIGHT_AT(rd::text(p, "2 kits"), 440, 312);
  EXPECT_RIGHT_AT(rd::text(p, "$45.00"), 500, 312);
  Cmd extra = rd::text(p, "20 vials (kits of 10)");
  EXPECT_AT(extra, 74, 324);
  EXPECT_EQ(extra.size, 8);
  EXPECT_TRUE(m.has("1 kit + 3"));
  EXPECT_TRUE(m.has("13 vials (kits of 10)"));
  EXPECT_TRUE(m.has("$400.00"));  // ten times the unit price
  EXPECT_TRUE(m.has("Custom COA - Batch: B-12 - Client: Acme"));
  EXPECT_TRUE(m.has("Custom COA"));
  // The notes come before the custom-COA line.
  EXPECT_LT(m.text().find("Ship cold"), m.text().find("Custom COA - Batch"));
  // The service line: "-" for both its description and its lot.
  auto dashes = rd::texts(p, "-");
  ASSERT_EQ(dashes.size(), 2u);
  EXPECT_EQ(dashes[0].x, 74);
  EXPECT_EQ(dashes[1].x, 318);
  EXPECT_EQ(rd::texts(p, "3").size(), 5u) << "lines 3, 4, 5 and 6 show quantity 3; line 3 its number too";

  kr::testing::DataDir dir;
  {
    auto c = kr::db::Connection::open(kr::paths::db_path());
    c->execute("CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT)");
    // The singular "unit" is stored, and the invoice is expected to draw "units" for 20. The block
    // around this closes its connection before the next invoice is made.
    kr::db::set_meta(*c, kr::wording::META_KEY, Value("unit"));
    c->commit();
  }
  in.lines = Value(List{kit});
  EXPECT_TRUE(in.make().has("20 units (kits of 10)"));
}

// In the table, a size of 0 stands for somewhere from 7 up to but not including 8.5, and 0 pieces
// for a count left open. The lot column starts at 318 and is 102 wide.
TEST(Invoice, WideLotIdsShrinkThenBreak) {
  struct Case {
    std::string lot;
    double size;
    size_t pieces;
  } cases[] = {
      {"L2409A", 8.5, 1},
      {"LOT-2409-ABCDEFGHIJKL", 0, 1},         // shrinks, fits
      {std::string(60, 'W') + "-tail", 7, 0},  // at 7 points, still too wide: pieces
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lot);
    Input in;
    in.lines = Value(List{rd::with(rd::line(), {{"lot_id", c.lot}})});
    Made m = in.make();
    std::vector<Cmd> lot;
    // The limit of 300 leaves out the heading row at 291; the first row's baseline is 312.
    for (const Cmd& t : m.first())
      if (t.kind == Cmd::text && t.x == 318 && t.y > 300) lot.push_back(t);
    ASSERT_FALSE(lot.empty());
    std::string joined;
    for (size_t k = 0; k < lot.size(); ++k) {
      joined += lot[k].s;
      EXPECT_EQ(lot[k].y, 312 + 10.0 * k);
      EXPECT_LE(kr::pdfdoc::text_width(lot[k].s, lot[k].size), 102);
    }
    // Joining the pieces must give the id back exactly, so breaking it may neither drop a
    // character nor add a hyphen.
    EXPECT_EQ(joined, c.lot);
    if (c.size) {
      EXPECT_EQ(lot[0].size, c.size);
    }
    if (c.size == 0) {
      EXPECT_LT(lot[0].size, 8.5);
      EXPECT_GE(lot[0].size, 7);
    }
    if (c.pieces) {
      EXPECT_EQ(lot.size(), c.pieces);
    }
    if (lot.size() > 1) {
      // The row is 10 x pieces + 10 high: its separator 3 above its end.
      auto rules = rd::of_kind(m.first(), Cmd::line);
      // For two pieces this is 303 + 20 + 10 - 3 = 330; one piece would give the 320 of the
      // one-page test. rules[0] is the rule under the head.
      EXPECT_EQ(rules[1].y, 303 + 10.0 * lot.size() + 10 - 3);
      // Taking one more character from the next piece would pass 102, so no piece ends early. The
      // last has no successor and is not tested.
      for (size_t k = 0; k + 1 < lot.size(); ++k)
        EXPECT_GT(kr::pdfdoc::text_width(lot[k].s + lot[k + 1].s.substr(0, 1), 7), 102) << "each piece is longest";
    }
  }
}

TEST(Invoice, NoLineItems) {
  Input in;
  in.lines = Value(List{});
  Made m = in.make();
  Cmd none = rd::text(m.first(), "No line items.");
  // The words are centred between the margins: (48 + 564) / 2 = 306.
  EXPECT_NEAR(none.x + kr::pdfdoc::text_width(none.s, 9.5) / 2, 306, 0.006);
  EXPECT_EQ(none.y, 313);
  EXPECT_EQ(rd::of_kind(m.first(), Cmd::line).size(), 3u) << "no separator rules";
  EXPECT_AT(rd::text(m.first(), "Subtotal"), 340, 335);
}

// A long order: the heading band tops every page a row starts on, each row
// whole on one page; the totals and footer come once, at the end.
TEST(Invoice, SeveralPagesRepeatTheHeadingBand) {
  Input in;
  List lines;
  for (int n = 1; n <= 60; ++n) lines.push_back(rd::with(rd::line(n), {{"product_name", "Item " + std::to_string(n)}}));
  in.lines = Value(lines);
  Made m = in.make();
  ASSERT_GE(m.pages.size(), 3u);
  // Starts at the second page, because on the first the band stands below the seller and customer
  // blocks.
  for (size_t k = 1; k < m.pages.size(); ++k) {
    const auto& p = m.pages[k];
    if (rd::texts(p, "DESCRIPTION").empty()) continue;  // the totals' or footer's own page
    EXPECT_AT(rd::of_kind(p, Cmd::box).at(0), 48, 52);
    EXPECT_EQ(p.at(0).kind, Cmd::box) << "the band is the page's first drawing";
    // Command 0 is the band's box and the next six are its headings, so index 7 is the first text
    // of the first row. Its baseline is 33 below the band's top, 52 + 33 = 85, as on the first
    // page.
    Cmd first_row = p.at(1 + 6 + 0);
    EXPECT_EQ(first_row.y, 85);
  }
  int bands = 0;
  for (const auto& p : m.pages) bands += int(rd::texts(p, "DESCRIPTION").size());
  // One band a page, except that the last page may hold nothing but totals and footer.
  EXPECT_EQ(bands, int(m.pages.size()) - (rd::texts(m.pages.back(), "DESCRIPTION").empty() ? 1 : 0));
  // The first and last match are the same one, so the row is drawn once. "Subtotal" does not match
  // because of its small t.
  EXPECT_EQ(m.text().find("Total\n"), m.text().rfind("Total\n"));
  EXPECT_TRUE(rd::texts(m.pages.front(), "Total").empty());
  EXPECT_EQ(rd::texts(m.pages.back(),
                      "Thank you. Product records describe compound identity, strength, purity and "
                      "storage only.")
                .size(),
            1u);
  for (int n = 1; n <= 60; ++n) EXPECT_TRUE(m.has("Item " + std::to_string(n))) << n;
  expect_on_page(m);
}

// Blocks taller than a page are split line by line, and nothing is lost.
TEST(Invoice, RowsAndTotalsTallerThanAPageCarryOver) {
  Input in;
  std::string notes;
  for (int i = 1; i <= 90; ++i) notes += "Handling step " + std::to_string(i) + " for this line.\n";
  in.lines = Value(
      List{rd::line(1), rd::with(rd::line(2), {{"notes", notes}, {"lot_id", std::string(80, 'X')}}), rd::line(3)});
  List pays, refunds;
  // Thirty payments and twelve refunds of two rows each make 54 rows, enough to carry the totals
  // over a page as well.
  for (int i = 1; i <= 30; ++i) pays.push_back(rd::payment("2026-10-05", "Check " + std::to_string(i), 1));
  for (int i = 1; i <= 12; ++i)
    refunds.push_back(Value(Map{{"amount", 1.0},
                                {"date", "2026-10-09"},
                                {"reason", "R" + std::to_string(i)},
                                {"kind", "money"},
                                {"method", "Card"}}));
  in.payments = Value(pays);
  in.options.refunds = Value(refunds);
  Made m = in.make();
  ASSERT_GE(m.pages.size(), 3u);
  expect_on_page(m);
  // The space after the number keeps step 1 from being found in step 10.
  for (int i = 1; i <= 90; ++i) EXPECT_NE(m.text().find("Handling step " + std::to_string(i) + " "), std::string::npos);
  for (int i = 1; i <= 30; ++i) EXPECT_TRUE(m.has("Paid Oct 5, 2026 - Check " + std::to_string(i))) << i;
  for (int i = 1; i <= 12; ++i) EXPECT_TRUE(m.has("Refund Oct 9, 2026 - R" + std::to_string(i))) << i;
  EXPECT_TRUE(m.has("Balance due"));
  // The carried-over row goes on under the heading band of its new page.
  const auto& second = m.pages.at(1);
  EXPECT_EQ(second.at(0).kind, Cmd::box);
  EXPECT_AT(second.at(0), 48, 52);
  EXPECT_EQ(rd::texts(second, "DESCRIPTION").size(), 1u);
  // Finds the first text that begins with "Handling". Shapes have an empty string and are passed
  // over.
  auto step = std::find_if(second.begin(), second.end(), [](const Cmd& c) { return c.s.rfind("Handling", 0) == 0; });
  ASSERT_NE(step, second.end());
  EXPECT_EQ(step->y, 85);
}

TEST(Invoice, TheSameBytesUnderADecimalCommaLocaleAndOnManyThreads) {
  Input in;
  // Fractions and an amount above a thousand are chosen because these are what a locale with a
  // decimal comma would write differently.
  in.lines = Value(List{rd::with(rd::line(), {{"quantity", 2.5}, {"kit_size", 0.5}}), rd::line(2)});
  in.order = rd::with(rd::order(), {{"tax_rate", 8.25}, {"discount", 1234.5}});
  const std::string before = in.bytes();
  {
    kr::testing::DecimalCommaLocale de;
    // If the locale could not be set, the comparison would prove nothing, so the test fails
    // instead of passing.
    ASSERT_TRUE(de.ok());
    EXPECT_EQ(in.bytes(), before);
  }
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] {
      // The threads share `in` but only read it, and each writes its own slot of a vector sized
      // beforehand, so no lock is needed. Reading the slots has to wait for the joins.
      for (int k = 0; k < 5; ++k) got[t] = in.bytes();
    });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, before);
}

// A text that looks like a number is refused with dp::Error and not converted.
TEST(Invoice, AnAmountGivenAsTextIsTheCallersError) {
  Input in;
  in.order = rd::with(rd::order(), {{"order_total", "129.90"}});
  EXPECT_THROW(in.make(), dp::Error);
}
