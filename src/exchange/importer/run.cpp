/*
 * Takes a workbook from file to database in two stages that share one object. The constructor
 * turns away a file that is too large, unreadable or short of tabs, and keeps the parsed tabs; run
 * then replaces the tables from them, parents before the rows that refer to them. Loading steps
 * and comparisons add to one findings list through report and compare, which flush_findings stores
 * and summary sorts for the caller. The reloaded tables are committed before the reconciliation
 * starts, so a mismatch is reported but does not undo the import, and committed_ tells run which
 * kind of failure to raise.
 */
#include "exchange/importer/run.h"

#include <cmath>
#include <system_error>

#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "upgrade/upgrade.h"

namespace kr::importer {

namespace {

const char* const UNOPENABLE = "That file couldn't be opened as an Excel workbook (.xlsx).";
const char* const NOT_THE_WORKBOOK =
    "That isn't the inventory workbook: it doesn't have the expected tabs (Inventory (Lots), Orders, Order Lines, "
    "Customers and so on). Nothing was changed.";

// Emptied in this order, each before the tables it points to.
const char* const EMPTIED[] = {"import_reconciliation", "movements", "coa",       "expenses", "qc_entries", "payments",
                               "order_lines",           "orders",    "customers", "lots",     "products",   "vendors"};
// Two emptied tables are left out of the counts: payments and import_reconciliation.
const char* const COUNTED[] = {"vendors",     "products",   "lots",     "customers", "orders",
                               "order_lines", "qc_entries", "expenses", "coa",       "movements"};

// An absent value stays absent instead of turning into empty text, so a finding can tell "no
// figure" from a blank one.
std::optional<std::string> side_text(const Value& v) {
  if (v.is_none()) return std::nullopt;
  if (v.is_bool()) return std::string(v.as_bool() ? "True" : "False");
  if (v.is_int()) return std::to_string(v.as_int());
  if (v.is_real()) return num::repr(v.as_real());
  return v.str();
}

}  // namespace

bool within(double a, double b, double tol) {
  // The difference is taken to the delta's six decimals first: 10.005 less
  // 10.0 is a hair over 0.005 in binary, yet sits on the bound.
  const double diff = std::fabs(a - b);
  // For 10.005 and 10.0 the scaled difference rounds to 5000, giving 0.005, which passes a
  // tolerance of 0.005. A difference of 0.0050006 rounds to 5001 and fails. A NaN on either side
  // also fails, since the comparison is then false.
  return std::round(diff * 1e6) / 1e6 <= tol;
}

Hooks& hooks() {
  // Built on the first call and shared by every caller, so a hook stays in force for later imports
  // until it is cleared.
  static Hooks h;
  return h;
}

// A vector of pairs keeps the tabs in the order written here; a map would sort "lines" ahead of
// "lots".
const std::vector<std::pair<std::string, std::vector<std::pair<int, std::string>>>> Importer::FORMULA_COLUMNS = {
    {"lots",
     {{3, "Product Name"},
      {4, "Peptide / Compound"},
      {10, "Days to Expiry"},
      {15, "Vials On Hand"},
      {17, "Vials Available"},
      {25, "Inventory Value"},
      {26, "Reorder Status"},
      {28, "Days In Inv"},
      {29, "Vials Sold"},
      {30, "Revenue (lot)"},
      {31, "Profit (lot)"},
      {32, "Sell-Through %"},
      {35, "Sellable Vials"},
      {36, "Loaded Vial Cost"},
      {39, "Write-off Value"},
      {41, "Total Lot Spend"}}},
    {"products",
     {{11, "# Active Lots"},
      {12, "Vials On Hand"},
      {13, "Inv Value"},
      {14, "Vials Sold"},
      {15, "Revenue"},
      {16, "COGS"},
      {17, "Gross Profit"},
      {18, "Margin %"},
      {19, "Stock Status"}}},
    {"orders",
     {{4, "Customer Name"},
      {7, "# Lines"},
      {8, "# Vials"},
      {9, "Subtotal"},
      {13, "Order Total"},
      {14, "COGS"},
      {15, "Gross Profit"},
      {16, "Margin %"},
      {21, "Balance Due"}}},
    {"lines",
     {{2, "Line #"},
      {4, "Product Name"},
      {7, "Unit Price"},
      {8, "Line Subtotal"},
      {9, "Unit Cost"},
      {10, "Line Cost"},
      {11, "Line Margin"},
      {13, "Order Status"},
      {14, "List Price"},
      {16, "Lot SKU"},
      {17, "Lot Avail"},
      {18, "Stock Check"}}},
};

// None of these three columns is in the lots list of FORMULA_COLUMNS.
const std::map<std::string, std::set<int>> Importer::OVERRIDE_EXEMPT = {{"lots", {33, 34, 38}}};

std::vector<std::string> missing_tabs(const std::vector<std::string>& names) {
  std::vector<std::string> missing;
  for (const auto& want : REQUIRED_SHEETS) {
    bool found = false;
    for (const auto& n : names) found = found || n == want;
    if (!found) missing.push_back(want);
  }
  return missing;
}

Importer::Importer(const fs::path& xlsx_path, db::Connection& c, const std::optional<std::string>& given)
    : path(xlsx_path), conn(c) {
  // An empty given name counts as none and falls back to the file's own. The result is what
  // imported_from records.
  source_name = given && !given->empty() ? *given : path.filename().string();
  const auto source = xlsx::Source::path(path.string());
  try {
    // The limits are checked before the workbook is opened and its tabs read, so an oversized file
    // is refused before that work starts.
    xlsx::xlsx_check(source, 40, 1000000);
  } catch (const xlsx::Error& e) {
    const std::string clause = e.what();
    // The wording of the error decides the message: any clause containing "readable", "unreadable"
    // included, gets the general text. Rewording those errors changes what the operator sees.
    if (clause.find("readable") != std::string::npos) throw WorkbookError(UNOPENABLE);
    throw WorkbookError("That workbook can't be read: " + clause + ".");
  }
  try {
    xlsx::Workbook book(source);
    names_ = book.sheet_names();
    tabs_ = read_tabs(book);
  } catch (const std::exception&) {
    // Whatever standard exception the reading throws ends as this one message. The tab check
    // stands after the block so that its more exact messages reach the operator.
    throw WorkbookError(UNOPENABLE);
  }
  const auto missing = missing_tabs(names_);
  // Four or more missing tabs mean a different workbook; one to three are named. Missing A, B and
  // C reads "'A' and 'B' and 'C' tabs".
  if (missing.size() > 3) throw WorkbookError(NOT_THE_WORKBOOK);
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "'" : " and '") + m + "'";
    throw WorkbookError("That workbook is missing the " + list + " tab" + (missing.size() > 1 ? "s" : "") +
                        ", so it can't be imported. Nothing was changed.");
  }
  // Taken once, so every stored finding and the imported_at entry carry the same time.
  run_at = clock::now_iso();
}

