// After the sale, through the real server: the printable document and its
// numbering, repeating an order, reships, packing photos, renumbering and
// deleting an order.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "backups/backups.h"
#include "core/clock.h"
#include "core/text.h"
#include "files/files.h"
#include "support/images.h"
#include "support/testing.h"

namespace kr::integration {
namespace order_after_test {

namespace t = kr::testing;
namespace fs = std::filesystem;

// Checks what the order pages do after a sale by sending real HTTP requests and then reading back
// the database, the queued messages and the files on disk. Each test starts its own AppServer,
// plants the same rows with business(), adds rows of its own by direct SQL, and then acts through
// a signed-in Browser. Reading flashes(b) also empties the queue, so a test must read or discard
// old messages before it expects an exact list. The small helpers shorten the SQL look-ups, build
// upload bodies and count links to an order. Expected dates come from the app's own clock.
std::string today() { return clock::today(); }

// Product X (lots A, 5 vials, older; B, 10 vials), product Y with one lot
// Y1, a testing service T, customer C-1; orders ORD-0001 (sent: X 8 on A
// and B, T at $40) and ORD-0002 (pending, no lines).
void business() {
  // T has a retail price of 0, so a charge for it can come only from the order line's
  // price_override.
  run("INSERT INTO products (sku, product_name, retail_price, product_type) VALUES ('X', 'Product X', 10, 'Vial'), "
      "('Y', 'Product Y', 20, 'Vial'), ('T', 'Purity test', 0, 'Testing service')");
  // The received dates decide which lot is used first: a repeat of X empties A before it touches
  // B.
  run("INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES "
      "('A', 'X', 5, 'Available', '2026-01-01'), ('B', 'X', 10, 'Available', '2026-02-01'), "
      "('Y1', 'Y', 10, 'Available', '2026-01-01')");
  run("INSERT INTO customers (customer_id, name, email, status) VALUES ('C-1', 'Ada Lab', 'ada@lab.test', 'Active')");
  // ORD-0002 has neither lines nor a ship date. The invoice test relies on the first (nothing to
  // number) and the reship test on the second (nothing to replace).
  run("INSERT INTO orders (order_id, order_date, customer_id, status, ship_date) VALUES "
      "('ORD-0001', '2026-03-01', 'C-1', 'Shipped', '2026-03-02'), ('ORD-0002', ?, 'C-1', 'Pending', NULL)",
      {Value(today())});
  // Two X from lot A at 9 each plus one T at 40 make 2 × 9 + 40 = 58, the amount the invoice test
  // pays. The typed 9 differs from the retail price of 10, so a copied price can be told from
  // today's price. T's line has no lot.
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity, price_override) VALUES "
      "('ORD-0001', 1, 'X', 'A', 2, 9), ('ORD-0001', 2, 'T', NULL, 1, 40)");
}

// The table, column and condition are pasted into the SQL, so pass fixed text there and put values
// in p. The column may be an expression such as notes || '|' || reship_of, which checks several
// fields in one comparison. One NULL makes such a joined value NULL, so wrap columns that may be
// empty in COALESCE.
Value col(const std::string& table, const std::string& column, const std::string& where, const db::Params& p = {}) {
  return scalar("SELECT " + column + " FROM " + table + " WHERE " + where, p);
}
// Passing "1" as the condition counts the whole table.
int64_t count(const std::string& table, const std::string& where, const db::Params& p = {}) {
  return scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where, p).as_int();
}

// ---- the printable document ----

TEST(OrderAfter, InvoicePageNumbersForAnEditorOnlyAndIsTitledByTheDocumentKind) {
  AppServer s(every_page);
  business();
  Browser owner = browser(s, make_user("owner1", "owner"));
  Browser viewer = browser(s, make_user("viewer1", "read_only"));
  // Reads the database afresh at every call, so the same lambda serves for the checks before and
  // after numbering.
  auto number = [](const char* id) { return col("orders", "invoice_number", "order_id = ?", {Value(id)}); };

  // A viewer, a cross-site opening and an order without lines number nothing.
  auto r = viewer.get("/orders/ORD-0001/invoice");
  // The openings that must not number come first: once a number is issued it stays, and these
  // checks could no longer show anything.
  ASSERT_EQ(r->status, 200);
  EXPECT_TRUE(number("ORD-0001").is_none());
  EXPECT_EQ(owner.get("/orders/ORD-0001/invoice", {{"Sec-Fetch-Site", "cross-site"}})->status, 200);
  EXPECT_TRUE(number("ORD-0001").is_none());
  EXPECT_EQ(owner.get("/orders/ORD-0002/invoice")->status, 200);
  EXPECT_TRUE(number("ORD-0002").is_none());

  // The editor's first opening issues number, date and due date, and shows them.
  r = owner.get("/orders/ORD-0001/invoice");
  ASSERT_EQ(r->status, 200);
  // Kept for the rest of the test: later openings must show this same number, and the download
  // names are built from it.
  const std::string inv = number("ORD-0001").str();
  EXPECT_FALSE(inv.empty());
  EXPECT_FALSE(col("orders", "invoice_date", "order_id = 'ORD-0001'").is_none());
  EXPECT_FALSE(col("orders", "due_date", "order_id = 'ORD-0001'").is_none());
  EXPECT_NE(r->body.find("<h1>Invoice</h1>"), std::string::npos);
  EXPECT_NE(r->body.find(inv), std::string::npos);
  EXPECT_NE(r->body.find("Ada Lab"), std::string::npos);
  EXPECT_EQ(r->body.find("class=\"sidebar\""), std::string::npos) << "a page of its own, no menus";
  EXPECT_EQ(owner.get("/orders/ORD-0001/invoice")->body.find(inv) != std::string::npos, true);
  EXPECT_EQ(number("ORD-0001").str(), inv) << "opening again keeps the number";

  // Paid in full: a receipt on the page and in the file name.
  run("INSERT INTO payments (order_id, date, amount, method) VALUES ('ORD-0001', '2026-03-01', 58, 'Wire')");
  // The payment of 58 equals the order's total, 2 × 9 for X and 40 for T, so nothing is left to
  // pay and the title changes.
  EXPECT_NE(owner.get("/orders/ORD-0001/invoice")->body.find("<h1>Receipt</h1>"), std::string::npos);
  EXPECT_EQ(owner.get("/orders/ORD-0001/invoice.pdf")->get_header_value("Content-Disposition"),
            "attachment; filename=\"Receipt " + inv + ".pdf\"; filename*=UTF-8''Receipt " + inv + ".pdf");
  // Refunded: a credit note.
  run("UPDATE orders SET status = 'Refunded' WHERE order_id = 'ORD-0001'");
  // The full payment is still recorded at this point, so the Refunded status is shown to win over
  // being paid in full.
  EXPECT_NE(owner.get("/orders/ORD-0001/invoice")->body.find("<h1>Credit note</h1>"), std::string::npos);
  EXPECT_NE(
      owner.get("/orders/ORD-0001/invoice.pdf")->get_header_value("Content-Disposition").find("Credit note " + inv),
      std::string::npos);

  EXPECT_EQ(owner.get("/orders/NOPE/invoice")->status, 404);
  // The order page's document button follows the same rule.
  EXPECT_NE(owner.get("/orders/ORD-0001")->body.find(">Credit note</a>"), std::string::npos);
}

