// The JotForm export reader: which CSV of the zip is a form, which column
// holds each answer, and which uploaded files are a submission's payment
// screenshots.
#include "exchange/archive/reader.h"

#include <algorithm>
#include <unordered_map>

#include "core/re.h"
#include "core/text.h"
#include "exchange/forms/lines.h"
#include "exchange/jotform/jotform.h"
#include "sheet/csv_read.h"

namespace kr::jotform {

namespace fs = std::filesystem;

namespace {

const char* const NOT_A_ZIP = "That isn't a zip file. Use the zip JotForm gives you (Download all).";
const char* const TOO_MANY = "That zip has too many files to be a JotForm export.";
const char* const NO_FORMS =
    "No JotForm submissions were found in that zip. Use the zip JotForm gives you from a form's Submissions page "
    "(or Download all).";

// One answer and how its column is recognised. The words and the avoided words have to be lower
// case, since _col lowers only the headings before it compares.
struct Field {
  const char* name;
  std::vector<std::string> words;
  std::vector<std::string> avoid;
};

// The words each answer's heading is found by, in order of preference.
const std::vector<Field>& FIELDS() {
  static const std::vector<Field> fields{
      {"first", {"first name"}, {}},
      {"last", {"last name"}, {}},
      {"email", {"e-mail", "email"}, {}},
      {"phone", {"phone"}, {"whatsapp"}},
      {"telegram", {"tg handle", "telegram"}, {}},
      {"whatsapp", {"whatsapp"}, {"telegram", "tg "}},
      {"discord", {"discord"}, {"telegram", "tg "}},
      {"line1", {"street address"}, {"line 2"}},
      {"line2", {"address line 2"}, {}},
      {"city", {"city"}, {}},
      {"state", {"state"}, {}},
      {"zip", {"postal", "zip"}, {}},
      {"note", {"special", "comments"}, {}},
      {"pay", {"payment type"}, {}},
      {"proof", {"proof of payment", "upload proof"}, {"purchase"}},
      {"hash", {"hash"}, {}},
      {"paid_from", {"crypto address", "address you sent"}, {}},
      {"received", {"payment confirmation", "amount received"}, {}},
      {"invoice", {"invoice id"}, {}},
      {"order_ref", {"order number"}, {}},
  };
  return fields;
}

// Prefers a run of at least 12 digits at the very end of the folder's name, then the first run of
// digits anywhere, then the whole name. "Order_Form_240123456789012" gives "240123456789012", and
// "Form 12 v3" gives "12".
std::string form_id_of(const std::string& folder) {
  if (auto m = re::compiled(R"((\d{12,})$)").search(folder)) return m->group(1);
  if (auto m = re::compiled(R"((\d+))").search(folder)) return m->group(1);
  return folder;
}

// The parts are views into the name, so the name has to outlive them. Empty parts are kept: "a/b/"
// gives "a", "b" and "", which is why the upload index checks its third part for being empty.
std::vector<std::string_view> parts_of(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool is_csv_name(std::string_view file) {
  // The length is tested first because size() - 4 would wrap around on a shorter name.
  return file.size() >= 4 && text::ascii_lower(file.substr(file.size() - 4)) == ".csv";
}

}  // namespace

// Answers the heading as the CSV spells it, not its position. A heading that holds an avoided word
// is passed over, and the search goes on with the next one.
std::optional<std::string> _col(const std::vector<std::string>& headers, const std::vector<std::string>& words,
                                const std::vector<std::string>& avoid) {
  std::vector<std::string> lowered;
  lowered.reserve(headers.size());
  for (const auto& h : headers) lowered.push_back(text::lower(h));
  // Words are the outer loop, so an earlier word wins over an earlier column: with the words
  // "product list" and "products", the headings "Products, Product List" answer "Product List".
  for (const auto& w : words)
    for (size_t i = 0; i < headers.size(); ++i) {
      const std::string& h = lowered[i];
      if (!text::contains(h, w)) continue;
      if (std::any_of(avoid.begin(), avoid.end(), [&](const std::string& a) { return text::contains(h, a); })) continue;
      return headers[i];
    }
  return std::nullopt;
}

std::string _form_title(std::string_view folder) {
  // Takes the trailing form number off along with one underscore before it, so
  // "Order_Form_240123456789012" becomes "Order Form". A folder that is nothing but the number
  // would end up blank and keeps its own name instead.
  std::string t = re::compiled(R"(_?\d{12,}$)").sub("", folder);
  std::replace(t.begin(), t.end(), '_', ' ');
  t = text::strip(text::squeeze_spaces(t), " -");
  return t.empty() ? std::string(folder) : t;
}

// Turns a proof cell, a list of addresses parted by "|", into bare file names that can be looked
// up in the upload index.
std::vector<std::string> _proof_names(std::string_view cell) {
  std::vector<std::string> out;
  for (const auto& piece : text::split(cell, "|")) {
    const std::string p = text::strip(piece);
    if (p.empty()) continue;
    const size_t slash = p.rfind('/');
    const std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
    // Unquoting comes after the cut at the last slash, so an escaped slash (%2F) inside a file
    // name isn't taken for a folder. "x/a%20b.png" gives "a b.png".
    out.push_back(text::valid_utf8_or_replaced(text::url_unquote(file)));
  }
  return out;
}

namespace {

// One submissions CSV turned into a form row by row, so that a reading holds
// one row's cells at a time beside the submissions already made.
class FormBuilder {
 public:
  // Settles every column once from the headings, so that add only indexes into a row. The uploads
  // are held by reference and have to outlive the builder.
  FormBuilder(const std::string& folder, const std::vector<std::string>& headers, const Uploads& uploads)
      : uploads_(uploads) {
    // A heading's cell is its last column's: the CSV may repeat a heading.
    std::unordered_map<std::string, size_t> where;
    for (size_t i = 0; i < headers.size(); ++i) where[headers[i]] = i;
    auto column = [&](const std::optional<std::string>& heading) -> std::optional<size_t> {
      if (!heading) return std::nullopt;
      // at() finds the heading because _col answers only headings taken from this same list.
      return where.at(*heading);
    };
    sid_col_ = column(_col(headers, {"submission id"}));
    date_col_ = column(_col(headers, {"submission date"}));
    items_col_ = column(_col(headers, {"product list", "products"}));
    qty_col_ = column(_col(headers, {"to be replaced"}));
    // A form needs a submission id column and either a product column or a "to be replaced"
    // column. Other CSVs stop here with cols_ still empty, and add would then throw on its first
    // lookup, so callers ask is_form first.
    is_form_ = sid_col_ && (items_col_ || qty_col_);
    if (!is_form_) return;
    for (const auto& f : FIELDS()) cols_[f.name] = column(_col(headers, f.words, f.avoid));
    form_.form_id = form_id_of(folder);
    form_.folder = folder;
    form_.title = _form_title(folder);
    // A form with both kinds of column counts as orders.
    form_.kind = items_col_ ? "orders" : "replacements";
  }
  bool is_form() const { return is_form_; }
  void add(const std::vector<std::string>& row);
  // Moves the form out, so the builder is spent after this call.
  forms::ExportForm done() { return std::move(form_); }

