// Product matching: every product on a set of export forms as one row per
// key, shown with the pick made before, and the owner's choices stored.
#include <algorithm>
#include <unordered_map>

#include "core/text.h"
#include "exchange/ezforms/ezforms.h"
#include "exchange/forms/lines.h"
#include "exchange/jotform/jotform.h"
#include "stores/woo.h"
#include "vocab/vocab.h"

namespace kr::jotform {

namespace {

// Gathers entries in the order their keys are first taken. at_ maps a key to its index in names_,
// not to an address, so it stays right as names_ grows. catalog_ holds pointers into the forms'
// own catalogs, so those forms must outlive the book.
class NameBook {
 public:
  // When two forms list the same key, the row of the later form replaces the earlier one.
  explicit NameBook(const std::vector<forms::ExportForm>& forms) {
    for (const auto& f : forms)
      if (f.catalog)
        for (const auto& r : *f.catalog) catalog_[r.key] = &r;
  }
  bool has(const std::string& key) const { return at_.count(key) > 0; }
  // Finds or makes the entry for a key and adds the form's title to it once. The first call for a
  // key fixes its label: the catalog's name if the key is listed, else the wording passed in. The
  // reference points into names_, so use it before the next take, which may grow the list.
  NameEntry& take(const std::string& key, const std::string& shown, const std::string& title) {
    // The current size is the index a new entry is about to get, so it must be read before the
    // emplace_back below; for a key already there it is ignored.
    auto [it, fresh] = at_.try_emplace(key, names_.size());
    if (fresh) {
      NameEntry e;
      auto row = catalog_.find(key);
      e.in_catalog = row != catalog_.end();
      e.label = e.in_catalog ? row->second->name : shown;
      e.option = e.in_catalog ? row->second->label : std::string();
      names_.emplace_back(key, std::move(e));
    }
    NameEntry& e = names_[it->second].second;
    if (std::find(e.forms.begin(), e.forms.end(), title) == e.forms.end()) e.forms.push_back(title);
    return e;
  }
  // Moves the list out, after which the indexes in at_ point at nothing; call it last.
  Names done() { return std::move(names_); }

