/*
 * Reads the packing slip's research-use settings, shortens names to initials and decides whether
 * the workbook tools apply. The research-use line takes two steps: slip_ruo lays the stored keys
 * over the defaults, then _ruo_line turns the result into text or into nothing.
 */
#include "helpers/context.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "calc/ruo.h"
#include "core/text.h"
#include "db/db.h"

namespace kr::helpers {

namespace {

// The research-use part of the packing slip template: the stored JSON holds
// only the keys that differ from the defaults. Text that isn't a JSON object
// leaves the defaults in force.
constexpr const char* DEFAULT_RUO_TEXT = "For Research Use Only \u2014 Not for human consumption.";

struct RuoSetting {
  bool show = true;
  std::string text = DEFAULT_RUO_TEXT;
};

RuoSetting slip_ruo(db::Connection& c) {
  RuoSetting s;
  Value stored = db::get_meta(c, "packing_slip");
  if (!stored.is_string()) return s;
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value and
  // doesn't throw.
  auto j = nlohmann::ordered_json::parse(stored.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return s;
  Value m = Value::from_json(j);
  if (m.as_map().contains("show_ruo")) s.show = m.get("show_ruo").truthy();
  // A stored null counts as empty text, which makes _ruo_line return nothing; a missing key keeps
  // the default text.
  if (m.as_map().contains("ruo_text")) s.text = m.get("ruo_text").is_none() ? "" : m.get("ruo_text").str();
  return s;
}

}  // namespace

std::optional<std::string> _ruo_line(db::Connection& c) {
  RuoSetting s = slip_ruo(c);
  if (!s.show) return std::nullopt;
  std::string line = text::strip(s.text);
  if (line.empty()) return std::nullopt;
  std::string terms = calc::ruo_terms_url(c);
  if (!terms.empty()) line += " Terms: " + terms;
  return line;
}

std::string _initials(const Value& name) {
  std::string s = name.is_none() ? "" : name.str();
  // Hyphens part words too: "Blue-Ridge Labs" gives BRL, while the single word "Acme" gives ACM.
  auto words = text::split(text::replace(s, "-", " "));
  if (words.empty()) return "KR";
  if (words.size() == 1) return text::upper(text::cut(words[0], 3));
  std::string out;
  for (size_t i = 0; i < words.size() && i < 3; ++i) out += text::cut(words[i], 1);
  return text::upper(out);
}

bool _workbook_tools(db::Connection& c) {
  const char* env = std::getenv("KR_WORKBOOK_IMPORT");
  // Any other setting, "0" included, leaves the decision to the stored imported_from.
  if (env && std::string(env) == "1") return true;
  return db::get_meta(c, "imported_from").truthy();
}

}  // namespace kr::helpers
