// Questions and alerts shown before the window exists (or when there will be
// none). They never stop the program: a dialog that can't be shown, or that
// nobody answers within 600 seconds, counts as yes.
#pragma once

#include <string>

namespace kr::desktop {

inline constexpr int DIALOG_TIMEOUT_SECONDS = 600;

// A dialog titled with the product name: a No/Yes question when `ask`, else
// an OK alert. False only for a question answered No.
bool dialog(const std::string& message, bool ask);
// A Yes/No question; true for Yes, and when there is no way to ask.
bool ask(const std::string& message);
// Says something visible even with no console: an OK alert where a display
// exists, then the message on standard output.
void alert(const std::string& message);

}  // namespace kr::desktop
