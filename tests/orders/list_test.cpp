// The order list's reader (list_orders) on a real database file: its
// filters, and the count and totals over every match whether the rows come
// in one windowed statement or are all read.
#include "orders/list.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace kr::orders {
namespace {

// Reads the order list through its filters and checks that the count and the money cover every
// match, however few rows a page holds. SetUp puts one pending, one sent and one cancelled order
// on file, so each status filter has one right answer. The count comes with each page, but the
// totals don't always: totals_read tells whether they did, and list_totals gives them otherwise.
// The tests hold these ways of reading against each other.
class ListOrdersTest : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    add("products", {{"sku", "X"}, {"product_name", "Product X"}, {"retail_price", 10}});
    order("ORD-0001", "2026-05-01", "Pending", "", 2);
    order("ORD-0002", "2026-05-02", "Pending", "2026-05-03", 3);  // sent
    order("ORD-0003", "2026-05-03", "Cancelled", "", 5);
    conn->commit();
  }
  void order(const std::string& id, const std::string& day, const std::string& status, const std::string& sent,
             double vials) {
    add("orders", {{"order_id", id}, {"order_date", day}, {"status", status}, {"ship_date", sent}});
    add("order_lines", {{"order_id", id}, {"sku", "X"}, {"quantity", vials}});
  }
  static std::vector<std::string> ids(const OrderList& list) {
    std::vector<std::string> out;
    for (const auto& o : list.orders) out.push_back(o.get("order_id").str());
    return out;
  }
};

TEST_F(ListOrdersTest, Filters) {
  struct Case {
    const char *status, *shipped, *q;
    std::vector<std::string> want;
  };
  // ORD-0002 is stored as Pending, yet its ship date puts it under Shipped and takes it out of
  // Pending. The cancelled order is in neither shipped answer: it wasn't sent and isn't waiting to
  // be. With no filter the latest order comes first.
  const std::vector<Case> cases{
      {"", "", "", {"ORD-0003", "ORD-0002", "ORD-0001"}},
      {"Shipped", "", "", {"ORD-0002"}},
      {"Pending", "", "", {"ORD-0001"}},
      {"Cancelled", "", "", {"ORD-0003"}},
      {"", "yes", "", {"ORD-0002"}},
      {"", "no", "", {"ORD-0001"}},
      {"", "", "0002", {"ORD-0002"}},
      {"", "", "nothing like it", {}},
  };
  for (const auto& c : cases) {
    ListFilters f;
    f.status = c.status;
    f.shipped = c.shipped;
    f.q = c.q;
    EXPECT_EQ(ids(list_orders(*conn, f, false, 300)), c.want) << c.status << c.shipped << c.q;
    EXPECT_EQ(ids(list_orders(*conn, f, true, 300)), c.want) << "all: " << c.status << c.shipped << c.q;
  }
}

TEST_F(ListOrdersTest, CountAndTotalsCoverEveryMatch) {
  const OrderList all = list_orders(*conn, {}, true, 300);
  ASSERT_EQ(all.count, 3);
  // Added up by hand from the rows, leaving the cancelled order out. The check that it is above 0
  // keeps two zeros from passing as a match.
  double charged = 0;
  for (const auto& o : all.orders)
    if (o.get("status").str() != "Cancelled") charged += o.get("order_total").as_real();
  EXPECT_GT(charged, 0);
  EXPECT_DOUBLE_EQ(all.totals.get("revenue").as_real(), charged) << "a cancelled order is counted, never totalled";

  // A page reads limit + 1 orders and counts every match; the totals over
  // every match are list_totals' to give.
  const OrderList first = list_orders(*conn, {}, false, 1);
  // With a limit of 1 two orders come back; the extra one shows that there are more after this
  // page.
  EXPECT_EQ(ids(first), (std::vector<std::string>{"ORD-0003", "ORD-0002"}));
  EXPECT_EQ(first.count, 3);
  EXPECT_FALSE(first.totals_read);
  const Map totals = list_totals(*conn, {});
  // Goes through each key of the totals read with all the rows, so both ways must agree on every
  // sum and not just on revenue.
  for (const auto& [key, v] : all.totals) EXPECT_DOUBLE_EQ(totals.get(key).as_real(), v.as_real()) << key;
  const OrderList rest = list_orders(*conn, {}, false, 1, 2);
  EXPECT_EQ(ids(rest), (std::vector<std::string>{"ORD-0001"})) << "from the third on";
  EXPECT_EQ(rest.count, 3);

  // The money filters read the view, the totals with the page's rows.
  ListFilters owed;
  owed.paid = "owed";
  const OrderList owing = list_orders(*conn, owed, false, 300);
  EXPECT_TRUE(owing.totals_read);
  for (const auto& [key, v] : list_totals(*conn, owed))
    EXPECT_DOUBLE_EQ(owing.totals.get(key).as_real(), v.as_real()) << key;
}

TEST_F(ListOrdersTest, ToShipAndUsedCodes) {
  // Just ORD-0001 is left to send: ORD-0002 has a ship date and ORD-0003 is cancelled.
  EXPECT_EQ(orders_to_ship(*conn).as_int(), 1);
  conn->execute("UPDATE orders SET promo_code = 'SPRING' WHERE order_id IN ('ORD-0001', 'ORD-0002')");
  // Two orders carry the code and it is listed once, without a row for it in promo_codes.
  EXPECT_EQ(used_codes(*conn), (List{Value("SPRING")}));
}

}  // namespace
}  // namespace kr::orders
