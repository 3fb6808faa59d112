// kr::ezforms: EZFormz's data as the form import reads it: the option ids,
// the names new products take, and the EZForms export file; the form kinds
// and form ids are in kinds.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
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

}  // namespace kr::ezforms
