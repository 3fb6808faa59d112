// The Audit Log tab's record links.
#include "pages/settings/activity.h"

#include <set>
#include <unordered_map>
#include <vector>

#include "access/people.h"
#include "core/text.h"

namespace kr::pages::routes_settings {

namespace {

// One row's ids, in the order written, each once.
List _activity_ids(const Value& target) {
  // A target that is not text gives an empty list. "A1, B2, A1" gives A1 and B2: the set only
  // answers whether an id is new, and the list keeps the order.
  List out;
  if (!target.is_text()) return out;
  std::set<std::string> seen;
  for (const auto& piece : text::split(target.text(), ",")) {
    std::string id = text::strip(piece);
    if (!id.empty() && seen.insert(id).second) out.push_back(Value(std::move(id)));
  }
  return out;
}

}  // namespace

Map _activity_records(const web::App& app, db::Connection& c, const List& rows) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& row : rows)
    for (const auto& id : _activity_ids(row.is_map() ? row.as_map().get("target") : Value()))
      if (seen.insert(id.text()).second) ids.push_back(id.text());
  Map out;
  if (ids.empty()) return out;
  // Each id under its ASCII lower case, so a key finds its ids at once.
  std::unordered_map<std::string, std::vector<const std::string*>> by_lower;
  // The map points into `ids`, which must not grow or change from here on. "ab1" and "AB1" share
  // one key, and each still gets its own entry in the result.
  for (const auto& id : ids) by_lower[text::ascii_lower(id)].push_back(&id);
  const auto found = access::records_named(c, ids);
  const auto& kinds = access::RECORD_KINDS();
  for (size_t k = 0; k < kinds.size(); ++k) {
    // Results and kinds are matched by position, so both must keep the same order.
    for (const auto& [key, name] : found[k]) {
      const std::string label = key.text_or_empty();
      auto hit = by_lower.find(text::ascii_lower(label));
      if (hit == by_lower.end()) continue;
      const std::string shown = name.text_or_empty();
      for (const std::string* id : hit->second) {
        // An id linked by an earlier kind keeps that link, so the order of the kinds decides which
        // record wins.
        if (out.contains(*id)) continue;
        // The entry is stored under the id as logged, but the label and address use the record's
        // own spelling. Without a name the lead is dropped too, so no lone "for " is shown.
        out.set(*id, Value::list({Value(label), Value(app.url_for(kinds[k].endpoint, {{kinds[k].arg, Value(label)}})),
                                  Value(shown.empty() ? std::string() : kinds[k].lead + shown)}));
      }
    }
  }
  return out;
}

}  // namespace kr::pages::routes_settings
