// kr::access::Viewer: the person a page is drawn for, or a library call is
// made on behalf of, passed as an argument. A viewer with no person is the
// program itself (a tool, a background job, a test): it is refused nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "access/access.h"

namespace kr::access {

struct Viewer {
  // The signed-in person, or null. Not owned: it outlives the call.
  const User* person = nullptr;

  // Whether the person holds the capability; true with no person.
  bool can(std::string_view cap) const { return !person || person->can(cap); }
  // Whether amounts are kept from this person: signed in, and holding
  // neither view_sales nor sales_self.
  bool no_amounts() const { return person && !(person->can("view_sales") || person->can("sales_self")); }
  // The username to record as who did something: none for no person and
  // for the implicit owner of a computer with sign-in off.
  std::optional<std::string> recorded_name() const {
    if (!person || person->implicit) return std::nullopt;
    return person->username;
  }
};

}  // namespace kr::access
