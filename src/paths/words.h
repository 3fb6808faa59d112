// The Windows words of a text turned into a chosen system's words.
#pragma once

#include <string>

namespace kr::paths {

// `text` in Windows words ("this PC", "another PC", ...), in Mac words when
// `mac`, else unchanged. pc_words (paths.h) is this for the running system.
std::string pc_words(const std::string& text, bool mac);

}  // namespace kr::paths
