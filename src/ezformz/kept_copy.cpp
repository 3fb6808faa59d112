/*
 * Keeps EZFormz orders as rows of ezformz_orders and decides whether a fresh reading says the same
 * as its row. _unchanged chooses the test: the change stamp when the order carries one, otherwise
 * a comparison of the two JSON values through _same, _same_values and equal. _keep writes a full
 * row, inserting or updating, while _seen refreshes only what EZFormz may have changed. Both _seen
 * and _unchanged ask _removed first, so a scrubbed copy is stored scrubbed and compared with a
 * scrubbed reading.
 */
#include "ezformz/kept_copy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "exchange/ezforms/kinds.h"
#include "exchange/ezforms/readers.h"
#include "exchange/privacy/requests.h"
#include "ezformz/tally.h"
#include "vocab/vocab.h"

namespace kr::ezformz {

namespace {

// Entry i is the name of the Col whose value is i: col_name indexes this array by the enum, and
// col_named casts the index back. A column added or moved here must be added or moved in Col at
// the same place, or values would be written under another column's name.
constexpr std::array<const char*, 22> COLS = {
    "ez_id",           "form_id",   "state",      "order_id", "problem",       "attention", "data",
    "customer",        "ez_status", "total",      "created",  "updated_at",    "seen_at",   "imported_at",
    "history",         "note",      "push_error", "sent",     "tracking_sent", "paid_seen", "shipped_pushed_at",
    "cancel_pushed_at"};

// Returns a reference into `o`, so `o` must outlive the result. An absent key, a null and an `o`
// that isn't an object all read as null; the shared `none` is static so that its reference stays
// valid after the return.
const Json& member(const Json& o, const char* key) {
  static const Json none;
  if (!o.is_object()) return none;
  auto it = o.find(key);
  return it == o.end() ? none : *it;
}

Value or_null(const std::string& s) { return s.empty() ? Value() : Value(s); }

// Numbers compare by value as Python compares them: exactly, a bool as 0 or 1.
bool numbers_equal(const Json& a, const Json& b) {
  if (a.type() == b.type()) {  // the usual case, without conversions
    switch (a.type()) {
      case Json::value_t::number_integer:
        return *a.get_ptr<const Json::number_integer_t*>() == *b.get_ptr<const Json::number_integer_t*>();
      case Json::value_t::number_unsigned:
        return *a.get_ptr<const Json::number_unsigned_t*>() == *b.get_ptr<const Json::number_unsigned_t*>();
      case Json::value_t::number_float:
        return *a.get_ptr<const Json::number_float_t*>() == *b.get_ptr<const Json::number_float_t*>();
      case Json::value_t::boolean:
        return *a.get_ptr<const Json::boolean_t*>() == *b.get_ptr<const Json::boolean_t*>();
      default:
        break;
    }
  }
  // Unsigned is tested before integer because is_number_integer is true for unsigned values too.
  // In the other order a value above 2^63-1 would be read as an int64_t and come out negative.
  auto as_int = [](const Json& j, long double& out) {
    if (j.is_boolean()) return out = j.get<bool>() ? 1 : 0, true;
    if (j.is_number_unsigned()) return out = static_cast<long double>(j.get<uint64_t>()), true;
    if (j.is_number_integer()) return out = static_cast<long double>(j.get<int64_t>()), true;
    return false;
  };
  long double x = 0, y = 0;
  const bool xi = as_int(a, x), yi = as_int(b, y);
  if (xi && yi) {
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<uint64_t>() == b.get<uint64_t>();
    if (a.is_number_integer() && b.is_number_integer() && !a.is_number_unsigned() && !b.is_number_unsigned())
      return a.get<int64_t>() == b.get<int64_t>();
    return x == y;  // long double holds every 64-bit integer exactly
  }
  const double dx = xi ? static_cast<double>(x) : a.get<double>();
  const double dy = yi ? static_cast<double>(y) : b.get<double>();
  // The integer side is taken from its long double and not from the rounded dx or dy. As a double
  // 9007199254740993 rounds to 9007199254740992, and would then pass as equal to the real
  // 9007199254740992.0.
  if (xi != yi) {  // an integer against a real: equal only when the real is that very integer
    const long double real = xi ? dy : dx, whole = xi ? x : y;
    return real == whole;
  }
  return dx == dy;
}

bool is_num(const Json& j) { return j.is_number() || j.is_boolean(); }

// Members are looked for next to the last one found (so objects listing
// them in the same or the reverse order match in one step each), then
// through an index of the other side made when first needed: a hash table
// of positions, so two objects of n members compare in about n steps
// whatever their orders. Small objects are scanned instead.
constexpr size_t SCAN_MAX = 8;

uint64_t key_hash(std::string_view k) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : k) h = (h ^ c) * 1099511628211ull;
  return h;
}

