// Payments, their proofs, store credit, refunds and returns, an overpayment
// kept as credit and undoing a refund, through the real server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/re.h"
#include "core/text.h"
#include "files/files.h"
#include "helpers/helpers.h"
#include "site/effects.h"
#include "stores/push.h"
#include "woo/try.h"

namespace kr::integration {
namespace payments_test {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Posts here go to ORD-1, whose 2 vials at $10 make $20 due. The sums in the expected messages
// come from that 20 less whatever the test has already paid.
const char* PAY = "/orders/ORD-1/payments";

// Product X at $10 a vial; lots A (10 vials) and B of X; Ann's order ORD-1 of
// 2 vials from A ($20), delivered; Bo, blocked, has paid from "@bo-wallet".
void business() {
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10)");
  run("INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES "
      "('A', 'X', 10, 'Available', '2026-01-01'), ('B', 'X', 5, 'Available', '2026-01-01')");
  // Bo's phone is stored with dots, while a test below pays from the same number written with +1,
  // brackets and a dash, so the two only match once the punctuation and country code are ignored.
  run("INSERT INTO customers (customer_id, name, phone) VALUES ('C1', 'Ann', '555 010 9999'), "
      "('C2', 'Bo', '555.010.1234')");
  run("UPDATE customers SET status = 'Blocked' WHERE customer_id = 'C2'");
  // ORD-1 has been sent, so vials can come back from it. The refund test that needs the opposite
  // sets the status to Pending and clears ship_date.
  run("INSERT INTO orders (order_id, status, order_date, ship_date, customer_id) VALUES "
      "('ORD-1', 'Delivered', '2026-05-01', '2026-05-02', 'C1'), ('ORD-2', 'Pending', '2026-05-01', NULL, 'C2')");
  // ORD-1 has this one line, and the refund form's fields back_1, bad_1 and lot_1 refer to it.
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-1', 1, 'X', 'A', 2)");
  // Because of this row the payments table starts at 1, so a later count of 1 means that nothing
  // was recorded.
  run("INSERT INTO payments (order_id, amount, paid_from) VALUES ('ORD-2', 1, '@bo-wallet')");
}

// A request that got no answer gives readable text instead of dereferencing an empty result, so
// the comparison fails with a clear message. A missing header gives an empty string.
std::string location(const httplib::Result& r) { return r ? r->get_header_value("Location") : "(no answer)"; }
// Order lines and returns written with plain SQL bypass the app's own save, so their stock
// movements are rebuilt here before a test relies on what is left in a lot.
void regenerate(const calc::Ids& orders) {
  auto c = db::connect();
  calc::regenerate_movements(*c, orders);
}
// The name is pasted into the SQL as it stands, so pass a table name written in the test itself.
int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table).as_int(); }
// This is the whole list of flashed messages, not one entry, so comparing with it also proves that
// no second message came along.
ordered_json only(const std::string& category, const std::string& message) {
  return ordered_json::array({flash(category, message)});
}

TEST(Payments, ARefusedPaymentComesBackOpenWithWhatWasTypedAndItsMessageInside) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  // The form asks to return to #payments, but a refusal ignores that and leads to the payment
  // form's own anchor.
  auto r =
      send(b, PAY, {{"amount", "abc"}, {"reference", "ref 77"}, {"once", "p9"}, {"next", "/orders/ORD-1#payments"}});
  EXPECT_EQ(location(r), "/orders/ORD-1#record-payment");
  // The typed values are handed out on this one load, so the checks on the reopened form must
  // share this body and not fetch the page again.
  const std::string page = b.get("/orders/ORD-1")->body;
  const auto form = page.find("<details class=\"payment-form\" id=\"record-payment\" open>");
  ASSERT_NE(form, std::string::npos) << "the form is open";
  const auto message = page.find("The amount received must be a number. Nothing was recorded.");
  EXPECT_GT(message, form) << "the message is inside the form";
  // The search starts one character past the first hit, so a second copy elsewhere on the page
  // would be found.
  EXPECT_EQ(page.find("The amount received must be", message + 1), std::string::npos) << "and only there";
  EXPECT_NE(page.find("id=\"pay-amount\" name=\"amount\" value=\"abc\""), std::string::npos);
  EXPECT_NE(page.find("id=\"pay-reference\" name=\"reference\" value=\"ref 77\""), std::string::npos);

  // Handed out once: drawn again, the form is folded with the amount due.
  const std::string again = b.get("/orders/ORD-1")->body;
  // The tag closes straight after the id, so this text can't match a form that still has the open
  // attribute.
  EXPECT_NE(again.find("<details class=\"payment-form\" id=\"record-payment\">"), std::string::npos);
  EXPECT_EQ(again.find("value=\"abc\""), std::string::npos);
  EXPECT_EQ(count("payments"), 1);
}

