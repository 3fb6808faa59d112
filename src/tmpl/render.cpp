// Rendering the compiled tree, and the environment that loads and caches it.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

#include "core/num.h"
#include "core/text.h"
#include "tmpl/internal/ops.h"

namespace kr::tmpl {

namespace {
std::string where(const std::string& detail, const std::string& name, int line) {
  std::string w = name.empty() ? "<template>" : name;
  if (line > 0) w += ", line " + std::to_string(line);
  return detail + " (" + w + ")";
}
}  // namespace

TemplateError::TemplateError(const std::string& detail, std::string name, int line)
    : Error(where(detail, name, line)), detail_(detail), name_(std::move(name)), line_(line) {}

TemplateNotFound::TemplateNotFound(const std::string& name, const std::string& from, int line)
    : TemplateError("template not found: " + name, from.empty() ? name : from, line) {}

TemplateNotFound::TemplateNotFound(const std::vector<std::string>& names, const std::string& from, int line)
    : TemplateError("none of the templates given were found: " + text::join(names, ", "), from, line) {}

const Context* context_of(const Args& args) { return static_cast<const Context*>(args.context); }

bool autoescape_for_name(std::string_view name) {
  if (name.empty()) return true;
  for (const char* ext : {".html", ".htm", ".xml", ".xhtml", ".svg"})
    if (text::ends_with(name, ext)) return true;
  return false;
}

}  // namespace kr::tmpl

namespace kr::tmpl::internal {

namespace {

// Nested macro calls, includes and extends deeper than this are a runaway.
constexpr int kMaxDepth = 100;

struct DepthGuard {
  Render& r;
  DepthGuard(Render& rr, const Frame& f, int line) : r(rr) {
    if (++r.depth > kMaxDepth) {
      --r.depth;
      fail(f, line, "maximum recursion depth exceeded");
    }
  }
  ~DepthGuard() { --r.depth; }
};

Value text_result(const Frame& f, std::string s) {
  if (f.tpl->autoescape) return Value::markup(std::move(s));
  return Value(std::move(s));
}

}  // namespace

void fail(const Frame& f, int line, const std::string& msg) { throw TemplateError(msg, f.tpl->name, line); }

Render::~Render() {
  for (auto& c : contexts) {
    c->vars.clear();
    c->inherited.clear();
    c->inherited_vars.clear();
    c->base.reset();
    c->blocks.clear();
  }
  for (auto& n : namespaces) n->clear();
  modules.clear();
}

std::shared_ptr<Ctx> Render::new_ctx() {
  auto c = std::make_shared<Ctx>();
  c->render = this;
  contexts.push_back(c);
  return c;
}

bool Render::is_namespace(const Value& v) const {
  if (!v.is_map()) return false;
  for (const auto& n : namespaces)
    if (n == v.map_ptr()) return true;
  return false;
}

void Ctx::set(std::string_view name, Value v) {
  vars.set(std::string(name), std::move(v));
  for (const auto& e : exported)
    if (e == name) return;
  exported.emplace_back(name);
}

const Value* Frame::find(std::string_view name, size_t hash) const {
  for (size_t i = locals.size(); i-- > 0;)
    if (locals[i].first == name) return &locals[i].second;
  if (outer)
    for (size_t i = outer->size(); i-- > 0;)
      if ((*outer)[i].first == name) return &(*outer)[i].second;
  if (const Value* v = ctx->vars.find(name, hash)) return v;
  for (size_t i = ctx->inherited.size(); i-- > 0;)
    if (ctx->inherited[i].first == name) return &ctx->inherited[i].second;
  if (const Value* v = ctx->inherited_vars.find(name, hash)) return v;
  if (ctx->base)
    if (const Value* v = ctx->base->find(name, hash)) return v;
  return ctx->render->env->global(name, hash);
}

Value Frame::lookup(std::string_view name) const {
  if (const Value* v = find(name)) return *v;
  return Value::undefined(std::string(name));
}

std::vector<Local> Frame::visible_locals() const {
  if (!outer) return locals;
  std::vector<Local> all;
  all.reserve(outer->size() + locals.size());
  all.insert(all.end(), outer->begin(), outer->end());
  all.insert(all.end(), locals.begin(), locals.end());
  return all;
}

void Frame::assign(std::string_view name, Value v) {
  for (size_t i = locals.size(); i-- > scope_start;)
    if (locals[i].first == name) {
      locals[i].second = std::move(v);
      return;
    }
  locals.emplace_back(name, std::move(v));
}

void Frame::set_var(std::string_view name, Value v) {
  if (toplevel && depth == 0)
    ctx->set(name, std::move(v));
  else
    assign(name, std::move(v));
}

// One statement; any error but a template error becomes one naming its line.
void render_stmt(const Stmt& s, Frame& f, std::string& out) {
  try {
    s.render(f, out);
    // Loops can write without end what no single value holds.
    ops::check_output(out.size());
  } catch (const TemplateError&) {
    throw;
  } catch (const std::exception& e) {
    fail(f, s.line, e.what());
  }
}

void render_body(const Body& body, Frame& f, std::string& out) {
  for (const auto& s : body) render_stmt(*s, f, out);
}

void emit(const Value& v, bool autoescape, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Text:
      if (autoescape)
        text::escape_html_into(out, v.text());
      else
        out += v.text();
      return;
    case Value::Kind::Markup:
      out += v.markup_html();
      return;
    case Value::Kind::Undefined:
      return;
    case Value::Kind::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      return;
    }
    default: {
      std::string s = v.str();
      if (autoescape)
        text::escape_html_into(out, s);
      else
        out += s;
    }
  }
}

