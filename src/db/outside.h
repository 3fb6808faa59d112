// Reading a database file that came from outside the program.
#pragma once

#include <filesystem>
#include <memory>

#include "db/connection.h"

namespace kr::db {

// Opens the file at `path` for reading only, through its resolved absolute
// path as a file URI with mode=ro: a missing file is an error, never a new
// empty database, and nothing is ever written to it. Its schema is not
// trusted (defensive mode, no schema-defined functions in views or
// triggers). SQLite's errors reach the caller as DbError.
std::unique_ptr<Connection> open_outside_read_only(const std::filesystem::path& path);

}  // namespace kr::db
