// The customer list's and the customer page's readers, and the filed
// documents' removal, on a real database file.
#include "customers/read.h"

#include <gtest/gtest.h>

#include <fstream>

#include "customers/filed.h"
#include "support/fixture.h"

namespace kr::customers {
namespace {

using kr::testing::Cols;

// Each test fills its own fresh database through these helpers and commits before calling the
// readers on the same connection.
class CustomerReads : public kr::testing::FreshDb {
 protected:
  // The id and name go in front of the extra columns, so a test names only what matters to it,
  // such as a status or an email.
  void customer(const std::string& id, const std::string& name, Cols more = {}) {
    more.insert(more.begin(), {{"customer_id", id}, {"name", name}});
    add("customers", more);
  }
  // The order has no lines; its whole total is put in as shipping. With no payment added, all of
  // it is still owed.
  void order(const std::string& id, const std::string& customer, const std::string& date, double total) {
    add("orders", {{"order_id", id},
                   {"order_date", date},
                   {"customer_id", customer},
                   {"status", "Pending"},
                   {"shipping", total}});
  }
  // Values are compared as text, so the same helper serves text ids and the integer ids of
  // agreements.
  static std::vector<std::string> ids_of(const Value& rows, const char* key = "customer_id") {
    std::vector<std::string> out;
    for (const auto& r : rows.as_list()) out.push_back(r.get(key).str());
    return out;
  }
};

// C-004 and C-005 are blocked and the other three are not. Only Cy has an order, so only Cy can
// owe anything.
TEST_F(CustomerReads, TheListSearchesSplitsBlockedAndOrdersByTheView) {
  customer("C-001", "bo", {{"email", "bo@example.com"}});
  customer("C-002", "Ann", {{"phone", "555-0101"}});
  customer("C-003", "Cy");
  customer("C-004", "Dee", {{"status", "Blocked"}});
  customer("C-005", "Eve", {{"status", "Blocked"}});
  add("price_lists", {{"id", 7}, {"name", "Wholesale"}});
  order("ORD-1", "C-003", "2026-03-01", 40);  // unpaid: Cy owes
  conn->commit();

  struct Case {
    ListQuery query;
    std::vector<std::string> ids;
  } cases[] = {
      // The compact view puts who owes first, then by last order and name.
      {{"", false, true}, {"C-003", "C-002", "C-001"}},
      {{"example.com", false, false}, {"C-001"}},
      {{"0101", false, false}, {"C-002"}},
      {{"c-00", true, false}, {"C-004", "C-005"}},
      {{"Dee", false, false}, {}},
  };
  // The second field of a query picks the blocked customers or the others, never both: "c-00" fits
  // all five ids but gives only C-004 and C-005, and "Dee" finds nobody among those not blocked.
  for (const auto& c : cases) {
    const Map facts = list_facts(*conn, c.query);
    EXPECT_EQ(ids_of(facts.get("customers")), c.ids) << c.query.q;
    // The count follows the search, while blocked_count stays 2 for every query, even for one that
    // finds nobody.
    EXPECT_EQ(facts.get("customer_count").as_int(), static_cast<int64_t>(c.ids.size())) << c.query.q;
    EXPECT_EQ(facts.get("blocked_count").as_int(), 2);
    // The names are keyed by the price list's id as text, hence "7" and not 7.
    EXPECT_EQ(facts.get("price_list_names").get("7").str(), "Wholesale");
  }
  // A page of the list is that part of the whole order; the count is of
  // every match, whichever page is read.
  ListQuery second{"", false, true};
  // The whole order is C-003, C-002, C-001. Skipping one and taking one leaves C-002, while the
  // count stays 3.
  second.offset = 1;
  second.limit = 1;
  const Map page = list_facts(*conn, second);
  EXPECT_EQ(ids_of(page.get("customers")), (std::vector<std::string>{"C-002"}));
  EXPECT_EQ(page.get("customer_count").as_int(), 3);
  second.offset = 3;
  EXPECT_TRUE(list_facts(*conn, second).get("customers").as_list().empty()) << "past the last page";
  // The detailed view: by revenue, then by name whatever its letter case.
  const auto detailed = ids_of(list_facts(*conn, {"", false, false}).get("customers"));
  // Neither customer has an order, so revenue ties and the name decides: "Ann" comes before "bo".
  const auto ann = std::find(detailed.begin(), detailed.end(), "C-002");
  const auto bo = std::find(detailed.begin(), detailed.end(), "C-001");
  EXPECT_LT(ann, bo);
}

TEST_F(CustomerReads, TheCustomerPageHoldsTheirRowsInTheirOrder) {
  // An unknown id gives an empty result, not a page with empty lists.
  EXPECT_FALSE(page_facts(*conn, "C-404"));
  customer("C-001", "Ann", {{"email", "ann@example.com"}});
  customer("C-002", "Bo");
  order("ORD-1", "C-001", "2026-03-01", 10);
  order("ORD-3", "C-001", "2026-03-05", 10);
  order("ORD-2", "C-001", "2026-03-05", 10);
  order("ORD-9", "C-002", "2026-03-09", 10);
  // add() gives back the new row's id, which ties the files below to their agreement.
  const int64_t first = add("ruo_agreements", {{"customer_id", "C-001"}, {"accepted_date", "2026-01-02"}});
  const int64_t second = add("ruo_agreements", {{"customer_id", "C-001"}, {"accepted_date", "2026-02-02"}});
  add("ruo_files", {{"agreement_id", first}, {"customer_id", "C-001"}, {"filename", "a.pdf"}});
  add("ruo_files", {{"agreement_id", second}, {"customer_id", "C-001"}, {"filename", "b.pdf"}});
  add("ruo_files", {{"agreement_id", first}, {"customer_id", "C-001"}, {"filename", "c.pdf"}});
  add("ruo_files", {{"customer_id", "C-001"}, {"filename", "loose.pdf"}});  // no agreement: not shown
  add("tax_certificates", {{"customer_id", "C-001"}, {"filename", "t.pdf"}});
  conn->commit();

  // The address may spell the id in any case.
  const auto facts = page_facts(*conn, "c-001");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->get("customer").get("customer_id").str(), "C-001");
  // Newest date first. ORD-3 and ORD-2 share 2026-03-05 and come out in that order; ORD-9 belongs
  // to C-002 and must not appear.
  EXPECT_EQ(ids_of(facts->get("orders"), "order_id"), (std::vector<std::string>{"ORD-3", "ORD-2", "ORD-1"}));
  EXPECT_EQ(ids_of(facts->get("agreements"), "id"),
            (std::vector<std::string>{std::to_string(second), std::to_string(first)}));
  const Value files = facts->get("ruo_files");
  // Files are grouped in a map keyed by the agreement's id as text. Two agreements have files, so
  // there are two keys, and loose.pdf adds none.
  EXPECT_EQ(files.as_map().size(), 2u);
  // Within one agreement the files keep the order they were added in, although b.pdf of the other
  // agreement came between these two.
  EXPECT_EQ(ids_of(files.get(std::to_string(first)), "filename"), (std::vector<std::string>{"a.pdf", "c.pdf"}));
  EXPECT_EQ(ids_of(facts->get("tax_certs"), "filename"), std::vector<std::string>{"t.pdf"});
  EXPECT_TRUE(facts->get("lookalikes").as_list().empty());
}

TEST_F(CustomerReads, LookalikesOfABlockedCustomerAreShownOnlyWhileNotBlocked) {
  customer("C-001", "Ann Lee", {{"email", "ann@example.com"}, {"status", "Blocked"}});
  customer("C-002", "A. Lee", {{"email", "ann@example.com"}});
  conn->commit();
  const auto looking = page_facts(*conn, "C-002");
  ASSERT_TRUE(looking);
  // The names differ and only the email is the same, so the shared address alone is enough for a
  // hit.
  const List& hits = looking->get("lookalikes").as_list();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].get("customer").get("customer_id").str(), "C-001");
  EXPECT_TRUE(page_facts(*conn, "C-001")->get("lookalikes").as_list().empty());
}

