// What every page of this product shares, installed on the framework's App:
// the sign-in gate, the request side effects, the upload limits of the
// import and restore pages, and the count word in page text.
#pragma once

#include "web/app.h"

namespace kr::site {

// Installs, in this order: the count word's request scope, template
// extension and globals; the big-upload limits; the refusal explanation
// (refusal_message), the home and upload endpoints and the failure page's
// hint; the before-request hook
// `_sign_in_gate` (after the framework's own); then the request side
// effects (register_effects). Call once, right after making the App.
void install(web::App& app);

}  // namespace kr::site
