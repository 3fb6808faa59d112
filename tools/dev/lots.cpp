// kestrum-dev lots: the lot IDs a data folder's business would give.
//
//   lots lot-id DATA_DIR SKU [BATCH]   the lot ID proposed for the SKU and a
//                                      lab batch, then the batch's date part
//                                      (a tab between); "clash: ..." when the
//                                      ID would clash with the lot pages
#include <cstdlib>
#include <iostream>

#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "lots/guards.h"
#include "paths/paths.h"

namespace {

int run(const std::vector<std::string>& a) {
  if (a.size() < 3 || a.size() > 4 || a[0] != "lot-id") return 2;
  ::setenv("KR_DATA_DIR", a[1].c_str(), 1);
  kr::paths::load();
  auto conn = kr::db::connect();
  const auto [id, tail] =
      kr::lots::_coa_lot_id(*conn, a[2], a.size() == 4 ? std::optional<std::string>(a[3]) : std::nullopt);
  std::cout << id << "\t" << tail << "\n";
  if (auto clash = kr::lots::lot_id_clash(id)) std::cout << "clash: " << *clash << "\n";
  return 0;
}

int lots_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("lots", "lot-id DATA_DIR SKU [BATCH]", lots_cmd, "lot-id");

}  // namespace