// An open-addressing hash table from member name to position. A slot holds the position plus one,
// so 0 can mean empty. It keeps an iterator into the object instead of a copy, so the object must
// outlive it and stay unchanged.
class Positions {
 public:
  explicit Positions(const Json::object_t& o) : o_(o.begin()), n_(o.size()) {
    // The size is a power of two, so that `& mask_` can stand for a remainder, and at least twice
    // the member count: 9 members need 18 slots and get 32. At most half the slots are ever
    // filled, which guarantees the empty slot that ends the probing here and in find.
    size_t n = 16;
    while (n < 2 * o.size()) n *= 2;
    mask_ = n - 1;
    slots_.assign(n, 0);
    for (size_t i = 0; i < n_; ++i) {
      // On a collision the member moves on to the next free slot, wrapping at the end. find walks
      // the same path, so the two loops must step alike.
      size_t at = key_hash(o_[i].first) & mask_;
      while (slots_[at]) at = (at + 1) & mask_;
      slots_[at] = static_cast<uint32_t>(i + 1);
    }
  }
  // The position of `key`, or the number of members.
  size_t find(std::string_view key) const {
    // Different names can share a run of slots, so each candidate's name is compared in full. The
    // first empty slot proves the name absent.
    for (size_t at = key_hash(key) & mask_; slots_[at]; at = (at + 1) & mask_)
      if (o_[slots_[at] - 1].first == key) return slots_[at] - 1;
    return n_;
  }

 private:
  Json::object_t::const_iterator o_;
  size_t n_;
  size_t mask_ = 0;
  std::vector<uint32_t> slots_;
};

// Declared ahead because equal and objects_equal call each other, once per level of nesting.
bool equal(const Json& a, const Json& b, bool top);

// Looks up each member of `a` in `b` and counts the matches; the count then tells whether `b` has
// members that `a` lacks. `top` is true only for the outermost objects, so an updated_at further
// down is compared like any other member.
bool objects_equal(const Json& a, const Json& b, bool top) {
  const auto& a_members = a.get_ref<const Json::object_t&>();
  const auto& b_members = b.get_ref<const Json::object_t&>();
  const auto ao = a_members.begin(), bo = b_members.begin();
  const size_t na = a_members.size(), nb = b_members.size();
  // Only a top-level updated_at may stand on one side alone.
  if (top ? (na > nb + 1 || nb > na + 1) : na != nb) return false;
  std::optional<Positions> index;
  size_t last = nb, matched = 0;  // last: where the last member was found; none yet
  bool forward = true;
  for (size_t i = 0; i < na; ++i) {
    const std::string& key = ao[i].first;
    if (top && key == "updated_at") continue;
    size_t at = nb;
    // With `last` at 0, `last - 1` wraps to the largest size_t, and the `t < nb` test below
    // rejects it. For four members in reverse order, the first is tried at 0 and found at 3, the
    // second is tried at 4 and found at 2. That turns `forward` off, and the third is found at
    // once at 1.
    const size_t ahead = forward ? last + 1 : last - 1, behind = forward ? last - 1 : last + 1;
    const size_t tries[] = {last == nb ? i : ahead, last == nb ? nb - 1 - std::min(i, nb - 1) : behind};
    for (size_t t : tries)
      if (at == nb && t < nb && bo[t].first == key) at = t;
    if (at == nb) {
      if (nb <= SCAN_MAX) {
        for (size_t j = 0; j < nb && at == nb; ++j)
          if (bo[j].first == key) at = j;
      } else {
        // Built at most once per call, and only when a member wasn't beside the last one found, so
        // objects in matching order never pay for hashing.
        if (!index) index.emplace(b_members);
        at = index->find(key);
      }
    }
    // Nested values are compared with `top` false, which ends the allowance for updated_at below
    // the first level.
    if (at == nb || !equal(ao[i].second, bo[at].second, false)) return false;
    if (last != nb) forward = at > last;
    last = at;
    ++matched;
  }
  if (matched == nb) return true;
  // One member of `b` may remain unmatched, at the top only. Its name still has to be checked:
  // {id, updated_at} against {id, note} also has equal sizes and one match, yet differs.
  if (!top || matched + 1 != nb) return false;
  // The one member of b left over must be its own updated_at.
  if (index) return index->find("updated_at") != nb;
  return b_members.find("updated_at") != b_members.end();
}

