// The store coupons as the intake weighs them.
#include "woo/coupons.h"

#include "db/db.h"
#include "stores/stores.h"
#include "stores/woo.h"

namespace kr::woo {

// Answers in one read-only pass: a personal code ends it at once, then the links held by the
// stores in use are compared with the current store's id.
bool code_counts_here(db::Connection& conn, std::string_view code) {
  if (stores::personal_code(conn, code)) return false;
  const auto in_use = stores::store_ids(conn);
  std::vector<Value> ids(in_use.begin(), in_use.end());
  // Values follow the order of the question marks: the code, then one per store, so stores 3 and 7
  // make three.
  db::Params params{Value(code)};
  params.insert(params.end(), ids.begin(), ids.end());
  const auto links = conn.execute("SELECT store_id FROM woo_coupon_map WHERE code = ? AND store_id IN (" +
                                      db::placeholders(ids.size()) + ")",
                                  params)
                         .fetchall();
  if (links.empty()) return true;
  const int64_t here = stores::_sid(conn);
  for (const auto& l : links)
    if (l[0].is_number() && l[0].as_int() == here) return true;
  return false;
}

}  // namespace kr::woo
