// The customers' lab-results page through the real server, fetched by a
// client that sends no cookie at all: which certificates it lists and
// serves, what it never shows, its headers, and every way it answers
// not-found.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "as_person.h"
#include "files/files.h"
#include "support/testing.h"

namespace kr::integration {
namespace coa_public_test {

namespace fs = std::filesystem;

// KEY opens order SECRET-77 and OTHER_KEY opens OTHER-1. Both are 24 characters long, the same
// length as the first unknown key tried further down, so length alone can't explain that key's
// 404.
const std::string KEY = "AbCdEfGhIjKlMnOpQrStUv12";
const std::string OTHER_KEY = "ZyXwVuTsRqPoNmLkJiHgFe98";
const std::string PDF = "%PDF-1.4\nthe certificate\n%%EOF\n";

// Stores the bytes first and builds the row from the record that comes back, so stored name, size
// and hash describe the file really on disk. The upload day follows the published flag: 1 gives
// 2026-03-02 and 0 gives 2026-03-01. Returns the row id, which the tests put into the file
// addresses.
int64_t doc(const std::string& lot, const std::string& name, const std::string& type, int published,
            const std::string& bytes = PDF) {
  const files::Record rec = files::store_upload("lot-" + lot, files::in_memory(name, bytes));
  auto c = db::connect();
  const int64_t id =
      c->execute(
           "INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, size_bytes, sha256, "
           "uploaded_at, published) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
           {Value(lot), Value(type), Value(name), Value(rec.stored_name), Value(rec.mime), Value(rec.size_bytes),
            Value(rec.sha256), Value("2026-03-0" + std::to_string(1 + published) + "T09:00:00"), Value(published)})
          .lastrowid();
  // The row is written on this function's own connection, so it has to be committed before the
  // server's requests can see it.
  c->commit();
  return id;
}

// Order SECRET-77 of customer "Carla Confidential": two lines of batch L1
// (one from its split lot L1-S), a line of L2 of quantity 0, a service line
// and a line without a lot. Order OTHER-1 holds batch L3.
struct Shop {
  // Under KEY only coa and retest_txt may appear. The next three each fail one condition: not
  // published, a type that isn't shared, a line of quantity 0. l3_coa is good in itself but
  // belongs to the box of OTHER-1.
  int64_t coa, retest_txt, unpublished, other_type, l2_coa, l3_coa;
  Shop() {
    run("INSERT OR REPLACE INTO meta (k, v) VALUES ('company_name', 'Kestrel Bright Labs')");
    run("INSERT INTO customers (customer_id, name) VALUES ('C1', 'Carla Confidential')");
    run("INSERT INTO products (sku, product_name) VALUES ('P1', 'Peptide One'), ('P2', 'Peptide Two')");
    run("INSERT INTO products (sku, product_name, product_type) VALUES ('SVC', 'Lab testing', 'Testing service')");
    // L1-S names L1 as its parent, which is how its order line comes to be shown as batch L1.
    run("INSERT INTO lots (lot_id, sku, vials_received, status, parent_lot_id) VALUES ('L1', 'P1', 9, 'Available', "
        "NULL), ('L1-S', 'P1', 3, 'Available', 'L1'), ('L2', 'P2', 5, 'Available', NULL), ('L3', 'P2', 5, "
        "'Available', NULL)");
    // Both orders have the same customer and status and differ in their token, so a file refused
    // under one key and served under the other shows that access goes by order, not by customer.
    run("INSERT INTO orders (order_id, order_date, customer_id, status, coa_token) VALUES ('SECRET-77', "
        "'2026-03-05', 'C1', 'Shipped', ?), ('OTHER-1', '2026-03-05', 'C1', 'Shipped', ?)",
        {Value(KEY), Value(OTHER_KEY)});
    // 4321.5 is an unusual price on purpose: the page can be searched for "4321" and "4,321" to
    // show that no price leaks. The service line names L3, whose certificate is published, so only
    // the kind of line keeps L3 off this page.
    run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity, price_override) VALUES "
        "('SECRET-77', 1, 'P1', 'L1-S', 2, 4321.5), ('SECRET-77', 2, 'P1', 'L1', 1, 4321.5), "
        "('SECRET-77', 3, 'P2', 'L2', 0, 10), ('SECRET-77', 4, 'SVC', 'L3', 1, 10), "
        "('SECRET-77', 5, 'P2', NULL, 1, 10), ('OTHER-1', 1, 'P2', 'L3', 1, 10)");
    coa = doc("L1", "batch-one.pdf", "COA", 1);
    retest_txt = doc("L1", "retest notes.txt", "Retest", 1, "plain text retest");
    unpublished = doc("L1", "draft.pdf", "COA", 0, PDF + "draft");
    other_type = doc("L1", "letter.pdf", "Lab correspondence", 1, PDF + "letter");
    // Published and of a shared type, so the quantity of 0 on its order line is the one thing that
    // keeps it hidden.
    l2_coa = doc("L2", "two.pdf", "COA", 1, PDF + "two");
    l3_coa = doc("L3", "three.pdf", "COA", 1, PDF + "three");
  }
};

