// The PEM bundle of Debian's ca-certificates, assembled into the binary at build time so that
// TLS never depends on the certificate store of the machine the program runs on.
#include <string_view>

#include "platform/http_client.hpp"

extern "C" {
extern const char vexil_ca_bundle_begin[];
extern const char vexil_ca_bundle_end[];
}

__asm__(
    ".pushsection .rodata\n"
    ".global vexil_ca_bundle_begin\n"
    "vexil_ca_bundle_begin:\n"
    ".incbin \"" VEXIL_CA_BUNDLE_PATH "\"\n"
    ".global vexil_ca_bundle_end\n"
    "vexil_ca_bundle_end:\n"
    ".byte 0\n"
    ".popsection\n");

namespace platform::http {

std::string_view root_certificates() {
  return std::string_view(vexil_ca_bundle_begin, static_cast<std::size_t>(vexil_ca_bundle_end - vexil_ca_bundle_begin));
}

}  // namespace platform::http
