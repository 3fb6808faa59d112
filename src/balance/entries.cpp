#include "balance/entries.h"

#include "core/clock.h"
#include "core/text.h"

namespace kr::balance {

std::optional<std::string> iso_day(std::string_view text) {
  std::string s = text::strip(text);
  if (!clock::parse_day(s)) return std::nullopt;
  return s;
}

Upto _upto(const calc::SqlFragment& col, const std::string& day) {
  return {calc::SqlFragment::format("(COALESCE(%s, '') = '' OR %s <= ?)", {col, col}), {Value(day)}};
}

nlohmann::ordered_json MoneyEntry::to_json() const {
  auto text = [](const Value& v) { return v.is_null() ? nlohmann::ordered_json() : nlohmann::ordered_json(v.str()); };
  return {{"id", id},
          {"date", date},
          {"kind", kind},
          {"amount", amount},
          {"state", text(state)},
          {"notes", text(notes)},
          {"created_at", text(created_at)},
          {"created_by", text(created_by)}};
}

std::vector<MoneyEntry> _entries(db::Connection& conn, std::string_view kind, const std::string& day) {
  std::vector<MoneyEntry> out;
  for (const auto& r : conn.execute("SELECT id, date, kind, amount, state, notes, created_at, created_by "
                                    "FROM money_entries WHERE kind = ? AND date <= ? AND COALESCE(date, '') <> '' "
                                    "ORDER BY date, id",
                                    {Value(kind), Value(day)})) {
    out.push_back({r[0].is_int() ? r[0].as_int() : 0, calc::text_or(r[1]), calc::text_or(r[2]), calc::num_or(r[3]),
                   r[4], r[5], r[6], r[7]});
  }
  return out;
}

double _sum(db::Connection& conn, std::string_view kind, const std::string& day, const std::string& after) {
  double total = 0.0;
  for (const auto& e : _entries(conn, kind, day))
    if (after.empty() || e.date > after) total += e.amount;
  return total;
}

}  // namespace kr::balance
