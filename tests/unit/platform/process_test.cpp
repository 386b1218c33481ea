/*
 * Checks error texts, the count of open descriptors, the ceiling for a soft limit and the names of
 * browser programs. The tests share no fixture; the descriptor test compares counts taken before,
 * during and after holding three duplicates.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/descriptors.hpp"
#include "platform/error_text.hpp"
#include "platform/forms.hpp"
#include "platform/launchers.hpp"

namespace quernix::platform {
namespace {

TEST(ErrorText, TheSystemsTextOfAnErrorNumber) {
  EXPECT_EQ(error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(error_text(EACCES), "Permission denied");
  // A number the system does not know must still appear in the text.
  EXPECT_NE(error_text(987654).find("987654"), std::string::npos);
}

// Both forms of strerror_r's result, whichever this system's is.
TEST(ErrorText, EitherFormOfTheResultIsRead) {
  char buffer[] = "in the buffer";
  const char* elsewhere = "static text";
  struct Case {
    const char* what;
    const char* got;
    const char* expected;
  };
  // GNU strerror_r returns a pointer, which may or may not be the buffer; the XSI form returns 0
  // or an error number.
  const Case cases[] = {
      {"GNU, text in the buffer", detail::strerror_r_text(buffer, buffer), buffer},
      {"GNU, text elsewhere", detail::strerror_r_text(elsewhere, buffer), elsewhere},
      {"XSI, done", detail::strerror_r_text(0, buffer), buffer},
      {"XSI, unknown number", detail::strerror_r_text(EINVAL, buffer), nullptr},
      {"XSI, buffer too small", detail::strerror_r_text(ERANGE, buffer), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares addresses, not characters: the text must be the very one passed in, or null.
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(Descriptors, OpeningMoreIsCounted) {
  const std::size_t before = open_descriptors(STDIN_FILENO);
  // From the largest value, before + 3 would wrap around.
  ASSERT_NE(before, std::numeric_limits<std::size_t>::max());
  int fds[3];
  for (int& fd : fds) fd = ::dup(STDIN_FILENO);
  const std::size_t after = open_descriptors(STDIN_FILENO);
  for (int fd : fds) ::close(fd);
  if (portable_fallbacks()) {
    // The lowest free descriptor: the new ones fill the lowest gaps, so at least as many more.
    EXPECT_GE(after, before + 3);
  } else {
    EXPECT_EQ(after, before + 3);
  }
  EXPECT_EQ(open_descriptors(STDIN_FILENO), before);
}

TEST(Descriptors, TheSoftLimitCeilingNeverPassesTheHardLimit) {
  for (std::uint64_t hard :
       {std::uint64_t{256}, std::uint64_t{1} << 20, std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(hard);
    const std::uint64_t ceiling = soft_limit_ceiling(hard);
    EXPECT_LE(ceiling, hard);
    // A hard limit of 256 leaves 256 as the sole answer; one of 1 << 20 allows 256 to 1048576.
    EXPECT_GE(ceiling, std::min<std::uint64_t>(hard, 256));
  }
}

TEST(Launchers, BareProgramNamesForAPathSearch) {
  ASSERT_FALSE(browser_launchers().empty());
  for (std::string_view program : browser_launchers()) {
    EXPECT_FALSE(program.empty());
    // A slash would make the exec functions skip the PATH search.
    EXPECT_EQ(program.find('/'), std::string_view::npos) << program;
  }
}

}  // namespace
}  // namespace quernix::platform
