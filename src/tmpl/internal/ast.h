// The compiled form of a template and the state of one render.
// Internal to the template engine.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tmpl/tmpl.h"

namespace kr::tmpl::internal {

struct Frame;
struct Ctx;

// m's value under key, looked at first where `slot` says the key stood the
// last time; the slot is updated to where it was found. `hash` is the key's
// Map::hash_key.
const Value* find_at(const Map& m, std::string_view key, size_t hash, std::atomic<uint32_t>& slot);

struct Node {
  int line = 0;
  virtual ~Node() = default;
};

struct Expr : Node {
  virtual Value eval(Frame& f) const = 0;
  // Where the value already lives, for a reader that uses it at once and
  // would otherwise copy it; null when it has to be worked out.
  virtual const Value* peek(Frame&) const { return nullptr; }
};
using ExprP = std::unique_ptr<Expr>;

struct Stmt : Node {
  virtual void render(Frame& f, std::string& out) const = 0;
};
using StmtP = std::unique_ptr<Stmt>;
using Body = std::vector<StmtP>;

struct CallArgs {
  std::vector<ExprP> pos;
  std::vector<std::pair<std::string, ExprP>> kw;
  ExprP dyn_pos, dyn_kw;  // *args, **kwargs
  // Evaluates into `a`, after any values already in a.pos.
  void eval_into(Frame& f, Args& a) const;
  bool empty() const { return pos.empty() && kw.empty() && !dyn_pos && !dyn_kw; }
};

// ---- expressions

struct Const : Expr {
  Value value;
  Value eval(Frame&) const override { return value; }
  const Value* peek(Frame&) const override { return &value; }
};

struct Name : Expr {
  std::string name;
  size_t hash = 0;  // Map::hash_key(name), made once when compiled
  Value eval(Frame& f) const override;
  const Value* peek(Frame& f) const override;
};

struct Getattr : Expr {
  ExprP obj;
  std::string attr;
  size_t hash = 0;          // Map::hash_key(attr)
  bool map_method = false;  // attr names a method maps have (get, items, ...)
  // Where attr stood in the last map read: rows of one statement keep their
  // columns in one order, so the next row's key is looked at there first.
  mutable std::atomic<uint32_t> slot{0};
  Value eval(Frame& f) const override;
  const Value* peek(Frame& f) const override;
  // attr's value inside a map, or null when the map lacks it.
  const Value* in_map(const Map& m) const;
};

struct Getitem : Expr {
  ExprP obj, key;
  // Where text keys stood in the last maps read, by a short hash of the key:
  // row[col.key] over the columns of a table finds each row's value where
  // the row before kept it.
  mutable std::atomic<uint32_t> slots[16] = {};
  Value eval(Frame& f) const override;
  const Value* peek(Frame& f) const override;
  // The value under a text key, or null when the map lacks it.
  const Value* in_map(const Map& m, std::string_view key) const;
};

struct SliceExpr : Expr {
  ExprP obj, start, stop, step;
  Value eval(Frame& f) const override;
};

struct Call : Expr {
  ExprP func;
  CallArgs args;
  const Getattr* method = nullptr;  // func when it is obj.name: a method call
  bool is_super = false;            // super() inside a block
  Value eval(Frame& f) const override;
  Value call_with(Frame& f, Args& a) const;  // a.pos/a.kw may be pre-filled
};

struct FilterExpr : Expr {
  ExprP node;  // null inside filter blocks and set blocks: the body is the value
  std::string name;
  const Function* fn = nullptr;
  bool lend = false;  // the filter reads the value where it lives (built-in)
  CallArgs args;
  Value eval(Frame& f) const override;
  Value apply(Frame& f, Value v) const;
};

struct TestExpr : Expr {
  ExprP node;
  std::string name;
  const Function* fn = nullptr;
  CallArgs args;
  Value eval(Frame& f) const override;
};

enum class Op { Add, Sub, Mul, Div, FloorDiv, Mod, Pow };
enum class Cmp { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };

struct Unary : Expr {
  char op;  // '-', '+', '!'
  ExprP node;
  Value eval(Frame& f) const override;
};

struct Binary : Expr {
  Op op;
  ExprP left, right;
  Value eval(Frame& f) const override;
};

struct Concat : Expr {
  std::vector<ExprP> items;
  Value eval(Frame& f) const override;
};

struct Compare : Expr {
  ExprP first;
  std::vector<std::pair<Cmp, ExprP>> ops;
  Value eval(Frame& f) const override;
};

struct Logic : Expr {
  bool is_and;
  ExprP left, right;
  Value eval(Frame& f) const override;
};

struct CondExpr : Expr {
  ExprP test, yes, no;  // no may be null (undefined)
  Value eval(Frame& f) const override;
};

struct ListLit : Expr {
  std::vector<ExprP> items;
  bool tuple = false;
  Value eval(Frame& f) const override;
};

struct DictLit : Expr {
  std::vector<std::pair<ExprP, ExprP>> items;
  Value eval(Frame& f) const override;
};

// ---- statements

struct Target {
  std::string name;           // a plain name
  std::vector<Target> items;  // a tuple of targets when non-empty
  ExprP ns;                   // ns.attr assignment when set
  std::string attr;
};

struct Data : Stmt {
  std::string text;
  void render(Frame&, std::string& out) const override { out += text; }
};

struct Print : Stmt {
  ExprP expr;
  const Call* call = nullptr;  // expr when it is a plain call (perhaps of a macro)
  void render(Frame& f, std::string& out) const override;
};

struct If : Stmt {
  std::vector<std::pair<ExprP, Body>> branches;
  Body else_;
  void render(Frame& f, std::string& out) const override;
};

struct For : Stmt {
  Target target;
  ExprP iter, cond;
  Body body, else_;
  bool uses_loop = true;
  // The body calls loop.cycle or loop.changed, or uses the loop as a whole
  // (not only its fields): only then does the loop carry those two.
  bool loop_calls = true;
  void render(Frame& f, std::string& out) const override;
};

struct Set : Stmt {
  Target target;
  ExprP value;
  void render(Frame& f, std::string& out) const override;
};

struct SetBlock : Stmt {
  Target target;
  std::vector<std::unique_ptr<FilterExpr>> filters;
  Body body;
  void render(Frame& f, std::string& out) const override;
};

struct With : Stmt {
  std::vector<std::pair<Target, ExprP>> values;
  Body body;
  void render(Frame& f, std::string& out) const override;
};

// A macro or the body of a call block.
struct MacroDef {
  std::string name;
  std::vector<std::string> params;
  std::vector<ExprP> defaults;  // for the last defaults.size() params
  Body body;
  bool uses_caller = false, uses_varargs = false, uses_kwargs = false;
  bool names_itself = false;  // its body names the macro (a call of itself)
  // The size of its last output, so the next call's buffer starts there.
  mutable std::atomic<size_t> size_hint{0};
};

struct Macro : Stmt {
  MacroDef def;
  void render(Frame& f, std::string& out) const override;
};

struct CallBlock : Stmt {
  std::unique_ptr<Call> call;
  MacroDef caller;
  void render(Frame& f, std::string& out) const override;
};

struct Include : Stmt {
  ExprP tpl;
  bool ignore_missing = false, with_context = true;
  void render(Frame& f, std::string& out) const override;
};

struct Import : Stmt {
  ExprP tpl;
  std::string target;                                      // import ... as target
  std::vector<std::pair<std::string, std::string>> names;  // from ... import a as b
  bool with_context = false;
  void render(Frame& f, std::string& out) const override;
};

struct Extends : Stmt {
  ExprP tpl;
  void render(Frame& f, std::string& out) const override;
};

struct Block : Stmt {
  std::string name;
  bool scoped = false, required = false;
  Body body;
  void render(Frame& f, std::string& out) const override;
};

struct FilterBlock : Stmt {
  std::vector<std::unique_ptr<FilterExpr>> filters;
  Body body;
  void render(Frame& f, std::string& out) const override;
};

}  // namespace kr::tmpl::internal

