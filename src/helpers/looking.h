// The person looking, as the display filters are given them: an
// access::Viewer argument in C++, and in a template the viewer the page
// context put into the page's values (under VIEWER_NAME), which every
// template of the render sees, macros imported without context too.
//
// A viewer with no person is the program itself (documents and emails made
// in the background, tools, tests): everything is shown to it.
#pragma once

#include <memory>
#include <string_view>

#include "access/viewer.h"
#include "core/value.h"

namespace kr::helpers {

// Amounts are hidden from a signed-in person who has neither view_sales nor
// sales_self.
inline bool _no_amounts(const access::Viewer& viewer) { return viewer.no_amounts(); }
// No person: true; else the person's can(cap).
inline bool _can(const access::Viewer& viewer, std::string_view cap) { return viewer.can(cap); }
// The signed-in person, or null.
inline const access::User* _me(const access::Viewer& viewer) { return viewer.person; }

// The name a page's values hold the person looking under.
inline constexpr const char* VIEWER_NAME = "_viewer";
// The value that stands for `person` (null: nobody) in a page's values; it
// keeps the person alive as long as the page's values hold it.
Value viewer_value(std::shared_ptr<const access::User> person);
// The viewer of the render a filter or global is called from: the person
// of the page's VIEWER_NAME value; nobody outside a render or without one.
access::Viewer viewer_in(const Args& args);

}  // namespace kr::helpers
