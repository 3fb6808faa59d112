// Which research-use questions an EZFormz order ticked, and the wordings'
// fingerprints the agreements are kept by.
#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "exchange/ezforms/ezforms.h"

namespace kr::ezforms {

const std::set<std::string>& APPROVED_WORDINGS() {
  static const std::set<std::string> none;
  return none;
}

const std::set<std::string>& OWN_WORDINGS() {
  // The two wordings of the business's own forms: "I confirm these products
  // are for research use only and not for human consumption." and "I have
  // read and agree to the research use only terms."
  static const std::set<std::string> own{
      wording_version("I confirm these products are for research use only and not for human "
                      "consumption."),
      wording_version("I have read and agree to the research use only terms.")};
  return own;
}

std::string wording_version(std::string_view label) {
  return crypto::hex(crypto::sha1(text::lower(text::squeeze_spaces(label)))).substr(0, 10);
}

namespace {

// A JSON value as text the way Python's str() writes the usual answers.
std::string answer_text(const nlohmann::ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_null()) return "None";
  return json::dumps(v);
}

}  // namespace

std::vector<forms::Tick> ticked_in_order(const nlohmann::ordered_json& o) {
  std::vector<forms::Tick> out;
  if (!o.is_object()) return out;
  auto it = o.find("order_items");
  if (it == o.end()) return out;
  nlohmann::ordered_json items = *it;
  if (items.is_string()) {
    auto parsed = json::loads(items.get<std::string>());
    if (!parsed) return out;
    items = std::move(*parsed);
  }
  if (!items.is_object()) return out;
  auto fields = items.find("custom_fields");
  auto labels = items.find("custom_field_labels");
  if (fields == items.end() || !fields->is_object()) return out;
  if (labels == items.end() || !labels->is_object()) return out;
  static const std::set<std::string> YES{"yes", "true", "on", "1", "checked"};
  for (const auto& [key, answer] : fields->items()) {
    auto label = labels->find(key);
    if (label == labels->end() || !label->is_string()) continue;
    const std::string text = text::squeeze_spaces(label->get<std::string>());
    if (text.empty()) continue;
    if (!YES.count(text::lower(text::strip(answer_text(answer))))) continue;
    out.push_back({text, "ezformz:" + wording_version(text)});
  }
  return out;
}

std::optional<std::string> form_lot(db::Connection& conn, std::string_view form_id, std::string_view sku) {
  const Value lot = conn.execute("SELECT lot_id FROM ezformz_form_lots WHERE form_id = ? AND sku = ?",
                                 {Value(bare_id(std::string(form_id))), Value(std::string(sku))})
                        .scalar();
  if (lot.is_none()) return std::nullopt;
  return lot.str();
}

}  // namespace kr::ezforms
