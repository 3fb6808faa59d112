/*
 * Makes option keys and picks names for new products. new_names indexes the catalogue rows by key,
 * counts for each product the keys that aren't 10 Packs, and names every key from that count.
 */
#include "exchange/ezforms/ezforms.h"

#include <set>

#include "exchange/forms/lines.h"
#include "exchange/forms/picks.h"

namespace kr::ezforms {

std::string option_key(const Value& option_id) { return std::string(forms::EZ_OPTION) + option_id.str(); }

std::map<std::string, std::string> new_names(const std::vector<forms::ExportForm>& forms,
                                             const std::vector<std::string>& keys,
                                             const std::map<std::string, std::string>& labels) {
  // The rows are borrowed from forms, not copied.
  std::map<std::string, const forms::CatalogRow*> rows;
  for (const auto& f : forms)
    if (f.catalog)
      for (const auto& r : *f.catalog) rows[r.key] = &r;
  // Per EZFormz product (by its name), how many of the keys are not 10 Packs.
  std::map<std::string, int> singles;
  for (const auto& k : keys)
    if (auto it = rows.find(k); it != rows.end() && !forms::TEN_PACK().contains(it->second->label))
      ++singles[it->second->product_name];
  std::map<std::string, std::string> out;
  for (const auto& k : keys) {
    auto it = rows.find(k);
    // If "Tea" has the keys of one single and one 10 Pack, its count is 1 and both are named
    // "Tea". With two singles the count is 2, and each key falls back to its label, or to ""
    // without one.
    if (it != rows.end() && !it->second->product_name.empty() && singles[it->second->product_name] == 1) {
      out[k] = it->second->product_name;
      continue;
    }
    auto l = labels.find(k);
    out[k] = l == labels.end() ? std::string() : l->second;
  }
  return out;
}

}  // namespace kr::ezforms
