// Tokens to the compiled tree.
#include <cmath>
#include <cstdlib>

#include "core/num.h"
#include "core/text.h"
#include "tmpl/internal/ops.h"

namespace kr::tmpl::internal {

namespace {

// Creates a tree node stamped with its source line, which later error messages point to.
template <class T>
std::unique_ptr<T> make(int line) {
  auto p = std::make_unique<T>();
  p->line = line;
  return p;
}

// Deep enough for any real template, shallow enough for any thread's stack.
constexpr int kMaxNesting = 120;

// A recursive descent parser that walks the tokens once with the cursor i and builds the nodes of
// t. Statement methods start just after their tag's name and consume everything up to their last
// block_end. Expression methods call one another from the loosest binding to the tightest. The
// environment, the tokens and the template are held by reference and must outlive the parser.
// Errors leave by exception, and nothing in the parser resumes after one.
struct Parser {
  const Environment& env;
  const TokenStream& toks;
  Template& t;
  size_t i = 0;
  // Stands in for every position past the last token, so looking ahead needs no bounds checks.
  Token eof;
  std::vector<MacroDef*> macros;  // innermost last: which names the body uses
  // Innermost last as well. Both lists point at nodes still owned by the method that is parsing
  // them, which removes its entry before it returns.
  std::vector<For*> loops;
  // Uses of the name loop, and those of them that only read a field of it
  // (loop.index, not loop.cycle(...) or the loop as a whole).
  int loop_names = 0, loop_fields = 0;
  std::vector<std::string> open_tags;  // for the message at an unexpected end
  // Counted by Nest, for statements and expressions together.
  int nesting = 0;
  // Inside an if (its tests and bodies) or a conditional expression, an
  // unknown filter or test fails only when it runs; anywhere else the
  // template is refused when compiled. A loop's body, a macro's, a call or
  // filter block's, a with's, a block's and a set block's are places of
  // their own again, whatever they sit in.
  int soft = 0;
  std::vector<size_t> hard;  // the unknown names (indexes in t.unknown) outside any such branch

  // Changes soft for the length of a C++ scope and puts the old value back afterwards. With soft
  // at 1 inside an if, a for loop sets it to 0, and leaving the loop brings back the 1.
  struct Branch {
    Parser& p;
    int saved;
    // may_not_run: entering a branch; else: a place of its own.
    Branch(Parser& parser, bool may_not_run) : p(parser), saved(parser.soft) { p.soft = may_not_run ? p.soft + 1 : 0; }
    ~Branch() { p.soft = saved; }
  };
  // The name is recorded in either case, but only one outside a branch gets into hard. The index
  // is taken before the entry is added, so it is the new entry's own. The indexes in hard
  // therefore only rise, which lets soften_since remove them from the back.
  void note_unknown(std::string msg, int line) {
    if (soft == 0) hard.push_back(t.unknown.size());
    t.unknown.emplace_back(std::move(msg), line);
  }
  // The unknown names noted since `mark` turn out to sit in a branch.
  void soften_since(size_t mark) {
    while (!hard.empty() && hard.back() >= mark) hard.pop_back();
  }

  Parser(const Environment& e, const TokenStream& ts, Template& tp) : env(e), toks(ts), t(tp) {
    eof.type = "eof";
    eof.lineno = 1;
    if (!ts.empty()) {
      eof.lineno = ts.back().lineno;
      for (char c : ts.back().value) eof.lineno += c == '\n';
    }
  }

  const Token& cur() const { return i < toks.size() ? toks[i] : eof; }
  const Token& peek(size_t n = 1) const { return i + n < toks.size() ? toks[i + n] : eof; }
  bool at(std::string_view type) const { return cur().type == type; }
  bool at_name(std::string_view v) const { return cur().type == "name" && cur().value == v; }
  // For optional tokens: consumes one if it is there and says whether it did. Use expect when its
  // absence is an error.
  bool skip(std::string_view type) {
    if (!at(type)) return false;
    ++i;
    return true;
  }
  bool skip_name(std::string_view v) {
    if (!at_name(v)) return false;
    ++i;
    return true;
  }
  void next() { ++i; }

  // A line of 0 means the current token's line. Callers pass a line when the cursor has already
  // moved past the place to blame.
  [[noreturn]] void fail(const std::string& msg, int line = 0) {
    throw TemplateError(msg, t.name, line ? line : cur().lineno);
  }

  static std::string describe(const Token& tk) {
    if (tk.type == "eof") return "end of template";
    if (tk.type == "name") return "'" + tk.value + "'";
    if (tk.type == "variable_end") return "end of print statement";
    if (tk.type == "block_end") return "end of statement block";
    if (tk.type == "string") return "string";
    if (tk.type == "integer" || tk.type == "float") return "number";
    return "'" + tk.value + "'";
  }

  // Consumes the token and returns a reference into the token list, or throws with a readable name
  // for what was wanted. Types missing from the table are shown by their own name.
  const Token& expect(std::string_view type) {
    if (!at(type)) {
      static const std::pair<const char*, const char*> names[] = {{"variable_end", "end of print statement"},
                                                                  {"block_end", "end of statement block"},
                                                                  {"name", "name"},
                                                                  {"rparen", "')'"},
                                                                  {"rbracket", "']'"},
                                                                  {"rbrace", "'}'"},
                                                                  {"colon", "':'"},
                                                                  {"comma", "','"},
                                                                  {"assign", "'='"},
                                                                  {"lparen", "'('"}};
      std::string want(type);
      for (auto& [k, v] : names)
        if (type == k) want = v;
      if (at("eof")) fail("unexpected end of template, expected " + want + ".");
      fail("expected token " + want + ", got " + describe(cur()));
    }
    return toks[i++];
  }
  // Without an argument any name will do; with one it must be that word. Words such as in, as and
  // import arrive as ordinary names, so they are checked this way.
  std::string expect_name(std::string_view v = {}) {
    if (!at("name") || (!v.empty() && cur().value != v)) {
      if (!v.empty()) fail("expected token '" + std::string(v) + "', got " + describe(cur()));
      fail("expected token name, got " + describe(cur()));
    }
    return toks[i++].value;
  }

