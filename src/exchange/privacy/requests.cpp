// A customer's privacy requests: the download of everything about them and
// the removal of their personal details.
#include "exchange/privacy/requests.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/clock.h"
#include "core/error.h"
#include "core/text.h"
#include "exchange/archive/zip_writer.h"
#include "exchange/ezforms/document.h"
#include "exchange/ezforms/order.h"
#include "exchange/forms/lines.h"
#include "exchange/privacy/removal.h"
#include "exchange/xlsx/writer.h"
#include "files/access.h"
#include "paths/paths.h"

namespace kr::privacy {

namespace fs = std::filesystem;

namespace {

// The sheets of the workbook: title and the query of the customer's rows
// (one parameter, the customer id).
struct Sheet {
  const char* title;
  const char* sql;
};
// The sheets appear in the workbook in this order. Tables without a customer id of their own are
// reached through the customer's orders. Each query has to keep exactly one parameter, because
// workbook binds only the customer id.
const Sheet SHEETS[] = {
    {"Customer", "SELECT * FROM customers WHERE customer_id = ?"},
    {"Orders", "SELECT * FROM orders WHERE customer_id = ? ORDER BY order_date, order_id"},
    {"Order lines",
     "SELECT l.* FROM order_lines l JOIN orders o ON o.order_id = l.order_id WHERE o.customer_id = ? "
     "ORDER BY l.order_id, l.id"},
    {"Payments",
     "SELECT p.* FROM payments p JOIN orders o ON o.order_id = p.order_id WHERE o.customer_id = ? ORDER BY p.id"},
    {"Refunds",
     "SELECT r.* FROM refunds r JOIN orders o ON o.order_id = r.order_id WHERE o.customer_id = ? ORDER BY r.id"},
    {"Store credit", "SELECT * FROM store_credit WHERE customer_id = ? ORDER BY id"},
    {"Agreements", "SELECT * FROM ruo_agreements WHERE customer_id = ? ORDER BY id"},
    {"Agreement copies", "SELECT * FROM ruo_files WHERE customer_id = ? ORDER BY id"},
    {"Tax certificates", "SELECT * FROM tax_certificates WHERE customer_id = ? ORDER BY id"},
    {"Custom COAs", "SELECT * FROM custom_coa_files WHERE customer_id = ? ORDER BY id"},
    {"Payment proofs",
     "SELECT f.* FROM payment_proofs f JOIN orders o ON o.order_id = f.order_id WHERE o.customer_id = ? "
     "ORDER BY f.id"},
    {"Emails", "SELECT * FROM email_log WHERE customer_id = ? ORDER BY id"},
    {"Store orders",
     "SELECT w.* FROM woo_orders w JOIN orders o ON o.order_id = w.order_id WHERE o.customer_id = ? "
     "ORDER BY w.store_id, w.woo_id"},
    {"EZFormz orders",
     "SELECT e.* FROM ezformz_orders e JOIN orders o ON o.order_id = e.order_id WHERE o.customer_id = ? "
     "ORDER BY e.ez_id"},
    {"Store accounts", "SELECT * FROM woo_customer_map WHERE customer_id = ? ORDER BY store_id"},
    {"Details from stores", "SELECT * FROM customer_fields WHERE customer_id = ? ORDER BY field"},
    {"Detail changes", "SELECT * FROM customer_changes WHERE customer_id = ? ORDER BY id"},
};

// The workbook's bytes: a sheet per kind of record, its column names in bold.
std::string workbook(db::Connection& conn, const Value& customer_id) {
  xlsx::Writer w(paths::data_dir());
  for (const auto& sheet : SHEETS) {
    const int ws = w.add_sheet(sheet.title);
    auto cur = conn.execute(sheet.sql, {customer_id});
    const std::vector<std::string> cols = cur.description();
    // The headings come from the query itself, so a column added to a table shows up without a
    // change here, and a sheet without rows still has its headings.
    for (size_t i = 0; i < cols.size(); ++i) w.text(ws, 0, static_cast<int>(i), cols[i], xlsx::Writer::Style::Bold);
    int row = 1;
    for (const auto& r : cur.fetchall()) {
      for (size_t i = 0; i < cols.size(); ++i) {
        const Value v = r[i];
        const auto col = static_cast<int>(i);
        // Nulls leave their cell empty, apart from zero, which is written as a number.
        if (v.is_none()) continue;
        if (v.is_number())
          w.number(ws, row, col, v.as_real());
        else
          w.text(ws, row, col, v.str());
      }
      ++row;
    }
  }
  // The workbook is closed before its bytes are taken.
  w.close();
  return w.bytes();
}

// The customer's stored files: (place in the zip, root, stored name).
struct FileEntry {
  std::string in_zip;
  fs::path root;
  std::string stored_name;
};

// Lists the files without opening them; export_zip reads them one by one. The order is by kind,
// then by row id.
std::vector<FileEntry> stored_files(db::Connection& conn, const Value& customer_id) {
  const auto roots = files::roots();
  struct Source {
    const char* folder;
    fs::path root;
    const char* sql;
  };
  const Source sources[] = {
      {"Tax certificates", roots->tax_cert,
       "SELECT id, filename, stored_name FROM tax_certificates WHERE customer_id = ? ORDER BY id"},
      {"Research-use agreements", roots->ruo,
       "SELECT id, filename, stored_name FROM ruo_files WHERE customer_id = ? ORDER BY id"},
      {"Custom COAs", roots->custom_coa,
       "SELECT id, filename, stored_name FROM custom_coa_files WHERE customer_id = ? ORDER BY id"},
      {"Payment proofs", roots->proof,
       "SELECT f.id, f.filename, f.stored_name FROM payment_proofs f JOIN orders o ON o.order_id = f.order_id "
       "WHERE o.customer_id = ? ORDER BY f.id"},
  };
  std::vector<FileEntry> out;
  for (const auto& s : sources)
    for (const auto& r : conn.execute(s.sql, {customer_id}).fetchall()) {
      // A row that names no stored file has nothing to pack.
      if (!r["stored_name"].truthy()) continue;
      // The row's id goes in front because two uploads may share a file name: rows 17 and 18, both
      // "receipt.png", stay apart within their folder.
      out.push_back(
          {std::string("files/") + s.folder + "/" + r["id"].str() + "-" + files::_slug(r["filename"].text_or_empty()),
           s.root, r["stored_name"].str()});
    }
  return out;
}

// The text names the workbook and the files folder, so it has to change together with the entry
// names used in export_zip and stored_files, and with SHEETS when a kind of record is added.
constexpr const char* README =
    "Everything this business keeps about one customer.\n"
    "\n"
    "customer data.xlsx holds one sheet per kind of record: the customer's own\n"
    "details, their orders with lines, payments, refunds and store credit,\n"
    "research-use agreements, tax-exempt certificates, custom COAs, payment\n"
    "proofs, emails sent to them, the copies of their orders the online stores\n"
    "and EZFormz sent, their store accounts and the details the stores keep.\n"
    "\n"
    "The files folder holds the documents kept for them, by kind.\n";

}  // namespace

// Makes the part of the download's name that tells the customer. A customer without a name goes by
// the id.
std::string export_name(const Value& customer) {
  const std::string id = customer.get("customer_id").text_or_empty();
  const std::string name = customer.get("name").truthy() ? customer.get("name").str() : id;
  std::string kept;
  for (size_t i = 0; i < name.size();) {
    const char32_t cp = text::next_cp(name, i);
    // Letters and digits of any script stay, as do underscores, spaces, dots and hyphens; the rest
    // is dropped, not replaced, so "A/B Labs: East" becomes "AB Labs East".
    if (text::is_alnum(cp) || cp == '_' || cp == ' ' || cp == '.' || cp == '-') text::append_utf8(kept, cp);
  }
  kept = text::cut(text::strip(kept), 40);
  // A name made only of dropped characters leaves nothing, and the id stands in for it.
  return kept.empty() ? id : kept;
}

// Answers the file name and the zip's bytes, built wholly in memory. An unknown customer is an
// error, while a missing stored file is not.
std::pair<std::string, std::string> export_zip(db::Connection& conn, const Value& customer_id) {
  auto row = conn.execute("SELECT * FROM customers WHERE customer_id = ?", {customer_id}).fetchone();
  if (!row) throw Error("No such customer.");
  const Value customer = row->to_value();
  // From here on the id is the one the database holds, not the argument as it was passed.
  const Value id = customer.get("customer_id");
  std::string book_bytes;
  try {
    book_bytes = workbook(conn, id);
  } catch (const xlsx::Error&) {
    throw Error("Couldn't write the workbook.");
  }
  archive::MemorySink sink;
  archive::ZipWriter zip(sink);
  // One moment is taken for all entries, so they carry the same time.
  const std::time_t now = std::chrono::system_clock::to_time_t(clock::now());
  zip.add_bytes("README.txt", README, now);
  zip.add_bytes("customer data.xlsx", book_bytes, now);
  // Releases the workbook before the stored files are read, as the zip already has it.
  book_bytes = std::string();
  // One file read at a time; a file gone from its store is left out.
  for (const auto& f : stored_files(conn, id)) {
    try {
      const fs::path p = files::path_of(f.stored_name, f.root);
      std::ifstream in(p, std::ios::binary);
      // A file that can't be opened is passed over, just as one whose path files::path_of refuses
      // with an UploadError.
      if (!in) continue;
      zip.add_bytes(f.in_zip, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), now);
    } catch (const files::UploadError&) {
    }
  }
  // finish writes the zip's directory, without which the bytes taken next would not open as a zip.
  zip.finish();
  return {export_name(customer) + " - customer data " + clock::today() + ".zip", std::move(sink).take()};
}