// ---- expressions

void CallArgs::eval_into(Frame& f, Args& a) const {
  a.context = static_cast<Context*>(&f);
  for (const auto& p : pos) a.pos.push_back(p->eval(f));
  if (dyn_pos) {
    Value v = dyn_pos->eval(f);
    for (auto& x : ops::iterate(v)) a.pos.push_back(std::move(x));
  }
  for (const auto& [k, e] : kw) a.kw.emplace_back(k, e->eval(f));
  if (dyn_kw) {
    Value v = dyn_kw->eval(f);
    if (!v.is_map()) throw Error("argument after ** must be a mapping, not " + ops::type_name(v));
    for (const auto& [k, x] : v.as_map()) {
      if (Map::is_key_name(k)) throw Error("keywords must be strings");
      a.kw.emplace_back(k, x);
    }
  }
}

Value Name::eval(Frame& f) const {
  if (const Value* v = f.find(name, hash)) return *v;
  return Value::undefined(name);
}

const Value* Name::peek(Frame& f) const { return f.find(name, hash); }

namespace {

// An expression's truth, read where its value lives when it can be.
bool truth(const Expr& e, Frame& f) {
  if (const Value* v = e.peek(f)) return v->truthy();
  return e.eval(f).truthy();
}

}  // namespace

const Value* find_at(const Map& m, std::string_view key, size_t hash, std::atomic<uint32_t>& slot) {
  const auto& items = m.items();
  const size_t at = slot.load(std::memory_order_relaxed);
  if (at < items.size() && items[at].first == key) return &items[at].second;
  const Value* v = m.find(key, hash);
  if (v) {
    // v is the second half of one item: its index is the whole items before it.
    const auto gap = reinterpret_cast<const char*>(v) - reinterpret_cast<const char*>(items.data());
    slot.store(static_cast<uint32_t>(static_cast<size_t>(gap) / sizeof(Map::Item)), std::memory_order_relaxed);
  }
  return v;
}

const Value* Getattr::in_map(const Map& m) const { return find_at(m, attr, hash, slot); }

const Value* Getitem::in_map(const Map& m, std::string_view k) const {
  const size_t h =
      k.empty() ? 0 : k.size() * 7 + static_cast<unsigned char>(k.front()) + static_cast<unsigned char>(k.back()) * 3;
  return find_at(m, k, Map::hash_key(k), slots[h % std::size(slots)]);
}

const Value* Getattr::peek(Frame& f) const {
  if (map_method) return nullptr;
  const Value* o = obj->peek(f);
  if (!o || !o->is_map()) return nullptr;
  return in_map(o->as_map());
}

Value Getattr::eval(Frame& f) const {
  Value held;
  const Value* o = obj->peek(f);
  if (!o) {
    held = obj->eval(f);
    o = &held;
  }
  if (!map_method && o->is_map())
    if (const Value* v = in_map(o->as_map())) return *v;
  return ops::getattr(*o, attr);
}

Value Getitem::eval(Frame& f) const {
  Value oh, kh;
  const Value* o = obj->peek(f);
  if (!o) {
    oh = obj->eval(f);
    o = &oh;
  }
  const Value* k = key->peek(f);
  if (!k) {
    kh = key->eval(f);
    k = &kh;
  }
  if (o->is_map() && k->is_text())
    if (const Value* v = in_map(o->as_map(), k->text())) return *v;
  return ops::getitem(*o, *k);
}

const Value* Getitem::peek(Frame& f) const {
  const Value* o = obj->peek(f);
  if (!o || !o->is_map()) return nullptr;
  const Value* k = key->peek(f);
  if (!k) return nullptr;
  if (k->is_text()) return in_map(o->as_map(), k->text());
  return ops::find_key(o->as_map(), *k);
}

Value SliceExpr::eval(Frame& f) const {
  Value o = obj->eval(f);
  Value a = start ? start->eval(f) : Value();
  Value b = stop ? stop->eval(f) : Value();
  Value c = step ? step->eval(f) : Value();
  return ops::slice(o, a, b, c);
}

