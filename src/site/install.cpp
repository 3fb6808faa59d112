#include <memory>

#include "site/effects.h"
#include "site/gate.h"
#include "site/site.h"
#include "site/words.h"
#include "wording/wording.h"

namespace kr::site {

void install(web::App& app) {
  // The count word is read once per request, on the request's connection.
  app.around_request("count_word", [](web::Request& req) -> std::shared_ptr<void> {
    return std::make_shared<wording::RequestScope>([&req]() -> db::Connection& { return req.conn(); });
  });
  tmpl::Environment& env = app.templates();
  env.add_extension(count_words_extension());
  env.add_global("say", Value(Function([](Args& a) { return wording::say(a.get(0, "text")); })));
  env.add_filter("say", Function([](Args& a) { return wording::say(a.get(0, "text")); }));
  env.add_global("in_units", Value(Function([](Args&) { return Value(wording::in_units()); })));
  env.add_global("kit_label", Value(Function([](Args& a) { return Value(wording::kit_label(a.get(0, "size"))); })));

  app.big_uploads = {
      {"jotform_import", 1073741824ULL},
      {"backups_unlock", 8589934592ULL},
      {"backups_restore_file", 8589934592ULL},
  };

  app.before_request("_sign_in_gate", sign_in_gate);
  // Write generation, daily jobs, activity log, role locking, one-time codes.
  register_effects(app);
}

}  // namespace kr::site