 private:
  const Uploads& uploads_;
  std::optional<size_t> sid_col_, date_col_, items_col_, qty_col_;
  std::map<std::string, std::optional<size_t>> cols_;
  bool is_form_ = false;
  forms::ExportForm form_;
};

// Makes one submission of a row. The form has to have passed is_form, since the field names are
// looked up in cols_ with at().
void FormBuilder::add(const std::vector<std::string>& row) {
  static const std::string none;
  auto cell = [&](const std::optional<size_t>& c) -> const std::string& {
    // A missing column and a row shorter than the headings both read as blank.
    return c && *c < row.size() ? row[*c] : none;
  };
  auto field = [&](const char* name) { return text::strip(cell(cols_.at(name))); };
  forms::Submission s;
  s.sid = text::strip(cell(sid_col_));
  // A row without an id is dropped, though read_csv still counts it as a row. A form can therefore
  // come out with no submissions at all.
  if (s.sid.empty()) return;
  // Keeps the day and drops the time: "2024-05-01 14:30:00" becomes "2024-05-01". Forms and
  // submissions are later sorted by comparing this text.
  s.date = text::cut(cell(date_col_), 10);
  s.first = field("first");
  s.last = field("last");
  s.email = field("email");
  s.phone = field("phone");
  s.telegram = field("telegram");
  s.whatsapp = field("whatsapp");
  s.discord = field("discord");
  s.line1 = field("line1");
  s.line2 = field("line2");
  s.city = field("city");
  s.state = field("state");
  s.zip = field("zip");
  s.note = field("note");
  // Line breaks typed as CR LF become plain line feeds.
  s.note.erase(std::remove(s.note.begin(), s.note.end(), '\r'), s.note.end());
  s.pay = field("pay");
  s.hash = field("hash");
  s.paid_from = field("paid_from");
  // Drops the number sign buyers or forms put in front: "# 1042" becomes "1042".
  s.invoice = re::compiled(R"(^#\s*)").sub("", field("invoice"), 1);
  s.order_ref = field("order_ref");
  s.qty = text::strip(cell(qty_col_));
  // The answer is kept as written beside the amount read from it.
  s.received_text = field("received");
  s.received = forms::_received(s.received_text);
  // Both names are joined only when both are given; otherwise the one there is stands alone, and
  // with neither the e-mail serves as the name.
  if (!s.first.empty() && !s.last.empty())
    s.name = s.first + " " + s.last;
  else
    s.name = !s.first.empty() ? s.first : !s.last.empty() ? s.last : s.email;
  // Replacement forms have no product column, so their items and total keep their defaults.
  if (items_col_) {
    forms::Items items = forms::parse_items(cell(items_col_));
    s.items = std::move(items.lines);
    s.total = items.total;
  }
  // Uploads are keyed by submission id and lower-case file name, and what is stored is the
  // member's full path in the zip. A name the zip doesn't hold is passed over without an error.
  for (const auto& name : _proof_names(cell(cols_.at("proof"))))
    if (auto it = uploads_.find({s.sid, text::lower(name)}); it != uploads_.end()) s.proofs.push_back(it->second);
  form_.subs.push_back(std::move(s));
}

// The records of a CSV's text: the first gives the headings, completely
// blank lines are skipped. Answers the form, none when the CSV has no rows
// or its headings don't make it one.
std::optional<forms::ExportForm> read_csv(const std::string& folder, std::string_view text, const Uploads& uploads) {
  sheet::CsvReader reader(text);
  std::vector<std::string> headers, fields;
  if (!reader.next(headers)) return std::nullopt;
  // A blank first line reads as one empty heading. Cleared, it matches no column, so the CSV isn't
  // a form.
  if (headers.size() == 1 && headers[0].empty()) headers.clear();
  FormBuilder form(folder, headers, uploads);
  bool rows = false;
  // The rows are read to the end even when the headings make no form, so a sheet::CsvError raised
  // further down still reaches the caller.
  while (reader.next(fields)) {
    if (fields.empty() || (fields.size() == 1 && fields[0].empty())) continue;
    rows = true;
    if (form.is_form()) form.add(fields);
  }
  if (!rows || !form.is_form()) return std::nullopt;
  return form.done();
}

}  // namespace

// The same reading for rows already split into cells. Unlike read_csv, it answers an empty form,
// not none, when there are no rows.
std::optional<forms::ExportForm> _read_form(const std::string& folder, const std::vector<std::string>& headers,
                                            const std::vector<std::vector<std::string>>& rows, const Uploads& uploads) {
  FormBuilder form(folder, headers, uploads);
  if (!form.is_form()) return std::nullopt;
  for (const auto& row : rows) form.add(row);
  return form.done();
}

// Indexes the uploads of the whole zip first, then reads each form's CSV against that index, and
// answers the forms ordered by their earliest submission.
std::vector<forms::ExportForm> read_export(const fs::path& path) {
  std::optional<archive::Reader> zip;
  try {
    zip.emplace(path);
  } catch (const archive::NotAZip&) {
    throw forms::ExportError(NOT_A_ZIP);
  } catch (const fs::filesystem_error&) {
    throw forms::ExportError(NOT_A_ZIP);
  }
  const int64_t n = zip->count();
  if (n < 0) throw forms::ExportError(NOT_A_ZIP);
  // Checked before the member list is reserved, so the count can't ask for an outsized allocation.
  if (n > MAX_ENTRIES) throw forms::ExportError(TOO_MANY);

  // The member list, read once, in the zip's own order.
  std::vector<archive::Member> members;
  members.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) members.push_back(zip->member(i));

