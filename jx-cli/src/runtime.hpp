// The process-wide quiet and dry-run flags.
//
// install() writes both once, before any command runs; afterwards they are only read, from any
// thread. Commands that mutate or announce read them; the listing commands do not.
#pragma once

namespace jx::runtime {

// Stores the flags of -q/--quiet and --dry-run. Called once by the process entry.
void install(bool quiet, bool dry_run);

// The stored flags; false before install().
bool is_quiet();
bool is_dry_run();

}  // namespace jx::runtime
