#include "stores/brand.h"

#include "web/app.h"

namespace kr::stores {

Value brand_for(db::Connection&, const std::vector<Value>&) {
  web::Request* req = web::App::current();
  if (!req) return Value();
  // No store has details of its own yet: the documents of this request
  // carry the company's.
  req->g.set("brand_store", Value());
  return Value();
}

// brand_for never remembers a store yet, so the company's details stand.
Map brand_meta(db::Connection&, Map settings) { return settings; }

}  // namespace kr::stores
