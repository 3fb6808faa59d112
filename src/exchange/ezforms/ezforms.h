// kr::ezforms: EZFormz's data as the form import reads it: the kinds of an
// EZFormz form and the one remembered per form, the form and option ids,
// the names new products take, and the EZForms export file.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "exchange/forms/records.h"

namespace kr::ezforms {

// What an EZFormz form is for stock, each kind with its label, in order.
const std::vector<std::pair<std::string, std::string>>& KINDS();

// The largest EZForms export read, in bytes.
inline constexpr uint64_t MAX_BYTES = 209715200;

// EZFormz's own id of a form: without a leading "ez:"; "" for none.
std::string bare_id(std::optional<std::string_view> form_id);

// The key an EZFormz option is remembered by: "ez-option:" and its id.
std::string option_key(std::string_view option_id);

// The kind the owner set per bare form id.
std::map<std::string, std::string> form_kinds(db::Connection& conn);

// Remembers `kind` for the form (by its bare id) with its title: a kind
// that isn't one of KINDS (none included) changes nothing and answers
// false. A form met for the first time is watched; a known one keeps its
// flag. The caller commits.
bool remember_kind(db::Connection& conn, std::string_view form_id, std::string_view title,
                   std::optional<std::string_view> kind);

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

}  // namespace kr::ezforms
