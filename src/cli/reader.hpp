#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/option_table.hpp"

namespace quernix::cli {

// What the command line gave, before validation.
struct GivenArgs {
  std::array<unsigned, kArgCount> occurrences{};
  // The values of every occurrence in order; --compress values already split at commas.
  std::array<std::vector<std::string>, kArgCount> values;
  // The arguments accepted, in the order of their first occurrence, each once.
  std::vector<Arg> accepted;

  unsigned count(Arg id) const { return occurrences[static_cast<std::size_t>(id)]; }
  const std::vector<std::string>& of(Arg id) const { return values[static_cast<std::size_t>(id)]; }
};

enum class ReadStop { done, help, version, unknown_argument, missing_value, invalid_utf8 };

struct ReadResult {
  ReadStop stop = ReadStop::done;
  GivenArgs given;                        // what was accepted before the stop
  std::string unknown;                    // unknown_argument: the argument as written
  std::optional<std::string> suggestion;  // unknown_argument: a long form to suggest
  Arg missing = Arg::root;                // missing_value: the option without a value
};

// Reads the arguments (without the program name) from left to right, stopping at the first
// parse error or at help or version.
ReadResult read_arguments(std::span<const std::string> args);

}  // namespace quernix::cli
