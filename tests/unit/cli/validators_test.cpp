#include "cli/validators.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "temp_tree.hpp"

namespace quernix::cli {
namespace {

using testing_support::TempTree;

// A validator's value, or nullopt when it refused.
template <typename T>
std::optional<T> value_of(const Checked<T>& checked) {
  if (!checked) return std::nullopt;
  return *checked;
}

// A validator's refusal, or "" when it accepted.
template <typename T>
std::string refusal_of(const Checked<T>& checked) {
  return checked ? std::string() : checked.error();
}

// A test's refusal, or nullopt when it accepted.
std::optional<std::string> refusal_of(const Tested& tested) {
  if (tested) return std::nullopt;
  return tested.error();
}

struct NumberCase {
  const char* text;
  std::optional<std::uint64_t> value;
  const char* refusal;
};

constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kDigit = "invalid digit found in string";
constexpr const char* kLarge = "number too large to fit in target type";

TEST(CheckPort, AcceptsZeroTo65535WithOptionalPlus) {
  const NumberCase cases[] = {
      {"8000", 8000, ""},     {"0", 0, ""},           {"65535", 65535, ""}, {"+4", 4, ""},
      {"0080", 80, ""},       {"65536", {}, kLarge},  {"", {}, kEmpty},     {"+", {}, kDigit},
      {"-1", {}, kDigit},     {"80a", {}, kDigit},    {" 80", {}, kDigit},  {"++1", {}, kDigit},
      {"99999x", {}, kLarge}, {"x99999", {}, kDigit},
  };
  for (const NumberCase& c : cases) {
    const Checked<std::uint16_t> port = check_port(c.text);
    EXPECT_EQ(value_of(port), c.value) << c.text;
    EXPECT_EQ(refusal_of(port), c.refusal) << c.text;
  }
}

TEST(CheckThreads, AcceptsOneTo255) {
  const NumberCase cases[] = {
      {"3", 3, ""},
      {"255", 255, ""},
      {"+4", 4, ""},
      {"256", {}, kLarge},
      {"0", {}, "Not positive number"},
      {"+0", {}, "Not positive number"},
      {"", {}, kEmpty},
      {"three", {}, kDigit},
  };
  for (const NumberCase& c : cases) {
    const Checked<std::uint8_t> threads = check_threads(c.text);
    EXPECT_EQ(value_of(threads), c.value) << c.text;
    EXPECT_EQ(refusal_of(threads), c.refusal) << c.text;
  }
}

TEST(CheckUploadSizeLimit, CoversTheWholeUnsigned64BitRange) {
  const NumberCase cases[] = {
      {"0", 0, ""},
      {"18446744073709551615", UINT64_MAX, ""},
      {"18446744073709551616", {}, kLarge},
      {"99999999999999999999", {}, kLarge},
      {"1e6", {}, kDigit},
  };
  for (const NumberCase& c : cases) {
    const Checked<std::uint64_t> limit = check_upload_size_limit(c.text);
    EXPECT_EQ(value_of(limit), c.value) << c.text;
    EXPECT_EQ(refusal_of(limit), c.refusal) << c.text;
  }
}

TEST(CheckAuth, NeedsUserAndPasswordAroundTheFirstColon) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"user:pass", std::nullopt},    {"user:pa:ss", std::nullopt}, {"user", "no password found"},
      {"user:", "no password found"}, {":", "no password found"},   {"", "no password found"},
      {":pass", "no username found"}, {"::", "no username found"},
  };
  for (const auto& [text, refusal] : cases)
    EXPECT_EQ(refusal_of(check_auth(text)), refusal) << text;
}

