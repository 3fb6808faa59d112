// The round-trip's fixed tables, each tab's columns against a database made
// as the program makes one, and the column guide built from them.
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "core/text.h"
#include "exchange/roundtrip/roundtrip.h"
#include "support/fixture.h"
#include "vocab/vocab.h"

namespace kr::roundtrip {
namespace {

namespace t = kr::testing;

// Pins the fixed lists the round trip is built on: which tabs there are, their keys, labels and
// columns, and the guide row written for each column. The tests build on one another: the first
// two fix the lists by value, the Schema test holds those columns against a new database, and the
// guide test expects one row for each tab and column in the same order. Adding a tab or a column
// therefore means changing the expected lists and the counts here too. One test stands apart and
// checks the per-table store of allowed values with several threads.
TEST(Tabs, OrderKeysAndDerivedTables) {
  ASSERT_EQ(ROUNDTRIP_TABLES.size(), 28u);
  EXPECT_EQ(ROUNDTRIP_TABLES.front().table, "vendors");
  EXPECT_EQ(ROUNDTRIP_TABLES.back().table, "recall_notices");
  // Price-list prices have no id of their own; the pair of list and SKU names a row, which is why
  // the table isn't among the SURROGATE ones below.
  EXPECT_EQ(key_of("price_list_prices"), (Columns{"price_list", "sku"}));
  EXPECT_EQ(SURROGATE.size(), 17u);
  EXPECT_FALSE(SURROGATE.count("price_list_prices"));
  EXPECT_TRUE(SURROGATE.count("returned_items"));
  EXPECT_EQ(REFERRED, (std::set<std::string>{"own_sales", "order_lines", "inbound_shipments"}));
  EXPECT_EQ(KEEP_ID, (std::set<std::string>{"order_lines", "sales_people", "own_sale_lines", "own_sales",
                                            "recall_notices", "inbound_lines", "inbound_shipments"}));
  EXPECT_EQ(CSV_ALIASES.size(), 24u);
  EXPECT_EQ(README_LINES.size(), 51u);
  EXPECT_FALSE(REFS.count("expenses"));
  // The limit on a line's quantity is compared with the shared constant, so the table and the
  // constant can't drift apart.
  EXPECT_EQ(MORE_THAN_ZERO.at("order_lines").at("quantity").most, MAX_LINE_QTY);
  // A table outside the round trip is an error rather than an empty key. Labels go by the table's
  // exact name, so "Orders" fails where "orders" would be found.
  EXPECT_THROW(key_of("woo_stores"), Error);
  EXPECT_THROW(label("Orders"), Error);
  EXPECT_EQ(label("qc_entries"), "QC & write-offs");
  // Every tab in the list has a label, and parents point at columns of their tab.
  for (const auto& tab : ROUNDTRIP_TABLES) {
    EXPECT_TRUE(TABLE_LABEL.count(tab.table)) << tab.table;
    const Columns cols = sheet_columns(tab.table);
    // A key column missing from the tab would leave its rows with nothing to be matched by.
    for (const auto& k : tab.key) EXPECT_NE(std::find(cols.begin(), cols.end(), k), cols.end()) << tab.table;
    // Tabs without a parent are simply passed over; for the others the column naming the parent
    // has to be on the tab itself.
    if (auto p = PARENT.find(tab.table); p != PARENT.end()) {
      EXPECT_NE(std::find(cols.begin(), cols.end(), p->second), cols.end()) << tab.table;
    }
  }
}

TEST(Tabs, EachTabsColumnsInOrder) {
  // Written out in full instead of being worked out from the code under test, so a column that is
  // moved, renamed or dropped shows up as a difference. Both the order of the tabs and the order
  // of the columns inside each one count.
  const std::vector<std::pair<std::string, Columns>> expected = {
      {"vendors",
       {"vendor_id", "vendor_name", "contact", "email", "phone", "country", "lead_time_days", "moq", "payment_terms",
        "notes", "whatsapp", "discord", "telegram"}},
      {"sales_people",
       {"id", "name", "email", "phone", "money_mode", "price_list_id", "affiliate_id", "promo_code", "active", "notes",
        "created_at", "store_id", "customer_id"}},
      {"products",
       {"sku", "product_name", "peptide_compound", "strength_mg_per_vial", "default_cdmo", "storage_temp_c",
        "default_shelf_life_months", "reorder_point_vials", "retail_price", "notes", "product_type",
        "per_vial_commission", "not_for_sale", "no_reorder", "sell_unit", "kit_size", "kit_price", "est_vial_cost"}},
      {"customers",
       {"customer_id",
        "name",
        "email",
        "phone",
        "customer_type",
        "address_line1",
        "address_line2",
        "city",
        "ship_to_state",
        "postal_code",
        "country",
        "status",
        "notes",
        "price_list_id",
        "tax_exempt",
        "tax_exempt_id",
        "blocked_reason",
        "blocked_at",
        "blocked_by",
        "blocked_cleared",
        "payment_terms_days",
        "whatsapp",
        "discord",
        "telegram",
        "sales_person_id"}},
      {"lots",
       {"lot_id",
        "sku",
        "cdmo",
        "cdmo_lot_number",
        "mfg_date",
        "expiration_date",
        "tested_mg",
        "purity_pct",
        "coa_file",
        "vials_received",
        "status",
        "storage_location",
        "storage_temp_c",
        "date_received",
        "released_by",
        "released_date",
        "vial_cost",
        "cost_unit",
        "received_unit",
        "notes",
        "vials_reserved",
        "prior_depletion_vials",
        "shipping_and_fees",
        "test_vials_override",
        "testing_fee_override",
        "writeoff_vials_override",
        "supplier_order_line_id",
        "presale",
        "store_id",
        "holder",
        "owned_by_holder",
        "parent_lot_id",
        "status_auto"}},
      {"stock_moves",
       {"id", "date", "kind", "from_lot", "to_lot", "sales_person_id", "vials", "money_mode", "unit_price", "note",
        "created_at", "created_by", "order_id"}},
      {"orders", {"order_id",       "order_date",   "customer_id",       "status",
                  "payment_method", "discount",     "shipping",          "tax",
                  "tax_rate",       "ship_date",    "tracking_number",   "carrier",
                  "notes",          "promo_code",   "price_list_id",     "claim_number",
                  "postage_cost",   "claim_status", "claim_amount",      "claim_paid_date",
                  "due_date",       "payment_fee",  "payment_fee_label", "sales_person_id",
                  "sales_store_id", "code_discount"}},
      {"affiliates", {"affiliate_id", "name", "email", "phone", "payout_method", "status", "notes"}},
      {"promo_codes",
       {"code", "affiliate_id", "discount_type", "discount_value", "commission_pct", "commission_type",
        "commission_per_vial", "rep_pays_discount", "active", "notes", "expiry_date", "usage_limit"}},
      {"price_lists", {"name", "percent_off", "active", "notes"}},
      {"price_list_prices", {"price_list", "sku", "price"}},
      {"order_lines",
       {"id", "order_id", "seq", "sku", "lot_id", "quantity", "price_override", "price_list_price", "notes",
        "custom_coa", "coa_batch", "coa_sample", "coa_manufacturer", "coa_client", "kit_size"}},
      {"payments", {"id", "order_id", "date", "amount", "method", "reference", "notes", "paid_from"}},
      {"sales_payments",
       {"id", "order_id", "sales_person_id", "date", "amount", "method", "reference", "notes", "status", "created_at",
        "created_by", "decided_at", "decided_by"}},
      {"refunds", {"id", "order_id", "date", "amount", "kind", "method", "reason", "notes", "excess"}},
      {"returned_items", {"id", "refund_id", "sku", "sold_from_lot", "quantity", "restock", "into_lot"}},
      {"store_credit", {"id", "customer_id", "date", "amount", "note"}},
      {"expenses", {"id", "date", "category", "payee_vendor", "amount", "notes"}},
      {"qc_entries", {"id", "date", "lot_id", "category", "vials", "lab_fee", "reason_notes", "recorded_by"}},
      {"commission_payouts", {"id", "affiliate_id", "date", "amount", "method", "reference", "notes"}},
      {"ruo_agreements",
       {"id", "customer_id", "accepted_date", "method", "version", "signed_by", "reference", "notes"}},
      {"coa",
       {"lot_id", "coa_file", "coa_date", "purity_pct", "reviewed_by", "review_date", "flag_status", "verify_url",
        "endotoxin_value", "endotoxin_result", "identity_value", "identity_result", "sterility_value",
        "sterility_result", "heavy_metals_value", "heavy_metals_result"}},
      {"tax_rates", {"state", "rate"}},
      {"inbound_shipments",
       {"id", "sales_person_id", "tracking", "supplier", "status", "notes", "created_at", "created_by", "received_on",
        "received_by", "split_at", "split_by"}},
      {"inbound_lines",
       {"id", "shipment_id", "sku", "kits", "kit_size", "received_vials", "to_business", "business_vial_cost",
        "business_lot", "person_lot"}},
      {"own_sales",
       {"id", "sales_person_id", "customer_id", "sale_date", "status", "ship_date", "carrier", "tracking_number",
        "paid", "notes", "created_at", "created_by", "settlement_order_id"}},
      {"own_sale_lines", {"id", "sale_id", "sku", "lot_id", "quantity", "price", "counts_stock", "settlement_line_id"}},
      {"recall_notices",
       {"id", "lot_id", "customer_id", "email", "subject", "ok", "error", "sent_at", "sent_by", "orders"}},
  };
  // The loop reads both lists by the same index, so a difference in length has to stop the test
  // first.
  ASSERT_EQ(expected.size(), ROUNDTRIP_TABLES.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ROUNDTRIP_TABLES[i].table, expected[i].first);
    EXPECT_EQ(sheet_columns(expected[i].first), expected[i].second) << expected[i].first;
  }
  // An unknown table throws, so a mistyped name can't pass for a tab with no columns.
  EXPECT_THROW(sheet_columns("no_such_table"), Error);
}

// Each tab's columns are stored columns of its table, or columns of the
// queries that give returned vials and price-list prices. The one column the
// schema lacks (an own sale's notes) comes out empty.
class Schema : public t::FreshDb {};

TEST_F(Schema, TabColumnsAreStoredColumns) {
  for (const auto& tab : ROUNDTRIP_TABLES) {
    // Names the tab in any failure below, including those from checks that print only a column.
    SCOPED_TRACE(tab.table);
    std::set<std::string> stored;
    // These two tabs show the result of a query whose column names differ from a stored table's,
    // so the names are read from the query itself. LIMIT 0 is enough, because a statement
    // describes its columns without returning a row.
    if (tab.table == "returned_items" || tab.table == "price_list_prices") {
      auto cur = conn->execute(sheet_rows_sql(tab.table, {}) + " LIMIT 0");
      for (const auto& c : cur.description()) stored.insert(c);
    } else {
      stored = stored_columns(*conn, tab.table);
    }
    // An empty set means the table wasn't found, and stopping here gives one clear failure instead
    // of one for each column.
    ASSERT_FALSE(stored.empty());
    for (const auto& c : sheet_columns(tab.table)) {
      // The one column allowed to be missing from the schema; the end of this test checks what it
      // reads as.
      if (tab.table == "own_sales" && c == "notes") continue;
      EXPECT_TRUE(stored.count(c)) << c;
    }
    // Every tab's statement runs.
    EXPECT_NO_THROW(sheet_rows(*conn, tab.table));
    EXPECT_NO_THROW(_existing(*conn, tab.table));
  }
  // A row is needed to see the value: with no own sales there would be nothing to read the notes
  // column from.
  add("own_sales", {{"sales_person_id", Value(int64_t{1})}});
  auto sales = sheet_rows(*conn, "own_sales");
  ASSERT_EQ(sales.size(), 1u);
  // The column is on the sheet and holds nothing, which is different from leaving it out.
  EXPECT_TRUE(sales[0]["notes"].is_none());
}

// Threads asking for one table at the same moment all get the lists the
// first stored, and nothing is kept for a table never asked for.
TEST(Tabs, AllowedListsAreKeptOncePerTable) {
  // Asking must not store anything itself, so a table nobody has filled reads as having no lists.
  EXPECT_FALSE(allowed_cached("a_table_never_asked_for"));
  // The count has to match the number of threads started below. With fewer threads than the latch
  // expects, each of them would wait forever.
  std::latch start(8);
  // Sized before the threads start, so each one writes to its own element and no lock is needed
  // around the results.
  std::vector<AllowedLists> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Holds the threads until the eighth arrives, so that the calls to store fall as close
      // together as possible.
      start.arrive_and_wait();
      // Each thread offers a different list, from "Status 0" to "Status 7". If they all get the
      // same one back, a single offer was kept and the other seven were dropped. The table name is
      // made up, so the lists of a real tab aren't touched.
      got[i] = allowed_store("lots_allowed_test", {{"status", {"Status " + std::to_string(i)}}});
    });
  // The results are read only after the threads have ended; reading them earlier would race with
  // the writes.
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  // A later lookup gives the same lists the threads were given, so what was returned is what was
  // kept.
  EXPECT_EQ(allowed_cached("lots_allowed_test"), got[0]);
}

