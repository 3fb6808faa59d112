// The Shipping page, the label services' download and the packing slips
// through the real server: what each lists and in which order, the Store
// filter, money hidden from the shipping role, the QR codes read back with
// zbar, the preview and its frame header.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <regex>

#include "app/app.h"
#include "as_person.h"
#include "core/clock.h"
#include "core/text.h"
#include "qr/decode.h"
#include "shipping/labels.h"

namespace kr::integration {
namespace shipping_pages_test {

// Fetches the Shipping page, the order export and the packing slips from a running server and
// searches the text that comes back. The helpers order, line and sent write the rows, and business
// puts them together into the orders that most tests share. Dates that the page judges by age are
// counted from today, so the lists stay the same whenever the tests run. section cuts one list out
// of the page, while svgs and decoded turn the slips' inline codes back into the text they hold. A
// hook that runs before a request counts SQL statements, to show that longer lists don't cost more
// of them.
std::string day(int from_today) { return clock::iso(clock::add_days(clock::today_day(), from_today)); }

// An empty customer is stored as NULL and not as an empty id. The order starts as Pending, with no
// lines and no ship date, so it waits until sent gives it one.
void order(const std::string& id, const std::string& date, const std::string& customer = "") {
  run("INSERT INTO orders (order_id, status, order_date, customer_id) VALUES (?, 'Pending', ?, ?)",
      {Value(id), Value(date), customer.empty() ? Value() : Value(customer)});
}
// Two vials at an override of 12.50 make 25.00, the total the export shows. The product's own
// price of 10 would give 20.00, so the total also tells which price was used.
void line(const std::string& id, const std::string& lot, int seq = 1) {
  run("INSERT INTO order_lines (order_id, sku, lot_id, quantity, seq, price_override) VALUES (?, 'X', ?, 2, ?, 12.5)",
      {Value(id), Value(lot), Value(seq)});
}
// Only the ship date and the tracking number are set. The status stays Pending, so it isn't the
// status that moves an order from the queue to the recent list.
void sent(const std::string& id, int days_ago, const std::string& tracking) {
  run("UPDATE orders SET ship_date = ?, tracking_number = ? WHERE order_id = ?",
      {Value(day(-days_ago)), Value(tracking), Value(id)});
}

// Product X with lots A and B; customers with and without an email; two
// orders waiting (Q1 ready, Q2 with nothing in it), three sent (R1 and R2 two
// days ago, R3 a month ago), three claims, and S1 from store 2 waiting.
void business() {
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10)");
  // Only lot A has an expiry date, so the date looked for on the slips can come from no other lot.
  run("INSERT INTO lots (lot_id, sku, vials_received, status, expiration_date) VALUES "
      "('A', 'X', 100, 'Available', '2028-01-31'), ('B', 'X', 100, 'Available', NULL)");
  run("INSERT INTO customers (customer_id, name, email, address_line1, city, ship_to_state, postal_code) VALUES "
      "('C-1', 'Ada Quill', 'ada@x.example', '1 Main St', 'Albany', 'NY', '12207'), "
      "('C-2', 'Bo Lind', NULL, '2 Side St', 'Troy', 'NY', '12180')");
  order("Q1", "2026-01-10", "C-1");
  line("Q1", "A");
  // Q2 is given no line on purpose. That brings up its label in the queue and makes the preview
  // pass it over.
  order("Q2", "2026-01-11", "C-2");
  order("R1", day(-5), "C-1");
  line("R1", "A");
  sent("R1", 2, "1Z999AA10123456784");
  order("R2", day(-5), "C-2");
  line("R2", "B");
  sent("R2", 2, "9400100000000000000000");
  order("R3", day(-40), "C-1");
  line("R3", "A");
  sent("R3", 31, "1Z999AA10123456784");
  // The claims go in as CL-3, CL-2, CL-1, the reverse of the order the page has to show, so
  // listing them as inserted would fail.
  order("K3", day(-9));
  run("UPDATE orders SET claim_number = 'CL-3', claim_status = 'Paid', claim_amount = 40, claim_paid_date = ? "
      "WHERE order_id = 'K3'",
      {Value(day(-1))});
  order("K2", day(-20));
  run("UPDATE orders SET claim_number = 'CL-2', claim_status = 'Filed', claim_amount = 15 WHERE order_id = 'K2'");
  order("K1", day(-30));
  run("UPDATE orders SET claim_number = 'CL-1', status = 'Delivered' WHERE order_id = 'K1'");
  order("S1", "2026-01-12", "C-1");
  line("S1", "A");
  // This row alone ties S1 to store 2. The other orders have none and so count as made here.
  run("INSERT INTO woo_orders (store_id, woo_id, state, order_id) VALUES (2, 1, 'imported', 'S1')");
}

// The part of a page from the element with this id to the next card.
std::string section(const std::string& html, const std::string& id) {
  // The cut runs from the id to the next card's class, or to the end of the page for the last one.
  // An element that has its class after its id would end its own cut at once.
  const size_t at = html.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "";
  const size_t end = html.find("class=\"card", at + 1);
  return html.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Both texts have to be present, so a missing one fails instead of passing as sorted. Only the
// first place of each counts.
bool before(const std::string& text, const std::string& a, const std::string& b) {
  const size_t x = text.find(a), y = text.find(b);
  return x != std::string::npos && y != std::string::npos && x < y;
}

TEST(ShippingPage, QueueRecentAndClaimsInTheirOrder) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  auto r = b.get("/shipping");
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string queue = section(r->body, "queue"), recent = section(r->body, "recent"),
                    claims = section(r->body, "claims");
  EXPECT_TRUE(before(queue, ">Q1<", ">Q2<")) << queue;
  EXPECT_NE(queue.find("No products"), std::string::npos) << "Q2's attention label: " << queue;
  EXPECT_TRUE(before(recent, ">R2<", ">R1<")) << "same day: higher id first";
  EXPECT_EQ(recent.find(">R3<"), std::string::npos) << "sent 31 days ago";
  // R3 has the same tracking number, but it isn't in this list, so the link found here is R1's.
  EXPECT_NE(recent.find("https://www.ups.com/track?tracknum=1Z999AA10123456784"), std::string::npos);
  // R1's customer has an email: the mailto carries the filled subject and
  // body; R2's has none.
  EXPECT_NE(recent.find("href=\"mailto:ada@x.example?subject=Your%20order%20R1%20has%20shipped&amp;body=Hi%20Ada%2C"),
            std::string::npos)
      << recent;
  // With the links to Ada's address broken up, any mailto still found would be one for R2, whose
  // customer has no email.
  EXPECT_EQ(text::replace(recent, "mailto:ada", "").find("mailto:"), std::string::npos);
  EXPECT_TRUE(before(claims, "CL-1", "CL-2") && before(claims, "CL-2", "CL-3")) << claims;
  EXPECT_NE(queue.find(">S1<"), std::string::npos);

  // The Store filter narrows all three lists.
  const std::string none = b.get("/shipping?store=none")->body;
  // The value none keeps the orders that came from no store, so S1 goes and Q1 stays. A store
  // number does the opposite.
  EXPECT_EQ(section(none, "queue").find(">S1<"), std::string::npos);
  EXPECT_NE(section(none, "queue").find(">Q1<"), std::string::npos);
  const std::string two = b.get("/shipping?store=2")->body;
  EXPECT_NE(section(two, "queue").find(">S1<"), std::string::npos);
  EXPECT_EQ(section(two, "queue").find(">Q1<"), std::string::npos);
  EXPECT_EQ(section(two, "recent").find(">R1<"), std::string::npos);
  EXPECT_EQ(section(two, "claims").find("CL-1"), std::string::npos);
}

// Statements the requests of the page under test ran.
std::atomic<int64_t> statements{0};

void counted_pages(web::App& app) {
  every_page(app);
  // Sets the counter back to zero at the start of each request, so a test reads the count of the
  // last one only. Returning nullopt lets the request go on to its page.
  app.before_request("t_count", [](web::Request& r) -> std::optional<web::Response> {
    statements = 0;
    // SQLite calls the function when a statement starts to run. A connection holds one trace at a
    // time, so setting it again on a reused connection replaces the old one and nothing is counted
    // twice. The callback is a plain C function pointer and can't capture, which is why the
    // counter is a global.
    sqlite3_trace_v2(
        r.conn().handle(), SQLITE_TRACE_STMT,
        [](unsigned, void*, void*, void*) {
          ++statements;
          return 0;
        },
        nullptr);
    return std::nullopt;
  });
}

// `n` more orders with a line each: sent `days_ago` with a tracking number
// and a customer who has an email, the first of them with a claim, or
// waiting to ship when `days_ago` is negative.
void more_orders(const std::string& prefix, int n, int days_ago) {
  for (int i = 0; i < n; ++i) {
    const std::string id = prefix + std::to_string(i);
    // The order date lies one day before the shipping day: sent 3 days ago means ordered 4 days
    // ago. For a negative days_ago the order is from yesterday and stays unsent.
    order(id, day(-std::max(days_ago, 0) - 1), "C-1");
    // Odd numbers get lot A, which has a certificate in the test below, and even ones lot B, which
    // has none.
    line(id, i % 2 ? "A" : "B");
    if (days_ago >= 0) sent(id, days_ago, "1Z999AA1012345678" + std::to_string(i % 10));
  }
  run("UPDATE orders SET claim_number = 'CL-' || order_id, claim_status = 'Filed' WHERE order_id = ?",
      {Value(prefix + "0")});
  // Gives the new orders a page key up front, so that making keys can't add statements to the
  // request being counted.
  run("UPDATE orders SET coa_token = 'key-' || order_id WHERE coa_token IS NULL");
}

// The page runs the same statements whether it lists a few orders or many:
// no statement per order sent, waiting or claimed, nor per lab-results link.
TEST(ShippingPage, RunsTheSameStatementsHoweverManyOrdersItLists) {
  AppServer s(counted_pages);
  business();
  // The address is saved with a slash at its end, and the links looked for below still have a
  // single one before the c.
  run("INSERT INTO meta (k, v) VALUES ('coa_public_url', 'https://lab.example/'), "
      "('ship_email_body', 'Results: {lab_results}')");
  run("INSERT INTO coa_files (lot_id, doc_type, published, stored_name, filename) VALUES "
      "('A', 'COA', 1, 'a.pdf', 'a.pdf')");
  run("UPDATE orders SET coa_token = 'key-' || order_id");
  Browser b = browser(s);
  // Returns the count together with the page, so that the test can also prove the orders were
  // really listed.
  auto count = [&] {
    auto r = b.get("/shipping");
    EXPECT_EQ(r->status, 200);
    return std::make_pair(statements.load(), r->body);
  };
  count();  // the first page after a start reads what later pages keep
  const auto [few, few_page] = count();
  EXPECT_NE(few_page.find("lab.example/c/key-R1%0A"), std::string::npos) << "R1's box holds lot A";
  more_orders("M", 40, 3);
  more_orders("W", 30, -1);
  const auto [many, many_page] = count();
  // M39 and W29 are the last orders added to each list. Finding both rules out that the count
  // stayed level because the lists were cut short.
  EXPECT_NE(many_page.find(">M39<"), std::string::npos);
  EXPECT_NE(many_page.find(">W29<"), std::string::npos);
  // The encoded line break marks the end of the key. Without it key-M1 would also be found in
  // key-M10.
  EXPECT_NE(many_page.find("lab.example/c/key-M1%0A"), std::string::npos);
  EXPECT_EQ(many_page.find("lab.example/c/key-M0%0A"), std::string::npos) << "lot B has no certificate";
  EXPECT_EQ(many, few) << "statements with 3 orders sent against 43";
}

TEST(ShippingPage, TheShippingRoleSeesNoMoney) {
  AppServer s(every_page);
  business();
  const int64_t owner = make_user("olive", "owner");
  const int64_t packer = make_user("pat", "shipping");
  Browser o = browser(s, owner), p = browser(s, packer);
  const std::string owners = o.get("/shipping")->body;
  // Shows that there is an amount to hide; without it the packer's page could lack dollar signs
  // simply because no claim had one.
  EXPECT_NE(owners.find("$40.00"), std::string::npos) << "the owner sees the claim amount";
  auto r = p.get("/shipping");
  ASSERT_EQ(r->status, 200);
  // No dollar sign may appear anywhere on the page, which covers amounts in all three lists at
  // once.
  EXPECT_EQ(r->body.find('$'), std::string::npos);
  EXPECT_EQ(r->body.find("Download the file"), std::string::npos);
  EXPECT_EQ(p.get("/shipping/export")->status, 403);
}

TEST(ShippingExport, DownloadsInEachLayout) {
  AppServer s(every_page);
  business();
  run("INSERT INTO meta (k, v) VALUES ('ship_weight_oz', '6')");
  Browser b = browser(s);
  const std::regex name("attachment; filename=\"(pirate-ship|shipstation|shipping)-orders-\\d{8}-\\d{4}\\.csv\"");
  // Both an unknown layout and an empty one get the general file name, so a mistyped link still
  // downloads something.
  for (const auto& [fmt, stem] : std::vector<std::pair<std::string, std::string>>{{"pirateship", "pirate-ship"},
                                                                                  {"shipstation", "shipstation"},
                                                                                  {"generic", "shipping"},
                                                                                  {"ups", "shipping"},
                                                                                  {"", "shipping"}}) {
    // R1 comes before Q1 here and in the expected file, so the ticked order is kept and not
    // sorted. R1 has already been sent, but being ticked is enough.
    auto r = b.get("/shipping/export?fmt=" + fmt + "&id=R1&id=Q1");
    ASSERT_EQ(r->status, 200) << fmt;
    const std::string disposition = r->get_header_value("Content-Disposition");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(disposition, m, name)) << disposition;
    EXPECT_EQ(m[1].str(), stem);
    EXPECT_TRUE(r->get_header_value("Content-Type").starts_with("text/csv"));
    // The file starts with the three bytes of a UTF-8 byte order mark, by which Excel recognises
    // the encoding. They are cut off before comparing with export_csv.
    ASSERT_TRUE(r->body.starts_with("\xEF\xBB\xBF")) << fmt;
    auto c = db::connect();
    EXPECT_EQ(r->body.substr(3), shipping::export_csv(*c, {"R1", "Q1"}, fmt.empty() ? "generic" : fmt, Value("6")));
  }
  // The generic file by hand: ticked orders in their order.
  EXPECT_EQ(b.get("/shipping/export?id=Q1")->body,
            "\xEF\xBB\xBFOrder,Order Date,Name,Address Line 1,Address Line 2,City,State,ZIP,Country,Email,Phone,Items,"
            "Vials,Weight (oz),Order Total\r\n"
            "Q1,2026-01-10,Ada Quill,1 Main St,,Albany,NY,12207,US,ada@x.example,,2 \u00d7 Product X,2,6,25.00\r\n");
  // Nothing ticked: the queue, narrowed by the store.
  auto store = b.get("/shipping/export?store=2");
  // The line break before the id makes sure it opens a row and isn't just part of another field.
  EXPECT_NE(store->body.find("\r\nS1,"), std::string::npos);
  EXPECT_EQ(store->body.find("\r\nQ1,"), std::string::npos);
}

