// Matching that treats PCRE2 giving up (its match limit) as no match: a
// certificate line built to make a pattern backtrack must not end the read.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/re.h"

namespace kr::coa::internal {

std::optional<re::Match> search(const re::Pattern& p, std::string_view s, size_t pos = 0);
std::optional<re::Match> match(const re::Pattern& p, std::string_view s);
std::optional<re::Match> fullmatch(const re::Pattern& p, std::string_view s);
std::vector<re::Match> finditer(const re::Pattern& p, std::string_view s);

// How many matches PCRE2 has given up on in this process (for the
// benchmarks' check that none reaches the limit).
size_t gave_up();

// The pattern compiled once per (text, flags) for the life of the process.
inline const re::Pattern& pat(std::string_view text, unsigned flags = re::NONE) { return re::compiled(text, flags); }

}  // namespace kr::coa::internal
