// The invoice and statement downloads through the real server: whole PDFs
// as attachments under their file names, read back by poppler and qpdf;
// the logo by each place's switch, the title's accent by the theme, and the
// research-use line by the packing slip template.
#include <gtest/gtest.h>

#include <sstream>

#include "app/app.h"
#include "as_person.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "files/files.h"
#include "site/tables.h"
#include "slips/slips.h"
#include "support/images.h"
#include "support/testing.h"

namespace kr::integration {
namespace documents_test {

namespace t = kr::testing;
namespace fs = std::filesystem;

void pages(web::App& app) {
  app::add_pages(app);
  app::add_placeholders(app);
}

// A business: its details and theme, one customer with an accented name,
// a paid-in-full order INV-1001, an unpaid order not yet numbered, and an
// older part-paid order.
void business() {
  auto c = db::connect();
  for (const auto& [k, v] :
       std::vector<std::pair<std::string, std::string>>{{"company_name", "Northwind Research Supply"},
                                                        {"company_address", "12 Harbor Rd, Salem, MA 01970"},
                                                        {"company_email", "orders@northwind.test"},
                                                        {"ruo_terms_url", "https://northwind.test/terms"}})
    db::set_meta(*c, k, Value(v));
  const std::string today = clock::today();
  const std::string older = clock::iso(clock::add_days(clock::today_day(), -45));
  c->execute("INSERT INTO products (sku, product_name, retail_price) VALUES ('BPC10', 'BPC-157 10mg', 60)");
  c->execute(
      "INSERT INTO customers (customer_id, name, email, address_line1, city, ship_to_state, postal_code) "
      "VALUES ('C-001', 'Crème Lab & Co., Inc.', 'lab@creme.test', '400 Elm St', 'Portland', 'OR', '97201')");
  c->execute(
      "INSERT INTO orders (order_id, order_date, customer_id, status, invoice_number, invoice_date, due_date) "
      "VALUES ('ORD-0001', ?, 'C-001', 'Pending', 'INV-1001', ?, ?)",
      {Value(today), Value(today), Value(today)});
  c->execute(
      "INSERT INTO orders (order_id, order_date, customer_id, status) VALUES ('ORD-0002', ?, 'C-001', 'Pending')",
      {Value(today)});
  c->execute(
      "INSERT INTO orders (order_id, order_date, customer_id, status, invoice_number, invoice_date, due_date) "
      "VALUES ('ORD-0003', ?, 'C-001', 'Pending', 'INV-0999', ?, ?)",
      {Value(older), Value(older), Value(older)});
  for (const char* o : {"ORD-0001", "ORD-0002", "ORD-0003"})
    c->execute("INSERT INTO order_lines (order_id, sku, quantity) VALUES (?, 'BPC10', 2)", {Value(o)});
  c->execute("INSERT INTO payments (order_id, date, amount, method) VALUES ('ORD-0001', ?, 120, 'Wire')",
             {Value(today)});
  c->execute(
      "INSERT INTO payments (order_id, date, amount, method, reference) VALUES ('ORD-0003', ?, 20, 'Card', "
      "'r-77')",
      {Value(older)});
  c->commit();
}

struct Got {
  int status = 0;
  std::string type, disposition, cache, body;
};

Got fetch(Browser& b, const std::string& path, httplib::Headers h = {}) {
  auto r = b.get(path, std::move(h));
  EXPECT_TRUE(r) << path;
  if (!r) return {};
  return {r->status, r->get_header_value("Content-Type"), r->get_header_value("Content-Disposition"),
          r->get_header_value("Cache-Control"), r->body};
}

// What poppler reads of a PDF, after qpdf found the file sound.
std::string pdf_text(const t::TempDir& dir, const std::string& pdf) {
  const auto path = (dir.path() / "doc.pdf").string();
  t::write_file(path, pdf);
  EXPECT_EQ(t::run("qpdf --check '" + path + "' 2>&1").status, 0);
  return t::run("pdftotext -raw '" + path + "' - 2>&1").out;
}

// The colour ("r g b") the document's big title is drawn in.
std::string title_colour(const t::TempDir& dir, const std::string& pdf, const std::string& title) {
  const auto in = (dir.path() / "in.pdf").string(), out = (dir.path() / "plain.pdf").string();
  t::write_file(in, pdf);
  t::run("qpdf --qdf --object-streams=disable '" + in + "' '" + out + "'");
  std::istringstream lines(t::read_file(out));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(" + title + ") Tj") == std::string::npos) continue;
    const size_t rg = line.find(" rg ");
    const size_t tf = line.rfind(" Tf ", rg);
    return line.substr(tf + 4, rg - tf - 4);
  }
  return "";
}

bool has_image(const std::string& pdf) { return pdf.find("/Subtype /Image") != std::string::npos; }

// The header as the client hands it over: it decodes percent-escapes in
// header values, so `filename*` reads as the exact name (the bytes on the
// wire are checked in the web tests).
std::string disposition(const std::string& fallback, const std::string& exact) {
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + exact;
}

TEST(Documents, DownloadsAreWholePdfsUnderTheirNames) {
  AppServer s(pages);
  business();
  t::TempDir dir;
  Browser owner = browser(s, make_user("owner1", "owner"));
  Browser viewer = browser(s, make_user("viewer1", "read_only"));
  Browser shipper = browser(s, make_user("shipper1", "shipping"));

  // Paid in full: a receipt, with the same facts as the order.
  Got paid = fetch(owner, "/orders/ORD-0001/invoice.pdf");
  ASSERT_EQ(paid.status, 200);
  EXPECT_EQ(paid.type, "application/pdf");
  EXPECT_EQ(paid.cache, "no-store");
  EXPECT_EQ(paid.disposition, disposition("Receipt INV-1001.pdf", "Receipt INV-1001.pdf"));
  EXPECT_TRUE(paid.body.starts_with("%PDF-1.4") && paid.body.ends_with("%%EOF\n"));
  const std::string receipt = pdf_text(dir, paid.body);
  for (const char* fact : {"RECEIPT", "INV-1001", "Northwind Research Supply", "Crème Lab & Co., Inc.", "BPC-157 10mg",
                           "$120.00", "FOR RESEARCH USE ONLY", "https://northwind.test/terms"})
    EXPECT_NE(receipt.find(fact), std::string::npos) << fact << "\n" << receipt;

  // A viewer's download numbers nothing; an editor's cross-site one neither;
  // an editor's own gives the number and names the file by it.
  EXPECT_EQ(fetch(viewer, "/orders/ORD-0002/invoice.pdf").disposition,
            disposition("Invoice ORD-0002.pdf", "Invoice ORD-0002.pdf"));
  EXPECT_EQ(fetch(owner, "/orders/ORD-0002/invoice.pdf", {{"Sec-Fetch-Site", "cross-site"}}).disposition,
            disposition("Invoice ORD-0002.pdf", "Invoice ORD-0002.pdf"));
  EXPECT_TRUE(scalar("SELECT invoice_number FROM orders WHERE order_id = 'ORD-0002'").is_none());
  const Got issued = fetch(owner, "/orders/ORD-0002/invoice.pdf");
  const std::string number = scalar("SELECT invoice_number FROM orders WHERE order_id = 'ORD-0002'").str();
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(issued.disposition, disposition("Invoice " + number + ".pdf", "Invoice " + number + ".pdf"));
  EXPECT_NE(pdf_text(dir, issued.body).find(number), std::string::npos);

  // The statement, in both modes, named by the cleaned name and the day.
  const std::string name = "Statement Crème Lab  Co Inc " + clock::today() + ".pdf";
  const std::string fallback = "Statement Cr_me Lab  Co Inc " + clock::today() + ".pdf";
  struct Mode {
    const char* query;
    const char* heading;
    const char* row;  // the open list names invoices, the history orders
  } modes[] = {{"", "Open invoices", "INV-0999"},
               {"?mode=activity", "Full account history", "Payment · Card · r-77"},
               {"?mode=Activity", "Open invoices", "INV-0999"}};
  for (const auto& m : modes) {
    Got st = fetch(viewer, std::string("/customers/C-001/statement.pdf") + m.query);
    ASSERT_EQ(st.status, 200) << m.query;
    EXPECT_EQ(st.type, "application/pdf");
    EXPECT_EQ(st.cache, "no-store");
    EXPECT_EQ(st.disposition, disposition(fallback, name));
    const std::string words = pdf_text(dir, st.body);
    for (const char* fact :
         {"STATEMENT", m.heading, m.row, "Crème Lab & Co., Inc.", "$220.00", "FOR RESEARCH USE ONLY"})
      EXPECT_NE(words.find(fact), std::string::npos) << m.query << " " << fact << "\n" << words;
  }

  // Only an editor's statement numbers, and only the orders still owing.
  run("INSERT INTO orders (order_id, order_date, customer_id, status, shipping) VALUES "
      "('ORD-0004', '2026-01-05', 'C-001', 'Pending', 30), ('ORD-0005', '2026-01-05', 'C-001', 'Pending', 30)");
  run("INSERT INTO payments (order_id, date, amount) VALUES ('ORD-0005', '2026-01-05', 30)");
  auto numbered = [] {
    return scalar(
        "SELECT group_concat(order_id) FROM orders WHERE order_id IN ('ORD-0004', 'ORD-0005') AND "
        "COALESCE(invoice_number, '') <> ''");
  };
  EXPECT_EQ(fetch(viewer, "/customers/C-001/statement.pdf").status, 200);
  EXPECT_TRUE(numbered().is_none());
  EXPECT_EQ(fetch(owner, "/customers/C-001/statement.pdf", {{"Sec-Fetch-Site", "cross-site"}}).status, 200);
  EXPECT_TRUE(numbered().is_none());
  EXPECT_EQ(fetch(owner, "/customers/C-001/statement.pdf").status, 200);
  EXPECT_EQ(numbered().repr(), "'ORD-0004'");

  // Unknown ids, and people without sales amounts.
  EXPECT_EQ(fetch(owner, "/orders/ORD-9999/invoice.pdf").status, 404);
  EXPECT_EQ(fetch(owner, "/customers/C-999/statement.pdf").status, 404);
  for (const char* path : {"/orders/ORD-0001/invoice.pdf", "/customers/C-001/statement.pdf"}) {
    const Got no = fetch(shipper, path);
    EXPECT_NE(no.status, 200) << path;
    EXPECT_FALSE(no.body.starts_with("%PDF")) << path;
  }
}

TEST(Documents, TheLogoFollowsEachPlaceAndTheAccentTheTheme) {
  AppServer s(pages);
  business();
  t::TempDir dir;
  files::UseRoots roots(files::Roots::in_data_folder(s.data().data()));
  const fs::path branding = files::roots()->branding;
  fs::create_directories(branding);
  const std::string rgba = t::make_png({24, 12, 8, 6, false, t::logo_pixels(24, 12)});
  t::write_file(branding / "logo.png", rgba);
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('logo_file', 'logo.png'), ('logo_mime', 'image/png')");
  Browser owner = browser(s, make_user("owner1", "owner"));
  auto invoice = [&] { return fetch(owner, "/orders/ORD-0001/invoice.pdf").body; };
  auto statement = [&] { return fetch(owner, "/customers/C-001/statement.pdf").body; };

  EXPECT_TRUE(has_image(invoice()));
  EXPECT_TRUE(has_image(statement()));
  // Off only for exactly "0"; each document by its own place.
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('logo_on_invoices', '0'), ('logo_on_statements', 'false')");
  EXPECT_FALSE(has_image(invoice()));
  EXPECT_TRUE(has_image(statement()));
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('logo_on_invoices', ''), ('logo_on_slips', '0')");
  EXPECT_TRUE(has_image(invoice()));
  {
    auto c = db::connect();
    EXPECT_TRUE(site::_logo_on(*c, "slips")) << "a meta row for slips counts for nothing";
    Map tpl = slips::load(*c);
    tpl.set("logo", false);
    slips::save(*c, tpl);
    c->commit();
    EXPECT_FALSE(site::_logo_on(*c, "slips"));
    EXPECT_TRUE(site::_logo_on(*c, "emails"));
  }

  // Logos no PDF takes, and a file gone, give documents without one.
  struct Kind {
    const char* file;
    std::string data;
  } kinds[] = {{"logo.gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
               {"logo.png", t::make_png({2, 2, 16, 2, false, t::pattern(2, 2, 6)})}};
  for (const auto& k : kinds) {
    fs::remove_all(branding);
    fs::create_directories(branding);
    t::write_file(branding / k.file, k.data);
    run("UPDATE meta SET v = ? WHERE k = 'logo_file'", {Value(k.file)});
    const std::string pdf = invoice();
    EXPECT_TRUE(pdf.starts_with("%PDF")) << k.file;
    EXPECT_FALSE(has_image(pdf)) << k.file;
  }
  fs::remove_all(branding);
  EXPECT_FALSE(has_image(invoice()));

  // Damage that slipped past the upload: the document still comes, without
  // the logo, and one WARNING line names the place.
  std::string damaged = rgba;
  damaged[damaged.size() - 20] ^= 0x55;
  fs::create_directories(branding);
  t::write_file(branding / "logo.png", damaged);
  run("UPDATE meta SET v = 'logo.png' WHERE k = 'logo_file'");
  const fs::path log_file = dir.path() / "kestrum.log";
  log::setup(log_file, false);
  const std::string pdf = invoice();
  log::shutdown();
  EXPECT_FALSE(has_image(pdf));
  EXPECT_NE(pdf_text(dir, pdf).find("RECEIPT"), std::string::npos);
  const std::string logged = t::read_file(log_file);
  size_t warnings = 0;
  for (size_t at = logged.find(" WARNING "); at != std::string::npos; at = logged.find(" WARNING ", at + 1)) ++warnings;
  EXPECT_EQ(warnings, 1u) << logged;
  EXPECT_NE(logged.find("The logo for invoices was left off a document"), std::string::npos) << logged;
  fs::remove_all(branding);

  // The title's colour: the print accent of the stored theme.
  struct Theme {
    const char* stored;
    const char* colour;
  } themes[] = {{nullptr, "0.043 0.447 0.427"},
                {"graphite", "0.165 0.184 0.212"},
                {"light", "0.051 0.431 0.992"},
                {"Graphite", "0.043 0.447 0.427"}};
  for (const auto& th : themes) {
    if (th.stored) run("INSERT OR REPLACE INTO meta (k, v) VALUES ('theme', ?)", {Value(th.stored)});
    EXPECT_EQ(title_colour(dir, invoice(), "RECEIPT"), th.colour) << (th.stored ? th.stored : "(none)");
    EXPECT_EQ(title_colour(dir, statement(), "STATEMENT"), th.colour) << (th.stored ? th.stored : "(none)");
  }

  // The research-use line goes with the template's switch.
  {
    auto c = db::connect();
    Map tpl = slips::load(*c);
    tpl.set("show_ruo", false);
    slips::save(*c, tpl);
    c->commit();
  }
  EXPECT_EQ(pdf_text(dir, invoice()).find("FOR RESEARCH USE ONLY"), std::string::npos);
  EXPECT_EQ(pdf_text(dir, statement()).find("FOR RESEARCH USE ONLY"), std::string::npos);
}

}  // namespace documents_test
}  // namespace kr::integration
