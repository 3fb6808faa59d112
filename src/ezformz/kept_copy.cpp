#include "ezformz/kept_copy.h"

#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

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

constexpr std::array<const char*, 22> COLS = {
    "ez_id",           "form_id",   "state",      "order_id", "problem",       "attention", "data",
    "customer",        "ez_status", "total",      "created",  "updated_at",    "seen_at",   "imported_at",
    "history",         "note",      "push_error", "sent",     "tracking_sent", "paid_seen", "shipped_pushed_at",
    "cancel_pushed_at"};

const Json& member(const Json& o, const char* key) {
  static const Json none;
  if (!o.is_object()) return none;
  auto it = o.find(key);
  return it == o.end() ? none : *it;
}

Value or_null(const std::string& s) { return s.empty() ? Value() : Value(s); }

// Numbers compare by value as Python compares them: exactly, a bool as 0 or 1.
bool numbers_equal(const Json& a, const Json& b) {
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
  if (xi != yi) {  // an integer against a real: equal only when the real is that very integer
    const long double real = xi ? dy : dx, whole = xi ? x : y;
    return real == whole;
  }
  return dx == dy;
}

bool is_num(const Json& j) { return j.is_number() || j.is_boolean(); }

// Small objects are scanned; larger ones get an index of the other side's
// members, so two objects of n members compare in about n steps.
constexpr size_t SCAN_MAX = 8;

bool equal(const Json& a, const Json& b, bool top);

bool objects_equal(const Json& a, const Json& b, bool top) {
  auto counted = [&](const Json& o) {
    size_t n = o.size();
    if (top && o.contains("updated_at")) --n;
    return n;
  };
  if (counted(a) != counted(b)) return false;
  if (b.size() <= SCAN_MAX) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (top && it.key() == "updated_at") continue;
      auto other = b.find(it.key());
      if (other == b.end() || !equal(*it, *other, false)) return false;
    }
    return true;
  }
  std::unordered_map<std::string_view, const Json*> index;
  index.reserve(b.size());
  for (auto it = b.begin(); it != b.end(); ++it) index.emplace(it.key(), &*it);
  for (auto it = a.begin(); it != a.end(); ++it) {
    if (top && it.key() == "updated_at") continue;
    auto other = index.find(it.key());
    if (other == index.end() || !equal(*it, *other->second, false)) return false;
  }
  return true;
}

bool equal(const Json& a, const Json& b, bool top) {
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
  if (id.is_null() || (id.is_string() && id.get_ref<const std::string&>().empty()))
    throw EzError("EZFormz's order has no 'id'");
  return id_text(id);
}

std::string _status_of(const Json& o) {
  if (!o.is_object() || o.empty()) return "";
  const Json& s = member(o, "status");
  if (!json::truthy(s)) return "";
  return text::lower(text::strip(id_text(s)));
}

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
  for (const auto& [k, v] : more) out[k] = v;
  return out;
}

std::optional<db::Row> _row(db::Connection& conn, std::string_view ez_id) {
  return conn.execute("SELECT * FROM ezformz_orders WHERE ez_id = ?", {Value(ez_id)}).fetchone();
}

std::optional<std::string> _stamp(const Json& o) {
  const Json& v = member(o, "updated_at");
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
  if (x) {
    if (!std::isfinite(*x)) return 0;
    return *x > 1e12 ? *x / 1000 : *x;
  }
  if (!v.is_string()) return 0;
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
  if (const auto stamp = _stamp(o)) {
    const Value stored = row["updated_at"];
    return !stored.is_none() && stored.str() == *stamp;
  }
  const Value data = row["data"];
  const std::optional<std::string> raw = data.is_none() ? std::nullopt : std::optional<std::string>(data.str());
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
  Cols all = {{Col::form_id, Value(ezforms::bare_id(member(o, "form_id")))},
              {Col::ez_status, or_null(status)},
              {Col::total, sub.total ? Value(*sub.total) : Value()},
              {Col::customer, or_null(sub.name)},
              {Col::created, or_null(sub.date)},
              {Col::updated_at, stamp ? Value(*stamp) : Value()},
              {Col::data, Value(json::dumps(o))},
              {Col::seen_at, Value(clock::now_iso())}};
  for (const auto& [c, v] : cols) {
    bool placed = false;
    for (auto& [have, value] : all)
      if (have == c) value = v, placed = true;
    if (!placed) all.emplace_back(c, v);
  }
  db::Params params;
  std::string sql;
  if (_row(conn, id)) {
    std::vector<std::string> sets;
    for (const auto& [c, v] : all) {
      sets.push_back(std::string(col_name(c)) + " = ?");
      params.push_back(v);
    }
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
  pattern = pattern.substr(0, pattern.find("{}")) + "%";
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
  if (_removed(conn, id)) data = privacy::scrub_ezformz_order(data);
  const auto stamp = _stamp(o);
  conn.execute(
      "UPDATE ezformz_orders SET ez_status = ?, updated_at = ?, data = ?, seen_at = ? WHERE ez_id = ?",
      {or_null(_status_of(o)), stamp ? Value(*stamp) : Value(), Value(data), Value(clock::now_iso()), Value(id)});
}

}  // namespace kr::ezformz
