// Reading EZFormz's list answers page by page, unwrapping its one-object
// answers, and the endpoints this system uses. Nothing here shows a
// message, writes the log or touches the database; every EzError reaches
// the caller.
#pragma once

#include <string>

#include "ezformz/call.h"

namespace kr::ezformz {

struct Rows {
  Json items = Json::array();
  Json pagination = Json::object();
};

// A page of a list answer: a bare array, or an object whose `data` is an
// array (with its `pagination` when that is an object). Anything else is
// the "wasn't the data this app expected" EzError.
Rows _rows(const Json& data);
// A one-object answer: the object in `data` when that is an object, else
// the answer itself when it is an object; else that EzError.
Json _single(const Json& data);
// The answer of a change: an empty object for no body, else _single.
Json _written(const Json& data);
// A value as one path segment: its text with every byte other than ASCII
// letters, digits and "_.-~" as %XX (capital hex), "/" included.
std::string _id(const Json& v);

// One reading of a list, a page at a time. No request is made before the
// first next() and none after the caller stops asking. The page size is
// `s`'s (_per_page); when EZFormz refuses page 1 with 400 or 422, or answers
// a short page 1, page 1 is asked again once at SMALL_PAGE, and `s`'s
// per_page becomes SMALL_PAGE (saving `s` is the caller's). `top` receives
// the first page's members other than data and pagination; `info` gets
// "more": true when the reading stopped at MAX_PAGES while EZFormz said
// more followed.
class Pages {
 public:
  Pages(Record& s, std::string path, Json params = Json(), Json* top = nullptr, Json* info = nullptr);
  // The next page's items; false once the reading has ended.
  bool next(Json& items);

 private:
  Record* s_;
  std::string path_;
  Json params_;
  Json* top_;
  Json* info_;
  int page_ = 1;
  int size_;
  bool trial_ = false;
  bool done_ = false;
  bool handed_ = false;  // a page was handed over and the reading waits to go on
  bool last_more_ = false;
  bool last_empty_ = false;
};

// Every item of every page of one reading, in EZFormz's order.
Json _all(Record& s, const std::string& path, const Json& params = Json(), Json* top = nullptr, Json* info = nullptr);

// The endpoints.
Json list_forms(Record& s, Json* top = nullptr);
Json form_products(Record& s, const Json& form_id);
Json list_orders(Record& s, const Json& form_id = Json(), const Json& status = Json(), Json* info = nullptr);
Json get_order(Record& s, const Json& order_id);
// Only the members of _ORDER_FIELDS (_OPTION_FIELDS) may be sent; any other
// is a fault of the calling code: std::invalid_argument naming the refused
// members sorted, before any request.
Json update_order(Record& s, const Json& order_id, const Json& fields);
Json update_option(Record& s, const Json& option_id, const Json& fields);

}  // namespace kr::ezformz
