// kr::tmpl: the page template engine (the Jinja template language).
//
// An Environment reads templates from one or more folders, compiles each one
// once per process into a cache shared by all threads, and renders it with a
// context of kr::Values. Filters, tests and globals are C++ functions
// registered on the environment before the first render; after that the
// environment is only read, so any number of threads may render at once.
//
// Values print and compute as they do in Jinja2's output: None, True, 1.5,
// 1e-05; / always gives a real, // rounds down, % takes the divisor's sign.
// Templates whose name ends in .html, .htm, .xml, .xhtml or .svg escape what
// they print (& < > " ' as &amp; &lt; &gt; &#34; &#39;); Markup values pass
// unescaped.
// A name that does not exist is undefined: it prints as "", is false and
// iterates as empty, and looking into it or calling it is a TemplateError.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/value.h"

namespace kr::tmpl {

// A template that could not be compiled or failed while rendering. what()
// reads "<message> (<template>, line <n>)"; the parts are kept apart too.
class TemplateError : public kr::Error {
 public:
  TemplateError(const std::string& detail, std::string name, int line);
  const std::string& detail() const { return detail_; }
  const std::string& template_name() const { return name_; }
  int line() const { return line_; }  // 0 when not known

 private:
  std::string detail_, name_;
  int line_;
};

// No loader folder holds the template (or its name tries to leave them).
class TemplateNotFound : public TemplateError {
 public:
  explicit TemplateNotFound(const std::string& name, const std::string& from = "", int line = 0);
  // None of several names (an include of a list) was found.
  TemplateNotFound(const std::vector<std::string>& names, const std::string& from, int line);
};

// One token of a template source as the lexer made it. Types use the usual
// names: data, variable_begin, variable_end, block_begin, block_end, name,
// string (value unquoted and unescaped), integer, float, and one name per
// operator (add, sub, mul, div, floordiv, mod, pow, tilde, lparen, rparen,
// lbracket, rbracket, lbrace, rbrace, eq, ne, gt, gteq, lt, lteq, assign,
// dot, colon, pipe, comma, semicolon). Comments are gone, whitespace control
// is applied and raw sections are plain data by the time extensions see it.
struct Token {
  int lineno = 1;
  std::string type;
  std::string value;
};
using TokenStream = std::vector<Token>;

// Rewrites a template's tokens before they are parsed. Called once per
// template source compiled (an included or extended template is its own
// source), never while rendering.
class Extension {
 public:
  virtual ~Extension() = default;
  virtual TokenStream filter_stream(TokenStream stream) = 0;
};

class Environment;

// What a filter, test or global sees of the render that called it: reach it
// with context_of(args) inside the C++ function.
class Context {
 public:
  // A variable as the template sees it at the point of the call (locals,
  // then the render's variables, then globals); undefined when absent.
  virtual Value resolve(std::string_view name) const = 0;
  // Whether the calling template escapes what it prints.
  virtual bool autoescape() const = 0;
  virtual const Environment& environment() const = 0;
  virtual const std::string& template_name() const = 0;
  // The pointer given to render() (for example the request), or null.
  virtual void* user() const = 0;
  // The values given to render(): the same in every template the render
  // includes or imports, with or without context.
  virtual const Map& values() const = 0;

 protected:
  ~Context() = default;
};

// The render context of a call made by a template; null for other callers.
const Context* context_of(const Args& args);

// Whether a template of this name escapes its output: true for names ending
// .html .htm .xml .xhtml .svg, and for a source given as a string (no name).
bool autoescape_for_name(std::string_view name);

// JSON of a value that is safe inside HTML, also inside a single-quoted
// attribute: keys sorted, < > & ' written as \u escapes (the tojson filter).
std::string htmlsafe_json(const Value& v, int indent = -1);

struct Options {
  bool trim_blocks = false;    // drop the first newline after %} and #}
  bool lstrip_blocks = false;  // drop blanks before {% and {# at a line's start
  bool keep_trailing_newline = false;
  // Null: autoescape_for_name.
  std::function<bool(const std::string& name)> autoescape;
};

// A compiled template; made by the environment, shared and immutable.
class Template;

class Environment {
 public:
  explicit Environment(std::vector<std::filesystem::path> folders = {}, Options options = {});
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // Setup: call these before the first render.
  Options& options();
  // A filter gets the filtered value as args.pos[0], then its own arguments.
  void add_filter(const std::string& name, Function f);
  // A filter that reads the filtered value through args.get(0) (or
  // args.lent), never args.pos[0]: it may be lent the value where the page
  // keeps it instead of a copy. The built-in filters are added so; a later
  // add_filter of the same name replaces it with one that gets its copy.
  void add_builtin_filter(const std::string& name, Function f);
  bool filter_reads_in_place(std::string_view name) const;
  // A test gets the tested value as args.pos[0]; its result's truth counts.
  void add_test(const std::string& name, Function f);
  void add_global(const std::string& name, Value v);
  void add_extension(std::shared_ptr<Extension> ext);

  // Renders the named template (loaded and compiled on first use, then
  // cached for the life of the environment). `user` is handed to functions
  // through Context::user(). Throws TemplateError (TemplateNotFound when no
  // folder has it).
  std::string render(const std::string& name, const Map& context, void* user = nullptr) const;
  // Renders template source given as text; `name` (may be empty) is used for
  // errors and chooses autoescaping. Not cached.
  std::string render_string(std::string_view source, const Map& context, void* user = nullptr,
                            const std::string& name = "") const;

  // The compiled template, from the cache or loaded now. A template that
  // fails to compile is not cached.
  std::shared_ptr<const Template> get_template(const std::string& name) const;
  // The filters and tests the named template uses that this environment
  // does not have, each as the error its use raises. A template naming one
  // still compiles, since a branch that never runs may name anything, and
  // fails only where the name is used; this is the check that catches a
  // misspelt name before it runs.
  std::vector<TemplateError> unknown_names(const std::string& name) const;
  // Compiles source without caching it.
  std::shared_ptr<const Template> compile(std::string_view source, const std::string& name = "") const;
  std::string render(const Template& t, const Map& context, void* user = nullptr) const;
  // The tokens of a source after every extension has rewritten them.
  TokenStream tokenize(std::string_view source, const std::string& name = "") const;

  // Lookups used by the engine and by filters that apply other filters.
  const Function* filter(std::string_view name) const;
  const Function* test(std::string_view name) const;
  const Value* global(std::string_view name) const;
  // The same, with the name's Map::hash_key made before.
  const Value* global(std::string_view name, size_t hash) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kr::tmpl
