#include "exchange/ezforms/kinds.h"

#include "core/clock.h"
#include "core/re.h"
#include "core/text.h"
#include "core/value.h"
#include "stores/ezformz_record.h"

namespace kr::ezforms {

bool is_kind(std::string_view kind) {
  for (const auto& [k, label] : KINDS)
    if (k == kind) return true;
  return false;
}

std::string bare_id(const Value& id) {
  std::string out = id.truthy() ? id.str() : std::string();
  if (text::starts_with(out, "ez:")) out.erase(0, 3);
  return out;
}

std::string bare_id(const nlohmann::ordered_json& id) { return bare_id(Value::from_json(id)); }

const re::Pattern& _PRESALE() {
  static const re::Pattern p(R"(\b(group[\s-]*buy|gb|pre[\s-]?(?:sale|order))\b)", re::IGNORECASE);
  return p;
}

const re::Pattern& _BATCH() {
  static const re::Pattern p(R"(\b(flash|leftovers?|warehouse|batch(?:es)?|clearance)\b)", re::IGNORECASE);
  return p;
}

std::string guess_kind(const Value& title) {
  // The four information separators are white space to the title rules but
  // not to \s here: as blanks they match the same way.
  std::string t = title.truthy() ? title.str() : std::string();
  for (char& c : t)
    if (c >= '\x1C' && c <= '\x1F') c = ' ';
  if (_PRESALE().contains(t)) return "presale";
  if (_BATCH().contains(t)) return "batch";
  return "shelf";
}

std::map<std::string, std::optional<std::string>> form_kinds(db::Connection& conn) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& row : conn.execute("SELECT form_id, kind FROM ezformz_forms").fetchall())
    out[row[0].text_or_empty()] = row[1].is_none() ? std::nullopt : std::optional<std::string>(row[1].str());
  return out;
}

bool remember_kind(db::Connection& conn, std::string_view form_id, std::string_view title, std::string_view kind) {
  if (!is_kind(kind)) return false;
  const std::string id = bare_id(Value(form_id));
  auto before = conn.execute("SELECT watched, kind FROM ezformz_forms WHERE form_id = ?", {Value(id)}).fetchone();
  // One upsert, not a replace: a replace would drop the row's other columns.
  conn.execute(
      "INSERT INTO ezformz_forms (form_id, title, kind, watched, seen_at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT(form_id) DO UPDATE SET title = excluded.title, kind = excluded.kind, "
      "watched = excluded.watched, seen_at = excluded.seen_at",
      {Value(id), Value(title), Value(kind), before ? (*before)[0] : Value(1), Value(clock::now_iso())});
  // Only a change from one stored kind to another drops the confirmations:
  // a new form, or a row that had no kind yet, was never compared as one.
  const std::string old_kind = before ? (*before)[1].text_or_empty() : std::string();
  if (!old_kind.empty() && old_kind != kind) stores::ezformz::reset_gates(conn);
  return true;
}

}  // namespace kr::ezforms
