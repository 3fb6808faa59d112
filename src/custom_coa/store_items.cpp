/*
 * Picks COA details out of order data: the header text in an order's JSON metadata, and whether an
 * item's name matches the COA item pattern. Both treat missing or misshapen input as "nothing
 * found" instead of throwing.
 */
#include <atomic>

#include "core/log.h"
#include "core/re.h"
#include "core/text.h"
#include "custom_coa/custom_coa.h"

namespace kr::custom_coa {

std::string store_header(const nlohmann::ordered_json& order) {
  if (!order.is_object()) return "";
  auto meta = order.find("meta_data");
  if (meta == order.end() || !meta->is_array()) return "";
  // The first coa_header entry with a text value wins, even if that text is blank; entries of
  // another shape are passed over.
  for (const auto& entry : *meta) {
    if (!entry.is_object()) continue;
    auto key = entry.find("key");
    auto value = entry.find("value");
    // The type is tested before get_ref, which fails on a value that isn't a string.
    if (key == entry.end() || !key->is_string() || key->get_ref<const std::string&>() != "coa_header") continue;
    if (value == entry.end() || !value->is_string()) continue;
    return text::cut(text::squeeze_spaces(value->get_ref<const std::string&>()), 120);
  }
  return "";
}

bool is_coa_item(std::optional<std::string_view> name) {
  if (!name || name->empty()) return false;
  static const re::Pattern item(COA_ITEM, re::IGNORECASE);
  try {
    return item.contains(*name);
  } catch (const re::Error& e) {
    // The exchange lets one thread through once per run, so a pattern that keeps failing doesn't
    // fill the log.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) log::warning(std::string("COA item check gave up: ") + e.what());
    return false;
  }
}

}  // namespace kr::custom_coa
