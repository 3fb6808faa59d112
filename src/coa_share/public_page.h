// kr::coa_share: what an order's lab-results page shows a visitor who holds
// its key, and which files they may fetch through it. Only the published
// COAs and retests of the batches in the box; nothing about the customer or
// the order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/value.h"
#include "db/connection.h"

namespace kr::coa_share {

struct PublicPage {
  List groups;  // order_groups that have at least one file, in their order
  // The name of the store the order came from, when that connected store
  // shows a name of its own other than the business's; else none.
  std::optional<std::string> store_name;
};

// The page of the order holding `key`; none for a key no order holds or a
// cancelled order. Reads only.
std::optional<PublicPage> public_page(db::Connection& conn, const std::string& key);

// The file `doc_id` as the page of `key` lists it (a row of a group's
// `files`), or none when the page doesn't list it or there is no page.
std::optional<Map> public_file(db::Connection& conn, const std::string& key, int64_t doc_id);

}  // namespace kr::coa_share
