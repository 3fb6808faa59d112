// The customers tab: fixed core columns, address columns found by their
// headings, and what the workbook can't hold carried from before the run.
#include <algorithm>

#include "core/text.h"
#include "exchange/importer/run.h"
#include "vocab/vocab.h"

namespace kr::importer {

namespace {

// Each address field and its accepted headings, most preferred first.
const std::vector<std::pair<std::string, std::vector<std::string>>> ADDRESS_HEADERS = {
    {"address_line1", {"address", "street", "street address", "address line 1", "address 1"}},
    {"address_line2", {"address line 2", "address 2", "apt", "suite", "apt / suite"}},
    {"city", {"city"}},
    {"postal_code", {"zip", "zip code", "postal code", "postcode"}},
};

// The match is exact, so a value that differs from the vocabulary only in its letter case counts
// as outside it.
bool among(const vocab::Words& words, const std::string& w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

}  // namespace

// Looks the customer up by its lower-cased id, so a row whose id was retyped in other case still
// finds what was kept. The price list is carried for each customer found, an address field only
// when the workbook has no column for it; where the column exists, even a blank cell wins over the
// old value. An unknown id gives an empty map.
Map Importer::_kept_fields(const std::string& customer_id, const std::vector<std::string>& missing_cols) const {
  auto it = kept_customers.find(text::lower(customer_id));
  if (it == kept_customers.end()) return {};
  Map out{{"price_list_id", it->second.get("price_list_id")}};
  for (const auto& field : missing_cols) out.set(field, it->second.get(field));
  return out;
}

void Importer::import_customers() {
  const Sheet& t = tab("customers");
  std::map<std::string, size_t> head;
  for (size_t c = 1; c <= t.max_column(); ++c) {
    const CellValue h = t.f(static_cast<size_t>(HEADER_ROW), c);
    const std::string name = std::holds_alternative<std::monostate>(h) ? "" : value_text(h);
    // When two columns share a heading the later one overwrites the earlier, so the rightmost is
    // used. Blank headings share the empty key, which no accepted heading asks for.
    head[text::lower(text::strip(name))] = c;
  }
  std::vector<std::pair<std::string, size_t>> addr_cols;  // fields with a column
  std::vector<std::string> missing_cols;
  for (const auto& [field, headers] : ADDRESS_HEADERS) {
    // Zero can stand for "no column" because the sheet's columns count from 1.
    size_t col = 0;
    for (const auto& h : headers)
      if (auto it = head.find(h); it != head.end()) {
        col = it->second;
        break;
      }
    if (col)
      addr_cols.emplace_back(field, col);
    else
      missing_cols.push_back(field);
  }

  for_each_row("customers", 1, [&](size_t r, const Sheet& s) {
    auto cell = [&](size_t c) { return s.f(r, c); };
    const std::string id = *txt(cell(1));
    auto type = txt(cell(5));
    // A blank type passes without a finding; only a value that was typed and isn't in the
    // vocabulary is reported, with its original text, before it is dropped.
    if (type && !among(vocab::CUSTOMER_TYPES, *type)) {
      report("data", id, "customer_type", *type, Value(), "warn",
             "Customer type outside the closed vocabulary; stored as blank.");
      type = std::nullopt;
    }
    // Unlike the type, an unknown status becomes Active, while a blank one stays null.
    auto status = txt(cell(11));
    if (status && !among(vocab::CUSTOMER_STATUSES, *status)) {
      report("data", id, "status", *status, "Active", "warn", "Customer status outside the closed vocabulary.");
      status = "Active";
    }
    const auto name = txt(cell(2));
    Map rec{{"customer_id", id},
            {"name", name ? *name : id},
            {"email", stored(txt(cell(3)))},
            {"phone", stored(txt(cell(4)))},
            {"customer_type", stored(type)},
            {"ship_to_state", stored(txt(cell(6)))},
            {"country", stored(txt(cell(7)))},
            {"status", stored(status)},
            {"notes", stored(txt(cell(12)))}};
    // A ZIP code held as the number 501 has to go through zip_text to be stored as "00501"; txt
    // would give "501".
    for (const auto& [field, col] : addr_cols)
      rec.set(field, stored(field == "postal_code" ? zip_text(cell(col)) : txt(cell(col))));
    // The carried names are the price list and the address fields without a column, none of which
    // the record has from the sheet, so no workbook value is replaced here.
    for (const auto& [field, value] : _kept_fields(id, missing_cols)) rec.set(field, value);
    _store(conn, "customers", rec);
  });
}

}  // namespace kr::importer
