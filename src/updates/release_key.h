// The label every signed update document starts with, and the public key
// of the release signer, side by side because they go together: a document
// passes only when its signature over LABEL and its body checks with this
// key. Nothing at run time can change either: no setting, no environment
// variable, no file. A test build (KR_UPDATE_TEST_KEY) compiles in the
// public half of a key pair whose private half the tests hold instead.
#pragma once

#include <string_view>

#include "updates/key_choice.h"

namespace kr::updates {

// 25 ASCII bytes, the last a line feed. Other documents signed with the
// same key carry other labels, so none of them passes for an update.
inline constexpr std::string_view LABEL = "Kestrum signed update v1\n";
static_assert(LABEL.size() == 25 && LABEL.back() == '\n');

#ifdef KR_UPDATE_TEST_KEY
// The test signer's public key (tests/support/update_signer.h holds its seed).
inline constexpr std::string_view RELEASE_KEY_HEX = "62c40a016ab1ac71cc49c8cedfe2f005c9fae22c1fb8752de079c9831b91759f";
#else
// The release signer's public key; its private half lives with the
// release tool only.
inline constexpr std::string_view RELEASE_KEY_HEX = "9a81ebd35e142bfccdbbdeb36e30f0c69ee1b0a4bd01f9e5bee1c67bbc9e1cc7";
#endif

}  // namespace kr::updates
