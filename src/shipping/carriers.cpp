/*
 * Cleans tracking numbers, decides the carrier and builds the tracking link. tracking_url ties the
 * rest together: it cleans the number, takes the carrier from its written name or, when that is
 * blank, from the number's shape, and then looks for the resulting name in the URL table. That
 * lookup is an exact match, so the spellings returned by carrier_name and guess_carrier must stay
 * the same as the table's.
 */
#include "shipping/carriers.h"

#include "core/text.h"

namespace kr::shipping {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return c >= 'A' && c <= 'Z'; }

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!digit(c)) return false;
  return true;
}

bool starts(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// A letter, digit or underscore of any script, as a regular expression's \w.
bool word_char(char32_t c) { return c == U'_' || text::is_alnum(c); }

// "ups" standing as a word of its own in the lower-case text.
bool has_word_ups(std::string_view low) {
  // Tries the occurrences in turn, since an earlier one may sit inside a longer word: in "groups
  // ups" the first is rejected for the o before it and the second is accepted.
  for (size_t at = low.find("ups"); at != std::string_view::npos; at = low.find("ups", at + 1)) {
    bool before = false;
    if (at > 0) {
      // Steps back over UTF-8 continuation bytes to the start of the previous character, so an
      // accented letter before "ups" is decoded whole and counts as part of the word.
      size_t i = at - 1;
      while (i > 0 && (static_cast<unsigned char>(low[i]) & 0xC0) == 0x80) --i;
      size_t j = i;
      before = word_char(text::next_cp(low, j));
    }
    bool after = false;
    if (at + 3 < low.size()) {
      size_t j = at + 3;
      after = word_char(text::next_cp(low, j));
    }
    if (!before && !after) return true;
  }
  return false;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& CARRIER_TRACK_URLS() {
  static const std::vector<std::pair<std::string, std::string>> t{
      {"USPS", "https://tools.usps.com/go/TrackConfirmAction?tLabels={}"},
      {"UPS", "https://www.ups.com/track?tracknum={}"},
      {"FedEx", "https://www.fedex.com/fedextrack/?trknbr={}"},
      {"DHL", "https://www.dhl.com/us-en/home/tracking/tracking-express.html?submit=1&tracking-id={}"},
  };
  return t;
}

std::string clean_tracking(const Value& number) {
  if (number.is_none()) return "";
  const std::string s = number.str();
  std::string kept;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t cp = text::next_cp(s, i);
    if (cp == U'-' || text::is_space(cp)) continue;
    kept.append(s, start, i - start);
  }
  return text::upper(kept);
}

std::optional<std::string> guess_carrier(const Value& number) {
  const std::string n = clean_tracking(number);
  if (n.empty()) return std::nullopt;
  if (n.size() == 18 && starts(n, "1Z")) {
    bool ok = true;
    for (size_t i = 2; i < n.size(); ++i) ok = ok && (digit(n[i]) || letter(n[i]));
    if (ok) return "UPS";
  }
  if (n.size() == 13 && letter(n[0]) && letter(n[1]) && all_digits(std::string_view(n).substr(2, 9)) &&
      n.substr(11) == "US")
    return "USPS";
  // Only digits pass this point, so the remaining tests look at length and leading digits alone.
  if (!all_digits(n)) return std::nullopt;
  const size_t len = n.size();
  if (starts(n, "420") && (len == 30 || len == 34)) return "USPS";
  // The second digit must be 1 to 5, so a 22-digit number starting 96 passes by here and reaches
  // the FedEx test below.
  if ((len == 20 || len == 22 || len == 26) && n[0] == '9' && n[1] >= '1' && n[1] <= '5') return "USPS";
  if (len == 20 && starts(n, "70")) return "USPS";
  if (len == 22 && starts(n, "96")) return "FedEx";
  if (len == 12 || len == 15) return "FedEx";
  if (len == 10) return "DHL";
  return std::nullopt;
}

std::optional<std::string> carrier_name(const Value& carrier) {
  const std::string written = text::strip(carrier.text_or_empty());
  if (written.empty()) return std::nullopt;
  const std::string low = text::lower(written);
  auto has = [&low](std::string_view part) { return low.find(part) != std::string::npos; };
  // The order of these tests decides when a text names two carriers: "UPS or USPS" gives USPS.
  if (has("usps") || has("postal")) return "USPS";
  if (has("fedex") || has("federal express")) return "FedEx";
  if (has("dhl")) return "DHL";
  if (has_word_ups(low) || has("united parcel")) return "UPS";
  return written;
}

std::optional<std::string> tracking_url(const Value& carrier, const Value& number) {
  const std::string n = clean_tracking(number);
  if (n.empty()) return std::nullopt;
  std::optional<std::string> name = carrier_name(carrier);
  if (!name) name = guess_carrier(Value(n));
  if (!name) return std::nullopt;
  for (const auto& [known, page] : CARRIER_TRACK_URLS()) {
    if (known != *name) continue;
    const size_t slot = page.find("{}");
    // Skips the two characters of the {}, which each page in the table must contain.
    return page.substr(0, slot) + text::url_quote(n, "/") + page.substr(slot + 2);
  }
  return std::nullopt;
}

}  // namespace kr::shipping
