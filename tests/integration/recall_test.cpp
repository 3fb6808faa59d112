// Batch recalls through the real server: the batch worked out from a split
// lot or either half of a split shipment, the people grouped per customer
// and split into those to email, to call and to hold, the spreadsheet read
// back by openpyxl, and the notices sent through a mail server on
// 127.0.0.1, recorded one try at a time.
#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "core/clock.h"
#include "mail_box.h"
#include "pages/inventory/routes.h"
#include "support/testing.h"

namespace kr::integration {
namespace recall_test {

using nlohmann::ordered_json;

// The values of the recall page that the tests look up by name in the JSON.
const char* SHOWN[] = {"lot", "shares", "rows", "people", "unsent", "to_email", "to_call", "failed", "subject", "body"};

// For tests that check the page's values rather than its HTML.
void json_pages(web::App& app) {
  every_page(app);
  draw_as_json(app, std::vector<std::string>(std::begin(SHOWN), std::end(SHOWN)));
}

// Lot B1 of P (split into B1-S7 for a sales person), the business half
// H-B of a split shipment whose other half is H-P; customers Ana (two
// addresses in a box with display names), Bo (a phone number only) and
// Cy (not sent yet); a cancelled order, a settlement order and an own sale.
void batch() {
  run("INSERT INTO products (sku, product_name, product_type) VALUES ('P', 'Peptide', 'Vial')");
  // OTHER has the same product but no tie to B1, so it must not appear among the shares: a batch
  // goes by lot, not by product.
  run("INSERT INTO lots (lot_id, sku, vials_received, parent_lot_id) VALUES ('B1', 'P', 50, NULL), "
      "('B1-S7', 'P', 5, 'B1'), ('H-B', 'P', 5, NULL), ('H-P', 'P', 5, NULL), ('OTHER', 'P', 5, NULL)");
  // This row is all that joins H-B and H-P; neither names the other as its parent.
  run("INSERT INTO inbound_lines (id, shipment_id, business_lot, person_lot) VALUES (1, 1, 'H-B', 'H-P')");
  run("INSERT INTO sales_people (id, name) VALUES (7, 'Sam')");
  // Ana's text has a comma inside a quoted name and gives one address twice, so splitting it at
  // commas would go wrong. Bo's email field holds words but no address, which puts him on the list
  // to call. Dee appears only in the own sales.
  run("INSERT INTO customers (customer_id, name, email, phone) VALUES "
      "('C1', 'Ana', '\"Ruiz, Ana\" <ana@example.org>, Ana (work) <ana@work.example>, ana@example.org', '555'), "
      "('C2', 'Bo', 'call 555 0101', '5550101'), ('C3', 'Cy', 'cy@example.org', NULL), "
      "('C4', 'Dee', 'dee@example.org', NULL)");
  // The ship date decides whether an order was sent, not its status: O2 and O3 are both Pending,
  // but O2 has a ship date and only O3 counts as not sent.
  run("INSERT INTO orders (order_id, order_date, customer_id, status, ship_date) VALUES "
      "('O1', '2026-01-01', 'C1', 'Delivered', '2026-01-02'), ('O2', '2026-01-05', 'C2', 'Pending', '2026-01-06'), "
      "('O3', '2026-01-07', 'C3', 'Pending', NULL), ('O4', '2026-01-08', 'C1', 'Cancelled', NULL), "
      "('SET1', '2026-01-09', NULL, 'Pending', '2026-01-09')");
  // Ana's second line names the split lot in small letters and still has to count. Her total is 2
  // + 1 = 3; the 9 of the cancelled O4 would make it 12.
  run("INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES ('O1', 'P', 'B1', 2), ('O1', 'P', 'b1-s7', 1), "
      "('O2', 'P', 'B1', 1), ('O3', 'P', 'B1', 4), ('O4', 'P', 'B1', 9), ('SET1', 'P', 'B1-S7', 3)");
  // Sale 1 is settled by SET1, which lists the same 3 vials, so counting both would count them
  // twice. The sale has no ship date, yet its status Sent is enough to count Dee among the people
  // who were sent something.
  run("INSERT INTO own_sales (id, sales_person_id, customer_id, sale_date, status, ship_date, settlement_order_id) "
      "VALUES (1, 7, 'C4', '2026-01-09', 'Sent', NULL, 'SET1'), (2, 7, 'C4', '2026-01-10', 'Cancelled', NULL, NULL)");
  run("INSERT INTO own_sale_lines (sale_id, lot_id, sku, quantity) VALUES (1, 'B1-S7', 'P', 3), (2, 'B1', 'P', 8)");
}

TEST(RecallPage, TheBatchItsPeopleAndWhoToEmailCallOrHold) {
  AppServer s(json_pages);
  batch();
  Browser b = browser(s);
  auto r = b.get("/lots/b1-s7/recall");
  ASSERT_EQ(r->status, 200);
  auto page = *json::parse(r->body);
  EXPECT_EQ(page["lot"]["lot_id"], "B1") << "a split lot shows its parent's batch";
  EXPECT_EQ(page["shares"], ordered_json::array({"B1-S7"}));
  std::vector<std::string> orders;
  // One entry for each line and not for each order, which is why O1 comes twice.
  for (const auto& row : page["rows"]) orders.push_back(row["order_id"]);
  EXPECT_EQ(orders, (std::vector<std::string>{"O1", "O1", "O2", "O3", "Own sale 1"}))
      << "no cancelled order, settlement order or cancelled own sale";
  ASSERT_EQ(page["people"].size(), 4u);
  const auto& ana = page["people"][0];
  // The display names are gone, and the address given twice is kept once, at its first place.
  EXPECT_EQ(ana["emails"], ordered_json::array({"ana@example.org", "ana@work.example"}));
  EXPECT_EQ(ana["sent"], 3.0);
  // Both of Ana's lines belong to O1, so they are added up into a single entry of 3 vials.
  ASSERT_EQ(ana["by_order"].size(), 1u);
  EXPECT_EQ(ana["by_order"][0]["vials"], 3.0);
  EXPECT_EQ(ana["sellers"], ordered_json::array({"the business"}));
  EXPECT_EQ(page["people"][3]["name"], "Dee");
  EXPECT_EQ(page["people"][3]["sellers"], ordered_json::array({"Sam"}));
  std::vector<std::string> to_email, to_call;
  for (const auto& p : page["to_email"]) to_email.push_back(p["name"]);
  for (const auto& p : page["to_call"]) to_call.push_back(p["name"]);
  // Cy is on neither list: his order hasn't left yet, so it is held back under unsent instead.
  EXPECT_EQ(to_email, (std::vector<std::string>{"Ana", "Dee"}));
  EXPECT_EQ(to_call, (std::vector<std::string>{"Bo"}));
  ASSERT_EQ(page["unsent"].size(), 1u);
  EXPECT_EQ(page["unsent"][0]["order_id"], "O3");

  // Either half of a split shipment brings in the other.
  auto half = *json::parse(b.get("/lots/H-P/recall")->body);
  // Unlike a split lot, which gives way to its parent, a half stays the lot being shown and the
  // other half is listed as its share.
  EXPECT_EQ(half["lot"]["lot_id"], "H-P");
  EXPECT_EQ(half["shares"], ordered_json::array({"H-B"}));
  EXPECT_EQ(b.get("/lots/NOPE/recall")->status, 404);
  EXPECT_EQ(b.get("/lots/NOPE/recall.xlsx")->status, 404);
}

TEST(RecallPage, ARoleWithoutSalesFiguresIsRefusedAllThree) {
  AppServer s(every_page);
  batch();
  make_user("olive", "owner");
  Browser shipper = browser(s, make_user("sam", "shipping"));
  EXPECT_EQ(shipper.get("/lots/B1/recall")->status, 403);
  EXPECT_EQ(shipper.get("/lots/B1/recall.xlsx")->status, 403);
  EXPECT_EQ(send(shipper, "/lots/B1/recall/email", {{"subject", "S"}, {"body", "B"}})->status, 403);
  // The refused post must also leave nothing behind, not only answer 403.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM recall_notices").as_int(), 0);
}

TEST(RecallPage, TheSpreadsheetReadsBackWithEveryTextAsText) {
  AppServer s(every_page);
  batch();
  // A name that begins with an equals sign becomes a formula if a spreadsheet takes it as one; it
  // has to stay plain text.
  run("UPDATE customers SET name = '=HYPERLINK(\"x\")' WHERE customer_id = 'C3'");
  // The space and the slash in this lot ID can't stay in a file name. Each becomes a hyphen, so A
  // 1/2 gives A-1-2.
  run("INSERT INTO lots (lot_id, sku) VALUES ('A 1/2', 'P')");
  Browser b = browser(s);
  auto r = b.get("/lots/B1/recall.xlsx");
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->get_header_value("Content-Disposition").find("recall_B1_" + clock::today() + ".xlsx"),
            std::string::npos);
  EXPECT_NE(b.get("/lots/A 1/2/recall.xlsx")->get_header_value("Content-Disposition").find("recall_A-1-2_"),
            std::string::npos);
  kr::testing::TempDir dir;
  kr::testing::write_file(dir / "recall.xlsx", r->body);
  // Prints the sheet names and then each row as type:value, where openpyxl uses s for text, n for
  // a number and f for a formula. Empty cells are left out, so a customer without a phone number
  // goes straight from the email to the order.
  auto read = kr::testing::run(
      "/usr/bin/python3 -c \"import openpyxl, sys; wb = openpyxl.load_workbook(sys.argv[1]); print(wb.sheetnames); "
      "[print('|'.join('%s:%s' % (c.data_type, c.value) for c in row if c.value is not None)) for row in "
      "wb['Recall'].iter_rows()]\" " +
      (dir / "recall.xlsx").string());
  const std::string today = clock::today();
  // The rows are in order of customer name, and the renamed Cy comes first because the equals sign
  // sorts before the letters. The vials and returned counts must be numbers and everything else
  // text, phone numbers and dates included.
  EXPECT_EQ(read.out,
            "['Recall']\n"
            "s:Recall list: batch B1 (Peptide), " +
                today +
                "\n"
                "s:Customer|s:Email|s:Phone|s:Order|s:Order date|s:Sent on|s:Lot|s:Vials|s:Returned|s:Sold by\n"
                "s:=HYPERLINK(\"x\")|s:cy@example.org|s:O3|s:2026-01-07|s:not sent yet|s:B1|n:4|n:0|s:the business\n"
                "s:Ana|s:\"Ruiz, Ana\" <ana@example.org>, Ana (work) <ana@work.example>, ana@example.org|s:555|s:O1|"
                "s:2026-01-01|s:2026-01-02|s:B1|n:2|n:0|s:the business\n"
                "s:Ana|s:\"Ruiz, Ana\" <ana@example.org>, Ana (work) <ana@work.example>, ana@example.org|s:555|s:O1|"
                "s:2026-01-01|s:2026-01-02|s:b1-s7|n:1|n:0|s:the business\n"
                "s:Bo|s:call 555 0101|s:5550101|s:O2|s:2026-01-05|s:2026-01-06|s:B1|n:1|n:0|s:the business\n"
                "s:Dee|s:dee@example.org|s:Own sale 1|s:2026-01-09|s:delivered|s:B1-S7|n:3|n:0|s:Sam\n");
}

TEST(RecallNotices, OneMessagePerPersonRecordedAsItGoesWithTheSkips) {
  kr::testing::SmtpScript script;
  // The mail server turns down Dee's address, so a single run has one success and one failure.
  script.refuse = {"dee@example.org"};
  MailSite site(script);
  site.account();
  batch();
  // The company name, and the customer name changed below, contain placeholders themselves. They
  // must come out unchanged, which shows that text already filled in isn't filled again.
  run("INSERT INTO meta (k, v) VALUES ('company_name', 'Acme {name}')");
  run("UPDATE customers SET name = 'Ana {batch}' WHERE customer_id = 'C1'");
  Browser b = browser(site.server);
  // The line break in the subject would start a header of its own, here a Bcc, if it reached the
  // mail. It has to become a space. {Name} and {other} aren't known placeholders and stay as
  // typed.
  auto r = send(b, "/lots/B1/recall/email",
                {{"subject", "Batch {batch} of {product} for {name}\r\nBcc: x@evil.example"},
                 {"body", "Hi {name}, orders {orders}. {Name} {other} -- {company}"}});
  EXPECT_EQ(r->get_header_value("Location"), "/lots/B1/recall");
  EXPECT_EQ(
      flashes(b),
      ordered_json::array({flash("ok", "Recall notice: 1 emailed, 1 couldn't be sent (they're listed at the top).")}));
  // Two sessions for two people: neither customer sees the other's address, though Ana's two
  // addresses share one message.
  auto sessions = site.smtp.sessions(2);
  ASSERT_EQ(sessions.size(), 2u);
  Mail ana = read_mail(sessions[0].data);
  EXPECT_EQ(ana.to, "ana@example.org, ana@work.example");
  EXPECT_EQ(ana.subject, "Batch B1 of Peptide for Ana {batch} Bcc: x@evil.example") << "one line, filled once";
  EXPECT_NE(ana.text.find("Hi Ana {batch}, orders O1. {Name} {other} -- Acme {name}"), std::string::npos);
  auto c = db::connect();
  // Bo has no address and Cy's order wasn't sent, so neither gets a row. The failed try is
  // recorded like the good one, with ok at 0 and the reason in error.
  auto rec = c->execute("SELECT * FROM recall_notices ORDER BY id").fetchall();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0]["lot_id"].str(), "B1");
  EXPECT_EQ(rec[0]["customer_id"].str(), "C1");
  EXPECT_EQ(rec[0]["email"].str(), "ana@example.org, ana@work.example");
  EXPECT_EQ(rec[0]["ok"].as_int(), 1);
  EXPECT_EQ(rec[0]["orders"].str(), "O1");
  EXPECT_EQ(rec[1]["customer_id"].str(), "C4");
  EXPECT_EQ(rec[1]["ok"].as_int(), 0);
  EXPECT_FALSE(rec[1]["error"].text_or_empty().empty());
  EXPECT_EQ(rec[1]["orders"].str(), "Own sale 1");

  // At once again: Ana was told just now, even with Send again; Dee failed
  // and is tried again.
  send(b, "/lots/B1/recall/email", {{"subject", "S"}, {"body", "B"}, {"again", "1"}});
  // Dee is the one failure and Ana the one skipped. The message counts as an error because nobody
  // was emailed; the first run also had a failure but was ok, since one notice went out.
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("error",
                                       "Recall notice: 0 emailed, 1 couldn't be sent (they're listed at the "
                                       "top), 1 already told and skipped (tick Send again to email them "
                                       "again).")}));
  // Told long ago: without Send again Ana is still skipped as told; with
  // it she is emailed again.
  run("UPDATE recall_notices SET sent_at = '2026-01-01T00:00:00'");
  send(b, "/lots/B1/recall/email", {{"subject", "S"}, {"body", "B"}});
  auto shown = flashes(b);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0][1].get<std::string>().find("1 already told and skipped"), std::string::npos) << shown.dump();
  run("UPDATE recall_notices SET sent_at = '2026-01-01T00:00:00'");
  // Send again works now only because the last notice is old; just after a send, the same tick was
  // not enough.
  send(b, "/lots/B1/recall/email", {{"subject", "S"}, {"body", "B"}, {"again", "1"}});
  EXPECT_EQ(
      flashes(b),
      ordered_json::array({flash("ok", "Recall notice: 1 emailed, 1 couldn't be sent (they're listed at the top).")}));
  // A failure shows at the top of the page.
  EXPECT_NE(b.get("/lots/B1/recall")->body.find("Notices that failed"), std::string::npos);
  // A subject made only of spaces counts as missing.
  send(b, "/lots/B1/recall/email", {{"subject", " "}, {"body", "B"}});
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("error", "Nothing sent: the notice needs a subject and a message.")}));
}

