// What an EZFormz export's catalogue brings besides its orders: blank
// product fields filled in from the catalogue rows, and the opening lots of
// its stock counts. Forms without a catalogue (every JotForm form) bring
// neither. Nothing here commits.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/connection.h"
#include "exchange/forms/picks.h"
#include "exchange/forms/records.h"

namespace kr::ezforms {

// Fills blank fields of the picked products from the forms' catalogue rows:
// how many products got any field, a price, a cost. Filling from a
// catalogue is not done yet, so every form answers zero counts.
forms::CatalogCounts apply_catalog(db::Connection& conn, const std::vector<forms::ExportForm>& forms,
                                   const forms::PickMap& picks);

// Makes the opening lots of the forms' stock counts, once (`done` holds the
// submissions already brought in, `kinds` the kinds the owner set per bare
// form id): the lots made, how many are pre-sale lots and the units in the
// others. Opening lots from a catalogue are not made yet, so every form
// answers no lots.
forms::StockCounts import_stock(db::Connection& conn, const std::vector<forms::ExportForm>& forms,
                                const forms::PickMap& picks,
                                const std::map<std::string, std::optional<std::string>>& kinds,
                                const std::set<std::string>& done);

}  // namespace kr::ezforms
