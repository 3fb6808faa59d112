// The business's time zone by its IANA name, from this computer's time-zone
// database.
#pragma once

#include <string>
#include <string_view>

#include "core/value.h"

namespace date {
class time_zone;
}

namespace kr::ezforms {

// The zone of that name, or null when the name is empty, isn't a zone this
// computer knows, or the database can't be read here (dates then follow
// this computer's own clock). The name is only ever looked up as a zone
// name, never opened as a path. Never throws.
const date::time_zone* _zone(std::string_view name);
// The same for a value from a file or the API: anything but text is none.
const date::time_zone* _zone(const Value& name);
inline const date::time_zone* _zone(const char* name) { return _zone(std::string_view(name)); }
inline const date::time_zone* _zone(const std::string& name) { return _zone(std::string_view(name)); }

}  // namespace kr::ezforms
