// kestrum-dev calc: the sales rules (invoices, prices, sales tax) from the
// command line.
//
//   calc sales-fixture DB               a database with sample customers, orders, lists and rates
//   calc issue-invoice DB ORDER_ID      numbers the order under the write lock; prints number and dates
//   calc reprice DB ORDER_ID [LIST_ID]  puts the order's lines on a list (none: retail); prints each line
//   calc tax-rate DB [CUSTOMER_ID]      the starting rate and its reason (every customer when none given)
//   calc sales-by-state DB [DAY]        the states with sales (or registered) against their thresholds
//   calc sales-tax DB [START END]       the sales-tax report for a period
//
// Output is one record a line, fields separated by tabs. An error prints its
// text and exits 1.
#include <iostream>

#include "calc/money/invoice.h"
#include "calc/money/prices.h"
#include "calc/money/tax.h"
#include "calc/reports/salestax.h"
#include "core/num.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"

namespace calc_sales_verbs {

namespace {

namespace calc = kr::calc;
using kr::Value;

const std::vector<const char*> kFixture = {
    "INSERT INTO meta (k, v) VALUES ('tax_rate_default', '8.25'), ('invoice_terms', '30')",
    "INSERT INTO tax_rates (state, rate) VALUES ('tx', 6.25), ('CA', 0)",
    "INSERT INTO customers (customer_id, name, ship_to_state, country, tax_exempt, payment_terms_days) VALUES "
    "('C-001', 'Ann in New York', 'New York', '', 0, NULL), ('C-002', 'Tex', 'tx', '', 0, NULL), "
    "('C-003', 'Exempt in Canada', 'ON', 'Canada', 1, NULL), ('C-004', 'Puerto Rico', 'San Juan', 'Puerto Rico', 0, "
    "NULL), ('C-005', 'US but PR', 'PR', 'US', 0, NULL), ('C-006', 'Cal', 'California', 'USA', 0, NULL), "
    "('C-007', 'Due on receipt', 'NY', '', 0, 0)",
    "INSERT INTO products (sku, product_name, retail_price, product_type, sell_unit, kit_size, kit_price) VALUES "
    "('A', 'Alpha', 5.35, 'Vial', 'vial', NULL, NULL), ('B', 'Beta', 17.85, 'Vial', 'vial', NULL, NULL), "
    "('K', 'Kit product', 12, 'Vial', 'either', 10, 100), ('T', 'Testing', 50, 'Testing service', 'vial', NULL, NULL)",
    "INSERT INTO price_lists (id, name, percent_off) VALUES (1, 'Half off', 50), (2, 'Wholesale', 15)",
    "INSERT INTO price_list_items (price_list_id, sku, price) VALUES (2, 'B', 12.5)",
    // $100 before tax and $8 tax, with $54 refunded in April.
    "INSERT INTO orders (order_id, customer_id, order_date, tax) VALUES ('ORD-0001', 'C-001', '2026-02-10', 8)",
    "INSERT INTO order_lines (order_id, sku, quantity, price_override) VALUES ('ORD-0001', 'A', 1, 100)",
    "INSERT INTO refunds (order_id, amount, date) VALUES ('ORD-0001', 54, '2026-04-02')",
    // Numbering: terms of the customer's own and the standard terms.
    "INSERT INTO orders (order_id, customer_id, order_date) VALUES ('ORD-0002', 'C-007', '2024-01-15'), "
    "('ORD-0003', 'C-002', '2024-01-15'), ('ORD-0004', 'C-002', NULL)",
    // Repricing: a vial line, a kit line and a line with a typed price.
    "INSERT INTO orders (order_id, customer_id, order_date) VALUES ('ORD-0005', 'C-002', '2026-01-05')",
    "INSERT INTO order_lines (order_id, sku, quantity, kit_size, price_list_price, price_override) VALUES "
    "('ORD-0005', 'A', 2, NULL, NULL, NULL), ('ORD-0005', 'K', 20, 10, NULL, NULL), "
    "('ORD-0005', 'B', 1, NULL, NULL, 1.5)",
    // Around a reference day of 2026-03-15.
    "INSERT INTO orders (order_id, customer_id, order_date) VALUES ('ORD-0007', 'C-001', '2025-03-16'), "
    "('ORD-0008', 'C-001', '2025-03-15'), ('ORD-0009', 'C-001', '2026-11-02')",
    "INSERT INTO order_lines (order_id, sku, quantity, price_override) VALUES ('ORD-0007', 'A', 1, 10), "
    "('ORD-0008', 'A', 1, 20), ('ORD-0009', 'A', 1, 40)",
    // Taxed, with a discount, shipping and a payment fee: a bill of $100 before tax.
    "INSERT INTO orders (order_id, customer_id, order_date, discount, shipping, payment_fee, tax) VALUES "
    "('ORD-0010', 'C-001', '2026-02-11', 10, 15, 5, 8)",
    "INSERT INTO order_lines (order_id, sku, quantity, price_override) VALUES ('ORD-0010', 'A', 1, 90)",
    // Outside the US and without a state.
    "INSERT INTO orders (order_id, customer_id, order_date) VALUES ('ORD-0011', 'C-003', '2026-02-12'), "
    "('ORD-0012', 'C-005', '2026-02-12')",
    "INSERT INTO order_lines (order_id, sku, quantity, price_override) VALUES ('ORD-0011', 'A', 1, 30), "
    "('ORD-0012', 'A', 1, 40)",
};

std::string opt(const std::optional<std::string>& s) { return s ? *s : "None"; }
std::string money(double x) { return kr::num::fixed(x, 2); }

void print_figures(const calc::TaxFigures& f) {
  std::cout << f.code.value_or("-") << "\t" << f.name << "\torders " << f.orders << "\tsales " << money(f.sales)
            << "\trefunded " << money(f.refunded) << "\tnet " << money(f.net) << "\ttaxable " << money(f.taxable)
            << "\tcharges " << money(f.charges) << "\texempt " << money(f.exempt) << "\tuntaxed " << money(f.untaxed)
            << "\ttax " << money(f.tax) << "\n";
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string& cmd = a[0];
  if (cmd == "sales-fixture") return kr::dev::write_fixture(a[1], kFixture);
  auto conn = kr::db::connect(a[1]);
  if (cmd == "issue-invoice" && a.size() == 3) {
    auto n = calc::issue_invoice_locked(*conn, a[2]);
    auto row = conn->execute("SELECT invoice_date, due_date FROM orders WHERE order_id = ?", {Value(a[2])}).fetchone();
    std::cout << opt(n);
    if (row) std::cout << "\tinvoice " << (*row)[0].str() << "\tdue " << (*row)[1].str();
    std::cout << "\tnext " << calc::invoice_settings(*conn).next << "\n";
    return 0;
  }
  if (cmd == "reprice" && (a.size() == 3 || a.size() == 4)) {
    Value list = a.size() == 4 ? Value(a[3]) : Value();
    conn->execute_plain("BEGIN IMMEDIATE");
    calc::reprice_order(*conn, Value(a[2]), list);
    conn->commit();
    for (const auto& r : conn->execute("SELECT sku, quantity, kit_size, price_list_price, price_override, unit_price "
                                       "FROM v_order_line WHERE order_id = ? ORDER BY id",
                                       {Value(a[2])}))
      std::cout << r[0].str() << "\tqty " << r[1].str() << "\tkit " << r[2].str() << "\tlist " << r[3].str()
                << "\toverride " << r[4].str() << "\tcharges " << r[5].str() << "\n";
    return 0;
  }
  if (cmd == "tax-rate" && (a.size() == 2 || a.size() == 3)) {
    std::vector<Value> ids;
    if (a.size() == 3) {
      ids.emplace_back(a[2]);
    } else {
      ids.emplace_back();
      for (const auto& r : conn->execute("SELECT customer_id FROM customers ORDER BY customer_id")) ids.push_back(r[0]);
    }
    for (const auto& id : ids) {
      auto got = calc::tax_rate_for(*conn, id);
      std::cout << (id.is_null() ? "(no customer)" : id.str()) << "\t" << got.rate.str() << "\t" << opt(got.reason)
                << "\n";
    }
    return 0;
  }
  if (cmd == "sales-by-state" && (a.size() == 2 || a.size() == 3)) {
    auto r = calc::sales_by_state(*conn, a.size() == 3 ? std::optional<std::string>(a[2]) : std::nullopt);
    std::cout << "on " << r.on;
    for (const auto& w : r.windows) std::cout << "\t" << w.label << " " << w.first << ".." << w.last;
    std::cout << "\n";
    for (const auto& s : r.rows) {
      if (!s.has_sales && !s.rec.registered) continue;
      std::cout << s.rec.code << "\t" << s.status << "\t" << s.rec.threshold;
      for (size_t i = 0; i < 3; ++i)
        std::cout << "\t" << r.windows[i].key << " " << money(s.w[i].sales) << "/" << s.w[i].orders;
      std::cout << "\tprogress " << (s.progress ? kr::num::repr(*s.progress) : "None") << "\n";
    }
    for (const auto& m : r.missing)
      std::cout << "missing\t" << m.customer_id.str() << "\t" << m.state.str() << "\t" << m.orders << "\t"
                << money(m.sales) << "\n";
    std::cout << "outside\t" << r.outside_orders << "\t" << money(r.outside_sales) << "\nundated\t" << r.undated_orders
              << "\t" << money(r.undated_sales) << "\n";
    return 0;
  }
  if (cmd == "sales-tax" && (a.size() == 2 || a.size() == 4)) {
    std::optional<std::string> start, end;
    if (a.size() == 4) {
      start = a[2];
      end = a[3];
    }
    auto rep = calc::sales_tax_report(*conn, start, end);
    for (const auto& f : rep.rows) print_figures(f);
    print_figures(rep.total);
    print_figures(rep.outside);
    print_figures(rep.missing);
    std::cout << "undated\t" << rep.undated << "\n";
    return 0;
  }
  return 2;
}

int calc_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("calc",
               "sales-fixture DB\nissue-invoice DB ORDER_ID\nreprice DB ORDER_ID [LIST_ID]\ntax-rate DB [CUSTOMER_ID]\n"
               "sales-by-state DB [DAY]\nsales-tax DB [START END]",
               calc_cmd, "sales-fixture", "issue-invoice", "reprice", "tax-rate", "sales-by-state", "sales-tax");

}  // namespace

}  // namespace calc_sales_verbs
