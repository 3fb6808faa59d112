// kestrum-dev slips: the packing slip template on a database file.
//
//   slips load DB                        the template, one member a line, then the stored row
//   slips save DB [NAME=VALUE ...]       a form of those fields, saved (commits)
//   slips reset DB                       deletes the stored row (commits)
//   slips fill DB ORDER TEXT             the order's placeholder values and TEXT filled in
//
// An error prints its text and exits 1.
#include "slips/slips.h"

#include <iostream>
#include <map>

#include "db/db.h"
#include "dev.h"
#include "fixtures.h"

namespace slips_verbs {

namespace {

using kr::Value;

void print_template(kr::db::Connection& c) {
  for (const auto& [k, v] : kr::slips::load(c)) std::cout << k << "\t" << v.repr() << "\n";
  auto row = c.execute("SELECT v FROM meta WHERE k = 'packing_slip'").fetchone();
  std::cout << "stored\t" << (row ? (*row)[0].str() : "(no row)") << "\n";
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string& cmd = a[0];
  auto conn = kr::db::connect(a[1]);
  if (cmd == "load" && a.size() == 2) {
    print_template(*conn);
    return 0;
  }
  if (cmd == "save") {
    std::map<std::string, std::string, std::less<>> form;
    for (size_t i = 2; i < a.size(); ++i) {
      auto eq = a[i].find('=');
      if (eq == std::string::npos) return 2;
      form[a[i].substr(0, eq)] = a[i].substr(eq + 1);
    }
    kr::slips::save(*conn, kr::slips::from_form([&](std::string_view name) -> std::optional<std::string> {
      auto it = form.find(name);
      if (it == form.end()) return std::nullopt;
      return it->second;
    }));
    conn->commit();
    print_template(*conn);
    return 0;
  }
  if (cmd == "reset" && a.size() == 2) {
    conn->execute("DELETE FROM meta WHERE k = 'packing_slip'");
    conn->commit();
    print_template(*conn);
    return 0;
  }
  if (cmd == "fill" && a.size() == 4) {
    auto order = conn->execute("SELECT * FROM v_order WHERE order_id = ?", {Value(a[2])}).fetchone();
    if (!order) throw kr::Error("no order " + a[2]);
    Value customer;
    if (auto c = conn->execute("SELECT * FROM customers WHERE customer_id = ?", {order->get("customer_id")}).fetchone())
      customer = c->to_value();
    kr::Map meta;
    for (const auto& r : conn->execute("SELECT k, v FROM meta").fetchall()) meta.set(r[0].str(), r[1]);
    kr::Map values = kr::slips::values_for(order->to_value(), customer, meta);
    for (const auto& [k, v] : values) std::cout << k << "\t" << v.str() << "\n";
    std::cout << "filled\t" << kr::slips::fill(Value(a[3]), values) << "\n";
    return 0;
  }
  return 2;
}

int slips_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("slips", "load DB\nsave DB [NAME=VALUE ...]\nreset DB\nfill DB ORDER TEXT", slips_cmd, "load", "save",
               "reset", "fill");

}  // namespace

}  // namespace slips_verbs
