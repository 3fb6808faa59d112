// The store-orders card: the WooCommerce orders of every store in use and
// the EZFormz orders waiting to be brought in, one row per hold-up.
#include <algorithm>
#include <map>
#include <set>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"
#include "db/connection.h"
#include "ezformz/choices.h"
#include "pages/home/routes.h"
#include "stores/stores.h"
#include "stores/woo.h"
#include "woo/problems.h"

namespace kr::pages::home {

namespace {

// Store 1, none, an empty text and "1" all get the plain woo_page address; other ids are carried
// in it as `store`. Id 3 gives woo_page with store=3.
std::string store_page(const web::App& app, const Value& store_id) {
  if (store_id.is_none() || (store_id.is_number() && store_id.as_int() == 1) ||
      (store_id.is_string() && (store_id.str().empty() || store_id.str() == "1")))
    return app.url_for("woo_page");
  return app.url_for("woo_page", Map{{"store", store_id}});
}

// A hold-up as a row names it: under 60 characters whole, else its first
// 57 and an ellipsis.
std::string cut_name(const std::string& s) { return text::length(s) < 60 ? s : text::cut(s, 57) + "\u2026"; }

// The item names of problem triples: empty ones dropped, each once, sorted
// by code point.
template <class Triples>
std::vector<std::string> names_of(const Triples& triples) {
  // The set does both jobs: it drops repeats and keeps the names in byte order, which for UTF-8
  // text is code point order. Only the second member of each triple is read.
  std::set<std::string> names;
  for (const auto& t : triples)
    if (!std::get<1>(t).empty()) names.insert(std::get<1>(t));
  return {names.begin(), names.end()};
}

// Groups in the order first met.
template <class Key>
struct Groups {
  // `list` keeps the groups in order and `index` gives a key's position in it. Positions stay
  // right when the vector grows, where pointers to its elements would not.
  std::vector<std::pair<Key, std::vector<db::Row>>> list;
  std::map<Key, size_t> index;
  void add(const Key& k, const db::Row& r) {
    auto it = index.find(k);
    if (it == index.end()) {
      // The size before the push is the position the new group is about to take, so this has to
      // come before push_back.
      index.emplace(k, list.size());
      list.push_back({k, {r}});
    } else {
      list[it->second].second.push_back(r);
    }
  }
};

std::string example(int64_t n, const Value& id, const Value& customer) {
  return text::fill("{} · e.g. #{} {}", {_plural(n, "order"), id.text_or_empty(), customer.text_or_empty()});
}
std::string unmatched(int64_t n) { return text::fill("isn't matched to a product yet · {}", {_plural(n, "order")}); }

// The result is never empty, so each order lands in at least one group. Product names win; without
// them the stored problem text stands in, and "Needs a look" when that is missing too.
std::vector<std::string> holdups(const std::vector<std::string>& names, const Value& problem) {
  if (!names.empty()) return names;
  return {problem.truthy() ? problem.str() : "Needs a look"};
}

}  // namespace

std::vector<CardRow> _ez_store_rows(const web::App& app, db::Connection& c) {
  try {
    const ezformz::Forms forms = ezformz::_forms_here(c);
    auto orders = c.execute("SELECT * FROM ezformz_orders WHERE state = 'waiting' ORDER BY created, ez_id").fetchall();
    // The flag tells a product name from a fallback text, so the two stay in separate rows even
    // when they read the same.
    Groups<std::pair<std::string, bool>> held;
    for (const auto& o : orders) {
      const std::vector<std::string> names = names_of(ezformz::problems(c, o, &forms));
      // An order with two unmatched names joins two groups, so the rows' counts can add up to more
      // than the orders waiting.
      for (const auto& h : holdups(names, o["problem"])) held.add({h, !names.empty()}, o);
    }
    const std::string page = app.url_for("ezformz_page");
    std::vector<CardRow> rows;
    for (const auto& [key, group] : held.list) {
      const auto n = static_cast<int64_t>(group.size());
      const db::Row& sample = group.front();
      CardRow r;
      r.ref = "";
      r.name = cut_name(key.first);
      r.detail = key.second ? unmatched(n) : example(n, sample["ez_id"], sample["customer"]);
      r.link = page;
      r.action = "Look at it";
      r.action_link = page;
      // This has to be set: _store_card sorts these rows together with its own by dereferencing n.
      r.n = static_cast<int>(n);
      rows.push_back(std::move(r));
    }
    return rows;
  } catch (const std::exception&) {
    // EZFormz that can't be read shows nothing rather than part of itself.
    return {};
  }
}

TodayCard _store_card(const web::App& app, db::Connection& c) {
  std::vector<CardRow> ez = _ez_store_rows(app, c);
  const std::vector<int64_t> ids = stores::store_ids(c);
  std::vector<Value> params;
  for (auto id : ids) params.emplace_back(id);
  const std::string in = db::placeholders(ids.size());

  auto orders = c.execute(
                     "SELECT woo_id, number, customer, problem, data, store_id FROM woo_orders "
                     "WHERE state = 'waiting' AND store_id IN (" +
                         in + ") ORDER BY created",
                     params)
                    .fetchall();
  Groups<std::pair<int64_t, std::string>> held;
  for (const auto& o : orders) {
    const int64_t sid = o["store_id"].as_int();
    std::vector<std::string> names;
    // The try sits inside the loop so that one unreadable order loses only its own product names
    // and the rest are still checked.
    try {
      auto scope = stores::using_store(sid);
      const Value data = o["data"];
      auto parsed = data.is_string() ? json::parse(data.str()) : std::nullopt;
      // Thrown only to reach the catch below: data that isn't text or doesn't parse is treated
      // like a failed problem check.
      if (!parsed) throw kr::Error("The store order can't be read.");
      names = names_of(woo::problems(c, *parsed));
    } catch (const std::exception&) {
      // The order falls back to its stored problem text.
      names.clear();
    }
    for (const auto& h : holdups(names, o["problem"])) held.add({sid, h}, o);
  }
  // Counted afresh, not summed from the rows: 3 waiting orders, one of them with two unmatched
  // names, make 4 row entries, but the card must say 3.
  const int64_t n_store =
      c.execute("SELECT COUNT(*) FROM woo_orders WHERE state = 'waiting' AND store_id IN (" + in + ")", params)
          .fetchone()
          ->values()[0]
          .as_int();
  // The lowest store id with a hold-up decides where the card's tile and store button lead; with
  // none held they lead to the plain page.
  std::optional<int64_t> lowest;
  for (const auto& [key, group] : held.list) lowest = lowest ? std::min(*lowest, key.first) : key.first;
  const std::string first = lowest ? store_page(app, Value(*lowest)) : app.url_for("woo_page");

  // The stores' names are read only for a card with rows: finding them looks
  // at every order of the business.
  std::map<int64_t, std::string> store_names;
  if (!held.list.empty())
    for (const auto& [id, name] : stores::store_choices(c)) store_names.emplace(id, name);
  std::vector<CardRow> rows;
  for (const auto& [key, group] : held.list) {
    const auto n = static_cast<int64_t>(group.size());
    const db::Row& sample = group.front();
    const std::string& hold = key.second;
    std::string detail;
    if (auto it = store_names.find(key.first); it != store_names.end()) detail = it->second + " · ";
    const Value problem = sample["problem"];
    if (problem.truthy() && problem.str().find(hold) != std::string::npos) {
      detail += unmatched(n);
    } else {
      // An order without a usable number is shown by its woo_id.
      const Value number = sample["number"];
      detail += example(n, number.truthy() ? number : sample["woo_id"], sample["customer"]);
    }
    const std::string link = store_page(app, Value(key.first));
    CardRow r;
    r.ref = "";
    r.name = cut_name(hold);
    r.detail = detail;
    r.link = link;
    r.action = "Match it";
    r.action_link = link;
    r.n = static_cast<int>(n);
    rows.push_back(std::move(r));
  }
  // Moving the rows out one by one leaves `ez` its length, so ez.empty() below still tells whether
  // there were any.
  for (auto& r : ez) rows.push_back(std::move(r));
  // Largest count first. The sort is stable, so with equal counts store rows stay ahead of EZFormz
  // rows, and each kind keeps its first-met order.
  std::stable_sort(rows.begin(), rows.end(), [](const CardRow& a, const CardRow& b) { return *a.n > *b.n; });

  // Asked only when EZFormz gave rows. When it couldn't be read, its orders stay out of the total
  // as well as out of the list, and this query isn't tried.
  const int64_t n_ez =
      ez.empty()
          ? 0
          : c.execute("SELECT COUNT(*) FROM ezformz_orders WHERE state = 'waiting'").fetchone()->values()[0].as_int();
  const int64_t total = n_store + n_ez;
  std::string where;
  if (n_store) where = "WooCommerce";
  if (n_ez) where += where.empty() ? "EZFormz" : " and EZFormz";
  if (where.empty()) where = "WooCommerce";
  std::vector<Button> buttons;
  // The store button is left out only when EZFormz alone has orders waiting. The third value is
  // true on exactly one button: the store one when present, else the EZFormz one.
  if (!(n_store == 0 && n_ez != 0)) buttons.push_back({"Open store orders", first, true});
  if (n_ez) buttons.push_back({"Open EZFormz orders", app.url_for("ezformz_page"), n_store == 0});
  CardOptions opt;
  opt.tile_link = first;
  return _tcard("store", "Store Orders to Bring In", "left", std::move(rows), static_cast<double>(total),
                text::fill("{} waiting in {}", {_plural(total, "order"), where}), std::move(buttons), opt);
}

}  // namespace kr::pages::home
