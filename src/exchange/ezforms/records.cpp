/*
 * Builds JSON objects from the import records, a form nesting its submissions and catalogue rows
 * through the other overloads. ordered_json keeps keys in the order they are first assigned, so
 * moving an assignment changes the output. Most absent values are written as null, but absent
 * lists become empty arrays, and so look the same as lists that are present and empty.
 */
#include "exchange/ezforms/records.h"

namespace kr::ezforms {

namespace {

using Json = nlohmann::ordered_json;

// Only an unset optional becomes null; one holding 0 or "" keeps that value.
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}

}  // namespace

Json json_of(const forms::Submission& s) {
  Json j;
  j["sid"] = s.sid;
  j["date"] = s.date;
  j["first"] = s.first;
  j["last"] = s.last;
  j["name"] = s.name;
  j["email"] = s.email;
  j["phone"] = s.phone;
  j["telegram"] = s.telegram;
  j["whatsapp"] = s.whatsapp;
  j["discord"] = s.discord;
  j["line1"] = s.line1;
  j["line2"] = s.line2;
  j["city"] = s.city;
  j["state"] = s.state;
  j["zip"] = s.zip;
  j["note"] = s.note;
  j["seller_note"] = or_null(s.seller_note);
  j["pay"] = s.pay;
  j["hash"] = s.hash;
  j["paid_from"] = s.paid_from;
  j["received"] = or_null(s.received);
  j["received_text"] = s.received_text;
  j["invoice"] = s.invoice;
  j["order_ref"] = s.order_ref;
  j["qty"] = s.qty;
  // Starting from an explicit array makes a submission without lines give [], where a default Json
  // would give null.
  Json items = Json::array();
  for (const auto& l : s.items) items.push_back(Json::array({l.name, l.qty, or_null(l.price)}));
  j["items"] = std::move(items);
  Json keys = Json::array();
  // An empty key is written as null and not dropped, so the key at position i still belongs to
  // line i.
  if (s.item_keys)
    for (const auto& k : *s.item_keys) keys.push_back(k.empty() ? Json() : Json(k));
  j["item_keys"] = std::move(keys);
  j["total"] = or_null(s.total);
  j["proofs"] = s.proofs;
  j["fee"] = or_null(s.fee);
  j["fee_label"] = or_null(s.fee_label);
  j["tracking"] = or_null(s.tracking);
  j["ship_date"] = or_null(s.ship_date);
  j["paid_date"] = or_null(s.paid_date);
  // Each tick's two braced pairs start with a string, so the library builds an object from them,
  // not a list of lists.
  Json ticked = Json::array();
  if (s.ticked)
    for (const auto& t : *s.ticked) ticked.push_back(Json{{"text", t.text}, {"version", t.version}});
  j["ticked"] = std::move(ticked);
  j["progress"] = or_null(s.progress);
  j["unknown_live"] = or_null(s.unknown_live);
  j["status_note"] = or_null(s.status_note);
  j["proof_note"] = or_null(s.proof_note);
  j["source"] = or_null(s.source);
  // The key is left out when unset, so a reader can tell "not decided" from a stored value.
  if (s.paid) j["paid"] = *s.paid;
  if (s.take_stock) j["take_stock"] = true;
  return j;
}

Json json_of(const forms::CatalogRow& r) {
  Json j;
  j["key"] = r.key;
  j["option_id"] = r.option_id;
  j["product_id"] = r.product_id;
  j["name"] = r.name;
  j["product_name"] = r.product_name;
  j["label"] = r.label;
  // Null keeps an unknown price or stock apart from a true 0.
  j["price"] = or_null(r.price);
  j["stock"] = or_null(r.stock);
  j["unit_cost"] = or_null(r.unit_cost);
  j["low_stock"] = or_null(r.low_stock);
  j["hidden"] = r.hidden;
  j["category"] = r.category;
  j["description"] = r.description;
  j["size_label"] = r.size_label;
  j["sort"] = r.sort;
  return j;
}

Json json_of(const forms::ExportForm& f) {
  Json j;
  j["form_id"] = f.form_id;
  j["folder"] = f.folder;
  j["title"] = f.title;
  j["kind"] = f.kind;
  Json subs = Json::array();
  for (const auto& s : f.subs) subs.push_back(json_of(s));
  j["subs"] = std::move(subs);
  j["source"] = or_null(f.source);
  Json catalog = Json::array();
  // A form with no catalogue and one with an empty catalogue both give [].
  if (f.catalog)
    for (const auto& r : *f.catalog) catalog.push_back(json_of(r));
  j["catalog"] = std::move(catalog);
  j["stock_kind"] = or_null(f.stock_kind);
  j["read_at"] = or_null(f.read_at);
  return j;
}

}  // namespace kr::ezforms
