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
//   forms plan DB FILE                 what importing the export would do
//   forms bring-in DB SUB.json [--form FORM.json] [--pick KEY=SKU:KIT ...] [--lookalike-ok] [--who NAME]
//                                      one submission in, under the write lock, committed
//   forms customer DB SUB.json         the buyer's customer (found, filled or made), committed
//   forms payment DB ORDER SUB.json [--zip FILE]   the submission's payment on an order, committed
//   forms import DB FILE [--ship FORM_ID=DAY ...] [--who NAME] [--no-catalog]
//                                      the import as the page applies it, committed, then the
//                                      movement rebuild; the counts, or the error (exit 1)
//   forms numbers DB TEXT              the invoice numbers a text names
//   forms wordings DB                  the research-use wordings for Settings
//   forms approve DB VERSION           approves a wording, committed (answers the agreements added)
//   forms unapprove DB VERSION         unapproves a wording, committed
//   forms adopt DB                     the one-time adoption of the own wordings
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "db/db.h"
#include "dev.h"
#include "exchange/ezforms/ezforms.h"
#include "exchange/forms/lines.h"
#include "exchange/forms/picks.h"
#include "exchange/jotform/jotform.h"
#include "files/files.h"
#include "fixtures.h"

namespace forms_verbs {

namespace {

using Json = nlohmann::ordered_json;
namespace forms = kr::forms;

// A missing value prints as null, which keeps it apart from an empty text or a zero.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }
Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(); }

// A line prints as an array of name, quantity and price, with null for a price that isn't known.
Json line_json(const forms::Line& l) { return Json::array({l.name, l.qty, opt(l.price)}); }

// Prints a chosen part of the record in the order the keys are set here. Fields such as fee,
// tracking and ticked, which sub_of can read, are not printed.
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
  // From here on a key appears just when its field is set, whereas received and total above are
  // printed as null when unset.
  if (s.item_keys) j["item_keys"] = *s.item_keys;
  if (s.source) j["source"] = *s.source;
  if (s.progress) j["progress"] = *s.progress;
  if (s.paid) j["paid"] = *s.paid;
  return j;
}

// The form's catalog is not part of the output; source and stock_kind appear when they are set.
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

// ---- records from JSON in the records' field names ----

