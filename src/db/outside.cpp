#include "db/outside.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace kr::db {

namespace {

// The path as the path part of a file URI: the bytes that mean something
// there ('?', '#', '%') and anything outside printable ASCII escaped.
std::string uri_path(const std::string& p) {
  std::string out;
  for (unsigned char c : p) {
    if (c == '?' || c == '#' || c == '%' || c <= 0x20 || c >= 0x7F) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<Connection> open_outside_read_only(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  if (ec) real = std::filesystem::absolute(path);
  auto conn = Connection::open("file:" + uri_path(real.string()) + "?mode=ro", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  sqlite3_db_config(conn->handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(conn->handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  return conn;
}

}  // namespace kr::db