namespace kr::tmpl {

class Template {
 public:
  std::string name;
  bool autoescape = false;
  internal::Body body;
  std::unordered_map<std::string, const internal::Block*> blocks;
  // Filters and tests named here that the environment lacks: the message
  // a use raises, and its line.
  std::vector<std::pair<std::string, int>> unknown;
  // The size of its last page, so the next render's buffer starts there and
  // a page past the allocator's mapping threshold isn't grown step by step.
  mutable std::atomic<size_t> size_hint{0};
};

}  // namespace kr::tmpl

namespace kr::tmpl::internal {

// Parses the (already lexed and rewritten) tokens into `t`.
void parse(const Environment& env, const TokenStream& tokens, Template& t);
// Lexes a source with the environment's whitespace options.
TokenStream lex(std::string_view source, const Options& opt, const std::string& name);

// ---- render state

using Local = std::pair<std::string_view, Value>;

struct Render {
  const Environment* env = nullptr;
  uint64_t env_id = 0;  // never the same for two environments
  void* user = nullptr;
  const Map* values = nullptr;  // what render() was given
  int depth = 0;
  // Macros hold their template's variables, which hold the macros: every
  // context and namespace is emptied when the render ends to free them.
  std::vector<std::shared_ptr<Ctx>> contexts;
  std::vector<std::shared_ptr<Map>> namespaces;    // maps made by namespace()
  std::unordered_map<std::string, Value> modules;  // imports without context
  ~Render();
  std::shared_ptr<Ctx> new_ctx();
  bool is_namespace(const Value& v) const;
};

struct BlockRef {
  const Block* block;
  const Template* tpl;
};

// The variables of one template render (a page, an include, an import).
// A name is looked up in `vars`, then `inherited`, then `inherited_vars`,
// then `base`.
struct Ctx : std::enable_shared_from_this<Ctx> {
  Render* render = nullptr;
  // What the template sets.
  Map vars;
  // What an include (or an import with context) sees of the place it was
  // called from: that frame's locals (named by the templates' own texts)
  // and a copy of that template's variables.
  std::vector<Local> inherited;
  Map inherited_vars;
  // The caller's context, shared and never copied or changed.
  std::shared_ptr<const Map> base;
  std::vector<std::string> exported;
  // The blocks of this template and those it extends, the child's first;
  // the blocks of one name, in this order, are the chain super() walks.
  std::vector<BlockRef> blocks;
  const Template* parent = nullptr;  // set by extends; the environment keeps it
  // Sets a template variable (exported by imports).
  void set(std::string_view name, Value v);
};

struct Frame final : Context {
  Ctx* ctx;
  const Template* tpl;
  std::vector<Local> locals;
  // What a macro's body sees of where it was defined, after its own locals.
  const std::vector<Local>* outer = nullptr;
  int depth = 0;                               // nested scopes inside this frame
  size_t scope_start = 0;                      // index in locals where the innermost scope begins
  bool toplevel = false;                       // assignments at depth 0 go to the template's variables
  const std::string* chain = nullptr;          // the name of the block being rendered, for super()
  size_t chain_index = 0;                      // which of the blocks of that name
  const std::vector<Local>* scoped = nullptr;  // what a scoped block sees, for super()

