// The orders a statement numbers before it is drawn: the customer's
// still-owing orders, read as the customer's own rows, exactly the whole
// view's answer in the whole view's row order (the order new invoice
// numbers go out in).
#include <gtest/gtest.h>

#include "customers/read.h"
#include "customers/write.h"
#include "support/fixture.h"

namespace kr::customers {
namespace {

using kr::testing::FreshDb;

class OpenInvoices : public FreshDb {
 protected:
  // An order of `customer` whose total is `total` (as its shipping).
  void order(const char* id, const char* customer, double total, const char* status = "Pending") {
    add("orders", {{"order_id", Value(id)},
                   {"order_date", Value("2026-03-0" + std::string(1, id[4]))},
                   {"customer_id", Value(customer)},
                   {"status", Value(status)},
                   {"shipping", Value(total)}});
  }
  void pay(const char* id, double amount) {
    add("payments", {{"order_id", Value(id)}, {"date", "2026-03-09"}, {"amount", Value(amount)}, {"method", "Wire"}});
  }
  // The whole view's answer, as the page read it before.
  std::vector<std::string> whole_view(const std::string& customer) {
    std::vector<std::string> ids;
    for (const auto& r : conn->execute_plain("SELECT order_id FROM v_order WHERE customer_id = ? AND "
                                             "COALESCE(status, '') <> 'Cancelled' AND balance_due > 0.005",
                                             {Value(customer)})
                             .fetchall())
      ids.push_back(r[0].str());
    return ids;
  }
};

TEST_F(OpenInvoices, TheCustomersOwingOrdersInTheWholeViewsOrder) {
  add("customers", {{"customer_id", "C-1"}, {"name", "Ann"}});
  add("customers", {{"customer_id", "C-2"}, {"name", "Bo"}});
  // Inserted out of id and date order, so row order is neither.
  order("ORD-9", "C-1", 50);
  order("ORD-2", "C-1", 40);  // paid in full
  pay("ORD-2", 40);
  order("ORD-5", "C-1", 30, "Cancelled");
  order("ORD-1", "C-1", 0.004);  // half a cent or less is not owed
  order("ORD-7", "C-1", 80);     // partly paid
  pay("ORD-7", 20);
  order("ORD-4", "C-2", 60);
  order("ORD-3", "C-1", 25, "Shipped");
  add("orders", {{"order_id", "ORD-6"}, {"status", "Pending"}, {"shipping", 10}});  // nobody's
  conn->commit();

  const std::vector<std::string> owing{"ORD-9", "ORD-7", "ORD-3"};
  EXPECT_EQ(whole_view("C-1"), owing);
  struct Case {
    const char* customer;
  } cases[] = {{"C-1"}, {"c-1"}, {"C-2"}, {"C-3"}, {""}};
  for (const auto& c : cases) EXPECT_EQ(_open_invoice_ids(*conn, c.customer), whole_view(c.customer)) << c.customer;
}

// Numbering goes out only for a viewer who may change orders and a request
// that is not cross-site; then every owing order gets its number at once.
TEST_F(OpenInvoices, NumbersOnlyForSomeoneWhoMayChangeOrders) {
  add("customers", {{"customer_id", "C-1"}, {"name", "Ann"}});
  order("ORD-1", "C-1", 50);
  order("ORD-2", "C-1", 40);
  order("ORD-3", "C-1", 30, "Cancelled");
  conn->commit();
  auto numbered = [&] { return one("SELECT COUNT(*) FROM orders WHERE COALESCE(invoice_number, '') <> ''").as_int(); };
  const access::User shipper(std::nullopt, std::string("sam"), "Sam", "shipping");
  const access::User owner(std::nullopt, std::string("own"), "Own", "owner");
  _number_open_invoices(*conn, "C-1", access::Viewer{&shipper}, false);
  EXPECT_EQ(numbered(), 0);
  _number_open_invoices(*conn, "C-1", access::Viewer{&owner}, true);
  EXPECT_EQ(numbered(), 0);
  _number_open_invoices(*conn, "C-1", access::Viewer{&owner}, false);
  EXPECT_EQ(numbered(), 2);
  EXPECT_TRUE(one("SELECT invoice_number FROM orders WHERE order_id = 'ORD-3'").is_none());
}

}  // namespace
}  // namespace kr::customers
