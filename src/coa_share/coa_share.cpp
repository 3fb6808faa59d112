// The customer side of COA sharing.
#include "coa_share/coa_share.h"

#include <fstream>
#include <iterator>
#include <set>

#include "calc/stock/coa.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "core/url.h"
#include "db/db.h"
#include "documents/mailer/wording.h"
#include "files/access.h"

namespace kr::coa_share {

namespace {

// The whole file under `root`, or none when the name is refused or the file
// can't be opened or read.
std::optional<std::string> read_stored(const Value& stored_name, const files::fs::path& root) {
  // A row without a stored name ends here, before a path is built; attachments() then reports it
  // as unreadable.
  if (!stored_name.truthy()) return std::nullopt;
  try {
    // path_of may throw for a name it refuses. The catch below turns that into none, so one bad
    // row costs its own file and not the whole email.
    const files::fs::path p = files::path_of(stored_name.str(), root);
    // One read of the size the file has: a certificate can be 25 MiB, and
    // an email reads every one before judging what fits.
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    // The stream was opened at its end, so the position is the file's size; a failed tellg gives
    // -1, hence the check before the cast to size_t.
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    // Back to the start: opening at the end left the position there, and a read from it would get
    // no bytes.
    in.seekg(0);
    in.read(bytes.data(), size);
    // A short read counts as a failure, so a certificate cut off halfway is never attached.
    if (in.gcount() != size) return std::nullopt;
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string mime_or_pdf(const Value& mime) { return mime.truthy() ? mime.str() : std::string("application/pdf"); }

std::string file_label(const Value& group, const Value& file) {
  return group.get("lot_id").text_or_empty() + " - " + file.get("filename").text_or_empty();
}

// A size that isn't a number counts as 0: such a row takes no room in fits() and custom_fits(),
// and only its real bytes count once it is read.
int64_t stored_size(const Value& row) {
  const Value s = row.get("size_bytes");
  return s.is_number() ? static_cast<int64_t>(s.as_real()) : 0;
}

// "doc_type IN (?, ?)" with SHARED_TYPES after `params`.
std::string shared_types_in(std::vector<Value>& params) {
  // The types are appended to what `params` already holds, so the returned text must stand in the
  // statement after the placeholders of those earlier values, with no other placeholder in
  // between.
  for (const char* t : SHARED_TYPES) params.emplace_back(t);
  return "doc_type IN (" + db::placeholders(std::size(SHARED_TYPES)) + ")";
}

}  // namespace

namespace {

// The COA groups of (lot id, product name, SKU) rows in their order: each
// batch once (by lower-cased id), with its published COA and Retest files
// and its verification link.
List groups_of(db::Connection& conn, const std::vector<db::Row>& lines) {
  List groups;
  std::set<std::string> seen;
  std::vector<std::string> batches;
  for (const auto& r : lines) {
    if (!r["lot_id"].truthy()) continue;
    // Two lots split off one batch give the same id here, so they make one group. The first of
    // their lines supplies the product name, which makes the order of `lines` matter.
    const std::string batch = calc::coa_lot(conn, r["lot_id"].str());
    // Only the comparison is lower-cased; the group keeps the spelling of the batch as first met.
    if (!seen.insert(text::lower(batch)).second) continue;
    batches.push_back(batch);
    const Value product = r["product_name"].truthy() ? r["product_name"] : r["sku"];
    List files;
    std::vector<Value> params{Value(batch)};
    const std::string types = shared_types_in(params);
    for (const auto& f : conn.execute("SELECT id, lot_id, doc_type, filename, stored_name, mime, size_bytes, "
                                      "uploaded_at FROM coa_files WHERE lot_id = ? AND published = 1 AND " +
                                          types + " ORDER BY uploaded_at, id",
                                      params)
                             .fetchall())
      files.push_back(f.to_value());
    // The link starts as none and is filled in after the loop, once the batches are all known.
    groups.push_back(Value(Map{
        {"lot_id", Value(batch)}, {"product", product}, {"files", Value(std::move(files))}, {"verify_url", Value()}}));
  }
  if (batches.empty()) return groups;
  // Asked once for the whole list of batches instead of once per group.
  const auto links = calc::coa_verify_links(conn, batches, true);
  for (auto& g : groups) {
    // The group's lot_id is the very string put in `batches`, so the lookup needs no change of
    // case.
    const auto it = links.find(g.get("lot_id").str());
    if (it != links.end()) g.as_map().set("verify_url", Value(it->second));
  }
  return groups;
}

}  // namespace

// The newest order comes first, so a batch bought more than once takes the product name of its
// latest order.
List customer_groups(db::Connection& conn, const Value& customer_id) {
  return groups_of(conn, conn.execute("SELECT lot_id, product_name, sku FROM v_order_line WHERE customer_id = ? "
                                      "AND COALESCE(lot_id, '') <> '' AND COALESCE(is_service, 0) = 0 AND quantity > 0 "
                                      "AND COALESCE(order_status, '') <> 'Cancelled' "
                                      "ORDER BY order_date DESC, order_id DESC, line_number",
                                      {customer_id})
                             .fetchall());
}

List order_groups(db::Connection& conn, const Value& order_id) {
  return groups_of(conn, conn.execute("SELECT lot_id, product_name, sku FROM v_order_line WHERE order_id = ? "
                                      "AND lot_id IS NOT NULL AND COALESCE(is_service, 0) = 0 AND quantity > 0 "
                                      "ORDER BY line_number",
                                      {order_id})
                             .fetchall());
}

// Groups without files add nothing, so a count of 0 can still go with groups that have only a
// verify link.
int64_t shared_count(const List& groups) {
  int64_t n = 0;
  for (const auto& g : groups) n += static_cast<int64_t>(g.get("files").as_list().size());
  return n;
}

// Builds one line per batch or custom COA, then wraps them in greeting, optional link paragraph
// and sign-off. The database is read only for the company name, and only when the caller gives
// none.
std::pair<std::string, std::string> email_text(db::Connection& conn, const List& groups,
                                               const std::optional<std::string>& name,
                                               const std::optional<std::string>& link, const List& custom,
                                               const std::optional<std::string>& company) {
  std::vector<std::string> lines;
  for (const auto& g : groups) {
    const bool has_files = !g.get("files").as_list().empty();
    // A batch with neither file nor link stays in `groups` but gets no line, since there would be
    // nothing to show for it.
    if (!has_files && !g.get("verify_url").truthy()) continue;
    const std::string lot = g.get("lot_id").text_or_empty();
    // Without a product name the lot stands in for it, so the line never starts with a blank.
    const std::string product = g.get("product").truthy() ? g.get("product").str() : lot;
    lines.push_back("- " + product + " (lot " + lot + ")" +
                    (g.get("verify_url").truthy() ? ": " + g.get("verify_url").str() : std::string()));
  }
  for (const auto& c : custom) {
    const std::string client = c.get("coa_client").truthy() ? " (" + c.get("coa_client").str() + ")" : "";
    lines.push_back("- Your custom COA" + client + ": " + c.get("filename").text_or_empty());
  }
  std::string body = "Hi " + mailer::_first_name(name).first +
                     ",\n\nHere are the lab results (COAs) for the batches you received:\n" + text::join(lines, "\n") +
                     "\n\n";
  if (link) body += "You can also see them any time here: " + *link + "\n\n";
  std::string who;
  // An empty company counts as none given, so the sign-off falls through to the stored name and
  // then to "us".
  if (company && !company->empty()) {
    who = *company;
  } else {
    const Value meta = db::get_meta(conn, "company_name");
    who = meta.truthy() ? meta.str() : std::string("us");
  }
  body += "Thank you,\n" + who;
  return {link ? "Lab results for your order" : "Your lab results", body};
}

// Reads files one at a time and sorts each into parts, too_big or unreadable. The weight is that
// of the bytes read, not the stored size that fits() goes by, so the two can differ when the
// stored size is out of step with the file.
Attachments attachments(const List& groups) {
  Attachments out;
  int64_t total = 0;
  for (const auto& g : groups) {
    for (const auto& f : g.get("files").as_list()) {
      const std::string label = file_label(g, f);
      auto bytes = read_stored(f.get("stored_name"), {});
      if (!bytes) {
        out.unreadable.push_back(label);
        continue;
      }
      // Taken before the bytes are moved into the part below, after which their size could no
      // longer be relied on.
      const auto size = static_cast<int64_t>(bytes->size());
      // A file that lands exactly on the cap still goes. With files of 12, 10 and 8 MiB, the first
      // goes, the second would make 22 and is left out, and the third makes 20 and goes, leaving
      // no room.
      if (total + size > MAX_ATTACH) {
        out.too_big.push_back(label);
        continue;
      }
      total += size;
      out.parts.push_back({label, mime_or_pdf(f.get("mime")), std::move(*bytes)});
    }
  }
  // Never below 0, because a file is added only when the total stays within the cap.
  out.room = MAX_ATTACH - total;
  return out;
}

// Opens no file, so one that attachments() will find unreadable is still counted here as going.
// Keep the order and the comparison the same as there, or the forecast and the email part ways.
Fit fits(const List& groups) {
  Fit out;
  int64_t total = 0;
  for (const auto& g : groups) {
    for (const auto& f : g.get("files").as_list()) {
      const int64_t size = stored_size(f);
      if (total + size > MAX_ATTACH) {
        out.left_out.push_back(file_label(g, f));
        continue;
      }
      total += size;
      ++out.going;
    }
  }
  out.room = MAX_ATTACH - total;
  return out;
}

Fit custom_fits(const List& rows, int64_t room) {
  Fit out;
  int64_t total = 0;
  for (const auto& r : rows) {
    const int64_t size = stored_size(r);
    if (total + size > room) {
      out.left_out.push_back(r.get("filename").text_or_empty());
      continue;
    }
    total += size;
    ++out.going;
  }
  out.room = room - total;
  return out;
}

// Published files take their share first and custom COAs get what is left. If the published ones
// leave 3 MiB, a custom COA of 4 MiB is left out, one of 2 MiB goes and the final room is 1 MiB.
Fit email_fits(const List& groups, const List& custom) {
  Fit out = fits(groups);
  const Fit own = custom_fits(custom, out.room);
  out.going += own.going;
  for (const auto& n : own.left_out) out.left_out.push_back("Custom COA - " + n);
  out.room = own.room;
  return out;
}

CustomAttachments custom_attachments(const List& rows, std::optional<int64_t> room) {
  CustomAttachments out;
  const auto root = files::roots()->custom_coa;
  int64_t total = 0;
  for (const auto& r : rows) {
    auto bytes = read_stored(r.get("stored_name"), root);
    if (!bytes) {
      out.missing.push_back(r.get("filename").text_or_empty());
      continue;
    }
    const auto size = static_cast<int64_t>(bytes->size());
    // `room` is tested before it is dereferenced; without one the total is still added up but
    // limits nothing.
    if (room && total + size > *room) {
      out.too_big.push_back(r.get("filename").text_or_empty());
      continue;
    }
    total += size;
    out.parts.push_back(
        {"Custom COA - " + r.get("filename").text_or_empty(), mime_or_pdf(r.get("mime")), std::move(*bytes)});
    // Added together with the part, so parts and sent_ids run in step and a row whose file was
    // left out is not named as sent.
    out.sent_ids.push_back(r.get("id").as_int());
  }
  return out;
}

std::optional<std::string> public_base(db::Connection& conn) {
  const Value v = db::get_meta(conn, "coa_public_url");
  // A missing entry reads as empty text and ends as none. Trailing slashes go because the callers
  // append "/c/" and the key straight to the result.
  std::string base = text::strip(v.text_or_empty());
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return std::nullopt;
  return base;
}

std::optional<std::string> clean_base(const std::optional<std::string>& typed) {
  std::string t = text::strip(typed.value_or(""));
  while (!t.empty() && t.back() == '/') t.pop_back();
  // Checked after the slashes are gone, so an entry of nothing but slashes is blank too and not an
  // error.
  if (t.empty()) return std::nullopt;
  // Has to come before the split: without a scheme the host would not be recognised as one.
  if (!text::contains(t, "://")) t = "https://" + t;
  // Made once because the three checks below refuse with the same text.
  const ShareError refused(
      "Enter the web address customers can reach, starting https:// (e.g. https://coas.yourshop.example).");
  url::Parts p;
  try {
    // A parsing failure is turned into ShareError, so the caller has one kind of refusal to show
    // the operator.
    p = url::split(t);
  } catch (const url::BadUrl&) {
    throw refused;
  }
  const std::string host = p.hostname().value_or("");
  // User information would be printed on every slip's QR code and in
  // every email that carries the address.
  if (host.empty() || p.userinfo() || !p.query.empty() || !p.fragment.empty()) throw refused;
  // Plain http is let through only for the machine itself, by these two exact host names.
  if (p.scheme != "https" && !(p.scheme == "http" && (host == "localhost" || host == "127.0.0.1"))) throw refused;
  std::string path = p.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Put together from the parts, so a port in the network location is kept and the path loses its
  // trailing slashes.
  return p.scheme + "://" + p.netloc + path;
}

std::optional<Value> order_for_token(db::Connection& conn, const std::string& key) {
  // A made key is 18 bytes, 24 characters in URL-safe Base64, so it passes this test. A blank key
  // stops here and can't match orders whose coa_token is empty.
  if (text::length(key) < 16) return std::nullopt;
  auto row =
      conn.execute("SELECT * FROM orders WHERE coa_token = ? AND status <> 'Cancelled'", {Value(key)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

std::optional<std::string> token(db::Connection& conn, const std::string& order_id, bool make) {
  auto row = conn.execute("SELECT order_id, coa_token FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!row) return std::nullopt;
  const std::string have = row->get("coa_token").text_or_empty();
  // A key that exists is returned as it is, even with `make`, so the addresses already given out
  // keep working.
  if (!have.empty() || !make) return have.empty() ? std::nullopt : std::optional<std::string>(have);
  // Stored only where none is yet, then read back: two requests making a
  // key at once end with the same one, so no link already sent goes dead.
  // Committed at once only when the caller had nothing open: inside its
  // transaction the key goes with the caller's commit, or its rollback.
  const bool own = !conn.in_transaction();
  conn.execute("UPDATE orders SET coa_token = ? WHERE order_id = ? AND COALESCE(coa_token, '') = ''",
               {Value(crypto::token_urlsafe(TOKEN_BYTES)), row->get("order_id")});
  if (own) conn.commit();
  // What is read back may be the key another request stored first, in which case the one made
  // above is dropped.
  const std::string made =
      conn.execute("SELECT coa_token FROM orders WHERE order_id = ?", {row->get("order_id")}).scalar().text_or_empty();
  return made.empty() ? std::nullopt : std::optional<std::string>(made);
}

// Stops at the first batch with a published file. page_urls() states the same conditions in SQL,
// so a change to one must be made to the other.
bool has_published(db::Connection& conn, const std::string& order_id) {
  std::set<std::string> batches;
  // The base tables, not the line view: only lots, services and quantities
  // are asked, and the view works out every line's price and cost.
  for (const auto& line : conn.execute("SELECT ol.lot_id FROM order_lines ol LEFT JOIN products p ON p.sku = ol.sku "
                                       "WHERE ol.order_id = ? AND ol.lot_id IS NOT NULL AND ol.quantity > 0 "
                                       "AND COALESCE(p.product_type, '') <> 'Testing service'",
                                       {Value(order_id)})
                              .fetchall()) {
    const std::string lot = line[0].str();
    if (lot.empty()) continue;
    const std::string batch = calc::coa_lot(conn, lot);
    // A batch already found to have nothing is not asked about again for another of its lots.
    if (!batches.insert(text::lower(batch)).second) continue;
    std::vector<Value> params{Value(batch)};
    const std::string types = shared_types_in(params);
    if (conn.execute("SELECT 1 FROM coa_files WHERE lot_id = ? AND published = 1 AND " + types + " LIMIT 1", params)
            .fetchone())
      return true;
  }
  return false;
}

std::map<std::string, std::string> page_urls(db::Connection& conn, const std::vector<std::string>& order_ids) {
  std::map<std::string, std::string> out;
  const auto base = public_base(conn);
  // Without a web address no order can have a page, so the statement isn't run.
  if (!base || order_ids.empty()) return out;
  // has_published in one statement: a line with a lot, not a service, of a
  // quantity above 0, whose batch (the lot's parent when it is split off
  // one) has a published certificate or retest.
  std::vector<Value> ids(order_ids.begin(), order_ids.end());
  // The ids travel as one JSON array that json_each takes apart, so the number of bound values
  // stays the same for one order or thousands. It is bound first because its placeholder comes
  // before those of the types.
  std::vector<Value> params{Value(json::dumps(Value(List(std::move(ids)))))};
  const std::string types = shared_types_in(params);
  // EXISTS gives one row per order however many files match. A line's lot is swapped for its
  // parent when it has one: a lot B with parent A looks for the files of A. The "f." set before
  // the types text qualifies the doc_type it begins with.
  for (const auto& r :
       conn.execute("SELECT o.order_id, o.coa_token FROM orders o WHERE o.order_id IN (SELECT value FROM json_each(?)) "
                    "AND COALESCE(o.coa_token, '') <> '' AND EXISTS (SELECT 1 FROM order_lines ol "
                    "LEFT JOIN products p ON p.sku = ol.sku LEFT JOIN lots l ON l.lot_id = ol.lot_id "
                    "JOIN coa_files f ON f.lot_id = CASE WHEN TRIM(COALESCE(l.parent_lot_id, '')) <> '' "
                    "THEN l.parent_lot_id ELSE ol.lot_id END AND f.published = 1 AND f." +
                        types +
                        " "
                        "WHERE ol.order_id = o.order_id AND COALESCE(ol.lot_id, '') <> '' AND ol.quantity > 0 "
                        "AND COALESCE(p.product_type, '') <> 'Testing service')",
                    params))
    out[text::lower(r[0].text_or_empty())] = *base + "/c/" + r[1].text_or_empty();
  // Orders without an address are simply absent, and a lookup must lower-case the order id first.
  return out;
}

std::optional<std::string> page_url(db::Connection& conn, const std::string& order_id, bool make) {
  const auto base = public_base(conn);
  if (!base) return std::nullopt;
  // Without `make` an order that has no key has no address whatever its box
  // holds: the key is the cheaper question, so it goes first.
  if (!make) {
    const auto key = token(conn, order_id, false);
    if (!key || key->empty() || !has_published(conn, order_id)) return std::nullopt;
    return *base + "/c/" + *key;
  }
  // With `make` the files are checked before the key, so an order with nothing to show never gets
  // a key written.
  if (!has_published(conn, order_id)) return std::nullopt;
  const auto key = token(conn, order_id, true);
  if (!key || key->empty()) return std::nullopt;
  return *base + "/c/" + *key;
}

}  // namespace kr::coa_share
