// Every case of the table rendered by the engine, and the same table
// rendered by Python's Jinja2 when it is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cases.h"
#include "core/json.h"
#include "support/testing.h"
#include "tmpl/tmpl.h"

namespace kr::tmpl::testing {
namespace {

// Runs a shared table of template cases through the engine, first against the expected text in
// each case and then against Python's Jinja2. Both tests go through render_case, which writes a
// case's templates to a temporary folder, renders the main one and turns a TemplateError into an
// Outcome instead of letting it escape. The table test gets one gtest instance per case, while the
// reference test sends the whole table to a Python script in one JSON document and pairs the
// answers with the cases by position.
struct Outcome {
  bool failed = false;
  std::string out;  // output, or the error's message
  int line = 0;
};

// A fresh folder per call keeps the templates of one case from being found by another. The
// included templates are written before rendering, because the environment is given only the
// folder and looks them up by name. An exception other than TemplateError isn't caught, so it
// fails the test rather than counting as an expected refusal.
Outcome render_case(const Case& c) {
  kr::testing::TempDir dir;
  for (const auto& [name, src] : c.others) kr::testing::write_file(dir / name, src);
  kr::testing::write_file(dir / c.name, c.source);
  Options opt;
  opt.trim_blocks = c.options & kTrim;
  opt.lstrip_blocks = c.options & kLstrip;
  opt.keep_trailing_newline = c.options & kKeepNewline;
  Environment env({dir.path()}, opt);
  Outcome o;
  try {
    auto j = json::parse(c.context);
    o.out = env.render(c.name, Value::from_json(*j).as_map());
  } catch (const TemplateError& e) {
    o.failed = true;
    o.out = e.detail();
    o.line = e.line();
  }
  return o;
}

class Table : public ::testing::TestWithParam<size_t> {};

TEST_P(Table, RendersAsExpected) {
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.title);
  Outcome o = render_case(c);
  // An expected text starting with '!' describes an error as "!line:part". For "!3:bad: x" the
  // first colon is at index 2, so the line is 3 and the part is "bad: x", later colons included.
  // The part only has to occur somewhere in the message, but the line must match exactly.
  if (!c.expected.empty() && c.expected[0] == '!') {
    size_t colon = c.expected.find(':');
    int line = std::stoi(c.expected.substr(1, colon - 1));
    std::string part = c.expected.substr(colon + 1);
    ASSERT_TRUE(o.failed) << "rendered: " << o.out;
    EXPECT_NE(o.out.find(part), std::string::npos) << o.out;
    EXPECT_EQ(o.line, line) << o.out;
  } else {
    ASSERT_FALSE(o.failed) << o.out << " (line " << o.line << ")";
    EXPECT_EQ(o.out, c.expected);
  }
}

// gtest accepts only letters, digits and underscores in parameter names, so "a-b c" becomes
// "a_b_c". Names must also be unique, so two titles that differ only in punctuation would clash.
std::string case_name(const ::testing::TestParamInfo<size_t>& info) {
  std::string n;
  for (char ch : cases()[info.param].title) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Cases, Table, ::testing::Range<size_t>(0, cases().size()), case_name);

// The reference engine must agree byte for byte on every case: same output,
// or a failure on both sides.
TEST(Reference, AgreesWithJinja2) {
  if (kr::testing::run("python3 -c 'import jinja2' 2>/dev/null").status != 0)
    GTEST_SKIP() << "Python's jinja2 is not installed; the comparison is skipped";
  nlohmann::json input = nlohmann::json::array();
  for (const auto& c : cases()) {
    // Starting from array() makes a case without other templates arrive as [] rather than null.
    nlohmann::json others = nlohmann::json::array();
    for (const auto& [n, s] : c.others) others.push_back({n, s});
    input.push_back({{"name", c.name},
                     {"source", c.source},
                     {"context", c.context},
                     {"trim", bool(c.options & kTrim)},
                     {"lstrip", bool(c.options & kLstrip)},
                     {"keep", bool(c.options & kKeepNewline)},
                     {"others", others}});
  }
  // The script sits in the source tree, which holds the build folder.
  std::string script = "tests/tmpl/reference_render.py";
  // Climbs from the test program's own folder until the script turns up. If it never does, the
  // relative path stays and is resolved against the working directory.
  for (auto p = std::filesystem::canonical("/proc/self/exe").parent_path(); p != p.root_path(); p = p.parent_path())
    if (std::filesystem::exists(p / script)) {
      script = (p / script).string();
      break;
    }
  auto r = kr::testing::run("python3 '" + script + "'", input.dump());
  ASSERT_EQ(r.status, 0) << r.out;
  auto results = nlohmann::json::parse(r.out);
  // Results carry no name to match on here, so the sizes must agree before they are indexed side
  // by side.
  ASSERT_EQ(results.size(), cases().size());
  for (size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    Outcome ours = render_case(c);
    const auto& ref = results[i];
    // The messages below read ref["error"] only when an assertion fails or the key is known to
    // exist. That matters because ref is const, and operator[] on a const JSON object needs the
    // key to be present.
    if (c.options & kRefusedHere) {
      // A deliberate difference: Jinja2 renders, the engine refuses.
      EXPECT_FALSE(ref.contains("error"))
          << c.title << ": Jinja2 failed too (" << ref["error"].get<std::string>() << ")";
      EXPECT_TRUE(ours.failed) << c.title << ": the engine rendered: " << ours.out;
    } else if (ref.contains("error")) {
      EXPECT_TRUE(ours.failed) << c.title << ": Jinja2 failed (" << ref["error"].get<std::string>()
                               << ") but the engine rendered: " << ours.out;
    } else {
      std::string want = ref["out"].get<std::string>();
      EXPECT_FALSE(ours.failed) << c.title << ": the engine failed (" << ours.out << ") but Jinja2 rendered: " << want;
      if (!ours.failed) {
        EXPECT_EQ(ours.out, want) << c.title;
      }
    }
  }
}

}  // namespace
}  // namespace kr::tmpl::testing
