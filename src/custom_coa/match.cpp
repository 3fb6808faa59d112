/*
 * Ranks waiting custom COA lines against a file's name and text: _words cuts both sides into word
 * sets, and suggest adds points per field by overlap, then returns the highest scores first.
 */
#include "custom_coa/match.h"

#include <algorithm>

#include "core/text.h"
#include "custom_coa/custom_coa.h"

namespace kr::custom_coa {

std::set<std::string> _words(std::string_view text) {
  std::set<std::string> out;
  std::string run;
  auto flush = [&] {
    // Runs under three bytes are dropped: "COA-12 Acme" gives "coa" and "acme".
    if (run.size() >= 3) out.insert(run);
    run.clear();
  };
  // Lower-cased as a whole first: a few other letters become ASCII ones
  // (the Kelvin sign is a k).
  for (const char ch : text::lower(text)) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      run.push_back(static_cast<char>(c));
    else
      flush();
  }
  // A run that reaches the end of the text has no separator to flush it.
  flush();
  return out;
}

std::vector<Hit> suggest(db::Connection& conn, std::string_view filename, std::string_view file_text, size_t limit) {
  std::set<std::string> words = _words(filename);
  for (auto& w : _words(file_text)) words.insert(w);
  static const std::pair<const char*, int> FIELDS[] = {
      {"coa_client", 3}, {"coa_batch", 4}, {"customer_name", 2}, {"order_id", 4}};
  std::vector<Hit> hits;
  for (auto& line : waiting_lines(conn)) {
    int score = 0;
    for (const auto& [field, weight] : FIELDS) {
      const auto own = _words(line.get(field).text_or_empty());
      // Without this, an empty set would count as fully matched (0 == 0) and score; order id 57
      // yields no words.
      if (own.empty()) continue;
      const auto shared = std::count_if(own.begin(), own.end(), [&](const auto& w) { return words.contains(w); });
      // For batch "AB12 lot7" (weight 4), both words found add 8, one adds 4.
      if (shared == static_cast<long>(own.size()))
        score += 2 * weight;
      else if (shared > 0)
        score += weight;
    }
    if (score > 0) hits.push_back({score, std::move(line)});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    const std::string da = a.line.get("order_date").text_or_empty(), db_ = b.line.get("order_date").text_or_empty();
    // On equal scores, undated lines come first, then dates in text order.
    if (da.empty() != db_.empty()) return da.empty();
    return da < db_;
  });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace kr::custom_coa
