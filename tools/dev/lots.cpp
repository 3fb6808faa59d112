// kestrum-dev lots: the lot IDs a data folder's business would give.
//
//   lots lot-id DATA_DIR SKU [BATCH]   the lot ID proposed for the SKU and a
//                                      lab batch, then the batch's date part
//                                      (a tab between); "clash: ..." when the
//                                      ID would clash with the lot pages
//   lots propose DATA_DIR FIELDS.json  what a certificate's field record
//                                      (JSON: key -> {value, confidence,
//                                      evidence}) proposes for a new lot:
//                                      the suggested SKU, the values, the
//                                      lot ID and the labels filled
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/json.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "lots/guards.h"
#include "lots/proposals.h"
#include "paths/paths.h"

namespace lots_verbs {

namespace {

int propose(const std::vector<std::string>& a) {
  if (a.size() != 3) return 2;
  std::ifstream in(a[2]);
  std::stringstream body;
  body << in.rdbuf();
  auto parsed = kr::json::parse(body.str());
  if (!in || !parsed || !parsed->is_object()) {
    std::cerr << "not a JSON object: " << a[2] << "\n";
    return 1;
  }
  ::setenv("KR_DATA_DIR", a[1].c_str(), 1);
  kr::paths::load();
  auto conn = kr::db::connect();
  const kr::Value fields = kr::Value::from_json(*parsed);
  const auto sku = kr::lots::_suggest_sku(*conn, fields);
  const kr::lots::Proposal p = kr::lots::propose_from_coa(*conn, fields);
  std::cout << "sku\t" << sku.value_or("") << "\n";
  for (const auto& [k, v] : p.pre)
    if (k != "lot_id" && k != "lot_tail" && k != "sku") std::cout << k << "\t" << v.str() << "\n";
  std::cout << "lot_id\t" << p.pre.get("lot_id").str() << "\n";
  std::cout << "lot_tail\t" << p.pre.get("lot_tail").str() << "\n";
  std::string labels;
  for (const auto& f : p.filled) labels += (labels.empty() ? "" : ", ") + f;
  std::cout << "filled\t" << labels << "\n";
  if (p.warning) std::cout << "warning\t" << *p.warning << "\n";
  return 0;
}

int run(const std::vector<std::string>& a) {
  if (!a.empty() && a[0] == "propose") return propose(a);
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

KR_DEV_COMMAND("lots", "lot-id DATA_DIR SKU [BATCH] | propose DATA_DIR FIELDS.json", lots_cmd, "lot-id", "propose");

}  // namespace

}  // namespace lots_verbs
