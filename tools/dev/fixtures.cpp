/*
 * Does the chores that the dev commands share: filling a database from SQL statements, turning
 * exceptions into a message and a status, finding options among the arguments, and pinning the
 * clock. The functions keep no state between calls. pin_today is the one whose result has to be
 * held, since the pin lasts as long as that object.
 */
#include "fixtures.h"

#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>

#include "core/error.h"
#include "db/db.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

namespace kr::dev {

int write_fixture(const std::string& path, const std::vector<const char*>& statements) {
  auto conn = upgrade::init_db(path);
  for (const char* sql : statements) conn->execute(sql);
  conn->commit();
  std::cout << "ok\n";
  return 0;
}

int run_guarded(const std::function<int(const std::vector<std::string>&)>& body, const std::vector<std::string>& args) {
  try {
    // The body's own status passes through unchanged, so 2 for wrong usage stays distinct from the
    // 1 given below.
    return body(args);
  } catch (const std::exception& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
}

std::optional<std::string> option(const std::vector<std::string>& a, const std::string& name) {
  // Stops one short of the end, as a name in last place has no value after it; the first match
  // wins.
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == name) return a[i + 1];
  return std::nullopt;
}

bool flag(const std::vector<std::string>& a, const std::string& name) {
  for (const auto& x : a)
    if (x == name) return true;
  return false;
}

std::unique_ptr<clock::Pin> pin_today(const std::vector<std::string>& a) {
  auto day = option(a, "--today");
  if (!day) return nullptr;
  auto d = clock::parse_day(*day);
  if (!d) throw Error("Not a day: " + *day);
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2024-03-05 becomes 124, 2 and 5.
  tm.tm_year = d->year - 1900;
  tm.tm_mon = d->month - 1;
  tm.tm_mday = d->day;
  tm.tm_hour = 12;
  // Leaves it to mktime to work out whether summer time applies on that day, so 12 means noon by
  // the local clock.
  tm.tm_isdst = -1;
  return std::make_unique<clock::Pin>(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
}

std::string db_file(const std::string& file_or_folder) {
  if (std::filesystem::is_directory(file_or_folder))
    return (std::filesystem::path(file_or_folder) / paths::DB_NAME).string();
  return file_or_folder;
}

}  // namespace kr::dev