TEST(ShippingExport, NothingToExportWarns) {
  AppServer s(every_page);
  Browser b = browser(s);
  // business isn't called here, so the queue is empty and the answer is a redirect with a message
  // instead of a file with only a header.
  auto r = b.get("/shipping/export?fmt=pirateship");
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/shipping");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("warn", "Nothing is waiting to ship, so there's nothing to export.")}));
}

// Every inline SVG of a page, in order.
std::vector<std::string> svgs(const std::string& html) {
  std::vector<std::string> out;
  // The 6 is the length of the closing tag, so it is included in the piece.
  for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1))
    out.push_back(html.substr(at, html.find("</svg>", at) + 6 - at));
  return out;
}
std::string decoded(const std::string& svg) {
  const auto found = kr::testing::zbar_decode(kr::testing::grid_of_svg(svg, 2));
  // A picture that gives no code, or more than one, returns its count in angle brackets, which
  // matches none of the expected texts and shows up in the failure.
  return found.size() == 1 ? found[0] : "<" + std::to_string(found.size()) + " codes>";
}

// The saved template with the three QR switches and prices on; the web
// address for customers; lot A's certificate published with its lab link.
void codes_on() {
  run("INSERT INTO meta (k, v) VALUES ('packing_slip', '{\"show_qr\": true, \"show_coa_qr\": true, "
      "\"show_coa_page\": true, \"show_prices\": true, \"show_expiry\": true}'), "
      "('coa_public_url', 'https://labs.example.com')");
  run("INSERT INTO coa (lot_id, verify_url) VALUES ('A', 'https://verify.lab.example/r/AX1')");
  // Only lot A gets a published certificate. R2 holds lot B, so its slip has no page code and
  // needs no key.
  run("INSERT INTO coa_files (lot_id, doc_type, published) VALUES ('A', 'COA', 1)");
}

