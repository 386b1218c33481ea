#include "color/printer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace quernix::color {
namespace {

const Style kBlue{Colour::blue, false};
const Style kBoldRed{Colour::red, true};
const Style kBoldGreen{Colour::green, true};
const Style kBoldYellow{Colour::yellow, true};

std::string composed(std::string_view templ, std::vector<Arg> args, bool newline = false) {
  auto result = compose(templ, args, newline);
  if (!result) return "error: " + result.error().message;
  return *result;
}

// The message of the template error a print failed with, or nullopt when it printed.
std::optional<std::string> refusal(const util::Result<void, TemplateError>& printed) {
  if (printed) return std::nullopt;
  return printed.error().message;
}

TEST(Compose, FillsTemplates) {
  struct Case {
    std::string_view templ;
    std::vector<Arg> args;
    bool newline;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"{{}}", {}, false, "{}"},
      {"a{{b}}c{{{}}}", {{"x", std::nullopt}}, false, "a{b}c{x}"},
      {"{} and {}", {{"one", std::nullopt}, {"two", std::nullopt}}, true, "one and two\n"},
      {"[{}]", {{"", kBoldRed}}, false, "[]"},
      {"[{}]", {{"", std::nullopt}}, false, "[]"},
      {"{}", {{"a", std::nullopt}, {"b", kBlue}, {"c", std::nullopt}}, false, "a"},
      {"{}", {{"v", kBlue}}, false, "\x1b[0m\x1b[34mv\x1b[0m"},
      {"{}", {{"E", kBoldRed}}, false, "\x1b[0m\x1b[1m\x1b[31mE\x1b[0m"},
      {"{}", {{"2", kBoldGreen}}, false, "\x1b[0m\x1b[1m\x1b[32m2\x1b[0m"},
      {"{}", {{"3", kBoldYellow}}, false, "\x1b[0m\x1b[1m\x1b[33m3\x1b[0m"},
      {"{}", {{"b", Style{std::nullopt, true}}}, false, "\x1b[0m\x1b[1mb\x1b[0m"},
      {"é{}ü", {{"ß", std::nullopt}}, false, "éßü"},
      {"", {}, true, "\n"},
      {"", {}, false, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(composed(c.templ, c.args, c.newline), c.expected) << c.templ;
}

TEST(Compose, TheLogLineTemplate) {
  std::vector<Arg> args = {{"2020-07-15 09:03:05", std::nullopt},
                           {"127.0.0.1", std::nullopt},
                           {"200", kBoldGreen},
                           {"GET", std::nullopt},
                           {"/a b", std::nullopt}};
  EXPECT_EQ(composed("[{}] - {} - {} - {} {}", args, true),
            "[2020-07-15 09:03:05] - 127.0.0.1 - \x1b[0m\x1b[1m\x1b[32m200\x1b[0m - GET /a b\n");
}

TEST(Compose, ReportsTemplateErrors) {
  struct Case {
    std::string_view templ;
    std::size_t arg_count;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"{}", 0, "Not enough arguments (need more than 0)"},
      {"{} {}", 1, "Not enough arguments (need more than 1)"},
      {"{}{{{}", 1, "Not enough arguments (need more than 1)"},
      {"{0}", 1, "{{ not closed"},
      {"a{x", 1, "{{ not closed"},
      {"ab{", 1, "{{ not closed"},
      {"a}b", 1, "}} not closed"},
      {"ab}", 1, "}} not closed"},
      {"{}}", 1, "}} not closed"},
  };
  for (const Case& c : cases) {
    std::vector<Arg> args(c.arg_count, Arg{"x", std::nullopt});
    EXPECT_EQ(composed(c.templ, args), "error: " + std::string(c.message)) << c.templ;
  }
}

// A pipe whose read end collects what a printer writes.
class Pipe {
 public:
  Pipe() {
    EXPECT_EQ(::pipe(fds_), 0);
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    close_write();
    ::close(fds_[0]);
  }
  int write_end() const { return fds_[1]; }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  void close_read() {
    ::close(fds_[0]);
    fds_[0] = ::open("/dev/null", O_RDONLY);
  }
  std::string drain() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(Printer, WritesToTheChosenStream) {
  Pipe out, err;
  Printer printer(out.write_end(), err.write_end());
  EXPECT_EQ(refusal(printer.print(Stream::err, "{} {}",
                                  {{"ERROR", kBoldRed}, {"bind", std::nullopt}}, true)),
            std::nullopt);
  EXPECT_EQ(refusal(printer.print(Stream::out, "x{}", {{"1", std::nullopt}}, false)), std::nullopt);
  EXPECT_EQ(err.drain(), "\x1b[0m\x1b[1m\x1b[31mERROR\x1b[0m bind\n");
  EXPECT_EQ(out.drain(), "x1");
}

TEST(Printer, WritesNothingOnTemplateErrorOrEmptyOutput) {
  Pipe out, err;
  Printer printer(out.write_end(), err.write_end());
  EXPECT_EQ(refusal(printer.print(Stream::out, "a {} b {}", {{"x", std::nullopt}}, true)),
            "Not enough arguments (need more than 1)");
  EXPECT_EQ(refusal(printer.print(Stream::out, "ok {", {}, true)), "{{ not closed");
  EXPECT_EQ(refusal(printer.print(Stream::out, "", {}, false)), std::nullopt);
  EXPECT_EQ(out.drain(), "");
  EXPECT_EQ(err.drain(), "");
}

TEST(Printer, RegularFileGetsEscapeSequences) {
  char path[] = "/tmp/printer_test_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  Printer printer(fd, fd);
  EXPECT_TRUE(printer.print(Stream::out, "{}", {{"v", kBlue}}, true));
  char buf[64] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  ::close(fd);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0)), "\x1b[0m\x1b[34mv\x1b[0m\n");
}

TEST(Printer, IgnoresAFailingWrite) {
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  Pipe out, err;
  out.close_read();
  Printer printer(out.write_end(), err.write_end());
  EXPECT_EQ(refusal(printer.print(Stream::out, "lost {}", {{"line", std::nullopt}}, true)),
            std::nullopt);
  Printer closed(-1, -1);
  EXPECT_EQ(refusal(closed.print(Stream::err, "lost", {}, true)), std::nullopt);
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace quernix::color
