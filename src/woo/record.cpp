// The store order record and its kept copy.
#include "woo/record.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/text.h"
#include "db/db.h"
#include "stores/woo.h"
#include "woo/payment.h"

namespace kr::woo {

namespace {

// The columns of a record that _keep writes; the store and order ids are
// its key and only set when the record is made.
constexpr std::array<std::string_view, 23> COLUMNS{"number",
                                                   "state",
                                                   "problem",
                                                   "attention",
                                                   "data",
                                                   "history",
                                                   "customer",
                                                   "total",
                                                   "created",
                                                   "woo_status",
                                                   "seen_at",
                                                   "imported_at",
                                                   "order_id",
                                                   "note",
                                                   "track_pending",
                                                   "track_tries",
                                                   "tracking_pulled_at",
                                                   "tracking_checked_at",
                                                   "shipped_pushed_at",
                                                   "note_pushed_at",
                                                   "tracking_sent",
                                                   "cancel_pushed_at",
                                                   "push_error"};

// Returns the entry from COLUMNS, not a view of `name`, so the result stays valid for the whole
// program and only fixed text reaches the SQL built in _keep. The key columns woo_id and store_id
// aren't listed, so passing them throws as well.
std::string_view column_named(const std::string& name) {
  for (auto c : COLUMNS)
    if (c == name) return c;
  throw kr::Error("A store order record has no column " + name + ".");
}

}  // namespace

// An order id is only unique within its store, so the lookup always adds the current store's id.
std::optional<db::Row> _row(db::Connection& conn, const Json& woo_id) {
  return conn
      .execute("SELECT * FROM woo_orders WHERE woo_id = ? AND store_id = ?",
               {Value::from_json(woo_id), Value(stores::_sid(conn))})
      .fetchone();
}

// A result is always a JSON object; text that doesn't parse, or parses to a list or a plain value,
// gives none.
std::optional<Json> kept_record(const Value& data) {
  if (!data.is_string()) return std::nullopt;
  auto parsed = json::parse(data.str());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

std::string _dump(const Json& w) {
  if (!w.is_object()) return json::dumps(w);
  // Each top-level member is written once; the copy without the plugin data
  // and links is put together from the same pieces when the whole is too long.
  std::vector<std::pair<bool, std::string>> members;  // (may be left out, its text)
  // Starts at 2 for the braces, and each member after the first adds 2 for its ", ". So {"a": 1,
  // "b": 2} counts 2 + 6 + 2 + 6 = 16, the exact length of the text.
  size_t whole = 2;
  for (auto it = w.begin(); it != w.end(); ++it) {
    std::string text = json::dumps(Json(it.key())) + ": " + json::dumps(it.value());
    whole += text.size() + (members.empty() ? 0 : 2);
    // Moves the text away, so its size has to be added to the total before this.
    members.emplace_back(it.key() == "meta_data" || it.key() == "_links", std::move(text));
  }
  // A copy of exactly KEPT_COPY_LIMIT is still kept whole. The limit only decides about the two
  // optional members: what remains is written in full even if it is still longer.
  const bool lighter = whole > KEPT_COPY_LIMIT;
  std::string out = "{";
  out.reserve(whole);
  // A flag and not the position decides on the comma, because the first member may be one that is
  // left out.
  bool first = true;
  for (const auto& [optional, text] : members) {
    if (lighter && optional) continue;
    if (!first) out += ", ";
    first = false;
    out += text;
  }
  return out + "}";
}

// Makes the record or updates it, depending on whether the current store already has one for this
// id. It doesn't commit, so the caller has to.
void _keep(db::Connection& conn, const Json& w, const Map& fields) {
  const Json& id = field(w, "id");
  // Sixteen characters reach as far as the minutes: "2024-05-01T09:30:00" becomes "2024-05-01
  // 09:30".
  std::string created = text::replace(text::cut(text_field(w, "date_created"), 16), "T", " ");
  std::vector<std::pair<std::string_view, Value>> set{
      {"number", Value(order_number(w))},
      {"woo_status", Value::from_json(field(w, "status"))},
      {"total", Value(_money(field(w, "total")))},
      {"customer", _addr(w).get("name")},
      {"created", Value(created)},
      {"data", Value(_dump(w))},
      {"seen_at", Value(clock::now_iso())},
  };
  // The caller's values win over those read from the order. An existing entry is replaced and not
  // added again, since a column named twice would make the INSERT fail.
  for (const auto& [name, v] : fields) {
    const std::string_view col = column_named(name);
    auto it = std::find_if(set.begin(), set.end(), [&](const auto& e) { return e.first == col; });
    if (it != set.end())
      it->second = v;
    else
      set.emplace_back(col, v);
  }
  const auto row = _row(conn, id);
  // While a waiting record is kept as waiting, the status it was first recorded with stays, even
  // against one given in `fields`; the other columns are still refreshed. A record without a
  // status takes the new one, and so does one whose state changes or isn't passed.
  if (row && (*row)["state"].text_or_empty() == "waiting" && !(*row)["woo_status"].text_or_empty().empty()) {
    auto state = std::find_if(set.begin(), set.end(), [](const auto& e) { return e.first == "state"; });
    if (state != set.end() && state->second.is_string() && state->second.str() == "waiting")
      set.erase(std::remove_if(set.begin(), set.end(), [](const auto& e) { return e.first == "woo_status"; }),
                set.end());
  }
  // Values are bound by position, so they must be added in the order of the column names, followed
  // by the order id and then the store id, in both statements.
  db::Params params;
  std::string sql;
  if (row) {
    for (const auto& [col, v] : set) {
      sql += (sql.empty() ? "" : ", ") + std::string(col) + " = ?";
      params.push_back(v);
    }
    params.push_back(Value::from_json(id));
    params.push_back(Value(stores::_sid(conn)));
    conn.execute("UPDATE woo_orders SET " + sql + " WHERE woo_id = ? AND store_id = ?", params);
    return;
  }
  for (const auto& [col, v] : set) {
    sql += (sql.empty() ? "" : ", ") + std::string(col);
    params.push_back(v);
  }
  params.push_back(Value::from_json(id));
  params.push_back(Value(stores::_sid(conn)));
  // The placeholders are counted after the two ids were added, so they match the column list with
  // woo_id and store_id at its end.
  conn.execute(
      "INSERT INTO woo_orders (" + sql + ", woo_id, store_id) VALUES (" + db::placeholders(params.size()) + ")",
      params);
}

}  // namespace kr::woo
