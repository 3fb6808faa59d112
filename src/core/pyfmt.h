// Printf-style message templates filled the way Python's "%" operator fills
// them, so the operator sees the same numbers whatever produced the message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace kr::text {

// Fills `tmpl` left to right: "%s" takes a value's text as Value::str()
// writes it (None, True/False, 7.0 for a whole real, exponent form from
// 1e16 and below 0.0001); "%d" a number cut to a whole one; "%g" six
// significant digits (num::general); "%.Nf" N decimals (num::fixed); "%%"
// one percent sign. The exact binary value is rounded, as Python does
// (50.006 gives "50.01"). Too few values, a text under a number mark or an
// unknown mark is the caller's mistake: kr::Error.
std::string pyfmt(std::string_view tmpl, const std::vector<Value>& values);

}  // namespace kr::text
