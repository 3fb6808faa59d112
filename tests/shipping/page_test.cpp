// What the Shipping page, the packing slips and the order's shipping form
// read and write, on a real database file.
#include "shipping/page.h"

#include <gtest/gtest.h>

#include "seed.h"

namespace kr::shipping {
namespace {

// Adds nothing to the shared seeded business; each test creates the orders it needs.
class ShippingPageTest : public kr::shipping_tests::Business {};

TEST_F(ShippingPageTest, SentOrdersAndClaims) {
  order("ORD-0001", "2026-05-01");
  order("ORD-0002", "2026-05-02");
  order("ORD-0003", "2026-05-03");
  order("ORD-0004", "2026-05-04");
  line("ORD-0004", "X", Value("A"), Value(1), 1);
  conn->execute("UPDATE orders SET ship_date = '2026-05-02' WHERE order_id = 'ORD-0001'");
  conn->execute("UPDATE orders SET ship_date = '2026-05-10' WHERE order_id = 'ORD-0002'");
  // Empty text is a different stored value from null, and a query that tests only for null would
  // take this order as sent.
  conn->execute("UPDATE orders SET ship_date = '' WHERE order_id = 'ORD-0003'");
  conn->execute(
      "UPDATE orders SET claim_number = 'C9', claim_status = 'Paid', claim_paid_date = '2026-05-20' "
      "WHERE order_id = 'ORD-0001'");
  conn->execute("UPDATE orders SET claim_status = 'Filed' WHERE order_id = 'ORD-0002'");

  // Reduces rows to their ids but keeps their order, so the comparisons below check the sorting
  // too.
  auto ids = [](const std::vector<db::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.get("order_id").str());
    return out;
  };
  EXPECT_EQ(ids(sent_since(*conn, "2026-05-01")), (std::vector<std::string>{"ORD-0002", "ORD-0001"}))
      << "newest first; an empty date sent is not sent";
  EXPECT_EQ(ids(sent_since(*conn, "2026-05-05")), (std::vector<std::string>{"ORD-0002"}));
  // ORD-0001 has the paid claim and ORD-0002 the filed one. Orders without any claim details are
  // left out.
  EXPECT_EQ(ids(claim_orders(*conn)), (std::vector<std::string>{"ORD-0002", "ORD-0001"})) << "open claims first";
  // ORD-0004 is the only order here that was given a line.
  EXPECT_EQ(newest_order_with_lines(*conn), std::optional<std::string>("ORD-0004"));
  // The three lots come from the shared seed, as this test adds none.
  EXPECT_EQ(lot_expiry(*conn).size(), 3u);
}

// Saves the form and reads it back. An unknown order gives no row at all, which callers must check
// before reading fields.
TEST_F(ShippingPageTest, TheShippingForm) {
  order("ORD-0001");
  EXPECT_FALSE(ship_fields(*conn, "ORD-9999").has_value());
  save_ship_fields(
      *conn, "ORD-0001",
      Map{{"carrier", Value("UPS")}, {"tracking_number", Value("1Z9")}, {"ship_date", Value("2026-05-02")}});
  const auto row = ship_fields(*conn, "ORD-0001");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->get("ship_date").str(), "2026-05-02");
  // The status isn't among the saved fields and stays as it was, even with a date sent.
  EXPECT_EQ(row->get("status").str(), "Pending");
  EXPECT_EQ(one("SELECT tracking_number FROM orders WHERE order_id = 'ORD-0001'").str(), "1Z9");
}

}  // namespace
}  // namespace kr::shipping
