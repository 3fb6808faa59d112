// The monthly sales chart for 12 and 120 months, as a regression guard.
// Beside it, the floor: the same elements with the same numbers printed by
// snprintf("%.1f") into one string (no escaping, no tooltip JSON, no money
// texts), which is about the least any code writing this markup can do.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "charts/charts.h"

namespace {

// Builds n made-up months with plain arithmetic on the index, so every run and both benchmarks get
// the same rows. The chart's cost then changes only with the code or the row count.
std::vector<kr::charts::TrendRow> months(int n) {
  static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const char* longs[] = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November", "December"};
  std::vector<kr::charts::TrendRow> rows;
  for (int i = 0; i < n; ++i) {
    // Twelve rows make a year: i = 13 gives m = 1 and y = 2017, so the key is "2017-2" (no leading
    // zero) and the name "Feb".
    const int m = i % 12, y = 2016 + i / 12;
    // Since 37 % 11 is 4, the factor steps 0, 4, 8, 1 and so on through 0 to 10. Revenue is never
    // below 8000, which keeps profit / revenue below defined.
    const double revenue = 8000 + 3500 * ((i * 37) % 11) + 0.37 * i;
    // Every thirteenth row is a loss: row 0 has revenue 8000 and profit 2000 - 8000 = -6000.
    // Twelve rows hold one loss, 120 rows hold ten.
    const double profit = revenue * (0.25 + 0.02 * (i % 7)) - (i % 13 == 0 ? revenue : 0);
    rows.push_back({std::to_string(y) + "-" + std::to_string(m + 1), names[m], y,
                    std::string(longs[m]) + " " + std::to_string(y), revenue, profit, profit / revenue,
                    revenue * 0.9 - 150 * (i % 5), 20 + i % 17});
  }
  return rows;
}

void BM_monthly_chart(benchmark::State& state) {
  const auto rows = months(static_cast<int>(state.range(0)));
  // The rows are built before the loop, so only the chart call is timed; DoNotOptimize keeps its
  // unused result from being optimised away.
  for (auto _ : state) benchmark::DoNotOptimize(kr::charts::monthly_chart(rows, true));
}
BENCHMARK(BM_monthly_chart)->Arg(12)->Arg(120);

void BM_floor_snprintf(benchmark::State& state) {
  const auto rows = months(static_cast<int>(state.range(0)));
  // 648 is the grid's width, 706 - 58: a band is 54 wide for 12 months and 5.4 for 120.
  const double band = 648.0 / static_cast<double>(rows.size());
  for (auto _ : state) {
    // The string starts afresh in each iteration, so its growth by reallocation is part of the
    // floor's time.
    std::string out = "<svg class=\"viz-svg\" viewBox=\"0 0 720 250\">";
    char buf[256];
    for (int t = 0; t < 6; ++t) {
      std::snprintf(buf, sizeof buf, "<line class=\"grid\" x1=\"58\" x2=\"706\" y1=\"%.1f\" y2=\"%.1f\"/>", 22.0 + t,
                    22.0 + t);
      out += buf;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      // The middle of the month's band: with 12 months, 85 for the first and 679 for the last.
      const double cx = 58 + band * static_cast<double>(i) + band / 2;
      // c does not enter the numbers, so each month gets the same bar path twice.
      for (int c = 0; c < 2; ++c) {
        std::snprintf(
            buf, sizeof buf,
            "<path class=\"bar s1\" d=\"M%.1f,%.1fV%.1fA4,4 0 0 1 %.1f,%.1fH%.1fA4,4 0 0 1 %.1f,%.1fV%.1fZ\"/>", cx,
            180.4, rows[i].revenue / 100, cx + 4, rows[i].revenue / 90, cx + 14, cx + 18, rows[i].revenue / 100, 180.4);
        out += buf;
      }
      std::snprintf(buf, sizeof buf, "<circle class=\"dot s3\" cx=\"%.1f\" cy=\"%.1f\" r=\"4\"/>", cx,
                    rows[i].cash / 100);
      out += buf;
      std::snprintf(buf, sizeof buf,
                    "<rect class=\"hit\" x=\"%.1f\" y=\"22\" width=\"%.1f\" height=\"198\" aria-label=\"%s\"/>", cx,
                    band, rows[i].long_name.c_str());
      out += buf;
    }
    out += "</svg>";
    benchmark::DoNotOptimize(out);
  }
}
// The same sizes as the chart's benchmark, so the two times can be compared row count by row
// count.
BENCHMARK(BM_floor_snprintf)->Arg(12)->Arg(120);

}  // namespace

BENCHMARK_MAIN();