// Each removed customer gets a name of their own through the id, so they can still be told apart
// in lists.
std::string removed_name(std::string_view customer_id) { return text::fill(REMOVED_NAME, {std::string(customer_id)}); }

namespace {

// The EZFormz side of a removal (before the customer's own row is wiped,
// while their e-mail and handle can still be read).
void _remove_from_ezformz(db::Connection& conn, const Value& customer_id) {
  // Works in two passes: first the orders linked to one of the customer's orders, then the
  // unlinked ones, recognised by what the buyer entered. In both, the stored order is scrubbed and
  // the buyer's name replaced, but the row itself stays.
  const std::string removed = removed_name(customer_id.str());
  // Null data stays null and is never handed to the scrubber.
  auto scrubbed = [](const Value& data) { return data.is_none() ? Value() : Value(scrub_ezformz_order(data.str())); };
  const db::Params p{customer_id};
  // All rows are fetched before the first update, so the loop doesn't read from a query on the
  // table it is changing.
  for (const auto& r : conn.execute("SELECT ez_id, data FROM ezformz_orders WHERE order_id IN "
                                    "(SELECT order_id FROM orders WHERE customer_id = ?)",
                                    p)
                           .fetchall())
    conn.execute("UPDATE ezformz_orders SET data = ?, customer = ? WHERE ez_id = ?",
                 {scrubbed(r["data"]), Value(removed), r["ez_id"]});

  // Unlinked orders are theirs by the buyer's e-mail or Telegram handle as
  // the order's own submission reads them.
  const auto who = conn.execute("SELECT email, telegram FROM customers WHERE customer_id = ?", p).fetchone();
  if (!who) return;
  // Both sides of each comparison go through the same trimming and lowering, or the same _norm_tg,
  // so a difference in case alone doesn't hide a match.
  const std::string email = text::lower(text::strip((*who)["email"].text_or_empty()));
  const std::string tg = forms::_norm_tg((*who)["telegram"].text_or_empty());
  // With neither detail on record there is nothing to recognise the customer by. The same care is
  // taken for each detail below: without the empty checks, a customer lacking an e-mail would
  // match every order that lacks one.
  if (email.empty() && tg.empty()) return;
  const std::string day = clock::today();
  // The e-mail and handle sit inside the stored JSON, so each unlinked order has to be parsed to
  // tell whose it is.
  for (const auto& r : conn.execute("SELECT ez_id, state, data FROM ezformz_orders "
                                    "WHERE (order_id IS NULL OR order_id = '') AND data IS NOT NULL")
                           .fetchall()) {
    const auto o = ezforms::read_json(r["data"].str());
    if (!o || !o->is_map()) continue;
    const forms::Submission s = ezforms::sub(*o);
    const bool theirs = (!email.empty() && text::lower(text::strip(s.email)) == email) ||
                        (!tg.empty() && forms::_norm_tg(s.telegram) == tg);
    if (!theirs) continue;
    // A waiting order is also moved to skipped, with the day of the removal as its problem; orders
    // in other states keep the state they have.
    if (r["state"].text_or_empty() == "waiting")
      conn.execute("UPDATE ezformz_orders SET data = ?, customer = ?, state = 'skipped', problem = ? WHERE ez_id = ?",
                   {scrubbed(r["data"]), Value(removed), Value(text::fill(EZ_DETAILS_REMOVED_ON, {day})), r["ez_id"]});
    else
      conn.execute("UPDATE ezformz_orders SET data = ?, customer = ? WHERE ez_id = ?",
                   {scrubbed(r["data"]), Value(removed), r["ez_id"]});
  }
}

}  // namespace

