// Store-side changes flagged for a look.
#include "woo/news.h"

#include <cmath>
#include <set>

#include "core/clock.h"
#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "stores/notes.h"
#include "stores/woo.h"
#include "woo/payment.h"

namespace kr::woo {

namespace {

// Each refund record of a store order (anything else is skipped).
template <class F>
void each_refund(const Json& w, F&& f) {
  // A missing or null list counts as no refunds, so callers needn't check for one.
  const Json& refunds = field(w, "refunds");
  if (!refunds.is_array()) return;
  for (const auto& r : refunds)
    if (r.is_object()) f(r);
}

}  // namespace

double _store_refunded(const Json& w) {
  double sum = 0;
  // The sign is dropped per refund, before adding: -20 and 5 come to 25, not 15.
  each_refund(w, [&](const Json& r) { sum += std::fabs(_money(field(r, "total"))); });
  return num::round(sum, 2);
}

bool _flag(db::Connection& conn, const Json& woo_id, std::string_view text) {
  const Value id = Value::from_json(woo_id);
  const Value sid(stores::_sid(conn));
  const std::string note = conn.execute("SELECT attention FROM woo_orders WHERE woo_id = ? AND store_id = ?", {id, sid})
                               .scalar()
                               .text_or_empty();
  // note_with answers none when the note already holds the text, which spares the write and tells
  // the caller nothing was added.
  const std::optional<std::string> now = stores::note_with(note, text);
  if (!now) return false;
  conn.execute("UPDATE woo_orders SET attention = ? WHERE woo_id = ? AND store_id = ?", {Value(*now), id, sid});
  return true;
}

std::vector<std::string> _store_news(db::Connection& conn, const Json& w, const db::Row& row) {
  // Stays an empty object when the kept copy is missing or doesn't parse. Then no refund is known
  // from it, and the total isn't compared.
  Json kept = Json::object();
  if (const Value data = row["data"]; data.is_string() && !data.str().empty())
    if (auto parsed = json::parse(data.str()); parsed && parsed->is_object()) kept = std::move(*parsed);

  // Refunds already accounted for, from the kept copy and from those recorded here as sent to the
  // store. Both go through id_key, so an id held as a number in one place and as text in the other
  // can still meet.
  std::set<std::string> known;
  each_refund(kept, [&](const Json& r) { known.insert(id_key(field(r, "id"))); });
  for (const auto& r : conn.execute("SELECT woo_refund_id FROM woo_refund_push WHERE store_id = ? AND woo_id = ? "
                                    "AND woo_refund_id IS NOT NULL AND woo_refund_id <> ''",
                                    {Value(stores::_sid(conn)), Value::from_json(field(w, "id"))})
                           .fetchall())
    known.insert(id_key(r[0].to_json()));

  // Only refunds with an unknown id add up: if the store lists 20 and 5 and the 20 is known, the
  // line says $5.00.
  double fresh = 0;
  each_refund(w, [&](const Json& r) {
    if (!known.contains(id_key(field(r, "id")))) fresh += std::fabs(_money(field(r, "total")));
  });
  fresh = num::round(fresh, 2);

  std::vector<std::string> lines;
  const std::string today = clock::today();
  if (fresh >= 0.01)
    lines.push_back("Refunded " + _usd(fresh) + " in the store on " + today + ": record it here with Refund");
  if (const Json& was = field(kept, "total"); !was.is_null()) {
    const double before = _money(was), now = _money(field(w, "total"));
    // Half a cent of slack keeps floating-point noise from being reported as a changed total.
    if (std::fabs(now - before) >= 0.005)
      lines.push_back("Total changed in the store on " + today + ", from " + _usd(before) + " to " + _usd(now) +
                      ": check the order");
  }
  std::vector<std::string> added;
  for (auto& line : lines)
    if (_flag(conn, field(w, "id"), line)) added.push_back(std::move(line));
  return added;
}

// For example, 1234.5 gives "$1,234.50" and -3.5 gives "$-3.50".
std::string _usd(double v) { return "$" + num::fixed_grouped(v, 2); }

}  // namespace kr::woo
