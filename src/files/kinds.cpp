/*
 * Sends each sort of document to its own root through store_upload. save and save_receipt take
 * every accepted kind; the other five go through narrowed, which first tests the extension against
 * a shorter list and refuses in the words of that entry point. What differs between those five is
 * held in one constant Narrowing each, so the steps exist once.
 */
#include "files/kinds.h"

#include <algorithm>

namespace kr::files {

// Lower case with the dot, to match ext_of. An entry must be in ALLOWED too, or store_upload
// refuses it after all.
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

// What a narrowing entry point takes, and how it words a refusal.
struct Narrowing {
  // A pointer to member, so the folder is looked up in the roots in force at each call and follows
  // a change of them.
  fs::path Roots::*root;
  const std::vector<std::string>& kinds;
  const char* heic_hint;
  const char* refusal;
};

const Narrowing PHOTO{&Roots::photo, PHOTO_EXTS, HEIC_PHOTO, "Only photos can be added here (JPG, PNG or WebP)."};
const Narrowing PROOF{&Roots::proof, PROOF_EXTS, HEIC_PROOF,
                      "Add a screenshot or photo (PNG, JPG, WebP, GIF) or a PDF."};
const Narrowing TAX_CERT{&Roots::tax_cert, PROOF_EXTS, HEIC_DOCUMENT,
                         "Add the certificate as a PDF, or a photo or scan of it (PNG, JPG, WebP, GIF)."};
const Narrowing CUSTOM_COA{&Roots::custom_coa, PROOF_EXTS, HEIC_DOCUMENT,
                           "Add the custom COA as a PDF, or a photo or scan of it (PNG, JPG, WebP, GIF)."};
const Narrowing RUO{&Roots::ruo, PROOF_EXTS, HEIC_DOCUMENT,
                    "Add the signed copy as a PDF, or a photo or scan of it (PNG, JPG, WebP, GIF)."};

// The kind test runs on the name as sent, before anything is read, so the
// entry point's own wording comes before store_upload's.
Record narrowed(std::string_view folder, const Upload& upload, const Narrowing& n) {
  // A missing name gives an empty kind and so n.refusal. "a.jpg " with a trailing blank is refused
  // as well, although plain_name would have stripped it.
  const std::string kind = ext_of(upload.filename.value_or(""));
  // Tested first, because neither list holds these two and the plain refusal would hide the hint.
  if (kind == ".heic" || kind == ".heif") throw UploadError(n.heic_hint);
  if (std::find(n.kinds.begin(), n.kinds.end(), kind) == n.kinds.end()) throw UploadError(n.refusal);
  return store_upload(folder, upload, (*roots()).*n.root);
}

}  // namespace

Record save(std::string_view lot_id, const Upload& upload) {
  Record rec = store_upload(lot_id, upload, roots()->store);
  // Lot "L 7/a" lies in folder "L-7-a"; the record keeps "L 7/a".
  rec.lot_id = std::string(lot_id);
  return rec;
}

Record save_receipt(std::string_view folder, const Upload& upload) {
  return store_upload(folder, upload, roots()->receipt);
}

Record save_photo(std::string_view order_id, const Upload& upload) { return narrowed(order_id, upload, PHOTO); }
Record save_proof(std::string_view order_id, const Upload& upload) { return narrowed(order_id, upload, PROOF); }
Record save_tax_cert(std::string_view customer_id, const Upload& upload) {
  return narrowed(customer_id, upload, TAX_CERT);
}
Record save_custom_coa(std::string_view customer_id, const Upload& upload) {
  return narrowed(customer_id, upload, CUSTOM_COA);
}
Record save_ruo_copy(std::string_view customer_id, const Upload& upload) { return narrowed(customer_id, upload, RUO); }

}  // namespace kr::files
