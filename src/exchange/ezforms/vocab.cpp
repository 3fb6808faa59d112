/*
 * Sorts status text into the states an import works with. The status readers share status_text, so
 * letter case and outer blanks don't matter.
 */
#include "exchange/ezforms/vocab.h"

#include "core/text.h"

namespace kr::ezforms {

std::string status_text(const Value& status) {
  if (!status.truthy()) return "";
  return text::lower(text::strip(status.str()));
}

std::string state(const Value& status) {
  const std::string s = status_text(status);
  if (in_set(OPEN_STATUSES, s)) return "open";
  if (in_set(CANCELLED_STATUSES, s)) return "cancelled";
  if (in_set(RETURN_STATUSES, s)) return "returned";
  // Unknown and empty statuses also land here; known_status tells them apart from real sent ones.
  return "sent";
}

bool known_status(const Value& status) {
  const std::string s = status_text(status);
  return in_set(OPEN_STATUSES, s) || in_set(CANCELLED_STATUSES, s) || in_set(RETURN_STATUSES, s) ||
         in_set(SENT_STATUSES, s);
}

std::string _status_note(const Value& status) {
  const std::string st = state(status);
  const std::string words = text::replace(status_text(status), "_", " ");
  if (st == "open") return "EZFormz still had it as " + words + ".";
  if (st == "returned") return "EZFormz still had it as " + words + ": record the refund here if money went back.";
  // Cancelled and unknown statuses reach this test too: "canceled" gives "EZFormz still had it as
  // canceled."
  if (!words.empty() && words != "shipped" && words != "completed" && words != "delivered")
    return "EZFormz still had it as " + words + ".";
  return "";
}

// An unset optional never equals a value, so an unset progress or unknown_live counts as no.
bool _in_opening(const forms::Submission& s) { return s.progress == "open" || s.unknown_live == true; }

}  // namespace kr::ezforms
