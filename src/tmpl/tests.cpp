// The built-in tests and globals.
#include <cmath>

#include "core/text.h"
#include "tmpl/internal/ops.h"

namespace kr::tmpl::internal {

namespace {

// With no positional argument the tested value counts as undefined, so the table below can call
// this without checking pos.size() first.
Value subject(const Args& a) { return a.pos.empty() ? Value::undefined() : a.pos[0]; }
Value other(const Args& a) { return a.get(1, "other"); }

// Relies on Mod taking the divisor's sign: -3 modulo 2 gives 1, so negative odd numbers are found
// by the same comparison as positive ones.
bool is_odd(const Value& v) { return ops::binary(Op::Mod, v, Value(2)) == Value(1); }

// Text whose two foldings agree, such as "" or "123", has no case and fails both tests. "ab1"
// folds to "ab1" and "AB1", so it is lower; "aB1" matches neither folding and is neither.
bool cased(const Value& v, bool want_lower) {
  std::string s = v.str();
  std::string lo = text::lower(s), up = text::upper(s);
  if (lo == up) return false;
  return want_lower ? s == lo : s == up;
}

// Identity rather than equality: two separate lists with equal items differ, since only the
// pointers are compared. The kinds must agree first, so true and 1 are not the same. Kinds without
// a case, reals among them, give false even when a value is compared with itself.
bool same_object(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
    case Value::Kind::Int:
      return a.as_int() == b.as_int();
    case Value::Kind::List:
      return a.list_ptr() == b.list_ptr();
    case Value::Kind::Map:
      return a.map_ptr() == b.map_ptr();
    case Value::Kind::Callable:
      return &a.as_callable() == &b.as_callable();
    case Value::Kind::Lazy:
      return &a.as_lazy() == &b.as_lazy();
    default:
      return false;
  }
}

Value g_range(Args& a) {
  // Booleans are let through as integers; a real or a text raises the error instead of being
  // converted.
  auto num = [](const Value& v) {
    if (!(v.is_int() || v.is_bool()))
      throw Error("'" + ops::type_name(v) + "' object cannot be interpreted as an integer");
    return v.as_int();
  };
  int64_t start = 0, stop, step = 1;
  if (a.pos.size() == 1) {
    stop = num(a.pos[0]);
  } else if (a.pos.size() == 2 || a.pos.size() == 3) {
    start = num(a.pos[0]);
    stop = num(a.pos[1]);
    if (a.pos.size() == 3) step = num(a.pos[2]);
  } else {
    throw Error("range expected 1 to 3 arguments, got " + std::to_string(a.pos.size()));
  }
  // This has to come before the count: a zero step would divide by zero there, and the loop would
  // never advance.
  if (step == 0) throw Error("range() arg 3 must not be zero");
  // Made whole here, so its length is bounded like any list's.
  const __int128 span = step > 0 ? __int128{stop} - start : __int128{start} - stop;
  // The arithmetic is done in 128 bits because stop - start can exceed int64_t, and so can the
  // negation of its smallest value.
  const __int128 by = step > 0 ? __int128{step} : -__int128{step};
  // Rounds up so that a last partial step still counts. For range(0, 10, 3) it is (10 + 3 - 1) / 3
  // = 4, matching 0, 3, 6, 9; for range(5, 0, -2) it is (5 + 2 - 1) / 2 = 3, matching 5, 3, 1. A
  // span of zero or less gives an empty list.
  const __int128 count = span <= 0 ? 0 : (span + by - 1) / by;
  // The length is checked from the sum alone, before the loop allocates a single item.
  ops::check_items(count > __int128{UINT64_MAX} ? UINT64_MAX : static_cast<uint64_t>(count));
  List out;
  for (int64_t i = start; step > 0 ? i < stop : i > stop; i += step) out.emplace_back(i);
  return Value(std::move(out));
}

// Keyword arguments are set after the map is copied, so they win: dict({"a": 1}, a=2) holds 2. A
// first argument that isn't a map is ignored.
Value g_dict(Args& a) {
  Map m;
  if (!a.pos.empty() && a.pos[0].is_map()) m = a.pos[0].as_map();
  for (const auto& [k, v] : a.kw) m.set(k, v);
  return Value(std::move(m));
}

Value g_namespace(Args& a) {
  auto m = std::make_shared<Map>();
  if (!a.pos.empty() && a.pos[0].is_map()) *m = a.pos[0].as_map();
  for (const auto& [k, v] : a.kw) m->set(k, v);
  const Context* c = context_of(a);
  if (!c) throw Error("namespace() needs a template context");
  // Only maps made here accept attribute assignment from templates.
  const auto* f = static_cast<const Frame*>(c);
  // The render and the returned value hold the same pointer, which is how a later assignment can
  // recognise this map as one made here.
  f->ctx->render->namespaces.push_back(m);
  return Value(m);
}

Value g_joiner(Args& a) {
  std::string sep = a.get(0, "sep", Value(", ")).str();
  // The flag is shared so that copies of the returned function agree on whether it has been
  // called. Each joiner() call makes a new flag; the function it returns gives "" first, then sep
  // from the second call on.
  auto used = std::make_shared<bool>(false);
  return Value(Function([sep, used](Args&) {
    if (!*used) {
      *used = true;
      return Value("");
    }
    return Value(sep);
  }));
}

}  // namespace

