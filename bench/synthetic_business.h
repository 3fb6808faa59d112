// The fixture business for the database benchmarks, in a data folder of its
// own that goes with the object: the shared generator the browser checks and
// the tests use, at `n` orders (seed 1).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/db.h"
#include "fixture/fixture.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

namespace kr::bench {

struct SyntheticBusiness {
  std::filesystem::path dir, db;
  int orders;
  fixture::Business made;

  SyntheticBusiness(const std::string& tag, int n) : orders(n) {
    namespace fs = std::filesystem;
    dir = fs::temp_directory_path() / ("kr-bench-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    fs::create_directories(dir);
    ::setenv("KR_DATA_DIR", dir.c_str(), 1);
    kr::paths::load();
    kr::db::set_schema_path(fs::path(KR_SOURCE_RESOURCES) / "schema.sql");
    db = dir / "kestrum.db";
    auto c = upgrade::init_db(db);
    made = fixture::make_business(*c, {n, 1, ""});
  }
  ~SyntheticBusiness() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  SyntheticBusiness(const SyntheticBusiness&) = delete;
  SyntheticBusiness& operator=(const SyntheticBusiness&) = delete;
};

}  // namespace kr::bench
