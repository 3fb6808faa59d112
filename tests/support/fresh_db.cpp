/*
 * Prepares an upgraded database for each test and gives short helpers to fill and query it.
 * SetUp() opens the connection that the other fixture methods share, so they work only after it
 * has run.
 */
#include "support/fresh_db.h"

#include "core/clock.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

namespace kr::testing {

// Commits at once, so other connections can see the account.
int64_t add_user(db::Connection& conn, const std::string& name, const std::string& role, int active,
                 const std::string& hash) {
  auto cur =
      conn.execute("INSERT INTO users (username, password_hash, role, active, created_at) VALUES (?, ?, ?, ?, ?)",
                   {Value(name), Value(hash), Value(role), Value(int64_t{active}), Value(clock::now_iso())});
  conn.commit();
  return cur.lastrowid();
}

void FreshDb::SetUp() {
  // Set before init_db() runs, so the schema path is already in place for it.
  db::set_schema_path(paths::schema_path());
  conn = upgrade::init_db();
}

Value FreshDb::one(const std::string& sql, const db::Params& params) { return conn->execute(sql, params).scalar(); }

std::vector<db::Row> FreshDb::rows(const std::string& sql, const db::Params& params) {
  return conn->execute(sql, params).fetchall();
}

// Column names are quoted and values bound: columns a and b give two names and "?, ?". Unlike
// add_user(), it makes no commit itself.
int64_t FreshDb::add(const std::string& table, const Cols& cols) {
  std::string names, marks;
  db::Params params;
  for (const auto& [k, v] : cols) {
    names += (names.empty() ? "" : ", ") + db::quote_ident(k);
    marks += marks.empty() ? "?" : ", ?";
    params.push_back(v);
  }
  return conn->execute("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", params).lastrowid();
}

void FreshDb::meta(const std::string& key, const std::string& value) { db::set_meta(*conn, key, Value(value)); }

}  // namespace kr::testing
