#include "site/viewer.h"

namespace kr::site {

access::Viewer viewer_of(const web::Request& req) { return access::Viewer{req.user.get()}; }

}  // namespace kr::site