  Frame(Ctx* c, const Template* t) : ctx(c), tpl(t) {}

  Value lookup(std::string_view name) const;
  // The variable itself, or null when no scope has it.
  const Value* find(std::string_view name) const { return find(name, Map::hash_key(name)); }
  // The same, with the name's Map::hash_key made before.
  const Value* find(std::string_view name, size_t hash) const;
  // The definition's variables and then this frame's own, in lookup order.
  std::vector<Local> visible_locals() const;
  void assign(std::string_view name, Value v);  // in the innermost scope
  // An assignment by set, macro or import: a template variable at the top
  // level of a template, else a local of the innermost scope.
  void set_var(std::string_view name, Value v);
  // A scope that ends when the returned guard goes.
  struct Scope {
    Frame& f;
    size_t old_start, old_size;
    explicit Scope(Frame& fr) : f(fr), old_start(fr.scope_start), old_size(fr.locals.size()) {
      f.scope_start = f.locals.size();
      ++f.depth;
    }
    ~Scope() {
      f.locals.resize(old_size);
      f.scope_start = old_start;
      --f.depth;
    }
  };

  Value resolve(std::string_view name) const override { return lookup(name); }
  bool autoescape() const override { return tpl->autoescape; }
  const Environment& environment() const override { return *ctx->render->env; }
  const std::string& template_name() const override { return tpl->name; }
  void* user() const override { return ctx->render->user; }
  const Map& values() const override { return *ctx->render->values; }
};

[[noreturn]] void fail(const Frame& f, int line, const std::string& msg);
// env's compiled template of that name (env_id: its Render::env_id), found
// again without the cache's lock by a thread that asked for it before; good
// as long as env lives.
const Template& cached_template(const Environment& env, uint64_t env_id, const std::string& name);
void render_body(const Body& body, Frame& f, std::string& out);
// Renders a template's top level (and the templates it extends) into out.
void render_root(Ctx& ctx, const Template* tpl, std::string& out);
// Appends v as printed by a template.
void emit(const Value& v, bool autoescape, std::string& out);

// Built-in filters, tests and globals.
void install_builtins(Environment& env);
void install_filters(Environment& env);

}  // namespace kr::tmpl::internal
