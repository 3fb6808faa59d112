// Random sequences of the real operations on a fixture business: after
// every few of them every kept figure of every record equals its view's.
//
// KR_KEPT_OPS and KR_KEPT_SEED run it longer or with another seed.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>

#include "db/kept.h"
#include "db/kept_sums.h"
#include "fixture/fixture.h"
#include "lots/entries.h"
#include "orders/after.h"
#include "orders/lines.h"
#include "orders/payments.h"
#include "orders/renumber.h"
#include "support/fixture.h"
#include "upgrade/upgrade.h"

namespace kept_figures_test {

using kr::Map;
using kr::Value;
namespace db = kr::db;

namespace {

// An unset variable and an empty one both give the fallback. Text that doesn't start with a number
// is read by atoi as 0, not as the fallback.
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// One generator decides both which operation runs and the values it uses, so a seed replays the
// same sequence on the same starting data. An extra draw added anywhere shifts everything drawn
// after it. Operations write straight to the connection and leave commit and rollback to once().
class Operations {
 public:
  Operations(db::Connection& c, uint64_t seed) : c_(c), rng_(seed) {}

  // One random operation, committed; false when the program refused it
  // (rolled back).
  std::pair<std::string, bool> once() {
    // An entry's share of the 26 rows is its weight: "add line" and "payment" stand twice, so each
    // comes up about 2 times in 26, the others 1 in 26.
    static const std::vector<std::pair<const char*, void (Operations::*)()>> ops = {
        {"new order", &Operations::new_order},
        {"add line", &Operations::add_line},
        {"add line", &Operations::add_line},
        {"line quantity", &Operations::line_quantity},
        {"line lot", &Operations::line_lot},
        {"line price", &Operations::line_price},
        {"delete line", &Operations::delete_line},
        {"payment", &Operations::payment},
        {"payment", &Operations::payment},
        {"refund", &Operations::refund},
        {"return", &Operations::restock_return},
        {"order status", &Operations::order_status},
        {"order money", &Operations::order_money},
        {"order customer", &Operations::order_customer},
        {"lot edit", &Operations::lot_edit},
        {"lot status", &Operations::lot_status},
        {"qc", &Operations::qc},
        {"delete qc", &Operations::delete_qc},
        {"move", &Operations::move},
        {"store intake", &Operations::intake},
        {"split lot", &Operations::split_lot},
        {"product edit", &Operations::product_edit},
        {"customer edit", &Operations::customer_edit},
        {"method costs", &Operations::method_costs},
        {"delete order", &Operations::delete_order},
        {"renumber", &Operations::renumber},
    };
    const auto& [name, op] = ops[pick(ops.size())];
    try {
      (this->*op)();
      // The commit sits inside the try, so a kr::Error raised by the commit itself counts as a
      // refusal too. An exception of another type isn't caught here and fails the test.
      c_.commit();
      return {name, true};
    } catch (const kr::Error&) {
      // Drops what the operation wrote before it was refused, such as the refund row of
      // restock_return when its second insert fails.
      c_.rollback();
      return {name, false};
    }
  }

 private:
  // With n of 0 the upper bound n - 1 would wrap round to the largest size_t, so an empty choice
  // gives 0 and draws nothing; callers still have to check for emptiness before indexing.
  size_t pick(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng_) : 0; }
  // Both ends are included: between(1, 6) can give 1 and 6.
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return between(1, 100) <= percent; }

  // A random value of the query's first column, or null when it has none.
  Value any(const std::string& sql, const db::Params& params = {}) {
    // Reads the rows afresh at each call, so records deleted or renumbered by an earlier operation
    // are no longer candidates.
    auto rows = c_.execute(sql, params).fetchall();
    return rows.empty() ? Value() : rows[pick(rows.size())][0];
  }
  Value order() { return any("SELECT order_id FROM orders"); }
  Value line() { return any("SELECT id FROM order_lines"); }
  Value lot() { return any("SELECT lot_id FROM lots"); }
  Value sku() { return any("SELECT sku FROM products"); }
  Value customer() { return any("SELECT customer_id FROM customers"); }
  // Throws the error type once() catches, so an operation that finds its table empty counts as
  // refused and the run goes on.
  void need(const Value& v) {
    if (v.is_none()) throw kr::Error("nothing to work on");
  }

