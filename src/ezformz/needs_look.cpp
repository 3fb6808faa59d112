/*
 * Finds the lines of a kept order that lead to no product, and carries out the owner's decisions
 * about it. resolve and not_them store the choice first and then call retry, so the new try works
 * from what was just stored. resolve also calls problems, for the labels from which a kit flag is
 * proposed. skip and dismiss only update the row.
 */
#include "ezformz/needs_look.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/forms/lines.h"
#include "exchange/forms/picks.h"
#include "ezformz/records.h"
#include "ezformz/retry.h"
#include "stores/woo.h"

namespace kr::ezformz {

namespace {

// Guards problems_fail, which the test seam sets and problems reads.
std::mutex seam_mu;
std::optional<std::string> problems_fail;

void fail_if_asked() {
  std::optional<std::string> msg;
  {
    std::lock_guard lock(seam_mu);
    // The message is copied under the lock and thrown after the lock is released.
    msg = problems_fail;
  }
  if (msg) throw Error(*msg);
}

// This order's own picks as stored: line key to [SKU, kit].
Json order_picks_json(db::Connection& conn, const std::string& ez_id) {
  // An entry that isn't an object is treated as no picks, so callers can add and erase keys
  // without checking.
  const Json all = _picks(conn);
  if (all.contains(ez_id) && all[ez_id].is_object()) return all[ez_id];
  return Json::object();
}

}  // namespace

std::vector<Problem> problems(db::Connection& conn, const db::Row& row, const Forms* forms) {
  fail_if_asked();
  std::optional<Forms> read;
  // `read` owns the forms that the pointer then refers to, so it has to live as long as `forms` is
  // used.
  if (!forms) forms = &read.emplace(_forms_here(conn));
  const std::string text = row["data"].text_or_empty();
  std::optional<std::pair<forms::ExportForm, forms::Submission>> shaped;
  try {
    auto o = json::parse(text.empty() ? std::string_view("{}") : std::string_view(text));
    if (!o) return {};
    shaped = _form_of(conn, *o, forms);
  } catch (const EzError&) {
    return {};
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  const auto& [form, sub] = *shaped;
  forms::PickMap picks = forms::mapping(conn, {form});
  // Laid on after the form's saved matches, so the order's own pick wins where both have the key.
  for (const auto& [key, pick] : _order_picks(conn, row["ez_id"].text_or_empty())) picks[key] = pick;
  std::set<std::string> known;
  for (const auto& r : conn.execute("SELECT sku FROM products").fetchall())
    known.insert(text::lower(r[0].text_or_empty()));
  std::map<std::string, std::string> labels;
  if (form.catalog)
    for (const auto& c : *form.catalog) labels[c.key] = c.name;
  std::vector<Problem> out;
  std::set<std::string> met;
  for (size_t i = 0; i < sub.items.size(); ++i) {
    const std::string& name = sub.items[i].name;
    if (forms::is_charge_line(sub, i, name) || stores::looks_like_testing(name)) continue;
    const std::string key = forms::item_key(sub, i, name);
    // The key is marked as met before its pick is looked at, so later lines with the same key are
    // passed over whether or not the first was a problem.
    if (!met.insert(key).second) continue;
    const auto pick = picks.find(key);
    // A line without a pick gets an empty SKU and goes through the same lookup as a pick that
    // names an unknown product.
    const std::string sku = pick == picks.end() ? "" : text::lower(pick->second.sku);
    if (known.contains(sku)) continue;
    const auto label = labels.find(key);
    out.emplace_back(key, label != labels.end() ? label->second : forms::_label(name), std::string(NOT_MATCHED));
  }
  return out;
}

std::optional<TryResult> resolve(db::Connection& conn, std::string_view ez_id,
                                 const std::vector<std::pair<std::string, std::string>>& picks,
                                 const std::map<std::string, std::string>& units, bool always) {
  const std::optional<db::Row> row = _row(conn, ez_id);
  // Checked before anything is written, which is why nothing is remembered for an order in another
  // state.
  if (!row || (*row)["state"].text_or_empty() != WAITING) return std::nullopt;
  std::map<std::string, std::string> labels;
  for (const auto& [key, label, why] : problems(conn, *row)) labels.emplace(key, label);
  const std::string id(ez_id);
  Json mine = order_picks_json(conn, id);
  Json chosen = Json::object();
  bool dropped = false;
  for (const auto& [key, sku] : picks) {
    const auto unit = units.find(key);
    const std::string u = unit == units.end() ? "" : unit->second;
    int kit = 0;
    if (u == "kit")
      kit = 1;
    else if (u == "vial")
      kit = 0;
    else {
      // Only keys that problems reported have a label; for others the flag is proposed from the
      // key alone.
      const auto label = labels.find(key);
      kit = forms::default_kit(key,
                               label == labels.end() ? std::nullopt : std::optional<std::string_view>(label->second));
    }
    if (always) {
      forms::remember(conn, key, sku, kit != 0);
      // The saved match is what every order uses from now, this one too.
      if (mine.contains(key)) {
        mine.erase(key);
        dropped = true;
      }
    } else {
      chosen[key] = Json::array({sku, kit});
    }
  }
  // `dropped` matters when `always` leaves `chosen` empty: the erased keys still have to be
  // written back.
  if (!chosen.empty() || dropped) {
    for (const auto& [key, v] : chosen.items()) mine[key] = v;
    _set_picks(conn, id, mine);
  }
  return retry(conn, ez_id, nullptr, true);
}

std::optional<TryResult> not_them(db::Connection& conn, std::string_view ez_id) {
  // A set, so saying it twice for one order stores its id once.
  std::set<std::string> ok = lookalike_ok(conn);
  ok.insert(std::string(ez_id));
  Json list = Json::array();
  for (const auto& id : ok) list.push_back(id);  // std::set: sorted as text
  db::set_meta(conn, _LOOKALIKE_OK, Value(json::dumps(list)));
  return retry(conn, ez_id, nullptr, true);
}

bool skip(db::Connection& conn, std::string_view ez_id) {
  // The state is tested in the UPDATE itself, so an order that is no longer waiting is left alone
  // and the result is false. skipped_comes_back later reads `problem` to learn why a row was
  // skipped.
  return conn.execute("UPDATE ezformz_orders SET state = 'skipped', problem = ? WHERE ez_id = ? AND state = 'waiting'",
                      {Value(std::string(SKIPPED_ON) + clock::today()), Value(ez_id)})
             .rowcount() > 0;
}

void dismiss(db::Connection& conn, std::string_view ez_id) {
  conn.execute("UPDATE ezformz_orders SET attention = NULL WHERE ez_id = ?", {Value(ez_id)});
}

void set_problems_failure_for_tests(std::optional<std::string> message) {
  std::lock_guard lock(seam_mu);
  problems_fail = std::move(message);
}

}  // namespace kr::ezformz
