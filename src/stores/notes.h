// The needs-a-look notes the store connections keep on their order records:
// short lines joined by "; ", a line already there anywhere never added
// again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kr::stores {

// The note with `line` added after "; ", or none when the note already
// holds the line anywhere in it (inside a longer line too). With `limit`
// (in code points) the result stays within it and still ends with the new
// line: the oldest "; "-separated parts go first, and a line longer than
// the limit alone is kept cut to it on a code-point boundary.
std::optional<std::string> note_with(std::string_view note, std::string_view line,
                                     std::optional<size_t> limit = std::nullopt);

}  // namespace kr::stores
