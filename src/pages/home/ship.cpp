// The shipping cards: the ship queue as the orders ready to pack, oldest
// first and flagged when late, and the blocked ones with their reasons
// counted.
#include <algorithm>
#include <map>

#include "core/text.h"
#include "helpers/toolkit.h"
#include "pages/home/internal/common.h"
#include "pages/home/routes.h"
#include "site/tables.h"
#include "wording/wording.h"

namespace kr::pages::home {

using internal::text_or;

namespace {

// Turns the ship queue into two Today cards. Entries are split by whether they carry attention
// codes, each half is sorted by days waited, and one loop per half builds the rows while adding up
// what the summary, tile note and buttons need. Both cards are then made by _tcard. The entries
// must already have been through waiting_queue, since an entry without a numeric `waiting` counts
// here as 0 days.
int64_t waited(const Value& entry) {
  Value w = entry.get("waiting");
  return w.is_number() ? w.as_int() : 0;
}

// A code without a label is shown as it is.
std::string label_of(const std::string& code) {
  const std::string* label = site::lookup(site::ATTENTION_LABEL(), code);
  return label ? *label : code;
}

// The flag style of a blocked row whose list starts with the code.
std::string style_of(const std::string& code) {
  static const std::map<std::string, std::string, std::less<>> styles{
      {"items", "bad"},    {"blocked", "bad"}, {"money", "warn"}, {"agreement", "warn"},
      {"address", "warn"}, {"presale", "bad"}, {"stock", "warn"}, {"store_address", "warn"}};
  // A code missing from the table gets an empty style, so its row is drawn without a warning
  // level.
  auto it = styles.find(code);
  return it == styles.end() ? "" : it->second;
}

// An `attention` that is missing or not a list gives no codes, and an entry with no codes counts
// as ready.
std::vector<std::string> codes_of(const Value& entry) {
  std::vector<std::string> out;
  Value a = entry.get("attention");
  if (a.is_list())
    for (const auto& c : a.as_list()) out.push_back(c.str());
  return out;
}

// Most waiting first; equal counts keep their queue order.
std::vector<Value> longest_first(std::vector<Value> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Value& a, const Value& b) { return waited(a) > waited(b); });
  return entries;
}

}  // namespace

