/*
 * Keeps the owner's email wording as one JSON object in meta, holding only the texts that differ
 * from the standard ones. save_templates() writes that object, templates() lays it over the
 * defaults, and fill() puts values into a chosen text.
 */
#include "documents/mailer/wording.h"

#include "core/json.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/db.h"

namespace kr::mailer {

// "{due_line}" follows "{total}" directly, so its value must bring its own leading space or
// punctuation; an empty one leaves the sentence whole.
const Texts DEFAULT_TEMPLATES = {
    {"invoice_subject", "Your {doc} {invoice} from {company}"},
    {"invoice_body",
     "Hi {first_name},\n\nHere is your {doc} {invoice} for order {order}. The total is {total}{due_line}.\n\n"
     "Thank you,\n{company}"},
    {"statement_subject", "Your account statement from {company}"},
    {"statement_body",
     "Hi {first_name},\n\nYour account statement is below. The balance due is {balance}.\n\nThank you,\n{company}"},
};

// fill() doesn't consult this list: it replaces whatever names its caller supplies.
const std::vector<std::pair<std::string, std::vector<std::string>>> PLACEHOLDERS = {
    {"invoice",
     {"first_name", "name", "invoice", "order", "order_date", "due_date", "doc", "total", "balance", "due_line",
      "company"}},
    {"statement", {"first_name", "name", "balance", "company"}},
};

Texts templates(db::Connection& conn) {
  nlohmann::ordered_json stored = nlohmann::ordered_json::object();
  Value v = db::get_meta(conn, "email_templates");
  if (!v.is_none()) {
    auto parsed = json::parse(v.str());
    if (parsed && parsed->is_object()) stored = std::move(*parsed);
  }
  Texts out;
  for (const auto& [key, standard] : DEFAULT_TEMPLATES) {
    auto it = stored.find(key);
    // Null or an empty string under a key counts as not set and falls back to the standard text.
    bool own = it != stored.end() && Value::from_json(*it).truthy();
    out.emplace_back(key, own ? Value::from_json(*it).str() : standard);
  }
  return out;
}

void save_templates(db::Connection& conn, const WordingForm& form, bool reset) {
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  if (!reset) {
    for (const auto& [key, standard] : DEFAULT_TEMPLATES) {
      auto it = form.find(key);
      std::string typed = it == form.end() ? std::string() : it->second;
      typed = text::strip(text::replace(typed, "\r\n", "\n"));
      // A text equal to the standard is left out, so it follows any later change to
      // DEFAULT_TEMPLATES. Clearing a field likewise restores the standard.
      if (!typed.empty() && typed != text::strip(standard)) obj[key] = text::cut(typed, 4000);
    }
  }
  // Runs on a reset too, storing an empty object over the earlier wording.
  conn.execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('email_templates', ?)", {Value(json::dumps(obj))});
}

std::string fill(const std::optional<std::string>& text, const std::map<std::string, Value, std::less<>>& values) {
  if (!text) return "";
  return text::fill_names(*text, [&](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    // None tells fill_names to leave the placeholder as typed.
    if (it == values.end()) return std::nullopt;
    return it->second.str();
  });
}

// "  Ana Ruiz " gives "Ana" and "Ana Ruiz". The empty case returns first, because front() needs at
// least one word.
std::pair<std::string, std::string> _first_name(const std::optional<std::string>& name) {
  const std::string whole = text::strip(name.value_or(""));
  if (whole.empty()) return {"there", "there"};
  return {text::split(whole).front(), whole};
}

}  // namespace kr::mailer