  // Guards against deep recursion: 120 levels pass and the next one fails. It sits in the methods
  // that the recursion goes through, namely statements, conditional expressions, not and unary.
  struct Nest {
    Parser& p;
    explicit Nest(Parser& pp) : p(pp) {
      if (++p.nesting > kMaxNesting) p.fail("template nests too deeply");
    }
    ~Nest() { --p.nesting; }
  };

  // ---- statements

  // Parses until a block tag whose name is in `ends`; leaves the position on
  // that name (after its block_begin).
  Body subparse(std::initializer_list<std::string_view> ends) {
    Body body;
    while (true) {
      if (at("eof")) {
        // Only the outermost call passes no end tags, so for it the end of the tokens is the
        // normal finish. For any other call a closing tag is missing.
        if (ends.size() == 0) return body;
        std::string want;
        size_t k = 0;
        for (auto e : ends) want += (k++ ? " or '" : "'") + std::string(e) + "'";
        fail("Unexpected end of template, looking for " + want +
             (open_tags.empty() ? std::string(".") : ". The innermost open block is '" + open_tags.back() + "'."));
      }
      if (at("data")) {
        auto d = make<Data>(cur().lineno);
        d->text = cur().value;
        next();
        body.push_back(std::move(d));
      } else if (at("variable_begin")) {
        auto p = make<Print>(cur().lineno);
        next();
        p->expr = parse_tuple();
        // A printed expression that is directly a call, but not a method call or super(), is also
        // noted in p->call. That pointer doesn't own the node; p->expr does.
        if (auto* c = dynamic_cast<const Call*>(p->expr.get()); c && !c->method && !c->is_super) p->call = c;
        expect("variable_end");
        body.push_back(std::move(p));
      } else if (at("block_begin")) {
        next();
        // End tags are matched before the tag is read as a statement. A word such as else
        // therefore means something only inside a body that waits for it, and elsewhere
        // parse_statement reports it as unknown.
        if (at("name"))
          for (auto e : ends)
            if (cur().value == e) return body;
        body.push_back(parse_statement(ends));
      } else {
        fail("unexpected " + describe(cur()));
      }
    }
  }

  // Parses a body closed by `end` (the position is after the opening
  // tag's block_end) and consumes the end tag.
  Body body_until(const char* tag, const char* end) {
    // The name is kept only for the error message about an unclosed block.
    open_tags.push_back(tag);
    Body b = subparse({end});
    // subparse stops on the name of the end tag, so that is stepped over first.
    next();
    expect("block_end");
    open_tags.pop_back();
    return b;
  }

  // Reads the tag's name and passes its line on, since the cursor will have moved before the node
  // is complete. The ends argument serves only the message for an unknown tag.
  StmtP parse_statement(std::initializer_list<std::string_view> ends) {
    Nest nest(*this);
    if (!at("name")) fail("tag name expected");
    const std::string word = cur().value;
    int line = cur().lineno;
    next();
    if (word == "if") return parse_if(line);
    if (word == "for") return parse_for(line);
    if (word == "set") return parse_set(line);
    if (word == "with") return parse_with(line);
    if (word == "macro") return parse_macro(line);
    if (word == "call") return parse_call_block(line);
    if (word == "include") return parse_include(line);
    if (word == "import") return parse_import(line);
    if (word == "from") return parse_from(line);
    if (word == "extends") {
      auto s = make<Extends>(line);
      s->tpl = parse_expression();
      expect("block_end");
      return s;
    }
    if (word == "block") return parse_block(line);
    if (word == "filter") return parse_filter_block(line);
    std::string msg = "Encountered unknown tag '" + word + "'.";
    // Whoever passes end tags has pushed its own tag first, so open_tags.back() exists here.
    if (ends.size()) {
      std::string want;
      size_t k = 0;
      for (auto e : ends) want += (k++ ? " or '" : "'") + std::string(e) + "'";
      msg += " The innermost block that needs to be closed is '" + open_tags.back() + "', looking for " + want + ".";
    }
    fail(msg, line);
  }

  // Each turn of the loop parses a body and pairs it with the test read before it; an elif
  // supplies the test for the next turn.
  StmtP parse_if(int line) {
    auto s = make<If>(line);
    // Covers all tests and bodies of the statement, the first test included, so unknown filters
    // anywhere inside fail only when they run.
    Branch branch(*this, true);
    open_tags.push_back("if");
    ExprP test = parse_tuple(false);
    expect("block_end");
    while (true) {
      Body b = subparse({"elif", "else", "endif"});
      s->branches.emplace_back(std::move(test), std::move(b));
      std::string w = cur().value;
      next();
      if (w == "elif") {
        test = parse_tuple(false);
        expect("block_end");
        continue;
      }
      // After else only endif closes the statement. A further elif or else is then reported as an
      // unknown tag.
      if (w == "else") {
        expect("block_end");
        s->else_ = subparse({"endif"});
        next();
      }
      break;
    }
    expect("block_end");
    open_tags.pop_back();
    return s;
  }