TEST(PackingSlips, OneSlipPerPickedOrderWithCodesThatScan) {
  AppServer s(every_page);
  business();
  codes_on();
  Browser b = browser(s);
  // Q1 is picked twice and printed twice, so repeated ids are not merged. The slips follow the
  // order of the ids in the link.
  auto r = b.get("/shipping/packing-slips?id=Q1&id=R2&id=Q1");
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string& html = r->body;
  EXPECT_TRUE(before(html, "Packing slip Q1", "Packing slip R2"));
  size_t slips = 0;
  for (size_t at = html.find("<section class=\"slip\""); at != std::string::npos;
       at = html.find("<section class=\"slip\"", at + 1))
    ++slips;
  EXPECT_EQ(slips, 3u);
  EXPECT_NE(html.find("@page { size: letter;"), std::string::npos);
  // The parts of the date are joined by no-break spaces, so a search with ordinary spaces would
  // not find it.
  EXPECT_NE(html.find("Jan\u00a031,\u00a02028"), std::string::npos) << "lot A's expiry";
  EXPECT_NE(html.find("$12.50"), std::string::npos) << "prices on for the owner";
  const std::string token = scalar("SELECT coa_token FROM orders WHERE order_id = 'Q1'").str();
  // business sets no key, so the request itself made this one. It is read through another query,
  // which is why it has to be committed by then.
  ASSERT_EQ(token.size(), 24u) << "the page key is made and committed";
  EXPECT_TRUE(scalar("SELECT coa_token FROM orders WHERE order_id = 'R2'").is_none()) << "nothing published in R2";
  std::vector<std::string> texts;
  for (const auto& svg : svgs(html)) texts.push_back(decoded(svg));
  const std::string page = "https://labs.example.com/c/" + token;
  // Seven codes in page order: three for Q1, one for R2 and three for Q1 again. Both Q1 slips
  // carry the same key, so the second doesn't make a new one.
  EXPECT_EQ(texts, (std::vector<std::string>{"Q1", "https://verify.lab.example/r/AX1", page, "R2", "Q1",
                                             "https://verify.lab.example/r/AX1", page}));
}

