// An order's packing photos, giving an order another number, and deleting
// an order.
#include <algorithm>
#include <string_view>

#include "access/access.h"
#include "backups/backups.h"
#include "calc/credit.h"
#include "calc/movements.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "files/access.h"
#include "files/files.h"
#include "files/kinds.h"
#include "page_context/context.h"
#include "helpers/helpers.h"
#include "orders/checks.h"
#include "orders/handler.h"
#include "orders/lines.h"
#include "pages/orders/internal/common.h"
#include "pages/orders/routes.h"
#include "wording/wording.h"

namespace kr::pages::routes_orders {

using internal::order_page;
using internal::rows;
using internal::text_of;
using web::Request;
using web::Response;
namespace fs = std::filesystem;

namespace {

bool fetch_caller(const Request& req) { return req.header("X-Requested-With") == "fetch"; }

// The way back to the order page's photo section: JSON {next} for the
// page's script, else a redirect.
Response _photos_back(Request& req, const Value& order_id) {
  const std::string next =
      req.app().url_for("order_detail", Map{{"order_id", order_id}, {"photos", Value(1)}}) + "#photos";
  if (fetch_caller(req)) return Response::json(Value(Map{{"next", Value(next)}}));
  return Response::redirect(next);
}

// The photo of that number on that order, or a 404: a photo is only ever
// reached through its own order.
Value _photo_or_404(db::Connection& c, const std::string& order_id, int64_t pid) {
  auto row =
      c.execute("SELECT * FROM order_photos WHERE id = ? AND order_id = ?", {Value(pid), Value(order_id)}).fetchone();
  if (!row) throw web::HttpError(404);
  return row->to_value();
}

const fs::path& photo_root() { return files::roots()->photo; }

}  // namespace

// ---- packing photos ----

Response order_photo_add(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  auto found = c.execute("SELECT order_id FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!found) throw web::HttpError(404);
  const Value oid = (*found)["order_id"];
  const std::string id = oid.str();

  std::vector<const web::UploadedFile*> uploads;
  for (const auto& f : req.files())
    if (f->field() == "photo" && !f->filename().empty()) uploads.push_back(f.get());
  if (uploads.empty()) {
    req.refused = true;
    web::flash(req, "No photo was selected.", "error");
    return _photos_back(req, oid);
  }

  const access::User* me = helpers::_me();
  const Value who = me && !me->implicit && me->username ? Value(*me->username) : Value("");
  int added = 0;
  std::vector<std::string> problems;
  for (const auto* up : uploads) {
    files::Record rec;
    try {
      rec = files::save_photo(id, files::posted(*up));
    } catch (const files::UploadError& e) {
      problems.push_back(up->filename() + ": " + e.what());
      continue;
    }
    if (c.execute("SELECT 1 FROM order_photos WHERE order_id = ? AND sha256 = ?", {oid, Value(rec.sha256)})
            .fetchone()) {
      if (!c.execute("SELECT 1 FROM order_photos WHERE stored_name = ?", {Value(rec.stored_name)}).fetchone())
        files::delete_file(rec.stored_name, photo_root());
      problems.push_back(up->filename() + " is already on this order.");
      continue;
    }
    Map row = rec.to_map();
    row.set("order_id", oid);
    row.set("uploaded_by", who);
    row.set("uploaded_at", Value(clock::now_iso()));
    c.execute(
        "INSERT INTO order_photos (order_id, filename, stored_name, mime, size_bytes, sha256, uploaded_at, "
        "uploaded_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {oid, row.get("filename"), row.get("stored_name"), row.get("mime"), row.get("size_bytes"), row.get("sha256"),
         row.get("uploaded_at"), row.get("uploaded_by")});
    ++added;
  }
  c.commit();

  if (added > 0)
    web::flash(req, "Added " + std::to_string(added) + " packing photo" + (added == 1 ? "" : "s") + ".", "ok");
  // With photos added the post is done, and a refused file is a warning
  // beside them; with none added the whole post was refused.
  if (added == 0) req.refused = true;
  for (const auto& p : problems) web::flash(req, "Not added: " + p, added > 0 ? "warn" : "error");
  return _photos_back(req, oid);
}

Response order_photo(Request& req, const std::string& order_id, int64_t pid) {
  db::Connection& c = req.conn();
  const Value row = _photo_or_404(c, order_id, pid);
  fs::path path;
  try {
    path = files::path_of(text_of(row.get("stored_name")), photo_root());
  } catch (const files::UploadError&) {
    throw web::HttpError(404);
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw web::HttpError(404);
  Response r = Response::send_file(req, path, text_of(row.get("mime")));
  std::string ext = files::ext_of(text_of(row.get("filename")));
  if (ext.empty()) ext = ".jpg";
  const std::string name = text_of(row.get("order_id")) + "-photo-" + std::to_string(pid) + ext;
  r.set_header("Content-Disposition",
               req.args.value("download") == "1" ? web::attachment_disposition(name) : web::inline_disposition(name));
  r.set_header("X-Content-Type-Options", "nosniff");
  r.set_header("Content-Security-Policy", "default-src 'none'; img-src 'self'");
  return r;
}

Response order_photo_delete(Request& req, const std::string& order_id, int64_t pid) {
  db::Connection& c = req.conn();
  const Value row = _photo_or_404(c, order_id, pid);
  c.execute("DELETE FROM order_photos WHERE id = ?", {Value(pid)});
  const Value stored = row.get("stored_name");
  const bool last_use = !c.execute("SELECT 1 FROM order_photos WHERE stored_name = ?", {stored}).fetchone();
  c.commit();
  // The file goes once the row is gone for good (the store then removes the
  // order's folder when it is empty).
  if (last_use) files::delete_file(text_of(stored), photo_root());
  web::flash(req, "Packing photo deleted.", "ok");
  return _photos_back(req, row.get("order_id"));
}

// ---- another number ----

namespace {

// Every column that carries an order's number, rewritten in this order.
// Table and column names come from this list only, never from a request.
struct Link {
  const char* table;
  const char* column;
};
constexpr Link RENUMBER_LINKS[] = {
    {"orders", "order_id"},
    {"order_lines", "order_id"},
    {"payments", "order_id"},
    {"order_photos", "order_id"},
    {"payment_proofs", "order_id"},
    {"orders", "reship_of"},
    {"refunds", "order_id"},
    {"store_credit", "order_id"},
    {"woo_orders", "order_id"},
    {"ezformz_orders", "order_id"},
    {"email_log", "order_id"},
    {"money_history", "order_id"},
    {"jotform_submissions", "order_id"},
    {"custom_coa_files", "order_id"},
    {"sales_payments", "order_id"},
    {"own_sales", "settlement_order_id"},
    {"stock_moves", "order_id"},
};

bool good_number(std::string_view n) {
  if (n.empty() || n.size() > 40) return false;
  auto alnum = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); };
  if (!alnum(n[0])) return false;
  for (char ch : n)
    if (!alnum(ch) && ch != '.' && ch != '_' && ch != '-') return false;
  return true;
}

// The seventeen rewrites.
void renumber_rows(db::Connection& c, const std::string& from, const std::string& to) {
  for (const auto& l : RENUMBER_LINKS)
    c.execute(std::string("UPDATE ") + l.table + " SET " + l.column + " = ? WHERE " + l.column + " = ?",
              {Value(to), Value(from)});
}

}  // namespace

