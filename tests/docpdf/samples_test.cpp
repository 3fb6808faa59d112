// The sample documents: invoices and statements of every kind, made from
// the fixtures, written beside the build (build-tests/docpdf-samples/) for
// a look, and read back by real PDF readers: qpdf's check, poppler's text
// in reading order and its word boxes. Also made through `kestrum-dev pdf`.
#include <gtest/gtest.h>

#include <sstream>

#include "core/json.h"
#include "core/re.h"
#include "docpdf/docpdf.h"
#include "reading.h"
#include "support/images.h"
#include "support/testing.h"

namespace dp = kr::docpdf;
namespace rd = kr::docread;
namespace t = kr::testing;
using kr::List;
using kr::Map;
using kr::Value;

namespace {

// Writes sample invoices and statements to disk and has other programs read them back. save()
// stores a PDF in the build's sample folder and returns its path for a shell command; check()
// builds on it to validate the file with qpdf and search poppler's text for facts in order, while
// words_of and expect_nothing_overprinted look at where the words stand. The records come from
// reading.h and are varied with rd::with. A sample's name is its file name, so two samples must
// not share one. Running the tests needs qpdf, pdftotext, pdfinfo and the built kestrum-dev.
const std::filesystem::path SAMPLES = std::filesystem::path(KR_BINARY_DIR) / "docpdf-samples";
const std::string DEV = std::string(KR_BINARY_DIR) + "/kestrum-dev";

std::string save(const std::string& name, const std::string& pdf) {
  // Does nothing when the folder exists, so a test can run alone or in whatever order.
  std::filesystem::create_directories(SAMPLES);
  auto path = SAMPLES / (name + ".pdf");
  t::write_file(path, pdf);
  return path.string();
}

// qpdf finds nothing wrong, and poppler's text holds `facts` in this order.
void check(const std::string& name, const std::string& pdf, const std::vector<std::string>& facts) {
  SCOPED_TRACE(name);
  std::string path = save(name, pdf);
  // Error output is merged in, so a failure prints the tool's own messages.
  auto q = t::run("qpdf --check '" + path + "' 2>&1");
  EXPECT_EQ(q.status, 0) << q.out;
  EXPECT_NE(q.out.find("No syntax or stream encoding errors found"), std::string::npos) << q.out;
  // With -layout poppler keeps columns side by side, so facts must be listed line by line across
  // the page: "BILLED TO", "CUSTOMER ID", then "Dana Whitfield", "C-0042". The final "-" sends the
  // text to standard output.
  auto text = t::run("pdftotext -layout '" + path + "' - 2>&1");
  ASSERT_EQ(text.status, 0) << text.out;
  size_t at = 0;
  for (const std::string& f : facts) {
    size_t found = text.out.find(f, at);
    EXPECT_NE(found, std::string::npos) << "\"" << f << "\" after offset " << at << " in\n" << text.out;
    // The next search starts past this match, so a fact listed twice must appear twice. After a
    // miss the offset stays put, and one lost fact does not make the rest fail.
    if (found != std::string::npos) at = found + f.size();
  }
}

// Stores the excess flag as 0 or 1 in each refund; the case where the key is absent is left to
// invoice_test.cpp.
Value refund(const char* kind, double amount, bool excess, const char* reason) {
  return Value(Map{{"amount", amount},
                   {"date", "2026-10-12"},
                   {"reason", reason},
                   {"kind", kind},
                   {"method", "Card"},
                   {"excess", excess ? 1 : 0}});
}

// Given in mixed case, but the checks look for "FOR RESEARCH USE ONLY", since the invoice draws
// the opening words in capitals.
const char* RUO = "For research use only. Not for human or veterinary use.";

}  // namespace

