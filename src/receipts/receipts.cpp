/*
 * Keeps receipts and expenses as database rows, with the receipt files in a store beside them.
 * _receipt_fields, typed_amount and expense_problem check form input without writing;
 * _file_receipts, update_fields and add_expense write what they are given, so the checks come
 * first. add_expense files its uploads through _file_receipts, where the content hash decides
 * whether a file becomes a new row. library runs the query from _receipt_filters and adds what
 * else the page needs. Of the writers only delete_receipt commits; the others leave the
 * transaction to the caller.
 */
#include "receipts/receipts.h"

#include <algorithm>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "files/kinds.h"
#include "helpers/helpers.h"
#include "helpers/stored.h"
#include "vocab/vocab.h"

namespace kr::receipts {

namespace {

bool one_of(const std::vector<std::string>& words, const std::string& w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// An empty text, a sign or a space fails, so callers can use this both as the test for a filter
// being present and as the guard before parsing.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char ch) { return ch >= '0' && ch <= '9'; });
}

std::string posted_text(const Map& posted, std::string_view key) {
  return text::strip(posted.get(key).text_or_empty());
}

// The month folder a receipt date files into: its first seven characters
// when it looks like YYYY-MM..., else "undated".
std::string month_folder(const std::string& date) {
  // Only the length and the fifth character are tested: "2024-05-17" gives "2024-05", while
  // "2024/05/17" gives "undated". Whether the date itself is acceptable is settled by the caller
  // beforehand.
  return date.size() >= 7 && date[4] == '-' ? date.substr(0, 7) : std::string("undated");
}

}  // namespace

// Copies the posted texts first and then replaces type, amount, lot and expense in place. A lot or
// expense that is not found keeps its typed text in fields, so errors must be empty before the
// fields are written.
Checked _receipt_fields(db::Connection& c, const Map& posted) {
  Checked out;
  for (const auto& key : db::RECEIPT_FORM_FIELDS) {
    const std::string v = posted_text(posted, key);
    out.fields.set(key, v.empty() ? Value() : Value(v));
  }
  const Value type = out.fields.get("doc_type");
  if (type.is_none())
    out.fields.set("doc_type", Value("Invoice"));
  else if (!one_of(vocab::RECEIPT_DOC_TYPES, type.str()))
    out.fields.set("doc_type", Value("Other"));
  const auto amount = helpers::num_or_none(out.fields.get("amount"));
  out.fields.set("amount", amount ? Value(*amount) : Value());

  const Value lot = out.fields.get("lot_id");
  if (!lot.is_none()) {
    auto row = c.execute("SELECT lot_id FROM lots WHERE lot_id = ?", {lot}).fetchone();
    // The value from the table replaces the typed one, so the receipt stores the same spelling as
    // the lot it is joined to.
    if (row)
      out.fields.set("lot_id", (*row)[0]);
    else
      out.errors.push_back(text::fill("There is no lot {}.", {lot.str()}));
  }
  const Value expense = out.fields.get("expense_id");
  if (!expense.is_none()) {
    const auto id = num::parse_int(expense.str());
    // Text that is no integer and a number with no expense end in the same message; the lookup
    // runs only once the number has parsed.
    if (id && c.execute("SELECT 1 FROM expenses WHERE id = ?", {Value(*id)}).fetchone())
      out.fields.set("expense_id", Value(*id));
    else
      out.errors.push_back(text::fill("There is no expense #{}.", {expense.str()}));
  }
  return out;
}

// Saves each upload first and looks for a duplicate afterwards, because the hash comes with the
// saved record. A refused or duplicate file is noted in skipped and the loop goes on, so one bad
// file does not stop the rest.
Filed _file_receipts(db::Connection& c, const std::vector<files::Upload>& uploads, const Map& fields) {
  Filed out;
  if (uploads.empty()) return out;
  const std::string date = fields.get("receipt_date").text_or_empty();
  // The date picks the folder, so it is held to what the row will accept
  // before the first file is written: a refused date stores nothing.
  db::typed(c, "receipts", Map{{"receipt_date", fields.get("receipt_date")}});
  const std::string folder = month_folder(date);
  const auto root = files::roots()->receipt;
  for (const auto& up : uploads) {
    const std::string sent = up.filename.value_or("");
    files::Record rec;
    try {
      rec = files::save_receipt(folder, up);
    } catch (const files::UploadError& e) {
      out.skipped.push_back(sent + ": " + e.what());
      continue;
    }
    // The lookup uses the connection that inserts below, so it also sees rows added earlier in
    // this loop before any commit; that is how two equal files in one call are caught.
    auto same = c.execute("SELECT filename, stored_name, receipt_date, vendor FROM receipts WHERE sha256 = ?",
                          {Value(rec.sha256)})
                    .fetchone();
    if (same) {
      // When the store gave back the very name the earlier receipt uses, deleting it would take
      // away that receipt's file, so only a differently named copy is removed.
      if ((*same)["stored_name"].text_or_empty() != rec.stored_name) files::delete_file(rec.stored_name, root);
      std::vector<std::string> known;
      for (const char* k : {"vendor", "receipt_date"})
        if ((*same)[k].truthy()) known.push_back((*same)[k].str());
      // The suffix holds just the details that are known: both give " (vendor, date)", one gives
      // that one alone, and none leaves the message without brackets.
      const std::string suffix = known.empty() ? std::string() : " (" + text::join(known, ", ") + ")";
      out.skipped.push_back(
          text::fill("{}: already on file as {}{}.", {sent, (*same)["filename"].text_or_empty(), suffix}));
      continue;
    }
    Map row;
    // Only the form fields are copied from the caller; the file's own columns below come from the
    // saved record and the clock.
    for (const auto& key : db::RECEIPT_FORM_FIELDS) row.set(key, fields.get(key));
    if (!row.get("doc_type").truthy()) row.set("doc_type", Value("Receipt"));
    row.set("filename", Value(rec.filename));
    row.set("stored_name", Value(rec.stored_name));
    row.set("mime", Value(rec.mime));
    row.set("size_bytes", Value(rec.size_bytes));
    row.set("sha256", Value(rec.sha256));
    row.set("uploaded_at", Value(clock::now_iso()));
    db::insert(c, "receipts", row);
    out.saved.push_back(rec.filename);
  }
  return out;
}

std::optional<Map> receipt_row(db::Connection& c, int64_t receipt_id) {
  auto row = c.execute("SELECT * FROM receipts WHERE id = ?", {Value(receipt_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_map();
}

// Builds the WHERE clause from fixed pieces and collects the values separately. Each piece with a
// "?" must push its values at the same point, since the database matches them by position.
Query _receipt_filters(const Map& query) {
  // The always-true first term keeps the SQL valid when no filter is set: the clause is then just
  // "1=1", and further terms can be joined with AND.
  std::vector<std::string> where{"1=1"};
  db::Params args;
  auto key = [&](const char* k) { return query.get(k).text_or_empty(); };
  const std::string q = text::strip(key("q"));
  if (!q.empty()) {
    where.push_back(
        "(COALESCE(r.vendor,'') LIKE ? OR COALESCE(r.reference,'') LIKE ? OR r.filename LIKE ? OR "
        "COALESCE(r.notes,'') LIKE ? OR COALESCE(r.lot_id,'') LIKE ?)");
    // One copy of the search text for each of the five placeholders above; adding a column to the
    // search means raising this count too.
    for (int i = 0; i < 5; ++i) args.push_back(Value("%" + q + "%"));
  }
  const std::string type = key("type");
  // A type outside the known list is ignored, so it shows the unfiltered list instead of an empty
  // one.
  if (one_of(vocab::RECEIPT_DOC_TYPES, type)) {
    where.push_back("r.doc_type = ?");
    args.push_back(Value(type));
  }
  const std::string year = key("year");
  // The year is compared with the first four characters of the date. An undated receipt yields an
  // empty text there, which no digits can equal.
  if (all_digits(year)) {
    where.push_back("substr(COALESCE(r.receipt_date,''),1,4) = ?");
    args.push_back(Value(year));
  }
  const std::string lot = key("lot");
  if (!lot.empty()) {
    where.push_back("r.lot_id = ?");
    args.push_back(Value(lot));
  }
  // An expense number too long for 64 bits is ignored like letters.
  const std::string expense = key("expense");
  if (all_digits(expense))
    if (auto id = num::parse_int(expense)) {
      where.push_back("r.expense_id = ?");
      args.push_back(Value(*id));
    }
  // The link filter is added to the others with AND, so "none" together with a lot matches
  // nothing. Any other word leaves the list as it is.
  const std::string link = key("link");
  if (link == "lot")
    where.push_back("r.lot_id IS NOT NULL");
  else if (link == "expense")
    where.push_back("r.expense_id IS NOT NULL");
  else if (link == "none")
    where.push_back("r.lot_id IS NULL AND r.expense_id IS NULL");
  // The left joins keep receipts whose lot or expense no longer exists; lot_found or expense_found
  // is then null while the receipt's own column still holds the reference.
  return {
      "SELECT r.*, p.product_name AS lot_product, l.lot_id AS lot_found, e.id AS expense_found, e.category AS "
      "expense_category FROM receipts r LEFT JOIN lots l ON l.lot_id = r.lot_id LEFT JOIN products p ON p.sku = "
      "l.sku LEFT JOIN expenses e ON e.id = r.expense_id WHERE " +
          text::join(where, " AND ") + " ORDER BY COALESCE(r.receipt_date,'') DESC, r.id DESC",
      std::move(args)};
}

files::StoreSize store_size() {
  return files::store_size(files::roots()->receipt, {files::PROOF_FOLDER, files::TAX_CERT_FOLDER, files::RUO_FOLDER});
}

List lot_picks(db::Connection& c) {
  return c.execute("SELECT lot_id, sku FROM lots ORDER BY lot_id").fetchall_values();
}

List expense_picks(db::Connection& c) {
  return c
      .execute(
          "SELECT id, date, category, payee_vendor, amount FROM expenses ORDER BY COALESCE(date,'') DESC, id DESC "
          "LIMIT 300")
      .fetchall_values();
}

// Lists the filtered rows, then fills the upload form's values in layers: defaults, the lot's, the
// expense's. Later layers overwrite earlier ones, so with both a lot and an expense the payee
// replaces the maker, while lot_id stays because the expense layer does not set it.
Library library(db::Connection& c, const Map& query, const std::string& today) {
  Library out;
  const Query q = _receipt_filters(query);
  out.rows = c.execute(q.sql, q.args).fetchall_values();
  for (const auto& r : out.rows) {
    const Value a = r.get("amount");
    if (a.is_number()) out.total += a.as_real();
  }
  out.prefill = Map{{"doc_type", Value("Invoice")}, {"receipt_date", Value(today)}};
  const std::string lot = query.get("lot").text_or_empty();
  if (!lot.empty())
    if (auto row =
            c.execute("SELECT lot_id, cdmo, date_received FROM lots WHERE lot_id = ?", {Value(lot)}).fetchone()) {
      out.prefill.set("lot_id", (*row)["lot_id"]);
      out.prefill.set("vendor", (*row)["cdmo"]);
      // A lot without a received day falls back to today, so the form does not start with an empty
      // date.
      out.prefill.set("receipt_date", (*row)["date_received"].truthy() ? (*row)["date_received"] : Value(today));
    }
  const std::string expense = query.get("expense").text_or_empty();
  if (all_digits(expense))
    if (auto id = num::parse_int(expense))
      if (auto row = c.execute("SELECT * FROM expenses WHERE id = ?", {Value(*id)}).fetchone()) {
        out.prefill.set("doc_type", Value("Receipt"));
        out.prefill.set("expense_id", (*row)["id"]);
        out.prefill.set("vendor", (*row)["payee_vendor"]);
        out.prefill.set("amount", (*row)["amount"]);
        // An undated expense also puts today here, even when the lot before it had supplied its
        // received day.
        out.prefill.set("receipt_date", (*row)["date"].truthy() ? (*row)["date"] : Value(today));
      }
  out.store = store_size();
  // The years come from the whole table, not from the filtered rows, so picking one year does not
  // remove the others from the choice. The pattern drops null dates and those not starting with
  // four digits.
  for (auto& r : c.execute("SELECT DISTINCT substr(receipt_date,1,4) y FROM receipts WHERE receipt_date GLOB "
                           "'[0-9][0-9][0-9][0-9]*' ORDER BY y DESC")
                     .fetchall())
    out.years.push_back(r[0]);
  out.lots = lot_picks(c);
  out.expenses = expense_picks(c);
  return out;
}

// A key missing from fields is written as none and clears its column, so a caller changing one
// field must pass the other seven as well.
void update_fields(db::Connection& c, int64_t receipt_id, const Map& fields) {
  Map data;
  for (const auto& key : db::RECEIPT_FORM_FIELDS) data.set(key, fields.get(key));
  db::update(c, "receipts", data, "id", Value(receipt_id));
}

// row must carry id and stored_name, as the result of receipt_row does.
void delete_receipt(db::Connection& c, const Map& row) {
  c.execute("DELETE FROM receipts WHERE id = ?", {row.get("id")});
  // The commit comes before the file is removed: if the file went first and the delete were then
  // undone, the row would name a file that is gone.
  c.commit();
  helpers::drop_if_unnamed(c, helpers::Stored::receipt, row.get("stored_name"), files::roots()->receipt);
}

// ---- expenses ----

Expenses expenses(db::Connection& c) {
  Expenses out;
  out.rows = c.execute("SELECT * FROM expenses ORDER BY COALESCE(date,'') DESC, id DESC").fetchall_values();
  for (const auto& r : out.rows) {
    const Value a = r.get("amount");
    if (a.is_number()) out.total += a.as_real();
  }
  out.by_cat = c.execute("SELECT category, SUM(amount) AS total FROM expenses GROUP BY category ORDER BY total DESC")
                   .fetchall_values();
  // Reading in id order makes each expense's list ascend by receipt id. An expense without
  // receipts gets no key at all, so a lookup must allow for none.
  for (auto& r :
       c.execute("SELECT id, expense_id, filename FROM receipts WHERE expense_id IS NOT NULL ORDER BY id").fetchall()) {
    const std::string key = r["expense_id"].str();
    Value list = out.receipts_by_expense.get(key);
    if (list.is_none()) {
      list = Value(List{});
      out.receipts_by_expense.set(key, list);
    }
    list.as_list().push_back(r.to_value());
  }
  return out;
}

// Stripping comes after the erasing, since a dropped sign can leave a space behind: "$ 1,200.50"
// becomes " 1200.50" and then 1200.5.
std::optional<double> typed_amount(const std::string& text) {
  std::string t = text;
  std::erase_if(t, [](char ch) { return ch == '$' || ch == ','; });
  return helpers::num_or_none(Value(text::strip(t)));
}

std::optional<std::string> expense_problem(const std::string& category, std::optional<double> amount) {
  if (!one_of(vocab::EXPENSE_CATEGORIES, category)) return std::string("Nothing saved: pick a category.");
  // Zero is accepted; only a missing or negative amount is refused.
  if (!amount || *amount < 0) return std::string("Nothing saved: enter the amount as a number, e.g. 1200 or 12.50.");
  return std::nullopt;
}

NewExpense add_expense(db::Connection& c, const Map& form, double amount, const std::vector<files::Upload>& uploads) {
  NewExpense out;
  Map data = db::clean("expenses", form);
  // Set after the cleaning so that the checked number replaces the typed text, such as "$1,200",
  // before the insert.
  data.set("amount", Value(amount));
  // The expense must be inserted before the filing, because its new id goes into every receipt
  // made from the uploads.
  out.id = db::insert(c, "expenses", data);
  const Map fields{{"doc_type", Value("Receipt")},
                   {"receipt_date", form.get("date")},
                   {"vendor", form.get("payee_vendor")},
                   {"amount", Value(amount)},
                   {"expense_id", Value(out.id)}};
  out.filed = _file_receipts(c, uploads, fields);
  return out;
}

std::optional<int64_t> delete_expense(db::Connection& c, int64_t expense_id) {
  auto gone = c.execute("DELETE FROM expenses WHERE id = ?", {Value(expense_id)});
  // Zero deleted rows means there was no such expense, and the receipts are left alone. None
  // therefore differs from 0, which means the expense was deleted but had no receipts.
  if (gone.rowcount() == 0) return std::nullopt;
  auto unlinked = c.execute("UPDATE receipts SET expense_id = NULL WHERE expense_id = ?", {Value(expense_id)});
  return unlinked.rowcount();
}

}  // namespace kr::receipts
