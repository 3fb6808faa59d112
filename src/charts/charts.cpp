/*
 * Builds SVG and tooltip markup by appending text. monthly_chart takes the lowest and highest
 * amounts, lets nice_ticks widen them to round limits, and derives one linear dollar-to-pixel
 * scale that the grid, columns, cash line and peak label share. SVG paints in document order, so
 * the grid goes in first and the hit areas last, on top of the marks.
 */
#include "charts/charts.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::charts {

namespace {

constexpr const char* MINUS = "\u2212";

std::string f1(double v) { return num::fixed(v, 1); }

}  // namespace

std::string money(double v) {
  std::string out = v < -0.005 ? MINUS : "";
  return out + "$" + num::fixed_grouped(std::fabs(v), 2);
}

std::string money_short(double v) {
  const double a = std::fabs(v);
  // With one decimal there is always a point, so stripping zeros stops at it: "10.0" becomes "10."
  // and then "10", not "1".
  auto scaled = [](double x, const char* unit) {
    std::string s = num::fixed(x, 1);
    s = text::rstrip(text::rstrip(s, "0"), ".");
    return s + unit;
  };
  std::string digits;
  if (a >= 1000000)
    digits = scaled(a / 1000000, "M");
  else if (a >= 1000)
    digits = scaled(a / 1000, "K");
  else
    digits = std::to_string(static_cast<int64_t>(num::round(a)));
  return std::string(v < 0 ? MINUS : "") + "$" + digits;
}

std::vector<double> nice_ticks(double lo, double hi, int target) {
  // Keeps the span above zero for log10 here and for the division by hi - lo in monthly_chart's
  // scale, for example when all amounts are 0.
  if (hi - lo < 1) hi = lo + 1;
  const double span = hi - lo;
  // For 0..11000 and target 4, span / target is 2750, so mag is 1000. Steps of 1000 and 2000 give
  // 11 and 5.5 intervals, over the limit of 4.5; 2500 gives 4.4 and is taken, so the ticks run 0,
  // 2500 and on to 12500.
  const double mag = std::pow(10.0, std::floor(std::log10(span / target)));
  double step = 10 * mag;
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (span / (m * mag) <= target + 0.5) {
      step = m * mag;
      break;
    }
  }
  // Labels below $1,000 are whole dollars, so ticks closer than a dollar would repeat the same
  // label.
  if (step < 1) step = 1;
  // Ticks follow by adding the step, as the axis has always been drawn.
  const double last = std::ceil(hi / step) * step + step * 1e-9;
  std::vector<double> ticks;
  // The tiny slack in `last` keeps the top tick when repeated adding lands just above it, and
  // rounding takes that drift out of the stored value.
  for (double v = std::floor(lo / step) * step; v <= last; v += step) ticks.push_back(num::round(v, 6));
  return ticks;
}

Markup tip(std::string_view title, const std::vector<TipRow>& rows) {
  nlohmann::ordered_json r = nlohmann::ordered_json::array();
  for (const TipRow& row : rows) r.push_back({row[0], row[1], row[2]});
  nlohmann::ordered_json payload;
  payload["t"] = std::string(title);
  payload["r"] = std::move(r);
  // JSON first, HTML second: the browser undoes the HTML escaping when it reads the attribute,
  // which leaves JSON the script can parse.
  return Markup{text::escape_html_std(json::dumps(payload))};
}

std::string _column(double x, double w, double y0, double y1, double r) {
  const double h = std::fabs(y0 - y1);
  if (h < 0.5) return "";
  const bool whole = r <= w / 2 && r <= h;
  const double radius = std::min({r, w / 2, h});
  // The radius as drawn: the requested one as it was given, a clamped one
  // with its one decimal.
  std::string rr;
  if (!whole)
    rr = f1(radius);
  else if (r == std::floor(r) && std::fabs(r) < 1e15)
    rr = std::to_string(static_cast<int64_t>(r));
  else
    rr = num::repr(num::round(r, 1));
  // Pixel y grows downward, so a smaller y1 means a column rising from the base. `a` is where the
  // straight side ends and the corner begins, and the sweep flag flips so corners bulge outward
  // both ways. With x 10, w 18, y0 200, y1 100, r 4, the side runs to 104 and the top from 14 to
  // 24.
  const bool up = y1 < y0;
  const double a = up ? y1 + radius : y1 - radius;
  const std::string arc = "A" + rr + "," + rr + (up ? " 0 0 1 " : " 0 0 0 ");
  return "M" + f1(x) + "," + f1(y0) + "V" + f1(a) + arc + f1(x + radius) + "," + f1(y1) + "H" + f1(x + w - radius) +
         arc + f1(x + w) + "," + f1(a) + "V" + f1(y0) + "Z";
}

