// The floor the database benchmarks stand beside: a statement's rows
// stepped bare through SQLite, every column read, nothing built.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>

namespace kr::bench {

// Steps every row of `sql` on `h`, reading each column; gives a figure made
// from what was read, for the caller to keep so nothing is dropped.
inline size_t step_every_column(sqlite3* h, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
  const int cols = sqlite3_column_count(st);
  size_t bytes = 0;
  while (sqlite3_step(st) == SQLITE_ROW)
    for (int c = 0; c < cols; ++c) {
      if (sqlite3_column_type(st, c) == SQLITE_TEXT)
        bytes += static_cast<size_t>(sqlite3_column_bytes(st, c));
      else
        bytes += static_cast<size_t>(sqlite3_column_double(st, c) != 0);
    }
  sqlite3_finalize(st);
  return bytes;
}

}  // namespace kr::bench
