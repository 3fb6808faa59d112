// One order as a person sees it on every page that shows it, through the
// real server: its state worked out once (sent is Pending with a date sent),
// the line amounts of the PDF on the HTML pages, money typed by hand, a
// product sold by the kit, and the program's icon.
#include <gtest/gtest.h>

#include "as_person.h"
#include "support/testing.h"

namespace kr::integration {
namespace order_faces_test {

int64_t count(const std::string& sql) { return scalar(sql).as_int(); }

// Customer C-1, product A at $45 a vial with lot A-1, product K sold in kits
// of 10 at $585 a kit with lot K-1, and ORD-0001 for C-1 with two vials of
// A, sent yesterday but still Pending as stored.
void business() {
  run("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann Lab')");
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('A', 'Alpha', 45)");
  run("INSERT INTO products (sku, product_name, retail_price, sell_unit, kit_size, kit_price) VALUES "
      "('K', 'Kappa', 58.5, 'kit', 10, 585)");
  run("INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES "
      "('A-1', 'A', 50, 'Available', '2026-01-02'), ('K-1', 'K', 100, 'Available', '2026-01-02')");
  run("INSERT INTO orders (order_id, order_date, status, customer_id, ship_date) VALUES "
      "('ORD-0001', '2026-01-05', 'Pending', 'C-1', '2026-01-06')");
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-0001', 1, 'A', 'A-1', 2)");
}

std::string body(Browser& b, const std::string& path) {
  auto r = b.get(path);
  EXPECT_TRUE(r) << path;
  if (!r) return "";
  EXPECT_EQ(r->status, 200) << path;
  return r->body;
}

// The Summary's row of `label` on the order page, as drawn.
std::string summary_row(const std::string& page, const std::string& label) {
  const std::string dt = "<dt>" + label + "</dt><dd>";
  const size_t at = page.find(dt);
  if (at == std::string::npos) return "";
  const size_t from = at + dt.size();
  return page.substr(from, page.find("</dd>", from) - from);
}

TEST(OrderState, ASentOrderReadsShippedOnEveryPage) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);

  const std::string order = body(b, "/orders/ORD-0001");
  EXPECT_EQ(summary_row(order, "Status"), "Shipped");
  const size_t head = order.find("class=\"actions\"");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(order.find("<span class=\"pill shipped\">Shipped</span>", head), order.find("<span class=\"pill", head))
      << "the header pill is the state";
  EXPECT_EQ(order.find("<span class=\"pill pending\">"), std::string::npos) << "nothing says Pending";
  EXPECT_NE(body(b, "/customers/C-1").find("<span class=\"pill shipped\">Shipped</span>"), std::string::npos);
  EXPECT_NE(body(b, "/orders?q=ORD-0001").find("<span class=\"pill shipped\">Shipped</span>"), std::string::npos);
  const std::string receipt = body(b, "/orders/ORD-0001/invoice");
  EXPECT_NE(receipt.find("<dt>Shipped</dt><dd>Jan\u00a06,\u00a02026"), std::string::npos) << "as the PDF says it";

  // Not sent: Pending on the page as in the list.
  run("UPDATE orders SET ship_date = NULL");
  EXPECT_EQ(summary_row(body(b, "/orders/ORD-0001"), "Status"), "Pending");
}

// A refund not marked as the order's end leaves the state as it was and
// shows in the Summary; marked Refunded, the state is Refunded everywhere.
TEST(OrderState, ARefundShowsInTheSummaryAndTheStateFollowsTheMark) {
  AppServer s(every_page);
  business();
  run("INSERT INTO payments (order_id, date, amount, method) VALUES ('ORD-0001', '2026-01-05', 90, 'Cash')");
  Browser b = browser(s);
  auto r = send(b, "/orders/ORD-0001/refund",
                {{"amount", "45"}, {"kind", "money"}, {"reason", "one vial broken"}, {"once", "r1"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 302) << r->body;
  flashes(b);
  std::string order = body(b, "/orders/ORD-0001");
  EXPECT_EQ(summary_row(order, "Refunded"), "$45.00");
  EXPECT_EQ(summary_row(order, "Status"), "Shipped");

  r = send(b, "/orders/ORD-0001/refund", {{"amount", "45"}, {"kind", "money"}, {"mark_refunded", "1"}, {"once", "r2"}});
  ASSERT_EQ(r->status, 302) << r->body;
  order = body(b, "/orders/ORD-0001");
  EXPECT_EQ(summary_row(order, "Refunded"), "$90.00");
  EXPECT_EQ(summary_row(order, "Status"), "Refunded");
  EXPECT_NE(body(b, "/customers/C-1").find("<span class=\"pill refunded\">Refunded</span>"), std::string::npos);
}

// The order page, the on-screen receipt and the PDF show the same line
// amounts.
TEST(LineTotals, TheHtmlPagesShowWhatThePdfShows) {
  AppServer s(every_page);
  business();
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity, price_override) VALUES "
      "('ORD-0001', 2, 'A', 'A-1', 3, 65)");
  Browser b = browser(s);
  auto pdf = b.get("/orders/ORD-0001/invoice.pdf");
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->status, 200);
  kr::testing::TempDir dir;
  kr::testing::write_file(dir / "receipt.pdf", pdf->body);
  const std::string text = kr::testing::run("pdftotext -layout '" + (dir / "receipt.pdf").string() + "' -").out;
  for (const char* amount : {"$90.00", "$195.00"}) {
    EXPECT_NE(text.find(amount), std::string::npos) << amount << " in the PDF:\n" << text;
    for (const char* page : {"/orders/ORD-0001", "/orders/ORD-0001/invoice"})
      EXPECT_NE(body(b, page).find(std::string("<td class=\"num\">") + amount + "</td>"), std::string::npos)
          << amount << " on " << page;
  }
}