TEST(Samples, Invoices) {
  const Value meta = rd::meta(), customer = rd::customer();
  const List one{rd::line()};
  const List paid_once{rd::payment("2026-10-05", "Card", 100)};
  // The documents below share this fixed day, and the variants with refunds or a longer text work
  // on copies, so the later ones are not affected.
  dp::InvoiceOptions opt{.terms = "Net 30", .today = "2026-10-20", .ruo = RUO};

  check("invoice-open", dp::invoice(rd::order(), Value(one), customer, Value(paid_once), meta, opt),
        {"Northwind Research Supply",
         "INVOICE",
         "INV-0007",
         "Order: ORD-1001",
         "Invoice date: Oct 4, 2026",
         "Due: Nov 3, 2026 (Net 30)",
         "Payment: Card",
         "BALANCE DUE",
         "BILLED TO",
         "CUSTOMER ID",
         "Dana Whitfield",
         "C-0042",
         "400 Elm St",
         "Portland, OR 97201",
         "dana@whitfield.test",
         "DESCRIPTION",
         "BPC-157 10mg",
         "L2409A",
         "$40.00",
         "$120.00",
         "Subtotal",
         "Tax (8.25%)",
         "Total",
         "$129.90",
         "Paid Oct 5, 2026 - Card",
         "-$100.00",
         "Balance due",
         "$29.90",
         "FOR RESEARCH USE ONLY",
         "Thank you."});

  // Two places are changed to 129.90. The title and badge follow the order's own totals, while the
  // "Paid" row is drawn from the list of payments.
  Value paid = rd::with(rd::order(), {{"payments_total", 129.9}, {"balance_due", 0.0}});
  check("receipt",
        dp::invoice(paid, Value(one), customer, Value(List{rd::payment("2026-10-05", "Card", 129.9)}), meta, opt),
        {"RECEIPT", "INV-0007", "Payment: Card", "PAID", "Total", "Paid Oct 5, 2026 - Card", "Paid in full", "$0.00"});

  Value refunded = rd::with(rd::order(), {{"status", "Refunded"}, {"refunded", 129.9}, {"balance_due", 0.0}});
  dp::InvoiceOptions ropt = opt;
  ropt.refunds = Value(List{refund("money", 129.9, false, "Returned unopened")});
  check("credit-note", dp::invoice(refunded, Value(one), customer, Value(paid_once), meta, ropt),
        {"CREDIT NOTE", "BALANCE DUE", "Refund Oct 12, 2026 - Returned unopened", "-$129.90", "Refunded to you - Card",
         "$129.90", "Balance due"});

  // Shipping is charged here although a cancelled order draws no shipping row. check() can show
  // only that facts are present; that the row is gone is tested in invoice_test.cpp.
  Value cancelled = rd::with(rd::order(), {{"status", "Cancelled"}, {"shipping", 9.0}});
  check("cancelled", dp::invoice(cancelled, Value(one), customer, Value(List{}), meta, opt),
        {"INVOICE", "CANCELLED", "Subtotal", "Cancelled: nothing is owed", "Total", "Balance due"});

  // Ten days past due on the fixed day, with the fixture's 29.90 still owed, which gives the
  // OVERDUE badge.
  Value overdue = rd::with(rd::order(), {{"due_date", "2026-10-10"}});
  check("overdue", dp::invoice(overdue, Value(one), customer, Value(paid_once), meta, opt),
        {"INVOICE", "Due: Oct 10, 2026 (Net 30)", "OVERDUE", "Balance due"});

  // Kits, custom COAs and a wide lot id; refunds of each kind.
  List kits{rd::with(rd::line(1), {{"quantity", 20}, {"kit_size", 10}, {"unit_price", 4.5}, {"line_subtotal", 90.0}}),
            rd::with(rd::line(2), {{"quantity", 13}, {"kit_size", 10}, {"line_subtotal", 520.0}}),
            rd::with(rd::line(3), {{"custom_coa", 1},
                                   {"coa_batch", "B-12"},
                                   {"coa_sample", "S-3"},
                                   {"coa_manufacturer", "Peptide Works"},
                                   {"coa_client", "Acme Research"},
                                   {"lot_id", "LOT-2026-0915-LONG-IDENTIFIER-WITH-MANY-PARTS"}})};
  dp::InvoiceOptions kopt = opt;
  // The five refunds cover each way of drawing one: a plain row, a row with store credit, two
  // overpayments and a zero, which draws nothing and so has no fact below.
  kopt.refunds =
      Value(List{refund("owed", 5, false, "Late"), refund("credit", 7.5, false, "Short"), refund("money", 3, true, ""),
                 refund("credit", 2, true, ""), refund("money", 0, false, "")});
  // The certificate's details are looked for in two parts because the line wraps after "Peptide".
  // Kits are priced whole: 10 x 4.50 = $45.00.
  check("kits-coa-refunds", dp::invoice(rd::order(), Value(kits), customer, Value(paid_once), meta, kopt),
        {"2 kits", "$45.00", "20 vials (kits of 10)", "1 kit + 3", "13 vials (kits of 10)",
         "Custom COA - Batch: B-12 - Sample: S-3 - Manufacturer: Peptide", "Works - Client: Acme Research",
         "Refund Oct 12, 2026 - Late", "-$5.00", "Refund Oct 12, 2026 - Short", "Kept as store credit - Card",
         "Overpayment refunded - Card", "Overpayment kept as store credit - Card", "Balance due"});

  // A long order over several pages, long notes and a long research-use line.
  List many;
  for (int n = 1; n <= 45; ++n)
    many.push_back(rd::with(rd::line(n), {{"product_name", "Research peptide number " + std::to_string(n)}}));
  std::string notes;
  // Each note ends in its own newline, so the notes make at least 40 lines after the 45 rows and
  // the totals.
  for (int i = 1; i <= 40; ++i) notes += "Note " + std::to_string(i) + ": please keep refrigerated on arrival.\n";
  std::string ruo = "For research use only. ";
  while (ruo.size() < 260) ruo += "Not for human or veterinary use; not a drug, food or cosmetic. ";
  // The address ends the text in mixed case and must come back unchanged and unbroken: capitals
  // are for the opening words, and a line break within it would make the search fail.
  ruo += "Terms: https://Northwind.test/Legal/RUO-Terms?Version=B7";
  dp::InvoiceOptions lopt = opt;
  lopt.ruo = ruo;
  // These notes belong to the order and follow the balance, unlike the notes of a line, which
  // stand in its row.
  Value noted = rd::with(rd::order(), {{"notes", notes}});
  std::vector<std::string> facts{"INVOICE", "DESCRIPTION"};
  for (int n = 1; n <= 45; ++n) facts.push_back("Research peptide number " + std::to_string(n));
  for (const char* f : {"Subtotal", "Total", "Balance due", "Notes. Note 1:"}) facts.push_back(f);
  // Starts at 2 because the first note shares its line with the heading and was looked for as
  // "Notes. Note 1:".
  for (int i = 2; i <= 40; ++i) facts.push_back("Note " + std::to_string(i) + ":");
  facts.push_back("FOR RESEARCH USE ONLY.");
  facts.push_back("https://Northwind.test/Legal/RUO-Terms?Version=B7");
  facts.push_back("Thank you.");
  std::string long_pdf = dp::invoice(noted, Value(many), customer, Value(paid_once), meta, lopt);
  check("long-order", long_pdf, facts);
  // Reads the file that check() has just saved, so it has to come after that call.
  auto info = t::run("pdfinfo '" + (SAMPLES / "long-order.pdf").string() + "'");
  // Tests the first digit of the page count: 3 to 9 pages pass, while 2 or 12 fail.
  EXPECT_TRUE(kr::re::Pattern(R"(Pages:\s+[3-9])").contains(info.out)) << info.out;
}

