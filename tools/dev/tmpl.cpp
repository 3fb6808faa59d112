// kestrum-dev tmpl: renders a template file with a JSON context.
#include "tmpl/tmpl.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "core/json.h"
#include "dev.h"

namespace {

int tmpl_cmd(const std::vector<std::string>& a) {
  if (a.size() < 2 || a.size() > 3) return 2;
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
  opt.trim_blocks = true;
  opt.lstrip_blocks = true;
  kr::tmpl::Environment env({file.parent_path()}, opt);
  try {
    std::cout << env.render(file.filename().string(), context);
  } catch (const kr::tmpl::TemplateError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}

// Renders with trim_blocks and lstrip_blocks on, as the pages are.
KR_DEV_COMMAND("tmpl", "render FILE [JSON or JSON-FILE]", tmpl_cmd, "render");

}  // namespace
