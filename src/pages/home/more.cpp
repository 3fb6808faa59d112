// The phone's More list and its search page: made for a phone, where there
// is no sidebar.
#include <set>

#include "core/text.h"
#include "page_context/context.h"
#include "page_context/search.h"
#include "pages/home/routes.h"
#include "site/tables.h"
#include "site/viewer.h"

namespace kr::pages::home {

// Builds one (heading, entries) pair for each menu group, in the menu's order. What the viewer
// gets is settled by _menu_groups; this only swaps subtitles and reshapes.
List more_groups(web::Request& req) {
  const access::Viewer viewer = site::viewer_of(req);
  List out;
  for (auto& g : page_context::_menu_groups(viewer, &req, page_context::_workbook_tools(req.conn()))) {
    List entries;
    for (auto& line : g.lines) {
      std::string sub = line.subtitle;
      // One who may look but not change is told so.
      for (const auto& note : site::MORE_VIEW_ONLY())
        if (note.endpoint == line.endpoint && !viewer.can(note.capability)) {
          // The first note that fits replaces the menu's own subtitle, and later ones aren't
          // looked at.
          sub = note.note;
          break;
        }
      // The line is emptied into the entry, so its endpoint has to be compared with the notes
      // before this.
      entries.push_back(Value(Map{{"title", Value(std::move(line.title))},
                                  {"sub", Value(std::move(sub))},
                                  {"url", Value(std::move(line.url))},
                                  {"ep", Value(std::move(line.endpoint))}}));
    }
    if (!entries.empty()) out.push_back(Value::tuple({Value(std::move(g.heading)), Value(std::move(entries))}));
  }
  return out;
}

List search_groups(const List& found) {
  // Kinds that have a group of their own. They must all be known before the groups are filled,
  // because a group without a kind takes whatever is not in this set, wherever it stands in the
  // order.
  std::set<std::string> named;
  for (const auto& [kind, heading] : site::SEARCH_GROUPS())
    if (kind) named.insert(*kind);
  List out;
  for (const auto& [kind, heading] : site::SEARCH_GROUPS()) {
    List rows;
    for (const auto& r : found) {
      const std::string type = r.get("type").text_or_empty();
      // With a kind, only that type passes; without one, only types no other group names,
      // including results with no type at all.
      if (kind ? type != *kind : named.contains(type)) continue;
      // A document is led by its own type, which its group's heading doesn't say.
      std::string sub =
          kind ? r.get("sub").text_or_empty() : text::join_filled({type, r.get("sub").text_or_empty()}, " \u00b7 ");
      rows.push_back(Value(Map{{"title", r.get("label")}, {"url", r.get("url")}, {"sub", Value(std::move(sub))}}));
    }
    // A heading with nothing under it is left out.
    if (!rows.empty()) out.push_back(Value::tuple({Value(heading), Value(std::move(rows))}));
  }
  return out;
}

web::Response more_page(web::Request& req) {
  return req.app().render(req, "more.html", Map{{"groups", Value(more_groups(req))}});
}

web::Response search_page(web::Request& req) {
  const std::string q = text::strip(req.args.value("q"));
  const List found = page_context::_search_results(req, q);
  return req.app().render(req, "search.html",
                          Map{{"q", Value(q)},
                              {"groups", Value(search_groups(found))},
                              {"total", Value(static_cast<int64_t>(found.size()))}});
}

}  // namespace kr::pages::home
