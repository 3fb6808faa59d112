// kestrum-dev woo: the store order intake's rules on a data folder, each
// answer printed as JSON; what a rule leaves to its caller is committed.
//
//   woo match DATA FILE                 each line's key and its SKU or its problem
//   woo fix-testing DATA                the one-time repair of testing products
//   woo testing NAME...                 whether each name looks like testing
//   woo customer DATA FILE [--history]  the customer triple and what it wrote
//   woo payment DATA FILE               payment method, address record, money
//   woo allocate DATA SKU QTY [--first LOT] [--scope N|forms]
//                                       the lots a line takes (--scope: the
//                                       store scope; forms: forms_scope)
//   woo keep DATA FILE [column=value ...]  keeps the record, prints it
//   woo row DATA WOO_ID                 the record of a store order
//   woo news DATA FILE                  a store order just read, against its record
//   woo bring-in DATA FILE [--history]  the order made: {order_id, note}
//   woo try DATA FILE [--history]       the outcome: {state, order_id, note}
//   woo retry DATA WOO_ID               the outcome of trying a kept copy again
//   woo refund-days DATA WOO_ID         the store's refunds of an order by day
//   woo tax-on-products DATA ORDER TAX  the tax less the store's shipping tax
//   woo convert DATA KEY=SKU ...        imported orders follow the items' units
//   woo product-as-kit DATA SKU [--kit N]  true, false or null
//   woo fix-kit-prices DATA             the one-time repair of kit prices
//   woo fix-store-refunds DATA          the one-time repairs of store refunds
//   woo check DATA [--now T]            one check of the store: its result
//   woo check-all DATA                  a check of every connected store
//   woo retry-waiting DATA              [[woo_id, order_id], ...] brought in
//   woo on-hold DATA                    the store's remembered on-hold orders
//   woo repairs DATA                    the launch's store repairs: each
//                                       step's count, or the skip line
//   woo push-changes DATA               every store told: {shipped, refunds,
//                                       cancelled, rows}
//   woo push-tracking DATA              {told, rows}: tracking notes sent
//   woo pull-tracking DATA              {filled, problems, rows}
//                                       (rows: each told order's store row
//                                       with its push and pull columns)
//   woo due DATA [--now T]              whether the store's check is due
//   woo counts DATA                     the store banners' counts
//   woo find-tracking TEXT [--date D]   a note's {number, carrier, day}
//
// Every verb with DATA takes --store N: the store worked on, and --today
// DAY: the day the clock stands at (noon). What a rule leaves to its caller
// is committed, or rolled back when an error passes through.
#include "stores/woo.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/json.h"
#include "core/num.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "paths/paths.h"
#include "woo/allocate.h"
#include "woo/bring_in.h"
#include "woo/check.h"
#include "woo/customer.h"
#include "woo/decide.h"
#include "woo/items.h"
#include "woo/kits.h"
#include "woo/neighbours.h"
#include "woo/news.h"
#include "woo/on_hold.h"
#include "woo/payment.h"
#include "woo/poll.h"
#include "woo/problems.h"
#include "woo/pull.h"
#include "woo/push.h"
#include "woo/record.h"
#include "woo/refunds.h"
#include "woo/repairs.h"
#include "woo/tracking.h"
#include "woo/try.h"

