// Lots for a line of a store or form order.
#include "woo/allocate.h"

#include "calc/stock/lot_vocab.h"
#include "calc/stock/pick.h"
#include "core/text.h"
#include "stores/current.h"

namespace kr::woo {

// With one store or none the result is empty, and _allocate then falls back to
// stores::current_raw().
std::optional<int64_t> forms_scope(db::Connection& conn) {
  if (stores::store_ids(conn).size() > 1) return calc::ANY_STORE;
  return std::nullopt;
}

Allocation _allocate(db::Connection& conn, std::string_view sku, double qty, const std::optional<std::string>& first,
                     std::optional<int64_t> store) {
  const std::string method = calc::lot_pick(conn);
  if (method == "manual") return {{std::nullopt, qty}};
  calc::PickQuery q;
  q.sku = std::string(sku);
  q.method = method;
  q.store = store ? store : stores::current_raw();
  q.columns = "lot_id, status, vials_available";
  const std::vector<calc::LotRecord> rows = calc::sellable_lots(conn, q);
  // A missing or non-numeric count reads as 0, which makes the lot unusable below.
  auto available = [](const calc::LotRecord& r) {
    const Value v = r.get("vials_available");
    return v.is_number() ? v.as_real() : 0.0;
  };
  auto usable = [&](const calc::LotRecord& r) { return available(r) > 0 && calc::picks_itself(r); };
  // These point into `rows`, which must stay alive and unchanged until the result is built.
  std::vector<const calc::LotRecord*> candidates;
  for (const auto& r : rows)
    if (usable(r)) candidates.push_back(&r);
  if (first) {
    const std::string wanted = text::lower(*first);
    auto same = [&](const calc::LotRecord& r) { return text::lower(r.get("lot_id").text_or_empty()) == wanted; };
    // The first usable row with the wanted id moves to the front, and other rows with that id are
    // dropped. Without such a row the order stays as it was.
    for (const auto& r : rows) {
      if (!same(r) || !usable(r)) continue;
      std::vector<const calc::LotRecord*> reordered{&r};
      for (const auto* c : candidates)
        if (!same(*c)) reordered.push_back(c);
      candidates = std::move(reordered);
      break;
    }
  }
  if (candidates.empty()) return {{std::nullopt, qty}};
  Allocation out;
  double left = qty;
  for (const auto* c : candidates) {
    if (left <= 0) break;
    const double take = std::min(left, available(*c));
    out.emplace_back(c->get("lot_id").text_or_empty(), take);
    left -= take;
  }
  // For 10 vials over lots holding 4 and 3, the pairs are 4 and 3, then the missing 3 makes the
  // last one 6. `out` can't be empty here: a quantity above 0 has taken from at least one
  // candidate.
  if (left > 0) out.back().second += left;
  return out;
}

}  // namespace kr::woo
