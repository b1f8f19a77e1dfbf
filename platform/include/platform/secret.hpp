// A text whose memory is wiped when it is replaced or dropped.
//
// Tokens, keys and client secrets are held in this type from the moment they are read until they
// are sent or saved. It has no stream or fmt formatter, so a secret cannot reach a log line or a
// message by accident: reveal() is called only where the value really leaves the process.
// Any thread may use its own instance; one instance is not synchronised.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace platform {

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string value);
  SecretString(const SecretString& other) : m_value(other.m_value) {}
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(const SecretString& other);
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString();

  // Wipes the old value, then holds `value`.
  void assign(std::string value);

  std::string_view reveal() const noexcept { return m_value; }
  bool empty() const noexcept { return m_value.empty(); }

  // Never streamed: the value must be revealed on purpose, where it leaves the process.
  friend std::ostream& operator<<(std::ostream&, const SecretString&) = delete;

 private:
  void wipe() noexcept;

  std::string m_value;
};

// Zeroes the whole buffer, spare capacity included, then clears it, so no copy of a secret
// lingers in a string that held one.
void wipe_string(std::string& value) noexcept;

}  // namespace platform