  void new_order() { kr::orders::insert_new_order(c_, customer(), Value()); }
  void add_line() {
    Value o = order(), s = sku();
    need(o);
    need(s);
    Map fields{{"order_id", o}, {"sku", s}};
    // Gives 5.25 to 90.25.
    if (chance(20)) fields.set("price_override", Value(between(5, 90) + 0.25));
    std::string lot_id;
    // First one of this product's own lots, in about three draws of four; the text stays empty
    // when the chance fails or the product has no lot. The next step may then replace it with a
    // lot drawn from the whole table.
    if (chance(75)) lot_id = any("SELECT lot_id FROM lots WHERE sku = ?", {s}).text_or_empty();
    if (chance(5)) lot_id = lot().text_or_empty();  // another product's lot
    kr::orders::insert_lines(c_, fields, {{lot_id, static_cast<double>(between(1, 6))}});
  }
  void line_quantity() {
    Value l = line();
    need(l);
    kr::orders::set_line_quantity(c_, l, between(1, 9));
  }
  void line_lot() {
    Value l = line();
    need(l);
    // The lot is drawn without looking at the line's product, so mismatched pairs are tried as
    // well; null takes the lot off the line.
    kr::orders::update_line(c_, l, Map{{"lot_id", chance(15) ? Value() : lot()}});
  }
  void line_price() {
    Value l = line();
    need(l);
    // A tenth has no exact binary form, unlike the quarter used in add_line, so these prices bring
    // rounding into the sums. Null takes the override away.
    kr::orders::update_line(c_, l, Map{{"price_override", chance(30) ? Value() : Value(between(1, 120) + 0.1)}});
  }
  void delete_line() {
    Value l = line();
    need(l);
    kr::orders::delete_line(c_, l);
  }
  void payment() {
    Value o = order();
    need(o);
    Map row{{"order_id", o},
            {"date", Value("2026-05-01")},
            {"amount", Value(between(1, 200) + 0.5)},
            {"method", Value(chance(50) ? "Card" : "Cash")}};
    if (chance(10)) row.set("goodwill", Value(3.0));
    kr::orders::add_payment(c_, row, Value(), std::nullopt, std::nullopt);
  }
  void refund() {
    Value o = order();
    need(o);
    // The row goes in with plain SQL, not through one of the orders calls, so the kept figures
    // have to follow a bare write as well.
    static const char* kinds[] = {"money", "credit", "owed"};
    c_.execute("INSERT INTO refunds (order_id, date, amount, kind, excess) VALUES (?, '2026-05-02', ?, ?, ?)",
               {o, Value(between(1, 60) + 0.75), Value(kinds[pick(3)]), Value(chance(15) ? 1 : 0)});
  }
  // Two linked rows make one return: a money refund on the line's order, then the returned item
  // that points at it. Both belong to the same transaction, so a refusal of the second removes the
  // first.
  void restock_return() {
    Value l = line();
    need(l);
    auto r = c_.execute(
        "INSERT INTO refunds (order_id, date, amount, kind) SELECT order_id, '2026-05-03', 10, "
        "'money' FROM order_lines WHERE id = ?",
        {l});
    // The lot is null half the time and otherwise drawn from the whole table, so goods can come
    // back to a lot other than the one on the line.
    c_.execute(
        "INSERT INTO returned_items (refund_id, order_line_id, quantity, restock, lot_id) VALUES (?, ?, 1, ?, ?)",
        {Value(r.lastrowid()), l, Value(chance(80) ? 1 : 0), chance(50) ? Value() : lot()});
  }
  void order_status() {
    Value o = order();
    need(o);
    static const char* statuses[] = {"Pending", "Delivered", "Cancelled", "Refunded"};
    // One time in five the draft flag is flipped (1 - draft turns 0 into 1 and 1 into 0);
    // otherwise the status changes, possibly to the one the order already has.
    if (chance(20))
      c_.execute("UPDATE orders SET draft = 1 - draft WHERE order_id = ?", {o});
    else
      c_.execute("UPDATE orders SET status = ? WHERE order_id = ?", {Value(statuses[pick(4)]), o});
  }
  void order_money() {
    Value o = order();
    need(o);
    // Changes the money fields in one statement. Tax is a multiple of 1.1, which doubles hold
    // inexactly: 3 * 1.1 comes out slightly above 3.3. The two payment methods are the same two
    // that method_costs writes costs for.
    c_.execute(
        "UPDATE orders SET discount = ?, shipping = ?, tax = ?, payment_fee = ?, commission_rate = ?, "
        "payment_method = ? WHERE order_id = ?",
        {Value(between(0, 20)), Value(between(0, 12) + 0.5), Value(between(0, 8) * 1.1), Value(between(0, 3)),
         chance(30) ? Value(10) : Value(), Value(chance(50) ? "Card" : "PayPal"), o});
  }
  void order_customer() {
    Value o = order();
    need(o);
    c_.execute("UPDATE orders SET customer_id = ? WHERE order_id = ?", {customer(), o});
  }
  void lot_edit() {
    Value l = lot();
    need(l);
    // The received count is set without regard to what was sold or moved, so a lot may end up with
    // less than has left it. A null vial cost tries the case of a lot whose cost isn't known.
    db::update(c_, "lots",
               Map{{"vial_cost", chance(15) ? Value() : Value(between(1, 30) + 0.5)},
                   {"shipping_and_fees", Value(between(0, 40))},
                   {"vials_received", Value(between(10, 200))}},
               "lot_id", l);
  }
  void lot_status() {
    Value l = lot();
    need(l);
    static const char* statuses[] = {"Available", "Reserved", "Quarantine", "Hold", "Expired", "Disposed"};
    // The holder is cleared whatever the new status is, so a lot drawn as Reserved has none after
    // this.
    c_.execute("UPDATE lots SET status = ?, holder = NULL WHERE lot_id = ?", {Value(statuses[pick(6)]), l});
  }
  void qc() {
    Value l = lot();
    need(l);
    kr::lots::record_qc(c_, Map{{"lot_id", l},
                                {"category", Value(chance(50) ? "QC / Testing" : "Damaged")},
                                {"vials", Value(between(1, 3))},
                                {"lab_fee", Value(between(0, 90))}});
  }
  void delete_qc() {
    Value q = any("SELECT id FROM qc_entries");
    need(q);
    kr::lots::delete_qc(c_, q.as_int());
  }
  void move() {
    // The two lots are drawn independently and can be the same one. Half of the moves have no
    // destination, which leaves to_lot null.
    Value from = lot(), to = lot();
    need(from);
    c_.execute(
        "INSERT INTO stock_moves (date, kind, from_lot, to_lot, vials) VALUES ('2026-05-04', 'transfer', ?, ?, ?)",
        {from, chance(50) ? to : Value(), Value(between(1, 4))});
  }
  void intake() {
    Value s = sku();
    need(s);
    db::insert(c_, "lots",
               Map{{"lot_id", Value("RX-" + std::to_string(++made_))},
                   {"sku", s},
                   {"vials_received", Value(between(20, 100))},
                   {"vial_cost", chance(20) ? Value() : Value(between(2, 15) + 0.25)},
                   {"status", Value("Available")},
                   {"date_received", Value("2026-04-01")}});
  }
  // The new lot takes its parent's product and gets no vial cost of its own. The parent's row
  // isn't written here; the two are tied by parent_lot_id alone.
  void split_lot() {
    Value parent = lot();
    need(parent);
    auto row = c_.execute("SELECT sku FROM lots WHERE lot_id = ?", {parent}).scalar();
    c_.execute("INSERT INTO lots (lot_id, sku, vials_received, status, parent_lot_id) VALUES (?, ?, ?, 'Available', ?)",
               {Value("SP-" + std::to_string(++made_)), row, Value(between(2, 10)), parent});
  }
  void product_edit() {
    Value s = sku();
    need(s);
    db::update(c_, "products",
               Map{{"retail_price", Value(between(10, 150))},
                   {"est_vial_cost", chance(50) ? Value() : Value(between(1, 9))},
                   {"reorder_point_vials", Value(between(0, 40))}},
               "sku", s);
  }
  void customer_edit() {
    Value cu = customer();
    need(cu);
    c_.execute("UPDATE customers SET name = name || 'x' WHERE customer_id = ?", {cu});
    // Where the customer ships to moves their orders' sales between states.
    if (chance(30)) {
      static const char* const states[] = {"TX", "CA", "NY", ""};
      // The empty choice becomes NULL through NULLIF, which clears the state. State and country
      // are drawn separately, so a US state can stand beside another country.
      c_.execute("UPDATE customers SET ship_to_state = NULLIF(?, ''), country = ? WHERE customer_id = ?",
                 {Value(states[between(0, 3)]), Value(chance(80) ? "US" : "CA"), cu});
    }
    // The month is one digit after a fixed "0", so 9 is the highest that still makes a valid date:
    // 2026-01-01 to 2026-09-01.
    if (chance(30))
      c_.execute("INSERT INTO ruo_agreements (customer_id, accepted_date, method, version) VALUES (?, ?, 'web', '2')",
                 {cu, Value("2026-0" + std::to_string(between(1, 9)) + "-01")});
  }
  void method_costs() {
    // The first call for a method can add its row and later ones replace it, so past orders paid
    // that way may see their costs change.
    c_.execute("INSERT OR REPLACE INTO payment_method_costs (method, cost_pct, cost_flat) VALUES (?, ?, ?)",
               {Value(chance(50) ? "Card" : "PayPal"), Value(between(1, 4) + 0.5), Value(0.3)});
  }
  void delete_order() {
    Value o = order();
    need(o);
    kr::orders::delete_order_rows(c_, o);
  }
  void renumber() {
    Value o = order();
    need(o);
    kr::orders::renumber(c_, o.str(), "RN-" + std::to_string(++made_));
  }

