// The balance sheet at the end of a day, and the owner's entries on it.
#include <algorithm>

#include "balance/entries.h"
#include "balance/sheet.h"
#include "core/clock.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "page_context/toolkit.h"
#include "pages/money/routes.h"
#include "site/effects.h"
#include "site/viewer.h"
#include "vocab/vocab.h"

namespace kr::pages::money {

using web::Request;
using web::Response;

namespace {

// The balance sheet on `view_day` when that is a strict day, else today's.
std::string sheet_on(Request& req, const std::string& view_day) {
  auto day = balance::iso_day(view_day);
  return day ? req.app().url_for("balance_sheet_page", Map{{"day", Value(*day)}})
             : req.app().url_for("balance_sheet_page");
}

// A key with no entry in balance::KINDS is returned as it is, so the message still names
// something.
std::string kind_label(std::string_view key) {
  for (const auto& k : balance::KINDS)
    if (k.key == key) return std::string(k.label);
  return std::string(key);
}

// What was typed is kept under the sheet's plain address, while the redirect may carry a day.
Response refuse(Request& req, const std::string& message, const std::string& back) {
  req.refused = true;
  web::flash(req, message, "error");
  site::keep_typed(req, req.app().url_for("balance_sheet_page"));
  return Response::redirect(back);
}

}  // namespace

// Shows the sheet for ?day=, with the quick picks, all the entries and the choices for the entry
// form. The entries are not limited to the chosen day.
Response balance_sheet_page(Request& req) {
  db::Connection& c = req.conn();
  const clock::Day today = clock::today_day();
  const std::string today_iso = clock::iso(today);
  const std::string asked = text::strip(req.args.value("day"));
  const auto strict = balance::iso_day(asked);
  const std::string day = strict ? *strict : today_iso;
  // A blank day shows today without comment. Only text that was typed and isn't a strict date gets
  // the message.
  if (!asked.empty() && !strict) web::flash(req, "Not a date: showing today.", "error");

  // One day before the first of this month, so month lengths and leap years need no table: on 15
  // March 2024 it gives 29 February 2024, and in January it gives 31 December of the year before.
  const clock::Day month_end = clock::add_days(clock::Day{today.year, today.month, 1}, -1);
  List picks{Value::tuple({Value(today_iso), Value("Today")}),
             Value::tuple({Value(clock::iso(month_end)), Value("End of last month")}),
             Value::tuple({Value(std::to_string(today.year - 1) + "-12-31"),
                           Value("End of " + std::to_string(today.year - 1))})};
  List entries;
  for (const auto& e : balance::all_entries(c)) entries.push_back(Value::from_json(e.to_json()));
  Map kinds;
  for (const auto& k : balance::KINDS) kinds.set(std::string(k.key), Value(std::string(k.label)));
  // Sorts pointers by code and leaves the shared vocab::STATE_TAX table in its own order. They
  // stay valid because the loop takes each element by reference.
  std::vector<const vocab::StateTax*> by_code;
  for (const auto& s : vocab::STATE_TAX) by_code.push_back(&s);
  std::sort(by_code.begin(), by_code.end(), [](const auto* a, const auto* b) { return a->code < b->code; });
  List states;
  for (const auto* s : by_code) states.push_back(Value::tuple({Value(s->code), Value(s->name)}));

  // Declared outside the block so the sheet outlives `pass`, which ends before the page is
  // rendered.
  Value bs;
  {
    site::OnePass pass(req.app(), c);
    // The day is part of the key, so sheets for different days are kept apart.
    bs = site::cached(req.app(), "balance_sheet:" + day,
                      [&] { return Value::from_json(balance::balance_sheet(c, day).to_json()); });
  }
  Map ctx{{"bs", bs},
          {"day", Value(day)},
          {"picks", Value(std::move(picks))},
          {"entries", Value(std::move(entries))},
          {"kinds", Value(std::move(kinds))},
          {"today_iso", Value(today_iso)},
          {"states", Value(std::move(states))}};
  return req.app().render(req, "balance_sheet.html", std::move(ctx));
}

// Reads the typed entry, has it checked, claims the one-time code and only then adds it. Each
// refusal goes back to the day that was being viewed.
Response balance_entry_add(Request& req) {
  db::Connection& c = req.conn();
  const web::MultiDict& form = req.form();
  std::string amount_text = form.value("amount");
  // Lets amounts be typed as they are written: "$1,250.00" becomes "1250.00" before it is read as
  // a number.
  std::erase_if(amount_text, [](char ch) { return ch == '$' || ch == ','; });
  balance::TypedEntry typed{form.value("kind"), form.value("date"),
                            helpers::num_or_none(Value(text::strip(amount_text))), form.value("state"),
                            form.value("notes")};
  const std::string back = sheet_on(req, form.value("view_day"));
  // An amount that can't be read arrives here as no value, and check_entry judges it with the
  // rest. Without an entry, `problem` holds the message to show.
  const balance::EntryCheck checked = balance::check_entry(c, typed);
  if (!checked.entry) return refuse(req, checked.problem, back);
  // Comes after the check, so a form refused above still has its code unused.
  if (auto again = site::once_claim(req)) return *again;
  const balance::NewEntry& e = *checked.entry;
  if (!balance::add_entry(c, e, clock::now_iso(), page_context::_who(site::viewer_of(req)))) {
    // Another form added starting cash at the same moment and won.
    site::once_release(req);
    return refuse(req, balance::ENTRY_OPENING_TAKEN, back);
  }
  const std::string to = site::once_done(req, back);
  // Built from the checked entry, so the kind, amount and day shown are those passed to add_entry
  // and not the raw text.
  web::flash(req,
             "Saved: " + kind_label(e.kind) + ", " + helpers::_money(Value(e.amount)) + " on " +
                 helpers::f_longdate(Value(e.day)).str() + ".",
             "ok");
  return Response::redirect(to);
}

// Removes one entry and returns to the day being viewed, which need not be the entry's own day.
Response balance_entry_delete(Request& req, int64_t entry_id) {
  db::Connection& c = req.conn();
  const std::string back = sheet_on(req, req.form().value("view_day"));
  // Nothing deleted means no such entry, for example one already removed in another tab, and is
  // answered with 404 before the commit.
  if (!balance::delete_entry(c, entry_id)) throw web::HttpError(404);
  c.commit();
  web::flash(req, "Entry removed.", "ok");
  return Response::redirect(back);
}

}  // namespace kr::pages::money
