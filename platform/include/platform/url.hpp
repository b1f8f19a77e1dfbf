// The host of an absolute URL, found the way the WHATWG URL Standard (and so a browser) finds it.
//
// Only what leads to the host is parsed: scheme, authority, host and port. For the special
// schemes (http, https, ws, wss, ftp, file) the host is percent-decoded, lower-cased, and
// internationalised labels are converted to their ASCII ("xn--") form by UTS 46 (non-transitional,
// after NFC normalisation; labels already in that form are checked); a host that ends in a number is
// read as an IPv4 address (127.1 and 0x7f.0.0.1 are 127.0.0.1). A bracketed host is an IPv6
// address, written back in its compressed form. Other schemes keep their host as written (an
// "opaque" host).
//
// Labels with non-ASCII letters or the "xn--" prefix also keep to the DNS rules on hyphens and
// length (as libcurl, which connects to them, does); plain ASCII labels are only lower-cased.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::url {

// The text is not a valid absolute URL. The message is a short description ("invalid port
// number", "relative URL without a base", ...).
class ParseError : public Error {
 public:
  using Error::Error;
};

enum class HostKind { domain, ipv4, ipv6, opaque };

struct Host {
  HostKind kind;
  std::string text;  // as the URL writes it: an IPv6 address in brackets
};

// The host of `url`, or nullopt when it has none or an empty one (mailto:x, file:///tmp/x).
// Throws ParseError when the text is not a valid absolute URL. Any thread may call it.
std::optional<Host> parse_host(std::string_view url);

// Whether a path and query (or any part of one) holds only characters that stand in a URL as they
// are, wherever they are (a subset of what the URL grammar allows there), and only well-formed
// percent escapes: such a text reaches a server byte for byte.
bool is_plain_path(std::string_view text) noexcept;

// `text` with the user info of every URL in it ("scheme://user:password@host") replaced by "***",
// for logs and messages: "http://***@host/". Text without such a URL comes back unchanged.
// Linear in the size of the text. Any thread may call it.
std::string redact_userinfo(std::string_view text);

}  // namespace platform::url
