// kestrum-dev ezforms: EZFormz's data readers from the command line, each
// answer printed as JSON (or the exact refusal, with a non-zero status).
//
//   ezforms read FILE [--tz ZONE]      an export's forms (--tz: this computer's zone); its refusal exits 1
//   ezforms sub ORDER.json [--tz ZONE] [--catalog ROWS.json] [--known-only]
//   ezforms catalog EXPORT.json FORM_ID
//   ezforms catalog-api PRODUCTS.json FORM_ID
//   ezforms day VALUE [--tz ZONE]      VALUE read as JSON: 5 and "5" differ
//   ezforms status TEXT                state, known, note
//   ezforms kind TITLE
//   ezforms ticks ORDER.json
//   ezforms remember-kind DB FORM_ID TITLE KIND   (committed)
#include "exchange/ezforms/ezforms.h"

#include <date/tz.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/json.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"

namespace ezforms_verbs {

namespace {

using Json = nlohmann::ordered_json;
namespace ez = kr::ezforms;

void print(const Json& j) { std::cout << kr::json::dumps(j, {.ensure_ascii = false}) << "\n"; }

// A file's JSON; a file that can't be read or isn't JSON ends the verb.
kr::Value json_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw kr::Error("That file couldn't be read: " + path);
  std::ostringstream all;
  all << in.rdbuf();
  auto v = ez::read_json(all.str());
  if (!v) throw kr::Error("That file isn't JSON: " + path);
  return *v;
}

// The zone of --tz: nullptr (this computer's zone) when absent or unknown.
const date::time_zone* zone_of(const std::vector<std::string>& a) {
  auto name = kr::dev::option(a, "--tz");
  return name ? ez::_zone(*name) : nullptr;
}

Json rows_json(const std::vector<kr::forms::CatalogRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(ez::json_of(r));
  return out;
}

std::vector<kr::forms::CatalogRow> rows_from(const kr::Value& list) {
  std::vector<kr::forms::CatalogRow> out;
  if (!list.is_list()) return out;
  for (const kr::Value& v : list.as_list()) {
    kr::forms::CatalogRow r;
    r.key = v.get("key").text_or_empty();
    r.option_id = v.get("option_id").text_or_empty();
    r.name = v.get("name").text_or_empty();
    out.push_back(std::move(r));
  }
  return out;
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string& verb = a[0];
  if (verb == "read") {
    // --tz stands for this computer's zone: what days follow when the file
    // names none of its own.
    if (auto name = kr::dev::option(a, "--tz")) {
      if (!ez::_zone(*name)) throw kr::Error("Unknown time zone: " + *name);
      setenv("TZ", name->c_str(), 1);
      tzset();
    }
    try {
      Json out = Json::array();
      for (const auto& f : ez::read_export(a[1])) out.push_back(ez::json_of(f));
      print(out);
      return 0;
    } catch (const kr::forms::ExportError& e) {
      std::cout << e.what() << "\n";
      return 1;
    } catch (const std::exception& e) {
      std::cout << e.what() << "\n";
      return 3;
    }
  }
  if (verb == "sub") {
    const auto catalog = kr::dev::option(a, "--catalog");
    const auto rows = catalog ? rows_from(json_file(*catalog)) : std::vector<kr::forms::CatalogRow>{};
    print(ez::json_of(ez::sub(json_file(a[1]), zone_of(a), rows, kr::dev::flag(a, "--known-only"))));
    return 0;
  }
  if ((verb == "catalog" || verb == "catalog-api") && a.size() == 3) {
    const kr::Value data = json_file(a[1]);
    print(rows_json(verb == "catalog" ? ez::catalog_rows(data, kr::Value(a[2]))
                                      : ez::catalog_from_api(kr::Value(a[2]), data)));
    return 0;
  }
  if (verb == "day") {
    auto v = ez::read_json(a[1]);
    if (!v) throw kr::Error("That value isn't JSON: " + a[1]);
    const date::time_zone* tz = zone_of(a);
    print(Json{{"zone", tz ? Json(std::string(tz->name())) : Json()}, {"day", ez::date_of(*v, tz)}});
    return 0;
  }
  if (verb == "status" && a.size() == 2) {
    const kr::Value s(a[1]);
    print(Json{{"state", ez::state(s)}, {"known", ez::known_status(s)}, {"note", ez::_status_note(s)}});
    return 0;
  }
  if (verb == "kind" && a.size() == 2) return print(Json{{"kind", ez::guess_kind(kr::Value(a[1]))}}), 0;
  if (verb == "ticks" && a.size() == 2) {
    Json out = Json::array();
    for (const auto& t : ez::ticked_in_order(json_file(a[1])))
      out.push_back(Json{{"text", t.text}, {"version", t.version}});
    print(out);
    return 0;
  }
  if (verb == "remember-kind" && a.size() == 5) {
    auto conn = kr::db::connect(kr::dev::db_file(a[1]));
    const bool stored = ez::remember_kind(*conn, a[2], a[3], a[4]);
    conn->commit();
    print(Json{{"stored", stored}});
    return 0;
  }
  return 2;
}

}  // namespace

KR_DEV_COMMAND(
    "ezforms",
    "read FILE [--tz ZONE]                 an EZForms export's forms, or its refusal (exit 1)\n"
    "sub ORDER.json [--tz ZONE] [--catalog ROWS.json] [--known-only]   an order as a submission\n"
    "catalog EXPORT.json FORM_ID           a form's catalogue rows from an export\n"
    "catalog-api PRODUCTS.json FORM_ID     the same from the API's products answer\n"
    "day VALUE [--tz ZONE]                 the day of a JSON value, and the zone used\n"
    "status TEXT                           a status's state, whether known, and its note\n"
    "kind TITLE                            the kind a form title suggests\n"
    "ticks ORDER.json                      the questions an order ticked\n"
    "remember-kind DB FORM_ID TITLE KIND   stores a form's kind (committed)",
    [](const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }, "read", "sub", "catalog",
    "catalog-api", "day", "status", "kind", "ticks", "remember-kind");

}  // namespace ezforms_verbs
