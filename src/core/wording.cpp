/*
 * Hands texts back unchanged; later() wraps one in a Lazy whose render calls say() at printing,
 * not when the label is made.
 */
#include "core/wording.h"

namespace kr::wording {

bool in_units() { return false; }
void forget() {}
std::string say(const std::string& text) { return text; }
Value say(const Value& text) { return text; }

Value later(const std::string& written) {
  auto z = std::make_shared<Lazy>();
  z->written = written;
  z->render = [](const std::string& w) { return say(w); };
  return Value(std::move(z));
}

std::string kit_label(const Value& size) { return size.str(); }

}  // namespace kr::wording
