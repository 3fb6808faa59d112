// The Audit Log tab's record links: each logged id that names a record is
// linked to its page with a readable name, found with at most five
// statements, and the tab still answers when a table is missing.
#include <gtest/gtest.h>

#include <map>

#include "as_person.h"
#include "core/text.h"
#include "pages/settings/activity.h"
#include "support/statements.h"

namespace kr::integration {
// Named, so these helpers stand beside the other files' in one build.
namespace activity_links_test {

// Two ids stand in two tables each: ORD-9 is a customer and an order, L-7 a product and a lot.
// AB/5 and L/1 carry a slash into their addresses, and one customer name holds markup. Customers
// go in before orders and products before lots, so that each row's references already exist.
void business() {
  run("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ada <b>Lab</b>'), ('ORD-9', 'Same as an order')");
  run("INSERT INTO orders (order_id, order_date, customer_id) VALUES ('ORD-1', '2026-01-01', 'C-1'), "
      "('ORD-2', '2026-01-02', NULL), ('ORD-9', '2026-01-03', NULL)");
  run("INSERT INTO products (sku, product_name) VALUES ('AB/5', 'Slash product'), ('L-7', 'Also a product')");
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('L/1', 'AB/5', 1, 'Available'), "
      "('L-7', 'AB/5', 1, 'Available')");
  run("INSERT INTO vendors (vendor_id, vendor_name) VALUES ('V-1', 'Vendor One')");
}

// Builds log rows that hold only a target; a null pointer becomes an empty Value, standing for a
// row whose target is NULL.
List rows(const std::vector<const char*>& targets) {
  List out;
  for (const char* t : targets) out.push_back(Value(Map{{"target", t ? Value(t) : Value()}}));
  return out;
}

TEST(ActivityLinks, EachIdLinksToTheFirstKindThatHoldsIt) {
  AppServer s{every_page};
  business();
  auto c = db::connect();
  kr::testing::StatementCounter none(*c);
  // Null, empty and comma-only targets all split into no ids, so nothing needs looking up.
  EXPECT_TRUE(pages::routes_settings::_activity_records(s.app(), *c, rows({nullptr, "", " , ,"})).empty());
  EXPECT_EQ(none.count(), 0u) << "no ids, no statement";

  kr::testing::StatementCounter counted(*c);
  const Map got = pages::routes_settings::_activity_records(
      s.app(), *c, rows({"ORD-1, C-1", "ord-2", "L/1,AB/5", "L-7", "V-1, nobody", "ORD-9", "ORD-1", "c-1", nullptr}));
  // Ten different ids cost five statements, as many as the tables business() fills, so the cost
  // must not grow with the number of ids.
  EXPECT_EQ(counted.count(), 5u);
  std::map<std::string, std::string> links;
  // Dumped to text so that one map comparison covers id, address and name together, whatever order
  // the links came in.
  for (const auto& [id, link] : got) links[id] = json::dumps(link);
  // Keys are the ids as logged, while the link carries the stored spelling: "ord-2" leads to
  // ORD-2. ORD-9 goes to the order, not the customer, and has an empty name because that order has
  // no customer.
  const std::map<std::string, std::string> expected{{"ORD-1", R"(["ORD-1", "/orders/ORD-1", "for Ada <b>Lab</b>"])"},
                                                    {"ord-2", R"(["ORD-2", "/orders/ORD-2", ""])"},
                                                    {"ORD-9", R"(["ORD-9", "/orders/ORD-9", ""])"},
                                                    {"C-1", R"(["C-1", "/customers/C-1", "Ada <b>Lab</b>"])"},
                                                    {"c-1", R"(["C-1", "/customers/C-1", "Ada <b>Lab</b>"])"},
                                                    {"L/1", R"(["L/1", "/lots/L/1", "AB/5"])"},
                                                    {"L-7", R"(["L-7", "/lots/L-7", "AB/5"])"},
                                                    {"AB/5", R"(["AB/5", "/catalog/AB/5", "Slash product"])"},
                                                    {"V-1", R"(["V-1", "/vendors/V-1", "Vendor One"])"}};
  // The whole map is compared, so "nobody", which matches no record, must have no entry at all.
  EXPECT_EQ(links, expected);
}

TEST(ActivityLinks, TheTabLinksNamesAsTextAndSurvivesAMissingTable) {
  AppServer s{every_page};
  business();
  // The ORD-1 row goes in first because the UPDATE further down picks it out as id 1.
  run("INSERT INTO activity_log (at, username, action, target, outcome) VALUES "
      "('2026-01-05T10:00:00', 'boss', 'Changed an order', 'ORD-1, C-1', 'ok'), "
      "('2026-01-05T10:01:00', 'boss', 'Changed a lot', 'L/1, unknown-id', 'ok')");
  Browser pc = browser(s);
  auto page = pc.get("/settings?tab=activity");
  ASSERT_EQ(page->status, 200);
  const std::string& html = page->body;
  // _activity_records returns the name with its raw markup; the page has to escape it, so <b>
  // arrives as &lt;b&gt;.
  EXPECT_NE(html.find("<a href=\"/orders/ORD-1\">ORD-1</a> for Ada &lt;b&gt;Lab&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"/customers/C-1\">C-1</a>"), std::string::npos);
  // The lot's name AB/5 follows its link, and the unknown id stays as plain text after the comma.
  EXPECT_NE(html.find("<a href=\"/lots/L/1\">L/1</a> AB/5, unknown-id"), std::string::npos);

  // With the vendors table gone, V-1 falls back to plain text, while ORD-1 in the same target must
  // keep its link.
  run("DROP TABLE vendors");
  run("UPDATE activity_log SET target = 'V-1, ORD-1' WHERE id = 1");
  page = pc.get("/settings?tab=activity");
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("V-1, <a href=\"/orders/ORD-1\">ORD-1</a>"), std::string::npos);
}

}  // namespace activity_links_test
}  // namespace kr::integration