TEST(Samples, Statements) {
  List items, events, payments;
  // Each order goes into both the open items and the events, so the same ids can be looked for in
  // either mode. Odd orders fell due on 2026-09-01, before the statement's day of 2026-10-24, and
  // even ones fall due after it.
  for (int i = 1; i <= 40; ++i) {
    std::string id = "ORD-" + std::to_string(4000 + i);
    // An open item is a pair, the order's record and a number, and not a plain record.
    items.push_back(Value::tuple({Value(Map{{"invoice_number", "INV-" + std::to_string(500 + i)},
                                            {"order_id", id},
                                            {"order_date", "2026-08-01"},
                                            {"due_date", i % 2 ? "2026-09-01" : "2026-11-01"},
                                            {"order_total", 100.0 * i},
                                            {"balance_due", 50.0 * i}}),
                                  i}));
    events.push_back(Value(Map{{"date", "2026-08-01"},
                               {"order", id},
                               {"kind", "order"},
                               {"what", "Order"},
                               {"charge", 100.0 * i},
                               {"credit", 0},
                               {"balance", 100.0 * i}}));
  }
  // The day is 1 + i % 9, which stays within 1 to 9, so the "0" in front gives a valid date: 8
  // gives 09 and 9 gives 01. Every third payment has an empty method.
  for (int i = 1; i <= 12; ++i)
    payments.push_back(Value(Map{{"date", "2026-10-0" + std::to_string(1 + i % 9)},
                                 {"order_id", "ORD-" + std::to_string(4000 + i)},
                                 {"method", i % 3 ? "Wire" : ""},
                                 {"amount", 25.0 * i}}));
  List buckets;
  for (const char* label :
       {"Current (0\u201330 days)", "31\u201360 days", "61\u201390 days", "Over 90 days", "Undated"})
    buckets.push_back(Value::tuple({label, 1234.5}));
  // The amounts match the lists: 100 x (1 + ... + 40) = 82,000 billed and half of that due. The
  // buckets of 1,234.50 do not add up to the balance; the statement draws them as given.
  Value ctx(Map{{"customer", rd::customer()},
                {"mode", "open"},
                {"meta", rd::meta()},
                {"today", "2026-10-24"},
                {"open_items", Value(items)},
                {"buckets", Value(buckets)},
                {"events", Value(events)},
                {"recent_payments", Value(payments)},
                {"billed", 82000.0},
                {"paid", 41000.0},
                {"due", 41000.0},
                {"refunded", 0.0},
                {"credit", 150.0}});
  // "$41,000.00" stands twice, once for the amount paid and once for the balance. "Current (0"
  // stops before the en dash, so the check does not rest on how poppler writes that character.
  std::vector<std::string> facts{"Northwind Research Supply",
                                 "STATEMENT",
                                 "As of 2026-10-24",
                                 "Open invoices",
                                 "ACCOUNT",
                                 "CUSTOMER ID",
                                 "Dana Whitfield",
                                 "C-0042",
                                 "BILLED",
                                 "PAID",
                                 "BALANCE DUE",
                                 "CREDIT",
                                 "$82,000.00",
                                 "$41,000.00",
                                 "$41,000.00",
                                 "$150.00",
                                 "AGING OF BALANCE DUE",
                                 "Current (0",
                                 "Undated",
                                 "Open Invoices",
                                 "INVOICE"};
  for (int i = 1; i <= 40; ++i) facts.push_back("ORD-" + std::to_string(4000 + i));
  // The payments follow the table of invoices, so finding this heading after the fortieth order
  // also shows that the table was finished first.
  facts.push_back("Payments Received - Last 90 Days");
  facts.push_back("Thank you.");
  check("statement-open", dp::statement(ctx, {.ruo = RUO}), facts);

  // Changes the one context in place. The mode alone turns the list of open invoices into the
  // account history.
  ctx.as_map().set("mode", "activity");
  facts = {"STATEMENT", "Full account history", "Account History", "DETAIL"};
  for (int i = 1; i <= 40; ++i) facts.push_back("ORD-" + std::to_string(4000 + i));
  facts.push_back("Payments Received - Last 90 Days");
  check("statement-activity", dp::statement(ctx), facts);
}

