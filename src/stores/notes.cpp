/*
 * Works out an order note's next text when a line is added, dropping old parts once a limit is
 * passed; nothing is stored here, the caller saves the result.
 */
#include "stores/notes.h"

#include "core/text.h"

namespace kr::stores {

std::optional<std::string> note_with(std::string_view note, std::string_view line, std::optional<size_t> limit) {
  if (text::contains(note, line)) return std::nullopt;
  if (note.empty()) return limit ? text::cut(line, *limit) : std::string(line);
  std::string joined = std::string(note) + "; " + std::string(line);
  if (!limit || text::length(joined) <= *limit) return joined;
  const size_t room = *limit;
  const size_t own = text::length(line);
  if (own + 2 >= room) return text::cut(line, room);
  // Drop whole parts from the front until the rest and the new line fit.
  std::string_view rest = note;
  // With the note "a; bb; ccc", the line "dd" and room 8, the lengths tried are 14, 11 and 7, so
  // "ccc; dd" is returned.
  while (!rest.empty() && text::length(rest) + 2 + own > room) {
    const size_t cut = rest.find("; ");
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 2);
  }
  if (rest.empty()) return std::string(line);
  return std::string(rest) + "; " + std::string(line);
}

}  // namespace kr::stores