  // What is parsed when matters here. The iterable comes before the loop is registered, so a use
  // of the name loop in it counts for an enclosing loop, and its unknown filters follow the
  // surrounding branch.
  StmtP parse_for(int line) {
    auto s = make<For>(line);
    // Starts as false and is set by note_name when the body mentions loop, or by a scoped block
    // inside the body.
    s->uses_loop = false;
    s->target = parse_target(true, false, "in");
    if (names_loop(s->target)) fail("Can't assign to special loop variable in for-loop target", line);
    expect_name("in");
    // Conditional expressions are switched off so that a following "if" is left over as the loop's
    // filter. The extra word lets a trailing comma come before recursive.
    s->iter = parse_tuple(false, "recursive");
    Branch own(*this, false);
    if (skip_name("if")) s->cond = parse_expression();
    if (at_name("recursive")) fail("recursive loops are not supported");
    expect("block_end");
    open_tags.push_back("for");
    loops.push_back(s.get());
    const int names_before = loop_names, fields_before = loop_fields;
    s->body = subparse({"endfor", "else"});
    // A read such as loop.index raises both counters, while loop.cycle(...) or a bare loop raises
    // only the first. If they rose by different amounts, the body needs more than plain fields.
    // Uses in nested loops are included, so an inner one can set this too.
    if (loop_names - names_before != loop_fields - fields_before) s->loop_calls = true;
    // Removed before the else body, so a mention of loop there belongs to the enclosing loop.
    loops.pop_back();
    if (cur().value == "else") {
      next();
      expect("block_end");
      s->else_ = subparse({"endfor"});
    }
    next();
    expect("block_end");
    open_tags.pop_back();
    return s;
  }

  // The same target starts both forms, and the token after it decides: an equals sign gives a
  // plain assignment, anything else a block whose body becomes the value.
  StmtP parse_set(int line) {
    Target target = parse_target(true, true, "");
    if (skip("assign")) {
      auto s = make<Set>(line);
      s->target = std::move(target);
      // A tuple needs no parentheses here, so a = 1, 2 assigns a pair.
      s->value = parse_tuple();
      expect("block_end");
      return s;
    }
    auto s = make<SetBlock>(line);
    s->target = std::move(target);
    // Set only for the block form, and ahead of the filters, so that they count as part of the
    // block's own place. A plain assignment keeps the surrounding state.
    Branch own(*this, false);
    if (at("pipe")) s->filters = parse_filter_chain(false);
    expect("block_end");
    s->body = body_until("set", "endset");
    return s;
  }

  // The values are parsed before the Branch is made, so their unknown names follow the place
  // around the tag and only the body starts afresh. Having no assignments at all is allowed.
  StmtP parse_with(int line) {
    auto s = make<With>(line);
    while (!at("block_end")) {
      if (!s->values.empty()) expect("comma");
      Target tg = parse_target(false, false, "");
      expect("assign");
      s->values.emplace_back(std::move(tg), parse_expression());
    }
    next();
    Branch own(*this, false);
    s->body = body_until("with", "endwith");
    return s;
  }

  // Defaults are stored without gaps and belong to the last parameters. For (a, b=1, c=2) there
  // are 3 names and 2 defaults, so the first default goes with index 3 - 2 = 1. A parameter
  // without a default can't follow one that has it.
  void parse_signature(MacroDef& def) {
    expect("lparen");
    while (!at("rparen")) {
      if (!def.params.empty()) expect("comma");
      // Allows a trailing comma.
      if (at("rparen")) break;
      std::string p = expect_name();
      if (is_constant_name(p)) fail("can't assign to 'const'");
      if (skip("assign"))
        def.defaults.push_back(parse_expression());
      else if (!def.defaults.empty())
        fail("non-default argument follows default argument");
      def.params.push_back(std::move(p));
    }
    next();
  }

  // A parameter named caller takes the caller of a call block, so it must
  // have a default when the body uses it.
  void check_caller_param(const MacroDef& def, int line) {
    // uses_caller is filled in while the body is parsed, so this check has to come after it.
    if (!def.uses_caller) return;
    const size_t first_default = def.params.size() - def.defaults.size();
    for (size_t k = 0; k < first_default; ++k)
      if (def.params[k] == "caller")
        fail(
            "When defining macros or call blocks the special \"caller\" argument must be omitted or be given a "
            "default.",
            line);
  }

  StmtP parse_macro(int line) {
    auto s = make<Macro>(line);
    s->def.name = expect_name();
    Branch own(*this, false);
    parse_signature(s->def);
    expect("block_end");
    // Registered only after the signature, so names in the default expressions count as uses by an
    // enclosing macro and not by this one.
    macros.push_back(&s->def);
    open_tags.push_back("macro");
    s->def.body = subparse({"endmacro"});
    open_tags.pop_back();
    macros.pop_back();
    check_caller_param(s->def, line);
    next();
    // A name after endmacro is accepted but not compared with the macro's own.
    if (at("name")) next();
    expect("block_end");
    return s;
  }

