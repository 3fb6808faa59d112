// A customer's documents through the real server: the statement page and
// email, COAs by email to a mail server on 127.0.0.1, tax-exempt
// certificates and signed agreements filed, served and deleted, and the
// privacy download and removal.
#include <gtest/gtest.h>
#include <zip.h>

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
namespace customer_documents_test {

namespace t = kr::testing;
namespace fs = std::filesystem;

// The tests compare served bytes with this text and cut ranges from it, so its first eight bytes
// must stay "%PDF-1.4" and it must stay well under 999 bytes.
const std::string PDF = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// One customer with an unpaid order not yet numbered, a paid one and a
// cancelled one; a lot with a published COA on the unpaid order.
void business() {
  // All rows go in through one connection and become visible to the server together at the commit;
  // without it the requests would find no customer.
  auto c = db::connect();
  db::set_meta(*c, "company_name", Value("Northwind Research Supply"));
  // A setting planted so that the statement test can check that it never reaches a page.
  db::set_meta(*c, "woo_settings", Value("{\"key\": \"secret-store-key\"}"));
  // The clock is not pinned here, so both the rows and the expected texts take their dates from
  // clock::today().
  const std::string today = clock::today();
  // The price fixes the money in these tests: two at 60 make 120 an order. The payment of 120
  // therefore settles ORD-0002 in full and leaves ORD-0001 owing 120.
  c->execute("INSERT INTO products (sku, product_name, retail_price) VALUES ('BPC10', 'BPC-157 10mg', 60)");
  c->execute("INSERT INTO lots (lot_id, sku) VALUES ('L-100', 'BPC10')");
  c->execute(
      "INSERT INTO customers (customer_id, name, email, address_line1, city) VALUES ('C-001', 'Jane Q. Public', "
      "'jane@example.org', '1 Elm St', 'Salem')");
  for (const char* o : {"ORD-0001", "ORD-0002", "ORD-0003"})
    c->execute("INSERT INTO orders (order_id, order_date, customer_id, status) VALUES (?, ?, 'C-001', ?)",
               {Value(o), Value(today), Value(std::string(o) == "ORD-0003" ? "Cancelled" : "Pending")});
  for (const char* o : {"ORD-0001", "ORD-0002", "ORD-0003"})
    c->execute("INSERT INTO order_lines (order_id, sku, quantity, lot_id) VALUES (?, 'BPC10', 2, 'L-100')", {Value(o)});
  c->execute("INSERT INTO payments (order_id, date, amount, method) VALUES ('ORD-0002', ?, 120, 'Wire')",
             {Value(today)});
  c->commit();
}

// Fetches a page that must answer 200. If the request itself fails there is no result, so it
// reports -1 and gives back an empty text, which lets the searches that follow fail without a
// crash.
std::string form_of(Browser& b, const std::string& path) {
  auto r = b.get(path);
  EXPECT_TRUE(r && r->status == 200) << path << " " << (r ? r->status : -1);
  return r ? r->body : "";
}

TEST(CustomerDocuments, StatementPageNumbersOnceAndOnlyForEditorsFromThisSite) {
  AppServer s(every_page);
  business();
  Browser owner = browser(s, make_user("owner1", "owner"));
  Browser viewer = browser(s, make_user("viewer1", "read_only"));
  // Reads the number afresh each time, so the test can see at which visit it was given.
  auto number = [] { return scalar("SELECT invoice_number FROM orders WHERE order_id = 'ORD-0001'"); };

  const std::string seen = form_of(viewer, "/customers/C-001/statement");
  EXPECT_NE(seen.find("Open invoices"), std::string::npos);
  // Opening the statement is what gives an open order its invoice number, but a read-only user
  // must be able to look without changing anything.
  EXPECT_TRUE(number().is_none());
  // The header is what a browser sends when a link on another site led here. The owner still gets
  // the page, but a visit started elsewhere must not write a number.
  EXPECT_EQ(owner.get("/customers/C-001/statement", {{"Sec-Fetch-Site", "cross-site"}})->status, 200);
  EXPECT_TRUE(number().is_none());

  // An address spelling the id in lower case numbers the same order.
  const std::string page = form_of(owner, "/customers/c-001/statement?mode=activity");
  const Value first = number();
  ASSERT_TRUE(first.truthy());
  EXPECT_NE(page.find("Full account history"), std::string::npos);
  EXPECT_EQ(page.find("ORD-0003"), std::string::npos) << "a cancelled order is listed nowhere";
  EXPECT_EQ(page.find("secret-store-key"), std::string::npos);
  // A second visit must keep the number, since the customer may already have a statement that
  // shows it.
  form_of(owner, "/customers/C-001/statement");
  EXPECT_EQ(number(), first);
  // Only orders with something left to pay are numbered this way, and ORD-0002 is fully paid.
  EXPECT_TRUE(scalar("SELECT invoice_number FROM orders WHERE order_id = 'ORD-0002'").is_none()) << "paid";
  EXPECT_EQ(owner.get("/customers/C-404/statement")->status, 404);
}

TEST(CustomerDocuments, StatementEmailGoesWithItsPdfAndIsLogged) {
  // The script makes the mail server turn down one address, which gives the test a send that fails
  // after all the form checks have passed.
  t::SmtpScript script;
  script.refuse = {"nobody@example.org"};
  MailSite site(script);
  AppServer& s = site.server;
  business();
  Browser owner = browser(s, make_user("owner1", "owner"));

  // Not set up yet, then the checks in their order.
  auto r = send(owner, "/customers/C-001/email-statement", {{"to", "jane@example.org"}, {"subject", "S"}});
  // The search stops before the apostrophe because the page writes it as an HTML entity, as in the
  // "don&#39;t" further down.
  EXPECT_NE(r->body.find("Email isn"), std::string::npos);
  // The mail account is added only now, so that the post above meets a site without one.
  site.account();
  const std::string page = form_of(owner, "/customers/C-001/email-statement");
  EXPECT_NE(page.find("Your account statement from Northwind Research Supply"), std::string::npos);
  EXPECT_NE(page.find("jane@example.org"), std::string::npos);
  EXPECT_NE(page.find("Preview"), std::string::npos);
  r = send(owner, "/customers/C-001/email-statement", {{"to", ""}, {"subject", "S"}});
  EXPECT_NE(r->body.find("Enter the email address to send it to."), std::string::npos);
  // One good and one bad address: the whole send is refused, and only the bad one is named.
  r = send(owner, "/customers/C-001/email-statement", {{"to", "jane@example.org, not-an-address"}, {"subject", "S"}});
  EXPECT_NE(r->body.find("These don&#39;t look like email addresses: not-an-address"), std::string::npos);
  // A subject of spaces counts as empty.
  r = send(owner, "/customers/C-001/email-statement", {{"to", "jane@example.org"}, {"subject", " "}});
  EXPECT_NE(r->body.find("Enter a subject."), std::string::npos);

  r = send(owner, "/customers/C-001/email-statement",
           {{"to", "jane@example.org"},
            {"cc", "boss@example.org"},
            {"subject", "Your statement"},
            {"body", "Hi Jane,\r\n\r\nHere it is."},
            {"attach_pdf", "1"}});
  ASSERT_EQ(r->status, 302);
  // The message names the copy address as well as the main one, joined in the same way as in the
  // log.
  EXPECT_EQ(flashes(owner),
            nlohmann::ordered_json::array({flash("ok", "Sent to jane@example.org, boss@example.org.")}));
  const Mail m = read_mail(site.smtp.sessions(1).back().data);
  EXPECT_EQ(m.subject, "Your statement");
  // The attachment name is cleaned: the dot of "Jane Q. Public" is gone, leaving "Jane Q Public".
  EXPECT_EQ(m.attachments, std::vector<std::string>{"Statement Jane Q Public " + clock::today() + ".pdf"});
  // The line breaks typed in the form arrive as CRLF and are compared here as plain newlines. The
  // statement's own text follows the typed message.
  EXPECT_NE(m.text.find("Hi Jane,\n\nHere it is.\n\nStatement as of"), std::string::npos) << m.text;
  // Only ORD-0001 counts, 2 x 60 = 120. ORD-0002 is paid and ORD-0003 cancelled, so neither adds
  // to the balance.
  EXPECT_NE(m.text.find("Balance due: $120.00"), std::string::npos) << m.text;

  // A refused send: logged as failed, the reason shown, the page again.
  r = send(owner, "/customers/C-001/email-statement", {{"to", "nobody@example.org"}, {"subject", "Again"}});
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("Not sent: "), std::string::npos);
  // The log has one row for each attempt that reached the mail server, with ok 1 or 0. The posts
  // stopped by the form checks leave no row, so exactly two are expected.
  EXPECT_EQ(scalar("SELECT group_concat(kind || '|' || to_addr || '|' || ok || '|' || customer_id || '|' || sent_by, "
                   "';') FROM email_log")
                .str(),
            "statement|jane@example.org, boss@example.org|1|C-001|owner1;statement|nobody@example.org|0|C-001|owner1");
}

