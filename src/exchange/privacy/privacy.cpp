#include "exchange/privacy/privacy.h"

#include <array>
#include <vector>

#include "core/text.h"

namespace kr::privacy {

namespace {

// The openings of the lines the form import and the EZFormz connection write
// on an EZFormz order: the source line, the seller's note, the unpaid note,
// the payment-proof note and the left-out contacts note. The shipping,
// discount and buyer's-note lines are shared with JotForm orders and stay.
constexpr std::array<std::string_view, 5> EZFORMZ_OPENINGS{"EZFormz: ", SELLER_NOTE, "Not paid yet on EZFormz",
                                                           "Payment proof is on EZFormz", FORM_CONTACTS_NOTE};

}  // namespace

bool is_ezformz_line(std::string_view line) {
  for (auto opening : EZFORMZ_OPENINGS)
    if (line.substr(0, opening.size()) == opening) return true;
  return false;
}

std::optional<std::string> customer_notes(std::string_view notes) {
  std::vector<std::string> kept;
  for (auto& line : text::splitlines(notes))
    if (!is_ezformz_line(line)) kept.push_back(line);
  std::string out = text::strip(text::join(kept, "\n"));
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace kr::privacy
