// kestrum-dev calc: the lot rules (movements, statuses, picking, stores)
// from the command line.
//
//   calc demo DB                               a small business with every record the log is made from
//   calc regen DB [--orders A,B] [--lots X,Y]  make the movement log again (all of it without ids)
//   calc movements DB [LOT]                    the log, by lot, date and id
//   calc auto DB [DAY]                         apply the automatic lot statuses
//   calc daily DB [DAY]                        the once-a-day check
//   calc sellable DB SKU [--method M] [--store N] [--holder N]   the lots offered, in order
//   calc pick DB SKU [--method M] [--store N] [--holder N]   the lot a new line gets
//   calc store DB ORDER [LOT]                  the order's store, and why the lot can't go on it
//
// Rows print one per line, columns separated by tabs. An error prints its
// text and exits 1.
#include <iostream>
#include <sstream>

#include "calc/stock/lot_status.h"
#include "calc/stock/lot_vocab.h"
#include "calc/stock/movements.h"
#include "calc/stock/pick.h"
#include "calc/stock/store.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "stores/stores.h"

namespace calc_lots_verbs {

namespace {

namespace calc = kr::calc;
using kr::Value;

calc::Ids split_ids(const std::string& s) {
  calc::Ids out;
  std::stringstream in(s);
  std::string id;
  while (std::getline(in, id, ',')) out.push_back(id);
  return out;
}

using kr::dev::option;

void print_changes(const std::vector<calc::LotChange>& changes) {
  if (changes.empty()) std::cout << "no change\n";
  for (const auto& c : changes)
    std::cout << c.lot_id << "\t" << c.old_status << " -> " << c.new_status << "\t" << c.reason << "\n";
}

void print_lot(const calc::LotRecord& l) {
  std::cout << l.get("lot_id").str() << "\t" << l.get("status").str() << "\tavailable "
            << l.get("vials_available").str() << "\tdated " << l.get("mfg_date").str() << "/"
            << l.get("date_received").str() << "\texpires " << l.get("expiration_date").str() << "\tcost "
            << l.get("loaded_vial_cost").str() << "\tstore " << l.get("store_id").str();
  if (l.contains("presale_open")) std::cout << "\tpre-sale" << (l.get("presale_open").truthy() ? " (open)" : "");
  std::cout << "\n";
}

const char* kDemo = R"SQL(
INSERT INTO products (sku, product_name, retail_price) VALUES ('P1', 'Demo product', 100);
INSERT INTO customers (customer_id, name) VALUES ('C-001', 'Ana');
INSERT INTO sales_people (id, name) VALUES (1, 'Sam');
INSERT INTO lots (lot_id, sku, status, vials_received, cdmo, cdmo_lot_number, vial_cost, mfg_date,
  date_received, expiration_date, prior_depletion_vials, writeoff_vials_override, test_vials_override)
  VALUES ('L1', 'P1', 'Available', 100, 'Acme', 'A-77', 5, '2026-01-01', '2026-01-10', '2027-01-01', 3, 4, 2);
INSERT INTO lots (lot_id, sku, status, vials_received, date_received, expiration_date, vial_cost)
  VALUES ('L2', 'P1', 'Available', 20, '2026-02-01', '2026-06-01', 3);
INSERT INTO lots (lot_id, sku, status, vials_received, parent_lot_id, holder)
  VALUES ('L1-S1', 'P1', 'Available', 10, 'L1', 1);
INSERT INTO lots (lot_id, sku, status, vials_received, presale) VALUES ('PRE', 'P1', 'On Order', 0, 1);
INSERT INTO lots (lot_id, sku, status, vials_received, date_received, expiration_date)
  VALUES ('OLD', 'P1', 'Available', 5, '2025-01-01', '2025-12-31');
INSERT INTO orders (order_id, order_date, customer_id) VALUES ('ORD-0001', '2026-02-01', 'C-001');
INSERT INTO orders (order_id, order_date) VALUES ('ORD-0002', '2026-02-02');
INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES ('ORD-0001', 'P1', 'L1', 2);
INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES ('ORD-0002', 'P1', 'L2', 20);
INSERT INTO qc_entries (date, lot_id, category, vials) VALUES ('2026-01-15', 'L1', 'QC / Testing', 1);
INSERT INTO qc_entries (date, lot_id, category, vials, reason_notes) VALUES ('2026-01-16', 'L1', 'Damaged', 2, 'broken');
INSERT INTO refunds (id, order_id, date, reason) VALUES (1, 'ORD-0001', '2026-02-05', 'Damaged');
INSERT INTO returned_items (refund_id, lot_id, quantity, restock) VALUES (1, 'L1', 1, 1);
INSERT INTO stock_moves (id, date, kind, from_lot, to_lot, sales_person_id, vials)
  VALUES (1, '2026-02-10', 'out', 'L1', 'L1-S1', 1, 10);
INSERT INTO movements (id, date, lot_id, transaction_type, qty_signed, notes, source)
  VALUES (500, '2026-02-11', 'L1', 'Adjustment', -1, 'counted by hand', 'Manual');
)SQL";

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string& cmd = a[0];
  auto conn = kr::db::connect(a[1]);
  if (cmd == "demo") {
    conn->executescript(kDemo);
    std::cout << "ok\n";
    return 0;
  }
  if (cmd == "regen") {
    auto orders = option(a, "--orders"), lots = option(a, "--lots");
    std::optional<calc::Ids> o, l;
    if (orders) o = split_ids(*orders);
    if (lots) l = split_ids(*lots);
    calc::regenerate_movements(*conn, o, l);
    std::cout << (o || l ? "partial" : "whole") << " run done\n";
    return 0;
  }
  if (cmd == "movements") {
    std::string sql =
        "SELECT id, date, lot_id, transaction_type, qty_signed, reference, customer_recipient, unit_price, "
        "notes, source, source_id FROM movements";
    kr::db::Params p;
    if (a.size() >= 3) {
      sql += " WHERE lot_id = ?";
      p.emplace_back(a[2]);
    }
    sql += " ORDER BY lot_id, date, id";
    auto cur = conn->execute(sql, p);
    for (size_t i = 0; i < cur.description().size(); ++i) std::cout << (i ? "\t" : "") << cur.description()[i];
    std::cout << "\n";
    while (auto row = cur.fetchone()) {
      for (size_t i = 0; i < row->size(); ++i) std::cout << (i ? "\t" : "") << (*row)[i].str();
      std::cout << "\n";
    }
    return 0;
  }
  if (cmd == "auto") {
    print_changes(calc::auto_lot_statuses(*conn, a.size() >= 3 ? std::optional(a[2]) : std::nullopt));
    return 0;
  }
  if (cmd == "daily") {
    auto changes = calc::daily_lot_statuses(*conn, a.size() >= 3 ? std::optional(a[2]) : std::nullopt);
    if (!changes)
      std::cout << "already done for " << kr::db::get_meta(*conn, "auto_status_day").str() << "\n";
    else
      print_changes(*changes);
    return 0;
  }
  if ((cmd == "sellable" || cmd == "pick") && a.size() >= 3) {
    calc::PickQuery q{a[2], option(a, "--method"), std::nullopt, std::nullopt};
    if (auto s = option(a, "--store")) q.store = std::stoll(*s);
    if (auto h = option(a, "--holder")) q.holder = std::stoll(*h);
    std::cout << "method " << (q.method && calc::is_pick_key(*q.method) ? *q.method : calc::lot_pick(*conn)) << "\n";
    if (cmd == "sellable") {
      for (const auto& l : calc::sellable_lots(*conn, q)) print_lot(l);
    } else if (auto l = calc::pick_lot(*conn, q)) {
      print_lot(*l);
    } else {
      std::cout << "no lot\n";
    }
    return 0;
  }
  if (cmd == "store" && a.size() >= 3) {
    auto s = kr::stores::order_store(*conn, a[2]);
    std::cout << "store " << (s ? std::to_string(*s) : "none") << "\n";
    if (a.size() >= 4) {
      auto why = calc::lot_wrong_store(*conn, a[3], a[2]);
      std::cout << (why ? *why : "the lot may go on this order") << "\n";
    }
    return 0;
  }
  return 2;
}

int lots_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND(
    "calc",
    "demo DB\nregen DB [--orders A,B] [--lots X,Y]\nmovements DB [LOT]\nauto DB [DAY]\ndaily DB [DAY]\n"
    "sellable DB SKU [--method M] [--store N] [--holder N]\npick DB SKU [--method M] [--store N] [--holder N]\n"
    "store DB ORDER [LOT]",
    lots_cmd, "demo", "regen", "movements", "auto", "daily", "sellable", "pick", "store");

}  // namespace

}  // namespace calc_lots_verbs
