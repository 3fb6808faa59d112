/*
 * Carries what the forms listing tells into two places: the rows of ezformz_forms and the
 * account's stored record. test runs the whole path: it lists the forms, has remember_forms write
 * the rows, then saves the business name, time zone and page size. Which forms are left out is
 * decided by the settings, read through _forms_off; the watched column is a copy that mark_watched
 * brings level, so it has to run after that choice changes.
 */
#include "ezformz/forms.h"

#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "core/value.h"
#include "exchange/ezforms/kinds.h"
#include "exchange/ezforms/zone.h"

namespace kr::ezformz {

namespace {

// A member as text: "" when missing, null or empty.
std::string text_member(const Json& m, const char* name) {
  if (!m.is_object()) return "";
  auto it = m.find(name);
  if (it == m.end() || it->is_null()) return "";
  // A value that isn't text is written out as text, so a numeric id 12 reads as "12".
  return it->is_string() ? it->get<std::string>() : Value::from_json(*it).str();
}

bool given(const Json& m, const char* name) {
  if (!m.is_object()) return false;
  auto it = m.find(name);
  return it != m.end() && json::truthy(*it);
}

// The title a form is shown by: its title, else its slug, else "".
std::string listed_title(const Json& form) {
  if (given(form, "title")) return text::strip(text_member(form, "title"));
  if (given(form, "slug")) return text::strip(text_member(form, "slug"));
  return "";
}

}  // namespace

std::string _business(const Json& top) {
  for (const char* holder : {"user", "account"}) {
    if (!top.is_object()) break;
    auto it = top.find(holder);
    if (it == top.end() || !it->is_object()) continue;
    const std::string name = text::strip(text_member(*it, "business_name"));
    if (!name.empty()) return name;
  }
  // Also reached when `top` isn't an object, where text_member gives "".
  return text::strip(text_member(top, "business_name"));
}

void _note_zone(Record& s, const Json& top) {
  Json user = Json::object();
  if (top.is_object()) {
    auto it = top.find("user");
    if (it != top.end() && it->is_object()) user = *it;
  }
  const std::string zone = text::strip(text_member(user, "timezone"));
  // A missing or blank zone leaves the stored one as it was.
  if (!zone.empty()) s["timezone"] = zone;
}

const date::time_zone* _tz(db::Connection& conn) { return ezforms::_zone(text_member(_meta(conn), "timezone")); }

void remember_forms(db::Connection& conn, const Json& forms) {
  if (!forms.is_array()) return;
  for (const auto& item : forms) {
    if (!item.is_object()) continue;
    auto id_at = item.find("id");
    // An id of null, 0 or "" is passed over here; one made of blanks alone is caught after the
    // strip below.
    if (id_at == item.end() || !json::truthy(*id_at)) continue;
    const std::string raw_id = text::strip(text_member(item, "id"));
    if (raw_id.empty()) continue;
    const std::string form_id = ezforms::bare_id(Json(raw_id));
    std::string title = listed_title(item);
    if (title.empty()) title = "untitled";
    auto own_title = item.find("title");
    // The kind is guessed from the form's own title, not from the slug or "untitled" shown in its
    // place, so a form without a title is guessed from "".
    const std::string guessed =
        ezforms::guess_kind(own_title != item.end() && own_title->is_string()  ? own_title->get<std::string>()
                            : own_title != item.end() && !own_title->is_null() ? Value::from_json(*own_title).str()
                                                                               : "");
    const std::string now = clock::now_iso();
    // A row already there is ignored by the insert, which keeps a kind or watched flag set since;
    // the update that follows then refreshes the title and seen_at of new and known forms alike.
    conn.execute("INSERT OR IGNORE INTO ezformz_forms (form_id, title, kind, watched, seen_at) VALUES (?, ?, ?, 1, ?)",
                 {Value(form_id), Value(title), Value(guessed), Value(now)});
    conn.execute("UPDATE ezformz_forms SET title = ?, seen_at = ? WHERE form_id = ?",
                 {Value(title), Value(clock::now_iso()), Value(form_id)});
  }
}

Json known_forms(db::Connection& conn) {
  const auto off = _forms_off(conn);
  Json out = Json::array();
  // A null title sorts by its id, the same text the entry is then shown by.
  for (const auto& row : conn.execute("SELECT form_id, title, kind FROM ezformz_forms "
                                      "ORDER BY lower(COALESCE(title, form_id)), form_id")
                             .fetchall()) {
    const std::string id = row[0].text_or_empty();
    const std::string title = row[1].text_or_empty();
    Json f = Json::object();
    f["form_id"] = id;
    f["title"] = title.empty() ? id : title;
    // A null kind stays null in the answer instead of becoming "", so callers can tell that none
    // is stored.
    f["kind"] = row[2].is_none() ? Json() : Json(row[2].str());
    f["watched"] = !off.count(id);
    out.push_back(std::move(f));
  }
  return out;
}

void mark_watched(db::Connection& conn) {
  const auto off = _forms_off(conn);
  std::vector<std::string> ids;
  for (const auto& row : conn.execute("SELECT form_id FROM ezformz_forms").fetchall())
    ids.push_back(row[0].text_or_empty());
  for (const auto& id : ids)
    conn.execute("UPDATE ezformz_forms SET watched = ? WHERE form_id = ?", {Value(off.count(id) ? 0 : 1), Value(id)});
}

std::string test(db::Connection& conn) {
  Record s = _meta(conn);
  Json top = Json::object();
  const Json forms = list_forms(s, &top);
  remember_forms(conn, forms);
  // Read again because the listing may take a while: saving `s` would overwrite what was stored in
  // the meantime. Of `s` only per_page is carried over, and an empty business name keeps the
  // account name already there.
  Record m = _meta(conn);
  const std::string name = _business(top);
  if (!name.empty()) m["account"] = name;
  _note_zone(m, top);
  if (s.contains("per_page")) m["per_page"] = s["per_page"];
  _save(conn, m);
  std::vector<std::string> titles;
  for (const auto& item : forms) {
    if (!item.is_object()) continue;
    titles.push_back(given(item, "title") || given(item, "slug") ? listed_title(item) : "untitled");
  }
  // At most five titles are shown while the count covers the whole list: seven forms give "7
  // form(s)" with five titles and ", …".
  std::vector<std::string> first(titles.begin(), titles.begin() + std::min<size_t>(titles.size(), 5));
  std::string shown = text::join(first, ", ");
  if (titles.size() > 5) shown += ", …";
  return "Connected to EZFormz: " + std::to_string(forms.size()) + " form(s) (" + (shown.empty() ? "none yet" : shown) +
         ")";
}

}  // namespace kr::ezformz
