/*
 * Feeds whole argument lists to the command line parser and compares what comes back: the record
 * of options, the texts for standard output and standard error, and the exit status. For accepted
 * lines, a case edits a copy of the expected defaults, and both records are turned into text by
 * one helper so that they compare as strings. Refused lines are held in tables of exact messages
 * that a shared template walks through. One test takes its cases from the option table itself
 * instead of a written list. The terminal test at the end changes the process environment and has
 * to put it back.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/option_table.hpp"
#include "temp_tree.hpp"

namespace quernix::cli {
namespace {

using config::Config;
using testing_support::TempTree;

// Turns a record into one line of text, so that a failed comparison shows all the printed values
// side by side. Only fields printed here are compared: a new option has to be added here before
// the tests below can notice a wrong value in it.
std::string describe(const Config& o) {
  std::ostringstream out;
  // The quotes keep an absent value apart from a present one: absent prints none, while the text
  // none would print 'none'.
  const auto opt = [&](const char* name, const std::optional<std::string>& value) {
    out << name << '=' << (value ? "'" + *value + "'" : "none") << ' ';
  };
  opt("root", o.root);
  out << "index=" << o.index << " upload=" << o.upload << " sort=" << o.sort << " cache=" << o.cache
      << " range=" << o.range << " cors=" << o.cors << " silent=" << o.silent << " open=" << o.open
      << ' ';
  opt("redirect", o.redirect);
  opt("cert", o.cert);
  opt("certpass", o.certpass);
  opt("auth", o.auth);
  // The path is converted to its native string so that it goes through the same printer as the
  // other optional values.
  opt("try_file_404", o.try_file_404 ? std::optional(o.try_file_404->native()) : std::nullopt);
  out << "compress=";
  if (o.compress) {
    out << '[';
    // The extensions are printed in stored order, so order counts in the comparison: .js and then
    // .css gives ['.js''.css'].
    for (const std::string& ext : *o.compress) out << "'" << ext << "'";
    out << ']';
  } else {
    out << "none";
  }
  // Without the cast, a thread count held in a one-byte integer would be streamed as a character
  // instead of a number.
  out << " limit=" << o.upload_size_limit << " ip=" << o.ip << " port=" << o.port
      << " threads=" << static_cast<int>(o.threads);
  return out.str();
}

// The record of a command line that gives nothing: the defaults that the help lists.
Config defaults() {
  // Fields not set here keep the initial values that Config gives them, and these take part in the
  // comparison too.
  Config c;
  // These three start out true because their flags, such as --nosort, can only switch them off.
  c.sort = c.cache = c.range = true;
  c.upload_size_limit = 8000000;
  c.ip = "0.0.0.0";
  c.port = 8000;
  c.threads = 3;
  return c;
}

ParseResult run(std::vector<std::string> args, Terminal terminal = {}) {
  // The parser takes the first element as the program's path, whose last component, quernix,
  // appears in the usage lines. The list is taken by value, so the insertion does not alter the
  // case tables.
  args.insert(args.begin(), "/usr/bin/quernix");
  return parse_command_line(args, terminal);
}

// One accepted command line, without the program name. The function receives a record already
// holding the defaults, so a case states only what its arguments change.
struct FormCase {
  std::vector<std::string> args;
  std::function<void(Config&)> expect;
};

TEST(CommandLine, EveryFormGivesItsOptions) {
  const TempTree tree;
  const std::string dir = tree.path("dir");
  const std::string file = tree.path("file.txt");
  const FormCase cases[] = {
      {{}, [](Config&) {}},
      {{"-i"}, [](Config& o) { o.index = true; }},
      {{"--index", "--upload"}, [](Config& o) { o.index = o.upload = true; }},
      {{"-iu"}, [](Config& o) { o.index = o.upload = true; }},
      {{"-ouis"}, [](Config& o) { o.open = o.upload = o.index = o.silent = true; }},
      {{"--nosort", "--nocache", "--norange", "--cors"},
       [](Config& o) {
         o.sort = o.cache = o.range = false;
         o.cors = true;
       }},
      {{"-p", "9000"}, [](Config& o) { o.port = 9000; }},
      {{"--port", "9000"}, [](Config& o) { o.port = 9000; }},
      {{"--port=9000"}, [](Config& o) { o.port = 9000; }},
      {{"-p=9000"}, [](Config& o) { o.port = 9000; }},
      {{"-p9000"}, [](Config& o) { o.port = 9000; }},
      {{"-sp", "9000"},
       [](Config& o) {
         // In a cluster of short options, one that takes a value comes last: p reads 9000 from the
         // next argument here, and from the rest of the same argument in -sp9000.
         o.silent = true;
         o.port = 9000;
       }},
      {{"-sp9000"},
       [](Config& o) {
         o.silent = true;
         o.port = 9000;
       }},
      {{"--port", "0"}, [](Config& o) { o.port = 0; }},
      {{"-t", "+4", "-l", "18446744073709551615"},
       [](Config& o) {
         // A leading plus sign is accepted, and the size limit reaches the largest 64-bit value,
         // 18446744073709551615.
         o.threads = 4;
         o.upload_size_limit = UINT64_MAX;
       }},
      {{"--ip", "::1"}, [](Config& o) { o.ip = "::1"; }},
      {{"--ip=127.0.0.1"}, [](Config& o) { o.ip = "127.0.0.1"; }},
      {{"-a", "user:pa:ss"}, [](Config& o) { o.auth = "user:pa:ss"; }},
      {{"--certpass=-secret", "--cert", file},
       [&](Config& o) {
         // The equals sign is what lets a value begin with a dash; as a separate argument, text
         // that reads as an option is not taken as the value.
         o.certpass = "-secret";
         o.cert = file;
       }},
      {{"--redirect", "HTTP://Example.com:80"},
       [](Config& o) { o.redirect = "http://example.com/"; }},
      {{"--try-file", file}, [&](Config& o) { o.try_file_404 = file; }},
      {{"--try-file-404", file}, [&](Config& o) { o.try_file_404 = file; }},
      {{"--try-file-404=" + file}, [&](Config& o) { o.try_file_404 = file; }},
      {{dir}, [&](Config& o) { o.root = dir; }},
      {{"--", tree.path("-dash")}, [&](Config& o) { o.root = tree.path("-dash"); }},
      {{"-c", "js"}, [](Config& o) { o.compress = {{".js"}}; }},
      {{"-c=js,d.ts"},
       [](Config& o) {
         // Each comma-separated item gets a dot in front, and dots inside it stay: js,d.ts gives
         // .js and .d.ts.
         o.compress = {{".js", ".d.ts"}};
       }},
      {{"-cjs"}, [](Config& o) { o.compress = {{".js"}}; }},
      {{"-c", "js", "site"},
       [](Config& o) {
         // The option goes on taking separate arguments, so the bare word site becomes an
         // extension and no root is set. In the next case the path of an existing directory in the
         // same place becomes the root.
         o.compress = {{".js", ".site"}};
       }},
      {{"-c", "js,css", dir},
       [&](Config& o) {
         o.compress = {{".js", ".css"}};
         o.root = dir;
       }},
      {{"-c", "js", "--", dir},
       [&](Config& o) {
         // The double dash ends the list of extensions, so what follows can only be the root.
         o.compress = {{".js"}};
         o.root = dir;
       }},
      {{"-c", "js", "css", "-i", dir},
       [&](Config& o) {
         // Another option ends the list as well: css still belongs to it, but the directory after
         // -i is the root.
         o.compress = {{".js", ".css"}};
         o.index = true;
         o.root = dir;
       }},
      {{"--compress", "js", "css,html", dir},
       [&](Config& o) {
         o.compress = {{".js", ".css", ".html"}};
         o.root = dir;
       }},
      {{"-c", "js", "-c", "css"},
       [](Config& o) {
         // Unlike --port, this option may be repeated, and the later values are appended to the
         // earlier ones.
         o.compress = {{".js", ".css"}};
       }},
      {{"-c", "", "-p", "1"},
       [](Config& o) {
         o.compress = {{"."}};
         o.port = 1;
       }},
  };
  for (const FormCase& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    const ParseResult result = run(c.args);
    Config expected = defaults();
    c.expect(expected);
    // Has to be an ASSERT, since the next line dereferences the record; a refused line ends the
    // test here and shows the parser's message.
    ASSERT_TRUE(result.config) << line << "\n" << result.err;
    EXPECT_EQ(describe(*result.config), describe(expected)) << line;
    EXPECT_EQ(result.exit_status, 0) << line;
    EXPECT_EQ(result.out + result.err, "") << line;
  }
}

// An option left out has the value of its default, as the help shows it, given explicitly.
TEST(CommandLine, AnOptionLeftOutTakesItsDefaultFromTheTable) {
  const ParseResult none = run({});
  ASSERT_TRUE(none.config);
  unsigned with_default = 0;
  for (const ArgSpec& decl : arg_specs()) {
    if (decl.default_value.empty()) continue;
    ++with_default;
    // Uses the long form with an equals sign, for example --port=8000.
    const std::string given =
        "--" + std::string(decl.long_form) + "=" + std::string(decl.default_value);
    const ParseResult explicit_default = run({given});
    ASSERT_TRUE(explicit_default.config) << given << "\n" << explicit_default.err;
    // Comparing the whole record also shows that giving one default explicitly leaves the other
    // options as they were.
    EXPECT_EQ(describe(*explicit_default.config), describe(*none.config)) << given;
  }
  // Keeps the test from passing without a single comparison if the table lists no defaults.
  EXPECT_NE(with_default, 0u);
}

TEST(CommandLine, HelpAndVersionEndReadingAtOnce) {
  struct Case {
    std::vector<std::string> args;
    const char* out_starts;  // nullptr: an error
  };
  // Arguments are read from left to right, and the first one that settles the outcome wins.
  // Unknown options, missing values and bad UTF-8 are errors at once, so --bogus before --help is
  // refused. Range checks and the check for repeats come after reading, so --threads 0 --help and
  // -p 1 -p 2 -h still print the help.
  const Case cases[] = {
      {{"--help", "--bogus"}, "Quernix 0.6.1\n\nUSAGE:"},
      {{"--threads", "0", "--help"}, "Quernix 0.6.1\n\nUSAGE:"},
      {{"-p", "1", "-p", "2", "-h"}, "Quernix 0.6.1\n\nUSAGE:"},
      {{"-ih", "-x"}, "Quernix 0.6.1\n\nUSAGE:"},
      {{"-V", "\xff"}, "Quernix 0.6.1\n"},
      {{"-Vh"}, "Quernix 0.6.1\n"},
      {{"--bogus", "--help"}, nullptr},
      {{"\xff", "-V"}, nullptr},
      {{"-p", "--help"}, nullptr},
  };
  for (const Case& c : cases) {
    const ParseResult result = run(c.args);
    EXPECT_FALSE(result.config) << c.args[0];
    if (c.out_starts == nullptr) {
      EXPECT_EQ(result.exit_status, 1) << c.args[0];
      EXPECT_EQ(result.out, "") << c.args[0];
      EXPECT_NE(result.err, "") << c.args[0];
    } else {
      EXPECT_EQ(result.exit_status, 0) << c.args[0];
      // Searching backwards from position 0 can match only at the very start, so a result of 0
      // means that the output begins with the expected text.
      EXPECT_EQ(result.out.rfind(c.out_starts, 0), 0u) << c.args[0] << result.out;
      EXPECT_EQ(result.err, "") << c.args[0];
    }
  }
  // The help begins with the same version line, so the prefix test above cannot tell the two
  // apart. The exact text shows that V, the first letter in the cluster, decided.
  EXPECT_EQ(run({"-Vh"}).out, "Quernix 0.6.1\n");
}

// Whole texts of every message kind, for an executable invoked as /usr/bin/quernix.
struct MessageCase {
  std::vector<std::string> args;
  std::string err;
};

// Every case is refused with exactly its message on standard error and status 1.
template <std::size_t N>
void expect_refused(const MessageCase (&cases)[N]) {
  // Uses EXPECT checks only, so one wrong message does not hide the cases after it. The first
  // argument labels a failure, so a case needs at least one argument.
  for (const MessageCase& c : cases) {
    const ParseResult result = run(c.args);
    EXPECT_EQ(result.err, c.err) << c.args[0];
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(result.config);
  }
}

// The ending of an error raised before any argument was accepted. It is a std::string so that the
// message literals in the tables can be joined to it with a plus sign.
const std::string kUsageBlock =
    "\n\nUSAGE:\n    quernix [FLAGS] [OPTIONS] [--] [root]\n\nFor more information try --help\n";

TEST(CommandLine, ParseErrorsNameTheArgumentAndShowTheUsage) {
  // A near miss such as --prot gets a suggestion, while --idx is too far from --index to get one.
  // With --prot=9000 the message quotes the whole argument but suggests the name alone. The last
  // case is bad UTF-8 because the lead byte c3 needs a continuation byte from 80 to bf, and 28 is
  // not one.
  const MessageCase cases[] = {
      {{"--bogus"},
       "error: Found argument '--bogus' which wasn't expected, or isn't valid in this context" +
           kUsageBlock},
      {{"--prot", "9000"},
       "error: Found argument '--prot' which wasn't expected, or isn't valid in this context\n"
       "\tDid you mean --port?" +
           kUsageBlock},
      {{"--prot=9000"},
       "error: Found argument '--prot=9000' which wasn't expected, or isn't valid in this "
       "context\n\tDid you mean --port?" +
           kUsageBlock},
      {{"--idx"},
       "error: Found argument '--idx' which wasn't expected, or isn't valid in this context" +
           kUsageBlock},
      {{"-x"},
       "error: Found argument '-x' which wasn't expected, or isn't valid in this context" +
           kUsageBlock},
      {{"--index=yes"},
       "error: Found argument '--index=yes' which wasn't expected, or isn't valid in this "
       "context" +
           kUsageBlock},
      {{"--port"},
       "error: The argument '--port <port>' requires a value but none was supplied" + kUsageBlock},
      {{"-c"},
       "error: The argument '--compress <compress>...' requires a value but none was supplied" +
           kUsageBlock},
      {{"-l", "--index"},
       "error: The argument '--upload-size-limit <NUM>' requires a value but none was "
       "supplied" +
           kUsageBlock},
      {{"--try-file"},
       "error: The argument '--try-file <PATH>' requires a value but none was supplied" +
           kUsageBlock},
      {{"\xc3\x28"}, "error: Invalid UTF-8 was detected in one or more arguments" + kUsageBlock},
  };
  expect_refused(cases);
}

TEST(CommandLine, ErrorUsageListsTheArgumentsAcceptedSoFar) {
  const TempTree tree;
  const std::string file = tree.path("file.txt");
  // Same ending as kUsageBlock, but with the accepted arguments in place of the general pattern.
  const auto tail = [](const std::string& usage) {
    return "\n\nUSAGE:\n    quernix " + usage + "\n\nFor more information try --help\n";
  };
  // Arguments are listed in the order of their first use, each once: -p 9000 -i -p 1 gives --port
  // <port> --index. An option still lacking its value is not listed. The unknown --prot is
  // reported rather than the repeated -p, since repeats are looked for only after reading. The
  // alias --try-file-404 counts as --try-file, both for repeats and in the text.
  const MessageCase cases[] = {
      {{"-p", "9000", "-i", "-p", "1", "--prot"},
       "error: Found argument '--prot' which wasn't expected, or isn't valid in this context\n"
       "\tDid you mean --port?" +
           tail("--port <port> --index")},
      {{"-ix"},
       "error: Found argument '-x' which wasn't expected, or isn't valid in this context" +
           tail("--index")},
      {{"/", "/"},
       "error: Found argument '/' which wasn't expected, or isn't valid in this context" +
           tail("<root>")},
      {{"-c", "js", "-i", "-p"},
       "error: The argument '--port <port>' requires a value but none was supplied" +
           tail("--compress <compress>... --index")},
      {{"-u", "-p", "1", "-p", "2"},
       "error: The argument '--port <port>' was provided more than once, but cannot be used "
       "multiple times" +
           tail("--upload --port <port>")},
      {{"-i", "-i"},
       "error: The argument '--index' was provided more than once, but cannot be used "
       "multiple times" +
           tail("--index")},
      {{"--try-file", file, "--try-file-404", file},
       "error: The argument '--try-file <PATH>' was provided more than once, but cannot be used "
       "multiple times" +
           tail("--try-file <PATH>")},
      {{"--cors", "\xff"},
       "error: Invalid UTF-8 was detected in one or more arguments" + tail("--cors")},
  };
  expect_refused(cases);
}

TEST(CommandLine, RefusedValuesNameTheArgumentWithoutUsage) {
  const TempTree tree;
  // These errors end after one line, with no usage block. The numbers sit just outside the ranges:
  // 256 is one above the 255 allowed for threads, and 65536 one above the highest port, whereas
  // port 0 is accepted and 0 threads are not. An alias is reported under its main name, as
  // --try-file-404 shows.
  const MessageCase cases[] = {
      {{"--threads", "0"}, "error: Invalid value for '--threads <threads>': Not positive number\n"},
      {{"-t", "256"},
       "error: Invalid value for '--threads <threads>': number too large to fit in target type\n"},
      {{"--port", "65536"},
       "error: Invalid value for '--port <port>': number too large to fit in target type\n"},
      {{"-p", ""},
       "error: Invalid value for '--port <port>': cannot parse integer from empty string\n"},
      {{"-l", "1k"},
       "error: Invalid value for '--upload-size-limit <NUM>': invalid digit found in string\n"},
      {{"--ip", "localhost"}, "error: Invalid value for '--ip <ip>': invalid IP address syntax\n"},
      {{"-a", "user"}, "error: Invalid value for '--auth <auth>': no password found\n"},
      {{"-a", ":pw"}, "error: Invalid value for '--auth <auth>': no username found\n"},
      {{"--redirect", "example"},
       "error: Invalid value for '--redirect <redirect>': relative URL without a base\n"},
      {{"--redirect", "mailto:x"},
       "error: Invalid value for '--redirect <redirect>': Not a special scheme: `mailto`\n"},
      {{"--redirect=foo://h"},
       "error: Invalid value for '--redirect <redirect>': Invalid special scheme: `foo`\n"},
      {{tree.path("file.txt")}, "error: Invalid value for '<root>': Not directory\n"},
      {{tree.path("missing")},
       "error: Invalid value for '<root>': No such file or directory (os error 2)\n"},
      {{"--cert", tree.path("dir")},
       "error: Invalid value for '--cert <cert>': Not a regular file\n"},
      {{"--cert", tree.path("missing")},
       "error: Invalid value for '--cert <cert>': No such file or directory (os error 2)\n"},
      {{"--try-file-404", tree.path("dir")},
       "error: Invalid value for '--try-file <PATH>': Not a file\n"},
      {{"--try-file", tree.path("file.txt/x")},
       "error: Invalid value for '--try-file <PATH>': Not a directory (os error 20)\n"},
  };
  expect_refused(cases);
}

TEST(CommandLine, ErrorColoursFollowStandardErrorOnly) {
  // Bold red marks the word error, yellow the argument at fault and green the --help hint, while
  // the usage line stays plain. The bad UTF-8 message quotes no argument and so has no yellow
  // part.
  const Terminal err_colour{.stdout_colour = false, .stderr_colour = true};
  EXPECT_EQ(run({"--prot"}, err_colour).err,
            "\x1b[1;31merror:\x1b[0m Found argument '\x1b[33m--prot\x1b[0m' which wasn't "
            "expected, or isn't valid in this context\n\tDid you mean --port?\n\nUSAGE:\n    "
            "quernix [FLAGS] [OPTIONS] [--] [root]\n\nFor more information try "
            "\x1b[32m--help\x1b[0m\n");
  EXPECT_EQ(run({"-i", "-p"}, err_colour).err,
            "\x1b[1;31merror:\x1b[0m The argument '\x1b[33m--port <port>\x1b[0m' requires a "
            "value but none was supplied\n\nUSAGE:\n    quernix --index\n\nFor more information "
            "try \x1b[32m--help\x1b[0m\n");
  EXPECT_EQ(run({"-s", "-s"}, err_colour).err,
            "\x1b[1;31merror:\x1b[0m The argument '\x1b[33m--silent\x1b[0m' was provided more "
            "than once, but cannot be used multiple times\n\nUSAGE:\n    quernix --silent\n\nFor "
            "more information try \x1b[32m--help\x1b[0m\n");
  EXPECT_EQ(run({"\xff"}, err_colour).err,
            "\x1b[1;31merror:\x1b[0m Invalid UTF-8 was detected in one or more arguments\n\n"
            "USAGE:\n    quernix [FLAGS] [OPTIONS] [--] [root]\n\nFor more information try "
            "\x1b[32m--help\x1b[0m\n");
  EXPECT_EQ(run({"--threads", "0"}, err_colour).err,
            "\x1b[1;31merror:\x1b[0m Invalid value for '\x1b[33m--threads <threads>\x1b[0m': "
            "Not positive number\n");
  // The opposite setting: errors go to standard error, so colour on standard output must leave
  // them plain.
  const Terminal out_colour{.stdout_colour = true, .stderr_colour = false};
  EXPECT_EQ(run({"--threads", "0"}, out_colour).err,
            "error: Invalid value for '--threads <threads>': Not positive number\n");
}

TEST(CommandLine, UsageNameIsTheLastComponentOfTheProgramPath) {
  // Calls the parser directly, because run() would put its own program path in front. Only qx, the
  // part after the last slash, appears in the usage.
  EXPECT_EQ(parse_command_line(std::vector<std::string>{"./build/qx", "-x"}, {}).err,
            "error: Found argument '-x' which wasn't expected, or isn't valid in this context"
            "\n\nUSAGE:\n    qx [FLAGS] [OPTIONS] [--] [root]\n\nFor more information try "
            "--help\n");
  // A list without even a program name is accepted and yields the defaults.
  const ParseResult empty = parse_command_line(std::vector<std::string>{}, {});
  ASSERT_TRUE(empty.config);
  EXPECT_EQ(empty.config->port, 8000);
}

TEST(DetectTerminal, DumbTerminalIsNeverColoured) {
  const char* saved = std::getenv("TERM");
  // Copied before setenv, which may invalidate the pointer from getenv; afterwards that pointer
  // only tells whether the variable was set.
  const std::string previous = saved ? saved : "";
  ::setenv("TERM", "dumb", 1);
  const Terminal terminal = detect_terminal();
  // Restored before the checks, and removed again if it was not set, so that tests run later in
  // this process see the environment unchanged.
  if (saved) {
    ::setenv("TERM", previous.c_str(), 1);
  } else {
    ::unsetenv("TERM");
  }
  EXPECT_FALSE(terminal.stdout_colour);
  EXPECT_FALSE(terminal.stderr_colour);
}

}  // namespace
}  // namespace quernix::cli
