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

std::string bare_id(const nlohmann::ordered_json& id) {
  if (id.is_null()) return "";
  std::string out = id.is_string() ? id.get<std::string>() : Value::from_json(id).str();
  if (text::starts_with(out, "ez:")) out.erase(0, 3);
  return out;
}

std::string guess_kind(std::string_view title) {
  static const re::Pattern presale(R"(\b(?:group[ -]?buy|gb|pre[ -]?sale|pre[ -]?order)\b)", re::IGNORECASE);
  static const re::Pattern batch(R"(\b(?:flash|leftovers?|warehouse|batch(?:es)?|clearance)\b)", re::IGNORECASE);
  if (presale.contains(title)) return "presale";
  if (batch.contains(title)) return "batch";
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
  const std::string id = bare_id(nlohmann::ordered_json(std::string(form_id)));
  auto before = conn.execute("SELECT kind FROM ezformz_forms WHERE form_id = ?", {Value(id)}).fetchone();
  const std::string now = clock::now_iso();
  if (before) {
    conn.execute("UPDATE ezformz_forms SET title = ?, kind = ?, seen_at = ? WHERE form_id = ?",
                 {Value(title), Value(kind), Value(now), Value(id)});
  } else {
    conn.execute("INSERT INTO ezformz_forms (form_id, title, kind, watched, seen_at) VALUES (?, ?, ?, 1, ?)",
                 {Value(id), Value(title), Value(kind), Value(now)});
  }
  if (before && (*before)[0].text_or_empty() != kind) stores::ezformz::reset_gates(conn);
  return true;
}

}  // namespace kr::ezforms
