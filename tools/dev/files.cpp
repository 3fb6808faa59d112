// kestrum-dev files: the document store from outside. Each verb prints its
// record as JSON in its key order; a refusal prints its message on standard
// error and exits 1.
#include "files/files.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>

#include "core/json.h"
#include "core/num.h"
#include "custom_coa/custom_coa.h"
#include "dev.h"
#include "files/access.h"
#include "files/kinds.h"
#include "files/logos.h"
#include "files/staging.h"

namespace files_verbs {

namespace {

namespace fs = std::filesystem;
namespace files = kr::files;

// The words after the verb, with the options taken out.
struct Words {
  // The words that aren't options, in order and without the verb, so p[0] in files_cmd is the
  // verb's first argument.
  std::vector<std::string> plain;
  // Each option's values in the order given; a repeated option keeps all of them, which is what
  // lets --skip name several folders.
  std::map<std::string, std::vector<std::string>> options;
  // The last value given wins when an option is repeated; nullopt when it wasn't given at all.
  std::optional<std::string> option(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
  }
};

// Splits the arguments after the verb. Every option takes a value, so an unknown option, or one
// that ends the line, gives nullopt and files_cmd answers with status 2. For example, store docs
// a.pdf --name b.pdf gives plain {docs, a.pdf} and options {--name: {b.pdf}}.
std::optional<Words> read_words(const std::vector<std::string>& a) {
  static const std::vector<std::string> known = {"--root", "--data", "--name", "--base", "--skip", "--set"};
  Words w;
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i].starts_with("--")) {
      if (std::find(known.begin(), known.end(), a[i]) == known.end() || i + 1 >= a.size()) return std::nullopt;
      w.options[a[i]].push_back(a[i + 1]);
      // Steps over the value just taken; without this it would be read again, as a plain word or
      // as an option.
      ++i;
    } else {
      w.plain.push_back(a[i]);
    }
  }
  return w;
}

// Without --name the upload carries the file's own last path part: /tmp/in/scan.pdf is offered as
// scan.pdf.
files::Upload upload_of(const std::string& file, const Words& w) {
  return files::on_disk(file, w.option("--name").value_or(fs::path(file).filename().string()));
}

void print(const kr::Value& v) { std::cout << kr::json::dumps(v) << "\n"; }

