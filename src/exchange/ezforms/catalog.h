// A form's EZFormz catalogue as rows, one per option, from an export file
// or from the API, and the paid test of an EZFormz order. Pure: nothing
// here reads or writes the database or the network.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "exchange/forms/records.h"

namespace kr::ezforms {

// A cost of a cent or less is EZFormz's placeholder for "not known".
inline constexpr double PLACEHOLDER_COST = 0.01;

// Entries of EZFormz data that aren't what they must be (an export's
// product that isn't a record). Not a forms::ExportError: the upload page
// shows its general message for it.
class Error : public kr::Error {
 public:
  using kr::Error::Error;
};

// The products and options of one document grouped once, so that every
// form's rows are found without another pass over the whole lists.
// Throws Error for an entry that isn't a record.
class CatalogIndex {
 public:
  explicit CatalogIndex(const Value& data);
  // The rows of one form (compared as text), products by sort_order then
  // place, each product's options the same way; an option without an id
  // makes no row and leaves no gap in `sort`.
  std::vector<forms::CatalogRow> rows(const std::string& form_id) const;

 private:
  std::map<std::string, std::vector<const Map*>> products_;  // by form id
  std::map<std::string, std::vector<const Map*>> options_;   // by product id
  Value data_;                                               // keeps the records alive
};

// The rows of `form_id` (compared as text) from a record holding
// `products` and `product_options` lists.
std::vector<forms::CatalogRow> catalog_rows(const Value& data, const Value& form_id);

// The same rows from the API's products answer of one form (each product
// with its `options`); `form` is the form record or its id, with or without
// "ez:". Entries that aren't records, and products without an id, are
// passed over.
std::vector<forms::CatalogRow> catalog_from_api(const Value& form, const Value& products);

// Whether an EZFormz order counts as paid: a payment time decides when the
// order has the key; an empty one (null, false, 0, "" or "0") only for an
// order already sent; without the key, its status.
bool is_paid(const Value& o);

// An EZFormz yes/no value as "1" or "0": true, the number 1 and the text
// "1", or any value whose text trims and lower-cases to "true".
std::string _flag01(const Value& v);

}  // namespace kr::ezforms
