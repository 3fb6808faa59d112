// kestrum-dev fixture: the fixture business from the command line.
//
//   fixture business DATA_DIR [--orders N] [--seed S] [--today YYYY-MM-DD]
//       makes DATA_DIR (when missing) and its database, fills it with the
//       business (200 orders and seed 1 unless given) and prints who can sign
//       in, with their passwords and 2-step secrets, and the counts, as JSON.
#include "fixture/fixture.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

namespace {

const char* USAGE = "usage: kestrum-dev fixture business DATA_DIR [--orders N] [--seed S] [--today YYYY-MM-DD]\n";

int business(const std::vector<std::string>& a) {
  if (a.size() < 2 || a[0] != "business") return 2;
  namespace fs = std::filesystem;
  const fs::path dir = fs::absolute(a[1]);
  kr::fixture::Options o;
  if (auto v = kr::dev::option(a, "--orders")) o.orders = std::stoi(*v);
  if (auto v = kr::dev::option(a, "--seed")) o.seed = std::stoull(*v);
  if (auto v = kr::dev::option(a, "--today")) o.today = *v;
  if (o.orders < 1) return 2;
  fs::create_directories(dir);
  // The data key that locks the 2-step secret belongs to this folder.
  ::setenv("KR_DATA_DIR", dir.c_str(), 1);
  kr::paths::load();
  auto conn = kr::upgrade::init_db(kr::db::db_path());
  auto made = kr::fixture::make_business(*conn, o);
  std::cout << kr::fixture::manifest_json(made) << "\n";
  return 0;
}

int run(const std::vector<std::string>& a) { return kr::dev::run_guarded(business, a, USAGE); }

KR_DEV_COMMAND("fixture", "business DATA_DIR [--orders N] [--seed S] [--today DAY]", run);

}  // namespace
