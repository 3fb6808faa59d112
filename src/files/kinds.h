// Filing by kind: each kind of document has its own entry point, which picks
// the store and the folder and may narrow the kinds of file it takes before
// handing the upload to store_upload, whose checks all still apply.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"

namespace kr::files {

// The kinds a packing photo may be.
extern const std::vector<std::string> PHOTO_EXTS;
// The kinds a payment proof, tax-exempt certificate, custom COA or signed
// agreement may be.
extern const std::vector<std::string> PROOF_EXTS;

// A COA on a lot, in the lot's folder of the COA store; the record also
// carries the lot id as typed (the folder holds only its slug).
Record save(std::string_view lot_id, const Upload& upload);
// A receipt or purchase invoice, in the receipts store (`folder`: a month).
Record save_receipt(std::string_view folder, const Upload& upload);

// The narrowing entry points. Each tests the kind of the name as sent (only
// what follows its last "/", nothing stripped) before anything is read: an
// iPhone HEIC photo gets a hint of its own, any other kind outside the list
// the entry point's own refusal.
Record save_photo(std::string_view order_id, const Upload& upload);          // PHOTO_EXTS
Record save_proof(std::string_view order_id, const Upload& upload);          // PROOF_EXTS
Record save_tax_cert(std::string_view customer_id, const Upload& upload);    // PROOF_EXTS
Record save_custom_coa(std::string_view customer_id, const Upload& upload);  // PROOF_EXTS
Record save_ruo_copy(std::string_view customer_id, const Upload& upload);    // PROOF_EXTS

}  // namespace kr::files