// Runs one verb. Each branch tests the number of plain words along with the verb, so a known verb
// with too few or too many ends in the last else with status 2. The arguments must hold at least
// the verb, since a[0] is read first.
int files_cmd(const std::vector<std::string>& a) {
  const std::string& verb = a[0];
  std::optional<Words> words = read_words(a);
  if (!words) return 2;
  const Words& w = *words;
  const auto& p = w.plain;
  // Declared out here so that it is still alive when the verb below runs; without --data it stays
  // empty and no roots are set.
  std::optional<files::UseRoots> use;
  if (auto data = w.option("--data")) use.emplace(files::Roots::in_data_folder(fs::absolute(*data)));
  const fs::path root = w.option("--root").value_or("");

  if (verb == "store" && p.size() == 2) {
    print(files::store_upload(p[0], upload_of(p[1], w), root).to_map());
  } else if (verb == "save-kind" && p.size() == 3) {
    using Save = files::Record (*)(std::string_view, const files::Upload&);
    // Maps the word on the command line to its save function. All share one signature, the ID
    // first and then the upload, so a new kind needs just an entry here. These functions take no
    // root; --data is what moves them.
    static const std::map<std::string, Save> kinds = {
        {"coa", files::save},         {"receipt", files::save_receipt},   {"photo", files::save_photo},
        {"proof", files::save_proof}, {"tax-cert", files::save_tax_cert}, {"custom-coa", files::save_custom_coa},
        {"ruo", files::save_ruo_copy}};
    auto kind = kinds.find(p[0]);
    if (kind == kinds.end()) return 2;
    print(kind->second(p[1], upload_of(p[2], w)).to_map());
  } else if (verb == "path" && p.size() == 1) {
    std::cout << files::path_of(p[0], root).string() << "\n";
  } else if (verb == "verify" && p.size() == 2) {
    // The answer is in the printed text: the status is 0 whatever verify finds, and delete below
    // likewise prints false with status 0.
    std::cout << files::verify(p[0], p[1], root) << "\n";
  } else if (verb == "delete" && p.size() == 1) {
    std::cout << (files::delete_file(p[0], root) ? "true" : "false") << "\n";
  } else if (verb == "size" && p.empty()) {
    // Reads the option's whole list, because w.option would give just the last --skip.
    auto skip = w.options.count("--skip") ? w.options.at("--skip") : std::vector<std::string>{};
    files::StoreSize s = files::store_size(root, skip);
    print(kr::Value::list({s.files, s.bytes}));
  } else if (verb == "human" && p.size() == 1) {
    std::optional<double> n = kr::num::parse_number(p[0]);
    if (!n) return 2;
    std::cout << files::human_bytes(n) << "\n";
  } else if (verb == "logo-save" && p.size() == 1) {
    print(files::save_logo(upload_of(p[0], w), w.option("--base").value_or("logo")).to_map());
  } else if (verb == "logo-delete" && p.empty()) {
    files::delete_logo(w.option("--base").value_or("logo"));
  } else if (verb == "logo-path" && p.size() == 1) {
    std::cout << files::logo_fullpath(p[0]).string() << "\n";
  } else if (verb == "stage" && p.size() == 1) {
    print(files::stage(upload_of(p[0], w)).to_map());
  } else if (verb == "staged-info" && p.size() == 1) {
    // The new info is stored before the read below, so the printed record already shows it. With
    // nothing held, null is printed.
    if (auto set = w.option("--set")) {
      auto j = kr::json::loads(*set);
      if (!j) return 2;
      files::set_staged_info(p[0], kr::Value::from_json(*j));
    }
    print(files::staged_info(p[0]).value_or(kr::Value()));
  } else if (verb == "discard" && p.size() == 1) {
    files::discard_staged(p[0]);
  } else if (verb == "coa-header" && p.size() == 1) {
    // The argument is the JSON text itself, not the name of a file holding it.
    auto j = kr::json::loads(p[0]);
    if (!j) return 2;
    std::cout << kr::custom_coa::store_header(*j) << "\n";
  } else if (verb == "coa-item" && p.size() == 1) {
    std::cout << (kr::custom_coa::is_coa_item(p[0]) ? "true" : "false") << "\n";
  } else {
    return 2;
  }
  return 0;
}

KR_DEV_COMMAND("files",
               "store FOLDER FILE [--name NAME] [--root DIR]\n"
               "save-kind coa|receipt|photo|proof|tax-cert|custom-coa|ruo ID FILE [--name NAME] [--data DIR]\n"
               "path STORED_NAME [--root DIR]\n"
               "verify STORED_NAME SHA256 [--root DIR]\n"
               "delete STORED_NAME [--root DIR]\n"
               "size [--root DIR] [--skip FOLDER]...\n"
               "human BYTES\n"
               "logo-save FILE [--name NAME] [--base BASE] [--data DIR]\n"
               "logo-delete [--base BASE] [--data DIR]\n"
               "logo-path STORED_NAME [--data DIR]\n"
               "stage FILE [--name NAME] [--data DIR]\n"
               "staged-info HELD_NAME [--set JSON] [--data DIR]\n"
               "discard HELD_NAME [--data DIR]\n"
               "coa-header ORDER_JSON\n"
               "coa-item NAME",
               files_cmd, "store", "save-kind", "path", "verify", "delete", "size", "human", "logo-save", "logo-delete",
               "logo-path", "stage", "staged-info", "discard", "coa-header", "coa-item");

}  // namespace

}  // namespace files_verbs
