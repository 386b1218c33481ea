#include "cli/reader.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "cli/suggest.hpp"
#include "cli/utf8_chars.hpp"
#include "util/utf8.hpp"

namespace quernix::cli {
namespace {

bool is_option_like(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-';
}

class Reader {
 public:
  ReadResult run(std::span<const std::string> args);

 private:
  bool stopped() const { return result_.stop != ReadStop::done; }
  void read(std::string_view arg);
  void read_long(std::string_view arg);
  void read_short_group(std::string_view arg);
  void read_positional(std::string_view arg);
  void accept_flag(const ArgSpec& decl);
  void accept_value(const ArgSpec& decl, std::string_view value);
  void add_values(const ArgSpec& decl, std::string_view value);
  void note_accepted(Arg id);
  void unknown(std::string_view arg, std::optional<std::string_view> suggestion);

  ReadResult result_;
  const ArgSpec* awaiting_value_ = nullptr;
  const ArgSpec* open_multiple_ = nullptr;  // takes further values until the next option
  bool only_positional_ = false;
  bool root_seen_ = false;
};

ReadResult Reader::run(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (!util::is_valid_utf8(arg)) {
      result_.stop = ReadStop::invalid_utf8;
      break;
    }
    read(arg);
    if (stopped()) break;
  }
  if (!stopped() && awaiting_value_ != nullptr) {
    result_.stop = ReadStop::missing_value;
    result_.missing = awaiting_value_->id;
  }
  return std::move(result_);
}

void Reader::read(std::string_view arg) {
  if (awaiting_value_ != nullptr) {
    // An argument that looks like an option is not taken as a value; "-" is a value.
    if (is_option_like(arg)) {
      result_.stop = ReadStop::missing_value;
      result_.missing = awaiting_value_->id;
      return;
    }
    const ArgSpec& decl = *std::exchange(awaiting_value_, nullptr);
    accept_value(decl, arg);
    return;
  }
  if (only_positional_) return read_positional(arg);
  if (open_multiple_ != nullptr) {
    if (arg.empty() || arg[0] != '-') return add_values(*open_multiple_, arg);
    open_multiple_ = nullptr;
  }
  if (arg == "--") {
    only_positional_ = true;
  } else if (arg.starts_with("--")) {
    read_long(arg);
  } else if (is_option_like(arg)) {
    read_short_group(arg);
  } else {
    read_positional(arg);
  }
}

void Reader::read_long(std::string_view arg) {
  const std::string_view body = arg.substr(2);
  const std::size_t equals = body.find('=');
  const std::string_view name = body.substr(0, equals);
  const ArgSpec* decl = find_long(name);
  if (decl == nullptr) return unknown(arg, suggest_long_form(name));
  if (decl->kind == ArgKind::flag) {
    if (equals != std::string_view::npos) return unknown(arg, std::nullopt);
    return accept_flag(*decl);
  }
  if (equals == std::string_view::npos) {
    awaiting_value_ = decl;
  } else {
    accept_value(*decl, body.substr(equals + 1));
  }
}

void Reader::read_short_group(std::string_view arg) {
  // Flags may be combined behind one hyphen; an option takes the rest of the group (after an
  // optional "=") or, when nothing follows it, the next argument as its value.
  for (std::size_t i = 1; i < arg.size();) {
    const std::size_t length = std::min(utf8_sequence_length(arg[i]), arg.size() - i);
    const std::string_view letter = arg.substr(i, length);
    i += length;
    const std::u32string code_point = decode_utf8(letter);
    const ArgSpec* decl = find_short(code_point.empty() ? 0 : code_point[0]);
    if (decl == nullptr) return unknown("-" + std::string(letter), std::nullopt);
    if (decl->kind == ArgKind::flag) {
      accept_flag(*decl);
      if (stopped()) return;
      continue;
    }
    std::string_view rest = arg.substr(i);
    if (rest.empty()) {
      awaiting_value_ = decl;
      return;
    }
    if (rest.front() == '=') rest.remove_prefix(1);
    return accept_value(*decl, rest);
  }
}

void Reader::read_positional(std::string_view arg) {
  if (root_seen_) return unknown(arg, std::nullopt);
  root_seen_ = true;
  accept_value(spec_of(Arg::root), arg);
}

void Reader::accept_flag(const ArgSpec& decl) {
  if (decl.id == Arg::help) {
    result_.stop = ReadStop::help;
  } else if (decl.id == Arg::version) {
    result_.stop = ReadStop::version;
  } else {
    ++result_.given.occurrences[static_cast<std::size_t>(decl.id)];
    note_accepted(decl.id);
  }
}

void Reader::accept_value(const ArgSpec& decl, std::string_view value) {
  ++result_.given.occurrences[static_cast<std::size_t>(decl.id)];
  note_accepted(decl.id);
  add_values(decl, value);
}

void Reader::add_values(const ArgSpec& decl, std::string_view value) {
  auto& values = result_.given.values[static_cast<std::size_t>(decl.id)];
  if (!decl.multiple) {
    values.emplace_back(value);
    return;
  }
  // Comma-separated values; a value without a comma leaves the option open for more.
  open_multiple_ = value.find(',') == std::string_view::npos ? &decl : nullptr;
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    values.emplace_back(value.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

void Reader::note_accepted(Arg id) {
  auto& accepted = result_.given.accepted;
  if (std::find(accepted.begin(), accepted.end(), id) == accepted.end()) accepted.push_back(id);
}

void Reader::unknown(std::string_view arg, std::optional<std::string_view> suggestion) {
  result_.stop = ReadStop::unknown_argument;
  result_.unknown = arg;
  if (suggestion) result_.suggestion = std::string(*suggestion);
}

}  // namespace

ReadResult read_arguments(std::span<const std::string> args) {
  return Reader().run(args);
}

}  // namespace quernix::cli
