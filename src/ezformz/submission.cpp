/*
 * Turns an EZFormz order into a form and submission, using what is remembered of its form, and
 * keeps two per-order records as JSON in the meta store. _forms_here fills a Forms from the
 * tables; _form_of looks the order's form up there, settles its kind and hands one order to
 * subs_from_api. A caller shaping many orders can call Here::read once and pass the result to each
 * _form_of. The meta records read as empty when they are missing or not of the expected JSON type.
 */
#include "ezformz/submission.h"

#include "core/json.h"
#include "core/value.h"
#include "db/db.h"
#include "exchange/ezforms/export.h"
#include "exchange/ezforms/ezforms.h"
#include "exchange/ezforms/kinds.h"
#include "exchange/ezforms/records.h"
#include "ezformz/forms.h"
#include "ezformz/kept_copy.h"

namespace kr::ezformz {

namespace {

// Keeps NULL apart from empty text: to_json gives null for the first and "" for the second.
std::optional<std::string> text_or_none(const Value& v) {
  if (v.is_none()) return std::nullopt;
  return v.str();
}

// The meta value parsed, none when it is absent, empty or not JSON.
std::optional<Json> meta_json(db::Connection& conn, const char* key) {
  const Value v = db::get_meta(conn, key);
  if (v.is_none() || v.str().empty()) return std::nullopt;
  return json::parse(v.str());
}

}  // namespace

// The pointer leads into list_, so it holds only until entry() adds another form, which may move
// the elements.
const FormInfo* Forms::find(std::string_view form_id) const {
  auto it = at_.find(form_id);
  return it == at_.end() ? nullptr : &list_[it->second].second;
}

// at_ stores positions rather than pointers because list_ moves its elements as it grows. The size
// taken before the append is the new entry's index. The returned reference is good until the next
// form is added.
FormInfo& Forms::entry(const std::string& form_id) {
  auto it = at_.find(form_id);
  if (it != at_.end()) return list_[it->second].second;
  at_.emplace(form_id, list_.size());
  list_.emplace_back(form_id, FormInfo{});
  return list_.back().second;
}

std::vector<forms::ExportForm> Forms::as_export_forms() const {
  std::vector<forms::ExportForm> out;
  for (const auto& [id, info] : list_) {
    forms::ExportForm f;
    f.form_id = "ez:" + id;
    f.title = info.title.value_or("");
    f.catalog = info.catalog;
    out.push_back(std::move(f));
  }
  return out;
}

Json Forms::to_json() const {
  Json out = Json::object();
  for (const auto& [id, info] : list_) {
    Json f = Json::object();
    f["title"] = info.title ? Json(*info.title) : Json();
    f["kind"] = info.kind ? Json(*info.kind) : Json();
    f["catalog"] = Json::array();
    for (const auto& r : info.catalog) f["catalog"].push_back(ezforms::json_of(r));
    out[id] = std::move(f);
  }
  return out;
}

Forms _forms_here(db::Connection& conn) {
  Forms out;
  // An option row whose form has no row here still gets an entry through entry(), so its options
  // are not lost.
  for (const auto& r : conn.execute("SELECT form_id, title, kind FROM ezformz_forms")) {
    FormInfo& f = out.entry(r[0].text_or_empty());
    f.title = text_or_none(r[1]);
    f.kind = text_or_none(r[2]);
  }
  for (const auto& r : conn.execute("SELECT option_id, product_id, form_id, label_seen, price_seen, stock_seen "
                                    "FROM ezformz_option_map ORDER BY rowid")) {
    FormInfo& f = out.entry(r[2].text_or_empty());
    forms::CatalogRow row;
    row.key = ezforms::option_key(r[0]);
    row.option_id = r[0].text_or_empty();
    row.product_id = r[1].text_or_empty();
    row.name = r[3].text_or_empty();
    // A price or stock that isn't a number is left as CatalogRow sets it up, not turned into one.
    if (r[4].is_number()) row.price = r[4].as_real();
    if (r[5].is_number()) row.stock = r[5].as_int();
    row.sort = static_cast<int64_t>(f.catalog.size());
    f.catalog.push_back(std::move(row));
  }
  return out;
}

Here Here::read(db::Connection& conn) { return Here{_tz(conn), ezforms::form_kinds(conn)}; }

std::pair<forms::ExportForm, forms::Submission> _form_of(db::Connection& conn, const Json& o, const Forms* forms,
                                                         const Here* here) {
  // Owns the database's part when the caller gave none; `here` then points into it, so it has to
  // live until the function ends.
  std::optional<Here> read;
  if (!here) here = &read.emplace(Here::read(conn));
  const Json none;
  const std::string bare = ezforms::bare_id(o.is_object() && o.contains("form_id") ? o["form_id"] : none);
  static const FormInfo empty;
  const FormInfo* info = forms ? forms->find(bare) : nullptr;
  if (!info) info = &empty;
  std::optional<std::string> kind;
  // An empty kind counts as none on both sides: a stored "" falls through to the entry's kind, and
  // if that is empty too, no kinds are passed on.
  if (auto it = here->kinds.find(bare); it != here->kinds.end() && it->second && !it->second->empty())
    kind = it->second;
  else if (info->kind && !info->kind->empty())
    kind = info->kind;

  const std::map<std::string, std::vector<forms::CatalogRow>> catalogs = {{bare, info->catalog}};
  std::map<std::string, std::string> titles, kinds;
  if (info->title) titles[bare] = *info->title;
  if (kind) kinds[bare] = *kind;
  std::vector<forms::ExportForm> got =
      ezforms::subs_from_api(Value::list({Value::from_json(o)}), catalogs, here->tz, &titles, kind ? &kinds : nullptr);
  // Only one order was handed in, so no form or no submission coming back is taken to mean that
  // the order had no id.
  if (got.empty() || got.front().subs.empty()) throw EzError("EZFormz sent an order without an id");
  forms::Submission sub = std::move(got.front().subs.front());
  // The submission has been moved from, so it is dropped here; the form goes back without any
  // submissions and the order travels beside it.
  got.front().subs.clear();
  return {std::move(got.front()), std::move(sub)};
}

Json _picks(db::Connection& conn) {
  auto j = meta_json(conn, _PICKS);
  if (!j || !j->is_object()) return Json::object();
  return std::move(*j);
}

// All orders share one meta value, so it is read whole, changed for one id and written whole.
// Picks of other orders pass through unchanged.
void _set_picks(db::Connection& conn, std::string_view ez_id, const Json& picks) {
  Json all = _picks(conn);
  const std::string id(ez_id);
  if (json::truthy(picks))
    all[id] = picks;
  else
    all.erase(id);
  db::set_meta(conn, _PICKS, all.empty() ? Value() : Value(json::dumps(all)));
}

std::set<std::string> lookalike_ok(db::Connection& conn) {
  std::set<std::string> out;
  auto j = meta_json(conn, _LOOKALIKE_OK);
  if (!j || !j->is_array()) return out;
  // id_text brings each entry to text, the form in which callers look an id up.
  for (const auto& m : *j) out.insert(id_text(m));
  return out;
}

}  // namespace kr::ezformz
