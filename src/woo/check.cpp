// One store check.
#include "woo/check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "db/savepoint.h"
#include "stores/current.h"
#include "stores/settings.h"
#include "stores/stores.h"
#include "woo/decide.h"
#include "woo/moments.h"
#include "woo/neighbours.h"
#include "woo/problems.h"
#include "woo/push.h"
#include "woo/record.h"

namespace kr::woo {

namespace {

// Checks one store, or each connected store in turn, with one lock letting a single check run at a
// time. sync chooses the moment to read changes from, then reads pages of orders and gives each to
// handle, which commits it or takes it back by itself. The later steps follow in the same try
// block, where some errors are caught on the spot and the rest end the check. The closing save
// moves last_ok only when nothing ended the check and all pages were read, so a failed or partial
// check never skips changes.
std::optional<int64_t> whole(const Value& v) {
  if (v.is_int()) return v.as_int();
  // A real counts only when it is finite, has no fraction and is below 1e15, where doubles still
  // hold whole numbers exactly and the cast fits.
  if (v.is_real() && std::isfinite(v.as_real()) && v.as_real() == std::floor(v.as_real()) &&
      std::fabs(v.as_real()) < 1e15)
    return static_cast<int64_t>(v.as_real());
  if (v.is_text()) {
    std::string t = text::strip(v.text());
    if (t.empty()) return std::nullopt;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // A lone sign is refused, and the limit of 15 characters keeps std::stoll from overflowing.
    // "+12" gives 12; "12.0" gives none.
    if (i == t.size() || t.size() > 15) return std::nullopt;
    for (size_t j = i; j < t.size(); ++j)
      if (t[j] < '0' || t[j] > '9') return std::nullopt;
    return std::stoll(t);
  }
  return std::nullopt;
}

// The store's wanted statuses as text.
std::vector<std::string> wanted_of(const Map& s) {
  std::vector<std::string> out;
  const Value v = s.get("statuses");
  if (v.is_list())
    for (const auto& x : v.as_list())
      if (x.is_text() && !x.text().empty()) out.push_back(x.text());
  // A missing, empty or unusable setting falls back to processing, so the list is never empty.
  if (out.empty()) out.push_back("processing");
  return out;
}

// The store's answer, order by order; nothing for an empty body.
void orders_of(const stores::Answer& a, std::vector<Json>& into) {
  // The caller reuses the vector from page to page, so the last page's orders are dropped before
  // anything can throw.
  into.clear();
  if (a.data.is_null()) return;
  if (!a.data.is_array()) throw stores::WooError(NOT_A_LIST);
  for (const auto& w : a.data) into.push_back(w);
}

// One store order of a page in its own savepoint: an unexpected error takes
// back that order alone, which then waits with the reason; a store error
// takes it back and ends the check.
void handle(db::Connection& conn, const Json& w, const std::vector<std::string>& wanted, const std::string& start,
            CheckResult& out) {
  // The lengths of the result's lists are taken first, so cut_to can drop whatever _one added
  // before it failed.
  const auto was = out.lengths();
  std::string why;
  {
    db::Savepoint order(conn);
    try {
      _one(conn, w, wanted, start, out);
      order.release();
      conn.commit();
      return;
    } catch (const stores::WooError&) {
      // The order's rows and its entries in the result both go before the error travels on to
      // sync, which then reads no further orders.
      order.rollback();
      out.cut_to(was);
      throw;
    } catch (const std::exception& e) {
      order.rollback();
      why = e.what();
    }
  }
  // The savepoint's block has ended by now. This closes what is left of the transaction, so the
  // waiting row below is written and committed on its own.
  conn.rollback();
  out.cut_to(was);
  const auto row = _row(conn, field(w, "id"));
  // An order already imported keeps that state when a later change to it fails; it is then only
  // listed as waiting in this check's result.
  if (!row || (*row)["state"].text_or_empty() != "imported")
    _keep(conn, w, {{"state", Value("waiting")}, {"problem", Value(scrub_keys(could_not_bring_in(why)))}});
  conn.commit();
  out.waiting.push_back("#" + order_number(w));
}

int total_pages(const stores::Headers& h) {
  const std::string t = text::strip(h["X-WP-TotalPages"]);
  // Without a readable page count the answer counts as the only page, which ends the reading after
  // it. The clamp keeps the number within an int.
  if (t.empty()) return 1;
  const auto n = whole(Value(t));
  return n ? static_cast<int>(std::clamp<int64_t>(*n, -1000000, 1000000)) : 1;
}

}  // namespace

std::string scrub_keys(std::string text) {
  for (const std::string mark : {"consumer_key=", "consumer_secret="}) {
    size_t at = 0;
    while ((at = text.find(mark, at)) != std::string::npos) {
      const size_t from = at + mark.size();
      size_t to = from;
      // A key's value ends at the first of these characters, so "consumer_key=abc&page=2" becomes
      // "consumer_key=***&page=2".
      while (to < text.size() && text[to] != '&' && text[to] != ' ' && text[to] != '"' && text[to] != '\'' &&
             text[to] != ')' && text[to] != '\n')
        ++to;
      text.replace(from, to - from, "***");
      // The search goes on after the three stars, so it moves forward even when the value was
      // empty.
      at = from + 3;
    }
  }
  return text;
}

std::string error_kind(const std::exception& e) {
  // The program's own error classes go by their names; anything else
  // (the standard library's) is just an error.
  return dynamic_cast<const kr::Error*>(&e) ? log::kind(e) : "Error";
}

std::optional<std::string> _store_clock(const stores::Headers& headers) {
  const std::string text = text::strip(headers["Date"]);
  if (text.empty()) return std::nullopt;
  std::vector<std::string> words;
  {
    std::string word;
    // The added space closes the last word. Commas separate too, so a weekday is split off with or
    // without a space after its comma.
    for (char c : text + " ") {
      if (c == ' ' || c == '\t' || c == ',') {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
  }
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // The weekday is optional and isn't compared with the date; `i` points at the day number, after
  // which month, year, time and zone must follow.
  size_t i = 0;
  if (!words.empty()) {
    for (int d = 0; d < 7; ++d)
      if (lower(words[0]) == lower(std::string(clock::weekday_abbr(d)))) i = 1;
  }
  if (words.size() < i + 5) return std::nullopt;
  const auto day = whole(Value(words[i]));
  int month = 0;
  // Only the first three letters count, in any case, so "Mar" and "march" both give 3. A month of
  // 0 means no match.
  for (int m = 1; m <= 12; ++m)
    if (lower(words[i + 1]).substr(0, 3) == lower(std::string(clock::month_abbr(m)))) month = m;
  auto year = whole(Value(words[i + 2]));
  if (!day || !month || !year) return std::nullopt;
  // Short years follow the mail date rules: 49 becomes 2049, 50 becomes 1950, and a three-digit
  // 124 becomes 2024.
  if (words[i + 2].size() <= 2)
    *year += *year < 50 ? 2000 : 1900;
  else if (words[i + 2].size() == 3)
    *year += 1900;
  // HH:MM or HH:MM:SS
  const std::string& tm = words[i + 3];
  int hh = 0, mm = 0, ss = 0;
  {
    std::vector<std::string> parts;
    std::string p;
    // The added colon closes the last part. With only hours and minutes, the seconds stay 0.
    for (char c : tm + ":") {
      if (c == ':') {
        parts.push_back(p);
        p.clear();
      } else {
        p += c;
      }
    }
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    std::array<int*, 3> into{&hh, &mm, &ss};
    for (size_t k = 0; k < parts.size(); ++k) {
      // One or two digits and nothing else, so std::stoi below can't throw.
      if (parts[k].empty() || parts[k].size() > 2) return std::nullopt;
      for (char c : parts[k])
        if (c < '0' || c > '9') return std::nullopt;
      *into[k] = std::stoi(parts[k]);
    }
  }
  const std::string zone = words[i + 4];
  int offset = 0;  // minutes east of UTC
  const std::string z = lower(zone);
  static const std::array<std::pair<const char*, int>, 12> NAMED{{{"ut", 0},
                                                                  {"utc", 0},
                                                                  {"gmt", 0},
                                                                  {"z", 0},
                                                                  {"est", -300},
                                                                  {"edt", -240},
                                                                  {"cst", -360},
                                                                  {"cdt", -300},
                                                                  {"mst", -420},
                                                                  {"mdt", -360},
                                                                  {"pst", -480},
                                                                  {"pdt", -420}}};
  bool known = false;
  for (const auto& [name, off] : NAMED)
    if (z == name) {
      offset = off;
      known = true;
    }
  if (!known) {
    // "-0000" is refused because it says that the local zone isn't known, while "+0000" is plain
    // UTC.
    if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') || zone == "-0000") return std::nullopt;
    for (size_t k = 1; k < 5; ++k)
      if (zone[k] < '0' || zone[k] > '9') return std::nullopt;
    const int hhmm = std::stoi(zone.substr(1));
    // Hours and minutes are split out of one number: "+0530" reads as 530 and gives 5 * 60 + 30 =
    // 330, and "-0330" gives -210.
    offset = (hhmm / 100) * 60 + hhmm % 100;
    if (zone[0] == '-') offset = -offset;
  }
  // A second of 60 is let through for leap seconds and counted as 59 below. The day is checked
  // before it is turned into a day count.
  if (!clock::valid_day(static_cast<int>(*year), month, static_cast<int>(*day)) || hh > 23 || mm > 59 || ss > 60)
    return std::nullopt;
  const int64_t days = clock::days_from_civil({static_cast<int>(*year), month, static_cast<int>(*day)});
  const Moment local(std::chrono::seconds(days * 86400 + hh * 3600 + mm * 60 + std::min(ss, 59)));
  // The offset is minutes east of UTC, so it is taken off: 14:00 at +0200 is 12:00 UTC, and 09:00
  // EST, at -300, is 14:00 UTC.
  return _gmt(local - std::chrono::minutes(offset));
}

CheckResult sync(db::Connection& conn, std::optional<std::string> now_given) {
  CheckResult out;
  // Held until the return, so the closing save of the record is covered as well.
  std::unique_lock<std::timed_mutex> lock(stores::_sync_lock(), std::try_to_lock);
  if (!lock.owns_lock()) {
    out.error = ALREADY_RUNNING;
    return out;
  }
  const auto started = std::chrono::steady_clock::now();

  const Map s = stores::_meta(conn);
  std::string now = now_given ? *now_given : clock::now_utc_iso();
  const std::string start = s.get("start").text_or_empty().empty() ? clock::today() : s.get("start").str();
  // A readable last_ok wins, less the overlap. Otherwise reading begins a whole day before the
  // first day at 00:00 UTC, which takes in stores whose day starts earlier than UTC's. This comes
  // before the try block, so an unreadable first day throws to the caller.
  Moment since;
  if (auto ok = read_moment(s.get("last_ok").text_or_empty()))
    since = *ok - WINDOW_OVERLAP;
  else if (auto day = clock::parse_day(start))
    since = Moment(std::chrono::seconds((clock::days_from_civil(*day) - 1) * 86400));
  else
    throw kr::Error("The store's first day (" + start + ") isn't a day.");
  const std::vector<std::string> wanted = wanted_of(s);

  int first = 1;
  std::optional<std::string> began;
  // A page number means something only for the same `since`, so that is restored along with it. If
  // `began` or the page can't be read, the saved `since` still holds but reading starts at page 1.
  if (const Value r = s.get("resume"); r.is_map()) {
    const Map& res = r.as_map();
    if (auto si = read_moment(res.get("since").text_or_empty())) {
      since = *si;
      if (auto b = _gmt(res.get("began").text_or_empty())) {
        if (auto p = whole(res.get("page"))) {
          began = *b;
          first = static_cast<int>(std::clamp<int64_t>(*p, 1, 1000000));
        }
      }
    }
  }

  std::optional<std::string> failure;
  std::optional<Map> resume;
  std::optional<std::string> tracking_problem;
  auto& n = neighbours();
  try {
    out.coupons = n.sync_coupons(conn, s);

    int page = first;
    bool complete = false;
    std::vector<Json> orders;
    while (page < first + CHECK_PAGES) {
      const stores::Answer a = stores::_call(s, "GET", "orders",
                                             {{"modified_after", _gmt(since)},
                                              {"dates_are_gmt", std::string("true")},
                                              {"per_page", int64_t{PAGE_SIZE}},
                                              {"page", int64_t{page}},
                                              {"orderby", std::string("date")},
                                              {"order", std::string("asc")}});
      // Only the first page sets the clock. Taking a later page's would put last_ok past changes
      // made while the pages were being read.
      if (page == first)
        if (auto c = _store_clock(a.headers)) now = *c;
      orders_of(a, orders);
      for (const Json& w : orders) handle(conn, w, wanted, start, out);
      orders.clear();
      conn.commit();
      if (page >= total_pages(a.headers)) {
        complete = true;
        break;
      }
      ++page;
    }
    if (complete) {
      // When a resumed run finishes, last_ok goes back to when its first check began, so changes
      // made between those checks are read again. Comparing as text works because both times are
      // in the same year-first form.
      if (began && *began < now) now = *began;
    } else {
      // The last page read is read again, in case orders moved between pages meanwhile: pages 1 to
      // 20 end with `page` at 21 and resume at 20, and the next check reads 20 to 39. The
      // condition keeps a limit of one page per check from repeating that page forever.
      resume = Map{{"since", Value(_gmt(since))},
                   {"page", Value(int64_t{page - 1 > first ? page - 1 : page})},
                   {"began", Value(began ? *began : now)}};
      out.more = true;
    }

    for (const auto& [woo_id, oid] : retry_waiting(conn)) out.imported.push_back(oid);

    std::vector<std::string> problems;
    // A store error over tracking is caught here so the pushes below still run. Its message is
    // saved as last_error, while out.error stays empty and last_ok can still move.
    try {
      out.tracking = n.pull_tracking(conn, s, problems);
      if (setting_on(s, "pull_tracking"))
        out.history_tracking = n.fill_history_tracking(conn, s, HISTORY_TRACKING_BATCH).first;
    } catch (const stores::WooError& e) {
      conn.rollback();
      problems.push_back(e.what());
    }
    if (!problems.empty())
      tracking_problem = scrub_keys("Tracking couldn't be read from the store this time (" + problems.back() + ").");

    out.pushed = n.push_shipped(conn, s);
    n.push_tracking(conn, s);
    out.refunds = n.push_refunds(conn, s);
    out.cancelled = n.push_cancels(conn, s);

    const bool stock = s.get("stock").truthy();
    const bool prices = prices_live(s);
    if (stock || prices) {
      // The product list is fetched once and shared by stock and prices. If the store fails here
      // it stays empty, and both pushes are still called.
      std::optional<List> products;
      try {
        products = n.store_products(s);
      } catch (const stores::WooError&) {
      }
      if (stock) out.stock = n.push_stock(conn, s, products).updated;
      if (prices) out.prices = n.push_prices(conn, s, products).updated;
    }

    // An account error is kept apart, under customer_error, and doesn't count as a failure of the
    // check.
    try {
      out.customers = n.sync_customer_accounts(conn, s);
    } catch (const stores::WooError& e) {
      const std::string why = scrub_keys(e.what());
      stores::edit_record(conn, [&](Map& r) {
        r.set("customer_error", Value(why));
        return true;
      });
      conn.commit();
    }
  } catch (const stores::WooError& e) {
    failure = scrub_keys(e.what());
  } catch (const std::exception& e) {
    // Drops what the stopped step had not yet committed, so that the closing save doesn't commit
    // it along with the record.
    conn.rollback();
    failure = scrub_keys(text::cut("The check stopped part-way (" + error_kind(e) + ": " + e.what() + ").", 300));
  }
  if (failure) out.error = failure;

  const double secs = num::round(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1);
  // After a partial read only `resume` is stored and last_ok stays put. After a complete one
  // `resume` goes and last_ok moves, cut to 19 characters to end at the seconds.
  stores::edit_record(conn, [&](Map& r) {
    r.set("last_check", Value(clock::now_iso()));
    if (failure) {
      r.set("last_error", Value(*failure));
    } else {
      r.set("last_error", tracking_problem ? Value(*tracking_problem) : Value());
      if (resume) {
        r.set("resume", Value(*resume));
      } else {
        r.erase("resume");
        r.set("last_ok", Value(now.substr(0, 19)));
      }
    }
    r.set("last_secs", Value(secs));
    return true;
  });
  conn.commit();
  return out;
}

CheckResult sync_all(db::Connection& conn) {
  const auto ids = stores::store_ids(conn);
  // This counts the stores in use, connected or not, so an error is named even if only one of
  // several stores is connected.
  const bool named = ids.size() > 1;
  std::optional<CheckResult> joined;
  std::vector<std::string> errors;
  for (int64_t id : ids) {
    // The store is chosen before connected() is asked, because that call and sync both work on the
    // current store.
    auto in = stores::using_store(id);
    if (!stores::connected(conn)) continue;
    CheckResult r = sync(conn);
    if (r.error) errors.push_back(named ? stores::store_name(conn, id) + ": " + *r.error : *r.error);
    if (!joined)
      joined = std::move(r);
    else
      joined->join(r);
  }
  // Gives the caller a real result, with the current store's own error if it has one, instead of
  // an empty success.
  if (!joined) return sync(conn);
  // The joined error is replaced by the list built here, which carries the store names.
  joined->error = std::nullopt;
  if (!errors.empty()) {
    std::string all;
    for (const auto& e : errors) all += (all.empty() ? "" : "; ") + e;
    joined->error = all;
  }
  return *joined;
}

}  // namespace kr::woo
