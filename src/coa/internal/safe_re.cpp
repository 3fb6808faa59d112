#include "coa/internal/safe_re.h"

namespace kr::coa::internal {

// kr::re itself counts a match that reaches its limit as no match (and logs
// it once per pattern); these keep the readers' one spelling of a match.
size_t gave_up() { return re::limits_reached(); }

std::optional<re::Match> search(const re::Pattern& p, std::string_view s, size_t pos) { return p.search(s, pos); }
std::optional<re::Match> match(const re::Pattern& p, std::string_view s) { return p.match(s); }
std::optional<re::Match> fullmatch(const re::Pattern& p, std::string_view s) { return p.fullmatch(s); }
std::vector<re::Match> finditer(const re::Pattern& p, std::string_view s) { return p.finditer(s); }

}  // namespace kr::coa::internal
