// The peptide purity a certificate reports: nine strategies, the most
// reliable first, the first that yields an answer wins. Every strategy but
// the first refuses a percentage printed as a specification ("≥ 98.0%").
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kr::coa {

// Lower-case texts that, between the start of a number's line (or the last
// "%" before it on that line) and the number, make it a specification. They
// are found anywhere, also inside longer words.
inline constexpr std::array<std::string_view, 9> SPEC_MARKERS = {">=",          "\u2265", ">",       "nmt", "not more",
                                                                 "report only", "min",    "minimum", "spec"};

struct Purity {
  double value = 0;  // percent
  double confidence = 0;
  std::string evidence;
};

// True when the number whose first digit is at byte offset `pos` of `text`
// is a specification rather than a measured result.
bool pct_is_spec(std::string_view text, size_t pos);

// The purity proposed from a certificate's text (lines already cut at 2000
// characters by the caller), or nullopt. Never throws on any text.
std::optional<Purity> extract_purity(std::string_view text);

}  // namespace kr::coa
