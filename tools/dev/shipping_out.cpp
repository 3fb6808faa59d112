// kestrum-dev shipping: what goes out with a parcel, from outside.
//
//   shipping email DB ORDER              the tracking email: to, subject, mailto, then the body
//   shipping export DB FMT ORDER...      the label-service file of those orders (as downloaded, less the BOM)
//
// DB is a database file or a data folder (its kestrum.db). `email` reads the
// order's lines itself, so it makes the order's lab-results key when the box
// holds a published certificate and a web address is set (committed).
#include <iostream>

#include "core/error.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "orders/orders.h"
#include "shipping/labels.h"
#include "shipping/shipping.h"
#include "wording/wording.h"

namespace shipping_out_verbs {

namespace {

using kr::Value;

int run(const std::vector<std::string>& a) {
  if (a.size() < 3) return 2;
  auto conn = kr::db::connect(kr::dev::db_file(a[1]));
  kr::wording::RequestScope words([&conn]() -> kr::db::Connection& { return *conn; });
  if (a[0] == "email" && a.size() == 3) {
    auto order = conn->execute("SELECT * FROM v_order WHERE order_id = ?", {Value(a[2])}).fetchone();
    if (!order) throw kr::Error("no order " + a[2]);
    Value customer;
    if (auto c = conn->execute("SELECT * FROM customers WHERE customer_id = ?", {order->get("customer_id")}).fetchone())
      customer = c->to_value();
    const kr::Map mail = kr::shipping::tracking_email(*conn, order->to_value(), customer,
                                                      *kr::orders::_order_meta(*conn, order->get("order_id").str()));
    std::cout << "to\t" << mail.get("to").str() << "\nsubject\t" << mail.get("subject").str() << "\nmailto\t"
              << mail.get("mailto").str() << "\nbody\n"
              << mail.get("body").str();
    return 0;
  }
  if (a[0] == "export" && a.size() >= 3) {
    const std::vector<std::string> ids(a.begin() + 3, a.end());
    std::cout << kr::shipping::export_csv(*conn, ids, a[2], kr::db::get_meta(*conn, "ship_weight_oz"));
    return 0;
  }
  return 2;
}

int shipping_out_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("shipping", "email DB ORDER\nexport DB FMT ORDER...", shipping_out_cmd, "email", "export");

}  // namespace

}  // namespace shipping_out_verbs
