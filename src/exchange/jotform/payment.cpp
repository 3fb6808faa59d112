// The payment a submission describes: the method named in the buyer's
// words, the amount (the amount received when it is believable, else the
// form's total), and the screenshots read out of the export zip into the
// payment-proof folder.
#include "woo/payment.h"

#include "core/clock.h"
#include "core/num.h"
#include "core/re.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/jotform/jotform.h"
#include "files/kinds.h"

namespace kr::jotform {

namespace {

// Each payment word found only as a whole word, compiled once per word.
const std::vector<std::pair<re::Pattern, std::string>>& METHOD_WORDS() {
  // A list rather than a map, because order matters: _payment_method takes the first word that
  // matches. Words are escaped, so punctuation in one is matched literally.
  static const auto words = [] {
    std::vector<std::pair<re::Pattern, std::string>> out;
    for (const auto& [word, method] : woo::_METHODS())
      out.emplace_back(re::Pattern("\\b" + re::escape(word) + "\\b"), std::string(method));
    return out;
  }();
  return words;
}

bool in(const std::set<std::string>& words, const std::string& w) { return words.count(w) > 0; }

const char* const NOT_PAID_TEXT = "isn't an amount, so the form total was used";

}  // namespace

// Compared with text already lowercased and stripped of "." and "!" at its ends, so entries must
// be written that way to match.
const std::set<std::string>& _NOTHING_SAID() {
  static const std::set<std::string> s{"na", "n/a", "none", "nothing", "-", "--"};
  return s;
}

// Replies that speak of paying without saying how; they become "Other", where the set above gives
// no method at all.
const std::set<std::string>& _NOT_A_METHOD() {
  static const std::set<std::string> s{"y",    "yes",  "n",        "no",        "ok",  "okay",
                                       "done", "paid", "complete", "completed", "sent"};
  return s;
}

// Tries the known method words first, then judges the free text. Only EZFormz submissions get the
// finer reading; on others, text without a known word is "Other" and a blank is no method.
std::optional<std::string> _payment_method(const forms::Submission& s) {
  // The hash is searched too, so a method named there counts even when the payment field is blank.
  const std::string said = text::lower(s.pay + " " + s.hash);
  for (const auto& [pattern, method] : METHOD_WORDS())
    if (pattern.contains(said)) return method;
  if (!is_ezformz(s)) return s.pay.empty() ? std::nullopt : std::optional<std::string>("Other");
  const std::string typed = text::squeeze_spaces(s.pay);
  // Lets "None." match "none" and "Paid!" match "paid".
  const std::string bare = text::strip(text::lower(typed), ".!");
  if (in(_NOTHING_SAID(), bare)) return std::nullopt;
  if (in(_NOT_A_METHOD(), bare)) return "Other";
  static const re::Pattern one_or_two(R"([A-Za-z0-9+.\-]+(?: [A-Za-z0-9+.\-]+)?)");
  // A short answer of one or two plain words is taken as the method's name in title case, so "gift
  // card" becomes "Gift Card" if no known word matched earlier. Three words, other punctuation or
  // more than 30 characters give "Other".
  if (text::length(typed) <= 30 && one_or_two.fullmatch(typed)) return text::title(typed);
  return typed.empty() ? std::nullopt : std::optional<std::string>("Other");
}

// last_ is built from zip_, and members are initialized in the order they are declared, so zip_
// must stay declared before last_.
ExportZip::ExportZip(const std::filesystem::path& path) : zip_(path), last_(zip_.last_of_names()) {}

// A missing name gives nothing here, whereas read throws for it, so a caller can check both
// presence and size before reading.
std::optional<uint64_t> ExportZip::recorded_size(const std::string& name) const {
  auto it = last_.find(name);
  if (it == last_.end()) return std::nullopt;
  return zip_.member(it->second).size;
}

std::string ExportZip::read(const std::string& name) const {
  auto it = last_.find(name);
  if (it == last_.end()) throw Error(name + " isn't in the export");
  return archive::read_member(zip_, it->second);
}

// Writes the payment row first, because each proof row carries its id, and returns that id. Counts
// go to the caller's tally when one is given, else to a local one that is dropped.
int64_t record_payment(db::Connection& conn, const std::string& oid, const forms::Submission& s, const ExportZip* z,
                       const std::optional<std::string>& who, forms::Counts* counts) {
  forms::Counts fresh;
  forms::Counts& got = counts ? *counts : fresh;
  const std::string shown = shown_source(s);
  const std::optional<std::string> method = _payment_method(s);
  const Value order_total = conn.execute("SELECT order_total FROM v_order WHERE order_id = ?", {Value(oid)}).scalar();
  // The order's own total stands in only when the form has none; if it isn't a number it counts as
  // 0.
  const double here = order_total.is_number() ? order_total.as_real() : 0;
  const double form_total = s.total ? *s.total : here;
  // An amount received is doubted when it is more than twice a positive total. With a total of
  // 100, 200 is believed but 201 is not, and 100 is recorded. With a total of 0 there is nothing
  // to compare with, so the amount received is taken.
  const bool believable = s.received && !(form_total > 0 && *s.received > 2 * form_total);
  double amount;
  std::string unread;
  if (believable) {
    amount = *s.received;
  } else {
    amount = form_total;
    // Kept for the note below, so that the buyer's wording isn't lost when the total is used
    // instead.
    unread = text::strip(s.received_text);
  }
  // True when the order's customer has been marked removed. The buyer's details are then kept out
  // of the row: the method is "Other", the reference is just the source, and the notes and payer
  // stay unset.
  const bool removed = !conn.execute(
                                "SELECT 1 FROM orders o JOIN customers c ON c.customer_id = o.customer_id WHERE "
                                "o.order_id = ? AND c.removed_at IS NOT NULL",
                                {Value(oid)})
                            .scalar()
                            .is_none();

  std::string date = s.paid_date && !s.paid_date->empty() ? *s.paid_date : s.date;
  if (date.empty()) date = clock::today();
  std::string reference;
  // This test must come first, or a removed customer's hash or invoice would be written as the
  // reference.
  if (removed)
    reference = shown;
  else if (!s.hash.empty())
    reference = s.hash;
  else if (!s.invoice.empty())
    reference = shown + " " + s.invoice;
  else
    reference = shown;
  Value notes, paid_from;
  if (!removed) {
    std::string n = "Paid on the " + shown + " order form";
    if (!s.pay.empty()) n += " (" + s.pay + ")";
    if (believable) n += " \u2014 amount received, as recorded on the form";
    if (!unread.empty()) n += " \u2014 the form's payment note '" + text::cut(unread, 120) + "' " + NOT_PAID_TEXT;
    notes = Value(n);
    const std::string from = text::cut(s.paid_from, 200);
    if (!from.empty()) paid_from = Value(from);
  }
  const int64_t pid = db::insert(conn, "payments",
                                 Map{{"order_id", Value(oid)},
                                     {"date", Value(date)},
                                     {"amount", Value(num::round(amount, 2))},
                                     {"method", Value(method && !removed ? *method : std::string("Other"))},
                                     {"reference", Value(text::cut(reference, 200))},
                                     {"notes", notes},
                                     {"paid_from", paid_from}});

  for (const auto& name : s.proofs) {
    // The zip may be null as long as the submission lists no screenshots.
    if (!z) throw Error("the export zip is needed for the screenshots");
    const auto size = z->recorded_size(name);
    // A listed file that is absent stops the import, unlike one that is too large or refused,
    // which is counted and passed over.
    if (!size) throw Error(name + " isn't in the export");
    // Left out unread: the document store would refuse it after reading it.
    if (*size > files::MAX_BYTES) {
      ++got.proofs_too_large;
      continue;
    }
    const size_t slash = name.rfind('/');
    // Only the part after the last slash is used as the file name: "a/b/c.png" is uploaded as
    // "c.png". The reader holds name by reference, so it must not be kept past this turn of the
    // loop.
    files::Upload upload{name.substr(slash == std::string::npos ? 0 : slash + 1), [z, &name] { return z->read(name); }};
    files::Record stored;
    try {
      stored = files::save_proof(oid, upload);
    } catch (const files::UploadError&) {
      ++got.proofs_refused;
      continue;
    }
    // Noted as soon as the file is stored and before the row is inserted, so a caller's tally
    // already names the file if the insert throws.
    got.files.push_back(stored.stored_name);
    Map row = stored.to_map();
    row.set("payment_id", Value(pid));
    row.set("order_id", Value(oid));
    row.set("uploaded_by", Value(who && !who->empty() ? *who : shown + " import"));
    row.set("uploaded_at", Value(clock::now_iso()));
    db::insert(conn, "payment_proofs", row);
    ++got.proofs;
  }
  return pid;
}

}  // namespace kr::jotform
