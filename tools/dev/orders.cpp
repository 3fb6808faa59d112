// kestrum-dev orders: the order rules on a database file.
//
//   orders open DB ORDER                       whether the order is still open
//   orders refresh DB ORDER                    refresh its code discount and card fee (commits)
//   orders issue DB ORDER [--role R] [--cross-site]   number its invoice as a person of role R would
//   orders reship-id DB ORDER                  the id its next reship gets
//   orders phone DB [ORDER]                    the phone line editor's stock, lot choices and usual products
//   orders allocate DB SKU QTY [--holder ID] [--store ID]   the split of a new line over lots
//   orders lots DB [--sku S] [--order O] [--current LOT] [--no-money]   the lot picker's options
//   orders holder DB ORDER                     the order's holder and whether it is frozen
//   orders holder-short DB PERSON SKU=VIALS... [--store ID]   whether the person holds enough
//   orders over-held DB LINE SKU LOT|- QTY     whether a changed line still fits (rolls back)
//   orders stock-effect DB ORDER               what the order takes from each lot (restocked returns netted)
//   orders below-zero DB LOT=VIALS...          the first lot a change would take below zero
//   orders line-extras DB SKU [FIELD=VALUE...] a posted line's price and custom-COA fields, and its error
//   orders ship-date DB DAY [ORDER_DATE]       whether a date sent can stand
//
// An error prints its text and exits 1.
#include "orders/orders.h"

#include <iostream>

#include "access/access.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "orders/after.h"
#include "orders/checks.h"
#include "orders/lines.h"
#include "stores/stores.h"
#include "web/http.h"

