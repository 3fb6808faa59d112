// kestrum-dev docs: the invoice and statement PDFs as the downloads send them.
//
//   docs invoice DB ORDER_ID OUT.pdf                    the order's document
//   docs statement DB CUSTOMER_ID [--mode M] OUT.pdf    the customer's statement
//
// The logo comes from the branding folder of the database's own folder.
// Writes OUT.pdf and prints the download's file name; nothing is numbered.
// An error prints its text and exits 1.
#include <fstream>
#include <iostream>

#include "db/db.h"
#include "dev.h"
#include "files/files.h"
#include "fixtures.h"
#include "pages/documents.h"

namespace {

using kr::Value;
namespace fs = std::filesystem;

int run(const std::vector<std::string>& in) {
  std::vector<std::string> a;
  std::string mode = "open";
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == "--mode" && i + 1 < in.size()) {
      mode = in[++i] == "activity" ? "activity" : "open";
    } else {
      a.push_back(in[i]);
    }
  }
  if (a.size() != 4 || (a[0] != "invoice" && a[0] != "statement")) return 2;
  kr::files::UseRoots roots(kr::files::Roots::in_data_folder(fs::absolute(a[1]).parent_path()));
  auto conn = kr::db::connect(a[1]);
  kr::pages::DocFile doc;
  if (a[0] == "invoice") {
    auto order = conn->execute("SELECT * FROM v_order WHERE order_id = ?", {Value(a[2])}).fetchone();
    if (!order) throw kr::Error("no order " + a[2]);
    doc = kr::pages::_invoice_pdf(*conn, order->to_value());
  } else {
    auto cust = conn->execute("SELECT * FROM v_customer WHERE customer_id = ?", {Value(a[2])}).fetchone();
    if (!cust) throw kr::Error("no customer " + a[2]);
    doc = kr::pages::_statement_pdf(*conn, cust->to_value(), mode);
  }
  std::ofstream out(a[3], std::ios::binary);
  out << doc.bytes;
  if (!out.flush()) throw kr::Error("can't write " + a[3]);
  std::cout << doc.name << "\n";
  return 0;
}

int docs_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("docs", "invoice DB ORDER_ID OUT.pdf\nstatement DB CUSTOMER_ID [--mode M] OUT.pdf", docs_cmd, "invoice",
               "statement");

}  // namespace