namespace {

void render_block(Frame& f, const std::string& name, size_t idx, std::string& out, const std::vector<Local>* scoped);

// The idx-th block called name in ctx's chain of templates, or null.
const BlockRef* block_at(const Ctx& ctx, std::string_view name, size_t idx) {
  for (const auto& b : ctx.blocks)
    if (b.block->name == name && idx-- == 0) return &b;
  return nullptr;
}

// Short lists made and dropped on every filter, test, call and macro frame:
// their storage is kept on this thread for the next one instead of allocated
// each time. While this lives, `into` holds a kept list (when there is one);
// it gives the storage back when it goes, unless that grew past `MaxKept`.
template <class T, size_t MaxKept>
class PooledVector {
 public:
  explicit PooledVector(std::vector<T>& into) : v_(into) {
    auto& s = spare();
    if (!s.empty()) {
      v_ = std::move(s.back());
      s.pop_back();
    }
  }
  ~PooledVector() {
    v_.clear();
    auto& s = spare();
    // The spare list never grows past what it reserved, so this never throws.
    if (v_.capacity() != 0 && v_.capacity() <= MaxKept && s.size() < s.capacity()) s.push_back(std::move(v_));
  }
  PooledVector(const PooledVector&) = delete;
  PooledVector& operator=(const PooledVector&) = delete;

 private:
  std::vector<T>& v_;
  static std::vector<std::vector<T>>& spare() {
    thread_local std::vector<std::vector<T>> s = [] {
      std::vector<std::vector<T>> v;
      v.reserve(64);
      return v;
    }();
    return s;
  }
};

// A filter's, test's or call's argument list.
class PooledArgs {
 public:
  PooledArgs() = default;
  Args a;

 private:
  PooledVector<Value, 16> kept_{a.pos};
};

// The items a loop walks.
using PooledItems = PooledVector<Value, 1024>;

Value call_value(const Value& fn, Args& a) {
  if (fn.is_callable()) return fn.as_callable()(a);
  if (fn.is_undefined()) ops::undefined_error(fn);
  throw Error("'" + ops::type_name(fn) + "' object is not callable");
}

}  // namespace

Value Call::eval(Frame& f) const {
  PooledArgs p;
  return call_with(f, p.a);
}

Value Call::call_with(Frame& f, Args& a) const {
  if (is_super && f.chain) {
    if (!block_at(*f.ctx, *f.chain, f.chain_index + 1))
      fail(f, line, "there is no parent block called '" + *f.chain + "'.");
    std::string s;
    render_block(f, *f.chain, f.chain_index + 1, s, f.scoped);
    return text_result(f, std::move(s));
  }
  if (method) {
    Value obj = method->obj->eval(f);
    if (obj.is_undefined()) ops::undefined_error(obj);
    args.eval_into(f, a);
    Value r;
    if (ops::call_method(obj, method->attr, a, r)) return r;
    return call_value(ops::getattr(obj, method->attr), a);
  }
  Value held;
  const Value* fn = func->peek(f);
  if (!fn) {
    held = func->eval(f);
    fn = &held;
  } else {
    held = *fn;  // the callee stays alive whatever its arguments do
    fn = &held;
  }
  args.eval_into(f, a);
  return call_value(*fn, a);
}

Value FilterExpr::apply(Frame& f, Value v) const {
  if (!fn) throw Error("No filter named '" + name + "' found.");
  PooledArgs p;
  p.a.pos.push_back(std::move(v));
  args.eval_into(f, p.a);
  // A filter that grows its value (escaping, quoting) applied again and
  // again in a loop passes any bound: each result is held to it.
  return ops::bounded((*fn)(p.a));
}

Value FilterExpr::eval(Frame& f) const {
  // A name, or an attribute or key of a map, is lent to a built-in filter
  // where it lives. Looking it up has no effect of its own, so the order
  // against the filter's arguments doesn't matter; it is looked up again
  // after them, so that an argument's call can never leave the filter
  // reading a place that has moved.
  if (const Value* v = lend && fn ? node->peek(f) : nullptr) {
    PooledArgs p;
    p.a.pos.emplace_back();
    if (!args.empty()) {
      args.eval_into(f, p.a);
      v = node->peek(f);
    }
    if (v) {
      p.a.lent = v;
      return ops::bounded((*fn)(p.a));
    }
    p.a.pos[0] = node->eval(f);
    return ops::bounded((*fn)(p.a));
  }
  return apply(f, node->eval(f));
}

Value TestExpr::eval(Frame& f) const {
  if (!fn) throw Error("No test named '" + name + "' found.");
  PooledArgs p;
  p.a.pos.push_back(node->eval(f));
  args.eval_into(f, p.a);
  return Value((*fn)(p.a).truthy());
}

Value Unary::eval(Frame& f) const {
  if (op == '!') return Value(!truth(*node, f));
  Value v = node->eval(f);
  return ops::negate(v, op == '-');
}

Value Binary::eval(Frame& f) const {
  Value l = left->eval(f);
  return ops::binary(op, l, right->eval(f));
}

Value Concat::eval(Frame& f) const {
  std::vector<Value> vals;
  vals.reserve(items.size());
  bool html = false;
  uint64_t size = 0;
  for (const auto& e : items) {
    vals.push_back(e->eval(f));
    html = html || ops::is_html(vals.back());
    if (const std::string* s = chars(vals.back())) size += s->size();
  }
  // Doubled in a loop, a text passes any bound in a few dozen turns: the
  // joined size is refused before it is made (and again after escaping).
  ops::check_text(size);
  std::string out;
  if (html && f.tpl->autoescape) {
    for (const auto& v : vals) emit(v, true, out);
    return ops::bounded(Value::markup(std::move(out)));
  }
  for (const auto& v : vals) emit(v, false, out);
  return ops::bounded(Value(std::move(out)));
}

