// A small, complete and fully dated business on the real schema, for the
// balance sheet: orders of each status with payments, refunds of each kind
// and a return into stock, lots with testing, write-offs and one that
// expired, expenses, an affiliate paid part of its commission, an insurance
// claim and a supplier credit, credit given by hand and spent, and the
// owner's entries. Every record is dated, so its balance sheet at the end of
// March 2026 balances to the cent. The caller lets the rows through the
// closed-books guard (db::BooksUnlocked) and commits when it wants to.
#pragma once

#include "db/connection.h"
#include "support/fixture.h"

namespace kr::testing {

inline constexpr const char* BUSINESS_DAY = "2026-03-31";

inline void fill_balance_business(db::Connection& c) {
  auto add = [&](const std::string& table, const Cols& cols) { return put(c, table, cols); };
  auto order = [&](const std::string& id, const char* date, const char* status, const Cols& more = {}) {
    Cols row{
        {"order_id", Value(id)}, {"order_date", Value(date)}, {"status", Value(status)}, {"customer_id", Value("C1")}};
    row.insert(row.end(), more.begin(), more.end());
    add("orders", row);
  };
  auto line = [&](const std::string& id, const char* lot, int vials) {
    return add("order_lines",
               {{"order_id", Value(id)}, {"sku", Value("BPC")}, {"quantity", Value(vials)}, {"lot_id", Value(lot)}});
  };
  auto pay = [&](const std::string& id, const char* date, double amount, const char* method = "Zelle",
                 const Value& goodwill = {}) {
    return add("payments", {{"order_id", Value(id)},
                            {"date", Value(date)},
                            {"amount", Value(amount)},
                            {"method", Value(method)},
                            {"goodwill", goodwill}});
  };
  auto refund = [&](const std::string& id, const char* date, double amount, const char* kind) {
    return add("refunds",
               {{"order_id", Value(id)}, {"date", Value(date)}, {"amount", Value(amount)}, {"kind", Value(kind)}});
  };

  add("customers", {{"customer_id", Value("C1")}, {"name", Value("Ann Buyer")}});
  add("customers", {{"customer_id", Value("C2")}, {"name", Value("Bo Buyer")}});
  add("products", {{"sku", Value("BPC")}, {"product_name", Value("BPC-157")}, {"retail_price", Value(50.0)}});
  // L1: (100 x 10 + 50 + 150 lab) / 96 = 12.50 a vial, 4 tested.
  add("lots", {{"lot_id", Value("L1")},
               {"sku", Value("BPC")},
               {"status", Value("Available")},
               {"date_received", Value("2026-01-05")},
               {"vials_received", Value(100)},
               {"vial_cost", Value(10.0)},
               {"shipping_and_fees", Value(50.0)},
               {"testing_fee_override", Value(150.0)}});
  add("qc_entries", {{"lot_id", Value("L1")},
                     {"date", Value("2026-01-06")},
                     {"category", Value("QC / Testing")},
                     {"vials", Value(4)}});
  // L2: 20 at 20; 2 damaged (15 back from the supplier), 1 personal use, 1 sample.
  add("lots", {{"lot_id", Value("L2")},
               {"sku", Value("BPC")},
               {"status", Value("Available")},
               {"date_received", Value("2026-01-10")},
               {"vials_received", Value(20)},
               {"vial_cost", Value(20.0)}});
  for (const auto& [cat, vials] :
       std::vector<std::pair<const char*, int>>{{"Damaged", 2}, {"Personal Use", 1}, {"Sample/Promo", 1}})
    add("qc_entries",
        {{"lot_id", Value("L2")}, {"date", Value("2026-02-01")}, {"category", Value(cat)}, {"vials", Value(vials)}});
  add("supplier_claims", {{"lot_id", Value("L2")},
                          {"kind", Value("damaged")},
                          {"vials", Value(2)},
                          {"status", Value("Credited")},
                          {"amount_back", Value(15.0)},
                          {"created_at", Value("2026-02-01T09:00:00")},
                          {"resolved_at", Value("2026-03-02T10:00:00")}});
  // L3: 10 at 5 that expired on 1 March.
  add("lots", {{"lot_id", Value("L3")},
               {"sku", Value("BPC")},
               {"status", Value("Expired")},
               {"date_received", Value("2026-01-10")},
               {"vials_received", Value(10)},
               {"vial_cost", Value(5.0)}});
  c.execute("UPDATE lots SET dead_since = '2026-03-01' WHERE lot_id = 'L3'");

  // Delivered and paid, shipped with postage, tax charged, a claim filed.
  order("O1", "2026-02-10", "Delivered",
        {{"shipping", Value(5.0)},
         {"tax", Value(2.0)},
         {"ship_date", Value("2026-02-11")},
         {"postage_cost", Value(6.0)},
         {"claim_amount", Value(25.0)},
         {"claim_status", Value("Filed")}});
  line("O1", "L1", 4);
  pay("O1", "2026-02-10", 207);
  // Pending, part paid.
  order("O2", "2026-02-20", "Pending");
  line("O2", "L1", 2);
  pay("O2", "2026-02-20", 60);
  // Cancelled, paid and handed back.
  order("O3", "2026-02-15", "Cancelled");
  line("O3", "L2", 1);
  pay("O3", "2026-02-15", 50);
  refund("O3", "2026-02-16", 50, "money");
  // Refunded in full with both vials put back into stock.
  order("O4", "2026-02-25", "Refunded");
  const int64_t l4 = line("O4", "L1", 2);
  pay("O4", "2026-02-25", 100);
  const int64_t r4 = refund("O4", "2026-03-01", 100, "money");
  add("returned_items", {{"refund_id", Value(r4)},
                         {"order_line_id", Value(l4)},
                         {"quantity", Value(2)},
                         {"restock", Value(1)},
                         {"lot_id", Value("L1")}});
  // Part refunded as store credit the customer still holds.
  order("O5", "2026-03-05", "Delivered");
  line("O5", "L2", 2);
  pay("O5", "2026-03-05", 100);
  const int64_t r5 = refund("O5", "2026-03-06", 20, "credit");
  add("store_credit",
      {{"customer_id", Value("C1")}, {"date", Value("2026-03-06")}, {"amount", Value(20.0)}, {"refund_id", Value(r5)}});
  // A refund promised, not yet paid out.
  order("O6", "2026-03-10", "Delivered");
  line("O6", "L1", 1);
  pay("O6", "2026-03-10", 50);
  refund("O6", "2026-03-11", 10, "owed");
  // An affiliate's order: 10% commission, 6 of it paid out.
  add("affiliates", {{"affiliate_id", Value("AFF")}, {"name", Value("Affiliate")}});
  add("promo_codes", {{"code", Value("AFF10")},
                      {"affiliate_id", Value("AFF")},
                      {"discount_type", Value("percent")},
                      {"discount_value", Value(0.0)},
                      {"commission_pct", Value(10.0)}});
  order("O7", "2026-03-12", "Delivered", {{"promo_code", Value("AFF10")}, {"commission_rate", Value(10.0)}});
  line("O7", "L1", 2);
  pay("O7", "2026-03-12", 100);
  add("commission_payouts", {{"affiliate_id", Value("AFF")}, {"date", Value("2026-03-20")}, {"amount", Value(6.0)}});
  // Credit given by hand, spent on products alone.
  add("store_credit", {{"customer_id", Value("C2")}, {"date", Value("2026-03-01")}, {"amount", Value(30.0)}});
  order("O8", "2026-03-15", "Delivered");
  c.execute("UPDATE orders SET customer_id = 'C2' WHERE order_id = 'O8'");
  line("O8", "L1", 1);
  const int64_t p8 = pay("O8", "2026-03-15", 30, "Store credit", Value(30.0));
  add("store_credit", {{"customer_id", Value("C2")},
                       {"date", Value("2026-03-15")},
                       {"amount", Value(-30.0)},
                       {"payment_id", Value(p8)}});
  pay("O8", "2026-03-15", 20);

  add("expenses", {{"date", Value("2026-02-15")}, {"category", Value("Rent/Storage")}, {"amount", Value(300.0)}});
  add("expenses", {{"date", Value("2026-02-01")}, {"category", Value("Testing/Lab")}, {"amount", Value(40.0)}});

  // The owner's entries.
  auto entry = [&](const char* kind, const char* date, double amount, const Value& state = {}) {
    add("money_entries", {{"kind", Value(kind)}, {"date", Value(date)}, {"amount", Value(amount)}, {"state", state}});
  };
  entry("opening", "2026-01-01", 500);
  entry("owner_in", "2026-01-02", 1000);
  entry("tax_paid", "2026-03-20", 2, Value("NY"));
  entry("owner_out", "2026-03-25", 200);
  entry("bank", "2026-03-31", 100);
}

}  // namespace kr::testing