// All nine refused posts carry the code p1, and p1 still works afterwards: a refusal must not use
// up the form's code, or the user couldn't correct and resend the same form.
TEST(Payments, RefusalsComeBeforeTheCodeAndTheMessagesFollowTheFigures) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  // Two days ahead is still in the future if midnight passes between this line and the post.
  const std::string after_tomorrow = clock::iso(clock::add_days(clock::today_day(), 2));
  // An empty amount gets the same message as zero, and "-$5" is read as a negative number despite
  // its currency sign, so it lands here and not among the unreadable amounts below.
  for (const char* bad : {"0", "-5", "", "-$5"}) {
    EXPECT_EQ(location(send(b, PAY, {{"amount", bad}, {"once", "p1"}})), "/orders/ORD-1#record-payment");
    EXPECT_EQ(flashes(b), only("error", "Enter the amount received (more than zero).")) << bad;
  }
  // "1,00" is refused instead of being taken for 1 or 100, and "inf" and "12x" show that a value
  // which is only partly or oddly numeric doesn't pass.
  for (const char* bad : {"abc", "1,00", "inf", "12x"}) {
    EXPECT_EQ(location(send(b, PAY, {{"amount", bad}, {"once", "p1"}})), "/orders/ORD-1#record-payment");
    EXPECT_EQ(flashes(b), only("error", "The amount received must be a number. Nothing was recorded.")) << bad;
  }
  // The amount is good here, so the date alone causes the refusal.
  send(b, PAY, {{"amount", "5"}, {"date", after_tomorrow}, {"once", "p1"}});
  EXPECT_EQ(flashes(b), only("error", "The payment date can't be in the future. Nothing was recorded."));
  EXPECT_EQ(count("payments"), 1);

  // The corrected form goes through with the same code; sent again, nothing more.
  send(b, PAY, {{"amount", "5"}, {"once", "p1"}, {"method", " Zelle "}});
  // 20.00 due less 5.00 leaves 15.00.
  EXPECT_EQ(flashes(b), only("ok", "Recorded $5.00 \u2014 $15.00 still due."));
  // Now that p1 has recorded a payment, the same code gives the already-done message and adds no
  // row, so a double click can't pay twice.
  send(b, PAY, {{"amount", "5"}, {"once", "p1"}});
  EXPECT_EQ(flashes(b), only("ok", site::ALREADY_DONE_TEXT));
  EXPECT_EQ(count("payments"), 2);
  // The method was sent with spaces around it and without a date, so the row shows that the method
  // is trimmed and that a missing date becomes today.
  EXPECT_EQ(scalar("SELECT method || '|' || date FROM payments WHERE order_id = 'ORD-1'").str(),
            "Zelle|" + clock::today());

  // 5 + 15 = 20 settles the order exactly, which changes the wording from an amount still due to
  // paid in full.
  send(b, PAY, {{"amount", "15"}, {"once", "p2"}, {"next", "/orders"}});
  EXPECT_EQ(flashes(b), only("ok", "Recorded $15.00 \u2014 ORD-1 is paid in full."));
  // A next value that points to another site isn't followed, and the answer falls back to the
  // order's page. The payment itself is accepted: 40 paid against 20 is an overpayment of 20,
  // which warns but doesn't refuse.
  EXPECT_EQ(location(send(b, PAY, {{"amount", "20"}, {"once", "p3"}, {"next", "https://evil.example/"}})),
            "/orders/ORD-1");
  EXPECT_EQ(flashes(b), only("warn", "Recorded $20.00 \u2014 the order is now overpaid by $20.00."));
  EXPECT_EQ(send(b, "/orders/NOPE/payments", {{"amount", "1"}})->status, 404);
}