  // The block's body is stored as a macro named caller, which goes with the call. It can take
  // parameters of its own, written in parentheses before the call.
  StmtP parse_call_block(int line) {
    auto s = make<CallBlock>(line);
    s->caller.name = "caller";
    if (at("lparen")) {
      // Ends with the signature. The call expression that follows is parsed in the surrounding
      // state, and the body gets a Branch of its own below.
      Branch own(*this, false);
      parse_signature(s->caller);
    }
    ExprP e = parse_expression();
    auto* c = dynamic_cast<Call*>(e.get());
    // The expression itself must be a call; with a filter after the call, the outer node is the
    // filter and this fails. Ownership moves only after the check, so on failure the node is still
    // freed by e.
    if (!c) fail("expected call", line);
    e.release();
    s->call.reset(c);
    expect("block_end");
    // Pushed after the call expression, so a mention of caller inside that expression belongs to
    // the macro around the block.
    macros.push_back(&s->caller);
    Branch own(*this, false);
    s->caller.body = body_until("call", "endcall");
    macros.pop_back();
    check_caller_param(s->caller, line);
    return s;
  }

  // [with context | without context]; returns the default when absent.
  bool parse_context(bool dflt) {
    // Both words must be there before either is consumed. A lone "with" stays in place and fails
    // at the caller's next expect.
    if ((at_name("with") || at_name("without")) && peek().type == "name" && peek().value == "context") {
      bool with = cur().value == "with";
      next();
      next();
      return with;
    }
    return dflt;
  }

  StmtP parse_include(int line) {
    auto s = make<Include>(line);
    s->tpl = parse_expression();
    // As in parse_context, both words are needed, or neither is taken.
    if (at_name("ignore") && peek().type == "name" && peek().value == "missing") {
      next();
      next();
      s->ignore_missing = true;
    }
    // Includes see the current context unless told otherwise; the two import forms start from the
    // opposite default.
    s->with_context = parse_context(true);
    expect("block_end");
    return s;
  }

  StmtP parse_import(int line) {
    auto s = make<Import>(line);
    s->tpl = parse_expression();
    expect_name("as");
    s->target = expect_name();
    s->with_context = parse_context(false);
    expect("block_end");
    return s;
  }

  // Fills the same node type as parse_import, with a list of names in place of a single target.
  StmtP parse_from(int line) {
    auto s = make<Import>(line);
    s->tpl = parse_expression();
    expect_name("import");
    // At least one name; a comma must be followed by another name or by
    // "with/without context".
    auto context_next = [&] {
      return (at_name("with") || at_name("without")) && peek().type == "name" && peek().value == "context";
    };
    while (true) {
      if (!s->names.empty()) expect("comma");
      // This call is made only when there is no name, so it always throws; it is used for its
      // message.
      if (!at("name")) expect("name");
      if (context_next()) break;
      std::string n = expect_name();
      // Only the name in the other template is checked, so the alias may start with an underscore.
      if (n[0] == '_') fail("names starting with an underline can not be imported");
      std::string alias = n;
      if (skip_name("as")) alias = expect_name();
      // Without "as" the alias is the name itself, so the list always holds pairs.
      s->names.emplace_back(n, alias);
      if (context_next() || !at("comma")) break;
    }
    s->with_context = parse_context(false);
    expect("block_end");
    return s;
  }

  StmtP parse_block(int line) {
    auto s = make<Block>(line);
    s->name = expect_name();
    // The two words are optional but have a fixed order: scoped first, then required.
    s->scoped = skip_name("scoped");
    s->required = skip_name("required");
    expect("block_end");
    // The body of a scoped block sees the loop it sits in.
    if (s->scoped && !loops.empty()) loops.back()->uses_loop = loops.back()->loop_calls = true;
    open_tags.push_back("block");
    Branch own(*this, false);
    s->body = subparse({"endblock"});
    open_tags.pop_back();
    // The body of a required block may hold nothing but literal text that is empty once stripped.
    if (s->required)
      for (const auto& st : s->body) {
        const auto* d = dynamic_cast<const Data*>(st.get());
        if (!d || !text::strip(d->text).empty())
          fail("Required blocks can only contain comments or whitespace", st->line);
      }
    next();
    if (at("name")) {
      // The name after endblock is optional, but if given it has to match.
      if (cur().value != s->name) fail("'" + s->name + "' block ends with '" + cur().value + "'");
      next();
    }
    expect("block_end");
    // Checked after the body, so for a block nested in one of the same name the inner is
    // registered first and the outer one is reported.
    if (t.blocks.count(s->name)) fail("block '" + s->name + "' defined twice", line);
    // Not an owning pointer: the node belongs to the tree, and moving its unique_ptr there doesn't
    // change its address.
    t.blocks[s->name] = s.get();
    return s;
  }

  StmtP parse_filter_block(int line) {
    auto s = make<FilterBlock>(line);
    Branch own(*this, false);
    // The first filter follows the tag name directly, without a pipe.
    s->filters = parse_filter_chain(true);
    expect("block_end");
    s->body = body_until("filter", "endfilter");
    return s;
  }

  // name, a, b, (c, d) or ns.attr; stops before the word `stop`.
  Target parse_target(bool allow_tuple, bool allow_ns, std::string_view stop) {
    // Exactly one form is filled in: a name, an ns with its attr, or a list of items. Parentheses
    // hold a target of their own, so for loops can unpack nested tuples.
    Target tg;
    auto one = [&]() -> Target {
      Target x;
      if (skip("lparen")) {
        x = parse_target(true, false, "");
        expect("rparen");
        return x;
      }
      int line = cur().lineno;
      x.name = expect_name();
      if (is_constant_name(x.name)) fail("can't assign to 'const'", line);
      // For ns.attr the name moves into a node that is looked up at run time, and x.name is
      // cleared so that the target isn't taken for a plain variable.
      if (allow_ns && at("dot")) {
        next();
        auto n = make<Name>(line);
        n->name = x.name;
        n->hash = Map::hash_key(n->name);
        x.ns = std::move(n);
        x.attr = expect_name();
        x.name.clear();
      }
      return x;
    };
    tg = one();
    if (!allow_tuple || !at("comma")) return tg;
    Target tuple;
    tuple.items.push_back(std::move(tg));
    while (skip("comma")) {
      // A comma may be the last thing before the end, so "a," is a tuple of one item. The stop
      // word keeps the "in" of a for loop from being read as another name.
      if (at("block_end") || at("assign") || at("rparen") || (!stop.empty() && at_name(stop))) break;
      tuple.items.push_back(one());
    }
    return tuple;
  }