TEST(PackingSlips, EachStoresOrdersCarryThatStoresNameAndReturnAddress) {
  AppServer s(every_page);
  business();  // S1 came from store 2, Q1 was made here
  run("INSERT INTO meta (k, v) VALUES ('company_name', 'Biz Co')");
  run("INSERT INTO woo_stores (id, name, active) VALUES (1, 'Main', 1), (2, 'Outlet', 1)");
  // The first store's settings are under the plain key and the second's under the key with its
  // number. The brand names differ from the store names, so the slip shows which of the two was
  // used.
  run("INSERT INTO meta (k, v) VALUES ('woo_settings', ?), ('woo_settings:2', ?)",
      {Value(R"({"brand": {"name": "Main Shop", "address": "1 Main Rd\nAlbany"}})"),
       Value(R"({"brand": {"name": "Outlet Co", "address": "2 Outlet Ave"}})")});
  order("T1", "2026-01-13", "C-1");
  line("T1", "A");
  run("INSERT INTO woo_orders (store_id, woo_id, state, order_id) VALUES (1, 7, 'imported', 'T1')");
  Browser b = browser(s);
  // The three orders are asked for together, so the sender has to be chosen for each slip and not
  // once for the page.
  auto r = b.get("/shipping/packing-slips?id=S1&id=T1&id=Q1");
  ASSERT_EQ(r->status, 200) << r->body;
  auto slip = [&](const std::string& id) {
    const size_t at = r->body.find("aria-label=\"Packing slip " + id + "\"");
    if (at == std::string::npos) return std::string();
    // For the last slip no further section is found. The length is then far larger than what is
    // left, and substr stops at the end of the page.
    return r->body.substr(at, r->body.find("<section class=\"slip\"", at) - at);
  };
  EXPECT_NE(slip("S1").find("<strong>Outlet Co</strong>"), std::string::npos);
  EXPECT_NE(slip("S1").find("2 Outlet Ave"), std::string::npos);
  EXPECT_NE(slip("T1").find("<strong>Main Shop</strong>"), std::string::npos);
  EXPECT_NE(slip("T1").find("1 Main Rd\nAlbany"), std::string::npos);
  // Checks that store 2's brand, used for the slip before it, doesn't carry over to this one.
  EXPECT_EQ(slip("T1").find("Outlet"), std::string::npos);
  EXPECT_NE(slip("Q1").find("<strong>Biz Co</strong>"), std::string::npos) << "made here: the business's own";
  EXPECT_EQ(slip("Q1").find("Main Shop"), std::string::npos);
}

