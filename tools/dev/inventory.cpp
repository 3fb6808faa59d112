// kestrum-dev inventory: the supplier order rules on a data folder and on
// plain arguments.
//
//   inventory next-po DATA_DIR             the PO number the next new order
//                                          would take (nothing is kept)
//   inventory supplier-state DATA_DIR ORDER  the order's label, pill class
//                                          and overdue flag (tab between)
//   inventory close-short DATA_DIR ORDER   closes the order short and prints
//                                          one line per claim (it writes: run
//                                          it on a copy)
//   inventory kits N kit|unit              a typed quantity in kits
//   inventory per-kit COST kit|unit        a typed cost per kit ("-" for none)
//   inventory unit-word DATA_DIR kit|unit N  the word for N of the unit
//   inventory short-preview DATA_DIR ORDER  what closing the order would
//                                          claim: short vials, their value and
//                                          the missing vials already claimed
//   inventory cost-list FILE               the prices a cost list file gives,
//                                          as JSON, or why it was refused
//   inventory recall-batch DATA_DIR LOT    the lot's batch: the batch lot id
//                                          and its shares, as JSON
//   inventory recall-rows DATA_DIR LOT     the batch's recall rows, as JSON
//   inventory recall-people DATA_DIR LOT   the batch's person records, as JSON
//   inventory recall-addresses TEXT        the good addresses of an email box,
//                                          one a line
//   inventory fill-notice TEXT [WORD=VALUE ...]  the text with the notice's
//                                          placeholders filled
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/json.h"
#include "core/num.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "lots/lot_costs.h"
#include "lots/recall.h"
#include "lots/supplier.h"
#include "pages/inventory/internal/supplier.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

namespace inventory_verbs {

namespace {

std::unique_ptr<kr::db::Connection> open_folder(const std::string& folder) {
  ::setenv("KR_DATA_DIR", folder.c_str(), 1);
  kr::paths::load();
  // A fresh folder gets its database made, as the program would.
  return kr::upgrade::init_db();
}

double number(const std::string& text) {
  auto n = kr::num::parse_float(text);
  if (!n) throw kr::Error("not a number: " + text);
  return *n;
}

int64_t order_id(const std::string& text) {
  double n = number(text);
  if (n != static_cast<double>(static_cast<int64_t>(n))) throw kr::Error("not an order id: " + text);
  return static_cast<int64_t>(n);
}

int run(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  const std::string& verb = a[0];
  if (verb == "kits" && a.size() == 3) {
    std::cout << kr::num::repr(kr::pages::internal::_in_kits(number(a[1]), a[2])) << "\n";
    return 0;
  }
  if (verb == "per-kit" && a.size() == 3) {
    auto cost = kr::pages::internal::_per_kit(a[1] == "-" ? std::nullopt : std::optional(number(a[1])), a[2]);
    std::cout << (cost ? kr::num::repr(*cost) : "none") << "\n";
    return 0;
  }
  if (verb == "unit-word" && a.size() == 4) {
    auto conn = open_folder(a[1]);
    std::cout << kr::pages::internal::_unit_word(a[2], number(a[3])) << "\n";
    return 0;
  }
  if (verb == "next-po" && a.size() == 2) {
    auto conn = open_folder(a[1]);
    kr::db::_write_lock(*conn);
    std::cout << kr::lots::_next_po(*conn) << "\n";
    conn->rollback();
    return 0;
  }
  if (verb == "cost-list" && a.size() == 2) {
    std::ifstream in(a[1], std::ios::binary);
    if (!in) {
      std::cout << "refused: can't open " << a[1] << "\n";
      return 1;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    try {
      std::cout << kr::json::dumps(kr::calc::read_cost_list(kr::lots::_cost_list_rows(a[1], bytes.str()))) << "\n";
    } catch (const std::exception& e) {
      std::cout << "refused: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  if (verb == "recall-addresses" && a.size() == 2) {
    for (const auto& addr : kr::lots::recall_addresses(a[1])) std::cout << addr << "\n";
    return 0;
  }
  if (verb == "fill-notice" && a.size() >= 2) {
    kr::Map fill;
    for (size_t i = 2; i < a.size(); ++i) {
      const auto eq = a[i].find('=');
      if (eq == std::string::npos) return 2;
      fill.set(a[i].substr(0, eq), kr::Value(a[i].substr(eq + 1)));
    }
    std::cout << kr::lots::_fill_notice(a[1], fill) << "\n";
    return 0;
  }
  if ((verb == "recall-batch" || verb == "recall-rows" || verb == "recall-people") && a.size() == 3) {
    auto conn = open_folder(a[1]);
    const auto batch = kr::lots::recall_batch(*conn, a[2]);
    if (!batch) {
      std::cout << "no lot " << a[2] << "\n";
      return 1;
    }
    kr::List ids;
    for (const auto& id : batch->ids) ids.push_back(kr::Value(id));
    kr::Value out;
    if (verb == "recall-batch") {
      out = kr::Value(ids);
    } else {
      kr::List rows = kr::lots::recall_rows(*conn, batch->ids);
      out =
          verb == "recall-rows" ? kr::Value(rows) : kr::Value(kr::lots::recall_people(*conn, batch->ids.front(), rows));
    }
    std::cout << kr::json::dumps(out) << "\n";
    return 0;
  }
  if ((verb == "supplier-state" || verb == "close-short" || verb == "short-preview") && a.size() == 3) {
    auto conn = open_folder(a[1]);
    const int64_t oid = order_id(a[2]);
    auto o = kr::lots::supplier_order(*conn, oid);
    if (!o) {
      std::cout << "no supplier order " << oid << "\n";
      return 1;
    }
    if (verb == "short-preview") {
      auto lines = conn->execute("SELECT * FROM v_supplier_order_line WHERE order_id = ? ORDER BY id", {kr::Value(oid)})
                       .fetchall_values();
      const auto p = kr::lots::short_preview(*conn, lines);
      std::cout << kr::num::repr(p.short_vials) << "\t" << kr::num::repr(p.short_value) << "\t"
                << kr::num::repr(p.already_claimed) << "\n";
      return 0;
    }
    if (verb == "close-short") {
      for (const auto& t : kr::lots::_close_short(*conn, oid, std::nullopt)) std::cout << t << "\n";
      conn->commit();
      return 0;
    }
    auto [label, pill, overdue] = kr::pages::internal::supplier_state(*o);
    std::cout << label << "\t" << pill << "\t" << (overdue ? "overdue" : "not overdue") << "\n";
    return 0;
  }
  return 2;
}

int inventory_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND(
    "inventory",
    "next-po DATA_DIR | supplier-state DATA_DIR ORDER | close-short DATA_DIR ORDER | kits N kit|unit | "
    "per-kit COST kit|unit | unit-word DATA_DIR kit|unit N | short-preview DATA_DIR ORDER | cost-list FILE | "
    "recall-batch DATA_DIR LOT | recall-rows DATA_DIR LOT | recall-people DATA_DIR LOT | "
    "recall-addresses TEXT | fill-notice TEXT [WORD=VALUE ...]",
    inventory_cmd, "next-po", "supplier-state", "close-short", "kits", "per-kit", "unit-word", "short-preview",
    "cost-list", "recall-batch", "recall-rows", "recall-people", "recall-addresses", "fill-notice");

}  // namespace

}  // namespace inventory_verbs
