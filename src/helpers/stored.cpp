#include "helpers/stored.h"

#include "files/access.h"

namespace kr::helpers {

namespace {

const char* table_of(Stored kind) {
  switch (kind) {
    case Stored::receipt:
      return "receipts";
    case Stored::payment_proof:
      return "payment_proofs";
    case Stored::custom_coa:
      return "custom_coa_files";
    case Stored::tax_certificate:
      return "tax_certificates";
    case Stored::ruo_copy:
      return "ruo_files";
    case Stored::packing_photo:
      return "order_photos";
    case Stored::coa_document:
      return "coa_files";
  }
  return "receipts";
}

}  // namespace

std::optional<Stored> stored_in(const std::filesystem::path& root) {
  // The custom COAs and the proofs lie inside the receipts store, but each
  // is a root of its own: a file is matched against one table only.
  const auto r = files::roots();
  if (root == r->receipt) return Stored::receipt;
  if (root == r->proof) return Stored::payment_proof;
  if (root == r->custom_coa) return Stored::custom_coa;
  if (root == r->tax_cert) return Stored::tax_certificate;
  if (root == r->ruo) return Stored::ruo_copy;
  if (root == r->photo) return Stored::packing_photo;
  return std::nullopt;
}

bool is_named(db::Connection& conn, Stored kind, const Value& stored_name) {
  return conn.execute(std::string("SELECT 1 FROM ") + table_of(kind) + " WHERE stored_name = ? LIMIT 1", {stored_name})
      .fetchone()
      .has_value();
}

bool drop_if_unnamed(db::Connection& conn, Stored kind, const Value& stored_name, const std::filesystem::path& root) {
  if (!stored_name.truthy()) return true;
  if (is_named(conn, kind, stored_name)) return true;
  if (files::delete_file(stored_name.str(), root)) return true;
  // delete_file says no for a file already gone or a refused name too: only
  // a file still in place counts as a failed removal.
  std::error_code ec;
  std::filesystem::path path;
  try {
    path = files::path_of(stored_name.str(), root);
  } catch (const files::UploadError&) {
    return true;
  }
  return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace kr::helpers
