// The sales people's records and the money modes.
#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "sales/internal/helpers.h"
#include "sales/sales.h"

namespace kr::sales {

namespace {

// Empty or false is stored as nothing; anything else as it came.
Value or_null(const std::string& s) { return s.empty() ? Value() : Value(s); }
// Anything that isn't truthy is stored as null, so a zero id can't be kept through this overload.
Value or_null(const Value& v) { return v.truthy() ? v : Value(); }

}  // namespace

// The order here is the order in which the choices reach the pages. The list is built on the first
// call and lives until the program ends, so callers may keep the reference.
const std::vector<std::pair<std::string, std::string>>& MODES() {
  static const std::vector<std::pair<std::string, std::string>> modes{
      {"commission", "Your sale, they earn commission"},
      {"consign", "They owe you as they sell"},
      {"upfront", "They pay you up front"},
  };
  return modes;
}

// Derived from MODES, so the two can't drift apart. add_person and save_settings use its keys to
// decide whether a mode is known.
const Map& MODE_NAMES() {
  static const Map names = [] {
    Map m;
    for (const auto& [k, v] : MODES()) m.set(k, Value(v));
    return m;
  }();
  return names;
}

// Written out by hand, unlike MODE_NAMES: a mode added to MODES needs its sentence here too, or
// my_home finds none for it.
const Map& MY_MODE_NAMES() {
  static const Map names{{"commission", Value("You earn commission on what you sell")},
                         {"consign", Value("You pay as you sell")},
                         {"upfront", Value("You pay up front for your stock")}};
  return names;
}

// An exact match, so an empty or unknown mode is simply not movable.
bool movable_mode(std::string_view mode) {
  return std::find(std::begin(MOVABLE_MODES), std::end(MOVABLE_MODES), mode) != std::end(MOVABLE_MODES);
}

bool priced_mode(std::string_view mode) {
  return std::find(std::begin(PRICED_MODES), std::end(PRICED_MODES), mode) != std::end(PRICED_MODES);
}

bool movable_status(std::string_view status) {
  return std::find(std::begin(MOVABLE_STATUSES), std::end(MOVABLE_STATUSES), status) != std::end(MOVABLE_STATUSES);
}

std::string _now() { return clock::now_iso(); }

// Only reads the number and doesn't judge it: "inf", -2 and 2.5 all get past this step. Callers
// apply whole_count or their own limits afterwards.
std::optional<double> read_count(const Value& v) {
  if (v.is_number()) return v.as_real();
  if (!v.is_string()) return std::nullopt;
  return num::parse_float(v.str());
}

// Accepts 1, 2, 3 and so on; refuses 0, 2.5, NaN and infinity. The finite test matters because
// infinity would pass the other two.
bool whole_count(double n) { return std::isfinite(n) && n >= 1 && n == std::floor(n); }

std::string g(double n) { return num::general(n); }

Value stripped_or_none(const std::string& s) {
  std::string t = text::strip(s);
  return t.empty() ? Value() : Value(std::move(t));
}

// Parsing comes first because comparing text gives calendar order only for well-formed YYYY-MM-DD
// days. Today itself is accepted.
bool strict_past_day(const std::string& day) { return clock::parse_day(day).has_value() && day <= clock::today(); }

// Folds ASCII letters only, so "c-012" and "C-012" are the same id while accented letters stay
// distinct.
bool same_id(const std::string& a, const std::string& b) { return text::ascii_lower(a) == text::ascii_lower(b); }

std::optional<Map> person(db::Connection& conn, int64_t person_id) {
  auto row = conn.execute("SELECT * FROM sales_people WHERE id = ?", {Value(person_id)}).fetchone();
  if (!row) return std::nullopt;
  return std::move(*row).to_map();
}

// Adds the person as active and, when they are on commission, sets up their terms in the same
// call.
int64_t add_person(db::Connection& conn, const NewPerson& p) {
  const std::string name = text::strip(p.name);
  if (name.empty()) throw MoveError("Type the sales person's name.");
  // A new person has no earlier mode to fall back on, so an unknown one is refused here, where
  // save_settings would keep the old one.
  if (!MODE_NAMES().contains(p.money_mode)) throw MoveError("Choose how the money works for this person.");
  auto cur = conn.execute(
      "INSERT INTO sales_people (name, email, phone, money_mode, price_list_id, notes, active, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, 1, ?)",
      {Value(name), or_null(p.email), or_null(p.phone), Value(p.money_mode), or_null(p.price_list_id), or_null(p.notes),
       Value(_now())});
  const int64_t id = cur.lastrowid();
  // Its refusal comes after the insert: the caller's rollback removes the person.
  if (p.money_mode == "commission") set_commission(conn, id, p.commission_type, p.commission_value, p.rep_pays);
  return id;
}

// People who aren't on commission can always make own sales. Those on commission can once they own
// a lot they hold, or if they already have an own sale, so earlier sales stay reachable after the
// stock or the mode changes.
bool own_sales_on(db::Connection& conn, const std::optional<Map>& p) {
  if (!p) return false;
  if (p->get("money_mode").text_or_empty() != "commission") return true;
  const Value id = p->get("id");
  return conn
      .execute(
          "SELECT EXISTS (SELECT 1 FROM lots WHERE holder = ? AND owned_by_holder = 1) "
          "OR EXISTS (SELECT 1 FROM own_sales WHERE sales_person_id = ?)",
          {id, id})
      .scalar()
      .truthy();
}

// Open means Pending with no ship date, whether that is null or empty text. save_settings refuses
// to leave commission while this list isn't empty, and shows its ids in this order.
std::vector<std::string> open_commission_orders(db::Connection& conn, int64_t person_id) {
  std::vector<std::string> ids;
  for (const auto& r : conn.execute("SELECT order_id FROM orders WHERE sales_person_id = ? AND status = 'Pending' "
                                    "AND COALESCE(ship_date, '') = '' ORDER BY order_id",
                                    {Value(person_id)})
                           .fetchall())
    ids.push_back(r[0].text_or_empty());
  return ids;
}

}  // namespace kr::sales
