/*
 * Treats the lists of a check's result as one array, so that measuring, cutting, writing out and
 * joining share the same loop. lists() sets the order, and NAMES gives each place its JSON key.
 * Lengths taken before some work let cut_to() drop what was added since.
 */
#include "woo/result.h"

namespace kr::woo {

namespace {
// Paired with lists() by place: a list added or moved must change in both.
constexpr std::array<const char*, CheckResult::LISTS> NAMES{"imported", "waiting",  "paid",      "flagged",
                                                            "pushed",   "refunds",  "cancelled", "stock",
                                                            "prices",   "tracking", "coupons"};
}

std::array<std::vector<std::string>*, CheckResult::LISTS> CheckResult::lists() {
  return {&imported, &waiting, &paid, &flagged, &pushed, &refunds, &cancelled, &stock, &prices, &tracking, &coupons};
}

CheckResult::Lengths CheckResult::lengths() const {
  Lengths out{};
  auto all = const_cast<CheckResult*>(this)->lists();
  for (size_t i = 0; i < LISTS; ++i) out[i] = all[i]->size();
  return out;
}

// Only shortens: 5 entries cut to 3 lose the last two, while a shorter list stays. The counts and
// the error are not touched.
void CheckResult::cut_to(const Lengths& was) {
  auto all = lists();
  for (size_t i = 0; i < LISTS; ++i)
    if (all[i]->size() > was[i]) all[i]->resize(was[i]);
}

Json CheckResult::to_json() const {
  Json j = Json::object();
  auto all = const_cast<CheckResult*>(this)->lists();
  for (size_t i = 0; i < LISTS; ++i) j[NAMES[i]] = *all[i];
  j["customers"] = customers;
  j["error"] = error ? Json(*error) : Json();
  if (more) j["more"] = *more;
  if (history_tracking) j["history_tracking"] = *history_tracking;
  return j;
}

void CheckResult::join(const CheckResult& later) {
  auto mine = lists();
  auto theirs = const_cast<CheckResult&>(later).lists();
  for (size_t i = 0; i < LISTS; ++i) mine[i]->insert(mine[i]->end(), theirs[i]->begin(), theirs[i]->end());
  customers += later.customers;
  // history_tracking is a whole number too: summed when either has it.
  if (later.history_tracking) history_tracking = history_tracking.value_or(0) + *later.history_tracking;
}

}  // namespace kr::woo
