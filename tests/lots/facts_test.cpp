// The inventory pages' readers against a real database: the Inventory list,
// a lot's page, low stock, the Receiving list, the movement log, the QC
// list and opening stock; and the stock entries' refusals.
#include "lots/facts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "access/access.h"
#include "lots/entries.h"
#include "lots/errors.h"
#include "lots/opening.h"
#include "support/fixture.h"

namespace kr::lots {
namespace {

namespace t = kr::testing;

// The ids (or any one column) of a list of rows, in order.
std::vector<std::string> column(const Value& rows, const char* key = "lot_id") {
  // Cells are read with text_or_empty, so a null comes back as an empty string: the undated QC
  // entry shows up as "" in an expected list.
  std::vector<std::string> out;
  for (const auto& r : rows.as_list()) out.push_back(r.get(key).text_or_empty());
  return out;
}

// The tests put their rows in with these helpers, then commit before they call a reader.
class Facts : public t::FreshDb {
 protected:
  // Without the last two arguments the maker and the reorder point go in as nulls. The retail
  // price is 100 for every product made here.
  void product(const std::string& sku, const std::string& name, const Value& maker = Value(),
               const Value& reorder = Value()) {
    add("products", {{"sku", Value(sku)},
                     {"product_name", Value(name)},
                     {"retail_price", Value(100.0)},
                     {"default_cdmo", maker},
                     {"reorder_point_vials", reorder}});
  }
  // Tests lean on these defaults: 2.50 a vial gives the 50 spend for 20 vials, and 2026-01-05 is
  // the last receipt date that low stock reports for O-1. Pass a column in `more` to change a
  // default or to add one that isn't set here.
  void lot(const std::string& id, const std::string& sku, double vials, const std::string& status = "Available",
           const t::Cols& more = {}) {
    t::Cols cols{{"lot_id", Value(id)},     {"sku", Value(sku)},       {"vials_received", Value(vials)},
                 {"vial_cost", Value(2.5)}, {"status", Value(status)}, {"date_received", Value("2026-01-05")}};
    for (const auto& [k, v] : more) {
      // An override replaces the default in place, so no column is named twice in the insert. The
      // key is captured as `&k = k` because a structured binding can't be captured directly by a
      // lambda before C++20.
      auto same = std::find_if(cols.begin(), cols.end(), [&k = k](const auto& c) { return c.first == k; });
      if (same != cols.end())
        same->second = v;
      else
        cols.emplace_back(k, v);
    }
    add("lots", cols);
  }
  // One Pending order with a single line. Call it once per order ID, with a different ID each
  // time, since it also writes the order itself.
  void waiting_order(const std::string& order_id, const std::string& day, const std::string& sku, double vials) {
    add("orders", {{"order_id", Value(order_id)}, {"order_date", Value(day)}, {"status", Value("Pending")}});
    add("order_lines",
        {{"order_id", Value(order_id)}, {"seq", Value(1)}, {"sku", Value(sku)}, {"quantity", Value(vials)}});
  }

