// The vendors and the catalog, and the lookups that tie a later tab's
// reference to the record already loaded.
#include <algorithm>

#include "db/db.h"
#include "exchange/importer/run.h"

namespace kr::importer {

namespace {

// The only keys a reference is resolved against; a lookup's names come from
// here, never from the workbook.
bool known_key(const std::string& table, const std::string& col) {
  return (table == "products" && col == "sku") || (table == "vendors" && col == "vendor_name") ||
         (table == "lots" && col == "lot_id");
}

}  // namespace

// Cells are read through the formula view, so txt leaves a formula cell empty, while num works out
// plain arithmetic: a lead time of "=2*7" is stored as 14, and one that refers to another cell is
// stored as nothing.
void Importer::import_vendors() {
  for_each_row("vendors", 1, [&](size_t r, const Sheet& t) {
    Map rec{{"vendor_id", stored(txt(t.f(r, 1)))},      {"vendor_name", stored(txt(t.f(r, 2)))},
            {"contact", stored(txt(t.f(r, 3)))},        {"email", stored(txt(t.f(r, 4)))},
            {"phone", stored(txt(t.f(r, 5)))},          {"country", stored(txt(t.f(r, 6)))},
            {"lead_time_days", stored(num(t.f(r, 7)))}, {"moq", stored(num(t.f(r, 8)))},
            {"payment_terms", stored(txt(t.f(r, 9)))},  {"notes", stored(txt(t.f(r, 10)))}};
    _store(conn, "vendors", rec);
  });
}

void Importer::import_products() {
  for_each_row("products", 1, [&](size_t r, const Sheet& t) {
    const auto sku = txt(t.f(r, 1));
    const auto name = txt(t.f(r, 2));
    Map rec{{"sku", stored(sku)},
            {"product_name", stored(name ? name : sku)},
            {"peptide_compound", stored(txt(t.f(r, 3)))},
            {"strength_mg_per_vial", stored(num(t.f(r, 4)))},
            {"default_cdmo", stored(txt(t.f(r, 5)))},
            {"storage_temp_c", stored(txt(t.f(r, 6)))},
            {"default_shelf_life_months", stored(num(t.f(r, 7)))},
            {"reorder_point_vials", stored(num(t.f(r, 8)))},
            {"retail_price", stored(num(t.f(r, 9)))},
            {"notes", stored(txt(t.f(r, 10)))}};
    _store(conn, "products", rec);
  });
}

// Finds the master record's own spelling of a reference. Nothing comes back for a blank or
// unmatched value, and the _ensure_ methods take that as the sign to create a record.
std::optional<std::string> Importer::_canon(const std::string& table, const std::string& col,
                                            const std::optional<std::string>& value, const std::string& source) {
  if (!value || value->empty()) return std::nullopt;
  // Table and column names can't be bound as parameters and are joined into the SQL below, so this
  // check has to come before the query. The value itself is bound.
  if (!known_key(table, col)) throw kr::Error("No reference key " + table + "." + col);
  // Case-blind, as the spreadsheet's lookups were (vendor names included).
  auto row = conn.execute("SELECT " + col + " FROM " + table + " WHERE " + col + " = ? COLLATE NOCASE LIMIT 1",
                          {Value(*value)})
                 .fetchone();
  if (!row) return std::nullopt;
  const std::string stored = (*row)[0].str();
  // A lot that names "ab-1" when the catalog holds "AB-1" is reported and goes on with "AB-1". An
  // exact match is silent.
  if (stored != *value)
    report("data", *value, col, *value, stored, "warn",
           "Casing or spacing differs from the master record (" + stored +
               "); matched case-insensitively as Excel did, and normalized. Seen on " + source + ".");
  return stored;
}

// Gives a SKU that is present in products, adding a stub when the catalog has none. The lookup
// comes first, so once the stub is stored, later references find it and neither add nor report it
// again.
std::optional<std::string> Importer::_ensure_product(const std::optional<std::string>& sku, const std::string& source) {
  if (!sku || sku->empty()) return std::nullopt;
  if (auto found = _canon("products", "sku", sku, source)) return found;
  _store(conn, "products",
         Map{{"sku", *sku},
             {"product_name", "(not in catalog - created on import)"},
             {"notes", "Referenced by " + source + " but absent from the Product Catalog sheet."}});
  report("data", *sku, "sku", "referenced by " + source, "stub product created", "error",
         "SKU is used but missing from the Product Catalog; it has no retail price, so lines against it bill $0.");
  // The stub was stored under exactly this spelling, so the caller's reference matches it.
  return sku;
}

// Works as _ensure_product does, but answers the vendor's name and not its id, since lots refer to
// a vendor by name. A blank name creates nothing.
std::optional<std::string> Importer::_ensure_vendor(const std::optional<std::string>& name, const std::string& source) {
  if (!name || name->empty()) return std::nullopt;
  if (auto found = _canon("vendors", "vendor_name", name, source)) return found;
  // The id is drawn before the insert because both the new row and the report carry it.
  const std::string id = db::next_id(conn, "vendors", "vendor_id", "V", 3);
  _store(conn, "vendors",
         Map{{"vendor_id", id}, {"vendor_name", *name}, {"notes", "Created on import, referenced by " + source}});
  report("data", *name, "cdmo", "referenced by " + source, "vendor " + id + " created", "warn",
         "CDMO named on a lot but absent from the Vendor / CDMO sheet.");
  return name;
}

}  // namespace kr::importer
