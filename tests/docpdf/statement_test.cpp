// The customer statement, read back from the file's inflated content.
#include <gtest/gtest.h>

#include "docpdf/docpdf.h"
#include "pdfdoc/text.h"
#include "reading.h"

namespace dp = kr::docpdf;
namespace rd = kr::docread;
using kr::List;
using kr::Map;
using kr::Value;
using rd::Cmd;
using rd::right_end;

namespace {

// Only the fields that decide a row's text vary here. Invoice and due date are taken as Value, so
// a case can pass "" and see the table print "-" in that cell.
Value open_order(const std::string& id, const Value& invoice, const Value& due, double balance) {
  return Value(Map{{"invoice_number", invoice},
                   {"order_id", id},
                   {"order_date", "2026-09-01"},
                   {"due_date", due},
                   {"order_total", 250.0},
                   {"balance_due", balance}});
}

// Bucket i holds 100 * i, so each amount tells which bucket it came from: 0, 100, 200, 300, 400.
// With n = 4 the last is "Over 90 days" at $300.00. There are five labels, so n must not go above
// 5.
Value buckets(int n) {
  const char* labels[] = {"Current (0\u201330 days)", "31\u201360 days", "61\u201390 days", "Over 90 days", "Undated"};
  List out;
  for (int i = 0; i < n; ++i) out.push_back(Value::tuple({labels[i], 100.0 * i}));
  return Value(out);
}

// The totals agree with the rows: three orders of 250 make 750 billed, one payment of 100 leaves
// 650 due, and the open balances 150 + 250 + 250 add up to the same 650. The second item in each
// open_items tuple is a number or, for the order without a due date, a null. Tests change one key
// of this context and leave the rest.
Value context(const std::string& mode = "open") {
  List events{Value(Map{{"date", "2026-09-01"},
                        {"order", "ORD-2001"},
                        {"kind", "order"},
                        {"what", "Order"},
                        {"charge", 250.0},
                        {"credit", 0},
                        {"balance", 250.0}}),
              Value(Map{{"date", "2026-09-03"},
                        {"order", "ORD-2001"},
                        {"kind", "payment"},
                        {"what", "Payment \u00b7 Wire transfer \u00b7 reference 0042-ABCDEFGHIJKLMNOP"},
                        {"charge", nullptr},
                        {"credit", 100.0},
                        {"balance", 150.0}})};
  return Value(Map{
      {"customer", rd::customer()},
      {"mode", mode},
      {"meta", rd::meta()},
      {"today", "2026-10-24"},
      {"open_items", Value(List{Value::tuple({open_order("ORD-2001", "INV-0101", "2026-10-01", 150), 53}),
                                Value::tuple({open_order("ORD-2002", "", "2026-10-24", 250), 20}),
                                Value::tuple({open_order("ORD-2003", "INV-0103", "", 250), Value()})})},
      {"buckets", buckets(4)},
      {"events", Value(events)},
      {"recent_payments",
       Value(List{Value(Map{{"date", "2026-09-03"}, {"order_id", "ORD-2001"}, {"method", "Wire"}, {"amount", 100.0}}),
                  Value(Map{{"date", ""}, {"order_id", "ORD-2002"}, {"method", ""}, {"amount", 5}})})},
      {"billed", 750.0},
      {"paid", 100.0},
      {"due", 650.0},
      {"refunded", 0.0},
      {"credit", 0.0},
  });
}

// Renders the statement and parses the resulting PDF straight back, so the tests judge what was
// drawn and not how the layout code got there. The outer vector is pages, the inner one the
// drawing commands of a page in order.
std::vector<std::vector<Cmd>> made(const Value& ctx, const dp::StatementOptions& o = {}) {
  return rd::pages(dp::statement(ctx, o));
}

// The cells of the table rows whose text baseline is `y`, left to right.
std::vector<std::string> row_at(const std::vector<Cmd>& page, double y) {
  // An empty cell draws no text and so adds nothing here: a row with a blank column comes back
  // shorter, not with an "" in it. The size check keeps out text of another size that shares the
  // baseline. The match on y is exact, so callers must pass the very baseline.
  std::vector<std::string> out;
  for (const Cmd& c : page)
    if (c.kind == Cmd::text && c.y == y && c.size == 9) out.push_back(c.s);
  return out;
}

}  // namespace

