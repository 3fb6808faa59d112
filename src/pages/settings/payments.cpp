// The Payment Methods tab: the methods it lists with their costs, and its
// save.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "calc/base/base.h"
#include "calc/reports/books.h"
#include "core/num.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "pages/settings/routes.h"
#include "pages/settings/tabs.h"
#include "vocab/vocab.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

namespace {

// Names are the same method whatever their case.
std::string same(std::string_view name) { return text::lower(name); }

constexpr const char* STORE_CREDIT = "Store credit";

// A posted row count above this reads this many rows.
constexpr int64_t MOST_ROWS = 500;

// One cost box of a row. The field is the first part of the posted name, followed by "_" and the
// row number, and the limit itself is already too high: a cost_pct of 99.99 passes and 100 is
// refused.
struct Figure {
  const char* field;
  double limit;
};
// The order matters: an entry's position here is its index in Row::figures, and save_method_costs
// gets the three figures in that order. The loop in settings_payments counts to 3 to match.
constexpr Figure FIGURES[] = {{"cost_pct", 100}, {"cost_flat", 1000}, {"surcharge_pct", 100}};

// A posted method before it is written. The figures start at zero, so a box left blank counts as
// 0, and a new method can be built from its name alone.
struct Row {
  std::string name;
  double figures[3] = {0, 0, 0};
};

}  // namespace

Value _payment_method_rows(db::Connection& c) {
  const auto stored = calc::payment_method_costs(c);
  std::vector<std::string> names;
  std::set<std::string> seen;
  // insert reports whether the lower-case name was new, so the first spelling met is the one
  // shown. With "Cash" among the usual methods, a recorded "cash" adds nothing. The three loops
  // below therefore run in order of preference.
  auto add = [&](const std::string& name) {
    if (seen.insert(same(name)).second) names.push_back(name);
  };
  for (const auto& m : vocab::PAYMENT_METHODS) add(std::string(m));
  for (const auto& m : calc::recorded_payment_methods(c)) add(m);
  for (const auto& [m, costs] : stored) add(m);
  // Costs are looked up by lower-case name because the spelling shown may come from another source
  // than the stored row. The pointers lead into `stored`, which has to outlive this map.
  std::map<std::string, const calc::MethodCosts*> by_name;
  for (const auto& [m, costs] : stored) by_name[same(m)] = &costs;
  List out;
  for (const auto& name : names) {
    if (name == STORE_CREDIT) continue;
    auto it = by_name.find(same(name));
    Map costs;
    // A method without a stored row still gets all three keys, each 0.0, so a reader of the rows
    // needn't test for missing ones.
    costs.set("cost_pct", it == by_name.end() ? Value(0.0) : Value(calc::num_or(it->second->cost_pct)));
    costs.set("cost_flat", it == by_name.end() ? Value(0.0) : Value(calc::num_or(it->second->cost_flat)));
    costs.set("surcharge_pct", it == by_name.end() ? Value(0.0) : Value(calc::num_or(it->second->surcharge_pct)));
    out.push_back(Value::list({Value(name), Value(std::move(costs))}));
  }
  return Value(std::move(out));
}

Response settings_payments(Request& req) {
  const web::MultiDict& form = req.form();
  db::Connection& c = req.conn();
  // A missing or unreadable count is read as 0, and a negative one also runs the loop no times. In
  // both cases a new method can still be added below.
  const int64_t count = std::min(num::parse_int(form.value("count")).value_or(0), MOST_ROWS);
  std::vector<Row> rows;
  std::set<std::string> problems;
  for (int64_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    Row row;
    row.name = text::strip(form.value("method_" + n));
    // A blank name skips just this row, so gaps in the posted numbering do no harm.
    if (row.name.empty()) continue;
    for (size_t f = 0; f < 3; ++f) {
      const std::string typed = text::strip(form.value(std::string(FIGURES[f].field) + "_" + n));
      if (typed.empty()) continue;
      const std::optional<double> v = helpers::num_or_none(Value(typed));
      if (!v || *v < 0 || *v >= FIGURES[f].limit) {
        // The loop goes on after a bad figure, so one refusal can name all the methods at fault.
        // The set names a method once even when two of its figures are wrong.
        problems.insert(row.name);
        continue;
      }
      // Rounding happens before the test for an all-zero row further down: 2.34567 is kept as
      // 2.3457, but 0.00004 becomes 0, and a row with nothing else in it is then removed.
      row.figures[f] = num::round(*v, 4);
    }
    rows.push_back(std::move(row));
  }
  const std::string added = text::cut(text::strip(form.value("new_method")), 40);
  // A name that is listed already keeps the figures posted for it: it is
  // no new method, and a row of zeros written after would undo them.
  bool listed = false;
  if (!added.empty()) {
    for (const auto& r : rows) listed = listed || same(r.name) == same(added);
    if (!listed) {
      // The posted rows are checked first, and the tab's own list is built just when they don't
      // hold the name. This catches a method that is listed but wasn't posted with the form.
      const Value shown = _payment_method_rows(c);
      for (const auto& entry : shown.as_list()) listed = listed || same(entry.as_list()[0].str()) == same(added);
    }
    if (!listed) rows.push_back(Row{added});
  }
  // This test stands before the first write, so one bad figure leaves the stored costs of all the
  // methods as they were.
  if (!problems.empty()) {
    // std::set keeps them in byte order, which is code point order in UTF-8.
    const std::vector<std::string> names(problems.begin(), problems.end());
    return _refuse(req, "Nothing was saved: check the numbers for " + text::join(names, ", ") + ".", "payments");
  }
  const bool adding = !added.empty() && !listed;
  for (const auto& r : rows) {
    const bool any = r.figures[0] != 0 || r.figures[1] != 0 || r.figures[2] != 0;
    // A method just added has only zeros, and without the second half of this test it would be
    // deleted instead of saved. Its row is what makes _payment_method_rows list it before any
    // payment uses it.
    if (any || (adding && r.name == added))
      calc::save_method_costs(c, r.name, r.figures[0], r.figures[1], r.figures[2]);
    else
      calc::delete_method_costs(c, r.name);
  }
  c.commit();
  web::flash(req, "Payment methods saved." + (adding ? " " + added + " added." : std::string()), "ok");
  return Response::redirect(_settings(req.app(), "payments"));
}

}  // namespace kr::pages::routes_settings
