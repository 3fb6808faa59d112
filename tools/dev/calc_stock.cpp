// kestrum-dev calc: stock on a day, the roll-forward, reorder and what-if,
// COA figures, links, roll-up and release, and blocked-customer matching.
//
//   calc stock-fixture DB                     a small business with stock, a period's records, COAs and customers
//   calc stock DB DAY [--strict]              the stock at the end of DAY, lot by lot, with its warnings
//   calc rollforward DB START END             how the stock's value moved, and whether the parts add up
//   calc low-stock DB                         the reorder list with what is on order
//   calc what-if DB PERCENT                   sellable stock valued at PERCENT off retail
//   calc coa-examples                         every worked example of the certificate readers
//   calc coa-number TEXT [--decimal-comma] [--near N]
//   calc coa-value KIND RAW [--key K] [--strength MG]
//   calc masses TEXT [--near N]
//   calc kit-total MG STRENGTH
//   calc coa-links DB LOT... [--published-only] [--skip-unpublished]
//   calc coa-trouble DB LOT...
//   calc roll-up DB LOT                       roll the lab reports up (committed); the fields written and the log
//   calc release DB LOT                       release the lot from Quarantine when its COA allows
//   calc keys FIELD=VALUE...                  a customer record's keys (name, email, phone, address_line1, ...)
//   calc blocked DB [--id ID] FIELD=VALUE...  the blocked customers the record looks like
//   calc lookalikes DB                        customers who look like a blocked one
//   calc blocked-orders DB                    pending orders of blocked customers
//
// Rows print one per line, fields separated by tabs; numbers as Python
// prints them. An error prints its text and exits 1.
#include <iostream>

#include "calc/customers/blocked.h"
#include "calc/stock/coa.h"
#include "calc/stock/coa_read.h"
#include "calc/stock/reorder.h"
#include "calc/stock/stock_day.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"