TEST(CheckIp, AcceptsIpv4AndIpv6AddressText) {
  for (const char* good : {"127.0.0.1", "0.0.0.0", "::1", "::", "fe80::1:2", "::ffff:1.2.3.4"})
    EXPECT_EQ(refusal_of(check_ip(good)), std::nullopt) << good;
  for (const char* bad :
       {"localhost", "1.2.3", "1.2.3.256", "01.2.3.4", "1.2.3.4 ", "[::1]", "fe80::1%lo", ""})
    EXPECT_EQ(refusal_of(check_ip(bad)), "invalid IP address syntax") << bad;
  EXPECT_EQ(refusal_of(check_ip(std::string("1.2.3.4\0x", 9))), "invalid IP address syntax");
}

TEST(CheckRedirect, NeedsAnAbsoluteHierarchicalUrlWithAKnownPort) {
  const std::pair<const char*, std::string> accepted[] = {
      {"HTTP://Example.COM", "http://example.com/"},
      {"https://h:443/a/../b", "https://h/b"},
      {"gopher://h/", "gopher://h/"},
      {"foo://h:1/x", "foo://h:1/x"},
      {"ws://[::1]", "ws://[::1]/"},
  };
  for (const auto& [text, href] : accepted) {
    const Checked<std::string> redirect = check_redirect(text);
    EXPECT_EQ(value_of(redirect), href) << text;
    EXPECT_EQ(refusal_of(redirect), "") << text;
  }
  const std::pair<const char*, const char*> refused[] = {
      {"example", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://h:99999/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://a b/", "invalid domain character"},
      {"mailto:x", "Not a special scheme: `mailto`"},
      {"javascript:alert(1)", "Not a special scheme: `javascript`"},
      {"foo://h/", "Invalid special scheme: `foo`"},
      {"foo:/x", "Invalid special scheme: `foo`"},
      {"file:///etc", "Invalid special scheme: `file`"},
  };
  for (const auto& [text, refusal] : refused) {
    const Checked<std::string> redirect = check_redirect(text);
    EXPECT_EQ(value_of(redirect), std::nullopt) << text;
    EXPECT_EQ(refusal_of(redirect), refusal) << text;
  }
}

TEST(CheckPaths, DirectoryAndRegularFileTests) {
  const TempTree tree;
  const std::string missing = "No such file or directory (os error 2)";
  const std::string not_a_directory = "Not a directory (os error 20)";
  const std::string loop = "Too many levels of symbolic links (os error 40)";

  EXPECT_EQ(refusal_of(check_directory(tree.path("dir"))), std::nullopt);
  EXPECT_EQ(refusal_of(check_directory(tree.path("dir-link"))), std::nullopt);
  EXPECT_EQ(refusal_of(check_directory(tree.path("file.txt"))), "Not directory");
  EXPECT_EQ(refusal_of(check_directory(tree.path("missing"))), missing);
  EXPECT_EQ(refusal_of(check_directory("")), missing);
  EXPECT_EQ(refusal_of(check_directory(tree.path("file.txt/below"))), not_a_directory);
  EXPECT_EQ(refusal_of(check_directory(tree.path("loop"))), loop);

  EXPECT_EQ(refusal_of(check_regular_file(tree.path("file.txt"), "Not a file")), std::nullopt);
  EXPECT_EQ(refusal_of(check_regular_file(tree.path("dir"), "Not a regular file")),
            "Not a regular file");
  EXPECT_EQ(refusal_of(check_regular_file("/dev/null", "Not a file")), "Not a file");
  EXPECT_EQ(refusal_of(check_regular_file(tree.path("missing"), "Not a file")), missing);
  EXPECT_EQ(refusal_of(check_regular_file(tree.path("file.txt/below"), "Not a file")),
            not_a_directory);
}

TEST(CheckPaths, RelativePathsStartAtTheWorkingDirectory) {
  const TempTree tree;
  const std::filesystem::path relative =
      std::filesystem::relative(tree.path("file.txt"), std::filesystem::current_path());
  ASSERT_TRUE(relative.is_relative());
  EXPECT_EQ(refusal_of(check_regular_file(relative.string(), "Not a file")), std::nullopt);
  EXPECT_EQ(refusal_of(check_directory(relative.parent_path().string())), std::nullopt);
}

}  // namespace
}  // namespace quernix::cli
