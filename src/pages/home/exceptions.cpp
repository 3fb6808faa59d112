// The Exceptions page: every check of the records, grouped by how urgent it
// is, read from the same cached buckets the dashboard shows.
#include "calc/reports/exceptions.h"

#include "calc/customers/ruo.h"
#include "calc/reports/dashboard_values.h"
#include "calc/stock/pick.h"
#include "core/text.h"
#include "pages/home/routes.h"
#include "site/effects.h"
#include "site/tables.h"

namespace kr::pages::home {

Value exception_buckets(web::Request& req, db::Connection& c) {
  Value ex = site::cached(req.app(), "exceptions", [&] { return calc::to_value(calc::exceptions(c)); });
  // The frame's badge counts from these, so it agrees with the lists shown.
  req.g.set("exceptions", ex);
  return ex;
}

List exception_checks(db::Connection& c, const Value& ex) {
  const bool ruo_on = calc::ruo_warnings_on(c);
  const std::string method = calc::lot_pick(c);
  const bool by_cost = method == "margin_most" || method == "margin_least";
  const calc::LotPickInfo pick = calc::lot_pick_info(method);
  const bool website_ruo = calc::ruo_mode(c) == "website";
  List out;
  for (const auto& check : site::EXCEPTION_CHECKS()) {
    // Agreements taken on the seller's website aren't recorded here, so
    // there is nothing to check.
    if (check.key == "ruo_missing" && website_ruo) continue;
    Value title = check.title, why = check.explanation;
    if (check.key == "undated_lots") {
      // A lot the pick method can't place is offered last: say what it lacks.
      title = Value(std::string("Sellable Lots with No ") + (by_cost ? "Cost" : "Date"));
      const std::string lacks = by_cost              ? "cost"
                                : pick.key == "fefo" ? "expiration date"
                                                     : "manufacture or received date";
      why = Value(text::fill("{} ({}) can't place them, so they're offered last. Add the {}.",
                             {pick.name, text::lower(pick.full), lacks}));
    }
    Value rows = ex.get(check.key);
    out.push_back(Value(Map{{"key", Value(check.key)},
                            {"title", title},
                            {"sev", Value(check.severity)},
                            {"why", why},
                            {"rows", rows.is_list() ? rows : Value(List{})},
                            {"off", Value(check.key == "ruo_missing" && !ruo_on)}}));
  }
  return out;
}

List severities_value() {
  List out;
  for (const auto& s : site::EXCEPTION_SEVERITIES())
    out.push_back(Value::tuple({Value(s.key), Value(s.heading), Value(s.note)}));
  return out;
}

web::Response exceptions_page(web::Request& req) {
  db::Connection& c = req.conn();
  const Value ex = exception_buckets(req, c);
  return req.app().render(
      req, "exceptions.html",
      Map{{"ex", ex}, {"checks", Value(exception_checks(c, ex))}, {"severities", Value(severities_value())}});
}

}  // namespace kr::pages::home