// Pins the whole first page to worked coordinates. Most positions follow from the one above, so a
// change to one block's height moves the expected figures of the blocks below it.
TEST(Statement, HeadingAccountBoxesAndAgingWorkedFigures) {
  Value ctx = context();
  auto p = made(ctx).at(0);
  Cmd title = rd::text(p, "STATEMENT");
  // The title is set against the right margin, 48 + 516 = 564, so its end is checked and not its
  // x. The tolerance of 0.006 leaves room for a coordinate rounded to two decimals.
  EXPECT_NEAR(right_end(title), 564, 0.006);
  EXPECT_EQ(title.y, 72);
  EXPECT_EQ(rd::text(p, "As of 2026-10-24").y, 92);
  EXPECT_EQ(rd::text(p, "Open invoices").y, 106);

  auto rules = rd::of_kind(p, Cmd::line);
  EXPECT_AT(rules.at(0), 48, 124);
  EXPECT_EQ(rules[0].w, 1.4);
  EXPECT_AT(rd::text(p, "ACCOUNT"), 48, 148);
  EXPECT_AT(rd::text(p, "Dana Whitfield"), 48, 163);
  EXPECT_AT(rd::text(p, "400 Elm St"), 48, 175);
  EXPECT_AT(rd::text(p, "dana@whitfield.test"), 48, 199);
  EXPECT_AT(rd::text(p, "CUSTOMER ID"), 330, 148);
  EXPECT_AT(rd::text(p, "C-0042"), 330, 163);

  // Three boxes (a credit of 0 is none), 496/3 wide, under the block.
  auto boxes = rd::of_kind(p, Cmd::box);
  // Three boxes share the 516 points of width with two gaps of 10: (516 - 20) / 3 = 165.33. They
  // start at 48, 223.33 and 398.67, and the last ends on the right margin at 564.
  const double bw = (516.0 - 20) / 3;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(boxes.at(i).x, 48 + i * (bw + 10), 0.006);
    // The boxes start 24 below the last account line: the email sits on 199, and 199 + 24 = 223.
    // Labels and amounts then fall 14 and 32 below the box top, on 237 and 255.
    EXPECT_EQ(boxes[i].y, 223);
    EXPECT_NEAR(boxes[i].w, bw, 0.006);
    EXPECT_EQ(boxes[i].h, 40);
    EXPECT_EQ(boxes[i].color, i == 2 ? "1.000 0.953 0.804" : "0.933 0.945 0.961");
  }
  EXPECT_AT(rd::text(p, "BILLED"), 58, 237);
  EXPECT_AT(rd::text(p, "$750.00"), 58, 255);
  EXPECT_NEAR(rd::text(p, "BALANCE DUE").x, 48 + 2 * (bw + 10) + 10, 0.006);

  EXPECT_AT(rd::text(p, "AGING OF BALANCE DUE"), 48, 277);
  EXPECT_AT(rd::text(p, "Current (0\u201330 days)"), 48, 291);  // read back as encoded: en dash kept
  // Four buckets split the 516 points into columns of 129, so the fourth starts at 48 + 3 * 129 =
  // 435.
  EXPECT_AT(rd::text(p, "Over 90 days"), 48 + 3 * 129, 291);
  EXPECT_AT(rd::text(p, "$300.00"), 48 + 3 * 129, 304);

  // The table under it: title, band, rows 16 apart.
  EXPECT_AT(rd::text(p, "Open Invoices"), 48, 327);
  // Boxes come back in drawing order, so with three summary boxes index 3 is the table's header
  // band. It lies 10 below the title's baseline, and the first row's text 28 below the band's top,
  // on 365.
  EXPECT_AT(boxes.at(3), 48, 337);
  EXPECT_AT(rd::text(p, "INVOICE"), 52, 349);
  // Today is 2026-10-24, so a due date of October 1 is marked overdue. The next row is due on that
  // very day and is not marked, which fixes the comparison as strictly earlier than today.
  EXPECT_EQ(row_at(p, 365), (std::vector<std::string>{"INV-0101", "ORD-2001", "Sep 1, 2026", "Oct 1, 2026 overdue",
                                                      "$250.00", "$150.00"}));
  EXPECT_EQ(row_at(p, 381),
            (std::vector<std::string>{"-", "ORD-2002", "Sep 1, 2026", "Oct 24, 2026", "$250.00", "$250.00"}));
  EXPECT_EQ(row_at(p, 397),
            (std::vector<std::string>{"INV-0103", "ORD-2003", "Sep 1, 2026", "-", "$250.00", "$250.00"}));
  EXPECT_AT(rules.at(1), 48, 371);
  EXPECT_EQ(rules[1].w, 0.4);
}

