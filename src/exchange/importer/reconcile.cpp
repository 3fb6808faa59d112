// The reconciliation: the application's figures from the just-imported
// records set against what the workbook's formulas had cached. Every view is
// read once into a map; only the line walk asks the database per row.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "calc/reports/dashboard.h"
#include "calc/reports/pnl.h"
#include "core/num.h"
#include "core/text.h"
#include "exchange/importer/run.h"

namespace kr::importer {

namespace {

// Null or text gives nothing, not 0, so a figure the view doesn't have reaches the comparison as
// absent.
std::optional<double> number(const Value& v) {
  if (v.is_number()) return v.as_real();
  return std::nullopt;
}

// The spreadsheet's letters for a column number: 1 is A, 27 is AA.
std::string column_letter(size_t col) {
  std::string out;
  while (col > 0) {
    // Taking 1 away first makes the digits run from 0 to 25, as this numbering has no zero. For
    // 28, the remainder of 27 by 26 is 1, giving "B", and the 1 left over gives "A" in front:
    // "AB".
    const size_t d = (col - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + d));
    col = (col - 1) / 26;
  }
  return out;
}

// A whole view read into a map by one text column.
std::unordered_map<std::string, db::Row> by_key(db::Connection& conn, const std::string& sql, const char* key) {
  std::unordered_map<std::string, db::Row> out;
  for (auto& row : conn.execute(sql).fetchall()) {
    const Value k = row[key];
    // Rows with a null key are left out, and if a key came twice the first row would stay. A
    // whole-number key is turned into its decimal text so that it can be looked up like the ids
    // read from the sheet. Lookups are exact, letter case included.
    if (!k.is_none()) out.emplace(k.is_int() ? std::to_string(k.as_int()) : k.str(), std::move(row));
  }
  return out;
}

}  // namespace

// The order matters at the end: explain_errors reads the findings of all the steps before it, and
// the broken cells found by check_clobbered_formulas are what it explains the differences with.
void Importer::reconcile() {
  if (hooks().reconcile) hooks().reconcile(*this);
  check_clobbered_formulas();
  reconcile_headline();
  reconcile_lots();
  reconcile_orders();
  reconcile_lines();
  reconcile_skus();
  reconcile_customers();
  explain_errors();
}

// Reads the formula view, where an intact cell still shows its formula, and reports each listed
// cell that holds something else. The entity is the text of the row's first column, which is what
// explain_errors later matches on.
void Importer::check_clobbered_formulas() {
  for (const auto& [key, columns] : FORMULA_COLUMNS) {
    const std::string& tab_name = sheet_name(key);
    for_each_row(key, 1, [&](size_t r, const Sheet& t) {
      const std::string entity = *txt(t.f(r, 1));
      for (const auto& [col, label] : columns) {
        const CellValue cell = t.f(r, static_cast<size_t>(col));
        if (_is_formula(cell)) continue;
        const std::string where = tab_name + " " + column_letter(static_cast<size_t>(col)) + std::to_string(r);
        const auto* s = std::get_if<std::string>(&cell);
        // Text made only of blanks counts as a deleted formula, the same as an empty cell; any
        // other constant is reported with the value it holds.
        if (std::holds_alternative<std::monostate>(cell) || (s && text::strip(*s).empty()))
          report("clobbered", entity, label, "(formula deleted)", "recomputed", "warn",
                 where +
                     " is empty where every other row holds a formula, so the workbook reported nothing here. "
                     "The app recomputes it.");
        else
          report("clobbered", entity, label, value_text(cell), "recomputed", "warn",
                 where +
                     " holds a typed value where every other row holds a formula. The typed figure was stale; "
                     "the app recomputes it.");
      }
    });
  }
}

