// Each compared tab's stored rows read bare through SQLite, as the
// comparison of an upload reads them: the floor the round-trip benchmarks
// set their comparison beside.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bare_steps.h"
#include "exchange/roundtrip/roundtrip.h"

namespace kr::bench {

// The statement that gives a tab's stored rows, as the comparison reads them.
inline std::string stored_sql(const std::string& tab) {
  namespace rt = kr::roundtrip;
  if (tab == "price_list_prices") return rt::PRICE_LIST_SQL;
  if (tab == "returned_items") return rt::RETURN_SQL;
  std::string sql = "SELECT * FROM " + tab;
  if (auto f = rt::ROW_FILTER.find(tab); f != rt::ROW_FILTER.end()) sql += " WHERE " + f->second;
  return sql;
}

// The tabs' stored rows selected bare in one read transaction, every column
// read. Answers the bytes read, for the caller to keep.
inline size_t bare_reads(const std::filesystem::path& db, const std::vector<std::string>& tabs) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
  size_t bytes = 0;
  for (const auto& tab : tabs) bytes += step_every_column(h, stored_sql(tab));
  sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(h);
  return bytes;
}

}  // namespace kr::bench
