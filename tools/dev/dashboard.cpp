// kestrum-dev dashboard: the dashboard and exception figures on a database
// file or data folder. --today YYYY-MM-DD pins the day of every verb.
//
//   dashboard figures DB                      the 26 dashboard figures
//   dashboard top-products DB [--n N]         the best-of list: {top, rest: [count, revenue]}
//   dashboard top-customers DB [--n N]        the same for customers
//   dashboard activity DB [--limit N]         the recent events, newest first
//   dashboard photos DB [--days N]            shipped orders without a packing photo
//   dashboard range KEY                       a period's window and the one before (null for none)
//   dashboard summary DB [--start D --end D]  a period summary (all time without dates)
//   dashboard trend DB [--months N]           {rows, undated}
//   dashboard exceptions DB [--bucket KEY]    each bucket's key and size, or one bucket's rows
//   dashboard count DB                        the badge count
//   dashboard undated DB                      the records without a date
//
// JSON is written as Python's json.dumps writes it, keys in their order. An
// error prints its text and exits 1.
#include "calc/reports/dashboard.h"

#include <iostream>

#include "calc/reports/exceptions.h"
#include "calc/reports/trend.h"
#include "calc/reports/undated.h"
#include "core/error.h"
#include "core/json.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"

namespace dashboard_verbs {

namespace {

namespace calc = kr::calc;
using Json = nlohmann::ordered_json;

void print(const Json& j) { std::cout << kr::json::dumps(j) << "\n"; }

Json rows_json(const std::vector<kr::db::Row>& rows) {
  Json j = Json::array();
  for (const auto& r : rows) j.push_back(r.to_value().to_json());
  return j;
}

Json best_json(const calc::BestOf& b) {
  return {{"top", rows_json(b.top)}, {"rest", Json::array({b.rest_count, b.rest_revenue})}};
}

Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(); }

int number_option(const std::vector<std::string>& a, const std::string& name, int fallback) {
  auto v = kr::dev::option(a, name);
  return v ? std::stoi(*v) : fallback;
}

std::optional<kr::clock::Day> day_option(const std::vector<std::string>& a, const std::string& name) {
  auto v = kr::dev::option(a, name);
  if (!v) return std::nullopt;
  auto d = kr::clock::parse_day(*v);
  if (!d) throw kr::Error("Not a day: " + *v);
  return d;
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const auto pin = kr::dev::pin_today(a);
  const std::string& cmd = a[0];
  if (cmd == "range") {
    auto r = calc::period_range(a[1]);
    if (!r) {
      print(Json::array({nullptr, nullptr, nullptr, nullptr}));
    } else {
      print(Json::array({kr::clock::iso(r->start), kr::clock::iso(r->end), kr::clock::iso(r->prev_start),
                         kr::clock::iso(r->prev_end)}));
    }
    return 0;
  }
  auto conn = kr::db::connect(kr::dev::db_file(a[1]));
  if (cmd == "figures") {
    print(kr::Value(calc::dashboard(*conn)).to_json());
  } else if (cmd == "top-products") {
    print(best_json(calc::top_products(*conn, number_option(a, "--n", 8))));
  } else if (cmd == "top-customers") {
    print(best_json(calc::top_customers(*conn, number_option(a, "--n", 8))));
  } else if (cmd == "activity") {
    print(rows_json(calc::recent_activity(*conn, number_option(a, "--limit", 12))));
  } else if (cmd == "photos") {
    print(rows_json(calc::orders_missing_photos(*conn, number_option(a, "--days", 60))));
  } else if (cmd == "summary") {
    const auto s = calc::period_summary(*conn, day_option(a, "--start"), day_option(a, "--end"));
    print({{"orders", s.orders},
           {"revenue", s.revenue},
           {"profit", s.profit},
           {"vials", s.vials},
           {"margin", opt(s.margin)},
           {"cash", s.cash}});
  } else if (cmd == "trend") {
    const auto t = calc::sales_trend(*conn, number_option(a, "--months", 12));
    Json rows = Json::array();
    for (const auto& r : t.rows)
      rows.push_back({{"month", r.month},
                      {"label", r.label},
                      {"year", r.year},
                      {"long", r.long_name},
                      {"revenue", r.revenue},
                      {"gross_profit", r.gross_profit},
                      {"margin", opt(r.margin)},
                      {"cash", r.cash},
                      {"orders", r.orders}});
    print({{"rows", rows}, {"undated", t.undated}});
  } else if (cmd == "exceptions") {
    const auto ex = calc::exceptions(*conn);
    if (auto key = kr::dev::option(a, "--bucket")) {
      print(rows_json(calc::bucket(ex, *key)));
    } else {
      Json j = Json::array();
      for (const auto& [key, rows] : ex) j.push_back(Json::array({key, rows.size()}));
      print(j);
    }
  } else if (cmd == "count") {
    print(calc::exception_count(*conn));
  } else if (cmd == "undated") {
    print(rows_json(calc::records_without_date(*conn)));
  } else {
    return 2;
  }
  return 0;
}

int dashboard_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

}  // namespace

KR_DEV_COMMAND("dashboard",
               "figures DB [--today D]\ntop-products DB [--n N]\ntop-customers DB [--n N]\n"
               "activity DB [--limit N] [--today D]\nphotos DB [--days N] [--today D]\nrange KEY [--today D]\n"
               "summary DB [--start D --end D]\ntrend DB [--months N] [--today D]\n"
               "exceptions DB [--bucket KEY] [--today D]\ncount DB [--today D]\nundated DB",
               dashboard_cmd, "figures", "top-products", "top-customers", "activity", "photos", "range", "summary",
               "trend", "exceptions", "count", "undated");

}  // namespace dashboard_verbs
