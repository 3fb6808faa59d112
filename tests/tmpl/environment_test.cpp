// The environment: loading and caching, functions registered from C++,
// extensions, lazy labels and errors.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/testing.h"
#include "tmpl/tmpl.h"

namespace kr::tmpl {
namespace {

using kr::testing::TempDir;
using kr::testing::write_file;

// Wraps every "vial"/"vials" of literal text in a call of `say`, the way the
// count-word rewrite does, and counts the sources it sees.
class WrapWord : public Extension {
 public:
  // Atomic because compiling runs on whichever thread renders first, and ThreadsShareOneCompile
  // renders from eight threads. The loader tests read it as a count of compiles.
  std::atomic<int> sources{0};
  // Tokens other than "data" pass through untouched, so a word inside an expression or a string
  // literal of the template is not wrapped. A data token is cut up at each match, and its text
  // outside the matches comes out in the same order.
  TokenStream filter_stream(TokenStream in) override {
    ++sources;
    TokenStream out;
    for (auto& t : in) {
      if (t.type != "data") {
        out.push_back(std::move(t));
        continue;
      }
      size_t at = 0;
      while (true) {
        size_t p = t.value.find("vial", at);
        if (p == std::string::npos) break;
        size_t end = p + 4;
        // The size check comes first because the word may end the token, as in "a vial", where
        // t.value[end] would be past the last character.
        if (end < t.value.size() && t.value[end] == 's') ++end;
        // Text before the match keeps its own token; when the match starts right at `at` nothing
        // is pushed, so no empty data token appears.
        if (p > at) out.push_back({t.lineno, "data", t.value.substr(at, p - at)});
        // These six tokens spell {{ say("vials") }} as the lexer would give it, the string value
        // without its quotes. All take the line of the data token, even when the word itself
        // stands on a later line.
        for (auto [type, value] :
             std::initializer_list<std::pair<const char*, std::string>>{{"variable_begin", "{{"},
                                                                        {"name", "say"},
                                                                        {"lparen", "("},
                                                                        {"string", t.value.substr(p, end - p)},
                                                                        {"rparen", ")"},
                                                                        {"variable_end", "}}"}})
          out.push_back({t.lineno, type, value});
        // The search resumes after the word in the original text, so `at` grows by at least 4 each
        // round and the loop ends.
        at = end;
      }
      if (at < t.value.size()) out.push_back({t.lineno, "data", t.value.substr(at)});
    }
    return out;
  }
};

// Any word but the two expected ones throws, so a wrong cut in WrapWord fails the render instead
// of slipping into the output.
Value say_units() {
  return Value(Function([](Args& a) -> Value {
    std::string w = a.get(0, "text").str();
    if (w == "vials") return Value("units");
    if (w == "vial") return Value("unit");
    throw Error("cannot say " + w);
  }));
}

TEST(Extension, InsertedCallsRenderThroughTheGlobal) {
  TempDir dir;
  // One word follows an expression and the other sits inside an if block, so both places where
  // literal text can stand are covered.
  write_file(dir / "p.html", "<p title=\"{{ n }}\">{{ n }} vials</p>\n{% if n > 1 %}a vial{% endif %}");
  Environment env({dir.path()});
  auto ext = std::make_shared<WrapWord>();
  env.add_extension(ext);
  env.add_global("say", say_units());
  EXPECT_EQ(env.render("p.html", Map{{"n", 3}}), "<p title=\"3\">3 units</p>\na unit");
  // The stream the parser sees carries the inserted tokens with their line.
  TokenStream ts = env.tokenize("x\nvials {{ 1 }}", "t.txt");
  // Stops the test before the indexing below if the stream is too short. The order is data "x\n",
  // variable_begin, name, lparen, string, so the word is at index 4.
  ASSERT_GE(ts.size(), 8u);
  EXPECT_EQ(ts[0].value, "x\n");
  EXPECT_EQ(ts[2].type, "name");
  EXPECT_EQ(ts[2].value, "say");
  EXPECT_EQ(ts[4].type, "string");
  EXPECT_EQ(ts[4].value, "vials");
  EXPECT_EQ(ts[4].lineno, 1);
}

TEST(Extension, FailureInsideInsertedCallKeepsTheDataLine) {
  Environment env;
  env.add_extension(std::make_shared<WrapWord>());
  env.add_global("say", Value(Function([](Args&) -> Value { throw Error("no wording"); })));
  try {
    env.render_string("one\ntwo\nthree vials", {}, nullptr, "w.txt");
    FAIL() << "no error";
  } catch (const TemplateError& e) {
    EXPECT_EQ(e.line(), 1);  // the data token began on line 1
    EXPECT_EQ(e.template_name(), "w.txt");
    EXPECT_NE(std::string(e.what()).find("no wording"), std::string::npos);
  }
}

TEST(Extension, TokenTypesAreTheUsualNames) {
  Environment env;
  // Spaces inside the tags and the comment at the end give no tokens, and keywords such as `if`
  // and `endif` come out as plain "name" tokens.
  TokenStream ts = env.tokenize("a{{ f(x, 'q')|e }}{% if y %}b{% endif %}{# c #}", "t.txt");
  std::vector<std::string> types;
  for (const auto& t : ts) types.push_back(t.type);
  std::vector<std::string> want = {"data",         "variable_begin", "name",   "lparen",   "name",
                                   "comma",        "string",         "rparen", "pipe",     "name",
                                   "variable_end", "block_begin",    "name",   "name",     "block_end",
                                   "data",         "block_begin",    "name",   "block_end"};
  EXPECT_EQ(types, want);
  EXPECT_EQ(ts[6].value, "q");
}

TEST(Functions, GlobalsAndFiltersGetArgumentsAndTheContext) {
  TempDir dir;
  write_file(dir / "page.html", "{{ f(1, 'a', k=2) }}|{{ 'v'|where(3) }}");
  Environment env({dir.path()});
  env.add_global("f",
                 Value(Function([](Args& a) { return Value(a.pos[0].str() + a.pos[1].str() + a.kwarg("k")->str()); })));
  // The piped value arrives as pos[0] and the written arguments follow it: 'v'|where(3) gives
  // pos[0] = 'v' and pos[1] = 3.
  env.add_filter("where", Function([](Args& a) {
                   const Context* c = context_of(a);
                   return Value(a.pos[0].str() + a.pos[1].str() + ":" + c->template_name() + ":" +
                                c->resolve("who").str() + ":" + (c->autoescape() ? "esc" : "raw") + ":" +
                                *static_cast<std::string*>(c->user()));
                 }));
  // The context hands this pointer back untyped through user(), so the filter must cast to the
  // exact type passed here, and the string must outlive the render.
  std::string request = "req";
  // The filter returns a plain string, so "<me>" is escaped on output, after the filter has joined
  // it in.
  EXPECT_EQ(env.render("page.html", Map{{"who", "<me>"}}, &request), "1a2|v3:page.html:&lt;me&gt;:esc:req");
}

TEST(Functions, AFilterReplacingABuiltInOneGetsTheValueItself) {
  // The built-in filters read the filtered value where the page keeps it;
  // one added in place of a built-in one is handed its own copy.
  Environment env;
  env.add_filter("upper", Function([](Args& a) { return Value("[" + a.pos[0].str() + "]"); }));
  EXPECT_EQ(env.render_string("{{ name|upper }}|{{ name|lower }}", Map{{"name", "Vial Kit"}}), "[Vial Kit]|vial kit");
}

TEST(Functions, FailingFunctionBecomesTemplateError) {
  Environment env;
  env.add_global("boom", Value(Function([](Args&) -> Value { throw std::runtime_error("it broke"); })));
  try {
    env.render_string("a\n{{ boom() }}", {}, nullptr, "x.txt");
    FAIL() << "no error";
  } catch (const TemplateError& e) {
    EXPECT_EQ(e.line(), 2);
    EXPECT_EQ(e.detail(), "it broke");
    // detail() is the bare message; what() adds the template name and line to it.
    EXPECT_EQ(std::string(e.what()), "it broke (x.txt, line 2)");
  }
}

TEST(Values, LazyLabelPrintsItsTextEscapedAndComparesOnItsWrittenText) {
  Environment env;
  // "vials" is the written text and the function supplies the printed one. Length is therefore 5,
  // from "vials", while printing and join give "<units>", escaped in an .html template.
  auto label = std::make_shared<Lazy>(Lazy{"vials", [](const std::string&) { return std::string("<units>"); }});
  Map ctx{{"l", Value(label)}};
  EXPECT_EQ(env.render_string("{{ l }}|{{ l == 'vials' }}|{{ l in ['vials'] }}|{{ l|length }}|{{ [l]|join(',') }}", ctx,
                              nullptr, "t.html"),
            "&lt;units&gt;|True|True|5|&lt;units&gt;");
  EXPECT_EQ(env.render_string("{{ l }}", ctx, nullptr, "t.txt"), "<units>");
}

TEST(Values, MarkupFromTheContextIsNotEscaped) {
  Environment env;
  Map ctx{{"m", Value::markup("<b>x</b>")}, {"t", "<b>"}};
  // Joining markup with plain text by ~ or + escapes only the plain part, and the result counts as
  // markup, so it is not escaped a second time.
  EXPECT_EQ(env.render_string("{{ m }}{{ t }}{{ m ~ t }}{{ m + t }}", ctx, nullptr, "a.html"),
            "<b>x</b>&lt;b&gt;<b>x</b>&lt;b&gt;<b>x</b>&lt;b&gt;");
}

TEST(Values, StringSourcesEscapeLikeHtml) {
  Environment env;
  EXPECT_EQ(env.render_string("{{ s }}", Map{{"s", "<"}}), "&lt;");
}

TEST(Loader, CompilesOnceAndKeepsTheCompiledTemplate) {
  TempDir dir;
  write_file(dir / "a.txt", "one");
  Environment env({dir.path()});
  auto ext = std::make_shared<WrapWord>();
  env.add_extension(ext);
  EXPECT_EQ(env.render("a.txt", {}), "one");
  write_file(dir / "a.txt", "two");
  // The file now says "two", but the same Environment goes on using what it compiled first.
  EXPECT_EQ(env.render("a.txt", {}), "one");
  EXPECT_EQ(ext->sources, 1);
}

TEST(Loader, TemplateThatFailsToCompileIsNotCached) {
  TempDir dir;
  write_file(dir / "b.txt", "{% if %}");
  Environment env({dir.path()});
  EXPECT_THROW(env.render("b.txt", {}), TemplateError);
  // The same Environment must read the file again here; had the failed compile been remembered,
  // this render would throw too.
  write_file(dir / "b.txt", "fixed");
  EXPECT_EQ(env.render("b.txt", {}), "fixed");
}

TEST(Loader, SearchesFoldersInOrderAndStaysInsideThem) {
  TempDir dir;
  write_file(dir / "first" / "x.txt", "first");
  write_file(dir / "second" / "x.txt", "second");
  write_file(dir / "second" / "sub" / "y.txt", "y");
  // This file really exists one level above both search folders, so the two ".." lookups below
  // would find it if the path were simply followed.
  write_file(dir / "secret.txt", "secret");
  Environment env({dir / "first", dir / "second"});
  EXPECT_EQ(env.render("x.txt", {}), "first");
  // Missing from the first folder, so the search has to go on to the second.
  EXPECT_EQ(env.render("sub/y.txt", {}), "y");
  EXPECT_THROW(env.render("../secret.txt", {}), TemplateNotFound);
  EXPECT_THROW(env.render("sub/../../secret.txt", {}), TemplateNotFound);
  EXPECT_THROW(env.render("missing.txt", {}), TemplateNotFound);
}

TEST(Loader, ThreadsShareOneCompile) {
  TempDir dir;
  write_file(dir / "t.html", "{% for i in range(50) %}{{ i }}{{ s }}{% endfor %}");
  Environment env({dir.path()});
  auto ext = std::make_shared<WrapWord>();
  env.add_extension(ext);
  std::string want;
  for (int i = 0; i < 50; ++i) want += std::to_string(i) + "&amp;";
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k)
        if (env.render("t.html", Map{{"s", "&"}}) == want) ++good;
    });
  // The threads use env, want and good by reference, so they must end before good is read and
  // before those locals go away.
  for (auto& th : threads) th.join();
  // 8 threads times 20 renders, each matching in full.
  EXPECT_EQ(good, 160);
  // Holds even when several threads ask for the template before it is compiled.
  EXPECT_EQ(ext->sources, 1);
}

