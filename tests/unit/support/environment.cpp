/*
 * Both scoped classes work by construction and destruction: FarTimeZone changes TZ through a
 * ScopedEnv and has the C library reread it each time.
 */
#include "environment.hpp"

#include <cstdlib>
#include <ctime>
#include <utility>

namespace test_support {

std::function<std::optional<std::string>(const std::string&)> environment_of(
    std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) {
      return std::nullopt;
    }
    return found->second;
  };
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
  if (const char* old = std::getenv(m_name.c_str())) {
    // Copied at once, since setenv() below may invalidate the pointer.
    m_old = old;
  }
  if (value) {
    ::setenv(m_name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (m_old) {
    ::setenv(m_name.c_str(), m_old->c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

FarTimeZone::FarTimeZone() {
  // POSIX counts offsets west of UTC, so minus means ahead.
  m_tz.emplace("TZ", "XYZ-5:45");
  ::tzset();
}

FarTimeZone::~FarTimeZone() {
  // Restored before tzset(), which reads TZ.
  m_tz.reset();
  ::tzset();
}

}  // namespace test_support
