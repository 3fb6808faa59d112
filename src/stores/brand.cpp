#include "stores/brand.h"

namespace kr::stores {

Value brand_for(db::Connection&, const std::vector<Value>&, Map* request) {
  // No store has details of its own yet: the documents of this request
  // carry the company's.
  if (request) request->set("brand_store", Value());
  return Value();
}

// brand_for never remembers a store yet, so the company's details stand.
Map brand_meta(db::Connection&, Map settings, const Map*) { return settings; }

std::optional<int64_t> brand_store(db::Connection&, const std::vector<Value>&, std::optional<bool>) {
  return std::nullopt;
}

// Stores send no details yet: nothing of theirs replaces the business's.
Map with_brand(db::Connection&, const Map& meta, int64_t) { return meta; }

Map store_brand(db::Connection&, int64_t) { return Map{}; }

// Nor does it give a store's sender: emails go out under the account's own.
Sender brand_sender(db::Connection&, const Map*) { return {}; }

}  // namespace kr::stores
