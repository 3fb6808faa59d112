/*
 * Carries the packing slip template between a Map in memory, a posted form and a JSON text in
 * meta, and works out the values its texts are filled with. The defaults are the base throughout:
 * load and from_form start from a copy of them and end in _valid, while stored_text writes only
 * what differs from them. logo_px and page_size rely on that last check when they look up their
 * row. values_for builds the map that fill uses to replace the {name} marks of a text.
 */
#include "slips/slips.h"

#include "core/json.h"
#include "core/re.h"
#include "core/text.h"
#include "db/db.h"
#include "wording/wording.h"

namespace kr::slips {

// The kind of each default matters as much as its value: load accepts a stored member only when it
// is of the same kind. A name missing here is dropped both by load and by stored_text.
const Map& DEFAULTS() {
  static const Map d{
      {"title", Value("Packing slip")},
      {"logo", Value(true)},
      {"logo_size", Value("medium")},
      {"return_address", Value("")},
      {"show_contact", Value(true)},
      {"show_order_date", Value(true)},
      {"show_sku", Value(true)},
      {"show_lot", Value(true)},
      {"show_expiry", Value(false)},
      {"show_prices", Value(false)},
      {"show_checkboxes", Value(true)},
      {"show_customer_contact", Value(false)},
      {"show_notes", Value(false)},
      {"show_qr", Value(false)},
      {"show_coa_qr", Value(false)},
      {"show_coa_page", Value(false)},
      {"show_signoff", Value(false)},
      {"message", Value("Thank you for your order, {first_name}.")},
      {"show_ruo", Value(true)},
      {"ruo_text", Value("For Research Use Only \u2014 Not for human consumption.")},
      {"show_footer", Value(true)},
      {"footer", Value("Please check the contents against this list. Questions about your order: {email}")},
      {"paper", Value("letter")},
  };
  return d;
}

const std::vector<ShowOption>& SHOW_OPTIONS() {
  // The list is built once, on the first call, so the show_lot hint goes through wording::later:
  // it has to follow the business's count word, which a text fixed here could not.
  static const std::vector<ShowOption> o = {
      {"logo", "Logo", Value("Your logo from Settings \u2192 Company.")},
      {"show_contact", "Your email, phone and website", Value("Under the return address.")},
      {"show_order_date", "Order date", Value("")},
      {"show_sku", "SKU column", Value("")},
      {"show_lot", "Lot number column", wording::later("Lets the customer match each vial to its COA.")},
      {"show_expiry", "Expiration date column", Value("From the lot.")},
      {"show_prices", "Prices and totals",
       Value("Usually off: a slip goes in the box, sometimes to a lab or as a gift.")},
      {"show_checkboxes", "Tick box on each line", Value("For whoever packs the order.")},
      {"show_customer_contact", "Customer's email and phone", Value("Under the ship-to address.")},
      {"show_notes", "The order's notes", Value("Off by default, as notes are often for you, not the customer.")},
      {"show_qr", "Order number as a QR code", Value("Scan it at the packing bench to bring up the order.")},
      {"show_coa_qr", "QR code to each lot's lab result",
       Value("For lots with a lab verify link: the customer scans it to see the result on the lab's own site.")},
      {"show_coa_page", "QR code to the box's lab results (your page)",
       Value("One code for the whole box: it opens a page with the published COAs for the batches in it. Needs "
             "your web address below.")},
      {"show_signoff", "Packed by / Checked by lines",
       Value("For a second person to check the box before it's sealed.")},
  };
  return o;
}

// from_form sets only the switches named here or in SHOW_OPTIONS; one in neither list would keep
// its default whatever the form sent.
const std::vector<std::string> _TEXT_TOGGLES = {"show_ruo", "show_footer"};

// logo_size and paper are text too but have no limit here, as they are choices checked against
// their tables.
const std::vector<TextLimit> _TEXT_LIMITS = {
    {"title", 60}, {"return_address", 400}, {"message", 600}, {"footer", 600}, {"ruo_text", 300}};

const std::vector<LogoSize> LOGO_SIZES = {{"small", "Small", 32}, {"medium", "Medium", 48}, {"large", "Large", 72}};

const std::vector<Paper> PAPERS = {
    {"letter", "Letter (8.5 \u00d7 11 in)", "letter"},
    {"a4", "A4", "A4"},
    {"half", "Half letter (5.5 \u00d7 8.5 in)", "5.5in 8.5in"},
    {"label", "4 \u00d7 6 in label (thermal printer)", "4in 6in"},
};

const std::vector<std::string> PLACEHOLDERS = {"first_name", "name", "order", "company", "email", "phone", "website"};

namespace {

template <class Row>
const Row* row_for(const std::vector<Row>& table, const Value& key) {
  // A value that is not text matches no row, so callers handle a wrong kind and an unknown key
  // alike, by the null result.
  if (!key.is_text()) return nullptr;
  for (const auto& r : table)
    if (key.text() == r.key) return &r;
  return nullptr;
}

// A stored member applies only when it is of its default's kind: JSON
// true/false for a switch, a string for a text or a choice.
bool same_kind(const nlohmann::ordered_json& j, const Value& fallback) {
  return fallback.is_bool() ? j.is_boolean() : j.is_string();
}

}  // namespace

Map& _valid(Map& tpl) {
  if (!row_for(LOGO_SIZES, tpl.get("logo_size"))) tpl.set("logo_size", Value("medium"));
  if (!row_for(PAPERS, tpl.get("paper"))) tpl.set("paper", Value("letter"));
  return tpl;
}

Map load(db::Connection& conn) {
  Map tpl = DEFAULTS();
  // Every page's frame asks (its research-use line): the meta store's kept
  // copy answers within a request.
  std::optional<Value> stored = db::meta_row(conn, "packing_slip");
  if (stored && stored->is_string() && !stored->str().empty()) {
    // Valid JSON that is not an object is treated as nothing saved, as
    // unreadable text is.
    auto j = json::loads(stored->str());
    if (j && j->is_object())
      for (const auto& [name, value] : j->items()) {
        const Value* fallback = DEFAULTS().find(name);
        // With show_prices true, show_qr "1" and an unknown member "colour" stored, show_prices
        // turns on, show_qr stays false because a string is no switch, and "colour" is skipped.
        if (!fallback || !same_kind(value, *fallback)) continue;
        tpl.set(name, value.is_boolean() ? Value(value.get<bool>()) : Value(value.get<std::string>()));
      }
  }
  // Any string passes the kind check, so a stored paper of "a3" gets this far and is put back to
  // "letter" only here.
  return _valid(tpl);
}

Map from_form(const FormField& field) {
  Map tpl = DEFAULTS();
  // Sets the switch either way, so a name the form lacks turns off even a switch whose default is
  // on, such as show_sku.
  auto switch_from = [&](const std::string& key) {
    auto v = field(key);
    tpl.set(key, Value(v && *v == "1"));
  };
  for (const auto& o : SHOW_OPTIONS()) switch_from(o.key);
  for (const auto& k : _TEXT_TOGGLES) switch_from(k);
  for (const auto& [key, limit] : _TEXT_LIMITS) {
    auto v = field(key);
    if (!v) continue;
    // Line ends are shortened first so that a break counts once against the limit, and the trim
    // comes before the cut so that outer white space uses none of it.
    tpl.set(key, Value(text::cut(text::strip(text::replace(*v, "\r\n", "\n")), limit)));
  }
  // Only the title falls back when blank; a message or footer sent empty stays empty.
  if (tpl.get("title").str().empty()) tpl.set("title", DEFAULTS().get("title"));
  for (const char* key : {"logo_size", "paper"}) {
    auto v = field(key);
    // The choice is taken as sent, whatever it says; _valid below replaces one that is in no
    // table.
    if (v && !v->empty()) tpl.set(key, Value(*v));
  }
  return _valid(tpl);
}

// A value equal to its default is left out even when the owner picked it, so it follows a later
// change of that default. A template that differs only in paper gives an object with that one
// member.
std::string stored_text(const Map& tpl) {
  nlohmann::ordered_json diff = nlohmann::ordered_json::object();
  for (const auto& [name, value] : tpl) {
    const Value* fallback = DEFAULTS().find(name);
    if (!fallback || value == *fallback) continue;
    diff[name] = value.to_json();
  }
  return json::dumps(diff);
}

void save(db::Connection& conn, const Map& tpl) {
  conn.execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('packing_slip', ?)", {Value(stored_text(tpl))});
}

// The row is used without a null check, so a template put together by hand must go through _valid
// first; the same holds for page_size.
int logo_px(const Map& tpl) { return row_for(LOGO_SIZES, tpl.get("logo_size"))->px; }

std::string page_size(const Map& tpl) { return row_for(PAPERS, tpl.get("paper"))->css; }

std::string fill(const Value& text, const Map& values) {
  if (text.is_none() || text.str().empty()) return "";
  static const re::Pattern placeholder(R"(\{(\w+)\})");
  // With order "1042", the text "{order} for {nobody}" becomes "1042 for {nobody}": an unknown
  // name gives back the whole match, braces included.
  return placeholder.sub(
      [&](const re::Match& m) {
        const Value* v = values.find(m.group(1));
        return v ? v->str() : m.group(0);
      },
      text.str());
}

namespace {

bool is_title(const std::string& word) {
  static const char* titles[] = {"dr", "mr", "mrs", "ms", "miss", "prof", "mx"};
  // Case and trailing dots are dropped before comparing, so "Dr.", "DR" and "dr" all match.
  const std::string bare = text::lower(text::rstrip(word, "."));
  for (const char* t : titles)
    if (bare == t) return true;
  return false;
}

}  // namespace

Map values_for(const Value& order, const Value& customer, const Map& meta) {
  std::string name;
  if (customer.is_map()) name = customer.get("name").text_or_empty();
  // The name on the order is used only when the customer record is absent or has no name.
  if (name.empty() && order.get("customer_name").truthy()) name = order.get("customer_name").str();
  name = text::strip(name);
  std::string first;
  // Takes the first word that is not a title, so "Dr. Ana Lopez" gives "Ana". A name made only of
  // titles leaves this empty: first_name is then "there", while name keeps the text.
  for (const auto& word : text::split(name))
    if (!is_title(word)) {
      first = word;
      break;
    }
  std::string email = meta.get("company_email").text_or_empty();
  // The {email} value may thus be a phone number or a phrase, so that a text ending in it, like
  // the default footer, still tells the customer something.
  if (email.empty()) email = meta.get("company_phone").text_or_empty();
  if (email.empty()) email = "get in touch with us";
  return Map{{"first_name", Value(first.empty() ? "there" : first)},
             {"name", Value(name.empty() ? "there" : name)},
             {"order", order.get("order_id")},
             {"company", Value(meta.get("company_name").text_or_empty())},
             {"email", Value(email)},
             {"phone", Value(meta.get("company_phone").text_or_empty())},
             {"website", Value(meta.get("company_website").text_or_empty())}};
}

}  // namespace kr::slips
