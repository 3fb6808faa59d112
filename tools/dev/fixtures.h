// What the kestrum-dev subcommands share: writing a sample database,
// running a subcommand with its error reporting, and reading options.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace kr::dev {

// Makes a database at `path` with the shipped schema, runs the statements
// in order and commits; prints "ok".
int write_fixture(const std::string& path, const std::vector<const char*>& statements);

// Runs `body` on the arguments; an exception prints its text to stdout and
// gives status 1.
int run_guarded(const std::function<int(const std::vector<std::string>&)>& body, const std::vector<std::string>& args);

// The value after "--name" among the arguments, if any.
std::optional<std::string> option(const std::vector<std::string>& a, const std::string& name);
// Whether the bare "--name" is among the arguments.
bool flag(const std::vector<std::string>& a, const std::string& name);

// With "--today YYYY-MM-DD" among the arguments, the clock pinned to local
// noon of that day for as long as the result lives; else nothing.
std::unique_ptr<clock::Pin> pin_today(const std::vector<std::string>& a);

// A database file, or a data folder's database.
std::string db_file(const std::string& file_or_folder);

}  // namespace kr::dev
