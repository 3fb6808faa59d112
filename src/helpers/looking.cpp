#include "helpers/looking.h"

#include "tmpl/tmpl.h"

namespace kr::helpers {

namespace {

// The callable a page's viewer value is: it does nothing when called; it
// is there to be found again by its type.
struct Held {
  std::shared_ptr<const access::User> person;
  Value operator()(Args&) const { return Value(); }
};

}  // namespace

Value viewer_value(std::shared_ptr<const access::User> person) { return Value(Function(Held{std::move(person)})); }

access::Viewer viewer_in(const Args& args) {
  const tmpl::Context* ctx = tmpl::context_of(args);
  if (!ctx) return {};
  const Value* v = ctx->values().find(VIEWER_NAME);
  if (!v || !v->is_callable()) return {};
  const Held* held = v->as_callable().target<Held>();
  return held ? access::Viewer{held->person.get()} : access::Viewer{};
}

}  // namespace kr::helpers
