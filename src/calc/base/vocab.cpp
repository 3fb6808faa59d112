/*
 * Supplies SQL texts for finding past orders, records with missing or bad dates and failed lab
 * results, along with two plain text lookups. Each SQL function builds its fragment on the first
 * call, keeps it in a function static and returns the same reference from then on, so callers
 * splice in one shared text. None of these texts holds a ? parameter. The two lookups keep no
 * changing state.
 */
#include "calc/base/vocab.h"

#include <vector>

#include "core/text.h"
#include "vocab/vocab.h"

namespace kr::calc {

// A category without a label of its own comes back unchanged as a view of the caller's text, which
// must therefore outlive the result.
std::string_view expense_line(std::string_view category) {
  if (category == "Rent/Storage") return "Rent / storage";
  if (category == "Phone/Internet") return "Phone / internet";
  if (category == "Taxes & licenses") return "Taxes and licenses";
  if (category == "Professional fees") return "Professional fees (accountant, legal)";
  return category;
}

// UNION drops duplicates, so an order found by several branches comes once. No NULL id can come
// out: the first branch excludes it and the others need an equal order_lines id. That matters to a
// NOT IN over this list, which a single NULL would keep from ever being true.
const SqlFragment& PAST_ORDERS_SQL() {
  // For "ez:" submissions, substr from 4 takes the id after the prefix ("ez:123" gives "123"), and
  // a matching ezformz_orders row with history 0 keeps the order out. The last branch turns a NULL
  // submission id into '' because NULL <> 'ez:' would be unknown and lose the row.
  static const SqlFragment sql =
      "SELECT order_id FROM woo_orders WHERE history = 1 AND order_id IS NOT NULL "
      "UNION "
      "SELECT j.order_id FROM jotform_submissions j "
      "WHERE j.kind = 'order' AND substr(j.submission_id, 1, 3) = 'ez:' "
      "AND EXISTS (SELECT 1 FROM order_lines ol WHERE ol.order_id = j.order_id "
      "AND ol.packed_by = '" +
      SqlFragment(vocab::PACKED_BY) +
      "') "
      "AND NOT EXISTS (SELECT 1 FROM ezformz_orders e WHERE e.ez_id = substr(j.submission_id, 4) "
      "AND e.order_id = j.order_id AND e.history = 0) "
      "UNION "
      "SELECT j.order_id FROM jotform_submissions j "
      "WHERE j.kind = 'order' AND substr(COALESCE(j.submission_id, ''), 1, 3) <> 'ez:' "
      "AND EXISTS (SELECT 1 FROM order_lines ol WHERE ol.order_id = j.order_id "
      "AND ol.packed_by = '" +
      SqlFragment(vocab::PACKED_BY) + "')";
  return sql;
}

// The placeholder must be replaced through SqlFragment::fill before the text is run, with an empty
// fragment when there is no further condition. UNION ALL follows it directly, hence the closing
// blank a condition needs.
const SqlFragment& UNDATED_SQL() {
  // The first SELECT names the columns for all four, so the others must keep its order. COALESCE
  // guards the joined labels, since || with a NULL gives NULL.
  static const SqlFragment sql =
      "SELECT 'Order' AS kind, o.order_id AS record_id, COALESCE(c.name, '') AS label, "
      "'order' AS page, 'order date' AS field "
      "FROM orders o LEFT JOIN customers c ON c.customer_id = o.customer_id "
      "WHERE COALESCE(o.order_date, '') = '' AND COALESCE(o.status, '') <> 'Cancelled' "
      "UNION ALL "
      "SELECT 'Lot', l.lot_id, COALESCE(l.sku, ''), 'lot', 'day received' FROM lots l "
      "WHERE COALESCE(l.date_received, '') = '' AND COALESCE(l.status, '') <> 'On Order' "
      "AND NOT EXISTS (SELECT 1 FROM products p WHERE p.sku = l.sku AND p.not_for_sale = 1) "
      "{lot_extra}"
      "UNION ALL "
      "SELECT 'Expense', CAST(e.id AS TEXT), COALESCE(e.category, '') || ' ' || printf('$%.2f', e.amount), "
      "'expense', 'date (delete it and record it again with one)' FROM expenses e "
      "WHERE COALESCE(e.date, '') = '' "
      "UNION ALL "
      "SELECT 'Write-off', CAST(q.id AS TEXT), COALESCE(q.category, '') || ', lot ' || COALESCE(q.lot_id, ''), "
      "'qc', 'date (delete it and record it again with one)' FROM qc_entries q "
      "WHERE COALESCE(q.date, '') = ''";
  return sql;
}

// One SELECT for each date column in the table below, so an order with both dates unreadable is
// listed twice, once per field.
const SqlFragment& BAD_DATE_SQL() {
  static const SqlFragment sql = [] {
    struct Row {
      // kind, page and field are placed inside SQL quotes and must hold no quote of their own;
      // record_id, label and column are spliced as bare expressions.
      SqlFragment kind, record_id, label, page, table, column, field;
    };
    const std::vector<Row> rows = {
        {"Order", "order_id", "''", "order", "orders", "order_date", "order date"},
        {"Order", "order_id", "''", "order", "orders", "ship_date", "date sent"},
        {"Lot", "lot_id", "COALESCE(sku, '')", "lot", "lots", "date_received", "day received"},
        {"Lot", "lot_id", "COALESCE(sku, '')", "lot", "lots", "expiration_date", "expiry date"},
        {"Payment", "order_id", "printf('$%.2f', amount)", "order", "payments", "date", "payment date"},
        {"Refund", "order_id", "printf('$%.2f', amount)", "order", "refunds", "date", "refund date"},
        {"Expense", "CAST(id AS TEXT)", "COALESCE(category, '') || ' ' || printf('$%.2f', amount)", "expense",
         "expenses", "date", "date"},
        {"Write-off", "CAST(id AS TEXT)", "COALESCE(category, '') || ', lot ' || COALESCE(lot_id, '')", "qc",
         "qc_entries", "date", "date"},
    };
    std::vector<SqlFragment> selects;
    // format fills each %s from left to right, so the parts follow the template's order, not the
    // struct's. Filled-in text isn't scanned again, which leaves the printf formats in the labels
    // alone. A ship_date of "soon" reads "date sent (it says soon, not a date)".
    for (const auto& r : rows)
      selects.push_back(SqlFragment::format(
          "SELECT '%s', %s, %s, '%s', '%s (it says ' || %s || ', not a date)' FROM %s WHERE %s",
          {r.kind, r.record_id, r.label, r.page, r.field, r.column, r.table, _not_a_date(r.column)}));
    return SqlFragment::join(selects, " UNION ALL ");
  }();
  return sql;
}

// A lot with no status stays in the list: without COALESCE, NULL NOT IN (...) would be unknown and
// drop it.
const SqlFragment& COA_FAILED_SQL() {
  static const SqlFragment sql =
      "SELECT * FROM v_coa WHERE failed_tests <> '' "
      "AND COALESCE(current_lot_status, '') NOT IN ('Disposed', 'Recalled', 'Expired', 'Sold Out', 'Hold') "
      "AND lot_id NOT IN (SELECT l.lot_id FROM lots l JOIN products p ON p.sku = l.sku WHERE p.not_for_sale = 1) "
      "ORDER BY lot_id";
  return sql;
}

namespace {

// Digits and the underscore count as part of a word, so "apt_4" doesn't hold the whole word apt.
bool word_char(char32_t c) { return c == '_' || text::is_alnum(c); }

}  // namespace

// The result is a byte offset, fit for substr on the same line: "12 main st apt 4" gives 11.
// Letters are compared as they stand, so the caller lower-cases the line first.
size_t unit_start(std::string_view line) {
  static const std::array<std::string_view, 11> words{"apt",      "apartment", "unit",  "ste", "suite", "bldg",
                                                      "building", "fl",        "floor", "rm",  "room"};
  // Decode once so word boundaries see whole characters.
  std::vector<std::pair<size_t, char32_t>> cps;
  for (size_t i = 0; i < line.size();) {
    size_t at = i;
    char32_t c = text::next_cp(line, i);
    // Each character keeps the byte where it starts, as k below counts characters and not bytes.
    cps.emplace_back(at, c);
  }
  for (size_t k = 0; k < cps.size(); ++k) {
    // Tested before the word boundary, so a "#" counts even inside a word: "12b#4" gives 3.
    if (cps[k].second == '#') return cps[k].first;
    bool boundary_before = k == 0 || !word_char(cps[k - 1].second);
    if (!boundary_before || !word_char(cps[k].second)) continue;
    for (auto w : words) {
      size_t n = w.size();
      if (k + n > cps.size()) continue;
      bool same = true;
      for (size_t j = 0; j < n && same; ++j) same = cps[k + j].second == static_cast<char32_t>(w[j]);
      if (!same) continue;
      // A longer word may begin with a shorter one: in "floor", "fl" matches but "o" follows, so
      // the loop goes on until "floor" itself fits.
      if (k + n == cps.size() || !word_char(cps[k + n].second)) return cps[k].first;
    }
  }
  return std::string_view::npos;
}

}  // namespace kr::calc