TEST(Payments, StoreCreditIsSpentUnderTheLockWithItsGoodwill) {
  AppServer s(every_page);
  business();
  // 80.00 of credit, 30.00 of it given by hand.
  run("INSERT INTO store_credit (customer_id, amount, refund_id, order_id, note) VALUES ('C1', 50, 99, 'OLD', 'x')");
  // This row has neither a refund nor an order, which is what marks it as goodwill. The balance is
  // 50 + 30 = 80.
  run("INSERT INTO store_credit (customer_id, amount, note) VALUES ('C1', 30, 'Added by hand')");
  Browser b = browser(s);
  // One cent more than the balance. The method's capitals and trailing space must not stop it from
  // being treated as store credit, or the balance check would be skipped.
  send(b, PAY, {{"amount", "80.01"}, {"method", "STORE CREDIT "}, {"once", "s1"}});
  EXPECT_EQ(flashes(b), only("error", "Ann has $80.00 of store credit, not $80.01."));
  EXPECT_EQ(count("payments"), 1);
  // A refusal leaves both tables alone: no payment, and no negative credit row.
  EXPECT_EQ(count("store_credit"), 2);

  // The code s1 is free again after the refusal above. Credit may exceed what is due: 60 against
  // 20 overpays by 40.
  send(b, PAY, {{"amount", "60"}, {"method", "STORE CREDIT "}, {"once", "s1"}, {"date", "2026-05-03"}});
  EXPECT_EQ(flashes(b), only("warn", "Recorded $60.00 \u2014 the order is now overpaid by $40.00."));
  auto c = db::connect();
  auto pay = c->execute("SELECT id, method, goodwill FROM payments WHERE order_id = 'ORD-1'").fetchone();
  ASSERT_TRUE(pay);
  EXPECT_EQ((*pay)["method"].str(), "Store credit");
  // Earned credit is spent before goodwill: of the 60, the first 50 comes from the refund row and
  // the remaining 10 from the 30 added by hand.
  EXPECT_EQ((*pay)["goodwill"].as_real(), 10.0);
  // Spending is kept as a negative row beside the credits, so the balance is simply the sum of the
  // customer's rows.
  auto spent =
      c->execute("SELECT amount, note, date, order_id, payment_id FROM store_credit WHERE amount < 0").fetchone();
  ASSERT_TRUE(spent);
  EXPECT_EQ((*spent)["amount"].as_real(), -60.0);
  EXPECT_EQ((*spent)["note"].str(), "Used on ORD-1");
  EXPECT_EQ((*spent)["date"].str(), "2026-05-03");
  // The link from the credit row to its payment ties the two together, so the credit spent can be
  // traced to the payment that used it.
  EXPECT_EQ((*spent)["payment_id"], (*pay)["id"]);

  // Within half a cent of the 20.00 left passes; without a customer, refused.
  send(b, PAY, {{"amount", "20.004"}, {"method", "Store credit"}, {"once", "s2"}});
  // These messages are read and dropped so that they don't mix with those of the s3 post.
  flashes(b);
  // 80 - 60 - 20 = 0: the extra 0.004 is neither refused nor taken from the credit.
  EXPECT_EQ(scalar("SELECT ROUND(SUM(amount), 2) FROM store_credit").as_real(), 0.0);
  // The lookup by amount = 20 only finds the row if 20.004 was stored rounded to cents.
  EXPECT_TRUE(scalar("SELECT goodwill FROM payments WHERE amount = 20").is_number());
  run("UPDATE orders SET customer_id = NULL WHERE order_id = 'ORD-1'");
  send(b, PAY, {{"amount", "1"}, {"method", "store credit"}, {"once", "s3"}});
  EXPECT_EQ(flashes(b), only("error", "Store credit belongs to a customer: pick the order's customer first."));
  // The token row is gone after the refusal, so the same form can be sent again once a customer is
  // picked.
  EXPECT_TRUE(scalar("SELECT token FROM submit_once WHERE token = 's3'").is_none()) << "the code is given back";
}

// Eight clients ask for 20 each, 160 in all, against a credit of 100. Exactly five must succeed:
// if the balance were read before another client's spending was saved, more would get through and
// the sum would fall below zero.
TEST(Payments, ManyClientsNeverOverdrawOneCustomersCredit) {
  AppServer s(every_page);
  business();
  run("INSERT INTO store_credit (customer_id, amount, note) VALUES ('C1', 100, 'Added by hand')");
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&, i] {
      // Each thread has its own browser and so its own session, which keeps its messages apart
      // from the other clients'. The codes differ too, so none is turned away as a repeat.
      Browser b = browser(s);
      send(b, PAY, {{"amount", "20"}, {"method", "Store credit"}, {"once", "c" + std::to_string(i)}});
      auto f = flashes(b);
      // Only the first payment fits the $20 order. The next four overpay it and come back as
      // warnings, so success is counted as anything other than an error.
      if (!f.empty() && f[0][0] != "error") ++ok;
    });
  // The threads use the server and the counter by reference, so they must end before the results
  // are read and before those objects go out of scope.
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 5);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payments WHERE method = 'Store credit'").as_int(), 5);
  EXPECT_EQ(scalar("SELECT ROUND(SUM(amount), 2) FROM store_credit").as_real(), 0.0);
}

