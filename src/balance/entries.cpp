/*
 * Reads, checks and stores the owner's money entries. A typed entry goes through check_entry,
 * which turns it into a NewEntry or a message, and add_entry then writes that NewEntry without
 * checking it again. The balance sheet reads the rows back through _entries, directly or summed by
 * _sum. Days are compared as text in the SQL and in _sum, which gives calendar order because
 * iso_day lets in one fixed-width shape.
 */
#include "balance/entries.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/text.h"
#include "vocab/vocab.h"

namespace kr::balance {

std::optional<std::string> iso_day(std::string_view text) {
  std::string s = text::strip(text);
  // The trimmed text itself is returned, so " 2026-01-05 " is stored as "2026-01-05".
  if (!clock::parse_day(s)) return std::nullopt;
  return s;
}

Upto _upto(const calc::SqlFragment& col, const std::string& day) {
  // The column appears twice but the day is bound once, so args holds one value. COALESCE turns a
  // NULL day into empty text, which lets both kinds of undated row pass.
  return {calc::SqlFragment::format("(COALESCE(%s, '') = '' OR %s <= ?)", {col, col}), {Value(day)}};
}

nlohmann::ordered_json MoneyEntry::to_json() const {
  // A NULL column becomes a JSON null, not empty text.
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
  // Empty text sorts before every day and would pass the date <= ? test, so it is shut out
  // separately.
  for (const auto& r : conn.execute("SELECT id, date, kind, amount, state, notes, created_at, created_by "
                                    "FROM money_entries WHERE kind = ? AND date <= ? AND COALESCE(date, '') <> '' "
                                    "ORDER BY date, id",
                                    {Value(kind), Value(day)})) {
    // The values are placed by position: the SELECT list must keep the field order of MoneyEntry.
    out.push_back({r[0].is_int() ? r[0].as_int() : 0, calc::text_or(r[1]), calc::text_or(r[2]), calc::num_or(r[3]),
                   r[4], r[5], r[6], r[7]});
  }
  return out;
}

double _sum(db::Connection& conn, std::string_view kind, const std::string& day, const std::string& after) {
  // The lower bound is exclusive: with after 2026-01-01, an entry of that day is left out and one
  // of 2026-01-02 counts.
  double total = 0.0;
  for (const auto& e : _entries(conn, kind, day))
    if (after.empty() || e.date > after) total += e.amount;
  return total;
}

std::vector<MoneyEntry> all_entries(db::Connection& conn) {
  std::vector<MoneyEntry> out;
  // Unlike _entries this has no date test, so an entry without a date is listed too and can be
  // deleted.
  for (const auto& r : conn.execute("SELECT id, date, kind, amount, state, notes, created_at, created_by "
                                    "FROM money_entries ORDER BY date DESC, id DESC")) {
    out.push_back({r[0].is_int() ? r[0].as_int() : 0, calc::text_or(r[1]), calc::text_or(r[2]), calc::num_or(r[3]),
                   r[4], r[5], r[6], r[7]});
  }
  return out;
}

EntryCheck check_entry(db::Connection& conn, const TypedEntry& typed) {
  EntryCheck out;
  const bool known = std::any_of(KINDS.begin(), KINDS.end(), [&](const Kind& k) { return k.key == typed.kind; });
  if (!known) return {std::nullopt, ENTRY_NO_KIND};
  const auto day = iso_day(typed.date);
  if (!day) return {std::nullopt, ENTRY_NO_DATE};
  // These two kinds are balances, which can be overdrawn. The other kinds are amounts moved, and
  // their direction comes from the kind, so a minus sign would reverse it.
  const bool may_be_negative = typed.kind == "bank" || typed.kind == "opening";
  if (!typed.amount || (*typed.amount < 0 && !may_be_negative) || std::fabs(*typed.amount) >= ENTRY_AMOUNT_LIMIT)
    return {std::nullopt, ENTRY_NO_AMOUNT};
  // Normalised before the lookup, so " ca " is checked and stored as "CA"; for kinds other than
  // tax_paid it is dropped below.
  const std::string state = text::ascii_upper(text::strip(typed.state));
  if (typed.kind == "tax_paid" && !vocab::state_tax(state)) return {std::nullopt, ENTRY_NO_STATE};
  // This gives the message early, but two forms can both pass it before either writes; add_entry
  // deals with that case.
  if (typed.kind == "opening" && conn.execute("SELECT 1 FROM money_entries WHERE kind = 'opening' LIMIT 1").fetchone())
    return {std::nullopt, ENTRY_OPENING_TAKEN};
  const std::string notes = text::strip(typed.notes);
  NewEntry e{typed.kind, *day, *typed.amount, typed.kind == "tax_paid" ? Value(state) : Value(),
             notes.empty() ? Value() : Value(notes)};
  return {std::move(e), ""};
}

std::optional<int64_t> add_entry(db::Connection& conn, const NewEntry& entry, const std::string& created_at,
                                 const std::optional<std::string>& created_by) {
  try {
    return conn
        .execute(
            "INSERT INTO money_entries (date, kind, amount, state, notes, created_at, created_by) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {Value(entry.day), Value(entry.kind), Value(entry.amount), entry.state, entry.notes, Value(created_at),
             Value(created_by)})
        .lastrowid();
  } catch (const db::IntegrityError&) {
    // Only the one-opening-entry index can refuse this row; anything else
    // is a fault the caller must see.
    if (entry.kind != "opening") throw;
    return std::nullopt;
  }
}

bool delete_entry(db::Connection& conn, int64_t id) {
  return conn.execute("DELETE FROM money_entries WHERE id = ?", {Value(id)}).rowcount() > 0;
}

}  // namespace kr::balance
