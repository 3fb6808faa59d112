// kr::lots, a certificate held for a lot that doesn't exist yet, as the
// new-lot form sees it. Until certificates can be held for a new lot these
// find no held certificate.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"

namespace kr::db {
class Connection;
}
namespace kr::web {
class Request;
}

namespace kr::lots {

// The view of the held certificate `held_name` for the new-lot form, with
// the product `sku` in mind; none when no certificate is held under it.
std::optional<Map> _staged_view(db::Connection& conn, const std::string& held_name, const std::string& sku);

// Files the held certificate with the new lot once it is committed and
// records its results, flashing its own outcome; the lot stays whatever
// happens. False when nothing was held under the name.
bool _file_staged_coa(web::Request& req, db::Connection& conn, const std::string& lot_id, const std::string& held_name);

}  // namespace kr::lots
