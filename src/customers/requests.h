// kr::customers, a customer's privacy requests: everything about them as a
// download, and the removal of their personal details.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "access/viewer.h"
#include "db/connection.h"
#include "exchange/privacy/requests.h"

namespace kr::customers {

// The privacy zip (file name, bytes), with the download recorded in the
// activity log as the viewer's and committed.
std::pair<std::string, std::string> export_details(db::Connection& conn, const std::string& customer_id,
                                                   const access::Viewer& viewer);
// A snapshot first, then the removal (as `who`) and its commit, the
// removed files, and the movement log of the customer's orders again.
privacy::Removal remove_details(db::Connection& conn, const std::string& customer_id,
                                const std::optional<std::string>& who);

}  // namespace kr::customers
