/*
 * Decides whether a weekly summary is owed, sends it and remembers that it went. The state is two
 * rows in meta: the settings as JSON, written by save(), and the last day of the week last sent,
 * written by send(). upkeep() asks due(), which compares that mark with the end of the current
 * period(), and then calls send(), which works out the same period again. The mark moves only
 * after the mail has gone, so a failed attempt leaves the summary due for the next pass.
 */
#include "documents/summary/schedule.h"

#include "core/json.h"
#include "core/log.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "documents/mailer/account.h"
#include "documents/mailer/send.h"
#include "documents/summary/figures.h"
#include "wording/wording.h"

namespace kr::summary {

namespace {

// A missing row, a null and an empty text all come back as none, so callers have one case to
// check.
std::optional<std::string> stored(db::Connection& c, const char* key) {
  const Value v = c.execute("SELECT v FROM meta WHERE k = ?", {Value(key)}).scalar();
  if (v.is_none() || v.text_or_empty().empty()) return std::nullopt;
  return v.str();
}

}  // namespace

Settings settings(db::Connection& conn) {
  Settings s;
  // Stays an empty object when nothing usable is stored, so the lookups below find nothing and the
  // defaults stand. Each key is checked by itself: a bad "day" doesn't lose "to".
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  if (auto text = stored(conn, KEY))
    if (auto parsed = json::parse(*text); parsed && parsed->is_object()) obj = std::move(*parsed);
  if (auto it = obj.find("on"); it != obj.end()) s.on = Value::from_json(*it).truthy();
  if (auto it = obj.find("to"); it != obj.end() && it->is_string()) s.to = text::strip(it->get<std::string>());
  if (auto it = obj.find("day"); it != obj.end() && (it->is_number_integer() || it->is_number_unsigned())) {
    // An unsigned number is capped at 7, just outside the range, before the cast. One too big for
    // int64_t therefore fails the test below whatever the cast would make of it.
    const int64_t d = it->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), 7))
                                               : it->get<int64_t>();
    if (d >= 0 && d <= 6) s.day = static_cast<int>(d);
  }
  s.last_sent = stored(conn, SENT_KEY);
  return s;
}

std::optional<std::string> save(db::Connection& conn, const Form& form) {
  auto field = [&](const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  // One bad address refuses the whole form, so the good ones aren't stored without it.
  auto [good, bad] = mailer::addresses(field("summary_to"));
  if (!bad.empty()) return "That doesn't look like an email address: " + text::join(bad, ", ");
  const std::string to = text::join(good, ", ");
  const bool on = field("summary_on") == "1";
  // An empty list is accepted while there is a sending address, because recipients() falls back to
  // it.
  if (on && to.empty() && mailer::settings(conn).from_addr.empty())
    return std::string("Say who gets the summary (or set up the sending address first).");
  // "9" is stored as 6, "-2" as 0 and "abc" as 0.
  int64_t day = 0;
  const std::string typed = text::strip(field("summary_day"));
  if (!typed.empty()) day = num::parse_int(typed).value_or(0);
  day = std::clamp<int64_t>(day, 0, 6);
  nlohmann::ordered_json obj;
  obj["on"] = on;
  obj["to"] = to;
  obj["day"] = day;
  db::set_meta(conn, KEY, Value(json::dumps(obj)));
  return std::nullopt;
}

std::vector<std::string> recipients(db::Connection& conn, const std::optional<Settings>& s) {
  const Settings set = s ? *s : settings(conn);
  std::vector<std::string> out = mailer::addresses(set.to).first;
  if (out.empty()) {
    const std::string from = mailer::settings(conn).from_addr;
    if (!from.empty()) out.push_back(from);
  }
  return out;
}

// On Wednesday 10 December 2025 with day 0, back is 2 and end is three days earlier, Sunday the
// 7th; start is Monday the 1st. With day 4 the difference is -2, so this relies on num::mod giving
// 5 there and not a negative number.
std::pair<clock::Day, clock::Day> period(int day, std::optional<clock::Day> today) {
  const clock::Day t = today ? *today : clock::today_day();
  const int back = static_cast<int>(num::mod(int64_t{clock::weekday(t) - day}, int64_t{7}));
  const clock::Day end = clock::add_days(t, -back - 1);
  return {clock::add_days(end, -6), end};
}

bool due(db::Connection& conn, std::optional<clock::Day> today) {
  const Settings s = settings(conn);
  if (!s.on || !mailer::is_ready(conn)) return false;
  // A mark never set equals no date, so the first pass after switching on is due. Any difference
  // counts, so choosing another weekday moves the period's end and can make a summary due again.
  return s.last_sent != clock::iso(period(s.day, today).second);
}

Sent send(db::Connection& conn, std::optional<clock::Day> today, bool test) {
  const Settings s = settings(conn);
  const auto [start, end] = period(s.day, today);
  const std::vector<std::string> to = recipients(conn, s);
  if (to.empty()) throw mailer::EmailError("No one to send it to: add an address under Weekly summary.");
  const std::optional<std::string> company = stored(conn, "company_name");
  Message m;
  {
    // The count word is this business's, read on its own connection.
    wording::RequestScope words([&conn]() -> db::Connection& { return conn; });
    m = build(figures(conn, start, end), company);
  }
  if (test) m.subject = "[Test] " + m.subject;
  mailer::SendRequest r;
  r.to = to;
  r.subject = m.subject;
  r.text = m.text;
  r.html = m.html;
  Sent out;
  try {
    out.refused = mailer::send(conn, r);
  } catch (const mailer::EmailError& e) {
    // Committed before the rethrow because upkeep() rolls back on an exception, which would take
    // this row with it.
    mailer::log(conn, "summary", to, m.subject, false, std::string(e.what()));
    conn.commit();
    throw;
  }
  // The mailer reports just the refused ones, so those taken are the rest, in the order asked.
  for (const auto& a : to)
    if (std::find(out.refused.begin(), out.refused.end(), a) == out.refused.end()) out.to.push_back(a);
  mailer::log(conn, "summary", to, m.subject, true,
              out.refused.empty() ? std::nullopt : std::optional(mailer::refused_text(out.refused)));
  // The mark and the log row go into the same commit.
  if (!test) db::set_meta(conn, SENT_KEY, Value(clock::iso(end)));
  conn.commit();
  return out;
}

void upkeep(db::Connection& conn, bool write_log) {
  try {
    if (!due(conn)) return;
    const Sent sent = send(conn);
    if (write_log)
      log::info("weekly summary sent to " + text::join(sent.to, ", ") +
                (sent.refused.empty() ? std::string() : "; " + mailer::refused_text(sent.refused)));
  } catch (const std::exception& e) {
    // The pass's connection goes on to the next step clean.
    try {
      // A rollback that throws is swallowed too; otherwise it would leave this handler and break
      // the promise never to throw.
      conn.rollback();
    } catch (...) {
    }
    if (write_log) log::warning(std::string("weekly summary not sent: ") + e.what());
  } catch (...) {
    try {
      conn.rollback();
    } catch (...) {
    }
    if (write_log) log::warning("weekly summary not sent: unknown error");
  }
}

}  // namespace kr::summary