namespace calc_stock_verbs {

namespace {

namespace calc = kr::calc;
using kr::Value;
using kr::dev::flag;
using kr::dev::option;
using kr::num::repr;

// Rows that others point to come first: products, then lots, customers, orders, order lines, and
// after them the refunds, returns, payments and lab reports that name them. L-Q-S1 needs its own
// INSERT because it fills parent_lot_id and leaves out vial_cost. Many rows differ on
// purpose-sized details: C-1 has B-1's email in another case and the same street written shorter,
// C-2 shares only the name and city, O-3 has no date, and the two payment handles differ in
// prefix, case and spacing. Changing one row can change the output of several verbs.
const std::vector<const char*> kFixture = {
    "INSERT INTO products (sku, product_name, retail_price, reorder_point_vials, strength_mg_per_vial) VALUES "
    "('P1', 'Alpha 10 mg', 10, 120, 10), ('P2', 'Beta 5 mg', 25, 5, 5), ('P3', 'Gamma', NULL, NULL, NULL)",
    "INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status, date_received, dead_since) VALUES "
    "('L-A', 'P1', 100, 1.5, 'Available', '2026-01-10', NULL), ('L-B', 'P1', 10, 2, 'On Order', NULL, NULL), "
    "('L-C', 'P2', 6, 3, 'Expired', '2025-06-01', '2026-01-20'), "
    "('L-D', 'P2', 10, 1, 'Available', '2025-11-01', NULL), ('L-Q', 'P2', 8, 2, 'Quarantine', '2026-02-01', NULL), "
    "('L-N', 'P3', 4, 2, 'Available', '2026-01-02', NULL)",
    "INSERT INTO lots (lot_id, sku, vials_received, status, date_received, parent_lot_id) VALUES "
    "('L-Q-S1', 'P2', 2, 'Quarantine', '2026-02-01', 'L-Q')",
    "INSERT INTO customers (customer_id, name, email, phone, address_line1, postal_code, city, status, "
    "blocked_reason) VALUES "
    "('B-1', 'Kim Lee', 'kim@example.com', '555-010-1234', '12 Elm Street Apt 4', '73301', 'Austin', 'Blocked', "
    "'Chargebacks'), "
    "('C-1', 'Kimberly Lee', 'KIM@example.com', NULL, '12 Elm St #9', '73301-0001', 'Austin', 'Active', NULL), "
    "('C-2', 'Kim Lee', NULL, NULL, NULL, NULL, 'austin', 'Active', NULL), "
    "('C-3', 'Pat Doe', 'pat@example.com', NULL, NULL, NULL, NULL, 'Active', NULL)",
    "INSERT INTO orders (order_id, customer_id, order_date, status) VALUES ('O-0', 'C-3', '2025-12-20', 'Delivered'), "
    "('O-1', 'C-3', '2026-01-15', 'Delivered'), ('O-2', 'C-3', '2026-01-07', 'Delivered'), "
    "('O-3', 'C-3', NULL, 'Pending'), ('O-4', 'B-1', '2026-01-20', 'Pending')",
    "INSERT INTO order_lines (id, order_id, sku, lot_id, quantity) VALUES (1, 'O-0', 'P1', 'L-A', 4), "
    "(2, 'O-1', 'P1', 'L-B', 5), (3, 'O-2', 'P2', 'L-D', 3), (4, 'O-3', 'P2', 'L-D', 1), (5, 'O-4', 'P3', 'L-N', 1)",
    "INSERT INTO refunds (id, order_id, date, amount, kind) VALUES (1, 'O-2', '2026-01-09', 25, 'money')",
    "INSERT INTO returned_items (refund_id, order_line_id, lot_id, quantity, restock) VALUES (1, 3, 'L-D', 1, 1)",
    "INSERT INTO qc_entries (lot_id, category, vials, date) VALUES ('L-D', 'Sample/Promo', 2, '2026-01-05')",
    "INSERT INTO payments (order_id, amount, paid_from) VALUES ('O-4', 10, '@KimPays'), ('O-1', 10, '$kim pays')",
    "INSERT INTO supplier_orders (id, status) VALUES (1, 'Placed')",
    "INSERT INTO supplier_order_lines (order_id, sku, kits) VALUES (1, 'P1', 3)",
    "INSERT INTO coa (lot_id, flag_status, purity_pct, verify_url) VALUES ('L-Q', 'Clean', 98.0, NULL)",
    "INSERT INTO coa_files (id, lot_id, doc_type, source_url, published, uploaded_at) VALUES "
    "(1, 'L-Q', 'COA', 'https://lab.example/verify/1', 1, '2026-02-03 09:00'), "
    "(2, 'L-Q', 'Retest', 'https://lab.example/verify/2', 0, '2026-02-10 09:00')",
    "INSERT INTO coa_reports (lot_id, file_id, retest, test_date, batch, tested_mg, purity_pct, endotoxin_result, "
    "identity_result, sterility_result, heavy_metals_result, created_at) VALUES "
    "('L-Q', 1, 0, '2026-02-03', 'LAB-77', 10.1, 98.7, 'Pass', 'Pass', 'Pass', 'Not tested', '2026-02-03T09:00:00'), "
    "('L-Q', 2, 1, '2026-02-10', NULL, NULL, 99.1, NULL, NULL, NULL, NULL, '2026-02-10T09:00:00')",
};

// A missing number prints as None, so it can't be mistaken for a 0, which goes through repr() like
// other numbers.
std::string opt_num(const std::optional<double>& n) { return n ? repr(*n) : "None"; }
// Used for columns that may be null. The null test comes first, so a null prints as None whatever
// repr() would make of it.
std::string val(const Value& v) { return v.is_none() ? "None" : v.repr(); }

// An option that isn't given yields nullopt, but one that is given and can't be read throws. So
// "--near abc" stops with "not a number: abc" and is never treated as if --near had been left out.
std::optional<double> num_option(const std::vector<std::string>& a, const std::string& name) {
  auto s = option(a, name);
  if (!s) return std::nullopt;
  auto n = kr::num::parse_number(*s);
  if (!n) throw kr::Error("not a number: " + *s);
  return n;
}

// FIELD=VALUE arguments as a customer record.
kr::Map record(const std::vector<std::string>& a, size_t from) {
  // Each argument ends up in one of three ways: an option is skipped along with its value,
  // FIELD=VALUE is stored, and anything else is dropped without a message.
  kr::Map m;
  for (size_t i = from; i < a.size(); ++i) {
    if (a[i].rfind("--", 0) == 0) {
      // The extra step assumes that each option carries a value. With "--id C-1 name=Kim", i moves
      // from --id to C-1 and the loop then goes on to name=Kim. A bare flag would swallow the
      // field after it, so this helper suits only verbs whose options take values.
      ++i;  // an option and its value
      continue;
    }
    // The cut is at the first "=", so a value may hold more of them: "email=a=b" gives the field
    // email the value "a=b". "phone=" stores an empty text and not a null.
    auto eq = a[i].find('=');
    if (eq != std::string::npos) m.set(a[i].substr(0, eq), Value(a[i].substr(eq + 1)));
  }
  return m;
}

// Lot ids among the arguments: every positional argument from `from` on.
std::vector<std::string> lots_from(const std::vector<std::string>& a, size_t from) {
  // Here only the option word itself is dropped, unlike record(), which also drops the argument
  // after it. That fits verbs whose options are plain flags; the value of an option would be taken
  // for a lot id.
  std::vector<std::string> out;
  for (size_t i = from; i < a.size(); ++i)
    if (a[i].rfind("--", 0) != 0) out.push_back(a[i]);
  return out;
}

// Writes four fields and ends the line. The reasons are joined with "; " and not with tabs, so
// however many there are they stay in the last field. The lookalikes verb prints its own fields
// first and relies on this call to finish the row.
void print_match(const calc::BlockedMatch& m) {
  std::cout << m.level << "\t" << m.customer["customer_id"].str() << "\t" << m.customer["name"].str() << "\t"
            << kr::text::join(m.reasons, "; ") << "\n";
}

// Prints the lots first, then one line that starts with "day" and holds the totals, then the
// warnings. The words "day" and "warning" at the start of a line are what tell these rows from lot
// rows.
void print_stock(const calc::Stock& st) {
  for (const auto& l : st.lots)
    std::cout << l.lot_id << "\t" << l.sku.str() << "\t" << val(l.product) << "\tvials " << repr(l.vials)
              << "\tunit_cost " << repr(l.unit_cost) << "\tvalue " << repr(l.value) << "\n";
  std::cout << "day " << st.day << "\tvials " << repr(st.vials) << "\ttotal " << repr(st.total) << "\n";
  for (const auto& w : st.warnings) std::cout << "warning\t" << w << "\n";
}

int coa_examples() {
  struct Number {
    const char* text;
    bool decimal_comma;
    std::optional<double> near;
  };
  // "5,125" appears three times because its comma can be read in two ways: once with no help, once
  // with decimal_comma set, and once with 5.0 as the number it should be near. "10,120" is paired
  // in the same way with a near value of 10000. The call is printed with just the arguments that
  // were set, so each line shows which hint led to the result.
  for (const auto& e : std::vector<Number>{{"1,005.3", false, {}},
                                           {"10,120", false, {}},
                                           {"99,49", false, {}},
                                           {"0,500", false, {}},
                                           {"5,125", false, {}},
                                           {"5,125", true, {}},
                                           {"5,125", false, 5.0},
                                           {"10,120", false, 10000.0}})
    std::cout << "coa_number(" << kr::text::repr(e.text) << (e.decimal_comma ? ", decimal_comma=True" : "")
              << (e.near ? ", near=" + repr(*e.near) : "")
              << ") = " << opt_num(calc::coa_number(Value(e.text), e.decimal_comma, e.near)) << "\n";
  struct Mass {
    const char* text;
    std::optional<double> near;
  };
  // The cases cover lists split by ";" or ",", a unit given once after the last number, a
  // percentage beside a mass, and commas with and without a near value. The last two are volumes,
  // written with and without a space before the unit.
  for (const auto& e : std::vector<Mass>{{"22.89 mg; 23.24 mg; 23.11", {}},
                                         {"Vial 1: 10.2 mg, Vial 2: 9.8 mg", {}},
                                         {"10,2; 9,8", {}},
                                         {"10120; 9980 mcg", {}},
                                         {"10.1 mg (101%)", {}},
                                         {"5,125", 5.0},
                                         {"5,125", {}},
                                         {"10,120 mcg", {}},
                                         {"10,120 mcg", 10.0},
                                         {"10.5mL", {}},
                                         {"10.5 mL", {}}}) {
    // The numbers are turned to text first so that they can be joined inside brackets as Python
    // prints a list. A text that yields no mass prints "[]".
    std::vector<std::string> got;
    for (double m : calc::masses(Value(e.text), e.near)) got.push_back(repr(m));
    std::cout << "masses(" << kr::text::repr(e.text) << (e.near ? ", near=" + repr(*e.near) : "") << ") = ["
              << kr::text::join(got, ", ") << "]\n";
  }
  return 0;
}

// Finds the verb in a[0] and runs it. The result is the exit code: 0 when the verb ran, 2 when the
// verb is unknown or its arguments don't fit, and 1 from rollforward when its parts don't add up.
// Most branches also test the argument count, so a known verb with a wrong count falls through to
// a later return 2. Errors are thrown and left to the wrapper in stock_cmd().
int run(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  const std::string& cmd = a[0];
  if (cmd == "coa-examples") return coa_examples();
  if (cmd == "coa-number" && a.size() >= 2) {
    // TEXT is taken by position, so it must come straight after the verb. An option placed before
    // it would itself be read as the text.
    std::cout << opt_num(calc::coa_number(Value(a[1]), flag(a, "--decimal-comma"), num_option(a, "--near"))) << "\n";
    return 0;
  }
  if (cmd == "coa-value" && a.size() >= 3) {
    // Without --key the reader gets an empty key, and without --strength it gets no strength at
    // all, which is not the same as a strength of 0.
    std::cout << val(calc::coa_value(a[1], Value(a[2]), option(a, "--key").value_or(""), num_option(a, "--strength")))
              << "\n";
    return 0;
  }
  if (cmd == "masses" && a.size() >= 2) {
    // Prints one mass per line. When none is found the output is empty and the exit code is still
    // 0.
    for (double m : calc::masses(Value(a[1]), num_option(a, "--near"))) std::cout << repr(m) << "\n";
    return 0;
  }
  if (cmd == "kit-total" && a.size() == 3) {
    // The parsed numbers are passed on without a check. An argument that isn't a number therefore
    // reaches kit_total() as a missing value and gives no error, unlike the options read through
    // num_option().
    std::cout << (calc::kit_total(kr::num::parse_number(a[1]), kr::num::parse_number(a[2])) ? "True" : "False") << "\n";
    return 0;
  }
  if (cmd == "keys") {
    // Fields start at index 1 because this verb takes no database; the blocked verb starts at 2.
    auto k = calc::_who(record(a, 1));
    std::cout << "email\t" << k.email << "\nphone\t" << k.phone << "\nstreet\t" << k.street << "\nname\t" << k.name
              << "\nzip\t" << k.zip << "\ncity\t" << k.city << "\n";
    return 0;
  }
  if (a.size() < 2) return 2;
  // Must stay above connect(): the fixture writer is given the path itself, before this command
  // has opened a connection to that file.
  if (cmd == "stock-fixture") return kr::dev::write_fixture(a[1], kFixture);
  auto conn = kr::db::connect(a[1]);
  if (cmd == "stock" && a.size() >= 3) {
    print_stock(calc::inventory_at(*conn, a[2], flag(a, "--strict")));
    return 0;
  }
  if (cmd == "rollforward" && a.size() == 4) {
    // START and END are passed on as text. The result holds the value at both ends and each
    // movement between them, which are printed first and then added up again below.
    auto rf = calc::inventory_rollforward(*conn, a[2], a[3]);
    // Write-offs come as one amount per label, while the sum below needs a single figure, so they
    // are added up while they are printed.
    double off = 0;
    std::cout << "start\t" << rf.start << "\nend\t" << rf.end << "\nstart_value\t" << repr(rf.start_value)
              << "\nreceived\t" << repr(rf.received) << "\nsold\t" << repr(rf.sold) << "\nreturned\t"
              << repr(rf.returned) << "\n";
    for (const auto& [label, v] : rf.written_off) {
      std::cout << "written_off\t" << label << "\t" << repr(v) << "\n";
      off += v;
    }
    std::cout << "dead\t" << repr(rf.dead) << "\npresold\t" << repr(rf.presold) << "\nother\t" << repr(rf.other)
              << "\nend_value\t" << repr(rf.end_value) << "\ncogs_estimated\t" << repr(rf.cogs_estimated) << "\n";
    for (const auto& w : rf.warnings) std::cout << "warning\t" << w << "\n";
    // Adds the movements up again, apart from the code that produced them. With start 100,
    // received 50, sold 30, returned 5, written off 2, dead 18, presold 0 and other 0 the sum is
    // 105, so an end value of 105 holds and one of 105.01 is reported as BROKEN. A new kind of
    // movement must be added here with its sign, or the check fails whenever it isn't zero.
    double sum = rf.start_value + rf.received - rf.sold + rf.returned - off - rf.dead + rf.presold + rf.other;
    // The parts are doubles, so an exact comparison could fail on rounding noise alone. A gap of
    // up to 0.005 passes.
    bool holds = std::abs(sum - rf.end_value) <= 0.005;
    std::cout << "identity\tstart + received - sold + returned - written off - dead + presold + other = " << repr(sum)
              << (holds ? " = end_value: holds" : " != end_value: BROKEN") << "\n";
    // A script can test the exit code without reading the text. The figures are printed in both
    // cases.
    return holds ? 0 : 1;
  }
  if (cmd == "low-stock") {
    // Printed ahead of the list because an empty list has two readings: nothing is low, or no
    // reorder points have been set.
    std::cout << "reorder points set\t" << calc::reorder_points_configured(*conn) << "\n";
    for (const auto& r : calc::low_stock(*conn))
      std::cout << r.sku.str() << "\t" << r.product_name.str() << "\ton_hand " << val(r.vials_on_hand)
                << "\treorder_point " << val(r.reorder_point_vials) << "\tmargin " << repr(r.margin) << "\ton_order "
                << repr(r.on_order) << "\n";
    return 0;
  }
  if (cmd == "what-if" && a.size() == 3) {
    // The test is for a missing number and not for zero, so a PERCENT of 0 is accepted. Text that
    // can't be read returns 2 and doesn't throw.
    auto pct = kr::num::parse_number(a[2]);
    if (!pct) return 2;
    auto w = calc::what_if(*conn, *pct);
    for (const auto& r : w.rows)
      std::cout << r.lot_id.str() << "\t" << r.sku.str() << "\tvials " << repr(r.vials) << "\tretail "
                << repr(r.retail_price) << "\tat_discount " << repr(r.unit_at_discount) << "\tgross " << repr(r.gross)
                << "\tcost " << repr(r.cost) << "\tprofit " << repr(r.profit) << "\n";
    // Excluded rows show only vials and cost, with no retail, gross or profit. The last line gives
    // their sums under names of their own, excluded_vials and excluded_cost, beside the totals.
    for (const auto& r : w.excluded)
      std::cout << "excluded\t" << r.lot_id.str() << "\t" << r.sku.str() << "\tvials " << repr(r.vials) << "\tcost "
                << repr(r.cost) << "\n";
    std::cout << "discount_pct " << repr(w.discount_pct) << "\ttotal_vials " << repr(w.total_vials) << "\ttotal_gross "
              << repr(w.total_gross) << "\ttotal_cost " << repr(w.total_cost) << "\ttotal_profit "
              << repr(w.total_profit) << "\ttotal_margin " << repr(w.total_margin) << "\texcluded_vials "
              << repr(w.excluded_vials) << "\texcluded_cost " << repr(w.excluded_cost) << "\n";
    return 0;
  }
  if (cmd == "coa-links") {
    // Lot ids start at index 2, after the verb and the database. The two flags may stand anywhere
    // among them, since lots_from() leaves out whatever begins with "--".
    for (const auto& [lot, link] :
         calc::coa_verify_links(*conn, lots_from(a, 2), flag(a, "--published-only"), flag(a, "--skip-unpublished")))
      std::cout << lot << "\t" << link << "\n";
    return 0;
  }
  if (cmd == "coa-trouble") {
    for (const auto& [lot, why] : calc::coa_trouble(*conn, lots_from(a, 2))) std::cout << lot << "\t" << why << "\n";
    return 0;
  }
  if (cmd == "roll-up" && a.size() == 3) {
    auto written = calc::roll_up_coa(*conn, a[2]);
    // Commits before anything is printed, so the fields listed below are already stored when the
    // reader sees them.
    conn->commit();
    for (const auto& [k, v] : written) std::cout << k << "\t" << val(v) << "\n";
    // The log is read back from the lot's coa row with a query of its own, after the roll-up, so
    // it shows what the table now holds and not what the call returned.
    auto log = conn->execute("SELECT reconciliation_log FROM coa WHERE lot_id = ?", {Value(a[2])}).scalar();
    std::cout << "log\t" << val(log) << "\n";
    return 0;
  }
  if (cmd == "release" && a.size() == 3) {
    bool done = calc::coa_release(*conn, a[2]);
    // The row is read after the attempt, so the status shown is the current one whether or not the
    // lot was released. A refusal is a normal answer here and also exits 0.
    auto row = conn->execute("SELECT status, status_auto FROM lots WHERE lot_id = ?", {Value(a[2])}).fetchone();
    std::cout << (done ? "released" : "not released");
    // A lot id without a row in lots has no status to show, so its line ends after the first
    // words.
    if (row) std::cout << "\tstatus " << (*row)[0].str() << "\tstatus_auto " << val((*row)[1]);
    std::cout << "\n";
    return 0;
  }
  if (cmd == "blocked") {
    // record() steps over --id and its value, and option() picks the same pair up, so the id never
    // becomes a field of the record. Without --id the search gets no id.
    for (const auto& m : calc::blocked_matches(*conn, record(a, 2), option(a, "--id"))) print_match(m);
    return 0;
  }
  if (cmd == "lookalikes") {
    for (const auto& l : calc::blocked_lookalikes(*conn)) {
      // The row begins with the lookalike's own id and name, and print_match() adds level, matched
      // customer id, name and reasons. That makes six fields, with two customers on one line.
      std::cout << l.customer_id.str() << "\t" << l.name.str() << "\t";
      print_match(l.match);
    }
    return 0;
  }
  if (cmd == "blocked-orders") {
    // The date and the blocked reason go through val(), so an order without a date prints None and
    // the columns stay in place.
    for (const auto& r : calc::blocked_open_orders(*conn))
      std::cout << r["order_id"].str() << "\t" << val(r["order_date"]) << "\t" << r["customer_id"].str() << "\t"
                << r["customer_name"].str() << "\t" << val(r["blocked_reason"]) << "\n";
    return 0;
  }
  return 2;
}

// Serves all verbs of this file, not just stock. run() can throw from any depth because the guard
// around it deals with errors.
int stock_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

}  // namespace

// The names after stock_cmd are the verbs handed to run(). A new verb has to be added in three
// places: the usage text, this list and a branch in run(). If the branch is missing, run() ends in
// its final return 2.
KR_DEV_COMMAND(
    "calc",
    "stock-fixture DB\nstock DB DAY [--strict]\nrollforward DB START END\nlow-stock DB\nwhat-if DB PERCENT\n"
    "coa-examples\ncoa-number TEXT [--decimal-comma] [--near N]\n"
    "coa-value KIND RAW [--key K] [--strength MG]\nmasses TEXT [--near N]\nkit-total MG STRENGTH\n"
    "coa-links DB LOT... [--published-only] [--skip-unpublished]\ncoa-trouble DB LOT...\nroll-up DB LOT\n"
    "release DB LOT\nkeys FIELD=VALUE...\nblocked DB [--id ID] FIELD=VALUE...\nlookalikes DB\nblocked-orders DB",
    stock_cmd, "stock-fixture", "stock", "rollforward", "low-stock", "what-if", "coa-examples", "coa-number",
    "coa-value", "masses", "kit-total", "coa-links", "coa-trouble", "roll-up", "release", "keys", "blocked",
    "lookalikes", "blocked-orders");

}  // namespace calc_stock_verbs