// A tab that wasn't read makes at() throw std::out_of_range rather than give an empty sheet.
const Sheet& Importer::tab(std::string_view key) const { return tabs_.at(sheet_name(key)); }

void Importer::report(const std::string& scope, const std::string& entity, const std::string& field,
                      const Value& workbook, const Value& app, const std::string& severity,
                      const std::optional<std::string>& detail) {
  Finding f{scope, entity, field, side_text(workbook), side_text(app), std::nullopt, severity, detail};
  if (workbook.is_number() && app.is_number()) {
    const std::string d = num::fixed(app.as_real() - workbook.as_real(), 6);
    // A negative difference already carries its sign, so only the others get a plus: workbook 10
    // and app 9.5 give "-0.500000", equal figures "+0.000000".
    f.delta = d.rfind('-', 0) == 0 ? d : "+" + d;
  }
  findings.push_back(std::move(f));
}

bool Importer::compare(const std::string& scope, const std::string& entity, const std::string& field,
                       std::optional<double> wb_val, std::optional<double> app_val, double tol,
                       const std::optional<std::string>& detail) {
  if (!wb_val) return true;
  if (within(app_val.value_or(0.0), *wb_val, tol)) return true;
  // A missing system figure is compared as 0 but reported as absent. Workbook 5 against nothing is
  // therefore an error without a delta, while workbook 0 against nothing reconciles.
  report(scope, entity, field, *wb_val, app_val ? Value(*app_val) : Value(), "error", detail);
  return false;
}

