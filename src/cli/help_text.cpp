#include "cli/help_text.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "cli/option_table.hpp"
#include "cli/style.hpp"

namespace quernix::cli {
namespace {

// The layout is for 120 columns: a help line never reaches the last one.
constexpr std::size_t kHelpWidth = 119;
constexpr std::size_t kGap = 4;  // blanks between the widest entry and the help column

// Text of which some ranges are green; the ranges survive word-wrapping because wrapping
// only turns blanks into line feeds.
class StyledText {
 public:
  void plain(std::string_view text) { text_ += text; }
  void green(std::string_view text) {
    green_.emplace_back(text_.size(), text_.size() + text.size());
    text_ += text;
  }
  std::size_t width() const { return text_.size(); }

  // Breaks every line longer than width at blanks, keeping the text's own line feeds.
  void wrap(std::size_t width);

  // Each line after the first is indented by indent blanks.
  std::string render(const Style& style, std::size_t indent) const;

 private:
  std::string text_;
  std::vector<std::pair<std::size_t, std::size_t>> green_;
};

void StyledText::wrap(std::size_t width) {
  for (std::size_t start = 0; start < text_.size();) {
    const std::size_t end = std::min(text_.find('\n', start), text_.size());
    while (end - start > width) {
      std::size_t blank = text_.rfind(' ', start + width);
      if (blank == std::string::npos || blank <= start) blank = text_.find(' ', start + width);
      if (blank == std::string::npos || blank >= end) break;
      text_[blank] = '\n';
      start = blank + 1;
    }
    start = end + 1;
  }
}

std::string StyledText::render(const Style& style, std::size_t indent) const {
  std::string out;
  std::size_t pos = 0;
  const auto append_plain = [&](std::size_t until) {
    for (; pos < until; ++pos) {
      out += text_[pos];
      if (text_[pos] == '\n') out.append(indent, ' ');
    }
  };
  for (const auto& [first, last] : green_) {
    append_plain(first);
    out += style.green(std::string_view(text_).substr(first, last - first));
    pos = last;
  }
  append_plain(text_.size());
  return out;
}

StyledText entry_name(const ArgSpec& decl) {
  StyledText name;
  name.plain("    ");
  if (decl.kind == ArgKind::positional) {
    name.green(placeholder(decl));
    return name;
  }
  if (decl.short_form != '\0') {
    name.green(std::string{'-', decl.short_form});
    name.plain(", ");
  } else {
    name.plain("    ");
  }
  name.green("--" + std::string(decl.long_form));
  if (decl.kind == ArgKind::option) {
    name.plain(" ");
    name.green(placeholder(decl));
  }
  return name;
}

StyledText entry_help(const ArgSpec& decl) {
  StyledText help;
  help.plain(decl.help);
  if (!decl.default_value.empty()) {
    help.plain(" [default: ");
    help.green(decl.default_value);
    help.plain("]");
  }
  if (!decl.alias.empty()) {
    help.plain(" [aliases: ");
    help.green(decl.alias);
    help.plain("]");
  }
  return help;
}

// A heading and its entries sorted by internal name; each entry's help starts at the
// section's help column.
void append_section(std::string& out, std::string_view heading, ArgKind kind, const Style& style) {
  std::vector<const ArgSpec*> specs;
  for (const ArgSpec& decl : arg_specs())
    if (decl.kind == kind) specs.push_back(&decl);
  std::sort(specs.begin(), specs.end(),
            [](const ArgSpec* a, const ArgSpec* b) { return a->name < b->name; });

  std::vector<StyledText> names;
  std::size_t widest = 0;
  for (const ArgSpec* decl : specs) {
    names.push_back(entry_name(*decl));
    widest = std::max(widest, names.back().width());
  }
  const std::size_t column = widest + kGap;

  out += style.yellow(heading);
  out += '\n';
  for (std::size_t i = 0; i < specs.size(); ++i) {
    StyledText help = entry_help(*specs[i]);
    help.wrap(kHelpWidth - column);
    out += names[i].render(style, 0);
    out.append(column - names[i].width(), ' ');
    out += help.render(style, column);
    out += '\n';
  }
}

}  // namespace

std::string usage_line(std::string_view executable) {
  return std::string(executable) + " [FLAGS] [OPTIONS] [--] [root]";
}

std::string help_text(std::string_view executable, bool colour) {
  const Style style(colour);
  std::string out = style.green(kProgramName);
  out += ' ';
  out += kVersion;
  out += "\n\n";
  out += style.yellow("USAGE:");
  out += "\n    ";
  out += usage_line(executable);
  out += "\n\n";
  append_section(out, "FLAGS:", ArgKind::flag, style);
  out += '\n';
  append_section(out, "OPTIONS:", ArgKind::option, style);
  out += '\n';
  append_section(out, "ARGS:", ArgKind::positional, style);
  return out;
}

std::string version_text() {
  return std::string(kProgramName) + " " + std::string(kVersion) + "\n";
}

}  // namespace quernix::cli