  // Someone who may not see costs (the shipping role).
  access::User packer{int64_t{7}, std::string("pat"), "Pat", "shipping"};
  // Holds a pointer to packer, which is a member of the same fixture and so lasts as long as this
  // viewer does.
  access::Viewer no_money{&packer};
  // A viewer with no user set. The tests expect it to be shown every cost.
  access::Viewer program{};
};

TEST_F(Facts, TheInventoryListFiltersSortsAndKeepsCostsFromThoseWhoMayNotSeeThem) {
  product("P1", "Alpha");
  product("P2", "Beta");
  lot("A-1", "P1", 10, "Available", {{"cdmo_lot_number", Value("BX-77")}});
  lot("b-2", "P2", 4, "Hold");
  lot("C-3", "P1", 6);
  conn->commit();

  Map all = inventory_facts(*conn, {}, program);
  // The lower-case b-2 sits between A-1 and C-3, so the sort ignores letter case: plain byte order
  // would put it last.
  EXPECT_EQ(column(all.get("lots")), (std::vector<std::string>{"A-1", "b-2", "C-3"}));
  EXPECT_EQ(all.get("sort").str(), "lot_id");
  EXPECT_EQ(all.get("dir").str(), "asc") << "no direction typed reads as ascending";
  EXPECT_DOUBLE_EQ(all.get("totals").get("vials").as_real(), 20);
  EXPECT_DOUBLE_EQ(all.get("totals").get("spend").as_real(), 50) << "20 vials at 2.50";
  EXPECT_TRUE(all.get("totals").as_map().contains("value"));

  // The search reaches the lab lot number; the status is matched exactly.
  EXPECT_EQ(column(inventory_facts(*conn, {"", "bx-7", "", ""}, program).get("lots")),
            (std::vector<std::string>{"A-1"}));
  EXPECT_EQ(column(inventory_facts(*conn, {"Hold", "", "", ""}, program).get("lots")),
            (std::vector<std::string>{"b-2"}));

  // A list sort key in either direction, ties by lot ID; an unknown key and,
  // for someone who may not see costs, a cost key sort by lot ID.
  EXPECT_EQ(column(inventory_facts(*conn, {"", "", "vials_on_hand", "desc"}, program).get("lots")),
            (std::vector<std::string>{"A-1", "C-3", "b-2"}));
  // Only the key falls back. The typed "desc" still applies, which is why the IDs come out in
  // reverse.
  Map sneaky = inventory_facts(*conn, {"", "", "lot_id; DROP TABLE lots", "desc"}, program);
  EXPECT_EQ(sneaky.get("sort").str(), "lot_id");
  EXPECT_EQ(column(sneaky.get("lots")), (std::vector<std::string>{"C-3", "b-2", "A-1"}));
  // The same cost key is accepted here and turned down for no_money next, so the fallback comes
  // from the viewer and not from the key.
  EXPECT_EQ(inventory_facts(*conn, {"", "", "inventory_value", ""}, program).get("sort").str(), "inventory_value");
  Map kept = inventory_facts(*conn, {"", "", "inventory_value", ""}, no_money);
  EXPECT_EQ(kept.get("sort").str(), "lot_id");
  // With the sort back on lot ID, the first row is A-1, the lot of 10 vials.
  const Value first = kept.get("lots").as_list().front();
  EXPECT_TRUE(first.get("vial_cost").is_none());
  EXPECT_TRUE(first.get("inventory_value").is_none());
  EXPECT_DOUBLE_EQ(first.get("vials_received").as_real(), 10) << "counts stay";
  // The money totals are left out of the map altogether for this viewer, rather than set to null
  // or zero.
  EXPECT_FALSE(kept.get("totals").as_map().contains("value"));
  EXPECT_FALSE(kept.get("totals").as_map().contains("spend"));

  // A lot still On Order hasn't come in: the totals of stock on hand leave
  // it out and count it apart.
  lot("D-4", "P1", 100, "On Order");
  conn->commit();
  Map with_coming = inventory_facts(*conn, {}, program);
  EXPECT_DOUBLE_EQ(with_coming.get("totals").get("vials").as_real(), 20);
  EXPECT_DOUBLE_EQ(with_coming.get("totals").get("not_in").as_real(), 100);
  // Compared with the figure read before D-4 was added: had its 100 vials been counted, the value
  // would have moved.
  EXPECT_DOUBLE_EQ(with_coming.get("totals").get("value").as_real(), all.get("totals").get("value").as_real());
}

// Follows one lot through its page: found by ID, with its QC entry, cost changes and waiting
// orders, then read again by someone who may not see costs.
TEST_F(Facts, TheLotPageFindsTheLotInAnyCaseAndShowsWhatWaitsForIt) {
  product("P1", "Alpha");
  lot("Lot-A", "P1", 10);
  // Both orders want P1, so both count as waiting. Only the 3-vial one can be filled from a lot
  // that received 10, so `orders` is 2 and `fits` is 1.
  waiting_order("ORD-1", "2026-01-02", "P1", 3);
  waiting_order("ORD-2", "2026-01-03", "P1", 20);
  add("qc_entries", {{"lot_id", Value("Lot-A")},
                     {"date", Value("2026-01-06")},
                     {"category", Value("QC / Testing")},
                     {"vials", Value(1)}});
  // A cost change is tied to its lot by the pair of record kind and record ID, not by a lot_id
  // column.
  add("money_history", {{"record", Value("lot")}, {"record_id", Value("Lot-A")}});
  conn->commit();

  // An unknown lot gives an empty optional. The ASSERT on the next lookup stops the test before an
  // empty one is dereferenced.
  EXPECT_FALSE(lot_page_facts(*conn, "nope", program));
  const auto page = lot_page_facts(*conn, "LOT-a", program);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get("lot").get("lot_id").str(), "Lot-A");
  EXPECT_EQ(page->get("qc").as_list().size(), 1u);
  EXPECT_EQ(page->get("money_changes").as_list().size(), 1u);
  const Value waiting = page->get("waiting");
  ASSERT_TRUE(waiting.is_map());
  EXPECT_EQ(waiting.get("orders").as_int(), 2);
  EXPECT_EQ(waiting.get("fits").as_int(), 1) << "the 20-vial line is more than the lot has";
  EXPECT_TRUE(page->get("presale").is_none());
  EXPECT_TRUE(page->get("report_tests").is_map());