  // A reference, so the connection has to outlive this object.
  db::Connection& c_;
  std::mt19937_64 rng_;
  int made_ = 0;
};

// Empty text means no difference, which lets the test compare with "" and have the list printed on
// failure. The count covers everything found, but just the first eight are spelled out.
std::string first(const std::vector<db::FigureDifference>& found) {
  if (found.empty()) return "";
  std::string out = std::to_string(found.size()) + " differences:";
  for (size_t i = 0; i < found.size() && i < 8; ++i) {
    const auto& d = found[i];
    out += "\n  " + d.table + " " + d.key + " " + d.column + ": kept " + d.kept + ", view " + d.view;
  }
  return out;
}

}  // namespace

TEST(KeptFigures, RandomOperationsKeepEveryFigureEqualToItsView) {
  kr::testing::DataDir data;
  db::set_schema_path(kr::paths::schema_path());
  auto conn = kr::upgrade::init_db();
  kr::fixture::make_business(*conn, {env_int("KR_KEPT_ORDERS", 20), 3, "2026-05-20"});
  // Without kept figures there would be nothing to compare, so the test stops here.
  ASSERT_TRUE(conn->keeps_figures);
  // The starting data has to be clean, or a difference found later couldn't be laid on the
  // operations.
  ASSERT_EQ(first(db::check_kept_figures(*conn)), "");

  Operations ops(*conn, static_cast<uint64_t>(env_int("KR_KEPT_SEED", 1)));
  const int n = env_int("KR_KEPT_OPS", 2000);
  // The whole comparison costs more than most operations, so it runs after
  // every few; a difference it finds names the operations since the last
  // clean one. KR_KEPT_CHECK_EVERY=1 checks after each.
  const int every = std::max(1, env_int("KR_KEPT_CHECK_EVERY", 10));
  int done = 0;
  std::string since;
  for (int i = 0; i < n; ++i) {
    auto [name, ok] = ops.once();
    done += ok;
    // The number before each name helps to cut a failing run short: with the same seed and
    // starting data, KR_KEPT_OPS set to that number plus one ends right after that operation.
    since += (since.empty() ? "" : ", ") + std::to_string(i) + " " + name;
    // With every at 10 the checks follow i = 9, 19, 29 and so on. The second test adds one after
    // the last operation, so a shorter final stretch is checked too.
    if ((i + 1) % every != 0 && i + 1 != n) continue;
    ASSERT_EQ(first(db::check_kept_figures(*conn)), "") << "after operations " << since;
    ASSERT_EQ(first(db::check_kept_sums(*conn)), "") << "after operations " << since;
    // Reached when both comparisons passed, so the list restarts from a state known to be clean.
    since.clear();
  }
  // Most operations went through; the rest were refused as the pages would.
  EXPECT_GT(done, n / 2);
  // Recorded properties go into the test's report, where they show how much work a run did and how
  // large the data had become.
  RecordProperty("operations", n);
  RecordProperty("records", static_cast<int>(conn->execute("SELECT (SELECT COUNT(*) FROM orders) + (SELECT COUNT(*) "
                                                           "FROM order_lines) + (SELECT COUNT(*) FROM lots) + "
                                                           "(SELECT COUNT(*) FROM customers) + (SELECT COUNT(*) FROM "
                                                           "products)")
                                                 .scalar()
                                                 .as_int()));
}

}  // namespace kept_figures_test