// Poppler places the big title's right edge on the right margin, and the
// first row on its baseline.
TEST(Samples, PopplerWordBoxes) {
  std::string path = save("invoice-boxes", dp::invoice(rd::order(), Value(List{rd::line()}), rd::customer(),
                                                       Value(List{}), rd::meta(), {.today = "2026-10-20"}));
  auto r = t::run("pdftotext -bbox '" + path + "' - 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  // The raw string needs the delimiter "re" because the pattern itself contains a closing bracket
  // followed by a quote, which would end a plain raw string.
  auto title = kr::re::Pattern(R"re(xMax="([0-9.]+)" yMax="[0-9.]+">INVOICE<)re").search(r.out);
  ASSERT_TRUE(title) << r.out;
  // Half a point is allowed, far more than the 0.006 used on the file's own numbers, because
  // poppler measures the words itself.
  EXPECT_NEAR(std::stod(title->group(1)), 564, 0.5);
  // Poppler splits at spaces, so "BPC-157 10mg" is found by its first word. The groups are its
  // left edge, top and bottom.
  auto row = kr::re::Pattern(R"re(xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="[0-9.]+" yMax="([0-9.]+)">BPC-157<)re")
                 .search(r.out);
  ASSERT_TRUE(row) << r.out;
  EXPECT_NEAR(std::stod(row->group(1)), 74, 0.5);
  // The top must lie above the baseline at 312, and y grows downwards, so it is the smaller
  // number.
  EXPECT_LT(std::stod(row->group(2)), 312);
  EXPECT_GT(std::stod(row->group(3)), 309);  // the box reaches down to about the baseline
}

// Text from customers and settings stays text: a name built to close the
// string and open an action neither breaks the file nor adds the action.
// (Short enough to stand whole in its column, so it is read back byte for
// byte.)
TEST(Samples, HostileTextStaysText) {
  // Holds both brackets, a backslash and a carriage return. Unescaped, the first bracket would end
  // a PDF string, and a reader would take a bare carriage return for a line feed.
  const std::string evil = "Eve)>>/OpenAction<</JS(x)>>(\\ b\rs";
  Value customer = rd::with(rd::customer(), {{"name", evil}});
  Value meta = rd::with(rd::meta(), {{"company_name", evil}});
  Value ctx = rd::bare_statement(customer, meta);
  // The same name stands for both seller and customer, so each document has to write it in two
  // places.
  for (const auto& [name, pdf] :
       {std::pair{std::string("hostile-invoice"),
                  dp::invoice(rd::order(), Value(List{rd::line()}), customer, Value(List{}), meta, {})},
        {std::string("hostile-statement"), dp::statement(ctx)}}) {
    SCOPED_TRACE(name);
    std::string path = save(name, pdf);
    EXPECT_EQ(t::run("qpdf --check '" + path + "' >/dev/null 2>&1").status, 0);
    auto json = t::run("qpdf --json=2 '" + path + "'");
    // In qpdf's JSON a dictionary key is a quoted name followed by a colon. The same letters
    // inside a text do not have that form, so this finds a real action and not the drawn name.
    EXPECT_EQ(json.out.find("\"/OpenAction\":"), std::string::npos);
    auto text = t::run("pdftotext -raw '" + path + "' -");
    // Stops before the carriage return, as poppler may write that as some other white space. The
    // full name is compared below, from the file's own commands.
    EXPECT_NE(text.out.find("Eve)>>/OpenAction<</JS(x)>>(\\ b"), std::string::npos) << text.out;
    auto pages = rd::pages(pdf);
    EXPECT_EQ(rd::texts(pages.at(0), evil).size(), 2u) << "the seller's name and the customer's, byte for byte";
  }
}

// `kestrum-dev pdf invoice` and `statement`: records as JSON, a logo file;
// a logo of no width is left out and the document is made without it.
TEST(Samples, DevToolMakesBothFromJson) {
  t::TempDir dir;
  Value records(Map{{"order", rd::order()},
                    {"lines", Value(List{rd::line()})},
                    {"customer", rd::customer()},
                    {"payments", Value(List{rd::payment("2026-10-05", "Card", 100)})},
                    {"meta", rd::meta()}});
  t::write_file(dir / "records.json", kr::json::dumps(records));
  t::write_file(dir / "logo.png",
                t::make_png({.width = 120, .height = 40, .color_type = 6, .pixels = t::logo_pixels(120, 40)}));
  // A PNG with its chunks in place but a width of 0 and no image data.
  std::string flat = std::string(t::PNG_SIGNATURE) + t::png_chunk("IHDR", t::ihdr(0, 40, 8, 6)) +
                     t::png_chunk("IDAT", "") + t::png_chunk("IEND", "");
  t::write_file(dir / "flat.png", flat);
  // The accent is quoted because a shell takes an unquoted # at the start of a word as the
  // beginning of a comment.
  const std::string base = DEV + " pdf invoice '" + (dir / "records.json").string() + "' '" +
                           (dir / "out.pdf").string() + "' --today 2026-10-20 --terms 'Net 30' --accent '#097867'";

  auto r = t::run(base + " --logo '" + (dir / "logo.png").string() + "' 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string pdf = t::read_file(dir / "out.pdf");
  // Requires the same bytes as a direct call, so the tool must pass its options on unchanged and
  // the records must survive the trip through JSON, whole and fractional numbers included.
  EXPECT_EQ(pdf, dp::invoice(rd::order(), records.get("lines"), rd::customer(), records.get("payments"), rd::meta(),
                             {.logo = kr::pdfdoc::load_image(t::read_file(dir / "logo.png")),
                              .accent = "#097867",
                              .terms = "Net 30",
                              .today = "2026-10-20"}));
  EXPECT_EQ(rd::of_kind(rd::pages(pdf).at(0), rd::Cmd::image).size(), 1u);

  // Writes to the same out.pdf again, so the file has to be read anew below. A logo that cannot be
  // used is reported but still ends with status 0.
  r = t::run(base + " --logo '" + (dir / "flat.png").string() + "' 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("logo left out"), std::string::npos) << r.out;
  pdf = t::read_file(dir / "out.pdf");
  EXPECT_TRUE(rd::of_kind(rd::pages(pdf).at(0), rd::Cmd::image).empty());
  // 66 is the company name's baseline in the invoice tests, which have no logo.
  EXPECT_EQ(rd::text(rd::pages(pdf).at(0), "Northwind Research Supply").y, 66) << "the block as without a logo";

  Value ctx = rd::bare_statement(rd::customer(), rd::meta(), "activity");
  t::write_file(dir / "ctx.json", kr::json::dumps(ctx));
  // The context says 2026-10-24, so the date found below shows that --today takes precedence over
  // the record.
  r = t::run(DEV + " pdf statement '" + (dir / "ctx.json").string() + "' '" + (dir / "st.pdf").string() +
             "' --today 2026-12-01 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(rd::text(rd::pages(t::read_file(dir / "st.pdf")).at(0), "As of 2026-12-01").y, 92);

  // Hands the invoice's records to the statement command, without --today. They hold no day, and
  // the tool must end with status 1 and name the missing field.
  r = t::run(DEV + " pdf statement '" + (dir / "records.json").string() + "' '" + (dir / "st.pdf").string() + "' 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("The document's record has no today."), std::string::npos) << r.out;
}

namespace {

// A word as poppler places it.
struct Word {
  // Points from the page's top-left corner: (x0, y0) is the word's upper left and (x1, y1) its
  // lower right.
  double x0, y0, x1, y1;
  std::string s;
  int page;
};

// Every word of every page, read back by poppler's `pdftotext -bbox`.
std::vector<Word> words_of(const std::string& path) {
  auto r = t::run("pdftotext -bbox '" + path + "' - 2>&1");
  // The fatal ASSERT macros cannot be used in a function that returns a value. After a failure the
  // list is likely empty, which the caller checks.
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<Word> out;
  int page = 0;
  // Made once and kept for later calls. The word's text is taken as poppler writes it, so
  // characters escaped in the markup stay escaped.
  static const kr::re::Pattern word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // A page's tag comes before its words, so counting up here numbers the first page 1 and gives
    // the words that follow the right page.
    if (line.find("<page ") != std::string::npos) ++page;
    if (auto m = word.search(line))
      out.push_back({std::stod(m->group(1)), std::stod(m->group(2)), std::stod(m->group(3)), std::stod(m->group(4)),
                     m->group(5), page});
  }
  return out;
}

// No two words of a page cover the same spot, and no word runs letters
// into an amount ("mind$185.25"): what poppler reads of overprinted text.
void expect_nothing_overprinted(const std::string& name, const std::string& pdf) {
  SCOPED_TRACE(name);
  const std::string path = save(name, pdf);
  const auto words = words_of(path);
  // With no words the loops below would compare nothing and pass.
  ASSERT_FALSE(words.empty());
  // A letter or closing bracket directly before a dollar sign and digit. Amounts such as "-$10.00"
  // or "$5.00" do not match.
  static const kr::re::Pattern run_in(R"([A-Za-z)][$][0-9])");
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_FALSE(run_in.search(words[i].s)) << words[i].s;
    // Starts after i, so a pair is compared once and no word with itself.
    for (size_t j = i + 1; j < words.size(); ++j) {
      const Word &a = words[i], &b = words[j];
      if (a.page != b.page) continue;
      // The shared width is the nearer right edge less the farther left edge: words from 10 to 50
      // and from 45 to 80 share 5. Words standing apart give a negative number.
      const double wide = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
      const double high = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
      // Both directions must overlap, since words on one line share their height and words in one
      // column their width. The small allowances let boxes touch, as they may on closely set
      // lines.
      EXPECT_FALSE(wide > 0.5 && high > 1.5) << "\"" << a.s << "\" and \"" << b.s << "\" overlap on page " << a.page;
    }
  }
}

}  // namespace

// Long names, reasons, methods and labels wrap or are shortened within
// their own column in both documents.
TEST(Samples, LongTextsStayInTheirColumns) {
  // Two kinds of long text: this one can wrap at its spaces, while the next has none and must be
  // broken or shortened to fit.
  const std::string long_name =
      "Dana Whitfield-Abernathy Research Laboratories of the Greater Northwestern Region Incorporated";
  const std::string no_spaces = "Supercalifragilisticexpialidocious-Pharmaceutical-Procurement-Department-West";
  Value customer = rd::with(rd::customer(), {{"name", long_name},
                                             {"customer_id", "C-0042-WHOLESALE-NORTHWEST-REGION"},
                                             {"email", "procurement.department.northwest@" + no_spaces + ".test"}});
  // The long values are put in fields that stand beside an amount or in a narrow column, where
  // running over would cover something.
  Value order = rd::with(rd::order(), {{"promo_code", "SPRING-WHOLESALE-PARTNERS-PROGRAM-2026"},
                                       {"discount", 10.0},
                                       {"payment_fee", 3.5},
                                       {"payment_fee_label", "Card processing surcharge for international cards"},
                                       {"payment_method", "International wire transfer through the correspondent bank"},
                                       {"tracking_number", "1Z999AA10123456784-1Z999AA10123456784"}});
  Value line = rd::with(rd::line(), {{"product_name", no_spaces}, {"lot_id", "LOT-2026-0001-" + no_spaces}});
  const List pays{rd::payment("2026-10-05", "International wire transfer through the correspondent bank", 100)};
  dp::InvoiceOptions opt{.today = "2026-10-20"};
  // The first reason is in words and the second is a single run without spaces, so both ways of
  // fitting a text are tried next to an amount.
  opt.refunds = Value(
      List{refund("money", 185.25, false, "customer changed mind after the parcel arrived two weeks late and opened"),
           refund("credit", 20, false, no_spaces.c_str())});
  Value meta =
      rd::with(rd::meta(), {{"company_name", "Northwind Research Supply and Laboratory Consumables Cooperative"},
                            {"company_email", "orders.and.accounts.receivable@" + no_spaces + ".test"}});
  expect_nothing_overprinted("long-invoice", dp::invoice(order, Value(List{line}), customer, Value(pays), meta, opt));

  Value ctx = rd::bare_statement(customer, meta, "activity");
  // A wide credit and an equally wide negative balance share the row with long text, which leaves
  // the columns as little room as possible.
  ctx.as_map().set("events",
                   Value(List{Value(Map{{"date", "2026-10-01"},
                                        {"order", "ORD-1001-R1-REPLACEMENT"},
                                        {"kind", "payment"},
                                        {"what", "Payment \u00b7 International wire transfer \u00b7 WWWWWWWWW"},
                                        {"charge", 0},
                                        {"credit", 1234567.89},
                                        {"balance", -1234567.89}})}));
  ctx.as_map().set("recent_payments", Value(List{Value(Map{{"date", "2026-10-01"},
                                                           {"order_id", "ORD-1001-R1-REPLACEMENT-SHIPMENT"},
                                                           {"method", no_spaces},
                                                           {"amount", 1234567.89}})}));
  expect_nothing_overprinted("long-statement", dp::statement(ctx));
  // The same context is drawn again as a list of open invoices, now with a long invoice number and
  // order id in the table.
  ctx.as_map().set("mode", "open");
  ctx.as_map().set("open_items",
                   Value(List{Value::tuple({rd::with(rd::order(), {{"invoice_number", "INV-2026-000000007-WHOLESALE"},
                                                                   {"order_id", "ORD-1001-R1-REPLACEMENT"}}),
                                            Value(3)})}));
  expect_nothing_overprinted("long-statement-open", dp::statement(ctx));
}