TEST(Errors, RunawayRecursionIsAnErrorNotACrash) {
  TempDir dir;
  write_file(dir / "self.txt", "x{% include 'self.txt' %}");
  Environment env({dir.path()});
  try {
    env.render("self.txt", {});
    FAIL() << "no error";
  } catch (const TemplateError& e) {
    EXPECT_NE(e.detail().find("recursion"), std::string::npos) << e.what();
  }
  // A macro calling itself recurses without loading any template, so the limit cannot rest on
  // includes alone.
  EXPECT_THROW(env.render_string("{% macro m() %}{{ m() }}{% endmacro %}{{ m() }}", {}), TemplateError);
  std::string deep(2000, '(');
  EXPECT_THROW(env.render_string("{{ " + deep + " }}", {}), TemplateError);
}

TEST(Errors, ErrorsInsideIncludesNameTheIncludedTemplate) {
  TempDir dir;
  write_file(dir / "outer.txt", "a\n{% include 'inner.txt' %}");
  write_file(dir / "inner.txt", "b\nc\n{{ x.y }}");
  Environment env({dir.path()});
  try {
    env.render("outer.txt", {});
    FAIL() << "no error";
  } catch (const TemplateError& e) {
    EXPECT_EQ(e.template_name(), "inner.txt");
    EXPECT_EQ(e.line(), 3);
    EXPECT_EQ(e.detail(), "'x' is undefined");
  }
}

