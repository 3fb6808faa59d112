#include "exchange/jotform/jotform.h"

namespace kr::jotform {

bool unapproved_tick(db::Connection&, const Value&) { return false; }

}  // namespace kr::jotform