TEST(Guide, OneRowPerColumnInWorkbookOrder) {
  const auto guide = column_guide();
  // The expected order comes from the tabs and their columns, so the guide is held to the lists
  // that the tests above pin by value.
  std::vector<std::pair<std::string, std::string>> want;
  for (const auto& tab : ROUNDTRIP_TABLES)
    for (const auto& c : sheet_columns(tab.table)) want.emplace_back(tab.table, c);
  ASSERT_EQ(guide.size(), want.size());
  // The total of the columns over the 28 tabs. The size check above compares two derived lists and
  // would still pass if both lost the same column; this number would not.
  EXPECT_EQ(guide.size(), 324u);
  for (size_t i = 0; i < guide.size(); ++i) {
    EXPECT_EQ(guide[i].tab, want[i].first);
    EXPECT_EQ(guide[i].column, want[i].second);
    EXPECT_FALSE(guide[i].what.empty()) << guide[i].tab << "." << guide[i].column;
    EXPECT_FALSE(guide[i].format.empty()) << guide[i].tab << "." << guide[i].column;
  }
  EXPECT_EQ(guide.front().column, "vendor_id");
  EXPECT_EQ(guide.back().tab, "recall_notices");
  EXPECT_EQ(guide.back().column, "orders");

  // Returns an empty row after noting the failure, so the checks after it still run. ADD_FAILURE
  // is used because the ASSERT macros can't stand in a function that returns a value.
  auto row = [&](const std::string& tab, const std::string& col) {
    for (const auto& g : guide)
      if (g.tab == tab && g.column == col) return g;
    ADD_FAILURE() << tab << "." << col;
    return GuideRow{};
  };
  // The three method columns list the same payment methods.
  const std::string methods = row("orders", "payment_method").format;
  // The list comes from the shared vocabulary, so a method added there appears in the guide
  // without a change here.
  EXPECT_EQ(methods, text::join(vocab::PAYMENT_METHODS, ", "));
  EXPECT_EQ(row("payments", "method").format, methods);
  EXPECT_EQ(row("refunds", "method").format, methods);
  EXPECT_EQ(row("refunds", "method").what, "Money back only: how it was paid back");
  // A choice that may be left empty gets "(or blank)" after its values, while a required number
  // carries its limit in the same place, as for a payment's amount below.
  EXPECT_EQ(row("customers", "customer_type").format, text::join(vocab::CUSTOMER_TYPES, ", ") + " (or blank)");
  EXPECT_EQ(row("payments", "amount").format, "Number, dollars (no $ sign) (required, more than 0)");
  EXPECT_EQ(row("order_lines", "custom_coa").format, YN);
  EXPECT_EQ(row("coa", "endotoxin_result").format, "Pass, Fail or Not tested (or blank)");
  // Moves are made in the app and not in the workbook, so every column of that tab carries the
  // same instruction, whatever kind of value it holds.
  for (const auto& g : guide) {
    if (g.tab == "stock_moves") {
      EXPECT_EQ(g.format, "Leave as it is") << g.column;
    }
  }
  EXPECT_EQ(row("own_sales", "sale_date").format, DATE);
  EXPECT_EQ(row("own_sales", "carrier").format, "Text");
  // The certificate tests sit value beside verdict, in the tab's order.
  std::vector<std::string> coa;
  // Picking by the ending of the name leaves the tab's other columns out, and going through the
  // guide in order makes the comparison one of sequence as well as content.
  for (const auto& g : guide)
    if (g.tab == "coa" && (g.column.ends_with("_value") || g.column.ends_with("_result"))) coa.push_back(g.column);
  EXPECT_EQ(coa, (std::vector<std::string>{"endotoxin_value", "endotoxin_result", "identity_value", "identity_result",
                                           "sterility_value", "sterility_result", "heavy_metals_value",
                                           "heavy_metals_result"}));
  // The examples agree across tabs.
  EXPECT_EQ(row("lots", "cdmo").example, row("vendors", "vendor_name").example);
  EXPECT_EQ(row("products", "default_cdmo").example, row("vendors", "vendor_name").example);
  // Every description names a column its tab has, and no column twice.
  for (const auto& [tab, list] : _more_guide()) {
    const Columns cols = sheet_columns(tab);
    std::set<std::string> seen;
    for (const auto& d : list) {
      EXPECT_NE(std::find(cols.begin(), cols.end(), d.column), cols.end()) << tab << "." << d.column;
      // insert reports false for a name already in the set, which catches a column described twice
      // in one tab.
      EXPECT_TRUE(seen.insert(d.column).second) << tab << "." << d.column;
    }
  }
  EXPECT_TRUE(_more_guide().count("recall_notices"));
  EXPECT_FALSE(_own_guide().count("orders"));
}

}  // namespace
}  // namespace kr::roundtrip