bool equal(const Json& a, const Json& b, bool top) {
  // Tested before the types are compared, because 1, 1.0 and true have different JSON types and
  // must still be equal.
  if (is_num(a) && is_num(b)) return numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object:
      return objects_equal(a, b, top);
    case Json::value_t::array:
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!equal(a[i], b[i], false)) return false;
      return true;
    case Json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::null:
      return true;
    default:
      return a == b;
  }
}

}  // namespace

std::string id_text(const Json& id) { return Value::from_json(id).str(); }

std::string order_id_of(const Json& o) {
  const Json& id = member(o, "id");
  // A number 0 is a valid id. An order that isn't a JSON object ends here as well, since member
  // gives null for it.
  if (id.is_null() || (id.is_string() && id.get_ref<const std::string&>().empty()))
    throw EzError("EZFormz's order has no 'id'");
  return id_text(id);
}

// The status stripped and lower-cased, so that " Shipped " and "shipped" are one status. Empty
// text means there is none: _keep and _seen then store NULL.
std::string _status_of(const Json& o) {
  if (!o.is_object() || o.empty()) return "";
  const Json& s = member(o, "status");
  if (!json::truthy(s)) return "";
  return text::lower(text::strip(id_text(s)));
}

// The SKUs keep the letter case they are stored in.
std::set<std::string> _testing_skus(db::Connection& conn) {
  std::set<std::string> out;
  for (const auto& r : conn.execute("SELECT sku FROM products WHERE product_type = ?", {Value(vocab::TESTING)}))
    out.insert(r[0].text_or_empty());
  return out;
}

Json Tally::to_json() const {
  Json out = Json::object();
  out["imported"] = imported;
  out["waiting"] = waiting;
  out["skipped"] = skipped;
  out["already"] = already;
  out["flagged"] = flagged;
  out["paid"] = paid;
  // Written last, so an entry of `more` with the name of one of the fields above would replace it.
  for (const auto& [k, v] : more) out[k] = v;
  return out;
}

std::optional<db::Row> _row(db::Connection& conn, std::string_view ez_id) {
  return conn.execute("SELECT * FROM ezformz_orders WHERE ez_id = ?", {Value(ez_id)}).fetchone();
}

std::optional<std::string> _stamp(const Json& o) {
  const Json& v = member(o, "updated_at");
  // Only null and empty text count as no stamp; a number, even 0, is one.
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return std::nullopt;
  return id_text(v);
}

double _created(const Json& o) {
  const Json& v = member(o, "created_at");
  std::optional<double> x;
  if (v.is_boolean())
    x = v.get<bool>() ? 1.0 : 0.0;
  else if (v.is_number())
    x = v.get<double>();
  else if (v.is_string())
    x = num::parse_float(v.get_ref<const std::string&>());
  // Text that reads as a number never goes on to the date reader, so "20240115" is that many
  // seconds and not a day. 1700000000000 is above 10^12 and becomes 1700000000, while 10^12 itself
  // is left as it is.
  if (x) {
    if (!std::isfinite(*x)) return 0;
    return *x > 1e12 ? *x / 1000 : *x;
  }
  if (!v.is_string()) return 0;
  // The "Z" is rewritten as an offset before reading: 2024-05-01T10:00:00Z is read as
  // 2024-05-01T10:00:00+00:00.
  const auto m = clock::read_iso_moment(text::replace(v.get_ref<const std::string&>(), "Z", "+00:00"));
  if (!m) return 0;
  const double t = clock::unix_seconds(*m);
  return std::isfinite(t) ? t : 0;
}

bool _same(const std::optional<std::string>& raw, const Json& o) {
  const auto kept = json::parse(raw && !raw->empty() ? std::string_view(*raw) : std::string_view("{}"));
  if (!kept) return false;
  return _same_values(*kept, o);
}

bool _same_values(const Json& kept, const Json& o) { return equal(kept, o, true); }

bool _unchanged(db::Connection& conn, const db::Row& row, const Json& o) {
  // A stamp on the order settles the matter without looking at `data`. A row with no stored stamp
  // then counts as changed. The stamps are compared as text, not as moments in time.
  if (const auto stamp = _stamp(o)) {
    const Value stored = row["updated_at"];
    return !stored.is_none() && stored.str() == *stamp;
  }
  const Value data = row["data"];
  const std::optional<std::string> raw = data.is_none() ? std::nullopt : std::optional<std::string>(data.str());
  // The stored copy of a removed customer has been scrubbed, so the fresh order is scrubbed the
  // same way before comparing. Without this the removed details would make it look changed at each
  // reading. A scrubbed text that can't be parsed counts as changed.
  if (_removed(conn, row["ez_id"].text_or_empty())) {
    const auto scrubbed = json::parse(privacy::scrub_ezformz_order(json::dumps(o)));
    return scrubbed && _same(raw, *scrubbed);
  }
  return _same(raw, o);
}