// A client that never sends a cookie.
httplib::Result fetch(AppServer& s, const std::string& path, httplib::Headers headers = {}) {
  // A new client for each call, so nothing from one response can carry over into the next request.
  httplib::Client c("127.0.0.1", s.port());
  return c.Get(path, headers);
}

std::string file(const std::string& key, int64_t id) { return "/c/" + key + "/" + std::to_string(id); }

TEST(CoaPublicPage, ListsOnlyThePublishedCertificatesOfTheBoxAndNothingPersonal) {
  AppServer s(every_page);
  Shop shop;
  auto r = fetch(s, "/c/" + KEY);
  // A failed connection gives a Result without a response, so this has to hold before r is
  // dereferenced.
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("X-Robots-Tag"), "noindex, nofollow");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "private, max-age=300");
  EXPECT_EQ(r->get_header_value("Referrer-Policy"), "same-origin");
  const std::string& b = r->body;
  // Batch L1 once, its split lot's line under it, with its two shared files.
  for (const std::string& shown :
       {std::string("Peptide One"), std::string("Batch L1<"), std::string("batch-one.pdf"),
        std::string("retest notes.txt"), file(KEY, shop.coa), file(KEY, shop.retest_txt) + "?download=1"})
    EXPECT_NE(b.find(shown), std::string::npos) << shown;
  for (const std::string& hidden :
       {std::string("draft.pdf"), std::string("letter.pdf"), std::string("two.pdf"), std::string("three.pdf"),
        std::string("L1-S"), std::string("SECRET-77"), std::string("Carla"), std::string("4321"), std::string("4,321"),
        std::string("class=\"sidebar\""), std::string("class=\"tabbar\""), std::string("<form"),
        std::string("Sign out")})
    EXPECT_EQ(b.find(hidden), std::string::npos) << hidden;
  // The second search starts one character after the first hit. The order has a line for L1 and
  // one for L1-S, so a page that listed lines instead of batches would show the heading twice. The
  // closing "<" keeps "Batch L1-S" from matching.
  EXPECT_EQ(b.find("Batch L1<", b.find("Batch L1<") + 1), std::string::npos) << "the batch once";
  // No link into the application: every address on it is the page's own
  // files or the shared static files.
  for (size_t at = b.find("href=\""); at != std::string::npos; at = b.find("href=\"", at + 1)) {
    // The 6 is the length of href=" and the closing quote ends the value. With a match at 10 and
    // the closing quote at 20, the address starts at 16 and is 20 - 10 - 6 = 4 characters long.
    const std::string href = b.substr(at + 6, b.find('"', at + 6) - at - 6);
    // rfind with position 0 can match only at the start, so it works as a "begins with" test.
    // "#content" is a jump within the page itself.
    EXPECT_TRUE(href.rfind("/c/" + KEY + "/", 0) == 0 || href.rfind("/static/", 0) == 0 || href == "#content") << href;
  }
  EXPECT_NE(b.find("Kestrel Bright Labs"), std::string::npos);
  EXPECT_NE(b.find(">KBL<"), std::string::npos) << "the business's initials";

  // Sign-in on: still open to a visitor without a session.
  make_user("olive", "owner");
  EXPECT_EQ(fetch(s, "/c/" + KEY)->status, 200);
}

