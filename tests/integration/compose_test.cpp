// The compose page of the document emails through the real server, with
// sign-in off, a mail server on 127.0.0.1 and a real logo in the branding
// folder: what the page shows and writes, the message that goes, the
// refusals, the partial refusal, a form sent twice, and the logo's
// absences.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "as_person.h"
#include "core/clock.h"
#include "files/files.h"
#include "mail_box.h"
#include "site/effects.h"
#include "support/fake_smtp.h"
#include "support/images.h"
#include "support/mime_walk.h"
#include "support/testing.h"

namespace kr::integration {
namespace compose_test {

namespace t = kr::testing;
namespace fs = std::filesystem;

// C-1 Ada Lovelace with ORD-0001 (two lines, $150, $40 paid) and ORD-0002.
void business() {
  // The rows are picked to give amounts that can be checked by hand. The orders start without an
  // invoice number, because giving one out is part of what the compose page does on its first
  // opening.
  auto c = db::connect();
  db::set_meta(*c, "company_name", Value("Northwind Research Supply"));
  c->execute(
      "INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 60), ('Y', 'Product Y', 30)");
  c->execute(
      "INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('L-1', 'X', 10, 'Available'), "
      "('L-2', 'Y', 10, 'Available')");
  // The stray spaces matter: the wording must still greet plain "Ada", while the customer pages
  // show the name with its spaces kept.
  c->execute("INSERT INTO customers (customer_id, name, email) VALUES ('C-1', '  Ada   Lovelace ', 'ada@example.org')");
  // ORD-0002 gets no lines and no payment. It belongs to the same customer, so a history that went
  // by customer instead of by order would show its emails too.
  c->execute(
      "INSERT INTO orders (order_id, order_date, customer_id, status) VALUES ('ORD-0001', '2026-03-02', 'C-1', "
      "'Pending'), ('ORD-0002', '2026-03-03', 'C-1', 'Pending')");
  // Two of X at 60 make $120 and one of Y at 30 makes $30, so the total is $150. The $40 payment
  // below leaves $110 due, the figures the subject, body and summary checks look for.
  c->execute(
      "INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity) VALUES (1, 'ORD-0001', 1, 'X', 'L-1', 2), "
      "(2, 'ORD-0001', 2, 'Y', 'L-2', 1)");
  c->execute("INSERT INTO payments (order_id, date, amount, method) VALUES ('ORD-0001', '2026-03-02', 40, 'Wire')");
  // Uncommitted rows can't be seen from another connection, so this has to come before the first
  // request.
  c->commit();
}

// The server, its business, a logo in the branding folder and the owner's
// browser with sign-in off.
struct Shop {
  // Declaration order counts here: s refers into site, and owner is built from s, so site must
  // stay first. The constructor's body runs after all of them exist.
  MailSite site;
  AppServer& s = site.server;
  Browser owner{s};
  std::string png = t::make_png({8, 4, 8, 6, false, t::logo_pixels(8, 4)});
  explicit Shop(t::SmtpScript script = {}) : site(std::move(script)) {
    business();
    // Creates the folder if it isn't there and does nothing if it is; writing the logo needs it.
    fs::create_directories(files::roots()->branding);
    t::write_file(files::roots()->branding / "logo.png", png);
    // The version set here is the 7 in the preview's logo address, /branding/logo?v=7.
    run("INSERT OR REPLACE INTO meta (k, v) VALUES ('logo_file', 'logo.png'), ('logo_mime', 'image/png'), "
        "('logo_ver', '7')");
    // The session holds a form token and names no person, which is why sent_by stays NULL in the
    // log. It is signed with the app's own signer so the server accepts the cookie.
    Map session{{"csrf", CODE}};
    owner.set_cookie(web::encode_session(s.app().signer(), session));
  }
  // Uses EXPECT, since ASSERT can't be used in a function that returns a value. With no response
  // it returns an empty string, so the caller goes on without touching a null result, and the test
  // is already marked as failed.
  std::string page(const std::string& path) {
    auto r = owner.get(path);
    EXPECT_TRUE(r && r->status == 200) << path;
    return r ? r->body : "";
  }
};

int64_t count(const std::string& sql) { return scalar(sql).as_int(); }

// The first value of the hidden field `name` in a page.
std::string field_in(const std::string& html, const std::string& name) {
  // Matches only when value directly follows name in the tag, so a change in the order of the
  // attributes makes this return an empty string.
  const size_t at = html.find("name=\"" + name + "\" value=\"");
  if (at == std::string::npos) return "";
  // The 15 is the fixed text around the name: 6 characters of name=" and 9 of " value=". For
  // "once" the value starts 4 + 15 = 19 characters after the match.
  const size_t from = at + name.size() + 15;
  return html.substr(from, html.find('"', from) - from);
}

// The compose page's preview, to the end of the page.
std::string preview_of(const std::string& page) {
  const size_t at = page.find("id=\"preview\"");
  // Without a preview the result is empty, so a search in it finds nothing instead of matching
  // other parts of the page.
  return at == std::string::npos ? std::string() : page.substr(at);
}

// The parts of a message, depth first.
void each_part(const t::MimePart& p, const std::function<void(const t::MimePart&)>& f) {
  // The container is visited before its children, so f also sees the multipart nodes and has to
  // pick by type.
  f(p);
  for (const auto& q : p.parts) each_part(q, f);
}

// Opens the page once to let the invoice number be given out, takes a snapshot, and opens it again
// to compare. It then follows the logo's address and changes the settings to see the page follow
// them.
TEST(Compose, TheInvoicePageIsFilledFromTheWordingAndWritesNothing) {
  Shop shop;
  // Without a mail account a send is refused as not set up, and there would be no sending address
  // to show.
  shop.site.account();
  // Odd numbers are invoice emails and even ones tracking emails, so the history has to mix kinds.
  // All share one sent_at, so the time alone can't put them in order. Of the twelve, the ten
  // newest are 12 down to 3.
  for (int i = 1; i <= 12; ++i)
    run("INSERT INTO email_log (sent_at, kind, order_id, to_addr, subject, ok) VALUES ('2026-03-01T10:00:00', ?, "
        "'ORD-0001', 'ada@example.org', ?, 1)",
        {Value(i % 2 ? "invoice" : "tracking"), Value("Old email " + std::to_string(i))});
  run("INSERT INTO email_log (sent_at, kind, order_id, to_addr, subject, ok) VALUES ('2026-03-01T10:00:00', "
      "'invoice', 'ORD-0002', 'ada@example.org', 'Other order', 1)");
  // The first opening numbers the invoice (and runs the day's first-page
  // jobs); opening it again writes nothing.
  shop.page("/orders/ORD-0001/email");
  // Joins the whole meta table into one string, so a setting added, removed or changed by the
  // second opening shows up as a difference.
  const std::string before = scalar("SELECT group_concat(k || '=' || v) FROM meta").str();
  const int64_t logged = count("SELECT COUNT(*) FROM email_log");

  std::string page = shop.page("/orders/ORD-0001/email");
  // Read from the database after the opening that assigned it, so the test doesn't depend on how
  // invoice numbers are formed.
  const std::string inv = scalar("SELECT invoice_number FROM orders WHERE order_id = 'ORD-0001'").str();
  EXPECT_NE(page.find("value=\"Your invoice " + inv + " from Northwind Research Supply\""), std::string::npos);
  EXPECT_NE(page.find("Hi Ada,\n\nHere is your invoice " + inv +
                      " for order ORD-0001. The total is $150.00, with $110.00 still due."),
            std::string::npos);
  EXPECT_NE(page.find("id=\"f-to\" name=\"to\" value=\"ada@example.org\""), std::string::npos) << page;
  EXPECT_NE(page.find("id=\"f-cc\" name=\"cc\" value=\"\""), std::string::npos);
  EXPECT_NE(page.find("name=\"attach_pdf\" value=\"1\" checked"), std::string::npos);
  EXPECT_NE(preview_of(page).find("<img src=\"/branding/logo?v=7\""), std::string::npos)
      << "the preview's logo by address";
  // Searches the whole page, so an image written inline anywhere in it would fail, not just one in
  // the preview.
  EXPECT_EQ(page.find("data:image"), std::string::npos);
  EXPECT_LT(page.find("Hi Ada,"), page.find("Product X")) << "the message above the invoice";
  EXPECT_NE(page.find("shop@example.com"), std::string::npos) << "the account it goes out from";
  // The order's last ten emails of every kind, newest first.
  EXPECT_NE(page.find("Old email 12"), std::string::npos);
  EXPECT_LT(page.find("Old email 12"), page.find("Old email 11"));
  // The tenth and last row that fits; number 2 is the first to fall off.
  EXPECT_NE(page.find("Old email 3"), std::string::npos);
  EXPECT_EQ(page.find("Old email 2<"), std::string::npos);
  EXPECT_EQ(page.find("Other order"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM email_log"), logged);
  EXPECT_EQ(scalar("SELECT group_concat(k || '=' || v) FROM meta").str(), before) << "opening writes nothing";

  // The logo the preview names answers with the image.
  auto logo = shop.owner.get("/branding/logo?v=7");
  ASSERT_EQ(logo->status, 200);
  EXPECT_EQ(logo->body, shop.png);
  EXPECT_EQ(logo->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(logo->get_header_value("X-Content-Type-Options"), "nosniff");
  // A day, in seconds. The address in the preview carries logo_ver, so a new version is a new
  // address and isn't answered from the cached copy.
  EXPECT_EQ(logo->get_header_value("Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(shop.owner.get("/branding/logo?store=1")->status, 404) << "no store has a logo of its own";

  // Changed wording, and the PDF off by default.
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('email_templates', ?), ('invoice_pdf', '0')",
      {Value(R"({"invoice_subject": "{first_name}, your {doc} is ready"})")});
  // Only the invoice subject is overridden: {first_name} becomes Ada and {doc} becomes invoice.
  page = shop.page("/orders/ORD-0001/email");
  EXPECT_NE(page.find("value=\"Ada, your invoice is ready\""), std::string::npos);
  EXPECT_EQ(page.find("name=\"attach_pdf\" value=\"1\" checked"), std::string::npos);
  // The setting changes only the tick; the box itself stays, so the PDF can still be chosen for
  // one email.
  EXPECT_NE(page.find("name=\"attach_pdf\""), std::string::npos);
}

// Follows one send from the form to the message on the wire, the log row and the person's notice,
// then repeats it with the same token, and last sends without the PDF.
TEST(Compose, ASendCarriesTheDocumentTheLogoAndTheSummaryAndIsLoggedOnce) {
  Shop shop;
  shop.site.account();
  // Opened before the send because the hidden once value comes from this page; both the first send
  // and its repeat use it.
  const std::string page = shop.page("/orders/ORD-0001/email");
  const std::string inv = scalar("SELECT invoice_number FROM orders WHERE order_id = 'ORD-0001'").str();
  // The cc holds two addresses split by a semicolon, the body has the CRLF line ends a browser
  // posts, and its markup lets the escaping be checked.
  auto r = send(shop.owner, "/orders/ORD-0001/email",
                {{"to", "ada@example.org"},
                 {"cc", "boss@example.org; books@example.org"},
                 {"subject", "Changed subject"},
                 {"body", "Hello Ada,\r\n\r\n<b>Thanks</b>\r\n"},
                 {"attach_pdf", "1"},
                 {"once", field_in(page, "once")}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001");
  // To and cc are reported as one list. Reading the notices also takes them away, which is why the
  // later check finds just the new one.
  EXPECT_EQ(flashes(shop.owner), nlohmann::ordered_json::array(
                                     {flash("ok", "Sent to ada@example.org, boss@example.org, books@example.org.")}));

  const t::MimePart m = t::parse_mime(shop.site.smtp.first().data);
  // From the inside out: related ties the HTML to its logo, alternative offers that or the plain
  // text, and mixed adds the PDF beside them.
  EXPECT_EQ(
      m.tree(),
      "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png)),application/pdf)");
  std::string text, html, image_id, image;
  each_part(m, [&](const t::MimePart& p) {
    if (p.type() == "text/plain") text = p.body;
    if (p.type() == "text/html") html = p.body;
    if (p.type() == "image/png") {
      image_id = p.header("Content-ID");
      image = p.body;
    }
  });
  // The line ends become plain LF, the trailing one gives way to a single blank line before the
  // summary, and the markup stays as typed since this part isn't HTML. The balance is 150 - 40 =
  // 110.
  EXPECT_EQ(text,
            "Hello Ada,\n\n<b>Thanks</b>\n\nInvoice ORD-0001 (Mar 2, 2026)\n  2 x Product X  $120.00\n"
            "  1 x Product Y  $30.00\nTotal: $150.00\nBalance due: $110.00\n"
            "For Research Use Only. Not for human consumption.");
  const std::string head = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0\">";
  EXPECT_TRUE(html.starts_with(head)) << html.substr(0, 120);
  EXPECT_TRUE(html.ends_with("</body></html>"));
  // This must name the same id as the image part's Content-ID below, there in angle brackets, or a
  // mail program can't pair the two.
  EXPECT_NE(html.find("src=\"cid:logo@kestrum\""), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;Thanks&lt;/b&gt;"), std::string::npos) << "the typed message escaped";
  EXPECT_NE(html.find("Hello Ada,</p>"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("http"), std::string::npos) << "no outside resource";
  EXPECT_EQ(image_id, "<logo@kestrum>");
  EXPECT_EQ(image, shop.png);
  // A second row would appear after a comma, so this also proves there is just one. The COALESCEs
  // are needed because joining a NULL makes the whole row NULL, and group_concat leaves NULLs out.
  EXPECT_EQ(scalar("SELECT group_concat(kind || '|' || order_id || '|' || customer_id || '|' || to_addr || '|' || "
                   "subject || '|' || ok || '|' || COALESCE(sent_by, '-') || '|' || COALESCE(error, '-')) "
                   "FROM email_log")
                .str(),
            "invoice|ORD-0001|C-1|ada@example.org, boss@example.org, books@example.org|Changed subject|1|-|-");
  // Only the shipped email stamps the order; an invoice email must leave the stamp alone.
  EXPECT_TRUE(scalar("SELECT tracking_emailed_at FROM orders WHERE order_id = 'ORD-0001'").is_none());

  // The same form sent again (a double click): nothing goes, nothing is logged.
  r = send(shop.owner, "/orders/ORD-0001/email",
           {{"to", "ada@example.org"}, {"subject", "Changed subject"}, {"once", field_in(page, "once")}});
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(flashes(shop.owner), nlohmann::ordered_json::array({flash("ok", site::ALREADY_DONE_TEXT)}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM email_log"), 1);
  EXPECT_EQ(shop.site.smtp.sessions(1).size(), 1u);

  // Unticked: no PDF.
  r = send(shop.owner, "/orders/ORD-0001/email", {{"to", "ada@example.org"}, {"subject", "No PDF"}});
  // With no PDF the outer multipart/mixed goes as well.
  EXPECT_EQ(t::parse_mime(shop.site.smtp.sessions(2).back().data).tree(),
            "multipart/alternative(text/plain,multipart/related(text/html,image/png))");
}

// Goes from refusals made before the mail server is contacted, which leave no log row, to refusals
// by the server and a failed connection, which do.
TEST(Compose, RefusalsAndFailuresKeepWhatWasTyped) {
  t::SmtpScript script;
  // Set before the Shop is built, because the script is handed to the mail server in its
  // constructor.
  script.refuse = {"nobody@example.org", "gone@example.org"};
  Shop shop(script);
  struct Case {
    const char* to;
    const char* cc;
    const char* subject;
    std::string message;
  };
  // Not set up first, whatever else is wrong.
  auto r = send(shop.owner, "/orders/ORD-0001/email", {{"to", "x"}, {"subject", ""}});
  EXPECT_NE(r->body.find("Email isn&#39;t set up yet: Settings → Email."), std::string::npos);
  shop.site.account();
  // Separators alone count as no address. In the second case a space splits the to field, bad
  // entries from to and cc are listed together, and the empty subject isn't mentioned because
  // addresses are checked first. A subject of spaces counts as empty.
  const Case cases[] = {
      {" ;, ", "", "S", "Enter the email address to send it to."},
      {"ada@example.org bad-one", "also-bad", "", "These don&#39;t look like email addresses: bad-one, also-bad"},
      {"ada@example.org", "", "  ", "Enter a subject."},
  };
  for (const auto& c : cases) {
    r = send(shop.owner, "/orders/ORD-0001/email",
             {{"to", c.to}, {"cc", c.cc}, {"subject", c.subject}, {"body", "Typed text"}});
    // A refusal answers 200 with the form filled in again; only a send that counts as sent
    // redirects.
    ASSERT_EQ(r->status, 200) << c.message;
    EXPECT_NE(r->body.find(c.message), std::string::npos) << c.message;
    EXPECT_NE(r->body.find("Typed text</textarea>"), std::string::npos) << c.message;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM email_log"), 0);
  EXPECT_TRUE(shop.site.smtp.sessions(0).empty());

  // Every address refused: not sent, one failed row, the form again.
  r = send(shop.owner, "/orders/ORD-0001/email",
           {{"to", "nobody@example.org"}, {"cc", "gone@example.org"}, {"subject", "S1"}, {"body", "Kept"}});
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("Not sent: The server refused the address it was sent to: nobody@example.org"),
            std::string::npos);
  EXPECT_NE(r->body.find("Kept</textarea>"), std::string::npos);

  // Some refused: it counts as sent, and the refused ones are named.
  r = send(shop.owner, "/orders/ORD-0001/email",
           {{"to", "ada@example.org, nobody@example.org"}, {"cc", "gone@example.org"}, {"subject", "S2"}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(flashes(shop.owner),
            nlohmann::ordered_json::array(
                {flash("warn",
                       "Sent to ada@example.org. The mail server refused nobody@example.org, gone@example.org, so it "
                       "didn't go there.")}));
  // A partial refusal has ok = 1 together with an error text, so ok alone doesn't mean that
  // everyone got it. A full delivery is ok = 1 with error NULL.
  EXPECT_EQ(
      scalar("SELECT group_concat(subject || '|' || to_addr || '|' || ok || '|' || error, ';') FROM email_log").str(),
      "S1|nobody@example.org, gone@example.org|0|The server refused the address it was sent to: "
      "nobody@example.org;"
      "S2|ada@example.org, nobody@example.org, gone@example.org|1|Refused by the mail server: "
      "nobody@example.org, gone@example.org");

  // No server at all.
  mail_account(1);
  r = send(shop.owner, "/orders/ORD-0001/email", {{"to", "ada@example.org"}, {"subject", "S3"}});
  // The search stops before the apostrophe, which the page writes as &#39;.
  EXPECT_NE(r->body.find("Not sent: Couldn"), std::string::npos);
  // S1 and S3; the partly refused S2 is not counted as failed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM email_log WHERE ok = 0"), 2);
}

// Takes the logo away in three ways and expects the same result each time: the email goes without
// an image part, and no error is logged.
TEST(Compose, WithoutALogoTheEmailStillGoes) {
  Shop shop;
  shop.site.account();
  // Sends the same small form and returns the newest message parsed; n is the number of the send,
  // counted from 1. The form carries no once value, so repeats aren't held back as duplicates.
  auto sent_html = [&](size_t n) {
    auto r = send(shop.owner, "/orders/ORD-0001/email", {{"to", "ada@example.org"}, {"subject", "S"}});
    EXPECT_EQ(r->status, 302);
    flashes(shop.owner);
    return t::parse_mime(shop.site.smtp.sessions(n).back().data);
  };
  // Switched off for emails; then the file gone; then a name leading out.
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('logo_on_emails', '0')");
  // The one setting governs both the preview and the message. Without an image the related wrapper
  // goes too, leaving text and HTML side by side.
  EXPECT_EQ(preview_of(shop.page("/orders/ORD-0001/email")).find("<img"), std::string::npos);
  EXPECT_EQ(sent_html(1).tree(), "multipart/alternative(text/plain,text/html)");
  // Puts the logo back in use, so the next case can only lose it through the missing file.
  run("DELETE FROM meta WHERE k = 'logo_on_emails'");
  EXPECT_EQ(shop.owner.get("/branding/logo")->status, 200);

  // The settings still name logo.png; only the file is gone.
  fs::remove(files::roots()->branding / "logo.png");
  EXPECT_EQ(sent_html(2).tree(), "multipart/alternative(text/plain,text/html)");
  EXPECT_EQ(shop.owner.get("/branding/logo")->status, 404);

  // A real image one folder above branding, so the 404 must come from the name leading out of the
  // folder and not from a missing file.
  t::write_file(files::roots()->branding.parent_path() / "outside.png", shop.png);
  run("UPDATE meta SET v = '../outside.png' WHERE k = 'logo_file'");
  EXPECT_EQ(sent_html(3).tree(), "multipart/alternative(text/plain,text/html)");
  EXPECT_EQ(shop.owner.get("/branding/logo")->status, 404);
  EXPECT_EQ(count("SELECT COUNT(*) FROM email_log WHERE ok = 1 AND error IS NULL"), 3);
}

// Sends the other kind of order email, which has no preview, logo or summary, and checks the time
// it writes to the order.
TEST(Compose, TheShippedEmailIsPlainTextAndStampsThePinnedTime) {
  Shop shop;
  shop.site.account();
  run("UPDATE orders SET status = 'Shipped', ship_date = '2026-03-04', carrier = 'UPS', tracking_number = '1Z9' "
      "WHERE order_id = 'ORD-0001'");
  // Pinned a little ahead, at a moment the session is still fresh.
  const std::time_t at = std::time(nullptr) + 3600;
  std::tm tm{};
  // The expected stamp is in local time with no zone, the form the column is compared in.
  localtime_r(&at, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  // Stays in force to the end of the test, so the page and the send both run at the pinned time.
  clock::Pin pin(std::chrono::system_clock::from_time_t(at));
  const std::string page = shop.page("/orders/ORD-0001/email-tracking");
  EXPECT_EQ(page.find("id=\"preview\""), std::string::npos);
  EXPECT_NE(page.find("open it in your own email program"), std::string::npos);
  auto r = send(shop.owner, "/orders/ORD-0001/email-tracking",
                {{"to", "ada@example.org"}, {"subject", "Shipped"}, {"body", "On its way\r\nTracking 1Z9"}});
  ASSERT_EQ(r->status, 302) << r->body;
  const t::MimePart m = t::parse_mime(shop.site.smtp.first().data);
  // A bare text part with no multipart around it; the body is only what was typed, with CRLF
  // turned into LF.
  EXPECT_EQ(m.type(), "text/plain");
  EXPECT_EQ(m.body, "On its way\nTracking 1Z9");
  EXPECT_EQ(scalar("SELECT tracking_emailed_at FROM orders WHERE order_id = 'ORD-0001'").str(), stamp);
}

// The history here goes by customer and by kind: statement emails show on both customer pages, COA
// emails on neither.
TEST(Compose, TheCustomerPagesShowTheStatementEmailsAsHistory) {
  Shop shop;
  shop.site.account();
  const std::string fresh = shop.page("/customers/C-1/email-statement");
  EXPECT_EQ(fresh.find("id=\"history\""), std::string::npos) << "never sent: no history";
  EXPECT_NE(preview_of(fresh).find("<img src=\"/branding/logo?v=7\""), std::string::npos);
  EXPECT_NE(fresh.find(">  Ada   Lovelace </a>"), std::string::npos) << "the way back names the customer";
  // These rows have a customer and no order, and differ in kind, so only the kind can decide which
  // one is shown.
  run("INSERT INTO email_log (sent_at, kind, customer_id, to_addr, subject, ok) VALUES "
      "('2026-03-01T10:00:00', 'statement', 'C-1', 'ada@example.org', 'Statement one', 1), "
      "('2026-03-01T10:00:00', 'coas', 'C-1', 'ada@example.org', 'Lab results one', 1)");
  const std::string statement = shop.page("/customers/C-1/email-statement");
  EXPECT_NE(statement.find("Statement one"), std::string::npos);
  EXPECT_EQ(statement.find("Lab results one"), std::string::npos);

  // The COA page: ticked, labelled by its caller, no preview, the same history.
  run("INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, size_bytes, uploaded_at, published) "
      "VALUES ('L-1', 'COA', 'coa.pdf', 'L-1/aaaa-coa.pdf', 'application/pdf', 40, '2026-01-01', 1)");
  // The published file belongs to lot L-1, which ORD-0001 took, so the page offers one COA file:
  // the (1) in the label.
  run("UPDATE orders SET status = 'Shipped', ship_date = '2026-03-04' WHERE order_id = 'ORD-0001'");
  const std::string coas = shop.page("/customers/C-1/email-coas");
  EXPECT_NE(coas.find("value=\"1\" checked> Attach the COA files (1)"), std::string::npos) << coas;
  EXPECT_EQ(coas.find("id=\"preview\""), std::string::npos);
  EXPECT_NE(coas.find("Statement one"), std::string::npos);
  EXPECT_EQ(coas.find("Lab results one"), std::string::npos);
}

}  // namespace compose_test
}  // namespace kr::integration