TEST(Payments, BlockedPayerIsPointedOutButNeverTheOrdersOwnCustomer) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  // This is Bo's phone number in another notation, so the match comes from his customer record and
  // not from an earlier payment.
  send(b, PAY, {{"amount", "1"}, {"paid_from", "+1 (555) 010-1234"}, {"once", "b1"}});
  auto f = flashes(b);
  // The blocked-payer warning comes first and the usual recorded message second; the payment still
  // goes through.
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], flash("warn",
                        "This payment came from the same account as blocked customer C2 Bo. Check before "
                        "shipping."));
  // The match here is with the account that paid for ORD-2, and it ignores capitals.
  send(b, PAY, {{"amount", "1"}, {"paid_from", "@BO-wallet"}, {"once", "b2"}});
  EXPECT_EQ(flashes(b).size(), 2u);
  send(b, PAY, {{"amount", "1"}, {"paid_from", "someone-else"}, {"once", "b3"}});
  // With an unknown payer only the recorded message is left, so a count of 1 means no warning.
  EXPECT_EQ(flashes(b).size(), 1u);
  // Bo's own order: never reported.
  send(b, "/orders/ORD-2/payments", {{"amount", "1"}, {"paid_from", "@bo-wallet"}, {"once", "b4"}});
  EXPECT_EQ(flashes(b).size(), 1u);
}

// A multipart payment form with files in "proof".
httplib::Result pay_with_files(Browser& b, const std::string& once,
                               const std::vector<std::pair<std::string, std::string>>& files) {
  // This request is posted directly and not through send, so it carries its own form token here
  // and the session cookie below.
  httplib::MultipartFormDataItems items{{"csrf_token", CODE, "", ""}, {"amount", "1", "", ""}, {"once", once, "", ""}};
  // Every file uses the same field name and the same generic content type, so the type sent says
  // nothing about what the file is.
  for (const auto& [name, bytes] : files) items.push_back({"proof", bytes, name, "application/octet-stream"});
  auto r = b.client().Post(PAY, httplib::Headers{{"Cookie", "kr_session=" + b.cookie()}}, items);
  // Keep the session the answer carries (its flashed messages), as a browser would.
  for (size_t i = 0; r && i < r->get_header_value_count("Set-Cookie"); ++i) {
    const std::string c = r->get_header_value("Set-Cookie", i);
    // 11 is the length of "kr_session=". The value runs up to the first semicolon; without one,
    // the length stays huge and substr takes the rest of the text.
    if (c.rfind("kr_session=", 0) == 0) b.set_cookie(c.substr(11, c.find(';') - 11));
  }
  return r;
}

TEST(Payments, ProofsAreFiledOncePerPaymentAndRefusalsOnlyWarn) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  // The length is given because the text holds zero bytes. Built from the pointer alone, the
  // string would stop after 8 bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
  const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
  // Of the four files two are kept: same.png repeats the bytes of shot.png under another name, and
  // the HEIC photo is of a kind that isn't accepted. Neither stops the payment.
  auto sent =
      pay_with_files(b, "f1", {{"shot.png", png}, {"same.png", png}, {"photo.heic", "x"}, {"receipt.pdf", pdf}});
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 302) << sent->body;
  auto f = flashes(b);
  // Two warnings for the files that weren't added come before the message for the payment.
  ASSERT_EQ(f.size(), 3u) << f.dump();
  EXPECT_EQ(f[0], flash("warn", "Proof not added: same.png is already on this payment."));
  EXPECT_EQ(f[1][0], "warn");
  EXPECT_TRUE(text::starts_with(f[1][1].get<std::string>(), "Proof not added: photo.heic: iPhone HEIC photos"));
  EXPECT_EQ(f[2], flash("ok", "Recorded $1.00 \u2014 $19.00 still due."));
  EXPECT_EQ(log_rows().back(), "Recorded a payment|ORD-1|ok");

  const fs::path root = files::roots()->proof;
  // Paths are taken relative to the proof folder with forward slashes, and sorted because a
  // directory walk has no fixed order.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  };
  auto stored = names();
  // This has to stop the test on failure, since both entries are read by index next.
  ASSERT_EQ(stored.size(), 2u);  // no stray copy under the second name
  // The names sort by their 12 hex digits and not by the original file name, which is why the
  // receipt is expected second although "receipt" comes before "shot".
  EXPECT_TRUE(re::fullmatch("ORD-1/[0-9a-f]{12}-receipt\\.pdf", stored[1])) << stored[1];
  EXPECT_TRUE(re::fullmatch("ORD-1/[0-9a-f]{12}-shot\\.png", stored[0])) << stored[0];
  EXPECT_EQ(count("payment_proofs"), 2);

  // The same picture on a second payment of the order: one shared file.
  pay_with_files(b, "f2", {{"shot.png", png}});
  flashes(b);
  // Proof rows belong to a payment while the file is shared within the order, so there are three
  // rows but still two files.
  EXPECT_EQ(count("payment_proofs"), 3);
  EXPECT_EQ(names().size(), 2u);
  // The new row points to the stored name that the first payment already uses.
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT stored_name) FROM payment_proofs").as_int(), 2);
  // The order page lists each payment's proofs.
  auto page = b.get("/orders/ORD-1");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("receipt.pdf"), std::string::npos);
}

