// Role locking: a limited person's pages don't offer what they may not use.
// The real check stays with the sign-in gate; this only keeps people from
// bumping into it. It works on the finished HTML and the address map, so
// every page complies by itself.
#include <array>
#include <map>
#include <set>

#include "access/access.h"
#include "core/re.h"
#include "core/text.h"
#include "site/effects.h"
#include "site/internal/effects.h"
#include "site/viewer.h"

namespace kr::site {

using web::App;
using web::Request;
using web::Response;
using web::RouteMatch;

namespace {

// Posting to these makes something new although the name doesn't say so.
const std::set<std::string>& CREATE_ENDPOINTS() {
  static const std::set<std::string> names{"coa_add",     "coa_add_file",     "customer_credit_add", "expenses",
                                           "lot_new",     "order_refund",     "order_repeat",        "order_reship",
                                           "payment_add", "price_lists_page", "promo_codes_page",    "qc",
                                           "ruo_add",     "sku_new",          "supplier_order_new",  "vendors"};
  return names;
}
// Compared with the end of the matched endpoint name, so "lot_cost_add" would count as creating
// without being listed above.
constexpr std::array<const char*, 3> CREATE_SUFFIXES{{"_add", "_new", "_upload"}};

const re::Pattern& form_tag() {
  static const re::Pattern p(R"re(<form\b([^>]*)>)re", re::BYTES);
  return p;
}
const re::Pattern& posts() {
  static const re::Pattern p(R"re(method\s*=\s*"post")re", re::BYTES | re::IGNORECASE);
  return p;
}
const re::Pattern& action_attr() {
  static const re::Pattern p(R"re(action\s*=\s*"([^"]*)")re", re::BYTES);
  return p;
}
const re::Pattern& id_attr() {
  static const re::Pattern p(R"re(\bid\s*=\s*"([^"]+)")re", re::BYTES);
  return p;
}
// Group 1 is the tag name and group 2 its attribute text; field() needs both to rebuild the tag.
const re::Pattern& field_tag() {
  static const re::Pattern p(R"re(<(input|select|textarea|button)\b([^>]*)>)re", re::BYTES);
  return p;
}
const re::Pattern& owner_attr() {
  static const re::Pattern p(R"re(\bform\s*=\s*"([^"]+)")re", re::BYTES);
  return p;
}
const re::Pattern& link_tag() {
  static const re::Pattern p(R"re(<a\b([^>]*?)href="([^"]*)"([^>]*)>)re", re::BYTES);
  return p;
}

// The state of one answer.
class Locker {
 public:
  Locker(Request& req, const access::User& u) : req_(req), u_(u) {}

  // The form pass must come first because it fills the id sets that the field pass reads. A
  // control tied to a form by id may stand before that form in the page, so one combined pass
  // would miss it.
  std::string run(const std::string& html) {
    std::string out = form_tag().sub([this](const re::Match& m) { return form(m); }, html);
    if (!locked_ids_.empty() || !hidden_ids_.empty()) {
      out = field_tag().sub([this](const re::Match& m) { return field(m); }, out);
    }
    return link_tag().sub([this](const re::Match& m) { return link(m); }, out);
  }

 private:
  // Reduces an address to the path the router matches: "/lots?page=2#top" becomes "/lots". An
  // empty address, or one with only a query or fragment such as "?page=2", means the current page
  // and gives the request's own path.
  std::string path_of(const std::string& url) const {
    std::string p = url.empty() ? req_.path : url;
    p = p.substr(0, p.find('#'));
    p = p.substr(0, p.find('?'));
    return p.empty() ? req_.path : text::url_unquote(p);
  }

  // Answers are remembered per path and method, so a menu link repeated down a long table is
  // matched once.
  bool ok(const std::string& url, const std::string& method) {
    std::string path = path_of(url);
    auto key = std::make_pair(path, method);
    auto it = seen_.find(key);
    if (it != seen_.end()) return it->second;
    // Stays true when no route is found or matching throws: only a known endpoint that the role is
    // refused gets locked.
    bool allowed = true;
    try {
      RouteMatch m = req_.app().router().match(path, method);
      if (m.result == RouteMatch::Result::Found) allowed = access::allowed(u_, m.endpoint, method);
    } catch (const std::exception&) {
      allowed = true;
    }
    seen_[key] = allowed;
    return allowed;
  }

  bool creates(const std::string& url) const {
    try {
      RouteMatch m = req_.app().router().match(path_of(url), "POST");
      if (m.result != RouteMatch::Result::Found) return false;
      for (const char* s : CREATE_SUFFIXES)
        if (text::ends_with(m.endpoint, s)) return true;
      return CREATE_ENDPOINTS().count(m.endpoint) != 0;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Returns the tag unchanged unless it posts to an address the person may not use. The form's id,
  // if it has one, is noted so that controls outside the form can follow it.
  std::string form(const re::Match& m) {
    std::string attrs = m.group(1);
    if (!posts().search(attrs)) return m.group(0);
    std::string url;
    // Without an action the address stays empty, which path_of reads as the current page.
    if (auto a = action_attr().search(attrs)) url = text::replace(a->group(1), "&amp;", "&");
    if (ok(url, "POST")) return m.group(0);
    std::optional<std::string> id;
    if (auto i = id_attr().search(attrs)) id = i->group(1);
    // A form that makes something new disappears altogether; any other refused form stays visible
    // but inert, so its present values can still be read.
    if (creates(url)) {
      if (id) hidden_ids_.insert(*id);
      return "<form" + attrs + " inert data-locked hidden>";
    }
    if (id) locked_ids_.insert(*id);
    return "<form" + attrs + " inert data-locked>";
  }

  // Handles only controls that name their form through a form attribute; those nested inside a
  // locked form are already covered by the inert on its tag.
  std::string field(const re::Match& m) const {
    std::string attrs = m.group(2);
    auto owner = owner_attr().search(attrs);
    if (!owner) return m.group(0);
    std::string id = owner->group(1);
    if (hidden_ids_.count(id)) return "<" + m.group(1) + attrs + " inert data-locked hidden>";
    if (locked_ids_.count(id)) return "<" + m.group(1) + attrs + " inert data-locked>";
    return m.group(0);
  }

  std::string link(const re::Match& m) {
    std::string href = text::replace(m.group(2), "&amp;", "&");
    // Only addresses on this site are checked; "//host/page" begins with a slash but leads to
    // another host.
    if (!text::starts_with(href, "/") || text::starts_with(href, "//") || text::starts_with(href, "/static/") ||
        ok(href, "GET")) {
      return m.group(0);
    }
    // Puts back the href as it was written, not the decoded copy, so its "&amp;" escapes survive.
    return "<a" + m.group(1) + "href=\"" + m.group(2) + "\"" + m.group(3) + " hidden>";
  }

  Request& req_;
  const access::User& u_;
  std::map<std::pair<std::string, std::string>, bool> seen_;
  std::set<std::string> locked_ids_, hidden_ids_;
};

}  // namespace

std::string lock_page(Request& req, const access::User& u, const std::string& html) { return Locker(req, u).run(html); }

void internal::lock_what_they_cant_use(Request& req, Response& resp) {
  const access::User* u = user_of(req);
  if (!u || u->is_full()) return;
  // Pages refused with 403 are included because they are drawn as HTML with links too.
  if (resp.status != 200 && resp.status != 403) return;
  if (resp.mimetype != "text/html" || resp.kind != Response::Kind::Buffered) return;
  resp.set_body(lock_page(req, *u, resp.body()));
}

}  // namespace kr::site
