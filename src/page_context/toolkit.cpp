// The page toolkit's part that needs the request.
#include "page_context/toolkit.h"

#include <algorithm>

#include "access/access.h"
#include "calc/customers/ruo.h"
#include "core/text.h"
#include "page_context/context.h"
#include "web/app.h"

namespace kr::page_context {

std::optional<std::string> _who(const access::Viewer& viewer) {
  const access::User* u = viewer.person;
  if (!u || u->name.empty()) return std::nullopt;
  return u->name;
}

// The implicit test comes before the name, so the implicit owner gives none even when that user
// has a name.
std::optional<std::string> _who_name(const access::Viewer& viewer) {
  const access::User* u = viewer.person;
  if (!u || u->implicit) return std::nullopt;
  if (!u->name.empty()) return u->name;
  return u->username;
}

std::optional<std::string> _all_rows_link(const web::Request* r, size_t count) {
  if (count <= static_cast<size_t>(site::LIST_LIMIT)) return std::nullopt;
  if (!r) return std::nullopt;
  if (!r->args.value("all").empty()) return std::nullopt;
  Map values;
  // Route values go in first, and the query loop skips keys already set, so a query value can't
  // replace part of the address. "page" is dropped because all=1 asks for the whole list.
  for (const auto& [k, v] : r->view_args) values.set(k, Value(v));
  for (const auto& [k, v] : r->args.items())
    if (!values.contains(k) && k != "page") values.set(k, Value(v));
  values.set("all", "1");
  return r->app().url_for(r->endpoint, std::move(values));
}

std::optional<std::string> _page_link(const web::Request* r, int64_t page) {
  if (!r) return std::nullopt;
  Map values;
  for (const auto& [k, v] : r->view_args) values.set(k, Value(v));
  for (const auto& [k, v] : r->args.items())
    if (!values.contains(k) && k != "page") values.set(k, Value(v));
  // The old "page" was left out of the copy above, so a link to page 1 carries none at all.
  if (page > 1) values.set("page", Value(std::to_string(page)));
  return r->app().url_for(r->endpoint, std::move(values));
}

int64_t _list_page(const web::Request* r) {
  if (!r) return 1;
  const std::string typed = text::strip(r->args.value("page"));
  // At most nine digits reach stoll, which keeps the number within its range; "1234567890" gives
  // page 1. "0" passes this test and is raised to 1 below, while "007" gives 7.
  if (typed.empty() || typed.size() > 9 || !text::is_ascii_digits(typed)) return 1;
  return std::max<int64_t>(1, std::stoll(typed));
}

bool _can_open(const access::Viewer& viewer, const web::Request* r, std::string_view url) {
  const access::User* u = viewer.person;
  if (!u || u->is_full()) return true;
  if (!r) return true;
  // Without a "?" find gives npos, and substr then keeps the whole address.
  std::string_view path = url.substr(0, url.find('?'));
  web::RouteMatch m;
  try {
    m = r->app().router().match(path, "GET");
  } catch (const std::exception&) {
    // An address the router can't match counts as one that isn't an in-app page, so its link stays
    // visible.
    return true;
  }
  if (m.result != web::RouteMatch::Result::Found) return true;
  return access::allowed(*u, m.endpoint, "GET");
}

Value _features_value(web::Request* r, db::Connection& conn) {
  if (!r) return Value(calc::features(conn));
  // The switches are read once per request.
  Value cached = r->g.get("_features");
  // On the first call nothing is stored under "_features", so the value isn't a map and the
  // switches are read from conn. Later calls in the same request get the stored map and leave conn
  // alone.
  if (!cached.is_map()) {
    cached = Value(calc::features(conn));
    r->g.set("_features", cached);
  }
  return cached;
}

const site::Labels& SECTION_FEATURE() {
  static const site::Labels table{
      {"price_lists", "wholesale"},
      {"affiliates", "codes"},
      {"state_tax_rates", "reports"},
  };
  return table;
}

bool _section_on(web::Request* req, std::string_view key) {
  const std::string* feature = site::lookup(SECTION_FEATURE(), key);
  // A key missing from SECTION_FEATURE has no switch, so its section is drawn without asking for a
  // feature.
  return !feature || _feature(req, *feature);
}

}  // namespace kr::page_context