  // ---- expressions

  ExprP parse_expression(bool with_condexpr = true) { return with_condexpr ? parse_condexpr() : parse_or(); }

  // Without a comma this returns the expression itself, and with one a tuple. For "1," the first
  // turn stores 1 and sees the comma, and the second consumes it, meets the end and leaves a tuple
  // of one item.
  ExprP parse_tuple(bool with_condexpr = true, std::string_view extra_end = {}, bool explicit_parens = false) {
    int line = cur().lineno;
    std::vector<ExprP> items;
    bool is_tuple = false;
    while (true) {
      if (!items.empty()) expect("comma");
      if (at("variable_end") || at("block_end") || at("rparen") || (!extra_end.empty() && at_name(extra_end))) break;
      items.push_back(parse_expression(with_condexpr));
      if (at("comma"))
        is_tuple = true;
      else
        break;
    }
    if (!is_tuple) {
      if (!items.empty()) return std::move(items[0]);
      // Only explicit parentheses may be empty, which gives the empty tuple.
      if (!explicit_parens) fail("Expected an expression, got " + describe(cur()));
    }
    auto l = make<ListLit>(line);
    l->items = std::move(items);
    l->tuple = true;
    return l;
  }

  ExprP parse_condexpr() {
    Nest nest(*this);
    // Remembers how many unknown names there were before the value. In "x|f if y" the filter is
    // read before the "if" shows that it may never run, so its entry is taken out of hard
    // afterwards.
    const size_t mark = t.unknown.size();
    ExprP e = parse_or();
    while (at_name("if")) {
      int line = cur().lineno;
      next();
      soften_since(mark);
      Branch branch(*this, true);
      auto c = make<CondExpr>(line);
      c->test = parse_or();
      // The else side takes a whole conditional again, so a if b else c if d else e groups to the
      // right. Without an else, the pointer stays null.
      if (skip_name("else")) c->no = parse_condexpr();
      c->yes = std::move(e);
      e = std::move(c);
    }
    return e;
  }

  // The right side of `and`/`or` after a constant that decides the answer
  // alone (false and ..., true or ...) is worked out away when compiled,
  // its unknown names with it: they fail only if it ever runs.
  // Whether `e` is true or false whatever the context: a literal, `not` of
  // one, or a list, tuple or dict of literals; nothing when it depends on
  // what it is given (or on working something out).
  static std::optional<bool> constant_truth(const Expr& e) {
    if (const auto* c = dynamic_cast<const Const*>(&e)) return c->value.truthy();
    // Only not is followed; a minus sign would need its operand worked out, so it counts as
    // unknown.
    if (const auto* u = dynamic_cast<const Unary*>(&e); u && u->op == '!') {
      auto inner = constant_truth(*u->node);
      if (inner) return !*inner;
      return std::nullopt;
    }
    if (const auto* l = dynamic_cast<const ListLit*>(&e)) {
      for (const auto& item : l->items)
        if (!constant_truth(*item)) return std::nullopt;
      // Once all items are constant, the list's truth depends on its being non-empty and not on
      // their values: [false] is true.
      return !l->items.empty();
    }
    if (const auto* d = dynamic_cast<const DictLit*>(&e)) {
      for (const auto& [k, v] : d->items)
        if (!constant_truth(*k) || !constant_truth(*v)) return std::nullopt;
      return !d->items.empty();
    }
    return std::nullopt;
  }

  // Softens the right side only when the left one settles the result: false before and, true
  // before or. In "true and x|f" the right side decides, so an unknown f still refuses the
  // template.
  template <class ParseRight>
  ExprP right_of_constant(const Expr& left, bool is_and, ParseRight parse_right) {
    const std::optional<bool> truth = constant_truth(left);
    if (!truth || *truth == is_and) return parse_right();
    const size_t mark = t.unknown.size();
    ExprP right = parse_right();
    soften_since(mark);
    return right;
  }

  // The loosest operator after the conditional. Chains group to the left, and the left side is
  // stored in the node first because right_of_constant reads it from there.
  ExprP parse_or() {
    ExprP l = parse_and();
    while (at_name("or")) {
      auto n = make<Logic>(cur().lineno);
      next();
      n->is_and = false;
      n->left = std::move(l);
      n->right = right_of_constant(*n->left, false, [&] { return parse_and(); });
      l = std::move(n);
    }
    return l;
  }

  ExprP parse_and() {
    ExprP l = parse_not();
    while (at_name("and")) {
      auto n = make<Logic>(cur().lineno);
      next();
      n->is_and = true;
      n->left = std::move(l);
      n->right = right_of_constant(*n->left, true, [&] { return parse_not(); });
      l = std::move(n);
    }
    return l;
  }

