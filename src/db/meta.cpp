// The meta store and sequential ids.
#include <stdexcept>

#include "db/db.h"

namespace kr::db {

namespace {

Map read_meta(Connection& conn) {
  Map m;
  for (const auto& row : conn.execute_plain("SELECT k, v FROM meta").fetchall()) m.set(row[0].str(), row[1]);
  return m;
}

}  // namespace

std::shared_ptr<const Map> meta_all(Connection& conn) {
  return conn.kept<Map>("meta", [&] { return read_meta(conn); });
}

std::optional<Value> meta_row(Connection& conn, std::string_view key) {
  if (conn.in_shared_read()) {
    const Value* kept = meta_all(conn)->find(key);
    if (!kept) return std::nullopt;
    return *kept;
  }
  auto row = conn.execute("SELECT v FROM meta WHERE k = ?", {Value(key)}).fetchone();
  if (!row) return std::nullopt;
  return (*row)[0];
}

Value get_meta(Connection& conn, std::string_view key, const Value& fallback) {
  std::optional<Value> v = meta_row(conn, key);
  if (!v || v->is_none() || (v->is_string() && v->str().empty())) return fallback;
  return *v;
}

void set_meta(Connection& conn, std::string_view key, const Value& value) {
  if (value.is_none() || (value.is_string() && value.str().empty())) {
    conn.execute("DELETE FROM meta WHERE k = ?", {Value(key)});
    return;
  }
  conn.execute("INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)", {Value(key), value});
}

std::string next_id(Connection& conn, std::string_view table, std::string_view col, std::string_view prefix,
                    int width) {
  std::string sql =
      "SELECT " + quote_ident(col) + " AS k FROM " + quote_ident(table) + " WHERE " + quote_ident(col) + " LIKE ?";
  int64_t best = 0;
  auto cur = conn.execute(sql, {Value(std::string(prefix) + "%")});
  while (auto row = cur.fetchone()) {
    std::string s = (*row)[0].str();
    if (s.size() <= prefix.size()) continue;
    std::string_view rest = std::string_view(s).substr(prefix.size());
    bool digits = true;
    for (char c : rest)
      if (c < '0' || c > '9') digits = false;
    if (!digits) continue;
    // Leading zeros count only as a number; a run too long for 64 bits
    // cannot be a key this program issued.
    size_t nz = rest.find_first_not_of('0');
    std::string_view sig = nz == std::string_view::npos ? std::string_view("0") : rest.substr(nz);
    if (sig.size() > 18) continue;
    int64_t n = std::stoll(std::string(sig));
    if (n > best) best = n;
  }
  std::string num = std::to_string(best + 1);
  if (static_cast<int>(num.size()) < width) num.insert(0, static_cast<size_t>(width) - num.size(), '0');
  return std::string(prefix) + num;
}

}  // namespace kr::db

namespace kr::db {

void _write_lock(Connection& conn) {
  // The connection says whether it is inside a transaction; asking it rather
  // than reading the "within a transaction" error keeps a locale- or
  // version-worded message from ever deciding.
  if (conn.in_transaction()) return;
  conn.execute_plain("BEGIN IMMEDIATE");
}

}  // namespace kr::db