// The balance starts at 20 - 15 + 5 = 10. A row may only be removed here if what remains isn't
// negative and the row doesn't come from a refund or a payment, so the order of the deletions
// below matters.
TEST(StoreCredit, RemovingRowsByHandKeepsTheBalanceAboveZero) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  run("INSERT INTO store_credit (id, customer_id, amount, note) VALUES (1, 'C1', 20, 'Added by hand'), "
      "(2, 'C1', -15, 'Taken off by hand')");
  run("INSERT INTO store_credit (id, customer_id, amount, order_id, refund_id, note) VALUES "
      "(3, 'C1', 5, 'ORD-1', 7, 'Refund on ORD-1')");
  EXPECT_EQ(location(send(b, "/credit/3/delete")), "/customers/C1#credit");
  EXPECT_EQ(flashes(b), only("error", "This credit belongs to a refund or a payment on ORD-1: remove it there."));
  // Taking away the 20 would leave 10 - 20 = -10, so it is refused.
  send(b, "/credit/1/delete");
  EXPECT_EQ(flashes(b), only("error", "That credit has already been used."));
  // Removing the -15 raises the balance to 25, after which the 20 can go and leaves 5.
  send(b, "/credit/2/delete");
  EXPECT_EQ(flashes(b), only("ok", "Removed."));
  send(b, "/credit/1/delete");
  EXPECT_EQ(flashes(b), only("ok", "Removed."));
  // The row is already gone, so a repeat answers 404 and leaves the refund's own row as the only
  // one.
  EXPECT_EQ(send(b, "/credit/1/delete")->status, 404);
  EXPECT_EQ(count("store_credit"), 1);
}

// ---- refunds ----

const char* REFUND = "/orders/ORD-1/refund";

TEST(Refunds, ThePageListsKindsReasonsLinesAndLots) {
  AppServer s(every_page);
  business();
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('GONE', 'X', 1, 'Expired'), "
      "('HIS', 'X', 1, 'Available')");
  // This lot is available like A and B but belongs to its holder, so it must not be offered for
  // returned vials.
  run("UPDATE lots SET holder = 1, owned_by_holder = 1 WHERE lot_id = 'HIS'");
  Browser b = browser(s);
  auto r = b.get(REFUND);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  // Lot A is preselected because the vials were sold from it; B is offered as another place to put
  // them.
  for (const char* want : {"Money back", "Off what they owe", "Damaged in transit", "name=\"back_1\"", "name=\"bad_1\"",
                           "<option value=\"A\" selected>", "<option value=\"B\""})
    EXPECT_NE(r->body.find(want), std::string::npos) << want;
  // The quotes are part of the search, so it looks for an option's value and not for the bare word
  // in running text.
  EXPECT_EQ(r->body.find("\"GONE\""), std::string::npos);
  EXPECT_EQ(r->body.find("\"HIS\""), std::string::npos);
  EXPECT_EQ(b.get("/orders/NOPE/refund")->status, 404);
}

// The error messages a page shows, in order.
std::vector<std::string> shown(const std::string& html) {
  std::vector<std::string> out;
  // The pattern skips the span that opens each error box and captures the text after it, up to the
  // next tag.
  for (const auto& m : re::compiled("class=\"msg msg-error\"[^>]*><span[^>]*>[^<]*</span>([^<]*)<").finditer(html)) {
    std::string t = m.group(1);
    // &amp; is turned back last. Done first, an escaped "&amp;lt;" would become "&lt;" and then
    // wrongly "<".
    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&#34;", "\""}, {"&#39;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
      t = text::replace(t, from, to);
    out.push_back(t);
  }
  return out;
}

