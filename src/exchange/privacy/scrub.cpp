#include "exchange/privacy/scrub.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/text.h"

namespace kr::privacy {

namespace {

using Json = nlohmann::ordered_json;

// Top-level members that name or reach the person.
constexpr std::array<std::string_view, 10> PERSONAL = {"name",       "email",     "phone",        "first_name",
                                                       "last_name",  "notes",     "seller_notes", "payment_proof_url",
                                                       "ip_address", "user_agent"};
// What an address keeps: where the order goes for tax, never who or the street.
constexpr std::array<std::string_view, 2> ADDRESS_KEPT = {"state", "country"};

bool personal(const std::string& key) {
  if (text::starts_with(key, "customer_") || text::starts_with(key, "billing_")) return true;
  for (auto k : PERSONAL)
    if (k == key) return true;
  return false;
}

// A member held either as a JSON value or as its JSON text: `fix` is
// applied to the value and the member keeps its form. Text that isn't JSON
// may hold anything, so it goes.
template <class Fix>
void in_place(Json& o, const char* key, Fix fix) {
  auto it = o.find(key);
  if (it == o.end()) return;
  if (it->is_string()) {
    auto parsed = json::parse(it->get<std::string>());
    if (!parsed) {
      *it = nullptr;
      return;
    }
    fix(*parsed);
    *it = json::dumps(*parsed);
    return;
  }
  fix(*it);
}

}  // namespace

std::string scrub_ezformz_order(std::string_view order_json) {
  auto parsed = json::parse(order_json);
  if (!parsed || !parsed->is_object()) return "{}";
  Json out = Json::object();
  for (auto& [k, v] : parsed->items())
    if (!personal(k)) out[k] = std::move(v);
  in_place(out, "shipping_address", [](Json& a) {
    Json kept = Json::object();
    if (a.is_object())
      for (auto k : ADDRESS_KEPT)
        if (auto it = a.find(std::string(k)); it != a.end()) kept[std::string(k)] = *it;
    a = std::move(kept);
  });
  in_place(out, "order_items", [](Json& items) {
    if (items.is_object() && items.contains("custom_fields")) items["custom_fields"] = Json::object();
  });
  return json::dumps(out);
}

}  // namespace kr::privacy
