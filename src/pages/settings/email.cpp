// The Email tab's forms: the mail account, the wording of invoice and
// statement emails, the weekly summary and the two test sends.
#include <atomic>
#include <string>

#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "documents/mailer/account.h"
#include "documents/mailer/send.h"
#include "documents/mailer/wording.h"
#include "documents/summary/schedule.h"
#include "pages/settings/routes.h"
#include "pages/settings/tabs.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

namespace email_form {

// Milliseconds, so 25000 is 25 seconds. It is atomic because _set_test_email_timeout may change it
// while another thread is sending a test.
std::atomic<int64_t> test_timeout_ms{25000};

// The posted fields, each name's first value.
std::map<std::string, std::string, std::less<>> fields(const web::MultiDict& form) {
  std::map<std::string, std::string, std::less<>> out;
  // emplace leaves an existing key alone, which is how the first of several values with the same
  // name is kept.
  for (const auto& [name, value] : form.items()) out.emplace(name, value);
  return out;
}

std::string joined(const std::vector<std::string>& names) { return text::join(names, ", "); }

const char* OWN_ADDRESS =
    " Sent to your own address, Gmail and some others show it only under Sent or All Mail, not the Inbox: to see "
    "one arrive, type another address in \"Send the test to\".";

Response to_email_tab(Request& req) { return Response::redirect(_settings(req.app(), "email")); }

// Sends to the typed address, or to the account's own sending address when the box is blank. Both
// outcomes are logged and committed here, so settings_email returns this answer directly without
// committing.
Response test_email(Request& req, db::Connection& c) {
  const mailer::MailSettings account = mailer::settings(c);
  const std::string typed = text::strip(req.form().value("test_to"));
  // Checked before anything is sent or logged, so a mistyped address leaves no row in the log.
  if (!typed.empty() && !mailer::email_re_match(typed))
    return _refuse(req, "The test didn't go: " + typed + " isn't an email address.", "email");
  std::vector<std::string> to;
  if (!typed.empty()) {
    to.push_back(typed);
  } else if (!account.from_addr.empty()) {
    to.push_back(account.from_addr);
  }
  mailer::SendRequest mail;
  mail.to = to;
  mail.subject = "Test email from Kestrum";
  mail.text = "This is a test from Kestrum. Emails to your customers will come from this address.";
  mail.timeout = std::chrono::milliseconds(test_timeout_ms.load());
  try {
    // No address at all means no sending address either: not set up.
    if (to.empty()) throw mailer::EmailError(mailer::NOT_SET_UP);
    mailer::send(c, mail);
  } catch (const mailer::EmailError& e) {
    // The failed row must outlive the refusal's rollback.
    mailer::log(c, "test", to, "Test email", false, std::string(e.what()));
    c.commit();
    return _refuse(req, std::string("The test didn't go: ") + e.what(), "email");
  }
  mailer::log(c, "test", to, "Test email", true);
  c.commit();
  std::string message = "Test email sent to " + to.front() + ". Check that inbox (and its spam folder).";
  // Compared in lower case, so typing the sending address with different capitals still brings the
  // note about where such a message shows up. By now the list holds exactly one address.
  if (typed.empty() || text::lower(typed) == text::lower(account.from_addr)) message += OWN_ADDRESS;
  web::flash(req, message, "ok");
  return to_email_tab(req);
}

}  // namespace email_form

void _set_test_email_timeout(std::chrono::milliseconds limit) { email_form::test_timeout_ms = limit.count(); }

// One handler for all the tab's forms, told apart by the action field. Each branch that changes
// something commits before it flashes success, and a refusal returns before that commit. An action
// not listed here changes nothing and just goes back to the tab.
Response settings_email(Request& req) {
  using namespace email_form;
  db::Connection& c = req.conn();
  const std::string action = req.form().value("action");
  // A form posted without an action counts as a save of the mail account.
  if (action.empty() || action == "save") {
    // Settings that come from the environment can't be changed by this form, so the save stops
    // before it touches the database.
    if (mailer::from_env())
      return _refuse(req, "Email is set in settings.env on the server; change it there.", "email");
    // save_settings gives back a problem to show, or nothing when it succeeded. summary::save
    // below follows the same pattern.
    if (auto problem = mailer::save_settings(c, fields(req.form()))) return _refuse(req, *problem, "email");
    c.commit();
    web::flash(req, "Email settings saved. Send yourself a test to check them.", "ok");
  } else if (action == "forget") {
    mailer::forget(c);
    c.commit();
    web::flash(req, "Email settings removed, password included.", "ok");
  } else if (action == "wording" || action == "wording_reset") {
    // Both wording actions share one call. The flag tells save_templates to go back to the
    // standard wording, and the fields are passed either way.
    const bool reset = action == "wording_reset";
    mailer::save_templates(c, fields(req.form()), reset);
    c.commit();
    web::flash(req, reset ? "Email wording is back to the standard." : "Email wording saved.", "ok");
  } else if (action == "summary_save") {
    if (auto problem = summary::save(c, fields(req.form()))) return _refuse(req, *problem, "email");
    c.commit();
    // Read back after the commit, so the message describes what is stored and not what was typed.
    const summary::Settings s = summary::settings(c);
    std::string state = "off";
    if (s.on) {
      const std::vector<std::string> to = summary::recipients(c, s);
      // The day is used directly as an index into DAYS, so it must stay within that table. A
      // summary that is on with no recipients is allowed and is reported as "(no one yet)".
      state = "on: it goes out each " + std::string(summary::DAYS[static_cast<size_t>(s.day)]) + " to " +
              (to.empty() ? std::string("(no one yet)") : joined(to));
    }
    web::flash(req, "Weekly summary " + state + ".", "ok");
  } else if (action == "summary_test") {
    try {
      const summary::Sent sent = summary::send(c, std::nullopt, true);
      web::flash(req, "Summary sent to " + joined(sent.to) + ". Check that inbox (and its spam folder).", "ok");
    } catch (const mailer::EmailError& e) {
      return _refuse(req, std::string("The summary didn't go: ") + e.what(), "email");
    }
  } else if (action == "test") {
    return test_email(req, c);
  }
  return to_email_tab(req);
}

// Builds the values the weekly summary form is drawn from. The period is worked out from the
// chosen day and today's date, so start and end can change from one day to the next with no
// setting changed.
Value _weekly_settings(db::Connection& c) {
  const summary::Settings s = summary::settings(c);
  const auto [start, end] = summary::period(s.day, clock::today_day());
  List days;
  for (auto d : summary::DAYS) days.push_back(Value(std::string(d)));
  List to;
  for (const auto& a : summary::recipients(c, s)) to.push_back(Value(a));
  return Value(Map{{"on", Value(s.on)},
                   {"to", Value(s.to)},
                   {"day", Value(static_cast<int64_t>(s.day))},
                   {"last_sent", s.last_sent ? Value(*s.last_sent) : Value()},
                   {"days", Value(std::move(days))},
                   {"recipients", Value(std::move(to))},
                   {"start", Value(clock::iso(start))},
                   {"end", Value(clock::iso(end))}});
}

}  // namespace kr::pages::routes_settings
