#include "platform/url.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::url::HostKind;

const char* kind_name(HostKind kind) {
  switch (kind) {
    case HostKind::domain:
      return "domain";
    case HostKind::ipv4:
      return "ipv4";
    case HostKind::ipv6:
      return "ipv6";
    case HostKind::opaque:
      return "opaque";
  }
  return "?";
}

// "kind text", "none" for no host, or "error: <message>".
std::string describe(std::string_view url) {
  try {
    const std::optional<platform::url::Host> host = platform::url::parse_host(url);
    if (!host) {
      return "none";
    }
    return std::string(kind_name(host->kind)) + " " + host->text;
  } catch (const platform::url::ParseError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(UrlParseHost, FindsTheHostAsBrowsersDo) {
  const struct {
    const char* url;
    const char* expected;
  } cases[] = {
      {"https://Work.Example.COM/youtrack/", "domain work.example.com"},
      {"https://localhost:8080", "domain localhost"},
      {"https://user:secret@yt.example.com:443/x@y", "domain yt.example.com"},
      {"  https://a.example\t.com  ", "domain a.example.com"},
      {"HTTP:example.com", "domain example.com"},
      {"http:\\\\example.com\\path", "domain example.com"},
      {"https://b%C3%BCcher.example", "domain xn--bcher-kva.example"},
      {"https://my_team.example.com", "domain my_team.example.com"},
      {"https://example.com.", "domain example.com."},
      {"wss://a.b:", "domain a.b"},
      // IDNA
      {"https://bücher.example", "domain xn--bcher-kva.example"},
      {"https://BÜCHER.example", "domain xn--bcher-kva.example"},
      {"https://münchen.de", "domain xn--mnchen-3ya.de"},
      {"https://faß.de", "domain xn--fa-hia.de"},
      {"http://例え.テスト/", "domain xn--r8jz45g.xn--zckzah"},
      {"https://ｅｘａｍｐｌｅ．ＣＯＭ", "domain example.com"},
      {"https://a\xE3\x80\x82" "b.c", "domain a.b.c"},
      // decomposed and precomposed spellings are one name (NFC)
      {"https://bu\xCC\x88" "cher.example", "domain xn--bcher-kva.example"},
      {"https://BU\xCC\x88" "CHER.example", "domain xn--bcher-kva.example"},
      // compatibility mapping and ignored code points
      {"https://\xE2\x84\xA1.example", "domain tel.example"},
      {"https://a\xC2\xAD" "b.example", "domain ab.example"},
      {"https://a\xEF\xBD\xA1" "b\xEF\xBC\x8E" "c", "domain a.b.c"},
      // labels already in ASCII form are checked, not just copied
      {"https://XN--BCHER-KVA.example", "domain xn--bcher-kva.example"},
      {"https://www.xn--mnchen-3ya.de.", "domain www.xn--mnchen-3ya.de."},
      {"https://xn--zz.example", "error: invalid international domain name"},
      {"https://xn--.example", "error: invalid international domain name"},
      {"https://xn--abc.example", "error: invalid international domain name"},
      // a zero-width joiner is allowed only where a script needs it
      {"https://a\xE2\x80\x8D" "b.example", "error: invalid international domain name"},
      // plain ASCII labels keep hyphens and length as written
      {"https://ab--c.example", "domain ab--c.example"},
      {"https://-a-.example", "domain -a-.example"},
      {"https://a..b", "domain a..b"},
      // IP addresses
      {"https://127.0.0.1:8443", "ipv4 127.0.0.1"},
      {"http://127.1", "ipv4 127.0.0.1"},
      {"http://0x7f.0.0.1", "ipv4 127.0.0.1"},
      {"http://0177.0.0.1.", "ipv4 127.0.0.1"},
      {"http://2130706433", "ipv4 127.0.0.1"},
      {"http://0x10", "ipv4 0.0.0.16"},
      {"http://example.0x10", "error: invalid IPv4 address"},
      {"https://[::1]:8080/", "ipv6 [::1]"},
      {"http://[2001:DB8:0:0:1:0:0:1]", "ipv6 [2001:db8::1:0:0:1]"},
      {"http://[1:0:0:2:0:0:0:3]", "ipv6 [1:0:0:2::3]"},
      {"http://[::ffff:1.2.3.4]", "ipv6 [::ffff:102:304]"},
      {"http://[0:0:0:0:0:0:0:0]", "ipv6 [::]"},
      {"http://[1::]", "ipv6 [1::]"},
      {"http://[1:2:3:4:5:6:1.2.3.4]", "ipv6 [1:2:3:4:5:6:102:304]"},
      {"http://[0:0:1:0:0:1:0:0]", "ipv6 [::1:0:0:1:0:0]"},
      {"http://[1:0:1:0:1:0:1:0]", "ipv6 [1:0:1:0:1:0:1:0]"},
      // no host
      {"file:///tmp/x", "none"},
      {"file://localhost/etc", "none"},
      {"file://C:/x", "none"},
      {"mailto:someone@example.com", "none"},
      {"localhost:8080", "none"},
      {"foo:///x", "none"},
      {"file://Server.Example/share", "domain server.example"},
      // other schemes keep the host as written
      {"foo://Bar.Baz/x", "opaque Bar.Baz"},
      {"foo://[::1]/", "ipv6 [::1]"},
      {"foo://1.2.3.4/", "opaque 1.2.3.4"},
      // failures
      {"example.com", "error: relative URL without a base"},
      {"1http://a.b", "error: relative URL without a base"},
      {"", "error: relative URL without a base"},
      {"https://", "error: empty host"},
      {"https:///x", "domain x"},
      {"https://?q", "error: empty host"},
      {"https://user@/x", "error: empty host"},
      {"https://:80", "error: empty host"},
      {"https://a.b:99999", "error: invalid port number"},
      {"https://a.b:8x", "error: invalid port number"},
      {"http://1.2.3.256", "error: invalid IPv4 address"},
      {"http://256.1.1.1", "error: invalid IPv4 address"},
      {"http://1.2.3.4.5", "error: invalid IPv4 address"},
      {"http://09.1", "error: invalid IPv4 address"},
      {"http://[::1", "error: invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]", "error: invalid IPv6 address"},
      {"http://[1::2::3]", "error: invalid IPv6 address"},
      {"http://[::1.2.3]", "error: invalid IPv6 address"},
      {"http://[::1.2.3.04]", "error: invalid IPv6 address"},
      {"http://[12345::]", "error: invalid IPv6 address"},
      {"http://[1:2]", "error: invalid IPv6 address"},
      {"http://[]", "error: invalid IPv6 address"},
      {"http://a b.com", "error: invalid domain character"},
      {"http://a%20b.com", "error: invalid domain character"},
      {"http://a<b.com", "error: invalid domain character"},
      {"http://b\xFF" "cher.example", "error: invalid international domain name"},
      {"http://b%C3%BC%00cher.example", "error: invalid domain character"},
      {"http://b\xC3\xBC" "c<her.example", "error: invalid domain character"},
      {"foo://a b/", "error: invalid domain character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.url), c.expected) << c.url;
  }
}

TEST(UrlPlainPath, AcceptsOnlyWhatReachesAServerAsWritten) {
  for (const std::string_view text : {"", "/", "/api/x%2Fy?fields=id,name(a,b)&$top=1", "/a:b@c;d=e!*'~", "%aF"}) {
    EXPECT_TRUE(platform::url::is_plain_path(text)) << text;
  }
  for (const std::string_view text :
       {"/a b", "/a#b", "/a\"b", "/a\\b", "/a%", "/a%2", "/a%zz", "/\xC3\xA9", "/a\nb", "/{x}"}) {
    EXPECT_FALSE(platform::url::is_plain_path(text)) << text;
  }
}

TEST(UrlRedactUserinfo, MasksEveryUserinfoAndNothingElse) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"http://user:pw@host/", "http://***@host/"},
      {"https://tok@yt.example.com", "https://***@yt.example.com"},
      {"YOUTRACK_BASE_URL=http://u:p@a.b:8080/x?y=z@w", "YOUTRACK_BASE_URL=http://***@a.b:8080/x?y=z@w"},
      {"from http://a:b@h/ to https://c:d@i/", "from http://***@h/ to https://***@i/"},
      {"user:p@ss@host", "user:p@ss@host"},  // no scheme: not a URL
      {"http://host/path@x", "http://host/path@x"},
      {"mail me@example.com", "mail me@example.com"},
      {"http://", "http://"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::url::redact_userinfo(c.text), c.expected) << c.text;
  }
}

}  // namespace