Value Compare::eval(Frame& f) const {
  // Operands are read where they live when they can be: a comparison
  // copies nothing.
  Value lh, rh;
  const Value* l = first->peek(f);
  if (!l) {
    lh = first->eval(f);
    l = &lh;
  }
  for (const auto& [op, e] : ops) {
    const Value* r = e->peek(f);
    if (!r) {
      rh = e->eval(f);
      r = &rh;
    }
    if (!ops::compare(op, *l, *r)) return Value(false);
    if (r == &rh) {
      lh = std::move(rh);
      l = &lh;
    } else {
      l = r;
    }
  }
  return Value(true);
}

Value Logic::eval(Frame& f) const {
  if (const Value* l = left->peek(f)) {
    if (is_and ? !l->truthy() : l->truthy()) return *l;
    return right->eval(f);
  }
  Value l = left->eval(f);
  if (is_and ? !l.truthy() : l.truthy()) return l;
  return right->eval(f);
}

Value CondExpr::eval(Frame& f) const {
  if (truth(*test, f)) return yes->eval(f);
  if (no) return no->eval(f);
  return Value::undefined("the inline if-expression on line " + std::to_string(line) +
                          " evaluated to false and no else section was defined.");
}

Value ListLit::eval(Frame& f) const {
  List l;
  l.tuple = tuple;
  l.reserve(items.size());
  for (const auto& e : items) l.push_back(e->eval(f));
  return Value(std::move(l));
}

Value DictLit::eval(Frame& f) const {
  Map m;
  for (const auto& [k, v] : items) {
    Value key = k->eval(f);
    m.set(Map::key_name(key), v->eval(f));
  }
  return Value(std::move(m));
}

// ---- statements

namespace {

void bind(Frame& f, const Target& t, Value v, bool as_var) {
  if (t.ns) {
    Value ns = t.ns->eval(f);
    if (!f.ctx->render->is_namespace(ns)) throw Error("cannot assign attribute on non-namespace object");
    ns.as_map().set(t.attr, std::move(v));
    return;
  }
  if (t.items.empty()) {
    if (as_var)
      f.set_var(t.name, std::move(v));
    else
      f.assign(t.name, std::move(v));
    return;
  }
  // A list's items are read where they are (v holds the list meanwhile).
  List made;
  if (!v.is_list()) made = ops::iterate(v);
  const List& vals = v.is_list() ? v.as_list() : made;
  if (vals.size() > t.items.size())
    throw Error("too many values to unpack (expected " + std::to_string(t.items.size()) + ")");
  if (vals.size() < t.items.size())
    throw Error("not enough values to unpack (expected " + std::to_string(t.items.size()) + ", got " +
                std::to_string(vals.size()) + ")");
  for (size_t i = 0; i < vals.size(); ++i) bind(f, t.items[i], vals[i], as_var);
}

struct LoopState {
  int64_t index0 = 0;
  bool has_last = false;
  Value last;
};

}  // namespace

void If::render(Frame& f, std::string& out) const {
  for (const auto& [test, body] : branches)
    if (truth(*test, f)) return render_body(body, f, out);
  render_body(else_, f, out);
}

