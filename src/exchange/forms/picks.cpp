/*
 * Ties the names and option keys on order forms to Catalog SKUs through the rows of
 * jotform_product_map. An import reads the stored picks with mapping, which also lends a name's
 * pick to catalogue options that have no row. When a name has no product yet, new_product inserts
 * one and answers its SKU, but it writes no pick: the name stays unmapped until remember is called
 * with that SKU.
 */
#include "exchange/forms/picks.h"

#include <set>

#include "core/text.h"
#include "db/db.h"
#include "exchange/forms/lines.h"

namespace kr::forms {

const re::Pattern& TEN_PACK() {
  // At most one hyphen or space may follow the white space, so "10 -pack" matches and "10 - pack"
  // does not.
  static const re::Pattern p(R"((?i)\b10\s*[- ]?(?:packs?|pks?|kit)\b)");
  return p;
}

PickMap mapping(db::Connection& conn, const std::vector<ExportForm>& forms) {
  PickMap picks;
  std::set<std::string> none;
  for (const auto& r : conn.execute("SELECT name_key, sku, kit FROM jotform_product_map").fetchall()) {
    const std::string key = r[0].text_or_empty();
    const std::string sku = r[1].text_or_empty();
    // An empty SKU is a stored answer of "no product". It is kept apart so that the option pass
    // below can't give that key a pick after all.
    if (sku.empty())
      none.insert(key);
    else
      picks[key] = Pick{sku, static_cast<int>(r[2].as_int())};
  }
  for (const auto& f : forms) {
    if (!f.catalog) continue;
    for (const auto& row : *f.catalog) {
      if (picks.count(row.key) || none.count(row.key)) continue;
      auto named = picks.find(name_key(row.name));
      if (named == picks.end()) continue;
      picks[row.key] = Pick{named->second.sku, default_kit(row.key, row.name)};
    }
  }
  return picks;
}

int default_kit(std::string_view key, std::optional<std::string_view> label) {
  if (text::starts_with(key, EZ_OPTION)) return label && !label->empty() && TEN_PACK().contains(*label) ? 1 : 0;
  return text::contains(key, "single") ? 0 : 1;
}

std::string _label(std::string_view name) {
  // Python's "\s+" run and a trim of spaces: the same as splitting at white
  // space and joining with one space.
  return text::squeeze_spaces(_KIT_NOTE().sub(" ", name));
}

void remember(db::Connection& conn, std::string_view key, std::string_view sku, bool kit) {
  conn.execute("INSERT OR REPLACE INTO jotform_product_map (name_key, sku, kit) VALUES (?, ?, ?)",
               {Value(std::string(key)), Value(std::string(sku)), Value(int64_t{kit ? 1 : 0})});
}

std::string _shown(std::string_view source) { return source == EZ_SOURCE ? "EZFormz" : std::string(source); }

std::string new_product(db::Connection& conn, std::string_view label, std::string_view source) {
  // The name key is taken first, so "NFT of R-10 (5 kits)" becomes "r-10" and the SKU "JF-R-10". A
  // label without ASCII letters or digits leaves nothing, hence ITEM.
  std::string stem = text::ascii_upper(text::strip(re::compiled("[^A-Za-z0-9]+").sub("-", name_key(label)), "-"));
  if (stem.empty()) stem = "ITEM";
  std::string sku = "JF-" + stem;
  while (!conn.execute("SELECT 1 FROM products WHERE sku = ? COLLATE NOCASE", {Value(sku)}).scalar().is_none())
    sku += "-1";
  std::string name = text::squeeze_spaces(_KIT_NOTE().sub(" ", label));
  if (auto m = re::compiled(R"(^NFT\s+(of\s+)?)", re::IGNORECASE).match(name)) name.erase(0, m->end());
  // A label that is only a kit note, such as "(5 kits)", is blank by now and is used as written.
  if (name.empty()) name = std::string(label);
  const char first = source.empty() ? '\0' : source.front();
  const std::string article = std::string("AEIOU").find(first) != std::string::npos && first ? "an" : "a";
  db::insert(conn, "products",
             Map{{"sku", Value(sku)},
                 {"product_name", Value(name)},
                 {"product_type", Value("Vial")},
                 {"notes", Value("Added from " + article + " " + _shown(source) + " export")}});
  return sku;
}

}  // namespace kr::forms