  // Binds looser than comparisons, so not a == b negates the whole comparison. It calls itself for
  // repeated nots, hence the depth guard.
  ExprP parse_not() {
    if (at_name("not")) {
      Nest nest(*this);
      auto n = make<Unary>(cur().lineno);
      next();
      n->op = '!';
      n->node = parse_not();
      return n;
    }
    return parse_compare();
  }

  // A chain such as a < b < c stays one node with a first operand and a list of operator and
  // operand pairs. Without any operator the operand is returned bare.
  ExprP parse_compare() {
    int line = cur().lineno;
    ExprP first = parse_math1();
    std::vector<std::pair<Cmp, ExprP>> ops;
    while (true) {
      const std::string& ty = cur().type;
      Cmp op;
      if (ty == "eq")
        op = Cmp::Eq;
      else if (ty == "ne")
        op = Cmp::Ne;
      else if (ty == "lt")
        op = Cmp::Lt;
      else if (ty == "lteq")
        op = Cmp::Le;
      else if (ty == "gt")
        op = Cmp::Gt;
      else if (ty == "gteq")
        op = Cmp::Ge;
      else if (at_name("in"))
        op = Cmp::In;
      else if (at_name("not") && peek().type == "name" && peek().value == "in") {
        // Only "not" followed by "in" is an operator here, so the first of its two tokens is
        // skipped and the shared next() below takes the second.
        next();
        op = Cmp::NotIn;
      } else {
        break;
      }
      next();
      ops.emplace_back(op, parse_math1());
    }
    if (ops.empty()) return first;
    auto c = make<Compare>(line);
    c->first = std::move(first);
    c->ops = std::move(ops);
    return c;
  }

  // The caller passes the operator's line, read before the right side is parsed, because the
  // cursor has moved on by then.
  ExprP binary(Op op, ExprP l, ExprP r, int line) {
    auto b = make<Binary>(line);
    b->op = op;
    b->left = std::move(l);
    b->right = std::move(r);
    return b;
  }

  // Groups to the left: 10 - 4 - 3 is built as (10 - 4) - 3, which is 3.
  ExprP parse_math1() {
    ExprP l = parse_concat();
    while (at("add") || at("sub")) {
      Op op = at("add") ? Op::Add : Op::Sub;
      int line = cur().lineno;
      next();
      l = binary(op, std::move(l), parse_concat(), line);
    }
    return l;
  }

  // The tilde binds tighter than plus and looser than times, so a + b ~ c joins b and c first. A
  // run of tildes becomes one node holding all its parts.
  ExprP parse_concat() {
    int line = cur().lineno;
    ExprP first = parse_math2();
    if (!at("tilde")) return first;
    auto c = make<Concat>(line);
    c->items.push_back(std::move(first));
    while (skip("tilde")) c->items.push_back(parse_math2());
    return c;
  }

  ExprP parse_math2() {
    ExprP l = parse_pow();
    while (at("mul") || at("div") || at("floordiv") || at("mod")) {
      Op op = at("mul") ? Op::Mul : at("div") ? Op::Div : at("floordiv") ? Op::FloorDiv : Op::Mod;
      int line = cur().lineno;
      next();
      l = binary(op, std::move(l), parse_pow(), line);
    }
    return l;
  }

  // Groups to the left like the other operators, so 2 ** 3 ** 2 is (2 ** 3) ** 2 = 64. The
  // operands already include their sign, which makes -2 ** 2 equal to (-2) ** 2 = 4.
  ExprP parse_pow() {
    ExprP l = parse_unary();
    while (at("pow")) {
      int line = cur().lineno;
      next();
      l = binary(Op::Pow, std::move(l), parse_unary(), line);
    }
    return l;
  }

  // The operand of a sign is parsed without its filters, which are left for the outer call. In
  // -1|abs the filter therefore gets -1 and not 1.
  ExprP parse_unary(bool with_filter = true) {
    Nest nest(*this);
    ExprP node;
    if (at("sub") || at("add")) {
      auto u = make<Unary>(cur().lineno);
      u->op = at("sub") ? '-' : '+';
      next();
      u->node = parse_unary(false);
      node = std::move(u);
    } else {
      node = parse_primary();
    }
    node = parse_postfix(std::move(node));
    if (with_filter) node = parse_filter_expr(std::move(node));
    return node;
  }

  // parse_primary turns these words into constants before any lookup, so a variable with such a
  // name could never be read.
  static bool is_constant_name(std::string_view n) {
    return n == "true" || n == "false" || n == "none" || n == "True" || n == "False" || n == "None";
  }

  // Looks into nested tuples too, so a target like a, (loop, b) is also caught.
  static bool names_loop(const Target& tg) {
    if (tg.name == "loop") return true;
    for (const auto& it : tg.items)
      if (names_loop(it)) return true;
    return false;
  }

  // Called for each variable name read. A mention of loop counts for the innermost loop only.
  // Every open macro is checked for its own name, since a nested macro may call an outer one, but
  // caller, varargs and kwargs belong to the innermost macro.
  void note_name(const std::string& n) {
    if (n == "loop" && !loops.empty()) {
      loops.back()->uses_loop = true;
      ++loop_names;
    }
    if (macros.empty()) return;
    for (MacroDef* m : macros)
      if (m->name == n) m->names_itself = true;
    if (n == "caller") macros.back()->uses_caller = true;
    if (n == "varargs") macros.back()->uses_varargs = true;
    if (n == "kwargs") macros.back()->uses_kwargs = true;
  }

  ExprP constant(Value v, int line) {
    auto c = make<Const>(line);
    c->value = std::move(v);
    return c;
  }

