#include "shipping/batch.h"

#include <algorithm>
#include <unordered_set>

#include "core/num.h"
#include "core/text.h"
#include "helpers/toolkit.h"

namespace kr::shipping {

namespace {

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

// Runs `sql` (its "{}" the placeholders) once per chunk of keys, handing
// each row to `take`.
template <class F>
void each_chunk(db::Connection& conn, const std::string& sql, const std::vector<std::string>& keys, F&& take) {
  for (size_t at = 0; at < keys.size(); at += KEYS_PER_READ) {
    const size_t n = std::min(KEYS_PER_READ, keys.size() - at);
    db::Params params;
    params.reserve(n);
    for (size_t i = 0; i < n; ++i) params.emplace_back(keys[at + i]);
    const size_t slot = sql.find("{}");
    for (const auto& row : conn.execute(sql.substr(0, slot) + db::placeholders(n) + sql.substr(slot + 2), params))
      take(row);
  }
}

std::string lower_key(const Value& v) { return text::lower(v.text_or_empty()); }

RowsByKey keyed(db::Connection& conn, const std::string& sql, const char* column, const std::vector<Value>& values) {
  RowsByKey out;
  each_chunk(conn, sql, key_list(values),
             [&](const db::Row& row) { out.insert_or_assign(lower_key(row[column]), row); });
  return out;
}

}  // namespace

RowsByKey rows_by_key(db::Connection& conn, Source source, const std::vector<Value>& values) {
  switch (source) {
    case Source::v_order:
      return keyed(conn, "SELECT * FROM v_order WHERE order_id IN ({})", "order_id", values);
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
  each_chunk(conn, "SELECT * FROM v_order_line WHERE order_id IN ({}) ORDER BY order_id, line_number", keys,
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