namespace woo_verbs {

namespace {

using kr::Value;
using Json = kr::woo::Json;
namespace woo = kr::woo;
namespace st = kr::stores;

struct Args {
  std::vector<std::string> bare;
  std::map<std::string, std::string> options;
  bool history = false;
};

Args parse(const std::vector<std::string>& all) {
  Args a;
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& s = all[i];
    if (s == "--history") {
      a.history = true;
    } else if (s == "--store" || s == "--first" || s == "--scope" || s == "--kit" || s == "--today" || s == "--now" ||
               s == "--date") {
      if (i + 1 >= all.size()) throw kr::Error(s + " needs a value");
      a.options[s.substr(2)] = all[++i];
    } else {
      a.bare.push_back(s);
    }
  }
  return a;
}

int64_t whole(const std::string& text, const std::string& what) {
  auto n = kr::num::parse_int(text);
  if (!n) throw kr::Error(what + " takes a whole number, not " + text);
  return *n;
}

std::unique_ptr<kr::db::Connection> open(const std::string& dir) {
  ::setenv("KR_DATA_DIR", dir.c_str(), 1);
  kr::paths::load();
  return kr::db::connect();
}

Json read_order(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw kr::Error("Can't read " + file + ".");
  std::stringstream text;
  text << in.rdbuf();
  auto j = kr::json::parse(text.str());
  if (!j || !j->is_object()) throw kr::Error(file + " isn't a store order (a JSON object).");
  return *j;
}

void print(const Json& j) { std::cout << kr::json::dumps(j) << "\n"; }
Json row_json(const std::optional<kr::db::Row>& r) { return r ? r->to_value().to_json() : Json(); }
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

// The store rows of the current store's orders `ids` with the columns the
// pushes and the tracking pull write.
Json push_rows(kr::db::Connection& c, const std::vector<std::string>& ids) {
  Json out = Json::array();
  for (const auto& id : ids)
    for (const auto& r : c.execute("SELECT woo_id, order_id, woo_status, shipped_pushed_at, note_pushed_at, "
                                   "tracking_sent, cancel_pushed_at, push_error, track_pending, track_tries, "
                                   "tracking_pulled_at, attention FROM woo_orders WHERE order_id = ? AND store_id = ?",
                                   {Value(id), Value(st::_sid(c))})
                             .fetchall())
      out.push_back(r.to_value().to_json());
  return out;
}

Json tried(const woo::TryResult& r) {
  return {{"state", r.state == woo::TryResult::State::Imported ? "imported" : "waiting"},
          {"order_id", opt(r.order_id)},
          {"note", r.note}};
}

// The intake's verbs that write: each leaves its work to this caller, which
// commits it, or rolls it back when an error passes through.
int intake(kr::db::Connection& c, const Args& a) {
  const std::string& verb = a.bare[0];
  if (verb == "bring-in" && a.bare.size() == 3) {
    const auto r = woo::bring_in(c, read_order(a.bare[2]), a.history);
    c.commit();
    print({{"order_id", r.order_id}, {"note", r.note}});
    return 0;
  }
  if (verb == "try" && a.bare.size() == 3) {
    const auto r = woo::try_order(c, read_order(a.bare[2]), a.history);
    c.commit();
    print(tried(r));
    return 0;
  }
  if (verb == "retry" && a.bare.size() == 3) {
    const auto r = woo::retry(c, whole(a.bare[2], "WOO_ID"));
    c.commit();
    print(r ? tried(*r) : Json());
    return 0;
  }
  if (verb == "refund-days" && a.bare.size() == 3) {
    print(Json(woo::_refund_days(c, {{"id", whole(a.bare[2], "WOO_ID")}})));
    return 0;
  }
  if (verb == "tax-on-products" && a.bare.size() == 4) {
    auto tax = kr::num::parse_number(a.bare[3]);
    const auto r = woo::tax_on_products(c, a.bare[2], tax ? Value(*tax) : Value(a.bare[3]));
    print(r ? Json(*r) : Json());
    return 0;
  }
  if (verb == "convert" && a.bare.size() >= 3) {
    woo::ItemSkus items;
    for (size_t i = 2; i < a.bare.size(); ++i) {
      const auto eq = a.bare[i].find('=');
      if (eq == std::string::npos) throw kr::Error("Store items are written KEY=SKU, not " + a.bare[i]);
      items.emplace_back(a.bare[i].substr(0, eq), a.bare[i].substr(eq + 1));
    }
    const int64_t n = woo::convert_past_many(c, items);
    c.commit();
    print(n);
    return 0;
  }
  if (verb == "product-as-kit" && a.bare.size() == 3) {
    std::optional<int64_t> kit;
    if (auto k = a.options.find("kit"); k != a.options.end()) kit = whole(k->second, "--kit");
    const auto r = woo::product_as_kit(c, a.bare[2], kit);
    c.commit();
    print(r ? Json(*r) : Json());
    return 0;
  }
  if (verb == "fix-kit-prices" && a.bare.size() == 2) {
    print(woo::fix_kit_prices(c));
    return 0;
  }
  if (verb == "fix-store-refunds" && a.bare.size() == 2) {
    print(woo::fix_store_refunds(c));
    return 0;
  }
  return 2;
}

int run(const std::vector<std::string>& all) {
  const Args a = parse(all);
  if (a.bare.empty()) return 2;
  const std::string& verb = a.bare[0];
  if (verb == "testing") {
    Json out = Json::array();
    for (size_t i = 1; i < a.bare.size(); ++i) out.push_back(st::looks_like_testing(a.bare[i]));
    print(out);
    return 0;
  }
  if (verb == "find-tracking" && a.bare.size() == 2) {
    const auto got = woo::_find_tracking(a.bare[1]);
    if (!got) {
      print(Json());
      return 0;
    }
    std::optional<std::string> day;
    if (auto d = a.options.find("date"); d != a.options.end()) day = woo::note_day(d->second);
    print({{"number", got->number}, {"carrier", opt(got->carrier)}, {"day", opt(day)}});
    return 0;
  }
  if (a.bare.size() < 2) return 2;
  auto conn = open(a.bare[1]);
  auto in = st::using_store(a.options.contains("store") ? whole(a.options.at("store"), "--store") : 0);
  auto& c = *conn;
  const auto day = kr::dev::pin_today(all);
  for (const char* v : {"bring-in", "try", "retry", "refund-days", "tax-on-products", "convert", "product-as-kit",
                        "fix-kit-prices", "fix-store-refunds"})
    if (verb == v) {
      try {
        return intake(c, a);
      } catch (...) {
        c.rollback();
        throw;
      }
    }

  if (verb == "match" && a.bare.size() == 3) {
    const Json w = read_order(a.bare[2]);
    const auto problems = woo::problems(c, w);
    const Json picks = woo::order_matches(c, woo::field(w, "id"));
    Json out = Json::array();
    size_t next = 0;
    if (const Json& lines = woo::field(w, "line_items"); lines.is_array())
      for (const auto& line : lines) {
        const auto item = st::item_of(line);
        Json entry = {{"key", woo::line_key(c, item)}};
        if (auto sku = woo::match_sku(c, item, true, picks)) {
          entry["sku"] = *sku;
        } else if (next < problems.size()) {
          entry["name"] = std::get<1>(problems[next]);
          entry["problem"] = std::get<2>(problems[next++]);
        }
        out.push_back(entry);
      }
    if (out.empty()) out.push_back({{"key", ""}, {"name", ""}, {"problem", std::get<2>(problems.at(0))}});
    c.commit();
    print(out);
    return 0;
  }
  if (verb == "fix-testing" && a.bare.size() == 2) {
    print(Json(woo::fix_testing_products(c)));
    return 0;
  }
  if (verb == "customer" && a.bare.size() == 3) {
    const Json w = read_order(a.bare[2]);
    Json details = Json::array();
    auto before = woo::watch_store_details([&](const woo::DetailsHandOver& h) {
      details.push_back({{"customer_id", h.customer_id},
                         {"details", Value(h.details).to_json()},
                         {"source", h.source},
                         {"when", opt(h.when)},
                         {"note_only", h.note_only}});
    });
    const auto r = woo::_customer(c, w, a.history);
    woo::watch_store_details(before);
    Json out = {{"customer_id", opt(r.id)}, {"problem", opt(r.problem)}, {"made_new", r.made_new}};
    out["customer"] =
        r.id ? row_json(c.execute("SELECT * FROM customers WHERE customer_id = ?", {Value(*r.id)}).fetchone()) : Json();
    const auto account = woo::_account_id(w);
    out["link"] = account ? row_json(c.execute("SELECT * FROM woo_customer_map WHERE store_id = ? AND "
                                               "woo_customer_id = ?",
                                               {Value(st::_sid(c)), Value(*account)})
                                         .fetchone())
                          : Json();
    out["details"] = details;
    c.commit();
    print(out);
    return 0;
  }
  if (verb == "payment" && a.bare.size() == 3) {
    const Json w = read_order(a.bare[2]);
    Json money = Json::object();
    for (const char* f : {"total", "discount_total", "shipping_total", "total_tax"})
      money[f] = woo::_money(woo::field(w, f));
    money["refunded"] = woo::_store_refunded(w);
    print({{"payment_method", woo::payment_method(w)},
           {"address", Value(woo::_addr(w)).to_json()},
           {"contacts", Value(woo::store_contacts(w)).to_json()},
           {"money", money}});
    return 0;
  }
  if (verb == "allocate" && a.bare.size() == 4) {
    auto qty = kr::num::parse_number(a.bare[3]);
    if (!qty) throw kr::Error("QTY is a number of vials, not " + a.bare[3]);
    std::optional<int64_t> scope;
    if (auto s = a.options.find("scope"); s != a.options.end())
      scope = s->second == "forms" ? woo::forms_scope(c) : std::optional<int64_t>(whole(s->second, "--scope"));
    std::optional<std::string> first;
    if (auto f = a.options.find("first"); f != a.options.end()) first = f->second;
    Json out = Json::array();
    for (const auto& [lot, vials] : woo::_allocate(c, a.bare[2], *qty, first, scope))
      out.push_back(Json::array({opt(lot), vials}));
    print({{"forms_scope", woo::forms_scope(c) ? Json(*woo::forms_scope(c)) : Json()}, {"allocation", out}});
    return 0;
  }
  if (verb == "keep" && a.bare.size() >= 3) {
    const Json w = read_order(a.bare[2]);
    kr::Map fields;
    for (size_t i = 3; i < a.bare.size(); ++i) {
      const auto eq = a.bare[i].find('=');
      if (eq == std::string::npos) throw kr::Error("Fields are written column=value, not " + a.bare[i]);
      const std::string value = a.bare[i].substr(eq + 1);
      auto j = kr::json::parse(value);
      fields.set(a.bare[i].substr(0, eq), j && !j->is_structured() ? Value::from_json(*j) : Value(value));
    }
    woo::_keep(c, w, fields);
    c.commit();
    print(row_json(woo::_row(c, woo::field(w, "id"))));
    return 0;
  }
  if (verb == "check" && a.bare.size() == 2) {
    std::optional<std::string> now;
    if (auto t = a.options.find("now"); t != a.options.end()) now = t->second;
    print(woo::sync(c, now).to_json());
    return 0;
  }
  if (verb == "check-all" && a.bare.size() == 2) {
    print(woo::sync_all(c).to_json());
    return 0;
  }
  if (verb == "retry-waiting" && a.bare.size() == 2) {
    Json out = Json::array();
    for (const auto& [woo_id, oid] : woo::retry_waiting(c)) out.push_back(Json::array({woo_id, oid}));
    print(out);
    return 0;
  }
  if (verb == "on-hold" && a.bare.size() == 2) {
    print(woo::on_hold(c));
    return 0;
  }
  if (verb == "repairs" && a.bare.size() == 2) {
    c.close();
    Json out = Json::object();
    try {
      for (const auto& [step, count] : woo::run_startup_repairs()) out[step] = count;
    } catch (const woo::RepairFailed& e) {
      out["skipped"] = std::string("WooCommerce repair skipped\n") + e.what();
    }
    print(out);
    return 0;
  }
  if (verb == "push-changes" && a.bare.size() == 2) {
    const auto told = woo::push_changes(c);
    woo::Ids all = told.shipped;
    all.insert(all.end(), told.refunds.begin(), told.refunds.end());
    all.insert(all.end(), told.cancelled.begin(), told.cancelled.end());
    print({{"shipped", told.shipped},
           {"refunds", told.refunds},
           {"cancelled", told.cancelled},
           {"rows", push_rows(c, all)}});
    return 0;
  }
  if (verb == "push-tracking" && a.bare.size() == 2) {
    const auto told = woo::push_tracking(c);
    print({{"told", told}, {"rows", push_rows(c, told)}});
    return 0;
  }
  if (verb == "pull-tracking" && a.bare.size() == 2) {
    std::vector<std::string> problems;
    const auto filled = woo::pull_tracking(c, {}, &problems);
    print({{"filled", filled}, {"problems", problems}, {"rows", push_rows(c, filled)}});
    return 0;
  }
  if (verb == "due" && a.bare.size() == 2) {
    std::optional<std::string> now;
    if (auto t = a.options.find("now"); t != a.options.end()) now = t->second;
    print(woo::due(c, now));
    return 0;
  }
  if (verb == "counts" && a.bare.size() == 2) {
    const auto n = woo::counts(c);
    print({{"waiting", n.waiting},
           {"flagged", n.flagged},
           {"push_errors", n.push_errors},
           {"store", n.store ? Json(*n.store) : Json()}});
    return 0;
  }
  if (verb == "row" && a.bare.size() == 3) {
    print(row_json(woo::_row(c, whole(a.bare[2], "WOO_ID"))));
    return 0;
  }
  if (verb == "news" && a.bare.size() == 3) {
    const Json w = read_order(a.bare[2]);
    const auto row = woo::_row(c, woo::field(w, "id"));
    if (!row) throw kr::Error("No record of store order " + woo::id_key(woo::field(w, "id")) + " is kept here.");
    const auto added = woo::_store_news(c, w, *row);
    c.commit();
    print({{"added", added}, {"attention", row_json(woo::_row(c, woo::field(w, "id")))["attention"]}});
    return 0;
  }
  return 2;
}

int woo_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("woo",
               "match DATA FILE [--store N]\nfix-testing DATA\ntesting NAME...\n"
               "customer DATA FILE [--history] [--store N]\npayment DATA FILE\n"
               "allocate DATA SKU QTY [--first LOT] [--scope N|forms] [--store N]\n"
               "keep DATA FILE [column=value ...] [--store N]\nrow DATA WOO_ID [--store N]\n"
               "news DATA FILE [--store N]\nbring-in DATA FILE [--history]\ntry DATA FILE [--history]\n"
               "retry DATA WOO_ID\nrefund-days DATA WOO_ID\ntax-on-products DATA ORDER TAX\n"
               "convert DATA KEY=SKU ...\nproduct-as-kit DATA SKU [--kit N]\nfix-kit-prices DATA\n"
               "fix-store-refunds DATA\ncheck DATA [--now T]\ncheck-all DATA\nretry-waiting DATA\non-hold DATA\n"
               "repairs DATA\npush-changes DATA\npush-tracking DATA\npull-tracking DATA\ndue DATA [--now T]\n"
               "counts DATA (each with [--store N] [--today DAY])\nfind-tracking TEXT [--date D]",
               woo_cmd, "match", "fix-testing", "testing", "customer", "payment", "allocate", "keep", "row", "news",
               "bring-in", "try", "retry", "refund-days", "tax-on-products", "convert", "product-as-kit",
               "fix-kit-prices", "fix-store-refunds", "check", "check-all", "retry-waiting", "on-hold", "repairs",
               "push-changes", "push-tracking", "pull-tracking", "due", "counts", "find-tracking");

}  // namespace

}  // namespace woo_verbs
