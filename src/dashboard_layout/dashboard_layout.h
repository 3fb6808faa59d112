// The dashboard's sections and number tiles, each person's arrangement of
// them, and the Customize form that changes it.
//
// A stored layout is one JSON text {"order": [...], "hidden": [...],
// "tiles_hidden": [...], "seen": [...]}: in the person's own users row when
// they signed in, else (sign-in off) in the shared meta key. Reading it
// never fails on its content; what a person's role may not see is never
// offered, whatever is stored.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"

namespace kr::access {
struct User;
}
namespace kr::db {
class Connection;
}
namespace kr::web {
class MultiDict;
}

namespace kr::dashboard_layout {

// One dashboard section: its key, label, width ("full" or "half") and the
// capability a person needs to be offered it (none: everybody).
struct Section {
  std::string key;
  std::string label;
  std::string width;
  std::optional<std::string> cap;
};
// The 13 sections in their standard order.
const std::vector<Section>& SECTIONS();
// Section key to label, and to width, for all 13 sections.
const std::map<std::string, std::string, std::less<>>& LABEL();
const std::map<std::string, std::string, std::less<>>& WIDTH();
// The sections that start hidden until a saved Customize form offered them
// ("recent", "no_photos").
const std::set<std::string, std::less<>>& OFF_BY_DEFAULT();

// One number tile: key, label (a wording::later text for the three that
// name the count word) and the capability needed.
struct Tile {
  std::string key;
  Value label;
  std::optional<std::string> cap;
};
// Group key ("today", "summary", "inventory", "sales") to its tiles, in
// drawing order.
const std::vector<std::pair<std::string, std::vector<Tile>>>& TILES();
// The 31 tile keys.
const std::set<std::string, std::less<>>& ALL_TILES();

// The layout to draw for one person.
struct ResolvedLayout {
  std::vector<std::string> order;      // every offered section once, in drawing order
  std::set<std::string> hidden;        // offered but not drawn
  std::set<std::string> tiles_hidden;  // tile keys, offered or not
  // Every group of TILES in table order, with the (key, label) pairs offered.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, Value>>>> tiles;
};

// The person's capability test ("ship", "view_money").
using Can = std::function<bool(std::string_view)>;

// The stored layout `raw` (nothing: the standard one) resolved for the
// person whose capability test is `can`: capabilities first, then the
// stored order (unknown and repeated keys dropped) with the missing sections
// each placed after its nearest standard predecessor; hidden sections, the
// starting-hidden ones not yet seen; stored hidden tiles that are tiles.
// `can` is called once per section and tile that names a capability.
ResolvedLayout resolve(const std::optional<std::string>& raw, const Can& can);

// The shown sections in rows of one or two keys: two half-width sections
// next to each other share a row, greedily from the top.
std::vector<std::vector<std::string>> rows(const ResolvedLayout& layout);

// The stored text as a JSON object; an empty object when it is missing,
// not JSON, or not an object.
nlohmann::ordered_json _parse(const std::optional<std::string>& raw);
// The text entries of a JSON list, in order, repeats kept; anything but a
// list gives none.
std::vector<std::string> _strs(const nlohmann::ordered_json& value);

// The person's stored layout text (their users row when `user` has an id,
// else the shared meta key), or nothing when none is stored.
std::optional<std::string> load(db::Connection& conn, const access::User* user);
// Stores `raw` where load reads it; nothing clears it (back to the
// standard layout). The caller commits.
void save(db::Connection& conn, const access::User* user, const std::optional<std::string>& raw);

// The new stored layout text from the Customize form (fields `order`,
// `move`, "show_<section>", "tile_<tile>"; only "1" ticks a box) and the
// person's current resolved layout: sections and tiles offered follow the
// form; tiles not offered keep their stored state; `seen` equals `order`.
std::string from_form(const web::MultiDict& form, const ResolvedLayout& current);

}  // namespace kr::dashboard_layout
