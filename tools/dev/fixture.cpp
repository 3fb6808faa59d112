// kestrum-dev fixture: the fixture business from the command line.
//
//   fixture business DATA_DIR [--orders N] [--seed S] [--today YYYY-MM-DD]
//       makes DATA_DIR (when missing) and its database, fills it with the
//       business (200 orders and seed 1 unless given) and prints who can sign
//       in, with their passwords and 2-step secrets, and the counts, as JSON.
//   fixture serve DATA_DIR
//       serves the program's application on the folder (server mode when
//       KR_PASSWORD is set), on a free port of 127.0.0.1 printed as
//       "Kestrum is running at URL", with the stand-in and probe pages of
//       fixture/probe.h for the browser checks of what no page of the
//       program shows yet.
#include "fixture/fixture.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "db/db.h"
#include "dev.h"
#include "fixture/probe.h"
#include "fixtures.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"
#include "web/app.h"

namespace fixture_verbs {

namespace {

void use_folder(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  // The data key that locks 2-step secrets and the session key belong to it.
  ::setenv("KR_DATA_DIR", dir.c_str(), 1);
  // The business's documents go beside it, where the browser checks serve
  // them from, unless the document folders were chosen already.
  const std::pair<const char*, const char*> folders[] = {
      {"KR_COA_DIR", "COAs"}, {"KR_RECEIPT_DIR", "Receipts"}, {"KR_PHOTO_DIR", "Packing photos"}};
  for (const auto& [var, name] : folders)
    if (const char* set = ::getenv(var); !set || !*set) ::setenv(var, (dir / name).c_str(), 1);
  kr::paths::load();
}

int serve(const std::filesystem::path& dir) {
  use_folder(dir);
  auto app = kr::fixture::probe_app();
  kr::web::serve(*app, 0, std::cout);
  return 0;
}

int business(const std::vector<std::string>& a) {
  namespace fs = std::filesystem;
  if (a.size() == 2 && a[0] == "serve") return serve(fs::absolute(a[1]));
  if (a.size() < 2 || a[0] != "business") return 2;
  const fs::path dir = fs::absolute(a[1]);
  kr::fixture::Options o;
  if (auto v = kr::dev::option(a, "--orders")) o.orders = std::stoi(*v);
  if (auto v = kr::dev::option(a, "--seed")) o.seed = std::stoull(*v);
  if (auto v = kr::dev::option(a, "--today")) o.today = *v;
  if (o.orders < 1) return 2;
  use_folder(dir);
  auto conn = kr::upgrade::init_db(kr::paths::db_path());
  auto made = kr::fixture::make_business(*conn, o);
  std::cout << kr::fixture::manifest_json(made) << "\n";
  return 0;
}

int run(const std::vector<std::string>& a) { return kr::dev::run_guarded(business, a); }

KR_DEV_COMMAND("fixture", "business DATA_DIR [--orders N] [--seed S] [--today YYYY-MM-DD]\nserve DATA_DIR", run,
               "business", "serve");

}  // namespace

}  // namespace fixture_verbs