void Importer::flush_findings() {
  conn.execute("DELETE FROM import_reconciliation");
  std::vector<db::Params> rows;
  rows.reserve(findings.size());
  for (const auto& f : findings)
    rows.push_back({Value(run_at), Value(f.scope), Value(f.entity), Value(f.field), stored(f.workbook), stored(f.app),
                    stored(f.delta), Value(f.severity), stored(f.detail)});
  if (!rows.empty())
    conn.executemany(
        "INSERT INTO import_reconciliation (run_at, scope, entity, field, workbook, app, delta, severity, detail) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        rows);
  // Commits even when there are no findings, so that the clearing of the previous run's rows
  // lasts.
  conn.commit();
}

void Importer::for_each_row(std::string_view key, size_t id_col,
                            const std::function<void(size_t, const Sheet&)>& fn) const {
  const Sheet& t = tab(key);
  // A row with a blank key is passed over and the walk goes on, so a gap in the middle of a tab
  // doesn't cut off the rows below it.
  for (size_t r = static_cast<size_t>(HEADER_ROW) + 1; r <= t.max_row(); ++r)
    if (txt(t.f(r, id_col))) fn(r, t);
}

Summary Importer::run(bool allow_loss) {
  // Both guards are held in named locals so that they last for the whole run and end on a throw as
  // well as on a return.
  auto books = db::books_unlocked(conn);
  auto sales = db::sales_unlocked(conn);
  committed_ = false;
  try {
    return _run(allow_loss);
  } catch (const std::exception& e) {
    // Once the tables are committed a rollback can't bring the old rows back, so the caller gets a
    // distinct type that still carries the original exception.
    if (committed_) throw ImportIncomplete(e.what(), std::current_exception());
    throw;
  }
}

Summary Importer::_run(bool allow_loss) {
  if (!allow_loss) {
    // This must come before the first DELETE, since the message promises that nothing was changed.
    const auto lost = app_only_records(conn);
    if (!lost.empty()) {
      std::string list;
      for (const auto& l : lost) list += (list.empty() ? "" : ", ") + l;
      throw WorkbookError(
          "Not imported, and nothing was changed: this business has records the workbook can't hold, and importing "
          "it again would delete them: " +
          list + ". Keep working in the app instead; it already has everything from the workbook.");
    }
  }
  kept_customers.clear();
  for (auto& row : conn.execute("SELECT customer_id, price_list_id, address_line1, address_line2, city, postal_code "
                                "FROM customers")
                       .fetchall()) {
    // A copy, because the assignment below evaluates its right side first: the row has already
    // been moved from when the key is computed.
    const Value id = row["customer_id"];
    if (id.is_none()) continue;
    kept_customers[text::lower(id.str())] = std::move(row).to_map();
  }
  // Table names can't be bound as SQL parameters, so they are joined in from the fixed list.
  for (const char* table : EMPTIED) conn.execute(std::string("DELETE FROM ") + table);
  import_vendors();
  import_products();
  upgrade::seed_testing_sku(conn, true, false);
  testing_sku = upgrade::testing_sku(conn);
  tagged_testing.clear();
  // The QC, COA and manual movement steps look their lots up in the table this fills; run before
  // it, they would skip every row.
  import_lots();
  import_customers();
  import_orders();
  import_order_lines();
  import_qc();
  import_expenses();
  import_coa();
  import_manual_movements();
  calc::regenerate_movements(conn);
  // Set as soon as the rebuild returns, so a failure in anything below, the metadata included, is
  // raised as ImportIncomplete.
  committed_ = true;
  db::set_meta(conn, "imported_at", run_at);
  db::set_meta(conn, "imported_from", source_name);
  conn.commit();
  reconcile();
  flush_findings();
  return summary();
}

Summary Importer::summary() {
  Summary s;
  for (const auto& f : findings) {
    if (f.severity == "error") s.errors.push_back(f);
    if (f.severity == "warn") s.warnings.push_back(f);
    if (f.severity == "ok") s.matched.push_back(f);
    // An "info" finding on any other field goes into none of the four lists, though flush_findings
    // still stores it.
    if (f.severity == "info" && f.field == "sku") s.tagged_testing.push_back(f);
  }
  // Counted from the tables, not from the rows read: two COA rows for one lot count as 1.
  for (const char* table : COUNTED)
    s.counts.emplace_back(table, conn.execute(std::string("SELECT COUNT(*) FROM ") + table).scalar().as_int());
  s.run_at = run_at;
  return s;
}

}  // namespace kr::importer
