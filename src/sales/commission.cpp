// A sales person's commission terms on their own code, and the store they
// work for.
#include <algorithm>
#include <cmath>

#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "sales/internal/helpers.h"
#include "sales/sales.h"
#include "stores/stores.h"

namespace kr::sales {

namespace {

bool code_exists(db::Connection& conn, const std::string& code) {
  // promo_codes.code is NOCASE: "rep-7" takes the name "REP-7".
  return conn.execute("SELECT 1 FROM promo_codes WHERE code = ?", {Value(code)}).fetchone().has_value();
}

}  // namespace

// Makes sure the person has an affiliate and a code of their own, writes the terms onto that code,
// and last links both to the person. It can be called again to change the terms: the affiliate
// stored on the person is reused, and the code too while it is still theirs.
void set_commission(db::Connection& conn, int64_t person_id, const std::string& commission_type, double value,
                    bool rep_pays) {
  auto p = person(conn, person_id);
  if (!p) throw MoveError("There's no such sales person.");
  // Any text other than "per_vial" counts as a percentage, an empty one included.
  const std::string type = commission_type == "per_vial" ? "per_vial" : "percent";
  // A value that isn't a finite number is no commission at all: infinity
  // would otherwise pass as a per-vial amount and be stored.
  value = std::isfinite(value) ? std::max(0.0, value) : 0.0;
  // Negative values were already raised to 0, so only the upper end is left to refuse: -5 is
  // stored as 0 and 150 is refused. A per-vial amount has no upper limit.
  if (type == "percent" && value > 100) throw MoveError("Commission must be between 0 and 100%.");
  const std::string name = p->get("name").text_or_empty();

  std::string affiliate = p->get("affiliate_id").text_or_empty();
  // A first call creates the affiliate; its id is saved on the person at the end, so later calls
  // find it and skip this.
  if (affiliate.empty()) {
    affiliate = db::next_id(conn, "affiliates", "affiliate_id", "A-", 3);
    conn.execute(
        "INSERT INTO affiliates (affiliate_id, name, email, phone, status, notes) VALUES (?, ?, ?, ?, 'Active', ?)",
        {Value(affiliate), Value(name), p->get("email"), p->get("phone"),
         Value("Sales person (their sign-in sells their own stock)")});
  }

  // Their own code stays theirs, also when it was deleted (it comes back
  // under the same name); a code of that name now someone else's (or no
  // one's) sends them to a new name.
  std::string code = p->get("promo_code").text_or_empty();
  if (!code.empty()) {
    // No row means the code was deleted; it is then kept here, and the INSERT below creates it
    // again.
    auto owner = conn.execute("SELECT affiliate_id FROM promo_codes WHERE code = ?", {Value(code)}).fetchone();
    if (owner && !same_id((*owner)[0].text_or_empty(), affiliate)) code.clear();
  }
  if (code.empty()) {
    const std::string base = "REP-" + std::to_string(person_id);
    code = base;
    // For person 7 the names tried are "REP-7", "REP-7-2", "REP-7-3" and so on until one is free.
    for (int n = 2; code_exists(conn, code); ++n) code = base + "-" + std::to_string(n);
  }
  // Only the column of the chosen type carries the value: 10 percent gives 10 and NULL, 2.5 per
  // vial gives 0 and 2.5. Changing the type therefore clears the old amount.
  const Value pct(type == "percent" ? value : 0.0);
  const Value per_vial = type == "per_vial" ? Value(value) : Value();
  const Value pays(int64_t{rep_pays ? 1 : 0});
  // A code that exists at this point is the person's own, since the loop above stops only at a
  // free name. The update switches it on again and leaves its discount and notes alone.
  if (code_exists(conn, code)) {
    conn.execute(
        "UPDATE promo_codes SET affiliate_id = ?, commission_type = ?, commission_pct = ?, commission_per_vial = ?, "
        "rep_pays_discount = ?, active = 1 WHERE code = ?",
        {Value(affiliate), Value(type), pct, per_vial, pays, Value(code)});
  } else {
    // A new code gives the customer no discount; it only carries the commission.
    conn.execute(
        "INSERT INTO promo_codes (code, affiliate_id, discount_type, discount_value, commission_type, commission_pct, "
        "commission_per_vial, rep_pays_discount, active, notes) VALUES (?, ?, 'none', 0, ?, ?, ?, ?, 1, ?)",
        {Value(code), Value(affiliate), Value(type), pct, per_vial, pays,
         Value(name + "'s own code: on every order they make")});
  }
  // Both are written each time because either may have been newly made above.
  conn.execute("UPDATE sales_people SET affiliate_id = ?, promo_code = ? WHERE id = ?",
               {Value(affiliate), Value(code), Value(person_id)});
}

// Accepts the id as a whole number, a real without a fraction or text: 3, 3.0 and "3" all mean
// store 3, while 3.5 and null mean no store. Returns what was stored, with nullopt for none.
std::optional<int64_t> set_store(db::Connection& conn, int64_t person_id, const Value& store_id) {
  std::optional<int64_t> sid;
  if (store_id.is_int())
    sid = store_id.as_int();
  else if (store_id.is_real() && store_id.as_real() == std::floor(store_id.as_real()) &&
           std::isfinite(store_id.as_real()))
    sid = static_cast<int64_t>(store_id.as_real());
  else if (store_id.is_string())
    sid = num::parse_int(store_id.str());
  // An unknown or inactive store isn't refused: it counts as none, and the person's store is
  // cleared.
  if (sid && !conn.execute("SELECT 1 FROM woo_stores WHERE id = ? AND active = 1", {Value(*sid)}).fetchone())
    sid.reset();
  if (sid) {
    auto p = person(conn, person_id);
    const Value now = p ? p->get("store_id") : Value();
    // Choosing the store they already have skips the stock check, and so does clearing it.
    if (!(now.is_int() && now.as_int() == *sid)) {
      std::vector<std::string> ids;
      // Only lots still in hand that are tied to a different store stand in the way; lots without
      // a store don't. The limit keeps the message to four lot ids at most.
      for (const auto& r : conn.execute("SELECT lot_id FROM v_lot WHERE holder = ? AND vials_on_hand > 0 "
                                        "AND store_id IS NOT NULL AND store_id <> ? ORDER BY lot_id LIMIT 4",
                                        {Value(person_id), Value(*sid)}))
        ids.push_back(r[0].text_or_empty());
      if (!ids.empty())
        throw MoveError("they hold stock sold under another store (" + text::join(ids, ", ") +
                        "). Move it back first, then choose " + stores::store_name(conn, *sid) + ".");
    }
  }
  conn.execute("UPDATE sales_people SET store_id = ? WHERE id = ?", {sid ? Value(*sid) : Value(), Value(person_id)});
  return sid;
}

}  // namespace kr::sales
