// kestrum-dev stores: the store list, a store's settings and the address
// rules on a data folder, each answer printed as JSON.
//
//   stores list DATA_DIR                       the store summaries
//   stores choices DATA_DIR                    the stores orders are told apart by
//   stores lot-choices DATA_DIR [--keep N]     the stores a lot may be sold under
//   stores order-stores DATA_DIR               the store tag of each order
//   stores pick DATA_DIR VALUE ORDER_ID...     whether the Store filter keeps each order
//   stores settings DATA_DIR [--store N]       the settings view (never the secret)
//   stores rename DATA_DIR --store N NAME      renames a store (commits)
//   stores clean-url TEXT                      the address as it would be stored
//   stores url-ok URL                          whether the address may be called
//   stores same-store A B                      whether two addresses are one store
//   stores drop-price-list DATA_DIR N          a price list deleted (commits)
//   stores pause-price-list DATA_DIR N         a price list switched off or on (commits)
#include "stores/stores.h"

#include <cstdlib>
#include <iostream>

#include "core/json.h"
#include "core/num.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "paths/paths.h"
#include "stores/catalog_links.h"
#include "stores/current.h"
#include "stores/settings.h"

namespace {

using kr::Value;
namespace st = kr::stores;

std::unique_ptr<kr::db::Connection> open(const std::string& dir) {
  ::setenv("KR_DATA_DIR", dir.c_str(), 1);
  kr::paths::load();
  return kr::db::connect();
}

void print(const Value& v) { std::cout << kr::json::dumps(v) << "\n"; }

Value choices_value(const std::vector<std::pair<int64_t, std::string>>& choices) {
  kr::List out;
  for (const auto& [id, name] : choices) out.push_back(Value(kr::List{Value(id), Value(name)}));
  return Value(std::move(out));
}

std::optional<int64_t> whole_option(const std::vector<std::string>& a, const std::string& name) {
  auto text = kr::dev::option(a, "--" + name);
  if (!text) return std::nullopt;
  auto n = kr::num::parse_int(*text);
  if (!n) throw kr::Error("--" + name + " takes a whole number, not " + *text);
  return n;
}

// The arguments without the options and their values.
std::vector<std::string> bare_args(const std::vector<std::string>& a) {
  std::vector<std::string> out;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].starts_with("--")) {
      ++i;
      continue;
    }
    out.push_back(a[i]);
  }
  return out;
}

Value opt_text(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }

int run(const std::vector<std::string>& all) {
  const std::vector<std::string> a = bare_args(all);
  if (a.empty()) return 2;
  const std::string& verb = a[0];
  if (verb == "clean-url" && a.size() == 2) {
    print(Value(st::clean_url(a[1])));
    return 0;
  }
  if (verb == "url-ok" && a.size() == 2) {
    print(Value(st::_url_ok(a[1])));
    return 0;
  }
  if (verb == "same-store" && a.size() == 3) {
    print(Value(st::same_store(a[1], a[2])));
    return 0;
  }
  if (a.size() < 2) return 2;
  auto conn = open(a[1]);
  if (verb == "list" && a.size() == 2) {
    kr::List out;
    for (const auto& s : st::stores(*conn))
      out.push_back(Value(kr::Map{{"id", Value(s.id)},
                                  {"name", Value(s.name)},
                                  {"active", Value(s.active)},
                                  {"url", Value(s.url)},
                                  {"last_check", opt_text(s.last_check)},
                                  {"last_secs", s.last_secs ? Value(*s.last_secs) : Value()},
                                  {"last_error", opt_text(s.last_error)}}));
    print(Value(std::move(out)));
    return 0;
  }
  if (verb == "choices" && a.size() == 2) {
    print(choices_value(st::store_choices(*conn)));
    return 0;
  }
  if (verb == "lot-choices" && a.size() == 2) {
    print(choices_value(st::lot_store_choices(*conn, whole_option(all, "keep"))));
    return 0;
  }
  if (verb == "order-stores" && a.size() == 2) {
    print(Value(st::order_stores(*conn)));
    return 0;
  }
  if (verb == "pick" && a.size() >= 3) {
    auto test = st::store_pick(*conn, a[2]);
    if (!test) {
      print(Value());  // no filter: every order kept
      return 0;
    }
    kr::Map out;
    for (size_t i = 3; i < a.size(); ++i) out.set(a[i], Value((*test)(a[i])));
    print(Value(std::move(out)));
    return 0;
  }
  if (verb == "settings" && a.size() == 2) {
    auto in = st::using_store(whole_option(all, "store").value_or(0));
    print(Value(st::settings(*conn)));
    return 0;
  }
  if (verb == "rename" && a.size() == 3) {
    const auto id = whole_option(all, "store");
    if (!id) return 2;
    auto in = st::using_store(*id);
    const std::string kept = st::rename_store(*conn, a[2]);
    conn->commit();
    print(Value(kept));
    return 0;
  }
  if ((verb == "drop-price-list" || verb == "pause-price-list") && a.size() == 3) {
    const auto id = kr::num::parse_int(a[2]);
    if (!id) throw kr::Error("a price list is named by its number, not " + a[2]);
    const auto names = verb == "drop-price-list" ? st::drop_price_list(*conn, *id) : st::pause_price_list(*conn, *id);
    conn->commit();
    kr::List out;
    for (const auto& n : names) out.push_back(Value(n));
    print(Value(std::move(out)));
    return 0;
  }
  return 2;
}

int stores_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("stores",
               "list DATA_DIR\nchoices DATA_DIR\nlot-choices DATA_DIR [--keep N]\norder-stores DATA_DIR\n"
               "pick DATA_DIR VALUE ORDER_ID...\nsettings DATA_DIR [--store N]\nrename DATA_DIR --store N NAME\n"
               "clean-url TEXT\nurl-ok URL\nsame-store A B\ndrop-price-list DATA_DIR N\npause-price-list DATA_DIR N",
               stores_cmd, "list", "choices", "lot-choices", "order-stores", "pick", "settings", "rename", "clean-url",
               "url-ok", "same-store", "drop-price-list", "pause-price-list");

}  // namespace