// ---- telling the customer ----

TEST(OrderAfter, TheTrackingNoteStampsAndTheLinkResetEmptiesTheToken) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  auto stamp = [] { return col("orders", "tracking_emailed_at", "order_id = 'ORD-0001'"); };
  // With the fetch header the answer is a small JSON body; the form posts further down, sent
  // without it, are answered with a redirect.
  auto r = send(b, "/orders/ORD-0001/tracking-emailed", {}, {{"X-Requested-With", "fetch"}});
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  // The stamp starts with the date, so its first ten characters are enough to compare with today.
  EXPECT_EQ(stamp().str().substr(0, 10), today());
  // next is what the form asks for and to is where the redirect must lead. A path on this site is
  // kept whole, with its query and fragment. A full address, an empty value, or one starting with
  // two slashes falls back to the order page. The last needs its own case because it begins like a
  // path, yet a browser reads it as another host.
  struct Case {
    std::string next, to;
  } cases[] = {{"/orders?x=1#top", "/orders?x=1#top"},
               {"https://evil.test/", "/orders/ORD-0001"},
               {"//evil.test/x", "/orders/ORD-0001"},
               {"", "/orders/ORD-0001"}};
  for (const auto& k : cases)
    EXPECT_EQ(send(b, "/orders/ORD-0001/tracking-emailed", {{"next", k.next}})->get_header_value("Location"), k.to)
        << k.next;
  EXPECT_EQ(send(b, "/orders/NOPE/tracking-emailed")->status, 302) << "an unknown id is answered alike";

  // A token is planted first, so that finding none after the reset proves it was cleared.
  run("UPDATE orders SET coa_token = 'tok-123' WHERE order_id = 'ORD-0001'");
  r = send(b, "/orders/ORD-0001/coa-link/reset");
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001");
  EXPECT_TRUE(col("orders", "coa_token", "order_id = 'ORD-0001'").is_none());
  send(b, "/orders/ORD-0001/coa-link/reset");
  // The reset is sent twice, the second time with no token left, and both are answered with the
  // same message.
  const auto msg = flash("ok",
                         "The lab-results link for ORD-0001 no longer works. A new one is made the next time "
                         "you email its COAs.");
  // Nothing has read the queue since the test began, so the exact list also shows that the
  // tracking posts above left no message.
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({msg, msg}));
  EXPECT_EQ(send(b, "/orders/NOPE/coa-link/reset")->status, 404);
}

// ---- repeat ----