void For::render(Frame& f, std::string& out) const {
  Value seq = iter->eval(f);
  // The loop walks a copy of the items (the body may change the list), kept
  // in storage reused from loop to loop.
  std::vector<Value> items;
  PooledItems pooled(items);
  if (seq.is_list()) {
    const List& l = seq.as_list();
    items.assign(l.begin(), l.end());
  } else {
    List made = ops::iterate(seq);
    items.assign(std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  }
  bool any = false;
  {
    Frame::Scope scope(f);
    if (cond) {
      size_t kept = 0;
      for (size_t i = 0; i < items.size(); ++i) {
        bind(f, target, items[i], false);
        if (!cond->eval(f).truthy()) continue;
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
      }
      items.resize(kept);
    }
    any = !items.empty();
    const int64_t n = static_cast<int64_t>(items.size());
    Value *index = nullptr, *index0 = nullptr, *revindex = nullptr, *revindex0 = nullptr, *first = nullptr,
          *last = nullptr, *previtem = nullptr, *nextitem = nullptr;
    std::shared_ptr<LoopState> state;
    if (uses_loop && any) {
      auto m = std::make_shared<Map>();
      m->reserve(13);
      for (const char* k : {"index", "index0", "revindex", "revindex0", "first", "last", "length", "previtem",
                            "nextitem", "depth", "depth0"})
        m->set(k, Value());
      m->set("length", Value(n));
      m->set("depth", Value(1));
      m->set("depth0", Value(0));
      if (loop_calls) {
        state = std::make_shared<LoopState>();
        m->set("cycle", Value(Function([state](Args& a) -> Value {
                 if (a.pos.empty()) throw Error("no items for cycling given");
                 return a.pos[static_cast<size_t>(state->index0) % a.pos.size()];
               })));
        m->set("changed", Value(Function([state](Args& a) -> Value {
                 Value now(List(a.pos, true));
                 if (state->has_last && state->last == now) return Value(false);
                 state->has_last = true;
                 state->last = now;
                 return Value(true);
               })));
      }
      index = m->find("index");
      index0 = m->find("index0");
      revindex = m->find("revindex");
      revindex0 = m->find("revindex0");
      first = m->find("first");
      last = m->find("last");
      previtem = m->find("previtem");
      nextitem = m->find("nextitem");
      f.assign("loop", Value(m));
    }
    // Names set in the body last one pass: each pass starts from here.
    const size_t base = f.locals.size();
    for (int64_t i = 0; i < n; ++i) {
      const size_t k = static_cast<size_t>(i);
      f.locals.resize(base);
      if (index) {
        if (state) state->index0 = i;
        *index = Value(i + 1);
        *index0 = Value(i);
        *revindex = Value(n - i);
        *revindex0 = Value(n - i - 1);
        *first = Value(i == 0);
        *last = Value(i == n - 1);
        *previtem = i > 0 ? items[k - 1] : Value::undefined("there is no previous item");
        *nextitem = i + 1 < n ? items[k + 1] : Value::undefined("there is no next item");
      }
      bind(f, target, items[k], false);
      render_body(body, f, out);
    }
  }
  if (!any) render_body(else_, f, out);
}

void Set::render(Frame& f, std::string&) const { bind(f, target, value->eval(f), true); }

void SetBlock::render(Frame& f, std::string&) const {
  std::string s;
  render_body(body, f, s);
  Value v = text_result(f, std::move(s));
  for (const auto& flt : filters) v = flt->apply(f, std::move(v));
  bind(f, target, std::move(v), true);
}

void With::render(Frame& f, std::string& out) const {
  std::vector<Value> vals;
  for (const auto& [t, e] : values) vals.push_back(e->eval(f));
  Frame::Scope scope(f);
  for (size_t i = 0; i < values.size(); ++i) bind(f, values[i].first, std::move(vals[i]), false);
  render_body(body, f, out);
}

namespace {

// A macro frame's locals.
using PooledLocals = PooledVector<Local, 32>;

// A macro as a value: its definition and where it was defined.
struct MacroFn {
  const MacroDef* def;
  std::shared_ptr<Ctx> ctx;
  const Template* tpl;
  std::vector<Local> captured;  // the definition's locals, seen by the body
  // Defined where its name is a local (in a loop, a macro or a block's
  // scope) and named by its body: the body sees the macro under its name,
  // as it would a template variable of that name.
  bool sees_itself = false;

  Value operator()(Args& a) const {
    std::string out;
    out.reserve(def->size_hint.load(std::memory_order_relaxed));
    call_into(a, false, out);
    def->size_hint.store(out.size(), std::memory_order_relaxed);
    if (tpl->autoescape) return Value::markup(std::move(out));
    return Value(std::move(out));
  }

  // Binds the arguments to the parameters (moved out of `a` when `take`)
  // and renders the body at the end of out.
  void call_into(Args& a, bool take, std::string& out) const {
    Render& r = *ctx->render;
    Frame mf(ctx.get(), tpl);
    PooledLocals pooled(mf.locals);
    DepthGuard guard(r, mf, 0);
    // The definition's variables are looked up where they are, not copied.
    mf.outer = &captured;
    mf.scope_start = 0;
    if (sees_itself) mf.locals.emplace_back(def->name, Value(Function(*this)));
    bind(a, take, mf);
    render_body(def->body, mf, out);
  }

  void bind(Args& a, bool take, Frame& mf) const {
    auto pass = [take](Value& v) -> Value { return take ? std::move(v) : v; };
    const size_t np = def->params.size();
    const size_t first_default = np - def->defaults.size();
    std::vector<bool> used_kw(a.kw.size(), false);
    for (size_t k = 0; k < np; ++k) {
      const std::string& p = def->params[k];
      Value* kwv = nullptr;
      for (size_t j = 0; j < a.kw.size(); ++j)
        if (a.kw[j].first == p) {
          kwv = &a.kw[j].second;
          used_kw[j] = true;
        }
      if (k < a.pos.size()) {
        if (kwv) throw Error("macro '" + def->name + "' got multiple values for argument '" + p + "'");
        mf.locals.emplace_back(p, pass(a.pos[k]));
      } else if (kwv) {
        mf.locals.emplace_back(p, pass(*kwv));
      } else if (k >= first_default) {
        mf.locals.emplace_back(p, def->defaults[k - first_default]->eval(mf));
      } else {
        mf.locals.emplace_back(p, Value::undefined("parameter '" + p + "' was not provided"));
      }
    }
    if (a.pos.size() > np && !def->uses_varargs)
      throw Error("macro '" + def->name + "' takes not more than " + std::to_string(np) + " argument(s)");
    if (def->uses_varargs) {
      List extra;
      extra.tuple = true;
      for (size_t k = np; k < a.pos.size(); ++k) extra.push_back(pass(a.pos[k]));
      mf.locals.emplace_back("varargs", Value(std::move(extra)));
    }
    Map kwargs;
    bool have_caller = false;
    for (size_t j = 0; j < a.kw.size(); ++j) {
      if (used_kw[j]) continue;
      auto& [k, v] = a.kw[j];
      if (k == "caller" && def->uses_caller) {
        mf.locals.emplace_back("caller", pass(v));
        have_caller = true;
      } else if (def->uses_kwargs) {
        kwargs.set(k, pass(v));
      } else {
        throw Error("macro '" + def->name + "' takes no keyword argument '" + k + "'");
      }
    }
    if (def->uses_kwargs) mf.locals.emplace_back("kwargs", Value(std::move(kwargs)));
    // A parameter named caller has taken the call block's caller already.
    if (def->uses_caller && !have_caller &&
        std::find(def->params.begin(), def->params.end(), "caller") == def->params.end())
      mf.locals.emplace_back("caller", Value::undefined("caller"));
  }
};

Value make_macro(Frame& f, const MacroDef& def) {
  const bool local = !(f.toplevel && f.depth == 0);
  return Value(
      Function(MacroFn{&def, f.ctx->shared_from_this(), f.tpl, f.visible_locals(), local && def.names_itself}));
}

}  // namespace

void Print::render(Frame& f, std::string& out) const {
  if (!call) {
    // A value that lives somewhere (a variable, a row's column) is printed
    // from there, not copied first.
    if (const Value* v = expr->peek(f)) return emit(*v, f.tpl->autoescape, out);
    return emit(expr->eval(f), f.tpl->autoescape, out);
  }
  // A printed call of a macro renders its body straight into the page when
  // what it returns would be printed unchanged: no text of its own, no copy.
  Value fn;
  if (const Value* at = call->func->peek(f))
    fn = *at;
  else
    fn = call->func->eval(f);
  PooledArgs p;
  call->args.eval_into(f, p.a);
  if (fn.is_callable())
    if (const MacroFn* m = fn.as_callable().target<MacroFn>(); m && (m->tpl->autoescape || !f.tpl->autoescape))
      return m->call_into(p.a, true, out);
  emit(call_value(fn, p.a), f.tpl->autoescape, out);
}

void Macro::render(Frame& f, std::string&) const { f.set_var(def.name, make_macro(f, def)); }

void CallBlock::render(Frame& f, std::string& out) const {
  Args a;
  a.kw.emplace_back("caller", make_macro(f, caller));
  emit(call->call_with(f, a), f.tpl->autoescape, out);
}

namespace {

const Template* load(Frame& f, const Value& name, int line) {
  const std::string* s = kr::chars(name);
  if (!s) fail(f, line, "template name must be text, not " + ops::type_name(name));
  try {
    const Render& r = *f.ctx->render;
    return &cached_template(*r.env, r.env_id, *s);
  } catch (const TemplateNotFound& e) {
    throw TemplateNotFound(*s, f.tpl->name, line);
  }
}

// The variables an included template sees: the page's and the locals here.
// The page's variables are shared; the calling template's own and the
// locals here are copied (a later change there is not seen).
void inherit(Frame& f, Ctx& into) {
  into.base = f.ctx->base;
  into.inherited_vars = f.ctx->inherited_vars;
  for (const auto& [k, v] : f.ctx->vars) into.inherited_vars.set(k, v);
  for (size_t i = 0; i < f.ctx->inherited.size(); ++i) {
    // What the caller inherited and did not set over itself.
    const auto& [k, v] = f.ctx->inherited[i];
    if (!f.ctx->vars.contains(k)) into.inherited.emplace_back(k, v);
  }
  into.inherited.reserve(into.inherited.size() + (f.outer ? f.outer->size() : 0) + f.locals.size());
  if (f.outer) into.inherited.insert(into.inherited.end(), f.outer->begin(), f.outer->end());
  into.inherited.insert(into.inherited.end(), f.locals.begin(), f.locals.end());
}

}  // namespace

void Include::render(Frame& f, std::string& out) const {
  Value names = tpl->eval(f);
  const Template* t = nullptr;
  if (!names.is_list()) {
    try {
      t = load(f, names, line);
    } catch (const TemplateNotFound&) {
      if (!ignore_missing) throw;
    }
  } else {
    std::vector<std::string> tried;
    for (const auto& n : names.as_list()) {
      try {
        t = load(f, n, line);
        break;
      } catch (const TemplateNotFound&) {
        tried.push_back(n.str());
      }
    }
    if (!t && !ignore_missing) throw TemplateNotFound(tried, f.tpl->name, line);
  }
  if (!t) return;
  Render& r = *f.ctx->render;
  DepthGuard guard(r, f, line);
  auto ctx = r.new_ctx();
  if (with_context) inherit(f, *ctx);
  render_root(*ctx, t, out);
}

void Import::render(Frame& f, std::string&) const {
  Value name = tpl->eval(f);
  Render& r = *f.ctx->render;
  Value module;
  const std::string* key = kr::chars(name);
  if (!with_context && key) {
    auto it = r.modules.find(*key);
    if (it != r.modules.end()) module = it->second;
  }
  if (module.is_null()) {
    auto t = load(f, name, line);
    DepthGuard guard(r, f, line);
    auto ctx = r.new_ctx();
    if (with_context) inherit(f, *ctx);
    std::string discard;
    render_root(*ctx, t, discard);
    Map m;
    for (const auto& e : ctx->exported) m.set(e, ctx->vars.get(e));
    module = Value(std::move(m));
    if (!with_context) r.modules[*key] = module;
  }
  if (!target.empty()) {
    f.set_var(target, module);
    return;
  }
  for (const auto& [n, alias] : names) {
    const Value* v = module.as_map().find(n);
    f.set_var(alias, v ? *v
                       : Value::undefined("the template " + text::repr(*key) + " does not export the requested name " +
                                          text::repr(n)));
  }
}

void Extends::render(Frame& f, std::string&) const {
  if (f.ctx->parent) fail(f, line, "extended multiple times");
  f.ctx->parent = load(f, tpl->eval(f), line);
}

namespace {

// Renders the idx-th block called name: the block or one it overrides;
// `scoped` holds the variables of the place a scoped block stands, which
// every override sees.
void render_block(Frame& f, const std::string& name, size_t idx, std::string& out, const std::vector<Local>* scoped) {
  const BlockRef* b = block_at(*f.ctx, name, idx);
  if (b->block->required && idx == 0 && !block_at(*f.ctx, name, 1))
    fail(f, b->block->line, "Required block '" + b->block->name + "' not found");
  Frame bf(f.ctx, b->tpl);
  PooledLocals pooled(bf.locals);
  bf.chain = &b->block->name;
  bf.chain_index = idx;
  bf.scoped = scoped;
  if (scoped) bf.locals = *scoped;
  bf.scope_start = bf.locals.size();
  render_body(b->block->body, bf, out);
}

}  // namespace

void Block::render(Frame& f, std::string& out) const {
  if (f.toplevel && f.ctx->parent) return;
  if (!block_at(*f.ctx, name, 0)) return;
  // Whether the block sees the variables around it is decided here, where
  // it stands, whichever template's body fills it.
  std::vector<Local> seen;
  if (scoped && f.outer) seen = f.visible_locals();
  render_block(f, name, 0, out, scoped ? (f.outer ? &seen : &f.locals) : nullptr);
}

void FilterBlock::render(Frame& f, std::string& out) const {
  std::string s;
  render_body(body, f, s);
  Value v = text_result(f, std::move(s));
  for (const auto& flt : filters) v = flt->apply(f, std::move(v));
  emit(v, f.tpl->autoescape, out);
}

void render_root(Ctx& ctx, const Template* tpl, std::string& out) {
  Render& r = *ctx.render;
  if (ctx.blocks.empty()) ctx.blocks.reserve(tpl->blocks.size() * 2);
  for (const auto& [name, block] : tpl->blocks) ctx.blocks.push_back(BlockRef{block, tpl});
  Frame f(&ctx, tpl);
  PooledLocals pooled(f.locals);
  f.toplevel = true;
  std::string discard;
  for (const auto& s : tpl->body) {
    render_stmt(*s, f, ctx.parent ? discard : out);
    discard.clear();
  }
  if (ctx.parent) {
    const Template* parent = ctx.parent;
    ctx.parent = nullptr;
    if (++r.depth > kMaxDepth) {
      --r.depth;
      fail(f, 0, "maximum recursion depth exceeded");
    }
    try {
      render_root(ctx, parent, out);
    } catch (...) {
      --r.depth;
      throw;
    }
    --r.depth;
  }
}

}  // namespace kr::tmpl::internal

