// Help: the set-up checklist ticked from the records, the task cards and
// the quick answers; a sales person's sign-in gets a page of its own.
#include "helpers/help.h"

#include "access/access.h"
#include "page_context/context.h"
#include "pages/home/routes.h"
#include "site/viewer.h"
#include "updates/updates.h"

namespace kr::pages::home {

List setup_checklist(const web::App& app, const access::Viewer& viewer, const std::vector<bool>& done) {
  List out;
  const auto& steps = helpers::SETUP_STEPS();
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    // Never a link to a page the person can't use.
    const bool may = s.needs.empty() || viewer.can(s.needs);
    out.push_back(Value(Map{{"label", Value(s.label)},
                            {"why", Value(s.why)},
                            {"done", Value(i < done.size() && done[i])},
                            {"url", may ? Value(app.url_for(s.endpoint, s.args)) : Value()},
                            {"go", Value(s.go)}}));
  }
  return out;
}

// The task cards, each with the address of its page when the person may
// open it.
List task_cards(const web::App& app, const access::Viewer& viewer) {
  List out;
  for (const auto& card : helpers::help_tasks()) {
    Map m = card.as_map();
    const Value go = m.get("go");
    const std::string endpoint = go.at(0).str();
    const bool open = app.router().has(endpoint) && page_context::_may(viewer, endpoint);
    m.set("url", open ? Value(app.url_for(endpoint, go.at(1).as_map())) : Value());
    out.push_back(Value(std::move(m)));
  }
  return out;
}

web::Response help_page(web::Request& req) {
  const access::User* person = site::user_of(req);
  // A sales person's sign-in sees only their own pages.
  if (person && person->role == "sales" && !person->is_full()) return req.app().render(req, "help_sales.html");
  const std::vector<bool> done = helpers::setup_done(req.conn());
  const access::Viewer viewer = site::viewer_of(req);
  return req.app().render(req, "help.html",
                          Map{{"setup", Value(setup_checklist(req.app(), viewer, done))},
                              {"faq", Value(helpers::help_faq())},
                              {"tasks", Value(task_cards(req.app(), viewer))},
                              {"updates_on", Value(updates::ENABLED)}});
}

}  // namespace kr::pages::home