std::vector<TodayCard> _ship_cards(const web::App& app, const List& queue, const ShipSwitches& sw) {
  std::vector<Value> ready_in, blocked_in;
  // An entry goes to exactly one side: one code is enough to block it.
  for (const auto& e : queue) (codes_of(e).empty() ? ready_in : blocked_in).push_back(e);
  const std::vector<Value> ready = longest_first(std::move(ready_in));
  const std::vector<Value> blocked = longest_first(std::move(blocked_in));

  // The ready card.
  int64_t late = 0;
  // Adds up the vials of all ready orders; an order whose vial_count isn't a number adds nothing.
  double vials = 0;
  // Collects every ready order, not just the few rows the card keeps, so the print button covers
  // the whole queue in the order shown.
  List ids;
  std::vector<CardRow> ready_rows;
  for (const auto& e : ready) {
    const Value o = e.get("o");
    const int64_t days = waited(e);
    // Strictly more than the limit: 3 days is still on time, 4 days is late.
    const bool is_late = days > TODAY_LATE_DAYS;
    if (is_late) ++late;
    Value vc = o.get("vial_count");
    if (vc.is_number()) vials += vc.as_real();
    const std::string id = o.get("order_id").str();
    ids.push_back(Value(id));
    const std::string box = e.get("box").is_string() ? e.get("box").str() : "";
    CardRow r;
    r.ref = id;
    r.name = text_or(o.get("customer_name"), "");
    r.detail = box.empty() ? "paid" : box + " · paid";
    // 0 reads "today", 1 reads "1 day" and 4 reads "4 days". An order with no usable date also
    // reads "today".
    r.flag = days ? std::to_string(days) + " day" + (days == 1 ? "" : "s") : "today";
    r.flag_level = is_late ? "warn" : "";
    r.link = app.url_for("order_detail", Map{{"order_id", Value(id)}});
    r.action = "View packing details";
    r.action_link = app.url_for("order_pack", Map{{"order_id", Value(id)}});
    ready_rows.push_back(std::move(r));
  }
  const auto n_ready = static_cast<int64_t>(ready.size());
  std::vector<Button> ready_buttons;
  if (sw.print_slips) {
    ready_buttons.push_back({"Print all " + std::to_string(n_ready) + " packing slip" + (n_ready == 1 ? "" : "s"),
                             app.url_for("packing_slips", Map{{"id", Value(std::move(ids))}}), false});
  }
  ready_buttons.push_back({"Open the shipping queue", app.url_for("shipping_page"), true});
  CardOptions ready_opt;
  // After the sort the front entry has waited longest. The empty test must come first, as front()
  // needs an element.
  if (!ready.empty() && waited(ready.front()) != 0) {
    const int64_t oldest = waited(ready.front());
    ready_opt.tile_note = "oldest " + std::to_string(oldest) + " day" + (oldest == 1 ? "" : "s");
  }
  // Counts late orders across the whole queue, so two orders of 4 and 6 days give "2 of them over
  // 3 days old", whether or not their rows are shown.
  if (late)
    ready_opt.more_note =
        text::fill("{} of them over {} days old", {std::to_string(late), std::to_string(TODAY_LATE_DAYS)});
  ready_opt.tile_link = app.url_for("shipping_page", Map{{"show", Value("ready")}});
  const std::string ready_summary = text::fill(wording::say("{} · {} vials · oldest first"),
                                               {_plural(n_ready, "order"), helpers::calc_qty(Value(vials))});

  // The blocked card.
  std::vector<std::pair<std::string, int64_t>> reasons;  // in the order first seen
  std::vector<CardRow> blocked_rows;
  for (const auto& e : blocked) {
    const Value o = e.get("o");
    const std::vector<std::string> codes = codes_of(e);
    std::string detail;
    bool money = false;
    for (const auto& code : codes) {
      // A linear search in a vector, not a map, keeps the reasons in the order first seen, which
      // later settles ties.
      auto it = std::find_if(reasons.begin(), reasons.end(), [&](const auto& p) { return p.first == code; });
      if (it == reasons.end())
        reasons.emplace_back(code, 1);
      else
        ++it->second;
      if (!detail.empty()) detail += ", ";
      detail += label_of(code);
      money = money || code == "money";
    }
    // The amount due is added only when "money" is among the codes, wherever it stands in the
    // list, and the caller hasn't switched it off.
    if (sw.show_due && money) detail += " · " + helpers::_money(o.get("balance_due")) + " due";
    const std::string id = o.get("order_id").str();
    CardRow r;
    r.ref = id;
    r.name = text_or(o.get("customer_name"), "No customer");
    r.detail = detail;
    // Only the first code sets the flag and its style; the others show in the detail. The split
    // above guarantees at least one code here.
    r.flag = label_of(codes.front());
    r.flag_level = style_of(codes.front());
    r.link = app.url_for("order_detail", Map{{"order_id", Value(id)}});
    blocked_rows.push_back(std::move(r));
  }
  // Commonest reason first; the stable sort leaves equal counts in the order they were first seen.
  std::stable_sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string blocked_summary;
  int64_t counted = 0;
  for (const auto& [code, n] : reasons) {
    if (!blocked_summary.empty()) blocked_summary += " · ";
    blocked_summary += std::to_string(n) + " " + text::lower(label_of(code));
    counted += n;
  }
  const auto n_blocked = static_cast<int64_t>(blocked.size());
  // Orders with several codes are counted once per code. Two orders, one with "money" and
  // "address" and one with "stock", give 3 reasons for 2 orders, and the note explains the
  // difference.
  if (counted > n_blocked) blocked_summary += " (an order can be stuck for more than one reason)";
  const std::string attention_link = app.url_for("shipping_page", Map{{"show", Value("attention")}});
  CardOptions blocked_opt;
  blocked_opt.level = sw.blocked_level;
  blocked_opt.tile_link = attention_link;

  std::vector<TodayCard> out;
  // The total is the full count of orders, not of the rows kept. Both cards are returned even when
  // empty, so leaving one out is up to the caller.
  out.push_back(_tcard("ready", sw.ready_title, sw.ready_col, std::move(ready_rows), static_cast<double>(n_ready),
                       ready_summary, std::move(ready_buttons), ready_opt));
  out.push_back(_tcard("blocked", sw.blocked_title, "left", std::move(blocked_rows), static_cast<double>(n_blocked),
                       blocked_summary, {{"Open blocked orders", attention_link, true}}, blocked_opt));
  return out;
}

}  // namespace kr::pages::home