// Money typed by a person: "$1,250.50" reads, text that isn't an amount is
// refused with what was wrong and nothing is added.
TEST(TypedMoney, ALinePriceOrPaymentThatIsNotANumberAddsNothing) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  const int64_t lines = count("SELECT COUNT(*) FROM order_lines");
  auto r = send(b, "/orders/ORD-0001/lines/add",
                {{"sku", "A"}, {"quantity", "1"}, {"price_override", "12x"}, {"once", "p1"}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", "The price must be a number.")}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_lines"), lines) << "nothing added";

  send(b, "/orders/ORD-0001/lines/add",
       {{"sku", "A"}, {"quantity", "1"}, {"price_override", "$1,250.50"}, {"once", "p2"}});
  flashes(b);
  EXPECT_EQ(scalar("SELECT price_override FROM order_lines ORDER BY id DESC LIMIT 1"), Value(1250.5));

  for (const char* typed : {"abc", "forty five"}) {
    send(b, "/orders/ORD-0001/payments", {{"amount", typed}, {"method", "Cash"}, {"once", typed}});
    EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                              {flash("error", "The amount received must be a number. Nothing was recorded.")}));
  }
  send(b, "/orders/ORD-0001/payments", {{"amount", "$1,000"}, {"method", "Cash"}, {"once", "p3"}});
  EXPECT_EQ(scalar("SELECT amount FROM payments"), Value(1000.0));
  flashes(b);

  send(b, "/orders/ORD-0001/save", {{"shipping", "$12.50"}, {"shipping__was", "0.00"}});
  EXPECT_EQ(scalar("SELECT shipping FROM orders"), Value(12.5));
}

// The stock beside each product is shared by the order pages until the
// data changes: a save through the program, or a write by anything else.
TEST(OrderStock, TheStockBesideEachProductFollowsEveryWrite) {
  AppServer s(every_page);
  business();
  run("DELETE FROM order_lines");
  run("UPDATE orders SET ship_date = NULL");
  Browser b = browser(s);
  auto stock_of_a = [&] {
    const std::string order = body(b, "/orders/ORD-0001");
    const std::string lead = "A \u00b7 Alpha \u00b7 ";
    const size_t at = order.find(lead);
    return at == std::string::npos
               ? std::string("(none)")
               : order.substr(at + lead.size(), order.find(" vials", at + lead.size()) - at - lead.size());
  };
  EXPECT_EQ(stock_of_a(), "50");
  EXPECT_EQ(stock_of_a(), "50");
  send(b, "/orders/ORD-0001/lines/add", {{"sku", "A"}, {"quantity", "5"}, {"once", "s1"}});
  flashes(b);
  EXPECT_EQ(stock_of_a(), "45") << "the program's own save";
  run("UPDATE lots SET vials_received = vials_received + 10 WHERE sku = 'A'");
  EXPECT_EQ(stock_of_a(), "55") << "a write from outside the requests";
}

// On a product sold by the kit the quantity says it counts kits, and the
// line shows the kits and the vials.
TEST(KitUnit, TheQuantitySaysWhatItCountsAndTheLineShowsBoth) {
  AppServer s(every_page);
  business();
  run("DELETE FROM order_lines");
  run("UPDATE orders SET ship_date = NULL");
  Browser b = browser(s);
  std::string order = body(b, "/orders/ORD-0001");
  EXPECT_NE(order.find("K \u00b7 Kappa \u00b7 sold in kits of 10 vials \u00b7 100 vials in stock"), std::string::npos);
  EXPECT_NE(order.find("A \u00b7 Alpha \u00b7 50 vials in stock"), std::string::npos);
  EXPECT_NE(order.find(">Quantity in vials</label>"), std::string::npos) << "A, the first product, counts vials";
  EXPECT_NE(order.find("type=\"application/json\" id=\"line-kits\">"), std::string::npos);

  send(b, "/orders/ORD-0001/lines/add", {{"sku", "K"}, {"quantity", "3"}, {"unit", ""}, {"once", "k1"}});
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", "Added 3 kits (30 vials) of K.")}));
  EXPECT_EQ(scalar("SELECT quantity FROM order_lines"), Value(30.0));
  order = body(b, "/orders/ORD-0001");
  EXPECT_NE(order.find("<td class=\"num\">3 kits (30 vials)</td>"), std::string::npos);
  EXPECT_NE(order.find("<td class=\"num\">$1,755.00</td>"), std::string::npos);
}

TEST(Favicon, TheProgramsIconWithNoSignIn) {
  AppServer s(every_page);
  make_user("boss", "owner");
  Browser b(s);
  auto r = b.get("/favicon.ico");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_EQ(r->body.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\">", 0), 0u);
  EXPECT_EQ(b.get("/favicon.ico")->body, r->body);
}

}  // namespace order_faces_test
}  // namespace kr::integration
