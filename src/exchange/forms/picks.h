// Product picks: the Catalog product (and whether a unit is a kit) the owner
// chose once for a name on a form or an EZFormz option, remembered in
// jotform_product_map under the line's key and used by every later import
// and by the EZFormz connection. Nothing here commits: writes go into the
// caller's transaction.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/re.h"
#include "db/connection.h"
#include "exchange/forms/records.h"

namespace kr::forms {

struct Pick {
  std::string sku;  // never empty
  int kit = 1;      // 1: a unit is a kit; 0: a single vial
  bool operator==(const Pick&) const = default;
};
using PickMap = std::map<std::string, Pick>;

// 10 starting a word, then pack, packs, pk, pks or kit ending one ("10 Pack",
// "10-pack", "10pk"; not "10 kits", "100 pack", "x10 pack"), any case.
const re::Pattern& TEN_PACK();

// Every stored pick with a SKU. With forms, an EZFormz option that has no
// row of its own (not even a no-product row) follows the pick of its
// catalogue name, with the kit flag default_kit proposes for it; that is
// worked out afresh each time and never stored.
PickMap mapping(db::Connection& conn, const std::vector<ExportForm>& forms = {});

// The kit flag proposed before the owner chooses: an option is a single
// vial unless its label says 10 Pack; a name is a kit unless its key holds
// "single".
int default_kit(std::string_view key, std::optional<std::string_view> label = std::nullopt);

// A name as people read it: kit notes out, white space collapsed.
std::string _label(std::string_view name);

// Stores (or replaces) the pick of `key`.
void remember(db::Connection& conn, std::string_view key, std::string_view sku, bool kit = true);

// A source as people read it: "EZForms" is shown as EZFormz.
std::string _shown(std::string_view source);

// A new Catalog vial for a name on a form: SKU "JF-" and the name key's
// ASCII letters and digits ("-1" added once more while a product holds that
// SKU in any letter case), named without kit notes or a leading NFT, with
// the note "Added from a JotForm export". Answers the SKU.
std::string new_product(db::Connection& conn, std::string_view label, std::string_view source = "JotForm");

}  // namespace kr::forms
