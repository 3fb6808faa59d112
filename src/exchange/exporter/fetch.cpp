/*
 * Reads one export source whole into memory. _fetch checks the name against export_sources(),
 * builds the SELECT with the sort terms EXPORT_ORDER has for it, and turns each record into a Row
 * while the cursor walks. One name-to-position map is built before the walk and shared by the
 * rows, so a lookup by name costs one hash search and the names aren't copied per row.
 */
#include "exchange/exporter/fetch.h"

#include <algorithm>
#include <stdexcept>

#include "vocab/vocab.h"

namespace kr::exporter {

const Value& Row::operator[](std::string_view name) const {
  const auto it = index_->find(std::string(name));
  if (it == index_->end()) throw std::out_of_range("no column " + std::string(name));
  return values_.at(it->second);
}

const std::vector<std::string>& export_sources() {
  static const std::vector<std::string> sources = [] {
    std::vector<std::string> out;
    for (const auto& [title, source] : vocab::EXPORT_TABLES) out.push_back(source);
    out.emplace_back("import_reconciliation");
    return out;
  }();
  return sources;
}

bool is_export_source(std::string_view source) {
  return std::ranges::find(export_sources(), source) != export_sources().end();
}

Fetched _fetch(db::Connection& conn, std::string_view source) {
  if (!is_export_source(source)) throw ExportError("There is no export of " + std::string(source) + ".");
  std::string sql = "SELECT * FROM " + db::quote_ident(source);
  // The sort terms go in unquoted because they name two columns; quoted as one identifier they
  // would match neither.
  for (const auto& [name, terms] : EXPORT_ORDER)
    if (name == source) sql += " ORDER BY " + std::string(terms);
  db::Cursor cur = conn.execute(sql);
  Fetched out;
  out.columns = cur.description();
  auto index = std::make_shared<ColumnIndex>();
  for (size_t i = 0; i < out.columns.size(); ++i) (*index)[out.columns[i]] = i;
  const int n = static_cast<int>(out.columns.size());
  // Shipped is no stored status: a Pending order with a ship date is one.
  const bool orders = source == "v_order" && index->contains("status") && index->contains("ship_date");
  // For other sources both positions stay 0 and are never read, since the test in the loop starts
  // with `orders`.
  const size_t status = orders ? index->at("status") : 0, ship = orders ? index->at("ship_date") : 0;
  cur.each([&](const db::Columns& cols) {
    std::vector<Value> values;
    values.reserve(static_cast<size_t>(n));
    std::vector<bool> blobs;
    for (int i = 0; i < n; ++i) {
      values.push_back(cols.value(i));
      if (cols.is_blob(i)) {
        // The flags get their size at the row's first blob; later blobs resize to the same n,
        // which keeps the flags already set.
        blobs.resize(static_cast<size_t>(n));
        blobs[static_cast<size_t>(i)] = true;
      }
    }
    if (orders && values[status].is_text() && values[status].text() == "Pending" && values[ship].truthy())
      values[status] = Value("Shipped");
    out.rows.emplace_back(index, std::move(values), std::move(blobs));
  });
  return out;
}

}  // namespace kr::exporter
