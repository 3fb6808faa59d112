// kestrum-dev forms: the form import's readers and rules on a data folder
// (or its database file), each answer printed as JSON; what a verb writes
// is committed.
//
//   forms read DB FILE                 the forms of an export, or its refusal (exit 1)
//   forms key DB NAME                  a product name's key
//   forms items DB TEXT                a product list's lines and total
//   forms amount DB TEXT               the money text and the plain amount
//   forms charge DB NAME               whether a line of that name is a charge
//   forms picks DB [FILE]              the pick map (with an export's options)
//   forms new-product DB LABEL [--source S]   a new Catalog product's SKU
//   forms names DB FILE [--catalog]    the names on an export's forms
//   forms save DB FILE name=value ...  saves the matches posted so
#include <iostream>

#include "core/json.h"
#include "core/text.h"
#include "db/db.h"
#include "dev.h"
#include "exchange/ezforms/ezforms.h"
#include "exchange/forms/lines.h"
#include "exchange/forms/picks.h"
#include "exchange/jotform/jotform.h"
#include "fixtures.h"

namespace {

using Json = nlohmann::ordered_json;
namespace forms = kr::forms;

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }
Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(); }

Json line_json(const forms::Line& l) { return Json::array({l.name, l.qty, opt(l.price)}); }

Json sub_json(const forms::Submission& s) {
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
  j["pay"] = s.pay;
  j["hash"] = s.hash;
  j["paid_from"] = s.paid_from;
  j["received"] = opt(s.received);
  j["received_text"] = s.received_text;
  j["invoice"] = s.invoice;
  j["order_ref"] = s.order_ref;
  j["qty"] = s.qty;
  j["items"] = Json::array();
  for (const auto& l : s.items) j["items"].push_back(line_json(l));
  j["total"] = opt(s.total);
  j["proofs"] = s.proofs;
  if (s.item_keys) j["item_keys"] = *s.item_keys;
  if (s.source) j["source"] = *s.source;
  if (s.progress) j["progress"] = *s.progress;
  if (s.paid) j["paid"] = *s.paid;
  return j;
}

Json form_json(const forms::ExportForm& f) {
  Json j;
  j["form_id"] = f.form_id;
  j["folder"] = f.folder;
  j["title"] = f.title;
  j["kind"] = f.kind;
  j["subs"] = Json::array();
  for (const auto& s : f.subs) j["subs"].push_back(sub_json(s));
  if (f.source) j["source"] = *f.source;
  if (f.stock_kind) j["stock_kind"] = *f.stock_kind;
  return j;
}

std::vector<forms::ExportForm> read(const std::string& file) {
  return kr::text::ends_with(file, ".zip") ? kr::jotform::read_export(file) : kr::ezforms::read_export(file);
}

void print(const Json& j) { std::cout << kr::json::dumps(j, {.ensure_ascii = false}) << "\n"; }

Json names_json(const kr::jotform::Names& names) {
  Json out = Json::object();
  for (const auto& [key, e] : names)
    out[key] = Json{{"label", e.label},   {"count", e.count}, {"forms", e.forms},
                    {"option", e.option}, {"aka", e.aka},     {"in_catalog", e.in_catalog}};
  return out;
}

int run(const std::vector<std::string>& all) {
  if (all.size() < 2) return 2;
  const std::string& verb = all[0];
  const std::string db = kr::dev::db_file(all[1]);
  auto conn_of = [&] { return kr::db::connect(db); };
  if (verb == "read" && all.size() == 3) {
    try {
      Json out = Json::array();
      for (const auto& f : read(all[2])) out.push_back(form_json(f));
      print(out);
      return 0;
    } catch (const forms::ExportError& e) {
      std::cout << e.what() << "\n";
      return 1;
    }
  }
  if (verb == "key" && all.size() == 3) return print(forms::name_key(all[2])), 0;
  if (verb == "items" && all.size() == 3) {
    const forms::Items items = forms::parse_items(all[2]);
    Json lines = Json::array();
    for (const auto& l : items.lines) lines.push_back(line_json(l));
    print(Json{{"lines", lines}, {"total", opt(items.total)}});
    return 0;
  }
  if (verb == "amount" && all.size() == 3)
    return print(Json{{"money", opt(forms::_money(all[2]))}, {"received", opt(forms::_received(all[2]))}}), 0;
  if (verb == "charge" && all.size() == 3) return print(forms::is_charge(all[2])), 0;
  if (verb == "picks" && all.size() <= 3) {
    auto conn = conn_of();
    const auto picked = forms::mapping(*conn, all.size() == 3 ? read(all[2]) : std::vector<forms::ExportForm>{});
    Json out = Json::object();
    for (const auto& [key, p] : picked) out[key] = Json::array({p.sku, p.kit});
    print(out);
    return 0;
  }
  if (verb == "new-product" && (all.size() == 3 || all.size() == 5)) {
    auto conn = conn_of();
    std::string source = "JotForm";
    if (all.size() == 5) {
      if (all[3] != "--source") return 2;
      source = all[4];
    }
    const std::string sku = forms::new_product(*conn, all[2], source);
    conn->commit();
    print(sku);
    return 0;
  }
  if (verb == "names" && (all.size() == 3 || (all.size() == 4 && all[3] == "--catalog"))) {
    print(names_json(kr::jotform::names_on_forms(read(all[2]), all.size() == 4)));
    return 0;
  }
  if (verb == "save" && all.size() >= 3) {
    auto conn = conn_of();
    const auto found = read(all[2]);
    std::vector<std::pair<std::string, std::string>> posted;
    for (size_t i = 3; i < all.size(); ++i) {
      const size_t eq = all[i].find('=');
      if (eq == std::string::npos) return 2;
      posted.emplace_back(all[i].substr(0, eq), all[i].substr(eq + 1));
    }
    const auto names = kr::jotform::names_on_forms(found);
    const auto skipped = kr::jotform::save_matches(*conn, found, names, posted);
    conn->commit();
    print(Json{{"skipped", std::vector<std::string>(skipped.begin(), skipped.end())}});
    return 0;
  }
  return 2;
}

KR_DEV_COMMAND(
    "forms",
    "read DB FILE                      the forms of an export, or its refusal (exit 1)\n"
    "key DB NAME                       a product name's key\n"
    "items DB TEXT                     a product list's lines and total\n"
    "amount DB TEXT                    the money text and the plain amount\n"
    "charge DB NAME                    whether a line of that name is a charge\n"
    "picks DB [FILE]                   the pick map (with an export's options)\n"
    "new-product DB LABEL [--source S] a new Catalog product's SKU\n"
    "names DB FILE [--catalog]         the names on an export's forms\n"
    "save DB FILE name=value ...       saves the matches posted so",
    [](const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }, "read", "key", "items", "amount",
    "charge", "picks", "new-product", "names", "save");

}  // namespace