TEST_F(CustomerReads, SingleRowsKeepTheStoredIdsCase) {
  customer("C-001", "Ann");
  order("ORD-1", "C-001", "2026-03-01", 10);
  conn->commit();
  // The lookup ignores letter case but answers with the id as the table spells it, not as the
  // caller typed it.
  EXPECT_EQ(stored_id(*conn, "c-001"), "C-001");
  EXPECT_FALSE(stored_id(*conn, "C-404"));
  EXPECT_EQ(stored_row(*conn, "c-001")->get("name").str(), "Ann");
  EXPECT_FALSE(view_row(*conn, "C-404"));
  EXPECT_EQ(pending_orders(*conn, Value("C-001")), 1);
  EXPECT_EQ(order_for_new(*conn, "ORD-1").str(), "ORD-1");
  // Here a missing order is a none Value, while stored_id() and view_row() above give an empty
  // optional.
  EXPECT_TRUE(order_for_new(*conn, "ORD-404").is_none());
}

TEST_F(CustomerReads, RecentlyOrderedLeavesOutCancelledOrdersAndBlockedCustomers) {
  customer("C-001", "Ann");
  customer("C-002", "Bo");
  customer("C-003", "Cy", {{"status", "Blocked"}});
  customer("C-004", "Dee");
  order("ORD-1", "C-001", "2026-03-01", 10);
  order("ORD-2", "C-001", "2026-03-04", 10);
  order("ORD-3", "C-002", "2026-03-03", 10);
  order("ORD-4", "C-003", "2026-03-09", 10);
  order("ORD-5", "C-004", "2026-03-08", 10);
  // The order() helper writes only Pending orders, so the cancelled one has to be changed
  // afterwards.
  conn->execute("UPDATE orders SET status = 'Cancelled' WHERE order_id = 'ORD-5'");
  conn->commit();
  const auto rows = recently_ordered(*conn, 3);
  // Three rows are allowed but two qualify: C-003 has the newest order but is blocked, and C-004's
  // only order is cancelled.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["customer_id"].str(), "C-001");
  EXPECT_EQ(rows[0]["last_order"].str(), "2026-03-04");
  // One row per customer: ORD-1 and ORD-2 are counted together, and the later date, 2026-03-04,
  // puts C-001 ahead of C-002's 2026-03-03.
  EXPECT_EQ(rows[0]["orders"].as_int(), 2);
  EXPECT_EQ(rows[1]["customer_id"].str(), "C-002");
  EXPECT_EQ(recently_ordered(*conn, 1).size(), 1u);
}