TEST(CoaPublicPage, ServesItsOwnFilesWithTheirValidatorsAndNothingElse) {
  AppServer s(every_page);
  Shop shop;
  auto shown = fetch(s, file(KEY, shop.coa));
  ASSERT_EQ(shown->status, 200);
  EXPECT_EQ(shown->body, PDF);
  EXPECT_EQ(shown->get_header_value("Content-Type"), "application/pdf");
  // Only the beginning is compared, because the file name follows the disposition.
  EXPECT_EQ(shown->get_header_value("Content-Disposition").rfind("inline;", 0), 0u);
  EXPECT_EQ(shown->get_header_value("X-Robots-Tag"), "noindex, nofollow");
  // no-cache lets a browser keep the file but makes it ask again before each use, unlike the page,
  // which may be reused for 300 seconds.
  EXPECT_EQ(shown->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(shown->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(shown->get_header_value("Content-Security-Policy"),
            "default-src 'none'; img-src 'self'; object-src 'self'");
  // Sending back the ETag just received must give 304, which is how a browser's repeat request
  // avoids a second download.
  EXPECT_EQ(fetch(s, file(KEY, shop.coa), {{"If-None-Match", shown->get_header_value("ETag")}})->status, 304);
  // Byte ranges include both ends, so 0-3 is four bytes: "%PDF".
  auto part = fetch(s, file(KEY, shop.coa), {{"Range", "bytes=0-3"}});
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "%PDF");

  // A PDF is shown inline unless download is exactly 1; "yes" doesn't count. The text file is an
  // attachment even without the parameter.
  for (auto [path, disposition] : {std::pair{file(KEY, shop.coa) + "?download=1", "attachment;"},
                                   std::pair{file(KEY, shop.coa) + "?download=yes", "inline;"},
                                   std::pair{file(KEY, shop.retest_txt), "attachment;"}}) {
    auto r = fetch(s, path);
    ASSERT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->get_header_value("Content-Disposition").rfind(disposition, 0), 0u) << path;
  }

  // Not listed on the page: not served under its key.
  for (int64_t id : {shop.unpublished, shop.other_type, shop.l2_coa, shop.l3_coa, int64_t{99999}})
    EXPECT_EQ(fetch(s, file(KEY, id))->status, 404) << id;
  // The same id was just refused under KEY, so that 404 came from the key and not from the file.
  EXPECT_EQ(fetch(s, file(OTHER_KEY, shop.l3_coa))->status, 200) << "its own order's key serves it";
  EXPECT_EQ(fetch(s, "/c/" + KEY + "/abc")->status, 404);

  // A file gone from disk: still listed, its address not found, and no
  // word of the COA folder reaches the visitor.
  fs::remove(files::roots()->store / scalar("SELECT stored_name FROM coa_files WHERE id = ?", {Value(shop.coa)}).str());
  // The row is still there and still published, so the listing doesn't depend on the file being on
  // disk.
  EXPECT_NE(fetch(s, "/c/" + KEY)->body.find("batch-one.pdf"), std::string::npos);
  auto gone = fetch(s, file(KEY, shop.coa));
  EXPECT_EQ(gone->status, 404);
  // The signed-in review page names the COA folder when a file is gone; a visitor must get a plain
  // not-found.
  EXPECT_EQ(gone->body.find("COA folder"), std::string::npos);
  // A stored name leading out of the store.
  run("UPDATE coa_files SET stored_name = '../../secret.pdf' WHERE id = ?", {Value(shop.retest_txt)});
  // The row is still published and on a listed batch, so the stored name alone causes this 404.
  EXPECT_EQ(fetch(s, file(KEY, shop.retest_txt))->status, 404);
  // Unpublished now: gone at once.
  run("UPDATE coa_files SET published = 0 WHERE id = ?", {Value(shop.l3_coa)});
  EXPECT_EQ(fetch(s, file(OTHER_KEY, shop.l3_coa))->status, 404);
}