TEST(Statement, FourBoxesWithACreditAndTheAccountBlockCloses) {
  Value ctx = context();
  // Just above the limit that brings in the fourth box, and printed rounded up as $0.01. The 0.005
  // further down is the other side of that limit and gives three boxes.
  ctx.as_map().set("credit", 0.006);
  Value bare = rd::with(
      rd::customer(),
      {{"address_line1", ""}, {"city", ""}, {"ship_to_state", ""}, {"postal_code", ""}, {"email", ""}, {"phone", ""}});
  ctx.as_map().set("customer", bare);
  auto p = made(ctx).at(0);
  auto boxes = rd::of_kind(p, Cmd::box);
  // With three gaps of 10 the width is (516 - 30) / 4 = 121.5, so the boxes step by 131.5. These
  // values are exact in binary, which is why plain equality works here.
  const double xs[] = {48, 179.5, 311, 442.5};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(boxes.at(i).x, xs[i]);
    EXPECT_EQ(boxes[i].w, 121.5);
    // With every address and contact line empty, the name on 163 is the last line, and 163 + 24 =
    // 187. Empty lines take up no height.
    EXPECT_EQ(boxes[i].y, 148 + 39) << "39 below ACCOUNT with nothing under the name";
  }
  EXPECT_EQ(rd::text(p, "CREDIT").x, 452.5);
  EXPECT_EQ(rd::text(p, "$0.01").y, 187 + 32);

  // No email: the phone takes its line. A credit of 0.005 or none: 3 boxes.
  ctx.as_map().set("customer", rd::with(rd::customer(), {{"email", ""}, {"phone", "555-0100"}}));
  ctx.as_map().set("credit", 0.005);
  p = made(ctx).at(0);
  EXPECT_AT(rd::text(p, "555-0100"), 48, 199);
  EXPECT_EQ(rd::of_kind(p, Cmd::box).at(3).w, 516) << "the fourth box is the table's band";
  // A context without the credit key is accepted and treated like no credit, unlike the required
  // keys tested in MissingKeysAreTheCallersError.
  ctx.as_map().erase("credit");
  EXPECT_EQ(rd::of_kind(made(ctx).at(0), Cmd::box).at(3).w, 516);
}

TEST(Statement, ModesAndTheirTables) {
  auto open = made(context("open"));
  std::string t = rd::all_text(open);
  // The two strings differ only in the case of one letter: the first is the subtitle in the
  // heading, the second the table's title.
  EXPECT_LT(t.find("Open invoices\n"), t.find("Open Invoices\n"));
  EXPECT_LT(t.find("Open Invoices\n"), t.find("Payments Received - Last 90 Days\n"));
  EXPECT_EQ(t.find("Account History"), std::string::npos);

  auto history = made(context("activity"));
  const auto& p = history.at(0);
  t = rd::all_text(history);
  EXPECT_NE(t.find("Full account history\n"), std::string::npos);
  EXPECT_EQ(t.find("Open Invoices"), std::string::npos);
  EXPECT_LT(t.find("Account History\n"), t.find("Payments Received - Last 90 Days\n"));
  // From a table's title down to its first row's text: 10 to the band, then 24 and 4 more. The
  // same sum takes "Open Invoices" on 327 to its first row on 365.
  double first = rd::text(p, "Account History").y + 10 + 24 + 4;
  // The credit of 0 prints nothing, just as the null charge does in the next row, so each row
  // gives five cells for six columns.
  EXPECT_EQ(row_at(p, first), (std::vector<std::string>{"Sep 1, 2026", "ORD-2001", "Order", "$250.00", "$250.00"}));
  // The detail cut at 40 characters (the middle dot is one); no charge: empty.
  EXPECT_EQ(row_at(p, first + 16),
            (std::vector<std::string>{"Sep 3, 2026", "ORD-2001", "Payment \u00b7 Wire transfer \u00b7 reference 0042",
                                      "$100.00", "$150.00"}));
  // The same amount also appears outside this row, for instance as a bucket amount and in the
  // payments table, so the baseline picks out the right one.
  for (const Cmd& c : rd::texts(p, "$100.00"))
    if (c.y == first + 16) {
      EXPECT_NEAR(right_end(c), 482, 0.006) << "the CREDIT column";
    }
  double pay = rd::text(p, "Payments Received - Last 90 Days").y + 10 + 24 + 4;
  EXPECT_EQ(row_at(p, pay), (std::vector<std::string>{"Sep 3, 2026", "ORD-2001", "Wire", "$100.00"}));
  EXPECT_EQ(row_at(p, pay + 16), (std::vector<std::string>{"-", "ORD-2002", "-", "$5.00"}));
}

