// kestrum-dev charts: the server-drawn charts from the command line.
//
//   charts monthly ROWS.json|- [--no-profit]   the monthly sales chart (SVG) of
//                                              trend rows given as a JSON list
//                                              of {month, label, year, long,
//                                              revenue, gross_profit, margin,
//                                              cash, orders}
//   charts monthly --data DB|FOLDER [--today D] [--months N] [--no-profit]
//                                              the same chart of the trend of a
//                                              database, the day pinned
//   charts money V | money-short V             one amount
//   charts ticks LO HI [TARGET]                the axis ticks, as JSON
//   charts column X W Y0 Y1 [R]                one column's path data
//   charts tip TITLE ROWS                      a tooltip payload; ROWS a JSON list
//                                              of [label, value, series]
//
// An error prints its text and exits 1.
#include "charts/charts.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "calc/reports/trend.h"
#include "core/error.h"
#include "core/json.h"
#include "core/num.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"

namespace charts_verbs {

namespace {

namespace charts = kr::charts;

double number(const std::string& s) {
  auto v = kr::num::parse_number(s);
  if (!v) throw kr::Error("Not a number: " + s);
  return *v;
}

std::vector<charts::TrendRow> trend_rows(const std::string& text) {
  auto j = kr::json::parse(text);
  if (!j || !j->is_array()) throw kr::Error("The trend rows must be a JSON list of objects.");
  std::vector<charts::TrendRow> rows;
  for (const auto& r : *j) {
    charts::TrendRow row;
    row.month = r.value("month", "");
    row.label = r.value("label", "");
    row.year = r.value("year", 0);
    row.long_name = r.value("long", "");
    row.revenue = r.value("revenue", 0.0);
    row.gross_profit = r.value("gross_profit", 0.0);
    if (r.contains("margin") && r["margin"].is_number()) row.margin = r["margin"].get<double>();
    row.cash = r.value("cash", 0.0);
    row.orders = r.value("orders", int64_t{0});
    rows.push_back(std::move(row));
  }
  return rows;
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string& cmd = a[0];
  if (cmd == "monthly" && a[1] == "--data" && a.size() >= 3) {
    const auto pin = kr::dev::pin_today(a);
    auto conn = kr::db::connect(kr::dev::db_file(a[2]));
    auto months = kr::dev::option(a, "--months");
    const auto trend = kr::calc::sales_trend(*conn, months ? static_cast<int>(number(*months)) : 12);
    std::cout << charts::monthly_chart(trend.rows, !kr::dev::flag(a, "--no-profit")).html << "\n";
    return 0;
  }
  if (cmd == "monthly") {
    std::ifstream file;
    if (a[1] != "-") {
      file.open(a[1], std::ios::binary);
      if (!file) throw kr::Error("Can't read " + a[1]);
    }
    std::istream& in = a[1] == "-" ? std::cin : file;
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::cout << charts::monthly_chart(trend_rows(text), !kr::dev::flag(a, "--no-profit")).html << "\n";
    return 0;
  }
  if (cmd == "money") {
    std::cout << charts::money(number(a[1])) << "\n";
    return 0;
  }
  if (cmd == "money-short") {
    std::cout << charts::money_short(number(a[1])) << "\n";
    return 0;
  }
  if (cmd == "ticks" && a.size() >= 3) {
    const int target = a.size() >= 4 ? static_cast<int>(number(a[3])) : 4;
    std::cout << kr::json::dumps(nlohmann::ordered_json(charts::nice_ticks(number(a[1]), number(a[2]), target)))
              << "\n";
    return 0;
  }
  if (cmd == "column" && a.size() >= 5) {
    const double r = a.size() >= 6 ? number(a[5]) : 4;
    std::cout << charts::_column(number(a[1]), number(a[2]), number(a[3]), number(a[4]), r) << "\n";
    return 0;
  }
  if (cmd == "tip" && a.size() >= 3) {
    auto j = kr::json::parse(a[2]);
    if (!j || !j->is_array()) throw kr::Error("The rows must be a JSON list of [label, value, series].");
    std::vector<charts::TipRow> rows;
    for (const auto& r : *j)
      rows.push_back({r.at(0).get<std::string>(), r.at(1).get<std::string>(), r.at(2).get<std::string>()});
    std::cout << charts::tip(a[1], rows).html << "\n";
    return 0;
  }
  return 2;
}

int charts_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

}  // namespace

KR_DEV_COMMAND("charts",
               "monthly ROWS.json|- [--no-profit]\nmonthly --data DB|FOLDER [--today D] [--months N] "
               "[--no-profit]\nmoney V\nmoney-short V\nticks LO HI [TARGET]\n"
               "column X W Y0 Y1 [R]\ntip TITLE ROWS",
               charts_cmd, "monthly", "money", "money-short", "ticks", "column", "tip");

}  // namespace charts_verbs
