// The findings of the latest workbook import, errors first. The page exists
// only while the workbook tools are on.
#include "exchange/importer/findings.h"
#include "page_context/context.h"
#include "pages/money/routes.h"

namespace kr::pages::money {

web::Response reconciliation(web::Request& req) {
  db::Connection& c = req.conn();
  if (!page_context::_workbook_tools(c)) throw web::HttpError(404);
  importer::StoredFindings found = importer::stored_findings(c);
  Map counts;
  for (const auto& [severity, n] : found.counts) counts.set(severity, Value(n));
  Map ctx{{"rows", Value(db::to_values(found.rows))}, {"counts", Value(std::move(counts))}};
  return req.app().render(req, "reconciliation.html", std::move(ctx));
}

}  // namespace kr::pages::money
