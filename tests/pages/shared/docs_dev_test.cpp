// The documents from outside, through `kestrum-dev docs`: the file written
// whole and its download name printed, the logo taken from the branding
// folder beside the database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixture.h"
#include "support/images.h"

namespace kr::pages {
namespace {

namespace t = kr::testing;
namespace fs = std::filesystem;

// The command under test is a separate process that opens the database file itself, so each test
// commits its rows before running it.
class DocsDev : public t::FreshDb {};

// The order has no lines, only 40 of shipping, and the payment of 40 covers it, so the invoice
// verb produces a receipt. The customer's name is all asterisks, and the statement's file name
// uses the customer id.
TEST_F(DocsDev, WritesTheDocumentAndPrintsItsName) {
  add("customers", {{"customer_id", "C-007"}, {"name", "***"}});
  add("orders", {{"order_id", "ORD-0001"},
                 {"order_date", "2026-03-01"},
                 {"customer_id", "C-007"},
                 {"status", "Pending"},
                 {"invoice_number", "INV-1001"},
                 {"shipping", 40}});
  add("payments", {{"order_id", "ORD-0001"}, {"date", "2026-03-02"}, {"amount", 40}});
  // The logo setting holds only a file name; the folder is found from where the database lies. The
  // image therefore has to be written there and nowhere else.
  const fs::path branding = paths::db_path().parent_path() / "branding";
  fs::create_directories(branding);
  t::write_file(branding / "logo.png", t::make_png({8, 8, 8, 6, false, t::logo_pixels(8, 8)}));
  meta("logo_file", "logo.png");
  conn->commit();

  // Paths are put in single quotes because the command line goes through a shell, and a temporary
  // folder's name may hold characters that it would split or expand.
  const std::string dev = "'" + std::string(KR_BINARY_DIR) + "/kestrum-dev' docs ";
  const std::string db = "'" + paths::db_path().string() + "' ";
  const fs::path out = data.path() / "out.pdf";
  struct Case {
    std::string args, name, heading;
  } cases[] = {
      {"invoice " + db + "ORD-0001", "Receipt INV-1001.pdf", "RECEIPT"},
      {"statement " + db + "C-007 --mode activity", "Statement C-007 " + clock::today() + ".pdf",
       "Full account history"},
      {"statement " + db + "C-007", "Statement C-007 " + clock::today() + ".pdf", "Open invoices"},
  };
  for (const auto& c : cases) {
    // The cases share one output path. Removing the file first means that a run which writes
    // nothing can't pass on the document left by the case before.
    fs::remove(out);
    auto r = t::run(dev + c.args + " '" + out.string() + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    // Error output is folded in, so this also requires the command to print nothing besides the
    // name.
    EXPECT_EQ(r.out, c.name + "\n");
    const std::string pdf = t::read_file(out);
    // An image object in the file shows that the logo was embedded. qpdf then checks the structure
    // of the PDF and pdftotext supplies the words for the heading check, so both tools have to be
    // installed where the tests run.
    EXPECT_NE(pdf.find("/Subtype /Image"), std::string::npos) << c.args;
    EXPECT_EQ(t::run("qpdf --check '" + out.string() + "' 2>&1").status, 0) << c.args;
    EXPECT_NE(t::run("pdftotext -raw '" + out.string() + "' -").out.find(c.heading), std::string::npos) << c.args;
  }
  // The order id is unknown, so the command has to stop with status 1 and name the id it was asked
  // for.
  auto missing = t::run(dev + "invoice " + db + "ORD-9 '" + out.string() + "' 2>&1");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("no order ORD-9"), std::string::npos) << missing.out;
}

// The statement record for a given day, as JSON: ages and buckets follow
// the day asked for, not the clock.
TEST_F(DocsDev, PrintsTheStatementRecordForADay) {
  add("customers", {{"customer_id", "C-007"}, {"name", "Ann"}});
  add("orders", {{"order_id", "ORD-0001"},
                 {"order_date", "2026-03-01"},
                 {"customer_id", "C-007"},
                 {"status", "Pending"},
                 {"shipping", 40}});
  // The cancelled order has a charge of 9. If it were counted, the due sum would be 49 and there
  // would be two events.
  add("orders", {{"order_id", "ORD-0002"}, {"customer_id", "C-007"}, {"status", "Cancelled"}, {"shipping", 9}});
  conn->commit();
  const std::string dev = "'" + std::string(KR_BINARY_DIR) + "/kestrum-dev' docs record '" + paths::db_path().string() +
                          "' C-007 --today 2026-04-15 2>&1";
  auto r = t::run(dev);
  ASSERT_EQ(r.status, 0) << r.out;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["today"], "2026-04-15");
  EXPECT_EQ(j["open_items"].size(), 1u);
  // From March 1 to April 15 is 45 days, 31 to April 1 and 14 more. That puts the whole 40.0 in
  // the second bucket, 31 to 60 days.
  EXPECT_EQ(j["open_items"][0][1], 45);
  EXPECT_EQ(j["buckets"][1], nlohmann::json::array({"31\u201360 days", 40.0}));
  EXPECT_EQ(j["due"], 40.0);
  EXPECT_EQ(j["events"].size(), 1u) << "the cancelled order is left out";
}

// The invoice and statement emails from outside: the wording filled with
// the order's values, the text summary, and the HTML part written whole.
TEST_F(DocsDev, TheDocumentEmailsValuesSummaryAndHtml) {
  add("customers", {{"customer_id", "C-008"}, {"name", " "}, {"email", "c8@example.org"}});
  add("orders",
      {{"order_id", "ORD-0002"}, {"order_date", "2026-03-01"}, {"customer_id", "C-008"}, {"status", "Pending"}});
  add("order_lines", {{"order_id", "ORD-0002"}, {"seq", 1}, {"quantity", 1}, {"price_override", 10}});
  // One item at 10 less 9.99 paid leaves $0.01. Even a single cent has to appear in the due line
  // and in the balance.
  add("payments", {{"order_id", "ORD-0002"}, {"date", "2026-03-02"}, {"amount", 9.99}});
  add("customers", {{"customer_id", "C-009"}, {"name", "Dr. Jo Quinn"}});
  add("orders", {{"order_id", "ORD-0003"},
                 {"order_date", "2026-03-05"},
                 {"customer_id", "C-009"},
                 {"status", "Pending"},
                 {"invoice_number", "INV-7"}});
  add("order_lines", {{"order_id", "ORD-0003"}, {"seq", 1}, {"quantity", 2}, {"price_override", 10}});
  add("payments", {{"order_id", "ORD-0003"}, {"date", "2026-03-05"}, {"amount", 20}});
  // The order comes to 2 x 10 = 20, was paid in full and then refunded in full, which is what
  // turns its document into a credit note.
  add("refunds", {{"order_id", "ORD-0003"}, {"date", "2026-03-06"}, {"amount", 20}, {"kind", "money"}, {"excess", 0}});
  conn->commit();

  const std::string dev = "'" + std::string(KR_BINARY_DIR) + "/kestrum-dev' docs ";
  const std::string db = "'" + paths::db_path().string() + "' ";
  const fs::path out = data.path() / "out.html";
  // Each call prints the values as JSON and writes the HTML to the same file, so a message's HTML
  // has to be read before the next call replaces it. The final false makes parse return a
  // discarded value instead of throwing, so broken output shows up in the checks that follow.
  auto email = [&](const std::string& verb, const std::string& id) {
    auto r = t::run(dev + verb + " " + db + id + " '" + out.string() + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return nlohmann::json::parse(r.out, nullptr, false);
  };
  // No name, no invoice number, a line with neither product nor SKU, a cent still due.
  nlohmann::json j = email("invoice-email", "ORD-0002");
  // The stored name is a single space, which counts as no name, so the greeting falls back to
  // "there". In the same way the order id stands in for the missing invoice number.
  EXPECT_EQ(j["values"]["first_name"], "there");
  EXPECT_EQ(j["values"]["name"], "there");
  EXPECT_EQ(j["values"]["invoice"], "ORD-0002");
  EXPECT_EQ(j["values"]["due_date"], "");
  EXPECT_EQ(j["values"]["due_line"], ", with $0.01 still due");
  EXPECT_EQ(j["subject"], "Your invoice ORD-0002 from Kestrum");
  // The summary is compared whole, line breaks included. A line with neither product nor SKU is
  // listed as "item".
  EXPECT_EQ(j["summary"],
            "\nInvoice ORD-0002 (Mar 1, 2026)\n  1 x item  $10.00\nTotal: $10.00\nBalance due: $0.01\n"
            "For Research Use Only. Not for human consumption.");
  std::string html = t::read_file(out);
  EXPECT_TRUE(html.starts_with("<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0\">"));
  EXPECT_NE(html.find("Hi there,"), std::string::npos);

  // A refunded order: a credit note, its title with both words capitalised.
  j = email("invoice-email", "ORD-0003");
  EXPECT_EQ(j["values"]["doc"], "credit note");
  // The first name is simply the first word of the stored name, so a title in front of it is what
  // gets used.
  EXPECT_EQ(j["values"]["first_name"], "Dr.");
  EXPECT_EQ(j["values"]["due_line"], "");
  // The summary names the order by its id, while the HTML title uses the invoice number, INV-7.
  EXPECT_TRUE(j["summary"].get<std::string>().starts_with("\nCredit note ORD-0003 (Mar 5, 2026)\n")) << j["summary"];
  EXPECT_NE(t::read_file(out).find("Credit Note INV-7"), std::string::npos);

  // The statement of the first customer: its one open invoice, no due date.
  j = email("statement-email", "C-008");
  // Comparing the whole object also shows that a statement offers these four values and none of
  // those that belong to an invoice, such as due_line.
  EXPECT_EQ(j["values"], nlohmann::json::parse(R"({"first_name": "there", "name": "there", "balance": "$0.01",
                                                   "company": "Kestrum"})"));
  const std::string summary = j["summary"];
  // The line opens with the current date, so only the text before it and the fixed ending are
  // compared.
  EXPECT_TRUE(summary.starts_with("\nStatement as of ")) << summary;
  EXPECT_TRUE(
      summary.ends_with("\n  ORD-0002  Mar 1, 2026  balance $0.01\nBalance due: $0.01\n"
                        "For Research Use Only. Not for human consumption."))
      << summary;
}

}  // namespace
}  // namespace kr::pages