TEST(CustomerDocuments, CoaEmailStampsOnlyTheCustomCoasThatWent) {
  MailSite site;
  AppServer& s = site.server;
  business();
  site.account();
  Browser owner = browser(s, make_user("owner1", "owner"));
  const auto r0 = files::roots();
  // The files are written under the very paths that the rows below give as stored_name. gone.pdf
  // gets a row but no file, to stand for one that has vanished from disk.
  t::write_file(r0->store / "L-100" / "aaaa-coa.pdf", PDF);
  t::write_file(r0->custom_coa / "C-001" / "bbbb-mine.pdf", PDF);
  run("INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, size_bytes, uploaded_at, published) "
      "VALUES ('L-100', 'COA', 'coa.pdf', 'L-100/aaaa-coa.pdf', 'application/pdf', 40, '2026-01-01', 1)");
  run("INSERT INTO custom_coa_files (id, customer_id, filename, stored_name, mime, uploaded_at) VALUES "
      "(1, 'C-001', 'mine.pdf', 'C-001/bbbb-mine.pdf', 'application/pdf', '2026-01-02'), "
      "(2, 'C-001', 'gone.pdf', 'C-001/cccc-gone.pdf', 'application/pdf', '2026-01-01')");

  const std::string page = form_of(owner, "/customers/C-001/email-coas");
  // The page counts three: one published file and two custom COAs. That gone.pdf is missing only
  // shows when the email is built.
  EXPECT_NE(page.find("Attach the COA files (3, with their custom COAs)"), std::string::npos);
  auto r = send(owner, "/customers/C-001/email-coas",
                {{"to", "jane@example.org"}, {"subject", "Your lab results"}, {"body", "Hi"}, {"attach_pdf", "1"}});
  ASSERT_EQ(r->status, 302);
  const Mail m = read_mail(site.smtp.sessions(1).back().data);
  EXPECT_EQ(m.attachments, (std::vector<std::string>{"L-100 - coa.pdf", "Custom COA - mine.pdf"}));
  // Only the file that was attached gets the address. Stamping gone.pdf too would record a
  // delivery that never took place.
  EXPECT_EQ(scalar("SELECT group_concat(id || ':' || COALESCE(sent_to, '-')) FROM custom_coa_files").str(),
            "1:jane@example.org,2:-");
  const auto got = flashes(owner);
  ASSERT_EQ(got.size(), 2u) << got.dump();
  // The warning comes before the success message, and the email still goes with what could be
  // read.
  EXPECT_EQ(got[0][0], "warn");
  EXPECT_NE(got[0][1].get<std::string>().find("gone.pdf"), std::string::npos);
  EXPECT_EQ(got[1], flash("ok", "Sent to jane@example.org."));

  // Nothing published and no custom COA: the warning, no compose page.
  run("INSERT INTO customers (customer_id, name) VALUES ('C-002', 'Bob')");
  // Bob has no orders, so there is nothing to attach and the visit redirects with a warning.
  r = owner.get("/customers/C-002/email-coas");
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(flashes(owner),
            nlohmann::ordered_json::array({flash("warn", "No published COAs for the batches Bob has received yet.")}));
}