  // A name the zip holds twice is read once, from its last member, as the
  // upload index takes the later member too.
  std::unordered_map<std::string_view, int64_t> last;
  // The keys are views into the members' names, so the member list must not change while this map
  // is in use.
  last.reserve(members.size());
  for (int64_t i = 0; i < n; ++i) last[members[static_cast<size_t>(i)].name] = i;

  Uploads uploads;
  // Matches paths like "Order_Form/uploads_5123/Pay.PNG", filed under "5123" and "pay.png". This
  // has to be finished before any CSV is read, because add looks proofs up at once.
  for (const auto& m : members) {
    const auto parts = parts_of(m.name);
    if (parts.size() == 3 && text::starts_with(parts[1], "uploads_") && !parts[2].empty())
      uploads[{std::string(parts[1].substr(8)), text::lower(parts[2])}] = m.name;
  }

  std::vector<forms::ExportForm> found;
  uint64_t read = 0;
  for (int64_t i = 0; i < n; ++i) {
    const archive::Member& m = members[static_cast<size_t>(i)];
    const auto parts = parts_of(m.name);
    // Only a CSV directly inside a top-level folder counts, and of a repeated name only the last
    // member.
    if (parts.size() != 2 || !is_csv_name(parts[1]) || last.at(m.name) != i) continue;
    // The size the zip states is tested before anything is unpacked.
    if (m.size > MAX_CSV_BYTES)
      throw forms::ExportError(std::string(parts[1]) + " is too large to be a form's submissions.");
    // The total runs over every CSV that gets this far, including those that turn out not to be
    // forms.
    read += m.size;
    if (read > MAX_READ_BYTES) throw Error("its submissions unpack to more than 1 GiB");
    std::string bytes = archive::read_member(*zip, i);
    std::string_view body(bytes);
    // Left in place, the byte order mark would become part of the first heading.
    if (text::starts_with(body, "\xEF\xBB\xBF")) body.remove_prefix(3);
    // Decoding never fails: bytes that aren't UTF-8 are replaced, in a copy
    // made only when there are any.
    std::string replaced;
    if (!text::valid_utf8(body)) {
      replaced = text::valid_utf8_or_replaced(body);
      // The body views these bytes until the replaced copy exists, so they are released only after
      // it is made, and the body is then pointed at the copy.
      bytes = std::string();
      body = replaced;
    }
    try {
      if (auto form = read_csv(std::string(parts[0]), body, uploads)) found.push_back(std::move(*form));
    } catch (const sheet::CsvError& e) {
      throw Error(std::string(parts[1]) + " can't be read: " + e.what());
    }
  }
  zip.reset();
  if (found.empty()) throw forms::ExportError(NO_FORMS);

  // The smallest date as text. It is blank for a form without submissions or with an undated one,
  // and such a form sorts first.
  auto earliest = [](const forms::ExportForm& f) {
    std::string first;
    for (size_t i = 0; i < f.subs.size(); ++i)
      if (i == 0 || f.subs[i].date < first) first = f.subs[i].date;
    return first;
  };
  std::vector<std::pair<std::string, size_t>> order;
  // Sorting pairs of date and index leaves the forms where they are until the order is known;
  // equal dates keep the zip's order.
  for (size_t i = 0; i < found.size(); ++i) order.emplace_back(earliest(found[i]), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<forms::ExportForm> out;
  out.reserve(found.size());
  for (const auto& [date, i] : order) out.push_back(std::move(found[i]));
  return out;
}

}  // namespace kr::jotform
