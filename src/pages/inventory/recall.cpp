// A batch's recall page, its spreadsheet and the recall notice emails.
#include "lots/recall.h"

#include <mutex>

#include "core/clock.h"
#include "core/text.h"
#include "documents/mailer/send.h"
#include "page_context/toolkit.h"
#include "pages/inventory/internal/common.h"
#include "pages/inventory/routes.h"
#include "site/viewer.h"

namespace kr::pages::routes_inventory {

using web::Request;
using web::Response;

namespace {

// The spreadsheet and email handlers below read ids.front() from the result unchecked, so they
// count on a found batch having at least one id. A batch that isn't found ends the request here
// with a 404.
lots::RecallBatch batch_or_404(Request& req, const std::string& lot_id) {
  auto batch = lots::recall_batch(req.conn(), lot_id);
  if (!batch) throw web::HttpError(404);
  return std::move(*batch);
}

// The batch's key stays in _recall_sending() from here until the scope
// ends, whichever way it ends.
class Sending {
 public:
  explicit Sending(std::string key) : key_(std::move(key)) {
    std::lock_guard<std::mutex> hold(_recall_lock());
    // insert() reports false when the key is already in the set, so a second send of the same
    // batch gets held_ false. The lock covers only this insert, not the sending, so other batches
    // aren't kept waiting.
    held_ = _recall_sending().insert(key_).second;
  }
  ~Sending() {
    // A Sending that was turned away must leave the key alone: erasing it would release the batch
    // while the first send is still running.
    if (!held_) return;
    std::lock_guard<std::mutex> hold(_recall_lock());
    _recall_sending().erase(key_);
  }
  // A copy would erase the same key a second time, perhaps after a later send had claimed it.
  Sending(const Sending&) = delete;
  Sending& operator=(const Sending&) = delete;
  // Whether this send holds the batch (none other was running).
  bool held() const { return held_; }

 private:
  std::string key_;
  bool held_ = false;
};

}  // namespace

Response lot_recall(Request& req, const std::string& lot_id) {
  const lots::RecallBatch batch = batch_or_404(req, lot_id);
  Map ctx = lots::recall_facts(req.conn(), batch);
  ctx.set("subject", Value(RECALL_SUBJECT));
  ctx.set("body", Value(RECALL_BODY));
  ctx.set("inventory_tabs", internal::inventory_tabs_value());
  return req.app().render(req, "lot_recall.html", std::move(ctx));
}

Response lot_recall_xlsx(Request& req, const std::string& lot_id) {
  const lots::RecallBatch batch = batch_or_404(req, lot_id);
  // Read once, so the file name and the workbook carry the same date even if midnight passes
  // between them.
  const std::string today = clock::today();
  return Response::download(lots::recall_file_name(batch.ids.front(), today),
                            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                            lots::recall_workbook(req.conn(), batch, today));
}

Response lot_recall_email(Request& req, const std::string& lot_id) {
  db::Connection& c = req.conn();
  const lots::RecallBatch batch = batch_or_404(req, lot_id);
  const std::string page = req.app().url_for("lot_recall", Map{{"lot_id", Value(batch.ids.front())}});
  const auto& form = req.form();
  const std::string subject = text::strip(form.value("subject"));
  const std::string body = text::strip(form.value("body"));
  if (subject.empty() || body.empty())
    return internal::refuse(req, "Nothing sent: the notice needs a subject and a message.", page);
  const bool again = form.value("again") == "1";
  // Claimed only after the subject and message checks, so an empty notice never blocks the batch.
  // It has to be a named local: a temporary would give the key back before recall_send ran.
  Sending sending(text::lower(batch.ids.front()));
  if (!sending.held())
    return internal::refuse(
        req, "This batch's notice is being sent already. Wait a moment, then reload the page to see who was emailed.",
        page);
  const auto counts =
      lots::recall_send(c, batch, subject, body, again, page_context::_who_name(site::viewer_of(req)),
                        [&c](const std::vector<std::string>& to, const std::string& subj, const std::string& text) {
                          mailer::SendRequest s;
                          s.to = to;
                          s.subject = mailer::_one_line(subj);
                          s.text = text;
                          return mailer::send(c, s);
                        });
  // With 3 sent, 1 failed and 0 skipped this reads "Recall notice: 3 emailed, 1 couldn't be sent
  // (they're listed at the top)."
  std::string said =
      text::fill("Recall notice: {} emailed{}{}.",
                 {std::to_string(counts.sent),
                  counts.failed > 0
                      ? text::fill(", {} couldn't be sent (they're listed at the top)", {std::to_string(counts.failed)})
                      : std::string(),
                  counts.skipped > 0 ? text::fill(", {} already told and skipped (tick Send again to email them again)",
                                                  {std::to_string(counts.skipped)})
                                     : std::string()});
  // An error only when nothing went out and something failed: 0 sent with 5 skipped is still "ok",
  // and so is 3 sent with 1 failed.
  web::flash(req, said, counts.failed > 0 && counts.sent == 0 ? "error" : "ok");
  return Response::redirect(page);
}

}  // namespace kr::pages::routes_inventory
