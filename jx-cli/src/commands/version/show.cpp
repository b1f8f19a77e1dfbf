/*
 * The banner ignores `quiet`, which drops only the hint line; the stream is flushed before
 * returning.
 */
#include "commands/version/show.hpp"

#include <ostream>

#include "build_info.hpp"

namespace jx::commands::version {

void show(std::ostream& out, bool quiet) {
  out << "jx " << build_info::k_version_text << '\n';
  if (!quiet) {
    out << "Check for a new version with `jx version check`\n";
  }
  out.flush();
}

}  // namespace jx::commands::version
