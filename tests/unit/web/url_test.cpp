/*
 * Checks that parse_url turns text either into a normalised Url or into an exact error message.
 * Two parameterised tests do most of the work: one compares href() with the expected text, the
 * other compares the message, and the tables supply their rows. Many rows come in pairs, because
 * special schemes such as http follow other rules than unknown ones such as foo. The plain tests
 * at the end look at single components, where an absent part and an empty one are different
 * results.
 */
#include "web/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quernix::web {
namespace {

struct HrefCase {
  const char* input;
  const char* href;
};

// Carries one row as its parameter. Each INSTANTIATE below turns its rows into separate tests, so
// one failing row does not hide the others.
class UrlHref : public testing::TestWithParam<HrefCase> {};

TEST_P(UrlHref, SerialisesAsTheStandardSays) {
  const auto parsed = parse_url(GetParam().input);
  // ASSERT leaves the test here, so href() is not reached without a URL. The streamed error() is
  // evaluated only when the check fails.
  ASSERT_TRUE(parsed) << GetParam().input << " failed: " << parsed.error();
  EXPECT_EQ(parsed->href(), GetParam().href) << GetParam().input;
}

// A port is compared as a number with the default of its own scheme: "0080" is dropped for http,
// while 80 stays for https. gopher has no default here, so 70 stays. Control characters and blanks
// are trimmed at both ends, but tabs and line breaks vanish even inside the scheme or path.
INSTANTIATE_TEST_SUITE_P(
    SchemesAndPorts, UrlHref,
    testing::Values(HrefCase{"http://example.com", "http://example.com/"},
                    HrefCase{"HTTP://EXAMPLE.COM/A", "http://example.com/A"},
                    HrefCase{"http://example.com:80/", "http://example.com/"},
                    HrefCase{"http://example.com:0080/", "http://example.com/"},
                    HrefCase{"http://example.com:/x", "http://example.com/x"},
                    HrefCase{"https://example.com:443", "https://example.com/"},
                    HrefCase{"https://example.com:80/", "https://example.com:80/"},
                    HrefCase{"ws://h:80/", "ws://h/"}, HrefCase{"wss://h:443/", "wss://h/"},
                    HrefCase{"ftp://h:21/", "ftp://h/"},
                    HrefCase{"http://h:65535/", "http://h:65535/"},
                    HrefCase{"gopher://h:70/", "gopher://h:70/"},
                    HrefCase{"\x01 http://h/ \x1f", "http://h/"},
                    HrefCase{"ht\ttp://h/a\nb\r", "http://h/ab"}));

INSTANTIATE_TEST_SUITE_P(
    PathsAndSlashes, UrlHref,
    testing::Values(
        HrefCase{"http://h/a/./b/../c", "http://h/a/c"},
        HrefCase{"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
        HrefCase{"http://h/a/.%2E/b/%2e./c", "http://h/c"}, HrefCase{"http://h/a/..", "http://h/"},
        HrefCase{"http://h/a/.", "http://h/a/"}, HrefCase{"http://h/../../x", "http://h/x"},
        HrefCase{"http://h/a/...", "http://h/a/..."}, HrefCase{"http://h/a/..?q", "http://h/?q"},
        HrefCase{"http:\\\\h\\a\\b", "http://h/a/b"}, HrefCase{"http:h/x", "http://h/x"},
        HrefCase{"http:///h//x", "http://h//x"},
        HrefCase{"http://h/a b/ä/{`}", "http://h/a%20b/%C3%A4/%7B%60%7D"},
        HrefCase{"http://h/%zz%41", "http://h/%zz%41"},
        HrefCase{"foo://host/a/../b\\c", "foo://host/b\\c"}, HrefCase{"foo://HOST", "foo://HOST"},
        HrefCase{"foo://", "foo://"}, HrefCase{"foo:///x", "foo:///x"},
        HrefCase{"foo:/x", "foo:/x"}, HrefCase{"foo:/a/..//x", "foo:/.//x"},
        HrefCase{"foo:/.//not-a-host/", "foo:/.//not-a-host/"}));

// The apostrophe is escaped in the query of a special scheme only. A bare "?" or "#" is kept, as
// an empty part is not a missing one. The first "#" ends the query, and later "#" and "?" belong
// to the fragment.
INSTANTIATE_TEST_SUITE_P(
    QueryAndFragment, UrlHref,
    testing::Values(HrefCase{"http://h/?q=a b'c\"#f g`<", "http://h/?q=a%20b%27c%22#f%20g%60%3C"},
                    HrefCase{"foo://h/?a'b", "foo://h/?a'b"}, HrefCase{"http://h?", "http://h/?"},
                    HrefCase{"http://h#", "http://h/#"},
                    HrefCase{"http://h/?a#b#c?d", "http://h/?a#b#c?d"},
                    HrefCase{"http://h/?\xc3\xa4", "http://h/?%C3%A4"}));

// The last "@" ends the userinfo, so "a@b@c" has user "a%40b" and host "c". The first ":" in it
// starts the password, and later ones are escaped. An empty password loses its colon, and wholly
// empty userinfo loses its "@".
INSTANTIATE_TEST_SUITE_P(Userinfo, UrlHref,
                         testing::Values(HrefCase{"http://user:pa ss@h/", "http://user:pa%20ss@h/"},
                                         HrefCase{"http://a@b@c/", "http://a%40b@c/"},
                                         HrefCase{"http://a:b:c@h/", "http://a:b%3Ac@h/"},
                                         HrefCase{"http://:pw@h/", "http://:pw@h/"},
                                         HrefCase{"http://user:@h/", "http://user@h/"},
                                         HrefCase{"http://@h/", "http://h/"},
                                         HrefCase{"http://u;=[]@h/", "http://u%3B%3D%5B%5D@h/"}));

// IPv4 parts may be decimal, octal or hex, and the last one fills the bytes left over: in
// 192.168.257, 257 is 1 * 256 + 1, giving 192.168.1.1. IPv6 shortens the longest run of zeros, the
// first on a tie, and never a single zero: 1:0:0:2:0:0:3:0 becomes 1::2:0:0:3:0. Special hosts are
// percent-decoded, then mapped to lower-case ASCII or Punycode; a foo host is only escaped.
INSTANTIATE_TEST_SUITE_P(
    Hosts, UrlHref,
    testing::Values(HrefCase{"http://0x7f.1/", "http://127.0.0.1/"},
                    HrefCase{"http://2130706433/", "http://127.0.0.1/"},
                    HrefCase{"http://0177.0.0.1/", "http://127.0.0.1/"},
                    HrefCase{"http://127.1/", "http://127.0.0.1/"},
                    HrefCase{"http://192.168.257/", "http://192.168.1.1/"},
                    HrefCase{"http://1.2.3.4./", "http://1.2.3.4/"},
                    HrefCase{"http://0x/", "http://0.0.0.0/"},
                    HrefCase{"http://0xffffffff/", "http://255.255.255.255/"},
                    HrefCase{"http://1.2.3.foo/", "http://1.2.3.foo/"},
                    HrefCase{"http://ex%41mple.COM/", "http://example.com/"},
                    HrefCase{"http://-x_y.com/", "http://-x_y.com/"},
                    HrefCase{"http://[::1]/", "http://[::1]/"},
                    HrefCase{"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
                    HrefCase{"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
                    HrefCase{"http://[0:1:0:0:1:0:0:0]/", "http://[0:1:0:0:1::]/"},
                    HrefCase{"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
                    HrefCase{"http://[1:0:3:4:5:6:7:8]/", "http://[1:0:3:4:5:6:7:8]/"},
                    HrefCase{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
                    HrefCase{"http://[ABCD::]/", "http://[abcd::]/"},
                    HrefCase{"http://[::]/", "http://[::]/"},
                    HrefCase{"foo://[::1]:99/", "foo://[::1]:99/"},
                    HrefCase{"foo://h%20st\xc3\xa4/", "foo://h%20st%C3%A4/"},
                    HrefCase{"http://\xe2\x98\x83.net/", "http://xn--n3h.net/"},
                    HrefCase{"http://%E2%98%83.net/", "http://xn--n3h.net/"},
                    HrefCase{"http://B\xc3\xbc"
                             "cher.de/",
                             "http://xn--bcher-kva.de/"},
                    HrefCase{"http://fa\xc3\x9f.de/", "http://xn--fa-hia.de/"},
                    HrefCase{"http://\xef\xbd\x85\xef\xbd\x98.com/", "http://ex.com/"},
                    HrefCase{"http://XN--N3H.net/", "http://xn--n3h.net/"}));

// The host localhost becomes empty, and an empty host is allowed. A drive letter is taken as path
// even in host position, "C|" becomes "C:", and ".." does not remove it, so "/C:/../.." stays at
// "/C:/".
INSTANTIATE_TEST_SUITE_P(FileUrls, UrlHref,
                         testing::Values(HrefCase{"file:///etc/passwd", "file:///etc/passwd"},
                                         HrefCase{"file://localhost/x", "file:///x"},
                                         HrefCase{"file://HOST/x", "file://host/x"},
                                         HrefCase{"file:c:\\foo\\bar", "file:///c:/foo/bar"},
                                         HrefCase{"file:///C|/x", "file:///C:/x"},
                                         HrefCase{"file://C:/x", "file:///C:/x"},
                                         HrefCase{"file:///C:/../..", "file:///C:/"},
                                         HrefCase{"file:/x/../../y", "file:///y"},
                                         HrefCase{"file:", "file:///"},
                                         HrefCase{"file:?q", "file:///?q"},
                                         HrefCase{"file://h?q", "file://h/?q"}));

// Without a slash after an unknown scheme the path is opaque: blanks and backslashes stay, while
// control and non-ASCII bytes are escaped. The query and fragment still escape blanks.
INSTANTIATE_TEST_SUITE_P(OpaquePaths, UrlHref,
                         testing::Values(HrefCase{"mailto:x@y", "mailto:x@y"},
                                         HrefCase{"data:text/plain,a b", "data:text/plain,a b"},
                                         HrefCase{"mailto:\xc3\xa4\x7f", "mailto:%C3%A4%7F"},
                                         HrefCase{"sc:x?y z#z w", "sc:x?y%20z#z%20w"},
                                         HrefCase{"foo:", "foo:"},
                                         HrefCase{"foo:\\\\bar", "foo:\\\\bar"}));

struct ErrorCase {
  const char* input;
  const char* error;
};

// A fixture of its own, because TestWithParam ties a suite to one parameter type.
class UrlFailure : public testing::TestWithParam<ErrorCase> {};

TEST_P(UrlFailure, GivesTheMessage) {
  const auto parsed = parse_url(GetParam().input);
  ASSERT_FALSE(parsed) << GetParam().input << " parsed as " << parsed->href();
  EXPECT_EQ(parsed.error(), GetParam().error) << GetParam().input;
}

// A last label that looks numeric commits the host to IPv4, so "foo.09" fails instead of being a
// domain. Only the last part may exceed 255, hence "256.1" fails, and 4294967296 is 2^32, one too
// many. A dotted tail in IPv6 fills two of the eight pieces, so seven pieces before it make nine.
// "%C2%AD" is a soft hyphen, which maps to nothing and leaves an empty host. A file URL takes no
// port, so its ":" is a bad host character.
INSTANTIATE_TEST_SUITE_P(
    All, UrlFailure,
    testing::Values(ErrorCase{"example", "relative URL without a base"},
                    ErrorCase{"", "relative URL without a base"},
                    ErrorCase{"/x", "relative URL without a base"},
                    ErrorCase{"//h/x", "relative URL without a base"},
                    ErrorCase{"1http://h/", "relative URL without a base"},
                    ErrorCase{"ht tp://h/", "relative URL without a base"},
                    ErrorCase{"http://", "empty host"}, ErrorCase{"http:///", "empty host"},
                    ErrorCase{"https:?x", "empty host"}, ErrorCase{"http://@/", "empty host"},
                    ErrorCase{"http://user@", "empty host"}, ErrorCase{"http://:80/", "empty host"},
                    ErrorCase{"foo://:80/", "empty host"}, ErrorCase{"foo://u@/", "empty host"},
                    ErrorCase{"http://%C2%AD/", "empty host"},
                    ErrorCase{"http://h:65536/", "invalid port number"},
                    ErrorCase{"http://h:8a/", "invalid port number"},
                    ErrorCase{"http://h:-1/", "invalid port number"},
                    ErrorCase{"foo://h:99999999999999999999/", "invalid port number"},
                    ErrorCase{"http://[::1]:x/", "invalid port number"},
                    ErrorCase{"http://1.2.3.256/", "invalid IPv4 address"},
                    ErrorCase{"http://1.2.3.4.5/", "invalid IPv4 address"},
                    ErrorCase{"http://4294967296/", "invalid IPv4 address"},
                    ErrorCase{"http://256.1/", "invalid IPv4 address"},
                    ErrorCase{"http://foo.0x/", "invalid IPv4 address"},
                    ErrorCase{"http://foo.09/", "invalid IPv4 address"},
                    ErrorCase{"http://0x100000000/", "invalid IPv4 address"},
                    ErrorCase{"http://[::1/", "invalid IPv6 address"},
                    ErrorCase{"http://[]/", "invalid IPv6 address"},
                    ErrorCase{"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
                    ErrorCase{"http://[1:2:3:4:5:6:7]/", "invalid IPv6 address"},
                    ErrorCase{"http://[1::2::3]/", "invalid IPv6 address"},
                    ErrorCase{"http://[:1]/", "invalid IPv6 address"},
                    ErrorCase{"http://[1:]/", "invalid IPv6 address"},
                    ErrorCase{"http://[12345::]/", "invalid IPv6 address"},
                    ErrorCase{"http://[g::]/", "invalid IPv6 address"},
                    ErrorCase{"http://[::1.2.3]/", "invalid IPv6 address"},
                    ErrorCase{"http://[::1.2.3.256]/", "invalid IPv6 address"},
                    ErrorCase{"http://[::01.2.3.4]/", "invalid IPv6 address"},
                    ErrorCase{"http://[1:2:3:4:5:6:7:1.2.3.4]/", "invalid IPv6 address"},
                    ErrorCase{"http://a b/", "invalid domain character"},
                    ErrorCase{"http://a%20b/", "invalid domain character"},
                    ErrorCase{"http://a<b/", "invalid domain character"},
                    ErrorCase{"http://exa%mple/", "invalid domain character"},
                    ErrorCase{"http://a%00b/", "invalid domain character"},
                    ErrorCase{"file://h:80/", "invalid domain character"},
                    ErrorCase{"foo://bar\\baz/", "invalid domain character"},
                    ErrorCase{"foo://a^b/", "invalid domain character"},
                    ErrorCase{"http://xn--a.com/", "invalid international domain name"},
                    ErrorCase{"http://a\xe2\x80\x8c"
                              "b.com/",
                              "invalid international domain name"},
                    ErrorCase{"http://%FF.com/", "invalid international domain name"},
                    ErrorCase{"http://\xff.com/", "invalid international domain name"}));

TEST(UrlComponents, HoldTheSerialisedParts) {
  const auto parsed = parse_url("HTTPS://u%41:p@[::1]:8443/a/../b?q=1#frag");
  ASSERT_TRUE(parsed);
  const Url& url = *parsed;
  EXPECT_EQ(url.scheme, "https");
  // Escapes already in the userinfo are kept: "%41" does not become "A".
  EXPECT_EQ(url.username, "u%41");
  EXPECT_EQ(url.password, "p");
  // The brackets are part of the stored host.
  EXPECT_EQ(url.host, "[::1]");
  EXPECT_EQ(url.port, 8443);
  EXPECT_EQ(url.path, "/b");
  EXPECT_FALSE(url.opaque_path);
  // Stored without the leading "?", as the fragment is without its "#".
  EXPECT_EQ(url.query, "q=1");
  EXPECT_EQ(url.fragment, "frag");
}

TEST(UrlComponents, DefaultPortAndMissingPartsAreAbsent) {
  const Url url = *parse_url("http://h:80");
  // A default port is stored as absent, so callers need special_default_port to get 80 back.
  EXPECT_EQ(url.port, std::nullopt);
  EXPECT_EQ(url.path, "/");
  EXPECT_EQ(url.query, std::nullopt);
  EXPECT_EQ(url.fragment, std::nullopt);
}

TEST(UrlComponents, OpaqueAndNoHostUrls) {
  const Url mailto = *parse_url("mailto:someone@example.com");
  EXPECT_TRUE(mailto.opaque_path);
  EXPECT_EQ(mailto.host, std::nullopt);
  // No "//" follows the scheme, so the "@" does not split off a user or host.
  EXPECT_EQ(mailto.path, "someone@example.com");

  const Url no_host = *parse_url("foo:/a/b");
  EXPECT_FALSE(no_host.opaque_path);
  EXPECT_EQ(no_host.host, std::nullopt);

  const Url file = *parse_url("file:///x");
  // Present but empty, unlike the missing host of "foo:/a/b".
  EXPECT_EQ(file.host, "");
}

TEST(SpecialDefaultPort, KnowsTheSpecialSchemes) {
  EXPECT_EQ(special_default_port("http"), 80);
  EXPECT_EQ(special_default_port("https"), 443);
  EXPECT_EQ(special_default_port("ws"), 80);
  EXPECT_EQ(special_default_port("wss"), 443);
  EXPECT_EQ(special_default_port("ftp"), 21);
  // file is special yet has no default port, so nullopt here does not mean that a scheme is not
  // special.
  EXPECT_EQ(special_default_port("file"), std::nullopt);
  EXPECT_EQ(special_default_port("gopher"), std::nullopt);
  EXPECT_TRUE(is_special_scheme("file"));
  EXPECT_FALSE(is_special_scheme("gopher"));
}

}  // namespace
}  // namespace quernix::web