Markup monthly_chart(const std::vector<TrendRow>& rows, bool with_profit) {
  if (rows.empty()) throw ChartError("A monthly chart needs at least one month.");
  constexpr int W = 720, H = 250, L = 58, R = 14, T = 22, B = 30;
  constexpr int pw = W - L - R, ph = H - T - B;

  // Starting both at 0 keeps zero on the axis, which the columns need as their baseline.
  double least = 0, most = 0;
  for (const TrendRow& row : rows) {
    // A hidden gross profit counts as 0, so it can't stretch the axis.
    for (double v : {row.revenue, with_profit ? row.gross_profit : 0.0, row.cash}) {
      least = std::min(least, v);
      most = std::max(most, v);
    }
  }
  const std::vector<double> ticks = nice_ticks(least, most);
  const double lo = ticks.front(), hi = ticks.back();
  // The plot is 198 high from y 22: on a 0..12500 axis, 12500 lands at 22, 2500 at 180.4 and 0 at
  // 220.
  auto y = [&](double v) { return T + (hi - v) / (hi - lo) * ph; };
  const size_t n = rows.size();
  const double band = static_cast<double>(pw) / static_cast<double>(n);
  // Twelve months give a band of 54 and the full width of 18; 24 months give 27 and 6.5; 36 months
  // give 18, where the minimum of 4 applies.
  const double bw = std::max(4.0, std::min(18.0, band / 2 - 7));
  const double zero = y(0);
  auto cx_of = [&](size_t i) { return L + band * static_cast<double>(i) + band / 2; };

  std::string out;
  out.reserve(1200 + n * 900);
  const std::string what =
      with_profit ? "Revenue, gross profit and cash received by month, " : "Revenue and cash received by month, ";
  out += "<svg class=\"viz-svg\" viewBox=\"0 0 " + std::to_string(W) + " " + std::to_string(H) +
         "\" role=\"group\" aria-label=\"" +
         text::escape_html_std(what + rows.front().long_name + " to " + rows.back().long_name) + "\">";

  for (double t : ticks) {
    const std::string yt = f1(y(t));
    out += "<line class=\"";
    out += std::fabs(t) < 1e-9 ? "axis" : "grid";
    out += "\" x1=\"" + std::to_string(L) + "\" x2=\"" + std::to_string(W - R) + "\" y1=\"" + yt + "\" y2=\"" + yt +
           "\"/>";
    out += "<text class=\"tick\" x=\"" + std::to_string(L - 8) + "\" y=\"" + f1(y(t) + 4) + "\" text-anchor=\"end\">" +
           money_short(t) + "</text>";
  }

  auto column = [&](double x, double value, const char* series) {
    const std::string d = _column(x, bw, zero, y(value));
    if (!d.empty()) out += std::string("<path class=\"bar ") + series + "\" d=\"" + d + "\"/>";
  };
  for (size_t i = 0; i < n; ++i) {
    const TrendRow& row = rows[i];
    const double cx = cx_of(i);
    if (with_profit) {
      // The pair stands either side of the month's centre with a gap of 2 pixels.
      column(cx - 1 - bw, row.revenue, "s1");
      column(cx + 1, row.gross_profit, "s2");
    } else {
      column(cx - bw / 2, row.revenue, "s1");
    }
    // Month names come from the trend's own English table: no escaping.
    out += "<text class=\"tick\" x=\"" + f1(cx) + "\" y=\"" + std::to_string(H - 9) + "\" text-anchor=\"middle\">" +
           row.label;
    if (i == 0 || row.label == "Jan") {
      // C++ keeps the sign of a remainder, so adding 100 brings it into 0..99 even for a negative
      // year.
      const int yy = (row.year % 100 + 100) % 100;
      out += " \u2019";
      if (yy < 10) out += "0";
      out += std::to_string(yy);
    }
    out += "</text>";
  }

  std::string points;
  for (size_t i = 0; i < n; ++i) {
    if (i) points += " ";
    points += f1(cx_of(i)) + "," + f1(y(rows[i].cash));
  }
  out += "<polyline class=\"line s3\" points=\"" + points + "\"/>";
  // With a single month the line has no length, and its marker still shows the cash.
  for (size_t i = 0; i < n; ++i)
    out += "<circle class=\"dot s3\" cx=\"" + f1(cx_of(i)) + "\" cy=\"" + f1(y(rows[i].cash)) + "\" r=\"4\"/>";

  size_t peak = 0;
  // The strict comparison leaves the label on the earliest of equal peaks.
  for (size_t i = 1; i < n; ++i)
    if (rows[i].revenue > rows[peak].revenue) peak = i;
  if (rows[peak].revenue > 0) {
    const double cx = cx_of(peak);
    const double x = with_profit ? cx - 1 - bw / 2 : cx;
    // The text sits 6 above the column top, or above the cash marker when that is higher: tops at
    // 100 and 98 give 93 - 6 = 87. Both at the plot's top, 22, give 11, the lowest y allowed.
    const double ly = std::max(11.0, std::min(y(rows[peak].revenue), y(rows[peak].cash) - 5) - 6);
    out += "<text class=\"dlabel\" x=\"" + f1(x) + "\" y=\"" + f1(ly) + "\" text-anchor=\"middle\">" +
           money_short(rows[peak].revenue) + "</text>";
  }

  // Each area spans the whole band and plot height, so a month with no visible column can still be
  // pointed at or focused.
  for (size_t i = 0; i < n; ++i) {
    const TrendRow& row = rows[i];
    std::string label = row.long_name + ": revenue " + money(row.revenue);
    if (with_profit) label += ", gross profit " + money(row.gross_profit);
    label += ", cash received " + money(row.cash);
    std::vector<TipRow> tips{{"Revenue", money(row.revenue), "s1"}};
    if (with_profit) tips.push_back({"Gross profit", money(row.gross_profit), "s2"});
    tips.push_back({"Cash received", money(row.cash), "s3"});
    tips.push_back({"Orders", std::to_string(row.orders), ""});
    if (with_profit) tips.push_back({"Margin", row.margin ? num::fixed(*row.margin * 100, 1) + "%" : "\u2014", ""});
    // A rect has no role of its own, so assistive technology would pass
    // over its label: each month's area is an image named by it.
    out += "<rect class=\"hit\" x=\"" + f1(L + band * static_cast<double>(i)) + "\" y=\"" + std::to_string(T) +
           "\" width=\"" + f1(band) + "\" height=\"" + std::to_string(ph) +
           "\" tabindex=\"0\" role=\"img\" aria-label=\"" + text::escape_html_std(label) + "\" data-tip=\"" +
           tip(row.long_name, tips).html + "\"/>";
  }
  out += "</svg>";
  return Markup{std::move(out)};
}

}  // namespace kr::charts
