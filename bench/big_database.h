// A big database for the backup benchmarks: the tables a snapshot, a full
// backup and a restore read, and rows of about 4 KiB of partly
// compressible text, under the rollback journal as the program keeps it.
#pragma once

#include <filesystem>

#include "db/connection.h"

namespace kr::bench {

inline void make_big_database(const std::filesystem::path& file, int mb) {
  auto c = kr::db::Connection::open(file);
  c->execute_plain("PRAGMA journal_mode = DELETE");
  c->execute_plain("CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT)");
  c->execute_plain("CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY, password_hash TEXT)");
  c->execute_plain("CREATE TABLE IF NOT EXISTS orders (id INTEGER PRIMARY KEY, note TEXT, blob BLOB)");
  c->execute_plain("BEGIN");
  const int rows = mb * 256;  // about 4 KiB a row
  for (int i = 0; i < rows; ++i)
    c->execute_plain(
        "INSERT INTO orders (note, blob) VALUES (printf('order %d for customer %d', ?, ? % 977), randomblob(1024) || "
        "zeroblob(2900))",
        {kr::Value(i), kr::Value(i)});
  c->execute_plain("COMMIT");
}

}  // namespace kr::bench
