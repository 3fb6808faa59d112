// kr::legal: the ownership notice shown in every page's footer.
#pragma once

#include <string>

namespace kr::legal {

// The About page, the footer notice and the agreement gate are on.
inline constexpr bool SHOW = true;
// The year the program's copyright starts.
inline constexpr int FIRST_YEAR = 2026;
// Who holds the rights in the program.
inline constexpr const char* LICENSOR = "Kestrum";
// Shown under the copyright line.
inline constexpr const char* TRADEMARK = "Kestrum is a trademark of its licensor. All rights reserved.";

// "© 2026 Kestrum", or "© 2026–2028 Kestrum" once this year is later.
std::string copyright_line();
std::string copyright_line(int this_year);

}  // namespace kr::legal