TEST(OrderAfter, RepeatMakesTheNextOrderAtTodaysPricesSplitOverLots) {
  AppServer s(every_page);
  business();
  // The source line holds 8 of lot B, leaving A 5 and B 2 to sell.
  run("UPDATE order_lines SET quantity = 8, lot_id = 'B' WHERE order_id = 'ORD-0001' AND sku = 'X'");
  // These fields are filled on the source order so that anything wrongly copied would show up in
  // the new one.
  run("UPDATE orders SET notes = 'old note', discount = 5, promo_code = 'OLD' WHERE order_id = 'ORD-0001'");
  Browser b = browser(s);
  auto r = send(b, "/orders/ORD-0001/repeat");
  ASSERT_EQ(r->status, 302);
  // The number follows the highest one present: after ORD-0001 and ORD-0002 comes ORD-0003.
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0003");
  EXPECT_EQ(flashes(b)[0], flash("ok",
                                 "ORD-0003 is a repeat of ORD-0001: the same products and quantities at "
                                 "today's prices and stock (X split across lots). Payments, shipping, "
                                 "discounts and notes weren't copied."));
  // All the copied and uncopied fields are joined into one string. COALESCE shows an empty note or
  // promo code as "-" and a missing discount as 0, since a single NULL would blank the whole
  // result.
  EXPECT_EQ(scalar("SELECT customer_id || '|' || status || '|' || order_date || '|' || COALESCE(notes, '-') || '|' || "
                   "COALESCE(promo_code, '-') || '|' || COALESCE(discount, 0) FROM orders WHERE order_id = 'ORD-0003'")
                .str(),
            "C-1|Pending|" + today() + "|-|-|0");
  // X 8 becomes A 5 and B 3 (the rest beyond what the lots hold goes on the
  // last), and the service is copied with its charge and without a lot.
  std::vector<std::string> got;
  auto c = db::connect();
  for (const auto& row : c->execute("SELECT seq, sku, COALESCE(lot_id, '-'), quantity, COALESCE(price_override, '-') "
                                    "FROM order_lines WHERE order_id = 'ORD-0003' ORDER BY seq")
                             .fetchall())
    got.push_back(row[0].str() + " " + row[1].str() + " " + row[2].str() + " " + row[3].str() + " " + row[4].str());
  // Stops the test here if the split went differently, because the lines below index got[0] to
  // got[2].
  ASSERT_EQ(got.size(), 3u) << text::join(got, "; ");
  // Only the beginning is compared, so the check doesn't depend on whether the quantity prints as
  // 5 or 5.0. A gives all its 5, which leaves 8 - 5 = 3 for B although B has just 2 to sell.
  EXPECT_TRUE(text::starts_with(got[0], "1 X A 5")) << got[0];
  EXPECT_TRUE(text::starts_with(got[1], "2 X B 3")) << got[1];
  // The service line is compared whole: its 40 has to be carried over, as the product's own price
  // is 0.
  EXPECT_EQ(got[2], "3 T - 1 40.0");
  // Guards the split itself: whatever the lots get, the quantities must add up to the 8 ordered.
  EXPECT_EQ(scalar("SELECT SUM(quantity) FROM order_lines WHERE order_id = 'ORD-0003' AND sku = 'X'").as_real(), 8.0);
  EXPECT_EQ(count("order_lines", "order_id = 'ORD-0003' AND price_override IS NOT NULL AND sku = 'X'"), 0)
      << "a product line's typed price isn't copied";

  // A blocked customer: nothing made, no number used.
  run("UPDATE customers SET status = 'Blocked' WHERE customer_id = 'C-1'");
  r = send(b, "/orders/ORD-0001/repeat");
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("error", "Ada Lab is blocked, so no new orders can be made for them.")}));
  // The two orders from business() and the one good repeat; the refused repeat added none.
  EXPECT_EQ(count("orders", "1"), 3);
  EXPECT_EQ(send(b, "/orders/NOPE/repeat")->status, 404);
}

TEST(OrderAfter, RepeatOfASalesPersonShortOfStockLeavesNoOrder) {
  AppServer s(every_page);
  business();
  run("INSERT INTO sales_people (id, name, money_mode) VALUES (7, 'Sam', 'consign')");
  // Handing over lot Y1 puts its 10 vials with the sales person. The order below takes 6 of them,
  // so 4 are left when the repeat asks for another 6.
  run("UPDATE lots SET holder = 7 WHERE lot_id = 'Y1'");
  run("INSERT INTO orders (order_id, order_date, status, sales_person_id) VALUES ('ORD-0005', '2026-03-01', "
      "'Pending', 7)");
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-0005', 1, 'Y', 'Y1', 6)");
  Browser b = browser(s);
  auto r = send(b, "/orders/ORD-0005/repeat");
  // A shortage is refused here and leads back to the source order, unlike the customer's repeat
  // above, where the missing vials were put on the last lot.
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0005");
  const auto got = flashes(b);
  ASSERT_EQ(got.size(), 1u);
  // A flash is a pair: its kind first, then its text.
  EXPECT_EQ(got[0][0], "error");
  EXPECT_TRUE(text::starts_with(got[0][1].get<std::string>(), "Not repeated: the sales person holds 4 vials of Y"))
      << got;
  // ORD-0001, ORD-0002 and ORD-0005 were all planted by the test, so a half-made repeat left
  // behind would raise the count.
  EXPECT_EQ(count("orders", "1"), 3);
}

// Sends six repeats of one order from six threads. If two of them could pick the same next number,
// a redirect would be duplicated or an order would be missing.
TEST(OrderAfter, RepeatsAtTheSameMomentGetDistinctNumbers) {
  AppServer s(every_page);
  business();
  constexpr int N = 6;
  // Sized before the threads start. Each thread writes its own element and the vector never grows,
  // so no lock is needed.
  std::vector<std::string> where(N);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while the threads run. The rest is
  // captured by reference and outlives them, since they are joined below.
  for (int i = 0; i < N; ++i)
    threads.emplace_back([&, i] {
      Browser b = browser(s);
      auto r = send(b, "/orders/ORD-0001/repeat");
      where[i] = r ? r->get_header_value("Location") : "";
    });
  // The results may be read only after every thread has finished.
  for (auto& th : threads) th.join();
  std::set<std::string> distinct(where.begin(), where.end());
  // Two failed or refused requests would give equal strings and shrink the set. A single one would
  // still be distinct, and the order count on the next line catches that.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(N));
  EXPECT_EQ(count("orders", "order_id LIKE 'ORD-%'"), 2 + N);
}

// ---- reship ----