const char* col_name(Col c) { return COLS.at(static_cast<size_t>(c)); }

std::optional<Col> col_named(std::string_view name) {
  for (size_t i = 0; i < COLS.size(); ++i)
    if (name == COLS[i]) return static_cast<Col>(i);
  return std::nullopt;
}

void _keep(db::Connection& conn, const Json& o, const forms::Submission& sub, const Cols& cols) {
  const std::string id = order_id_of(o);
  const std::string status = _status_of(o);
  const auto stamp = _stamp(o);
  // ez_id is not among these columns, as it is added separately below; `cols` shouldn't name it
  // either, or the INSERT would list it twice.
  Cols all = {{Col::form_id, Value(ezforms::bare_id(member(o, "form_id")))},
              {Col::ez_status, or_null(status)},
              {Col::total, sub.total ? Value(*sub.total) : Value()},
              {Col::customer, or_null(sub.name)},
              {Col::created, or_null(sub.date)},
              {Col::updated_at, stamp ? Value(*stamp) : Value()},
              {Col::data, Value(json::dumps(o))},
              {Col::seen_at, Value(clock::now_iso())}};
  // Replacing in place keeps each column in the statement once. If `cols` names a column twice,
  // the later value wins.
  for (const auto& [c, v] : cols) {
    bool placed = false;
    for (auto& [have, value] : all)
      if (have == c) value = v, placed = true;
    if (!placed) all.emplace_back(c, v);
  }
  db::Params params;
  std::string sql;
  // An existing row is updated, so columns absent from `all`, such as state or history when the
  // caller doesn't pass them, keep their values.
  if (_row(conn, id)) {
    std::vector<std::string> sets;
    for (const auto& [c, v] : all) {
      sets.push_back(std::string(col_name(c)) + " = ?");
      params.push_back(v);
    }
    // The parameters are bound by position. The id goes last in both branches: here it fills the
    // WHERE, and in the INSERT it matches ez_id, the last name listed.
    params.emplace_back(id);
    sql = "UPDATE ezformz_orders SET " + text::join(sets, ", ") + " WHERE ez_id = ?";
  } else {
    std::vector<std::string> names;
    for (const auto& [c, v] : all) {
      names.emplace_back(col_name(c));
      params.push_back(v);
    }
    names.emplace_back("ez_id");
    params.emplace_back(id);
    sql =
        "INSERT INTO ezformz_orders (" + text::join(names, ", ") + ") VALUES (" + db::placeholders(names.size()) + ")";
  }
  conn.execute(sql, params);
}

bool _removed(db::Connection& conn, std::string_view ez_id) {
  std::string pattern = privacy::REMOVED_NAME;
  // Cuts REMOVED_NAME at its "{}" placeholder and adds "%", so that any text may stand in the
  // placeholder's position.
  pattern = pattern.substr(0, pattern.find("{}")) + "%";
  // The joins are LEFT joins so that a row without an order here is still found and can be judged
  // by its own `customer` text.
  return conn
      .execute(
          "SELECT 1 FROM ezformz_orders e LEFT JOIN orders o ON o.order_id = e.order_id LEFT JOIN customers c ON "
          "c.customer_id = o.customer_id WHERE e.ez_id = ? AND (c.removed_at IS NOT NULL OR e.customer LIKE ?)",
          {Value(ez_id), Value(pattern)})
      .fetchone()
      .has_value();
}

std::optional<std::string> _removed_customer(db::Connection& conn, std::string_view order_id) {
  const auto r = conn.execute(
                         "SELECT c.customer_id FROM orders o JOIN customers c ON c.customer_id = o.customer_id "
                         "WHERE o.order_id = ? AND c.removed_at IS NOT NULL",
                         {Value(order_id)})
                     .fetchone();
  if (!r) return std::nullopt;
  return (*r)[0].text_or_empty();
}

void _seen(db::Connection& conn, const Json& o) {
  const std::string id = order_id_of(o);
  std::string data = json::dumps(o);
  // _removed may rely on the row's `customer` text alone, so the UPDATE below leaves that column
  // untouched; writing the buyer's name there would lose the mark.
  if (_removed(conn, id)) data = privacy::scrub_ezformz_order(data);
  const auto stamp = _stamp(o);
  conn.execute(
      "UPDATE ezformz_orders SET ez_status = ?, updated_at = ?, data = ?, seen_at = ? WHERE ez_id = ?",
      {or_null(_status_of(o)), stamp ? Value(*stamp) : Value(), Value(data), Value(clock::now_iso()), Value(id)});
}

}  // namespace kr::ezformz