TEST(Statement, EmptyTablesFiveBucketsAndNoBuckets) {
  Value ctx = context();
  ctx.as_map().set("open_items", Value(List{}));
  ctx.as_map().set("recent_payments", Value(List{}));
  ctx.as_map().set("buckets", buckets(5));
  auto p = made(ctx).at(0);
  auto nothing = rd::texts(p, "Nothing here.");
  ASSERT_EQ(nothing.size(), 2u);
  // The note for an empty table stands where the first row's text would, on 365, and 4 points in
  // from the margin like any cell.
  EXPECT_AT(nothing[0], 52, 337 + 24 + 4);
  EXPECT_EQ(nothing[0].color, "0.541 0.584 0.643");
  // The next title sits where the first table left y: 56 below its band.
  EXPECT_EQ(rd::text(p, "Payments Received - Last 90 Days").y, 337 + 56 + 4);
  EXPECT_NEAR(rd::text(p, "Undated").x, 48 + 4 * 103.2, 0.006);

  ctx.as_map().set("buckets", Value(List{}));
  p = made(ctx).at(0);
  EXPECT_TRUE(rd::texts(p, "AGING OF BALANCE DUE").empty());
  // Without buckets the aging block goes, title and all, and the table moves up to the place where
  // that title would have stood.
  EXPECT_EQ(rd::text(p, "Open Invoices").y, 277 + 4);
}

// A table that passes the bottom goes on under its band on a new page, the
// title not repeated; one that starts with under 60 points left moves whole.
TEST(Statement, TablesContinueOnANewPage) {
  Value ctx = context("activity");
  List events;
  // Sixty rows 16 apart need 960 points, which is more than one page gives, so the history has to
  // break.
  for (int i = 1; i <= 60; ++i)
    events.push_back(Value(Map{{"date", "2026-09-01"},
                               {"order", "ORD-" + std::to_string(3000 + i)},
                               {"kind", "order"},
                               {"what", "Order"},
                               {"charge", 10.0},
                               {"credit", 0},
                               {"balance", 10.0 * i}}));
  ctx.as_map().set("events", Value(events));
  auto doc = made(ctx);
  ASSERT_GE(doc.size(), 2u);
  const auto& second = doc[1];
  EXPECT_EQ(second.at(0).kind, Cmd::box);
  EXPECT_AT(second[0], 48, 52);
  EXPECT_EQ(second[0].h, 18);
  EXPECT_EQ(rd::text(second, "DETAIL").y, 64);
  EXPECT_TRUE(rd::texts(second, "Account History").empty());
  std::string t = rd::all_text(doc);
  // Looks for each order across all pages, so a row lost at the page break would show up here.
  for (int i = 1; i <= 60; ++i) EXPECT_NE(t.find("ORD-" + std::to_string(3000 + i) + "\n"), std::string::npos);
  // The first row carried over has its text on 80.
  auto cells = row_at(second, 80);
  ASSERT_FALSE(cells.empty());
  EXPECT_EQ(cells[0], "Sep 1, 2026");
  for (const auto& page : doc)
    for (const Cmd& c : page)
      if (c.kind == Cmd::text) {
        EXPECT_LE(c.y, dp::BOTTOM) << c.s;
      }

  // Make the payments table start with less than 60 points left.
  for (int n = 1; n <= 60; ++n) {
    ctx.as_map().set("events", Value(List(events.begin(), events.begin() + n)));
    auto d = made(ctx);
    auto titles = rd::texts(d.back(), "Payments Received - Last 90 Days");
    // The title stands first on the page, and no "DETAIL" heading means the history did not run on
    // to it: the payments table moved by itself.
    if (!titles.empty() && titles[0].y == dp::TOP + 4 && rd::texts(d.back(), "DETAIL").empty()) {
      SUCCEED();
      return;
    }
  }
  ADD_FAILURE() << "no history length put the payments table at the top of a new page";
}

TEST(Statement, MissingKeysAreTheCallersError) {
  // A fresh context for each key, so that exactly one is absent each time.
  for (const char* key : {"meta", "customer", "today", "mode", "billed", "buckets", "open_items", "recent_payments"}) {
    Value ctx = context();
    ctx.as_map().erase(key);
    EXPECT_THROW(dp::statement(ctx), dp::Error) << key;
  }
  Value ctx = context("activity");
  ctx.as_map().set("events", Value(List{Value(Map{{"date", "2026-09-01"}})}));
  EXPECT_THROW(dp::statement(ctx), dp::Error);
  ctx = context();
  ctx.as_map().set("customer", rd::with(rd::customer(), {}));
  // An absent postal_code throws, while an empty one is accepted, as the four-box test shows.
  ctx.as_map()["customer"].as_map().erase("postal_code");
  EXPECT_THROW(dp::statement(ctx), dp::Error);
}

TEST(Statement, TitleAndAccent) {
  std::string pdf = dp::statement(context(), {.accent = "#097867"});
  EXPECT_NE(pdf.find("/Title (Statement - Dana Whitfield)"), std::string::npos);
  // Each accent byte is divided by 255: 0x09 gives 9 / 255 = 0.035, 0x78 gives 0.471 and 0x67
  // gives 0.404.
  EXPECT_EQ(rd::text(rd::pages(pdf).at(0), "STATEMENT").color, "0.035 0.471 0.404");
}