  // The page still opens for this viewer. The cost change added above is in the database, so the
  // empty list shows that it is withheld, not that there is nothing to show.
  const auto kept = lot_page_facts(*conn, "Lot-A", no_money);
  EXPECT_TRUE(kept->get("lot").get("vial_cost").is_none());
  EXPECT_TRUE(kept->get("money_changes").as_list().empty());
  EXPECT_TRUE(kept->get("receipts").as_list().empty());
}

TEST_F(Facts, LowStockNamesTheProductsOwnMakerElseItsNewestLotsMaker) {
  product("OWN", "Own maker", Value("Maker A"), Value(50));
  // Two spaces stand for a maker field that was blanked but isn't null. It has to fall through to
  // the lots' makers just as a null would.
  product("LOTS", "Lot makers", Value("  "), Value(50));
  product("PLENTY", "Plenty", Value(), Value(1));
  // The lot's maker differs from the product's own, so the expected Maker A can only have come
  // from the product.
  lot("O-1", "OWN", 5, "Available", {{"cdmo", Value("Maker Z")}});
  // Both lots name a maker, and the September receipt beats the March one, for the maker and for
  // the last received date alike.
  lot("L-1", "LOTS", 5, "Available", {{"cdmo", Value("Old Maker")}, {"date_received", Value("2025-03-01")}});
  lot("L-2", "LOTS", 5, "Available", {{"cdmo", Value("New Maker")}, {"date_received", Value("2025-09-01")}});
  lot("P-1", "PLENTY", 100);
  conn->commit();

  // Keyed by SKU, so the order of the rows isn't checked here.
  std::map<std::string, std::pair<std::string, std::string>> seen;
  for (const auto& r : low_stock_rows(*conn))
    seen[r.get("sku").str()] = {r.get("supplier").text_or_empty(), r.get("last_received").text_or_empty()};
  ASSERT_EQ(seen.size(), 2u) << "PLENTY is above its reorder point";
  EXPECT_EQ(seen["OWN"], std::make_pair(std::string("Maker A"), std::string("2026-01-05")));
  EXPECT_EQ(seen["LOTS"], std::make_pair(std::string("New Maker"), std::string("2025-09-01")))
      << "a blank maker of its own counts as none";
}

TEST_F(Facts, TheReceivingMovementAndQcLists) {
  product("P1", "Alpha");
  lot("Z-1", "P1", 5, "On Order");
  lot("A-2", "P1", 5, "Quarantine");
  lot("B-3", "P1", 5, "On Order");
  // Available stock is no longer being received, so C-4 is missing from the Receiving list below
  // though the movement and QC lists use it.
  lot("C-4", "P1", 5, "Available");
  add("movements", {{"date", Value("2026-01-01")}, {"lot_id", Value("C-4")}, {"source", Value("Manual")}});
  add("movements", {{"date", Value("2026-02-01")}, {"lot_id", Value("C-4")}, {"source", Value("Order")}});
  // The undated entry goes in first, so its last place in the list comes from the sort and not
  // from the order of insertion.
  add("qc_entries", {{"lot_id", Value("C-4")}, {"date", Value()}, {"vials", Value(1)}});
  add("qc_entries", {{"lot_id", Value("C-4")}, {"date", Value("2026-01-02")}, {"vials", Value(1)}});
  add("qc_entries", {{"lot_id", Value("C-4")}, {"date", Value("2026-01-09")}, {"vials", Value(1)}});
  conn->commit();

  EXPECT_EQ(column(Value(receiving_lots(*conn))), (std::vector<std::string>{"B-3", "Z-1", "A-2"}))
      << "by status, then lot ID";
  // An empty source means no filter.
  const Map moves = movement_facts(*conn, "");
  EXPECT_EQ(column(moves.get("rows"), "source"), (std::vector<std::string>{"Order", "Manual"})) << "newest first";
  EXPECT_EQ(column(movement_facts(*conn, "Manual").get("rows"), "source"), (std::vector<std::string>{"Manual"}));
  // All four lots are offered whatever their status. Here the choices are plain ID strings, while
  // the QC list below gives rows that carry a lot_id.
  EXPECT_EQ(moves.get("lots").as_list().size(), 4u);
  EXPECT_EQ(moves.get("lots").as_list().front().str(), "A-2");
  const Map qc = qc_facts(*conn);
  EXPECT_EQ(column(qc.get("rows"), "date"), (std::vector<std::string>{"2026-01-09", "2026-01-02", ""}))
      << "undated last";
  EXPECT_EQ(column(qc.get("lots")), (std::vector<std::string>{"A-2", "B-3", "C-4", "Z-1"}));
}

TEST_F(Facts, OpeningStockOffersProductsWithoutLotsAndWhatOrdersWaitFor) {
  product("NEW", "Newcomer");
  product("OLD", "Old hand");
  product("SVC", "Zeta service");
  // The product helper doesn't set a type, so it is changed afterwards. SVC has no lots either,
  // which leaves its type as the reason it isn't offered.
  conn->execute("UPDATE products SET product_type = 'Testing service' WHERE sku = 'SVC'");
  lot("O-1", "OLD", 5);
  waiting_order("ORD-1", "2026-01-02", "NEW", 4);
  conn->commit();

  const Map page = opening_stock_facts(*conn);
  // OLD drops out because it already has a lot, and SVC because it is a service.
  EXPECT_EQ(column(page.get("rows"), "sku"), (std::vector<std::string>{"NEW"}));
  EXPECT_DOUBLE_EQ(page.get("rows").as_list().front().get("need").as_real(), 4);
  EXPECT_DOUBLE_EQ(page.get("open_need").get("NEW").as_real(), 4);
  EXPECT_TRUE(page.get("store_open").as_map().empty()) << "no order came from a store";
  EXPECT_TRUE(page.get("store").as_map().empty());
  EXPECT_TRUE(page.get("store_error").is_none()) << "no store is connected";
}

TEST_F(Facts, StockEntriesRefuseWithTheOperatorsMessageAndWriteNothing) {
  product("P1", "Alpha");
  lot("L1", "P1", 3);
  // The row's source is Order, which is what makes delete_movement refuse it further down. `made`
  // is the ID it is deleted by.
  const int64_t made = add("movements", {{"lot_id", Value("L1")}, {"source", Value("Order")}});
  conn->commit();

  // Only a LotError is turned into text; another kind of exception escapes and fails the test. A
  // call that goes through gives "(none)", so a missing refusal shows up as a plain mismatch.
  auto refusal = [](auto&& call) {
    try {
      call();
    } catch (const LotError& e) {
      return std::string(e.what());
    }
    return std::string("(none)");
  };
  EXPECT_EQ(refusal([&] {
              manual_movement(Map{{"qty_signed", Value("0")}});
            }),
            "Nothing recorded: enter the vials as a number, e.g. 2 to add or -2 to take off.");
  // manual_movement takes no connection: it checks the form and hands back the row as a map, so
  // nothing is stored by this call.
  const Map entry = manual_movement(Map{{"qty_signed", Value("-2")}, {"lot_id", Value("L1")}});
  EXPECT_EQ(entry.get("transaction_type").str(), "Adjustment");
  EXPECT_EQ(entry.get("source").str(), MANUAL_MOVEMENT);
  EXPECT_EQ(refusal([&] { delete_movement(*conn, made); }),
            "This row comes from an order, lot or QC entry: change that record instead.");
  EXPECT_EQ(
      refusal([&] {
        record_qc(*conn, Map{{"lot_id", Value("L1")}, {"category", Value("QC / Testing")}, {"vials", Value("5")}});
      }),
      "Nothing recorded: lot L1 has 3 vials on hand, fewer than 5.");
  EXPECT_EQ(refusal([&] {
              record_qc(*conn, Map{{"lot_id", Value("L1")}, {"category", Value("Nope")}});
            }),
            "A lot and a valid category are required.");
  // After the rollback the counts cover only what was committed: the one movement added at the
  // start and no QC entry.
  conn->rollback();
  EXPECT_EQ(one("SELECT COUNT(*) FROM qc_entries").as_int(), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM movements").as_int(), 1);

  // The lot is typed as l1 and still finds L1. One vial of its 3 is within what is on hand, so
  // this entry goes through.
  const QcEntry done = record_qc(*conn, Map{{"lot_id", Value("l1")},
                                            {"category", Value("Damaged")},
                                            {"vials", Value("1")},
                                            {"date", Value("2026-01-06")},
                                            {"lab_fee", Value("12")}});
  EXPECT_DOUBLE_EQ(done.dropped_fee, 12) << "a lab fee counts only on QC / Testing";
  // The fee left out is reported to the caller in dropped_fee and stored as zero.
  EXPECT_EQ(one("SELECT lab_fee FROM qc_entries").as_real(), 0.0);
}

}  // namespace
}  // namespace kr::lots