TEST(Refunds, AStoreOrdersPageShowsTheTaxOnItsProducts) {
  AppServer s(every_page);
  business();
  {
    auto c = db::connect();
    // The total tax of 12.00 includes 2.50 on shipping, so the tax on products is 9.50, the figure
    // the page must show.
    const auto r = woo::try_order(*c, ordered_json::parse(R"({"id": 77, "number": "1077", "status": "processing",
        "date_created": "2026-05-02T10:00:00", "total": "34.00", "total_tax": "12.00", "shipping_tax": "2.50",
        "shipping_total": "2.00", "billing": {"first_name": "Ann", "email": "ann@example.test"},
        "line_items": [{"sku": "X", "name": "Product X", "quantity": 2, "subtotal": "20.00"}]})"));
    ASSERT_EQ(r.order_id, "ORD-0003") << r.note;
    // The server reads through its own connections, which don't see the imported order until it is
    // committed.
    c->commit();
  }
  Browser b = browser(s);
  const std::string store_order = b.get("/orders/ORD-0003/refund")->body;
  EXPECT_NE(store_order.find("Tax on products"), std::string::npos);
  EXPECT_NE(store_order.find("$9.50"), std::string::npos);
  EXPECT_EQ(b.get(REFUND)->body.find("Tax on products"), std::string::npos) << "an order of no store";
}

TEST(Refunds, ARefusedSaveShowsEveryProblemAndWritesNothing) {
  AppServer s(every_page);
  business();
  run("INSERT INTO lots (lot_id, sku, vials_received, status, holder) VALUES ('HIS', 'X', 1, 'Available', 9)");
  Browser b = browser(s);
  // Three faults in one post: 2 vials for stock and 1 damaged make 3 where only 2 were sold, 30 is
  // more than the 0 paid, and the date can't be read. All are reported together so the user can
  // correct them in one go.
  auto r = send(b, REFUND,
                {{"back_1", "2"},
                 {"bad_1", "1"},
                 {"lot_1", "a"},
                 {"amount", "30"},
                 {"kind", "money"},
                 {"date", "soon"},
                 {"once", "r1"}});
  ASSERT_TRUE(r);
  // A refusal answers with the page itself and not a redirect, so what was typed can be shown back
  // in it.
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("value=\"soon\""), std::string::npos) << "the form is shown back";
  EXPECT_EQ(shown(r->body),
            (std::vector<std::string>{
                "X: only 2 can come back (2 sold, 0 back already).",
                "That's more than they've paid on this order ($0.00). To lower what they still owe, "
                "choose \u201cOff what they owe\u201d.",
                "Enter the refund date as a date, e.g. " + kr::helpers::f_date(Value(clock::today())).str() + "."}));
  EXPECT_EQ(count("refunds") + count("returned_items"), 0);
  // The code r1 was also on the refused save above. It is judged afresh here and not reported as
  // already done.
  EXPECT_EQ(shown(send(b, REFUND, {{"once", "r1"}})->body),
            std::vector<std::string>{"Enter an amount to refund, or the vials coming back."});
  EXPECT_EQ(
      shown(send(b, REFUND, {{"amount", "5"}, {"kind", "credit"}, {"excess", "1"}, {"back_1", "1"}, {"lot_1", "A"}})
                ->body),
      (std::vector<std::string>{"Returning an overpayment is money back or store credit, with no vials.",
                                "That's more than they've paid on this order ($0.00). To lower what they "
                                "still owe, choose \u201cOff what they owe\u201d."}));
  // A lot that someone else holds isn't accepted. The line it was on then doesn't count as vials
  // coming back, so the message about having nothing to refund joins it.
  EXPECT_EQ(shown(send(b, REFUND, {{"back_1", "1"}, {"lot_1", "HIS"}})->body),
            (std::vector<std::string>{"X: pick the lot the vials go back into.",
                                      "Enter an amount to refund, or the vials coming back."}));
  // Both signs of a sent order are cleared, the status and the ship date.
  run("UPDATE orders SET status = 'Pending', ship_date = NULL");
  EXPECT_EQ(shown(send(b, REFUND, {{"back_1", "1"}, {"lot_1", "A"}, {"bad_1", "1"}})->body),
            (std::vector<std::string>{"X: ORD-1 isn't sent yet, so nothing comes back. Lower the quantity on its "
                                      "line instead.",
                                      "Enter an amount to refund, or the vials coming back."}));
  EXPECT_EQ(count("refunds") + count("returned_items"), 0);
}