std::string str_of(const Json& j, const char* key) {
  // A missing key, a null and a value of another type all give an empty text. Nothing is
  // converted: "zip": 12345 written as a number reads as "", so it has to be quoted in the file.
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Unlike str_of, this keeps a missing text (nullopt) apart from one that is present but empty.
std::optional<std::string> opt_str(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
// Whole and decimal numbers both count; a number in quotes is text and gives nullopt.
std::optional<double> opt_num(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Builds a submission from a hand-written file that may name just the fields a test needs;
// whatever is missing keeps its empty or unset value.
forms::Submission sub_of(const Json& j) {
  forms::Submission s;
  // This list and names below are paired by position: entry 9 is &s.discord here and "discord"
  // there. A field added to one must go into the same place in the other, or later texts land in
  // the wrong fields. The loop runs to the length of names, so this list can't be the shorter one.
  std::string* texts[] = {&s.sid,       &s.date,          &s.first,    &s.last,      &s.name,  &s.email,
                          &s.phone,     &s.telegram,      &s.whatsapp, &s.discord,   &s.line1, &s.line2,
                          &s.city,      &s.state,         &s.zip,      &s.note,      &s.pay,   &s.hash,
                          &s.paid_from, &s.received_text, &s.invoice,  &s.order_ref, &s.qty};
  const char* names[] = {"sid",       "date",          "first",    "last",      "name",  "email",
                         "phone",     "telegram",      "whatsapp", "discord",   "line1", "line2",
                         "city",      "state",         "zip",      "note",      "pay",   "hash",
                         "paid_from", "received_text", "invoice",  "order_ref", "qty"};
  for (size_t i = 0; i < std::size(names); ++i) *texts[i] = str_of(j, names[i]);
  s.received = opt_num(j, "received");
  s.total = opt_num(j, "total");
  // An entry that isn't an array of exactly three parts is passed over without a message. In an
  // entry of three, the parts must be a text and two numbers, since get throws on a type that
  // doesn't fit.
  if (auto it = j.find("items"); it != j.end() && it->is_array())
    for (const auto& l : *it)
      if (l.is_array() && l.size() == 3)
        s.items.push_back({l[0].get<std::string>(), l[1].get<int64_t>(), l[2].get<double>()});
  if (auto it = j.find("proofs"); it != j.end() && it->is_array()) s.proofs = it->get<std::vector<std::string>>();
  // Stays unset when the key is missing, while an empty array sets it to an empty list. An element
  // that isn't text throws.
  if (auto it = j.find("item_keys"); it != j.end() && it->is_array()) s.item_keys = it->get<std::vector<std::string>>();
  s.seller_note = opt_str(j, "seller_note");
  s.fee = opt_num(j, "fee");
  s.fee_label = opt_str(j, "fee_label");
  s.tracking = opt_str(j, "tracking");
  s.ship_date = opt_str(j, "ship_date");
  s.paid_date = opt_str(j, "paid_date");
  if (auto it = j.find("ticked"); it != j.end() && it->is_array()) {
    // Makes the list exist before it is filled, so "ticked": [] reads as an empty list and not as
    // an unset one.
    s.ticked.emplace();
    for (const auto& t : *it) s.ticked->push_back({str_of(t, "text"), str_of(t, "version")});
  }
  s.progress = opt_str(j, "progress");
  s.status_note = opt_str(j, "status_note");
  s.proof_note = opt_str(j, "proof_note");
  s.source = opt_str(j, "source");
  // Takes true or false alone; 1, "yes" or null leave the field as it was, and the same holds for
  // take_stock.
  if (auto it = j.find("paid"); it != j.end() && it->is_boolean()) s.paid = it->get<bool>();
  if (auto it = j.find("take_stock"); it != j.end() && it->is_boolean()) s.take_stock = it->get<bool>();
  return s;
}

// Reads the form's own fields and its catalog rows, but no submissions: bring-in passes the
// submission separately.
forms::ExportForm form_of(const Json& j) {
  forms::ExportForm f;
  f.form_id = str_of(j, "form_id");
  f.folder = str_of(j, "folder");
  f.title = str_of(j, "title");
  // The default applies when the key is absent. A kind that is present but not a text, such as
  // null, gives "" and not "orders".
  f.kind = j.contains("kind") ? str_of(j, "kind") : "orders";
  f.source = opt_str(j, "source");
  f.stock_kind = opt_str(j, "stock_kind");
  if (auto it = j.find("catalog"); it != j.end() && it->is_array()) {
    f.catalog.emplace();
    for (const auto& r : *it)
      f.catalog->push_back({str_of(r, "key"), str_of(r, "name"), str_of(r, "label"), str_of(r, "product_name")});
  }
  return f;
}

// Reads a file whole and parses it. Either failure is thrown with the path in its message, which
// run_guarded prints with status 1.
Json json_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw kr::Error("can't read " + path);
  std::stringstream text;
  text << in.rdbuf();
  auto j = kr::json::loads(text.str());
  if (!j) throw kr::Error(path + " isn't JSON");
  return *j;
}

// The file's name alone picks the reader: a name ending in .zip goes to the JotForm reader,
// anything else to the EZForms one.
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

// Runs one verb. The DB word is required even by verbs that open no database, such as key and
// items, because the arguments are counted with it in place: all[2] is the first word after it.
int run(const std::vector<std::string>& all) {
  if (all.size() < 2) return 2;
  const std::string& verb = all[0];
  const std::string db = kr::dev::db_file(all[1]);
  // Connects when a verb asks for it, so the verbs that just read a text or an export work without
  // a database.
  auto conn_of = [&] { return kr::db::connect(db); };
  if (verb == "read" && all.size() == 3) {
    try {
      // The whole list is built before anything is printed, so a refusal halfway through leaves
      // its message alone on the output and no partial JSON.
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
    // Without a file the mapping gets an empty list of forms, so no export adds its options to the
    // map.
    const auto picked = forms::mapping(*conn, all.size() == 3 ? read(all[2]) : std::vector<forms::ExportForm>{});
    Json out = Json::object();
    for (const auto& [key, p] : picked) out[key] = Json::array({p.sku, p.kit});
    print(out);
    return 0;
  }
  // Either the label alone or the label with --source and its value; four words fit neither and
  // fall through to status 2.
  if (verb == "new-product" && (all.size() == 3 || all.size() == 5)) {
    auto conn = conn_of();
    std::string source = "JotForm";
    if (all.size() == 5) {
      if (all[3] != "--source") return 2;
      source = all[4];
    }
    const std::string sku = forms::new_product(*conn, all[2], source);
    // Committed before the SKU is printed, so a SKU on the output belongs to a product that is
    // stored.
    conn->commit();
    print(sku);
    return 0;
  }
  if (verb == "names" && (all.size() == 3 || (all.size() == 4 && all[3] == "--catalog"))) {
    // The fourth word can be nothing but --catalog here, so the count of words serves as the flag.
    print(names_json(kr::jotform::names_on_forms(read(all[2]), all.size() == 4)));
    return 0;
  }
  if (verb == "save" && all.size() >= 3) {
    auto conn = conn_of();
    const auto found = read(all[2]);
    std::vector<std::pair<std::string, std::string>> posted;
    for (size_t i = 3; i < all.size(); ++i) {
      // Splits at the first equals sign, so the value may hold more of them: a=b=c posts b=c under
      // the name a. A word without one ends the verb before save_matches is called.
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
  namespace jf = kr::jotform;
  if (verb == "plan" && all.size() == 3) {
    auto conn = conn_of();
    // The plan refers to its form and submissions by pointer, so the forms are held in a named
    // variable until everything is printed.
    const auto found = read(all[2]);
    Json out = Json::array();
    for (const auto& p : jf::plan(*conn, found)) {
      // A problem prints as [sid, name, reason], and a submission cancelled since as [sid, order
      // id], with null where there is no order id.
      Json problems = Json::array(), since = Json::array();
      for (const auto& [s, why] : p.problems) problems.push_back(Json::array({s->sid, s->name, why}));
      for (const auto& [s, oid] : p.cancelled_since) since.push_back(Json::array({s->sid, opt(oid)}));
      out.push_back(Json{{"form", p.form->form_id},
                         {"title", p.form->title},
                         {"ready", p.ready},
                         {"done", p.done},
                         {"waiting", p.waiting},
                         {"problems", problems},
                         {"to_pack", p.to_pack},
                         {"cancelled", p.cancelled},
                         {"cancelled_since", since}});
    }
    print(out);
    return 0;
  }
  if (verb == "bring-in" && all.size() >= 3) {
    // Read before the lock is taken, so a missing or unreadable file fails without holding up
    // other writers.
    const forms::Submission sub = sub_of(json_file(all[2]));
    // Stands in for the form when --form isn't given: no ID or title, just the kind that makes the
    // submission an order. A --form file replaces it whole.
    forms::ExportForm form;
    form.kind = "orders";
    std::map<std::string, forms::Pick> picks;
    std::optional<std::string> who;
    bool lookalike_ok = false;
    for (size_t i = 3; i < all.size(); ++i) {
      if (all[i] == "--lookalike-ok") {
        lookalike_ok = true;
      } else if (i + 1 < all.size() && all[i] == "--form") {
        form = form_of(json_file(all[++i]));
      } else if (i + 1 < all.size() && all[i] == "--who") {
        who = all[++i];
      } else if (i + 1 < all.size() && all[i] == "--pick") {
        const std::string& p = all[++i];
        // KEY=SKU:KIT is cut at the first equals sign and the last colon, so a SKU may hold colons
        // itself: blue pen=PEN:B:1 gives the key "blue pen", the SKU PEN:B and kit 1. A last colon
        // that comes before the equals sign, as in a:b=PEN, means KIT is missing and gives status
        // 2.
        const size_t eq = p.find('='), colon = p.rfind(':');
        if (eq == std::string::npos || colon == std::string::npos || colon < eq) return 2;
        // KIT counts as 1 when it is exactly "1"; any other text, even an empty one, gives 0. A
        // key picked twice keeps the later pick.
        picks[p.substr(0, eq)] = forms::Pick{p.substr(eq + 1, colon - eq - 1), p.substr(colon + 1) == "1" ? 1 : 0};
      } else {
        return 2;
      }
    }
    auto conn = conn_of();
    // Taken before the import looks at anything, so what it finds in the database can't be changed
    // by another writer before it stores the order.
    kr::db::_write_lock(*conn);
    try {
      const jf::BroughtIn got = jf::bring_in_one(*conn, form, sub, who, picks, lookalike_ok);
      conn->commit();
      // Status 0 says that the call went through, not that an order was made: the caller has to
      // look at order_id and reason, each null when unset.
      print(Json{{"order_id", opt(got.order_id)}, {"reason", opt(got.reason)}});
      return 0;
    } catch (const kr::Error& e) {
      // Undoes what was written before the error, so a refused submission leaves nothing half
      // made.
      conn->rollback();
      std::cout << e.what() << "\n";
      return 1;
    }
  }
  if (verb == "customer" && all.size() == 3) {
    auto conn = conn_of();
    kr::db::_write_lock(*conn);
    // There is no export behind this verb, so the customer code gets a form that carries a title
    // and nothing else.
    forms::ExportForm form;
    form.title = "kestrum-dev";
    const auto [cid, made] = jf::_customer(*conn, sub_of(json_file(all[2])), form);
    conn->commit();
    print(Json{{"customer_id", cid}, {"made", made}});
    return 0;
  }
  if (verb == "payment" && (all.size() == 4 || (all.size() == 6 && all[4] == "--zip"))) {
    // Screenshots go into the payment-proof folder beside the database.
    kr::files::UseRoots in_folder(kr::files::Roots::in_data_folder(std::filesystem::absolute(db).parent_path()));
    auto conn = conn_of();
    // Declared outside the if because record_payment gets a pointer to it, which must stay valid
    // through the call; without --zip that pointer is null.
    std::optional<jf::ExportZip> zip;
    if (all.size() == 6) zip.emplace(all[5]);
    // Filled by record_payment through the pointer, next to the payment ID that it returns.
    forms::Counts got;
    const int64_t pid =
        jf::record_payment(*conn, all[2], sub_of(json_file(all[3])), zip ? &*zip : nullptr, std::nullopt, &got);
    conn->commit();
    print(Json{{"payment_id", pid},
               {"proofs", got.proofs},
               {"proofs_refused", got.proofs_refused},
               {"proofs_too_large", got.proofs_too_large},
               {"files", got.files}});
    return 0;
  }
  if (verb == "import" && all.size() >= 3) {
    jf::ImportChoices choices;
    for (size_t i = 3; i < all.size(); ++i) {
      if (all[i] == "--no-catalog") {
        choices.catalog = false;
      } else if (i + 1 < all.size() && all[i] == "--who") {
        choices.who = all[++i];
      } else if (i + 1 < all.size() && all[i] == "--ship") {
        const std::string& p = all[++i];
        const size_t eq = p.find('=');
        // A word without an equals sign and a day that can't be read both end as nullopt, and so
        // as status 2 before the database is opened. For 77=2024-03-05, form 77 gets 2024-03-05 as
        // its ship date.
        const auto day = eq == std::string::npos ? std::nullopt : kr::clock::read_iso_date(p.substr(eq + 1));
        if (!day) return 2;
        choices.ship_dates[p.substr(0, eq)] = kr::clock::iso(*day);
      } else {
        return 2;
      }
    }
    // Made absolute first because a bare file name has an empty parent path: for shop.db it is the
    // current folder that counts as the data folder.
    kr::files::UseRoots in_folder(kr::files::Roots::in_data_folder(std::filesystem::absolute(db).parent_path()));
    auto conn = conn_of();
    // One set of counts goes through both the import and the rebuild; the output below is made
    // from it.
    forms::Counts got;
    try {
      // No commit follows in this verb, unlike in bring-in and payment: import_in_one_go has to
      // finish its own transaction.
      jf::import_in_one_go(*conn, all[2], read(all[2]), choices, got);
    } catch (const std::exception& e) {
      std::cout << e.what() << "\n";
      return 1;
    }
    // Kept apart from the import's try because the import is done by now. A failed rebuild is
    // reported on standard error, so the output still holds just the JSON, and the status stays 0.
    try {
      jf::rebuild_movements(*conn, got);
    } catch (const std::exception& e) {
      std::cerr << "movement log not rebuilt after the form import (Movements -> Rebuild fixes it): " << e.what()
                << "\n";
    }
    Json out{{"orders", got.orders},       {"customers", got.customers},
             {"proofs", got.proofs},       {"replacements", got.replacements},
             {"skipped", got.skipped},     {"proofs_refused", got.proofs_refused},
             {"files", got.files},         {"to_pack", got.to_pack},
             {"cancelled", got.cancelled}, {"proofs_too_large", got.proofs_too_large}};
    // The catalog and stock keys are added when those counts exist; a missing key means there are
    // none to report, which differs from counts of zero.
    if (got.catalog)
      out["catalog"] =
          Json{{"products", got.catalog->products}, {"priced", got.catalog->priced}, {"costed", got.catalog->costed}};
    if (got.stock)
      out["stock"] = Json{{"lots", got.stock->lots}, {"presale", got.stock->presale}, {"units", got.stock->units}};
    print(out);
    return 0;
  }
  if (verb == "numbers" && all.size() == 3) return print(jf::_numbers(all[2])), 0;
  if (verb == "wordings" && all.size() == 2) {
    auto conn = conn_of();
    Json out = Json::array();
    for (const auto& w : jf::agreement_wordings(*conn))
      out.push_back(Json{{"version", w.version},
                         {"text", w.text},
                         {"approved", w.approved},
                         {"builtin", w.builtin},
                         {"orders", w.orders}});
    print(out);
    return 0;
  }
  if ((verb == "approve" || verb == "unapprove") && all.size() == 3) {
    auto conn = conn_of();
    // Starts as null and is filled by approve alone, so unapprove prints null.
    Json out;
    if (verb == "approve")
      out = jf::approve_wording(*conn, all[2]);
    else
      jf::unapprove_wording(*conn, all[2]);
    conn->commit();
    print(out);
    return 0;
  }
  if (verb == "adopt" && all.size() == 2) {
    auto conn = conn_of();
    jf::adopt_own_wordings(*conn);
    // Prints the stored mark after the adoption has run, as a JSON text; it is "" when no mark is
    // set.
    print(kr::db::get_meta(*conn, "own_wordings_checked").text_or_empty());
    return 0;
  }
  // Reached by an unknown verb and by a known one with the wrong number of words.
  return 2;
}

// Wrapping run in run_guarded makes an exception that no verb caught print its message and give
// status 1, apart from the 2 for wrong usage.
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
    "save DB FILE name=value ...       saves the matches posted so\n"
    "plan DB FILE                      what importing the export would do\n"
    "bring-in DB SUB.json [--form FORM.json] [--pick KEY=SKU:KIT ...] [--lookalike-ok] [--who NAME]\n"
    "                                  one submission in, under the write lock, committed\n"
    "customer DB SUB.json              the buyer's customer (found, filled or made), committed\n"
    "payment DB ORDER SUB.json [--zip FILE]  the submission's payment on an order, committed\n"
    "import DB FILE [--ship FORM_ID=DAY ...] [--who NAME] [--no-catalog]\n"
    "                                  the import as the page applies it, committed, then the\n"
    "                                  movement rebuild; the counts, or the error (exit 1)\n"
    "numbers DB TEXT                   the invoice numbers a text names\n"
    "wordings DB                       the research-use wordings for Settings\n"
    "approve DB VERSION                approves a wording, committed (the agreements added)\n"
    "unapprove DB VERSION              unapproves a wording, committed\n"
    "adopt DB                          the one-time adoption of the own wordings (when settled)",
    [](const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }, "read", "key", "items", "amount",
    "charge", "picks", "new-product", "names", "save", "plan", "bring-in", "customer", "payment", "import", "numbers",
    "wordings", "approve", "unapprove", "adopt");

}  // namespace

}  // namespace forms_verbs
