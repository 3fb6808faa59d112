#include "calc/reports/undated.h"

#include <exception>
#include <string>
#include <string_view>

#include "calc/base/vocab.h"
#include "calc/customers/blocked.h"
#include "calc/customers/ruo.h"
#include "calc/reports/exceptions.h"
#include "calc/reports/salestax.h"
#include "calc/stock/lot_vocab.h"
#include "calc/stock/pick.h"
#include "core/log.h"
#include "custom_coa/custom_coa.h"

namespace kr::calc {

namespace {

// The condition of a lot the chosen method can't rank. lot_pick gives only
// one of the known keys, so the text always comes from the fixed table.
SqlFragment unranked(db::Connection& conn) {
  const SqlFragment* cond = UNRANKED_SQL(lot_pick(conn));
  return cond ? *cond : *UNRANKED_SQL("fifo");
}

int64_t count_sql(db::Connection& conn, const std::string& sql) {
  return static_cast<int64_t>(num_or(_one(conn, sql)));
}
int64_t count(db::Connection& conn, const SqlFragment& sql) { return count_sql(conn, sql.text()); }

// The lines the badge's line step reads: the candidates alone while the
// kept figures are current.
std::string lines_counted(db::Connection& conn) {
  const std::string ids = _kept_exception_lines(conn);
  return ids.empty() ? std::string() : " WHERE id IN (" + ids + ")";
}

// A sellable lot: undated_lots lists those the method can't rank.
const SqlFragment SELLABLE_LOT = "is_sellable = 1 AND COALESCE(not_for_sale, 0) = 0 AND ";

}  // namespace

SqlFragment _undated_sql(db::Connection& conn) {
  // Leaves out the lots undated_lots lists, so the badge counts each once.
  const SqlFragment lots = "AND lot_id NOT IN (SELECT lot_id FROM v_lot WHERE " + SELLABLE_LOT + unranked(conn) + ") ";
  return SqlFragment::fill(UNDATED_SQL(), "lot_extra", lots) + " UNION ALL " + BAD_DATE_SQL();
}

std::vector<db::Row> records_without_date(db::Connection& conn) {
  return conn.execute((_undated_sql(conn) + " ORDER BY 1, 2").str()).fetchall();
}

std::vector<db::Row> _custom_coa_late(db::Connection& conn) {
  try {
    return custom_coa::waiting_lines(conn, custom_coa::WAIT_DAYS);
  } catch (const std::exception& e) {
    // Neither the Exceptions page nor the badge may fail on it, but a broken
    // table must not make late custom COAs vanish without a trace.
    log::warning(std::string("Late custom COAs could not be read: ") + e.what());
    return {};
  }
}

namespace {

int64_t size(size_t n) { return static_cast<int64_t>(n); }

// The badge's steps: each counts the buckets it names by the lists' rules.
struct BadgeStep {
  std::vector<std::string_view> keys;
  int64_t (*count)(db::Connection&);
};

const std::vector<BadgeStep>& BADGE_STEPS() {
  static const std::vector<BadgeStep> steps = {
      {{"negative_inventory", "sold_out_with_stock", "expired_not_disposed", "undated_lots"},
       [](db::Connection& conn) {
         return count(conn,
                      "SELECT COALESCE(SUM(CASE WHEN vials_available < 0 THEN 1 ELSE 0 END), 0) + "
                      "COALESCE(SUM(CASE WHEN status = 'Sold Out' AND vials_on_hand > 0 THEN 1 ELSE 0 END), 0) + "
                      "COALESCE(SUM(CASE WHEN days_to_expiry IS NOT NULL AND days_to_expiry < 0 AND "
                      "COALESCE(status, '') NOT IN ('Disposed','Recalled','Sold Out') AND "
                      "COALESCE(not_for_sale, 0) = 0 THEN 1 ELSE 0 END), 0) + COALESCE(SUM(CASE WHEN " +
                          SELLABLE_LOT + unranked(conn) + " THEN 1 ELSE 0 END), 0) FROM v_lot");
       }},
      // An empty ship date is not shipped and a missing flag is false, as
      // in the lists; a short line is one whose check begins "! short".
      {{"lot_sku_mismatch", "short_lines", "lines_without_lot"},
       [](db::Connection& conn) {
         return count_sql(
             conn, ("SELECT COALESCE(SUM(CASE WHEN stock_check = '! lot \u2260 SKU' AND "
                    "COALESCE(order_status, '') <> 'Cancelled' THEN 1 ELSE 0 END), 0) + "
                    "COALESCE(SUM(CASE WHEN substr(stock_check, 1, 7) = '! short' AND order_status = 'Pending' "
                    "AND COALESCE(order_ship_date, '') = '' THEN 1 ELSE 0 END), 0) + "
                    "COALESCE(SUM(CASE WHEN NOT COALESCE(is_service, 0) AND COALESCE(order_status, '') <> "
                    "'Cancelled' AND (COALESCE(lot_id, '') = '' OR COALESCE(sku, '') = '') AND order_id NOT IN (" +
                    PAST_ORDERS_SQL() + ") THEN 1 ELSE 0 END), 0) FROM v_order_line_full")
                           .text() +
                       lines_counted(conn));
       }},
      {{"unpriced_skus"},
       [](db::Connection& conn) {
         return count(conn,
                      "SELECT COUNT(*) FROM products WHERE retail_price IS NULL AND product_type <> 'Testing "
                      "service' AND not_for_sale = 0");
       }},
      // Each bucket counted as it is listed, so that on the kept rows each
      // reads its own few orders by their index.
      {{"open_balances", "overpaid"},
       [](db::Connection& conn) {
         return count(conn,
                      "SELECT (SELECT COUNT(*) FROM v_order WHERE balance_due > 0.005 AND status <> 'Cancelled') + "
                      "(SELECT COUNT(*) FROM v_order WHERE overpaid > 0.005)");
       }},
      {{"coa_flagged"},
       [](db::Connection& conn) { return count(conn, "SELECT COUNT(*) FROM v_coa WHERE flag_status <> 'Clean'"); }},
      {{"coa_failed"},
       [](db::Connection& conn) { return count(conn, "SELECT COUNT(*) FROM (" + COA_FAILED_SQL() + ")"); }},
      {{"blocked_orders"}, [](db::Connection& conn) { return size(blocked_open_orders(conn).size()); }},
      // Every customer is compared with the blocked ones only while one is.
      {{"blocked_lookalikes"},
       [](db::Connection& conn) {
         if (count(conn, "SELECT COUNT(*) FROM customers WHERE status = 'Blocked'") == 0) return int64_t{0};
         return size(blocked_lookalikes(conn).size());
       }},
      {{"orphan_coa_documents"},
       [](db::Connection& conn) { return count(conn, "SELECT COUNT(*) FROM v_coa_file WHERE is_orphan = 1"); }},
      {{"sales_tax_reached"}, [](db::Connection& conn) { return size(states_reached(conn).size()); }},
      {{"ruo_missing"}, [](db::Connection& conn) { return size(ruo_open_orders(conn).size()); }},
      {{"custom_coa_waiting"}, [](db::Connection& conn) { return size(_custom_coa_late(conn).size()); }},
      {{"records_without_date"},
       [](db::Connection& conn) { return count(conn, "SELECT COUNT(*) FROM (" + _undated_sql(conn) + ")"); }},
  };
  return steps;
}

}  // namespace

std::vector<std::string_view> _badge_keys() {
  std::vector<std::string_view> keys;
  for (const auto& step : BADGE_STEPS()) keys.insert(keys.end(), step.keys.begin(), step.keys.end());
  return keys;
}

int64_t exception_count(db::Connection& conn) {
  int64_t n = 0;
  for (const auto& step : BADGE_STEPS()) n += step.count(conn);
  return n;
}

}  // namespace kr::calc
