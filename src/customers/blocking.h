// kr::customers, the values blocking writes and the lookalike hits as the
// pages show them.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "access/viewer.h"
#include "calc/customers/blocked.h"
#include "core/value.h"

namespace kr::customers {

inline constexpr const char* NO_REASON = "No reason given";
inline constexpr size_t REASON_MAX = 300;

// Takes blocked_reason, blocked_at, blocked_by and blocked_cleared out of
// values about to be saved (they are never taken from a posted form).
Map& _without_block_fields(Map& data);
// {status "Blocked", blocked_reason (trimmed, at most 300 characters, "No
// reason given" when empty), blocked_at today, blocked_by (the viewer's
// user name, "Owner" with sign-in off or no name)}.
Map _block_stamp(const std::optional<std::string>& reason, const access::Viewer& viewer);
// The hits that stop a save (every level but "weak"), surest first.
std::vector<calc::BlockedMatch> serious(const std::vector<calc::BlockedMatch>& hits);
// The cleared ids as stored: the non-empty ones, comma-separated, sorted.
std::string cleared_text(const std::set<std::string>& ids);
// Lookalike hits as pages draw them: [{customer, reasons, level}].
List hits_value(const std::vector<calc::BlockedMatch>& hits);

}  // namespace kr::customers
