#include "cli/validators.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_tree.hpp"

namespace quernix::cli {
namespace {

using testing_support::TempTree;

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
    EXPECT_EQ(port.value, c.value) << c.text;
    EXPECT_EQ(port.refusal, c.refusal) << c.text;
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
    EXPECT_EQ(threads.value, c.value) << c.text;
    EXPECT_EQ(threads.refusal, c.refusal) << c.text;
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
    EXPECT_EQ(limit.value, c.value) << c.text;
    EXPECT_EQ(limit.refusal, c.refusal) << c.text;
  }
}

TEST(CheckAuth, NeedsUserAndPasswordAroundTheFirstColon) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"user:pass", std::nullopt},    {"user:pa:ss", std::nullopt}, {"user", "no password found"},
      {"user:", "no password found"}, {":", "no password found"},   {"", "no password found"},
      {":pass", "no username found"}, {"::", "no username found"},
  };
  for (const auto& [text, refusal] : cases) EXPECT_EQ(check_auth(text), refusal) << text;
}

TEST(CheckIp, AcceptsIpv4AndIpv6AddressText) {
  for (const char* good : {"127.0.0.1", "0.0.0.0", "::1", "::", "fe80::1:2", "::ffff:1.2.3.4"})
    EXPECT_EQ(check_ip(good), std::nullopt) << good;
  for (const char* bad :
       {"localhost", "1.2.3", "1.2.3.256", "01.2.3.4", "1.2.3.4 ", "[::1]", "fe80::1%lo", ""})
    EXPECT_EQ(check_ip(bad), "invalid IP address syntax") << bad;
  EXPECT_EQ(check_ip(std::string("1.2.3.4\0x", 9)), "invalid IP address syntax");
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
    EXPECT_EQ(redirect.value, href) << text;
    EXPECT_EQ(redirect.refusal, "") << text;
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
    EXPECT_EQ(redirect.value, std::nullopt) << text;
    EXPECT_EQ(redirect.refusal, refusal) << text;
  }
}

TEST(CheckPaths, DirectoryAndRegularFileTests) {
  const TempTree tree;
  const std::string missing = "No such file or directory (os error 2)";
  const std::string not_a_directory = "Not a directory (os error 20)";
  const std::string loop = "Too many levels of symbolic links (os error 40)";

  EXPECT_EQ(check_directory(tree.path("dir")), std::nullopt);
  EXPECT_EQ(check_directory(tree.path("dir-link")), std::nullopt);
  EXPECT_EQ(check_directory(tree.path("file.txt")), "Not directory");
  EXPECT_EQ(check_directory(tree.path("missing")), missing);
  EXPECT_EQ(check_directory(""), missing);
  EXPECT_EQ(check_directory(tree.path("file.txt/below")), not_a_directory);
  EXPECT_EQ(check_directory(tree.path("loop")), loop);

  EXPECT_EQ(check_regular_file(tree.path("file.txt"), "Not a file"), std::nullopt);
  EXPECT_EQ(check_regular_file(tree.path("dir"), "Not a regular file"), "Not a regular file");
  EXPECT_EQ(check_regular_file("/dev/null", "Not a file"), "Not a file");
  EXPECT_EQ(check_regular_file(tree.path("missing"), "Not a file"), missing);
  EXPECT_EQ(check_regular_file(tree.path("file.txt/below"), "Not a file"), not_a_directory);
}

TEST(CheckPaths, RelativePathsStartAtTheWorkingDirectory) {
  const TempTree tree;
  const std::filesystem::path relative =
      std::filesystem::relative(tree.path("file.txt"), std::filesystem::current_path());
  ASSERT_TRUE(relative.is_relative());
  EXPECT_EQ(check_regular_file(relative.string(), "Not a file"), std::nullopt);
  EXPECT_EQ(check_directory(relative.parent_path().string()), std::nullopt);
}

}  // namespace
}  // namespace quernix::cli