 private:
  std::unordered_map<std::string, const forms::CatalogRow*> catalog_;
  std::unordered_map<std::string, size_t> at_;
  Names names_;
};

// A posted row index: the rest of "key_<i>" when it is all decimal digits
// (of any script), as a plain number; "-1" otherwise.
std::string index_of(std::string_view rest) {
  std::string digits;
  size_t i = 0;
  while (i < rest.size()) {
    const int d = text::digit_value(text::next_cp(rest, i));
    // One character that isn't a digit spoils the whole index: "3a" gives "-1", not "3".
    if (d < 0) return "-1";
    // Leading zeros are dropped, so "007" gives "7" and "00" leaves digits empty, which becomes
    // "0" below. The number is kept as text, so a very long one can't overflow.
    if (!(digits.empty() && d == 0)) digits += static_cast<char>('0' + d);
  }
  // Without this check an empty rest would pass through the loop untouched and come out as "0".
  if (rest.empty()) return "-1";
  return digits.empty() ? "0" : digits;
}

}  // namespace

// Walks the order lines first, summing quantities per key, and then, if catalog is set, adds the
// catalog rows nobody ordered. Entries therefore come out with ordered products first, each in the
// order first met.
Names names_on_forms(const std::vector<forms::ExportForm>& forms, bool catalog) {
  NameBook book(forms);
  for (const auto& f : forms)
    for (const auto& s : f.subs) {
      // Cancelled submissions add neither names nor quantities.
      if (s.progress && *s.progress == "cancelled") continue;
      for (size_t i = 0; i < s.items.size(); ++i) {
        const forms::Line& line = s.items[i];
        if (forms::is_charge_line(s, i, line.name) || stores::looks_like_testing(line.name)) continue;
        const std::string shown = forms::_label(line.name);
        NameEntry& e = book.take(forms::item_key(s, i, line.name), shown, f.title);
        // The addition is checked, so a sum too big for the count stops the listing with an error
        // instead of wrapping to a wrong number.
        if (__builtin_add_overflow(e.count, line.qty, &e.count))
          throw forms::LineError("The quantities of " + text::cut(e.label, 60) + " on the forms add up to too many.");
        // Keeps each wording that differs from the label once. With the label "A" and lines worded
        // "A", "B", "B", aka holds just "B".
        if (shown != e.label && std::find(e.aka.begin(), e.aka.end(), shown) == e.aka.end()) e.aka.push_back(shown);
      }
    }
  // This must follow the pass over the lines, as has() is what tells an ordered key from an
  // unordered one. The name passed to take is not used as the label here, since the key is in the
  // book's catalog.
  if (catalog)
    for (const auto& f : forms)
      if (f.catalog)
        for (const auto& r : *f.catalog)
          if (!book.has(r.key)) book.take(r.key, r.name, f.title);
  return book.done();
}

Matches match_rows(db::Connection& conn, const std::vector<forms::ExportForm>& forms, const Names& names,
                   const std::set<std::string>& skipped) {
  const forms::PickMap picks = forms::mapping(conn, forms);
  // Pointers are sorted rather than the entries, which leaves names in its own order and copies
  // nothing until a row is built.
  std::vector<const std::pair<std::string, NameEntry>*> order;
  order.reserve(names.size());
  for (const auto& n : names) order.push_back(&n);
  // Byte order of UTF-8 is code point order.
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
  Matches out;
  out.rows.reserve(order.size());
  for (const auto* n : order) {
    MatchRow r;
    r.key = n->first;
    r.name = n->second;
    auto pick = picks.find(r.key);
    if (pick != picks.end()) r.sku = pick->second.sku;
    // A stored pick outranks a skip: a key in skipped that also has a pick is shown with its pick
    // and not as skipped.
    r.skip = skipped.count(r.key) && pick == picks.end();
    // Only a key with no pick gets the default guess from its key and label; a stored kit choice
    // is kept even if it is zero.
    r.kit = pick != picks.end() ? pick->second.kit : forms::default_kit(r.key, r.name.label);
    r.testing = stores::looks_like_testing(r.name.label);
    out.rows.push_back(std::move(r));
  }
  // Filled at the first EZ_SOURCE form, so the remembered kinds are read once at most, and not at
  // all when no form needs them.
  std::optional<std::map<std::string, std::optional<std::string>>> remembered;
  for (const auto& f : forms) {
    if (f.source != forms::EZ_SOURCE) continue;
    if (!remembered) remembered = ezforms::form_kinds(conn);
    auto it = remembered->find(ezforms::bare_id(nlohmann::ordered_json(f.form_id)));
    const std::string kept = it != remembered->end() ? it->second.value_or("") : std::string();
    // A remembered kind wins. One that is missing, null or empty falls back to the form's own
    // stock kind, and then to an empty string.
    out.kinds[f.form_id] = !kept.empty() ? kept : f.stock_kind.value_or("");
  }
  return out;
}

// Applies the posted choice for each key in names; posted keys that aren't in names are ignored.
// Existing products and Testing are remembered in the first loop, new products are made after it,
// and form kinds come last. Skipped keys are only returned, not stored here. A choice that fits
// none of the cases stores nothing.
std::set<std::string> save_matches(db::Connection& conn, const std::vector<forms::ExportForm>& forms,
                                   const Names& names, const std::vector<std::pair<std::string, std::string>>& posted,
                                   bool ez) {
  struct Known {
    std::string sku;
    bool testing = false;
  };
  // Keyed by the lowercased SKU, so a choice matches in any letter case, while the value keeps the
  // spelling in the table for storing.
  std::unordered_map<std::string, Known> known;
  for (const auto& r : conn.execute("SELECT sku, product_type FROM products").fetchall()) {
    const std::string sku = r[0].text_or_empty();
    known[text::lower(sku)] = Known{sku, r[1].text_or_empty() == vocab::TESTING};
  }
  // A field's first value, as a form reads one; the keys' fields in posted
  // order, the last one for a key winning.
  std::unordered_map<std::string, std::string> first;
  std::unordered_map<std::string, std::string> posted_keys;
  for (const auto& [name, value] : posted) {
    first.try_emplace(name, value);
    if (text::starts_with(name, "key_")) posted_keys[value] = name.substr(4);
  }
  // Nothing for a field that wasn't posted, which callers tell apart from one posted blank.
  auto field = [&](const std::string& name) -> std::optional<std::string> {
    auto it = first.find(name);
    if (it == first.end()) return std::nullopt;
    return it->second;
  };

  std::vector<const std::pair<std::string, NameEntry>*> order;
  for (const auto& n : names) order.push_back(&n);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });

  std::set<std::string> skipped;
  std::vector<std::pair<std::string, bool>> fresh;
  std::optional<std::string> testing;
  for (const auto* n : order) {
    const std::string& key = n->first;
    auto at = posted_keys.find(key);
    if (at == posted_keys.end()) continue;
    // Ties the row's fields together: if "key_3" was posted with this key as its value, the choice
    // is read from "map_3" and the kit mark from "kit_3".
    const std::string i = index_of(at->second);
    const std::string choice = field("map_" + i).value_or("");
    // The default applies only when no kit field was posted. Whatever is posted other than "0"
    // counts as a kit, a blank included.
    const std::string kit_text = field("kit_" + i).value_or(std::to_string(forms::default_kit(key, n->second.label)));
    const bool kit = kit_text != "0";
    if (choice == "__new__") {
      // Put off until the loop is over, because the new names are worked out for all the keys
      // together.
      fresh.emplace_back(key, kit);
    } else if (choice == "__skip__") {
      skipped.insert(key);
    } else if (choice == forms::TESTING_CHOICE) {
      // The Testing service is sold by the test, never by the kit.
      if (!testing) testing = stores::testing_sku(conn);
      forms::remember(conn, key, *testing, false);
    } else if (auto k = known.find(text::lower(choice)); k != known.end()) {
      // A product of the Testing type is stored as not a kit whatever was posted, matching the
      // Testing choice above.
      forms::remember(conn, key, k->second.sku, kit && !k->second.testing);
    }
  }

  if (!fresh.empty()) {
    std::vector<std::string> keys;
    for (const auto& [key, kit] : fresh) keys.push_back(key);
    std::map<std::string, std::string> labels;
    for (const auto& [key, entry] : names) labels[key] = entry.label;
    const std::map<std::string, std::string> named = ezforms::new_names(forms, keys, labels);
    // Keys whose new names differ only in letter case share one product: for "Alpha" and "ALPHA"
    // the first makes it, and the second is remembered with the same SKU.
    std::unordered_map<std::string, std::string> made;
    for (const auto& [key, kit] : fresh) {
      const std::string& name = named.at(key);
      const std::string folded = text::lower(name);
      auto it = made.find(folded);
      if (it == made.end()) {
        const bool from_ez = ez || text::starts_with(key, forms::EZ_OPTION);
        it = made.emplace(folded, forms::new_product(conn, name, from_ez ? "EZFormz" : "JotForm")).first;
      }
      forms::remember(conn, key, it->second, kit);
    }
  }

  for (const auto& f : forms) {
    if (f.source != forms::EZ_SOURCE) continue;
    // A kind posted blank is still passed on; only a form whose field is absent is left alone.
    const std::optional<std::string> kind = field("kind_" + f.form_id);
    if (kind) ezforms::remember_kind(conn, f.form_id, f.title, *kind);
  }
  return skipped;
}

// The comparison gives 1 for a Vial and 0 for other types, so descending order puts vials first; a
// null type sorts last. Names then sort without regard to ASCII letter case.
List catalog_products(db::Connection& conn) {
  return conn
      .execute(
          "SELECT sku, product_name, product_type FROM products "
          "ORDER BY product_type = 'Vial' DESC, product_name COLLATE NOCASE")
      .fetchall_values();
}

}  // namespace kr::jotform
