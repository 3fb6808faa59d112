/*
 * Prepares the values around blocking a customer: the fields a block writes, the text of cleared
 * ids, and lookalike hits filtered or reshaped for the pages. These functions work on what they
 * are passed and leave saving to the caller.
 */
#include "customers/blocking.h"

#include "core/clock.h"
#include "core/text.h"

namespace kr::customers {

Map& _without_block_fields(Map& data) {
  for (const char* k : {"blocked_reason", "blocked_at", "blocked_by", "blocked_cleared"}) data.erase(k);
  return data;
}

Map _block_stamp(const std::optional<std::string>& reason, const access::Viewer& viewer) {
  // Trimming comes before cutting, so leading blanks don't use up the limit, and a reason of
  // blanks alone gets the default text.
  std::string why = text::cut(text::strip(reason.value_or("")), REASON_MAX);
  if (why.empty()) why = NO_REASON;
  std::string by = "Owner";
  if (auto name = viewer.recorded_name(); name && !name->empty()) by = *name;
  return Map{{"status", Value("Blocked")},
             {"blocked_reason", Value(why)},
             {"blocked_at", Value(clock::today())},
             {"blocked_by", Value(by)}};
}

// The order is kept as it came, with no sorting here, so hits come out surest first when they were
// passed that way.
std::vector<calc::BlockedMatch> serious(const std::vector<calc::BlockedMatch>& hits) {
  std::vector<calc::BlockedMatch> out;
  for (const auto& h : hits)
    if (h.level != "weak") out.push_back(h);
  return out;
}

// The set is already sorted and free of duplicates, so equal sets give equal text. The order is by
// character, not number: "", "C-2" and "C-10" give "C-10,C-2".
std::string cleared_text(const std::set<std::string>& ids) {
  std::vector<std::string> v;
  for (const auto& id : ids)
    if (!id.empty()) v.push_back(id);
  return text::join(v, ",");
}

List hits_value(const std::vector<calc::BlockedMatch>& hits) {
  List out;
  for (const auto& h : hits) {
    List reasons;
    for (const auto& r : h.reasons) reasons.push_back(Value(r));
    out.push_back(Value(
        Map{{"customer", h.customer.to_value()}, {"reasons", Value(std::move(reasons))}, {"level", Value(h.level)}}));
  }
  return out;
}

}  // namespace kr::customers
