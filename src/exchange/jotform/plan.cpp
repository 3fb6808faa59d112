// What an import of an export would do, form by form, and the one rule that
// decides whether a submission may come in now (the preview, the import run
// and the single-order entry all ask it).
#include <algorithm>

#include "calc/customers/blocked.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/forms/lines.h"
#include "exchange/jotform/jotform.h"
#include "stores/woo.h"

namespace kr::jotform {

// SKUs are lowercased here, so a lookup must lowercase its side too, as _why_not does.
std::set<std::string> known_skus(db::Connection& conn) {
  std::set<std::string> known;
  for (const auto& r : conn.execute("SELECT sku FROM products").fetchall())
    known.insert(text::lower(r[0].text_or_empty()));
  return known;
}

// Returns the first reason found, or nothing when the submission may come in. coming holds the
// order numbers due in the same import, which only replacement requests look at.
std::optional<std::string> _why_not(db::Connection& conn, const forms::ExportForm& f, const forms::Submission& s,
                                    const std::map<std::string, std::string>& pmap, const std::set<std::string>& known,
                                    const std::set<int64_t>& coming, bool lookalike_ok,
                                    const calc::BlockedContext* blocked) {
  if (f.kind == "replacements") {
    // A replacement needs just one order to hang on, either already here or among those coming;
    // its products and customer aren't checked.
    if (!_replacement_orders(conn, s).empty()) return std::nullopt;
    for (int64_t n : _numbers(s.order_ref))
      if (coming.count(n)) return std::nullopt;
    return "no order here with the number " + text::repr(s.order_ref.empty() ? "(none)" : s.order_ref);
  }

  std::map<std::string, std::string> catalog_names;
  if (f.catalog)
    for (const auto& row : *f.catalog) catalog_names[row.key] = row.name;
  bool any_product = false;
  // A set, so a product on several lines is asked for once.
  std::set<std::string> unpicked;  // ordered by character codes
  for (size_t i = 0; i < s.items.size(); ++i) {
    const std::string& name = s.items[i].name;
    if (forms::is_charge_line(s, i, name)) continue;
    // Set before the testing check, so a submission with nothing but testing lines still counts as
    // having products, and needs no pick.
    any_product = true;
    if (stores::looks_like_testing(name)) continue;
    const std::string key = forms::item_key(s, i, name);
    auto pick = pmap.find(key);
    // A pick counts only while its SKU is still in the products table; one pointing at a deleted
    // product is asked for again.
    if (pick != pmap.end() && known.count(text::lower(pick->second))) continue;
    auto named = catalog_names.find(key);
    unpicked.insert(named != catalog_names.end() && !named->second.empty() ? named->second : forms::_label(name));
  }
  if (!any_product) return "it has no products";
  if (!unpicked.empty())
    return "choose a product for " + text::join(std::vector<std::string>(unpicked.begin(), unpicked.end()), ", ");
  if (s.name.empty()) return "it has no name or email";

  // A customer already on file is judged by status alone, so the lookalike check below is only for
  // new people.
  if (auto found = _find_customer(conn, s)) {
    if (found->status == "Blocked") return found->name + " is blocked";
    return std::nullopt;
  }
  // Waives the resemblance check only; a customer found above as Blocked has already been turned
  // away.
  if (lookalike_ok) return std::nullopt;
  const Map candidate{{"name", Value(s.name)},           {"email", Value(s.email)},     {"phone", Value(s.phone)},
                      {"address_line1", Value(s.line1)}, {"postal_code", Value(s.zip)}, {"city", Value(s.city)}};
  for (const auto& hit : calc::blocked_matches(conn, candidate, std::nullopt, blocked)) {
    // Weak resemblances don't hold an order back; the first stronger one does.
    if (hit.level == "weak") continue;
    return "looks like " + hit.customer["name"].text_or_empty() + ", who is blocked (" + text::join(hit.reasons, ", ") +
           "); if it's someone else, add them as a customer first";
  }
  return std::nullopt;
}

// Reads the picks, SKUs and blocked customers once for all submissions. Each plan sits at its
// form's index, so the result keeps the caller's order though forms are judged in another. The
// plans point into forms, which must outlive them.
std::vector<FormPlan> plan(db::Connection& conn, const std::vector<forms::ExportForm>& forms) {
  const std::set<std::string> have = done_ids(conn);
  std::map<std::string, std::string> pmap;
  for (const auto& [key, pick] : forms::mapping(conn, forms))
    if (!pick.sku.empty()) pmap[key] = pick.sku;
  const std::set<std::string> known = known_skus(conn);
  const calc::BlockedContext blocked = calc::_blocked_context(conn);
  std::set<int64_t> coming;

  std::vector<FormPlan> plans(forms.size());
  std::vector<size_t> order(forms.size());
  for (size_t i = 0; i < forms.size(); ++i) {
    order[i] = i;
    plans[i].form = &forms[i];
  }
  // Order forms first, so that every ready order is coming before a
  // replacement request is judged.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return forms[a].kind == "orders" && forms[b].kind != "orders"; });
  for (size_t i : order) {
    const forms::ExportForm& f = forms[i];
    FormPlan& p = plans[i];
    for (const auto& s : f.subs) {
      const bool cancelled = s.progress && *s.progress == "cancelled";
      // Tested before cancellation, so an order brought in earlier and cancelled afterwards counts
      // as done and is listed in cancelled_since, not among the cancelled.
      if (have.count(s.sid)) {
        ++p.done;
        if (cancelled) p.cancelled_since.emplace_back(&s, have_order(conn, s.sid));
        continue;
      }
      if (cancelled) {
        ++p.cancelled;
        continue;
      }
      // Counted before the submission is judged, so the figure includes open ones that end up
      // waiting.
      if (s.progress && *s.progress == "open") ++p.to_pack;
      if (auto why = _why_not(conn, f, s, pmap, known, coming, false, &blocked)) {
        ++p.waiting;
        p.problems.emplace_back(&s, std::move(*why));
        continue;
      }
      ++p.ready;
      // Only ready orders get this far, so a replacement for an order that is itself waiting isn't
      // let through on its account.
      if (f.kind == "orders")
        for (int64_t n : _numbers(s.invoice)) coming.insert(n);
    }
  }
  return plans;
}

// Gives back the order, or else the reason it can't come in. The checks are made afresh here, so
// an outdated preview can't let a submission through.
BroughtIn bring_in_one(db::Connection& conn, const forms::ExportForm& form, const forms::Submission& sub,
                       const std::optional<std::string>& who, const std::map<std::string, forms::Pick>& picks,
                       bool lookalike_ok) {
  // A submission already brought in returns its existing order, so repeating the call doesn't make
  // a second one.
  if (is_done(conn, sub.sid)) return {have_order(conn, sub.sid), std::nullopt};
  if (sub.progress && *sub.progress == "cancelled") return {std::nullopt, "it was cancelled"};
  forms::PickMap chosen = forms::mapping(conn, {form});
  // The caller's picks override the stored ones key by key; keys the caller leaves out keep their
  // stored pick.
  for (const auto& [key, pick] : picks) chosen[key] = pick;
  std::map<std::string, std::string> pmap;
  std::map<std::string, int> kmap;
  for (const auto& [key, pick] : chosen) {
    pmap[key] = pick.sku;
    kmap[key] = pick.kit;
  }
  // Nothing else is coming in with a single entry, so a replacement passes only if its order is
  // already here.
  if (auto why = _why_not(conn, form, sub, pmap, known_skus(conn), {}, lookalike_ok))
    return {std::nullopt, std::move(*why)};
  forms::Counts got;
  {
    // Held in its own block so that the unlocking ends as soon as _bring_in returns or throws,
    // before the order is looked up.
    auto open = db::books_unlocked(conn);
    _bring_in(conn, nullptr, form, sub, pmap, kmap, std::nullopt, who, got);
  }
  return {have_order(conn, sub.sid), std::nullopt};
}

}  // namespace kr::jotform