TEST(OrderAfter, ReshipCreatesTheNextInTheSeriesAtNoChargeWithTheClaimFiled) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  // The form fields are named after the order line's database id, as in include_, qty_ and lot_
  // followed by the id, so the id has to be looked up first.
  const int64_t x_line = col("order_lines", "id", "order_id = 'ORD-0001' AND sku = 'X'").as_int();
  const std::string k = std::to_string(x_line);

  // The page offers the product line only, with its own lot chosen.
  auto page = b.get("/orders/ORD-0001/reship");
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("name=\"include_" + k + "\""), std::string::npos);
  // The testing service is on the order too, but its line isn't offered for sending again.
  EXPECT_EQ(page->body.find("Purity test"), std::string::npos);
  EXPECT_NE(page->body.find("<option value=\"A\" selected>"), std::string::npos) << page->body;

  // Each line refusal goes back to the page with nothing written.
  struct Refusal {
    // form is what gets posted and message the exact refusal. The four cases are 3 asked of 2
    // ordered, a lot that belongs to product Y, a ticked line with quantity 0, and a quantity
    // without a tick. The last two count alike as nothing chosen.
    httplib::Params form;
    std::string message;
  } refusals[] = {
      {{{"include_" + k, "1"}, {"qty_" + k, "3"}, {"lot_" + k, "A"}},
       "Nothing sent: X was ordered 2 times, so no more than that can go again."},
      {{{"include_" + k, "1"}, {"qty_" + k, "1"}, {"lot_" + k, "Y1"}}, "Nothing sent: lot Y1 isn't a lot of X."},
      {{{"include_" + k, "1"}, {"qty_" + k, "0"}}, "Tick at least one item to send again."},
      {{{"qty_" + k, "1"}}, "Tick at least one item to send again."},
  };
  run("UPDATE lots SET status = 'Recalled' WHERE lot_id = 'B'");
  for (auto& f : refusals) {
    auto r = send(b, "/orders/ORD-0001/reship", f.form);
    EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001/reship") << f.message;
    EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", f.message)}));
  }
  // The lower-case b finds lot B, so lots are matched without regard to case, while the message
  // repeats the lot as typed.
  auto r = send(b, "/orders/ORD-0001/reship", {{"include_" + k, "1"}, {"qty_" + k, "1"}, {"lot_" + k, "b"}});
  EXPECT_EQ(flashes(b),
            nlohmann::ordered_json::array({flash("error", "Nothing sent: lot b is recalled, so it can't be sent.")}));
  // Checked once after all five refusals: just the two orders from business() exist.
  EXPECT_EQ(count("orders", "1"), 2);

  // A good one: exactly the quantity ordered, at $0, with the claim filed.
  r = send(b, "/orders/ORD-0001/reship",
           {{"include_" + k, "1"},
            {"qty_" + k, "2"},
            {"lot_" + k, "A"},
            {"reason", "Lost in transit"},
            {"detail", " box never came "},
            {"claim_number", " CL-9 "}});
  // The detail and claim number were posted with spaces around them; the checks below expect them
  // trimmed.
  ASSERT_EQ(r->get_header_value("Location"), "/orders/ORD-0001-R1");
  EXPECT_EQ(flashes(b),
            nlohmann::ordered_json::array(
                {flash("ok", "Reship ORD-0001-R1 created at no charge. Add the tracking number when it goes out.")}));
  // The reason appears in lower case inside the note's sentence but is stored unchanged in its own
  // column.
  EXPECT_EQ(col("orders", "notes || '|' || reship_of || '|' || reship_reason", "order_id = 'ORD-0001-R1'").str(),
            "Replacement for ORD-0001 (lost in transit). box never came|ORD-0001|Lost in transit");
  // The free reship carries an explicit price of 0 rather than none, and its note points back to
  // the line it replaces.
  EXPECT_EQ(col("order_lines", "lot_id || '|' || quantity || '|' || price_override || '|' || notes",
                "order_id = 'ORD-0001-R1'")
                .str(),
            "A|2|0.0|Reship of ORD-0001 line 1");
  // The claim is recorded on the order that went wrong, not on its replacement.
  EXPECT_EQ(col("orders", "claim_number || '|' || claim_status", "order_id = 'ORD-0001'").str(), "CL-9|Filed");
  EXPECT_EQ(count("movements", "reference = 'ORD-0001-R1'"), 1) << "its own movement rows are made";

  // A reship of the reship counts on in the same series; billed takes the
  // replaced line's price. An unknown reason is stored as Other.
  run("UPDATE orders SET ship_date = '2026-03-09' WHERE order_id = 'ORD-0001-R1'");
  // ORD-0001-R1 has a single line, so its order number is enough to find the line's id.
  const std::string k2 = col("order_lines", "id", "order_id = 'ORD-0001-R1'").str();
  r = send(b, "/orders/ORD-0001-R1/reship",
           {{"include_" + k2, "1"}, {"qty_" + k2, "1"}, {"charge", "on"}, {"reason", "Gremlins"}});
  // The new number continues from the first order of the series, giving -R2 rather than a second
  // suffix after -R1.
  ASSERT_EQ(r->get_header_value("Location"), "/orders/ORD-0001-R2");
  EXPECT_EQ(flashes(b)[0], flash("ok",
                                 "Reship ORD-0001-R2 created and billed to the customer. Add the tracking "
                                 "number when it goes out."));
  // Although the number counts from ORD-0001, reship_of names the order directly replaced,
  // ORD-0001-R1.
  EXPECT_EQ(col("orders", "reship_of || '|' || reship_reason", "order_id = 'ORD-0001-R2'").str(), "ORD-0001-R1|Other");
  // No lot was posted, and the lot of the replaced line isn't filled in by itself.
  EXPECT_TRUE(col("order_lines", "lot_id", "order_id = 'ORD-0001-R2'").is_none());

  // Orders that can't be reshipped at all.
  r = send(b, "/orders/ORD-0002/reship", {{"include_1", "1"}});
  // The refusal leads to the order, not back to the reship page as the line refusals do, because
  // that page has nothing to offer here.
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0002");
  EXPECT_EQ(flashes(b).dump(), nlohmann::ordered_json::array({flash("error",
                                                                    "No reship: ORD-0002 hasn't been sent "
                                                                    "yet, so there's nothing to replace. Send "
                                                                    "it first.")})
                                   .dump());
  EXPECT_EQ(b.get("/orders/NOPE/reship")->status, 404);
}

