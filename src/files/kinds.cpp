#include "files/kinds.h"

#include <algorithm>

namespace kr::files {

const std::vector<std::string> PHOTO_EXTS = {".jpg", ".jpeg", ".png", ".webp"};
const std::vector<std::string> PROOF_EXTS = {".jpg", ".jpeg", ".png", ".webp", ".gif", ".pdf"};

namespace {

const char* HEIC_PHOTO =
    "iPhone HEIC photos can't be shown in a browser. Add it from the phone's browser (it converts the photo), or set "
    "the iPhone's Camera \u2192 Formats to Most Compatible.";
const char* HEIC_PROOF =
    "iPhone HEIC photos can't be shown in a browser. Take a screenshot instead (screenshots are PNG), or set the "
    "iPhone's Camera \u2192 Formats to Most Compatible.";
const char* HEIC_DOCUMENT = "iPhone HEIC photos can't be shown in a browser. Save it as a PDF or a screenshot instead.";

// The kind test of a narrowing entry point: on the name as sent, before
// anything is read, so its own wording comes before store_upload's.
Record narrowed(std::string_view folder, const Upload& upload, const fs::path& root,
                const std::vector<std::string>& kinds, const char* heic_hint, const char* refusal) {
  const std::string kind = ext_of(upload.filename.value_or(""));
  if (kind == ".heic" || kind == ".heif") throw UploadError(heic_hint);
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) throw UploadError(refusal);
  return store_upload(folder, upload, root);
}

}  // namespace

Record save(std::string_view lot_id, const Upload& upload) {
  Record rec = store_upload(lot_id, upload, roots()->store);
  rec.lot_id = std::string(lot_id);
  return rec;
}

Record save_receipt(std::string_view folder, const Upload& upload) {
  return store_upload(folder, upload, roots()->receipt);
}

Record save_photo(std::string_view order_id, const Upload& upload) {
  return narrowed(order_id, upload, roots()->photo, PHOTO_EXTS, HEIC_PHOTO,
                  "Only photos can be added here (JPG, PNG or WebP).");
}

Record save_proof(std::string_view order_id, const Upload& upload) {
  return narrowed(order_id, upload, roots()->proof, PROOF_EXTS, HEIC_PROOF,
                  "Add a screenshot or photo (PNG, JPG, WebP, GIF) or a PDF.");
}

Record save_tax_cert(std::string_view customer_id, const Upload& upload) {
  return narrowed(customer_id, upload, roots()->tax_cert, PROOF_EXTS, HEIC_DOCUMENT,
                  "Add the certificate as a PDF, or a photo or scan of it (PNG, JPG, WebP, GIF).");
}

Record save_custom_coa(std::string_view customer_id, const Upload& upload) {
  return narrowed(customer_id, upload, roots()->custom_coa, PROOF_EXTS, HEIC_DOCUMENT,
                  "Add the custom COA as a PDF, or a photo or scan of it (PNG, JPG, WebP, GIF).");
}

Record save_ruo_copy(std::string_view customer_id, const Upload& upload) {
  return narrowed(customer_id, upload, roots()->ruo, PROOF_EXTS, HEIC_DOCUMENT,
                  "Add the signed copy as a PDF, or a photo or scan of it (PNG, JPG, WebP, GIF).");
}

}  // namespace kr::files
