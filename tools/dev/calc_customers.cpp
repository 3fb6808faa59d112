// kestrum-dev calc: customer readers and product naming from the command line.
//
//   calc customers-fixture DB         a database with sample customers, credit and refunds
//   calc credit DB CUSTOMER_ID        the store-credit balance
//   calc refunds DB ORDER_ID          the order's refunds, each followed by its returned items
//   calc similar DB NAME [THRESHOLD]  existing customers with a close name, best first, with scores
//   calc product-name COMPOUND [MG]   the automatic product name (none: "(none)")
//
// Output is one record a line, fields separated by tabs. An error prints its
// text and exits 1.
#include <iostream>

#include "calc/customers/customers.h"
#include "core/num.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"

namespace calc_customers_verbs {

namespace {

namespace calc = kr::calc;
using kr::Value;

const std::vector<const char*> kFixture = {
    "INSERT INTO customers (customer_id, name, status) VALUES ('C-1', 'John Smith', 'Active'), "
    "('C-2', 'Jane Smith', 'Blocked'), ('C-3', 'Smith', 'Active'), ('C-4', 'Anne Leigh', 'Active'), "
    "('C-5', 'Acme Laboratories', 'Inactive')",
    "INSERT INTO store_credit (customer_id, amount) VALUES ('C-1', 25), ('C-1', -10), ('C-2', 25), ('C-2', -30)",
    "INSERT INTO products (sku, product_name) VALUES ('P1', 'Alpha')",
    "INSERT INTO orders (order_id, customer_id, order_date) VALUES ('O-1', 'C-1', '2026-01-10')",
    "INSERT INTO order_lines (id, order_id, sku, quantity) VALUES (1, 'O-1', 'P1', 3)",
    "INSERT INTO refunds (id, order_id, date, amount, kind, reason) VALUES "
    "(1, 'O-1', '2026-02-05', 5, 'money', 'Goodwill'), (2, 'O-1', NULL, 10, 'credit', 'Damaged in transit')",
    "INSERT INTO returned_items (refund_id, order_line_id, quantity, restock) VALUES (2, 1, 1, 1)",
};

int run(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  const std::string& cmd = a[0];
  if (cmd == "product-name" && (a.size() == 2 || a.size() == 3)) {
    auto name = calc::auto_product_name(Value(a[1]), a.size() == 3 ? Value(a[2]) : Value());
    std::cout << (name ? *name : "(none)") << "\n";
    return 0;
  }
  if (a.size() < 2) return 2;
  if (cmd == "customers-fixture") return kr::dev::write_fixture(a[1], kFixture);
  auto conn = kr::db::connect(a[1]);
  if (cmd == "credit" && a.size() == 3) {
    std::cout << kr::num::repr(calc::credit_balance(*conn, Value(a[2]))) << "\n";
    return 0;
  }
  if (cmd == "refunds" && a.size() == 3) {
    for (const auto& r : calc::refunds_for(*conn, Value(a[2]))) {
      std::cout << "refund " << r.get("id").str() << "\tdate " << r.get("date").str() << "\tamount "
                << r.get("amount").str() << "\tkind " << r.get("kind").str() << "\treason " << r.get("reason").str()
                << "\n";
      for (const Value& it : r.get("items").as_list())
        std::cout << "  item " << it.get("id").str() << "\tsku " << it.get("sku").str() << "\tproduct "
                  << it.get("product_name").str() << "\tqty " << it.get("quantity").str() << "\trestock "
                  << it.get("restock").str() << "\tsold_lot " << it.get("sold_lot").str() << "\n";
    }
    return 0;
  }
  if (cmd == "similar" && (a.size() == 3 || a.size() == 4)) {
    double threshold = calc::SIMILAR_THRESHOLD;
    if (a.size() == 4) {
      auto t = kr::num::parse_number(a[3]);
      if (!t) return 2;
      threshold = *t;
    }
    for (const auto& s : calc::similar_customers(*conn, Value(a[2]), threshold))
      std::cout << kr::num::repr(s.score) << "\t" << s.customer["customer_id"].str() << "\t" << s.customer["name"].str()
                << "\n";
    return 0;
  }
  return 2;
}

int customers_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

}  // namespace

KR_DEV_COMMAND("calc",
               "customers-fixture DB\ncredit DB CUSTOMER_ID\nrefunds DB ORDER_ID\nsimilar DB NAME [THRESHOLD]\n"
               "product-name COMPOUND [STRENGTH]",
               customers_cmd, "customers-fixture", "credit", "refunds", "similar", "product-name");

}  // namespace calc_customers_verbs
