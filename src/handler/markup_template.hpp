#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "util/text_sink.hpp"

namespace quernix::handler {

// A string literal usable as a template argument.
template <std::size_t N>
struct MarkupText {
  char chars[N] = {};
  consteval MarkupText(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

// The value of the slot named Name: a text, or a writer called with the sink at the slot's
// place (one callable for every sink: it is given a counting sink as well as a writing one).
template <MarkupText Name, class Value>
struct SlotValue {
  static constexpr std::string_view name = Name.view();
  Value value;
};

template <MarkupText Name>
struct SlotName {
  template <class Value>
  constexpr SlotValue<Name, Value> operator()(Value value) const {
    return {std::move(value)};
  }
  // A string is taken as a view: the value lives only as long as the put() call.
  constexpr SlotValue<Name, std::string_view> operator()(const std::string& text) const {
    return {text};
  }
};

// slot<"dir">(text) gives the value of every "${dir}" in a Markup.
template <MarkupText Name>
inline constexpr SlotName<Name> slot{};

// The reading of a markup text, done where Markup initialises its constants, so at compile
// time. These stand outside Markup because a class's own member functions cannot yet be
// called in the initialisers of its static members.
// (Plain index loops: the library's find() is not a constant expression under the sanitizers.)
namespace markup_detail {

// Where the next "${" at or after from starts, or the text's size when none does.
constexpr std::size_t next_open(std::string_view text, std::size_t from) {
  for (; from + 1 < text.size(); ++from) {
    if (text[from] == '$' && text[from + 1] == '{') return from;
  }
  return text.size();
}

// Where the slot that opens at open ends: the position just after its "}".
constexpr std::size_t slot_end(std::string_view text, std::size_t open) {
  for (std::size_t at = open + 2; at < text.size(); ++at) {
    if (text[at] == '}') return at + 1;
  }
  throw "a slot of the markup has no closing brace";
}

constexpr std::size_t count_slots(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = next_open(text, 0); at < text.size();
       at = next_open(text, slot_end(text, at))) {
    ++count;
  }
  return count;
}

// The literal before a slot, and the slot's name.
struct Part {
  std::string_view literal;
  std::string_view slot;
};

template <std::size_t N>
constexpr std::array<Part, N> parse_parts(std::string_view text) {
  std::array<Part, N> parts{};
  std::size_t from = 0;
  for (Part& part : parts) {
    std::size_t open = next_open(text, from);
    std::size_t end = slot_end(text, open);
    part.literal = text.substr(from, open - from);
    part.slot = text.substr(open + 2, end - 1 - (open + 2));
    from = end;
  }
  return parts;
}

// The text after the last slot.
constexpr std::string_view tail(std::string_view text, std::size_t slots) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < slots; ++i) from = slot_end(text, next_open(text, from));
  return text.substr(from);
}

// The bytes of the text outside its slots.
constexpr std::size_t literal_bytes(std::string_view text) {
  std::size_t total = text.size();
  for (std::size_t at = next_open(text, 0); at < text.size();
       at = next_open(text, slot_end(text, at))) {
    total -= slot_end(text, at) - at;
  }
  return total;
}

}  // namespace markup_detail

// A piece of markup written as it is sent, with named slots "${name}" for what varies. The
// text is split into literals and slots at compile time, so put() gives the sink the
// literals as constants and the slot values in between, in one pass. The same pass counts
// the markup's length with a util::CountingSink and writes it with a writing sink. put()
// takes one value per slot name, in any order; a name may stand in several places. A slot
// without a value, a value without a slot, or a "${" without its "}" does not compile.
template <MarkupText Text>
class Markup {
  static constexpr std::size_t kSlots = markup_detail::count_slots(Text.view());
  using Part = markup_detail::Part;
  static constexpr std::array<Part, kSlots> kParts =
      markup_detail::parse_parts<kSlots>(Text.view());
  static constexpr std::string_view kTail = markup_detail::tail(Text.view(), kSlots);

  template <std::size_t N>
  static consteval bool names_match(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      for (std::size_t j = i + 1; j < N; ++j) {
        if (names[i] == names[j]) return false;
      }
      if (std::none_of(kParts.begin(), kParts.end(),
                       [&](const Part& part) { return part.slot == names[i]; })) {
        return false;
      }
    }
    return std::all_of(kParts.begin(), kParts.end(), [&](const Part& part) {
      return std::find(names.begin(), names.end(), part.slot) != names.end();
    });
  }

  // Where the value of the slot with this name is among the names.
  template <std::size_t N>
  static consteval std::size_t position_of(std::string_view slot,
                                           const std::array<std::string_view, N>& names) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), slot) - names.begin());
  }

  template <util::TextSink Sink, class Value>
  static void put_value(Sink& sink, const Value& value) {
    if constexpr (std::is_invocable_v<const Value&, Sink&>) {
      value(sink);
    } else {
      sink.put(std::string_view(value));
    }
  }

  // Gives the sink the literal before slot J, then the slot's value.
  template <std::size_t J, util::TextSink Sink, class... Values>
  static void put_part(Sink& sink, const std::tuple<const Values&...>& values) {
    constexpr std::size_t kPosition = position_of(
        kParts[J].slot, std::array<std::string_view, sizeof...(Values)>{Values::name...});
    if constexpr (!kParts[J].literal.empty()) sink.put(kParts[J].literal);
    put_value(sink, std::get<kPosition>(values).value);
  }

  template <std::size_t... J, util::TextSink Sink, class... Values>
  static void put_parts(Sink& sink, std::index_sequence<J...>,
                        const std::tuple<const Values&...>& values) {
    (put_part<J>(sink, values), ...);
  }

 public:
  // The bytes of the markup outside its slots.
  static constexpr std::size_t kLiteralBytes = markup_detail::literal_bytes(Text.view());

  template <util::TextSink Sink, class... Values>
  static void put(Sink& sink, const Values&... values) {
    static_assert(names_match(std::array<std::string_view, sizeof...(Values)>{Values::name...}),
                  "every slot of the markup takes exactly one value, and every value a slot");
    put_parts(sink, std::make_index_sequence<kSlots>{}, std::tie(values...));
    if constexpr (!kTail.empty()) sink.put(kTail);
  }
};

}  // namespace quernix::handler
