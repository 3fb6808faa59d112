// The label services' upload file: the orders waiting to ship as a CSV file
// in the layout Pirate Ship, ShipStation or any carrier site takes in, so
// no address is typed twice. Only reads.
#pragma once

#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::shipping {

struct ExportFormat {
  const char* key;
  const char* label;
  const char* hint;
};
// pirateship, shipstation, generic: the choice the Shipping page offers.
extern const std::vector<ExportFormat> EXPORT_FORMATS;

// Each layout's column titles in file order (written through wording::say).
const std::vector<std::string>& _HEADERS(const std::string& fmt);

// A customer's address as label services want it: name, address1,
// address2, city, state (a US state's two-letter code), zip, country ("US"
// for the United States however typed, or blank), email, phone; every field
// trimmed text, "" when missing. `customer` may be none.
Map ship_to(const Value& customer);
// "US" for the spellings of the United States (blank included), else the
// country trimmed.
std::string _country_code(const Value& country);
// A per-vial price with two to six decimals: 33.333333, 25.00, 0.125.
std::string _unit_price(const Value& v);

// The whole CSV file (title row first, CR LF after every row, every cell
// through the formula guard) for the orders in the given order, in the
// layout `fmt` (an unknown key: generic). `weight_oz` is the package weight
// setting (none or "": empty weight cells). Orders, customers and lines are
// read in batches; ids of no order give no row.
std::string export_csv(db::Connection& conn, const std::vector<std::string>& order_ids, const std::string& fmt,
                       const Value& weight_oz = Value());

// The download's file-name stem for a format key as given: pirate-ship,
// shipstation, else shipping.
std::string export_stem(const std::string& fmt);

}  // namespace kr::shipping