TEST(CoaPublicPage, UnknownKeysCancelledOrdersAndResetLinksAreNotFound) {
  AppServer s(every_page);
  Shop shop;
  for (const std::string& key : {std::string("unknown-key-of-24-chars!"), std::string("short"), std::string("%20")})
    EXPECT_EQ(fetch(s, "/c/" + key)->status, 404) << key;
  run("UPDATE orders SET coa_token = '' WHERE order_id = 'OTHER-1'");
  EXPECT_EQ(fetch(s, "/c/")->status, 404);

  // Only the status changes and the token stays, so the 404s below come from the cancellation, and
  // the same key works again once the order is Refunded.
  run("UPDATE orders SET status = 'Cancelled' WHERE order_id = 'SECRET-77'");
  EXPECT_EQ(fetch(s, "/c/" + KEY)->status, 404);
  EXPECT_EQ(fetch(s, file(KEY, shop.coa))->status, 404);
  run("UPDATE orders SET status = 'Refunded' WHERE order_id = 'SECRET-77'");
  EXPECT_EQ(fetch(s, "/c/" + KEY)->status, 200) << "a refunded order keeps its page";

  // The order page's reset takes the key away.
  Browser owner = browser(s, make_user("olive", "owner"));
  // The page answered 200 just before this, so the 404s that follow are the reset's doing.
  send(owner, "/orders/SECRET-77/coa-link/reset");
  EXPECT_EQ(fetch(s, "/c/" + KEY)->status, 404);
  EXPECT_EQ(fetch(s, file(KEY, shop.coa))->status, 404);
}

TEST(CoaPublicPage, AnOrderWithNothingPublishedShowsAnEmptyPage) {
  AppServer s(every_page);
  Shop shop;
  // The order and its key stay valid, so the answer is a 200 with a sentence for the customer, not
  // a 404.
  run("UPDATE coa_files SET published = 0");
  auto r = fetch(s, "/c/" + KEY);
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("No certificates have been shared for this order yet."), std::string::npos);
}

TEST(CoaPublicPage, AConnectedStoresOwnNameShowsOnlyOnItsOrders) {
  AppServer s(every_page);
  Shop shop;
  run("INSERT OR REPLACE INTO woo_stores (id, name, active) VALUES (1, 'Main', 1), (2, 'Outlet', 1)");
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('woo_settings:2', ?)",
      {Value(R"({"brand": {"name": "Harbor Vial Outlet"}})")});
  // This row ties OTHER-1 to store 2, whose brand sits under the meta key ending in that store id.
  // SECRET-77 has no such row and keeps the company name.
  run("INSERT INTO woo_orders (store_id, woo_id, state, order_id) VALUES (2, 1, 'imported', 'OTHER-1')");
  auto store = fetch(s, "/c/" + OTHER_KEY)->body;
  EXPECT_NE(store.find("Harbor Vial Outlet"), std::string::npos);
  // The initials follow the store's brand too: Harbor Vial Outlet gives HVO.
  EXPECT_NE(store.find(">HVO<"), std::string::npos);
  EXPECT_EQ(store.find("Kestrel Bright Labs"), std::string::npos);
  auto own = fetch(s, "/c/" + KEY)->body;
  EXPECT_NE(own.find("Kestrel Bright Labs"), std::string::npos);
  EXPECT_EQ(own.find("Harbor Vial Outlet"), std::string::npos);
}

}  // namespace coa_public_test
}  // namespace kr::integration
