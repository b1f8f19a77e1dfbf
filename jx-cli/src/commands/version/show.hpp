// `jx version show`: the version banner.
#pragma once

#include <iosfwd>

namespace jx::commands::version {

// Prints "jx <long version>" and, unless `quiet`, the hint to run `jx version check`.
void show(std::ostream& out, bool quiet);

}  // namespace jx::commands::version
