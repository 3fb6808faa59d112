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
//
// Adding, taking off and bringing back stores, and a store's tab saved; each
// commits only what succeeds, and a refusal prints its text with exit status 1:
//   stores add-store DATA_DIR [NAME]           the new store's number (within the limit)
//   stores let-go DATA_DIR --store N           Disconnect: the freed sales people
//   stores new-store DATA_DIR --store N        a different store in N's place: its number, the freed names
//   stores bring-back DATA_DIR OLD EMPTY       OLD back in place of the empty store: the moved names
//   stores leave-problem DATA_DIR N            why store N can't go, or null
//   stores store-at DATA_DIR URL --store N     another store at the address, or null
//   stores save-settings DATA_DIR --store N K=V...
//        "saved" and {"notes": [...], "made": [...]}, or the problem (rolled back)
//   stores save-brand DATA_DIR --store N [--logo FILE] K=V...
//        the details checked first; only then the logo stored and recorded, the details saved
//   stores brand-store DATA_DIR ORDER_ID...    the store whose details go on these orders' documents
//   stores with-brand DATA_DIR --store N       the company and logo settings with the store's laid over
#include "stores/stores.h"

#include <cstdlib>
#include <iostream>

#include "core/json.h"
#include "core/num.h"
#include "db/db.h"
#include "dev.h"
#include "files/logos.h"
#include "fixtures.h"
#include "paths/paths.h"
#include "stores/brand.h"
#include "stores/catalog_links.h"
#include "stores/current.h"
#include "stores/lifecycle.h"
#include "stores/save.h"
#include "stores/settings.h"

