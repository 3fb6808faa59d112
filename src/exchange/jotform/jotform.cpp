/*
 * Reads a submission's id and source; one without a source shows as JotForm and isn't EZFormz.
 */
#include "exchange/jotform/jotform.h"

#include "exchange/forms/picks.h"

namespace kr::jotform {

std::string bare_sid(std::string_view sid) {
  // Only the first colon splits, so "a:b:c" gives "b:c".
  const size_t colon = sid.find(':');
  return std::string(colon == std::string_view::npos ? sid : sid.substr(colon + 1));
}

bool is_ezformz(const forms::Submission& s) { return s.source && *s.source == forms::EZ_SOURCE; }

std::string shown_source(const forms::Submission& s) {
  return forms::_shown(s.source && !s.source->empty() ? *s.source : std::string("JotForm"));
}

}  // namespace kr::jotform
