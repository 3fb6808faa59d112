// kr::woo, what one store check did: the record a check returns and the
// decision for each store order adds to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "woo/json.h"

namespace kr::woo {

struct CheckResult {
  std::vector<std::string> imported;   // orders here brought in
  std::vector<std::string> waiting;    // "#number" of store orders left waiting
  std::vector<std::string> paid;       // orders whose store payment was recorded
  std::vector<std::string> flagged;    // orders given a needs-a-look line
  std::vector<std::string> pushed;     // orders the store was told are shipped
  std::vector<std::string> refunds;    // orders whose refunds the store recorded
  std::vector<std::string> cancelled;  // orders cancelled in the store
  std::vector<std::string> stock;      // store products whose stock was set
  std::vector<std::string> prices;     // store products whose price changed
  std::vector<std::string> tracking;   // orders whose tracking came from the store
  std::vector<std::string> coupons;    // coupon codes changed
  int64_t customers = 0;
  std::optional<std::string> error;
  std::optional<bool> more;                 // stopped at the page limit
  std::optional<int64_t> history_tracking;  // past orders whose tracking was found

  static constexpr size_t LISTS = 11;
  using Lengths = std::array<size_t, LISTS>;
  // The length of every list, in the order above.
  Lengths lengths() const;
  // Cuts every list back to `was`, so nothing added since stays.
  void cut_to(const Lengths& was);

  // The record with its keys in this order: the lists, customers, error
  // (null when none), then more and history_tracking only when set.
  Json to_json() const;
  // Adds a later store's result: each list after this one's, customers
  // summed; the rest stays as this one has it.
  void join(const CheckResult& later);

 private:
  std::array<std::vector<std::string>*, LISTS> lists();
};

}  // namespace kr::woo
