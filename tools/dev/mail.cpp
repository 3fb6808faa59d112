// kestrum-dev mail: the outgoing mail account, the email wording and the
// sender over the data folder's database (KR_DATA_DIR). The password is
// never printed.
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/json.h"
#include "core/text.h"
#include "db/connection.h"
#include "dev.h"
#include "documents/mailer/account.h"
#include "documents/mailer/send.h"
#include "documents/mailer/wording.h"
#include "upgrade/upgrade.h"

namespace mail_verbs {

namespace mailer = kr::mailer;
using json = nlohmann::ordered_json;

namespace {

// Reads in binary mode so that images and attachments keep their exact bytes. A file that can't be
// opened throws, and main turns that into the error text and exit status 1.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw kr::Error("Can't read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The type comes from the name's ending alone; the content is not looked at. The name is
// lower-cased first, so "Scan.PDF" gives application/pdf, and an ending that isn't in the table
// gives application/octet-stream.
std::string media_type(const std::string& path) {
  static const std::vector<std::pair<std::string, std::string>> types = {
      {".pdf", "application/pdf"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},       {".txt", "text/plain"},
      {".csv", "text/csv"},        {".html", "text/html"},
      {".zip", "application/zip"}, {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}};
  std::string lower = kr::text::ascii_lower(path);
  for (const auto& [ext, type] : types)
    if (kr::text::ends_with(lower, ext)) return type;
  return "application/octet-stream";
}

// NAME=VALUE pairs from the arguments after the verb.
std::map<std::string, std::string, std::less<>> pairs(const std::vector<std::string>& a, size_t from) {
  std::map<std::string, std::string, std::less<>> out;
  for (size_t i = from; i < a.size(); ++i) {
    // Splits at the first "=", so the value may hold more of them: "subject=a=b" gives the name
    // "subject" and the value "a=b". "subject=" gives an empty value, and a name given twice keeps
    // its last value.
    size_t eq = a[i].find('=');
    if (eq == std::string::npos) throw kr::Error("Expected NAME=VALUE, got " + a[i]);
    out[a[i].substr(0, eq)] = a[i].substr(eq + 1);
  }
  return out;
}

// The message options: --to, --cc (address boxes), --subject, --text,
// --html FILE, --inline FILE:CONTENT_ID, --attach FILE, --from-name,
// --reply-to, --timeout SECONDS.
mailer::SendRequest request(const std::vector<std::string>& a) {
  // Options are read in steps of two from a[1], as a[0] is the verb. Every option therefore takes
  // exactly one value, and a new option without a value would shift all the pairs after it.
  mailer::SendRequest r;
  for (size_t i = 1; i + 1 < a.size(); i += 2) {
    const std::string &opt = a[i], &v = a[i + 1];
    // One bad address refuses the whole box, before anything is added. Good ones are appended, so
    // repeated --to or --cc options add up, while a repeated --subject or --text replaces the
    // earlier one.
    auto box = [&](std::vector<std::string>& into) {
      auto [good, bad] = mailer::addresses(v);
      if (!bad.empty()) throw kr::Error("Not an email address: " + kr::text::join(bad, ", "));
      into.insert(into.end(), good.begin(), good.end());
    };
    if (opt == "--to") {
      box(r.to);
    } else if (opt == "--cc") {
      box(r.cc);
    } else if (opt == "--subject") {
      r.subject = v;
    } else if (opt == "--text") {
      r.text = v;
    } else if (opt == "--html") {
      r.html = slurp(v);
    } else if (opt == "--inline") {
      // The last colon divides file from content ID, so the path may hold colons itself:
      // "a:b.png:logo" reads the file "a:b.png" under the ID "logo".
      size_t colon = v.rfind(':');
      if (colon == std::string::npos) throw kr::Error("--inline FILE:CONTENT_ID");
      std::string file = v.substr(0, colon);
      r.inline_images.push_back({v.substr(colon + 1), media_type(file), slurp(file)});
    } else if (opt == "--attach") {
      // The attachment's name is the part after the last slash, so "/tmp/a.pdf" is sent as "a.pdf"
      // and the local folder stays out of the message.
      std::string name = v.substr(v.find_last_of('/') == std::string::npos ? 0 : v.find_last_of('/') + 1);
      r.attachments.push_back({name, media_type(v), slurp(v)});
    } else if (opt == "--from-name") {
      r.from_name = v;
    } else if (opt == "--reply-to") {
      r.reply_to = v;
    } else if (opt == "--timeout") {
      // Fractions of a second are kept to the millisecond: "2.5" becomes 2500 ms. Text that
      // std::stod can't read throws, which ends the command with status 1.
      r.timeout = std::chrono::milliseconds(static_cast<int64_t>(std::stod(v) * 1000));
    } else {
      throw kr::Error("Unknown option " + opt);
    }
  }
  // Checked once all options are read, so --to may stand anywhere among them. A --cc address alone
  // is not enough.
  if (r.to.empty()) throw kr::Error("Give at least one --to address.");
  return r;
}

// Fields are copied by name, so a new field of MailSettings shows up only when it is added here.
// For the password, only the has_password flag is passed on.
json account_json(const mailer::MailSettings& s) {
  json j = json::object();
  j["host"] = s.host;
  j["port"] = s.port;
  j["security"] = s.security;
  j["username"] = s.username;
  j["from_name"] = s.from_name;
  j["from_addr"] = s.from_addr;
  j["bcc_me"] = s.bcc_me;
  j["has_password"] = s.has_password;
  j["env"] = s.env;
  return j;
}

json list(const std::vector<std::string>& v) { return json(v); }

int mail_cmd(const std::vector<std::string>& a) {
  // Reading a[0] without a size check relies on main, which calls a handler only after matching
  // argv[2] to one of its verbs.
  const std::string& verb = a[0];
  if (verb == "fill" && a.size() >= 2) {
    std::map<std::string, kr::Value, std::less<>> values;
    for (auto& [k, v] : pairs(a, 2)) values[k] = kr::Value(v);
    std::cout << mailer::fill(a[1], values) << "\n";
    return 0;
  }
  if (verb == "addresses" && a.size() == 2) {
    auto [good, bad] = mailer::addresses(a[1]);
    std::cout << kr::json::dumps(json{{"addresses", list(good)}, {"refused", list(bad)}}) << "\n";
    return 0;
  }
  if (verb == "is-address" && a.size() == 2) {
    std::cout << kr::json::dumps(
                     json{{"is_address", mailer::is_address(a[1])}, {"email_re", mailer::email_re_match(a[1])}})
              << "\n";
    return 0;
  }
  // The verbs above work on plain text and return before this line, so they need no database.
  // Everything below shares this connection, and each verb that changes stored data commits it
  // itself.
  auto conn = kr::upgrade::init_db();
  if (verb == "account" && a.size() == 1) {
    std::cout << kr::json::dumps(account_json(mailer::settings(*conn))) << "\n";
    return 0;
  }
  if (verb == "save" && a.size() >= 1) {
    // Tested before the form is read, so with an account set by the environment the command ends
    // with status 1 and never waits for a password on standard input.
    if (mailer::from_env()) {
      std::cout << "The account comes from the KR_SMTP_ settings; it can't be saved here.\n";
      return 1;
    }
    mailer::Form form;
    for (auto& [k, v] : pairs(a, 1)) form[k] = v;
    // "password=-" reads it from standard input, keeping it off the command line.
    if (form["password"] == "-") std::getline(std::cin, form["password"]);
    // A returned text is the reason the form was refused; the commit below is reached only without
    // one.
    if (auto problem = mailer::save_settings(*conn, form)) {
      std::cout << *problem << "\n";
      return 1;
    }
    conn->commit();
    return 0;
  }
  if (verb == "forget" && a.size() == 1) {
    mailer::forget(*conn);
    conn->commit();
    return 0;
  }
  if (verb == "wording" && a.size() == 1) {
    json j = json::object();
    for (const auto& [k, v] : mailer::templates(*conn)) j[k] = v;
    std::cout << kr::json::dumps(j, {.indent = 2, .ensure_ascii = false, .item_sep = ","}) << "\n";
    return 0;
  }
  // Both verbs share one path and differ only in the last argument of save_templates. The pairs
  // are optional, so a bare "reset-wording" passes an empty form.
  if ((verb == "save-wording" || verb == "reset-wording") && a.size() >= 1) {
    mailer::WordingForm form;
    for (auto& [k, v] : pairs(a, 1)) form[k] = v;
    mailer::save_templates(*conn, form, verb == "reset-wording");
    conn->commit();
    return 0;
  }
  // Builds its request with the same option reader as "send" and prints the composed message
  // instead of sending it, so the same options can be tried here first.
  if (verb == "message") {
    std::cout << mailer::compose(*conn, request(a));
    return 0;
  }
  if (verb == "send") {
    mailer::SendRequest r = request(a);
    // Read only for the host and port in the success line; mailer::send is given just the
    // connection and the request.
    mailer::MailSettings s = mailer::settings(*conn);
    try {
      // Addresses the server refused come back as a list, not as an exception. They get a line of
      // their own and the status stays 0, so a script has to read the output to notice them. An
      // EmailError gives status 1.
      auto refused = mailer::send(*conn, r);
      std::cout << "Sent through " << s.host << ":" << s.port << " to " << kr::text::join(r.to, ", ");
      if (!r.cc.empty()) std::cout << " (copy to " << kr::text::join(r.cc, ", ") << ")";
      std::cout << "\n";
      if (!refused.empty()) std::cout << "The server refused: " << kr::text::join(refused, ", ") << "\n";
      return 0;
    } catch (const mailer::EmailError& e) {
      std::cout << e.what() << "\n";
      return 1;
    }
  }
  if (verb == "log" && a.size() <= 2) {
    // Without a count the newest 15 rows are shown. "log 5" prints the five highest ids, newest
    // first, one JSON value a line.
    int n = a.size() == 2 ? std::stoi(a[1]) : 15;
    auto rows = conn->execute(
                        "SELECT id, sent_at, kind, order_id, customer_id, to_addr, subject, ok, error, sent_by "
                        "FROM email_log ORDER BY id DESC LIMIT ?",
                        {kr::Value(int64_t{n})})
                    .fetchall();
    for (const auto& row : rows) std::cout << kr::json::dumps(row.to_value()) << "\n";
    return 0;
  }
  // Reached when a known verb has the wrong number of arguments, such as "account x"; main answers
  // a 2 by printing the usage.
  return 2;
}

// A new verb needs its name in this list as well as a branch in mail_cmd, because main looks up
// argv[2] among the registered verbs.
KR_DEV_COMMAND("mail",
               "account\nsave host=H port=P security=S from_addr=A [username=U] [from_name=N] [bcc_me=1] "
               "[password=-]\nforget\nwording\nsave-wording KEY=TEXT...\nreset-wording\nfill TEXT [NAME=VALUE...]\n"
               "addresses TEXT\nis-address TEXT\nmessage --to BOX [--cc BOX] [--subject S] [--text T] [--html FILE] "
               "[--inline FILE:ID] [--attach FILE] [--from-name N] [--reply-to A]\nsend (the message options) "
               "[--timeout SECONDS]\nlog [N]",
               mail_cmd, "account", "save", "forget", "wording", "save-wording", "reset-wording", "fill", "addresses",
               "is-address", "message", "send", "log");

}  // namespace

}  // namespace mail_verbs