// The order matters for the tests: the aliases look up entries that the table loop must have added
// already.
void install_builtins(Environment& env) {
  install_filters(env);
  using T = bool (*)(const Args&);
  const std::pair<const char*, T> tests[] = {
      {"defined", [](const Args& a) { return !subject(a).is_undefined(); }},
      {"undefined", [](const Args& a) { return subject(a).is_undefined(); }},
      {"none", [](const Args& a) { return subject(a).is_null(); }},
      {"boolean", [](const Args& a) { return subject(a).is_bool(); }},
      {"true", [](const Args& a) { return subject(a).is_bool() && subject(a).as_bool(); }},
      {"false", [](const Args& a) { return subject(a).is_bool() && !subject(a).as_bool(); }},
      {"integer", [](const Args& a) { return subject(a).is_int(); }},
      {"float", [](const Args& a) { return subject(a).is_real(); }},
      {"number", [](const Args& a) { return subject(a).is_number(); }},
      {"string", [](const Args& a) { return subject(a).is_text() || subject(a).is_markup(); }},
      {"mapping", [](const Args& a) { return subject(a).is_map(); }},
      {"iterable",
       [](const Args& a) {
         // Undefined passes because it iterates as empty.
         Value v = subject(a);
         return v.is_list() || v.is_map() || v.is_string() || v.is_undefined();
       }},
      {"sequence",
       [](const Args& a) {
         Value v = subject(a);
         return v.is_list() || v.is_map() || v.is_string() || v.is_undefined();
       }},
      {"callable", [](const Args& a) { return subject(a).is_callable(); }},
      {"escaped", [](const Args& a) { return ops::is_html(subject(a)); }},
      {"lower", [](const Args& a) { return cased(subject(a), true); }},
      {"upper", [](const Args& a) { return cased(subject(a), false); }},
      {"even", [](const Args& a) { return !is_odd(subject(a)); }},
      {"odd", [](const Args& a) { return is_odd(subject(a)); }},
      {"divisibleby", [](const Args& a) { return ops::binary(Op::Mod, subject(a), a.get(1, "num")) == Value(0); }},
      {"sameas", [](const Args& a) { return same_object(subject(a), other(a)); }},
      {"in", [](const Args& a) { return ops::contains(a.get(1, "seq"), subject(a)); }},
      {"eq", [](const Args& a) { return ops::compare(Cmp::Eq, subject(a), other(a)); }},
      {"ne", [](const Args& a) { return ops::compare(Cmp::Ne, subject(a), other(a)); }},
      {"lt", [](const Args& a) { return ops::compare(Cmp::Lt, subject(a), other(a)); }},
      {"le", [](const Args& a) { return ops::compare(Cmp::Le, subject(a), other(a)); }},
      {"gt", [](const Args& a) { return ops::compare(Cmp::Gt, subject(a), other(a)); }},
      {"ge", [](const Args& a) { return ops::compare(Cmp::Ge, subject(a), other(a)); }},
      {"filter",
       [](const Args& a) {
         // Looks the name up in the calling template's own environment; a call from outside a
         // template has no context and gets false.
         const Context* c = context_of(a);
         return c && c->environment().filter(subject(a).str()) != nullptr;
       }},
      {"test",
       [](const Args& a) {
         const Context* c = context_of(a);
         return c && c->environment().test(subject(a).str()) != nullptr;
       }},
  };
  for (const auto& test : tests) {
    auto fn = test.second;  // clang can't capture a structured binding
    // The lambda keeps a copy of the function pointer, so it doesn't depend on the local table
    // after this function returns.
    env.add_test(test.first, Function([fn](Args& a) { return Value(fn(a)); }));
  }
  const std::pair<const char*, const char*> aliases[] = {{"equalto", "eq"},     {"==", "eq"}, {"!=", "ne"},
                                                         {"lessthan", "lt"},    {"<", "lt"},  {"<=", "le"},
                                                         {"greaterthan", "gt"}, {">", "gt"},  {">=", "ge"}};
  // Dereferences the lookup unchecked, so each target in the alias list must be a registered test:
  // "!=" finds "ne" and stores that function under the second name.
  for (const auto& [alias, name] : aliases) env.add_test(alias, *env.test(name));
  env.add_global("range", Value(Function(g_range)));
  env.add_global("dict", Value(Function(g_dict)));
  env.add_global("namespace", Value(Function(g_namespace)));
  env.add_global("joiner", Value(Function(g_joiner)));
}

}  // namespace kr::tmpl::internal
