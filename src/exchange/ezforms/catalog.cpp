/*
 * Turns EZFormz products and options into catalogue rows. CatalogIndex groups options by product
 * and products by form in its constructor; rows() then joins the two groups, sorts copies of them
 * and fills one CatalogRow per option that has an id. catalog_from_api first reshapes the API's
 * nested options into the same two flat lists, so both sources go through one path. is_paid stands
 * apart and judges an order record by its payment time or status.
 */
#include "exchange/ezforms/catalog.h"

#include <algorithm>

#include "core/text.h"
#include "exchange/ezforms/ezforms.h"
#include "exchange/ezforms/readers.h"
#include "exchange/ezforms/vocab.h"

namespace kr::ezforms {

namespace {

const Map& record(const Value& v) {
  if (!v.is_map()) throw Error("An EZFormz catalogue entry isn't a record.");
  return v.as_map();
}

// The entries of a list field; absent, null or empty means none.
const List* entries(const Value& data, std::string_view key) {
  const Value v = data.get(key);
  if (!v.truthy()) return nullptr;
  if (!v.is_list()) throw Error("An EZFormz catalogue's " + std::string(key) + " isn't a list.");
  return &v.as_list();
}

void by_sort_order(std::vector<const Map*>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Map* a, const Map* b) {
    // Where _count gives nothing the order is 0, and ties keep document order because the sort is
    // stable: 2, 0, 1, 0 puts both zeros first, as they stood.
    return _count(a->get("sort_order")).value_or(0) < _count(b->get("sort_order")).value_or(0);
  });
}

}  // namespace

CatalogIndex::CatalogIndex(const Value& data) : data_(data) {
  if (const List* opts = entries(data, "product_options"))
    for (const Value& o : *opts) {
      // The groups hold pointers to the records, in document order; rows() relies on that order
      // for ties.
      const Map& m = record(o);
      options_[m.get("product_id").str()].push_back(&m);
    }
  if (const List* prods = entries(data, "products"))
    for (const Value& p : *prods) {
      const Map& m = record(p);
      products_[m.get("form_id").str()].push_back(&m);
    }
}

std::vector<forms::CatalogRow> CatalogIndex::rows(const std::string& form_id) const {
  std::vector<forms::CatalogRow> out;
  auto found = products_.find(form_id);
  if (found == products_.end()) return out;
  // A copy of the group, since rows() is const and the sort must not reorder the index.
  std::vector<const Map*> products = found->second;
  by_sort_order(products);
  for (const Map* p : products) {
    auto group = options_.find(p->get("id").str());
    // A product without options gives no row.
    if (group == options_.end()) continue;
    std::vector<const Map*> options = group->second;
    by_sort_order(options);
    const bool product_hidden = _flag01(p->get("is_unpublished")) == "1";
    for (const Map* o : options) {
      const Value id = o->get("id");
      if (no_id(id)) continue;
      forms::CatalogRow r;
      r.key = option_key(id.str());
      r.option_id = id.str();
      r.product_id = o->get("product_id").str();
      r.name = item_name(Value(Map{{"productName", p->get("name")}, {"optionLabel", o->get("label")}}));
      r.product_name = squeezed(p->get("name"));
      r.label = squeezed(o->get("label"));
      r.price = _amount(o->get("price"));
      r.stock = _count(o->get("stock_quantity"));
      r.unit_cost = _amount(o->get("unit_cost"));
      if (r.unit_cost && *r.unit_cost <= PLACEHOLDER_COST) r.unit_cost.reset();
      r.low_stock = _count(o->get("low_stock_threshold"));
      r.hidden = product_hidden || _flag01(o->get("is_unpublished")) == "1";
      r.category = squeezed(p->get("category"));
      r.description = squeezed(p->get("description"));
      r.size_label = squeezed(o->get("size_label"));
      // Numbered across the whole form: two products with 2 and 3 options give 0 to 4.
      r.sort = static_cast<int64_t>(out.size());
      out.push_back(std::move(r));
    }
  }
  return out;
}

std::vector<forms::CatalogRow> catalog_rows(const Value& data, const Value& form_id) {
  return CatalogIndex(data).rows(form_id.str());
}

std::vector<forms::CatalogRow> catalog_from_api(const Value& form, const Value& products) {
  const std::string fid = bare_id(form.is_map() ? form.get("id") : form);
  List prods, opts;
  if (products.is_list()) {
    const List& list = products.as_list();
    for (size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_map() || no_id(list[i].get("id"))) continue;
      // The form id, flags and positions are written into a clone, so the caller's answer stays as
      // it came.
      Value p = list[i].clone();
      Map& pm = p.as_map();
      const Value options = pm.get("options");
      // CatalogIndex groups by this id, and the call at the end asks for the same one; without it
      // no product would be found.
      pm.set("form_id", Value(fid));
      // The place in the answer stands in for an absent sort_order, so the third product sorts as
      // 2.
      if (!pm.contains("sort_order")) pm.set("sort_order", Value(static_cast<int64_t>(i)));
      pm.set("is_unpublished", Value(_flag01(pm.get("is_unpublished"))));
      prods.push_back(p);
      if (!options.is_list()) continue;
      const List& ol = options.as_list();
      for (size_t j = 0; j < ol.size(); ++j) {
        if (!ol[j].is_map()) continue;
        Value o = ol[j].clone();
        Map& om = o.as_map();
        // Nesting is what links an option to its product here, so the id is set from the product,
        // over one the option may carry.
        om.set("product_id", pm.get("id"));
        if (!om.contains("sort_order")) om.set("sort_order", Value(static_cast<int64_t>(j)));
        om.set("is_unpublished", Value(_flag01(om.get("is_unpublished"))));
        opts.push_back(o);
      }
    }
  }
  return CatalogIndex(Value(Map{{"products", Value(std::move(prods))}, {"product_options", Value(std::move(opts))}}))
      .rows(fid);
}

bool is_paid(const Value& o) {
  const std::string status = status_text(o.get("status"));
  if (o.is_map()) {
    if (const Value* at = o.as_map().find("paid_at")) {
      const bool empty = at->is_none() || (at->is_number() && at->as_real() == 0) ||
                         (at->is_string() && (at->str().empty() || at->str() == "0"));
      // With paid_at 0, a status in SENT_PAID still means paid; for another status the answer is
      // no, without a look at PAID_STATUSES.
      return !empty || in_set(SENT_PAID, status);
    }
  }
  return in_set(PAID_STATUSES, status);
}

std::string _flag01(const Value& v) {
  if (v.is_number() && v.as_real() == 1) return "1";
  if (v.is_string() && v.str() == "1") return "1";
  // Trimming and lower-casing serve "true" alone: " True " gives "1", while " 1 " gives "0".
  return text::lower(text::strip(v.str())) == "true" ? "1" : "0";
}

}  // namespace kr::ezforms
