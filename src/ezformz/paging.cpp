/*
 * Turns EZFormz's list answers into plain arrays and its one-object answers into plain objects, on
 * top of _call. A list reading runs through Pages: next() builds the query, sends it, has _rows
 * unwrap the answer and remembers whether to go on, and _all drains it into one array for the list
 * endpoints. A smaller page size found on the way is written into the caller's record, so later
 * readings with that record start with it. The two update endpoints check member names before they
 * send anything.
 */
#include "ezformz/paging.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "core/value.h"

namespace kr::ezformz {

namespace {

// The refused names are gathered before the throw, so one message names them together. N lets each
// allowed list have its own length.
template <size_t N>
void refuse_outside(const Json& fields, const std::array<std::string_view, N>& allowed, const char* what) {
  std::vector<std::string> refused;
  if (fields.is_object())
    for (const auto& [name, v] : fields.items())
      if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) refused.push_back(name);
  if (refused.empty()) return;
  std::sort(refused.begin(), refused.end());
  throw std::invalid_argument(std::string("EZFormz ") + what + " can't have " + text::join(refused, ", ") + " changed");
}

}  // namespace

Rows _rows(const Json& data) {
  Rows out;
  if (data.is_array()) {
    out.items = data;
    return out;
  }
  if (data.is_object()) {
    auto it = data.find("data");
    if (it != data.end() && it->is_array()) {
      out.items = *it;
      // pagination stays an empty object when it is absent or of another type, so next() can look
      // up has_more without checking the shape first.
      auto p = data.find("pagination");
      if (p != data.end() && p->is_object()) out.pagination = *p;
      return out;
    }
  }
  throw EzError(NOT_THE_DATA);
}

Json _single(const Json& data) {
  if (!data.is_object()) throw EzError(NOT_THE_DATA);
  auto it = data.find("data");
  if (it != data.end() && it->is_object()) return *it;
  return data;
}

Json _written(const Json& data) { return data.is_null() ? Json::object() : _single(data); }

// "12/7 b" becomes "12%2F7%20b", so a slash inside an id can't split the path. The bytes are read
// as unsigned char because a negative value would index outside `hex`.
std::string _id(const Json& v) {
  const std::string raw = v.is_string() ? v.get<std::string>() : Value::from_json(v).str();
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : raw) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Pages::Pages(Record& s, std::string path, Json params, Json* top, Json* info)
    : s_(&s), path_(std::move(path)), params_(std::move(params)), top_(top), info_(info), size_(_per_page(s)) {}

bool Pages::next(Json& items) {
  if (done_) return false;
  // The page handed over last decides here whether another request is made. The empty-page test
  // ends a list that keeps saying more follows without sending rows.
  if (handed_) {
    handed_ = false;
    if (!last_more_ || last_empty_) {
      done_ = true;
      return false;
    }
    ++page_;
  }
  try {
    while (page_ <= MAX_PAGES) {
      Json query = params_.is_object() ? params_ : Json::object();
      query["page"] = page_;
      query["per_page"] = size_;
      Answer a;
      try {
        a = _call(*s_, "GET", path_, query);
      } catch (const EzError& e) {
        // Only page 1 at a size above SMALL_PAGE is asked again; a second refusal finds size_
        // already small and is thrown. trial_ keeps the new size out of `s` until a request at
        // that size succeeds, so a 400 with another cause doesn't change the record.
        if (page_ == 1 && size_ > SMALL_PAGE && e.code && (*e.code == 400 || *e.code == 422)) {
          size_ = SMALL_PAGE;
          trial_ = true;
          continue;
        }
        throw;
      }
      if (trial_) {
        (*s_)["per_page"] = SMALL_PAGE;
        trial_ = false;
      }
      Rows rows = _rows(a.data);
      const auto more = rows.pagination.find("has_more");
      const bool says_more = more != rows.pagination.end() && json::truthy(*more);
      if (page_ == 1) {
        const auto own = rows.pagination.find("per_page");
        const bool own_smaller =
            own != rows.pagination.end() && own->is_number_integer() && own->get<int64_t>() < size_;
        // With 100 asked for, page 1 counts as short when the answer's own per_page is 50, or when
        // it says more follows but holds 30 rows. A short last page without has_more is normal and
        // is kept.
        const bool short_page = own_smaller || (says_more && static_cast<int64_t>(rows.items.size()) < size_);
        if (size_ > SMALL_PAGE && short_page) {
          size_ = SMALL_PAGE;
          (*s_)["per_page"] = SMALL_PAGE;
          continue;
        }
        if (top_ && a.data.is_object()) {
          if (!top_->is_object()) *top_ = Json::object();
          for (const auto& [name, v] : a.data.items())
            if (name != "data" && name != "pagination") (*top_)[name] = v;
        }
      }
      items = std::move(rows.items);
      last_more_ = says_more;
      last_empty_ = items.empty();
      handed_ = true;
      return true;
    }
  } catch (...) {
    // A reading that failed is over: a later next() answers false instead of asking again.
    done_ = true;
    throw;
  }
  // Reached only when page MAX_PAGES had rows and said more followed, so a reading holds at most
  // 50 pages, 5000 items at 100 a page.
  if (info_) {
    if (!info_->is_object()) *info_ = Json::object();
    (*info_)["more"] = true;
  }
  done_ = true;
  return false;
}

Json _all(Record& s, const std::string& path, const Json& params, Json* top, Json* info) {
  Pages pages(s, path, params, top, info);
  Json out = Json::array();
  Json items;
  while (pages.next(items))
    for (auto& item : items) out.push_back(std::move(item));
  return out;
}

Json list_forms(Record& s, Json* top) { return _all(s, "forms", Json(), top); }

Json form_products(Record& s, const Json& form_id) { return _all(s, "forms/" + _id(form_id) + "/products"); }

Json list_orders(Record& s, const Json& form_id, const Json& status, Json* info) {
  Json params = Json::object();
  params["form_id"] = form_id;
  params["status"] = status;
  return _all(s, "orders", params, nullptr, info);
}

Json get_order(Record& s, const Json& order_id) { return _single(_call(s, "GET", "orders/" + _id(order_id)).data); }

Json update_order(Record& s, const Json& order_id, const Json& fields) {
  refuse_outside(fields, _ORDER_FIELDS, "orders");
  return _written(
      _call(s, "PATCH", "orders/" + _id(order_id), Json(), fields.is_null() ? Json::object() : fields).data);
}

Json update_option(Record& s, const Json& option_id, const Json& fields) {
  refuse_outside(fields, _OPTION_FIELDS, "options");
  return _written(
      _call(s, "PUT", "options/" + _id(option_id), Json(), fields.is_null() ? Json::object() : fields).data);
}

}  // namespace kr::ezformz
