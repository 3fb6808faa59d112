#include "stores/brand.h"

#include <set>

#include "core/num.h"
#include "core/text.h"
#include "documents/mailer/send.h"
#include "stores/settings.h"
#include "stores/stores.h"
#include "stores/woo.h"

namespace kr::stores {

namespace {

Map brand_of(const Map& record) {
  const Value b = record.get("brand");
  return b.is_map() ? b.as_map() : Map{};
}

// The details `form` would leave, from the stored ones, or why not.
std::pair<Map, std::optional<std::string>> cleaned(Map brand, const Map& form) {
  for (const auto& [key, limit] : BRAND_LIMITS) {
    const Value* sent = form.find(key);
    if (!sent) continue;
    std::string v = text::strip(text::replace(sent->text_or_empty(), "\r\n", "\n"));
    // The address keeps its lines and spacing; any other detail is one line.
    if (key != "address") v = text::squeeze_spaces(v);
    // Cut after the trim, so a cut value may end in a space.
    v = text::cut(v, limit);
    if (v.empty())
      brand.erase(key);
    else
      brand.set(std::string(key), Value(std::move(v)));
  }
  for (const char* key : {"email", "reply_to"}) {
    const std::string v = brand.get(key).text_or_empty();
    if (!v.empty() && !mailer::addresses(v).second.empty())
      return {Map{}, text::fill("{} doesn't look like an email address.", {v})};
  }
  Map kept;
  for (const auto& [key, value] : brand)
    if (value.truthy()) kept.set(key, value);
  return {std::move(kept), std::nullopt};
}

// A logo_ver as a whole number; 0 when missing or unreadable.
int64_t version_of(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_string()) return num::parse_int(v.str()).value_or(0);
  return 0;
}

}  // namespace

Map store_brand(db::Connection& conn, int64_t store_id) {
  if (store_id == 0) return Map{};
  auto in = using_store(store_id);
  Map out;
  for (const auto& [key, value] : brand_of(_meta(conn)))
    if (value.truthy()) out.set(key, value);
  return out;
}

std::optional<std::string> brand_problem(db::Connection& conn, const Map& form) {
  return cleaned(brand_of(_meta(conn)), form).second;
}

std::optional<std::string> save_brand(db::Connection& conn, const Map& form) {
  std::optional<std::string> problem;
  edit_record(conn, [&](Map& s) {
    auto [brand, why] = cleaned(brand_of(s), form);
    if (why) {
      problem = std::move(why);
      return false;
    }
    s.set("brand", Value(std::move(brand)));
    return true;
  });
  return problem;
}

void set_brand_logo(db::Connection& conn, const std::optional<BrandLogo>& logo) {
  edit_record(conn, [&](Map& s) {
    Map brand = brand_of(s);
    if (logo) {
      const int64_t next = version_of(brand.get("logo_ver")) + 1;
      brand.set("logo_file", Value(logo->stored_name));
      brand.set("logo_mime", Value(logo->mime));
      brand.set("logo_ver", Value(std::to_string(next)));
    } else {
      brand.erase("logo_file");
      brand.erase("logo_mime");
    }
    s.set("brand", Value(std::move(brand)));
    return true;
  });
}

std::optional<int64_t> brand_store(db::Connection& conn, const std::vector<Value>& order_ids,
                                   std::optional<bool> several) {
  if (!several) several = !store_choices(conn).empty();
  if (!*several) return std::nullopt;
  std::set<std::optional<int64_t>> found;
  for (const Value& id : order_ids) {
    found.insert(order_store(conn, id.text_or_empty()));
    if (found.size() > 1) return std::nullopt;
  }
  if (found.size() != 1 || !*found.begin()) return std::nullopt;
  const int64_t sid = **found.begin();
  if (store_brand(conn, sid).empty()) return std::nullopt;
  return sid;
}

Map with_brand(db::Connection& conn, const Map& meta, int64_t store_id) {
  const Map own = store_brand(conn, store_id);
  if (own.empty()) return meta;
  Map out = meta;
  for (const auto& [detail, setting] : BRAND_FIELDS)
    if (const Value v = own.get(detail); v.truthy()) out.set(std::string(setting), v);
  if (const Value file = own.get("logo_file"); file.truthy()) {
    out.set("logo_file", file);
    const Value mime = own.get("logo_mime"), ver = own.get("logo_ver");
    out.set("logo_mime", mime.truthy() ? mime : Value("image/png"));
    out.set("logo_ver", ver.truthy() ? ver : Value("1"));
  }
  return out;
}

Value brand_for(db::Connection&, const std::vector<Value>&, Map* request) {
  // No store is remembered for a request's documents yet: they carry the
  // company's details.
  if (request) request->set("brand_store", Value());
  return Value();
}

// brand_for never remembers a store yet, so the company's details stand.
Map brand_meta(db::Connection&, Map settings, const Map*) { return settings; }

// Nor does it give a store's sender: emails go out under the account's own.
Sender brand_sender(db::Connection&, const Map*) { return {}; }

}  // namespace kr::stores
