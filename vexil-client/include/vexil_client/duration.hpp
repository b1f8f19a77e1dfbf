// Work durations as text, counted in working days of six hours.
#pragma once

#include <cstdint>
#include <string>

namespace vexil_client::duration {

// "4d 3h 46m": days of six hours, hours below six, minutes; zero parts are left out, seconds and
// the sub-second part are dropped, and anything under a minute reads "0m". Pure; any thread.
std::string humanize_duration(std::uint64_t seconds, std::uint32_t nanoseconds = 0);

}  // namespace vexil_client::duration