TEST(CustomerDocuments, CustomCoasShareThePublishedFilesBudgetAndThoseLeftOutAreNamed) {
  MailSite site;
  AppServer& s = site.server;
  business();
  site.account();
  Browser owner = browser(s, make_user("owner1", "owner"));
  const auto r0 = files::roots();
  // The published COA leaves 1,000 bytes of the 20 MiB: the first custom
  // COA doesn't fit, the smaller one after it does.
  const std::string published = PDF + std::string(20971520 - 1000 - PDF.size(), ' ');
  t::write_file(r0->store / "L-100" / "aaaa-coa.pdf", published);
  // With 1,000 bytes left, this file of more than 2,000 can't go, while the next one is only as
  // long as PDF. If the check stopped at the first file that is too large, small.pdf would be lost
  // as well.
  t::write_file(r0->custom_coa / "C-001" / "bbbb-big.pdf", PDF + std::string(2000, ' '));
  t::write_file(r0->custom_coa / "C-001" / "cccc-small.pdf", PDF);
  // The sizes in the rows equal the bytes written to disk, so the count on the page and the files
  // attached agree whichever of the two is measured.
  run("INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, size_bytes, uploaded_at, published) "
      "VALUES ('L-100', 'COA', 'coa.pdf', 'L-100/aaaa-coa.pdf', 'application/pdf', " +
      std::to_string(published.size()) + ", '2026-01-01', 1)");
  run("INSERT INTO custom_coa_files (id, customer_id, filename, stored_name, mime, size_bytes, uploaded_at) VALUES "
      "(1, 'C-001', 'big.pdf', 'C-001/bbbb-big.pdf', 'application/pdf', " +
      std::to_string(PDF.size() + 2000) + ", '2026-01-02'), (2, 'C-001', 'small.pdf', 'C-001/cccc-small.pdf', " +
      "'application/pdf', " + std::to_string(PDF.size()) + ", '2026-01-01')");

  const std::string page = form_of(owner, "/customers/C-001/email-coas");
  // Two means the published file and small.pdf. The page leaves out what doesn't fit before the
  // email is sent, and names it.
  EXPECT_NE(page.find("Attach the COA files (2, with their custom COAs)"), std::string::npos);
  EXPECT_NE(page.find("Too large to attach with the rest (20 MB in all), so left out: Custom COA - "
                      "big.pdf."),
            std::string::npos);
  // The answer comes once 20 MB have gone through the mail server, which
  // on the sanitized build and a busy machine can take longer than a page.
  owner.client().set_read_timeout(300, 0);
  auto r = send(owner, "/customers/C-001/email-coas",
                {{"to", "jane@example.org"}, {"subject", "Your lab results"}, {"body", "Hi"}, {"attach_pdf", "1"}});
  // A request that timed out has no result, and reading its status would crash, so the test stops
  // here with the reason.
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  ASSERT_EQ(r->status, 302);
  const Mail m = read_mail(site.smtp.sessions(1).back().data);
  EXPECT_EQ(m.attachments, (std::vector<std::string>{"L-100 - coa.pdf", "Custom COA - small.pdf"}));
  // big.pdf stays unstamped, so it can still be seen as not sent.
  EXPECT_EQ(scalar("SELECT group_concat(id || ':' || COALESCE(sent_to, '-')) FROM custom_coa_files").str(),
            "1:-,2:jane@example.org");
  const auto got = flashes(owner);
  ASSERT_EQ(got.size(), 2u) << got.dump();
  EXPECT_EQ(got[0],
            flash("warn", "Custom COAs left out as too large to attach (20 MB in all), not marked as sent: big.pdf."));
  EXPECT_EQ(got[1], flash("ok", "Sent to jane@example.org."));
}

