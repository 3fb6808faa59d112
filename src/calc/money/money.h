// Money rounding and the number wording that page texts share.
//
// Two roundings live side by side on purpose: `cents` rounds the amount as
// people read it (its shortest decimal form, halves away from zero), the way
// the database rounds tax; num::round rounds the stored double's exact
// binary value, halves to even, which price lists and kits use.
// 1.125 -> cents 1.13; 5.35 * 0.5 -> num::round 2.67.
#pragma once

#include <string>

#include "core/value.h"

namespace kr::calc {

// Half-cent tolerance: an amount counts as owed, paid or sold above this.
inline constexpr double HALF_CENT = 0.005;

// Money to the cent, halves away from zero, taken at its shortest decimal
// form. NULL or empty counts as 0.
double cents(double v);
double cents(const Value& v);

// Shortest general form, at most six significant digits ("{:g}"): 15, 12.5, 1e+06.
std::string fmt_g(double x);
// "$" and the amount with thousands commas and two decimals: $1,250.00.
std::string fmt_money(double x);

}  // namespace kr::calc
