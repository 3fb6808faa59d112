// The EZFormz records as JSON, keys in their fixed order, for the
// developer tool and for keeping an order's submission as it was read.
#pragma once

#include <nlohmann/json.hpp>

#include "exchange/forms/records.h"

namespace kr::ezforms {

// The 40 submission keys in order, then `paid` (when set) and `take_stock`
// (when true). A line is [name, quantity, unit price or null]; a line key
// of "" is null.
nlohmann::ordered_json json_of(const forms::Submission& s);
nlohmann::ordered_json json_of(const forms::CatalogRow& r);
// form_id, folder, title, kind, subs, source, catalog, stock_kind, read_at.
nlohmann::ordered_json json_of(const forms::ExportForm& f);

}  // namespace kr::ezforms