// A multipart post with the form code, the fields, and the files under `field`.
httplib::Result upload(Browser& b, const std::string& path, const std::string& field,
                       const std::vector<std::pair<std::string, std::string>>& files,
                       const httplib::Params& fields = {}) {
  // The boundary must not occur in any field or file, or the body would be cut at that point.
  const std::string boundary = "kr-test-boundary";
  std::string body;
  // A part without a file name is a plain field. An empty name still writes filename="", which is
  // what a browser sends for a file input left blank, so the two cases have to stay apart.
  auto part = [&](const std::string& name, const std::string& value, const std::optional<std::string>& filename) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (filename) body += "; filename=\"" + *filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + value + "\r\n";
  };
  part("csrf_token", CODE, std::nullopt);
  for (const auto& [k, v] : fields) part(k, v, std::nullopt);
  for (const auto& [name, bytes] : files) part(field, bytes, name);
  body += "--" + boundary + "--\r\n";
  return b.post_body(path, body, "multipart/form-data; boundary=" + boundary);
}

TEST(CustomerDocuments, TaxCertificatesAreFiledServedAndDeleted) {
  AppServer s(every_page);
  business();
  // Points the file store into the data folder of this server for as long as the object lives. The
  // files::roots() calls below rely on it, so it must stay in scope until the end of the test.
  files::UseRoots roots(files::Roots::in_data_folder(s.data().data()));
  run("INSERT INTO customers (customer_id, name) VALUES ('C-002', 'Bob')");
  Browser owner = browser(s, make_user("owner1", "owner"));
  // Four files in one post: one good, one of a refused type, one with the same bytes under another
  // name, and a blank one. The blank one is skipped without a message, and a bad file doesn't stop
  // the good one.
  auto r = upload(owner, "/customers/C-001/tax-certificates", "certificate",
                  {{"cert.pdf", PDF}, {"form.docx", "PK\x03\x04"}, {"again.pdf", PDF}, {"", ""}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(flashes(owner),
            nlohmann::ordered_json::array(
                {flash("error",
                       "Certificate not added: form.docx: Add the certificate as a PDF, or a photo or scan of it (PNG, "
                       "JPG, WebP, GIF)."),
                 flash("error", "Certificate not added: again.pdf is already on file."),
                 flash("ok", "Added 1 tax-exempt certificate.")}));
  const fs::path folder = files::roots()->tax_cert / "C-001";
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no stray file";
  const int64_t id = scalar("SELECT id FROM tax_certificates").as_int();
  const std::string url = "/customers/C-001/tax-certificates/" + std::to_string(id);

  auto got = owner.get(url);
  ASSERT_EQ(got->status, 200);
  EXPECT_EQ(got->body, PDF);
  EXPECT_EQ(got->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(got->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(got->get_header_value("Content-Security-Policy"), "default-src 'none'; img-src 'self'; object-src 'self'");
  // The served name is built from the customer and the certificate id, not from the uploaded
  // "cert.pdf".
  const std::string name = "C-001-tax-certificate-" + std::to_string(id) + ".pdf";
  EXPECT_EQ(got->get_header_value("Content-Disposition"),
            "inline; filename=\"" + name + "\"; filename*=UTF-8''" + name);
  EXPECT_EQ(owner.get(url + "?download=1")->get_header_value("Content-Disposition"),
            "attachment; filename=\"" + name + "\"; filename*=UTF-8''" + name);
  EXPECT_EQ(owner.get(url, {{"If-None-Match", got->get_header_value("ETag")}})->status, 304);
  auto part = owner.get(url, {{"Range", "bytes=0-7"}});
  // Both ends of a range count, so 0-7 is eight bytes. A range that starts beyond the end gets 416
  // instead.
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "%PDF-1.4");
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 0-7/" + std::to_string(PDF.size()));
  EXPECT_EQ(owner.get(url, {{"Range", "bytes=999-"}})->status, 416);
  // The certificate exists but belongs to C-001, so the address of another customer must not reach
  // it.
  EXPECT_EQ(owner.get("/customers/C-002/tax-certificates/" + std::to_string(id))->status, 404);

  r = send(owner, url + "/delete");
  ASSERT_EQ(r->status, 302);
  EXPECT_FALSE(fs::exists(folder)) << "the last file goes with its folder";
  EXPECT_TRUE(scalar("SELECT id FROM tax_certificates").is_none());
}

TEST(CustomerDocuments, AgreementsKeepTheirDateRulesAndCopies) {
  AppServer s(every_page);
  business();
  files::UseRoots roots(files::Roots::in_data_folder(s.data().data()));
  Browser owner = browser(s, make_user("owner1", "owner"));
  // A copy of a refused type is reported by name, but the agreement is still recorded with the
  // copy that is accepted.
  auto r = upload(owner, "/customers/C-001/agreements", "signed_copy", {{"photo.heic", "x"}, {"signed.pdf", PDF}},
                  {{"accepted_date", ""}, {"method", ""}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(flashes(owner),
            nlohmann::ordered_json::array(
                {flash("error",
                       "Signed copy not added: photo.heic: iPhone HEIC photos can't be shown in a browser. Save it as "
                       "a PDF or a screenshot instead."),
                 flash("ok", "Research-use agreement recorded for Jane Q. Public with its signed copy.")}));
  // Blank fields get defaults: today for the date and "Other" for the method.
  EXPECT_EQ(scalar("SELECT accepted_date || '|' || method FROM ruo_agreements").str(), clock::today() + "|Other");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ruo_files").as_int(), 1);

  send(owner, "/customers/C-001/agreements", {{"accepted_date", "24/09/2026"}});
  EXPECT_EQ(flashes(owner),
            nlohmann::ordered_json::array({flash("error", "Enter the date accepted as a date, e.g. 2026-09-24.")}));
  // The date without dashes gets a refusal of its own, starting "Not saved: ", and the count below
  // shows that neither bad date added a row.
  send(owner, "/customers/C-001/agreements", {{"accepted_date", "20260924"}});
  const auto f = flashes(owner);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0][1].get<std::string>().starts_with("Not saved: ")) << f.dump();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ruo_agreements").as_int(), 1);

  const int64_t rid = scalar("SELECT id FROM ruo_agreements").as_int();
  const fs::path folder = files::roots()->ruo / "C-001";
  EXPECT_TRUE(fs::exists(folder));
  send(owner, "/agreements/" + std::to_string(rid) + "/delete");
  // Deleting the agreement also deletes its signed copy and, as that was the customer's last, the
  // folder.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ruo_agreements").as_int(), 0);
}

TEST(CustomerDocuments, PrivacyRemovalAndExport) {
  AppServer s(every_page);
  business();
  files::UseRoots roots(files::Roots::in_data_folder(s.data().data()));
  Browser owner = browser(s, make_user("owner1", "owner"));
  // This certificate supplies the third entry of the zip below and the folder that the removal has
  // to delete.
  upload(owner, "/customers/C-001/tax-certificates", "certificate", {{"cert.pdf", PDF}});
  flashes(owner);
  const fs::path folder = files::roots()->tax_cert / "C-001";
  ASSERT_TRUE(fs::exists(folder));

  // The export: a zip libzip reads back, and one activity row.
  auto r = owner.get("/customers/C-001/export");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
  EXPECT_NE(
      r->get_header_value("Content-Disposition").find("Jane Q. Public - customer data " + clock::today() + ".zip"),
      std::string::npos);
  zip_error_t err;
  // libzip reads from the response body without copying it, and the 0 tells it not to free that
  // memory, so the response must stay alive and unchanged until zip_close.
  zip_source_t* src = zip_source_buffer_create(r->body.data(), r->body.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  ASSERT_TRUE(z);
  std::vector<std::string> names;
  // The names returned belong to the archive, so they are copied into strings before it is closed.
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names.push_back(zip_get_name(z, i, 0));
  zip_close(z);
  EXPECT_EQ(names[0], "README.txt");
  EXPECT_EQ(names[1], "customer data.xlsx");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_TRUE(names[2].starts_with("files/Tax certificates/")) << names[2];
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_log WHERE action = 'Downloaded everything about a customer' AND "
                   "target = 'C-001'")
                .as_int(),
            1);

  // A wrong confirmation removes nothing and takes no snapshot.
  const fs::path backups = s.data().data() / "backups";
  // Counts the .db files directly in the backups folder. The folder may not exist until a first
  // snapshot is taken, and that counts as zero.
  auto snapshots = [&] {
    int n = 0;
    if (fs::exists(backups))
      for (const auto& e : fs::directory_iterator(backups)) n += e.path().extension() == ".db";
    return n;
  };
  const int before = snapshots();
  // The confirmation must be the number of this customer; another one in the right form is refused
  // just the same.
  send(owner, "/customers/C-001/remove-details", {{"confirm", "C-002"}});
  EXPECT_EQ(flashes(owner), nlohmann::ordered_json::array({flash(
                                "error", "Nothing removed: type the customer number (C-001) in the box to confirm.")}));
  EXPECT_EQ(snapshots(), before);
  EXPECT_EQ(scalar("SELECT name FROM customers WHERE customer_id = 'C-001'").str(), "Jane Q. Public");

  // Spaces around the number and lower case are accepted, so "  c-001 " confirms C-001.
  send(owner, "/customers/C-001/remove-details", {{"confirm", "  c-001 "}});
  EXPECT_EQ(flashes(owner), nlohmann::ordered_json::array({flash(
                                "ok",
                                "Personal details removed for C-001. Their 3 orders and the money stay. A backup was "
                                "taken first.")}));
  // Exactly one snapshot is added, which is what the "backup was taken first" message promises.
  EXPECT_EQ(snapshots(), before + 1);
  // The COALESCE is needed because joining a NULL email would turn the whole text into NULL. The
  // name is replaced by one made from the customer number, so the orders still have something to
  // show.
  EXPECT_EQ(scalar("SELECT name || '|' || COALESCE(email, '-') || '|' || (removed_at IS NOT NULL) FROM customers "
                   "WHERE customer_id = 'C-001'")
                .str(),
            "Removed customer C-001|-|1");
  // The cancelled order is kept too, which is why the message says 3. The payment stays as well,
  // so the accounts still add up.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE customer_id = 'C-001'").as_int(), 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payments").as_int(), 1);
  // The removal reaches beyond the database: the uploaded certificate goes with its folder.
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace customer_documents_test
}  // namespace kr::integration
