// kestrum-dev tmpl: renders a template file with a JSON context.
#include "tmpl/tmpl.h"

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "core/json.h"
#include "dev.h"

namespace tmpl_verbs {

namespace {

// "--name=on" or "--name=off" for one of the names; false when arg is no
// such option (bad is set when the value is neither).
bool read_switch(const std::string& arg, const std::string& name, std::optional<bool>& into, bool& bad) {
  std::string prefix = "--" + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  std::string v = arg.substr(prefix.size());
  if (v == "on")
    into = true;
  else if (v == "off")
    into = false;
  else
    bad = true;
  return true;
}

int tmpl_cmd(const std::vector<std::string>& args) {
  // The application's settings unless told otherwise; escaping by the
  // file's extension.
  std::optional<bool> trim = true, lstrip = true, keep = false, autoescape;
  std::vector<std::string> a;
  bool bad = false;
  for (const auto& arg : args) {
    if (read_switch(arg, "trim-blocks", trim, bad) || read_switch(arg, "lstrip-blocks", lstrip, bad) ||
        read_switch(arg, "keep-trailing-newline", keep, bad) || read_switch(arg, "autoescape", autoescape, bad))
      continue;
    if (arg.rfind("--", 0) == 0) bad = true;
    a.push_back(arg);
  }
  if (bad || a.size() < 2 || a.size() > 3) return 2;
  std::filesystem::path file = std::filesystem::absolute(a[1]);
  kr::Map context;
  if (a.size() == 3) {
    std::string text = a[2];
    std::error_code ec;
    if (std::filesystem::is_regular_file(text, ec)) {
      std::ifstream in(text, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      text = ss.str();
    }
    auto j = kr::json::parse(text);
    if (!j || !j->is_object()) {
      std::cerr << "the context must be a JSON object\n";
      return 2;
    }
    context = kr::Value::from_json(*j).as_map();
  }
  kr::tmpl::Options opt;
  opt.trim_blocks = *trim;
  opt.lstrip_blocks = *lstrip;
  opt.keep_trailing_newline = *keep;
  if (autoescape) opt.autoescape = [on = *autoescape](const std::string&) { return on; };
  kr::tmpl::Environment env({file.parent_path()}, opt);
  try {
    std::cout << env.render(file.filename().string(), context);
  } catch (const kr::tmpl::TemplateError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}

// Without options it renders as the pages are: trim_blocks and
// lstrip_blocks on, the last newline dropped, escaping by extension.
KR_DEV_COMMAND("tmpl",
               "render [--trim-blocks=on|off] [--lstrip-blocks=on|off] [--keep-trailing-newline=on|off] "
               "[--autoescape=on|off] FILE [JSON or JSON-FILE]",
               tmpl_cmd, "render");

}  // namespace

}  // namespace tmpl_verbs