// ---- the environment

namespace kr::tmpl {

namespace {
struct SvHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, SvHash, std::equal_to<>>;

std::atomic<uint64_t> next_environment{1};
}  // namespace

struct Environment::Impl {
  // Never the same for two environments, even at one address.
  const uint64_t id = next_environment.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::filesystem::path> folders;
  Options opt;
  NameMap<Function> filters, tests;
  std::set<std::string, std::less<>> in_place;  // filters added by add_builtin_filter
  // Looked up by every name a page doesn't set itself: hashed as the
  // template's names are, once when compiled.
  Map globals;
  std::vector<std::shared_ptr<Extension>> extensions;
  mutable std::mutex mu;
  mutable NameMap<std::shared_ptr<const Template>> cache;
};

Environment::Environment(std::vector<std::filesystem::path> folders, Options options)
    : impl_(std::make_unique<Impl>()) {
  impl_->folders = std::move(folders);
  impl_->opt = std::move(options);
  internal::install_builtins(*this);
}

Environment::~Environment() = default;

Options& Environment::options() { return impl_->opt; }
void Environment::add_filter(const std::string& name, Function f) {
  impl_->filters[name] = std::move(f);
  impl_->in_place.erase(name);
}
void Environment::add_builtin_filter(const std::string& name, Function f) {
  impl_->filters[name] = std::move(f);
  impl_->in_place.insert(name);
}
bool Environment::filter_reads_in_place(std::string_view name) const { return impl_->in_place.contains(name); }
void Environment::add_test(const std::string& name, Function f) { impl_->tests[name] = std::move(f); }
void Environment::add_global(const std::string& name, Value v) { impl_->globals.set(name, std::move(v)); }
void Environment::add_extension(std::shared_ptr<Extension> ext) { impl_->extensions.push_back(std::move(ext)); }

const Function* Environment::filter(std::string_view name) const {
  auto it = impl_->filters.find(name);
  return it == impl_->filters.end() ? nullptr : &it->second;
}
const Function* Environment::test(std::string_view name) const {
  auto it = impl_->tests.find(name);
  return it == impl_->tests.end() ? nullptr : &it->second;
}
const Value* Environment::global(std::string_view name) const { return impl_->globals.find(name); }
const Value* Environment::global(std::string_view name, size_t hash) const { return impl_->globals.find(name, hash); }

std::vector<TemplateError> Environment::unknown_names(const std::string& name) const {
  auto t = get_template(name);
  std::vector<TemplateError> out;
  for (const auto& [msg, line] : t->unknown) out.emplace_back(msg, name, line);
  return out;
}

TokenStream Environment::tokenize(std::string_view source, const std::string& name) const {
  TokenStream ts = internal::lex(source, impl_->opt, name);
  for (const auto& ext : impl_->extensions) ts = ext->filter_stream(std::move(ts));
  return ts;
}

std::shared_ptr<const Template> Environment::compile(std::string_view source, const std::string& name) const {
  auto t = std::make_shared<Template>();
  t->name = name;
  t->autoescape = impl_->opt.autoescape ? impl_->opt.autoescape(name) : autoescape_for_name(name);
  TokenStream ts = tokenize(source, name);
  internal::parse(*this, ts, *t);
  return t;
}

namespace {
// The file for a template name inside one of the folders; a name that
// tries to leave its folder is never found.
std::optional<std::filesystem::path> find_file(const std::vector<std::filesystem::path>& folders,
                                               const std::string& name) {
  std::filesystem::path rel;
  for (const auto& piece : text::split(name, "/")) {
    if (piece == ".." || piece.find('\\') != std::string::npos || piece.find('\0') != std::string::npos)
      return std::nullopt;
    if (!piece.empty() && piece != ".") rel /= piece;
  }
  if (rel.empty()) return std::nullopt;
  for (const auto& folder : folders) {
    std::error_code ec;
    auto p = folder / rel;
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}
}  // namespace

std::shared_ptr<const Template> Environment::get_template(const std::string& name) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->cache.find(name);
  if (it != impl_->cache.end()) return it->second;
  auto path = find_file(impl_->folders, name);
  if (!path) throw TemplateNotFound(name);
  std::ifstream in(*path, std::ios::binary);
  if (!in) throw TemplateNotFound(name);
  std::stringstream ss;
  ss << in.rdbuf();
  auto t = compile(ss.str(), name);
  impl_->cache.emplace(name, t);
  return t;
}

std::string Environment::render(const Template& t, const Map& context, void* user) const {
  internal::Render r;
  r.env = this;
  r.env_id = impl_->id;
  r.user = user;
  r.values = &context;
  auto ctx = r.new_ctx();
  // The caller's context outlives the render: looked up where it is.
  ctx->base = std::shared_ptr<const Map>(std::shared_ptr<const Map>(), &context);
  std::string out;
  out.reserve(t.size_hint.load(std::memory_order_relaxed));
  internal::render_root(*ctx, &t, out);
  t.size_hint.store(out.size(), std::memory_order_relaxed);
  return out;
}

namespace {
// The templates this thread has had from the last environment it asked
// (a program has one), found again without the cache's lock.
struct ThreadTemplates {
  uint64_t environment = 0;
  NameMap<const Template*> found;
};
thread_local ThreadTemplates thread_templates;
}  // namespace

namespace internal {
const Template& cached_template(const Environment& env, uint64_t env_id, const std::string& name) {
  ThreadTemplates& mine = thread_templates;
  if (mine.environment != env_id) {
    mine.found.clear();
    mine.environment = env_id;
  }
  if (auto it = mine.found.find(name); it != mine.found.end()) return *it->second;
  // The environment keeps every template it compiles as long as it lives.
  const Template* t = env.get_template(name).get();
  mine.found.emplace(name, t);
  return *t;
}
}  // namespace internal

std::string Environment::render(const std::string& name, const Map& context, void* user) const {
  return render(internal::cached_template(*this, impl_->id, name), context, user);
}

std::string Environment::render_string(std::string_view source, const Map& context, void* user,
                                       const std::string& name) const {
  auto t = compile(source, name);
  return render(*t, context, user);
}

}  // namespace kr::tmpl
