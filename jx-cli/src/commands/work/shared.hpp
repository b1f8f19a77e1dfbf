// What the work and sprint commands share: the present instant.
#pragma once

#include <cstdint>

namespace jx::commands::work {

// The present instant in epoch milliseconds. The environment variable VEXIL_CLI_NOW, when it holds
// a decimal number of milliseconds, stands for the system clock, so that tests can fix the day.
std::int64_t now_ms();

}  // namespace jx::commands::work