  ExprP parse_primary() {
    // Still valid after next(), because it refers to the token list or to eof and not to the
    // cursor.
    const Token& tk = cur();
    int line = tk.lineno;
    if (tk.type == "name") {
      const std::string& v = tk.value;
      next();
      if (v == "true" || v == "True") return constant(Value(true), line);
      if (v == "false" || v == "False") return constant(Value(false), line);
      if (v == "none" || v == "None") return constant(Value(), line);
      note_name(v);
      auto n = make<Name>(line);
      n->name = v;
      // The hash is worked out once while parsing and kept with the name.
      n->hash = Map::hash_key(n->name);
      return n;
    }
    if (tk.type == "string") {
      std::string s;
      // Neighbouring strings are joined, so 'ab' 'cd' is one constant, abcd.
      while (at("string")) {
        s += cur().value;
        next();
      }
      return constant(Value(std::move(s)), line);
    }
    if (tk.type == "integer") {
      std::string v = tk.value;
      next();
      // strtoll sets errno only on failure, so an old value must be cleared first. Anything above
      // 9223372036854775807 is refused here.
      errno = 0;
      char* end = nullptr;
      long long n = std::strtoll(v.c_str(), &end, 10);
      if (errno == ERANGE) fail("integer " + v + " is too large (whole numbers stop at 64 bits)", line);
      return constant(Value(static_cast<int64_t>(n)), line);
    }
    if (tk.type == "float") {
      // If the number parser gives nothing for a float token, the constant becomes infinity and no
      // error is raised.
      double d = num::parse_number(tk.value).value_or(HUGE_VAL);
      next();
      return constant(Value(d), line);
    }
    if (tk.type == "lparen") {
      next();
      // So () is an empty tuple, (a) is just a, and (a,) is a tuple of one item.
      ExprP e = parse_tuple(true, {}, true);
      expect("rparen");
      return e;
    }
    if (tk.type == "lbracket") {
      next();
      auto l = make<ListLit>(line);
      while (!at("rbracket")) {
        if (!l->items.empty()) expect("comma");
        // A trailing comma is fine, as it is for dicts below.
        if (at("rbracket")) break;
        l->items.push_back(parse_expression());
      }
      expect("rbracket");
      return l;
    }
    if (tk.type == "lbrace") {
      next();
      auto d = make<DictLit>(line);
      while (!at("rbrace")) {
        if (!d->items.empty()) expect("comma");
        if (at("rbrace")) break;
        ExprP k = parse_expression();
        expect("colon");
        d->items.emplace_back(std::move(k), parse_expression());
      }
      expect("rbrace");
      return d;
    }
    if (tk.type == "eof") fail("unexpected end of template");
    fail("unexpected " + describe(tk));
  }

  // Wraps the node again for each suffix, so a.b[0](x) becomes a call around an item lookup around
  // an attribute.
  ExprP parse_postfix(ExprP node) {
    while (true) {
      if (at("dot")) {
        int line = cur().lineno;
        next();
        if (at("name")) {
          auto g = make<Getattr>(line);
          g->obj = std::move(node);
          g->attr = cur().value;
          g->hash = Map::hash_key(g->attr);
          // Asks the same list that ops::getattr uses, so both agree on which names are map
          // methods.
          g->map_method = ops::is_map_method(g->attr);
          // Plain field reads keep pace with loop_names. cycle and changed are left out on purpose
          // of the count, so parse_for sees the two counters differ.
          if (const auto* n = dynamic_cast<const Name*>(g->obj.get());
              n && n->name == "loop" && g->attr != "cycle" && g->attr != "changed")
            ++loop_fields;
          next();
          node = std::move(g);
        } else if (at("integer")) {
          // A number after the dot is an item lookup: a.0 means a[0].
          auto g = make<Getitem>(line);
          g->obj = std::move(node);
          g->key = constant(Value(static_cast<int64_t>(std::strtoll(cur().value.c_str(), nullptr, 10))), line);
          next();
          node = std::move(g);
        } else {
          fail("expected name or number");
        }
      } else if (at("lbracket")) {
        node = parse_subscript(std::move(node));
      } else if (at("lparen")) {
        node = parse_call(std::move(node));
      } else {
        return node;
      }
    }
  }

  // A colon makes it a slice, and parts left out stay null: in [::2] only the step is set. Commas
  // make a tuple key, and [1,] is a tuple of one.
  ExprP parse_subscript(ExprP obj) {
    int line = cur().lineno;
    next();
    ExprP first;
    if (!at("colon")) first = parse_expression();
    if (skip("colon")) {
      auto s = make<SliceExpr>(line);
      s->obj = std::move(obj);
      s->start = std::move(first);
      if (!at("rbracket") && !at("colon")) s->stop = parse_expression();
      if (skip("colon") && !at("rbracket")) s->step = parse_expression();
      expect("rbracket");
      return s;
    }
    std::vector<ExprP> keys;
    keys.push_back(std::move(first));
    bool tuple = false;
    while (skip("comma")) {
      tuple = true;
      if (at("rbracket")) break;
      keys.push_back(parse_expression());
    }
    expect("rbracket");
    auto g = make<Getitem>(line);
    g->obj = std::move(obj);
    if (!tuple) {
      g->key = std::move(keys[0]);
    } else {
      auto l = make<ListLit>(line);
      l->items = std::move(keys);
      l->tuple = true;
      g->key = std::move(l);
    }
    return g;
  }

