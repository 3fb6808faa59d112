// kr::ezforms: EZFormz's data as the form import and the EZFormz connection
// read it. Here: option keys and the names new products take; the statuses
// (vocab.h), form kinds and ids (kinds.h), single-value readers
// (readers.h), catalogue rows and the paid test (catalog.h), an order as a
// submission (order.h) and the export file (export.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "exchange/ezforms/catalog.h"
#include "exchange/ezforms/document.h"
#include "exchange/ezforms/export.h"
#include "exchange/ezforms/kinds.h"
#include "exchange/ezforms/order.h"
#include "exchange/ezforms/readers.h"
#include "exchange/ezforms/records.h"
#include "exchange/ezforms/vocab.h"
#include "exchange/ezforms/zone.h"
#include "exchange/forms/records.h"

namespace kr::ezforms {

// Meta keys of the EZFormz opening stock: the moment it came in (unix
// seconds as decimal text) and the sorted JSON list of the submission ids
// still open on EZFormz then, whose units went into the opening lots.
inline constexpr const char* STOCK_AT = "ezformz_stock_at";
inline constexpr const char* STOCK_OPEN = "ezformz_stock_open";

// The key an EZFormz option is remembered by: "ez-option:" and its id's
// text form, nothing trimmed or checked.
std::string option_key(const Value& option_id);

// The names the products made together for `keys` get. The keys of one
// EZFormz product (by the catalogue row of the last form that has the key)
// take that product's own name when exactly one of them is not a 10 Pack
// and the product has a name; every other key its label from `labels`.
std::map<std::string, std::string> new_names(const std::vector<forms::ExportForm>& forms,
                                             const std::vector<std::string>& keys,
                                             const std::map<std::string, std::string>& labels);

// A batch or pre-sale form's own lot for a product, if it has one; the form
// id bare or with "ez:".
std::optional<std::string> form_lot(db::Connection& conn, std::string_view form_id, std::string_view sku);

}  // namespace kr::ezforms
