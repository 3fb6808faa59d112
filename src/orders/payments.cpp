#include "orders/payments.h"

#include <set>

#include "access/access.h"
#include "calc/blocked.h"
#include "calc/credit.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "files/access.h"
#include "files/kinds.h"
#include "page_context/context.h"
#include "web/app.h"

namespace kr::orders {

double _goodwill_credit_left(db::Connection& conn, const Value& customer_id) {
  return calc::goodwill_credit_left(conn, customer_id);
}

void _payer_check(db::Connection& conn, const Value& order, const Value& paid_from) {
  const std::string account = calc::norm_payer(paid_from);
  if (account.empty()) return;
  const Value own = order.get("customer_id");
  const std::string own_id = own.is_none() ? std::string() : own.str();
  const calc::PayerMap payers = calc::payer_accounts(conn);
  for (const auto& r : conn.execute("SELECT * FROM customers WHERE status = 'Blocked' AND customer_id IS NOT ?",
                                    {own_id.empty() ? Value() : Value(own_id)})
                           .fetchall()) {
    const std::string id = r["customer_id"].is_none() ? std::string() : r["customer_id"].str();
    bool match = false;
    if (auto it = payers.find(text::ascii_lower(id)); it != payers.end()) match = it->second.contains(account);
    if (!match) {
      const calc::PersonKeys keys = calc::_who(r.to_map());
      match = account == keys.email || account == keys.phone;
    }
    if (!match) continue;
    if (web::Request* req = page_context::current_request())
      web::flash(*req,
                 "This payment came from the same account as blocked customer " + id + " " +
                     (r["name"].is_none() ? std::string() : r["name"].str()) + ". Check before shipping.",
                 "warn");
    return;
  }
}

int _save_proofs(db::Connection& conn, int64_t payment_id, const Value& order_id, const std::string& refusal) {
  web::Request* req = page_context::current_request();
  std::optional<std::string> by;
  if (const access::User* me = helpers::_me(); me && !me->implicit) by = me->username;
  const std::string oid = order_id.is_none() ? std::string() : order_id.str();
  const auto root = files::roots()->proof;
  int added = 0;
  if (req) {
    for (const auto& up : req->files()) {
      if (up->field() != "proof" || up->filename().empty()) continue;
      const std::string name = up->filename();
      files::Record rec;
      try {
        rec = files::save_proof(oid, files::posted(*up));
      } catch (const files::UploadError& e) {
        web::flash(*req, "Proof not added: " + name + ": " + e.what(), refusal);
        continue;
      }
      const bool again = conn.execute("SELECT 1 FROM payment_proofs WHERE payment_id = ? AND sha256 = ?",
                                      {Value(payment_id), Value(rec.sha256)})
                             .fetchone()
                             .has_value();
      if (again) {
        if (!conn.execute("SELECT 1 FROM payment_proofs WHERE stored_name = ?", {Value(rec.stored_name)}).fetchone())
          files::delete_file(rec.stored_name, root);
        web::flash(*req, "Proof not added: " + name + " is already on this payment.", refusal);
        continue;
      }
      Map row = rec.to_map();
      row.set("payment_id", Value(payment_id));
      row.set("order_id", order_id);
      row.set("uploaded_at", Value(clock::now_iso()));
      row.set("uploaded_by", by ? Value(*by) : Value());
      db::insert(conn, "payment_proofs", row);
      ++added;
    }
  }
  conn.commit();
  return added;
}

Map _proofs_by_payment(db::Connection& conn, std::string_view order_id) {
  Map out;
  for (const auto& r : conn.execute("SELECT id, payment_id, filename, mime, size_bytes, uploaded_at "
                                    "FROM payment_proofs WHERE order_id = ? ORDER BY id",
                                    {Value(order_id)})
                           .fetchall()) {
    const std::string key = r["payment_id"].str();
    if (!out.contains(key)) out.set(key, Value(List{}));
    out.find(key)->as_list().push_back(r.to_value());
  }
  return out;
}

Value _payment_or_404(db::Connection& conn, int64_t payment_id) {
  auto row = conn.execute("SELECT * FROM payments WHERE id = ?", {Value(payment_id)}).fetchone();
  if (!row) throw web::HttpError(404);
  return row->to_value();
}

Value _proof_or_404(db::Connection& conn, int64_t payment_id, int64_t proof_id) {
  auto row =
      conn.execute("SELECT * FROM payment_proofs WHERE id = ? AND payment_id = ?", {Value(proof_id), Value(payment_id)})
          .fetchone();
  if (!row) throw web::HttpError(404);
  return row->to_value();
}

}  // namespace kr::orders
