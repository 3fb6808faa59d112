// The chart pieces against their example tables, the monthly chart byte for
// byte against the worked example, and the markup read back by an
// independent XML parser with hostile texts in it.
#include "charts/charts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/re.h"
#include "support/testing.h"

namespace charts = kr::charts;

namespace {

const std::string MINUS = "\u2212";

std::vector<charts::TrendRow> worked_example() {
  return {
      {"2025-11", "Nov", 2025, "November 2025", 1200, -50, -0.0417, 900, 3},
      {"2025-12", "Dec", 2025, "December 2025", 3400, 1400, 0.4118, 3000, 7},
      {"2026-01", "Jan", 2026, "January 2026", 0, 0, std::nullopt, 250, 0},
  };
}

std::string golden(const std::string& name) {
  const auto dir = std::filesystem::path(KR_SOURCE_RESOURCES).parent_path() / "tests/charts/golden";
  std::string s = kr::testing::read_file(dir / name);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

TEST(Charts, MoneyExamples) {
  const std::vector<std::pair<double, std::string>> exact{
      {1234.5, "$1,234.50"}, {-1234.5, MINUS + "$1,234.50"}, {0, "$0.00"}, {1000000, "$1,000,000.00"},
      {-0.004, "$0.00"},     {-0.006, MINUS + "$0.01"},
  };
  for (const auto& [v, want] : exact) EXPECT_EQ(charts::money(v), want) << v;

  const std::vector<std::pair<double, std::string>> short_{
      {0, "$0"},          {-0.4, MINUS + "$0"},     {2.5, "$2"},        {3.5, "$4"},        {750, "$750"},
      {999.4, "$999"},    {999.6, "$1000"},         {1000, "$1K"},      {1250, "$1.2K"},    {1350, "$1.4K"},
      {1500, "$1.5K"},    {-1500, MINUS + "$1.5K"}, {10000, "$10K"},    {12000, "$12K"},    {999949, "$999.9K"},
      {999960, "$1000K"}, {1000000, "$1M"},         {1200000, "$1.2M"}, {25000000, "$25M"},
  };
  for (const auto& [v, want] : short_) EXPECT_EQ(charts::money_short(v), want) << v;
}

TEST(Charts, NiceTicksExamples) {
  struct Case {
    double lo, hi;
    std::vector<double> ticks;
  };
  const std::vector<Case> cases{
      {0, 15678.90, {0, 5000, 10000, 15000, 20000}},
      {-1234.50, 15678.90, {-5000, 0, 5000, 10000, 15000, 20000}},
      {-50, 3400, {-1000, 0, 1000, 2000, 3000, 4000}},
      {-80, 950, {-250, 0, 250, 500, 750, 1000}},
      {-500, 0, {-600, -400, -200, 0}},
      {0, 99, {0, 25, 50, 75, 100}},
      {0, 101, {0, 25, 50, 75, 100, 125}},
      {0, 4500, {0, 1000, 2000, 3000, 4000, 5000}},
      {0, 4600, {0, 2000, 4000, 6000}},
      {0, 1234567, {0, 500000, 1000000, 1500000}},
      {0, 3, {0, 1, 2, 3}},
      {0, 0.5, {0, 1}},
      {0, 0, {0, 1}},
      {5, 2, {5, 6}},  // lo above hi is widened to lo..lo + 1
  };
  for (const Case& c : cases) EXPECT_EQ(charts::nice_ticks(c.lo, c.hi), c.ticks) << c.lo << ".." << c.hi;
}

TEST(Charts, ColumnExamples) {
  struct Case {
    double x, w, y0, y1;
    std::string d;
  };
  const std::vector<Case> cases{
      {66, 18, 220, 100, "M66.0,220.0V104.0A4,4 0 0 1 70.0,100.0H80.0A4,4 0 0 1 84.0,104.0V220.0Z"},
      {66, 18, 120, 200, "M66.0,120.0V196.0A4,4 0 0 0 70.0,200.0H80.0A4,4 0 0 0 84.0,196.0V120.0Z"},
      {66, 6.5, 220, 218, "M66.0,220.0V220.0A2.0,2.0 0 0 1 68.0,218.0H70.5A2.0,2.0 0 0 1 72.5,220.0V220.0Z"},
      {66, 18, 220, 216.03, "M66.0,220.0V220.0A4.0,4.0 0 0 1 70.0,216.0H80.0A4.0,4.0 0 0 1 84.0,220.0V220.0Z"},
      {66, 18, 220, 219.4, "M66.0,220.0V220.0A0.6,0.6 0 0 1 66.6,219.4H83.4A0.6,0.6 0 0 1 84.0,220.0V220.0Z"},
      {66, 18, 220, 219.6, ""},
      // Half a width of 3.25 is the radius, printed as 3.2 (an exact tie).
      {66, 6.5, 220, 100, "M66.0,220.0V103.2A3.2,3.2 0 0 1 69.2,100.0H69.2A3.2,3.2 0 0 1 72.5,103.2V220.0Z"},
      // Half a width of exactly 4 still prints the requested radius.
      {66, 8, 220, 100, "M66.0,220.0V104.0A4,4 0 0 1 70.0,100.0H70.0A4,4 0 0 1 74.0,104.0V220.0Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(charts::_column(c.x, c.w, c.y0, c.y1), c.d) << c.w << " " << c.y1;
}

TEST(Charts, TipEscapesOnceForAnAttribute) {
  EXPECT_EQ(charts::tip("January 2026", {{"Revenue", MINUS + "$12.50", "s1"}}).html,
            "{&quot;t&quot;: &quot;January 2026&quot;, &quot;r&quot;: [[&quot;Revenue&quot;, "
            "&quot;\\u2212$12.50&quot;, &quot;s1&quot;]]}");
  EXPECT_EQ(charts::tip("a'b&c<d>", {}).html,
            "{&quot;t&quot;: &quot;a&#x27;b&amp;c&lt;d&gt;&quot;, &quot;r&quot;: []}");
}

TEST(Charts, MonthlyChartMatchesTheWorkedExample) {
  EXPECT_EQ(charts::monthly_chart(worked_example(), true).html, golden("monthly_profit.svg"));
  EXPECT_EQ(charts::monthly_chart(worked_example(), false).html, golden("monthly_no_profit.svg"));
}

TEST(Charts, MonthlyChartShapesByMonthCount) {
  auto months = [](int n, double revenue) {
    std::vector<charts::TrendRow> rows;
    for (int i = 0; i < n; ++i) {
      const int m = (i % 12) + 1;
      const std::vector<std::string> names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      rows.push_back({"", names[m - 1], 2020 + i / 12, names[m - 1] + " " + std::to_string(2020 + i / 12), revenue,
                      revenue / 2, 0.5, revenue, 1});
    }
    return rows;
  };
  auto count = [](const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
  };

  // One month: one band over the whole plot, 18 px columns about x = 382.
  const std::string one = charts::monthly_chart(months(1, 500), false).html;
  EXPECT_NE(one.find("d=\"M373.0,"), std::string::npos) << one;
  EXPECT_NE(one.find(">Jan \u201920</text>"), std::string::npos);
  EXPECT_NE(one.find("points=\"382.0,"), std::string::npos);
  EXPECT_NE(one.find("<rect class=\"hit\" x=\"58.0\" y=\"22\" width=\"648.0\""), std::string::npos);

  // 24 months: 6.5 px columns with the radius 3.25 printed as 3.2; the year
  // after the first month and after every January only.
  const std::string two_years = charts::monthly_chart(months(24, 500)).html;
  EXPECT_EQ(count(two_years, "A3.2,3.2 "), 2u * 24 * 2);
  EXPECT_EQ(count(two_years, " \u2019"), 2u);
  // 30 months: 4 px columns, radius 2.0.
  EXPECT_EQ(count(charts::monthly_chart(months(30, 500)).html, "A2.0,2.0 "), 2u * 30 * 2);

  // All zeros: ticks 0 and 1, no columns, no peak label, the line on the axis.
  const std::string zeros = charts::monthly_chart(months(3, 0)).html;
  EXPECT_EQ(count(zeros, "<line "), 2u);
  EXPECT_EQ(count(zeros, "<path "), 0u);
  EXPECT_EQ(count(zeros, "dlabel"), 0u);
  EXPECT_NE(zeros.find("<line class=\"axis\" x1=\"58\" x2=\"706\" y1=\"220.0\""), std::string::npos);
  EXPECT_NE(zeros.find("points=\"166.0,220.0 382.0,220.0 598.0,220.0\""), std::string::npos);

  // A very high peak keeps its label inside the picture; ties go to the earliest.
  std::vector<charts::TrendRow> peak = months(3, 100);
  peak[1].revenue = peak[2].revenue = 90000;
  peak[1].cash = peak[2].cash = 100000;
  const std::string high = charts::monthly_chart(peak).html;
  EXPECT_NE(high.find("<text class=\"dlabel\" x=\"372.0\" y=\"11.0\" text-anchor=\"middle\">$90K</text>"),
            std::string::npos)
      << high;

  // Without profit a negative gross profit leaves the scale alone.
  std::vector<charts::TrendRow> loss = months(2, 1000);
  loss[0].gross_profit = -5000;
  EXPECT_EQ(count(charts::monthly_chart(loss, false).html, MINUS), 0u);
  EXPECT_GT(count(charts::monthly_chart(loss, true).html, MINUS), 0u);

  EXPECT_THROW(charts::monthly_chart({}), charts::ChartError);
}

// Hostile texts in a month's long name and in tooltip rows: the markup stays
// well-formed XML, no attribute holds a raw quote, apostrophe, ampersand or
// "<", and what a browser decodes (and the tooltip script parses) is
// exactly what was given.
TEST(Charts, HostileTextsComeBackIntact) {
  const std::string nasty = "Q\"1 'x' & <b>\u00e9";
  std::vector<charts::TrendRow> rows = worked_example();
  rows[1].long_name = nasty;
  const std::string svg = charts::monthly_chart(rows).html;

  // Inside attribute values: no raw ' or <, and every & starts an entity.
  static const kr::re::Pattern attr(R"re(="([^"]*)")re");
  static const kr::re::Pattern bad_amp(R"re(&(?!(amp|lt|gt|quot|#x27);))re");
  for (const auto& m : attr.finditer(svg)) {
    const std::string value = m.group(1);
    EXPECT_EQ(value.find('\''), std::string::npos) << value;
    EXPECT_EQ(value.find('<'), std::string::npos) << value;
    EXPECT_FALSE(bad_amp.contains(value)) << value;
  }

  const std::string program = R"py(
import json, sys, xml.etree.ElementTree as ET
root = ET.fromstring(sys.stdin.read())
ns = "{http://www.w3.org/2000/svg}"
out = {"label": root.get("aria-label"), "hits": []}
for el in root.iter():
    if el.tag.endswith("rect"):
        out["hits"].append({"label": el.get("aria-label"), "tip": json.loads(el.get("data-tip"))})
print(json.dumps(out))
)py";
  kr::testing::TempDir dir;
  kr::testing::write_file(dir / "read.py", program);
  const auto py = kr::testing::run(std::string(KR_TEST_PYTHON) + " '" + (dir / "read.py").string() + "'", svg);
  ASSERT_EQ(py.status, 0) << py.out << "\n" << svg;
  const auto back = nlohmann::json::parse(py.out);
  EXPECT_EQ(back["label"], "Revenue, gross profit and cash received by month, November 2025 to January 2026");
  ASSERT_EQ(back["hits"].size(), 3u);
  const auto& hit = back["hits"][1];
  EXPECT_EQ(hit["label"], nasty + ": revenue $3,400.00, gross profit $1,400.00, cash received $3,000.00");
  EXPECT_EQ(hit["tip"]["t"], nasty);
  EXPECT_EQ(hit["tip"]["r"][4], (nlohmann::json{"Margin", "41.2%", ""}));

  // The whole chart's label, and rows given straight to tip().
  rows.front().long_name = rows.back().long_name = nasty;
  const std::string both = charts::monthly_chart(rows, false).html;
  const auto py2 = kr::testing::run(std::string(KR_TEST_PYTHON) + " '" + (dir / "read.py").string() + "'", both);
  ASSERT_EQ(py2.status, 0) << py2.out;
  EXPECT_EQ(nlohmann::json::parse(py2.out)["label"], "Revenue and cash received by month, " + nasty + " to " + nasty);

  const std::string wrapped = "<r a=\"" + charts::tip(nasty, {{nasty, "<v> & 'w'", "\""}}).html + "\"/>";
  const std::string one_tip = R"py(
import json, sys, xml.etree.ElementTree as ET
print(json.dumps(json.loads(ET.fromstring(sys.stdin.read()).get("a"))))
)py";
  kr::testing::write_file(dir / "tip.py", one_tip);
  const auto py3 = kr::testing::run(std::string(KR_TEST_PYTHON) + " '" + (dir / "tip.py").string() + "'", wrapped);
  ASSERT_EQ(py3.status, 0) << py3.out;
  EXPECT_EQ(nlohmann::json::parse(py3.out),
            (nlohmann::json{{"t", nasty}, {"r", nlohmann::json::array({{nasty, "<v> & 'w'", "\""}})}}));
}
