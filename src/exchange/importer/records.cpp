// The QC entries, expenses, COA summaries and the hand-kept movement rows:
// the tabs loaded after the orders, each against the lots already loaded.
#include <algorithm>

#include "exchange/importer/run.h"
#include "vocab/vocab.h"

namespace kr::importer {

namespace {

// An absent word counts as unlisted, so a blank category cell takes the same path as an unknown
// one: an "error" finding, then "Other". The match is exact, letter case included.
bool listed(const vocab::Words& words, const std::optional<std::string>& w) {
  return w && std::find(words.begin(), words.end(), *w) != words.end();
}

// The lot a row names, as the lots tab writes it; when none has it, the
// row's "error" finding (entity and source alike "QC row N" or "COA row N").
std::optional<std::string> known_lot(Importer& imp, const CellValue& cell, const std::string& row_name,
                                     const char* absent) {
  const auto read = txt(cell);
  // _canon gives none for an empty reference as well as for an unmatched one, but the callers pass
  // through for_each_row on the same column, so here none means the lot is absent. A lot typed
  // differently from the lots tab passes, with _canon's own "warn" finding.
  auto lot = imp._canon("lots", "lot_id", read, row_name);
  if (!lot) imp.report("data", row_name, "lot_id", stored(read), Value(), "error", absent);
  return lot;
}

}  // namespace

void Importer::import_qc() {
  for_each_row("qc", 2, [&](size_t r, const Sheet& t) {
    auto cell = [&](size_t c) { return t.f(r, c); };
    const std::string entity = "QC row " + std::to_string(r);
    const auto lot =
        known_lot(*this, cell(2), entity, "QC entry references a lot absent from the Inventory sheet; skipped.");
    // The row is skipped, not stored without a lot. The finding from known_lot is then its only
    // trace.
    if (!lot) return;
    auto category = txt(cell(3));
    if (!listed(vocab::QC_CATEGORIES, category)) {
      report("data", entity, "category", stored(category), "Other", "error",
             "QC category outside the closed vocabulary.");
      category = "Other";
    }
    // The lot goes in under the master spelling from known_lot, not as typed, so lookups by lot_id
    // find it. Vials and fee fall back to 0 when num reads no number, and that adds no finding.
    _store(conn, "qc_entries",
           Map{{"date", stored(iso(cell(1)))},
               {"lot_id", *lot},
               {"category", *category},
               {"vials", num(cell(4)).value_or(0.0)},
               {"lab_fee", num(cell(5)).value_or(0.0)},
               {"reason_notes", stored(txt(cell(6)))},
               {"recorded_by", stored(txt(cell(7)))}});
  });
}

void Importer::import_expenses() {
  // Rows are walked here rather than through for_each_row, because a row without its key, the
  // date, may still need a finding.
  const Sheet& t = tab("expenses");
  for (size_t r = static_cast<size_t>(HEADER_ROW) + 1; r <= t.max_row(); ++r) {
    auto cell = [&](size_t c) { return t.f(r, c); };
    const std::string entity = "Expenses row " + std::to_string(r);
    const auto date = iso(cell(1));
    auto category = txt(cell(2));
    const auto amount = num(cell(4));
    if (!date) {
      // A row with neither category nor amount passes silently. A dated 100 and a dated 50
      // followed by an undated 150 store two expenses that sum to 150; storing the third as well
      // would double that to 300.
      if (category || amount)
        report("data", entity, "date", Value(), Value(), "warn",
               "Row has no date; excluded from expenses exactly as the workbook's P&L excludes it (this is the TOTAL "
               "row).");
      continue;
    }
    // The renaming has to come before the vocabulary check: an old name left as it is would be
    // reported as an error and stored as "Other" instead of under its merged category.
    if (category)
      for (const auto& [old_name, merged] : vocab::EXPENSE_CATEGORY_MERGED)
        if (*category == old_name) category = merged;
    if (!listed(vocab::EXPENSE_CATEGORIES, category)) {
      report("data", entity, "category", stored(category), "Other", "error",
             "Expense category outside the closed vocabulary.");
      category = "Other";
    }
    _store(conn, "expenses",
           Map{{"date", *date},
               {"category", *category},
               {"payee_vendor", stored(txt(cell(3)))},
               {"amount", amount.value_or(0.0)},
               {"notes", stored(txt(cell(5)))}});
  }
}

void Importer::import_coa() {
  for_each_row("coa", 1, [&](size_t r, const Sheet& t) {
    auto cell = [&](size_t c) { return t.f(r, c); };
    const std::string source = "COA row " + std::to_string(r);
    const auto lot =
        known_lot(*this, cell(1), source, "COA references a lot absent from the Inventory sheet; skipped.");
    if (!lot) return;
    // _run has emptied coa, so a hit is a row stored earlier in this same pass, and sheet order
    // decides which one stays. The lookup uses the master spelling, so two rows that type one lot
    // differently still count as duplicates.
    if (conn.execute("SELECT 1 FROM coa WHERE lot_id = ? LIMIT 1", {Value(*lot)}).fetchone()) {
      report("data", *lot, "lot_id", *lot, "duplicate", "warn",
             "More than one COA row for this lot; only the first was kept.");
      return;
    }
    // The flag is a constant given to every loaded row, not a figure read from the sheet; columns
    // 2 and 3 are not read at all.
    _store(conn, "coa",
           Map{{"lot_id", *lot},
               {"coa_file", stored(txt(cell(4)))},
               {"coa_date", stored(iso(cell(5)))},
               {"purity_pct", stored(num(cell(6)))},
               {"reviewed_by", stored(txt(cell(7)))},
               {"review_date", stored(iso(cell(8)))},
               {"flag_status", "Clean"}});
  });
}

void Importer::import_manual_movements() {
  for_each_row("movements", 2, [&](size_t r, const Sheet& t) {
    auto cell = [&](size_t c) { return t.f(r, c); };
    // The lot's own id, so the row follows the lot whatever case it was
    // typed in; a row for no lot is the workbook's stray and is dropped.
    auto row = conn.execute("SELECT lot_id FROM lots WHERE lot_id = ? LIMIT 1", {Value(*txt(cell(2)))}).fetchone();
    // Unlike the QC and COA steps, this leaves no finding behind.
    if (!row) return;
    // A blank type becomes "Adjustment" and a missing quantity 0, while a missing unit price is
    // kept apart from a price of 0. These rows must go in before _run rebuilds the log with
    // regenerate_movements.
    _store(conn, "movements",
           Map{{"date", stored(iso(cell(1)))},
               {"lot_id", (*row)[0]},
               {"transaction_type", txt(cell(3)).value_or("Adjustment")},
               {"qty_signed", num(cell(4)).value_or(0.0)},
               {"reference", stored(txt(cell(5)))},
               {"customer_recipient", stored(txt(cell(6)))},
               {"unit_price", stored(num(cell(7)))},
               {"processed_by", stored(txt(cell(8)))},
               {"notes", stored(txt(cell(9)))},
               {"source", "Manual"}});
  });
}

}  // namespace kr::importer
