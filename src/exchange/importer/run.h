// The Importer: one workbook import. Making it measures, reads and checks
// the file (touching nothing in the database); `run` then empties the
// imported tables, loads them again from the workbook's stored cells,
// rebuilds the movement log, records the import, has the reconciliation
// compare and writes every finding to import_reconciliation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "exchange/importer/book.h"
#include "exchange/importer/cells.h"
#include "exchange/importer/layout.h"

namespace kr::importer {

namespace fs = std::filesystem;

// One problem met while loading, or one compared figure.
struct Finding {
  std::string scope, entity, field;
  std::optional<std::string> workbook, app, delta;
  std::string severity;
  std::optional<std::string> detail;
};

// What a run gives back: the findings of severity "error", "warn" and "ok"
// in reporting order, the "info" findings of field "sku" (lines tagged as
// paid testing), the rows now in the ten loaded tables, and the run's time.
struct Summary {
  std::vector<Finding> errors, warnings, matched, tagged_testing;
  std::vector<std::pair<std::string, int64_t>> counts;
  std::string run_at;
};

// True when a and b differ by at most `tol` once the difference is taken
// to six decimals (the bound included).
bool within(double a, double b, double tol = CENT);

class Importer;
// A step run at the start of the reconciliation, for a caller that must
// see the run fail after its commit; empty unless something filled it.
struct Hooks {
  std::function<void(Importer&)> reconcile;
};
// The process's hooks.
Hooks& hooks();

class Importer {
 public:
  // Measures the file (40 MB unpacked, 1,000,000 cells), reads it once and
  // checks its tabs; throws WorkbookError with the operator's message when
  // it is refused. A file that can't be read from disk at all throws
  // std::system_error unchanged.
  Importer(const fs::path& xlsx_path, db::Connection& conn, const std::optional<std::string>& source_name = {});

  // Tab key to (column number, heading) of the columns holding a formula in
  // every data row, in order; and tab key to the columns where a typed
  // value is an override.
  static const std::vector<std::pair<std::string, std::vector<std::pair<int, std::string>>>> FORMULA_COLUMNS;
  static const std::map<std::string, std::set<int>> OVERRIDE_EXEMPT;

  fs::path path;
  std::string source_name;
  db::Connection& conn;
  std::string run_at;  // local time when made, YYYY-MM-DDTHH:MM:SS
  std::vector<Finding> findings;
  // Lower-cased customer id to that customer's kept fields, as stored
  // before the run emptied the table.
  std::unordered_map<std::string, Map> kept_customers;
  std::optional<std::string> testing_sku;
  Map tagged_testing;

  // The tab SHEET names for `key`.
  const Sheet& tab(std::string_view key) const;
  // Every tab's name, in the workbook's order.
  const std::vector<std::string>& tab_names() const { return names_; }

  // Appends a finding; the delta (app minus workbook, "+0.010000") only when
  // both sides are numbers (flags count). Writes nothing to the database.
  void report(const std::string& scope, const std::string& entity, const std::string& field, const Value& workbook,
              const Value& app, const std::string& severity = "warn", const std::optional<std::string>& detail = {});
  // True when the figures reconcile (no workbook figure; else within `tol`,
  // bound included, a missing system figure counting 0); otherwise reports
  // an "error" finding and gives false.
  bool compare(const std::string& scope, const std::string& entity, const std::string& field,
               std::optional<double> wb_val, std::optional<double> app_val, double tol = CENT,
               const std::optional<std::string>& detail = {});
  // Replaces import_reconciliation's rows with the findings; commits.
  void flush_findings();
  // Calls `fn` with each data row (from row 4 to the tab's last used row)
  // whose column `id_col` holds a key as `txt` reads it, and the tab.
  void for_each_row(std::string_view key, size_t id_col, const std::function<void(size_t row, const Sheet&)>& fn) const;

  // The whole import, with the closed-books and sales-people guards lifted
  // on the connection while it runs. Throws WorkbookError when records a
  // re-import would delete are held and `allow_loss` is false (nothing
  // written); a failure before the movement log's rebuild has committed
  // passes on unchanged (the caller rolls back); one after it is raised as
  // ImportIncomplete. Everything is committed after a successful run.
  Summary run(bool allow_loss = false);
  // The run's steps without the guards.
  Summary _run(bool allow_loss = false);
  // The findings sorted by kind and the loaded tables' counts. Reads only.
  Summary summary();

  // Loading steps; none commits.
  void import_vendors();
  void import_products();
  void import_lots();
  void import_customers();
  void import_orders();
  void import_order_lines();
  void import_qc();
  void import_expenses();
  void import_coa();
  void import_manual_movements();
  // The reconciliation: the formula check, the headline, lot, order, line,
  // SKU and customer comparisons, then the errors' explanations. Reads only.
  void reconcile();
  void check_clobbered_formulas();
  void reconcile_headline();
  void reconcile_lots();
  void reconcile_orders();
  void reconcile_lines();
  void reconcile_skus();
  void reconcile_customers();
  // Gives each "error" finding without a detail the broken workbook cells
  // behind it, where there are some; changes nothing else.
  void explain_errors();

  // The key as the master record stores it (products.sku, vendors.vendor_name
  // or lots.lot_id), with a "warn" finding when it is written differently;
  // none for an empty reference or no match.
  std::optional<std::string> _canon(const std::string& table, const std::string& col,
                                    const std::optional<std::string>& value, const std::string& source);
  // The catalog's SKU, or `sku` after storing a stub product (one "error").
  std::optional<std::string> _ensure_product(const std::optional<std::string>& sku, const std::string& source);
  // The stored vendor name, or `name` after storing a stub vendor with the
  // next V id (one "warn").
  std::optional<std::string> _ensure_vendor(const std::optional<std::string>& name, const std::string& source);
  // The price list always, and each of `missing_cols`, as stored before the
  // run for this customer (found by the lower-cased id); empty when unknown.
  Map _kept_fields(const std::string& customer_id, const std::vector<std::string>& missing_cols) const;

 private:
  std::map<std::string, Sheet> tabs_;
  std::vector<std::string> names_;
  bool committed_ = false;  // the reloaded tables are durable
};

// Every tab name of `tabs` that REQUIRED_SHEETS has and the workbook
// lacks, matched exactly, in REQUIRED_SHEETS order.
std::vector<std::string> missing_tabs(const std::vector<std::string>& names);

}  // namespace kr::importer
