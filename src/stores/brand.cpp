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

}  // namespace kr::stores
