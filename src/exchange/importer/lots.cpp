// The lots tab: only what the owner typed; every derived figure is left to
// the views.
#include <algorithm>

#include "exchange/importer/run.h"
#include "vocab/vocab.h"

namespace kr::importer {

namespace {

// For columns where a blank cell means none. Override columns use `stored` instead, so that a
// blank stays null and can be told from a typed 0.
Value or_zero(const std::optional<double>& x) { return Value(x.value_or(0.0)); }

}  // namespace

void Importer::import_lots() {
  for_each_row("lots", 1, [&](size_t r, const Sheet& t) {
    auto cell = [&](size_t c) { return t.f(r, c); };
    const std::string lot_id = *txt(cell(1));
    const std::string source = "lot " + lot_id;
    // The product and the vendor are settled before the lot is stored, and the lot takes the keys
    // these calls return, not the text in its cells.
    const auto sku = _ensure_product(txt(cell(2)), source);
    const auto cdmo = _ensure_vendor(txt(cell(6)), source);
    // A blank status becomes Quarantine without a finding; an unknown one is reported first, while
    // the variable still holds the typed text, and then replaced.
    std::string status = txt(cell(18)).value_or("Quarantine");
    const auto& statuses = vocab::LOT_STATUSES;
    if (std::find(statuses.begin(), statuses.end(), status) == statuses.end()) {
      report("data", lot_id, "status", status, "Quarantine", "error", "Status is outside the closed vocabulary.");
      status = "Quarantine";
    }
    // Text that iso can't read as a date comes back as it was found, so it counts as a day here
    // and only an empty or formula cell leads to the warning.
    const auto received = iso(cell(21));
    if (status != "On Order" && !received)
      report("data", lot_id, "date_received", Value(), Value(), "warn",
             "No day received: the lot is in the stock but left out of every month's and year's P&L. Add it on the "
             "lot's page (Exceptions lists it).");
    // Columns such as 15, 17 and 25 are skipped because the views work them out and reconcile_lots
    // compares them. Column 38 is read here and compared there: a typed number is stored as the
    // override, while a formula that refers to other cells reads as nothing and leaves it null.
    Map rec{{"lot_id", lot_id},
            {"sku", stored(sku)},
            {"cdmo", stored(cdmo)},
            {"cdmo_lot_number", stored(txt(cell(7)))},
            {"mfg_date", stored(iso(cell(8)))},
            {"expiration_date", stored(iso(cell(9)))},
            {"tested_mg", stored(num(cell(11)))},
            {"purity_pct", stored(num(cell(12)))},
            {"coa_file", stored(txt(cell(13)))},
            {"vials_received", or_zero(num(cell(14)))},
            {"vials_reserved", or_zero(num(cell(16)))},
            {"status", status},
            {"storage_location", stored(txt(cell(19)))},
            {"storage_temp_c", stored(txt(cell(20)))},
            {"date_received", stored(received)},
            {"released_by", stored(txt(cell(22)))},
            {"released_date", stored(iso(cell(23)))},
            {"vial_cost", or_zero(num(cell(24)))},
            {"notes", stored(txt(cell(27)))},
            {"test_vials_override", stored(num(cell(33)))},
            {"testing_fee_override", stored(num(cell(34)))},
            {"prior_depletion_vials", or_zero(num(cell(37)))},
            {"writeoff_vials_override", stored(num(cell(38)))},
            {"shipping_and_fees", or_zero(num(cell(40)))}};
    _store(conn, "lots", rec);
  });
}

}  // namespace kr::importer
