/*
 * Pins the help and version output character by character, both from the help function itself and
 * from the parser when it meets the matching flags. Two constants hold the same listing, one plain
 * and one with colour sequences, so a change to an option's description, default or layout has to
 * be made in both. Further tests check the line width, which output stream decides about colour,
 * and how the program's path affects the usage line.
 */
#include "cli/help_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.hpp"

namespace quernix::cli {
namespace {

// Entries are sorted by long name within a section, and descriptions start four blanks after the
// section's longest entry. Among the options that is --upload-size-limit <NUM>: 8 columns of
// indent and short form, 25 of name and placeholder and 4 blanks put the descriptions after 37
// columns. Wrapped text goes on at the same column.
constexpr const char* kPlainHelp =
    "Quernix 0.6.1\n"
    "\n"
    "USAGE:\n"
    "    quernix [FLAGS] [OPTIONS] [--] [root]\n"
    "\n"
    "FLAGS:\n"
    "        --cors       Enable CORS via the \"Access-Control-Allow-Origin\" header\n"
    "    -h, --help       Prints help information\n"
    "    -i, --index      Enable automatic render index page [index.html, index.htm]\n"
    "        --nocache    Disable http cache\n"
    "        --norange    Disable header::Range support (partial request)\n"
    "        --nosort     Disable directory entries sort (by: name, modified, size)\n"
    "    -o, --open       Open the page in the default browser\n"
    "    -s, --silent     Disable all outputs\n"
    "    -u, --upload     Enable upload files (multiple select)\n"
    "    -V, --version    Prints version information\n"
    "\n"
    "OPTIONS:\n"
    "    -a, --auth <auth>                HTTP Basic Auth (username:password)\n"
    "        --cert <cert>                TLS/SSL certificate (pkcs#12 format)\n"
    "        --certpass <certpass>        TLS/SSL certificate password\n"
    "    -c, --compress <compress>...     Enable file compression: gzip/deflate\n"
    "                                         Example: -c=js,d.ts\n"
    "                                         Note: disabled on partial request!\n"
    "        --ip <ip>                    IP address to bind [default: 0.0.0.0]\n"
    "    -p, --port <port>                Port number [default: 8000]\n"
    "        --redirect <redirect>        takes a URL to redirect to using HTTP 301 Moved "
    "Permanently\n"
    "    -t, --threads <threads>          How many worker threads [default: 3]\n"
    "        --try-file <PATH>            serve this file (server root relative) in place of "
    "missing files (useful for\n"
    "                                     single page apps) [aliases: try-file-404]\n"
    "    -l, --upload-size-limit <NUM>    Upload file size limit [bytes] [default: 8000000]\n"
    "\n"
    "ARGS:\n"
    "    <root>    Root directory\n";

// Green and yellow pieces of the coloured help.
#define G(text) "\x1b[32m" text "\x1b[0m"
// Macros, because the compiler joins adjacent literals into the single constant below; the
// argument therefore has to be a string literal itself.
#define Y(text) "\x1b[33m" text "\x1b[0m"

// The padding stays outside the colour sequences and is counted on the visible text, so removing
// the sequences gives kPlainHelp again. In the usage section only the heading is coloured, and in
// the title only the name.
constexpr const char* kColouredHelp =
    G("Quernix") " 0.6.1\n"
    "\n"
    Y("USAGE:") "\n"
    "    quernix [FLAGS] [OPTIONS] [--] [root]\n"
    "\n"
    Y("FLAGS:") "\n"
    "        " G("--cors") "       Enable CORS via the \"Access-Control-Allow-Origin\" header\n"
    "    " G("-h") ", " G("--help") "       Prints help information\n"
    "    " G("-i") ", " G("--index") "      Enable automatic render index page [index.html, "
    "index.htm]\n"
    "        " G("--nocache") "    Disable http cache\n"
    "        " G("--norange") "    Disable header::Range support (partial request)\n"
    "        " G("--nosort") "     Disable directory entries sort (by: name, modified, size)\n"
    "    " G("-o") ", " G("--open") "       Open the page in the default browser\n"
    "    " G("-s") ", " G("--silent") "     Disable all outputs\n"
    "    " G("-u") ", " G("--upload") "     Enable upload files (multiple select)\n"
    "    " G("-V") ", " G("--version") "    Prints version information\n"
    "\n"
    Y("OPTIONS:") "\n"
    "    " G("-a") ", " G("--auth") " " G("<auth>") "                HTTP Basic Auth "
    "(username:password)\n"
    "        " G("--cert") " " G("<cert>") "                TLS/SSL certificate (pkcs#12 "
    "format)\n"
    "        " G("--certpass") " " G("<certpass>") "        TLS/SSL certificate password\n"
    "    " G("-c") ", " G("--compress") " " G("<compress>...") "     Enable file compression: "
    "gzip/deflate\n"
    "                                         Example: -c=js,d.ts\n"
    "                                         Note: disabled on partial request!\n"
    "        " G("--ip") " " G("<ip>") "                    IP address to bind [default: "
    G("0.0.0.0") "]\n"
    "    " G("-p") ", " G("--port") " " G("<port>") "                Port number [default: "
    G("8000") "]\n"
    "        " G("--redirect") " " G("<redirect>") "        takes a URL to redirect to using "
    "HTTP 301 Moved Permanently\n"
    "    " G("-t") ", " G("--threads") " " G("<threads>") "          How many worker threads "
    "[default: " G("3") "]\n"
    "        " G("--try-file") " " G("<PATH>") "            serve this file (server root "
    "relative) in place of missing files (useful for\n"
    "                                     single page apps) [aliases: " G("try-file-404") "]\n"
    "    " G("-l") ", " G("--upload-size-limit") " " G("<NUM>") "    Upload file size limit "
    "[bytes] [default: " G("8000000") "]\n"
    "\n"
    Y("ARGS:") "\n"
    "    " G("<root>") "    Root directory\n";

#undef G
#undef Y

// The whole text is compared, so even one blank more or less in the padding fails.
TEST(HelpText, IsTheFixedListingWhenPlain) {
  EXPECT_EQ(help_text("quernix", false), kPlainHelp);
}

TEST(HelpText, ColoursHeadingsNamesPlaceholdersDefaultsAndAlias) {
  EXPECT_EQ(help_text("quernix", true), kColouredHelp);
}

// Laid out for 120 columns, no line reaches the last one, coloured or not.
TEST(HelpText, NoLineReachesColumn120) {
  for (bool colour : {false, true}) {
    std::string help = help_text("quernix", colour);
    // Removes each colour sequence from its escape character up to the closing m, since it takes
    // no room on screen. For green, the m is 4 places after the escape, so 4 + 1 = 5 characters
    // go.
    for (std::size_t esc; (esc = help.find('\x1b')) != std::string::npos;) {
      help.erase(esc, help.find('m', esc) - esc + 1);
    }
    std::size_t start = 0;
    while (start < help.size()) {
      // The walk relies on the last line ending in a newline too, as it does in kPlainHelp.
      const std::size_t end = help.find('\n', start);
      // The newline is not counted. The first --try-file line shows the limit at work: it is 113
      // characters long, and a blank and the word single would make it 120, so that word moves to
      // the next line.
      EXPECT_LE(end - start, 119u) << help.substr(start, end - start);
      start = end + 1;
    }
  }
}

// Passes the list on unchanged, so callers have to give the program name as the first element.
ParseResult run(std::vector<std::string> args, Terminal terminal = {}) {
  return parse_command_line(args, terminal);
}

TEST(HelpText, ShortAndLongFlagPrintTheSameTextOnStandardOutput) {
  // The program is called quernix here because that name is part of the usage line in kPlainHelp.
  const ParseResult long_form = run({"quernix", "--help"});
  const ParseResult short_form = run({"quernix", "-h"});
  EXPECT_EQ(long_form.out, kPlainHelp);
  EXPECT_EQ(short_form.out, kPlainHelp);
  // Printing the help counts as success, yet there is no record of options, so a caller has
  // nothing to start with and just ends with status 0.
  for (const ParseResult* r : {&long_form, &short_form}) {
    EXPECT_EQ(r->exit_status, 0);
    EXPECT_EQ(r->err, "");
    EXPECT_FALSE(r->config);
  }
}

TEST(HelpText, ColourFollowsStandardOutputOnly) {
  // Help is written to standard output, so that stream's setting alone decides; the second check
  // swaps the two settings to show that the other one has no effect.
  EXPECT_EQ(run({"quernix", "-h"}, {.stdout_colour = true, .stderr_colour = false}).out,
            kColouredHelp);
  EXPECT_EQ(run({"quernix", "-h"}, {.stdout_colour = false, .stderr_colour = true}).out,
            kPlainHelp);
}

TEST(HelpText, UsageNamesTheExecutableAsInvoked) {
  // The usage line takes the last component of the path, qx, while the title line keeps the fixed
  // name Quernix.
  const std::string help = run({"/opt/tools/qx", "--help"}).out;
  EXPECT_NE(help.find("USAGE:\n    qx [FLAGS] [OPTIONS] [--] [root]\n"), std::string::npos);
  EXPECT_EQ(help.rfind("Quernix 0.6.1\n", 0), 0u);
}

TEST(VersionText, IsNameAndVersion) {
  for (const char* flag : {"-V", "--version"}) {
    // Colour is on for both streams, and the exact comparison shows that the version line stays
    // plain even so.
    const ParseResult r = run({"quernix", flag}, {.stdout_colour = true, .stderr_colour = true});
    EXPECT_EQ(r.out, "Quernix 0.6.1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_FALSE(r.config);
  }
}

}  // namespace
}  // namespace quernix::cli