// ---- packing photos ----

std::string part(const std::string& name, const std::string& filename, const std::string& bytes) {
  // Builds one file part of a multipart body. The type is the same general one for every file, so
  // a correct image type in a later answer can't have come from the upload. The name is pasted in
  // unescaped and must not contain quotes, and the closing line break is needed because the next
  // boundary has to start a line.
  return "--zzz\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
}
// Posts a hand-built multipart form: the csrf_token field first, then the given parts, then the
// closing boundary. parts is any number of part() results joined together; an empty string sends
// the form with no file at all. The boundary in the body and the one in the content type must stay
// the same.
httplib::Result post_files(Browser& b, const std::string& path, const std::string& parts, httplib::Headers h = {}) {
  const std::string body = "--zzz\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" + std::string(CODE) +
                           "\r\n" + parts + "--zzz--\r\n";
  return b.post_body(path, body, "multipart/form-data; boundary=zzz", std::move(h));
}

TEST(OrderAfter, PhotosLandOnceEachAndServeInlineOrAsADownload) {
  AppServer s(every_page);
  business();
  // Photo storage is pointed at this server's data folder. It has to happen before the first
  // upload and before the photo root is read on the next line.
  files::UseRoots roots(files::Roots::in_data_folder(s.data().data()));
  const fs::path root = files::roots()->photo;
  Browser b = browser(s);
  const std::string png = t::make_png({.width = 2, .height = 2, .pixels = t::pattern(2, 2, 3)});
  const std::string jpg = t::make_jpeg(4, 4, 3, t::pattern(4, 4, 3));

  // Two photos, the first again under another name, and a HEIC.
  auto r = post_files(b, "/orders/ORD-0001/photos",
                      part("photo", "box.PNG", png) + part("photo", "label.jpg", jpg) +
                          part("photo", "again.png", png) + part("photo", "IMG_1.heic", "x"));
  // Four files go in and two are kept. again.png has the same bytes as box.PNG, so duplicates are
  // found by content and not by name. The HEIC part holds a single byte, so its name is what gives
  // it away.
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001?photos=1#photos");
  // One message counts what was added, then each refused file gets its own warning in upload
  // order.
  EXPECT_EQ(
      flashes(b),
      nlohmann::ordered_json::array(
          {flash("ok", "Added 2 packing photos."), flash("warn", "Not added: again.png is already on this order."),
           flash("warn",
                 "Not added: IMG_1.heic: iPhone HEIC photos can't be shown in a browser. Add it from the "
                 "phone's browser (it converts the photo), or set the iPhone's Camera \u2192 Formats "
                 "to Most Compatible.")}));
  EXPECT_EQ(count("order_photos", "order_id = 'ORD-0001'"), 2);
  EXPECT_EQ(log_rows().back(), "Added packing photos|ORD-0001|ok");
  // The files are counted as well as the rows, since a refused duplicate could leave a file that
  // no row points to.
  size_t on_disk = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) ++on_disk;
  EXPECT_EQ(on_disk, 2u) << "the duplicate's file went again";

  // Nothing usable: a refusal; a fetch caller gets JSON next.
  r = post_files(b, "/orders/ORD-0001/photos", part("photo", "notes.docx", "PK"), {{"X-Requested-With", "fetch"}});
  // The fetch caller gets the next address in the body with a 200, and the message stays queued
  // for the page it opens. As nothing was added this time, the message is an error and not a
  // warning.
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"next\":\"/orders/ORD-0001?photos=1#photos\"}\n");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash(
                            "error", "Not added: notes.docx: Only photos can be added here (JPG, PNG or WebP).")}));
  r = post_files(b, "/orders/ORD-0001/photos", "");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", "No photo was selected.")}));

  // Showing: inline, as a download, in part, and never through another order.
  const std::string pid = col("order_photos", "id", "filename = 'box.PNG'").str();
  r = b.get("/orders/ORD-0001/photos/" + pid);
  ASSERT_EQ(r->status, 200);
  // The stored bytes come back unchanged.
  EXPECT_EQ(r->body, png);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "default-src 'none'; img-src 'self'; object-src 'self'");
  // The offered file name is made from the order number and the photo's id, not from the uploaded
  // name box.PNG.
  const std::string inline_name = "filename=\"ORD-0001-photo-" + pid + ".png\"";
  // rfind with position 0 tests whether the header starts with the text, leaving whatever follows
  // the name unchecked.
  EXPECT_EQ(r->get_header_value("Content-Disposition").rfind("inline; " + inline_name, 0), 0u)
      << r->get_header_value("Content-Disposition");
  EXPECT_EQ(b.get("/orders/ORD-0001/photos/" + pid + "?download=1")
                ->get_header_value("Content-Disposition")
                .rfind("attachment; " + inline_name, 0),
            0u);
  // Only the value 1 asks for a download; another value is shown inline as usual.
  EXPECT_EQ(b.get("/orders/ORD-0001/photos/" + pid + "?download=yes")
                ->get_header_value("Content-Disposition")
                .rfind("inline;", 0),
            0u);
  // Both ends of a byte range are included, so 2-5 is four bytes, the same as substr(2, 4).
  r = b.get("/orders/ORD-0001/photos/" + pid, {{"Range", "bytes=2-5"}});
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, png.substr(2, 4));
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 2-5/" + std::to_string(png.size()));
  // A range with no start means the last bytes of the file, here the last three.
  EXPECT_EQ(b.get("/orders/ORD-0001/photos/" + pid, {{"Range", "bytes=-3"}})->body, png.substr(png.size() - 3));
  // The start lies far beyond the end of this tiny image, so there is no part to send.
  EXPECT_EQ(b.get("/orders/ORD-0001/photos/" + pid, {{"Range", "bytes=99999-"}})->status, 416);
  // The id exists but belongs to ORD-0001, so neither showing nor deleting may work under another
  // order's address. The loop below then still finds both photos to delete.
  EXPECT_EQ(b.get("/orders/ORD-0002/photos/" + pid)->status, 404);
  EXPECT_EQ(send(b, "/orders/ORD-0002/photos/" + pid + "/delete")->status, 404);

  // Deleting the last photo removes the order's folder.
  for (const auto& row : db::connect()->execute("SELECT id FROM order_photos ORDER BY id").fetchall())
    EXPECT_EQ(send(b, "/orders/ORD-0001/photos/" + row[0].str() + "/delete")->get_header_value("Location"),
              "/orders/ORD-0001?photos=1#photos");
  EXPECT_EQ(count("order_photos", "1"), 0);
  EXPECT_FALSE(fs::exists(root / "ORD-0001"));
}

