/*
 * Looks up one user by login and prints the record as JSON or as labelled lines.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/user/user.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "vexil_client/api/users.hpp"
#include "vexil_client/models_codec.hpp"

namespace jx::commands::user {

void show(const cli::UserShowArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  // The login is part of the error context, so a failed lookup says which user was asked for.
  const vexil_client::models::User user = platform::with_context(
      fmt::format("get user {}", args.login), [&] { return vexil_client::api::get_user(client, args.login); });
  if (args.json) {
    out << platform::json::to_text(user) << '\n';
  } else {
    // Each label is padded to 11 characters, so the values start in one column; a longer label
    // would mean padding all of them again.
    out << fmt::format("login:     {}\nfull name: {}\nemail:     {}\nbanned:    {}\nid:        {}\n", user.login,
                       user.full_name, user.email, user.banned, user.id);
  }
  out.flush();
}

}  // namespace jx::commands::user
