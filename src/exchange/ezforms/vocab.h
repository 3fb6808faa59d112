// What EZFormz's order statuses mean here, and the agreement wordings this
// system knows from the start. Every reader takes any value: EZFormz sends
// what it likes, and an odd status must never stop an import.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/value.h"
#include "exchange/forms/records.h"

namespace kr::ezforms {

inline constexpr std::array<std::string_view, 4> OPEN_STATUSES = {"packing", "confirmed", "on_hold", "pending"};
inline constexpr std::array<std::string_view, 2> CANCELLED_STATUSES = {"canceled", "cancelled"};
inline constexpr std::array<std::string_view, 2> RETURN_STATUSES = {"return_received", "return_refunded"};
inline constexpr std::array<std::string_view, 3> SENT_STATUSES = {"delivered", "completed", "shipped"};
// Paid when EZFormz sends no payment time at all.
inline constexpr std::array<std::string_view, 6> PAID_STATUSES = {"packing", "confirmed",       "completed",
                                                                  "shipped", "return_received", "return_refunded"};
// Paid when EZFormz sends the payment time empty: only an order already sent.
inline constexpr std::array<std::string_view, 4> SENT_PAID = {"shipped", "completed", "return_received",
                                                              "return_refunded"};

template <size_t N>
bool in_set(const std::array<std::string_view, N>& set, std::string_view word) {
  for (auto w : set)
    if (w == word) return true;
  return false;
}

// A status as the readers compare it: "" for a value that is absent, false,
// zero or empty, else its text form, trimmed and lower-cased. Nothing else
// changes, so "on hold" (with a blank) is not "on_hold".
std::string status_text(const Value& status);

// "open", "cancelled", "returned", or "sent" for every other status (the
// empty one and unknown ones included).
std::string state(const Value& status);
// Whether the status is one EZFormz is known to send (open, cancelled,
// returned or sent); "" is not.
bool known_status(const Value& status);
// The note an order brought in carries when EZFormz still had it in a
// status other than sent ("EZFormz still had it as on hold."), or "".
std::string _status_note(const Value& status);
// Whether a submission's units went back into the opening lots: its
// progress is "open" or the live connection took it with a status it
// didn't know.
bool _in_opening(const forms::Submission& s);

// Agreement wordings by fingerprint (wording_version): none approved from
// the start, and the two of the business's own forms.
inline constexpr std::array<std::string_view, 0> APPROVED_WORDINGS = {};
inline constexpr std::array<std::string_view, 2> OWN_WORDINGS = {"c136abaae7", "22cbfed597"};

// The answer key under which EZFormz carries the buyer's chat username.
inline constexpr std::string_view SOCIAL = "__customer_social";

}  // namespace kr::ezforms
