#include "fixtures.h"

#include <exception>
#include <iostream>
#include <optional>

#include "db/db.h"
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
    return body(args);
  } catch (const std::exception& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
}

std::optional<std::string> option(const std::vector<std::string>& a, const std::string& name) {
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == name) return a[i + 1];
  return std::nullopt;
}

bool flag(const std::vector<std::string>& a, const std::string& name) {
  for (const auto& x : a)
    if (x == name) return true;
  return false;
}

}  // namespace kr::dev
