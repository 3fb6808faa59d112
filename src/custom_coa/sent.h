// kr::custom_coa: stamping custom COAs as sent to a customer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"

namespace kr::custom_coa {

// Longest `sent_to` kept.
inline constexpr size_t SENT_TO_MAX = 300;

// Sets sent_at (local time now, to the second) and sent_to (the addresses
// joined by ", ", cut to 300 characters) on each of these custom_coa_files
// rows. Does not commit.
void mark_sent(db::Connection& conn, const std::vector<int64_t>& ids, const std::vector<std::string>& addresses);

}  // namespace kr::custom_coa
