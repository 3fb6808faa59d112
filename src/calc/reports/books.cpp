/*
 * Keeps the monthly book figures as they stood when the books were closed, tells later which have
 * moved, and looks after the cost and surcharge rows of payment methods. close_books works out or
 * reuses each month's figures and stores them as JSON in meta beside the closing day; read_kept
 * reads that JSON back. books_drift adds up the kept months of a period and compares them with the
 * P&L and stock value of now, calling close_books itself when the kept figures follow another
 * rule.
 */
#include "calc/reports/books.h"

#include <cmath>
#include <map>

#include "calc/base/vocab.h"
#include "calc/reports/periods.h"
#include "calc/stock/stock_day.h"
#include "core/json.h"
#include "core/log.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"

namespace kr::calc {

namespace {

// The rule by which the book figures are worked out now; figures kept under
// any other are worked out again.
constexpr int BOOKS_RULE = 2;

std::string trimmed(std::string_view s) { return text::strip(s, " \t\n\r\v\f"); }

// One kept month: its first day, the last day its figures cover, the figures.
struct KeptMonth {
  std::string first, last;
  std::array<double, 5> figures{};
};

// The kept figures as stored, when they have the shape closing writes.
struct Kept {
  std::string through;
  std::vector<KeptMonth> months;
  // Stays false when the stored rule is missing or another one, which makes books_drift keep the
  // figures again and close_books reuse none.
  bool current_rule = false;
  std::optional<double> inventory;
};

std::optional<KeptMonth> month_of(const nlohmann::ordered_json& m) {
  if (!m.is_array() || m.size() != 3 || !m[0].is_string() || !m[1].is_string() || !m[2].is_array() || m[2].size() != 5)
    return std::nullopt;
  KeptMonth k{m[0].get<std::string>(), m[1].get<std::string>(), {}};
  for (size_t i = 0; i < 5; ++i) {
    if (!m[2][i].is_number()) return std::nullopt;
    k.figures[i] = m[2][i].get<double>();
  }
  return k;
}

// The stored kept figures; none when there are none, when they are not JSON
// (NaN and Infinity included) or when anything in them has another shape.
std::optional<Kept> read_kept(db::Connection& conn) {
  auto row = conn.execute("SELECT v FROM meta WHERE k = 'books_closed_figures'").fetchone();
  if (!row || (*row)[0].is_null() || (*row)[0].str().empty()) return std::nullopt;
  auto j = json::parse((*row)[0].str());
  if (!j || !j->is_object() || j->empty()) return std::nullopt;
  Kept k;
  auto through = j->find("through");
  if (through == j->end() || !through->is_string()) return std::nullopt;
  k.through = through->get<std::string>();
  if (auto months = j->find("months"); months != j->end()) {
    if (!months->is_array()) return std::nullopt;
    // One bad month drops everything, since a sum without it would show up as a movement that
    // never happened.
    for (const auto& m : *months) {
      auto km = month_of(m);
      if (!km) return std::nullopt;
      k.months.push_back(std::move(*km));
    }
  }
  if (auto rule = j->find("rule"); rule != j->end() && rule->is_number())
    k.current_rule = rule->get<double>() == BOOKS_RULE;
  if (auto inv = j->find("inventory"); inv != j->end() && !inv->is_null()) {
    if (!inv->is_number()) return std::nullopt;
    k.inventory = inv->get<double>();
  }
  return k;
}

// Year and month of a YYYY-MM text, when both read as numbers of a real month.
std::optional<std::pair<int, int>> year_month(std::string_view s) {
  // Takes "2025-12-31" as 2025 and 12, ignoring what follows the seventh character. The digit
  // check comes first because std::stoi throws on a text that doesn't start with a number.
  if (s.size() < 7) return std::nullopt;
  const std::string y = trimmed(s.substr(0, 4)), m = trimmed(s.substr(5, 2));
  if (!text::is_ascii_digits(y) || !text::is_ascii_digits(m)) return std::nullopt;
  const int mi = std::stoi(m);
  if (mi < 1 || mi > 12) return std::nullopt;
  return std::make_pair(std::stoi(y), mi);
}

std::string month_end_of(int y, int m) { return clock::iso(_month_end(y, m)); }

double cents(double v) { return num::round(v, 2); }

}  // namespace

// ---- Payment-method costs ----

std::vector<std::pair<std::string, MethodCosts>> payment_method_costs(db::Connection& conn) {
  std::vector<std::pair<std::string, MethodCosts>> out;
  try {
    for (const auto& r : conn.execute("SELECT method, cost_pct, cost_flat, surcharge_pct FROM payment_method_costs "
                                      "ORDER BY method COLLATE NOCASE")) {
      if (r[0].is_null()) continue;
      out.emplace_back(r[0].str(), MethodCosts{r[1], r[2], r[3]});
    }
  } catch (const db::OperationalError& e) {
    if (!db::missing_schema(e)) throw;
    out.clear();
  }
  return out;
}

double payment_surcharge(db::Connection& conn, std::string_view method) {
  const std::string m = trimmed(method);
  if (m.empty()) return 0;
  try {
    auto row = conn.execute("SELECT surcharge_pct FROM payment_method_costs WHERE method = ?", {Value(m)}).fetchone();
    return row ? num_or((*row)[0]) : 0;
  } catch (const db::OperationalError& e) {
    // Only a missing table may read as no surcharge; on a busy database a 0 would leave the
    // surcharge out unnoticed.
    if (!db::missing_schema(e)) throw;
    return 0;
  }
}

std::vector<std::string> recorded_payment_methods(db::Connection& conn) {
  std::vector<std::string> out;
  for (const auto& r : conn.execute("SELECT DISTINCT TRIM(method) FROM payments")) {
    if (r[0].is_null()) continue;
    std::string m = r[0].text_or_empty();
    if (!m.empty()) out.push_back(std::move(m));
  }
  return out;
}

// The name is stored as given, while payment_surcharge looks up a trimmed one, so callers need to
// pass it already trimmed.
void save_method_costs(db::Connection& conn, const std::string& method, double cost_pct, double cost_flat,
                       double surcharge_pct) {
  // The method column compares without case, so the conflict finds the row
  // whatever its spelling.
  conn.execute(
      "INSERT INTO payment_method_costs (method, cost_pct, cost_flat, surcharge_pct) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(method) DO UPDATE SET cost_pct = excluded.cost_pct, cost_flat = excluded.cost_flat, "
      "surcharge_pct = excluded.surcharge_pct",
      {Value(method), Value(cost_pct), Value(cost_flat), Value(surcharge_pct)});
}

void delete_method_costs(db::Connection& conn, const std::string& method) {
  conn.execute("DELETE FROM payment_method_costs WHERE method = ?", {Value(method)});
}

std::string _method_label(const Value& m) {
  const std::string t = trimmed(m.text_or_empty());
  return t.empty() ? "Not recorded" : t;
}

// ---- Closing the books ----

std::optional<std::string> books_closed(db::Connection& conn) {
  Value v = db::get_meta(conn, "books_closed_through");
  if (!v.truthy()) return std::nullopt;
  return v.str();
}

std::string _longdate(std::string_view day) {
  auto d = clock::parse_day(day);
  if (!d) return std::string(day);
  return std::string(clock::month_abbr(d->month)) + " " + std::to_string(d->day) + ", " + std::to_string(d->year);
}

std::string books_message(db::Connection& conn, std::string_view err) {
  auto closed = books_closed(conn);
  const std::string day = closed ? _longdate(*closed) : "a date";
  if (text::contains(err, "UNDATED"))
    return "Enter the day this lot came in: while the books are closed through " + day +
           ", a lot with no date would change the cost of sales already in them.";
  return "The books are closed through " + day +
         ", so a record dated on or before then can't be added, changed or deleted. To change one, open the books "
         "again at the bottom of the P&L page; something new can be dated after " +
         day + ".";
}

// The figures are stored without names, so this order must match BOOKS_FIGURES and what is already
// kept. Changing the order or the meaning of a figure calls for a new BOOKS_RULE.
std::array<double, 5> book_figures(const Pnl& p) {
  return {p.gross_revenue, p.total_cogs, p.total_opex, p.net_operating_profit, p.sales_tax};
}

std::array<double, 5> _books_figures(db::Connection& conn, const std::string& start, const std::string& end) {
  return book_figures(pnl(conn, Window{start, end}));
}

std::optional<std::string> close_books(db::Connection& conn, std::string_view day_in, bool accept) {
  // The refusals all come before the first write, so a returned message leaves the stored day and
  // figures as they were.
  if (accept && !books_closed(conn)) return BOOKS_NOTHING_TO_ACCEPT;
  if (day_in.empty()) {
    conn.execute("DELETE FROM meta WHERE k IN ('books_closed_through', 'books_closed_figures')");
    return std::nullopt;
  }
  if (!clock::parse_day(day_in)) return BOOKS_DAY_FORMAT;
  const std::string day(day_in);
  if (day > clock::today()) return BOOKS_DAY_AHEAD;

  // Months are kept from the earliest date in these tables. The > '' tests skip empty dates, which
  // would sort first. With no dated record no month is kept, only the stock value.
  const Value first_value = _one(conn,
                                 "SELECT MIN(d) FROM (SELECT MIN(order_date) AS d FROM orders WHERE order_date > '' "
                                 "UNION ALL SELECT MIN(date) FROM expenses WHERE date > '' "
                                 "UNION ALL SELECT MIN(date) FROM payments WHERE date > '' "
                                 "UNION ALL SELECT MIN(date_received) FROM lots WHERE date_received > '' "
                                 "UNION ALL SELECT MIN(date) FROM qc_entries WHERE date > '')");
  std::string first = first_value.is_string() ? first_value.str() : "";
  // Bounds the loop below: a mistyped "0202-05-01" would otherwise mean working out some 1,800
  // years of months.
  if (!first.empty() && first < "1990-01-01") first = "1990-01-01";

  // Whole months kept before under the current rule, by their first day.
  std::map<std::string, KeptMonth> reusable;
  if (!accept) {
    if (auto kept = read_kept(conn); kept && kept->current_rule) {
      for (const KeptMonth& m : kept->months) {
        auto ym = year_month(m.first);
        // A month cut short by an earlier closing day is not reused: one kept for 2026-03-01 to
        // 2026-03-15 may lack the rest of March, so it is worked out again.
        if (ym && m.last <= day && m.last == month_end_of(ym->first, ym->second)) reusable.emplace(m.first, m);
      }
    }
  }

  // The months to keep, oldest first; those not reused are worked out on
  // the views held once, which is far cheaper than reading them per month.
  std::vector<KeptMonth> months;
  std::vector<size_t> to_work;
  // Cutting to ten characters lets a first date that carries a time still count on the closing day
  // itself. A first record after that day gives no months.
  const auto from = text::cut(first, 10) <= day ? year_month(first) : std::nullopt;
  const auto to = year_month(day);
  // Pairs compare by year, then month. A first date of 2026-01-20 and a closing day of 2026-03-15
  // give January and February whole and March from the 1st to the 15th.
  for (auto ym = from; ym && to && *ym <= *to;) {
    const auto [y, m] = *ym;
    const std::string head = clock::iso(clock::Day{y, m, 1});
    const std::string end_of_month = month_end_of(y, m);
    const std::string last = std::min(end_of_month, day);
    auto it = reusable.find(head);
    if (it != reusable.end() && last == end_of_month) {
      months.push_back(it->second);
    } else {
      // Holds the month's place with zeros so the list stays in date order; to_work has its index,
      // which stays good when the vector grows.
      months.push_back(KeptMonth{head, last, {}});
      to_work.push_back(months.size() - 1);
    }
    ym = m == 12 ? std::make_pair(y + 1, 1) : std::make_pair(y, m + 1);
  }
  double inventory = 0;
  {
    // The views are held only when at least two months need working out, and let go at the end of
    // this block, before anything is written.
    const db::HeldViews held(conn, to_work.size() > 1);
    for (size_t i : to_work) months[i].figures = _books_figures(conn, months[i].first, months[i].last);
    inventory = inventory_at(conn, day, true).total;
  }

  // Each month is written as [first, last, [five numbers]], the shape month_of demands. Changing
  // one side alone makes read_kept return none, and books_drift with it.
  nlohmann::ordered_json kept_months = nlohmann::ordered_json::array();
  for (const KeptMonth& m : months)
    kept_months.push_back(
        {m.first, m.last, nlohmann::ordered_json(std::vector<double>(m.figures.begin(), m.figures.end()))});
  nlohmann::ordered_json figures;
  figures["through"] = day;
  figures["at"] = clock::now_iso();
  figures["months"] = std::move(kept_months);
  figures["rule"] = BOOKS_RULE;
  figures["inventory"] = inventory;
  conn.execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('books_closed_through', ?)", {Value(day)});
  conn.execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('books_closed_figures', ?)", {Value(json::dumps(figures))});
  return std::nullopt;
}

std::optional<std::vector<DriftRow>> books_drift(db::Connection& conn, const std::string& start, const std::string& end,
                                                 const Pnl* p) {
  auto closed = books_closed(conn);
  if (!closed || start.empty() || end.empty() || end > *closed) return std::nullopt;
  auto kept = read_kept(conn);
  if (!kept) return std::nullopt;
  // Working every month out again makes the records of now the new baseline, so movement from
  // before this point is no longer reported.
  if (!kept->current_rule) {
    // Kept under an older rule: keep them again under this one, once.
    if (auto refused = close_books(conn, *closed, true)) {
      log::warning("The closed books' figures were kept under an older rule and could not be kept again through " +
                   *closed + ": " + *refused);
      return std::nullopt;
    }
    // This also commits whatever else is pending on the connection, so callers shouldn't come here
    // halfway through a change of their own.
    conn.commit();
    kept = read_kept(conn);
    if (!kept) return std::nullopt;
  }

  std::array<double, 5> then{};
  // Only kept months lying wholly inside the period are added, so start and end need to fall on
  // the bounds of kept months for both sides to cover the same days.
  for (const KeptMonth& m : kept->months)
    if (m.first >= start && m.last <= end)
      for (size_t i = 0; i < 5; ++i) then[i] += m.figures[i];
  const std::array<double, 5> now = p ? book_figures(*p) : _books_figures(conn, start, end);

  std::vector<DriftRow> rows;
  // Both sides are rounded to cents first, so 0.005 only absorbs floating-point noise: 10.001 and
  // 10.004 count as equal, 10.004 and 10.006 differ by a cent. The row carries the unrounded
  // values.
  for (size_t i = 0; i < 5; ++i)
    if (std::abs(cents(then[i]) - cents(now[i])) > 0.005)
      rows.push_back({std::string(BOOKS_FIGURES[i]), then[i], now[i]});
  // With the books closed through 2026-03-15 the stock is compared for an end from 2026-03-01 on,
  // and left out for 2026-02-28. Its value is asked for with the same arguments as in close_books,
  // so the two can be compared.
  if (kept->inventory && end >= text::cut(kept->through, 7) + "-01") {
    const double stock = inventory_at(conn, kept->through, true).total;
    if (std::abs(cents(*kept->inventory) - cents(stock)) > 0.005)
      rows.push_back({"Inventory at the end of " + _longdate(kept->through), *kept->inventory, stock});
  }
  // An empty list means nothing has moved, which callers must tell apart from none, where there
  // was nothing to compare.
  return rows;
}

}  // namespace kr::calc
