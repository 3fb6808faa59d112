// EZFormz forms as this system knows them: their ids, the three kinds of
// form and each form's row in ezformz_forms. Nothing here commits.
#pragma once

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/value.h"
#include "db/connection.h"

namespace kr::re {
class Pattern;
}

namespace kr::ezforms {

// The form kinds in order, with their labels.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> KINDS = {{
    {"shelf", "Stock on the shelf"},
    {"batch", "A batch on hand (a flash buy, leftovers)"},
    {"presale", "A pre-sale or group buy (not here yet)"},
}};

bool is_kind(std::string_view kind);

// A form id as text (absent, false, zero or "": "") with one leading "ez:"
// (exactly those three lower-case characters) removed; anything else is
// kept as it is, not trimmed. Never throws.
std::string bare_id(const Value& id);
std::string bare_id(const nlohmann::ordered_json& id);

// The kind a form's title suggests: "presale" for the whole words group buy
// (a blank, a hyphen or nothing between), gb, pre-sale or pre-order (the
// same after "pre"), in any letter case; else "batch" for flash, leftover,
// leftovers, warehouse, batch, batches or clearance; else "shelf" (also
// for no title).
// The title patterns, compiled once, matched in any letter case.
const re::Pattern& _PRESALE();
const re::Pattern& _BATCH();
// Never throws; a title that is absent, zero or empty is "shelf".
std::string guess_kind(const Value& title);

// Form id to kind for every row of ezformz_forms; a kind may be none.
std::map<std::string, std::optional<std::string>> form_kinds(db::Connection& conn);

// Stores the form's row with this title and kind and seen_at now, keeping
// its watched flag (a new row is watched). A kind outside KINDS changes
// nothing and answers false. When a known form had another kind, the
// EZFormz confirmations and saved Compares are dropped, since what they
// covered has changed; a form seen for the first time drops nothing.
bool remember_kind(db::Connection& conn, std::string_view form_id, std::string_view title, std::string_view kind);

}  // namespace kr::ezforms