// A misspelt filter or test does not stop a template that never reaches
// it; unknown_names finds it before it runs, and one registered later (a
// filter the application adds) is no longer unknown.
TEST(Errors, UnknownNamesAreListedBeforeTheyRun) {
  TempDir dir;
  write_file(dir / "page.txt", "{% if not x %}none{% else %}\n{{ x|monye }}\n{{ x is evn }}{% endif %}");
  write_file(dir / "clean.txt", "{{ x|upper }}");
  Environment env({dir.path()});
  // The first branch is taken, so the misspelt names in the else branch are never looked up.
  EXPECT_EQ(env.render("page.txt", {{"x", ""}}), "none");
  std::vector<std::string> found;
  for (const auto& e : env.unknown_names("page.txt")) found.push_back(e.what());
  EXPECT_EQ(found, (std::vector<std::string>{"No filter named 'monye'. (page.txt, line 2)",
                                             "No test named 'evn'. (page.txt, line 3)"}));
  EXPECT_TRUE(env.unknown_names("clean.txt").empty());
  EXPECT_THROW(env.unknown_names("missing.txt"), TemplateNotFound);
  try {
    env.render("page.txt", {{"x", "a"}});
    FAIL() << "no error";
  } catch (const TemplateError& e) {
    EXPECT_EQ(e.line(), 2);
    EXPECT_EQ(e.detail(), "No filter named 'monye' found.");
  }
  // A new Environment starts without the templates compiled by `env`, and both names are
  // registered before it first loads the page. Nothing is rendered, so what the two functions
  // return does not matter.
  Environment later({dir.path()});
  later.add_filter("monye", Function([](Args& a) { return a.pos[0]; }));
  later.add_test("evn", Function([](Args&) { return Value(true); }));
  EXPECT_TRUE(later.unknown_names("page.txt").empty());
}

}  // namespace
}  // namespace kr::tmpl