TEST(Refunds, AGoodSaveWritesItAllAndUndoingItPutsItBack) {
  AppServer s(every_page);
  business();
  // The order is paid in full, so a refund of 12.35 stays within what was received.
  run("INSERT INTO payments (order_id, amount) VALUES ('ORD-1', 20)");
  // The link to a store order gives the save something to send to the store.
  run("INSERT INTO woo_orders (woo_id, state, order_id) VALUES (77, 'imported', 'ORD-1')");
  auto& counts = stores::push_counts();
  auto& worker = site::run_state(s.app()).background;
  Browser b = browser(s);
  // The push counter is shared and may not start at zero, so the test compares differences.
  const int64_t woo = counts.woo;
  // One vial goes back to stock and one doesn't. The lot is typed in lower case with spaces, the
  // amount has too many decimals and the reason has spaces around it, so the checks below show how
  // each is tidied.
  auto r = send(b, REFUND,
                {{"back_1", "1"},
                 {"bad_1", "1"},
                 {"lot_1", " b "},
                 {"amount", "12.3456"},
                 {"kind", "credit"},
                 {"mark_refunded", "1"},
                 {"reason", " Damaged in transit "},
                 {"once", "r2"}});
  EXPECT_EQ(location(r), "/orders/ORD-1#refunds");
  EXPECT_EQ(flashes(b), only("ok", "Saved: gave $12.35 of store credit, 1 vial back in stock, 1 not restocked."));
  // Pushes run in the background, so the counter is only settled once the worker has nothing left
  // to do.
  worker.idle();
  EXPECT_EQ(counts.woo - woo, 1);
  EXPECT_EQ(scalar("SELECT amount || kind || reason FROM refunds").str(), "12.35creditDamaged in transit");
  // The two conditions become two rows: the good vial names its lot as it was typed, "b", and the
  // damaged one has no lot.
  EXPECT_EQ(scalar("SELECT group_concat(quantity || ':' || restock || ':' || COALESCE(lot_id, '-'), '|') "
                   "FROM returned_items")
                .str(),
            "1:1:b|1:0:-");
  EXPECT_EQ(scalar("SELECT note || amount FROM store_credit").str(), "Refund on ORD-112.35");
  // The earlier status is kept beside the new one so that undoing the refund can restore it.
  EXPECT_EQ(scalar("SELECT status || '|' || status_before_refund FROM orders WHERE order_id = 'ORD-1'").str(),
            "Refunded|Delivered");
  // Lot B held 5 and gets 1 back, although the return names it "b".
  EXPECT_EQ(scalar("SELECT vials_available FROM v_lot WHERE lot_id = 'B'").as_real(), 6.0) << "movements rebuilt";

  // Undoing it: refused while its credit is spent, then put back.
  run("INSERT INTO store_credit (customer_id, amount, payment_id, order_id) VALUES ('C1', -10, 5, 'ORD-2')");
  // Of the 12.35 credit 10 is spent, so only 2.35 remains. Removing the refund would take the
  // balance below zero.
  send(b, "/refunds/1/delete");
  EXPECT_EQ(flashes(b), only("error",
                             "The store credit from this refund has been used on another order. Remove "
                             "that payment first."));
  run("DELETE FROM store_credit WHERE payment_id = 5");
  // The restocked vial sold since: B's 5 and the 1 back all gone.
  run("INSERT INTO orders (order_id, status, order_date) VALUES ('ORD-3', 'Pending', '2026-05-04')");
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-3', 1, 'X', 'B', 6)");
  // Without this rebuild the six vials sold by plain SQL wouldn't yet be missing from the lot.
  regenerate({"ORD-3"});
  send(b, "/refunds/1/delete");
  // 5 + 1 - 6 = 0 vials are left, so the returned one can't be taken out again.
  EXPECT_EQ(flashes(b)[0], flash("error",
                                 "Not removed: b has only 0 left of the 1 this refund put back (they've been "
                                 "sold or written off since)."));
  run("DELETE FROM order_lines WHERE order_id = 'ORD-3'");
  regenerate({"ORD-3"});
  const int64_t woo2 = counts.woo;
  EXPECT_EQ(location(send(b, "/refunds/1/delete")), "/orders/ORD-1#refunds");
  EXPECT_EQ(flashes(b)[0], flash("ok", "Removed the " + clock::today() +
                                           " refund of $12.35. The vials it put back are out of stock again. The order "
                                           "is Delivered again."));
  worker.idle();
  // Undoing the refund changes stock and status here but adds nothing to the store's push count.
  EXPECT_EQ(counts.woo, woo2);
  EXPECT_EQ(count("refunds") + count("returned_items") + count("store_credit"), 0);
  // The remembered status is cleared once it has been restored, so it can't be applied a second
  // time.
  EXPECT_EQ(
      scalar("SELECT status || '|' || COALESCE(status_before_refund, '-') FROM orders WHERE order_id = 'ORD-1'").str(),
      "Delivered|-");
  EXPECT_EQ(scalar("SELECT vials_available FROM v_lot WHERE lot_id = 'B'").as_real(), 5.0);
  EXPECT_EQ(send(b, "/refunds/1/delete")->status, 404);
}

