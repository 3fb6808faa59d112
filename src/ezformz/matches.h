// The options matched to a product here for every order, forgetting one,
// and the counts the Orders page's EZFormz note shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace kr::ezformz {

// One saved option match: its key ("ez-option:" and the option id), SKU,
// kit flag, the product's name here, the option's label and form title as
// last seen (each none when nothing joins).
struct SavedMatch {
  std::string key;
  std::string sku;
  int64_t kit = 1;
  std::optional<std::string> product_name, label, form;
};

// Every option row with a SKU (never name picks or "no product" rows), by
// the lower-cased label, else the lower-cased key. Reads only.
std::vector<SavedMatch> saved_matches(db::Connection& conn);

// Deletes the option's saved match; a key that isn't an option's changes
// nothing. When the option's last-seen label has a pick saved by name, a
// "no product" row stays in its place, so the name's pick doesn't come
// back to the option by itself. Does not commit.
void forget_match(db::Connection& conn, std::string_view key);

struct Counts {
  int64_t waiting = 0, flagged = 0, push_errors = 0;
  bool operator==(const Counts&) const = default;
};
// Waiting rows, imported rows with a flag, imported rows with a push error,
// in one statement; zeros, never an error, when the table can't be read.
Counts counts(db::Connection& conn);

}  // namespace kr::ezformz