// ---- renumber ----

// Links to ORD-0001 in every table that carries an order's number.
void linked_everywhere() {
  // The payment gets a fixed id because the payment proof below refers to it.
  run("INSERT INTO payments (id, order_id, date, amount) VALUES (1, 'ORD-0001', '2026-03-01', 5)");
  // The stored name also begins with the order number, but it is a file path and not a link, so
  // renumbering must leave it alone.
  run("INSERT INTO order_photos (order_id, filename, stored_name) VALUES ('ORD-0001', 'a.png', 'ORD-0001/a.png')");
  run("INSERT INTO payment_proofs (payment_id, order_id, filename, stored_name) VALUES (1, 'ORD-0001', 'p.png', "
      "'ORD-0001/p.png')");
  // This row holds the number in reship_of only; its own order_id merely starts with the same text
  // and must not change.
  run("INSERT INTO orders (order_id, order_date, status, reship_of) VALUES ('ORD-0001-R1', '2026-03-05', 'Pending', "
      "'ORD-0001')");
  run("INSERT INTO refunds (order_id, date, amount, kind) VALUES ('ORD-0001', '2026-03-03', 1, 'owed')");
  run("INSERT INTO store_credit (customer_id, date, amount, order_id) VALUES ('C-1', '2026-03-03', 1, 'ORD-0001')");
  run("INSERT INTO woo_orders (woo_id, state, order_id) VALUES (55, 'imported', 'ORD-0001')");
  run("INSERT INTO ezformz_orders (ez_id, state, order_id) VALUES ('EZ1', 'imported', 'ORD-0001')");
  run("INSERT INTO email_log (kind, order_id) VALUES ('invoice', 'ORD-0001')");
  run("INSERT INTO money_history (order_id, record) VALUES ('ORD-0001', 'order')");
  run("INSERT INTO jotform_submissions (submission_id, order_id) VALUES ('J1', 'ORD-0001')");
  run("INSERT INTO custom_coa_files (customer_id, order_id, filename) VALUES ('C-1', 'ORD-0001', 'c.pdf')");
  run("INSERT INTO sales_payments (order_id, amount) VALUES ('ORD-0001', 1)");
  run("INSERT INTO own_sales (sales_person_id, settlement_order_id) VALUES (1, 'ORD-0001')");
  run("INSERT INTO stock_moves (order_id, kind) VALUES ('ORD-0001', 'to_rep')");
}

// The pairs of table and column that can hold an order number. The orders table is there twice,
// for its own number and for reship_of. every_link() depends on the order and count of the pairs,
// so a new link needs a row in linked_everywhere(), a pair here and a change to the figures there
// and in the tests.
const std::vector<std::pair<std::string, std::string>>& LINKS() {
  static const std::vector<std::pair<std::string, std::string>> links{{"orders", "order_id"},
                                                                      {"order_lines", "order_id"},
                                                                      {"payments", "order_id"},
                                                                      {"order_photos", "order_id"},
                                                                      {"payment_proofs", "order_id"},
                                                                      {"orders", "reship_of"},
                                                                      {"refunds", "order_id"},
                                                                      {"store_credit", "order_id"},
                                                                      {"woo_orders", "order_id"},
                                                                      {"ezformz_orders", "order_id"},
                                                                      {"email_log", "order_id"},
                                                                      {"money_history", "order_id"},
                                                                      {"jotform_submissions", "order_id"},
                                                                      {"custom_coa_files", "order_id"},
                                                                      {"sales_payments", "order_id"},
                                                                      {"own_sales", "settlement_order_id"},
                                                                      {"stock_moves", "order_id"}};
  return links;
}
// The rows ORD-0001 has in each link: two lines, one of everything else.
std::vector<int64_t> every_link() {
  // 17 is the number of pairs in LINKS(), and index 1 is order_lines, where business() put two
  // lines.
  std::vector<int64_t> v(17, 1);
  v[1] = 2;
  return v;
}
// Rows per link that carry `number` exactly.
std::vector<int64_t> carrying(const std::string& number) {
  // The counts come back in the order of LINKS(), so whole vectors can be compared. COLLATE BINARY
  // forces an exact match even on a column that ignores case.
  std::vector<int64_t> out;
  for (const auto& [table, column] : LINKS())
    out.push_back(count(table, column + " = ? COLLATE BINARY", {Value(number)}));
  return out;
}

// Returns the text of the newest snapshot's note, or an empty string if there is none. Newest
// means the greatest path, which relies on the file names sorting by time.
std::string latest_note() {
  std::string best;
  for (const auto& e : fs::directory_iterator(backups::backup_dir()))
    if (e.path().extension() == ".txt" && e.path().string() > best) best = e.path().string();
  return best.empty() ? "" : t::read_file(best);
}

