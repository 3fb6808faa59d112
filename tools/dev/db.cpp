// kestrum-dev db: the database layer from the command line.
//
//   db init DB                              create or bring up to date
//   db sql DB SQL [VALUE...]                one statement; prints the rows
//   db insert DB TABLE COL=VALUE...         the typed insert; prints the rowid
//   db update DB TABLE KEYCOL KEY COL=VALUE...  the typed update; prints the count
//   db next-id DB TABLE COL PREFIX WIDTH    the next key of a family
//   db meta DB KEY [VALUE]                  reads (or sets, "" removes) a meta key
//
// Values are given as text, as a form posts them. Rows print one per line,
// columns separated by tabs, after a header line of column names. An error
// prints its exact text and exits 1.
#include <iostream>

#include "core/db.h"
#include "dev.h"

namespace {

using kr::Map;
using kr::Value;

Map parse_pairs(const std::vector<std::string>& a, size_t from) {
  Map m;
  for (size_t i = from; i < a.size(); ++i) {
    size_t eq = a[i].find('=');
    if (eq == std::string::npos) throw kr::Error("expected COL=VALUE, got " + a[i]);
    m.set(a[i].substr(0, eq), Value(a[i].substr(eq + 1)));
  }
  return m;
}

void print_rows(kr::db::Cursor& cur) {
  const auto& names = cur.description();
  if (names.empty()) {
    if (cur.rowcount() >= 0) std::cout << "rowcount " << cur.rowcount() << "\n";
    return;
  }
  for (size_t i = 0; i < names.size(); ++i) std::cout << (i ? "\t" : "") << names[i];
  std::cout << "\n";
  while (auto row = cur.fetchone()) {
    for (size_t i = 0; i < row->size(); ++i) std::cout << (i ? "\t" : "") << (*row)[i].str();
    std::cout << "\n";
  }
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string& cmd = a[0];
  const std::string db = a[1];
  if (cmd == "init") {
    auto conn = kr::db::init_db(db);
    std::cout << "ok\n";
    return 0;
  }
  auto conn = kr::db::connect(db);
  if (cmd == "sql" && a.size() >= 3) {
    kr::db::Params params;
    for (size_t i = 3; i < a.size(); ++i) params.emplace_back(a[i]);
    auto cur = conn->execute(a[2], params);
    print_rows(cur);
    conn->commit();
    return 0;
  }
  if (cmd == "insert" && a.size() >= 3) {
    int64_t id = kr::db::insert(*conn, a[2], parse_pairs(a, 3));
    conn->commit();
    std::cout << id << "\n";
    return 0;
  }
  if (cmd == "update" && a.size() >= 5) {
    int64_t n = kr::db::update(*conn, a[2], parse_pairs(a, 5), a[3], Value(a[4]));
    conn->commit();
    std::cout << n << "\n";
    return 0;
  }
  if (cmd == "next-id" && a.size() == 6) {
    std::cout << kr::db::next_id(*conn, a[2], a[3], a[4], std::stoi(a[5])) << "\n";
    return 0;
  }
  if (cmd == "meta" && a.size() == 3) {
    std::cout << kr::db::get_meta(*conn, a[2]).str() << "\n";
    return 0;
  }
  if (cmd == "meta" && a.size() == 4) {
    kr::db::set_meta(*conn, a[2], Value(a[3]));
    conn->commit();
    std::cout << "ok\n";
    return 0;
  }
  return 2;
}

int db_cmd(const std::vector<std::string>& a) {
  try {
    int rc = run(a);
    if (rc == 2)
      std::cerr << "usage: kestrum-dev db init DB | sql DB SQL [VALUE...] | insert DB TABLE COL=VALUE... |\n"
                   "       update DB TABLE KEYCOL KEY COL=VALUE... | next-id DB TABLE COL PREFIX WIDTH |\n"
                   "       meta DB KEY [VALUE]\n";
    return rc;
  } catch (const std::exception& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
}

KR_DEV_COMMAND("db", "init|sql|insert|update|next-id|meta DB ...", db_cmd);

}  // namespace
