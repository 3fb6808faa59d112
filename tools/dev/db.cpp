// kestrum-dev db: the database layer from the command line.
//
//   db sql DB SQL [VALUE...]                one statement; prints the rows
//   db insert DB TABLE COL=VALUE...         the typed insert; prints the rowid
//   db update DB TABLE KEYCOL KEY COL=VALUE...  the typed update; prints the count
//   db next-id DB TABLE COL PREFIX WIDTH    the next key of a family
//   db meta DB KEY [VALUE]                  reads (or sets, "" removes) a meta key
//   db script DB FILE                       runs an SQL script on a plain connection
//                                           (to build a file of an earlier shape)
//   db rewrite DB SQL [VALUE...]            the fast statement a read runs as (or
//                                           "as given"), and whether its rows equal
//                                           the plain statement's
//   db hold DB                              the held tables and indexes, then what
//                                           is left after release
//   db snapshot DB WRITE_SQL COUNT_SQL      takes a snapshot, commits WRITE_SQL on
//                                           the file, then COUNT_SQL on both
//   db check-figures DB [--mend]            compares every kept figure with its view;
//                                           prints each difference (table, key,
//                                           column, kept, view) and a count; with
//                                           --mend works the differing records out
//                                           again and checks once more. Exits 1
//                                           while differences remain.
//
// Values are given as text, as a form posts them. Rows print one per line,
// columns separated by tabs, after a header line of column names. An error
// prints its exact text and exits 1.
#include "db/db.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "db/kept.h"
#include "db/kept_sums.h"
#include "dev.h"
#include "fixtures.h"

namespace db_verbs {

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
  if (cmd == "script" && a.size() == 3) {
    std::ifstream in(a[2], std::ios::binary);
    if (!in) throw kr::Error("cannot read " + a[2]);
    std::stringstream text;
    text << in.rdbuf();
    auto conn = kr::db::Connection::open(db);
    conn->executescript(text.str());
    conn->commit();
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
  if (cmd == "rewrite" && a.size() >= 3) {
    kr::db::Params params;
    for (size_t i = 3; i < a.size(); ++i) params.emplace_back(a[i]);
    auto fast = kr::db::fast_rewrite(*conn, a[2], params);
    std::cout << (fast ? fast->sql : std::string("as given")) << "\n";
    auto rows = conn->execute(a[2], params).fetchall();
    auto plain = conn->execute_plain(a[2], params).fetchall();
    bool same = rows.size() == plain.size();
    for (size_t i = 0; same && i < rows.size(); ++i)
      same = rows[i].keys() == plain[i].keys() && rows[i].values() == plain[i].values();
    std::cout << (same ? "identical rows: " : "DIFFERENT rows: ") << rows.size() << " vs " << plain.size() << "\n";
    return same ? 0 : 1;
  }
  if (cmd == "hold" && a.size() == 2) {
    const char* list =
        "SELECT type, name FROM sqlite_temp_master WHERE name LIKE '\\_held\\_%' ESCAPE '\\' ORDER BY type DESC, name";
    auto held = kr::db::hold_views(*conn);
    for (const auto& [view, sql] : held) std::cout << "held view " << view << "\n";
    auto cur = conn->execute(list);
    print_rows(cur);
    kr::db::release_views(*conn, held);
    std::cout << "after release: " << conn->execute(std::string("SELECT count(*) FROM (") + list + ")").scalar().str()
              << "\n";
    return 0;
  }
  if (cmd == "snapshot" && a.size() == 4) {
    auto snap = kr::db::snapshot(*conn);
    conn->execute(a[2]);
    conn->commit();
    std::cout << "file: " << conn->execute(a[3]).scalar().str() << "\n";
    std::cout << "snapshot: " << snap->execute(a[3]).scalar().str() << "\n";
    return 0;
  }
  if (cmd == "check-figures" && (a.size() == 2 || (a.size() == 3 && a[2] == "--mend"))) {
    const bool mend = a.size() == 3;
    // The per-record figures first: the sums are mended from them.
    auto found = kr::db::check_kept_figures(*conn, mend);
    for (auto& d : kr::db::check_kept_sums(*conn, mend)) found.push_back(std::move(d));
    for (const auto& d : found)
      std::cout << d.table << "\t" << d.key << "\t" << (d.column.empty() ? "(row)" : d.column) << "\t" << d.kept << "\t"
                << d.view << "\n";
    std::cout << found.size() << (found.size() == 1 ? " difference" : " differences") << "\n";
    if (mend && !found.empty()) {
      found = kr::db::check_kept_figures(*conn);
      for (auto& d : kr::db::check_kept_sums(*conn)) found.push_back(std::move(d));
      std::cout << "after mending: " << found.size() << (found.size() == 1 ? " difference" : " differences") << "\n";
    }
    return found.empty() ? 0 : 1;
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

int db_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("db",
               "sql DB SQL [VALUE...]\ninsert DB TABLE COL=VALUE...\nupdate DB TABLE KEYCOL KEY COL=VALUE...\n"
               "next-id DB TABLE COL PREFIX WIDTH\nmeta DB KEY [VALUE]\nscript DB FILE\nrewrite DB SQL [VALUE...]\n"
               "hold DB\nsnapshot DB WRITE_SQL COUNT_SQL\ncheck-figures DB [--mend]",
               db_cmd, "sql", "insert", "update", "next-id", "meta", "script", "rewrite", "hold", "snapshot",
               "check-figures");

}  // namespace

}  // namespace db_verbs
