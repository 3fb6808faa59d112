// kestrum-dev pdf invoice / statement: any invoice or statement layout made
// from records written as JSON, to look at before the download pages exist.
//
//   invoice RECORDS.json: {"order": {...}, "lines": [...], "customer": {...}
//     or null, "payments": [...], "meta": {...}, "refunds": [...]}
//   statement CONTEXT.json: the statement context, pairs as 2-item arrays.
#include "docpdf/docpdf.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include "core/json.h"
#include "core/value.h"
#include "dev.h"
#include "pdfdoc/image.h"

namespace docpdf_verbs {

namespace {

namespace dp = kr::docpdf;

// Binary mode keeps image bytes unchanged, since the same helper reads both the JSON and the logo.
// A file that can't be opened throws, which docpdf_cmd turns into a message and exit status 1.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("can't read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Arguments are the verb, the JSON input, the output path, then options. Wrong arguments return 2
// before any file is touched; failures after that return 1.
int docpdf_cmd(const std::vector<std::string>& a) {
  if (a.size() < 3 || (a[0] != "invoice" && a[0] != "statement")) return 2;
  std::optional<std::string> logo_file, accent, ruo, today, terms;
  // Options are read as name and value pairs from index 3, so with six arguments a lone name at
  // index 5 has no partner and returns 2. A repeated option keeps its last value.
  for (size_t i = 3; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return 2;
    const std::string& v = a[i + 1];
    if (a[i] == "--logo")
      logo_file = v;
    else if (a[i] == "--accent")
      accent = v;
    else if (a[i] == "--ruo")
      ruo = v;
    else if (a[i] == "--today")
      today = v;
    else if (a[i] == "--terms" && a[0] == "invoice")
      terms = v;
    else
      return 2;
  }
  try {
    auto parsed = kr::json::parse(slurp(a[1]));
    if (!parsed || !parsed->is_object()) {
      std::cerr << a[1] << " does not hold a JSON object\n";
      return 1;
    }
    kr::Value in = kr::Value::from_json(*parsed);
    kr::pdfdoc::ImagePtr logo;
    if (logo_file) {
      // Only image data that can't be used drops the logo and carries on. A logo path that can't
      // be opened throws a different type, which passes this handler and ends the command.
      try {
        logo = kr::pdfdoc::load_image(slurp(*logo_file));
      } catch (const kr::pdfdoc::ImageError& e) {
        std::cerr << "logo left out: " << e.what() << "\n";
      }
    }
    std::string bytes;
    if (a[0] == "invoice") {
      dp::InvoiceOptions o{.logo = logo, .terms = terms, .today = today, .ruo = ruo, .refunds = in.get("refunds")};
      // Assigned only when given, so that the options' own default accent stays otherwise.
      if (accent) o.accent = *accent;
      bytes = dp::invoice(in.get("order"), in.get("lines"), in.get("customer"), in.get("payments"),
                          in.get("meta").is_map() ? in.get("meta") : kr::Value::map(), o);
    } else {
      // The statement takes its day from the context itself, so --today replaces any "today" in
      // the JSON; the invoice gets it through its options.
      if (today) in.as_map().set("today", *today);
      dp::StatementOptions o{.logo = logo, .ruo = ruo};
      if (accent) o.accent = *accent;
      bytes = dp::statement(in, o);
    }
    // Opened only once the PDF is complete, so a failed layout leaves an existing output file as
    // it was.
    std::ofstream out(a[2], std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushing brings out errors still held in the buffer, and a stream that never opened fails
    // here too.
    if (!out.flush()) {
      std::cerr << "can't write " << a[2] << "\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

KR_DEV_COMMAND("pdf",
               "invoice RECORDS.json OUT.pdf [--logo FILE] [--accent #RRGGBB] [--ruo TEXT] [--today YYYY-MM-DD] "
               "[--terms LABEL]\n"
               "statement CONTEXT.json OUT.pdf [--logo FILE] [--accent #RRGGBB] [--ruo TEXT] [--today YYYY-MM-DD]",
               docpdf_cmd, "invoice", "statement");

}  // namespace

}  // namespace docpdf_verbs
