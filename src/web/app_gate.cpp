// Who is asking, and whether they may.
#include "web/app_pipeline.h"

namespace kr::web {

std::optional<Response> sign_in_gate(Request& req) {
  req.user = nullptr;
  Value waiting = req.session.get("_flashes");
  req.flash_count = waiting.is_list() ? static_cast<int>(waiting.as_list().size()) : 0;
  if (req.endpoint == "static") return std::nullopt;
  if (from_this_pc(req)) return std::nullopt;
  return req.app().render(req, "network_refused.html", {}, 403);
}

}  // namespace kr::web
