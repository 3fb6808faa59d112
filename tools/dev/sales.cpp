// kestrum-dev sales: the sales people's records and pages from the command line.
//
//   sales people DB                     every person: id, name, mode, vials held, orders, owes, sign-in
//   sales page DB PID                   one person's page: code, held lots, moves, payments, owed and paid
//   sales add DB NAME MODE [COMMISSION] adds a person (commits); prints the id and their code
//   sales home DB PID                   a sales person's home: mode, owed, paid, vials, open orders
//   sales waiting DB ORDER_ID           the payments reported on the order that wait for an OK
//
// Output is one record a line, fields separated by tabs. An error prints its
// text and exits 1. The library's own verbs (people and terms, moving stock
// and what a person holds and owes) are in sales_moves.cpp and print JSON.
#include "sales/sales.h"

#include <iostream>

#include "core/num.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "sales/pages.h"
#include "sales/reports.h"

namespace sales_verbs {

namespace {

namespace sales = kr::sales;
using kr::Map;
using kr::Value;

std::optional<int64_t> id_of(const std::string& s) {
  auto n = kr::num::parse_number(s);
  if (!n || *n != static_cast<double>(static_cast<int64_t>(*n))) return std::nullopt;
  return static_cast<int64_t>(*n);
}

std::string pair_text(const Value& pair) {
  return kr::num::repr(pair.at(0).as_real()) + "\t" + kr::num::repr(pair.at(1).as_real());
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string& cmd = a[0];
  auto conn = kr::db::connect(a[1]);
  if (cmd == "people" && a.size() == 2) {
    Map page = sales::people_page(*conn);
    for (const Value& p : page.get("people").as_list())
      std::cout << p.get("id").str() << "\t" << p.get("name").str() << "\t" << p.get("money_mode").str() << "\t"
                << p.get("vials_held").str() << "\t" << p.get("order_count").str() << "\t"
                << kr::num::repr(page.get("owes").get(Map::key_name(p.get("id"))).as_real()) << "\t"
                << p.get("sign_in").text_or_empty() << "\n";
    return 0;
  }
  if (cmd == "add" && (a.size() == 4 || a.size() == 5)) {
    sales::NewPerson p;
    p.name = a[2];
    p.money_mode = a[3];
    if (a.size() == 5) p.commission_value = kr::num::parse_number(a[4]).value_or(0);
    const int64_t id = sales::add_person(*conn, p);
    conn->commit();
    std::cout << id << "\t" << sales::person(*conn, id)->get("promo_code").text_or_empty() << "\n";
    return 0;
  }
  if (a.size() != 3) return 2;
  if (cmd == "waiting") {
    for (const Value& w : sales::waiting_on(*conn, Value(a[2])))
      std::cout << w.get("id").str() << "\t" << w.get("person").text_or_empty() << "\t" << w.get("date").str() << "\t"
                << kr::num::repr(w.get("amount").as_real()) << "\t" << w.get("method").text_or_empty() << "\n";
    return 0;
  }
  auto pid = id_of(a[2]);
  if (!pid) return 2;
  auto p = sales::person(*conn, *pid);
  if (!p) throw kr::Error("There's no such sales person.");
  if (cmd == "page") {
    Map page = sales::person_page(*conn, *p, true);
    std::cout << "code\t" << p->get("promo_code").text_or_empty() << "\n";
    for (const Value& l : page.get("held").as_list())
      std::cout << "held\t" << l.get("lot_id").str() << "\t" << l.get("vials_on_hand").str() << "\n";
    for (const Value& m : page.get("moves").as_list())
      std::cout << "move\t" << m.get("id").str() << "\t" << m.get("date").str() << "\t" << m.get("kind").str() << "\t"
                << m.get("vials").str() << "\n";
    for (const Value& pay : page.get("pays").as_list())
      std::cout << "payment\t" << pay.get("id").str() << "\t" << pay.get("status").str() << "\t"
                << kr::num::repr(pay.get("amount").as_real()) << "\n";
    std::cout << "owed\t" << pair_text(page.get("owed")) << "\n";
    return 0;
  }
  if (cmd == "home") {
    Map home = sales::my_home(*conn, *p);
    std::cout << "mode\t" << home.get("mode_name").str() << "\nowed\t" << pair_text(home.get("owed")) << "\nvials\t"
              << home.get("vials").str() << "\n";
    for (const Value& o : home.get("open_orders").as_list())
      std::cout << "open\t" << o.get("order_id").str() << "\t" << o.get("status").str() << "\n";
    return 0;
  }
  return 2;
}

int sales_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

}  // namespace

KR_DEV_COMMAND("sales", "people DB\npage DB PID\nadd DB NAME MODE [COMMISSION]\nhome DB PID\nwaiting DB ORDER_ID",
               sales_cmd, "people", "page", "add", "home", "waiting");

}  // namespace sales_verbs
