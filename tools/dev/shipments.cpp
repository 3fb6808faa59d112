// kestrum-dev shipping: a shipments file read and matched without the
// import page, so each stage can be checked on its own.
//
//   shipping read FILE                          headers, the guessed columns, then the rows (tab-separated)
//   shipping match DB FILE [--overwrite]        each row's number, status, order, how it was found, note
//
// A file that can't be read prints the reader's clause and exits with 1.
// DB is a database file or a data folder (its kestrum.db).
#include "shipping/shipments.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/error.h"
#include "core/text.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "shipping/match.h"
#include "wording/wording.h"

namespace shipments_verbs {

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw kr::Error("can't open " + path);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

// The table of a file, or the reader's clause on stderr.
std::optional<kr::shipping::Table> table_of(const std::string& path) {
  try {
    return kr::shipping::read_table(fs::path(path).filename().string(), slurp(path));
  } catch (const kr::Error&) {
    throw;
  } catch (const std::exception& e) {
    std::cerr << "unreadable: " << e.what() << "\n";
    return std::nullopt;
  }
}

int run(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  if (a[0] == "read") {
    if (a.size() != 2) return 2;
    auto t = table_of(a[1]);
    if (!t) return 1;
    std::cout << "headers\t" << kr::text::join(t->headers, "\t") << "\n";
    const auto cols = kr::shipping::detect_columns(t->headers);
    std::vector<std::string> found;
    for (const auto& f : kr::shipping::FIELDS())
      if (auto it = cols.find(f.key); it != cols.end())
        found.push_back(std::string(f.key) + "=" + std::to_string(it->second));
    std::cout << "columns\t" << kr::text::join(found, " ") << "\n";
    for (const auto& r : t->rows) std::cout << "row\t" << kr::text::join(r, "\t") << "\n";
    return 0;
  }
  if (a[0] == "match") {
    if (a.size() < 3) return 2;
    fs::path p(a[1]);
    if (fs::is_directory(p)) p /= "kestrum.db";
    if (!fs::exists(p)) throw kr::Error("no database at " + p.string());
    auto conn = kr::db::connect(p);
    kr::wording::RequestScope words([&conn]() -> kr::db::Connection& { return *conn; });
    auto t = table_of(a[2]);
    if (!t) return 1;
    auto results = kr::shipping::match_rows(*conn, t->rows, kr::shipping::detect_columns(t->headers),
                                            kr::dev::flag(a, "--overwrite"));
    for (const auto& r : results)
      std::cout << r.row << "\t" << r.status << "\t" << r.order.value_or("-") << "\t"
                << (r.matched_by.empty() ? "-" : r.matched_by) << "\t" << r.note << "\n";
    return 0;
  }
  return 2;
}

int shipments_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("shipping", "read FILE\nmatch DB FILE [--overwrite]", shipments_cmd, "read", "match");

}  // namespace

}  // namespace shipments_verbs
