/*
 * Checks the active instance's stored token by asking YouTrack for the current user. A failed
 * request leaves by exception before anything is printed, so output of either kind means that the
 * request succeeded.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/auth/auth.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "vexil_client/api/users.hpp"
#include "vexil_client/models.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_config/config.hpp"

namespace jx::commands::auth::verify {

void run(const cli::AuthVerifyArgs& args, const Selection& selection, const Context& context) {
  const vexil_config::LoadedConfig active =
      vexil_config::Config::load_active(selection.config, selection.instance, context.environment);
  const vexil_client::client::Client client = active.config.client();
  // The context string is attached to a failure of the request; errors from loading the
  // configuration come from above and do not carry it.
  const vexil_client::models::User user = platform::with_context(
      "verify token against /api/users/me", [&] { return vexil_client::api::get_user_me(client); });

  std::ostream& out = context.out;
  // JSON is tested before quiet, so --json still prints its object in quiet mode.
  if (args.json) {
    platform::json::Json object = platform::json::Json::object();
    object["ok"] = true;
    object["instance"] = active.source.label();
    object["user"] = platform::json::to_value(user);
    out << platform::json::dump(object) << '\n';
  } else if (!context.quiet) {
    out << fmt::format("OK: authenticated as {} on {} ({}).\n", display_name(user.login, user.full_name),
                       active.config.url, active.source.label());
  }
  out.flush();
}

}  // namespace jx::commands::auth::verify
