#include "multipart/parser.hpp"

#include <algorithm>
#include <boost/algorithm/searching/boyer_moore_horspool.hpp>
#include <cstring>

#include "multipart/boundary.hpp"

namespace quernix::multipart {

namespace {

constexpr std::string_view kTruncated = "the body ends before its closing boundary";
constexpr std::string_view kAfterBoundary = "unexpected text after a boundary";
constexpr std::string_view kBadHeaderLine = "malformed part header line";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

Parser::Parser(std::string_view boundary, Limits limits) : limits_(limits) {
  if (!is_valid_boundary(boundary)) {
    fail("invalid boundary");
    return;
  }
  delimiter_ = "\r\n--";
  delimiter_ += boundary;
  // The body is read as if it began with CRLF, so that a boundary at its very start is found
  // like every later one.
  held_ = "\r\n";
}

void Parser::feed(std::span<const char> input) {
  input_ = input;
  pos_ = 0;
}

Event Parser::next() {
  flushed_.clear();
  for (;;) {
    std::optional<Event> event;
    switch (state_) {
      case State::failed:
        return Event{EventKind::error, {}};
      case State::epilogue:
        pos_ = input_.size();
        return Event{EventKind::body_end, {}};
      case State::preamble:
      case State::content:
        event = scan();
        break;
      case State::delimiter:
      case State::close_dash:
      case State::padding:
      case State::padding_cr:
        if (remaining() == 0) return end_of_input();
        event = delimiter_byte(input_[pos_++]);
        break;
      case State::header_line:
      case State::header_cr:
        if (remaining() == 0) return end_of_input();
        event = header_byte(input_[pos_++]);
        break;
    }
    if (event) return *event;
  }
}

// Looks for the delimiter in preamble or content. CR occurs in the delimiter only as its first
// byte (a boundary holds no CR), so a candidate starts at a CR and no two candidates overlap.
std::optional<Event> Parser::scan() {
  const std::string_view d = delimiter_;
  if (!held_.empty()) {
    std::size_t need = d.size() - held_.size();
    std::size_t n = std::min(need, remaining());
    if (n == 0) return end_of_input();
    const char* in = input_.data() + pos_;
    if (std::memcmp(in, d.data() + held_.size(), n) == 0) {
      pos_ += n;
      if (n < need) {
        held_.append(in, n);
        return end_of_input();
      }
      held_.clear();
      return delimiter_found();
    }
    // Not a delimiter, and none starts later inside the held bytes: they are content.
    flushed_.swap(held_);
    held_.clear();
    return content_or_skip(flushed_.data(), flushed_.size());
  }
  if (remaining() == 0) return end_of_input();

  const char* begin = input_.data() + pos_;
  const std::size_t size = remaining();
  // Whole delimiters: the Horspool search skips ahead by up to the delimiter's length at
  // bytes that cannot end one, far fewer steps than stopping at every CR of binary content.
  if (size >= d.size()) {
    // Boost's searcher, as libc++ 14 has no std::boyer_moore_horspool_searcher.
    boost::algorithm::boyer_moore_horspool search(d.begin(), d.end());
    const char* hit = search(begin, begin + size).first;
    if (hit != begin + size) {
      std::size_t at = static_cast<std::size_t>(hit - begin);
      if (at == 0) {
        pos_ += d.size();
        return delimiter_found();
      }
      pos_ += at;  // the delimiter itself is taken by the next step
      return content_or_skip(begin, at);
    }
  }
  // No whole delimiter: the start of one may still stand in the last bytes of the input.
  for (std::size_t from = size >= d.size() ? size - d.size() + 1 : 0; from < size;) {
    const void* hit = std::memchr(begin + from, '\r', size - from);
    if (!hit) break;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - begin);
    std::size_t avail = size - at;
    if (std::memcmp(begin + at, d.data(), avail) == 0) {
      // Keep it until more input shows what it is.
      held_.assign(begin + at, avail);
      pos_ = input_.size();
      return content_or_skip(begin, at);
    }
    from = at + 1;
  }
  pos_ = input_.size();
  return content_or_skip(begin, size);
}

std::optional<Event> Parser::content_or_skip(const char* begin, std::size_t size) {
  if (size == 0 || state_ != State::content) return std::nullopt;
  return Event{EventKind::part_data, std::span<const char>(begin, size)};
}

std::optional<Event> Parser::delimiter_found() {
  bool in_part = state_ == State::content;
  state_ = State::delimiter;
  if (in_part) return Event{EventKind::part_end, {}};
  return std::nullopt;
}

std::optional<Event> Parser::delimiter_byte(char c) {
  switch (state_) {
    case State::delimiter:
      if (c == '-') {
        state_ = State::close_dash;
        return std::nullopt;
      }
      [[fallthrough]];
    case State::padding:
      if (is_blank(c)) {
        state_ = State::padding;
        return std::nullopt;
      }
      if (c == '\r') {
        state_ = State::padding_cr;
        return std::nullopt;
      }
      return fail(std::string(kAfterBoundary));
    case State::close_dash:
      if (c != '-') return fail(std::string(kAfterBoundary));
      state_ = State::epilogue;
      return Event{EventKind::body_end, {}};
    default:  // padding_cr
      if (c != '\n') return fail(std::string(kAfterBoundary));
      state_ = State::header_line;
      part_ = PartHead{};
      line_.clear();
      header_bytes_ = 0;
      return std::nullopt;
  }
}

std::optional<Event> Parser::header_byte(char c) {
  if (++header_bytes_ > limits_.header_bytes) {
    return fail("part headers exceed " + std::to_string(limits_.header_bytes) + " bytes");
  }
  if (state_ == State::header_cr) {
    if (c != '\n') return fail(std::string(kBadHeaderLine));
    return end_header_line();
  }
  if (c == '\r') {
    state_ = State::header_cr;
    return std::nullopt;
  }
  if (c == '\n' || c == '\0') return fail(std::string(kBadHeaderLine));
  line_ += c;
  return std::nullopt;
}

std::optional<Event> Parser::end_header_line() {
  state_ = State::header_line;
  if (line_.empty()) {
    if (!apply_disposition(part_)) return fail("malformed Content-Disposition header");
    state_ = State::content;
    return Event{EventKind::part_begin, {}};
  }
  if (!add_header_line(part_, line_)) return fail(std::string(kBadHeaderLine));
  line_.clear();
  return std::nullopt;
}

Event Parser::end_of_input() {
  if (!eof_) return Event{EventKind::need_more, {}};
  if (state_ == State::preamble) return fail("no boundary in the body");
  return fail(std::string(kTruncated));
}

Event Parser::fail(std::string message) {
  state_ = State::failed;
  error_ = std::move(message);
  return Event{EventKind::error, {}};
}

}  // namespace quernix::multipart