namespace orders_verbs {

namespace {

using kr::Value;
using kr::dev::flag;
using kr::dev::option;

Value order_row(kr::db::Connection& c, const std::string& id) {
  auto row = c.execute("SELECT * FROM v_order WHERE order_id = ?", {Value(id)}).fetchone();
  if (!row) throw kr::Error("no order " + id);
  return row->to_value();
}

void money_of(kr::db::Connection& c, const std::string& id) {
  auto r = c.execute("SELECT discount, code_discount, payment_fee, payment_fee_label FROM orders WHERE order_id = ?",
                     {Value(id)})
               .fetchone();
  if (!r) throw kr::Error("no order " + id);
  std::cout << "discount\t" << (*r)[0].repr() << "\ncode_discount\t" << (*r)[1].repr() << "\npayment_fee\t"
            << (*r)[2].repr() << "\npayment_fee_label\t" << (*r)[3].repr() << "\n";
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string& cmd = a[0];
  auto conn = kr::db::connect(a[1]);
  if (cmd == "phone") {
    Value order = a.size() >= 3 && a[2].rfind("--", 0) != 0 ? order_row(*conn, a[2]) : Value();
    kr::Map facts = kr::orders::_phone_editor(*conn, order);
    for (const auto& [sku, n] : facts.get("stock").as_map()) std::cout << "stock\t" << sku << "\t" << n.str() << "\n";
    for (const auto& [sku, list] : facts.get("lot_choices").as_map())
      for (const auto& choice : list.as_list())
        std::cout << "choice\t" << sku << "\t" << choice.as_list()[0].str() << "\t" << choice.as_list()[1].str()
                  << "\n";
    for (const auto& sku : facts.get("usual_skus").as_list()) std::cout << "usual\t" << sku.str() << "\n";
    return 0;
  }
  if (cmd == "lots") {
    for (const auto& o :
         kr::orders::lot_options(*conn, option(a, "--sku").value_or(""), option(a, "--current").value_or(""),
                                 option(a, "--order").value_or(""), !flag(a, "--no-money")))
      std::cout << o.get("lot_id").str() << "\t" << o.get("label").str() << "\n";
    return 0;
  }
  if (a.size() < 3) return 2;
  const std::string& id = a[2];
  // FIELD=VALUE (or LOT=VIALS) arguments from `from` on.
  auto pairs = [&](size_t from) {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = from; i < a.size(); ++i) {
      const auto eq = a[i].find('=');
      if (eq == std::string::npos) throw kr::Error("expected NAME=VALUE, not " + a[i]);
      out.emplace_back(a[i].substr(0, eq), a[i].substr(eq + 1));
    }
    return out;
  };
  if (cmd == "stock-effect") {
    for (const auto& [lot, vials] : kr::orders::_stock_effect(*conn, id))
      std::cout << lot << "\t" << kr::helpers::f_qty(Value(vials)) << "\n";
    return 0;
  }
  if (cmd == "below-zero") {
    kr::orders::StockEffect changes;
    for (const auto& [lot, vials] : pairs(2)) changes[lot] = std::stod(vials);
    auto s = kr::orders::_below_zero(*conn, changes);
    if (!s)
      std::cout << "none\n";
    else
      std::cout << s->lot_id << "\tleft " << kr::helpers::f_qty(Value(s->left)) << "\ttakes "
                << kr::helpers::f_qty(Value(s->change)) << "\n";
    return 0;
  }
  if (cmd == "line-extras") {
    const auto e = kr::orders::_line_extras(*conn, kr::web::MultiDict(pairs(3)).to_map(), Value(id));
    for (const auto& [col, v] : e.fields) std::cout << col << "\t" << v.repr() << "\n";
    std::cout << "service\t" << (e.service ? "yes" : "no") << "\n";
    std::cout << "error\t" << e.error.value_or("none") << "\n";
    return 0;
  }
  if (cmd == "ship-date") {
    const Value order{kr::Map{{"order_date", a.size() >= 4 ? Value(a[3]) : Value()}}};
    std::cout << kr::orders::_ship_date_problem(*conn, order, id).value_or("ok") << "\n";
    return 0;
  }
  auto id_option = [&](const char* name) -> std::optional<int64_t> {
    if (auto v = option(a, name)) return std::stoll(*v);
    return std::nullopt;
  };
  if (cmd == "allocate") {
    if (a.size() < 4) return 2;
    auto picks = kr::orders::_allocate(*conn, Value(id), std::stod(a[3]), id_option("--store"), id_option("--holder"));
    if (!picks) {
      std::cout << "picked by hand (or no lot may be picked)\n";
      return 0;
    }
    for (const auto& p : *picks) std::cout << p.lot_id << "\t" << kr::Value(p.vials).str() << "\n";
    return 0;
  }
  if (cmd == "holder") {
    auto holder = kr::orders::order_holder(*conn, id);
    std::cout << "holder\t" << (holder ? std::to_string(*holder) : std::string("the business")) << "\n";
    if (auto why = kr::stores::held_order(*conn, id)) std::cout << "frozen\t" << *why << "\n";
    return 0;
  }
  if (cmd == "holder-short") {
    std::vector<std::pair<Value, Value>> items;
    for (size_t i = 3; i < a.size(); ++i) {
      if (a[i].rfind("--", 0) == 0) break;
      const auto eq = a[i].find('=');
      if (eq == std::string::npos) return 2;
      items.emplace_back(Value(a[i].substr(0, eq)), Value(std::stod(a[i].substr(eq + 1))));
    }
    auto short_by = kr::orders::_holder_short(*conn, std::stoll(id), items, id_option("--store"));
    std::cout << (short_by ? *short_by : std::string("enough")) << "\n";
    return 0;
  }
  if (cmd == "over-held") {
    if (a.size() < 6) return 2;
    auto row = conn->execute("SELECT * FROM order_lines WHERE id = ?", {Value(std::stoll(id))}).fetchone();
    if (!row) throw kr::Error("no line " + id);
    auto over = kr::orders::_over_held(*conn, row->to_value(), Value(a[3]), a[4] == "-" ? Value() : Value(a[4]),
                                       std::stod(a[5]));
    conn->rollback();
    std::cout << (over ? *over : std::string("fits")) << "\n";
    return 0;
  }
  if (cmd == "open") {
    std::cout << (kr::orders::_order_is_open(*conn, id) ? "open" : "not open")
              << (kr::orders::_store_set_money(*conn, id) ? "\tstore-set money" : "") << "\n";
    return 0;
  }
  if (cmd == "refresh") {
    kr::db::_write_lock(*conn);
    kr::orders::_refresh_code_discount(*conn, id);
    kr::orders::_refresh_auto_fee(*conn, id);
    conn->commit();
    money_of(*conn, id);
    return 0;
  }
  if (cmd == "reship-id") {
    std::cout << kr::orders::_reship_id(*conn, order_row(*conn, id)) << "\n";
    return 0;
  }
  if (cmd == "issue") {
    const std::string role = option(a, "--role").value_or("owner");
    kr::access::User person(std::nullopt, std::string("dev"), "Dev", role);
    auto row = kr::orders::issue_if(*conn, id, kr::access::Viewer{&person}.can("edit_orders"),
                                    flag(a, "--cross-site") ? "cross-site" : "");
    if (!row) throw kr::Error("no order " + id);
    std::cout << "invoice_number\t" << row->get("invoice_number").repr() << "\ndue_date\t"
              << row->get("due_date").repr() << "\n";
    return 0;
  }
  return 2;
}

int orders_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("orders",
               "open DB ORDER\nrefresh DB ORDER\nissue DB ORDER [--role ROLE] [--cross-site]\nreship-id DB ORDER\n"
               "phone DB [ORDER]\nallocate DB SKU QTY [--holder ID] [--store ID]\n"
               "lots DB [--sku S] [--order O] [--current LOT] [--no-money]\nholder DB ORDER\n"
               "holder-short DB PERSON SKU=VIALS... [--store ID]\nover-held DB LINE SKU LOT|- QTY\n"
               "stock-effect DB ORDER\nbelow-zero DB LOT=VIALS...\nline-extras DB SKU [FIELD=VALUE...]\n"
               "ship-date DB DAY [ORDER_DATE]",
               orders_cmd, "open", "refresh", "issue", "reship-id", "phone", "allocate", "lots", "holder",
               "holder-short", "over-held", "stock-effect", "below-zero", "line-extras", "ship-date");

}  // namespace

}  // namespace orders_verbs
