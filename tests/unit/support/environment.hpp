// Environment variables in tests: a lookup function over a map, and scoped changes to the
// process's own variables.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace test_support {

// A variable lookup that answers from `variables` (nullopt for a name not there), for code that
// takes its environment as a function.
std::function<std::optional<std::string>(const std::string&)> environment_of(
    std::map<std::string, std::string> variables);

// Sets the process's variable `name` to `value`, or removes it when `value` is nullopt; the
// variable is restored to what it was when the object goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// Puts the process in a time zone far from UTC (5:45 ahead) while it lives, so that a time shown
// in local time is told apart from UTC.
class FarTimeZone {
 public:
  FarTimeZone();
  ~FarTimeZone();
  FarTimeZone(const FarTimeZone&) = delete;
  FarTimeZone& operator=(const FarTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> m_tz;
};

}  // namespace test_support
