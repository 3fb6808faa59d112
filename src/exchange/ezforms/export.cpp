/*
 * Reads an export file, or orders from the API, into one ExportForm per form, each holding its
 * orders as submissions. For a file the path is read_export, which bounds the size, then
 * read_export_text, which checks and parses the bytes, lists the forms, attaches their catalogue
 * rows and only then converts the orders. Both readers keep a map from form id to position in the
 * result, so orders are grouped without searching. Forms must have their catalogue before sub is
 * called, because sub matches product lines against it.
 */
#include "exchange/ezforms/export.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/clock.h"
#include "core/log.h"
#include "core/num.h"
#include "core/text.h"
#include "exchange/ezforms/catalog.h"
#include "exchange/ezforms/document.h"
#include "exchange/ezforms/kinds.h"
#include "exchange/ezforms/order.h"
#include "exchange/ezforms/readers.h"

namespace kr::ezforms {

namespace fs = std::filesystem;

namespace {

const char* const NOT_JSON = "That isn't a JotForm export (.zip) or an EZFormz export (.json).";

// Returns a reference into v, so v must outlive its use.
const Map& record(const Value& v, const char* what) {
  if (!v.is_map()) throw Error(std::string("An EZFormz export's ") + what + " isn't a record.");
  return v.as_map();
}

// At most MAX_BYTES + 1 bytes: enough to tell a file too large without
// asking its size, which may change under us.
std::string read_bounded(const fs::path& path) {
  // The deleter closes the file on every way out, a throw included.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw forms::ExportError("That file couldn't be read (" + std::string(std::strerror(errno)) + ").");
  std::string bytes;
  bytes.reserve(MAX_BYTES + 1);  // address space only: pages are touched as read
  constexpr size_t CHUNK = 1 << 20;
  while (bytes.size() <= MAX_BYTES) {
    // The last request is trimmed so the total stops one byte past the limit: 209715200 bytes are
    // 200 full chunks, after which want is 1. That extra byte is what lets read_export tell a file
    // over the limit from one exactly at it.
    const size_t want = std::min<size_t>(CHUNK, MAX_BYTES + 1 - bytes.size());
    const size_t at = bytes.size();
    bytes.resize(at + want);
    const size_t got = std::fread(bytes.data() + at, 1, want, f.get());
    bytes.resize(at + got);
    // A short read means either the end of the file or an error, and only ferror tells them apart.
    if (got < want) {
      if (std::ferror(f.get()))
        throw forms::ExportError("That file couldn't be read (" + std::string(std::strerror(errno)) + ").");
      break;
    }
  }
  return bytes;
}

}  // namespace

forms::ExportForm _form(const Value& fid, const Value& title, const Value& slug) {
  forms::ExportForm f;
  std::string t = squeezed(title);
  if (t.empty()) t = squeezed(slug);
  if (t.empty()) t = "EZFormz form";
  f.form_id = "ez:" + fid.str();
  f.folder = "";
  f.title = t;
  f.kind = "orders";
  f.source = forms::EZ_SOURCE;
  // The catalogue starts empty but present: subs_from_api dereferences it without a test, even for
  // a form that has no entry in catalogs.
  f.catalog.emplace();
  f.stock_kind = guess_kind(Value(t));
  return f;
}

std::optional<double> _epoch(const Value& v) {
  std::optional<double> x;
  if (v.is_number())
    x = v.as_real();
  else if (v.is_string())
    x = num::parse_number(v.str());
  if (x) {
    // An infinite or NaN number ends here as none and is not tried as a date.
    if (!std::isfinite(*x)) return std::nullopt;
    // 1700000000000 is taken as milliseconds and gives 1700000000; 1700000000 is already in
    // seconds and stays.
    return *x > 1e12 ? *x / 1000 : *x;
  }
  if (!v.is_string()) return std::nullopt;
  auto m = clock::read_iso_moment(text::replace(v.str(), "Z", "+00:00"));
  if (!m) return std::nullopt;
  return clock::unix_seconds(*m);
}

std::vector<forms::ExportForm> read_export(const fs::path& path) {
  std::string bytes = read_bounded(path);
  if (bytes.size() > MAX_BYTES) throw forms::ExportError("That file is too large to be an EZFormz export.");
  return read_export_text(std::move(bytes));
}

std::vector<forms::ExportForm> read_export_text(std::string bytes) {
  // A view into bytes, so it must not be used once bytes is cleared below.
  std::string_view body = bytes;
  if (!text::valid_utf8(body)) {
    log::warning("An EZFormz export was refused: it isn't UTF-8 text.");
    throw forms::ExportError(NOT_JSON);
  }
  // read_json refuses a byte-order mark, so one is dropped first. The failure offset logged below
  // then counts from after the mark.
  if (text::starts_with(body, "\xEF\xBB\xBF")) body.remove_prefix(3);
  size_t failed_at = 0;
  std::optional<Value> parsed = read_json(body, &failed_at);
  if (!parsed) {
    // Only where: the parser's own message quotes the file.
    log::warning("An EZFormz export was refused: it isn't JSON (at byte " + std::to_string(failed_at) + ").");
    throw forms::ExportError(NOT_JSON);
  }
  const Value doc = std::move(*parsed);
  // The values hold their own copies: the file's bytes can go.
  bytes.clear();
  bytes.shrink_to_fit();
  if (!doc.is_map() || !doc.get("orders").is_list() || !doc.get("forms").is_list())
    throw forms::ExportError("That isn't an EZFormz export: it has no forms and orders.");

  const Value user = doc.get("user");
  if (user.truthy() && !user.is_map()) throw Error("An EZFormz export's user isn't a record.");
  const date::time_zone* tz = _zone(user.get("timezone"));

  std::vector<forms::ExportForm> found;
  std::map<std::string, size_t> place;
  for (const Value& entry : doc.get("forms").as_list()) {
    const Map& f = record(entry, "form");
    const std::string key = f.get("id").str();
    forms::ExportForm made = _form(f.get("id"), f.get("title"), f.get("slug"));
    // A form id listed twice keeps the position of its first entry and takes the content of its
    // last.
    if (auto it = place.find(key); it != place.end()) {
      found[it->second] = std::move(made);
      continue;
    }
    place.emplace(key, found.size());
    found.push_back(std::move(made));
  }
  List& orders = doc.get("orders").as_list();
  for (const Value& entry : orders) {
    const Value fid = record(entry, "order").get("form_id");
    // An order may name a form the file doesn't list. It gets a form of its own at the end, with
    // the default title: after two listed forms, the first such order makes position 2. This pass
    // also proves each order a record and gives each form_id a place, so the at() in the loop
    // below can't miss.
    if (place.emplace(fid.str(), found.size()).second) found.push_back(_form(fid, Value()));
  }
  const CatalogIndex index(doc);
  // This has to come before the orders are converted, since sub looks up lines by name in these
  // rows.
  for (auto& [key, at] : place) found[at].catalog = index.rows(key);
  const std::optional<double> read_at = _epoch(doc.get("exported_at"));
  for (auto& f : found) f.read_at = read_at;

  size_t without_id = 0;
  for (Value& entry : orders) {
    // Each order goes once it is a submission: the file's orders and their
    // submissions are never all held at once.
    const Value o = std::move(entry);
    entry = Value();
    if (no_id(o.get("id"))) {
      ++without_id;
      continue;
    }
    forms::ExportForm& f = found[place.at(o.get("form_id").str())];
    // With known_only false, an option id that the catalogue doesn't list still makes the line's
    // key.
    forms::Submission s = sub(o, tz, *f.catalog, false);
    s.paid = is_paid(o);
    f.subs.push_back(std::move(s));
  }
  if (without_id)
    log::warning("An EZFormz export had " + std::to_string(without_id) +
                 " order(s) without an id; they were left out.");

  std::vector<forms::ExportForm> kept;
  bool any_sub = false;
  for (auto& f : found)
    if (!f.subs.empty() || !f.catalog->empty()) {
      // A form with catalogue rows alone is kept, but a file in which no form has a submission is
      // refused below.
      any_sub = any_sub || !f.subs.empty();
      kept.push_back(std::move(f));
    }
  if (!any_sub) throw forms::ExportError("No orders were found in that EZFormz export.");
  auto earliest = [](const forms::ExportForm& f) {
    // Dates are compared as text, and "9999" sorts after any that begins with a smaller four-digit
    // year, which puts forms without orders last.
    if (f.subs.empty()) return std::string("9999");
    std::string least = f.subs.front().date;
    for (const auto& s : f.subs) least = std::min(least, s.date);
    return least;
  };
  // The sort works on dates paired with positions, so each form is moved just once, after the
  // order is settled. With dates 2025-03-02, 2025-03-01 and no orders, the positions come out as
  // 1, 0, 2.
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < kept.size(); ++i) keys.emplace_back(earliest(kept[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<forms::ExportForm> out;
  out.reserve(kept.size());
  for (const auto& [k, i] : keys) out.push_back(std::move(kept[i]));
  return out;
}

std::vector<forms::ExportForm> subs_from_api(const Value& orders,
                                             const std::map<std::string, std::vector<forms::CatalogRow>>& catalogs,
                                             const date::time_zone* tz,
                                             const std::map<std::string, std::string>* titles,
                                             const std::map<std::string, std::string>* kinds) {
  std::vector<forms::ExportForm> out;
  std::map<std::string, size_t> place;
  if (!orders.is_list()) return out;
  for (const Value& o : orders.as_list()) {
    if (!o.is_map() || no_id(o.get("id"))) continue;
    // Bare ids make "ez:5" and "5" the same form, match the keys of the lookup maps, and let _form
    // add its prefix without doubling it.
    const std::string fid = bare_id(o.get("form_id"));
    auto [it, made] = place.emplace(fid, out.size());
    // Only the first order of a form gets here, so title, catalogue and kind are looked up once
    // per form.
    if (made) {
      Value title;
      if (titles)
        if (auto t = titles->find(fid); t != titles->end() && !t->second.empty()) title = Value(t->second);
      forms::ExportForm f = _form(Value(fid), title);
      if (auto c = catalogs.find(fid); c != catalogs.end()) f.catalog = c->second;
      if (kinds)
        if (auto k = kinds->find(fid); k != kinds->end() && !k->second.empty()) f.stock_kind = k->second;
      out.push_back(std::move(f));
    }
    forms::ExportForm& f = out[it->second];
    // An empty catalogue lists no option, so limiting lines to it would discard every option id;
    // known_only is therefore set only when there are rows.
    forms::Submission s = sub(o, tz, *f.catalog, !f.catalog->empty());
    s.paid = is_paid(o);
    f.subs.push_back(std::move(s));
  }
  return out;
}

}  // namespace kr::ezforms