TEST(PackingSlips, NoPricesForTheShippingRoleEvenWhenSwitchedOn) {
  AppServer s(every_page);
  business();
  codes_on();
  make_user("olive", "owner");  // sign-in counts once there is an owner
  const int64_t packer = make_user("pat", "shipping");
  Browser p = browser(s, packer);
  // The first link relies on the saved template, which has prices on, and the second asks for them
  // itself. The role has to win over both.
  for (const std::string path : {"/shipping/packing-slips?id=Q1", "/shipping/packing-slips?preview=1&show_prices=1"}) {
    auto r = p.get(path);
    ASSERT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->body.find('$'), std::string::npos) << path;
    // Looks for the bare number as well, in case a price were printed without its dollar sign.
    EXPECT_EQ(r->body.find("12.5"), std::string::npos) << path;
  }
}

TEST(PackingSlips, PreviewShowsTheMadeUpOrderThenTheNewest) {
  AppServer s(every_page);
  Browser b = browser(s);
  // With no orders in the database the preview draws its made-up one. The switches come from the
  // link, since no template has been saved.
  auto r = b.get("/shipping/packing-slips?preview=1&show_coa_qr=1&show_coa_page=1&show_expiry=1&paper=label");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_NE(r->body.find("ORD-0001"), std::string::npos);
  EXPECT_NE(r->body.find("Sample compound 10 mg"), std::string::npos);
  EXPECT_NE(r->body.find("Sample compound 5 mg"), std::string::npos);
  EXPECT_NE(r->body.find("Nov\u00a030,\u00a02027"), std::string::npos);
  EXPECT_NE(r->body.find("@page { size: 4in 6in;"), std::string::npos);
  const auto codes = svgs(r->body);
  // The order's own code wasn't switched on in the link, which leaves the lab link first and the
  // page code second.
  ASSERT_EQ(codes.size(), 2u) << "LOT-A1's lab link and the page";
  EXPECT_TRUE(decoded(codes[1]).ends_with("/c/sample"));

  business();
  run("UPDATE orders SET order_date = '2030-01-01' WHERE order_id = 'Q2'");  // newest, but no line
  // This makes R2 the newest order that has a line. Q2 is a day newer but empty, so a preview that
  // looked only at dates would show the wrong slip.
  run("UPDATE orders SET order_date = '2029-12-31' WHERE order_id = 'R2'");
  const std::string with_orders = b.get("/shipping/packing-slips?preview=1&show_coa_page=1")->body;
  EXPECT_NE(with_orders.find("Packing slip R2"), std::string::npos);
  EXPECT_EQ(with_orders.find("ORD-0001"), std::string::npos);
  EXPECT_TRUE(svgs(with_orders).empty()) << "a preview never makes a page address";
  EXPECT_TRUE(scalar("SELECT coa_token FROM orders WHERE order_id = 'R2'").is_none());
}