  // Positional arguments, then keywords and *args, then **kwargs; each
  // star form at most once.
  void parse_args(CallArgs& a) {
    expect("lparen");
    // Each kind of argument checks what came before it. f(1, k=2, *a, **d) passes, while f(k=2, 1)
    // fails because a positional argument follows a keyword.
    auto ensure = [&](bool ok) {
      if (!ok) fail("invalid syntax for function call expression");
    };
    bool first = true;
    while (!at("rparen")) {
      if (!first) {
        expect("comma");
        if (at("rparen")) break;
      }
      first = false;
      if (skip("mul")) {
        ensure(!a.dyn_pos && !a.dyn_kw);
        a.dyn_pos = parse_expression();
      } else if (skip("pow")) {
        ensure(!a.dyn_kw);
        a.dyn_kw = parse_expression();
      } else if (at("name") && peek().type == "assign") {
        // A name is a keyword only if an equals sign comes next; otherwise it starts a positional
        // expression. Keywords may still follow *args, but nothing may follow **kwargs.
        ensure(!a.dyn_kw);
        std::string k = cur().value;
        next();
        next();
        a.kw.emplace_back(std::move(k), parse_expression());
      } else {
        ensure(!a.dyn_pos && !a.dyn_kw && a.kw.empty());
        a.pos.push_back(parse_expression());
      }
    }
    next();
  }

  ExprP parse_call(ExprP func) {
    auto c = make<Call>(cur().lineno);
    c->func = std::move(func);
    // Points into c->func without owning it, and is null unless the call is made on an attribute.
    c->method = dynamic_cast<const Getattr*>(c->func.get());
    if (auto* n = dynamic_cast<const Name*>(c->func.get())) c->is_super = n->name == "super";
    parse_args(c->args);
    return c;
  }

  // Filter and test names may contain dots. A dot is taken only when a name follows it.
  std::string dotted_name() {
    std::string n = expect_name();
    while (at("dot") && peek().type == "name") {
      next();
      n += "." + cur().value;
      next();
    }
    return n;
  }

  std::unique_ptr<FilterExpr> parse_one_filter(ExprP node) {
    int line = cur().lineno;
    auto f = make<FilterExpr>(line);
    f->name = dotted_name();
    f->fn = env.filter(f->name);
    f->lend = env.filter_reads_in_place(f->name);
    // The node is still built with an empty fn. Whether that refuses the template or matters only
    // at run time depends on soft.
    if (!f->fn) note_unknown("No filter named '" + f->name + "'.", line);
    if (at("lparen")) parse_args(f->args);
    f->node = std::move(node);
    return f;
  }

  // | a | b(x) after a filter block or set block's name; the first filter
  // takes the body.
  std::vector<std::unique_ptr<FilterExpr>> parse_filter_chain(bool inline_start) {
    std::vector<std::unique_ptr<FilterExpr>> out;
    // A filter block starts with a bare name, whereas the filters of a set block start with a
    // pipe.
    if (!inline_start) expect("pipe");
    out.push_back(parse_one_filter(nullptr));
    while (skip("pipe")) out.push_back(parse_one_filter(nullptr));
    return out;
  }

  // Runs on a single operand, so filters and tests bind tighter than arithmetic: a + 1|f filters
  // only the 1. Several of them apply from left to right.
  ExprP parse_filter_expr(ExprP node) {
    while (true) {
      if (skip("pipe")) {
        node = parse_one_filter(std::move(node));
      } else if (at_name("is")) {
        node = parse_test(std::move(node));
      } else if (at("lparen")) {
        node = parse_call(std::move(node));
      } else {
        return node;
      }
    }
  }

  ExprP parse_test(ExprP node) {
    int line = cur().lineno;
    next();
    bool negated = skip_name("not");
    // This local t hides the parser's template t within the method; note_unknown still uses the
    // template.
    auto t = make<TestExpr>(line);
    t->name = dotted_name();
    t->fn = env.test(t->name);
    if (!t->fn) note_unknown("No test named '" + t->name + "'.", line);
    t->node = std::move(node);
    if (at("lparen")) {
      parse_args(t->args);
    } else {
      const std::string& ty = cur().type;
      // One argument may follow without parentheses. It is a primary with its suffixes only, so in
      // x is f 3 + 1 the test gets 3 and the 1 is added to its result.
      bool arg_start = ty == "name" || ty == "string" || ty == "integer" || ty == "float" || ty == "lparen" ||
                       ty == "lbracket" || ty == "lbrace";
      // These words carry on the surrounding expression and aren't arguments.
      if (arg_start && !at_name("else") && !at_name("or") && !at_name("and")) {
        if (at_name("is")) fail("You cannot chain multiple tests with is");
        ExprP arg = parse_postfix(parse_primary());
        t->args.pos.push_back(std::move(arg));
      }
    }
    if (!negated) return t;
    // "is not" is built as a plain not around the test.
    auto n = make<Unary>(line);
    n->op = '!';
    n->node = std::move(t);
    return n;
  }
};

}  // namespace

// Fills t in place, so after an exception it may be partly filled. The nodes and the unknown names
// that sit in branches stay in t for the run.
void parse(const Environment& env, const TokenStream& tokens, Template& t) {
  Parser p(env, tokens, t);
  t.body = p.subparse({});
  // An unknown filter or test that would run whenever its place does
  // refuses the template, as a misspelt tag does.
  if (!p.hard.empty()) {
    // The indexes in hard rise in the order of parsing, so the front one is the first such name in
    // the template.
    const auto& [msg, line] = t.unknown[p.hard.front()];
    throw TemplateError(msg, t.name, line);
  }
}

}  // namespace kr::tmpl::internal