namespace stores_verbs {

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

Value names_value(const std::vector<std::string>& names) {
  kr::List out;
  for (const auto& n : names) out.push_back(Value(n));
  return Value(std::move(out));
}

// The K=V arguments from `from` on, as a submitted form.
kr::Map form_of(const std::vector<std::string>& a, size_t from) {
  kr::Map form;
  for (size_t i = from; i < a.size(); ++i) {
    const size_t eq = a[i].find('=');
    if (eq == std::string::npos) throw kr::Error("a field is NAME=VALUE, not " + a[i]);
    form.set(a[i].substr(0, eq), Value(a[i].substr(eq + 1)));
  }
  return form;
}

int64_t store_option(const std::vector<std::string>& all) {
  const auto id = whole_option(all, "store");
  if (!id) throw kr::Error("--store N names the store");
  return *id;
}

// A refusal: its text printed, nothing kept.
int refused(kr::db::Connection& conn, const std::string& why) {
  conn.rollback();
  std::cout << why << "\n";
  return 1;
}

// The verbs that change the store list or save a store's tab.
std::optional<int> run_changes(const std::vector<std::string>& all, const std::vector<std::string>& a,
                               kr::db::Connection& conn) {
  const std::string& verb = a[0];
  if (verb == "add-store" && a.size() <= 3) {
    const auto added = st::add_store_checked(conn, a.size() == 3 ? std::optional<std::string>(a[2]) : std::nullopt);
    if (!added.id) return refused(conn, *added.problem);
    conn.commit();
    print(Value(*added.id));
    return 0;
  }
  if ((verb == "let-go" || verb == "new-store") && a.size() == 2) {
    auto in = st::using_store(store_option(all));
    Value out;
    if (verb == "let-go") {
      out = names_value(st::let_go(conn));
    } else {
      const auto [sid, moved] = st::new_store(conn);
      out = Value(kr::Map{{"id", Value(sid)}, {"moved", names_value(moved)}});
    }
    conn.commit();
    print(out);
    return 0;
  }
  if (verb == "bring-back" && a.size() == 4) {
    const auto old = kr::num::parse_int(a[2]), empty = kr::num::parse_int(a[3]);
    if (!old || !empty) throw kr::Error("stores are named by their numbers");
    if (!st::can_bring_back(conn, *empty))
      return refused(conn,
                     "Only a new, empty store makes way for a store coming back, and store " + a[3] + " isn't one.");
    const Value moved = names_value(st::bring_back(conn, *old, *empty));
    conn.commit();
    print(moved);
    return 0;
  }
  if (verb == "leave-problem" && a.size() == 3) {
    const auto sid = kr::num::parse_int(a[2]);
    if (!sid) throw kr::Error("a store is named by its number, not " + a[2]);
    print(opt_text(st::leave_problem(conn, *sid)));
    return 0;
  }
  if (verb == "store-at" && a.size() == 3) {
    auto in = st::using_store(store_option(all));
    const auto found = st::store_at(conn, a[2]);
    print(found ? Value(kr::Map{{"id", Value(found->id)}, {"active", Value(found->active)}}) : Value());
    return 0;
  }
  if (verb == "save-settings" && a.size() >= 2) {
    auto in = st::using_store(store_option(all));
    std::vector<std::string> notes;
    std::vector<int64_t> made;
    if (auto problem = st::save_settings(conn, form_of(a, 2), true, &notes, &made)) return refused(conn, *problem);
    conn.commit();
    kr::List ids;
    for (int64_t id : made) ids.push_back(Value(id));
    std::cout << "saved\n";
    print(Value(kr::Map{{"notes", names_value(notes)}, {"made", Value(std::move(ids))}}));
    return 0;
  }
  if (verb == "save-brand" && a.size() >= 2) {
    const int64_t sid = store_option(all);
    auto in = st::using_store(sid);
    const kr::Map form = form_of(a, 2);
    // The details first: a refused save never touches the working logo.
    if (auto problem = st::brand_problem(conn, form)) return refused(conn, *problem);
    if (auto file = kr::dev::option(all, "--logo")) {
      try {
        const kr::files::fs::path path(*file);
        const auto logo =
            kr::files::save_logo(kr::files::on_disk(path, path.filename().string()), "storelogo" + std::to_string(sid));
        st::set_brand_logo(conn, st::BrandLogo{logo.stored_name, logo.mime});
      } catch (const kr::files::UploadError& e) {
        return refused(conn, e.what());
      }
    }
    if (auto problem = st::save_brand(conn, form)) return refused(conn, *problem);
    conn.commit();
    print(Value(st::store_brand(conn, sid)));
    return 0;
  }
  if (verb == "brand-store" && a.size() >= 2) {
    std::vector<Value> ids(a.begin() + 2, a.end());
    const auto sid = st::brand_store(conn, ids);
    print(sid ? Value(*sid) : Value());
    return 0;
  }
  if (verb == "with-brand" && a.size() == 2) {
    kr::Map meta;
    for (const char* k : {"company_name", "company_address", "company_email", "company_phone", "company_website",
                          "logo_file", "logo_mime", "logo_ver"})
      meta.set(k, kr::db::get_meta(conn, k));
    print(Value(st::with_brand(conn, meta, store_option(all))));
    return 0;
  }
  return std::nullopt;
}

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
  if (auto done = run_changes(all, a, *conn)) return *done;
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
               "clean-url TEXT\nurl-ok URL\nsame-store A B\ndrop-price-list DATA_DIR N\npause-price-list DATA_DIR N\n"
               "add-store DATA_DIR [NAME]\nlet-go DATA_DIR --store N\nnew-store DATA_DIR --store N\n"
               "bring-back DATA_DIR OLD EMPTY\nleave-problem DATA_DIR N\nstore-at DATA_DIR URL --store N\n"
               "save-settings DATA_DIR --store N K=V...\nsave-brand DATA_DIR --store N [--logo FILE] K=V...\n"
               "brand-store DATA_DIR ORDER_ID...\nwith-brand DATA_DIR --store N",
               stores_cmd, "list", "choices", "lot-choices", "order-stores", "pick", "settings", "rename", "clean-url",
               "url-ok", "same-store", "drop-price-list", "pause-price-list", "add-store", "let-go", "new-store",
               "bring-back", "leave-problem", "store-at", "save-settings", "save-brand", "brand-store", "with-brand");

}  // namespace

}  // namespace stores_verbs