// Renumbering has to change every table in LINKS() or none, so the test compares all 17 counts
// after refusals, after a forced failure and after the good run.
TEST(OrderAfter, RenumberCarriesEveryLinkAndASnapshotHoldsTheReason) {
  AppServer s(every_page);
  business();
  linked_everywhere();
  Browser b = browser(s);
  EXPECT_EQ(carrying("ORD-0001"), every_link());

  // value is what gets typed and message the exact refusal. Spaces alone count as empty, a dash
  // can't come first, and 41 letters are one over the limit. The last two show that numbers are
  // compared without regard to case, even against the order's own.
  struct Bad {
    std::string value, message;
  } bad[] = {{"   ", "Enter a new order number."},
             {"-X",
              "An order number can only use letters, numbers, dots, dashes and underscores (up to 40). Nothing "
              "was changed."},
             {"A B",
              "An order number can only use letters, numbers, dots, dashes and underscores (up to 40). "
              "Nothing was changed."},
             {std::string(41, 'a'),
              "An order number can only use letters, numbers, dots, dashes and underscores (up "
              "to 40). Nothing was changed."},
             {"ord-0002", "Order number ord-0002 is already in use."},
             {"ord-0001", "Order number ord-0001 is already in use."}};
  for (const auto& x : bad) {
    auto r = send(b, "/orders/ORD-0001/renumber", {{"new_order_id", x.value}});
    EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001");
    EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", x.message)})) << x.value;
  }
  // Typing the number it already has, in the same case, is no error: nothing changes and no
  // message is queued.
  send(b, "/orders/ORD-0001/renumber", {{"new_order_id", "ORD-0001"}});
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array());
  EXPECT_EQ(carrying("ORD-0001"), every_link());

  // A failure forced in the rewrite changes nothing.
  run("CREATE TRIGGER stop_moves BEFORE UPDATE ON stock_moves BEGIN SELECT RAISE(ABORT, 'stopped'); END");
  // The trigger aborts the update of stock_moves, so whatever was rewritten before it must be
  // undone. The old number is checked for its full counts and the new one for none at all.
  auto r = send(b, "/orders/ORD-0001/renumber", {{"new_order_id", "W-7"}});
  EXPECT_EQ(carrying("ORD-0001"), every_link());
  EXPECT_EQ(carrying("W-7"), std::vector<int64_t>(17, 0));
  const auto refused = flashes(b);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0][0], "error");
  // The trigger must go before the good run, which updates stock_moves too.
  run("DROP TRIGGER stop_moves");
  // The next request's connection enforces keys as ever.
  EXPECT_EQ(scalar("PRAGMA foreign_keys").as_int(), 1);

  // The spaces around the new number are trimmed, so they are not refused as the one inside "A B"
  // was.
  r = send(b, "/orders/ORD-0001/renumber", {{"new_order_id", " W-7 "}});
  EXPECT_EQ(r->get_header_value("Location"), "/orders/W-7");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", "Order ORD-0001 renumbered to W-7.")}));
  EXPECT_EQ(carrying("W-7"), every_link());
  EXPECT_EQ(carrying("ORD-0001"), std::vector<int64_t>(17, 0));
  EXPECT_EQ(col("orders", "reship_of", "order_id = 'ORD-0001-R1'").str(), "W-7") << "the reship keeps its own number";
  EXPECT_EQ(col("order_photos", "stored_name", "order_id = 'W-7'").str(), "ORD-0001/a.png") << "files stay put";
  EXPECT_NE(latest_note().find("before renumbering order ORD-0001 to W-7"), std::string::npos) << latest_note();
  // The movements table isn't in LINKS(), so its references are checked separately: none under the
  // old number and some under the new.
  EXPECT_EQ(count("movements", "reference = 'ORD-0001'"), 0);
  EXPECT_GE(count("movements", "reference = 'W-7'"), 1);
  EXPECT_EQ(send(b, "/orders/NOPE/renumber", {{"new_order_id", "Z"}})->status, 404);
}

// ---- delete ----