Response order_renumber(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  if (!c.execute("SELECT 1 FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone()) throw web::HttpError(404);
  const std::string back = order_page(req, Value(order_id));
  const std::string to = text::strip(req.form().value("new_order_id"));
  auto refuse = [&](const std::string& message) {
    req.refused = true;
    web::flash(req, message, "error");
    return Response::redirect(back);
  };
  if (to.empty()) return refuse("Enter a new order number.");
  if (to == order_id) return Response::redirect(back);
  if (!good_number(to))
    return refuse(
        "An order number can only use letters, numbers, dots, dashes and underscores (up to 40). Nothing was "
        "changed.");
  if (c.execute("SELECT 1 FROM orders WHERE order_id = ? COLLATE NOCASE", {Value(to)}).fetchone())
    return refuse("Order number " + to + " is already in use.");

  c.commit();  // the snapshot copies through its own connection
  backups::snapshot("before renumbering order " + order_id + " to " + to);
  c.commit();  // SQLite ignores the foreign-key switch inside a transaction
  c.execute("PRAGMA foreign_keys = OFF");
  try {
    renumber_rows(c, order_id, to);
    c.commit();
  } catch (...) {
    // Nothing half-done stays, and the connection is whole again before
    // the refusal is answered.
    c.rollback();
    c.execute("PRAGMA foreign_keys = ON");
    if (!c.execute("PRAGMA foreign_keys").scalar().truthy())
      throw web::HttpError(500, "Foreign keys could not be switched back on.");
    throw;
  }
  c.execute("PRAGMA foreign_keys = ON");
  calc::regenerate_movements(c, calc::Ids{order_id, to});
  web::flash(req, "Order " + order_id + " renumbered to " + to + ".", "ok");
  return Response::redirect(order_page(req, Value(to)));
}

// ---- delete ----

namespace {

// The reships still pointing at the order, by number.
std::vector<std::string> reships_of(db::Connection& c, const Value& oid) {
  std::vector<std::string> out;
  for (const auto& r :
       c.execute("SELECT order_id FROM orders WHERE reship_of = ? AND order_id <> ? ORDER BY order_id", {oid, oid})
           .fetchall())
    out.push_back(r[0].str());
  return out;
}

// The store-credit rows that go with the order: its own, and those of its
// payments and refunds.
calc::CreditLinks credit_links(db::Connection& c, const Value& oid) {
  calc::CreditLinks links;
  links.orders.push_back(oid);
  for (const auto& r : c.execute("SELECT id FROM payments WHERE order_id = ?", {oid}).fetchall())
    links.payments.push_back(r[0]);
  for (const auto& r : c.execute("SELECT id FROM refunds WHERE order_id = ?", {oid}).fetchall())
    links.refunds.push_back(r[0]);
  return links;
}

// The order's rows, and what points at it, in an order the guard triggers
// accept: returned items before their refunds, the order's own records
// before the order row, the history suffix last.
void delete_order_rows(db::Connection& c, const Value& oid) {
  const std::string today = clock::today();
  calc::remove_credit(c, credit_links(c, oid));
  c.execute("UPDATE woo_orders SET order_id = NULL, state = 'skipped', problem = ? WHERE order_id = ?",
            {Value("Deleted here on " + today + "."), oid});
  c.execute(
      "UPDATE ezformz_orders SET order_id = NULL, state = 'skipped', push_error = NULL, problem = ? "
      "WHERE order_id = ?",
      {Value("Deleted here on " + clock::today() + "."), oid});
  c.execute("UPDATE jotform_submissions SET order_id = NULL WHERE order_id = ?", {oid});
  c.execute("UPDATE custom_coa_files SET order_id = NULL, order_line_id = NULL WHERE order_id = ?", {oid});
  c.execute("DELETE FROM returned_items WHERE refund_id IN (SELECT id FROM refunds WHERE order_id = ?)", {oid});
  c.execute("DELETE FROM refunds WHERE order_id = ?", {oid});
  c.execute("DELETE FROM payments WHERE order_id = ?", {oid});
  c.execute("DELETE FROM order_lines WHERE order_id = ?", {oid});
  c.execute("DELETE FROM orders WHERE order_id = ?", {oid});
  c.execute("UPDATE money_history SET order_id = order_id || ' (deleted)' WHERE order_id = ?", {oid});
  c.execute("DELETE FROM order_photos WHERE order_id = ?", {oid});
  c.execute("DELETE FROM payment_proofs WHERE order_id = ?", {oid});
}

}  // namespace

Response order_delete(Request& req, const std::string& order_id) {
  orders::Change ch(req);
  db::Connection& c = ch.conn();
  auto found = c.execute("SELECT order_id, status FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!found) throw web::HttpError(404);
  const Value oid = (*found)["order_id"];
  const std::string id = oid.str();
  const std::string back = order_page(req, oid);
  if (auto held = orders::_held_refused(req, c, id)) return *held;
  auto reship_refusal = [&](const std::vector<std::string>& reships) {
    return ch.refuse(text::fill("Not deleted: {} has a reship ({}), which would be left pointing at a deleted order. "
                                "Delete the reship first if it should go too.",
                                {id, text::join(reships, ", ")}),
                     back);
  };
  if (auto reships = reships_of(c, oid); !reships.empty()) return reship_refusal(reships);

  ch.lock();
  // Again under the lock: a reship made meanwhile is seen.
  if (auto reships = reships_of(c, oid); !reships.empty()) return reship_refusal(reships);

  // Store credit the order gave that has been spent since.
  if (calc::credit_overdrawn_by(c, credit_links(c, oid)))
    return ch.refuse(
        "Not deleted: the store credit a refund on this order gave has been used on another order. Remove that "
        "payment first.",
        back);

  // Vials its returns put back that have gone since.
  if (text_of((*found)["status"]) != "Cancelled") {
    orders::StockEffect effect = orders::_stock_effect(c, id);
    if (auto short_lot = orders::_below_zero(c, effect))
      return ch.refuse(text::fill(wording::say("Not deleted: lot {} has only {} left of the {} this order's returns "
                                               "put back (they've been sold or written off since)."),
                                  {short_lot->lot_id, helpers::f_qty(Value(std::max(short_lot->left, 0.0))),
                                   helpers::f_qty(Value(short_lot->change))}),
                       back);
  }

  backups::snapshot("before deleting order " + id);
  delete_order_rows(c, oid);
  const std::string target = req.app().url_for("orders");
  ch.commit(target);
  ch.rebuild({id});
  ch.say("Order " + id + " deleted. Restore it from Backups if this was a mistake.");
  return ch.go(target);
}

}  // namespace kr::pages::routes_orders