TEST(RecallNotices, WithoutEmailSetUpEveryoneIsRecordedAsFailed) {
  // No account is set up on this site, unlike in the other notice tests, so there is no mail
  // server to try.
  MailSite site;
  batch();
  Browser b = browser(site.server);
  send(b, "/lots/B1/recall/email", {{"subject", "S"}, {"body", "B"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error",
                                                   "Recall notice: 0 emailed, 2 couldn't be sent (they're "
                                                   "listed at the top).")}));
  // Two rows, for Ana and Dee. The reason is stored with each person, so the page can tell who
  // still has to be reached.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM recall_notices WHERE ok = 0 AND error = ?",
                   {Value("Email isn't set up yet: Settings \u2192 Email.")})
                .as_int(),
            2);
}

TEST(RecallNotices, ASecondSendForTheBatchWhileOneRunsIsRefusedAtOnce) {
  MailSite site;
  site.account();
  batch();
  // Has to come before the first send, so that the send stops halfway and keeps the batch busy for
  // as long as the test needs.
  site.smtp.hold();
  Browser first = browser(site.server);
  // The request only returns once the mail server answers, so it needs a thread of its own.
  std::thread running([&] { send(first, "/lots/B1/recall/email", {{"subject", "S"}, {"body", "B"}}); });
  ASSERT_TRUE(site.smtp.holding_a_reply()) << "the first send is waiting on the mail server";
  // Asked through the split lot, in other letter case: the same batch.
  Browser second = browser(site.server);
  auto r = send(second, "/lots/b1-s7/recall/email", {{"subject", "S"}, {"body", "B"}});
  // The redirect names B1 although b1-s7 was asked for: the lot is resolved to its batch first,
  // and that is how the two sends are seen to be the same.
  EXPECT_EQ(r->get_header_value("Location"), "/lots/B1/recall");
  EXPECT_EQ(flashes(second), ordered_json::array({flash("error",
                                                        "This batch's notice is being sent already. Wait a moment, "
                                                        "then reload the page to see who was emailed.")}));
  // The first send has no reply to record yet, and the refused one must not record anything.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM recall_notices").as_int(), 0);
  // The release has to come before the join; the other way round, the join would wait for a send
  // that can't finish.
  site.smtp.release();
  running.join();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM recall_notices").as_int(), 2);
  EXPECT_EQ(flashes(first), ordered_json::array({flash("ok", "Recall notice: 2 emailed.")}));

  // A send that ends by an error lets the batch go again.
  run("UPDATE recall_notices SET sent_at = '2026-01-01T00:00:00'");
  // Makes every insert into recall_notices fail, so the send breaks off when it tries to record a
  // result.
  run("CREATE TRIGGER no_notes BEFORE INSERT ON recall_notices BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  send(first, "/lots/B1/recall/email", {{"subject", "S"}, {"body", "B"}, {"again", "1"}});
  auto said = flashes(first);
  // Either no message or an error is accepted here; what matters is that the send doesn't claim
  // success.
  EXPECT_TRUE(said.empty() || said[0][0] == "error") << said.dump();
  run("DROP TRIGGER no_notes");
  run("UPDATE recall_notices SET sent_at = '2026-01-01T00:00:00'");
  // With the trigger gone and the earlier notices made old again, the same batch goes out to both
  // people. Were its key still held after the failed run, this would be refused as being sent
  // already.
  send(first, "/lots/B1/recall/email", {{"subject", "S"}, {"body", "B"}, {"again", "1"}});
  EXPECT_EQ(flashes(first), ordered_json::array({flash("ok", "Recall notice: 2 emailed.")}));
  // The server's threads use the same set, so it is read under its lock.
  std::lock_guard<std::mutex> hold(pages::routes_inventory::_recall_lock());
  EXPECT_TRUE(pages::routes_inventory::_recall_sending().empty()) << "the key goes when the send ends";
}

}  // namespace recall_test
}  // namespace kr::integration
