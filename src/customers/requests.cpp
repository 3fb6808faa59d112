/*
 * Both requests leave the actual work to the privacy calls and order what surrounds it: the export
 * is logged before its commit, and the removal is committed before files or the movement log are
 * touched.
 */
#include "customers/requests.h"

#include "access/access.h"
#include "backups/backups.h"
#include "calc/stock/movements.h"
#include "core/value.h"

namespace kr::customers {

std::pair<std::string, std::string> export_details(db::Connection& c, const std::string& customer_id,
                                                   const access::Viewer& viewer) {
  auto zip = privacy::export_zip(c, Value(customer_id));
  access::log(c, viewer.person, std::nullopt, "Downloaded everything about a customer", customer_id, "ok");
  c.commit();
  return zip;
}

privacy::Removal remove_details(db::Connection& c, const std::string& customer_id,
                                const std::optional<std::string>& who) {
  db::let_go_of_reads();
  backups::snapshot("before removing a customer's details");
  privacy::Removal removed = privacy::remove_details(c, Value(customer_id), who);
  c.commit();
  // Files go only after the commit, so a removal that throws leaves them on disk beside the
  // details the database still holds.
  privacy::delete_files(removed.files);
  if (!removed.order_ids.empty()) calc::regenerate_movements(c, removed.order_ids);
  return removed;
}

}  // namespace kr::customers
