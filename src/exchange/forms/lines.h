// The small rules by which every form import reads free text: the key a
// product name is remembered by and the key of each line of a submission,
// money texts and plain amounts, a product-list answer split into lines and
// the form's total, and which lines are charges rather than products. Plain
// functions: no database, no state beyond patterns compiled once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/re.h"
#include "exchange/forms/records.h"

namespace kr::forms {

// A product list this program can't take: a quantity (or a quantity times
// its kit count) too large for a whole number. The import stops and rolls
// back with this message.
class LineError : public kr::Error {
 public:
  using kr::Error::Error;
};

// An EZFormz option is remembered under this prefix and the option id.
inline constexpr std::string_view EZ_OPTION = "ez-option:";
// The choice of the matching page that stands for the Testing service.
inline constexpr std::string_view TESTING_CHOICE = "__testing__";

// Shipping, insurance, fees and the like (any letter case).
const re::Pattern& _CHARGE();
// "(Amount: <amount><currency>, Quantity: <n><more fields>)": group 1 the
// amount, group 2 the quantity.
const re::Pattern& _ITEM();
// "(5 kits)": group 1 the kit count (any letter case).
const re::Pattern& _KITS();
// A note in parentheses holding the whole word kit or kits (any case).
const re::Pattern& _KIT_NOTE();

// Lower case, kit notes and a leading "nft" or "nft of" taken out, white
// space collapsed, spaces, hyphens and colons trimmed: "NFT of R-10 (5 kits)"
// and "nft r-10" share one key.
std::string name_key(std::string_view name);

// A money text in dollars rounded to cents, or none ("$1,350.00" is 1350).
std::optional<double> _money(std::string_view text);

// An answer that is a plain amount ("$325", "1,350.00 USD", "12"), in
// dollars; none for anything else (a date, a hash, a decimal comma, three
// decimals, another currency word), so stray digits never become a number.
std::optional<double> _received(std::string_view text);

struct Items {
  std::vector<Line> lines;
  std::optional<double> total;
};
// A product-list answer: one line per amount group that has a name before it
// and a quantity above 0 ("(3 kits)" in the name multiplies the quantity and
// divides the price, to 6 decimals), and the "Total:" after the last group.
// Throws LineError when a quantity can't be held.
Items parse_items(std::string_view text);

// A shipping, insurance, fee, upgrade or add-on name, unless it reads as a
// COA or testing line.
bool is_charge(std::string_view name);

// The key line `i` of `s` is remembered by: its option key when it has one,
// else the name key of `name`.
std::string item_key(const Submission& s, size_t i, std::string_view name);

// A charge, unless the line is an EZFormz option (which is a product
// whatever its name says).
bool is_charge_line(const Submission& s, size_t i, std::string_view name);

// A messaging handle as handles are compared: trimmed, every leading "@"
// dropped, lower-cased (a blank after the "@" stays). Stored handles are
// compared under LOWER(LTRIM(TRIM(telegram), '@')), which gives the same
// text for ASCII handles.
std::string _norm_tg(std::string_view v);

}  // namespace kr::forms