TEST(Refunds, ReturnsIntoOneLotInOtherCapitalsCountAsOneLot) {
  AppServer s(every_page);
  business();
  run("INSERT INTO refunds (id, order_id, date, amount, kind) VALUES (1, 'ORD-1', '2026-05-03', 0, 'money')");
  // The same lot is written in two ways. Taken apart, each row would need 1 vial and find 1 left,
  // and both would pass; together they need 2 and the removal is refused.
  run("INSERT INTO returned_items (refund_id, order_line_id, quantity, restock, lot_id) VALUES "
      "(1, 1, 1, 1, 'b'), (1, 1, 1, 1, 'B')");
  // Lot B had 5; 2 came back (7); sell 6 of them elsewhere: 1 left of the 2.
  run("INSERT INTO orders (order_id, status, order_date) VALUES ('ORD-3', 'Pending', '2026-05-04')");
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-3', 1, 'X', 'B', 6)");
  // Both orders are rebuilt: ORD-1 for the two vials returned, ORD-3 for the six sold.
  regenerate({"ORD-1", "ORD-3"});
  Browser b = browser(s);
  send(b, "/refunds/1/delete");
  EXPECT_EQ(flashes(b)[0], flash("error",
                                 "Not removed: b has only 1 left of the 2 this refund put back (they've been "
                                 "sold or written off since)."));
}

TEST(Refunds, AnOverpaymentKeptAsCreditLeavesTheOrderPaidExactly) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  const std::string KEEP = "/orders/ORD-1/overpaid-credit";
  // Refused while nothing is overpaid, and the code o1 stays usable for the real attempt below.
  send(b, KEEP, {{"once", "o1"}});
  EXPECT_EQ(flashes(b), only("error", "ORD-1 isn't overpaid."));
  // 27.50 paid against 20.00 leaves 7.50 too much.
  run("INSERT INTO payments (order_id, amount) VALUES ('ORD-1', 27.5)");
  EXPECT_EQ(location(send(b, KEEP, {{"once", "o1"}})), "/orders/ORD-1#payments");
  EXPECT_EQ(flashes(b), only("ok", "$7.50 kept as store credit for Ann. ORD-1 is now paid exactly."));
  send(b, KEEP, {{"once", "o1"}});
  EXPECT_EQ(flashes(b), only("ok", site::ALREADY_DONE_TEXT));
  EXPECT_EQ(scalar("SELECT overpaid FROM v_order WHERE order_id = 'ORD-1'").as_real(), 0.0);
  // The overpayment is stored as a refund of kind credit with excess set to 1, which is how it can
  // be undone through the same route as other refunds.
  EXPECT_EQ(scalar("SELECT kind || excess || reason FROM refunds").str(), "credit1Overpaid");
  EXPECT_EQ(scalar("SELECT note || '|' || amount FROM store_credit").str(), "Overpaid on ORD-1|7.5");
  // Undone while the credit is unspent: the overpayment shows again, no push.
  send(b, "/refunds/1/delete");
  // No vials came back and the status never changed, so the message has neither of those
  // sentences.
  EXPECT_EQ(flashes(b), only("ok", "Removed the " + clock::today() + " refund of $7.50."));
  EXPECT_EQ(scalar("SELECT overpaid FROM v_order WHERE order_id = 'ORD-1'").as_real(), 7.5);
  run("UPDATE orders SET customer_id = NULL");
  send(b, KEEP, {{"once", "o2"}});
  EXPECT_EQ(flashes(b), only("error",
                             "Store credit belongs to a customer: pick the order's customer first, or "
                             "refund the money."));
  // This covers both steps: the undone refund is gone and the refused attempt has added none.
  EXPECT_EQ(count("refunds"), 0);
}

}  // namespace payments_test
}  // namespace kr::integration
