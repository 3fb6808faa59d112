/*
 * Answers both catalogue steps with empty counts; the parameters are unnamed because nothing reads
 * them, and neither function touches the database.
 */
#include "exchange/ezforms/stock.h"

namespace kr::ezforms {

forms::CatalogCounts apply_catalog(db::Connection&, const std::vector<forms::ExportForm>&, const forms::PickMap&) {
  return {};
}

forms::StockCounts import_stock(db::Connection&, const std::vector<forms::ExportForm>&, const forms::PickMap&,
                                const std::map<std::string, std::optional<std::string>>&,
                                const std::set<std::string>&) {
  return {};
}

}  // namespace kr::ezforms
