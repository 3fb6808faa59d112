#include "shipping/batch.h"

#include <algorithm>
#include <unordered_set>

#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "db/kept.h"
#include "helpers/toolkit.h"

namespace kr::shipping {

namespace {

// `sql` with its "{}" the keys of key_array() bound as its one value.
std::string in_keys(const std::string& sql) {
  const size_t slot = sql.find("{}");
  return sql.substr(0, slot) + "SELECT value FROM json_each(?)" + sql.substr(slot + 2);
}
std::string key_array(const std::vector<std::string>& keys) {
  std::vector<Value> list(keys.begin(), keys.end());
  return json::dumps(Value(List(std::move(list))));
}

// The keys to read, as text, in first-seen order, without repeats.
std::vector<std::string> key_list(const std::vector<Value>& values) {
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  for (const Value& v : values) {
    if (v.is_none()) continue;
    std::string k = v.str();
    if (k.empty() || !seen.insert(k).second) continue;
    keys.push_back(std::move(k));
  }
  return keys;
}

// Runs `sql` once, its "{}" standing for the keys (a SELECT of them from one
// bound JSON array, so the statement and its count stay the same whatever
// the number of keys), handing each row to `take`.
template <class F>
void each_row(db::Connection& conn, const std::string& sql, const std::vector<std::string>& keys, F&& take) {
  if (keys.empty()) return;
  for (const auto& row : conn.execute(in_keys(sql), {Value(key_array(keys))})) take(row);
}

std::string lower_key(const Value& v) { return text::lower(v.text_or_empty()); }

RowsByKey keyed(db::Connection& conn, const std::string& sql, const char* column, const std::vector<Value>& values) {
  RowsByKey out;
  each_row(conn, sql, key_list(values), [&](const db::Row& row) { out.insert_or_assign(lower_key(row[column]), row); });
  return out;
}

}  // namespace

RowsByKey rows_by_key(db::Connection& conn, Source source, const std::vector<Value>& values) {
  switch (source) {
    case Source::v_order: {
      // The figures of those orders alone.
      RowsByKey out;
      const std::vector<std::string> keys = key_list(values);
      if (keys.empty()) return out;
      for (auto& row : db::orders_meeting(conn, in_keys("order_id IN ({})"), {Value(key_array(keys))}))
        out.insert_or_assign(lower_key(row["order_id"]), std::move(row));
      return out;
    }
    case Source::customers:
      return keyed(conn, "SELECT * FROM customers WHERE customer_id IN ({})", "customer_id", values);
  }
  return {};
}

RowsByKey customers_by_id(db::Connection& conn, const std::vector<Value>& values) {
  return keyed(conn,
               "SELECT c.*, r.accepted_date AS ruo_date, r.method AS ruo_method, r.version AS ruo_version "
               "FROM customers c LEFT JOIN ruo_agreements r ON r.id = "
               "(SELECT r2.id FROM ruo_agreements r2 WHERE r2.customer_id = c.customer_id "
               "ORDER BY COALESCE(r2.accepted_date, '') DESC, r2.id DESC LIMIT 1) "
               "WHERE c.customer_id IN ({})",
               "customer_id", values);
}

LinesByOrder lines_by_order(db::Connection& conn, const std::vector<Value>& order_ids) {
  const std::vector<std::string> keys = key_list(order_ids);
  LinesByOrder out;
  for (const auto& k : keys) out.try_emplace(text::lower(k));
  // The kept lines while they are current, found by their order's index: the
  // view would work out the lines of every order named to filter them.
  const std::string kept = db::kept_source(conn, "v_order_line");
  const std::string from = kept.empty() ? std::string("v_order_line") : kept + " AS v_order_line";
  each_row(conn, "SELECT * FROM " + from + " WHERE order_id IN ({}) ORDER BY order_id, line_number", keys,
           [&](const db::Row& row) { out[lower_key(row["order_id"])].push_back(row); });
  return out;
}

std::string items_text(const std::vector<db::Row>& lines) {
  std::vector<std::pair<std::string, double>> tally;
  for (const auto& line : lines) {
    if (line["is_service"].truthy()) continue;
    const Value& qty = line["quantity"];
    if (!qty.truthy()) continue;
    std::string name = line["product_name"].text_or_empty();
    if (name.empty()) name = line["sku"].text_or_empty();
    if (name.empty()) name = "item";
    auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == name; });
    if (it == tally.end()) it = tally.insert(tally.end(), {name, 0.0});
    if (qty.is_number()) {
      it->second += qty.as_real();
    } else {
      calc_qty(qty);  // refuses text that isn't a number
      it->second += num::parse_float(qty.str()).value_or(0);
    }
  }
  std::string out;
  for (const auto& [name, total] : tally) {
    if (!out.empty()) out += ", ";
    out += calc_qty(Value(total)) + " \u00d7 " + name;
  }
  return out;
}

std::string calc_qty(const Value& v) { return helpers::calc_qty(v); }

}  // namespace kr::shipping