TEST(OrderAfter, DeleteRefusesWhileSomethingDependsOnItThenTakesTheOrderWhole) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  // Tries the delete and checks that it leads back to the order, gives this message first and
  // leaves the order there. Old messages must be discarded beforehand. The test removes each
  // obstacle before it plants the next, so that the expected reason is the one reported.
  auto refused_with = [&](const std::string& message) {
    auto r = send(b, "/orders/ORD-0001/delete");
    EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001");
    EXPECT_EQ(flashes(b)[0], flash("error", message));
    EXPECT_EQ(count("orders", "order_id = 'ORD-0001'"), 1);
  };

  // Two reships, named in order.
  run("INSERT INTO orders (order_id, order_date, status, reship_of) VALUES ('ORD-0001-R2', '2026-03-05', 'Pending', "
      "'ORD-0001'), ('ORD-0001-R1', '2026-03-05', 'Pending', 'ORD-0001')");
  // R2 was inserted before R1, yet the message names R1 first, so the list is sorted.
  refused_with(
      "Not deleted: ORD-0001 has a reship (ORD-0001-R1, ORD-0001-R2), which would be left pointing at a "
      "deleted order. Delete the reship first if it should go too.");
  // A reship that nothing depends on can itself be deleted, which leads to the order list.
  EXPECT_EQ(send(b, "/orders/ORD-0001-R1/delete")->get_header_value("Location"), "/orders");
  // Discards the message of that delete, which refused_with would otherwise find at the front of
  // the queue.
  flashes(b);
  run("DELETE FROM orders WHERE order_id = 'ORD-0001-R2'");

  // Store credit its refund gave, spent on another order.
  run("INSERT INTO refunds (id, order_id, date, amount, kind) VALUES (9, 'ORD-0001', '2026-03-03', 10, 'credit')");
  run("INSERT INTO store_credit (customer_id, date, amount, order_id, refund_id) VALUES ('C-1', '2026-03-03', 10, "
      "'ORD-0001', 9), ('C-1', '2026-03-04', -10, 'ORD-0002', NULL)");
  // The refund gave 10 and ORD-0002 used 10, so taking the credit away with this order would leave
  // the customer at -10.
  refused_with(
      "Not deleted: the store credit a refund on this order gave has been used on another order. Remove "
      "that payment first.");
  run("DELETE FROM store_credit WHERE order_id = 'ORD-0002'");

  // Returned vials put back into lot B that have gone since.
  run("INSERT INTO returned_items (refund_id, order_line_id, quantity, restock, lot_id) SELECT 9, id, 2, 1, 'B' "
      "FROM order_lines WHERE order_id = 'ORD-0001' AND sku = 'X'");
  run("INSERT INTO orders (order_id, order_date, status) VALUES ('ORD-0009', '2026-03-05', 'Pending')");
  // Lot B received 10 and got 2 back, and this line takes all 12, which leaves the 0 in the
  // message. ORD-0001 draws on lot A and doesn't affect the sum.
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-0009', 1, 'X', 'B', 12)");
  refused_with(
      "Not deleted: lot B has only 0 left of the 2 this order's returns put back (they've been sold or "
      "written off since).");
  // The order and its line both go, so that lot B holds its returned vials again and the good
  // delete isn't refused.
  run("DELETE FROM orders WHERE order_id = 'ORD-0009'");
  run("DELETE FROM order_lines WHERE order_id = 'ORD-0009'");

  // A failure half-way leaves the order whole.
  run("INSERT INTO payments (id, order_id, date, amount) VALUES (4, 'ORD-0001', '2026-03-01', 5)");
  // Gives the trigger below a row to fire on; without a payment proof to delete, the forced
  // failure wouldn't happen.
  run("INSERT INTO payment_proofs (payment_id, order_id, filename, stored_name) VALUES (4, 'ORD-0001', 'p.png', "
      "'ORD-0001/p.png')");
  run("INSERT INTO order_photos (order_id, filename, stored_name) VALUES ('ORD-0001', 'a.png', 'ORD-0001/a.png')");
  run("INSERT INTO woo_orders (woo_id, state, order_id) VALUES (55, 'imported', 'ORD-0001')");
  run("INSERT INTO money_history (order_id, record) VALUES ('ORD-0001', 'order')");
  run("CREATE TRIGGER stop_proofs BEFORE DELETE ON payment_proofs BEGIN SELECT RAISE(ABORT, 'stopped'); END");
  send(b, "/orders/ORD-0001/delete");
  // The wording of this failure isn't checked; the queue is just emptied so that the good delete's
  // message stands alone.
  flashes(b);
  // Samples several tables, including the returned items and the shop order's state, because work
  // done before the failure must be rolled back in all of them.
  EXPECT_EQ(count("orders", "order_id = 'ORD-0001'"), 1);
  EXPECT_EQ(count("order_lines", "order_id = 'ORD-0001'"), 2);
  EXPECT_EQ(count("payments", "order_id = 'ORD-0001'"), 1);
  EXPECT_EQ(count("returned_items", "refund_id = 9"), 1);
  EXPECT_EQ(col("woo_orders", "state", "woo_id = 55").str(), "imported");
  run("DROP TRIGGER stop_proofs");

  // The good delete.
  auto r = send(b, "/orders/ORD-0001/delete");
  EXPECT_EQ(r->get_header_value("Location"), "/orders");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("ok", "Order ORD-0001 deleted. Restore it from Backups if this was a mistake.")}));
  for (const char* table :
       {"orders", "order_lines", "payments", "refunds", "store_credit", "order_photos", "payment_proofs"})
    EXPECT_EQ(count(table, "order_id = 'ORD-0001'"), 0) << table;
  // Returned items carry no order number, so they are looked up through the refund they belonged
  // to.
  EXPECT_EQ(count("returned_items", "refund_id = 9"), 0);
  // The imported shop order's row survives, but it loses its link, is marked skipped and says when
  // the order was deleted. COALESCE turns the missing link into "-" so that the joined text isn't
  // NULL.
  EXPECT_EQ(col("woo_orders", "COALESCE(order_id, '-') || '|' || state || '|' || problem", "woo_id = 55").str(),
            "-|skipped|Deleted here on " + today() + ".");
  EXPECT_EQ(count("money_history", "order_id = 'ORD-0001'"), 0);
  // The money history outlives the order under a marked name, so looking up the plain number no
  // longer finds it.
  EXPECT_GE(count("money_history", "order_id = 'ORD-0001 (deleted)'"), 1);
  EXPECT_EQ(count("movements", "reference = 'ORD-0001'"), 0);
  EXPECT_NE(latest_note().find("before deleting order ORD-0001"), std::string::npos);
  // Finds the newest database snapshot the same way latest_note() finds the newest note, by the
  // greatest path.
  std::string snapshot;
  for (const auto& e : fs::directory_iterator(backups::backup_dir()))
    if (e.path().extension() == ".db" && e.path().string() > snapshot) snapshot = e.path().string();
  // Opens the snapshot as a database of its own. Finding the order in it proves that the copy was
  // taken before the rows were removed.
  auto old = db::connect(snapshot);
  EXPECT_EQ(old->execute("SELECT COUNT(*) FROM orders WHERE order_id = 'ORD-0001'").scalar().as_int(), 1);
  EXPECT_EQ(b.get("/orders/ORD-0001")->status, 404);
  EXPECT_EQ(send(b, "/orders/ORD-0001/delete")->status, 404);
}

}  // namespace order_after_test
}  // namespace kr::integration
