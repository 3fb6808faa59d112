/*
 * Turns the argument list into options, or into an exit status with the text to print; it neither
 * prints nor exits itself. parse_args goes through the arguments once, from left to right,
 * completes shortened long options through long_option and gathers everything in one Parsed. A bad
 * value or an ambiguous option ends the parse at once, and so does a request for help. Unknown
 * arguments are collected and reported together at the end, so help asked for after one still
 * wins.
 */
#include "desktop/cli.h"

#include "core/num.h"

namespace kr::desktop {

namespace {
const char* kDescription = "Kestrum";
// parse_args compares full names itself, so an option missing here would still work in full but
// not shortened.
const char* kLongOptions[] = {"--help",     "--port",         "--browser",    "--no-open",
                              "--data-dir", "--after-update", "--background", "--version"};

// A long option may be shortened to any prefix that names only one option,
// as argparse allows; nullopt when it names none (an unknown argument).
// `ambiguous` gets the options a shared prefix could mean.
std::optional<std::string> long_option(const std::string& given, std::string& ambiguous) {
  // "--br" gives "--browser"; "--b" also fits "--background", so ambiguous names both and the
  // result is nullopt.
  std::vector<std::string> hits;
  for (const char* name : kLongOptions) {
    std::string n = name;
    if (n == given) return n;
    // The length test keeps a bare "--" from matching every option; it ends up as an unknown
    // argument.
    if (given.size() > 2 && n.rfind(given, 0) == 0) hits.push_back(n);
  }
  if (hits.size() == 1) return hits[0];
  for (const auto& h : hits) ambiguous += (ambiguous.empty() ? "" : ", ") + h;
  return std::nullopt;
}
}  // namespace

std::string usage(const std::string& prog) {
  return "usage: " + prog +
         " [-h] [--port PORT] [--browser] [--no-open] [--data-dir DATA_DIR]\n"
         "       " +
         std::string(prog.size(), ' ') + " [--after-update PID] [--background] [--version]\n";
}

// Options read before an error stay set, so look at exit_status before using them.
Parsed parse_args(const std::vector<std::string>& args, const std::string& prog) {
  Parsed p;
  auto fail = [&](const std::string& msg) {
    p.exit_status = 2;
    p.output = usage(prog) + prog + ": error: " + msg + "\n";
    return p;
  };
  std::vector<std::string> unknown;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::optional<std::string> inline_value;
    if (a.rfind("--", 0) == 0) {
      // Splits at the first "=", so the value may hold more of them.
      auto eq = a.find('=');
      if (eq != std::string::npos) {
        inline_value = a.substr(eq + 1);
        a = a.substr(0, eq);
      }
      std::string ambiguous;
      if (auto full = long_option(a, ambiguous))
        a = *full;
      else if (!ambiguous.empty())
        return fail("ambiguous option: " + args[i] + " could match " + ambiguous);
    }
    // Takes the value after "=", or else the next argument, moving i past it. An argument starting
    // with "-" counts only if it is a whole number: "--data-dir -x" fails, "--data-dir=-x" works.
    // On nullopt the error is already in p, and the caller just returns p.
    auto take_value = [&](const std::string& name, const std::string& metavar) -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 < args.size() &&
          (args[i + 1].empty() || args[i + 1][0] != '-' || num::parse_int(args[i + 1]).has_value())) {
        return args[++i];
      }
      fail("argument " + name + ": expected one argument");
      (void)metavar;
      return std::nullopt;
    };
    // Refuses a value on a plain switch, as in "--browser=1"; on false, p already holds the error.
    auto flag_only = [&](const std::string& name) {
      if (inline_value) {
        fail("argument " + name + ": ignored explicit argument '" + *inline_value + "'");
        return false;
      }
      return true;
    };
    if (a == "-h" || a == "--help") {
      p.exit_status = 0;
      p.output = usage(prog) + "\n" + kDescription +
                 "\n\noptions:\n"
                 "  -h, --help            show this help message and exit\n"
                 "  --port PORT           pin the port instead of picking a free one\n"
                 "  --browser             use the browser, not a window\n"
                 "  --no-open             serve without opening anything\n"
                 "  --data-dir DATA_DIR   override where the database and COA store live\n"
                 "  --after-update PID    (the updater) wait for the old copy to close first\n"
                 "  --background          start with the window hidden and keep running (Windows\n"
                 "                        runs this at sign-in)\n"
                 "  --version             print the version and exit\n";
      return p;
    } else if (a == "--port") {
      auto v = take_value("--port", "PORT");
      if (!v) return p;
      auto n = num::parse_int(*v);
      // 0 and 65535 are both accepted. The blank test refuses a value with a space or tab even
      // where parse_int would take it.
      if (!n || *n < 0 || *n > 65535 || v->find_first_of(" \t") != std::string::npos)
        return fail("argument --port: invalid int value: '" + *v + "'");
      p.options.port = static_cast<int>(*n);
    } else if (a == "--after-update") {
      auto v = take_value("--after-update", "PID");
      if (!v) return p;
      auto n = num::parse_int(*v);
      if (!n) return fail("argument --after-update: invalid int value: '" + *v + "'");
      p.options.after_update = static_cast<long>(*n);
    } else if (a == "--data-dir") {
      auto v = take_value("--data-dir", "DATA_DIR");
      if (!v) return p;
      p.options.data_dir = *v;
    } else if (a == "--browser") {
      if (!flag_only(a)) return p;
      p.options.browser = true;
    } else if (a == "--no-open") {
      if (!flag_only(a)) return p;
      p.options.no_open = true;
    } else if (a == "--background") {
      if (!flag_only(a)) return p;
      p.options.background = true;
    } else if (a == "--version") {
      if (!flag_only(a)) return p;
      p.options.version = true;
    } else {
      // Keeps the argument as typed, with any "=value" that was split off above.
      unknown.push_back(args[i]);
    }
  }
  if (!unknown.empty()) {
    std::string list;
    for (const auto& u : unknown) list += (list.empty() ? "" : " ") + u;
    return fail("unrecognized arguments: " + list);
  }
  return p;
}

}  // namespace kr::desktop
