// An order's emails through the real server to a mail server on 127.0.0.1:
// the invoice with its PDF only when asked, the shipped email and its
// stamp, the lab-results email with what fits and what was left out, and
// a refused recipient.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "app/app.h"
#include "as_person.h"
#include "core/clock.h"
#include "documents/mailer/account.h"
#include "files/files.h"
#include "mail_box.h"
#include "support/fake_smtp.h"
#include "support/mime_walk.h"
#include "support/testing.h"

namespace kr::integration {
namespace order_emails_test {

namespace t = kr::testing;

const std::string PDF = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// Customer C-1; ORD-0001 sent with two lines on lots L-1 and L-2; ORD-0002
// without lines.
void business() {
  auto c = db::connect();
  db::set_meta(*c, "company_name", Value("Northwind Research Supply"));
  c->execute(
      "INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 60), "
      "('Y', 'Product Y', 30)");
  c->execute(
      "INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('L-1', 'X', 10, 'Available'), "
      "('L-2', 'Y', 10, 'Available')");
  c->execute("INSERT INTO customers (customer_id, name, email) VALUES ('C-1', 'Ada Lovelace', 'ada@example.org')");
  c->execute(
      "INSERT INTO orders (order_id, order_date, customer_id, status, ship_date, carrier, tracking_number) "
      "VALUES ('ORD-0001', ?, 'C-1', 'Shipped', ?, 'UPS', '1Z999'), ('ORD-0002', ?, 'C-1', 'Pending', NULL, "
      "NULL, NULL)",
      {Value(clock::today()), Value(clock::today()), Value(clock::today())});
  c->execute(
      "INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity) VALUES (1, 'ORD-0001', 1, 'X', "
      "'L-1', 2), (2, 'ORD-0001', 2, 'Y', 'L-2', 1)");
  c->commit();
}

std::string log_of() {
  return scalar(
             "SELECT group_concat(kind || ':' || ok || ':' || COALESCE(order_id, '-'), ';') FROM "
             "(SELECT * FROM email_log ORDER BY id)")
      .str();
}

TEST(OrderEmails, InvoiceEmailNumbersTheOrderAndCarriesThePdfOnlyWhenTicked) {
  t::SmtpScript script;
  script.refuse = {"nobody@example.org"};
  MailSite site(script);
  AppServer& s = site.server;
  business();
  site.account();
  Browser owner = browser(s, make_user("owner1", "owner"));
  Browser viewer = browser(s, make_user("viewer1", "read_only"));

  // A viewer's opening numbers nothing; an editor's numbers even an order
  // without lines, which the invoice page would not.
  EXPECT_EQ(viewer.get("/orders/ORD-0002/email")->status, 200);
  EXPECT_TRUE(scalar("SELECT invoice_number FROM orders WHERE order_id = 'ORD-0002'").is_none());
  EXPECT_EQ(owner.get("/orders/ORD-0002/email")->status, 200);
  EXPECT_FALSE(scalar("SELECT invoice_number FROM orders WHERE order_id = 'ORD-0002'").is_none());

  auto page = owner.get("/orders/ORD-0001/email");
  ASSERT_EQ(page->status, 200);
  const std::string inv = scalar("SELECT invoice_number FROM orders WHERE order_id = 'ORD-0001'").str();
  EXPECT_NE(page->body.find("Your invoice " + inv + " from Northwind Research Supply"), std::string::npos);
  EXPECT_NE(page->body.find("<td style=\"padding: 4px 6px;\">Product X</td>"), std::string::npos)
      << "the preview shows the document";

  auto r = send(owner, "/orders/ORD-0001/email",
                {{"to", "ada@example.org"}, {"subject", "Your invoice"}, {"body", "Hello"}, {"attach_pdf", "1"}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001");
  Mail m = read_mail(site.smtp.sessions(1).back().data);
  EXPECT_EQ(m.attachments, std::vector<std::string>{"Invoice " + inv + ".pdf"});
  EXPECT_EQ(m.types, std::vector<std::string>{"application/pdf"});
  EXPECT_NE(m.text.find("Invoice ORD-0001 ("), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("  2 x Product X  $120.00"), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("Balance due: $150.00"), std::string::npos) << m.text;

  send(owner, "/orders/ORD-0001/email", {{"to", "ada@example.org"}, {"subject", "Again"}, {"body", "Hello"}});
  m = read_mail(site.smtp.sessions(2).back().data);
  EXPECT_TRUE(m.attachments.empty());

  // A recipient the server refuses: the page again, a failed log row.
  r = send(owner, "/orders/ORD-0001/email", {{"to", "nobody@example.org"}, {"subject", "S"}, {"body", "B"}});
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("Not sent: "), std::string::npos) << "shown on the page drawn again";
  EXPECT_EQ(log_of(), "invoice:1:ORD-0001;invoice:1:ORD-0001;invoice:0:ORD-0001");
  EXPECT_EQ(owner.get("/orders/NOPE/email")->status, 404);
}

TEST(OrderEmails, TheShippedEmailStampsTheOrderOnlyWhenItGoes) {
  t::SmtpScript script;
  script.refuse = {"nobody@example.org"};
  MailSite site(script);
  AppServer& s = site.server;
  business();
  site.account();
  Browser owner = browser(s, make_user("owner1", "owner"));
  auto stamp = [] { return scalar("SELECT tracking_emailed_at FROM orders WHERE order_id = 'ORD-0001'"); };

  auto page = owner.get("/orders/ORD-0001/email-tracking");
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("ada@example.org"), std::string::npos);
  send(owner, "/orders/ORD-0001/email-tracking", {{"to", "nobody@example.org"}, {"subject", "S"}, {"body", "B"}});
  EXPECT_TRUE(stamp().is_none()) << "a refused send stamps nothing";
  auto r = send(owner, "/orders/ORD-0001/email-tracking",
                {{"to", "ada@example.org"}, {"subject", "Shipped"}, {"body", "Tracking 1Z999"}});
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001");
  EXPECT_EQ(stamp().str().substr(0, 10), clock::today());
  const Mail m = read_mail(site.smtp.sessions(2).back().data);
  EXPECT_EQ(m.subject, "Shipped");
  EXPECT_NE(m.text.find("Tracking 1Z999"), std::string::npos);
  EXPECT_EQ(log_of(), "tracking:0:ORD-0001;tracking:1:ORD-0001");
}

TEST(OrderEmails, LabResultsAttachWhatFitsStampOnlyTheCustomCoasSentAndNameTheRest) {
  MailSite site;
  AppServer& s = site.server;
  business();
  site.account();
  Browser owner = browser(s, make_user("owner1", "owner"));

  // Nothing published and no custom COA: a warning, no key made.
  run("INSERT INTO meta (k, v) VALUES ('coa_public_url', 'https://lab.example.org/')");
  auto r = owner.get("/orders/ORD-0001/email-coas");
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001");
  EXPECT_EQ(flashes(owner),
            nlohmann::ordered_json::array({flash("warn",
                                                 "No published COAs for the batches in ORD-0001 yet: tick Publish on "
                                                 "each lot's COA first.")}));
  EXPECT_TRUE(scalar("SELECT coa_token FROM orders WHERE order_id = 'ORD-0001'").is_none());

  // L-1's COA fits; L-2's is over 20 MiB; one custom COA is on disk, one not.
  const auto r0 = files::roots();
  t::write_file(r0->store / "L-1" / "aaaa-coa.pdf", PDF);
  t::write_file(r0->store / "L-2" / "bbbb-big.pdf", PDF + std::string(20971520, ' '));
  run("INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, size_bytes, uploaded_at, published) "
      "VALUES ('L-1', 'COA', 'coa.pdf', 'L-1/aaaa-coa.pdf', 'application/pdf', 40, '2026-01-01', 1), "
      "('L-2', 'COA', 'big.pdf', 'L-2/bbbb-big.pdf', 'application/pdf', 20971560, '2026-01-01', 1)");
  t::write_file(r0->custom_coa / "C-1" / "cccc-mine.pdf", PDF);
  run("INSERT INTO custom_coa_files (id, customer_id, order_id, filename, stored_name, mime, uploaded_at) VALUES "
      "(1, 'C-1', 'ORD-0001', 'mine.pdf', 'C-1/cccc-mine.pdf', 'application/pdf', '2026-01-02'), "
      "(2, 'C-1', 'ORD-0001', 'gone.pdf', 'C-1/dddd-gone.pdf', 'application/pdf', '2026-01-02'), "
      "(3, 'C-9', 'ORD-0001', 'old.pdf', 'C-9/eeee-old.pdf', 'application/pdf', '2026-01-02')");
  // A custom COA that the published files leave no room for.
  t::write_file(r0->custom_coa / "C-1" / "ffff-huge.pdf", PDF + std::string(20971520 - 40 - PDF.size() + 1, ' '));
  run("INSERT INTO custom_coa_files (id, customer_id, order_id, filename, stored_name, mime, size_bytes, uploaded_at) "
      "VALUES (4, 'C-1', 'ORD-0001', 'huge.pdf', 'C-1/ffff-huge.pdf', 'application/pdf', 20971481, '2026-01-03')");

  auto page = owner.get("/orders/ORD-0001/email-coas");
  ASSERT_EQ(page->status, 200);
  // Counted as they go: L-2's file and the huge custom COA don't fit.
  EXPECT_NE(page->body.find("Attach the COA files (3, with their custom COA)"), std::string::npos);
  EXPECT_NE(
      page->body.find("Too large to attach with the rest (20 MB in all), so left out: L-2 - big.pdf, Custom COA - "
                      "huge.pdf."),
      std::string::npos);
  const std::string token = scalar("SELECT coa_token FROM orders WHERE order_id = 'ORD-0001'").str();
  EXPECT_EQ(token.size(), 24u) << "18 random bytes, URL-safe";
  EXPECT_NE(page->body.find("https://lab.example.org/c/" + token), std::string::npos);
  flashes(owner);

  // Unticked: nothing attached, nothing stamped.
  send(owner, "/orders/ORD-0001/email-coas", {{"to", "ada@example.org"}, {"subject", "Lab"}, {"body", "Hi"}});
  EXPECT_TRUE(read_mail(site.smtp.sessions(1).back().data).attachments.empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM custom_coa_files WHERE sent_at IS NOT NULL").as_int(), 0);
  flashes(owner);

  r = send(owner, "/orders/ORD-0001/email-coas",
           {{"to", "ada@example.org"}, {"subject", "Lab"}, {"body", "Hi"}, {"attach_pdf", "1"}});
  ASSERT_EQ(r->status, 302);
  const Mail m = read_mail(site.smtp.sessions(2).back().data);
  EXPECT_EQ(m.attachments, (std::vector<std::string>{"L-1 - coa.pdf", "Custom COA - mine.pdf"}));
  EXPECT_EQ(scalar("SELECT group_concat(id || ':' || COALESCE(sent_to, '-')) FROM custom_coa_files").str(),
            "1:ada@example.org,2:-,3:-,4:-");
  const auto got = flashes(owner);
  ASSERT_EQ(got.size(), 2u) << got;
  EXPECT_EQ(got[0][0], "warn");
  const std::string warn = got[0][1].get<std::string>();
  EXPECT_NE(warn.find("L-2 - big.pdf (over the 20 MB limit)"), std::string::npos) << warn;
  EXPECT_NE(warn.find("gone.pdf (file missing)"), std::string::npos) << warn;
  EXPECT_NE(warn.find("Custom COA huge.pdf (over the 20 MB limit)"), std::string::npos) << warn;
  EXPECT_EQ(got[1], flash("ok", "Sent to ada@example.org."));
  EXPECT_EQ(log_of(), "coas:1:ORD-0001;coas:1:ORD-0001");
}

}  // namespace order_emails_test
}  // namespace kr::integration
