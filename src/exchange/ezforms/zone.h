// The business's time zone by its IANA name, from this computer's time-zone
// database.
#pragma once

#include <string_view>

namespace date {
class time_zone;
}

namespace kr::ezforms {

// The zone of that name, or null when the name is empty, isn't a zone this
// computer knows, or the database can't be read here (dates then follow
// this computer's own clock). The name is only ever looked up as a zone
// name, never opened as a path. Never throws.
const date::time_zone* _zone(std::string_view name);

}  // namespace kr::ezforms
