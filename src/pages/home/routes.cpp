// The home page: the welcome page of a new business, the dashboard with its
// sections and figures, and the Customize form that arranges them.
#include "pages/home/routes.h"

#include <set>

#include "access/access.h"
#include "calc/base/vocab.h"
#include "calc/customers/ruo.h"
#include "calc/money/invoice.h"
#include "calc/reports/dashboard_values.h"
#include "calc/reports/refunds.h"
#include "charts/charts.h"
#include "core/clock.h"
#include "dashboard_layout/dashboard_layout.h"
#include "helpers/helpers.h"
#include "page_context/context.h"
#include "pages/shared/placeholder.h"
#include "shipping/queue.h"
#include "site/effects.h"
#include "site/viewer.h"

namespace kr::pages::home {

using web::Request;
using web::Response;

namespace {

// Builds the dashboard from a person's resolved layout and turns calc results into the values its
// template reads. dashboard first sends some visitors elsewhere, then gathers figures through
// site::cached, and strips the money figures from its own copies afterwards, because the cache
// keys don't name the viewer. The chosen period lives in the session and the layout is kept
// through dashboard_layout. dashboard_customize reads its form against the same current_layout
// that dashboard draws from, saves, commits and redirects back.
Value summary_of(db::Connection& c, std::optional<clock::Day> start, std::optional<clock::Day> end) {
  return calc::to_value(calc::period_summary(c, start, end));
}

// The month to date: the same cached entry as the month's summary.
Value _today_month(web::App& app, db::Connection& c, const access::Viewer& viewer) {
  // Needs both capabilities; without either one the result is null and no summary is worked out.
  if (!viewer.can("view_money") || !viewer.can("admin")) return Value();
  auto range = calc::period_range("month");
  return site::cached(app, "summary:month", [&] { return summary_of(c, range->start, range->end); });
}

// Checks a value from the address or the session against calc::PERIODS. Null and other non-strings
// fail, which is how a session with nothing stored falls back to the month.
bool is_period(const Value& v) {
  if (!v.is_string()) return false;
  for (const auto& p : calc::PERIODS)
    if (p.key == v.str()) return true;
  return false;
}

List periods_value() {
  List out;
  for (const auto& p : calc::PERIODS) out.push_back(Value::tuple({Value(p.key), Value(p.label)}));
  return out;
}

// A key that isn't in calc::PERIODS comes back as its own label.
std::string period_label(const std::string& key) {
  for (const auto& p : calc::PERIODS)
    if (p.key == key) return std::string(p.label);
  return key;
}

Value day_value(const std::optional<clock::Day>& d) { return d ? Value(clock::iso(*d)) : Value(); }

// A copy of a map without the keys a person who can't see money mustn't get.
Value without(const Value& v, std::initializer_list<const char*> keys) {
  // Null and other non-maps pass through unchanged, so a period with no earlier one to compare
  // keeps its null.
  if (!v.is_map()) return v;
  Map m = v.as_map();
  for (const char* k : keys) m.erase(k);
  return Value(std::move(m));
}

Value rows_without(const Value& rows, std::initializer_list<const char*> keys) {
  if (!rows.is_list()) return rows;
  List out;
  for (const auto& r : rows.as_list()) out.push_back(without(r, keys));
  return Value(std::move(out));
}

// Each tile group becomes a (group, pairs) tuple, with its offered tiles as (key, label) tuples in
// the order the layout gives them.
Value layout_value(const dashboard_layout::ResolvedLayout& l) {
  List order, hidden, tiles_hidden, tiles;
  for (const auto& k : l.order) order.push_back(Value(k));
  for (const auto& k : l.hidden) hidden.push_back(Value(k));
  for (const auto& k : l.tiles_hidden) tiles_hidden.push_back(Value(k));
  for (const auto& [group, offered] : l.tiles) {
    List pairs;
    for (const auto& [key, label] : offered) pairs.push_back(Value::tuple({Value(key), label}));
    tiles.push_back(Value::tuple({Value(group), Value(std::move(pairs))}));
  }
  return Value(Map{{"order", Value(std::move(order))},
                   {"hidden", Value(std::move(hidden))},
                   {"tiles_hidden", Value(std::move(tiles_hidden))},
                   {"tiles", Value(std::move(tiles))}});
}

Value labels_value(const std::map<std::string, std::string, std::less<>>& m) {
  Map out;
  for (const auto& [k, v] : m) out.set(k, Value(v));
  return Value(std::move(out));
}

// Resolves the stored layout against the person's own capabilities. The dashboard and the
// Customize form must both go through here, or a form would be read against a different set of
// sections than the one shown.
dashboard_layout::ResolvedLayout current_layout(db::Connection& c, const access::User* person) {
  return dashboard_layout::resolve(dashboard_layout::load(c, person),
                                   [person](std::string_view cap) { return access::Viewer{person}.can(cap); });
}

}  // namespace

void register_routes(web::App& app) {
  const std::vector<Route> all{
      {"/welcome", "welcome", {"GET"}, welcome},
      {"/", "dashboard", {"GET"}, dashboard},
      {"/dashboard/layout", "dashboard_customize", {"POST"}, dashboard_customize},
      {"/exceptions", "exceptions_page", {"GET"}, exceptions_page},
      {"/help", "help_page", {"GET"}, help_page},
      {"/more", "more_page", {"GET"}, more_page},
      {"/search", "search_page", {"GET"}, search_page},
      {"/robots.txt", "robots_txt", {"GET"}, robots_txt},
      {"/favicon.ico", "favicon", {"GET"}, favicon},
  };
  // A test program may stand in a page of its own under one of these names
  // (to read what was flashed, or to borrow the name's access rule).
  std::vector<Route> table;
  for (const auto& r : all)
    if (!app.router().has(r.endpoint)) table.push_back(r);
  add_routes(app, table);
}

Response welcome(Request& req) { return req.app().render(req, "welcome.html"); }

// Works on the queue as it comes from the cache and adds the day counts for this request. Anything
// but a list gives an empty queue.
List waiting_queue(const Value& queue) {
  List out;
  if (!queue.is_list()) return out;
  // Read once, so that every entry is measured against the same day even if midnight passes during
  // the loop.
  const int64_t today = clock::days_from_civil(clock::today_day());
  for (const auto& e : queue.as_list()) {
    Map copy = e.as_map();
    const Value date = e.get("o").get("order_date");
    // Stays null when order_date isn't a date; the shipping cards count a null as 0 days.
    Value waiting;
    // Both dates become day numbers, so month ends need no care: an order of 28 April seen on 3
    // May gives 5, which is over TODAY_LATE_DAYS.
    if (helpers::_is_date(date)) waiting = Value(today - clock::days_from_civil(*clock::parse_day(date.str())));
    copy.set("waiting", waiting);
    out.push_back(Value(std::move(copy)));
  }
  return out;
}

Response dashboard(Request& req) {
  web::App& app = req.app();
  db::Connection& c = req.conn();
  // One row in either table is enough to count as a business with records. The orders table is
  // asked only when there are no lots.
  if (!c.execute("SELECT 1 FROM lots LIMIT 1").fetchone() && !c.execute("SELECT 1 FROM orders LIMIT 1").fetchone())
    return Response::redirect(page_context::_start_page(req));

  const access::User* person = site::user_of(req);
  // An implicit person gets the full dashboard whatever their role; only a real sign-in with one
  // of these two roles goes to a role home.
  if (person && !person->implicit && (person->role == "order_entry" || person->role == "shipping"))
    return _role_home(req, c, person->role);

  const dashboard_layout::ResolvedLayout layout = current_layout(c, person);
  const std::vector<std::vector<std::string>> rows = dashboard_layout::rows(layout);
  std::set<std::string> shown;
  // Flattens the rows into a set of section keys. The blocks below ask it before working out a
  // section's figures, so a hidden section costs nothing there.
  for (const auto& row : rows) shown.insert(row.begin(), row.end());
  auto is_shown = [&](const char* key) { return shown.contains(key); };
  const access::Viewer viewer = site::viewer_of(req);
  const bool money = viewer.can("view_money");
  const bool ship = viewer.can("ship");

  // These defaults are what the template gets for a section that is hidden or not permitted: an
  // empty list, a (0, 0) remainder, or null.
  Value trend_rows = Value(List{}), undated = Value(0), products = Value(List{}), cust = Value(List{});
  Value products_rest = Value::tuple({0, 0}), cust_rest = Value::tuple({0, 0});
  Value low_stock = Value(List{}), recent = Value(List{}), no_photos = Value(List{});
  Value ship_queue = Value(List{}), ex, summary, d, pnl, today, today_month;
  bool has_trend = false;
  {
    // Both guards last until this block closes, so a calculation meant to share their pass has to
    // stay inside it. The chart and exception_checks run after it.
    site::OnePass pass(app, c);
    // The trend and each period's P&L take the same refunds.
    calc::SameRefundEvents same_refunds(c);
    if (is_shown("trend")) {
      // The cached value is a pair: the monthly rows, then the undated figure.
      Value t = site::cached(app, "trend", [&] { return calc::to_value(calc::sales_trend(c)); });
      trend_rows = t.at(0);
      undated = t.at(1);
      // A single month with revenue or cash is enough for a chart; when every month is zero the
      // chart stays null.
      for (const auto& m : trend_rows.as_list())
        if (m.get("revenue").truthy() || m.get("cash").truthy()) has_trend = true;
    }
    if (is_shown("top_products")) {
      Value p = site::cached(app, "top_products", [&] { return calc::to_value(calc::top_products(c)); });
      products = p.at(0);
      products_rest = p.at(1);
    }
    if (is_shown("top_customers")) {
      Value p = site::cached(app, "top_customers", [&] { return calc::to_value(calc::top_customers(c)); });
      cust = p.at(0);
      cust_rest = p.at(1);
    }
    // The Today cards take the low stock rows too, so they are loaded even when the low stock
    // section itself is hidden.
    if (is_shown("today") || is_shown("low_stock"))
      low_stock = site::cached(app, "low_stock", [&] { return calc::to_value(calc::low_stock(c)); });
    if (is_shown("recent"))
      recent = site::cached(app, "recent", [&] { return Value(calc::to_value(calc::recent_activity(c))); });
    if (is_shown("no_photos") && ship)
      no_photos = site::cached(app, "no_photos", [&] { return Value(calc::to_value(calc::orders_missing_photos(c))); });
    // Shared by the shipping section and the Today cards. Without the ship capability the queue
    // stays an empty list, and that is what _today receives.
    if ((is_shown("today") || is_shown("shipping")) && ship) {
      Value queue = site::cached(app, "ship_queue", [&] {
        List out;
        for (const auto& e : shipping::_ship_queue(c)) out.push_back(e.to_value());
        return Value(std::move(out));
      });
      // The waiting days are added outside the cached value, since they depend on today's date.
      ship_queue = Value(waiting_queue(queue));
    }
    // Runs even with the exceptions section hidden, because the page frame's badge reads the
    // buckets from the request.
    ex = exception_buckets(req, c);

    // A known period in the address is remembered for later visits. An unknown one is ignored and
    // leaves the earlier choice in place.
    if (is_period(req.args.get("period").value_or(""))) req.session.set("dash_period", Value(*req.args.get("period")));
    const Value stored = req.session.get("dash_period");
    // The stored key is checked again before use: with nothing stored, ?period=bogus ends up as
    // "month".
    const std::string period = is_period(stored) ? stored.str() : "month";

    if (is_shown("summary")) {
      auto range = calc::period_range(period);
      // A period without a range leaves all four dates null: the summary then runs without bounds
      // and there is no previous period.
      std::optional<clock::Day> start, end, prev_start, prev_end;
      if (range) {
        start = range->start;
        end = range->end;
        prev_start = range->prev_start;
        prev_end = range->prev_end;
      }
      // For "month" this is the same key _today_month uses, so both must keep asking for the same
      // dates; whichever runs first fills the entry for the other.
      Value now = site::cached(app, "summary:" + period, [&] { return summary_of(c, start, end); });
      Value prev;
      if (prev_start)
        prev = site::cached(app, "summary-prev:" + period, [&] { return summary_of(c, prev_start, prev_end); });
      auto range_text = [](const std::optional<clock::Day>& s, const std::optional<clock::Day>& e) {
        return s && e ? Value(helpers::_date_range(s, *e)) : Value();
      };
      // Stripped after the cache has been read, never inside its callback: the entry is shared,
      // and a viewer with view_money still needs profit and margin from it.
      if (!money) {
        now = without(now, {"profit", "margin"});
        prev = without(prev, {"profit", "margin"});
      }
      summary = Value(Map{{"key", Value(period)},
                          {"label", Value(period_label(period))},
                          {"start", day_value(start)},
                          {"end", day_value(end)},
                          {"range", range_text(start, end)},
                          {"prev_range", range_text(prev_start, prev_end)},
                          {"now", now},
                          {"prev", prev},
                          {"prev_start", day_value(prev_start)},
                          {"prev_end", day_value(prev_end)}});
    }
    // These two are worked out whatever sections are shown, as the template is handed both every
    // time.
    d = site::cached(app, "dashboard", [&] { return Value(calc::dashboard(c)); });
    pnl = site::cached(app, "pnl", [&] { return calc::to_value(calc::pnl(c)); });
    if (is_shown("today")) {
      // Uses the ship queue and low stock loaded above, so it has to come after them.
      today = Value(to_value(_today(app, c, viewer, ship_queue.as_list(), low_stock.as_list(), layout.tiles_hidden)));
      if (!layout.tiles_hidden.contains("today_month")) today_month = _today_month(app, c, viewer);
    }
  }

  Value chart;
  // Takes the full trend rows, before gross_profit and margin are removed below, and passes
  // `money` along to the chart.
  if (has_trend) chart = Value(charts::monthly_chart(calc::trend_rows(Value::tuple({trend_rows})), money));
  if (!money) {
    // What the template is handed is already what this person may see.
    d = without(d, {"value_total", "value_sellable", "gross_profit_sales"});
    // The value also sits inside each status row, so the nested map is rebuilt without it and put
    // back into a copy of the dashboard figures.
    if (d.get("by_status").is_map()) {
      Map by = d.get("by_status").as_map();
      for (auto& [status, row] : by) row = without(row, {"value"});
      Map dm = d.as_map();
      dm.set("by_status", Value(std::move(by)));
      d = Value(std::move(dm));
    }
    Map keep;
    // A list of what may stay, unlike the lists of what must go around it: a new P&L field remains
    // hidden from this viewer until it is named here, while a new money field in the other maps
    // has to be added to their lists.
    for (const char* k : {"gross_revenue", "product_sales", "cash_collected", "cash_received", "open_ar", "sales_tax"})
      if (pnl.is_map() && pnl.as_map().contains(k)) keep.set(k, pnl.get(k));
    pnl = Value(std::move(keep));
    trend_rows = rows_without(trend_rows, {"gross_profit", "margin"});
  }

  return app.render(req, "dashboard.html",
                    Map{{"d", d},
                        {"ex", ex},
                        {"ex_checks", is_shown("exceptions") ? Value(exception_checks(c, ex)) : Value(List{})},
                        {"summary", summary},
                        {"periods", Value(periods_value())},
                        {"ruo_on", Value(calc::ruo_warnings_on(c))},
                        {"today", today},
                        {"today_month", today_month},
                        {"today_date", Value(clock::today())},
                        {"pnl", pnl},
                        {"trend", trend_rows},
                        {"undated", undated},
                        {"trend_chart", chart},
                        {"products", products},
                        {"products_rest", products_rest},
                        {"top_cust", cust},
                        {"cust_rest", cust_rest},
                        {"ship_queue", ship_queue},
                        {"low_stock", low_stock},
                        {"recent", recent},
                        {"no_photos", no_photos},
                        {"layout", layout_value(layout)},
                        {"rows",
                         [&] {
                           List out;
                           for (const auto& row : rows) {
                             List keys;
                             for (const auto& k : row) keys.push_back(Value(k));
                             out.push_back(Value(std::move(keys)));
                           }
                           return Value(std::move(out));
                         }()},
                        {"section_label", labels_value(dashboard_layout::LABEL())},
                        {"section_width", labels_value(dashboard_layout::WIDTH())},
                        {"tiles_hidden", layout_value(layout).get("tiles_hidden")},
                        {"customize", Value(req.args.value("customize") == "1")},
                        {"shared_layout", Value(!(person && person->id))}});
}

// Handles three kinds of submit: "reset" drops the person's arrangement, "save" stores it and
// closes the form, and any other action stores it and keeps the form open.
Response dashboard_customize(Request& req) {
  db::Connection& c = req.conn();
  const access::User* person = site::user_of(req);
  const dashboard_layout::ResolvedLayout layout = current_layout(c, person);
  const std::string action = req.form().value("action");
  if (action == "reset") {
    // No layout at all is saved, so the next load falls back to the standard one. The commit comes
    // before the redirect because the dashboard reads the layout afresh in a new request.
    dashboard_layout::save(c, person, std::nullopt);
    c.commit();
    web::flash(req, "Dashboard back to the standard layout.", "ok");
    return Response::redirect(req.app().url_for("dashboard"));
  }
  // Reached by every action but "reset", so a step made within the form is stored at once, not
  // just on the final save.
  dashboard_layout::save(c, person, dashboard_layout::from_form(req.form(), layout));
  c.commit();
  if (action == "save") {
    web::flash(req, "Dashboard saved.", "ok");
    return Response::redirect(req.app().url_for("dashboard"));
  }
  // customize=1 is what dashboard tests to open the form again, and the anchor brings the reader
  // back to it.
  return Response::redirect(
      req.app().url_for("dashboard", Map{{"customize", Value(1)}, {"_anchor", Value("customize")}}));
}

}  // namespace kr::pages::home
