#include <memory>

#include "charts/charts.h"
#include "site/effects.h"
#include "site/gate.h"
#include "site/refusals.h"
#include "site/site.h"
#include "site/tables.h"
#include "site/words.h"
#include "stores/current.h"
#include "wording/wording.h"

namespace kr::site {

namespace {

// Tooltip rows as a template gives them: a list of [label, value, series],
// each printed as its text.
std::vector<charts::TipRow> tip_rows(const Value& rows) {
  std::vector<charts::TipRow> out;
  if (!rows.is_list()) return out;
  for (const Value& row : rows.as_list()) {
    charts::TipRow r;
    for (size_t i = 0; i < r.size(); ++i) r[i] = row.at(i).str();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

void install(web::App& app) {
  // The count word is read once per request, on the request's connection.
  app.around_request("count_word", [](web::Request& req) -> std::shared_ptr<void> {
    return std::make_shared<wording::RequestScope>([&req]() -> db::Connection& { return req.conn(); });
  });
  tmpl::Environment& env = app.templates();
  env.add_extension(count_words_extension());
  env.add_global("say", Value(Function([](Args& a) { return wording::say(a.get(0, "text")); })));
  env.add_filter("say", Function([](Args& a) { return wording::say(a.get(0, "text")); }));
  env.add_global("in_units", Value(Function([](Args&) { return Value(wording::in_units()); })));
  env.add_global("kit_label", Value(Function([](Args& a) { return Value(wording::kit_label(a.get(0, "size"))); })));
  // Tooltips and exact amounts for marks a template draws itself, the same
  // as the server-drawn charts use.
  env.add_global(
      "viz_tip",
      Value(Function([](Args& a) { return Value(charts::tip(a.get(0, "title").str(), tip_rows(a.get(1, "rows")))); })));
  env.add_global("viz_money", Value(Function([](Args& a) { return Value(charts::money(a.get(0, "v").as_real())); })));

  app.big_uploads = {
      {"jotform_import", 1073741824ULL},
      {"backups_unlock", 8589934592ULL},
      {"backups_restore_file", 8589934592ULL},
  };

  // A refused save in this product's words; a form with no page to go back
  // to returns to the dashboard.
  app.explain_refusal = refusal_message;
  app.home_endpoint = "dashboard";
  app.failure_hint =
      std::string("Try again. If it happens again, the owner can make a support bundle (Settings \u2192 ") +
      VERSION_TAB_LABEL + "): the problem is written in it.";

  app.before_request("_sign_in_gate", sign_in_gate);
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
  // Checking builds: a request that left a store scope open is a fault of
  // its handler; it fails loudly here rather than moving a later request on
  // this worker thread to the wrong store.
  app.after_request("_no_store_scope_left", [](web::Request&, web::Response&) {
    if (stores::scope_left_open()) throw kr::Error("A store scope was left open by the request.");
  });
#endif
  // Write generation, daily jobs, activity log, role locking, one-time codes.
  register_effects(app);
}

}  // namespace kr::site