// A signed copy's file goes with its agreement only when no other row
// still names it.
TEST_F(CustomerReads, RemovingAnAgreementKeepsFilesOtherRowsName) {
  kr::testing::TempDir root;
  // The files must really exist under the root, since the checks below look at the disk as well as
  // at the rows.
  for (const char* name : {"own.pdf", "shared.pdf"}) std::ofstream(root / name) << "signed";
  customer("C-001", "Ann");
  const int64_t going = add("ruo_agreements", {{"customer_id", "C-001"}});
  const int64_t staying = add("ruo_agreements", {{"customer_id", "C-001"}});
  add("ruo_files", {{"agreement_id", going}, {"customer_id", "C-001"}, {"stored_name", "own.pdf"}});
  add("ruo_files", {{"agreement_id", going}, {"customer_id", "C-001"}, {"stored_name", "shared.pdf"}});
  add("ruo_files", {{"agreement_id", staying}, {"customer_id", "C-001"}, {"stored_name", "shared.pdf"}});
  conn->commit();

  // An id with no agreement gives an empty result; for a real one the customer's id comes back.
  EXPECT_FALSE(remove_agreement(*conn, 999, root.path()));
  EXPECT_EQ(remove_agreement(*conn, going, root.path())->str(), "C-001");
  EXPECT_FALSE(std::filesystem::exists(root / "own.pdf"));
  EXPECT_TRUE(std::filesystem::exists(root / "shared.pdf"));
  // Both rows of the removed agreement are gone, also the one naming shared.pdf. Only the other
  // agreement's row for that file is left, and it is what keeps the file on disk.
  EXPECT_EQ(one("SELECT COUNT(*) FROM ruo_files").as_int(), 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM ruo_agreements").as_int(), 1);
  // 3 is the id of the remaining row, the third one added to a fresh table. The row is found only
  // together with its own customer's id, in any letter case.
  EXPECT_FALSE(filed_row(*conn, Filed::ruo_copy, "C-002", 3));
  EXPECT_TRUE(filed_row(*conn, Filed::ruo_copy, "c-001", 3));
}

}  // namespace
}  // namespace kr::customers
