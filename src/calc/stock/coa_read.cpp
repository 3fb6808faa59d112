/*
 * Works in layers: coa_number settles what the commas in one number mean, coa_value uses it for a
 * single certificate field, and masses cuts a cell listing several vials into number texts and
 * sends each through it. The last two pass down an expected mass where they have one, so a
 * doubtful comma is settled by size. The thousands shape is one shared pattern, so scanning a cell
 * and reading a number agree on it.
 */
#include "calc/stock/coa_read.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/num.h"
#include "core/re.h"
#include "core/text.h"
#include "db/db.h"
#include "vocab/vocab.h"

namespace kr::calc {

// Its groups must stay non-capturing: masses puts this text inside its own pattern and reads group
// 1 as the number and group 2 as the unit.
const char* const _GROUPED = R"([1-9]\d{0,2}(?:,\d{3})+(?:\.\d+)?)";

namespace {

const re::Pattern& grouped_re() {
  static const re::Pattern p(_GROUPED);
  return p;
}

std::string as_text(const Value& v) { return v.is_none() || !v.truthy() ? std::string() : v.str(); }

size_t count(const std::string& s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

std::string comma_to_point(std::string s) {
  std::replace(s.begin(), s.end(), ',', '.');
  return s;
}

}  // namespace

std::optional<double> coa_number(const Value& text, bool decimal_comma, std::optional<double> near) {
  const std::string s = text::strip(as_text(text));
  const bool one_comma = count(s, ',') == 1 && count(s, '.') == 0;
  if (grouped_re().fullmatch(s)) {
    std::string plain = s;
    plain.erase(std::remove(plain.begin(), plain.end(), ','), plain.end());
    auto grouped = num::parse_number(plain);
    if (one_comma && grouped) {
      auto dec = num::parse_number(comma_to_point(s));
      // Logs compare by ratio, not by difference. "5,125" near 5 is 1.025 times off as 5.125 but
      // 1025 times off as 5125, so 5.125 wins; near 5000 it reads as 5125. Both readings are above
      // zero because the shape starts with 1 to 9.
      if (dec && (decimal_comma ||
                  (near && *near > 0 && std::fabs(std::log(*dec / *near)) < std::fabs(std::log(*grouped / *near)))))
        return dec;
    }
    return grouped;
  }
  // Reached when the comma cannot group thousands: "99,49" has two digits after it and "0,125"
  // starts with 0, so they give 99.49 and 0.125.
  if (one_comma) return num::parse_number(comma_to_point(s));
  return num::parse_number(s);
}

Value coa_value(const std::string& kind, const Value& raw, const std::string& key, std::optional<double> strength) {
  if (raw.is_none()) return Value();
  const std::string s = text::strip(raw.str());
  if (s.empty()) return Value();
  if (kind == "number") {
    static const re::Pattern unit(R"((?i)\s*(%|mg)\s*$)");
    auto n = coa_number(Value(unit.sub("", s)), key == "purity_pct",
                        key == "tested_mg" ? strength : std::optional<double>());
    if (!n) return Value();
    if (key == "purity_pct" && !(*n > 0 && *n <= 100)) return Value();
    return Value(*n);
  }
  if (kind == "result") {
    const std::string want = text::lower(s);
    // Returns the vocabulary's own spelling rather than the typed one, so stored results can be
    // compared exactly.
    for (const auto& r : vocab::COA_RESULTS)
      if (text::lower(r) == want) return Value(r);
    return Value();
  }
  return Value(s);
}

// A missing or zero figure is no kit. The limit itself is not one either: with a 10 mg label, 30
// gives false and 31 gives true.
bool kit_total(std::optional<double> mg, std::optional<double> strength) {
  return mg && strength && *mg != 0 && *strength != 0 && *mg > 3 * *strength;
}

std::vector<double> masses(const Value& text, std::optional<double> near) {
  static const re::Pattern labels(R"((?i)\b(?:vial|sample|cap|#)\s*#?\s*\d+\s*[:=\-)]?)");
  static const re::Pattern tolerances(R"(±\s*\d+(?:[.,]\d+)?)");
  static const re::Pattern counts(R"((?i)\b\d+\s*[x×]\s+)");
  static const re::Pattern percents(R"(\d+(?:[.,]\d+)?\s*%)");
  static const re::Pattern parts(R"([;\n]|,\s+)");
  // A number starts where no digit, point or comma stands before it and is
  // taken whole (no giving back digits to find a match); after optional
  // spaces comes a mass unit or something that is not a letter.
  static const re::Pattern number(
      std::string(R"((?<![\d.,])((?>)") + _GROUPED + R"((?!\d)|\d+(?:[.,]\d+)?))\s*+(?:(mg|mcg|µg|ug)\b|(?![^\W\d_])))",
      re::IGNORECASE);

  std::string s = text.text_or_empty();
  // Labels and counts hold digits that would otherwise be read as masses: "Vial 1: 10.2 mg" must
  // give 10.2 alone, and "3 x 10 mg" gives one 10, not three.
  s = labels.sub(" ", s);
  s = tolerances.sub(" ", s);
  s = counts.sub(" ", s);
  s = percents.sub(" ", s);

  std::vector<std::pair<std::string, std::string>> found;  // number text, unit
  for (const auto& part : parts.split(s)) {
    if (!part) continue;
    for (const auto& m : number.finditer(*part)) found.emplace_back(m.group(1), text::lower(m.group(2)));
  }
  std::set<std::string> units;
  for (const auto& [n, u] : found)
    if (!u.empty()) units.insert(u);
  const bool bare_in_micro = !units.empty() && !units.count("mg");

  std::vector<double> out;
  for (const auto& [n, u] : found) {
    bool micro = u.empty() ? bare_in_micro : u != "mg";
    std::optional<double> hint = near;
    // The hint is in mg, so it is scaled to the number's unit first: with 5 mg expected, "5,125
    // mcg" is compared with 5000, reads as 5125 and is kept as 5.125 mg.
    if (near && micro) hint = *near * 1000;
    auto v = coa_number(Value(n), false, hint);
    if (!v) continue;
    double mg = micro ? *v / 1000 : *v;
    if (mg > 0 && mg < 100000) out.push_back(mg);
  }
  return out;
}

}  // namespace kr::calc