// Sets the cached totals of the P&L and Dashboard tabs against the app's own reports. The two
// treat dead stock differently, so the app's figures are first brought to the workbook's basis;
// otherwise every import with disposed, expired or recalled lots would show differences that
// aren't errors.
void Importer::reconcile_headline() {
  const calc::Pnl p = calc::pnl(conn);
  const Map d = calc::dashboard(conn);
  // The value and the vials of dead stock are summed over all lots. COALESCE turns the null sum of
  // a database without lots into 0, so both can be read as numbers.
  const auto dead = conn.execute(
                            "SELECT COALESCE(SUM(dead_value), 0) AS value, COALESCE(SUM(CASE WHEN status IN "
                            "('Disposed', 'Expired', 'Recalled') THEN vials_on_hand END), 0) AS vials FROM v_lot")
                        .fetchone();
  const double dead_value = (*dead)["value"].as_real(), dead_vials = (*dead)["vials"].as_real();
  auto dash = [&](const char* name) { return d.get(name).as_real(); };

  const Sheet& pl = tabs_.at("P&L");
  const Sheet& ds = tabs_.at("Dashboard");
  // One figure to compare: the sheet and cell that hold the workbook's cached result, the label
  // used in the finding, and the app's figure already adjusted.
  struct Check {
    const Sheet* sheet;
    size_t row, col;
    const char* label;
    double app;
  };
  // Column numbers count from 1, so these are the sheet's columns B and G.
  const size_t B = 2, G = 7;
  // The app books dead stock as an expense, while the workbook leaves it in inventory. With $40 of
  // dead stock, app expenses of 500 are compared as 460, a net profit of 100 as 140 and an
  // inventory of 900 as 940. The labels also go into the findings, and explain_errors looks for
  // "Outstanding A/R" by its exact text.
  const Check checks[] = {
      {&pl, 6, B, "Gross revenue", p.gross_revenue},
      {&pl, 9, B, "Product COGS", p.product_cogs},
      {&pl, 13, B, "Gross profit", p.gross_profit},
      {&pl, 17, B, "Lab / third-party testing", p.line("Lab / third-party testing")},
      {&pl, 18, B, "Web / software", p.line("Web / software")},
      {&pl, 19, B, "Supplies", p.line("Supplies")},
      {&pl, 23, B, "Inventory write-offs", p.line("Inventory write-offs (damaged/lost)")},
      {&pl, 24, B, "Total operating expenses", p.total_opex - dead_value},
      {&pl, 26, B, "Net operating profit", p.net_operating_profit + dead_value},
      {&pl, 30, B, "Cash collected", p.cash_collected},
      {&pl, 32, B, "Net profit (cash basis)", p.net_profit_cash + dead_value},
      {&pl, 35, B, "Owner's draw — stock taken (not sold)", p.owners_draw},
      {&pl, 36, B, "QC/testing vials", p.qc_testing_vials},
      {&pl, 37, B, "Total inventory value", p.inventory_on_hand + dead_value},
      {&pl, 40, B, "Inventory purchases", p.inventory_purchases},
      {&pl, 41, B, "Lot-level testing fees", p.lot_testing_fees},
      {&pl, 42, B, "Operating expenses (ledger)", p.opex_ledger},
      {&pl, 43, B, "Total spent to date", p.total_spent},
      {&ds, 8, B, "On-hand vials (all statuses)", dash("vials_all") + dead_vials},
      {&ds, 9, B, "On-hand vials (sellable)", dash("vials_sellable")},
      {&ds, 10, B, "Inventory value (sellable)", dash("value_sellable")},
      {&ds, 11, B, "Inventory value (total)", dash("value_total") + dead_value},
      {&ds, 6, B, "Available lots", dash("available_lots")},
      {&ds, 7, G, "Vials sold (excl. cancelled)", dash("vials_sold")},
      {&ds, 15, G, "Outstanding A/R", dash("open_ar")},
  };

  // Tagged testing quantities of cancelled orders are left out, as the "Vials sold" figure they
  // are added to excludes cancelled orders as well.
  double testing = 0;
  for (const auto& [order_id, n] : tagged_testing) {
    const auto row = conn.execute("SELECT status FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
    if (row && (*row)[0].is_text() && (*row)[0].str() == "Cancelled") continue;
    testing += n.as_real();
  }

  for (const auto& c : checks) {
    const auto w = cached(c.sheet->v(c.row, c.col));
    // If the app counts 118 vials, 2 testing charges were tagged and the workbook says 120, the
    // gap is fully explained and becomes a note instead of an error. When the sum doesn't match,
    // the plain comparison below runs with the app's unadjusted figure.
    if (std::string_view(c.label).rfind("Vials sold", 0) == 0 && testing != 0 && w && within(c.app + testing, *w)) {
      report("headline", "workbook", c.label, *w, c.app, "info",
             "The workbook counts the " + num::general(testing) + " testing charge" + (testing == 1 ? "" : "s") +
                 " tagged as Paid testing as vials sold; the app doesn't count tests as vials.");
      continue;
    }
    // A true result is recorded as "ok", so a headline figure that passes leaves a finding too.
    // The per-row reconciliations ignore this result and add no "ok" rows.
    if (compare("headline", "workbook", c.label, w, c.app))
      report("headline", "workbook", c.label, w ? Value(*w) : Value(), c.app, "ok");
  }
}

// Walks the sheet's rows, not the view's, so a lot found only in the database isn't reported. A
// lot missing from the view gets a single error in place of one for each figure.
void Importer::reconcile_lots() {
  const auto lots = by_key(conn, "SELECT * FROM v_lot", "lot_id");
  // Sheet column and view field, compared pair by pair. The field name also becomes the finding's
  // field.
  const std::pair<size_t, const char*> columns[] = {
      {15, "vials_on_hand"},    {17, "vials_available"}, {25, "inventory_value"},
      {29, "vials_sold"},       {30, "lot_revenue"},     {35, "sellable_vials"},
      {36, "loaded_vial_cost"}, {38, "writeoff_vials"},  {41, "total_lot_spend"}};
  for_each_row("lots", 1, [&](size_t r, const Sheet& t) {
    const std::string id = *txt(t.f(r, 1));
    const auto it = lots.find(id);
    if (it == lots.end()) {
      report("lot", id, "-", "present", "missing", "error", "Lot in the workbook did not import.");
      return;
    }
    const db::Row& lot = it->second;
    // Inventory value is the one figure that is adjusted: a lot with 0 in stock value and 40 in
    // dead value is compared as 40. There a missing part counts as 0, while the other fields stay
    // absent when the view has no number.
    for (const auto& [col, field] : columns) {
      std::optional<double> app = number(lot[field]);
      // The workbook keeps dead stock in the lot's value; the app expenses it.
      if (std::string_view(field) == "inventory_value")
        app = number(lot["inventory_value"]).value_or(0.0) + number(lot["dead_value"]).value_or(0.0);
      compare("lot", id, field, cached(t.v(r, col)), app);
    }
  });
}

// Compares each order's cached figures with its row in v_order. Testing charges tagged by
// import_order_lines are allowed for in the vial count only; the money they bring is the same on
// both sides and is compared as it is.
void Importer::reconcile_orders() {
  const auto orders = by_key(conn, "SELECT * FROM v_order", "order_id");
  const std::pair<size_t, const char*> columns[] = {{7, "line_count"},   {8, "vial_count"}, {9, "subtotal"},
                                                    {13, "order_total"}, {14, "cogs"},      {15, "gross_profit"},
                                                    {21, "balance_due"}};
  for_each_row("orders", 1, [&](size_t r, const Sheet& t) {
    const std::string id = *txt(t.f(r, 1));
    const auto it = orders.find(id);
    if (it == orders.end()) {
      report("order", id, "-", "present", "missing", "error", "Order in the workbook did not import.");
      return;
    }
    // An order without tagged lines has no number here and counts as 0, which switches the vial
    // exception below off.
    const Value tagged = tagged_testing.get(id);
    const double testing = tagged.is_number() ? tagged.as_real() : 0.0;
    for (const auto& [col, field] : columns) {
      const auto w = cached(t.v(r, col));
      const auto a = number(it->second[field]);
      // The exception needs an exact explanation: 3 vials in the app plus 1 tagged charge against
      // 4 in the workbook is a note, but against 5 it goes on to the ordinary comparison.
      if (std::string_view(field) == "vial_count" && testing != 0 && w && within(a.value_or(0.0) + testing, *w)) {
        report("order", id, field, *w, a ? Value(*a) : Value(), "info",
               "The workbook counts the testing charge tagged as Paid testing as a vial; the app doesn't count tests "
               "as vials.");
        continue;
      }
      compare("order", id, field, w, a);
    }
  });
}

// Lines have no id in the workbook, so each is paired with its stored row by the running number
// import_order_lines gave it. That holds only while both walks visit the rows in the same order
// and skip the same ones.
void Importer::reconcile_lines() {
  std::unordered_map<int64_t, db::Row> lines;
  // Keyed by the stored running number; rows without a numeric one can't be paired and are left
  // out.
  for (auto& row : conn.execute("SELECT * FROM v_order_line_full ORDER BY seq").fetchall()) {
    const Value seq = row["seq"];
    if (seq.is_number()) lines.emplace(seq.as_int(), std::move(row));
  }
  const std::pair<size_t, const char*> columns[] = {
      {7, "unit_price"}, {8, "line_subtotal"}, {9, "unit_cost"}, {10, "line_cost"}, {11, "line_margin"}};
  int64_t seq = 0;
  for_each_row("lines", 1, [&](size_t r, const Sheet& t) {
    const std::string order_id = *txt(t.f(r, 1));
    // The same test as at import, made before the counter moves on. Without it, one line with an
    // unknown order would shift each later row onto the wrong stored line. Nothing is reported,
    // since the import has already done so.
    if (!conn.execute("SELECT 1 FROM orders WHERE order_id = ? LIMIT 1", {Value(order_id)}).fetchone()) return;
    const auto it = lines.find(++seq);
    if (it == lines.end()) return;
    const db::Row& line = it->second;
    // The finding names the line by the view's line number, not by the running number, in the form
    // "<order> line <number>". explain_errors cuts the order's id out of this text, so the two
    // must change together.
    const Value number_v = line["line_number"];
    const std::string entity = order_id + " line " +
                               (number_v.is_int()    ? std::to_string(number_v.as_int())
                                : number_v.is_none() ? "None"
                                                     : number_v.str());
    for (const auto& [col, field] : columns) compare("line", entity, field, cached(t.v(r, col)), number(line[field]));
    // Service lines have their figures compared above but not their stock check.
    if (line["is_service"].truthy()) return;
    const CellValue wb = t.v(r, 18);
    const auto* s = std::get_if<std::string>(&wb);
    // An empty or non-text cached check gives nothing to compare, so it isn't reported.
    if (!s || text::strip(*s).empty()) return;
    const Value app = line["stock_check"];
    const std::string app_text = app.is_text() ? app.str() : "";
    // The texts must be equal, except that the app's "≠" message also agrees with a workbook text
    // containing "lot <>", the same mismatch written with other signs.
    const bool agree = (app.is_text() && app_text == *s) ||
                       (app.is_text() && app_text == "! lot ≠ SKU" && s->find("lot <>") != std::string::npos);
    if (!agree)
      report("line", entity, "stock_check", *s, app.is_text() ? Value(app_text) : Value(), "warn",
             "Stock check text differs from the workbook's cached value.");
  });
}

// Compares each product's cached totals with v_sku. A product the view doesn't list is passed over
// without a finding, unlike a missing lot or order.
void Importer::reconcile_skus() {
  const auto skus = by_key(conn, "SELECT * FROM v_sku", "sku");
  const std::pair<size_t, const char*> columns[] = {{11, "active_lot_count"}, {12, "vials_on_hand"},
                                                    {13, "inventory_value"},  {14, "vials_sold"},
                                                    {15, "revenue"},          {16, "cogs"}};
  for_each_row("products", 1, [&](size_t r, const Sheet& t) {
    const std::string sku = *txt(t.f(r, 1));
    const auto it = skus.find(sku);
    if (it == skus.end()) return;
    for (const auto& [col, field] : columns) compare("sku", sku, field, cached(t.v(r, col)), number(it->second[field]));
  });
}

// Compares each customer's orders, revenue and balance, and separates revenue differences caused
// by overpayment from the rest. A customer missing from the view is passed over.
void Importer::reconcile_customers() {
  const auto customers = by_key(conn, "SELECT * FROM v_customer", "customer_id");
  // What each customer paid, counted as revenue as if payments weren't
  // capped at the order's value.
  std::unordered_map<std::string, double> share;
  // Scales the money paid by the part of the order's net value that is revenue, capped at 1. An
  // order of 100 with revenue 50 and 120 paid gives 120 * 0.5 = 60; with revenue 100 it gives the
  // full 120. The floor of 0.01 keeps a fully refunded order from dividing by zero.
  const char* const PART =
      "COALESCE(amount_paid, 0) * MIN(1.0, MAX(0.0, COALESCE(revenue, 0)) / "
      "MAX(0.01, COALESCE(order_total, 0) - COALESCE(refunded, 0)))";
  // Refunded orders are added in the first sum and taken off again in the second, so they net to
  // 0. IS NOT, unlike <>, also keeps orders whose status is null. Orders with no positive total
  // count as 0.
  for (const auto& row :
       conn.execute(
               std::string("SELECT customer_id, SUM(CASE WHEN status IS NOT 'Cancelled' AND order_total > 0 THEN ") +
               PART + " ELSE 0 END) - SUM(CASE WHEN status = 'Refunded' AND order_total > 0 THEN " + PART +
               " ELSE 0 END) AS share FROM v_order WHERE customer_id IS NOT NULL GROUP BY customer_id")
           .fetchall())
    share[row["customer_id"].str()] = number(row["share"]).value_or(0.0);

  const std::pair<size_t, const char*> columns[] = {
      {9, "total_orders"}, {10, "lifetime_revenue"}, {14, "outstanding_balance"}};
  for_each_row("customers", 1, [&](size_t r, const Sheet& t) {
    const std::string id = *txt(t.f(r, 1));
    const auto it = customers.find(id);
    if (it == customers.end()) return;
    for (const auto& [col, field] : columns) {
      const auto w = cached(t.v(r, col));
      const auto a = number(it->second[field]);
      // Tried only when the plain figures differ. For an order of 100 with 120 paid, the app has
      // 100 and the workbook 120; the uncapped share is 120 as well, so the gap of $20 is reported
      // as a warning. If the share doesn't match either, the difference goes to the ordinary
      // comparison.
      if (std::string_view(field) == "lifetime_revenue" && w && !within(a.value_or(0.0), *w)) {
        const auto s = share.find(id);
        if (within(s == share.end() ? 0.0 : s->second, *w)) {
          report("customer", id, field, *w, a ? Value(*a) : Value(), "warn",
                 "The workbook counts $" + num::fixed_grouped(*w - a.value_or(0.0), 2) +
                     " paid beyond order totals; the app doesn't count money paid over an order's value as revenue.");
          continue;
        }
      }
      compare("customer", id, field, w, a);
    }
  });
}

// Fills in the detail of errors that have none by tracing them to the cells reported as clobbered.
// A finding is tied first to its own row's broken cells, then to its order's, and for customers
// and the A/R total to orders with a broken Balance Due.
void Importer::explain_errors() {
  // Row key to its broken cells, keys in order of first appearance.
  std::vector<std::string> keys;
  // Holds pointers into `findings`, so nothing may be added to or removed from it while they are
  // in use; the code below only sets details in place. Grouping is by entity alone, whichever tab
  // the cell was on, so broken cells on the lines tab gather under their order's id.
  std::unordered_map<std::string, std::vector<const Finding*>> clobbered;
  std::vector<std::string> culprits;  // keys whose Balance Due cell was broken
  for (const auto& f : findings) {
    if (f.scope != "clobbered") continue;
    auto [it, fresh] = clobbered.try_emplace(f.entity);
    if (fresh) keys.push_back(f.entity);
    it->second.push_back(&f);
  }
  // The break keeps an order from being listed twice when it has several broken cells with that
  // label.
  for (const auto& k : keys)
    for (const Finding* f : clobbered[k])
      if (f->field == "Balance Due") {
        culprits.push_back(k);
        break;
      }
  if (keys.empty()) return;
  // Gives text such as "Balance Due = 12.5; Balance Due = (formula deleted)", in the order the
  // findings were made. The key must be in the map, as `at` throws otherwise.
  auto describe = [&](const std::string& key) {
    std::string out;
    for (const Finding* f : clobbered.at(key))
      out += (out.empty() ? "" : "; ") + f->field + " = " + f->workbook.value_or("None");
    return out;
  };
  // A sorted copy for the headline's list; the order of `culprits` itself has no effect on the
  // other messages, where it is only searched.
  std::vector<std::string> sorted_culprits = culprits;
  std::sort(sorted_culprits.begin(), sorted_culprits.end());
  auto join = [](const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
  };

  for (auto& f : findings) {
    // Warnings and notes are left alone, and so are errors that already carry a detail, such as
    // those the import gave its own text.
    if (f.severity != "error" || (f.detail && !f.detail->empty())) continue;
    std::optional<std::string> key;
    if (clobbered.count(f.entity)) {
      key = f.entity;
    } else if (f.scope == "line") {
      // A line's own row on the lines tab is keyed by its order.
      const auto at = f.entity.rfind(" line ");
      if (at != std::string::npos && clobbered.count(f.entity.substr(0, at))) key = f.entity.substr(0, at);
    }
    if (key) {
      f.detail =
          "Explained: the workbook's own cell was broken -- " + describe(*key) + ". The app value is the correct one.";
    } else if (f.scope == "customer") {
      // A customer's figures roll up its orders, so the customer is explained by those of its
      // orders that are among the culprits. If none is, the error keeps its empty detail and stays
      // unexplained.
      std::vector<std::string> hit;
      for (const auto& row :
           conn.execute("SELECT order_id FROM orders WHERE customer_id = ?", {Value(f.entity)}).fetchall()) {
        const std::string id = row[0].str();
        if (std::find(culprits.begin(), culprits.end(), id) != culprits.end()) hit.push_back(id);
      }
      if (!hit.empty())
        f.detail =
            "Explained: rolls up order(s) whose Balance Due formula was overwritten or deleted in the workbook -- " +
            join(hit) + ". The app value is the correct one.";
    } else if (f.scope == "headline" && f.field == "Outstanding A/R" && !culprits.empty()) {
      f.detail = "Explained: the workbook's Balance Due formula was overwritten or deleted on " +
                 join(sorted_culprits) + ", so its A/R total was understated. The app value is the correct one.";
    }
  }
}

}  // namespace kr::importer
