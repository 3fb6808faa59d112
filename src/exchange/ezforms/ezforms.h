// kr::ezforms: EZFormz's data as the form import reads it: the option ids,
// the names new products take, and the EZForms export file; the form kinds
// and form ids are in kinds.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "exchange/ezforms/kinds.h"
#include "exchange/forms/records.h"

namespace kr::ezforms {

// The largest EZForms export read, in bytes.
inline constexpr uint64_t MAX_BYTES = 209715200;

// The key an EZFormz option is remembered by: "ez-option:" and its id.
std::string option_key(std::string_view option_id);

// The names the products made together for `keys` get. The keys of one
// EZFormz product (by the catalogue row of the last form that has the key)
// take that product's own name when exactly one of them is not a 10 Pack
// and the product has a name; every other key its label from `labels`.
std::map<std::string, std::string> new_names(const std::vector<forms::ExportForm>& forms,
                                             const std::vector<std::string>& keys,
                                             const std::map<std::string, std::string>& labels);

// The forms of an EZForms export file. Throws forms::ExportError: the file
// can't be read, is over MAX_BYTES, isn't JSON, or holds no forms and
// orders.
std::vector<forms::ExportForm> read_export(const std::filesystem::path& path);

// ---- research-use wordings ----

// Fingerprints (bare versions) of wordings approved without the owner's
// word: none.
const std::set<std::string>& APPROVED_WORDINGS();
// Fingerprints of the research-use wording on the business's own order
// forms; they count once the start-up adoption has put them on the owner's
// list.
const std::set<std::string>& OWN_WORDINGS();

// A wording's fingerprint: the first 10 lower-case hex digits of the SHA-1
// of the label with white space runs made one space, trimmed and lower-cased.
std::string wording_version(std::string_view label);

// The questions a stored EZFormz order (its parsed `data`) was answered yes
// to, in the order of its custom fields, each with "ezformz:" and its
// fingerprint. Anything not shaped as an order gives none; never throws.
std::vector<forms::Tick> ticked_in_order(const nlohmann::ordered_json& o);

// A batch or pre-sale form's own lot for a product, if it has one; the form
// id bare or with "ez:".
std::optional<std::string> form_lot(db::Connection& conn, std::string_view form_id, std::string_view sku);

}  // namespace kr::ezforms