// Changes the rows and only lists the stored files, neither deleting them nor committing. A
// rollback brings rows back but not files, so the caller should pass the list to delete_files
// after its commit.
Removal remove_details(db::Connection& conn, const Value& customer_id, const std::optional<std::string>& who) {
  Removal out;
  // Counted first, because the deletions below would bring several of these counts to zero.
  out.counts = what_is_removed(conn, customer_id);
  const db::Params p{customer_id};
  const auto roots = files::roots();
  // Notes the stored names before deleting the rows that hold them. Both statements have to cover
  // the same rows, and each takes the customer id as its one parameter.
  auto take = [&](const fs::path& root, const std::string& select, const std::string& drop) {
    for (const auto& r : conn.execute(select, p).fetchall())
      if (r[0].truthy()) out.files.push_back({root, r[0].str()});
    conn.execute(drop, p);
  };
  // This keeps working throughout because the orders stay and keep their customer id; only details
  // around them go.
  const std::string theirs = "(SELECT order_id FROM orders WHERE customer_id = ?)";
  take(roots->proof, "SELECT stored_name FROM payment_proofs WHERE order_id IN " + theirs,
       "DELETE FROM payment_proofs WHERE order_id IN " + theirs);
  take(roots->custom_coa, "SELECT stored_name FROM custom_coa_files WHERE customer_id = ?",
       "DELETE FROM custom_coa_files WHERE customer_id = ?");
  take(roots->ruo, "SELECT stored_name FROM ruo_files WHERE customer_id = ?",
       "DELETE FROM ruo_files WHERE customer_id = ?");
  take(roots->tax_cert, "SELECT stored_name FROM tax_certificates WHERE customer_id = ?",
       "DELETE FROM tax_certificates WHERE customer_id = ?");
  // A stored file another row still names stays.
  struct Named {
    const char* table;
    fs::path root;
  };
  const Named named[] = {{"payment_proofs", roots->proof},
                         {"custom_coa_files", roots->custom_coa},
                         {"ruo_files", roots->ruo},
                         {"tax_certificates", roots->tax_cert}};
  std::vector<StoredFile> gone;
  // Run after all four deletions, so the customer's own rows no longer count and a match means
  // that some other row still uses the file.
  for (auto& f : out.files) {
    bool still = false;
    for (const auto& n : named)
      if (n.root == f.root && conn.execute(std::string("SELECT 1 FROM ") + n.table + " WHERE stored_name = ? LIMIT 1",
                                           {Value(f.stored_name)})
                                  .fetchone())
        still = true;
    if (!still) gone.push_back(std::move(f));
  }
  out.files = std::move(gone);

  // The store copies stay as rows linked to their orders, emptied of the data and the buyer's
  // name.
  conn.execute("UPDATE woo_orders SET data = NULL, customer = NULL WHERE order_id IN " + theirs, p);
  // Has to come before the update of customers below, which puts the placeholder name in place and
  // clears the wiped columns.
  _remove_from_ezformz(conn, customer_id);
  conn.execute("DELETE FROM customer_fields WHERE customer_id = ?", p);
  conn.execute("DELETE FROM customer_changes WHERE customer_id = ?", p);
  conn.execute("DELETE FROM woo_customer_map WHERE customer_id = ?", p);

  const std::string now = clock::now_iso();
  const std::string id = customer_id.str();
  // The note takes the place of whatever the customer's notes held, and leaves out the "by" part
  // when no one is given.
  const std::string note =
      "Personal details removed " + now + (who && !who->empty() ? " by " + *who : std::string()) + ".";
  std::string wiped;
  // Every wiped column is set to null except notes, which takes a parameter. The values below are
  // bound by position (name, note, time, id), so WIPED has to hold "notes" exactly once.
  for (const char* c : WIPED) wiped += std::string(c) + (std::string_view(c) == "notes" ? " = ?, " : " = NULL, ");
  conn.execute(
      "UPDATE customers SET name = ?, " + wiped + "blocked_reason = NULL, removed_at = ? WHERE customer_id = ?",
      {Value(removed_name(id)), Value(note), Value(now), customer_id});
  // The orders themselves are kept, and their ids go back to the caller in a fixed order.
  for (const auto& r :
       conn.execute("SELECT order_id FROM orders WHERE customer_id = ? ORDER BY order_id", p).fetchall())
    out.order_ids.push_back(r[0].str());
  return out;
}

// Takes the list remove_details answers, from which files still named by other rows have already
// been left out.
void delete_files(const std::vector<StoredFile>& files) {
  for (const auto& f : files) files::delete_file(f.stored_name, f.root);
}

}  // namespace kr::privacy
