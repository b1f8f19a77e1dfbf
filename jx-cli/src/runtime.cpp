#include "runtime.hpp"

#include <atomic>

namespace jx::runtime {
namespace {

// Written before any reader exists, so relaxed ordering is enough.
std::atomic<bool> g_quiet{false};
std::atomic<bool> g_dry_run{false};

}  // namespace

void install(bool quiet, bool dry_run) {
  g_quiet.store(quiet, std::memory_order_relaxed);
  g_dry_run.store(dry_run, std::memory_order_relaxed);
}

bool is_quiet() { return g_quiet.load(std::memory_order_relaxed); }

bool is_dry_run() { return g_dry_run.load(std::memory_order_relaxed); }

}  // namespace jx::runtime