TEST(PackingSlips, FrameHeaderInServerMode) {
  web::AppOptions server_mode;
  // Setting a password is what puts the app in server mode, where the frame header is also sent on
  // ordinary pages.
  server_mode.server_password = "a-server-password-9";
  AppServer s(every_page, server_mode);
  business();
  const int64_t owner = make_user("olive", "owner");
  Browser b = browser(s, owner);
  // The settings page can show the preview in a frame of the same site. The same path without
  // preview gets DENY, so it is the parameter that decides and not the address.
  EXPECT_EQ(b.get("/shipping/packing-slips?preview=1")->get_header_value("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(b.get("/shipping/packing-slips")->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(b.get("/shipping")->get_header_value("X-Frame-Options"), "DENY");
}

TEST(PackingSlips, ALinkTooLongForACodeLeavesOnlyItsOwnCodeOut) {
  AppServer s(every_page);
  business();
  codes_on();
  // The link comes to 229 characters, which is more than the slip's code takes.
  const std::string long_link = "https://verify.lab.example/r/" + std::string(200, 'x');
  run("UPDATE coa SET verify_url = ? WHERE lot_id = 'A'", {Value(long_link)});
  Browser b = browser(s);
  auto r = b.get("/shipping/packing-slips?id=Q1");
  ASSERT_EQ(r->status, 200);
  // The host of the link is printed where the code would have been, so the reader still learns
  // where to look.
  EXPECT_NE(r->body.find("<div class=\"no-code\">verify.lab.example</div>"), std::string::npos);
  const auto codes = svgs(r->body);
  // Q1 normally has three codes. Two are left, so one link that doesn't fit must not take down the
  // others or the whole page.
  ASSERT_EQ(codes.size(), 2u) << "the order's code and the page's code stand";
  EXPECT_EQ(decoded(codes[0]), "Q1");
  // A link without a host: the words instead, in a preview of Q1 (now the
  // newest order).
  run("UPDATE coa SET verify_url = ? WHERE lot_id = 'A'", {Value("lab:" + std::string(220, 'y'))});
  // The preview picks the newest order with a line, so Q1 has to be moved ahead of the rest to
  // show lot A's link.
  run("UPDATE orders SET order_date = '2099-01-01' WHERE order_id = 'Q1'");
  auto words = b.get("/shipping/packing-slips?preview=1&show_coa_qr=1");
  ASSERT_EQ(words->status, 200);
  EXPECT_NE(words->body.find("link too long for a QR code"), std::string::npos);
  EXPECT_EQ(words->body.find("href=\"lab:"), std::string::npos) << "only http(s) links go into an href";
}

}  // namespace shipping_pages_test
}  // namespace kr::integration
