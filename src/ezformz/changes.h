// What EZFormz changed on an order already here, flagged as lines of the
// order's attention note and never applied: a cancel or return made there,
// a shipment marked there for an order still to pack here, the buyer's
// edit of the lines or the address, and a changed total. Nothing here
// commits.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "ezformz/call.h"
#include "ezformz/stock_waits.h"
#include "ezformz/submission.h"

namespace kr::ezformz {

// The longest attention note, in characters.
inline constexpr size_t ATTENTION_MAX = 600;

// Adds `text` as a line of the row's note ("; " between lines) unless the
// note already holds it anywhere. The note stays within ATTENTION_MAX and
// always ends with the newest line: the oldest parts go to make room, and
// a line longer than the whole note is kept cut to it. Answers the line as
// it now stands in the note, or none when nothing was written (already
// there, or no such row).
std::optional<std::string> _flag_line(db::Connection& conn, std::string_view ez_id, std::string_view text);
// Whether _flag_line wrote the line.
bool _flag(db::Connection& conn, std::string_view ez_id, std::string_view text);

// The quantity changes between two line maps in one text, parts joined by
// "; " and sorted by the lower-cased name (stable for equal names): "{}
// added ({})", "{} taken off", "{} {} → {}"; "" when no quantity moved.
std::string _what_changed(const Lines& before, const Lines& after);

// street, street2, city, state and zip of the order's shipping address,
// white space collapsed and lower-cased (any alphabet).
std::array<std::string, 5> _address(const Json& o);

// Flags what changed between the row's kept copy and `o` (the order read
// now, in full) and answers the lines newly stored, in order: cancelled,
// returned, sent there, lines, address, total. Without a kept copy (none,
// not JSON, not a non-empty object) nothing is news. `forms` null: the
// forms as the checks last saw them.
std::vector<std::string> _news(db::Connection& conn, const db::Row& row, const Json& o, const Forms* forms = nullptr);

}  // namespace kr::ezformz
