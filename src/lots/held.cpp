// A certificate held for a new lot: nothing is held yet.
#include "lots/held.h"

namespace kr::lots {

std::optional<Map> _staged_view(db::Connection&, const std::string&, const std::string&) { return std::nullopt; }

bool _file_staged_coa(web::Request&, db::Connection&, const std::string&, const std::string&) { return false; }

}  // namespace kr::lots
